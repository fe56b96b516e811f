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
#include "paint_state.h"
#include "effect_records.h"
#include "engine_render.h"
#include "project_writer.h"
#include "registry.h"
#include "render_api.h"
#include "stabilize.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

constexpr int kW = 64, kH = 48;

// Gaussian dots (sigma 1.5) on black, the first one bright.
const double kDots[][2] = {{20.0, 14.0}, {44.0, 18.0}, {30.0, 34.0}};

std::vector<uint8_t> DotsTarga() {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(24);
  t.push_back(0x20);  // top-left origin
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

}  // namespace
