// The module frame: entry dispatch and result mapping, the shared rounding
// rules, the Gaussian kernels, the box filters' lane quotients and the older
// form of the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <utility>
#include <limits>
#include <vector>

#include "effect_frame.h"
#include "effect_frame_old.h"
#include "effect_rounding.h"
#include "gauss_kernel.h"
#include "lane_quotients.h"
#include "zev_memory.h"

namespace {

// What the hooks of this test module do, set per test.
struct HookPlan {
  // Each field sets the result its hook returns; calls counts every hook call, so tests can check
  // that a selector reached no hook.
  int32_t describe = EFFECT_OK;
  int32_t init = EFFECT_OK;
  int32_t render = EFFECT_OK;
  // ORed into the query value by PlanNeed: 0x100 | 0x40 gives the 0x140 that QueryByCode expects.
  int32_t needChannels = 0x40;
  int calls = 0;
  bool allocInInit = false;
} gPlan;

int32_t PlanDescribe(EffectRecord*) {
  ++gPlan.calls;
  return gPlan.describe;
}
int32_t PlanInit(EffectRecord* r) {
  ++gPlan.calls;
  if (gPlan.allocInInit) {
    // Allocates through the frame, so a failure injected with SetAllocFailureZev makes Init report
    // EFFECT_NO_MEMORY.
    r->privateBlock = EffectFrame_Alloc(64, EFFECT_ALLOC_CLEAR);
    if (!r->privateBlock) return EFFECT_NO_MEMORY;
  }
  return gPlan.init;
}
int32_t PlanRender(EffectRecord*, void*) {
  ++gPlan.calls;
  return gPlan.render;
}
int32_t PlanNeed(EffectRecord* r) {
  ++gPlan.calls;
  *r->queryValue |= gPlan.needChannels;
  return EFFECT_OK;
}

}  // namespace

// This test program is itself a module as far as the frame can tell; the
// optional hooks are left out so that they act as EffectFrame_NoOp.
const EffectHooks gEffectModuleHooks = {PlanDescribe, PlanInit, PlanRender, nullptr, nullptr, PlanNeed, nullptr};

namespace {

// A record with a host table whose Free notes what it was handed.
std::vector<void*> gFreed;
// Bit 1 of the frame's flags becomes MEMF_CLEAR.
void* NoteAlloc(uint32_t size, uint32_t flags) { return AllocMemoryZev(size, flags & 1 ? uint32_t(MEMF_CLEAR) : 0u); }
void NoteFree(void* p) {
  // Notes the pointer before freeing it, including null, which the failed-init test expects.
  gFreed.push_back(p);
  FreeMemoryZev(p);
}

struct TestRecord {
  EffectRecord record{};
  EffectHostTable host{};
  // The interface fields start at EFFECT_INTERFACE_PRESET, so the tests can see describe overwrite
  // them with 1 and 2.
  TestRecord() {
    host.magic = EFFECT_HOST_MAGIC;
    host.version = 1;
    host.Alloc = NoteAlloc;
    host.Free = NoteFree;
    record.host = &host;
    record.entryCount = 1;
    record.interfaceMajor = EFFECT_INTERFACE_PRESET;
    record.interfaceMinor = EFFECT_INTERFACE_PRESET;
  }
};

class EffectFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the plan and freed list and counts the live blocks; TearDown turns off failure
    // injection and expects the same count, so every test must free what it allocated.
    gPlan = HookPlan();
    gFreed.clear();
    blocks = LiveBlocksZev();
  }
  void TearDown() override {
    SetAllocFailureZev(-1);
    EXPECT_EQ(LiveBlocksZev(), blocks);
  }
  long blocks = 0;
};

TEST(EffectRounding, PartExamples) {
  struct Case {
    double v;
    int32_t floorIndex, roundIndex, ceilIndex;
  } cases[] = {
      {-2.0, -3, -2, -2}, {-2.3, -3, -2, -2}, {2.7, 2, 3, 3},  {-0.3, -1, -1, 0}, {0.5, 0, 1, 1},
      {2.49, 2, 2, 3},    {2.0, 2, 2, 3},     {2.3, 2, 2, 3},  {0.0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloorIndex(c.v), c.floorIndex) << c.v;
    EXPECT_EQ(RoundIndex(c.v), c.roundIndex) << c.v;
    EXPECT_EQ(CeilIndex(c.v), c.ceilIndex) << c.v;
  }
  // Halves round up, and nothing clamps to 255: 1e300 comes back beyond 2000000000.
  EXPECT_EQ(RoundByte(254.5), 255);
  EXPECT_EQ(RoundByte(254.49), 254);
  EXPECT_EQ(RoundByte(0.0), 0);
  // Out-of-range and undefined values stay defined.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(RoundByte(nan), 0);
  EXPECT_EQ(FloorIndex(nan), 0);
  EXPECT_GT(CeilIndex(inf), 2000000000);
  EXPECT_LT(FloorIndex(-inf), -2000000000);
  EXPECT_GT(RoundByte(1e300), 2000000000);
}

TEST_F(EffectFrame, DescribeWritesInterfaceAndMapsResults) {
  struct Case {
    int32_t hook;
    int answer;
  } cases[] = {{EFFECT_OK, 1}, {EFFECT_ABORTED, 0}, {EFFECT_NO_MEMORY, 0},
               {EFFECT_NOT_AVAILABLE, 0}, {EFFECT_BAD_INDEX, 0}, {17, 0}};
  for (const Case& c : cases) {
    TestRecord t;
    gPlan.describe = c.hook;
    EXPECT_EQ(EffectFrame_Main(&t.record, EFFECT_DESCRIBE), c.answer) << c.hook;
    EXPECT_EQ(t.record.interfaceMajor, 1);
    EXPECT_EQ(t.record.interfaceMinor, 2);
    EXPECT_EQ(EffectHost(), &t.host);
  }
}

TEST_F(EffectFrame, InitStoresEntriesAndFreeReleasesBlock) {
  TestRecord t;
  gPlan.allocInInit = true;
  ASSERT_EQ(EffectFrame_Main(&t.record, EFFECT_INIT), 1);
  EXPECT_EQ(t.record.mainEntry, EffectFrame_Main);
  EXPECT_EQ(t.record.renderEntry, EffectFrame_RenderEntry);
  // The module supplies no hook for the UI entry, so it stays null.
  EXPECT_EQ(t.record.uiEntry, nullptr);
  void* block = t.record.privateBlock;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(t.record.mainEntry(&t.record, EFFECT_FREE), 1);
  ASSERT_EQ(gFreed.size(), 1u);
  EXPECT_EQ(gFreed[0], block);
}

TEST_F(EffectFrame, FreeAfterFailedInitHandsNullToHost) {
  TestRecord t;
  gPlan.allocInInit = true;
  // With allocation failing, PlanInit returns EFFECT_NO_MEMORY and Main answers 0; Free still
  // calls the host's Free once, with the null block.
  SetAllocFailureZev(0);
  EXPECT_EQ(EffectFrame_Main(&t.record, EFFECT_INIT), 0);
  SetAllocFailureZev(-1);
  EXPECT_EQ(t.record.privateBlock, nullptr);
  EXPECT_EQ(EffectFrame_Main(&t.record, EFFECT_FREE), 1);
  ASSERT_EQ(gFreed.size(), 1u);
  EXPECT_EQ(gFreed[0], nullptr);
}

TEST_F(EffectFrame, RenderEntrySelectors) {
  TestRecord t;
  // FrameSetup and unknown selectors: 1 without a call.
  for (int32_t selector : std::vector<int32_t>{EFFECT_FRAME_SETUP, 15, 0, -1, EFFECT_BUILD_PANEL}) {
    EXPECT_EQ(EffectFrame_RenderEntry(&t.record, selector), 1);
    EXPECT_EQ(EffectFrame_Main(&t.record, selector), 1);
  }
  EXPECT_EQ(gPlan.calls, 0);
  // Absent hooks answer ok.
  EXPECT_EQ(EffectFrame_RenderEntry(&t.record, EFFECT_FRAME_SETDOWN), 1);
  EXPECT_EQ(EffectFrame_RenderEntry(&t.record, EFFECT_BOUNDS), 1);
  gPlan.render = EFFECT_BAD_INDEX;
  EXPECT_EQ(EffectFrame_RenderEntry(&t.record, EFFECT_RENDER), 0);
  gPlan.render = EFFECT_OK;
  EXPECT_EQ(EffectFrame_RenderEntry(&t.record, EFFECT_RENDER), 1);
  EXPECT_EQ(gPlan.calls, 2);
}

TEST_F(EffectFrame, QueryByCode) {
  TestRecord t;
  int32_t value = 0x100;
  t.record.queryValue = &value;
  t.record.queryCode = 3;
  EXPECT_EQ(EffectFrame_RenderEntry(&t.record, EFFECT_QUERY), 1);
  // Only EFFECT_QUERY_GBUFFERS reaches a hook here, PlanNeed, which turns 0x100 into 0x140.
  EXPECT_EQ(value, 0x100);  // code 3: left as preset
  t.record.queryCode = EFFECT_QUERY_VALUE;
  EXPECT_EQ(EffectFrame_RenderEntry(&t.record, EFFECT_QUERY), 1);
  EXPECT_EQ(value, 0x100);  // no QueryValue hook
  t.record.queryCode = EFFECT_QUERY_GBUFFERS;
  EXPECT_EQ(EffectFrame_RenderEntry(&t.record, EFFECT_QUERY), 1);
  EXPECT_EQ(value, 0x140);
  // With no place to answer into, the query still returns 1 and writes nothing.
  t.record.queryValue = nullptr;  // nothing to answer into
  EXPECT_EQ(EffectFrame_RenderEntry(&t.record, EFFECT_QUERY), 1);
}

TEST_F(EffectFrame, CallsWithoutHostFail) {
  // A record without a host table, or no record at all, fails before any hook runs.
  EffectRecord r{};
  EXPECT_EQ(EffectFrame_Main(&r, EFFECT_DESCRIBE), 0);
  EXPECT_EQ(EffectFrame_Main(nullptr, EFFECT_INIT), 0);
  EXPECT_EQ(EffectFrame_RenderEntry(&r, EFFECT_RENDER), 0);
  EXPECT_EQ(gPlan.calls, 0);
}

TEST_F(EffectFrame, GaussKernelTaps) {
  TestRecord t;
  EffectFrame_Main(&t.record, 99);  // makes the host current
  struct Case {
    double sigma, cutoff;
    int32_t radius;
  } cases[] = {{1.0, 0.001, 3}, {0.0, 0.001, 0}, {-5.0, 0.001, 0}, {10.0, 0.001, 37},
               {2.0, 0.0, 10},  {2.0, 1.0, 0},   {2.0, 0.01, 6}};
  for (const Case& c : cases) {
    GaussKernel k;
    ASSERT_EQ(GaussKernel_Build(&k, c.sigma, c.cutoff), EFFECT_OK);
    ASSERT_EQ(k.radius, c.radius) << c.sigma << " " << c.cutoff;
    EXPECT_EQ(k.sigma, c.sigma);
    // Taps are computed with sigma raised to at least 0.01, while k.sigma keeps the value asked
    // for.
    double s = c.sigma > 0.01 ? c.sigma : 0.01;
    // Before normalizing, the centre tap is 1 and the taps mirror around it.
    EXPECT_EQ(k.taps[k.radius], 1.0);
    for (int i = 1; i <= k.radius; ++i) {
      EXPECT_DOUBLE_EQ(k.taps[k.radius + i], std::exp(-double(i * i) / (2 * s * s)));
      EXPECT_EQ(k.taps[k.radius - i], k.taps[k.radius + i]);
    }
    GaussKernel_Normalize(&k);
    double sum = 0;
    for (int i = 0; i <= 2 * k.radius; ++i) sum += k.taps[i];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    GaussKernel_Free(&k);
    // Free also nulls the pointer.
    EXPECT_EQ(k.taps, nullptr);
  }
}

TEST_F(EffectFrame, GaussKernelFailures) {
  TestRecord t;
  EffectFrame_Main(&t.record, 99);
  GaussKernel k;
  SetAllocFailureZev(0);
  EXPECT_EQ(GaussKernel_Build(&k, 3.0, 0.001), EFFECT_NO_MEMORY);
  SetAllocFailureZev(-1);
  EXPECT_EQ(k.taps, nullptr);
  // A huge or infinite sigma fails with EFFECT_NO_MEMORY even though allocation works, and leaves
  // taps null.
  for (double sigma : {1e9, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(GaussKernel_Build(&k, sigma, 0.001), EFFECT_NO_MEMORY);
    EXPECT_EQ(k.taps, nullptr);
  }
  // An undefined sigma counts as the smallest one.
  ASSERT_EQ(GaussKernel_Build(&k, std::numeric_limits<double>::quiet_NaN(), 0.001), EFFECT_OK);
  EXPECT_EQ(k.radius, 0);
  GaussKernel_Free(&k);
}

TEST_F(EffectFrame, ChannelKernel) {
  TestRecord t;
  EffectFrame_Main(&t.record, 99);
  struct Case {
    double sigma;
    int32_t radius;
  } cases[] = {{0.0, 0}, {-3.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {1.0, 3}, {1.5, 4}, {0.2, 1}};
  for (const Case& c : cases) {
    int32_t r = -1;
    // With the last argument 1 the kernel sums to 1; with 0 its centre stays the raw 1.0.
    double* k = ChannelBlur_BuildKernel(c.sigma, &r, 2, 1);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(r, c.radius) << c.sigma;
    double sum = 0;
    for (int i = 0; i <= 2 * r; ++i) sum += k[i];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    if (r > 0) {
      // Neighbouring taps differ by the factor exp(-1 / (2 sigma^2)).
      EXPECT_NEAR(k[r + 1] / k[r], std::exp(-1 / (2 * c.sigma * c.sigma)), 1e-12);
    }
    EffectFrame_FreeMemory(k);
  }
  int32_t r = 0;
  double* raw = ChannelBlur_BuildKernel(1.0, &r, 2, 0);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw[r], 1.0);
  EffectFrame_FreeMemory(raw);
  SetAllocFailureZev(0);
  EXPECT_EQ(ChannelBlur_BuildKernel(1.0, &r, 2, 1), nullptr);
  SetAllocFailureZev(-1);
  // An oversized sigma also yields null.
  EXPECT_EQ(ChannelBlur_BuildKernel(1e12, &r, 2, 1), nullptr);
}

// The tag pairs the latest AddParameter call received.
std::vector<std::pair<uint32_t, uintptr_t>> gTags;

// Reads the pairs the frame spells out; a fake channel answers.
Channel* RecordParameter(EffectRecord* r, int32_t type, void* value, const char* name, ...) {
  gTags.clear();
  va_list ap;
  va_start(ap, name);
  for (;;) {
    // A zero tag ends the list, and its value is not read; the record is returned cast to a
    // channel so the call counts as a success.
    uint32_t tag = uint32_t(va_arg(ap, uintptr_t));
    if (!tag) break;
    gTags.emplace_back(tag, va_arg(ap, uintptr_t));
  }
  va_end(ap);
  return reinterpret_cast<Channel*>(r);
}

TEST_F(EffectFrame, AddParameterPassesTagPairs) {
  TestRecord t;
  t.host.AddParameter = RecordParameter;
  EffectFrame_Main(&t.record, 99);
  // Three pairs and a zero terminator; the host sees PTAG_MAX paired with 255 second.
  const uintptr_t three[] = {PTAG_MIN, 0, PTAG_MAX, 255, PTAG_SLIDER, 0, 0};
  double v = 0;
  EXPECT_NE(EffectFrame_AddParameter(&t.record, EPT_RANGED_NUMBER, &v, "Radius", three), nullptr);
  ASSERT_EQ(gTags.size(), 3u);
  EXPECT_EQ(gTags[1], std::make_pair(uint32_t(PTAG_MAX), uintptr_t(255)));
  std::vector<uintptr_t> many;
  for (int i = 0; i < 16; ++i) many.insert(many.end(), {uintptr_t(0x20000 + i), uintptr_t(i * 3)});
  many.push_back(0);
  EXPECT_NE(EffectFrame_AddParameter(&t.record, EPT_NUMBER, &v, "Many", many.data()), nullptr);
  ASSERT_EQ(gTags.size(), 16u);
  EXPECT_EQ(gTags[15].second, 45u);
  // Overwriting the terminator and adding (1, 0) makes 17 pairs; the frame then returns null
  // without calling the host.
  many.back() = 0x20016;  // a seventeenth pair is more than the frame passes on
  many.insert(many.end(), {1, 0});
  gTags.clear();
  EXPECT_EQ(EffectFrame_AddParameter(&t.record, EPT_NUMBER, &v, "Too many", many.data()), nullptr);
  EXPECT_TRUE(gTags.empty());
  // Without an AddParameter in the host table, the frame returns null.
  t.host.AddParameter = nullptr;
  EXPECT_EQ(EffectFrame_AddParameter(&t.record, EPT_NUMBER, &v, "None", three), nullptr);
}

// --- The older form ------------------------------------------------------

int gOldRenders = 0;
// Counts render calls so tests can see which selectors reached the render.
void OldRender(EffectRecord*, void*) { ++gOldRenders; }
int OldRenderEntry(EffectRecord* r, int32_t selector) { return EffectOldFrame_RenderEntry(r, selector, OldRender); }
int OldMain(EffectRecord* r, int32_t selector) {
  switch (selector) {
    case EFFECT_DESCRIBE:
      // Names the entry by entryIndex and reports 2 entries in the "Color" category.
      return EffectOldFrame_Describe(r, "Color", r->entryIndex == 0 ? "Old A..." : "Old B...", 2);
    case EFFECT_INIT:
      // Requests a 40-byte private block.
      return EffectOldFrame_Init(r, OldMain, OldRenderEntry, 40) ? 1 : 0;
    case EFFECT_FREE:
      return EffectOldFrame_Free(r);
    default:
      return 1;
  }
}

// The box filters' quotients against integer division for every divisor of
// their range, at the numerators where a truncated product can go wrong:
// each multiple of the divisor, one below it and the last before the next.
TEST(LaneQuotients, AgreeWithIntegerDivisionAtEveryEdge) {
  // Gathers eight lanes at a time, since both quotient routines work on eight values.
  struct Pending {
    Floats n, d, inv;
    int32_t count = 0;
    int32_t want[8];
  };
  long wrong = 0;
  auto flush = [&wrong](Pending* p, bool halfway) {
    // Unused lanes get 0 / 1, which should give 0, so padding never counts as wrong.
    for (int32_t i = p->count; i < 8; ++i) {
      p->n[i] = 0;
      p->d[i] = p->inv[i] = 1;
      p->want[i] = 0;
    }
    Ints q;
    if (halfway)
      HalfwayQuotients(p->n, p->inv, &q);
    else
      FloatQuotients(p->n, p->d, p->inv, &q);
    for (int i = 0; i < 8; ++i) wrong += q[i] != p->want[i];
    p->count = 0;
  };
  for (bool halfway : {false, true}) {
    Pending p;
    // The halfway routine is checked only up to kHalfwayDivisor; the corrected one up to 255 x 257
    // = 65535.
    const int32_t top = halfway ? kHalfwayDivisor : 255 * 257;
    for (int32_t d = 1; d <= top; ++d) {
      const float inv = 1.0f / float(d);
      for (int32_t k = 0; k <= 255; ++k)
        for (int32_t n : {k * d - 1, k * d, k * d + d - 1}) {
          // Numerators stay within 0 to 255 x d; for k = 0 this drops -1.
          if (n < 0 || n > 255 * d) continue;
          p.n[p.count] = float(n);
          p.d[p.count] = float(d);
          p.inv[p.count] = inv;
          p.want[p.count] = n / d;
          if (++p.count == 8) flush(&p, halfway);
        }
    }
    if (p.count) flush(&p, halfway);
    EXPECT_EQ(wrong, 0) << (halfway ? "halfway" : "corrected");
  }
}

TEST_F(EffectFrame, OldFormDescribeInitRenderFree) {
  TestRecord t;
  ASSERT_EQ(OldMain(&t.record, EFFECT_DESCRIBE), 1);
  EXPECT_EQ(t.record.interfaceMajor, 1);
  EXPECT_EQ(t.record.interfaceMinor, 2);
  // Describe fills in the entry count, category and version 1.0 as well as the interface.
  EXPECT_EQ(t.record.entryCount, 2);
  EXPECT_STREQ(t.record.category, "Color");
  EXPECT_EQ(t.record.versionMajor, 1);
  EXPECT_EQ(t.record.versionMinor, 0);

  ASSERT_EQ(OldMain(&t.record, EFFECT_INIT), 1);
  EXPECT_EQ(t.record.mainEntry, OldMain);
  EXPECT_EQ(t.record.weight, 1.0);
  auto* block = static_cast<uint8_t*>(t.record.privateBlock);
  ASSERT_NE(block, nullptr);
  // The block arrives cleared.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(block[i], 0);
  gOldRenders = 0;
  for (int32_t s : std::vector<int32_t>{EFFECT_FRAME_SETUP, EFFECT_RENDER, EFFECT_FRAME_SETDOWN, EFFECT_BOUNDS, EFFECT_QUERY})
    EXPECT_EQ(t.record.renderEntry(&t.record, s), 1);
  // Of the five selectors only EFFECT_RENDER reaches OldRender, and all five answer 1.
  EXPECT_EQ(gOldRenders, 1);
  EXPECT_EQ(t.record.mainEntry(&t.record, EFFECT_FREE), 1);
  ASSERT_EQ(gFreed.size(), 1u);
  EXPECT_EQ(gFreed[0], block);
}

TEST_F(EffectFrame, OldFormInitFailure) {
  TestRecord t;
  SetAllocFailureZev(0);
  // With allocation failing, Init answers 0 and leaves privateBlock null; Free still answers 1.
  EXPECT_EQ(OldMain(&t.record, EFFECT_INIT), 0);
  SetAllocFailureZev(-1);
  EXPECT_EQ(t.record.privateBlock, nullptr);
  gOldRenders = 0;
  EXPECT_EQ(OldRenderEntry(&t.record, EFFECT_RENDER), 1);
  EXPECT_EQ(gOldRenders, 0);  // no block: nothing to render with
  EXPECT_EQ(OldMain(&t.record, EFFECT_FREE), 1);
}

}  // namespace
