// Brush tips and dabs: the tip's edge cases, soft stamps against numpy,
// profile tables, rescaling, the merge kernels and dab placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "brush_tip.h"
#include "dab.h"
#include "draw_mode.h"
#include "external_tools.h"
#include "outline_reference.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "test_files.h"

namespace {

// The profile runs linearly from (0, 1) to (1, 1), so every radius gets the full value. Opacity is
// BRUSH_FIXED_ONE, and both anchors are 32768, which the placement test expects to put the stamp's
// middle on the dab position. The caller frees the tip with Brush_Free.
BrushTip* NewTip(int16_t shape, double size, double aspect = 1.0, double angle = 0.0, uint8_t flags = 0) {
  BrushTip* t = Brush_New();
  t->shape = shape;
  t->size = size;
  t->aspect = aspect;
  t->angle = angle;
  t->opacity = BRUSH_FIXED_ONE;
  t->anchorX = t->anchorY = 32768;
  t->flags = flags;
  t->profile = Curve_New();
  Curve_AddPoint(t->profile, 0, 1);
  Curve_AddPoint(t->profile, 1, 1);
  Curve_SetPointKind(t->profile, CURVE_POINT_LINEAR);
  return t;
}

// The old curve is freed before the new one is built, so replacing the default profile does not
// leak it. The kind is applied after all points are added.
void SetProfile(BrushTip* t, const std::vector<std::pair<double, double>>& pts, int16_t kind) {
  Curve_Free(t->profile);
  t->profile = Curve_New();
  for (auto [x, y] : pts) Curve_AddPoint(t->profile, x, y);
  Curve_SetPointKind(t->profile, kind);
}

// The mask is row-major with a stride of maskWidth. There is no bounds check, so callers keep col
// and row inside the built mask.
uint8_t At(const BrushTip* t, int col, int row) { return t->mask[size_t(row) * t->maskWidth + col]; }

// Uses /usr/bin/python3 when it is executable; otherwise the shell looks python3 up on the path.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
std::string BrushReference() { return std::string(VQ_SOURCE_DIR) + "/tests/paint/brush_reference.py"; }
// numpy counts as available only if importing it exits with success; the error output is thrown
// away.
bool NumpyAvailable() { return RunCommand(Python() + " -c 'import numpy' 2>/dev/null"); }

class BrushTipTest : public ::testing::Test {
 protected:
  // Every test starts from plain paint mode.
  void SetUp() override { ResetPaintState(DRAW_PAINT); }
  // Tests point the global brush tip at tips they free themselves and change the pressure globals.
  // Clearing them here keeps a later test from using a freed tip or a leftover pressure setting.
  void TearDown() override {
    g_Paint.brushTip = nullptr;
    g_PressureUse = 0;
    g_Pressure = 1.0;
  }
};

}  // namespace

TEST_F(BrushTipTest, EdgeCases) {
  {
    SCOPED_TRACE("a one-pixel footprint is a 2 x 2 stamp whose first byte is 255");
    BrushTip* t = NewTip(BRUSH_ELLIPSE, 0.5);
    // Brush_Build returns 1 on success and 0 on failure, as the oversize case below shows.
    ASSERT_EQ(Brush_Build(t, 0), 1);
    EXPECT_EQ(t->maskWidth, 2);
    EXPECT_EQ(t->maskHeight, 2);
    EXPECT_EQ(At(t, 0, 0), 255);
    EXPECT_EQ(At(t, 1, 1), 0);
    Brush_Free(t);
  }
  {
    SCOPED_TRACE("the default profile fills the table with 255; opacity 32768 halves it");
    uint8_t table[256] = {};
    BrushTip* t = NewTip(BRUSH_RECTANGLE, 9);
    Curve_ToTable(t->profile, table);
    for (uint8_t e : table) EXPECT_EQ(e, 255);
    ASSERT_EQ(Brush_Build(t, 0), 1);
    EXPECT_EQ(At(t, 4, 4), 255);
    // With flags 1, opacity 32768 scales the centre from 255 to 255 * 32768 / 65536 = 127.5, which
    // is truncated to 127.
    t->flags = 1;
    t->opacity = 32768;
    ASSERT_EQ(Brush_Build(t, 0), 1);
    EXPECT_EQ(At(t, 4, 4), 127);
    Brush_Free(t);
  }
  {
    SCOPED_TRACE("other shapes build nothing and succeed");
    // Shape 7 is neither BRUSH_ELLIPSE nor BRUSH_RECTANGLE.
    BrushTip* t = NewTip(7, 9);
    EXPECT_EQ(Brush_Build(t, 0), 1);
    EXPECT_EQ(t->mask, nullptr);
    Brush_Free(t);
  }
  {
    SCOPED_TRACE("rescaling at full scale keeps the size");
    BrushTip* t = NewTip(BRUSH_ELLIPSE, 11, 0.5, 0.3, 2);
    ASSERT_EQ(Brush_Build(t, 0), 1);
    int32_t w = 0, h = 0;
    // With both phases 0, the rescaled size must equal the built mask size.
    Brush_RescaledSize(t, 0, 0, &w, &h);
    EXPECT_EQ(w, t->maskWidth);
    EXPECT_EQ(h, t->maskHeight);
    Brush_Free(t);
  }
  {
    SCOPED_TRACE("overshooting Hermite profiles stay inside the table");
    uint8_t table[256] = {};
    BrushTip* t = NewTip(BRUSH_ELLIPSE, 9);
    // A smooth segment dropping from 0.1 at x 0.99 to 0 at x 1 can swing outside the 0..1 range.
    // The last table entry must still come out 0.
    SetProfile(t, {{0, 1}, {0.99, 0.1}, {1, 0}}, CURVE_POINT_SMOOTH);
    Curve_ToTable(t->profile, table);
    EXPECT_EQ(table[255], 0);
    Brush_Free(t);
  }
  {
    SCOPED_TRACE("a build starts its table from zeros");
    // A flat 0.5 profile is built first. If a later build reused its table without clearing it,
    // values from this build could remain past x 0.5.
    BrushTip* full = NewTip(BRUSH_ELLIPSE, 31);
    SetProfile(full, {{0, 0.5}, {1, 0.5}}, CURVE_POINT_LINEAR);
    ASSERT_EQ(Brush_Build(full, 0), 1);
    BrushTip* half = NewTip(BRUSH_ELLIPSE, 31);
    SetProfile(half, {{0, 1}, {0.5, 1}}, CURVE_POINT_LINEAR);
    ASSERT_EQ(Brush_Build(half, 0), 1);
    // r about 0.8 from the centre: beyond the profile, so 0.
    const int c = half->maskWidth / 2;
    // The tip's radius is 31 / 2 = 15.5, and 12 / 15.5 is about 0.77, which is past the last
    // profile point at 0.5.
    EXPECT_EQ(At(half, c + 12, c), 0);
    EXPECT_EQ(At(half, c, c), 255);
    Brush_Free(full);
    Brush_Free(half);
  }
  {
    SCOPED_TRACE("a stamp too large to hold fails the build");
    // A 30000-wide rectangle with aspect 1000 is 30,000,000 rows tall. Both build flag values must
    // fail and leave no mask.
    BrushTip* t = NewTip(BRUSH_RECTANGLE, 30000, 1000);
    EXPECT_EQ(Brush_Build(t, 0), 0);
    EXPECT_EQ(t->mask, nullptr);
    EXPECT_EQ(Brush_Build(t, 1), 0);
    Brush_Free(t);
  }
}

// Only pixels fully inside the outline are compared, and they must match the numpy reference
// exactly.
TEST_F(BrushTipTest, SoftStampsMatchNumpy) {
  if (!NumpyAvailable()) GTEST_SKIP() << "numpy is not installed";
  struct Case {
    int16_t shape;
    double size, aspect, angle;
    uint8_t flags;
  };
  const Case cases[] = {{BRUSH_ELLIPSE, 40, 1, 0, 2},   {BRUSH_ELLIPSE, 33, 0.6, 0.7, 0},
                        {BRUSH_RECTANGLE, 30, 0.5, 0.4, 2}, {BRUSH_RECTANGLE, 25, 1.3, -1.1, 0},
                        {BRUSH_ELLIPSE, 52, 0.35, 2.0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    BrushTip* t = NewTip(c.shape, c.size, c.aspect, c.angle, c.flags);
    SetProfile(t, {{0, 1}, {0.4, 0.8}, {1, 0.05}}, CURVE_POINT_LINEAR);
    ASSERT_EQ(Brush_Build(t, 0), 1);
    // The built mask has one extra row and column (a 3 x 3 square gives a 5 x 5 mask), so W and H
    // are the area the script rasterises.
    const int W = t->maskWidth - 1, H = t->maskHeight - 1;
    // Pixels whose square lies well inside the outline (coverage 1).
    const double a = c.size / 2, b = c.aspect * c.size / 2;
    std::string pixels;
    std::vector<std::pair<int, int>> list;
    for (int row = 0; row < H; ++row)
      for (int col = 0; col < W; ++col) {
        // The pixel centre is measured from the middle of the W x H area, then rotated by -angle
        // into the tip's own axes.
        const double dx = col + 0.5 - W / 2.0, dy = row + 0.5 - H / 2.0;
        const double u = dx * std::cos(c.angle) + dy * std::sin(-c.angle), v = dy * std::cos(c.angle) - dx * std::sin(-c.angle);
        const double m = 1.5;  // a pixel's half-diagonal and more
        // Shrinking both half-axes by m keeps only pixels whose whole square is inside, where edge
        // antialiasing cannot differ between the two implementations.
        const bool inside = c.shape == BRUSH_ELLIPSE ? (u * u) / ((a - m) * (a - m)) + (v * v) / ((b - m) * (b - m)) < 1
                                                     : std::fabs(u) < a - m && std::fabs(v) < b - m;
        if (!inside) continue;
        list.push_back({col, row});
        pixels += (pixels.empty() ? "[" : ",[") + std::to_string(col) + "," + std::to_string(row) + "]";
      }
    // Each shape must leave more than 20 interior pixels, so the case cannot pass with nothing
    // compared.
    ASSERT_GT(list.size(), 20u);
    char head[256];
    // %.17g prints every double with enough digits for the script to read back the same value; the
    // pixel list is appended after this head.
    std::snprintf(head, sizeof head,
                  "{\"size\":%.17g,\"aspect\":%.17g,\"angle\":%.17g,\"pa\":1,\"W\":%d,\"H\":%d,\"ellipse\":%s,"
                  "\"profile\":[[0,1],[0.4,0.8],[1,0.05]],\"opacity\":null,\"pixels\":[",
                  c.size, c.aspect, c.angle, W, H, c.shape == BRUSH_ELLIPSE ? "true" : "false");
    std::string answer;
    ASSERT_TRUE(RunScript(BrushReference(), head + pixels + "]}", &answer));
    std::vector<double> want = JsonNumbers(answer);
    ASSERT_EQ(want.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(At(t, list[i].first, list[i].second), int(want[i])) << list[i].first << "," << list[i].second;
    Brush_Free(t);
  }
}

// Phases 0x4000 and 0xC000 are 0.25 and 0.75 of 65536.
TEST_F(BrushTipTest, RescaledStampsKeepTheirArea) {
  BrushTip* t = NewTip(BRUSH_ELLIPSE, 21, 0.8, 0.2, 2);
  ASSERT_EQ(Brush_Build(t, 0), 1);
  double full = 0;
  for (int i = 0; i < t->maskWidth * t->maskHeight; ++i) full += t->mask[i];
  // These scales are about 1.0, 0.7, 0.5 and 0.3 of 65536.
  for (int32_t scale : {65535, 45875, 32768, 19660}) {
    t->scale = scale;
    int32_t w = 0, h = 0;
    Brush_RescaledSize(t, 0x4000, 0xC000, &w, &h);
    Brush_Rescale(t, 0x4000, 0xC000);
    EXPECT_EQ(t->scaledWidth, w);
    EXPECT_EQ(t->scaledHeight, h);
    // A rescaled stamp is never wider than the built mask.
    EXPECT_LE(w, t->maskWidth);
    double sum = 0;
    for (int i = 0; i < w * h; ++i) sum += t->scaledMask[i];
    // Area grows with the square of the scale, so scale 32768 (k = 0.5) should keep a quarter of
    // the full sum.
    const double k = scale / 65536.0;
    // The tolerance is 3% of the expected sum plus 255, one full pixel.
    EXPECT_NEAR(sum, full * k * k, full * k * k * 0.03 + 255) << scale;
  }
  Brush_Free(t);
}

TEST_F(BrushTipTest, ProfileTablesMatchNumpy) {
  if (!NumpyAvailable()) GTEST_SKIP() << "numpy is not installed";
  struct Point {
    int16_t kind;
    double x, y, inX, inY, outX, outY;
  };
  struct Case {
    std::vector<Point> points;
    int32_t flags;
  };
  // Linear and Hermite segments, mixed kinds, stored tangents, overshoots
  // past both ends of the table and the clamps of a read curve.
  const Case cases[] = {
      {{{1, 0, 1, 0, 0, 0, 0}, {1, 0.3, 0.9, 0, 0, 0, 0}, {1, 1, 0.1, 0, 0, 0, 0}}, 0},
      {{{6, 0, 1, 0, 0, 0, 0}, {6, 0.4, 0.7, 0, 0, 0, 0}, {6, 1, 0, 0, 0, 0, 0}}, 0},
      {{{6, 0, 1, 0, 0, 0, 0}, {6, 0.99, 0.1, 0, 0, 0, 0}, {6, 1, 0, 0, 0, 0, 0}}, 0},
      {{{6, 0, 0.2, 0, 0, 0.3, 0.5}, {6, 0.5, 1.2, -0.2, 0.1, 0.4, -0.3}, {1, 0.8, 0.3, 0, 0, 0, 0},
        {6, 1, 0.6, 0.1, -0.5, 0, 0}},
       CURVE_FLAGS_READ},
      {{{6, 0.1, 0.9, 0, 0, 0, 0}, {6, 0.35, -0.2, 0, 0, 0, 0}, {6, 0.6, 1.3, 0, 0, 0, 0}}, CURVE_CLAMP_X | CURVE_CLAMP_Y},
      {{{6, 0, 0.5, 0, 0, 0, 0}, {3, 0.5, 1, 0, 0, 0, 0}, {6, 1, 0.25, 0, 0, 0, 0}}, 0},
  };
  // Flags are set before any point is added, and every point field goes into both the curve and
  // the JSON the script reads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points.size());
    Curve* curve = Curve_New();
    curve->flags = c.flags;
    std::string json = "{\"mode\":\"table\",\"flags\":" + std::to_string(c.flags) +
                       ",\"xMin\":0,\"xMax\":1,\"yMin\":0,\"yMax\":1,\"points\":[";
    for (size_t i = 0; i < c.points.size(); ++i) {
      const Point& p = c.points[i];
      CurvePoint* cp = Curve_AddPoint(curve, p.x, p.y);
      cp->kind = p.kind;
      cp->inX = p.inX;
      cp->inY = p.inY;
      cp->outX = p.outX;
      cp->outY = p.outY;
      char item[256];
      // Each point is written as [kind, x, y, inX, inY, outX, outY], with a comma before every
      // point but the first.
      std::snprintf(item, sizeof item, "%s[%d,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g]", i ? "," : "", p.kind, p.x, p.y,
                    p.inX, p.inY, p.outX, p.outY);
      json += item;
    }
    json += "]}";
    uint8_t table[BRUSH_TABLE_SIZE] = {};
    Curve_ToTable(curve, table);
    Curve_Free(curve);
    std::string answer;
    ASSERT_TRUE(RunScript(BrushReference(), json, &answer));
    std::vector<double> want = JsonNumbers(answer);
    // The script must return exactly one value per table entry, and each value must match exactly.
    ASSERT_EQ(want.size(), size_t(BRUSH_TABLE_SIZE));
    for (int i = 0; i < BRUSH_TABLE_SIZE; ++i) EXPECT_EQ(table[i], int(want[i])) << i;
  }
}

// The script's exact area average of the built mask is the reference; each rescaled value may
// differ from it by up to 2.
TEST_F(BrushTipTest, RescaledStampsAreAreaAverages) {
  if (!NumpyAvailable()) GTEST_SKIP() << "numpy is not installed";
  struct Case {
    int16_t shape;
    double size, aspect, angle;
    int32_t scale, phaseX, phaseY;
  };
  const Case cases[] = {{BRUSH_ELLIPSE, 21, 0.8, 0.2, 45875, 0x4000, 0xC000},
                        {BRUSH_ELLIPSE, 40, 1, 0, 19660, 0, 0},
                        {BRUSH_RECTANGLE, 13, 0.6, 0.5, 65535, 0xFFFF, 1},
                        {BRUSH_RECTANGLE, 9, 1, 0, 32768, 0x8000, 0x8000},
                        {BRUSH_ELLIPSE, 64, 0.5, 1.0, 58982, 0x1234, 0xEDCB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    BrushTip* t = NewTip(c.shape, c.size, c.aspect, c.angle, 2);
    SetProfile(t, {{0, 1}, {1, 0.2}}, CURVE_POINT_LINEAR);
    ASSERT_EQ(Brush_Build(t, 0), 1);
    t->scale = c.scale;
    int32_t w = 0, h = 0;
    Brush_RescaledSize(t, c.phaseX, c.phaseY, &w, &h);
    Brush_Rescale(t, c.phaseX, c.phaseY);
    ASSERT_EQ(t->scaledWidth, w);
    ASSERT_EQ(t->scaledHeight, h);
    // The whole built mask goes to the script as nested rows, so it averages the same bytes the
    // tip rescales.
    std::string json = "{\"mode\":\"rescale\",\"scale\":" + std::to_string(c.scale) +
                       ",\"phaseX\":" + std::to_string(c.phaseX) + ",\"phaseY\":" + std::to_string(c.phaseY) +
                       ",\"mask\":[";
    for (int r = 0; r < t->maskHeight; ++r) {
      json += r ? ",[" : "[";
      for (int col = 0; col < t->maskWidth; ++col) json += (col ? "," : "") + std::to_string(At(t, col, r));
      json += "]";
    }
    json += "]}";
    std::string answer;
    ASSERT_TRUE(RunScript(BrushReference(), json, &answer));
    std::vector<double> want = JsonNumbers(answer);
    ASSERT_GE(want.size(), 2u);
    // The sizes first, then the values row by row.
    EXPECT_EQ(int(want[0]), w);
    EXPECT_EQ(int(want[1]), h);
    ASSERT_EQ(want.size(), 2 + size_t(w) * h);
    for (int r = 0; r < h; ++r)
      for (int col = 0; col < w; ++col) {
        const double exact = want[2 + size_t(r) * w + col];
        // One level for each of the two passes.
        EXPECT_LE(std::fabs(t->scaledMask[size_t(r) * w + col] - exact), 2.0) << col << "," << r;
      }
    Brush_Free(t);
  }
}

// The fields run in the order of the random test below: stamp, its stride, start column and row,
// stroke buffer, optional pressure buffer, two spans, height, pressure level P, then four
// sub-pixel weights. A plain merge uses weights 65536, 0, 0, 0.
TEST_F(BrushTipTest, MergeKernels) {
  // Three stamp bytes over three stroke and pressure bytes.
  const uint8_t stamp[3] = {0, 128, 255};
  struct Row {
    void (*kernel)(const DabMerge*);
    uint8_t d[3], q[3];
  };
  for (int P : {0, 100, 255}) {
    uint8_t d[3] = {200, 10, 77}, q[3] = {30, 60, 250};
    DabMerge m = {stamp, 3, 0, 0, d, q, 3, 3, 1, P, 65536, 0, 0, 0};
    DabKernel_ScreenAverage(&m);
    const int old[3] = {200, 10, 77}, oq[3] = {30, 60, 250};
    for (int i = 0; i < 3; ++i) {
      // This is a screen in fixed point. For stamp 128 over 10, the result is (10 * 127 + 32768 +
      // 255) >> 8 = 34293 >> 8 = 133.
      EXPECT_EQ(d[i], (old[i] * (255 - stamp[i]) + 256 * stamp[i] + 255) >> 8);
      // Pressure is averaged with weights of stamp and old stroke, and is 0 when both are 0. For P
      // 100, stamp 128, old 10 and pressure 60, the result is (12800 + 600) / 138 = 97.
      EXPECT_EQ(q[i], stamp[i] + old[i] ? (stamp[i] * P + old[i] * oq[i]) / (stamp[i] + old[i]) : 0);
    }
    uint8_t d2[3] = {200, 10, 77}, q2[3] = {30, 60, 250};
    m.stroke = d2;
    m.pressure = q2;
    DabKernel_ScreenPressure(&m);
    for (int i = 0; i < 3; ++i) {
      // l is P scaled by the stamp byte, screened over the old pressure. For P 255, stamp 255 and
      // old 250: l is 255, and 255 + 250 - 250 = 255.
      const int l = (P * stamp[i] + 255) >> 8;
      EXPECT_EQ(q2[i], l + oq[i] - ((oq[i] * l + 255) >> 8));
    }
  }
  // The sub-pixel form weighs the stamp pixel and its left, upper and
  // upper-left neighbours; outside the stamp they count 0.
  {
    const uint8_t s2[4] = {10, 200, 50, 255};
    uint8_t out[4] = {};
    // The four weights add up to 65536 (40000 + 10000 + 10000 + 5536).
    DabMerge sm = {s2, 2, 0, 0, out, nullptr, 2, 2, 2, 0, 40000, 10000, 10000, 5536};
    DabKernel_ScreenSub(&sm);
    auto at = [&](int x, int y) -> int64_t { return x < 0 || y < 0 ? 0 : s2[y * 2 + x]; };
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        EXPECT_EQ(out[y * 2 + x], (40000 * at(x, y) + 10000 * at(x - 1, y) + 10000 * at(x, y - 1) + 5536 * at(x - 1, y - 1)) >> 16)
            << x << "," << y;
  }
  // 255 over anything stays 255; 0 leaves the buffer as it was.
  uint8_t d[3] = {0, 99, 255};
  const uint8_t full[3] = {255, 255, 255}, none[3] = {0, 0, 0};
  // A zero stamp gives (99 * 255 + 255) >> 8 = 99, and a full stamp gives (65280 + 255) >> 8 = 255
  // for any old value.
  DabMerge m = {none, 3, 0, 0, d, nullptr, 3, 3, 1, 0, 65536, 0, 0, 0};
  DabKernel_Screen(&m);
  EXPECT_EQ(d[1], 99);
  m.stamp = full;
  DabKernel_Screen(&m);
  for (uint8_t v : d) EXPECT_EQ(v, 255);
}

TEST_F(BrushTipTest, MergeKernelsEqualTheirFormulasOnRandomInput) {
  // Widths around the eight-pixel steps of the row code, clipped starts,
  // first rows and columns, and every kind of weight.
  uint32_t seed = 12345;
  // This is a fixed linear congruential sequence, so every run tests the same 300 rounds.
  auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    // Stamps are 1..40 wide and 1..6 high.
    const int sw = 1 + int(next() % 40), sh = 1 + int(next() % 6);
    std::vector<uint8_t> stamp(size_t(sw) * sh);
    // About a third of the bytes are 0, and some are 255, so both extremes are exercised between
    // ordinary values.
    for (uint8_t& v : stamp) v = next() % 3 == 0 ? 0 : next() % 5 == 0 ? 255 : uint8_t(next());
    // The start falls inside the stamp, and the span never runs past its right or bottom edge.
    const int sx0 = int(next() % uint32_t(sw)), sy0 = int(next() % uint32_t(sh));
    const int w = 1 + int(next() % uint32_t(sw - sx0)), h = 1 + int(next() % uint32_t(sh - sy0));
    std::vector<uint8_t> d(size_t(w) * h), q(d.size());
    for (uint8_t& v : d) v = uint8_t(next());
    for (uint8_t& v : q) v = uint8_t(next());
    // Every seventh round sets V to 0, which zeroes w01 and w11 and leaves a horizontal-only
    // weighting.
    const double U = (next() & 0xFFFF) / 65536.0, V = (round % 7 == 0 ? 0 : next() & 0xFFFF) / 65536.0;
    // The weights are truncated, so they may add up to slightly less than 65536; the expected
    // values use the same truncated weights.
    const int64_t w00 = int64_t((1 - U) * (1 - V) * 65536), w10 = int64_t(U * (1 - V) * 65536);
    const int64_t w01 = int64_t(V * (1 - U) * 65536), w11 = int64_t(U * V * 65536);
    const int P = int(next() % 256);
    // Neighbours left of column 0 or above row 0 count as 0, as in the sub-pixel kernels.
    auto m = [&](int x, int y) -> int64_t { return x < 0 || y < 0 ? 0 : stamp[size_t(y) * sw + x]; };
    for (int kind = 0; kind < 6; ++kind) {
      const bool sub = kind >= 3;
      std::vector<uint8_t> dd = d, qq = q;
      // Kinds 0 and 3 get no pressure buffer, so their expected pressure stays the original byte.
      DabMerge mg = {stamp.data(), sw, sx0, sy0, dd.data(), kind % 3 ? qq.data() : nullptr, w, w, h, P, w00, w10, w01, w11};
      void (*const kernels[6])(const DabMerge*) = {DabKernel_Screen,    DabKernel_ScreenAverage,
                                                   DabKernel_ScreenPressure, DabKernel_ScreenSub,
                                                   DabKernel_ScreenAverageSub, DabKernel_ScreenPressureSub};
      kernels[kind](&mg);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          const int x = sx0 + c, y = sy0 + r;
          // Kinds 3..5 blend the pixel with its left, upper and upper-left neighbours; kinds 0..2
          // use the stamp byte alone.
          const int v = sub ? int((w00 * m(x, y) + w10 * m(x - 1, y) + w01 * m(x, y - 1) + w11 * m(x - 1, y - 1)) >> 16)
                            : int(m(x, y));
          const int old = d[size_t(r) * w + c], oq = q[size_t(r) * w + c];
          ASSERT_EQ(dd[size_t(r) * w + c], (old * (255 - v) + 256 * v + 255) >> 8) << kind << " " << round;
          int wantQ = oq;
          if (kind % 3 == 1) wantQ = v + old ? (v * P + old * oq) / (v + old) : 0;
          if (kind % 3 == 2) {
            const int l = (P * v + 255) >> 8;
            wantQ = l + oq - ((oq * l + 255) >> 8);
          }
          ASSERT_EQ(qq[size_t(r) * w + c], wantQ) << kind << " " << round;
        }
    }
  }
}

TEST_F(BrushTipTest, RescalingKeepsStampsAndEqualsThePlainForm) {
  BrushTip* t = NewTip(BRUSH_ELLIPSE, 37, 0.7, 0.4, 2);
  SetProfile(t, {{0, 1}, {0.6, 0.7}, {1, 0}}, CURVE_POINT_LINEAR);
  ASSERT_EQ(Brush_Build(t, 0), 1);
  // The copy is built separately and always rescaled with Brush_RescaleReference, so it serves as
  // the column-by-column answer.
  BrushTip* plain = Brush_Copy(t);
  ASSERT_EQ(Brush_Build(plain, 0), 1);
  // Eleven scales and phases visited in a scattered order, so that most
  // answers come from kept stamps (eight at most); every answer equals the
  // plain column-by-column form.
  struct Key {
    int32_t scale, phaseX, phaseY;
  };
  const Key keys[] = {{19660, 0, 0},         {40000, 0x1234, 0x8000}, {65535, 0xFFFF, 1},   {1, 0, 0},
                      {30000, 0x8000, 0x8000}, {19660, 0x4000, 0},    {40000, 0, 0x7000},   {65535, 0, 0},
                      {52000, 0x2222, 0xEEEE}, {25000, 0x10, 0x20},   {60000, 0xABCD, 0x1}};
  // Every third answer is asked for a part of the stamp only (a dab half
  // off the frame), which must equal that part of the whole.
  for (int round = 0; round < 99; ++round) {
    // Round 1 takes key 7, round 2 takes key 14 % 11 = 3, and round 11 takes key (77 + 1) % 11 =
    // 1, so keys repeat in a scattered order.
    const Key& k = keys[(round * 7 + round / 11) % 11];
    t->scale = plain->scale = k.scale;
    Brush_RescaleReference(plain, k.phaseX, k.phaseY);
    const int sw = plain->scaledWidth, sh = plain->scaledHeight;
    int x = 0, y = 0, w = sw, h = sh;
    // Rounds 1, 4, 7, ... ask for a sub-rectangle. x and y stay inside the stamp, and w and h stay
    // at least 1 and never pass its right or bottom edge.
    if (round % 3 == 1) {
      x = (round * 5) % sw;
      y = (round * 3) % sh;
      w = 1 + (round * 11) % (sw - x);
      h = 1 + (round * 13) % (sh - y);
      Brush_RescaleArea(t, k.phaseX, k.phaseY, x, y, w, h);
    } else {
      Brush_Rescale(t, k.phaseX, k.phaseY);
    }
    ASSERT_EQ(t->scaledWidth, sw) << round;
    ASSERT_EQ(t->scaledHeight, sh) << round;
    // Only the requested rows and columns are compared, since the rest of a partial rescale is not
    // checked.
    for (int r = y; r < y + h; ++r)
      ASSERT_EQ(std::vector<uint8_t>(t->scaledMask + size_t(r) * sw + x, t->scaledMask + size_t(r) * sw + x + w),
                std::vector<uint8_t>(plain->scaledMask + size_t(r) * sw + x, plain->scaledMask + size_t(r) * sw + x + w))
          << round << " row " << r;
  }
  // After the rounds the tip must hold a stamp cache.
  ASSERT_TRUE(t->stampCache);
  // A rebuild forgets the kept stamps.
  ASSERT_EQ(Brush_Build(t, 0), 1);
  EXPECT_EQ(t->stampCache, nullptr);
  Brush_Free(t);
  Brush_Free(plain);
}

TEST_F(BrushTipTest, DabsArePlacedOnTheirAnchor) {
  // The document is 40 x 30, and its stroke buffer is cleared to 0 before any dab.
  PaintDocument doc(40, 30);
  ZevBitmap* stroke = doc.doc()->strokeBuffer;
  ASSERT_TRUE(stroke);
  FillBitmapZev(stroke, 0);
  BrushTip* t = NewTip(BRUSH_RECTANGLE, 3);
  g_Paint.brushTip = t;
  Brush_ResetLastDab();
  // The 3 x 3 square rasterises into columns 1..3 and rows 0..2 of a 5 x 5
  // stamp (rows are scanned at their top, columns at their centres); the
  // stamp's middle lands on the position.
  Dab_Stamp(10, 12);
  // The 3-pixel square builds a 5-pixel-wide mask.
  EXPECT_EQ(t->maskWidth, 5);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      EXPECT_EQ(*ZevPixel(stroke, x, y), x >= 9 && x <= 11 && y >= 10 && y <= 12 ? 255 : 0) << x << "," << y;
  // The stamp's top-left is the position minus 2 (half of 5), so stamp columns 1..3 land on 9..11
  // and rows 0..2 land on 10..12.
  EXPECT_EQ(t->lastDabX, 8);
  EXPECT_EQ(t->lastDabY, 10);
  // A dab half off the frame stamps the inside part only.
  Dab_Stamp(0, 0);
  EXPECT_EQ(*ZevPixel(stroke, 0, 0), 255);
  // The dab must mark a dirty frame rectangle whose left edge is not negative.
  EXPECT_GE(doc.doc()->frameDirty.x, 0);
  // Pressure 0 with size pressure shrinks the stamp to 0.3.
  g_PressureUse = PRESSURE_SIZE;
  g_Pressure = 0.0;
  BrushTip* big = NewTip(BRUSH_RECTANGLE, 40);
  g_Paint.brushTip = big;
  FillBitmapZev(stroke, 0);
  Dab_Stamp(20, 15);
  int painted = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) painted += *ZevPixel(stroke, x, y) != 0;
  EXPECT_NEAR(painted, 12 * 12, 40);
  // The pressure scale applies only to the dab; the tip's stored scale goes back to
  // BRUSH_FIXED_ONE.
  EXPECT_EQ(big->scale, BRUSH_FIXED_ONE);
  g_Paint.brushTip = nullptr;
  Brush_Free(t);
  Brush_Free(big);
}

TEST_F(BrushTipTest, LineWalkersStepOnePixel) {
  PaintDocument doc(64, 16);
  ZevBitmap* stroke = doc.doc()->strokeBuffer;
  ASSERT_TRUE(stroke);
  FillBitmapZev(stroke, 0);
  BrushTip* t = NewTip(BRUSH_RECTANGLE, 1);
  g_Paint.brushTip = t;
  Brush_ResetLastDab();
  // A one-pixel square lands on the row above its position (rows are
  // scanned at their tops). A stroke of two equal points gives one dab.
  EXPECT_EQ(Line_DabStamp(5, 5, 5, 5, 0), 1);
  int painted = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) painted += *ZevPixel(stroke, x, y) != 0;
  EXPECT_EQ(painted, 1);
  EXPECT_NE(*ZevPixel(stroke, 5, 4), 0);
  // One dab a pixel, the end point left to the next segment.
  EXPECT_EQ(Line_DabStamp(2, 8, 60, 8, 0), 1);
  // The row is 7 (position 8 minus 1), and columns 2..59 are painted, 58 dabs; column 60 is left
  // for the next segment.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(*ZevPixel(stroke, x, 7) != 0, x >= 2 && x < 60) << x;
  // A segment reaching far off the frame walks only near it.
  EXPECT_EQ(Line_DabStamp(-1e30, 3, 1e30, 3, 0), 1);
  g_Paint.brushTip = nullptr;
  Brush_Free(t);
}
