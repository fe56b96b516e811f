// "CDOC" chunks for test projects: a document that clone sources paint
// from, reopened with the project from its file spec.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "project_writer.h"

struct CloneDocSpec {
  uint32_t serial = 7;
  int32_t frameCount = 5;
  uint16_t background[3] = {0xFFFF, 0x8000, 0};
  int32_t footageStart = 0, footageEnd = 4, footageOffset = 1, footageLast = 4;
  double frameRate = 12.0;
  uint32_t alphaMode = 2;
  int32_t pixelAspect = 0;  // 16.16; 0 reads as 1.0
  std::string path;
  bool sequence = false;
  std::vector<int32_t> table;  // written when not empty
};

// The chunk; false when the file spec could not be written.
bool WriteCloneDoc(ProjectWriter& w, const CloneDocSpec& c);
