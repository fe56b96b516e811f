// The built-in Color Shift and Levels effects: their tables and pixels
// against a numpy/colorsys evaluation of the same formulas, and both effects
// rendered end to end from projects through the render API.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "channel.h"
#include "colour_correction.h"
#include "draw_mode.h"
#include "effect_operator.h"
#include "external_tools.h"
#include "paint_state.h"
#include "pixel_spans.h"
#include "effect_records.h"
#include "engine_render.h"
#include "project_writer.h"
#include "registry.h"
#include "render_api.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Checks the Levels tables and Color Shift pixels against a Python reference script that uses
// numpy and colorsys, pins Color Shift's bytes with hashes on every pixel-span instruction set,
// and renders both effects from projects. RunReference writes the job lines to a temp file; the
// script writes each output to the path named in its line, and the tests read those files back,
// skipping when numpy is missing. The render fixture starts the engine once per suite and writes a
// noisy kW x kH plate. Each render test then builds a project with one effect object, id 1000,
// keyed at time 0, and compares the result with the unkeyed footage mapped by the reference.
constexpr int kW = 64, kH = 48;
using Levels = std::vector<double>;  // 25 values: five channels of five
using Shift = std::vector<double>;   // 21 values: seven colours of three

// Uses /usr/bin/python3 when it is executable, otherwise whatever python3 PATH finds.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Each value gets a leading space and 17 significant digits so the script reads back the same
// double; {0.5, 1} gives " 0.5 1".
std::string Numbers(const std::vector<double>& v) {
  std::string s;
  char buf[64];
  for (double d : v) {
    std::snprintf(buf, sizeof buf, " %.17g", d);
    s += buf;
  }
  return s;
}

// Runs the reference script over job lines; false when numpy is missing.
bool RunReference(const TempDir& dir, const std::string& jobs) {
  // The import check runs first, so a missing numpy means a skip rather than a failure.
  if (!RunCommand(Python() + " -c 'import numpy' 2>/dev/null")) return false;
  const std::string list = dir.File("jobs.txt");
  // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only work in functions
  // returning void.
  EXPECT_TRUE(WriteWholeFile(list, std::vector<uint8_t>(jobs.begin(), jobs.end())));
  const std::string script = std::string(VQ_SOURCE_DIR) + "/tests/effects/colour_correction_reference.py";
  std::string output;
  // A failing script is reported with its output but still returns true, so the caller goes on to
  // compare files that may be missing.
  EXPECT_TRUE(RunCommand(Python() + " " + ShellQuote(script) + " " + ShellQuote(list) + " 2>&1", &output)) << output;
  return true;
}

// Per channel: Black In 0, Gamma 0.5, White In 1, Black Out 0, White Out 1. Gamma 0.5 gives
// exponent 1, so these defaults give the identity.
Levels DefaultLevels() {
  Levels v;
  for (int k = 0; k < 5; ++k)
    for (double d : {0.0, 0.5, 1.0, 0.0, 1.0}) v.push_back(d);
  return v;
}

// v must hold all 25 values for the memcpy. The result is four 256-byte tables; the render test
// below applies them to pixel bytes 1, 2, 3 and 0, in that order.
std::vector<uint8_t> BuildLevels(const Levels& v) {
  double levels[5][LEVEL_VALUES];
  std::memcpy(levels, v.data(), sizeof levels);
  std::vector<uint8_t> out(1024);
  uint8_t* t[4] = {&out[0], &out[256], &out[512], &out[768]};
  Levels_BuildTables(levels, t);
  return out;
}

// Besides the defaults, each gamma is tried on channels 0, 1 and 4 with inputs 0.2..0.8 and
// outputs 0.1..0.9. Gamma 0.01 lies near 0, where the exponent reaches 8, and 1.0 is the top edge.
std::vector<Levels> LevelGrid() {
  std::vector<Levels> cases;
  cases.push_back(DefaultLevels());
  for (double g : {0.01, 0.5, 0.99, 1.0})
    for (int channel : {0, 1, 4}) {
      Levels v = DefaultLevels();
      v[size_t(channel) * 5 + 0] = 0.2;
      v[size_t(channel) * 5 + 1] = g;
      v[size_t(channel) * 5 + 2] = 0.8;
      v[size_t(channel) * 5 + 3] = 0.1;
      v[size_t(channel) * 5 + 4] = 0.9;
      cases.push_back(v);
    }
  // White In equal to Black In, per channel and master.
  for (int channel : {0, 1, 2}) {
    Levels v = DefaultLevels();
    // Black In equals White In, which leaves an empty input range.
    v[size_t(channel) * 5 + 0] = v[size_t(channel) * 5 + 2] = 100 / 255.0;
    v[size_t(channel) * 5 + 1] = 0.3;
    v[size_t(channel) * 5 + 3] = 0.25;
    v[size_t(channel) * 5 + 4] = 0.75;
    cases.push_back(v);
  }
  // Master and channel together.
  Levels both = DefaultLevels();
  // Comma-separated assignments set the master, then red at 5..9 and blue at 15..18, the blue
  // gamma at 0.01.
  both[0] = 0.1, both[1] = 0.7, both[2] = 0.95;
  both[5] = 0.05, both[6] = 0.3, both[7] = 0.6, both[8] = 0.2, both[9] = 0.8;
  both[15] = 0.3, both[16] = 0.01, both[18] = 0.4;
  cases.push_back(both);
  return cases;
}

TEST(Levels, TablesEqualTheNumpyEvaluation) {
  TempDir dir;
  std::vector<Levels> cases = LevelGrid();
  std::string jobs;
  for (size_t i = 0; i < cases.size(); ++i)
    jobs += "levels " + dir.File("l" + std::to_string(i)) + Numbers(cases[i]) + "\n";
  if (!RunReference(dir, jobs)) GTEST_SKIP() << "python3 with numpy is not installed";
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ReadWholeFile(dir.File("l" + std::to_string(i))), BuildLevels(cases[i])) << "case " << i;
}

TEST(Levels, DefaultsGiveIdentityAndEmptyRangeScalesByZero) {
  std::vector<uint8_t> t = BuildLevels(DefaultLevels());
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(i % 256, t[size_t(i)]);
  Levels v = DefaultLevels();
  v[5] = v[7] = 100 / 255.0;  // red: White In = Black In
  v[6] = 0.3;
  v[8] = 0.25, v[9] = 0.75;
  t = BuildLevels(v);
  const double e = Levels_GammaExponent(0.3);
  // Pixel 100 sits exactly on the empty range; its expected byte uses the gamma exponent for 0.3,
  // and the result is rounded by floor(x*255 + 0.5). Black Out 0.25 gives 63.75, rounded to 64;
  // White Out 0.75 gives 191.25, rounded to 191.
  const double want = (std::pow(0.25, 1 / e) - 0.25) * 0.5 + 0.25;
  EXPECT_EQ(uint8_t(std::floor(want * 255 + 0.5)), t[100]);
  EXPECT_EQ(64, t[99]);    // below: Black Out
  EXPECT_EQ(191, t[101]);  // above: White Out
  EXPECT_DOUBLE_EQ(1.0, Levels_GammaExponent(0.5));
  EXPECT_DOUBLE_EQ(8.0, Levels_GammaExponent(0.0));
  EXPECT_DOUBLE_EQ(0.0, Levels_GammaDisplay(8.0));
  EXPECT_DOUBLE_EQ(0.5, Levels_GammaDisplay(1.0));
}

TEST(Levels, ValuesThatAreNotNumbersGiveBytes) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e308, -1e308};
  // Each of the 25 values is replaced in turn by NaN, an infinity or an extreme finite value; the
  // tables are discarded, and only undefined conversions would fail.
  for (double b : bad)
    for (size_t k = 0; k < 25; ++k) {
      Levels v = DefaultLevels();
      v[k] = b;
      BuildLevels(v);  // sanitizers catch any undefined conversion
    }
}

TEST(Levels, HistogramCountsTransparentPixelsOnlyInAlpha) {
  ZevBitmap* bm = AllocBitmapZev(3, 1, 32);
  const uint8_t px[3][4] = {{0, 10, 20, 30}, {255, 10, 40, 50}, {128, 60, 60, 60}};
  for (int x = 0; x < 3; ++x) std::memcpy(ZevPixel(bm, x, 0), px[x], 4);
  // Every bin starts at 7, so the expected all-zero bins show that the histogram function clears
  // its buffers.
  std::vector<uint32_t> h(5 * 256, 7);
  ColorCorrection_Histogram(bm, &h[0], &h[256], &h[512], &h[768], &h[1024]);
  FreeBitmapZev(bm);
  std::vector<uint32_t> want(5 * 256, 0);
  // The alpha histogram at 1024 counts all three pixels. The first histogram counts the colour
  // bytes of the two non-clear pixels only, giving 10, 40, 50 and then 60 three times; the other
  // three hold one channel each.
  want[1024 + 0] = want[1024 + 255] = want[1024 + 128] = 1;
  for (int c : {10, 40, 50, 60, 60, 60}) ++want[size_t(c)];
  want[256 + 10] = want[256 + 60] = 1;
  want[512 + 40] = want[512 + 60] = 1;
  want[768 + 50] = want[768 + 60] = 1;
  EXPECT_EQ(want, h);
}

// One entry per whole degree of hue. The constructor copies SHIFT_COLOURS x 3 doubles from v, so v
// needs 21 values.
struct ShiftTables {
  double hue[360], sat[360], dark[360], light[360];
  explicit ShiftTables(const Shift& v) {
    double s[SHIFT_COLOURS][3];
    std::memcpy(s, v.data(), sizeof s);
    ColorShift_BuildTables(s, hue, sat, dark, light);
  }
};

TEST(ColorShift, RedPlusThirtyDegreesStretchesRedsSector) {
  Shift v(21, 0.0);
  // Value 3 is red's Hue in radians; dividing by 180/pi gives 30 degrees.
  v[3] = 30 / 57.29577951308232;
  ShiftTables t(v);
  EXPECT_NEAR(30.0, t.hue[0], 1e-9);
  EXPECT_NEAR(60.0, t.hue[40], 1e-9);
  EXPECT_NEAR(345.0, t.hue[330], 1e-9);  // u = -30: -60 + 30 x 1.5
  EXPECT_NEAR(120.0, t.hue[120], 1e-9);
  Shift none(21, 0.0);
  ShiftTables id(none);
  // All-zero settings must give the identity hue map and no saturation change.
  for (int i = 0; i < 360; ++i) {
    ASSERT_DOUBLE_EQ(double(i), id.hue[i]);
    ASSERT_EQ(0.0, id.sat[i]);
  }
  // The red swatch shows the moved hue: 30 degrees is orange.
  EXPECT_EQ(0xFF7F00u, ColorShift_SwatchColor(t.hue, 0));
  EXPECT_EQ(0x00FF00u, ColorShift_SwatchColor(id.hue, 120));
}

// With every shift at zero only the tables act. Alpha, byte 0, must come back exactly.
TEST(ColorShift, DefaultsLeavePixelsUnchangedUpToTruncation) {
  ColorCorrectionBlock b{};
  ShiftTables t(Shift(21, 0.0));
  b.newHue = t.hue, b.saturationShift = t.sat, b.darkening = t.dark, b.lightening = t.light;
  std::mt19937 rng(5);
  for (int n = 0; n < 20000; ++n) {
    uint8_t in[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}, out[4];
    ColorShift_ApplyPixel(&b, in, out);
    ASSERT_EQ(in[0], out[0]);
    // The hue is rebuilt from its whole degree: at most v x s / 60 levels off,
    // plus one of truncation; greys exactly.
    const int v = std::max({in[1], in[2], in[3]}), m = std::min({in[1], in[2], in[3]});
    // For (200, 100, 50): v 200, m 50, so bound = 150/60 + 2 = 4 levels per byte.
    const int bound = v == m ? 0 : (v - m) / 60 + 2;
    for (int k = 1; k < 4; ++k) ASSERT_LE(std::abs(in[k] - out[k]), bound) << int(in[1]) << " " << int(in[2]);
  }
}

TEST(ColorShift, ValuesThatAreNotNumbersGiveBytes) {
  // Bad values go into both the tables and b.shift, and one pixel is run through; there is no
  // output to compare, so only a sanitizer report fails this.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), 1e308, -1e308}) {
    for (size_t k = 0; k < 21; ++k) {
      Shift v(21, 0.1);
      v[k] = bad;
      ShiftTables t(v);
      ColorCorrectionBlock b{};
      std::memcpy(b.shift, v.data(), sizeof b.shift);
      b.newHue = t.hue, b.saturationShift = t.sat, b.darkening = t.dark, b.lightening = t.light;
      uint8_t in[4] = {255, 200, 30, 90}, out[4];
      ColorShift_ApplyPixel(&b, in, out);
    }
  }
}

std::vector<uint8_t> RandomPixels(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(n) * 4);
  for (uint8_t& p : px) p = uint8_t(rng());
  return px;
}

// Seed 11 is fixed. For each of the seven colours: hue in [-3, 3), saturation in [-0.8, 0.8),
// lightness in [-0.5, 0.5).
std::vector<Shift> RandomShifts() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> hue(-3.0, 3.0), unit(-1.0, 1.0);
  std::vector<Shift> out;
  for (int n = 0; n < 4; ++n) {
    Shift v;
    for (int c = 0; c < 7; ++c) {
      v.push_back(hue(rng));
      v.push_back(unit(rng) * 0.8);
      v.push_back(unit(rng) * 0.5);
    }
    out.push_back(v);
  }
  return out;
}

TEST(ColorShift, RandomSettingsAgreeWithColorsys) {
  TempDir dir;
  std::vector<uint8_t> px = RandomPixels(4000, 3);
  ASSERT_TRUE(WriteWholeFile(dir.File("in"), px));
  std::vector<Shift> shifts = RandomShifts();
  std::string jobs;
  for (size_t i = 0; i < shifts.size(); ++i)
    jobs += "shift " + dir.File("in") + " " + dir.File("s" + std::to_string(i)) + Numbers(shifts[i]) + "\n";
  if (!RunReference(dir, jobs)) GTEST_SKIP() << "python3 with numpy is not installed";
  for (size_t i = 0; i < shifts.size(); ++i) {
    std::vector<uint8_t> want = ReadWholeFile(dir.File("s" + std::to_string(i)));
    ASSERT_EQ(px.size(), want.size());
    ShiftTables t(shifts[i]);
    ColorCorrectionBlock b{};
    std::memcpy(b.shift, shifts[i].data(), sizeof b.shift);
    b.newHue = t.hue, b.saturationShift = t.sat, b.darkening = t.dark, b.lightening = t.light;
    int off = 0;
    for (size_t p = 0; p < px.size(); p += 4) {
      uint8_t out[4];
      ColorShift_ApplyPixel(&b, &px[p], out);
      // Each byte may differ from colorsys by one level; larger differences are counted.
      for (int k = 0; k < 4; ++k)
        if (std::abs(out[k] - want[p + size_t(k)]) > 1) ++off;
    }
    EXPECT_EQ(0, off) << "settings " << i;
  }
}

// Every colour through Color Shift, with the alpha of each pixel varied, on
// every instruction set the row paths have (NONE is the per-pixel formula).
// The bytes of each setting are pinned by a hash made from the per-pixel
// formula, so a faster form cannot change a single byte unnoticed. The width
// leaves a partial group of pixels at the end of each row.
TEST(ColorShift, EveryColourGivesTheSameBytesOnEveryInstructionSet) {
  // kTall = 16777216 / 4099 + 1 = 4094 rows, so 4099 x 4094 pixels cover all 2^24 values of n.
  constexpr int32_t kWide = 4099, kTall = (1 << 24) / kWide + 1;
  ZevBitmap* in = AllocBitmapZev(kWide, kTall, 32);
  ZevBitmap* out = AllocBitmapZev(kWide, kTall, 32);
  ASSERT_TRUE(in && out);
  for (int32_t y = 0; y < kTall; ++y) {
    uint8_t* row = ZevPixel(in, 0, y);
    for (int32_t x = 0; x < kWide; ++x) {
      // n's three bytes fill bytes 1 to 3, so every colour appears; n*37 >> 3 varies the alpha
      // byte between colours.
      const uint32_t n = uint32_t(y * kWide + x) & 0xFFFFFFu;
      const uint8_t px[4] = {uint8_t(n * 37u >> 3), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
      std::memcpy(row + x * 4, px, 4);
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Shift bench, lighter = RandomShifts()[0], darker = RandomShifts()[1], wild(21, 0.2);
  for (int c = 0; c < SHIFT_COLOURS; ++c) {
    bench.push_back(0.1 * c);
    bench.push_back(0.05 * c);
    bench.push_back(-0.03 * c);
  }
  lighter[2] = 0.35;   // master lightness lightens ...
  darker[2] = -0.45;   // ... or darkens
  // wild puts NaN, both signs of 1e308 and an out-of-range hue into the master, red and yellow
  // groups.
  wild[0] = nan, wild[4] = 1e308, wild[8] = -1e308, wild[11] = 1e308, wild[14] = -7.0;
  struct Case {
    Shift shift;
    uint64_t hash;
  } cases[] = {{Shift(21, 0.0), 0x53d878a64ea4dfd7ull},
               {bench, 0x5654be30b0e3c79aull},
               {lighter, 0xea7ff6f0642135d0ull},
               {darker, 0x61582ef3050e8ef4ull},
               {wild, 0xfd4a1fd252b889c3ull}};
  for (const Case& c : cases) {
    ShiftTables t(c.shift);
    ColorCorrectionBlock b{};
    std::memcpy(b.shift, c.shift.data(), sizeof b.shift);
    b.newHue = t.hue, b.saturationShift = t.sat, b.darkening = t.dark, b.lightening = t.light;
    // Each instruction set from NONE up to the best available is forced in turn, then reset so
    // later tests run with the default.
    for (int isa = SPAN_ISA_NONE; isa <= PixelSpans_BestIsa(); ++isa) {
      ASSERT_TRUE(PixelSpans_ForceIsa(SpanIsa(isa)));
      // The output is zeroed first, so a skipped pixel changes the hash.
      std::memset(out->data, 0, size_t(out->byteSize));
      ColorShift_Apply(&b, in, out, ZevRect{0, 0, kWide, kTall});
      PixelSpans_ResetIsa();
      uint64_t h = 0;
      for (int32_t y = 0; y < kTall; ++y)
        for (const uint8_t *p = ZevPixel(out, 0, y), *end = p + kWide * 4; p < end; p += 4) {
          // Each pixel is folded in as bytes 0..3 from low to high, in row order, so any changed
          // byte or swapped pixel changes h.
          h = (h + (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)) *
              0x9E3779B97F4A7C15ull;
          h ^= h >> 32;
        }
      EXPECT_EQ(c.hash, h) << "instruction set " << isa << std::hex << " hash 0x" << h;
    }
  }
  FreeBitmapZev(in);
  FreeBitmapZev(out);
}

// Bands that start inside a row and end in a partial group, pixels further
// apart than four bytes, and a band changed in place all give the per-pixel
// form's bytes and leave the rest of the bitmap alone.
TEST(ColorShift, BandsStepsAndInPlaceGiveThePixelFormsBytes) {
  // Pixels lie 8 bytes apart. The band is columns 3..11 of rows 1..2: it starts mid-row, and its 9
  // pixels leave a partial group.
  constexpr int32_t kWide = 13, kTall = 4, kStep = 8;
  const ZevRect band{3, 1, 9, 2};
  ShiftTables t(RandomShifts()[2]);
  ColorCorrectionBlock b{};
  std::memcpy(b.shift, RandomShifts()[2].data(), sizeof b.shift);
  b.newHue = t.hue, b.saturationShift = t.sat, b.darkening = t.dark, b.lightening = t.light;
  // 13 x 4 x 8 / 4 = 104 random pixels fill exactly the 416 bytes of the strided bitmap.
  std::vector<uint8_t> bytes = RandomPixels(kWide * kTall * kStep / 4, 9);
  ZevBitmap wide{};
  wide.width = kWide, wide.height = kTall, wide.depth = 32, wide.rowBytes = kWide * kStep, wide.pixelStep = kStep;
  wide.data = bytes.data(), wide.byteSize = int32_t(bytes.size());
  for (int isa = SPAN_ISA_NONE; isa <= PixelSpans_BestIsa(); ++isa) {
    ASSERT_TRUE(PixelSpans_ForceIsa(SpanIsa(isa)));
    ZevBitmap* out = AllocBitmapZev(kWide, kTall, 32);
    ColorShift_Apply(&b, &wide, out, band);
    std::vector<uint8_t> inPlace = bytes;
    // A second bitmap over a copy of the bytes is processed in place, with source and destination
    // the same.
    ZevBitmap same = wide;
    same.data = inPlace.data();
    ColorShift_Apply(&b, &same, &same, band);
    PixelSpans_ResetIsa();
    for (int32_t y = 0; y < kTall; ++y)
      for (int32_t x = 0; x < kWide; ++x) {
        const bool inside = x >= band.x && x < band.x + band.width && y >= band.y && y < band.y + band.height;
        uint8_t want[4] = {0, 0, 0, 0};
        if (inside) ColorShift_ApplyPixel(&b, ZevPixel(&wide, x, y), want);
        EXPECT_EQ(0, std::memcmp(want, ZevPixel(out, x, y), 4)) << isa << " " << x << "," << y;
        // Outside the band the separate output must stay zero, while the in-place bitmap must keep
        // its original pixel.
        if (!inside) std::memcpy(want, ZevPixel(&wide, x, y), 4);
        EXPECT_EQ(0, std::memcmp(want, ZevPixel(&same, x, y), 4)) << isa << " " << x << "," << y;
        // Bytes 4..7 of each 8-byte step lie between pixels and must never be written.
        EXPECT_EQ(0, std::memcmp(ZevPixel(&wide, x, y) + 4, ZevPixel(&same, x, y) + 4, 4)) << "gap bytes";
      }
    FreeBitmapZev(out);
  }
}

// --- End to end ---------------------------------------------------------------

class ColourCorrectionRender : public ::testing::Test {
 protected:
  // The engine starts and the plate is written once for the whole suite; TearDownTestSuite
  // releases both. SetUp resets the paint state before each test.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(StartEngineForTest(*dir_));
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), NoisyTarga(kW, kH)));
  }
  static void TearDownTestSuite() {
    VQ_Cleanup();
    delete dir_;
  }
  void SetUp() override { PaintState_InitDefaults(); }

  ProjectWriter& Start() {
    w_.reset(new ProjectWriter);
    BeginFootageProject(*w_, kW, kH, dir_->File("plate.tga"));
    return *w_;
  }

  // The effect object always has id 1000, which Key's channel paths rely on.
  void EffectObject(const std::string& name) {
    FrameEffectObject(*w_, name, 1000, {"Color Correction", name});
  }

  // Sets a single key at time 0 on the channel group/value of object 1000.
  void Key(const std::string& group, const std::string& value, double v) {
    w_->Keys(ObjectChannelPath(1000) + "/" + group + "/" + value, {{0.0, v}});
  }

  static std::vector<uint8_t> Render(const std::vector<uint8_t>& bytes) { return RenderProjectFrame(bytes, kW, kH); }

  // Renders the plate with no effect, the input every expected table or reference is applied to.
  std::vector<uint8_t> Footage() {
    Start();
    return Render(w_->Finish());
  }

  static TempDir* dir_;
  std::unique_ptr<ProjectWriter> w_;
};
TempDir* ColourCorrectionRender::dir_ = nullptr;

const char* const kLevelGroups[] = {"RGB", "Red", "Green", "Blue", "Alpha"};
const char* const kLevelValues[] = {"Black In", "Gamma", "White In", "Black Out", "White Out"};
const char* const kShiftGroups[] = {"Master", "Red", "Yellow", "Green", "Cyan", "Blue", "Magenta"};
const char* const kShiftValues[] = {"Hue", "Saturation", "Lightness"};

TEST_F(ColourCorrectionRender, AKeyedLevelsObjectRendersTheNumpyMappedFootage) {
  const std::vector<uint8_t> plain = Footage();
  Levels v = DefaultLevels();
  v[0] = 0.05, v[1] = 0.6;                          // RGB
  v[5] = 0.1, v[6] = 0.3, v[7] = 0.9, v[9] = 0.95;  // red
  v[11] = 0.8, v[13] = 0.2;                         // green
  v[15] = 0.5, v[17] = 0.5, v[18] = 0.1;            // blue: empty input range
  TempDir dir;
  if (!RunReference(dir, "levels " + dir.File("t") + Numbers(v) + "\n")) GTEST_SKIP() << "no numpy";
  const std::vector<uint8_t> table = ReadWholeFile(dir.File("t"));
  ASSERT_EQ(1024u, table.size());

  Start();
  EffectObject("Levels...");
  const Levels defaults = DefaultLevels();
  // Only values that differ from the defaults are keyed.
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 5; ++i)
      if (v[size_t(k * 5 + i)] != defaults[size_t(k * 5 + i)]) Key(kLevelGroups[k], kLevelValues[i], v[size_t(k * 5 + i)]);
  std::vector<uint8_t> project = w_->Finish();
  const std::vector<uint8_t> got = Render(project);
  for (size_t p = 0; p < got.size(); p += 4) {
    // Alpha, byte 0, uses the fourth table at 768; bytes 1 to 3 use the tables at 0, 256 and 512.
    ASSERT_EQ(table[768 + plain[p]], got[p]) << p / 4;
    ASSERT_EQ(table[plain[p + 1]], got[p + 1]) << p / 4;
    ASSERT_EQ(table[256 + plain[p + 2]], got[p + 2]) << p / 4;
    ASSERT_EQ(table[512 + plain[p + 3]], got[p + 3]) << p / 4;
  }
  // One task and eight tasks must both give the same bytes; the count is then set back to 0, as in
  // the Color Shift test.
  for (int n : {1, 8}) {
    SetProcessorsZev(n);
    EXPECT_EQ(got, Render(project)) << n << " tasks";
  }
  SetProcessorsZev(0);
}

TEST_F(ColourCorrectionRender, AColorShiftObjectAgreesWithColorsys) {
  const std::vector<uint8_t> plain = Footage();
  const Shift v = RandomShifts()[1];
  TempDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("in"), plain));
  if (!RunReference(dir, "shift " + dir.File("in") + " " + dir.File("out") + Numbers(v) + "\n"))
    GTEST_SKIP() << "no numpy";
  const std::vector<uint8_t> want = ReadWholeFile(dir.File("out"));
  Start();
  EffectObject("Color Shift...");
  // All 21 values are keyed, zeros included, unlike the Levels test.
  for (int c = 0; c < 7; ++c)
    for (int i = 0; i < 3; ++i) Key(kShiftGroups[c], kShiftValues[i], v[size_t(c * 3 + i)]);
  const std::vector<uint8_t> project = w_->Finish();
  const std::vector<uint8_t> got = Render(project);
  ASSERT_EQ(want.size(), got.size());
  int off = 0;
  for (size_t p = 0; p < got.size(); ++p)
    if (std::abs(int(got[p]) - int(want[p])) > 1) ++off;
  EXPECT_EQ(0, off);
  // The shift must actually change the footage, so an effect that does nothing cannot pass the
  // tolerance check.
  EXPECT_NE(plain, got);
  for (int n : {1, 8}) {
    SetProcessorsZev(n);
    EXPECT_EQ(got, Render(project)) << n << " tasks";
  }
  SetProcessorsZev(0);
}

}  // namespace
