// The glow module (corvasse) through the module test host: registration and
// the parameters guarded by the host capability word, the channels it asks
// for, the unspread and spread glow, and the paths without an ID channel.
#include <algorithm>
#include <cmath>
#include <limits>

#include "module_test_support.h"

namespace {

using namespace module_test;

class Glow : public ModuleTest {};

// Object 7 is a disc in the middle, object 3 the rest; material 2 the left
// half. Coverage is full except on one column.
void SceneBuffers(GBuffers* g, int w, int h, bool coverage = false) {
  std::vector<uint16_t> object(size_t(w) * h);
  std::vector<uint8_t> material(size_t(w) * h), cover(size_t(w) * h, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double dx = x - w / 2.0, dy = y - h / 2.0;
      object[size_t(y) * w + x] = dx * dx + dy * dy < (h / 4.0) * (h / 4.0) ? 7 : 3;
      material[size_t(y) * w + x] = x < w / 2 ? 2 : 5;
      if (x == w / 2) cover[size_t(y) * w + x] = 100;
    }
  g->SetShorts(GB_OBJECT, w, h, object);
  g->SetBytes(GB_MATERIAL, w, h, material);
  if (coverage) g->SetBytes(GB_COVERAGE, w, h, cover);
}

TEST_F(Glow, RegistrationAndGuardedParameters) {
  EXPECT_TRUE(TestHost_Register(Module("corvasse"), 0).empty());
  std::vector<RegisteredEffect> r = TestHost_Register(Module("corvasse"), 0xFFFFFFFFu);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "3D Glow...");
  EXPECT_EQ(r[0].category, "3D Post");
  EXPECT_EQ(r[0].versionMajor, 1);
  EXPECT_EQ(r[0].versionMinor, 0);
  const std::vector<std::string> base = {"Preview",   "Radius",      "Intensity Boost",   "Extend into Mask",
                                         "Glow source", "Object ID", "Material ID", "Minimum Luminance", "Falloff"};
  EffectInstance plain(Module("corvasse"), 0, HOSTCAP_GBUFFERS, ZevRect{0, 0, 10, 10});
  EXPECT_EQ(Names(plain), base);
  EXPECT_EQ(Tags(Parameter(plain, "Falloff")).count(PTAG_CHANNEL_ID), 0u);
  EffectInstance resize(Module("corvasse"), 0, HOSTCAP_GBUFFERS | HOSTCAP_RESIZE, ZevRect{0, 0, 10, 10});
  std::vector<std::string> more = base;
  more.push_back("Resize Image");
  EXPECT_EQ(Names(resize), more);
  EXPECT_EQ(Tags(Parameter(resize, "Minimum Luminance")).at(PTAG_CHANNEL_ID), 8u);
  EXPECT_EQ(Tags(Parameter(resize, "Falloff")).at(PTAG_CHANNEL_ID), 9u);
  auto radius = Tags(Parameter(resize, "Radius"));
  EXPECT_EQ(radius.at(PTAG_MAX), 255u);
  EXPECT_EQ(radius.at(PTAG_SOFT_MAX), 31u);
  EXPECT_EQ(Tags(Parameter(resize, "Object ID")).at(PTAG_PICK_CHANNEL), uintptr_t(GB_OBJECT));
  EXPECT_EQ(Tags(Parameter(resize, "Material ID")).at(PTAG_PICK_CHANNEL), uintptr_t(GB_MATERIAL));
  EXPECT_STREQ(resize.record()->passPath, "chvh");
  EXPECT_EQ(*resize.Value("Extend into Mask"), 1.0);
  EXPECT_EQ(*resize.Value("Glow source"), 1.0);
}

TEST_F(Glow, NeedChannelsFollowTheSource) {
  EffectInstance fx(Module("corvasse"), 0, HOSTCAP_GBUFFERS, ZevRect{0, 0, 10, 10});
  struct Case {
    double source;
    int32_t bits;
    int answer;
  } cases[] = {{1, 0x44, 1}, {2, 0x42, 1}, {1.4, 0x44, 1}, {3, 0x40, 0}, {0, 0x40, 0}};
  for (const Case& c : cases) {
    fx.Set("Glow source", c.source);
    int32_t v = 0x100;  // the module ORs into the engine's preset
    EffectRecord* r = fx.record();
    r->queryCode = EFFECT_QUERY_GBUFFERS;
    r->queryValue = &v;
    EXPECT_EQ(r->renderEntry(r, EFFECT_QUERY), c.answer) << c.source;
    r->queryValue = nullptr;
    EXPECT_EQ(v, 0x100 | c.bits) << c.source;
  }
}

TEST_F(Glow, NoIdChannelMeansNoGlow) {
  Image src = TestPicture(40, 30, 2);
  Image prefill = Flat(40, 30, 9, 9, 9, 9);
  GBuffers g;
  SceneBuffers(&g, 40, 30);
  GBuffers onlyMaterial;
  onlyMaterial.SetBytes(GB_MATERIAL, 40, 30, std::vector<uint8_t>(40 * 30, 2));
  for (double extend : {0.0, 1.0}) {
    // Object IDs are asked for, but only materials are there.
    FxRun run{"corvasse", 0, HOSTCAP_GBUFFERS, {{"Radius", 3}, {"Extend into Mask", extend}, {"Object ID", 2}}, &onlyMaterial};
    run.prefill = &prefill;
    EXPECT_EQ(RunFrame(src, run).px, src.px) << extend;
    run.gbuffers = nullptr;
    EXPECT_EQ(RunFrame(src, run).px, src.px) << extend;
  }
}

TEST_F(Glow, UnspreadGlowBrightensTheMatchedPixels) {
  // Radius 0: the matched pixels, scaled by their luminance mask and
  // coverage (truncated), are laid over the picture inside the image.
  const int w = 24, h = 16;
  Image src = TestPicture(w, h, 6, true);
  GBuffers g;
  SceneBuffers(&g, w, h, true);
  Image out = RunFrame(src, FxRun{"corvasse", 0, HOSTCAP_GBUFFERS, {{"Extend into Mask", 0}, {"Object ID", 7}}, &g});
  int brighter = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = src.at(x, y);
      const uint8_t* o = out.at(x, y);
      double dx = x - w / 2.0, dy = y - h / 2.0;
      bool inside = dx * dx + dy * dy < (h / 4.0) * (h / 4.0);
      int cov = x == w / 2 ? 100 : 255;
      // The mask is 1 for any luminance above 0 with the defaults.
      bool lit = s[1] + s[2] + s[3] > 0;
      uint8_t glow[4];
      for (int c = 0; c < 4; ++c) glow[c] = inside && lit ? uint8_t(int(cov / 255.0 * s[c])) : 0;
      EXPECT_EQ(o[0], s[0]);
      for (int c = 1; c < 4; ++c) {
        int expect = s[c] < glow[c] ? int(s[c] + glow[0] / 255.0 * (glow[c] - s[c])) : s[c];
        ASSERT_EQ(o[c], expect) << x << "," << y << " " << c;
      }
      brighter += std::memcmp(o, s, 4) != 0;
    }
  // With full coverage a glow pixel equals its own source pixel, so only
  // the partly covered column can change.
  EXPECT_EQ(brighter, 0);
  // Extend on: the glow is laid over with its alpha.
  Image clear = Flat(w, h, 0, 0, 0, 0);
  for (int x = 0; x < w; ++x) std::memcpy(clear.at(x, h / 2), src.at(x, h / 2), 4);
  out = RunFrame(clear, FxRun{"corvasse", 0, HOSTCAP_GBUFFERS, {{"Object ID", 7}}, &g});
  EXPECT_EQ(std::memcmp(out.at(w / 2 + 1, h / 2), src.at(w / 2 + 1, h / 2), 4), 0);
  EXPECT_EQ(out.at(0, 0)[0], 0);
}

TEST_F(Glow, SpreadGlowExtendsIntoTheMask) {
  // A bright opaque disc of object 7 on a clear frame: with a radius the
  // glow reaches clear pixels round the disc, which gain alpha.
  const int w = 60, h = 40;
  Image src = Flat(w, h, 0, 0, 0, 0);
  GBuffers g;
  SceneBuffers(&g, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double dx = x - w / 2.0, dy = y - h / 2.0;
      if (dx * dx + dy * dy < (h / 4.0) * (h / 4.0)) std::memcpy(src.at(x, y), "\xff\xf0\xc0\x20", 4);
    }
  Image out = RunFrame(src, FxRun{"corvasse", 0, HOSTCAP_GBUFFERS, {{"Radius", 4}, {"Object ID", 7}}, &g});
  // A pixel a few columns right of the disc's edge.
  const uint8_t* p = out.at(w / 2 + h / 4 + 3, h / 2);
  EXPECT_GT(p[0], 0);
  EXPECT_LT(p[0], 255);
  EXPECT_EQ(p[1], 0xf0);  // the glow's colour: only the disc glows
  // Far away nothing shows.
  EXPECT_EQ(out.at(0, 0)[0], 0);
  // Inside only: clear pixels stay clear.
  Image inside = RunFrame(src, FxRun{"corvasse", 0, HOSTCAP_GBUFFERS,
                                     {{"Radius", 4}, {"Object ID", 7}, {"Extend into Mask", 0}}, &g});
  for (size_t i = 0; i < src.px.size(); i += 4) ASSERT_EQ(inside.px[i], src.px[i]);
}

// The glow source along a row is uniform when every column matches: each
// colour is divided by the sum of the whole kernel even at the row's ends,
// where fewer taps fall inside, so a flat row's glow darkens toward its
// ends (kept as the effect has always drawn it).
TEST_F(Glow, UniformRowDividesByTheWholeKernel) {
  const int w = 40, h = 13;
  Image src = Flat(w, h, 255, 100, 100, 100);
  GBuffers g;
  g.SetShorts(GB_OBJECT, w, h, std::vector<uint16_t>(w * h, 7));
  const double sigma = 2.0;
  const int r = 6;  // CeilIndex(2.5 x 2.0)
  std::vector<double> k(2 * r + 1);
  double total = 0;
  for (int i = -r; i <= r; ++i) total += k[i + r] = std::exp(-double(i) * i / (2 * sigma * sigma));
  auto factor = [&](int pos, int n) {
    double s = 0;
    for (int j = std::max(0, pos - r); j <= std::min(n - 1, pos + r); ++j) s += k[j - pos + r];
    return s / total;
  };
  // Inside only, with half the intensity boost: a grey glow byte G becomes
  // (G + 255) / 2, which is above the source's 100 and replaces it, so the
  // output shows the glow byte. The middle row's column window holds the
  // whole kernel, so there the glow is the row's.
  Image out = RunFrame(src, FxRun{"corvasse", 0, HOSTCAP_GBUFFERS,
                                  {{"Radius", sigma}, {"Object ID", 7}, {"Extend into Mask", 0}, {"Intensity Boost", 0.5}},
                                  &g});
  for (int x : {0, 1, 2, 6, w / 2, w - 1}) {
    int glow = int(100 * factor(x, w) + 0.5);
    const uint8_t* p = out.at(x, h / 2);
    EXPECT_EQ(p[0], 255);
    for (int c = 1; c < 4; ++c) EXPECT_EQ(p[c], int((glow + 255) / 2.0)) << x;
  }
  EXPECT_LT(out.at(0, h / 2)[1], out.at(w / 2, h / 2)[1]);
}

TEST_F(Glow, WeightOf255KeepsFullAlpha) {
  // A row mixing one opaque glow pixel (weight 255) with clear ones is not
  // uniform; the opaque pixel keeps glow alpha 255, its neighbours less.
  const int w = 21, h = 1;
  Image src = Flat(w, h, 0, 0, 0, 0);
  std::memcpy(src.at(10, 0), "\xff\xff\xff\xff", 4);
  GBuffers g;
  g.SetShorts(GB_OBJECT, w, h, std::vector<uint16_t>(w * h, 1));
  Image out = RunFrame(src, FxRun{"corvasse", 0, HOSTCAP_GBUFFERS, {{"Radius", 2}, {"Object ID", 1}}, &g});
  EXPECT_EQ(out.at(10, 0)[0], 255);
  EXPECT_GT(out.at(11, 0)[0], 0);
  EXPECT_LT(out.at(11, 0)[0], 255);
  EXPECT_EQ(out.at(11, 0)[0], out.at(9, 0)[0]);
}

TEST_F(Glow, BoundsOnlyWithResizeAndExtend) {
  EffectInstance fx(Module("corvasse"), 0, HOSTCAP_GBUFFERS | HOSTCAP_RESIZE, ZevRect{0, 0, 100, 50});
  EffectRecord* r = fx.record();
  r->pixelAspect = 2.0;
  fx.Set("Radius", 2.5);
  struct Case {
    double resize, extend;
    ZevRect expect;
  } cases[] = {{0, 1, {0, 0, 100, 50}}, {1, 0, {0, 0, 100, 50}}, {1, 1, {-3, -6, 106, 62}}};
  for (const Case& c : cases) {
    fx.Set("Resize Image", c.resize);
    fx.Set("Extend into Mask", c.extend);
    r->outputRect = ZevRect{0, 0, 100, 50};
    EXPECT_EQ(r->renderEntry(r, EFFECT_BOUNDS), 1);
    EXPECT_EQ(r->outputRect.x, c.expect.x);
    EXPECT_EQ(r->outputRect.y, c.expect.y);
    EXPECT_EQ(r->outputRect.width, c.expect.width);
    EXPECT_EQ(r->outputRect.height, c.expect.height);
  }
}

// The glow worked out from its formulas, one step after the other: the glow
// source laid out in the area (empty columns before and after the source
// row, rows without a source row clear), spread along rows and down columns
// through unnormalised Gaussian taps, then laid over the source.
struct GlowSums {
  double radius = 0, extend = 1, boost = 0;
  uint16_t id = 7;

  static double Round(double v) { return std::trunc(v + 0.5); }

  static std::vector<double> Taps(double sigma, int* r) {
    *r = sigma > 0 ? int(std::trunc(2.5 * sigma)) + 1 : 0;
    std::vector<double> k(size_t(2 * *r + 1));
    for (int i = -*r; i <= *r; ++i) k[size_t(i + *r)] = std::exp(-double(i) * i / (2 * sigma * sigma));
    return k;
  }

  // n positions of weight and three premultiplied colours into pixels
  // `step` bytes apart.
  static void Spread(const std::vector<double>& q, int n, uint8_t* out, int step, const std::vector<double>& k, int r) {
    bool uniform = true;
    for (int i = 1; i < n; ++i) uniform &= q[size_t(i) * 4] == q[0];
    const double w0 = q[0];
    double total = 0;
    for (double t : k) total += t;
    for (int i = 0; i < n; ++i) {
      uint8_t* px = out + i * step;
      if (uniform && w0 == 0) {
        std::memset(px, 0, 4);
        continue;
      }
      double sum[4] = {0, 0, 0, 0}, top = 0;
      for (int j = std::max(0, i - r); j <= std::min(n - 1, i + r); ++j)
        for (int c = 0; c < 4; ++c) {
          const double v = k[size_t(j - i + r)] * q[size_t(j) * 4 + c];
          sum[c] += v;
          if (c == 0) top = std::max(top, v);
        }
      if (uniform) {
        px[0] = uint8_t(Round(w0));
        for (int c = 1; c < 4; ++c) px[c] = uint8_t(Round(sum[c] / (total * w0)));
        continue;
      }
      px[0] = q[size_t(i) * 4] == 255 ? 255 : uint8_t(Round(top));
      if (sum[0] > 0)
        for (int c = 1; c < 4; ++c) px[c] = uint8_t(Round(sum[c] / sum[0]));
    }
  }

  // The source lies in a W x H area at (ox, oy), both zero or negative; ids
  // (the source's size) is null when the frame has no object IDs.
  Image Run(const Image& src, const std::vector<uint16_t>* ids, int W, int H, int ox, int oy) const {
    auto source = [&](int x, int y) -> const uint8_t* {
      static const uint8_t clear[4] = {0, 0, 0, 0};
      const int sx = x + ox, sy = y + oy;
      return sx >= 0 && sx < src.width && sy >= 0 && sy < src.height ? src.at(sx, sy) : clear;
    };
    auto matched = [&](int x, int y) {
      const int sx = x + ox, sy = y + oy;
      return ids && sx >= 0 && sx < src.width && sy >= 0 && sy < src.height && (*ids)[size_t(sy) * src.width + sx] == id;
    };
    // Minimum luminance and falloff 0: any colour above black counts whole.
    auto mask = [](const uint8_t* p, bool inclusive) { return p[1] + p[2] + p[3] > 0 || inclusive ? 1.0 : 0.0; };
    int rx, ry;
    const std::vector<double> kx = Taps(radius, &rx), ky = Taps(radius, &ry);
    Image glow = Flat(W, H, 0, 0, 0, 0);
    std::vector<double> q;
    for (int y = 0; y < H && ids; ++y) {
      if (y + oy < 0 || y + oy >= src.height) continue;  // no source row: clear
      q.assign(size_t(W) * 4, 0);
      for (int x = 0; x < W; ++x) {
        if (!matched(x, y)) continue;
        const uint8_t* p = source(x, y);
        if (rx == 0) {
          for (int c = 0; c < 4; ++c) glow.at(x, y)[c] = uint8_t(std::trunc(mask(p, true) * 255 / 255 * p[c]));
          continue;
        }
        const double w = p[0] * mask(p, false) * 255 / 255;
        q[size_t(x) * 4] = w;
        for (int c = 1; c < 4; ++c) q[size_t(x) * 4 + c] = w * p[c];
      }
      if (rx) Spread(q, W, glow.at(0, y), 4, kx, rx);
    }
    for (int x = 0; x < W && ry; ++x) {
      q.assign(size_t(H) * 4, 0);
      for (int y = 0; y < H; ++y)
        for (int c = 0; c < 4; ++c) q[size_t(y) * 4 + c] = glow.at(x, y)[0] * (c ? glow.at(x, y)[c] : 1.0);
      Spread(q, H, glow.at(x, 0), W * 4, ky, ry);
    }
    Image out(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t* g = glow.at(x, y);
        const uint8_t* s = source(x, y);
        uint8_t* o = out.at(x, y);
        double colour[3] = {double(g[1]), double(g[2]), double(g[3])};
        if (boost >= 0.001) {
          const double j = std::max({colour[0], colour[1], colour[2]});
          for (double& c : colour) c = j >= 0.001 ? c + boost * (c * 255 / j - c) : c + boost * (255 - c);
        }
        std::memcpy(o, s, 4);
        if (extend == 0) {
          for (int c = 1; c < 4; ++c)
            if (s[c] < colour[c - 1]) o[c] = uint8_t(std::trunc(s[c] + (g[0] / 255.0) * (colour[c - 1] - s[c])));
          continue;
        }
        if (g[0] == 0) continue;
        const double a = s[0] / 255.0, b = g[0] / 255.0, C = 1 / (a + b - a * b), D = a * C, E = b * C;
        o[0] = uint8_t(255 - (255 - g[0]) * (255 - s[0]) / 255);
        for (int c = 1; c < 4; ++c)
          o[c] = uint8_t(colour[c - 1] > s[c] ? Round(s[c] + (colour[c - 1] - s[c]) * E)
                                              : Round(colour[c - 1] + (s[c] - colour[c - 1]) * D));
      }
    return out;
  }
};

// A 30 x 20 source in a 40 x 30 area at (-5, -4): five empty columns on
// either side of each source row, four rows above and six below without a
// source row. Object 7 runs along the source's left, top and bottom edges,
// so the spread glow reaches into the empty columns and rows.
TEST_F(Glow, AnAreaLargerThanTheSourceLaysTheSourceOutInIt) {
  const int sw = 30, sh = 20, W = 40, H = 30, ox = -5, oy = -4;
  Image src = TestPicture(sw, sh, 31);
  std::vector<uint16_t> ids(size_t(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) ids[size_t(y) * sw + x] = x < 8 || y < 4 || y >= 17 ? 7 : 3;
  GBuffers objects;
  objects.SetShorts(GB_OBJECT, sw, sh, ids);
  const Image prefill = Flat(W, H, 9, 9, 9, 9);  // every pixel is written
  struct Case {
    bool withIds;
    double radius, extend, boost;
  } cases[] = {
      {false, 0, 1, 0}, {false, 0, 0, 0}, {false, 3, 1, 0}, {false, 3, 0, 0}, {true, 0, 1, 0},
      {true, 0, 0, 0},  {true, 2, 1, 0},  {true, 2, 0, 0},  {true, 1.5, 1, 0.4}, {true, 2, 0, 0.4},
  };
  for (const Case& c : cases) {
    FxRun run{"corvasse", 0, HOSTCAP_GBUFFERS,
              {{"Radius", c.radius}, {"Extend into Mask", c.extend}, {"Intensity Boost", c.boost}, {"Object ID", 7}},
              c.withIds ? &objects : nullptr};
    run.prefill = &prefill;
    run.areaWidth = W;
    run.areaHeight = H;
    run.sourceOffsetX = ox;
    run.sourceOffsetY = oy;
    Image out = RunFrame(src, run);
    GlowSums sums;
    sums.radius = c.radius;
    sums.extend = c.extend;
    sums.boost = c.boost;
    Image want = sums.Run(src, c.withIds ? &ids : nullptr, W, H, ox, oy);
    ASSERT_EQ(out.px.size(), want.px.size());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        ASSERT_EQ(std::memcmp(out.at(x, y), want.at(x, y), 4), 0)
            << "ids " << c.withIds << " radius " << c.radius << " extend " << c.extend << " boost " << c.boost
            << " at " << x << "," << y << ": " << int(out.at(x, y)[0]) << " " << int(out.at(x, y)[1]) << " vs "
            << int(want.at(x, y)[0]) << " " << int(want.at(x, y)[1]);
  }
}

TEST_F(Glow, SameBytesForEveryWorkerCount) {
  Image src = TestPicture(700, 45, 12);
  GBuffers g;
  SceneBuffers(&g, 700, 45, true);
  for (double extend : {0.0, 1.0}) {
    FxRun run{"corvasse", 0, HOSTCAP_GBUFFERS,
              {{"Radius", 3}, {"Object ID", 7}, {"Extend into Mask", extend}, {"Intensity Boost", 0.4}}, &g};
    SetProcessorsZev(1);
    Image one = RunFrame(src, run);
    for (int n : {2, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(RunFrame(src, run).px, one.px) << extend << " " << n;
    }
  }
}

}  // namespace
