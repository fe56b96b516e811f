// The built-in Stabilize effects rendered end to end from projects through
// the render API, against direct evaluations of the shift.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "draw_mode.h"
#include "effect_operator.h"
#include "external_tools.h"
#include "paint_state.h"
#include "effect_records.h"
#include "engine_render.h"
#include "project_writer.h"
#include "registry.h"
#include "render_api.h"
#include "pixel_spans.h"
#include "stabilize.h"
#include "warp_line.h"
#include "test_files.h"
#include "test_random.h"
#include "warp_job.h"
#include "zevlib.h"

namespace {

constexpr int kW = 64, kH = 48;

// An uncompressed 24-bit Targa header with the top row first.
std::vector<uint8_t> TopFirstTargaHeader(int width, int height) {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, uint32_t(width));
  PutLE16(t, uint32_t(height));
  t.push_back(24);
  t.push_back(0x20);
  return t;
}

// Gaussian dots (sigma 1.5) on black, the first one bright.
const double kDots[][2] = {{20.0, 14.0}, {44.0, 18.0}, {30.0, 34.0}};

std::vector<uint8_t> DotsTarga() {
  std::vector<uint8_t> t = TopFirstTargaHeader(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      double v = 0;
      for (const auto& d : kDots) {
        const double dx = x + 0.5 - d[0], dy = y + 0.5 - d[1];
        v += 250 * std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5));
      }
      const uint8_t b = uint8_t(std::min(255.0, v + 0.5));
      t.insert(t.end(), {b, b, b});
    }
  return t;
}

// The green-weighted centroid of the pixels within 6 of a point (pixel
// centres at +0.5).
void Centroid(const std::vector<uint8_t>& px, double cx, double cy, double* x, double* y) {
  double sw = 0, sx = 0, sy = 0;
  for (int j = int(cy) - 6; j <= int(cy) + 6; ++j)
    for (int i = int(cx) - 6; i <= int(cx) + 6; ++i) {
      if (i < 0 || j < 0 || i >= kW || j >= kH) continue;
      const double w = px[(size_t(j) * kW + size_t(i)) * 4 + 2];
      sw += w, sx += w * (i + 0.5), sy += w * (j + 0.5);
    }
  *x = sw > 0 ? sx / sw : -1;
  *y = sw > 0 ? sy / sw : -1;
}

class StabilizeRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(StartEngineForTest(*dir_));
    ASSERT_TRUE(WriteWholeFile(dir_->File("plate.tga"), NoisyTarga(kW, kH)));
    ASSERT_TRUE(WriteWholeFile(dir_->File("dots.tga"), DotsTarga()));
  }
  static void TearDownTestSuite() {
    VQ_Cleanup();
    delete dir_;
  }
  void SetUp() override { PaintState_InitDefaults(); }

  ProjectWriter& Start(const std::string& footage = "plate.tga") {
    w_.reset(new ProjectWriter);
    BeginFootageProject(*w_, kW, kH, dir_->File(footage));
    return *w_;
  }

  // A width x height project over the numbered footage name0000.tga ..
  // name<n-1>.tga.
  ProjectWriter& StartSequence(const std::string& name, int32_t frames, int width, int height) {
    w_.reset(new ProjectWriter);
    std::vector<int32_t> table(static_cast<size_t>(frames));
    for (int32_t k = 0; k < frames; ++k) table[size_t(k)] = k;
    BeginFootageProject(*w_, width, height, dir_->File(name + "0000.tga"), table);
    return *w_;
  }

  void EffectObject(const std::string& category, const std::string& name) {
    FrameEffectObject(*w_, name, 1000, {category, name});
  }

  void Key(const std::string& path, const std::vector<std::pair<double, double>>& keys) {
    w_->Keys(ObjectChannelPath(1000) + "/" + path, keys);
  }

  static std::vector<uint8_t> Render(const std::vector<uint8_t>& bytes, double frame = 0) {
    return RenderProjectFrame(bytes, kW, kH, frame);
  }

  std::vector<uint8_t> Footage() {
    Start();
    return Render(w_->Finish());
  }

  static TempDir* dir_;
  std::unique_ptr<ProjectWriter> w_;
};
TempDir* StabilizeRender::dir_ = nullptr;

uint8_t At(const std::vector<uint8_t>& px, int x, int y, int k) { return px[(size_t(y) * kW + size_t(x)) * 4 + size_t(k)]; }

TEST_F(StabilizeRender, AnUnmovedPointChangesNothing) {
  const std::vector<uint8_t> plain = Footage();
  Start();
  EffectObject("Stabilize", "Stabilize 1 Point...");
  Key("Stabilze Point/X", {{0, 20.0}, {10, 20.0}});
  EXPECT_EQ(plain, Render(w_->Finish(), 10));
}

TEST_F(StabilizeRender, OnePointShiftMovesTheFrameBackBilinearly) {
  const std::vector<uint8_t> plain = Footage();
  Start();
  EffectObject("Stabilize", "Stabilize 1 Point...");
  Key("Stabilze Point/X", {{0, 32.0}, {10, 36.5}});
  Key("Stabilze Point/Y", {{0, 24.0}, {10, 22.0}});
  const std::vector<uint8_t> project = w_->Finish();
  const std::vector<uint8_t> got = Render(project, 10);
  // Output (x, y) samples the source at (x + 4.5, y - 2): two taps of equal
  // weight; taps outside are the opaque black border.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int sy = y - 2, sx = x + 4;
      for (int k = 1; k < 4; ++k) {
        const int a = sy >= 0 && sx < kW ? At(plain, sx, sy, k) : 0;
        const int b = sy >= 0 && sx + 1 < kW ? At(plain, sx + 1, sy, k) : 0;
        ASSERT_EQ(int(std::floor((a + b) / 2.0 + 0.5)), At(got, x, y, k)) << x << "," << y << " " << k;
      }
      ASSERT_EQ(255, At(got, x, y, 0));
    }
  for (int n : {1, 8}) {
    SetProcessorsZev(n);
    EXPECT_EQ(got, Render(project, 10)) << n << " tasks";
  }
  SetProcessorsZev(0);
}

TEST_F(StabilizeRender, WrapByHalfTheWidthRollsTheFrame) {
  const std::vector<uint8_t> plain = Footage();
  Start();
  EffectObject("Stabilize", "Stabilize 1 Point...");
  Key("Stabilze Point/X", {{0, 10.0}, {10, 10.0 + kW / 2}});
  Key("Mode", {{0, 3.0}});
  const std::vector<uint8_t> got = Render(w_->Finish(), 10);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(At(plain, (x + kW / 2) % kW, y, k), At(got, x, y, k)) << x << "," << y;
}

TEST_F(StabilizeRender, TwoPointsWithEveryCheckOffLeaveTheFrame) {
  const std::vector<uint8_t> plain = Footage();
  Start();
  EffectObject("Stabilize", "Stabilize 2 Points...");
  Key("Stabilze Point 1/X", {{0, 10.0}, {10, 14.0}});
  Key("Stabilze Point 2/Y", {{0, 30.0}, {10, 20.0}});
  Key("Position", {{0, 0.0}});
  const std::vector<uint8_t> got = Render(w_->Finish(), 10);
  EXPECT_EQ(plain, got);
}

// Points keyed where a rotated and scaled copy of the reference points
// would be: the frame is turned and scaled so the dots' images satisfy the
// similarity that takes the current points back to the reference ones.
TEST_F(StabilizeRender, TwoPointsRotateAndScaleAboutTheFirstPoint) {
  const std::vector<uint8_t> plain = [&] {
    Start("dots.tga");
    return Render(w_->Finish());
  }();
  double px, py;
  Centroid(plain, kDots[0][0], kDots[0][1], &px, &py);
  ASSERT_NEAR(kDots[0][0], px, 0.05);
  const double r1[2] = {24, 20}, r2[2] = {40, 28};
  // The frame is turned and shrunk: where the warp magnifies it blends from
  // pixel edges, which moves features by up to a quarter pixel.
  const double angle = 0.1, scale = 1.05;  // current = reference turned and scaled about r1 ...
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  const double shift[2] = {1.25, -0.75};   // ... and moved
  auto current = [&](const double r[2], double out[2]) {
    out[0] = r1[0] + shift[0] + c * (r[0] - r1[0]) - s * (r[1] - r1[1]);
    out[1] = r1[1] + shift[1] + s * (r[0] - r1[0]) + c * (r[1] - r1[1]);
  };
  double c1[2], c2[2];
  current(r1, c1);
  current(r2, c2);
  Start("dots.tga");
  EffectObject("Stabilize", "Stabilize 2 Points...");
  Key("Stabilze Point 1/X", {{0, r1[0]}, {10, c1[0]}});
  Key("Stabilze Point 1/Y", {{0, r1[1]}, {10, c1[1]}});
  Key("Stabilze Point 2/X", {{0, r2[0]}, {10, c2[0]}});
  Key("Stabilze Point 2/Y", {{0, r2[1]}, {10, c2[1]}});
  Key("Scale", {{0, 1.0}});
  Key("Rotation", {{0, 1.0}});
  const std::vector<uint8_t> project = w_->Finish();
  const std::vector<uint8_t> got = Render(project, 10);
  // A footage point p lands at the inverse of "current": r1 + M^-1 (p - c1).
  const double det = c * c + s * s;
  for (const auto& d : kDots) {
    const double vx = d[0] - c1[0], vy = d[1] - c1[1];
    const double wx = r1[0] + (c * vx + s * vy) / det, wy = r1[1] + (-s * vx + c * vy) / det;
    double gx, gy;
    Centroid(got, wx, wy, &gx, &gy);
    EXPECT_NEAR(wx, gx, 0.1) << d[0] << "," << d[1];
    EXPECT_NEAR(wy, gy, 0.1) << d[0] << "," << d[1];
  }
  for (int n : {1, 8}) {
    SetProcessorsZev(n);
    EXPECT_EQ(got, Render(project, 10)) << n << " tasks";
  }
  SetProcessorsZev(0);
}

TEST_F(StabilizeRender, InvertAndTransparentBorders) {
  const std::vector<uint8_t> plain = Footage();
  Start();
  EffectObject("Stabilize", "Stabilize 1 Point...");
  Key("Stabilze Point/X", {{0, 32.0}, {10, 35.0}});
  Key("Invert", {{0, 1.0}});
  Key("Borders", {{0, 2.0}});
  const std::vector<uint8_t> got = Render(w_->Finish(), 10);
  // Inverted, the frame moves with the point: output x shows source x - 3.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int k = 0; k < 4; ++k) {
        if (x >= 3) ASSERT_EQ(At(plain, x - 3, y, k), At(got, x, y, k)) << x << "," << y;
        else ASSERT_EQ(0, At(got, x, y, k)) << x << "," << y;
      }
}

TEST_F(StabilizeRender, FitLeavesNoBorderPixel) {
  Start();
  EffectObject("Stabilize", "Stabilize 1 Point...");
  Key("Stabilze Point/X", {{0, 32.0}, {10, 36.0}});
  Key("Stabilze Point/Y", {{0, 24.0}, {10, 21.0}});
  Key("Mode", {{0, 2.0}});
  Key("Borders", {{0, 2.0}});
  const std::vector<uint8_t> project = w_->Finish();
  for (double frame : {0.0, 5.0, 10.0}) {
    const std::vector<uint8_t> got = Render(project, frame);
    for (size_t p = 0; p < got.size(); p += 4) ASSERT_EQ(255, got[p]) << "frame " << frame << " pixel " << p / 4;
  }
}

// Sequences of a moving scene: Gaussian dots in red over a fine texture in
// green and blue. Frame k shows the scene through the motion T_k, so
// the footage pixel centred on q holds the scene at T_k^-1(q); the points
// are keyed where T_k takes the tracked scene points. Stabilised, every
// frame should stand where frame 0 stands: scipy's centroids of the dots
// lie within 0.1 pixel of frame 0's, and OpenCV's phaseCorrelate finds
// under 0.05 pixel between an inner crop and the same crop of OpenCV's own
// bilinear stabilisation (warpAffine by the known motion). Against frame 0
// itself phaseCorrelate reads up to 0.1 or 0.2 pixel for any bilinear
// resampler of such footage, OpenCV's included, so that comparison would
// measure the interpolation rather than where the frame stands.
constexpr int kSeqW = 128, kSeqH = 96;
const double kSceneDots[][2] = {{30.0, 24.0}, {92.0, 20.0}, {40.0, 70.0}, {96.0, 72.0}};

// Fine texture with detail at every frequency: random bytes on the whole
// scene coordinates, spread by a Gaussian of sigma 0.6.
double Grain(double x, double y, uint32_t seed) {
  const int ix = int(std::floor(x)), iy = int(std::floor(y));
  double wx[7], wy[7];
  for (int o = -3; o <= 3; ++o) {
    const double dx = x - (ix + o) - 0.5, dy = y - (iy + o) - 0.5;
    wx[o + 3] = std::exp(-dx * dx / (2 * 0.36));
    wy[o + 3] = std::exp(-dy * dy / (2 * 0.36));
  }
  double v = 0, sum = 0;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) {
      uint32_t h = uint32_t(ix + i - 3) * 73856093u ^ uint32_t(iy + j - 3) * 19349663u ^ seed * 83492791u;
      h = (h ^ (h >> 13)) * 1274126177u;
      const double w = wx[i] * wy[j];
      v += w * double((h ^ (h >> 16)) & 255);
      sum += w;
    }
  return v / sum + 0.5;
}

void SceneAt(double x, double y, uint8_t rgb[3]) {
  double dots = 0;
  for (const auto& d : kSceneDots) {
    const double dx = x - d[0], dy = y - d[1];
    dots += 230 * std::exp(-(dx * dx + dy * dy) / (2 * 1.6 * 1.6));
  }
  rgb[0] = uint8_t(std::min(255.0, dots + 0.5));
  rgb[1] = uint8_t(std::clamp(Grain(x, y, 5), 0.0, 255.0));
  rgb[2] = uint8_t(std::clamp(Grain(x, y, 77), 0.0, 255.0));
}

// A similarity: scale s, turn a about the centre c, then move by t.
struct Motion {
  double s, a, tx, ty;
  static constexpr double cx = kSeqW / 2, cy = kSeqH / 2;
  void Apply(double x, double y, double* ox, double* oy) const {
    const double c = s * std::cos(a), n = s * std::sin(a);
    *ox = cx + tx + c * (x - cx) - n * (y - cy);
    *oy = cy + ty + n * (x - cx) + c * (y - cy);
  }
  void Invert(double x, double y, double* ox, double* oy) const {
    const double c = std::cos(a) / s, n = std::sin(a) / s, u = x - cx - tx, v = y - cy - ty;
    *ox = cx + c * u + n * v;
    *oy = cy - n * u + c * v;
  }
};

std::vector<uint8_t> MovedSceneTarga(const Motion& m) {
  std::vector<uint8_t> t = TopFirstTargaHeader(kSeqW, kSeqH);
  for (int y = 0; y < kSeqH; ++y)
    for (int x = 0; x < kSeqW; ++x) {
      double sx, sy;
      m.Invert(x + 0.5, y + 0.5, &sx, &sy);
      uint8_t rgb[3];
      SceneAt(sx, sy, rgb);
      t.insert(t.end(), {rgb[2], rgb[1], rgb[0]});
    }
  return t;
}

// The reference script's two measures over the rendered frames of a
// sequence and its footage files <footage>0.tga, ... (false when python3
// with scipy and OpenCV is missing).
bool MeasureStillness(const std::vector<std::vector<uint8_t>>& rendered, const std::string& footage,
                      const Motion* moves, double* dots, double* phase) {
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  if (!RunCommand(python + " -c 'import cv2, scipy' 2>/dev/null")) return false;
  TempDir out;
  const int frames = int(rendered.size());
  std::string where, motions;
  for (int k = 0; k < frames; ++k) {
    EXPECT_TRUE(WriteWholeFile(out.File("frame" + std::to_string(k) + ".raw"), rendered[size_t(k)]));
    const Motion& m = moves[k];
    char text[160];
    std::snprintf(text, sizeof text, "%s%.17g,%.17g,%.17g,%.17g", k ? ";" : "", m.s, m.a, m.tx, m.ty);
    motions += text;
  }
  for (const auto& d : kSceneDots) where += (where.empty() ? "" : ";") + std::to_string(d[0]) + "," + std::to_string(d[1]);
  const std::string cmd = python + " " + ShellQuote(VQ_SOURCE_DIR "/tests/effects/stabilize_reference.py") + " " +
                          ShellQuote(out.path()) + " " + std::to_string(kSeqW) + " " + std::to_string(kSeqH) + " " +
                          std::to_string(frames) + " '" + where + "' 16,16,112,80 '" + motions + "' " + ShellQuote(footage) + " 2>&1";
  std::string output;
  EXPECT_TRUE(RunCommand(cmd, &output)) << output;
  *dots = *phase = 1e9;
  std::sscanf(output.c_str(), "%lf %lf", dots, phase);
  return true;
}

// Renders every frame of the project begun for footage <footage>0.tga, ...
// and expects the sequence to stand still.
void ExpectStill(const std::vector<uint8_t>& project, const std::string& footage, const Motion* moves, int frames) {
  std::vector<std::vector<uint8_t>> rendered;
  for (int k = 0; k < frames; ++k) rendered.push_back(RenderProjectFrame(project, kSeqW, kSeqH, k));
  double dots, phase;
  if (!MeasureStillness(rendered, footage, moves, &dots, &phase)) GTEST_SKIP() << "python3 with scipy and OpenCV is missing";
  EXPECT_LT(dots, 0.1);
  EXPECT_LT(phase, 0.05);
}

TEST_F(StabilizeRender, OnePointSequenceShiftedBySubPixelAmountsStandsStill) {
  const Motion moves[] = {{1, 0, 0, 0},       {1, 0, 0.3, -0.2},  {1, 0, 1.7, 0.45},
                          {1, 0, -2.25, 1.6}, {1, 0, 3.6, -2.8},  {1, 0, -0.65, 2.35}};
  const int n = int(std::size(moves));
  for (int k = 0; k < n; ++k)
    ASSERT_TRUE(WriteWholeFile(dir_->File("shift000" + std::to_string(k) + ".tga"), MovedSceneTarga(moves[k])));
  StartSequence("shift", n, kSeqW, kSeqH);
  EffectObject("Stabilize", "Stabilize 1 Point...");
  std::vector<std::pair<double, double>> xs, ys;
  for (int k = 0; k < n; ++k) {
    double x, y;
    moves[k].Apply(60.0, 40.0, &x, &y);
    xs.push_back({k, x});
    ys.push_back({k, y});
  }
  Key("Stabilze Point/X", xs);
  Key("Stabilze Point/Y", ys);
  ExpectStill(w_->Finish(), dir_->File("shift000"), moves, n);
}

TEST_F(StabilizeRender, TwoPointSequenceTurnedAndScaledStandsStill) {
  // Every frame is the scene enlarged, so stabilising shrinks it: where the
  // warp magnifies it blends from pixel edges, which moves features by up
  // to a quarter pixel.
  const Motion moves[] = {{1, 0, 0, 0},           {1.02, 0.02, 0, 0},   {1.05, -0.05, 0, 0},
                          {1.04, 0.06, 0.4, -0.3}, {1.03, 0.035, 0, 0}, {1.01, -0.025, -0.7, 0.5}};
  const int n = int(std::size(moves));
  for (int k = 0; k < n; ++k)
    ASSERT_TRUE(WriteWholeFile(dir_->File("turn000" + std::to_string(k) + ".tga"), MovedSceneTarga(moves[k])));
  StartSequence("turn", n, kSeqW, kSeqH);
  EffectObject("Stabilize", "Stabilize 2 Points...");
  std::vector<std::pair<double, double>> keys[4];
  for (int k = 0; k < n; ++k) {
    double x1, y1, x2, y2;
    moves[k].Apply(kSceneDots[0][0], kSceneDots[0][1], &x1, &y1);
    moves[k].Apply(kSceneDots[3][0], kSceneDots[3][1], &x2, &y2);
    keys[0].push_back({k, x1});
    keys[1].push_back({k, y1});
    keys[2].push_back({k, x2});
    keys[3].push_back({k, y2});
  }
  Key("Stabilze Point 1/X", keys[0]);
  Key("Stabilze Point 1/Y", keys[1]);
  Key("Stabilze Point 2/X", keys[2]);
  Key("Stabilze Point 2/Y", keys[3]);
  Key("Position", {{0, 1.0}});
  Key("Scale", {{0, 1.0}});
  Key("Rotation", {{0, 1.0}});
  ExpectStill(w_->Finish(), dir_->File("turn000"), moves, n);
}

TEST(Stabilize, PointPairsAndLineDistance) {
  double a = 1, d = 1;
  const double p[2] = {5, 5}, q[2] = {5.005, 4.995}, r[2] = {8, 9};
  Stabilize_PointPair(p, q, &a, &d);
  EXPECT_EQ(0.0, a);
  EXPECT_EQ(0.0, d);
  Stabilize_PointPair(p, r, &a, &d);
  EXPECT_DOUBLE_EQ(std::atan2(4.0, 3.0), a);
  EXPECT_DOUBLE_EQ(5.0, d);
  EXPECT_DOUBLE_EQ(3.0, Stabilize_LineDistance(0, 0, 10, 0, 4, -3));
}

// Every mode's bytes over a table of random settings and pictures, rendered
// in bands straight through the module's entries, held as hashes: the
// per-pixel work may be rearranged for speed, never its results.
struct Motion2 {
  const StabilizeBlock* block;
  double delta[4];  // x, y of point 1 then point 2, per unit of time before now
};
Motion2 g_motion{};

double MovedValue(EffectRecord*, double* value, double time) {
  const StabilizeBlock* b = g_motion.block;
  const double* all[4] = {&b->point1[0], &b->point1[1], &b->point2[0], &b->point2[1]};
  for (int i = 0; i < 4; ++i)
    if (value == all[i]) return *value - g_motion.delta[i] * (1.0 + 0.37 * time);
  return *value;
}

uint64_t StabilizeCase(int n) {
  TestLcg rng{uint64_t(n) * 0x9E3779B97F4A7C15ull + 3};
  auto next = [&rng] { return rng.Next(); };
  auto range = [&rng](double lo, double hi) { return rng.Range(lo, hi); };
  const int w = 40 + int(next() % 60), h = 30 + int(next() % 40);
  ZevBitmap* src = AllocBitmapZev(w, h, 32);
  ZevBitmap* dst = AllocBitmapZev(w, h, 32);
  const bool opaque = n % 3 != 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = ZevPixel(src, x, y);
      for (int c = 0; c < 4; ++c) p[c] = uint8_t(next() >> 9);
      if (opaque) p[0] = 255;
    }
  EffectHostTable host{};
  EffectRecord r{};
  StabilizeBlock b{};
  r.host = &host;
  r.privateBlock = &b;
  r.entryIndex = n % 2 ? STABILIZE_TWO_POINTS : STABILIZE_ONE_POINT;
  r.source = src;
  r.destination = dst;
  r.area = r.sourceRect = ZevRect{0, 0, w, h};
  if (n % 5 == 3) r.sourceRect = ZevRect{2, 1, w - 5, h - 3};
  r.pixelAspect = n % 4 == 1 ? 0.9 : 1.0;
  r.frameCount = 3;
  b.mode = r.entryIndex == STABILIZE_TWO_POINTS ? 1 + (n / 2) % 2 : 1 + (n / 2) % 3;
  b.borders = (n / 3) % 2 ? STABILIZE_TRANSPARENT : STABILIZE_USE_COLOR;
  b.invert = (n / 7) % 2;
  b.position = (n / 5) % 4 != 0;
  b.scale = (n / 3) % 3 != 0;
  b.rotation = (n / 4) % 3 != 1;
  for (double& c : b.borderColor) c = range(0, 1);
  b.point1[0] = range(5, w - 5), b.point1[1] = range(5, h - 5);
  b.point2[0] = b.point1[0] + range(10, 30), b.point2[1] = b.point1[1] + range(-20, 20);
  if (n % 9 == 8) b.point2[0] = b.point1[0];  // no current difference in x
  b.referenceTime = -1;
  g_motion.block = &b;
  for (double& d : g_motion.delta) d = n % 10 == 0 ? 0.0 : range(-4, 4);
  host.ParameterValueAt = MovedValue;
  Stabilize_RenderEntry(&r, EFFECT_FRAME_SETUP);
  const int bands = 1 + n % 4;
  for (int k = 0; k < bands; ++k) {
    const int y0 = h * k / bands, y1 = h * (k + 1) / bands;
    r.band = ZevRect{0, y0, w, y1 - y0};
    Stabilize_RenderEntry(&r, EFFECT_RENDER);
  }
  Stabilize_RenderEntry(&r, EFFECT_FRAME_SETDOWN);
  ByteHash hash;
  for (int y = 0; y < h; ++y) hash.Add(ZevPixel(dst, 0, y), size_t(w) * 4);
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  return hash.h;
}

constexpr int kStabilizeCases = 48;
const uint64_t kStabilizeBytes[kStabilizeCases] = {
    0x9930b20507c70f09ull, 0xd02c551759a94970ull, 0x3497a473745ad41dull,
    0xb55c6a6df79e0e34ull, 0xac04cfc0fe4d51dbull, 0x55c8928ed7e13a95ull,
    0x080b0017d8a56a7cull, 0x2b018594e79e8711ull, 0x0a141a36b29bca3cull,
    0x08d1ae2758246d71ull, 0xffdb1a88e26927c3ull, 0xb93685ff2ef76db5ull,
    0x38c9985296a7565dull, 0x5b1504decddb055aull, 0x6109c13ba1d10f0full,
    0xe1dadc1f868ad66eull, 0x19ac0e3f5b25fd8dull, 0x422880c091be7f0full,
    0x7142549d26d9dd77ull, 0x196889aa26bf1b1bull, 0x7d5961f7fde446d2ull,
    0x85cc53deda6b4722ull, 0x5823656069aa5031ull, 0x93be0001fa8c8272ull,
    0xbef13664e1cf73f8ull, 0x58db3eb68a6d24a4ull, 0x5e8ef6405717b2e8ull,
    0x83ccc8006ad3965aull, 0x676afbb4ba398c4dull, 0xef1b6f48533ee7caull,
    0x384bb01132784368ull, 0x11552c51989ed9b4ull, 0xb13f8cb33f3bf8aaull,
    0x1f812e75a68a84fdull, 0x4a0cc0b69067a23eull, 0xe9f1e2c7a5e71ca4ull,
    0x34bb48d97cb9b0f3ull, 0xba6a553efb7ca17full, 0x75ce95f4c7b2ddb7ull,
    0x2176d8c410f0edeaull, 0xa9705adc51b9b305ull, 0xde6a99a5678266e9ull,
    0x83dbd8ced587da2cull, 0x96fbb56769ab396full, 0x535f0df9b47f9737ull,
    0xd9d566fc2cffe55full, 0x9f1ab9e026699ce4ull, 0x2fd52fbd6670e496ull};

TEST(Stabilize, EveryModeKeepsItsBytes) {
  for (int n = 0; n < kStabilizeCases; ++n) EXPECT_EQ(StabilizeCase(n), kStabilizeBytes[n]) << "case " << n;
}

// The warp and border blend without their AVX2 forms keep the same bytes.
TEST(Stabilize, EveryModeKeepsItsBytesWithoutAvx2) {
  if (!PixelSpans_ForceIsa(SPAN_ISA_SSE2)) GTEST_SKIP() << "no SSE2";
  for (int n = 0; n < kStabilizeCases; ++n) EXPECT_EQ(StabilizeCase(n), kStabilizeBytes[n]) << "case " << n;
  PixelSpans_ResetIsa();
}

// The run form of the border blend against the per-pixel callback: every
// byte's quotient exactly and one unit in the last place either side of
// its rounding steps, at full, partial and no coverage, for border colours
// inside and outside 0..1; then random sums.
void CheckEdgeBlendRuns() {
  StabilizeBlock b{};
  WarpRun run{};
  std::vector<uint8_t> fast(4 * WARP_RUN), plain(4 * WARP_RUN);
  int k = 0;
  auto flush = [&] {
    Stabilize_EdgeBlendRun(run, k, fast.data(), 4, 0, 0, reinterpret_cast<uintptr_t>(&b));
    for (int i = 0; i < k; ++i) {
      double A, R, G, B;
      WarpRun_Pixel(run, i, &A, &R, &G, &B);
      const double rgba[4] = {WarpUnit(R), WarpUnit(G), WarpUnit(B), WarpUnit(A)};
      Stabilize_EdgeBlend(0, 0, &plain[size_t(i) * 4], rgba, reinterpret_cast<uintptr_t>(&b));
    }
    for (int i = 0; i < k * 4; ++i)
      ASSERT_EQ(fast[size_t(i)], plain[size_t(i)]) << "pixel " << i / 4 << " weight " << run.weight[i / 4] << " sums "
                                                   << run.red[i / 4] << " " << run.green[i / 4] << " " << run.blue[i / 4]
                                                   << " scale " << run.scale << " border " << b.borderColor[0];
    k = 0;
  };
  const double borders[][3] = {{0, 0, 0},         {1, 1, 1},         {0.5, 0.25, 0.75},
                               {0.2, 0.9, 0.013}, {-0.5, 1.7, 2.0}, {3.0, -4.0, 0.5}};
  const double scales[] = {1.0, 1.23, 0.5};
  for (const auto& border : borders) {
    std::memcpy(b.borderColor, border, sizeof border);
    for (double scale : scales) {
      run.scale = scale;
      for (double weight : {255.0 / scale, std::nextafter(255.0 / scale, 0.0), 100.0, 1.0, 0.0, 300.0})
        for (int v = 0; v <= 255; ++v)
          for (double q : {double(v), double(v) - 0.5, std::nextafter(double(v) - 0.5, 0.0),
                           std::nextafter(double(v) - 0.5, 300.0), double(v) * 0.999}) {
            run.weight[k] = weight;
            run.red[k] = q * weight;
            run.green[k] = std::nextafter(q * weight, 0.0);
            run.blue[k] = std::nextafter(q * weight, 1e300);
            if (weight == 0) run.red[k] = run.green[k] = run.blue[k] = 0;
            if (++k == WARP_RUN) flush();
          }
      flush();
    }
  }
  TestLcg rng{99};
  auto unit = [&rng] { return rng.Unit53(); };
  for (int i = 0; i < 100000; ++i) {
    if (i % 5000 == 0)
      for (double& c : b.borderColor) c = unit();
    run.scale = 0.5 + unit();
    run.weight[k] = unit() < 0.1 ? 0.0 : 300 * unit();
    run.red[k] = run.weight[k] * 255 * unit();
    run.green[k] = run.weight[k] * 255 * unit();
    run.blue[k] = run.weight[k] * 255 * unit();
    if (++k == WARP_RUN) flush();
  }
  flush();
}

TEST(Stabilize, EdgeBlendRunsMatchThePixelCallback) { CheckEdgeBlendRuns(); }

// The same without the AVX-512 forms, and without the AVX2 ones.
TEST(Stabilize, EdgeBlendRunsMatchThePixelCallbackWithoutAvx512) {
  WarpLine_AllowAvx512(false);
  CheckEdgeBlendRuns();
  WarpLine_AllowAvx512(true);
  if (!PixelSpans_ForceIsa(SPAN_ISA_SSE2)) GTEST_SKIP() << "no SSE2";
  CheckEdgeBlendRuns();
  PixelSpans_ResetIsa();
}

// A one-point shift of exactly half a pixel averages every pair of bytes:
// half the pairs land on a rounding step, where the lanes must agree with
// the exact quotient. Alpha follows the sum of the weighted alphas.
TEST(Stabilize, HalfPixelShiftRoundsEveryPairOfBytesAsTheQuotient) {
  const int w = 260, h = 257;
  ZevBitmap* src = AllocBitmapZev(w, h, 32);
  ZevBitmap* dst = AllocBitmapZev(w, h, 32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = ZevPixel(src, x, y);
      p[0] = y % 3 == 2 ? uint8_t(x * 7 + y) : 255;
      p[1] = uint8_t(x), p[2] = uint8_t(y), p[3] = uint8_t(x + y);
      if (x % 2) p[1] = uint8_t(y), p[2] = uint8_t(x);
    }
  EffectHostTable host{};
  EffectRecord r{};
  StabilizeBlock b{};
  r.host = &host;
  r.privateBlock = &b;
  r.entryIndex = STABILIZE_ONE_POINT;
  r.source = src;
  r.destination = dst;
  r.area = r.band = r.sourceRect = ZevRect{0, 0, w, h};
  r.pixelAspect = 1.0;
  b.mode = STABILIZE_SHIFT;
  b.borders = STABILIZE_USE_COLOR;
  b.shift[0] = 0.5;
  Stabilize_Render(&r);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      const uint8_t* p = ZevPixel(src, x, y);
      const uint8_t* q = ZevPixel(src, x + 1, y);
      const double a = 0.5 * p[0] + 0.5 * q[0];
      const uint8_t* out = ZevPixel(dst, x, y);
      if (a == 0) {
        EXPECT_EQ(0, out[0] | out[1] | out[2] | out[3]);
        continue;
      }
      ASSERT_EQ(uint8_t(a + 0.5), out[0]) << x << "," << y;
      for (int c = 1; c < 4; ++c) {
        const double mean = (0.5 * p[0] * p[c] + 0.5 * q[0] * q[c]) / a;
        ASSERT_EQ(uint8_t(std::min(255.0, mean + 0.5)), out[c]) << x << "," << y << " channel " << c;
      }
    }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
}

}  // namespace
