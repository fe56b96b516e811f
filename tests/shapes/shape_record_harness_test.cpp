// The fuzzer's reading path on inputs it is seeded with and on damaged
// ones, run as a test so that ordinary builds exercise it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "clone_source_record.h"
#include "engine.h"
#include "gradient_record.h"
#include "object_node.h"
#include "paint_state.h"
#include "shape.h"
#include "zevlib.h"
#include "shape_record_harness.h"

TEST(ShapeRecordHarness, DamagedAndOrdinaryInputsEndCleanly) {
  Document* previous = g_Engine.current;
  // A frame fill of 2.11 without sub-records, then every cut of it.
  std::vector<uint8_t> input = {10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x1A,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Harness_ReadRecord(input.data(), input.size()), 1);
  for (size_t n = 0; n < input.size(); ++n) Harness_ReadRecord(input.data(), n);
  // Every byte flipped in turn.
  for (size_t i = 3; i < input.size(); ++i) {
    std::vector<uint8_t> bad = input;
    bad[i] ^= 0xA5;
    Harness_ReadRecord(bad.data(), bad.size());
  }
  // A filled path of two points with every cut and flipped byte.
  std::vector<uint8_t> path = input;
  path[1] = 2;
  path[2] = 0x0F;
  path.insert(path.end(), {0, 0, 0, 2, 0, 2, 0, 6, 0, 0, 0x13, 0x88, 0, 0, 0, 1, 0, 0, 0x13, 0x89});
  EXPECT_EQ(Harness_ReadRecord(path.data(), path.size()), 1);
  for (size_t n = 0; n < path.size(); ++n) Harness_ReadRecord(path.data(), n);
  for (size_t i = 3; i < path.size(); ++i) {
    std::vector<uint8_t> bad = path;
    bad[i] ^= 0x5A;
    Harness_ReadRecord(bad.data(), bad.size());
  }
  // A stroke of two samples with pressure controls, and an eraser (mode
  // Revert) of the same samples, cut and flipped.
  for (bool eraser : {false, true}) {
    std::vector<uint8_t> stroke = input;
    stroke[1] = eraser ? 4 | 1 | 0x30 : 4 | 0xF0;
    stroke[2] = 0x01;
    if (eraser) stroke.insert(stroke.end(), {0, 0, 0, 2});
    stroke.insert(stroke.end(),
                  {0, 0, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0x80, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF, 0, 0});
    EXPECT_EQ(Harness_ReadRecord(stroke.data(), stroke.size()), 1) << eraser;
    for (size_t n = 0; n < stroke.size(); ++n) Harness_ReadRecord(stroke.data(), n);
    for (size_t i = 3; i < stroke.size(); ++i) {
      std::vector<uint8_t> bad = stroke;
      bad[i] ^= 0x5A;
      Harness_ReadRecord(bad.data(), bad.size());
    }
  }
  g_Engine.current = previous;
}

namespace {

std::vector<uint8_t> WrittenRecord(Shape* s) {
  std::vector<uint8_t> buffer(1 << 16);
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  s->Write(f);
  int64_t end = SeekFileZev(f, 0, 1);
  CloseFileZev(f);
  // The reader starts after the flags.
  std::vector<uint8_t> input(3 + size_t(end - 4), 0);
  input[0] = uint8_t(kRecordVersionCount - 1);
  std::copy(buffer.begin() + 4, buffer.begin() + end, input.begin() + 3);
  return input;
}

}  // namespace

// Fills that paint a gradient of every type, or a clone source anchored and
// timed far away, render without fault, also when damaged.
TEST(ShapeRecordHarness, HostileGradientsAndCloneSourcesRenderCleanly) {
  Document* previous = g_Engine.current;
  g_Engine.current = Harness_Document();
  ObjectNode* node = ObjectNode_New("Hostile", 0);
  node->flags = OBJ_ENABLED;
  Shape* s = Shape_New(SHAPE_FRAME_FILL, node, 0);
  ASSERT_TRUE(s);
  Shape_SetColorSource(s, COLOR_GRADIENT);
  const double color[4] = {1, 0.5, 0, 1};
  Gradient_AddColorKey(s->gradient, 0.3, color);
  Gradient_AddOpacityKey(s->gradient, 0.6, 0.5);
  std::vector<std::vector<uint8_t>> inputs;
  for (int32_t type : {0, 1, 2, 3, -5, 1 << 30}) {
    s->gradient->type = type;
    inputs.push_back(WrittenRecord(s));
  }
  Shape_SetColorSource(s, COLOR_CLONE);
  for (int32_t flags : {7, 4, 0}) {
    s->cloneSource->anchorX = 1e30;
    s->cloneSource->anchorY = -1e30;
    s->cloneSource->sourceTime = flags == 7 ? 1e30 : -3e9;
    s->cloneSource->anchorTime = -1e30;
    s->cloneSource->flags = flags;
    inputs.push_back(WrittenRecord(s));
  }
  ObjectNode_Free(node);
  for (const std::vector<uint8_t>& input : inputs) {
    EXPECT_EQ(Harness_ReadRecord(input.data(), input.size()), 1);
    for (size_t i = 3; i < input.size(); i += 3) {
      std::vector<uint8_t> bad = input;
      bad[i] ^= 0x5A;
      Harness_ReadRecord(bad.data(), bad.size());
    }
  }
  g_Engine.current = previous;
}
