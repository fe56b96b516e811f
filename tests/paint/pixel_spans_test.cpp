// The whole-row paths against the per-pixel slot form: random before
// pixels, layers, colours, strengths, opacities, coverages and masks, every
// combination the row paths cover, on every instruction set this processor
// has. The reference plots each pixel through the draw mode's table kernel,
// which reads and writes through the edit-channel slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "draw_kernels.h"
#include "draw_mode.h"
#include "edit_channel.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "pixel_spans.h"
#include "pixel_writers.h"
#include "selection_mask.h"
#include "span_forms.h"
#include "zev_mp.h"

namespace {

const int kWidth = 67, kHeight = 41;  // a width that leaves a partial vector

double RandomUnit(uint32_t* s) { return (NextRandom(s) & 0xffff) / 65535.0; }

// Byte values weighted towards the ends, where the formulas change branch.
uint8_t RandomByte(uint32_t* s) {
  uint32_t v = NextRandom(s);
  switch (v & 7) {
    case 0: return 0;
    case 1: return 255;
    default: return uint8_t(v >> 8);
  }
}

enum Operation { OP_COMPOSITE, OP_SOLID_SPAN, OP_COVERAGE_SPAN };

struct Case {
  int mode, editChannel, preserveAlpha;
  bool masked;
  double opacity;
  Operation op;
  bool fields;
};

class PixelSpansTest : public ::testing::Test {
 protected:
  PixelSpansTest() : doc_(kWidth, kHeight) {}
  void TearDown() override {
    PixelSpans_ResetIsa();
    SetProcessorsZev(0);
    if (layer_) FreeBitmapZev(layer_);
  }

  void Prepare(uint32_t seed, bool masked) {
    uint32_t s = seed * 747796405u + 1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint32_t v = uint32_t(RandomByte(&s)) << 24 | (NextRandom(&s) & 0xffffff);
        doc_.SetPixel(x, y, v);
      }
    if (!layer_) layer_ = AllocBitmapZev(kWidth, kHeight, 32);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = ZevPixel(layer_, x, y);
        for (int c = 0; c < 4; ++c) p[c] = RandomByte(&s);
        // Every third case has rows of opaque layer pixels.
        if (seed % 3 == 1 && y % 3 == 0) p[PX_A] = 255;
      }
    coverage_.resize(size_t(kWidth) * kHeight);
    // Every third case mostly full coverage, in long runs.
    for (auto& c : coverage_) c = seed % 3 == 0 && (NextRandom(&s) & 15) ? 255 : RandomByte(&s);
    Mask_FreeAll(doc_.doc());
    if (masked) {
      SelectionMask* m = Mask_New();
      ASSERT_NE(m, nullptr);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) *ZevPixel(m->bitmap, x, y) = RandomByte(&s);
    }
    // Colours inside and outside 0..1, and one that is not a number.
    static const double kSpecial[] = {0.0, 1.0, 0.5, -0.25, 1.5, std::numeric_limits<double>::quiet_NaN()};
    for (double& c : colour_) {
      uint32_t v = NextRandom(&s);
      c = (v & 3) == 0 ? kSpecial[(v >> 4) % 6] : RandomUnit(&s);
    }
    strength_ = RandomUnit(&s);
    spanCoverage_ = (NextRandom(&s) & 1) ? 1.0 : RandomUnit(&s);
    initial_ = doc_.WorkBytes();
  }

  void Restore(ZevBitmap* bm) {
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(ZevPixel(bm, 0, y), &initial_[size_t(y) * kWidth * 4], size_t(kWidth) * 4);
  }
  void Restore() { Restore(doc_.work()); }

  void Prepare(const Case& c) {
    ResetPaintState(c.mode, 1, c.editChannel, c.preserveAlpha);
    g_Paint.opacity = c.opacity;
    g_Paint.strength = strength_;
    Document* d = doc_.doc();
    if (c.fields) {
      d->flags |= DOC_RENDERING_FIELDS;
      CurrentField = 1;
    } else {
      d->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
      CurrentField = 0;
    }
  }

  // The slot form, pixel by pixel.
  std::vector<uint8_t> Reference(const Case& c) {
    Restore();
    Prepare(c);
    const DrawModeKernel kernel = DrawModeTable[c.mode].kernel;
    if (c.op == OP_COMPOSITE) {
      const uint32_t fields = doc_.doc()->flags & DOC_RENDERING_FIELDS;
      doc_.doc()->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const uint8_t* p = ZevPixel(layer_, x, y);
          if (!p[0]) continue;
          PlotColor pc = {p[1] / 255.0, p[2] / 255.0, p[3] / 255.0, p[0] / 255.0, g_Paint.strength};
          kernel(x, y, &pc);
        }
      doc_.doc()->flags |= fields;
    } else {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 1; x < kWidth - 2; ++x) {
          PlotColor pc = {colour_[0], colour_[1], colour_[2], spanCoverage_, strength_};
          if (c.op == OP_COVERAGE_SPAN) {
            const uint8_t k = coverage_[size_t(y) * kWidth + x];
            if (!k) continue;
            pc.coverage = k / 255.0;
          }
          kernel(x, y, &pc);
        }
    }
    return doc_.WorkBytes();
  }

  // inPlace: the before-image owed its copy, its own pixels spoilt, so that
  // the spans read the work bitmap in its place.
  std::vector<uint8_t> ThroughPipeline(const Case& c, bool inPlace = false) {
    Restore();
    Prepare(c);
    if (inPlace) {
      doc_.doc()->beforeOwed = 1;
      FillBitmapZev(doc_.before(), 0x5A3C1E0F);
    }
    if (c.op == OP_COMPOSITE) {
      DrawMode_CompositeLayer(layer_);
    } else {
      for (int y = 0; y < kHeight; ++y) {
        PlotColor pc = {colour_[0], colour_[1], colour_[2], spanCoverage_, strength_};
        // Columns 1 .. width - 3, entered from outside the frame on the left
        // for the clipping.
        if (c.op == OP_SOLID_SPAN)
          DrawMode_PlotSpan(1, y, kWidth - 3, &pc);
        else
          DrawMode_PlotCoverageSpan(1, y, kWidth - 3, &pc, &coverage_[size_t(y) * kWidth + 1]);
      }
    }
    if (inPlace) {
      doc_.doc()->beforeOwed = 0;
      Restore(doc_.before());
    }
    return doc_.WorkBytes();
  }

  PaintDocument doc_;
  ZevBitmap* layer_ = nullptr;
  std::vector<uint8_t> initial_, coverage_;
  double colour_[3] = {};
  double strength_ = 0, spanCoverage_ = 1;
};

TEST_F(PixelSpansTest, EveryRowPathGivesTheSlotFormsBytes) {
  const int modes[] = {DRAW_PAINT, DRAW_MULTIPLY, DRAW_SCREEN};
  const int channels[][2] = {{EDIT_RGBA, 0}, {EDIT_RGBA, 1}, {EDIT_RGB, 0}};
  const Operation ops[] = {OP_COMPOSITE, OP_SOLID_SPAN, OP_COVERAGE_SPAN};
  uint32_t seed = 1;
  int compared = 0;
  for (int mode : modes)
    for (auto& ch : channels)
      for (bool masked : {false, true})
        for (Operation op : ops)
          for (int variant = 0; variant < 6; ++variant) {
            Prepare(seed++, masked);
            uint32_t s = seed * 31u;
            const double opacities[] = {1.0, 0.0, 1.25, RandomUnit(&s), RandomUnit(&s), RandomUnit(&s)};
            Case c = {mode, ch[0], ch[1], masked, opacities[variant], op, op != OP_COMPOSITE && variant == 5};
            const std::vector<uint8_t> expected = Reference(c);
            for (const SpanForm& isa : SpanForms()) {
              ASSERT_TRUE(ForceSpanForm(isa));
              EXPECT_EQ(ThroughPipeline(c), expected)
                  << "mode " << mode << " channel " << ch[0] << " preserve " << ch[1] << " masked " << masked
                  << " op " << op << " opacity " << c.opacity << " isa " << isa;
              // A span paints each pixel once: in place it gives the same bytes.
              if (op != OP_COMPOSITE) {
                EXPECT_EQ(ThroughPipeline(c, true), expected)
                    << "in place: mode " << mode << " channel " << ch[0] << " preserve " << ch[1] << " masked "
                    << masked << " op " << op << " opacity " << c.opacity << " isa " << isa;
              }
              ++compared;
            }
            PixelSpans_ResetIsa();
          }
  EXPECT_GT(compared, 0);
}

// The lanes' units without the table: the division's double for every
// byte, with the multiply and add apart and fused.
TEST(ByteUnitsTest, HiAndLoPartsGiveTheDivisionsDoubles) {
  for (int b = 0; b < 256; ++b) {
    const volatile double v = b;  // kept from being folded at compile time
    const double hi = v * kByteUnitHi, lo = v * kByteUnitLo;
    EXPECT_EQ(hi + lo, b / 255.0) << b;
    EXPECT_EQ(std::fma(v, kByteUnitLo, hi), b / 255.0) << b;
    EXPECT_EQ(kByteUnits.v[b], b / 255.0) << b;
  }
}

TEST_F(PixelSpansTest, RowPathsAreFoundOnlyForTheirCombinations) {
  if (PixelSpans_BestIsa() == SPAN_ISA_NONE) GTEST_SKIP() << "no vector unit";
  EXPECT_NE(PixelSpans_Find(DRAW_PAINT, EDITSET_RGBA, SPAN_LAYER, false), nullptr);
  EXPECT_NE(PixelSpans_Find(DRAW_SCREEN, EDITSET_RGB, SPAN_COVERAGE, true), nullptr);
  EXPECT_EQ(PixelSpans_Find(DRAW_ADDITIVE, EDITSET_RGBA, SPAN_LAYER, false), nullptr);
  EXPECT_EQ(PixelSpans_Find(DRAW_PAINT, EDITSET_ALPHA, SPAN_SOLID, false), nullptr);
  ASSERT_TRUE(PixelSpans_ForceIsa(SPAN_ISA_NONE));
  EXPECT_EQ(PixelSpans_Find(DRAW_PAINT, EDITSET_RGBA, SPAN_LAYER, false), nullptr);
  EXPECT_FALSE(PixelSpans_ForceIsa(SpanIsa(PixelSpans_BestIsa() + 1)));
}

// The content check reads exactly the n bytes it is given, in every form:
// one byte other than 0 at each place of rows of every length up to a few
// vectors, at every alignment, with bytes other than 0 just outside.
TEST_F(PixelSpansTest, AnyByteSeesEveryByteAndNoOther) {
  std::vector<uint8_t> buffer(1200 + 128, 0xA5);
  for (const SpanForm& form : SpanForms()) {
    ASSERT_TRUE(ForceSpanForm(form));
    for (size_t offset = 1; offset <= 65; offset += 16)
      for (size_t n = 0; n <= 1100; n += n < 80 ? 1 : 37) {
        uint8_t* p = buffer.data() + offset;
        std::fill(buffer.begin(), buffer.end(), uint8_t(0xA5));
        std::fill(p, p + n, uint8_t(0));
        ASSERT_FALSE(PixelSpans_AnyByte(p, n)) << form << " length " << n << " offset " << offset;
        for (size_t at = 0; at < n; at += at < 70 || n - at < 70 ? 1 : 29) {
          p[at] = uint8_t(1 << (at % 8));
          ASSERT_TRUE(PixelSpans_AnyByte(p, n)) << form << " length " << n << " at " << at;
          p[at] = 0;
        }
      }
    PixelSpans_ResetIsa();
  }
}

// Combinations without a row path still paint, through the plot function.
TEST_F(PixelSpansTest, SpansOfOtherModesPlotEveryPixel) {
  for (int mode : {DRAW_ADDITIVE, DRAW_ERASE, DRAW_BEHIND, DRAW_GRAY}) {
    Prepare(uint32_t(mode) + 100, false);
    Case c = {mode, EDIT_RGBA, 0, false, 0.75, OP_COVERAGE_SPAN, false};
    const std::vector<uint8_t> expected = Reference(c);
    EXPECT_EQ(ThroughPipeline(c), expected) << mode;
    c.op = OP_SOLID_SPAN;
    EXPECT_EQ(ThroughPipeline(c), Reference(c)) << mode;
  }
}

TEST_F(PixelSpansTest, CompositeRowPathsAreTheSameForEveryTaskCount) {
  for (const SpanForm& isa : SpanForms()) {
    ASSERT_TRUE(ForceSpanForm(isa));
    Prepare(77, true);
    Case c = {DRAW_MULTIPLY, EDIT_RGBA, 0, true, 0.8, OP_COMPOSITE, false};
    SetProcessorsZev(1);
    const std::vector<uint8_t> one = ThroughPipeline(c);
    for (int n : {2, 3, 7, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(ThroughPipeline(c), one) << n << " processors, isa " << isa;
    }
  }
}

// Layer composites at opacity 1 take the formulas' exact rational values in
// float lanes. Every pair of layer alpha (column) and before alpha (row)
// meets colour pairs chosen at random, or, with VQ_EXHAUSTIVE_SPANS=1 in the
// environment, every pair of layer and before colour: then the composites
// cover all 2^32 inputs of each mode and channel set. Colour pairs whose
// exact value lies halfway between two bytes come up in both and are
// counted (unmasked RGBA; the RGB set divides by 255 x 255, which is odd,
// and has none).
class ExactCompositeTest : public ::testing::Test {
 protected:
  static const int kSide = 256;
  ExactCompositeTest() : doc_(kSide, kSide) { layer_ = AllocBitmapZev(kSide, kSide, 32); }
  ~ExactCompositeTest() override {
    PixelSpans_ResetIsa();
    Mask_FreeAll(doc_.doc());
    FreeBitmapZev(layer_);
  }

  // Colour channel c of pixel (x, y) in round k: layer colour and before
  // colour, random or counting through all pairs.
  static void Colours(bool all, uint32_t k, int x, int y, int c, uint32_t* s, uint8_t* lc, uint8_t* bc) {
    if (all) {
      const uint32_t pair = (k * 3 + uint32_t(c) + uint32_t(x) * 7 + uint32_t(y) * 13) & 0xffff;
      *lc = uint8_t(pair);
      *bc = uint8_t(pair >> 8);
    } else {
      *lc = uint8_t(NextRandom(s));
      *bc = uint8_t(NextRandom(s));
    }
  }

  void Fill(bool all, uint32_t k, uint32_t seed) {
    uint32_t s = seed;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        uint8_t lc[3], bc[3];
        for (int c = 0; c < 3; ++c) Colours(all, k, x, y, c, &s, &lc[c], &bc[c]);
        doc_.SetPixel(x, y, uint32_t(y) << 24 | uint32_t(bc[0]) << 16 | uint32_t(bc[1]) << 8 | bc[2]);
        uint8_t* p = ZevPixel(layer_, x, y);
        p[0] = uint8_t(x);
        for (int c = 0; c < 3; ++c) p[1 + c] = lc[c];
      }
  }

  void Restore() {
    for (int y = 0; y < kSide; ++y)
      std::memcpy(ZevPixel(doc_.work(), 0, y), ZevPixel(doc_.before(), 0, y), size_t(kSide) * 4);
  }

  std::vector<uint8_t> Reference(int mode) {
    Restore();
    const DrawModeKernel kernel = DrawModeTable[mode].kernel;
    for (int y = 0; y < kSide; ++y)
      for (int x = 1; x < kSide; ++x) {
        const uint8_t* p = ZevPixel(layer_, x, y);
        PlotColor pc = {p[1] / 255.0, p[2] / 255.0, p[3] / 255.0, p[0] / 255.0, g_Paint.strength};
        kernel(x, y, &pc);
      }
    return doc_.WorkBytes();
  }

  // Channel values whose exact value is halfway between two bytes.
  static int Ties(int mode, uint8_t la, uint8_t ba, uint8_t lc, uint8_t bc) {
    const int64_t p = int64_t(ba) * (255 - la), d = 255 * la + p;
    if (!la || (mode != DRAW_PAINT && !ba)) return 0;
    int64_t n = 0;
    if (mode == DRAW_PAINT) n = la * lc * 255 + p * bc;
    if (mode == DRAW_MULTIPLY) n = (la * lc + p) * bc;
    if (mode == DRAW_SCREEN) n = la * (lc * 255 + (255 - lc) * bc) + p * bc;
    return (2 * n + d) % (2 * d) == 0;
  }

  PaintDocument doc_;
  ZevBitmap* layer_;
};

TEST_F(ExactCompositeTest, OpacityOneCompositesGiveTheSlotFormsBytes) {
  const char* env = std::getenv("VQ_EXHAUSTIVE_SPANS");
  const bool all = env && env[0] == '1';
  const uint32_t rounds = all ? 65536 / 3 + 1 : 3;
  const int channels[][2] = {{EDIT_RGBA, 0}, {EDIT_RGBA, 1}, {EDIT_RGB, 0}};
  std::vector<SpanForm> isas = SpanForms();
  isas.erase(isas.begin());  // the slot form is the reference
  for (int mode : {DRAW_PAINT, DRAW_MULTIPLY, DRAW_SCREEN})
    for (auto& ch : channels)
      for (bool masked : {false, true}) {
        if (all && masked) continue;
        int64_t ties = 0;
        for (uint32_t k = 0; k < rounds; ++k) {
          const uint32_t seed = k * 2654435761u + uint32_t(mode) * 977u + uint32_t(ch[0] * 2 + ch[1]) * 31u + 1;
          Fill(all, k, seed);
          Mask_FreeAll(doc_.doc());
          if (masked) {
            SelectionMask* m = Mask_New();
            ASSERT_NE(m, nullptr);
            uint32_t s = seed ^ 0x9e3779b9u;
            for (int y = 0; y < kSide; ++y)
              for (int x = 0; x < kSide; ++x) *ZevPixel(m->bitmap, x, y) = RandomByte(&s);
          }
          ResetPaintState(mode, 1, ch[0], ch[1]);
          g_Paint.opacity = 1.0;
          // The column of layer alpha 0 is left out of the reference; clear it.
          for (int y = 0; y < kSide; ++y) ZevPixel(layer_, 0, y)[0] = 0;
          const std::vector<uint8_t> expected = Reference(mode);
          for (int y = 0; y < kSide && !masked; ++y)
            for (int x = 1; x < kSide; ++x) {
              const uint8_t* l = ZevPixel(layer_, x, y);
              const uint8_t* b = ZevPixel(doc_.before(), x, y);
              for (int c = 1; c < 4; ++c) ties += Ties(mode, l[0], b[0], l[c], b[c]);
            }
          for (const SpanForm& isa : isas) {
            ASSERT_TRUE(ForceSpanForm(isa));
            Restore();
            DrawMode_CompositeLayer(layer_);
            ASSERT_EQ(doc_.WorkBytes(), expected) << "mode " << mode << " channel " << ch[0] << " preserve "
                                                  << ch[1] << " masked " << masked << " round " << k << " isa "
                                                  << isa;
          }
          PixelSpans_ResetIsa();
        }
        if (!masked && ch[0] == EDIT_RGBA && !ch[1]) {
          EXPECT_GT(ties, 0) << "mode " << mode;
        }
      }
}

}  // namespace
