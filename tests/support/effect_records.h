// Effect records for test projects: one effect as an object's operator (it
// applies to the whole frame) or as entries of a frame fill's effect stack,
// with the channel paths that reach their parameters.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "project_writer.h"

struct EffectRecordSpec {
  std::string category, name;
  int32_t linkId = 0;      // the entry's id in a stack
  uint32_t nodeFlags = 1;  // the stack entry's flags (1: enabled)
  int32_t editChannel = 1;
  std::vector<uint8_t> block;  // the stored parameter block, when hasBlock
  bool hasBlock = false;
};

// The record as the effect operator and the stack entries store it.
void WriteEffectRecord(ProjectWriter& w, const EffectRecordSpec& e);
// A shape's effect stack: the count, then each entry's id, flags and record.
void WriteEffectStack(ProjectWriter& w, const std::vector<EffectRecordSpec>& effects);
// An enabled object whose operator is the effect.
void FrameEffectObject(ProjectWriter& w, const std::string& name, int32_t id, const EffectRecordSpec& e);
// A frame fill carrying an effect stack (object flag 4 makes it a selection).
void FillObjectWithEffects(ProjectWriter& w, const std::string& name, int32_t id,
                           const std::vector<EffectRecordSpec>& effects, int32_t objectFlags = 0x100);
// The channel path of a stack entry's parameters.
std::string EffectStackPath(int32_t objectId, int32_t linkId);
