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
  g_Engine.current = previous;
}
