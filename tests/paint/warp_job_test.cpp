// The bitmap warp against OpenCV (python3-opencv), its band and processor
// independence, and its refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "external_tools.h"
#include "test_files.h"
#include "warp_job.h"
#include "zevlib.h"

namespace {

struct Bitmap {
  ZevBitmap* bm;
  Bitmap(int w, int h) : bm(AllocBitmapZev(w, h, 32)) {}
  ~Bitmap() { FreeBitmapZev(bm); }
  uint8_t* At(int x, int y) const { return ZevPixel(bm, x, y); }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (int y = 0; y < bm->height; ++y) out.insert(out.end(), At(0, y), At(0, y) + bm->width * 4);
    return out;
  }
};

// A picture of every channel; alpha varies when transparent.
void Fill(Bitmap& b, uint32_t seed, bool transparent) {
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < b.bm->height; ++y)
    for (int x = 0; x < b.bm->width; ++x) {
      uint8_t* p = b.At(x, y);
      for (int c = 0; c < 4; ++c) {
        s = s * 1103515245u + 12345u;
        p[c] = uint8_t(s >> 16);
      }
      if (!transparent) p[0] = 255;
    }
}

// A smooth opaque picture, for geometry checks.
void FillSmooth(Bitmap& b) {
  for (int y = 0; y < b.bm->height; ++y)
    for (int x = 0; x < b.bm->width; ++x) {
      uint8_t* p = b.At(x, y);
      p[0] = 255;
      p[1] = uint8_t(128 + 120 * std::sin(x / 16.0));
      p[2] = uint8_t(128 + 120 * std::cos(y / 14.0));
      p[3] = uint8_t(128 + 120 * std::sin((x + y) / 30.0));
    }
}

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool HaveOpenCV() {
  static int have = -1;
  if (have < 0) have = RunCommand(Python() + " -c 'import cv2, numpy'") ? 1 : 0;
  return have == 1;
}

// OpenCV's answer as floats, four per pixel in the bitmap's channel order.
std::vector<float> Reference(const std::string& job, const Bitmap& src, int ow, int oh, const double* m = nullptr) {
  TempDir dir;
  std::vector<uint8_t> bytes = src.Bytes();
  EXPECT_TRUE(WriteWholeFile(dir.File("in.raw"), bytes));
  std::string cmd = Python() + " " + ShellQuote(std::string(VQ_SOURCE_DIR) + "/tests/paint/warp_reference.py") + " " +
                    job + " " + ShellQuote(dir.File("in.raw")) + " " + std::to_string(src.bm->width) + " " +
                    std::to_string(src.bm->height) + " " + ShellQuote(dir.File("out.raw")) + " " + std::to_string(ow) +
                    " " + std::to_string(oh);
  if (m)
    for (int i = 0; i < 6; ++i) {
      char v[64];
      std::snprintf(v, sizeof v, " %.17g", m[i]);
      cmd += v;
    }
  EXPECT_TRUE(RunCommand(cmd)) << cmd;
  std::vector<uint8_t> raw = ReadWholeFile(dir.File("out.raw"));
  std::vector<float> out(size_t(ow) * oh * 4, 0.0f);
  EXPECT_EQ(raw.size(), out.size() * 4);
  std::memcpy(out.data(), raw.data(), std::min(raw.size(), out.size() * 4));
  return out;
}

// Warps with the given corners in one call of the default writer.
bool Warp(const Bitmap& src, Bitmap& dst, const double corners[8], int bandHeight = 0) {
  WarpJob* job = WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_CORNERS), uintptr_t(corners),
                                uintptr_t(WARP_BAND_HEIGHT), uintptr_t(bandHeight), uintptr_t(0));
  if (!job) return false;
  const int ok = MPForkZev(Warp_BandWorker, job, job->bandCount);
  FreeMemoryZev(job);
  return ok == 1;
}

// The affine matrix taking source points to destination points for the
// corners P0, P1, P3 of source (0,0), (w,0), (0,h).
void Affine(const double c[8], int w, int h, double m[6]) {
  m[0] = (c[2] - c[0]) / w;
  m[1] = (c[6] - c[0]) / h;
  m[2] = c[0];
  m[3] = (c[3] - c[1]) / w;
  m[4] = (c[7] - c[1]) / h;
  m[5] = c[1];
}

// The same map between pixel centres (OpenCV's pixel coordinates).
void CentreMatrix(const double a[6], double m[6]) {
  for (int i = 0; i < 6; ++i) m[i] = a[i];
  m[2] = a[2] + 0.5 * (a[0] + a[1]) - 0.5;
  m[5] = a[5] + 0.5 * (a[3] + a[4]) - 0.5;
}

class WarpJobTest : public ::testing::Test {
 protected:
  void TearDown() override { SetProcessorsZev(0); }
};

}  // namespace

TEST_F(WarpJobTest, IntegerCornersAtScaleOneMatchNearestNeighbourInAllEightOrientations) {
  if (!HaveOpenCV()) GTEST_SKIP() << "python3-opencv is not installed";
  const int w = 13, h = 9;
  Bitmap src(w, h);
  Fill(src, 3, true);
  // The four corners of the destination rectangle in each of the 8 ways the
  // source can land on it (mirrors and quarter turns), offset by (2, 3).
  const double ox = 2, oy = 3;
  struct Case {
    double c[8];
    int ow, oh;
  };
  const double W = w, H = h;
  const Case cases[8] = {
      {{0, 0, W, 0, W, H, 0, H}, w, h},  // as is
      {{W, 0, 0, 0, 0, H, W, H}, w, h},  // mirrored
      {{0, H, W, H, W, 0, 0, 0}, w, h},  // flipped
      {{W, H, 0, H, 0, 0, W, 0}, w, h},  // half turn
      {{H, 0, H, W, 0, W, 0, 0}, h, w},  // quarter turn
      {{0, W, 0, 0, H, 0, H, W}, h, w},  // quarter turn back
      {{0, 0, 0, W, H, W, H, 0}, h, w},  // transposed
      {{H, W, H, 0, 0, 0, 0, W}, h, w},  // transposed the other way
  };
  std::vector<int> seen;
  for (const Case& k : cases) {
    double c[8];
    for (int i = 0; i < 8; ++i) c[i] = k.c[i] + (i % 2 ? oy : ox);
    const int ow = k.ow + 5, oh = k.oh + 6;
    Bitmap dst(ow, oh);
    WarpJob* job = WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_CORNERS), uintptr_t(c), uintptr_t(0));
    ASSERT_TRUE(job);
    seen.push_back(job->orientation);
    FreeMemoryZev(job);
    ASSERT_TRUE(Warp(src, dst, c));
    double a[6], m[6];
    Affine(c, w, h, a);
    CentreMatrix(a, m);
    std::vector<float> ref = Reference("nearest", src, ow, oh, m);
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x)
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(dst.At(x, y)[ch], ref[(size_t(y) * ow + x) * 4 + ch])
              << "orientation " << seen.back() << " at " << x << "," << y << " channel " << ch;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(WarpJobTest, IntegerDownscaleMatchesAreaResampling) {
  if (!HaveOpenCV()) GTEST_SKIP() << "python3-opencv is not installed";
  for (int f : {2, 3}) {
    const int ow = 11, oh = 7, w = ow * f, h = oh * f;
    // Opaque: colour within 2 (two truncating passes), alpha exact.
    Bitmap src(w, h);
    Fill(src, 10 + f, false);
    Bitmap dst(ow, oh);
    ASSERT_TRUE(Warp_WholeBitmap(src.bm, dst.bm));
    std::vector<float> ref = Reference("area", src, ow, oh);
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        const float* r = &ref[(size_t(y) * ow + x) * 4];
        EXPECT_EQ(dst.At(x, y)[0], r[0]);
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(dst.At(x, y)[c], r[c], 2.0) << f << " " << x << "," << y;
      }
    // Transparent: weighted by alpha, so compared premultiplied.
    Bitmap clear(w, h);
    Fill(clear, 20 + f, true);
    Bitmap out(ow, oh);
    ASSERT_TRUE(Warp_WholeBitmap(clear.bm, out.bm));
    std::vector<float> pre = Reference("area_premult", clear, ow, oh);
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        const float* r = &pre[(size_t(y) * ow + x) * 4];
        const uint8_t* p = out.At(x, y);
        EXPECT_NEAR(p[0], r[0], 2.0);
        if (p[0] < 16) continue;
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(p[c] * p[0] / 255.0, r[c], 3.0) << f << " " << x << "," << y;
      }
  }
}

TEST_F(WarpJobTest, TransparentPixelsDoNotDarkenTheAverage) {
  Bitmap src(2, 2);
  const uint8_t px[4][4] = {{255, 200, 100, 50}, {0, 0, 0, 0}, {0, 0, 0, 0}, {255, 200, 100, 50}};
  for (int i = 0; i < 4; ++i) std::memcpy(src.At(i % 2, i / 2), px[i], 4);
  Bitmap dst(1, 1);
  ASSERT_TRUE(Warp_WholeBitmap(src.bm, dst.bm));
  EXPECT_EQ(dst.At(0, 0)[0], 127);
  EXPECT_EQ(dst.At(0, 0)[1], 200);
  EXPECT_EQ(dst.At(0, 0)[2], 100);
  EXPECT_EQ(dst.At(0, 0)[3], 50);
}

TEST_F(WarpJobTest, IntegerUpscaleFollowsLinearInterpolationFromPixelEdges) {
  if (!HaveOpenCV()) GTEST_SKIP() << "python3-opencv is not installed";
  for (int f : {2, 3}) {
    const int w = 40, h = 30, ow = w * f, oh = h * f;
    // Smooth: OpenCV places its linear weights on a 1/32 grid, which a
    // third of a pixel falls between.
    Bitmap src(w, h);
    FillSmooth(src);
    Bitmap dst(ow, oh);
    ASSERT_TRUE(Warp_WholeBitmap(src.bm, dst.bm));
    const double m[6] = {double(f), 0, 0, 0, double(f), 0};
    std::vector<float> ref = Reference("linear", src, ow, oh, m);
    // The last source row and column have no neighbour to blend toward.
    for (int y = 0; y < oh - f; ++y)
      for (int x = 0; x < ow - f; ++x)
        for (int c = 0; c < 4; ++c)
          EXPECT_NEAR(dst.At(x, y)[c], ref[(size_t(y) * ow + x) * 4 + c], 2.0) << f << " " << x << "," << y;
  }
}

TEST_F(WarpJobTest, TurnsOfASmoothImageKeepTheirGeometry) {
  if (!HaveOpenCV()) GTEST_SKIP() << "python3-opencv is not installed";
  const int w = 60, h = 44, ow = 100, oh = 100;
  Bitmap src(w, h);
  FillSmooth(src);
  // The traversal places a column's top by (W - 1)ths, shears rows by
  // whole-row counts and, where a pass magnifies (the horizontal one past
  // 41 degrees), blends from each source pixel's left edge: together up to
  // about a pixel at 45 degrees on a picture that changes 7.5 levels a pixel.
  const struct {
    double degrees, tolerance;
  } turns[] = {{30.0, 5.0}, {-30.0, 5.0}, {150.0, 5.0}, {45.0, 9.0}};
  for (const auto& turn : turns) {
    const double degrees = turn.degrees;
    const double t = degrees * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    // Source (x, y) -> centre + R (x - w/2, y - h/2).
    const double cx = 50, cy = 50;
    double a[6] = {c, -s, 0, s, c, 0};
    a[2] = cx - (c * w / 2 - s * h / 2);
    a[5] = cy - (s * w / 2 + c * h / 2);
    double corners[8];
    const double sx[4] = {0, double(w), double(w), 0}, sy[4] = {0, 0, double(h), double(h)};
    for (int i = 0; i < 4; ++i) {
      corners[2 * i] = a[0] * sx[i] + a[1] * sy[i] + a[2];
      corners[2 * i + 1] = a[3] * sx[i] + a[4] * sy[i] + a[5];
    }
    Bitmap dst(ow, oh);
    ASSERT_TRUE(Warp(src, dst, corners));
    double m[6];
    CentreMatrix(a, m);
    std::vector<float> ref = Reference("linear", src, ow, oh, m);
    int compared = 0;
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        // Source position of the pixel centre; compare 2 px inside the edge.
        const double dx = x + 0.5 - a[2], dy = y + 0.5 - a[5];
        const double u = c * dx + s * dy, v = -s * dx + c * dy;
        if (u < 2 || v < 2 || u > w - 2 || v > h - 2) continue;
        ++compared;
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_NEAR(dst.At(x, y)[ch], ref[(size_t(y) * ow + x) * 4 + ch], turn.tolerance)
              << degrees << " degrees at " << x << "," << y << " channel " << ch;
      }
    EXPECT_GT(compared, 1500);
  }
}

TEST_F(WarpJobTest, BytesDoNotDependOnBandsOrProcessors) {
  const int w = 37, h = 29, ow = 64, oh = 57;
  Bitmap src(w, h);
  Fill(src, 7, true);
  const double t = 0.4;
  double corners[8];
  const double sx[4] = {0, double(w), double(w), 0}, sy[4] = {0, 0, double(h), double(h)};
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = 20.3 + 1.3 * (std::cos(t) * sx[i] - std::sin(t) * sy[i]);
    corners[2 * i + 1] = 3.7 + 1.1 * (std::sin(t) * sx[i] + std::cos(t) * sy[i]);
  }
  std::vector<uint8_t> first;
  for (int n : {1, 2, 3, 7, 8})
    for (int band : {1, 7, 0}) {
      SetProcessorsZev(n);
      Bitmap dst(ow, oh);
      ASSERT_TRUE(Warp(src, dst, corners, band));
      std::vector<uint8_t> bytes = dst.Bytes();
      if (first.empty())
        first = bytes;
      else
        ASSERT_EQ(bytes, first) << n << " processors, band height " << band;
    }
  // Rows run by first row and count match too.
  Bitmap dst(ow, oh);
  WarpJob* job = WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_CORNERS), uintptr_t(corners), uintptr_t(0));
  ASSERT_TRUE(job);
  for (int r = job->firstRow; r <= job->lastRow; r += 5)
    ASSERT_TRUE(WarpJob_RunBand(job, nullptr, uintptr_t(WARP_FIRST_ROW), uintptr_t(r), uintptr_t(WARP_ROW_COUNT),
                                uintptr_t(5), uintptr_t(0)));
  FreeMemoryZev(job);
  EXPECT_EQ(dst.Bytes(), first);
}

// Bands taller than the vertical pass's strips, run in the job's own
// intermediate of one strip and in a caller's holding every row, give the
// bytes of one-row bands; with a clip too (only the columns the clip reads
// are made). Turns either way, enlarging and shrinking, and orientations
// that walk source rows or source columns.
TEST_F(WarpJobTest, TallBandsKeepTheBytesOfOneRowBands) {
  const int w = 70, h = 300, ow = 110, oh = 340;
  Bitmap src(w, h);
  Fill(src, 12, true);
  const struct {
    double angle, sx, sy;
  } kGeometries[] = {{0.3, 1.23, 1.23}, {-0.05, 1.02, 0.98}, {2.0, 0.7, 0.8}, {1.3, 1.6, 1.1}, {-1.9, 1.4, 0.6}};
  const ZevRect clip = {17, 9, 60, 300};
  for (const auto& g : kGeometries)
    for (const bool clipped : {false, true}) {
      double corners[8];
      const double sx[4] = {0, double(w), double(w), 0}, sy[4] = {0, 0, double(h), double(h)};
      for (int i = 0; i < 4; ++i) {
        const double u = (sx[i] - w / 2.0) * g.sx, v = (sy[i] - h / 2.0) * g.sy;
        corners[2 * i] = ow / 2.0 + 0.37 + std::cos(g.angle) * u - std::sin(g.angle) * v;
        corners[2 * i + 1] = oh / 2.0 - 0.21 + std::sin(g.angle) * u + std::cos(g.angle) * v;
      }
      auto run = [&](Bitmap& dst, int band, ZevBitmap* inter) {
        WarpJob* job = clipped ? WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_CORNERS), uintptr_t(corners),
                                                uintptr_t(WARP_CLIP), uintptr_t(&clip), uintptr_t(WARP_BAND_HEIGHT),
                                                uintptr_t(band), uintptr_t(0))
                               : WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_CORNERS), uintptr_t(corners),
                                                uintptr_t(WARP_BAND_HEIGHT), uintptr_t(band), uintptr_t(0));
        ASSERT_TRUE(job);
        for (int b = 0; b < job->bandCount; ++b)
          ASSERT_TRUE(WarpJob_RunBand(job, inter, uintptr_t(WARP_BAND), uintptr_t(b), uintptr_t(0)));
        FreeMemoryZev(job);
      };
      Bitmap rows(ow, oh), whole(ow, oh), given(ow, oh), inter(std::max(w, h), oh);
      run(rows, 1, nullptr);
      run(whole, 0, nullptr);
      run(given, 0, inter.bm);
      EXPECT_EQ(whole.Bytes(), rows.Bytes()) << g.angle << (clipped ? " clipped" : "");
      EXPECT_EQ(given.Bytes(), rows.Bytes()) << g.angle << (clipped ? " clipped" : "");
    }
}

TEST_F(WarpJobTest, FieldMaskAndClipLimitTheRowsAndColumnsWritten) {
  Bitmap src(8, 8);
  Fill(src, 1, false);
  Bitmap dst(8, 8);
  WarpJob* job = WarpJob_Create(src.bm, dst.bm, uintptr_t(0));
  ASSERT_TRUE(job);
  job->fieldMask = 1;
  ASSERT_TRUE(WarpJob_RunBand(job, nullptr, uintptr_t(0)));
  FreeMemoryZev(job);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(std::memcmp(dst.At(x, y), src.At(x, y), 4) == 0, y % 2 == 0) << x << "," << y;

  Bitmap clipped(8, 8);
  const ZevRect clip = {2, 3, 4, 2};
  job = WarpJob_Create(src.bm, clipped.bm, uintptr_t(WARP_CLIP), uintptr_t(&clip), uintptr_t(0));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->firstRow, 3);
  EXPECT_EQ(job->lastRow, 4);
  // A band wholly outside the rows does nothing.
  EXPECT_EQ(WarpJob_RunBand(job, nullptr, uintptr_t(WARP_FIRST_ROW), uintptr_t(6), uintptr_t(0)), 1);
  ASSERT_TRUE(WarpJob_RunBand(job, nullptr, uintptr_t(0)));
  FreeMemoryZev(job);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
      EXPECT_EQ(std::memcmp(clipped.At(x, y), src.At(x, y), 4) == 0, inside) << x << "," << y;
    }
}

TEST_F(WarpJobTest, DegenerateGeometryIsRefusedAndNarrowSourcesAreNot) {
  Bitmap src(5, 4), dst(20, 20);
  Fill(src, 2, false);
  const double flat[8] = {0, 5, 10, 5, 10, 5, 0, 5};  // zero height
  EXPECT_EQ(WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_CORNERS), uintptr_t(flat), uintptr_t(0)), nullptr);
  const double thin[8] = {3, 0, 3, 0, 3, 10, 3, 10};  // zero width
  EXPECT_EQ(WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_CORNERS), uintptr_t(thin), uintptr_t(0)), nullptr);
  const double nan[8] = {0, 0, NAN, 0, 10, 10, 0, 10};
  EXPECT_EQ(WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_CORNERS), uintptr_t(nan), uintptr_t(0)), nullptr);

  // A single column has no slope to divide by.
  Bitmap column(1, 6);
  Fill(column, 4, false);
  const double tall[8] = {2, 1, 3, 1, 3, 7, 2, 7};
  Bitmap out(8, 10);
  ASSERT_TRUE(Warp(column, out, tall));
  for (int y = 1; y < 7; ++y) EXPECT_EQ(std::memcmp(out.At(2, y), column.At(0, y - 1), 4), 0) << y;

  // A sheared strip under one row tall: no shear, no NaN.
  Bitmap strip(6, 1);
  Fill(strip, 5, false);
  const double sliver[8] = {1, 2.2, 7, 2.4, 8, 2.9, 2, 2.7};
  Bitmap out2(12, 6);
  WarpJob* job = WarpJob_Create(strip.bm, out2.bm, uintptr_t(WARP_CORNERS), uintptr_t(sliver), uintptr_t(0));
  ASSERT_TRUE(job);
  EXPECT_TRUE(std::isfinite(job->rowShear));
  EXPECT_TRUE(WarpJob_RunBand(job, nullptr, uintptr_t(0)));
  FreeMemoryZev(job);
}

TEST_F(WarpJobTest, AGivenIntermediateMustHoldTheRowsRun) {
  Bitmap src(6, 6), dst(6, 6);
  Fill(src, 9, false);
  WarpJob* job = WarpJob_Create(src.bm, dst.bm, uintptr_t(WARP_BAND_HEIGHT), uintptr_t(2), uintptr_t(0));
  ASSERT_TRUE(job);
  Bitmap small(6, 2);
  // Four rows asked for: a two-row intermediate is refused and nothing changes.
  EXPECT_EQ(WarpJob_RunBand(job, small.bm, uintptr_t(WARP_FIRST_ROW), uintptr_t(0), uintptr_t(WARP_ROW_COUNT),
                            uintptr_t(4), uintptr_t(0)),
            0);
  Bitmap blank(6, 6);
  EXPECT_EQ(dst.Bytes(), blank.Bytes());
  Bitmap enough(6, 4);
  EXPECT_EQ(WarpJob_RunBand(job, enough.bm, uintptr_t(WARP_FIRST_ROW), uintptr_t(0), uintptr_t(WARP_ROW_COUNT),
                            uintptr_t(4), uintptr_t(0)),
            1);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(dst.At(0, y), src.At(0, y), 24), 0) << y;
  FreeMemoryZev(job);
}
