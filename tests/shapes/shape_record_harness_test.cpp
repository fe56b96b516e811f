// The fuzzer's reading path on inputs it is seeded with and on damaged
// ones, run as a test so that ordinary builds exercise it too.
#include <gtest/gtest.h>

#include <vector>

#include "engine.h"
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
  // A stroke of two samples with pressure controls, cut and flipped.
  std::vector<uint8_t> stroke = input;
  stroke[1] = 4 | 0xF0;
  stroke[2] = 0x01;
  stroke.insert(stroke.end(), {0, 0, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0x80, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF, 0, 0});
  EXPECT_EQ(Harness_ReadRecord(stroke.data(), stroke.size()), 1);
  for (size_t n = 0; n < stroke.size(); ++n) Harness_ReadRecord(stroke.data(), n);
  for (size_t i = 3; i < stroke.size(); ++i) {
    std::vector<uint8_t> bad = stroke;
    bad[i] ^= 0x5A;
    Harness_ReadRecord(bad.data(), bad.size());
  }
  g_Engine.current = previous;
}
