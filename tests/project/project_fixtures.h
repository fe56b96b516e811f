// Project files for the project tests, written with the test project
// writer, and an engine started once for the whole program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "project_writer.h"

struct RectSpec {
  std::string name;
  int32_t id = 0;
  int32_t x = 0, y = 0, w = 4, h = 4;
  uint32_t color = 0xFFFF0000;
  int32_t objectFlags = 0x100;
  int32_t shapeKind = 0;
  int32_t shapeFlags = 0;
  int32_t operatorKind = -1;  // an "OPER" sub-chunk when >= 0
  int32_t extras = 0;         // STUB_* bits
};

// An "OBJT" chunk of a stub rectangle (and operator).
void WriteRectObject(ProjectWriter& w, const RectSpec& r);
// A project of the header and the rectangles.
std::vector<uint8_t> RectProject(const ProjectHeaderSpec& header, const std::vector<RectSpec>& rects);

// Starts the engine (with the stub kinds) for the test program.
void StartEngineForTests();
