// The strip-wise driver's geometry, passes, masks and aborts, and the
// edit-channel and field passes around an effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effect_driver.h"
#include "effect_fields.h"
#include "zevlib.h"

namespace {

// An adapter that records its calls and copies source to destination.
class RecordingAdapter : public EffectAdapter {
 public:
  // One entry per Render call: the pass index the driver had set when the band was rendered, and
  // the band itself.
  struct Call {
    int32_t pass;
    ZevRect band;
  };
  int Load(void*) override { return 1; }
  void Unload() override {}
  // Keeps the bitmaps and area the driver hands over, so Render can copy between them and tests
  // can check which rectangle was chosen; setups counts frames, and the tests expect one per run.
  int FrameSetup(ZevBitmap* s, ZevBitmap* d, ZevBitmap*, ZevGBuffer**, const ZevRect* area) override {
    ++setups;
    src = s;
    dst = d;
    this->area = *area;
    return 1;
  }
  int Render(const ZevRect* band) override {
    // With more than one processor, bands can be rendered from several threads, so the shared call
    // log is appended under the lock.
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({passIndex, *band});
    // Copies every pixel of the band and forces byte 1 to 255, so a rendered pixel can be told
    // from one the driver left alone; the mask test relies on that 255.
    for (int y = band->y; y < band->y + band->height; ++y)
      for (int x = band->x; x < band->x + band->width; ++x) {
        uint8_t* d = ZevPixel(dst, x, y);
        std::copy(ZevPixel(src, x, y), ZevPixel(src, x, y) + 4, d);
        d[1] = 255;
      }
    return 1;
  }
  int FrameSetdown(int) override {
    ++setdowns;
    // Records whether the driver still had ADAPTER_RENDERING set when it ended the frame.
    renderingAtSetdown = flags & ADAPTER_RENDERING;
    return 1;
  }
  int About() override { return 1; }
  int Dialog() override { return 1; }
  int ShowPanel() override { return 1; }
  int RefreshPanel(int) override { return 1; }
  double Weight() override { return 1.0; }
  int Query(int32_t code, int32_t* value) override {
    // Answers only EFFECT_QUERY_VALUE, with mode; the selection test uses this to choose how the
    // old and new mask bytes combine.
    if (code == EFFECT_QUERY_VALUE) *value = mode;
    return 1;
  }
  std::mutex mutex;
  std::vector<Call> calls;
  int setups = 0, setdowns = 0;
  uint32_t renderingAtSetdown = 0;
  // Mode 1 is the default; in the selection table it makes the fresh byte replace the kept one (77
  // and 200 give 200).
  int32_t mode = 1;
  ZevBitmap* src = nullptr;
  ZevBitmap* dst = nullptr;
  // The rectangle passed to FrameSetup; under a mask it is the mask's bounds, not the whole
  // bitmap.
  ZevRect area{};
};

TEST(EffectDriver, StripHeights) {
  // The expected heights are capped at 20 for widths up to 640, shrink as width grows (641 gives
  // 19, 720 gives 17), and stop at 2 for very wide areas.
  EXPECT_EQ(20, Effect_StripHeight(320));
  EXPECT_EQ(20, Effect_StripHeight(640));
  EXPECT_EQ(19, Effect_StripHeight(641));
  EXPECT_EQ(17, Effect_StripHeight(720));
  EXPECT_EQ(2, Effect_StripHeight(7000));
  EXPECT_EQ(2, Effect_StripHeight(100000));
}

// Mimics worker k of n: takes the first band and its step from Effect_FirstBand, moves k - 1 bands
// to reach this worker's first band, then steps n bands at a time until the band leaves the area.
std::vector<ZevRect> Bands(char letter, const ZevRect& area, int k, int n) {
  EffectBandContext c{};
  EXPECT_TRUE(Effect_FirstBand(letter, area, Effect_StripHeight(area.width), &c));
  std::vector<ZevRect> out;
  ZevRect band = c.band;
  // If the worker's first band already lies outside the area, the worker has nothing to render.
  if (!Effect_MoveBand(&band, c.dx, c.dy, k - 1, area)) return out;
  do out.push_back(band);
  while (Effect_MoveBand(&band, c.dx, c.dy, n, area));
  return out;
}

TEST(EffectDriver, BandsOfAFrameAndTheirWorkers) {
  const ZevRect area{0, 0, 720, 486};
  std::vector<ZevRect> all = Bands('h', area, 1, 1);
  // A width of 720 gives strips 17 high: 28 full strips cover 476 rows, and the 29th starts at y
  // 476 and holds the last 10 of the 486 rows.
  ASSERT_EQ(29u, all.size());
  for (int i = 0; i < 28; ++i) EXPECT_EQ(17, all[i].height);
  EXPECT_EQ(10, all[28].height);
  EXPECT_EQ(476, all[28].y);
  std::vector<ZevRect> first = Bands('h', area, 1, 4), fourth = Bands('h', area, 4, 4);
  // With four workers, worker 1 gets bands 0, 4, ..., 28 (8 bands) and worker 4 gets bands 3, 7,
  // ..., 27 (7 bands).
  ASSERT_EQ(8u, first.size());
  ASSERT_EQ(7u, fourth.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(all[4 * i].y, first[i].y);
  for (size_t i = 0; i < fourth.size(); ++i) EXPECT_EQ(all[3 + 4 * i].y, fourth[i].y);
  // A 17-row area is a single band, so worker 2 of 4 gets none.
  EXPECT_EQ(0u, Bands('h', ZevRect{0, 0, 720, 17}, 2, 4).size());
  // Columns of a wide area are 2 wide.
  std::vector<ZevRect> columns = Bands('v', ZevRect{5, 3, 7000, 4}, 1, 1);
  // 7000 columns in steps of 2 give 3500 bands; the first starts at the area's x of 5.
  ASSERT_EQ(3500u, columns.size());
  EXPECT_EQ((ZevRect{5, 3, 2, 4}.x), columns[0].x);
  EXPECT_EQ(2, columns.back().width);
  // Width 640 gives strips of 20, so 100 rows make 5 bands; width 641 gives 19, so 6 bands, the
  // last 5 high. Either way every band spans the full width and the heights add up to 100.
  for (int w : {640, 641}) {
    std::vector<ZevRect> b = Bands('h', ZevRect{0, 0, w, 100}, 1, 1);
    int rows = 0;
    for (const ZevRect& r : b) {
      rows += r.height;
      EXPECT_EQ(w, r.width);
    }
    EXPECT_EQ(100, rows);
    EXPECT_EQ(size_t((100 + Effect_StripHeight(w) - 1) / Effect_StripHeight(w)), b.size());
  }
}

struct Bitmaps {
  // The source's byte 1 holds the column and byte 2 the row, so a pixel's bytes show where it came
  // from; the mask test expects 3 at x 3 and 4 at x 4.
  Bitmaps(int w, int h) : s(AllocBitmapZev(w, h, 32)), d(AllocBitmapZev(w, h, 32)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = ZevPixel(s, x, y);
        p[0] = 255;
        p[1] = uint8_t(x);
        p[2] = uint8_t(y);
        p[3] = 7;
      }
  }
  ~Bitmaps() {
    FreeBitmapZev(s);
    FreeBitmapZev(d);
  }
  ZevBitmap* s;
  ZevBitmap* d;
};

TEST(EffectDriver, PassesRunInPathOrderWithTheirIndices) {
  for (int processors : {1, 4}) {
    // Runs once with a single processor and once with four; the row pass must come out in order
    // both times.
    SetProcessorsZev(processors);
    RecordingAdapter a;
    a.passPath = "h-v";
    Bitmaps b(50, 45);
    ZevBitmap* src = b.s;
    ZevBitmap* dst = b.d;
    ASSERT_EQ(1, Effect_ApplyTags(&a, &src, &dst, uintptr_t(DTAG_PREVIEW), uintptr_t(0), uintptr_t(0)));
    // Serial rows pass first, in order; then the columns pass.
    size_t rows = 0;
    while (rows < a.calls.size() && a.calls[rows].pass == 0) ++rows;
    // 45 rows in strips of 20 give bands at y 0, 20 and 40, the last only 5 high.
    ASSERT_EQ(3u, rows);
    for (size_t i = 0; i < rows; ++i) EXPECT_EQ(int(20 * i), a.calls[i].band.y);
    EXPECT_EQ(3u, a.calls.size() - rows);
    for (size_t i = rows; i < a.calls.size(); ++i) EXPECT_EQ(1, a.calls[i].pass);
    // A path with two passes still sets up and ends one frame.
    EXPECT_EQ(1, a.setups);
    EXPECT_EQ(1, a.setdowns);
    EXPECT_EQ(0u, a.flags & ADAPTER_RENDERING);
  }
  // Sets 0 after the loop so later tests do not run with four processors.
  SetProcessorsZev(0);
}

TEST(EffectDriver, AnIllegalLetterIsLoggedAndRendersNothing) {
  RecordingAdapter a;
  a.passPath = "xH";
  Bitmaps b(30, 30);
  ZevBitmap* src = b.s;
  ZevBitmap* dst = b.d;
  // 'x' is not a letter the driver knows: it logs the path and renders nothing for it, but still
  // counts a pass.
  ASSERT_EQ(1, Effect_ApplyTags(&a, &src, &dst, uintptr_t(DTAG_PREVIEW), uintptr_t(0), uintptr_t(0)));
  ASSERT_FALSE(a.calls.empty());
  for (const auto& c : a.calls) EXPECT_EQ(1, c.pass);  // 'x' counted as pass 0
  char line[256];
  // Reads the most recent line the library logged.
  LastLogLineZev(line, sizeof line);
  EXPECT_NE(nullptr, std::strstr(line, "illegal path")) << line;
}

TEST(EffectDriver, AnAbortStopsTheRunButEndsTheFrame) {
  RecordingAdapter a;
  a.passPath = "h-h";
  Bitmaps b(20, 100);
  ZevBitmap* src = b.s;
  ZevBitmap* dst = b.d;
  int aborted = -1, polls = 0;
  double progress = 0;
  // Captureless, so it converts to a plain function pointer; the first poll returns 1 and every
  // later poll returns 0.
  auto stopAfterTwo = [](void* arg) { return ++*static_cast<int*>(arg) < 2 ? 1 : 0; };
  int (*fn)(void*) = stopAfterTwo;
  ASSERT_EQ(1, Effect_ApplyTags(&a, &src, &dst, uintptr_t(DTAG_ABORT), fn, uintptr_t(DTAG_ABORT_ARG), &polls,
                                uintptr_t(DTAG_ABORTED), &aborted, uintptr_t(DTAG_PROGRESS), &progress, uintptr_t(0)));
  // Each 'h' pass over 100 rows in strips of 20 has 5 bands, 20 for two passes; the expected 10.0
  // equals 2 of those 20 bands as a percentage.
  EXPECT_EQ(1, aborted);
  EXPECT_EQ(2u, a.calls.size());
  EXPECT_EQ(10.0, progress);
  // Even after an abort, the frame is ended once and the rendering flag is cleared.
  EXPECT_EQ(1, a.setdowns);
  EXPECT_EQ(0u, a.flags & ADAPTER_RENDERING);
  EXPECT_EQ(b.s, src);  // the pointers are not exchanged
}

TEST(EffectDriver, MasksLimitTheAreaAndBlendTheResult) {
  RecordingAdapter a;
  Bitmaps b(16, 12);
  ZevBitmap* mask = AllocBitmapZev(16, 12, 8);
  FillBitmapZev(mask, 0);
  ZevRect bounds;
  MaskBitmap_Bounds(mask, &bounds);
  // An all-zero mask gives bounds covering the whole bitmap.
  EXPECT_EQ((std::vector<int>{0, 0, 16, 12}), (std::vector<int>{bounds.x, bounds.y, bounds.width, bounds.height}));
  *ZevPixel(mask, 3, 2) = 128;
  *ZevPixel(mask, 9, 6) = 255;
  MaskBitmap_Bounds(mask, &bounds);
  // The two nonzero bytes at (3, 2) and (9, 6) span columns 3 to 9 and rows 2 to 6, so the bounds
  // are 7 wide and 5 high.
  EXPECT_EQ((std::vector<int>{3, 2, 7, 5}), (std::vector<int>{bounds.x, bounds.y, bounds.width, bounds.height}));
  // The destination starts as a copy so that outside the area it is the source.
  CopyBitmapZev(b.s, nullptr, b.d, 0, 0);
  ZevBitmap* src = b.s;
  ZevBitmap* dst = b.d;
  ASSERT_EQ(1, Effect_ApplyTags(&a, &src, &dst, uintptr_t(DTAG_MASK), mask, uintptr_t(0)));
  // With a mask the driver swaps the pointers, so src now names the blended result.
  EXPECT_EQ(b.d, src);  // the result
  // Only the mask's bounds reach the adapter.
  EXPECT_EQ(3, a.area.x);
  EXPECT_EQ(7, a.area.width);
  // Byte 128 blends the result's 255 with the source's 3: (255 x 128 + 3 x 127 + 255) >> 8.
  EXPECT_EQ((255 * 128 + 3 * 127 + 255) >> 8, ZevPixel(b.d, 3, 2)[1]);
  EXPECT_EQ(255, ZevPixel(b.d, 9, 6)[1]);
  EXPECT_EQ(4, ZevPixel(b.d, 4, 2)[1]);  // mask 0: the source
  FreeBitmapZev(mask);

  ZevBitmap* s1 = AllocBitmapZev(1, 1, 32);
  ZevBitmap* d1 = AllocBitmapZev(1, 1, 32);
  ZevBitmap* m1 = AllocBitmapZev(1, 1, 8);
  std::fill(ZevPixel(s1, 0, 0), ZevPixel(s1, 0, 0) + 4, 0);
  std::fill(ZevPixel(d1, 0, 0), ZevPixel(d1, 0, 0) + 4, 255);
  *ZevPixel(m1, 0, 0) = 128;
  // The 1x1 case: (255 x 128 + 0 x 127 + 255) >> 8 = 32895 >> 8 = 128, written into the
  // destination.
  Effect_BlendByMask(s1, d1, m1);
  EXPECT_EQ(128, ZevPixel(d1, 0, 0)[2]);
  FreeBitmapZev(s1);
  FreeBitmapZev(d1);
  FreeBitmapZev(m1);
}

TEST(EffectDriver, SelectionMaskCombinations) {
  // Each case gives the mode the effect reports, the byte the mask starts with, the byte the
  // effect writes and the byte expected afterwards.
  struct Case {
    int32_t mode;
    uint8_t kept, fresh, want;
  } cases[] = {
      {3, 255, 255, 0}, {3, 255, 0, 255}, {2, 100, 50, 130}, {4, 128, 255, 128},
      {4, 255, 0, 0},   {1, 77, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingAdapter a;
    // Only carries the flags that are copied to the effect below.
    a.flags = ADAPTER_SELECTION | ADAPTER_IN_PLACE;
    a.mode = c.mode;
    Bitmaps b(4, 4);
    ZevBitmap* mask = AllocBitmapZev(4, 4, 8);
    FillBitmapZev(mask, c.kept);
    // The effect writes its new mask during its render: emulate by a
    // render hook on the first call.
    ZevBitmap* src = b.s;
    ZevBitmap* dst = b.d;
    // Render through a mask that the "effect" fills with the new byte.
    class MaskEffect : public RecordingAdapter {
     public:
      int FrameSetup(ZevBitmap* s, ZevBitmap* d, ZevBitmap* m, ZevGBuffer** g, const ZevRect* area) override {
        mask = m;
        return RecordingAdapter::FrameSetup(s, d, m, g, area);
      }
      int Render(const ZevRect* band) override {
        for (int y = band->y; y < band->y + band->height; ++y)
          for (int x = band->x; x < band->x + band->width; ++x) *ZevPixel(mask, x, y) = fresh;
        return 1;
      }
      ZevBitmap* mask = nullptr;
      uint8_t fresh = 0;
    } effect;
    effect.flags = a.flags;
    effect.mode = c.mode;
    effect.fresh = c.fresh;
    ASSERT_EQ(1, Effect_ApplyTags(&effect, &src, &dst, uintptr_t(DTAG_MASK), mask, uintptr_t(0)));
    // Checks a single interior byte, since the mask was filled uniformly.
    EXPECT_EQ(c.want, *ZevPixel(mask, 2, 2));
    EXPECT_EQ(b.s, src);  // in place
    FreeBitmapZev(mask);
  }
}

// Edit channels and fields.
ZevBitmap* OnePixel(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  // Builds a 1x1 32-bit bitmap whose four bytes are a, r, g, b in that order.
  ZevBitmap* bm = AllocBitmapZev(1, 1, 32);
  uint8_t* p = ZevPixel(bm, 0, 0);
  p[0] = a;
  p[1] = r;
  p[2] = g;
  p[3] = b;
  return bm;
}

std::vector<int> Px(const ZevBitmap* bm, int x = 0, int y = 0) {
  // Returns the pixel's bytes as ints, so whole pixels compare and print in EXPECT_EQ.
  const uint8_t* p = ZevPixel(bm, x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(EditChannels, PrepareAndRestore) {
  struct Prep {
    int32_t edit;
    std::vector<int> want;
  } preps[] = {
      {1, {128, 200, 10, 20}},   {2, {255, 200, 10, 20}},   {3, {255, 200, 200, 200}}, {4, {255, 10, 10, 10}},
      {5, {255, 20, 20, 20}},    {6, {255, 128, 128, 128}}, {7, {255, 127, 127, 127}},
  };
  for (const Prep& p : preps) {
    ZevBitmap* bm = OnePixel(128, 200, 10, 20);
    EditChannel_Prepare(bm, p.edit);
    EXPECT_EQ(p.want, Px(bm)) << p.edit;
    FreeBitmapZev(bm);
  }
  struct Rest {
    int32_t edit;
    std::vector<int> want;  // kept white opaque, result (200, 30, 60, 90)
  } rests[] = {
      {2, {255, 30, 60, 90}}, {3, {255, 30, 255, 255}}, {4, {255, 255, 60, 255}}, {5, {255, 255, 255, 90}},
      {6, {60, 255, 255, 255}}, {7, {195, 255, 255, 255}},
  };
  for (const Rest& r : rests) {
    ZevBitmap* result = OnePixel(200, 30, 60, 90);
    ZevBitmap* kept = OnePixel(255, 255, 255, 255);
    EditChannel_Restore(result, kept, r.edit, FIELD_NONE);
    EXPECT_EQ(r.want, Px(result)) << r.edit;
    FreeBitmapZev(result);
    FreeBitmapZev(kept);
  }
  // With field code 1 the even rows are the kept rows exactly.
  ZevBitmap* result = AllocBitmapZev(2, 3, 32);
  ZevBitmap* kept = AllocBitmapZev(2, 3, 32);
  FillBitmapZev(result, 0x11223344);
  FillBitmapZev(kept, 0x55667788);
  // Makes one byte of kept's row 0 differ from the rest of kept, so the equality below also covers
  // that byte.
  ZevPixel(kept, 0, 0)[0] = 9;
  EditChannel_Restore(result, kept, 2, FIELD_EVEN_OTHER);
  EXPECT_EQ(Px(kept, 0, 0), Px(result, 0, 0));
  EXPECT_EQ(Px(kept, 1, 2), Px(result, 1, 2));
  EXPECT_EQ(Px(kept, 1, 1)[0], Px(result, 1, 1)[0]);  // alpha from K
  // On the other rows the colour comes from the result, not from kept.
  EXPECT_NE(Px(kept, 1, 1)[1], Px(result, 1, 1)[1]);
  FreeBitmapZev(result);
  FreeBitmapZev(kept);
}

ZevBitmap* Rows(std::vector<uint8_t> values) {
  // A one-column bitmap whose row i has all four bytes set to values[i].
  ZevBitmap* bm = AllocBitmapZev(1, int(values.size()), 32);
  for (size_t i = 0; i < values.size(); ++i) std::fill(ZevPixel(bm, 0, int(i)), ZevPixel(bm, 0, int(i)) + 4, values[i]);
  return bm;
}

std::vector<int> RowValues(const ZevBitmap* bm) {
  std::vector<int> out;
  // Byte 0 of each row is enough, since Rows fills all four bytes alike.
  for (int y = 0; y < bm->height; ++y) out.push_back(ZevPixel(bm, 0, y)[0]);
  return out;
}

TEST(Fields, RowsOfTheOtherFieldAreRebuiltSavedAndRestored) {
  struct Case {
    std::vector<uint8_t> rows;
    bool keepEven;
    std::vector<int> want;
  } cases[] = {
      {{10, 20}, true, {10, 10}},
      {{10, 20, 30}, true, {10, 20, 30}},
      {{10, 21, 30, 40}, true, {10, 20, 30, 30}},
      {{10, 20, 30, 40, 51}, true, {10, 20, 30, 40, 51}},
      {{10, 20, 31, 40, 50}, false, {20, 20, 30, 40, 40}},
      {{10, 20, 31, 40}, false, {20, 20, 30, 40}},
      {{10}, false, {10}},
      {{10}, true, {10}},
  };
  for (const Case& c : cases) {
    ZevBitmap* bm = Rows(c.rows);
    if (c.keepEven)
      Field_KeepEven(bm);
    else
      Field_KeepOdd(bm);
    EXPECT_EQ(c.want, RowValues(bm)) << c.rows.size() << (c.keepEven ? " even" : " odd");
    FreeBitmapZev(bm);
  }
  ZevBitmap* bm = Rows({1, 2, 3, 4, 5});
  // Five rows hold 2 odd rows (1 and 3) and 3 even rows (0, 2 and 4), so the field bitmaps are
  // sized 5 / 2 and (5 + 1) / 2.
  ZevBitmap* odd = AllocBitmapZev(1, 5 / 2, 32);
  ZevBitmap* even = AllocBitmapZev(1, (5 + 1) / 2, 32);
  Field_Save(bm, odd, 1);
  Field_Save(bm, even, 0);
  EXPECT_EQ((std::vector<int>{2, 4}), RowValues(odd));
  EXPECT_EQ((std::vector<int>{1, 3, 5}), RowValues(even));
  FillBitmapZev(bm, 0);
  // Writes back only the odd rows, so the zeroed even rows stay 0.
  Field_Restore(bm, odd, 1);
  EXPECT_EQ((std::vector<int>{0, 2, 0, 4, 0}), RowValues(bm));
  FreeBitmapZev(bm);
  FreeBitmapZev(odd);
  FreeBitmapZev(even);
}

}  // namespace
