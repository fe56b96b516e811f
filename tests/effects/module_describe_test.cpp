// Describe of every effect module, loaded from its .tfx file as another host
// would: each entry up to the count the module gives is described, and a
// module with several entries refuses the index past its last. (A module
// with one entry gives no count and does not look at the index.)
#include <gtest/gtest.h>

#include <string>

#include "effect_test_image.h"

namespace {

struct ModuleEntries {
  const char* module;
  int32_t entries;
};

const ModuleEntries kModules[] = {
    {"bravane", 2},  {"brisolan", 1}, {"corvasse", 1}, {"drimble", 1},  {"emboss", 2},   {"equalize", 1},
    {"flip", 1},     {"gessora", 1},  {"grey", 3},     {"hestrine", 1}, {"Keyer", 1},    {"median", 2},
    {"minimax", 1},  {"mirelle", 1},  {"mosaic", 1},   {"offset", 2},   {"orlenta", 1},  {"penquist", 1},
    {"plamire", 1},  {"quillen", 2},  {"resize", 1},   {"ridgel", 1},   {"sharpen", 1},  {"sofrane", 2},
    {"solarize", 2}, {"speckor", 1},  {"tarvello", 3}, {"tint", 1},     {"toluset", 1},  {"umbrine", 1},
};

struct Described {
  int answer;
  int32_t entryCount;
  const char* menuName;
};

// Describe of one entry index with every host capability offered, from a
// fresh record with the engine's presets.
Described Describe(EffectEntryFn entry, int32_t index) {
  EffectHostTable host{};
  host.hostCaps = 0xFFFFFFFFu;
  EffectRecord r{};
  r.host = &host;
  r.interfaceMajor = r.interfaceMinor = EFFECT_INTERFACE_PRESET;
  r.entryCount = 1;
  r.entryIndex = index;
  int answer = entry(&r, EFFECT_DESCRIBE);
  return {answer, r.entryCount, r.menuName};
}

TEST(ModuleDescribe, EveryEntryUpToTheCountAndNoneBeyond) {
  for (const ModuleEntries& m : kModules) {
    EffectEntryFn entry = effect_test::Module(m.module);
    ASSERT_NE(entry, nullptr) << m.module;
    EXPECT_EQ(Describe(entry, 0).entryCount, m.entries) << m.module;
    for (int32_t i = 0; i < m.entries; ++i) {
      Described d = Describe(entry, i);
      EXPECT_EQ(d.answer, 1) << m.module << " entry " << i;
      EXPECT_NE(d.menuName, nullptr) << m.module << " entry " << i;
    }
    if (m.entries > 1) {
      Described past = Describe(entry, m.entries);
      EXPECT_EQ(past.answer, 0) << m.module;
      EXPECT_EQ(past.menuName, nullptr) << m.module;
    }
  }
}

}  // namespace
