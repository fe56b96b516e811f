// The engine's side of the protocol as the test host plays it: registration
// rules, strip geometry and worker bands, pass indices and query masks,
// checked with small probe modules built right here.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "effect_test_host.h"
#include "zev_memory.h"
#include "zev_mp.h"

namespace {

// Compares all four fields, since the tests check bands and areas field by field and ZevRect is
// compared nowhere else.
bool SameRect(const ZevRect& a, const ZevRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// --- Registration probes ---------------------------------------------------

int SilentDescribe(EffectRecord* r, int32_t selector) {
  // Writes a name but leaves the interface version as the engine preset it.
  if (selector != EFFECT_DESCRIBE) return 1;
  r->menuName = "Silent...";
  r->category = "Test";
  return 1;
}

// Describes three entries but makes index 0 fail, and index 0 is also the only one that sets
// entryCount; the test expects the host to use that count anyway and still ask indices 1 and 2.
int ThreeEntries(EffectRecord* r, int32_t selector) {
  if (selector != EFFECT_DESCRIBE) return 1;
  static const char* const names[] = {"Zero...", "One...", "Two..."};
  r->interfaceMajor = 1;
  r->interfaceMinor = 2;
  if (r->entryIndex == 0) r->entryCount = 3;
  if (r->entryIndex > 2) return 0;
  r->menuName = names[r->entryIndex];
  r->category = "Test";
  // Index 2 leaves its version at 0.0 so the test can see the host report it as 1.0.
  r->versionMajor = r->entryIndex == 2 ? 0 : 2;
  r->versionMinor = r->entryIndex == 2 ? 0 : 5;
  if (r->entryIndex == 1) r->priority = 7;
  return r->entryIndex == 0 ? 0 : 1;  // index 0 fails, the others register
}

// Only index 1 writes interface 2; indices 0 and 2 write 0, and the test expects those two to
// register while index 1 alone is skipped.
int InterfaceTwo(EffectRecord* r, int32_t selector) {
  if (selector != EFFECT_DESCRIBE) return 1;
  r->interfaceMajor = r->entryIndex == 1 ? 2 : 0;
  r->entryCount = 4;  // ignored: index 0 says so, but the count is read after index 0 only
  r->menuName = r->entryIndex == 0 ? "A..." : r->entryIndex == 1 ? "B..." : "C...";
  r->category = "Test";
  return 1;
}

int NegativeMajor(EffectRecord* r, int32_t selector) {
  if (selector != EFFECT_DESCRIBE) return 1;
  r->interfaceMajor = -1;  // above 1 when compared unsigned
  r->menuName = "Neg...";
  r->category = "Test";
  return 1;
}

// Every index reports the same name; the test expects a single registration, while every index up
// to kMaxEffectEntries is still asked.
int Duplicates(EffectRecord* r, int32_t selector) {
  if (selector != EFFECT_DESCRIBE) return 1;
  r->interfaceMajor = 1;
  if (r->entryIndex == 0) r->entryCount = 100000;  // held to the host's limit
  r->menuName = "Same...";
  r->category = "Test";
  return 1;
}

// SilentDescribe never sets a count, and only index 0 is asked; neither it nor NegativeMajor
// registers anything.
TEST(EffectHostRegistration, InterfaceLeftAtPresetRegistersNothing) {
  std::vector<int32_t> asked;
  EXPECT_TRUE(TestHost_Register(SilentDescribe, 0, &asked).empty());
  EXPECT_EQ(asked, std::vector<int32_t>({0}));
  EXPECT_TRUE(TestHost_Register(NegativeMajor, 0).empty());
}

TEST(EffectHostRegistration, FailedEntryDoesNotStopLaterOnes) {
  std::vector<int32_t> asked;
  std::vector<RegisteredEffect> r = TestHost_Register(ThreeEntries, 0, &asked);
  EXPECT_EQ(asked, std::vector<int32_t>({0, 1, 2}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "One...");
  EXPECT_EQ(r[0].versionMajor, 2);
  EXPECT_EQ(r[0].versionMinor, 5);
  EXPECT_EQ(r[0].priority, 7);
  EXPECT_EQ(r[1].name, "Two...");
  // Version 0.0 counts as 1.0.
  EXPECT_EQ(r[1].versionMajor, 1);
  EXPECT_EQ(r[1].versionMinor, 0);
  EXPECT_EQ(r[1].priority, 0);  // preset 0 again before each Describe
}

// The skipped index keeps its place: C... still reports index 2, not 1.
TEST(EffectHostRegistration, InterfaceAboveOneSkipsOnlyThatIndex) {
  std::vector<RegisteredEffect> r = TestHost_Register(InterfaceTwo, 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "A...");
  EXPECT_EQ(r[1].name, "C...");
  EXPECT_EQ(r[1].index, 2);
}

TEST(EffectHostRegistration, DuplicatesAndHugeCounts) {
  std::vector<int32_t> asked;
  std::vector<RegisteredEffect> r = TestHost_Register(Duplicates, 0, &asked);
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(asked.size(), size_t(kMaxEffectEntries));
}

// --- Strip geometry ----------------------------------------------------------

TEST(EffectHostStrips, StripHeights) {
  // Widths up to 640 get 20-row strips; past that the height falls as the width grows and stops at
  // 2, as the last three cases show.
  struct Case {
    int32_t width, strip;
  } cases[] = {{1, 20}, {640, 20}, {641, 19}, {720, 17}, {1920, 6}, {6400, 2}, {7000, 2}, {100000, 2}};
  for (const Case& c : cases) EXPECT_EQ(TestHost_StripHeight(c.width), c.strip) << c.width;
}

// At 720 wide the strip is 17 rows, and 486 = 28 × 17 + 10, so 28 full bands start at y 0 through
// 459 and a last band of 10 rows starts at 476.
TEST(EffectHostStrips, Area720x486GivesTwentyNineBands) {
  ZevRect area{0, 0, 720, 486};
  std::vector<ZevRect> bands = TestHost_WorkerBands('h', area, 1, 1);
  ASSERT_EQ(bands.size(), 29u);
  for (int i = 0; i < 28; ++i) EXPECT_TRUE(SameRect(bands[i], ZevRect{0, 17 * i, 720, 17})) << i;
  EXPECT_TRUE(SameRect(bands[28], ZevRect{0, 476, 720, 10}));
}

// Worker k of n takes bands k−1, k−1+n, and so on: of the 29 bands, worker 1 of 4 gets 0 through
// 28 (8 bands) and worker 4 gets 3 through 27 (7 bands).
TEST(EffectHostStrips, WorkersTakeInterleavedBands) {
  ZevRect area{0, 0, 720, 486};
  std::vector<ZevRect> all = TestHost_WorkerBands('h', area, 1, 1);
  std::vector<ZevRect> w1 = TestHost_WorkerBands('h', area, 1, 4);
  std::vector<ZevRect> w4 = TestHost_WorkerBands('h', area, 4, 4);
  ASSERT_EQ(w1.size(), 8u);  // bands 0, 4, ..., 28
  for (size_t i = 0; i < w1.size(); ++i) EXPECT_TRUE(SameRect(w1[i], all[4 * i]));
  ASSERT_EQ(w4.size(), 7u);  // bands 3, 7, ..., 27
  for (size_t i = 0; i < w4.size(); ++i) EXPECT_TRUE(SameRect(w4[i], all[3 + 4 * i]));
}

// Covers an offset origin, a 3-row area 7000 wide, a single pixel and width 641, in both
// directions and for several worker counts; 'h' bands must span the full width and 'v' bands the
// full height.
TEST(EffectHostStrips, EveryPixelInExactlyOneBand) {
  const ZevRect areas[] = {{3, 5, 720, 486}, {0, 0, 7000, 3}, {10, 10, 1, 1}, {0, 0, 641, 1000}};
  for (const ZevRect& area : areas)
    for (char letter : {'h', 'v'})
      for (int n : {1, 2, 3, 7}) {
        // One counter per pixel, indexed relative to the area's origin so areas that do not start
        // at 0, 0 still land inside the vector.
        std::vector<int> hits(size_t(area.width) * area.height, 0);
        for (int k = 1; k <= n; ++k)
          for (const ZevRect& b : TestHost_WorkerBands(letter, area, k, n)) {
            EXPECT_EQ(letter == 'h' ? b.width : b.height, letter == 'h' ? area.width : area.height);
            for (int y = b.y; y < b.y + b.height; ++y)
              for (int x = b.x; x < b.x + b.width; ++x) ++hits[size_t(y - area.y) * area.width + (x - area.x)];
          }
        for (int h : hits) ASSERT_EQ(h, 1) << letter << n;
      }
}

// With no nonzero pixel the bounds are the whole 9 x 7 bitmap; after pixels (2,3) and (5,4) are
// set, x runs 2..5 and y 3..4, giving width 4 and height 2, and any nonzero value counts.
TEST(EffectHostStrips, AllZeroMaskIsWholeBitmap) {
  ZevBitmap* mask = AllocBitmapZev(9, 7, 8);
  ASSERT_NE(mask, nullptr);
  ZevRect r = TestHost_MaskBounds(mask);
  EXPECT_TRUE(SameRect(r, ZevRect{0, 0, 9, 7}));
  *ZevPixel(mask, 2, 3) = 1;
  *ZevPixel(mask, 5, 4) = 200;
  r = TestHost_MaskBounds(mask);
  EXPECT_TRUE(SameRect(r, ZevRect{2, 3, 4, 2}));
  FreeBitmapZev(mask);
}

// --- A probe module that records what Render sees -------------------------

struct ProbeState {
  // Guards renders, the one list Render appends to, since with several processors Render can be
  // called from more than one thread at a time.
  std::mutex lock;
  std::vector<std::pair<int32_t, ZevRect>> renders;  // pass index, band
  // ProbeMain hands path and flags to the engine at init, so a test must set them before it
  // constructs its EffectInstance.
  const char* path = "h";
  uint32_t flags = 0;
  int32_t queryAnswer = 0;
  // Chooses whether Query ORs queryAnswer into the value the host passes in or overwrites it.
  bool orQuery = false;
  int setdowns = 0;
  int frees = 0;
} gProbe;

// Render entry: logs the pass index and band of each render, counts frame setdowns, answers
// queries from gProbe, and answers 1 to every other selector.
int ProbeRender(EffectRecord* r, int32_t selector) {
  switch (selector) {
    case EFFECT_RENDER: {
      std::lock_guard<std::mutex> g(gProbe.lock);
      gProbe.renders.emplace_back(r->passIndex, r->band);
      r->passIndex = 99;  // a copy: lost when the call returns
      return 1;
    }
    case EFFECT_FRAME_SETDOWN:
      ++gProbe.setdowns;
      return 1;
    case EFFECT_QUERY:
      if (gProbe.orQuery)
        *r->queryValue |= gProbe.queryAnswer;
      else
        *r->queryValue = gProbe.queryAnswer;
      return 1;
    default:
      return 1;
  }
}

// Main entry: at init installs itself and ProbeRender and copies gProbe's path and flags into the
// record; it counts EFFECT_FREE calls.
int ProbeMain(EffectRecord* r, int32_t selector) {
  if (selector == EFFECT_INIT) {
    r->mainEntry = ProbeMain;
    r->renderEntry = ProbeRender;
    r->passPath = gProbe.path;
    r->moduleFlags = gProbe.flags;
    return 1;
  }
  if (selector == EFFECT_FREE) ++gProbe.frees;
  return 1;
}

// gProbe is global and outlives each test, so SetUp resets its fields before allocating a 50 x 30,
// 32-bit source and destination.
class EffectHostProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    gProbe.renders.clear();
    gProbe.path = "h";
    gProbe.flags = 0;
    gProbe.orQuery = false;
    gProbe.setdowns = gProbe.frees = 0;
    src = AllocBitmapZev(50, 30, 32);
    dst = AllocBitmapZev(50, 30, 32);
  }
  void TearDown() override {
    FreeBitmapZev(src);
    FreeBitmapZev(dst);
    // Resets the worker count a test may have set, so the next test does not inherit it.
    SetProcessorsZev(0);
  }
  ZevBitmap* src = nullptr;
  ZevBitmap* dst = nullptr;
};

TEST_F(EffectHostProbe, PassIndexCountsLettersNotDashes) {
  gProbe.path = "h-v";
  SetProcessorsZev(3);
  {
    EffectInstance fx(ProbeMain, 0, 0, ZevRect{0, 0, 50, 30});
    EffectInstance::Report report;
    ASSERT_TRUE(fx.RunFrame({src, dst}, &report));
    EXPECT_EQ(report.renderCalls, int(gProbe.renders.size()));
  }
  EXPECT_EQ(gProbe.frees, 1);
  EXPECT_EQ(gProbe.setdowns, 1);
  int rows = 0, columns = 0;
  // Pass 0 is 'h', whose bands span all 50 columns; the dash adds no pass, so 'v' runs as pass 1
  // with bands spanning all 30 rows.
  for (auto& [pass, band] : gProbe.renders) {
    if (pass == 0) {
      ++rows;
      EXPECT_EQ(band.width, 50);
    } else {
      ASSERT_EQ(pass, 1);
      ++columns;
      EXPECT_EQ(band.height, 30);
    }
  }
  EXPECT_EQ(rows, 2);     // 30 rows in strips of 20
  EXPECT_EQ(columns, 3);  // 50 columns in strips of 20
  // The serial pass renders its bands in order on the caller's thread.
  EXPECT_EQ(gProbe.renders[0].second.y, 0);
  EXPECT_EQ(gProbe.renders[1].second.y, 20);
}

// 'c' renders once and 'H' strips like 'h', so 1 + 2 = 3 calls for 30 rows; with
// MODULE_WHOLE_IMAGE each letter renders once over the whole area, keeping its own pass index.
TEST_F(EffectHostProbe, WholeImageAndWholePasses) {
  gProbe.path = "cH";
  gProbe.flags = 0;
  EffectInstance fx(ProbeMain, 0, 0, ZevRect{0, 0, 50, 30});
  EffectInstance::Report report;
  ASSERT_TRUE(fx.RunFrame({src, dst}, &report));
  ASSERT_EQ(report.renderCalls, 3);  // 'c' once, 'H' acts as 'h': two strips
  gProbe.renders.clear();
  gProbe.flags = MODULE_WHOLE_IMAGE;
  gProbe.path = "hv";
  EffectInstance whole(ProbeMain, 0, 0, ZevRect{0, 0, 50, 30});
  ASSERT_TRUE(whole.RunFrame({src, dst}, &report));
  ASSERT_EQ(gProbe.renders.size(), 2u);
  EXPECT_TRUE(SameRect(gProbe.renders[1].second, ZevRect{0, 0, 50, 30}));
  EXPECT_EQ(gProbe.renders[1].first, 1);
}

// 'x' is no pass letter: the report flags it and nothing renders for it, yet it uses index 1, so
// 'v' renders as pass 2.
TEST_F(EffectHostProbe, IllegalLetterIsReported) {
  gProbe.path = "hxv";
  EffectInstance fx(ProbeMain, 0, 0, ZevRect{0, 0, 50, 30});
  EffectInstance::Report report;
  ASSERT_TRUE(fx.RunFrame({src, dst}, &report));
  EXPECT_TRUE(report.illegalPath);
  std::set<int32_t> passes;
  for (auto& pr : gProbe.renders) passes.insert(pr.first);
  EXPECT_EQ(passes, std::set<int32_t>({0, 2}));
}

// For GBUFFERS, 0x141 ORed in comes back 0x41 and 0x1FF written comes back 0xFF, so only the low
// eight bits survive; QUERY_VALUE is not masked, and for unknown selector 9 the caller's 5 reaches
// the module, which ORs in 2 to make 7.
TEST_F(EffectHostProbe, QueryMasks) {
  EffectInstance fx(ProbeMain, 0, 0, ZevRect{0, 0, 50, 30});
  int32_t v = 0;
  gProbe.orQuery = true;
  gProbe.queryAnswer = 0x141;
  fx.Query(EFFECT_QUERY_GBUFFERS, &v);
  EXPECT_EQ(v, 0x41);
  gProbe.orQuery = false;
  gProbe.queryAnswer = 0x1FF;
  fx.Query(EFFECT_QUERY_GBUFFERS, &v);
  EXPECT_EQ(v, 0xFF);
  gProbe.orQuery = true;
  gProbe.queryAnswer = 0x100;
  fx.Query(EFFECT_QUERY_VALUE, &v);
  EXPECT_EQ(v, 0x101);  // preset 1
  v = 5;
  gProbe.queryAnswer = 2;
  fx.Query(9, &v);
  EXPECT_EQ(v, 7);  // passed in and back
  EXPECT_EQ(fx.record()->queryValue, nullptr);
}

// The mask is set on rows 4 to 8 and columns 10 to 42, so the area becomes {10, 4, 33, 5}, used
// also as sourceRect; at 5 rows it fits a single band.
TEST_F(EffectHostProbe, MaskMakesTheArea) {
  ZevBitmap* mask = AllocBitmapZev(50, 30, 8);
  ASSERT_NE(mask, nullptr);
  for (int y = 4; y < 9; ++y)
    for (int x = 10; x < 43; ++x) *ZevPixel(mask, x, y) = 255;
  EffectInstance fx(ProbeMain, 0, 0, ZevRect{0, 0, 50, 30});
  EffectInstance::Report report;
  EffectInstance::Frame frame{src, dst, mask};
  ASSERT_TRUE(fx.RunFrame(frame, &report));
  EXPECT_TRUE(SameRect(fx.record()->area, ZevRect{10, 4, 33, 5}));
  EXPECT_TRUE(SameRect(fx.record()->sourceRect, ZevRect{10, 4, 33, 5}));
  ASSERT_EQ(gProbe.renders.size(), 1u);
  EXPECT_TRUE(SameRect(gProbe.renders[0].second, ZevRect{10, 4, 33, 5}));
  FreeBitmapZev(mask);
}

}  // namespace

// --- Host services: coordinates and layers ---------------------------------

namespace {

// The frame's scales are 0.5 and 2.0 with render origin (10, 4), and the output rect is set after
// the run, so the conversion reads the record at call time: x = (33 − 13) × 0.5 = 10 and y = (15 −
// 5) × 2 = 20.
TEST_F(EffectHostProbe, DocumentToEffectTakesOffOriginsThenScales) {
  EffectInstance fx(ProbeMain, 0, 0, ZevRect{0, 0, 50, 30});
  EffectInstance::Report report;
  EffectInstance::Frame frame{src, dst, nullptr, 1.0, 0.5, 2.0};
  frame.convertCoordinates = true;
  frame.renderX = 10;
  frame.renderY = 4;
  ASSERT_TRUE(fx.RunFrame(frame, &report));
  EffectRecord* r = fx.record();
  r->outputRect = ZevRect{3, 1, 50, 30};
  double x = 33, y = 15;
  r->host->DocumentToEffect(r, &x, &y);
  EXPECT_EQ(x, (33 - (10 + 3)) * 0.5);
  EXPECT_EQ(y, (15 - (4 + 1)) * 2.0);
  // The way back undoes no scale, so a scale other than 1 does not return
  // the starting point.
  r->host->EffectToDocument(r, &x, &y);
  EXPECT_EQ(x, 10 + 10 + 3);  // not 33
  EXPECT_EQ(y, 20 + 4 + 1);   // not 15
}

// GetLayerBitmap gives null with no layer, for source 0 or for mode 2; mode 4 returns the layer
// itself, mode 3 a new band-sized bitmap that must go back through FreeLayerBitmap, as
// TestHost_LayerBitmapsOut counts.
TEST_F(EffectHostProbe, LayerBitmaps) {
  EffectInstance fx(ProbeMain, 0, 0, ZevRect{0, 0, 50, 30});
  EffectHostTable* host = fx.record()->host;
  ZevRect band{4, 6, 5, 3}, area{0, 0, 20, 12};
  EXPECT_EQ(host->GetLayerBitmap(1, 3, &band, &area), nullptr);  // no layer yet
  ZevBitmap* layer = AllocBitmapZev(10, 6, 32);
  // Channels 1 and 2 hold the layer pixel's own x and y, so each pixel of the mode 3 copy shows
  // which layer pixel it came from.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      uint8_t* p = ZevPixel(layer, x, y);
      p[0] = 255;
      p[1] = uint8_t(x);
      p[2] = uint8_t(y);
    }
  TestHost_SetLayer(layer);
  EXPECT_EQ(host->GetLayerBitmap(0, 3, &band, &area), nullptr);  // source 0: none
  EXPECT_EQ(host->GetLayerBitmap(1, 2, &band, &area), nullptr);  // no such mode
  EXPECT_EQ(host->GetLayerBitmap(1, 4, &band, &area), layer);
  // Mode 3: the band's share of the layer stretched over the area (twice
  // its size here), one bitmap per call.
  ZevBitmap* part = host->GetLayerBitmap(1, 3, &band, &area);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->width, 5);
  EXPECT_EQ(part->height, 3);
  EXPECT_EQ(TestHost_LayerBitmapsOut(), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // A 20 x 12 area over a 10 x 6 layer halves coordinates: band pixel (0, 0) sits at area (4,
      // 6) and reads layer pixel (2, 3).
      EXPECT_EQ(ZevPixel(part, x, y)[1], (4 + x) / 2);
      EXPECT_EQ(ZevPixel(part, x, y)[2], (6 + y) / 2);
    }
  host->FreeLayerBitmap(part);
  EXPECT_EQ(TestHost_LayerBitmapsOut(), 0);
  TestHost_SetLayer(nullptr);
  FreeBitmapZev(layer);
}

}  // namespace
