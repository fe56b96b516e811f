// The Drop Shadow module (umbrine) loaded from its .tfx file and driven
// through the test host. Moving the shadow onto an empty part of the
// picture shows the whole blurred alpha, which is checked against OpenCV's
// sepFilter2D; the composite over that alpha is checked against numpy.
#include <cmath>
#include <limits>

#include "pixel_effect_support.h"

namespace {

using namespace pixel_effects;

class DropShadow : public PixelEffectTest {};

// A 220 x 80 picture whose content (opaque, partly transparent and clear
// pixels) lies in x 6 .. 69, y 16 .. 59; everything else is clear but
// coloured.
Image ShadowPicture() {
  Image im = Blank(220, 80);
  uint32_t s = 77;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return uint8_t(s >> 24);
  };
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      uint8_t* p = im.at(x, y);
      p[1] = next();
      p[2] = next();
      p[3] = next();
      bool content = x >= 6 && x < 70 && y >= 16 && y < 60;
      if (!content) continue;
      int region = (x / 16 + y / 11) % 4;
      p[0] = region == 0 ? 255 : region == 1 ? next() : region == 2 ? uint8_t((x * 11 + y * 5) & 255) : 0;
    }
  return im;
}

int32_t Radius(double sigma) {
  double reach = 2 * sigma;
  return reach > 0 ? int32_t(reach) + 1 : 0;
}

// The blur the plain way, straight from its definition: taps exp(-i^2 /
// (2 sigma^2)) out to CeilIndex(2 sigma), divided by their sum; along each
// row, then each column of the (W + 2 rx) x (H + 2 ry) buffer, every output
// trunc(T / S + 0.5) with T summed over the window cut to the run, in
// window order, and S the sum of all taps. The module's vectorised loops
// must give exactly these bytes.
std::vector<double> PlainTaps(double sigma, int32_t* radius) {
  *radius = Radius(sigma);
  const int32_t r = *radius;
  std::vector<double> t(size_t(2 * r + 1));
  t[r] = 1.0;
  for (int32_t i = 1; i <= r; ++i) t[r - i] = t[r + i] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
  double sum = 0.0;
  for (double v : t) sum += v;
  for (double& v : t) v /= sum;
  return t;
}

void PlainConvolve(const std::vector<double>& v, const std::vector<double>& taps, int32_t r, uint8_t* out,
                   size_t step) {
  double s = 0.0;
  for (double t : taps) s += t;
  const int64_t n = int64_t(v.size());
  for (int64_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int64_t j = std::max<int64_t>(0, i - r); j <= std::min<int64_t>(n - 1, i + r); ++j) sum += taps[j - i + r] * v[j];
    out[i * step] = uint8_t(int32_t(sum / s + 0.5));
  }
}

std::vector<uint8_t> PlainShadowBlur(const Image& src, double sh, double sv) {
  int32_t rx, ry;
  std::vector<double> th = PlainTaps(sh, &rx), tv = PlainTaps(sv, &ry);
  const int32_t bw = src.width + 2 * rx, bh = src.height + 2 * ry;
  std::vector<uint8_t> buffer(size_t(bw) * bh, 0);
  for (int y = 0; y < src.height; ++y) {
    std::vector<double> row(size_t(bw), 0.0);
    for (int x = 0; x < src.width; ++x) row[size_t(rx + x)] = src.at(x, y)[0];
    PlainConvolve(row, th, rx, &buffer[size_t(ry + y) * bw], 1);
  }
  if (ry > 0) {
    for (int x = 0; x < bw; ++x) {
      std::vector<double> column(static_cast<size_t>(bh));
      for (int y = 0; y < bh; ++y) column[size_t(y)] = buffer[size_t(y) * bw + x];
      PlainConvolve(column, tv, ry, &buffer[size_t(x)], size_t(bw));
    }
  }
  return buffer;
}

struct ShadowCase {
  double feather, aspect, xScale, yScale;
};

// The blurred alpha buffer the module used, read back from a frame whose
// shadow lies 110 pixels to the right of the content, where the picture is
// clear (output alpha = blurred alpha there).
std::vector<uint8_t> RevealBuffer(const Image& src, const ShadowCase& c, int32_t rx, int32_t ry, int32_t bw,
                                  int32_t bh, std::vector<uint8_t>* seen) {
  EffectRun run("umbrine", 0, {{"Feather", {c.feather}}, {"Shadow Center", {110 + 110.0, 40}}});
  run.aspect = c.aspect;
  run.xScale = c.xScale;
  run.yScale = c.yScale;
  Image out = RunEffect(src, run);
  std::vector<uint8_t> buffer(size_t(bw) * bh, 0);
  seen->assign(buffer.size(), 0);
  for (int y = 0; y < out.height; ++y)
    for (int x = 70; x < out.width; ++x) {
      int bx = x - (110 - rx), by = y + ry;
      if (bx < 0 || bx >= bw || by < 0 || by >= bh) continue;
      buffer[size_t(by) * bw + bx] = out.at(x, y)[0];
      (*seen)[size_t(by) * bw + bx] = 1;
    }
  return buffer;
}

TEST_F(DropShadow, BlurredAlphaAgreesWithOpenCvAndCompositeWithNumpy) {
  const Image src = ShadowPicture();
  const ShadowCase cases[] = {
      {0, 1, 1, 1}, {2.5, 1, 1, 1}, {7, 1, 1, 1}, {6, 0.5, 1, 1}, {9, 2, 0.5, 0.75}, {3.3, 1.1, 1, 1},
  };
  struct Composite {
    double dx, dy, opacity;
    std::vector<double> colour;
  };
  const Composite composites[] = {
      {4, 3, 1, {0, 0, 0}}, {-6, 2.6, 0.7, {0.9, 0.3, 0.1}}, {0, 0, 0.45, {0.2, 0.8, 1}}, {12.4, -5.5, 0, {1, 1, 0}},
  };
  TempDir dir;
  std::vector<ReferenceJob> jobs;
  std::vector<std::vector<uint8_t>> buffers, seen(std::size(cases));
  std::vector<Image> results;
  std::vector<std::string> numbers;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ShadowCase& c = cases[i];
    const double sh = c.xScale * c.feather / c.aspect, sv = c.yScale * c.feather;
    const int32_t rx = Radius(sh), ry = Radius(sv);
    const int32_t bw = src.width + 2 * rx, bh = src.height + 2 * ry;
    buffers.push_back(RevealBuffer(src, c, rx, ry, bw, bh, &seen[i]));
    // Every byte the frame showed is the plain blur's, and the frame showed
    // every byte the plain blur does not leave at 0.
    const std::vector<uint8_t> plain = PlainShadowBlur(src, sh, sv);
    for (size_t p = 0; p < plain.size(); ++p) {
      if (seen[i][p]) {
        ASSERT_EQ(buffers.back()[p], plain[p]) << "feather " << c.feather << " at " << p % bw << "," << p / bw;
      } else {
        ASSERT_EQ(plain[p], 0) << p;
      }
    }
    jobs.push_back({&src, "shadow_blur", Numbers({sh, sv}), bw, bh, 1});
    std::string file = dir.File("buffer" + std::to_string(i));
    ASSERT_TRUE(WriteWholeFile(file, buffers.back()));
    for (const Composite& k : composites) {
      EffectRun run("umbrine", 0,
                    {{"Feather", {c.feather}},
                     {"Shadow Center", {110 + k.dx, 40 + k.dy}},
                     {"Opacity", {k.opacity}},
                     {"Shadow Color", k.colour}});
      run.aspect = c.aspect;
      run.xScale = c.xScale;
      run.yScale = c.yScale;
      results.push_back(RunEffect(src, run));
      // The offset in whole pixels, as the module rounds it.
      const int32_t ox = int32_t(k.dx + 0.5), oy = int32_t(k.dy + 0.5);
      numbers.push_back(file + " " + std::to_string(bw) + " " + std::to_string(bh) + " " + std::to_string(rx) + " " +
                        std::to_string(ry) + " " + std::to_string(ox) + " " + std::to_string(oy) + " " +
                        Numbers({k.opacity, k.colour[0], k.colour[1], k.colour[2]}));
      jobs.push_back({&src, "shadow", numbers.back()});
    }
  }
  std::vector<Expected> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with numpy and OpenCV is not installed";
  size_t job = 0, result = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("feather " + std::to_string(cases[i].feather) + " aspect " + std::to_string(cases[i].aspect));
    const std::vector<uint8_t>& cv = refs[job++].image.px;
    ASSERT_EQ(cv.size(), buffers[i].size());
    int worst = 0;
    for (size_t p = 0; p < cv.size(); ++p) {
      // Every part of the shadow was seen.
      if (cv[p]) {
        ASSERT_TRUE(seen[i][p]) << p;
      }
      worst = std::max(worst, std::abs(int(cv[p]) - int(buffers[i][p])));
    }
    EXPECT_LE(worst, 1);
    for (size_t k = 0; k < std::size(composites); ++k, ++result) {
      const Expected& want = refs[job++];
      EXPECT_TRUE(MatchesReference(results[result], want)) << "composite " << k;
      // Opaque pixels never change.
      for (size_t p = 0; p < src.px.size(); p += 4)
        if (src.px[p] == 255) {
          ASSERT_EQ(std::memcmp(&results[result].px[p], &src.px[p], 4), 0) << p / 4;
        }
    }
  }
}

TEST_F(DropShadow, MaskedFrameCastsTheSameShadow) {
  // The content and its shadow lie well inside the mask, so a masked frame
  // (whose source rectangle starts at the mask's corner) shows the same
  // shadow there as a whole frame, not one moved by the mask's corner.
  Image src = ShadowPicture();
  EffectRun run("umbrine", 0, {{"Feather", {2}}, {"Shadow Center", {110 + 7, 40 + 3}}, {"Opacity", {0.9}}});
  Image whole = RunEffect(src, run);
  ZevBitmap* mask = AllocBitmapZev(src.width, src.height, 8);
  ASSERT_NE(mask, nullptr);
  for (int y = 2; y < 78; ++y)
    for (int x = 1; x < 100; ++x) *ZevPixel(mask, x, y) = 255;
  run.mask = mask;
  Image masked = RunEffect(src, run);
  FreeBitmapZev(mask);
  // Clear pixels take the shadow colour only where the buffer reaches, and
  // the masked frame's buffer is smaller: colours are compared where the
  // result is not clear.
  for (int y = 2; y < 78; ++y)
    for (int x = 1; x < 100; ++x) {
      ASSERT_EQ(masked.at(x, y)[0], whole.at(x, y)[0]) << x << "," << y;
      if (whole.at(x, y)[0]) {
        ASSERT_EQ(std::memcmp(masked.at(x, y), whole.at(x, y), 4), 0) << x << "," << y;
      }
    }
}

TEST_F(DropShadow, CentredShadowShowsOnlyThroughTransparency) {
  Image src = ShadowPicture();
  Image out = RunEffect(src, {"umbrine"});
  for (size_t p = 0; p < src.px.size(); p += 4) {
    const uint8_t* s = &src.px[p];
    const uint8_t* o = &out.px[p];
    if (s[0] == 255 || s[0] == 0) {
      // Behind an opaque pixel nothing shows; a clear pixel takes the
      // shadow's own (zero) alpha and black.
      if (s[0] == 255) {
        ASSERT_EQ(std::memcmp(o, s, 4), 0);
      } else {
        ASSERT_TRUE(o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0) << p / 4;
      }
    } else {
      // Unblurred, fully opaque black shadow under itself: alpha grows.
      ASSERT_GE(o[0], s[0]);
    }
  }
}

TEST_F(DropShadow, OpacityZeroOnlyClearsTransparentPixels) {
  Image src = ShadowPicture();
  Image out = RunEffect(src, {"umbrine", 0, {{"Opacity", {0}}, {"Feather", {4}}, {"Shadow Color", {1, 0.5, 0}}}});
  for (size_t p = 0; p < src.px.size(); p += 4) {
    const uint8_t* s = &src.px[p];
    const uint8_t* o = &out.px[p];
    if (s[0] == 0) {
      const uint8_t want[] = {0, 255, 128, 0};
      ASSERT_EQ(std::memcmp(o, want, 4), 0) << p / 4;
    } else {
      ASSERT_EQ(std::memcmp(o, s, 4), 0) << p / 4;
    }
  }
}

TEST_F(DropShadow, BoundsGrowOnlyWithResize) {
  EffectInstance plain(Module("umbrine"), 0, 0, ZevRect{0, 0, 100, 50});
  EffectRecord* r = plain.record();
  r->pixelAspect = 1;
  r->outputRect = ZevRect{0, 0, 100, 50};
  ASSERT_TRUE(plain.Set("Feather", 3));
  EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
  EXPECT_EQ(r->outputRect.width, 100);  // no "Resize Image" without the capability

  EffectInstance fx(Module("umbrine"), 0, HOSTCAP_RESIZE, ZevRect{0, 0, 100, 50});
  r = fx.record();
  r->pixelAspect = 2;
  r->xScale = 1;
  r->yScale = 1;
  r->outputRect = ZevRect{0, 0, 100, 50};
  ASSERT_TRUE(fx.Set("Feather", 3));
  EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
  EXPECT_EQ(r->outputRect.width, 100);  // resize off
  ASSERT_TRUE(fx.Set("Resize Image", 1));
  double* centre = fx.Value("Shadow Center");
  centre[0] += 10;  // 10 right: 5 effect pixels at aspect 2
  centre[1] -= 4;
  EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
  // gx = gy = -6, so FloorIndex(gx) = -7 and CeilIndex(-gx) = 7; dx =
  // trunc(10 / 2 + 0.5) = 5, dy = trunc(-4 + 0.5) = -3. Left min(0, -7 + 5)
  // = -2, right max(100, 107 + 5) = 112; top min(0, -7 - 3) = -10, bottom
  // max(50, 57 - 3) = 54.
  EXPECT_EQ(r->outputRect.x, -2);
  EXPECT_EQ(r->outputRect.width, 114);
  EXPECT_EQ(r->outputRect.y, -10);
  EXPECT_EQ(r->outputRect.height, 64);
  // Far-off values are held, not overflowed.
  centre[0] = 1e300;
  r->outputRect = ZevRect{0, 0, 100, 50};
  EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
  EXPECT_GE(r->outputRect.width, 100);
}

TEST_F(DropShadow, HostileParametersFailCleanly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Image src = ShadowPicture();
  for (double v : {nan, inf, -inf, -1e300, 1e300, -3.0}) {
    EffectInstance::Report report;
    EffectRun run("umbrine", 0,
                  {{"Feather", {v}}, {"Opacity", {v}}, {"Shadow Center", {v, -v}}, {"Shadow Color", {v, v, 0.5}}});
    run.report = &report;
    RunEffect(src, run);
    EXPECT_GT(report.renderCalls, 0);
    // An aspect of 0 asks for an endless kernel: refused, not attempted.
    EffectRun flat("umbrine", 0, {{"Feather", {2}}});
    flat.aspect = 0;
    flat.report = &report;
    RunEffect(src, flat);
    EXPECT_GT(report.failedRenders, 0);
  }
  // Shadows no picture asks for are refused as out of memory, not
  // attempted: taps beyond any kernel, a buffer beyond one allocation, and
  // a blur whose work would take minutes.
  for (double aspect : {1e-4, 1e-3}) {
    EffectInstance::Report report;
    EffectRun huge("umbrine", 0, {{"Feather", {255}}});
    huge.aspect = aspect;
    huge.report = &report;
    RunEffect(src, huge);
    EXPECT_GT(report.failedRenders, 0);
  }
  EffectInstance::Report report;
  EffectRun tall("umbrine", 0, {{"Feather", {255}}});
  tall.yScale = 200;
  tall.report = &report;
  RunEffect(src, tall);
  EXPECT_GT(report.failedRenders, 0);
}

TEST_F(DropShadow, PassesAfterAFailedFirstPassWriteNothing) {
  Image src = ShadowPicture();
  ZevBitmap* s = ToBitmap(src);
  ZevBitmap* d = ToBitmap(src);
  EffectInstance fx(Module("umbrine"), 0, 0, ZevRect{0, 0, src.width, src.height});
  EffectRecord copy = *fx.record();
  copy.source = s;
  copy.destination = d;
  copy.area = copy.band = copy.sourceRect = ZevRect{0, 0, src.width, src.height};
  copy.pixelAspect = 1;
  for (int pass : {1, 2, 3, 4}) {
    copy.passIndex = pass;
    EXPECT_EQ(copy.renderEntry(&copy, EFFECT_RENDER), 0) << pass;
  }
  EXPECT_EQ(FromBitmap(d).px, src.px);
  fx.record()->renderEntry(fx.record(), EFFECT_FRAME_SETDOWN);
  FreeBitmapZev(s);
  FreeBitmapZev(d);
}

}  // namespace
