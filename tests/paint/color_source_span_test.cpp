// The span forms of the colour sources (gradient rows, clone-source rows
// composited by the whole-row paths) against the per-pixel form, where each
// pixel goes through the source's plot function and the draw mode's kernel:
// every gradient type and clone source, over draw modes with and without row
// paths, edit channels, masks, opacities, span coverages, coverage bytes,
// spans clipped by the frame and spans of part of a row, rotated geometry,
// pixel aspects 1 and 0.9, field rendering, on every instruction set this
// processor has and for several forced processor counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "clone_source_paint.h"
#include "clone_spans.h"
#include "color_rows.h"
#include "draw_mode.h"
#include "edit_channel.h"
#include "frame_fill_shape.h"
#include "gradient_paint.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "pixel_spans.h"
#include "pixel_writers.h"
#include "selection_mask.h"
#include "span_forms.h"
#include "test_random.h"
#include "utilities.h"
#include "zev_clip.h"
#include "zev_mp.h"

namespace {

// Wider than one piece of a row form (256 pixels), and not a whole number
// of vectors.
const int kWidth = 283, kHeight = 9;

struct SourceCase {
  const char* name;
  int source;        // COLOR_GRADIENT .. COLOR_CLONE_ALIGNED
  int type;          // gradient type
  double sx, sy, ex, ey, angle;  // gradient end points and radial angle
  double aspect;     // pixel aspect of the clip
  double cloneX, cloneY, anchorX, anchorY, scale;  // clone offset, anchor, document scale
};

const SourceCase kSources[] = {
    {"linear", COLOR_GRADIENT, GRADIENT_LINEAR, 10, 5, 250, 30, 0, 1.0, 0, 0, 0, 0, 1},
    {"linear steep, aspect 0.9", COLOR_GRADIENT, GRADIENT_LINEAR, 290, 2, 240, 60, 0, 0.9, 0, 0, 0, 0, 1},
    {"linear, equal end points", COLOR_GRADIENT, GRADIENT_LINEAR, 40, 4, 40, 4, 0, 1.0, 0, 0, 0, 0, 1},
    // Sums along a row beyond 32 bits.
    {"linear, nearly equal end points", COLOR_GRADIENT, GRADIENT_LINEAR, 40, 4, 40.001, 4.0005, 0, 1.0, 0, 0, 0, 0, 1},
    {"radial", COLOR_GRADIENT, GRADIENT_RADIAL, 150, 10, 260, 30, 0.4, 1.0, 0, 0, 0, 0, 1},
    {"radial rotated, aspect 0.9", COLOR_GRADIENT, GRADIENT_RADIAL, 100, 3, 140, 12, 2.0, 0.9, 0, 0, 0, 0, 1},
    // Scales a float holds only in part, and not at all.
    {"radial, radius 1e-7", COLOR_GRADIENT, GRADIENT_RADIAL, 150.3, 4.2, 150.3 + 1e-7, 4.2 + 1e-7, 0.4, 1, 0, 0, 0, 0,
     1},
    {"radial, radius 1e-16", COLOR_GRADIENT, GRADIENT_RADIAL, 0.5, 0.25, 0.5 + 1e-16, 0.25 + 1e-16, 0.4, 1, 0, 0, 0, 0,
     1},
    {"angular", COLOR_GRADIENT, GRADIENT_ANGULAR, 120, 11, 300, -40, 0, 1.0, 0, 0, 0, 0, 1},
    {"angular on the pixel grid, aspect 0.9", COLOR_GRADIENT, GRADIENT_ANGULAR, 100, 4, 200, 4, 0, 0.9, 0, 0, 0, 0, 1},
    {"spiral", COLOR_GRADIENT, GRADIENT_SPIRAL, 150, 12, 170, 15, 0, 1.0, 0, 0, 0, 0, 1},
    {"spiral rotated, aspect 0.9", COLOR_GRADIENT, GRADIENT_SPIRAL, 60, 2, 20, 80, 0, 0.9, 0, 0, 0, 0, 1},
    // Hundreds of turns across the frame, then millions.
    {"spiral of many turns", COLOR_GRADIENT, GRADIENT_SPIRAL, 140, 4, 140.3, 4.2, 0, 1.0, 0, 0, 0, 0, 1},
    {"spiral of a million turns", COLOR_GRADIENT, GRADIENT_SPIRAL, 140, 4, 140, 4 + 1e-4, 0, 0.9, 0, 0, 0, 0, 1},
    {"rub through", COLOR_RUB_THROUGH, 0, 0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1},
    {"clone, whole pixels", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 7, -3, 2, 1, 1},
    {"clone, sub-pixel", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 10.25, -3.5, 0, 0, 1},
    {"clone, far outside", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 1e30, 0, 0, 0, 1},
    {"clone aligned, half scale", COLOR_CLONE_ALIGNED, 0, 0, 0, 0, 0, 0, 1.0, 3.3, 1.7, 1.5, -2, 0.5},
    {"clone aligned, whole pixels", COLOR_CLONE_ALIGNED, 0, 0, 0, 0, 0, 0, 1.0, -20, 2, 4, 2, 1},
};

enum Operation { OP_SPAN_FULL, OP_SPAN_PART, OP_COVERAGE };

struct PaintCase {
  int mode, editChannel, preserveAlpha;
  bool masked;
  double opacity;
  Operation op;
  bool fields;
};

class ColorSourceSpanTest : public ::testing::Test {
 protected:
  ColorSourceSpanTest() : doc_(kWidth, kHeight) {
    std::memset(&clip_, 0, sizeof clip_);
    doc_.doc()->clip = &clip_;
    gradient_ = Gradient_New(nullptr);
    // Colour and opacity keys that reach every alpha from 0 to 255.
    const double red[4] = {1, 0.1, 0, 0}, green[4] = {0.2, 0.9, 0.3, 0}, blue[4] = {0, 0.2, 1, 0};
    Gradient_AddColorKey(gradient_, 0.05, red);
    Gradient_AddColorKey(gradient_, 0.5, green);
    Gradient_AddColorKey(gradient_, 0.9, blue);
    Gradient_AddOpacityKey(gradient_, 0.0, 0.3);
    Gradient_AddOpacityKey(gradient_, 0.3, 0.0);
    Gradient_AddOpacityKey(gradient_, 0.6, 1.0);
    Gradient_AddOpacityKey(gradient_, 1.0, 0.3);
    opaqueGradient_ = Gradient_New(nullptr);
    Gradient_AddColorKey(opaqueGradient_, 0.05, red);
    Gradient_AddColorKey(opaqueGradient_, 0.5, green);
    Gradient_AddColorKey(opaqueGradient_, 0.9, blue);
    clone_ = CloneSource_New();
    clone_->source = doc_.doc();
    uint32_t s = 12345;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint32_t v = NextRandom(&s);
        // Whole runs of opaque and of clear pixels as well as mixed ones.
        if (x % 64 < 16) v |= 0xff000000u;
        if (x % 64 >= 56) v &= 0x00ffffffu;
        doc_.SetPixel(x, y, v);
      }
    initial_ = doc_.WorkBytes();
    coverage_.resize(size_t(kWidth + 8) * kHeight);
    for (size_t i = 0; i < coverage_.size(); ++i) {
      const uint32_t v = NextRandom(&s);
      coverage_[i] = (i / 40) % 3 == 0 ? 255 : (i / 40) % 3 == 1 ? uint8_t(v >> 8) : (v & 1 ? 0 : uint8_t(v >> 16));
    }
    // Rows wholly covered, which weigh as coverage 1.
    for (int y = 2; y < kHeight; y += 3) std::memset(&coverage_[size_t(y) * (kWidth + 8)], 255, kWidth + 8);
  }
  ~ColorSourceSpanTest() override {
    PixelSpans_ResetIsa();
    SetProcessorsZev(0);
    Mask_FreeAll(doc_.doc());
    ResetPaintState(DRAW_PAINT);
    CloneSource_Free(clone_);
    CloneSource_FreeCache();
    Gradient_Free(gradient_);
    Gradient_Free(opaqueGradient_);
    doc_.doc()->clip = nullptr;
    doc_.doc()->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
    CurrentField = 0;
  }

  void Restore() {
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(ZevPixel(doc_.work(), 0, y), &initial_[size_t(y) * kWidth * 4], size_t(kWidth) * 4);
  }

  void SetMask(bool masked) {
    Mask_FreeAll(doc_.doc());
    if (!masked) return;
    SelectionMask* m = Mask_New();
    ASSERT_NE(m, nullptr);
    uint32_t s = 99;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) *ZevPixel(m->bitmap, x, y) = x % 50 < 10 ? 255 : uint8_t(NextRandom(&s));
  }

  // The painting state and the colour source, the pipeline built on the
  // instruction set in force.
  void Prepare(const SourceCase& sc, const PaintCase& pc) {
    Restore();
    ResetPaintState(pc.mode, sc.source, pc.editChannel, pc.preserveAlpha);
    g_Paint.opacity = pc.opacity;
    g_Paint.strength = 0.7;
    Document* d = doc_.doc();
    clip_.pixelAspect = sc.aspect;
    d->xScale = d->yScale = sc.scale;
    if (sc.source == COLOR_GRADIENT) {
      Gradient* g = opaqueRamp_ ? opaqueGradient_ : gradient_;
      g->type = sc.type;
      Gradient_BuildRamp(g, sc.sx, sc.sy, sc.ex, sc.ey, sc.angle);
    } else {
      clone_->sourceX = sc.cloneX;
      clone_->sourceY = sc.cloneY;
      clone_->flags = CLONE_ANCHOR_TIME_SET;
      CloneSource_Fetch(clone_);
      clone_->anchorX = sc.anchorX;
      clone_->anchorY = sc.anchorY;
      clone_->flags |= CLONE_ANCHOR_SET;
    }
    if (pc.fields) {
      d->flags |= DOC_RENDERING_FIELDS;
      CurrentField = 1;
    } else {
      d->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
      CurrentField = 0;
    }
  }

  std::vector<uint8_t> Paint(const SourceCase& sc, const PaintCase& pc) {
    Prepare(sc, pc);
    for (int y = 0; y < kHeight; ++y) {
      PlotColor c = {0.3, 0.6, 0.9, 1.0, 0.7};
      const uint8_t* cov = &coverage_[size_t(y) * (kWidth + 8)];
      switch (pc.op) {
        case OP_SPAN_FULL:  // from outside the frame on the left to past its right edge
          DrawMode_PlotSpan(-5, y, kWidth + 9, &c);
          break;
        case OP_SPAN_PART:  // part of a row, at part coverage
          c.coverage = 0.55;
          DrawMode_PlotSpan(37 + y, y, 200 - 3 * y, &c);
          break;
        case OP_COVERAGE:
          DrawMode_PlotCoverageSpan(-3, y, kWidth + 5, &c, cov);
          break;
      }
    }
    return doc_.WorkBytes();
  }

  // Paints the case through the per-pixel form (no row paths, so every pixel
  // goes through the plot function), then through every row form the
  // machine has, and expects the per-pixel form's bytes; what names the case.
  void ExpectEveryFormGivesThePerPixelBytes(const SourceCase& sc, const PaintCase& pc, const std::string& what) {
    SetMask(pc.masked);
    ASSERT_TRUE(PixelSpans_ForceIsa(SPAN_ISA_NONE));
    const std::vector<uint8_t> expected = Paint(sc, pc);
    for (const SpanForm& isa : SpanForms()) {
      if (isa.isa == SPAN_ISA_NONE) continue;
      ASSERT_TRUE(ForceSpanForm(isa));
      EXPECT_EQ(Paint(sc, pc), expected) << what << " isa " << isa;
    }
  }

  PaintDocument doc_;
  ZevClip clip_;
  Gradient* gradient_ = nullptr;
  Gradient* opaqueGradient_ = nullptr;  // colour keys only: every alpha 255
  bool opaqueRamp_ = false;
  CloneSourceRecord* clone_ = nullptr;
  std::vector<uint8_t> initial_, coverage_;
};

TEST_F(ColorSourceSpanTest, SpanFormsGiveThePerPixelFormsBytes) {
  const int modes[] = {DRAW_PAINT, DRAW_MULTIPLY, DRAW_SCREEN, DRAW_ADDITIVE};
  const int channels[][2] = {{EDIT_RGBA, 0}, {EDIT_RGBA, 1}, {EDIT_RGB, 0}, {EDIT_RED, 0}};
  int k = 0;
  for (const SourceCase& sc : kSources)
    for (int mode : modes)
      for (auto& ch : channels) {
        ++k;
        const PaintCase pc = {mode, ch[0], ch[1], k % 2 == 1, k % 3 == 0 ? 0.6 : 1.0, Operation(k % 3), k % 7 == 0};
        std::ostringstream what;
        what << sc.name << ", mode " << mode << " channel " << ch[0] << " preserve " << ch[1] << " masked "
             << pc.masked << " opacity " << pc.opacity << " op " << pc.op << " fields " << pc.fields;
        ExpectEveryFormGivesThePerPixelBytes(sc, pc, what.str());
      }
  PixelSpans_ResetIsa();
}

// Opaque ramps painted over RGBA at whole coverage and full opacity go
// straight into the frame, whole rows at a time; every other case (a mask,
// an opacity or coverage below 1, preserved alpha, another mode) composites.
TEST_F(ColorSourceSpanTest, OpaqueRampsGiveThePerPixelFormsBytes) {
  opaqueRamp_ = true;
  const PaintCase cases[] = {
      {DRAW_PAINT, EDIT_RGBA, 0, false, 1.0, OP_SPAN_FULL, false},
      {DRAW_PAINT, EDIT_RGBA, 0, false, 1.0, OP_SPAN_FULL, true},
      {DRAW_PAINT, EDIT_RGBA, 0, false, 1.0, OP_COVERAGE, false},
      {DRAW_PAINT, EDIT_RGBA, 0, false, 1.0, OP_SPAN_PART, false},
      {DRAW_PAINT, EDIT_RGBA, 0, true, 1.0, OP_SPAN_FULL, false},
      {DRAW_PAINT, EDIT_RGBA, 0, false, 0.6, OP_SPAN_FULL, false},
      {DRAW_PAINT, EDIT_RGBA, 1, false, 1.0, OP_SPAN_FULL, false},
      {DRAW_MULTIPLY, EDIT_RGBA, 0, false, 1.0, OP_SPAN_FULL, false},
  };
  for (const SourceCase& sc : kSources) {
    if (sc.source != COLOR_GRADIENT) continue;
    for (const PaintCase& pc : cases) {
      std::ostringstream what;
      what << sc.name << ", mode " << pc.mode << " preserve " << pc.preserveAlpha << " masked " << pc.masked
           << " opacity " << pc.opacity << " op " << pc.op << " fields " << pc.fields;
      ExpectEveryFormGivesThePerPixelBytes(sc, pc, what.str());
    }
  }
  // The first case did go straight into the frame.
  ASSERT_TRUE(PixelSpans_ForceIsa(PixelSpans_BestIsa()));
  SetMask(false);
  Prepare(kSources[0], cases[0]);
  PixelTarget t;
  ASSERT_TRUE(PixelTarget_Load(t));
  SpanArgs a = {};
  a.target = &t;
  a.count = kWidth;
  EXPECT_TRUE(GradientSample_Span(a, DRAW_PAINT, EDITSET_RGBA, 1.0));
  EXPECT_FALSE(GradientSample_Span(a, DRAW_PAINT, EDITSET_RGBA, 0.5));
  PixelSpans_ResetIsa();
}

// The frame fill's bands on 1, 3 and 8 processors give the bytes of the
// per-pixel form on one.
TEST_F(ColorSourceSpanTest, FrameFillsAreTheSameForEveryProcessorCount) {
  ZevRectT<long> rect;
  rect.SetRB(0, 0, kWidth - 1, kHeight - 1);
  for (const SourceCase& sc : kSources) {
    const PaintCase pc = {DRAW_PAINT, EDIT_RGBA, 0, false, 1.0, OP_SPAN_FULL, false};
    ASSERT_TRUE(PixelSpans_ForceIsa(SPAN_ISA_NONE));
    SetProcessorsZev(1);
    Prepare(sc, pc);
    MPForkZev(FrameFillShape_BandWorker, &rect, FrameFillShape_TaskCount(&rect));
    const std::vector<uint8_t> expected = doc_.WorkBytes();
    if (sc.cloneX < 1e20) {
      EXPECT_NE(expected, initial_) << sc.name << " paints nothing";
    }
    PixelSpans_ResetIsa();
    for (int processors : {1, 3, 8}) {
      SetProcessorsZev(processors);
      Prepare(sc, pc);
      MPForkZev(FrameFillShape_BandWorker, &rect, FrameFillShape_TaskCount(&rect));
      EXPECT_EQ(doc_.WorkBytes(), expected) << sc.name << ", " << processors << " processors";
    }
  }
}

// The one-pass clone composites (and the pixels they leave to the plot
// function) against the per-pixel form, on every instruction set, with and
// without the AVX-512 forms: offsets in whole 2^-20ths and others (whose
// positions are checked one by one), fractions that put many composites of
// smooth ramps exactly on a half, weights too small for the lanes,
// Clone Aligned at half scale, every draw mode and channel set with row
// paths, masks, opacities, span coverages and coverage bytes.
TEST_F(ColorSourceSpanTest, OnePassCloneCompositesGiveThePerPixelFormsBytes) {
  const SourceCase cases[] = {
      {"clone 10.25, -3.5", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 10.25, -3.5, 0, 0, 1},
      {"clone 0.5, 0.5", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 0.5, 0.5, 0, 0, 1},
      {"clone -0.75, -0.125 from 0.5", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, -0.75, -0.125, 0.5, 0.5, 1},
      {"clone 3.3, 1.7 from 1.5, -2", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 3.3, 1.7, 1.5, -2, 1},
      {"clone 7.9999999, 2.0000001", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 7.9999999, 2.0000001, 0, 0, 1},
      {"clone 1e-13, 0.25", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 1e-13, 0.25, 0, 0, 1},
      {"clone 0.0004, 0.7", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, 0.0004, 0.7, 0, 0, 1},
      {"clone aligned, half scale", COLOR_CLONE_ALIGNED, 0, 0, 0, 0, 0, 0, 1.0, 3.3, 1.7, 1.5, -2, 0.5},
      {"clone aligned 2.5, 1.75", COLOR_CLONE_ALIGNED, 0, 0, 0, 0, 0, 0, 1.0, 2.5, 1.75, 4, 2, 1},
  };
  const int modes[] = {DRAW_PAINT, DRAW_MULTIPLY, DRAW_SCREEN};
  const int channels[][2] = {{EDIT_RGBA, 0}, {EDIT_RGBA, 1}, {EDIT_RGB, 0}};
  for (int content = 0; content < 2; ++content) {
    if (content == 1) {
      // Ramps: many bilinear colours lie on halves of bytes.
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          doc_.SetPixel(x, y, uint32_t(128 + (x & 127)) << 24 | uint32_t(x & 255) << 16 | uint32_t(y * 37 & 255) << 8 |
                                  uint32_t((x + y) & 255));
      initial_ = doc_.WorkBytes();
    }
    int k = 0;
    for (const SourceCase& sc : cases)
      for (int mode : modes)
        for (auto& ch : channels)
          for (int variant = 0; variant < 2; ++variant) {
            ++k;
            const PaintCase pc = {mode, ch[0], ch[1], variant == 1, k % 3 == 0 ? 0.6 : 1.0, Operation(k % 3), false};
            std::ostringstream what;
            what << sc.name << ", content " << content << " mode " << mode << " channel " << ch[0] << " preserve "
                 << ch[1] << " masked " << pc.masked << " opacity " << pc.opacity << " op " << pc.op;
            ExpectEveryFormGivesThePerPixelBytes(sc, pc, what.str());
          }
  }
  PixelSpans_AllowAvx512(true);
  PixelSpans_ResetIsa();
}

// Opaque sources at whole weight, whose spans take the double lanes where
// every word they read is opaque and the float lanes where one is not:
// sources that run off the cache on the left and on the right and have
// clear or translucent columns (one, and several side by side) near the
// ends and the middle of the spans' pieces give the per-pixel form's bytes
// on every instruction set.
TEST_F(ColorSourceSpanTest, OpaqueCloneRunsAroundClearWordsGiveThePerPixelFormsBytes) {
  struct Hole {
    int from, to;  // columns, to inclusive
    uint32_t alpha;
  };
  const std::vector<std::vector<Hole>> holes = {
      {}, {{40, 43, 0}}, {{130, 130, 128}}, {{1, 1, 0}, {250, 258, 0}}, {{254, 254, 200}, {279, 282, 0}}};
  const double offsets[][2] = {{10.25, -3.5}, {-6.5, 0.25}, {0.5, 0.5}, {-0.75, 2.5}, {3.3, 1.7}};
  for (size_t h = 0; h < holes.size(); ++h) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint32_t a = 255;
        for (const Hole& hole : holes[h])
          if (x >= hole.from && x <= hole.to) a = hole.alpha;
        doc_.SetPixel(x, y, a << 24 | (uint32_t(x * 7 + y) & 255) | (uint32_t(y * 5 + x * 3) & 255) << 8 |
                                (uint32_t(x * 11) & 255) << 16);
      }
    initial_ = doc_.WorkBytes();
    for (const auto& o : offsets) {
      const SourceCase sc = {"opaque", COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0, o[0], o[1], 0, 0, 1};
      const PaintCase pc = {DRAW_PAINT, EDIT_RGBA, 0, false, 1.0, OP_SPAN_FULL, false};
      std::ostringstream what;
      what << "holes " << h << " offset " << o[0] << ", " << o[1];
      ExpectEveryFormGivesThePerPixelBytes(sc, pc, what.str());
    }
  }
  PixelSpans_AllowAvx512(true);
  PixelSpans_ResetIsa();
}

// Random clone offsets (whole 2^-4ths, which put many composites of ramps
// exactly on a half, and any fraction), anchors, opacities and masks over
// random ramps, opaque ramps and random pixels: the one-pass composites,
// the pixels they leave to the double lanes (mostly Paint over RGBA; over
// opaque ramps runs of them) and the opaque rows at whole weight, which
// take the double lanes throughout, give the per-pixel form's bytes on
// every instruction set.
TEST_F(ColorSourceSpanTest, RandomCloneOffsetsGiveThePerPixelFormsBytes) {
  TestLcg r{2024};
  for (int round = 0; round < 48; ++round) {
    const int sx = int(r.Next() % 9), sy = int(r.Next() % 9), sa = 1 + int(r.Next() % 3);
    const bool noisy = round % 4 == 3, opaque = round % 4 == 1 || round % 4 == 2;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t a = noisy ? (r.Next() >> 8) & 255 : opaque ? 255u : uint32_t(96 + ((x * sa + y) & 127));
        const uint32_t v = noisy ? r.Next()
                                 : (uint32_t(x * sx + y) & 255) | ((uint32_t(y * sy + x * 3) << 8) & 0xFF00) |
                                       ((uint32_t(x * (sx + sy)) << 16) & 0xFF0000);
        doc_.SetPixel(x, y, a << 24 | (v & 0xFFFFFF));
      }
    initial_ = doc_.WorkBytes();
    const auto offset = [&] {
      const double whole = double(int(r.Next() % 21) - 10);
      return whole + (r.Next() % 3 ? int(r.Next() % 16) / 16.0 : r.Unit53());
    };
    const bool aligned = round % 5 == 4;
    const SourceCase sc = {"random", aligned ? COLOR_CLONE_ALIGNED : COLOR_CLONE, 0, 0, 0, 0, 0, 0, 1.0,
                           offset(),  offset(), double(r.Next() % 5), double(r.Next() % 5) - 2, 1};
    const int mode = round % 6 == 5 ? (round % 12 == 5 ? DRAW_MULTIPLY : DRAW_SCREEN) : DRAW_PAINT;
    const double opacity = round % 3 == 0 ? 1.0 : r.Range(0.05, 1.0);
    const PaintCase pc = {mode, EDIT_RGBA, 0, round % 2 == 1, opacity, round % 7 == 6 ? OP_COVERAGE : OP_SPAN_FULL,
                          false};
    std::ostringstream what;
    what << "round " << round << " offset " << sc.cloneX << ", " << sc.cloneY << " mode " << mode << " masked "
         << pc.masked << " opacity " << opacity;
    ExpectEveryFormGivesThePerPixelBytes(sc, pc, what.str());
  }
  PixelSpans_AllowAvx512(true);
  PixelSpans_ResetIsa();
}

// Clone rows against the sampler itself, value for value, on every
// instruction set: dense random offsets and anchors whose fractions lie at
// and near a whole pixel, the corner limit 0.001 and just below 1, or
// anywhere; offsets and anchors whose fractions cancel, so that the
// positions' roundings move fractions and floors along the row;
// rows reaching past the cache's edges; document scales 1, 0.5 and 0.9;
// alphas near the ends (0, 1, 2, 254, 255) and the middle beside random
// ones, and every byte; new source pixels between fetches.
TEST_F(ColorSourceSpanTest, CloneRowsGiveTheSamplersValues) {
  uint32_t s = 777;
  const uint32_t alphas[] = {0, 1, 2, 127, 128, 253, 254, 255};
  auto repaint = [&] {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int k = (x / 3 + y) % 10;
        const uint32_t a = k < 8 ? alphas[k] : NextRandom(&s) >> 24;
        doc_.SetPixel(x, y, (NextRandom(&s) & 0x00ffffffu) | a << 24);
      }
    // Every byte in every channel, in the top row.
    for (int x = 0; x < 256; ++x) doc_.SetPixel(x, 0, uint32_t(x) * 0x01010101u);
  };
  repaint();
  const double fractions[] = {0, 1e-12, 0.0009999999, 0.001, 0.0010000001, 0.25, 0.5, 0.999, 1 - 1e-12};
  auto offset = [&](int k, int span) {
    const double whole = double(int(NextRandom(&s) % uint32_t(2 * span + 1)) - span);
    return whole + (k % 2 ? fractions[NextRandom(&s) % 9] : (NextRandom(&s) & 0xffffff) / 16777216.0);
  };
  for (int source : {COLOR_CLONE, COLOR_CLONE_ALIGNED}) {
    ResetPaintState(DRAW_PAINT, source);
    for (int k = 0; k < 300; ++k) {
      const double scale = k % 3 == 0 ? 1.0 : k % 3 == 1 ? 0.5 : 0.9;
      doc_.doc()->xScale = doc_.doc()->yScale = scale;
      // In every fourth case the offset's and the anchor's fractions cancel
      // but for the roundings of the positions, which then lie a few units
      // in the last place either side of whole pixels, differently along
      // the row.
      const bool cancel = k % 4 == 3;
      const double fx = (NextRandom(&s) & 0xffffff) / 16777216.0 + 1e-9, fy = k % 8 == 3 ? fx : 0.0;
      clone_->sourceX = (cancel ? std::floor(offset(k, 300)) + fx : offset(k, 300)) / scale;
      clone_->sourceY = (cancel ? std::floor(offset(k, 12)) + fy : offset(k, 12)) / scale;
      clone_->flags = CLONE_ANCHOR_TIME_SET;
      CloneSource_Fetch(clone_);
      const double anchorScale = source == COLOR_CLONE ? 1.0 : scale;
      clone_->anchorX = cancel ? (std::floor(offset(k, 40)) + fx) / anchorScale : offset(k, 40);
      clone_->anchorY = cancel ? (std::floor(offset(k, 4)) + fy) / anchorScale : offset(k, 4);
      clone_->flags |= CLONE_ANCHOR_SET;
      const double ax = source == COLOR_CLONE ? clone_->anchorX : scale * clone_->anchorX;
      const double ay = source == COLOR_CLONE ? clone_->anchorY : scale * clone_->anchorY;
      const int x = int(NextRandom(&s) % 120) - 40, y = int(NextRandom(&s) % (kHeight + 4)) - 2;
      const int n = 1 + int(NextRandom(&s) % COLOR_ROW_MAX);
      auto check = [&](const char* when) {
        for (const SpanForm& isa : SpanForms()) {
          if (isa.isa == SPAN_ISA_NONE) continue;
          ASSERT_TRUE(ForceSpanForm(isa));
          uint8_t bytes[4 * COLOR_ROW_MAX];
          double doubles[4 * COLOR_ROW_MAX];
          const int got = source == COLOR_CLONE ? ClonePlot_CloneRow(x, y, n, bytes, doubles)
                                                : ClonePlot_CloneAlignedRow(x, y, n, bytes, doubles);
          ASSERT_NE(got, COLOR_ROW_NONE);
          int wrong = 0;
          for (int i = 0; i < n; ++i) {
            // The positions as the plot functions compute them.
            double want[4];
            CloneSource_Sample(double(x + i) - ax + clone_->sourceX * scale, y - ay + clone_->sourceY * scale, want);
            const uint8_t* b = bytes + 4 * i;
            const double byteColor[4] = {ByteUnit(b[PX_R]), ByteUnit(b[PX_G]), ByteUnit(b[PX_B]), ByteUnit(b[PX_A])};
            const double* have = got == COLOR_ROW_BYTES ? byteColor : doubles + 4 * i;
            // Bit for bit (a zero's sign too).
            wrong += std::memcmp(have, want, sizeof want) != 0;
          }
          EXPECT_EQ(wrong, 0) << when << ", source " << source << " case " << k << " isa " << isa << " offset "
                              << clone_->sourceX << ", " << clone_->sourceY << " anchor " << clone_->anchorX << ", "
                              << clone_->anchorY;
        }
      };
      check("first fetch");
      if (k % 5 != 0) continue;
      // New pixels fetched: the same row again must not read rows kept from
      // the last fetch.
      repaint();
      const int32_t flags = clone_->flags;
      CloneSource_Fetch(clone_);
      clone_->flags = flags;
      check("new pixels");
    }
  }
  PixelSpans_ResetIsa();
}

// Gradient index rows against the samplers' own indices over a large area,
// where boundaries between ramp entries and the spiral's turns are crossed
// many times.
TEST_F(ColorSourceSpanTest, GradientRowsGiveTheSamplersIndices) {
  ResetPaintState(DRAW_PAINT, COLOR_GRADIENT);
  for (const SourceCase& sc : kSources) {
    if (sc.source != COLOR_GRADIENT) continue;
    clip_.pixelAspect = sc.aspect;
    gradient_->type = sc.type;
    Gradient_BuildRamp(gradient_, sc.sx * 7, sc.sy * 9, sc.ex * 7, sc.ey * 9, sc.angle);
    for (const SpanForm& isa : SpanForms()) {
      if (isa.isa == SPAN_ISA_NONE) continue;
      ASSERT_TRUE(ForceSpanForm(isa));
      int wrong = 0;
      for (int y = -40; y < 400; y += 11)
        for (int x = -300; x < 2300; x += COLOR_ROW_MAX) {
          // Whole vectors and runs that end inside one.
          const int n = COLOR_ROW_MAX - (y & 3);
          uint8_t bytes[4 * COLOR_ROW_MAX];
          ASSERT_EQ(GradientSample_Row(x, y, n, bytes, nullptr), COLOR_ROW_BYTES);
          for (int i = 0; i < n; ++i) {
            uint32_t got;
            std::memcpy(&got, bytes + 4 * i, 4);
            wrong += got != g_GradientRamp.pixels[GradientRamp_Index(x + i, y)];
          }
        }
      EXPECT_EQ(wrong, 0) << sc.name << " isa " << isa;
      // The index rows themselves: neighbouring entries may hold the same
      // pixel, the indices never.
      if (sc.type == GRADIENT_LINEAR) continue;
      const ColorRows& rows = ColorRows_Current();
      const GradientIndexRowFn fn = sc.type == GRADIENT_RADIAL    ? rows.radial
                                    : sc.type == GRADIENT_ANGULAR ? rows.angular
                                                                  : rows.spiral;
      int wrongIndex = 0;
      for (int y = -40; y < 400; y += 11)
        for (int x = -300; x < 2300; x += COLOR_ROW_MAX) {
          int32_t index[COLOR_ROW_MAX];
          fn(g_GradientRamp, x, y, COLOR_ROW_MAX, index);
          for (int i = 0; i < COLOR_ROW_MAX; ++i) wrongIndex += index[i] != GradientRamp_Index(x + i, y);
        }
      EXPECT_EQ(wrongIndex, 0) << sc.name << " isa " << isa;
    }
  }
  PixelSpans_ResetIsa();
}

// The current ramp's sampler value at pixel (x, y), before its integer
// part is taken.
double SamplerValue(int x, int y) {
  const GradientRamp& r = g_GradientRamp;
  const double X = r.ax * x + r.bx * y + r.kx, Y = r.ay * x + r.by * y + r.ky;
  if (r.type == GRADIENT_RADIAL) return std::sqrt(X * X + Y * Y) * r.scale;
  double u = Angle_FromVectorAspect(X, Y, r.aspect);
  if (r.type == GRADIENT_SPIRAL) {
    u += std::sqrt(X * X + (Y / r.aspect) * (Y / r.aspect)) * r.scale;
    u = std::fmod(u, kGradientTwoPi);
  }
  return u * 1023.0 * kGradientInvTwoPi;
}

// Runs fn (instruction set, row forms) with each instruction set's row
// forms forced in turn, then goes back to the run-time choice.
template <class Fn>
void ForEachRowForm(Fn&& fn) {
  for (const SpanForm& isa : SpanForms()) {
    if (isa.isa == SPAN_ISA_NONE) continue;
    ASSERT_TRUE(ForceSpanForm(isa));
    fn(isa, ColorRows_Current());
  }
  PixelSpans_ResetIsa();
}

// Compares rows of indices with the sampler's own, reporting the first few
// that differ (after what describe writes), and counts the pixels whose
// sampler value lies inside (low, high) and within `within` of an entry
// boundary.
struct IndexRowCheck {
  int wrong = 0, nearBoundary = 0;
  template <class Describe>
  void Row(const int32_t* index, int x, int y, int n, double within, double low, double high, Describe describe) {
    for (int i = 0; i < n; ++i) {
      const int32_t expected = GradientRamp_Index(x + i, y);
      if (index[i] != expected && ++wrong <= 5) {
        std::ostringstream what;
        describe(what);
        ADD_FAILURE() << what.str() << " at " << x + i << "," << y << ": " << index[i] << " for " << expected;
      }
      const double v = SamplerValue(x + i, y);
      nearBoundary += v > low && v < high && std::fabs(v - std::nearbyint(v)) < within;
    }
  }
};

// Angular and spiral index rows against the samplers' indices on random
// geometries: centres on the pixel grid (rows and columns on the axes), on
// half pixels and anywhere, near the origin and beyond 2^22 pixels; every
// rotation and the quarter turns; pixel aspects from 0.2 to 6; spirals from
// a fraction of a turn to millions of turns across a row; rows through the
// centre, near it and far out; runs that end inside a vector. Pixels whose
// sampler value lies within 1e-3 of an entry boundary are counted, to show
// that the rows' checks near the boundaries are reached.
TEST_F(ColorSourceSpanTest, AngularAndSpiralRowsGiveTheSamplersIndicesOnRandomGeometries) {
  ResetPaintState(DRAW_PAINT, COLOR_GRADIENT);
  const double kAspects[] = {1.0, 0.9, 1.0667, 2.0, 0.25, 4.0, 0.2, 6.0};
  ForEachRowForm([&](const SpanForm& isa, const ColorRows& rows) {
    for (int type : {GRADIENT_ANGULAR, GRADIENT_SPIRAL}) {
      uint32_t s = 2024u + uint32_t(type);
      auto uniform = [&s]() { return NextRandom(&s) / 4294967296.0; };
      IndexRowCheck check;
      for (int geo = 0; geo < 120; ++geo) {
        clip_.pixelAspect = kAspects[(geo + geo / 4) % 8];
        const double reach = std::pow(2.0, 23 * uniform());
        double sx = (uniform() - 0.5) * reach, sy = (uniform() - 0.5) * reach;
        if (geo % 4 == 0) {
          sx = std::floor(sx), sy = std::floor(sy);
        } else if (geo % 4 == 1) {
          sx = std::floor(sx) + 0.5;
        }
        const double angle = geo % 5 == 0 ? 1.5707963267948966 * (geo / 5 % 4) : 6.3 * uniform();
        // Spirals of 1e-9 to 1e4 pixels a turn; angular end points 1e-2 to
        // 1e4 pixels out.
        double length = type == GRADIENT_SPIRAL ? (geo % 9 == 8 ? 1e-9 : std::pow(10.0, 8 * uniform() - 4))
                                                : std::pow(10.0, 6 * uniform() - 2);
        const bool onAxis = geo % 4 == 3, rightAxis = geo % 8 < 4;
        if (onAxis && type == GRADIENT_SPIRAL) length = 3 * std::pow(100.0, uniform());
        const double ex = length * std::cos(angle), ey = length * std::sin(angle);
        gradient_->type = type;
        Gradient_BuildRamp(gradient_, sx, sy, sx + ex, sy + ey, 0);
        // A pixel p on an axis: the centre 1 to 2000 pixels from it along
        // the axis Y = 0 on the right (where the angle turns from 0 to 2 pi)
        // or along X = 0, the sampler's X or Y there being a rounding. For
        // a spiral, the second is a pixel p off the axes whose u is a
        // rounding away from a whole number of turns (the end point moved to
        // make it so).
        int px = int(std::floor(sx)), py = int(std::floor(sy));
        const GradientRamp& r = g_GradientRamp;
        if (onAxis && type == GRADIENT_SPIRAL && !rightAxis) {
          px += int(std::floor((uniform() - 0.5) * 600)), py += int(std::floor((uniform() - 0.5) * 600));
          const double X = r.ax * px + r.bx * py + r.kx, Y = r.ay * px + r.by * py + r.ky;
          const double d = std::sqrt(X * X + (Y / r.aspect) * (Y / r.aspect));
          const double turns = 1 + geo / 8 % 6, K = kGradientTwoPi / r.scale;
          const double wanted = kGradientTwoPi * d / (kGradientTwoPi * turns - Angle_FromVectorAspect(X, Y, r.aspect));
          Gradient_BuildRamp(gradient_, sx, sy, sx + ex * wanted / K, sy + ey * wanted / K, 0);
        } else if (onAxis) {
          const double t = std::pow(2000.0, uniform());
          const double ux = rightAxis ? r.by : -r.bx, uy = rightAxis ? -r.ay : r.ax;
          sx = px - t * ux, sy = py - t * uy;
          Gradient_BuildRamp(gradient_, sx, sy, sx + ex, sy + ey, 0);
        }
        for (int k = 0; k < 12; ++k) {
          const double spread = k < 7 ? 24 : 8192;
          const int y = k == 0 ? py : int(std::floor(sy + (uniform() - 0.5) * spread));
          const int x = (k == 0 ? px : int(std::floor(sx + (uniform() - 0.5) * spread))) - COLOR_ROW_MAX / 2;
          const int n = COLOR_ROW_MAX - k % 5;
          int32_t index[COLOR_ROW_MAX];
          (type == GRADIENT_ANGULAR ? rows.angular : rows.spiral)(g_GradientRamp, x, y, n, index);
          check.Row(index, x, y, n, 1e-3, -HUGE_VAL, HUGE_VAL,
                    [&](std::ostream& what) { what << "type " << type << " isa " << isa << " geometry " << geo; });
        }
      }
      EXPECT_EQ(check.wrong, 0) << "type " << type << " isa " << isa;
      EXPECT_GT(check.nearBoundary, 100) << "type " << type << " isa " << isa;
    }
    });
}

// Radial index rows against the sampler's indices on random ellipses:
// centres up to 2^22 pixels out, round to very flat (whose rows keep the
// sampler's double sums), every pixel aspect, rows through the centre and
// far from it.
TEST_F(ColorSourceSpanTest, RadialRowsGiveTheSamplersIndicesOnRandomEllipses) {
  ResetPaintState(DRAW_PAINT, COLOR_GRADIENT);
  const double kAspects[] = {1.0, 0.9, 2.0, 0.25, 4.0, 6.0};
  ForEachRowForm([&](const SpanForm& isa, const ColorRows& rows) {
    uint32_t s = 77u;
    auto uniform = [&s]() { return NextRandom(&s) / 4294967296.0; };
    IndexRowCheck check;
    for (int geo = 0; geo < 100; ++geo) {
      clip_.pixelAspect = kAspects[geo % 6];
      const double reach = std::pow(2.0, 22 * uniform());
      const double sx = (uniform() - 0.5) * reach, sy = (uniform() - 0.5) * reach;
      // End points 100 to 1e4 pixels out; the tilt makes flat ellipses.
      const double length = std::pow(10.0, 2 + 2 * uniform()), angle = 6.3 * uniform();
      const double flat = geo % 3 == 0 ? std::pow(10.0, -3 * uniform()) : 1.0;
      const double ex = length * std::cos(angle), ey = length * std::sin(angle) * flat;
      gradient_->type = GRADIENT_RADIAL;
      Gradient_BuildRamp(gradient_, sx, sy, sx + ex, sy + ey, 6.3 * uniform());
      const GradientRamp& r = g_GradientRamp;
      for (int k = 0; k < 24; ++k) {
        const double spread = k < 2 ? 16 : 2 * length;
        const int y = int(std::floor(sy + (uniform() - 0.5) * spread));
        const int x = int(std::floor(sx + (uniform() - 0.5) * spread)) - COLOR_ROW_MAX / 2;
        const int n = COLOR_ROW_MAX - k % 3;
        int32_t index[COLOR_ROW_MAX];
        rows.radial(r, x, y, n, index);
        check.Row(index, x, y, n, 1e-4, -HUGE_VAL, 1023,
                  [&](std::ostream& what) { what << "isa " << isa << " geometry " << geo; });
      }
    }
    EXPECT_EQ(check.wrong, 0) << "isa " << isa;
    EXPECT_GT(check.nearBoundary, 20) << "isa " << isa;
    });
}

// Radial, angular and spiral index rows against the samplers' indices on
// random gradients of every scale: end points from the frame out to 1e30,
// lengths from 1e-12 to 1e12 pixels and none at all, every rotation, pixel
// aspects 1 and 0.9; rows through the centre (where the frame holds it),
// near it and across the frame. Which ramps the rows' float lanes take, and
// which they leave to the double forms, moves with the scale; every index
// must be the sampler's either way. Pixels whose sampler value lies within
// 1e-3 of an entry boundary are counted, to show that such pixels are met.
TEST_F(ColorSourceSpanTest, IndexRowsGiveTheSamplersIndicesOnGradientsOfEveryScale) {
  ResetPaintState(DRAW_PAINT, COLOR_GRADIENT);
  ForEachRowForm([&](const SpanForm& isa, const ColorRows& rows) {
    for (int type : {GRADIENT_RADIAL, GRADIENT_ANGULAR, GRADIENT_SPIRAL}) {
      TestLcg rng{uint64_t(7100 + type)};
      IndexRowCheck check;
      for (int geo = 0; geo < 150; ++geo) {
        clip_.pixelAspect = geo % 2 ? 0.9 : 1.0;
        auto far = [&rng]() { return (rng.Unit() < 0.5 ? -1 : 1) * std::pow(10.0, 30 * rng.Unit()); };
        const bool inFrame = geo % 3 != 2;
        const double sx = inFrame ? rng.Range(-300, 2300) : far(), sy = inFrame ? rng.Range(-300, 1400) : far();
        // A third of the lengths within the frame's scale, where rows cross many entries.
        const double length = geo % 10 == 9 ? 0.0 : std::pow(10.0, geo % 3 == 0 ? rng.Range(1, 4) : rng.Range(-12, 12));
        const double angle = geo % 7 == 0 ? 1.5707963267948966 * (geo / 7 % 4) : rng.Range(0, 6.3);
        gradient_->type = type;
        Gradient_BuildRamp(gradient_, sx, sy, sx + length * std::cos(angle), sy + length * std::sin(angle),
                           rng.Range(0, 6.3));
        for (int k = 0; k < 10; ++k) {
          const bool centre = inFrame && k < 4;
          const double spread = k < 2 ? 4 : 600;
          const int y = centre ? int(std::floor(sy + rng.Range(-0.5, 0.5) * spread)) : int(rng.Range(-2000, 3000));
          const int x = (centre ? int(std::floor(sx + rng.Range(-0.5, 0.5) * spread)) : int(rng.Range(-3000, 3000))) -
                        COLOR_ROW_MAX / 2;
          const int n = COLOR_ROW_MAX - k % 3;
          int32_t index[COLOR_ROW_MAX];
          const GradientIndexRowFn fn = type == GRADIENT_RADIAL    ? rows.radial
                                        : type == GRADIENT_ANGULAR ? rows.angular
                                                                   : rows.spiral;
          fn(g_GradientRamp, x, y, n, index);
          check.Row(index, x, y, n, 1e-3, 0.5, 1022.5,
                    [&](std::ostream& what) { what << "type " << type << " isa " << isa << " geometry " << geo; });
        }
      }
      EXPECT_EQ(check.wrong, 0) << "type " << type << " isa " << isa;
      EXPECT_GT(check.nearBoundary, 20) << "type " << type << " isa " << isa;
    }
    });
}

// Linear ramp pixels against the sampler's entries on random gradients,
// from a few pixels to many thousands of pixels long (steps of several
// entries a pixel to a fraction of one, rising and falling), with rows that
// reach past both ends. Every entry gets a pixel of its own, so that a pixel
// read from a neighbouring entry shows.
TEST_F(ColorSourceSpanTest, LinearRowsGiveTheSamplersEntriesOnRandomGradients) {
  ResetPaintState(DRAW_PAINT, COLOR_GRADIENT);
  ForEachRowForm([&](const SpanForm& isa, const ColorRows& rows) {
    uint32_t s = 91u;
    auto uniform = [&s]() { return NextRandom(&s) / 4294967296.0; };
    int wrong = 0, gentle = 0, steep = 0;
    for (int geo = 0; geo < 200; ++geo) {
      clip_.pixelAspect = geo % 4 == 3 ? 0.9 : 1.0;
      const double sx = (uniform() - 0.5) * 4000, sy = (uniform() - 0.5) * 4000;
      const double length = std::pow(10.0, 0.5 + 4 * uniform()), angle = 6.3 * uniform();
      gradient_->type = GRADIENT_LINEAR;
      Gradient_BuildRamp(gradient_, sx, sy, sx + length * std::cos(angle), sy + length * std::sin(angle), 0.0);
      GradientRamp& r = g_GradientRamp;
      for (int i = 0; i < GRADIENT_RAMP_SIZE; ++i) r.pixels[i] = 0x9E3779B9u * uint32_t(i + 1);
      (r.cx > -64 && r.cx < 64 ? gentle : steep) += 1;
      for (int k = 0; k < 12; ++k) {
        const int y = int(std::floor(sy + (uniform() - 0.5) * 3 * length));
        const int x = int(std::floor(sx + (uniform() - 0.5) * 3 * length)) - COLOR_ROW_MAX / 2;
        const int n = COLOR_ROW_MAX - k % 3;
        uint8_t bytes[4 * COLOR_ROW_MAX];
        rows.linear(r, x, y, n, bytes);
        for (int i = 0; i < n; ++i) {
          uint32_t got;
          std::memcpy(&got, bytes + 4 * i, 4);
          const int32_t expected = GradientRamp_Index(x + i, y);
          if (got != r.pixels[expected] && ++wrong <= 5)
            ADD_FAILURE() << "isa " << isa << " geometry " << geo << " at " << x + i << "," << y << ": entry "
                          << expected << " expected";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "isa " << isa;
    EXPECT_GT(gentle, 40) << "isa " << isa;
    EXPECT_GT(steep, 40) << "isa " << isa;
    });
}

// A colour source of the test's own in the clone's place: per-pixel colours
// and coverage factors from a table, as a plot function and as its row form
// (doubles, or layer pixels in bytes).
struct TableSource {
  int width = 0;
  bool asBytes = false;
  std::vector<double> colors;  // R, G, B, coverage factor
  std::vector<uint8_t> bytes;  // A, R, G, B
};
TableSource g_Table;

void TablePlot(int x, int y, PlotColor* c) {
  const size_t k = size_t(y) * size_t(g_Table.width) + size_t(x);
  if (g_Table.asBytes) {
    const uint8_t* p = &g_Table.bytes[4 * k];
    c->red = p[1] / 255.0;
    c->green = p[2] / 255.0;
    c->blue = p[3] / 255.0;
    c->coverage = p[0] / 255.0 * c->coverage;
  } else {
    const double* d = &g_Table.colors[4 * k];
    c->red = d[0];
    c->green = d[1];
    c->blue = d[2];
    c->coverage = d[3] * c->coverage;
  }
  PlotKernel(x, y, c);
}

int TableRow(int x, int y, int count, uint8_t* bytes, double* doubles) {
  const size_t k = size_t(y) * size_t(g_Table.width) + size_t(x);
  if (g_Table.asBytes) {
    std::memcpy(bytes, &g_Table.bytes[4 * k], 4 * size_t(count));
    return COLOR_ROW_BYTES;
  }
  std::memcpy(doubles, &g_Table.colors[4 * k], 4 * sizeof(double) * size_t(count));
  return COLOR_ROW_DOUBLES;
}

// Colours whose exact composite lies on, or within a few 1e-4 of, a half
// between two bytes, where the row paths' float lanes must hand over to the
// double formulas: every draw mode and channel set with row paths, with and
// without a mask, at opacity 1 and below, from rows of doubles and of layer
// bytes. The expected bytes come from the plot function, pixel by pixel.
class NearHalfTest : public ::testing::Test {
 protected:
  static const int kW = 261, kH = 8;
  NearHalfTest() : doc_(kW, kH) {}
  ~NearHalfTest() override {
    PixelSpans_ResetIsa();
    Mask_FreeAll(doc_.doc());
    DrawMode_SetColorSourcePlot(COLOR_CLONE, ClonePlot_Clone);
    DrawMode_SetColorSourceRow(COLOR_CLONE, ClonePlot_CloneRow);
    ResetPaintState(DRAW_PAINT);
  }

  // The exact composite of colour value v (bytes: 255 C) over before byte
  // bc at weight w: the mode's colour and its mix, as reals.
  static double Mixed(int mode, bool rgba, double w, int ba, int bc, double v) {
    double m = v;
    if (mode == DRAW_MULTIPLY) m = v * bc / 255.0;
    if (mode == DRAW_SCREEN) m = v + (255.0 - v) * bc / 255.0;
    const double g = rgba ? 255.0 * w / (255.0 * w + ba * (1.0 - w)) : w;
    return bc + g * (m - bc);
  }

  // Before pixels, a mask and the table, from a seed.
  void Fill(uint64_t seed, int mode, bool rgba, bool masked, double opacity, bool asBytes) {
    TestLcg r{seed};
    static const double kOffsets[] = {0, 1e-12, -1e-12, 1e-7, -1e-7, 3e-5, -3e-5, 1e-4, -1e-4, 2e-4, -2e-4,
                                      3e-4, -3e-4, 5e-4, -5e-4, 7e-4, -7e-4, 2e-3, -2e-3};
    const auto offset = [&] { return kOffsets[r.Next() % (sizeof kOffsets / sizeof *kOffsets)]; };
    const auto byte = [&] {
      const uint32_t v = r.Next();
      return v % 8 == 0 ? 255 : v % 8 == 1 ? 0 : int(v >> 8 & 255);
    };
    Mask_FreeAll(doc_.doc());
    SelectionMask* mask = masked ? Mask_New() : nullptr;
    g_Table.width = kW;
    g_Table.asBytes = asBytes;
    g_Table.colors.assign(size_t(4) * kW * kH, 0.0);
    g_Table.bytes.assign(size_t(4) * kW * kH, 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t k = size_t(y) * kW + size_t(x);
        int b[4];
        for (int& v : b) v = byte();
        if (mode != DRAW_PAINT && b[0] == 0 && r.Next() % 2) b[0] = 1 + int(r.Next() % 255);
        doc_.SetPixel(x, y, uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
        const int m = mask ? (r.Next() % 4 ? 1 + int(r.Next() % 255) : 255) : 255;
        if (mask) *ZevPixel(mask->bitmap, x, y) = uint8_t(m);
        if (asBytes) {
          // The layer colour of each channel whose composite lies nearest a
          // half, of all 256 (ties included), under a random layer alpha.
          uint8_t* p = &g_Table.bytes[4 * k];
          p[0] = uint8_t(r.Next() % 6 ? 1 + r.Next() % 255 : 255);
          const double w = p[0] / 255.0 * opacity * (m / 255.0);
          for (int c = 1; c < 4; ++c) {
            double best = 2.0;
            for (int v = 0; v < 256; ++v) {
              const double out = Mixed(mode, rgba, w, b[0], b[c], v);
              const double d = std::fabs(out - std::floor(out) - 0.5);
              if (d < best) best = d, p[c] = uint8_t(v);
            }
          }
          continue;
        }
        // A weight, then colours that put each channel's composite a chosen
        // offset from a half; some pixels put the alpha there instead.
        const double unitMask = m / 255.0;
        double* d = &g_Table.colors[4 * k];
        double w = r.Range(1e-3, 1.0);
        if (mode == DRAW_PAINT && rgba && b[0] < 255 && r.Next() % 4 == 0) {
          const double target = std::floor(b[0] + w * (255 - b[0])) + 0.5 + offset();
          w = (target - b[0]) / (255 - b[0]);
          if (w <= 0 || w > 1) w = 0.5;
        }
        d[3] = w / (opacity * unitMask);
        const double weight = d[3] * opacity * unitMask;
        for (int c = 1; c < 4; ++c) {
          const double lo = Mixed(mode, rgba, weight, b[0], b[c], 0.0);
          const double hi = Mixed(mode, rgba, weight, b[0], b[c], 255.0);
          const double target = std::floor(r.Range(lo, hi)) + 0.5 + offset();
          // The colour value that gives the target: the mix is linear in it.
          const double v = (target - lo) / (hi - lo) * 255.0;
          d[c - 1] = hi > lo && v >= 0 && v <= 255 ? v / 255.0 : r.Unit();
        }
      }
  }

  std::vector<uint8_t> Paint(int mode, int channel, int preserve) {
    ResetPaintState(mode, COLOR_CLONE, channel, preserve);
    g_Paint.opacity = opacity_;
    for (int y = 0; y < kH; ++y)
      std::memcpy(ZevPixel(doc_.work(), 0, y), ZevPixel(doc_.before(), 0, y), size_t(kW) * 4);
    for (int y = 0; y < kH; ++y) {
      PlotColor c = {0, 0, 0, 1.0, 0.7};
      DrawMode_PlotSpan(0, y, kW, &c);
    }
    return doc_.WorkBytes();
  }

  PaintDocument doc_;
  double opacity_ = 1.0;
};

TEST_F(NearHalfTest, RowPathsGiveThePlotFunctionsBytesNearHalves) {
  DrawMode_SetColorSourcePlot(COLOR_CLONE, TablePlot);
  DrawMode_SetColorSourceRow(COLOR_CLONE, TableRow);
  const int channels[][2] = {{EDIT_RGBA, 0}, {EDIT_RGBA, 1}, {EDIT_RGB, 0}};
  uint64_t seed = 1;
  for (int mode : {DRAW_PAINT, DRAW_MULTIPLY, DRAW_SCREEN})
    for (auto& ch : channels)
      for (bool masked : {false, true})
        for (double opacity : {1.0, 0.6})
          for (bool asBytes : {false, true})
            for (int round = 0; round < 2; ++round) {
              opacity_ = opacity;
              Fill(seed++, mode, ch[0] == EDIT_RGBA && !ch[1], masked, opacity, asBytes);
              ASSERT_TRUE(PixelSpans_ForceIsa(SPAN_ISA_NONE));
              const std::vector<uint8_t> expected = Paint(mode, ch[0], ch[1]);
              for (const SpanForm& isa : SpanForms()) {
                if (isa.isa == SPAN_ISA_NONE) continue;
                ASSERT_TRUE(ForceSpanForm(isa));
                EXPECT_EQ(Paint(mode, ch[0], ch[1]), expected)
                    << "mode " << mode << " channel " << ch[0] << " preserve " << ch[1] << " masked " << masked
                    << " opacity " << opacity << (asBytes ? " bytes" : " doubles") << " isa " << isa;
              }
            }
}

}  // namespace
