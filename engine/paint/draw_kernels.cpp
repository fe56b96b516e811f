/*
 * Implements the per-pixel draw modes. Each kernel struct reads the before or work bitmap of a
 * PixelTarget, computes new values from that pixel, the brush colour and strength in PlotColor,
 * and writes them through an accessor set S. Plot and PlotRow wrap a kernel: they load the target,
 * drop pixels outside it or on rows it has not painted, then call the kernel's Px. KernelForms
 * builds each kernel for every edit channel set, kBound maps mode numbers 1..38 to those tables,
 * and the DrawMode_ functions bind the same kernels to EditSetSlots. Smear and SmearIn share
 * file-level state: the dab position callback and a fading weight.
 */
#include "draw_kernels.h"

#include <cmath>
#include <cstdint>

#include "hsv.h"
#include "paint_state.h"
#include "pixel_writers.h"

namespace {

// The accessor set as it stands in the slots: the named kernels use it.
struct EditSetSlots {
  static void Read(const ZevBitmap* bm, int x, int y, double& r, double& g, double& b, double& a) {
    ReadPixel(bm, x, y, &r, &g, &b, &a);
  }
  // The write methods drop the PixelTarget argument, so these writes land wherever the free pixel
  // writers point, not in t.work.
  static void Write(const PixelTarget&, int x, int y, double r, double g, double b, double coverage) {
    WritePixel(x, y, r, g, b, coverage);
  }
  static void WriteWithAlpha(const PixelTarget&, int x, int y, double r, double g, double b, double a,
                             double coverage) {
    WritePixelWithAlpha(x, y, r, g, b, a, coverage);
  }
  static void WriteColor(const PixelTarget&, int x, int y, double r, double g, double b, double coverage) {
    WritePixelColor(x, y, r, g, b, coverage);
  }
};

// Clamps for the formulas below: Min1 caps at 1, Max0 floors at 0, Clamp01 does both; values
// already in range pass through unchanged.
inline double Min1(double v) { return v < 1.0 ? v : 1.0; }
inline double Max0(double v) { return v > 0.0 ? v : 0.0; }
inline double Clamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }
// Painting strength of the dodge, burn and saturation modes.
inline double PaintStrength() { return g_Paint.strength; }
// Scales c to 0..255, truncates, and pins the index to 0..255 so out-of-range input reads an end
// entry of SqrtTable; for example c = 0.5 gives i = 127.5 and k = 127.
inline double SqrtOf(double c) {
  double i = 255.0 * c;
  int k = i > 0.0 ? (i < 255.0 ? int(i) : 255) : 0;
  return SqrtTable[k];
}
// True only when a mask is set and reads 0 at (x, y); with no mask nothing is blocked. Only
// Subtractive and Contrast check it here.
inline bool MaskBlocks(const PixelTarget& t, int x, int y) {
  return t.mask && Mask_ValueOf(t.mask, x, y) == 0;
}

// A kernel that applies one formula to R, G and B of the before pixel and
// writes through WritePixelColor.
#define COLOR_KERNEL(Name, Formula)                                                   \
  struct Name {                                                                       \
    template <class S>                                                                \
    static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {              \
      double px[4];                                                                   \
      S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);                            \
      const double br[3] = {col->red, col->green, col->blue};                         \
      const double s = col->strength;                                                 \
      (void)s;                                                                        \
      double out[3];                                                                  \
      for (int i = 0; i < 3; ++i) {                                                   \
        const double c = px[i], b = br[i];                                            \
        (void)b;                                                                      \
        out[i] = (Formula);                                                           \
      }                                                                               \
      S::WriteColor(t, x, y, out[0], out[1], out[2], col->coverage);                  \
    }                                                                                 \
  };

// Writes the brush colour as it stands, weighted by coverage; the before pixel is never read.
struct KPaint {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* c) {
    S::Write(t, x, y, c->red, c->green, c->blue, c->coverage);
  }
};

// In these formulas c is the before channel, b the brush channel and s the PlotColor strength.
// Additive with c = 0.6, s = 0.5, b = 1 gives Min1(1.1) = 1; Screen with b = 0.5, c = 0.5 gives
// 0.75.
COLOR_KERNEL(KAdditive, Min1(c + s * b))
COLOR_KERNEL(KNegative, 1.0 - c)
COLOR_KERNEL(KScreen, b + (1.0 - b) * c)
COLOR_KERNEL(KDodgeShadows, (PaintStrength() / 2) + c - (PaintStrength() / 2) * c)
COLOR_KERNEL(KBurnShadows, Max0(c * (PaintStrength() + 1.0) - PaintStrength()))
COLOR_KERNEL(KBurnHilights, ((1.0 - PaintStrength()) * 0.5 + 0.5) * c)
COLOR_KERNEL(KLighten, c > b ? c : b)
COLOR_KERNEL(KDarken, c < b ? c : b)
COLOR_KERNEL(KDifference, std::fabs(b - c))
COLOR_KERNEL(KSoftLight, b >= 0.5 ? c + 2.0 * (b - 0.5) * (SqrtOf(c) - c) : c * (c + 2.0 * b * (1.0 - c)))
COLOR_KERNEL(KHardLight, b >= 0.5 ? (1.0 - 2.0 * (b - 0.5)) * c + 2.0 * (b - 0.5) : 2.0 * b * c)
COLOR_KERNEL(KOverlay, c >= 0.5 ? b + 2.0 * (1.0 - b) * (c - 0.5) : 2.0 * b * c)

struct KSubtractive {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    // Subtracts strength times the brush colour from each channel, flooring at 0.
    if (MaskBlocks(t, x, y)) return;
    double px[4];
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    const double s = col->strength;
    S::WriteColor(t, x, y, Max0(px[0] - s * col->red), Max0(px[1] - s * col->green), Max0(px[2] - s * col->blue),
                  col->coverage);
  }
};

struct KBrightness {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    double px[4];
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    // Strength 0.5 is neutral. Above it d is added and capped at 1, otherwise added and floored at
    // 0; strength 0.8 gives d = 0.3, taking a channel of 0.9 to 1.
    const double d = col->strength - 0.5;
    double out[3];
    for (int i = 0; i < 3; ++i) out[i] = d > 0.0 ? Min1(px[i] + d) : Max0(px[i] + d);
    S::WriteColor(t, x, y, out[0], out[1], out[2], col->coverage);
  }
};

struct KContrast {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    if (MaskBlocks(t, x, y)) return;
    double px[4];
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    const double s = col->strength;
    // Below 0.5 the factor is s + 0.5 (0.5..1, darkening); from 0.5 up it is 2s (1..2). Both give
    // 1 at s = 0.5, so the scale is continuous: s = 0.25 gives 0.75, s = 0.75 gives 1.5.
    const double k = s < 0.5 ? s + 0.5 : 2.0 * s;
    S::WriteColor(t, x, y, Min1(k * px[0]), Min1(k * px[1]), Min1(k * px[2]), col->coverage);
  }
};

// The HSV kernels: the pixel goes to hue, saturation and value, Change
// rewrites them, and the result goes back.
template <class Change>
struct HsvKernel {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    double px[4];
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    const double brush[3] = {col->red, col->green, col->blue};
    double h, sat, v;
    // Change decides which of hue, saturation and value come from the before pixel and which from
    // the brush, or rewrites the pixel's own.
    Change::Apply(px, brush, h, sat, v);
    double out[3];
    HSV_to_RGB(h, sat, v, out);
    S::WriteColor(t, x, y, out[0], out[1], out[2], col->coverage);
  }
};

struct TintChange {
  static void Apply(const double* px, const double* brush, double& h, double& s, double& v) {
    // Hue comes from the brush; saturation and value come from the before pixel.
    RGB_to_HSV(brush, &h, nullptr, nullptr);
    RGB_to_SV(px, &s, &v);
  }
};
struct ColoriseChange {
  static void Apply(const double* px, const double* brush, double& h, double& s, double& v) {
    // Hue and saturation come from the brush; value comes from the before pixel.
    RGB_to_HSV(brush, &h, &s, nullptr);
    RGB_to_SV(px, nullptr, &v);
  }
};
struct LuminanceChange {
  static void Apply(const double* px, const double* brush, double& h, double& s, double& v) {
    // Hue and saturation come from the before pixel; value comes from the brush.
    RGB_to_HSV(px, &h, &s, nullptr);
    RGB_to_SV(brush, nullptr, &v);
  }
};
struct DodgeMidTonesChange {
  static void Apply(const double* px, const double*, double& h, double& s, double& v) {
    RGB_to_HSV(px, &h, &s, &v);
    const double m = PaintStrength();
    // Strength blends s toward s squared and v toward SqrtOf(v); at strength 1, s = 0.5 becomes
    // 0.25.
    s = (1.0 - m) * s + m * s * s;
    v = (1.0 - m) * v + m * SqrtOf(v);
  }
};
struct DodgeHilightsChange {
  static void Apply(const double* px, const double*, double& h, double& s, double& v) {
    RGB_to_HSV(px, &h, &s, &v);
    const double m = PaintStrength();
    // At strength 1 with v = 0.5 and s = 0.8, s becomes 1.5 * 0.8 - 0.5 = 0.7 and v becomes
    // Min1(1.0) = 1. s is updated first because it reads the old v.
    s = Max0((1.0 - m) * s + m * ((v + 1.0) * s - v));
    v = Min1((1.0 - m) * v + 2.0 * m * v);
  }
};
struct BurnMidTonesChange {
  static void Apply(const double* px, const double*, double& h, double& s, double& v) {
    RGB_to_HSV(px, &h, &s, &v);
    const double m = PaintStrength();
    // Value moves toward v squared and saturation toward 1 - (1 - s) squared; at strength 1, v =
    // 0.5 becomes 0.25 and s = 0.5 becomes 0.75.
    v = (1.0 - m) * v + m * v * v;
    s = (1.0 - m) * s + m * (1.0 - (1.0 - s) * (1.0 - s));
  }
};
struct SaturateChange {
  static void Apply(const double* px, const double*, double& h, double& s, double& v) {
    RGB_to_HSV(px, &h, &s, &v);
    const double m = PaintStrength();
    // d is taken from the old s, and the new s reads the old v, so these three lines must stay in
    // this order. Both divisors lie in 0.75..1, so s and v only grow, capped at 1. At strength 1
    // with s = 0.4, v = 0.6: s = 0.4 / 0.9 ≈ 0.444, d = 0.8, v = 0.75.
    const double d = s > 0.5 ? 0.75 + 0.5 * (s - 0.5) : 1.0 - 0.5 * s;
    s = Min1((1.0 - m) * s + m * s / (1.0 - 0.25 * (1.0 - v)));
    v = Min1((1.0 - m) * v + m * v / d);
  }
};
struct DesaturateChange {
  static void Apply(const double* px, const double*, double& h, double& s, double& v) {
    RGB_to_HSV(px, &h, &s, &v);
    const double m = PaintStrength();
    // v reads the old s, so it is updated first. At strength 1 with s = 1, v drops to 0.65v and s
    // to 0.75.
    v = (1.0 - m) * v + m * v * (1.0 - 0.35 * s);
    s = (1.0 - m) * s + 0.75 * m * s;
  }
};

typedef HsvKernel<TintChange> KTint;
typedef HsvKernel<ColoriseChange> KColorise;
typedef HsvKernel<LuminanceChange> KLuminance;
typedef HsvKernel<DodgeMidTonesChange> KDodgeMidTones;
typedef HsvKernel<DodgeHilightsChange> KDodgeHilights;
typedef HsvKernel<BurnMidTonesChange> KBurnMidTones;
typedef HsvKernel<SaturateChange> KSaturate;
typedef HsvKernel<DesaturateChange> KDesaturate;

// Sums over the 4-neighbours inside the frame: n of them, k with alpha != 0.
template <class S>
void NeighbourSums(const PixelTarget& t, int x, int y, double sum[4], int& n, int& k) {
  static const int kDx[4] = {-1, 1, 0, 0};
  static const int kDy[4] = {0, 0, -1, 1};
  // n counts the in-frame neighbours (2 at a corner, 3 on an edge), while k and the sums take only
  // those with non-zero alpha. Transparent neighbours add nothing to any channel, alpha included.
  sum[0] = sum[1] = sum[2] = sum[3] = 0.0;
  n = k = 0;
  for (int i = 0; i < 4; ++i) {
    int nx = x + kDx[i], ny = y + kDy[i];
    if (!PixelTarget_Inside(t, nx, ny)) continue;
    ++n;
    double p[4];
    S::Read(t.before, nx, ny, p[0], p[1], p[2], p[3]);
    if (p[3] == 0.0) continue;
    ++k;
    for (int c = 0; c < 4; ++c) sum[c] += p[c];
  }
}

struct KSharpen {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    double px[4], sum[4];
    int n, k;
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    NeighbourSums<S>(t, x, y, sum, n, k);
    const double s = col->strength;
    double out[4];
    // Colour moves by s times the gap between the pixel and its opaque neighbours; alpha measures
    // the same gap against all n neighbours. With px = 0.5, two opaque neighbours of 0.3 and s =
    // 1: 0.5 - (0.6 - 1.0) = 0.9.
    for (int c = 0; c < 3; ++c) out[c] = Clamp01(px[c] - s * (sum[c] - k * px[c]));
    out[3] = Clamp01(px[3] - s * (sum[3] - n * px[3]));
    S::WriteWithAlpha(t, x, y, out[0], out[1], out[2], out[3], col->coverage);
  }
};

struct KSmooth {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    double px[4], sum[4];
    int n, k;
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    NeighbourSums<S>(t, x, y, sum, n, k);
    const double s = col->strength;
    double out[4];
    // At strength 1 or more the pixel becomes the mean of its neighbours. Below that it is blended
    // toward the mean by s. ReciprocalTable is indexed by the counts, which range 0..4.
    if (s >= 1.0) {
      for (int c = 0; c < 3; ++c) out[c] = sum[c] * ReciprocalTable[k];
      out[3] = sum[3] * ReciprocalTable[n];
    } else {
      for (int c = 0; c < 3; ++c) out[c] = (1.0 - s) * px[c] + s * ReciprocalTable[k] * sum[c];
      out[3] = (1.0 - s) * px[3] + s * ReciprocalTable[n] * sum[3];
    }
    S::WriteWithAlpha(t, x, y, out[0], out[1], out[2], out[3], col->coverage);
  }
};

// Reads the work bitmap, not the before image: the blur runs on what the
// stroke has already blurred.
struct KBlur {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    // The 5x5 window is cut at the frame edges, so a corner pixel averages a 3x3 window and count
    // is 9.
    int x0 = x - 2 < 0 ? 0 : x - 2, x1 = x + 2 >= t.width ? t.width - 1 : x + 2;
    int y0 = y - 2 < 0 ? 0 : y - 2, y1 = y + 2 >= t.height ? t.height - 1 : y + 2;
    double mean[3] = {0.0, 0.0, 0.0}, alphaSum = 0.0;
    int count = 0;
    for (int yy = y0; yy <= y1; ++yy) {
      for (int xx = x0; xx <= x1; ++xx) {
        ++count;
        double p[4];
        S::Read(t.work, xx, yy, p[0], p[1], p[2], p[3]);
        // The running update gives the alpha-weighted mean colour. Two opaque pixels of 0 and 1
        // give mean 0 after the first (f = 1) and 0.5 after the second (f = 0.5). Transparent
        // pixels still count, lowering the output alpha alphaSum / count.
        if (p[3] == 0.0) continue;
        alphaSum += p[3];
        const double f = p[3] / alphaSum;
        for (int c = 0; c < 3; ++c) mean[c] += (p[c] - mean[c]) * f;
      }
    }
    S::WriteWithAlpha(t, x, y, mean[0], mean[1], mean[2], alphaSum / count, col->coverage);
  }
};

struct KPosterise {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    const double step = col->strength / 2;
    // Returns before the divide when strength is 0.
    if (step == 0.0) return;
    double px[4];
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    double out[3];
    // Rounds each channel down to a multiple of step after a nudge of 1/255. Strength 0.5 gives
    // step 0.25, and c = 0.6 gives trunc(2.42) * 0.25 = 0.5.
    for (int c = 0; c < 3; ++c) out[c] = step * std::trunc((px[c] + 1.0 / 255) / step);
    S::WriteColor(t, x, y, out[0], out[1], out[2], col->coverage);
  }
};

// Emboss reads the diagonal neighbours, so edge pixels are handled apart and x ± 1, y ± 1 stay
// inside the frame.
inline bool OnFrameEdge(const PixelTarget& t, int x, int y) {
  return x == 0 || y == 0 || x == t.width - 1 || y == t.height - 1;
}

struct KEmboss {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    if (OnFrameEdge(t, x, y)) {
      S::WriteColor(t, x, y, 0.5, 0.5, 0.5, col->coverage);
      return;
    }
    double p1[4], p2[4];
    S::Read(t.before, x - 1, y - 1, p1[0], p1[1], p1[2], p1[3]);
    S::Read(t.before, x + 1, y + 1, p2[0], p2[1], p2[2], p2[3]);
    const double sum = p1[3] + p2[3];
    // When both diagonal neighbours are transparent, k is 0 and the pixel becomes flat 0.5 grey. A
    // white upper-left and black lower-right, both opaque, give 0.5 * (1 - 0) + 0.5 = 1.
    const double k = sum != 0.0 ? 1.0 / sum : 0.0;
    double out[3];
    // Saturated: a relief steeper than the byte range holds stays at the end.
    for (int c = 0; c < 3; ++c) out[c] = Clamp01(k * (p1[3] * p1[c] - p2[3] * p2[c]) + 0.5);
    S::WriteColor(t, x, y, out[0], out[1], out[2], col->coverage);
  }
};

struct KColorEmboss {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    // Unlike Emboss, edge pixels are left unwritten.
    if (OnFrameEdge(t, x, y)) return;
    double px[4], p1[4], p2[4];
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    S::Read(t.before, x - 1, y - 1, p1[0], p1[1], p1[2], p1[3]);
    S::Read(t.before, x + 1, y + 1, p2[0], p2[1], p2[2], p2[3]);
    double v1, v2, h, s, v;
    RGB_to_SV(p1, nullptr, &v1);
    RGB_to_SV(p2, nullptr, &v2);
    RGB_to_HSV(px, &h, &s, &v);
    const double a = px[3], a2 = p2[3];
    // Value shifts by the alpha-weighted difference of the diagonal values. With both alphas 1, v1
    // = 0.6 and v2 = 0.4, v rises by 2 * 0.2 = 0.4 before the clamp.
    v = Clamp01(v + (a + a2) * (a * v1 - a2 * v2));
    double out[3];
    HSV_to_RGB(h, s, v, out);
    S::WriteColor(t, x, y, out[0], out[1], out[2], col->coverage);
  }
};

struct KGray {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    double px[4];
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    // Rec. 601 luma weights, written equally to R, G and B.
    const double grey = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
    S::WriteColor(t, x, y, grey, grey, grey, col->coverage);
  }
};

struct KMosaic {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    // Strength is clamped so the cell size stays a sane positive integer.
    double tenths = 10.0 * col->strength;
    if (!(tenths > 0.0)) tenths = 0.0;
    if (tenths > 100000.0) tenths = 100000.0;
    // n is odd, so each cell has a centre pixel. Strength 0.3 gives tenths 3 and n = 7, and x = 10
    // samples column 7 + 3 = 10; on the right and bottom edges the sample is pulled back into the
    // frame.
    const int n = 2 * int(tenths) + 1;
    int sx = (x / n) * n + n / 2, sy = (y / n) * n + n / 2;
    if (sx > t.width - 1) sx = t.width - 1;
    if (sy > t.height - 1) sy = t.height - 1;
    double p[4];
    S::Read(t.before, sx, sy, p[0], p[1], p[2], p[3]);
    S::WriteWithAlpha(t, x, y, p[0], p[1], p[2], p[3], col->coverage);
  }
};

struct KMultiply {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    double px[4];
    S::Read(t.before, x, y, px[0], px[1], px[2], px[3]);
    const double br[3] = {col->red, col->green, col->blue};
    double out[3];
    // Where the before pixel is transparent, the brush colour alone is written.
    for (int c = 0; c < 3; ++c) out[c] = px[3] > 0.0 ? br[c] * px[c] : br[c];
    S::WriteColor(t, x, y, out[0], out[1], out[2], col->coverage);
  }
};

// Erase and Behind store the whole pixel themselves, whatever the edit channel.
struct KErase {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    // PixelWeight gives this pixel's weight; zero leaves the work pixel untouched.
    const double w = PixelWeight(t, x, y, col->coverage);
    if (w == 0.0) return;
    const uint8_t* s = PixelAt(t.before, x, y);
    uint8_t* d = ZevPixel(t.work, x, y);
    const double a = ByteUnit(s[PX_A]);
    // Alpha shrinks by the weight and colour bytes are copied from before. An opaque pixel at w =
    // 0.25 gets alpha from 191.25.
    d[PX_A] = ScaledToByte((1.0 - w) * a * 255.0);
    d[PX_R] = s[PX_R];
    d[PX_G] = s[PX_G];
    d[PX_B] = s[PX_B];
  }
};

struct KBehind {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    const double w = PixelWeight(t, x, y, col->coverage);
    if (w == 0.0) return;
    const uint8_t* s = PixelAt(t.before, x, y);
    uint8_t* d = ZevPixel(t.work, x, y);
    const double a = ByteUnit(s[PX_A]);
    const double br[3] = {col->red, col->green, col->blue};
    if (a > 0.0) {
      // Paint fills only the transparent share e of the pixel. With a = 0.5 and w = 1, e = 0.5 and
      // alpha becomes 1; the colour is the even mix of the before bytes and the brush scaled to
      // bytes.
      const double e = w * (1.0 - a);
      const double alpha = a + e;
      for (int c = 0; c < 3; ++c) d[PX_R + c] = ScaledToByte((a * s[PX_R + c] + e * 255.0 * br[c]) / alpha);
      d[PX_A] = ScaledToByte(alpha * 255.0);
    } else {
      // A fully transparent pixel takes the brush colour at alpha w.
      for (int c = 0; c < 3; ++c) d[PX_R + c] = ScaledToByte(255.0 * br[c]);
      d[PX_A] = ScaledToByte(255.0 * w);
    }
  }
};

struct KRevert {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    const ZevBitmap* footage = t.doc->frameBuffer->footage;
    double p[4];
    // Footage is used only when it is 32-bit and covers (x, y); otherwise the document background
    // colour is written.
    if (footage && footage->depth == 32 && x < footage->width && y < footage->height) {
      S::Read(footage, x, y, p[0], p[1], p[2], p[3]);
    } else {
      for (int c = 0; c < 4; ++c) p[c] = t.doc->background[c];
    }
    S::WriteWithAlpha(t, x, y, p[0], p[1], p[2], p[3], col->coverage);
  }
};

DabPositionsFn g_DabPositions = nullptr;
const int32_t kNoDab = INT32_MIN;
double g_SmearInWeight = 0.0;
// Shared by every SmearIn call across dabs: the current fading weight and the dab position it was
// last updated for.
int32_t g_SmearInX = kNoDab, g_SmearInY = kNoDab;

struct KSmear {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    int32_t cx, cy, lx, ly;
    // Source is the pixel at the same offset from (lx, ly) as this one is from (cx, cy). Nothing
    // is written without a callback, when it returns 0, or when lx is kNoDab. 64-bit arithmetic
    // keeps the offset from overflowing.
    if (!g_DabPositions || !g_DabPositions(&cx, &cy, &lx, &ly) || lx == kNoDab) return;
    const int64_t sx = int64_t(x) - cx + lx, sy = int64_t(y) - cy + ly;
    if (sx < 0 || sy < 0 || sx >= t.width || sy >= t.height) return;
    double src[4], own[4], out[4];
    S::Read(t.work, int(sx), int(sy), src[0], src[1], src[2], src[3]);
    S::Read(t.work, x, y, own[0], own[1], own[2], own[3]);
    const double h = col->strength / 2;
    // Coverage is scaled through the caller's PlotColor, so the change persists after this call.
    if (own[3] == 0.0) {
      for (int c = 0; c < 4; ++c) out[c] = src[c];
      col->coverage *= h;
    } else {
      // With h = 0.5 and both alphas 1: u = 0.5 and a1 = 0.5, so colour is the even mix and alpha
      // stays 1.
      const double u = src[3] * h;
      const double a1 = own[3] - u * own[3];
      for (int c = 0; c < 3; ++c) out[c] = (u * src[c] + a1 * own[c]) / (a1 + u);
      out[3] = (1.0 - h) * own[3] + u;
    }
    S::WriteWithAlpha(t, x, y, out[0], out[1], out[2], out[3], col->coverage);
  }
};

struct KSmearIn {
  template <class S>
  static void Px(const PixelTarget& t, int x, int y, PlotColor* col) {
    int32_t cx, cy, lx, ly;
    if (!g_DabPositions || !g_DabPositions(&cx, &cy, &lx, &ly)) return;
    int64_t sx = x, sy = y;
    // With no earlier position, the weight restarts at the strength and the pixel smears onto
    // itself.
    if (lx == kNoDab) {
      g_SmearInWeight = col->strength;
      g_SmearInX = cx;
      g_SmearInY = cy;
    } else {
      sx = int64_t(x) - cx + lx;
      sy = int64_t(y) - cy + ly;
    }
    if (sx < 0 || sy < 0 || sx >= t.width || sy >= t.height) return;
    // Each new dab position fades the brush weight by 0.05, floored at 0; strength 0.3 is gone
    // after six moves. A restart stores the position first, so its own dab does not fade.
    if (cx != g_SmearInX || cy != g_SmearInY) {
      g_SmearInWeight = Max0(g_SmearInWeight - 0.05);
      g_SmearInX = cx;
      g_SmearInY = cy;
    }
    // w is the share of brush colour and k the share of smeared result.
    const double w = g_SmearInWeight, k = 1.0 - w, h = col->strength / 2;
    double src[4], own[4], out[4];
    S::Read(t.work, int(sx), int(sy), src[0], src[1], src[2], src[3]);
    S::Read(t.work, x, y, own[0], own[1], own[2], own[3]);
    const double br[3] = {col->red, col->green, col->blue};
    if (own[3] == 0.0) {
      for (int c = 0; c < 3; ++c) out[c] = k * src[c] + w * br[c];
      out[3] = k * src[3] + w * col->coverage;
      // Over transparent pixels the caller's coverage is rewritten here too.
      col->coverage = k * h + w;
    } else {
      const double u = h * src[3];
      const double a1 = own[3] - u * own[3];
      for (int c = 0; c < 3; ++c) out[c] = w * br[c] + k * (u * src[c] + a1 * own[c]) / (a1 + u);
      out[3] = k * ((1.0 - h) * own[3] + u) + w;
    }
    S::WriteWithAlpha(t, x, y, out[0], out[1], out[2], out[3], col->coverage);
  }
};

template <class K, class S>
void Plot(int x, int y, PlotColor* c) {
  PixelTarget t;
  // The target is loaded on every call; nothing is written if loading fails, (x, y) is outside, or
  // the row is not painted.
  if (!PixelTarget_Load(t) || !PixelTarget_Inside(t, x, y) || !PixelTarget_RowPainted(t, y)) return;
  K::template Px<S>(t, x, y, c);
}

// One row of a layer composite with the target looked up once.
template <class K, class S>
void PlotRow(const uint8_t* row, int pixelStep, int width, int y) {
  PixelTarget t;
  // The target is looked up once for the row, and width is cut to the target's.
  if (!PixelTarget_Load(t) || y < 0 || y >= t.height || !PixelTarget_RowPainted(t, y)) return;
  if (width > t.width) width = t.width;
  const double strength = g_Paint.strength;
  for (int x = 0; x < width; ++x, row += pixelStep) {
    // Transparent source pixels are skipped; the others are built from their bytes plus the
    // current paint strength.
    if (row[PX_A] == 0) continue;
    PlotColor c = {ByteUnit(row[PX_R]), ByteUnit(row[PX_G]), ByteUnit(row[PX_B]), ByteUnit(row[PX_A]), strength};
    K::template Px<S>(t, x, y, &c);
  }
}

struct BoundKernel {
  // Each mode and channel set has a per-pixel form and a per-row form.
  DrawModeKernel plot;
  PlotRowFn row;
};

template <class K>
struct KernelForms {
  // DrawKernels_Bound indexes this table by set value, so entry i must be the form for set i.
  static constexpr BoundKernel bound[EDITSET_COUNT] = {
      {Plot<K, EditSetRGBA>, PlotRow<K, EditSetRGBA>},   {Plot<K, EditSetRGB>, PlotRow<K, EditSetRGB>},
      {Plot<K, EditSetRed>, PlotRow<K, EditSetRed>},     {Plot<K, EditSetGreen>, PlotRow<K, EditSetGreen>},
      {Plot<K, EditSetBlue>, PlotRow<K, EditSetBlue>},   {Plot<K, EditSetAlpha>, PlotRow<K, EditSetAlpha>},
      {Plot<K, EditSetMatte>, PlotRow<K, EditSetMatte>},
  };
};

// Modes 1..38 in table order.
const BoundKernel* const kBound[39] = {
    nullptr,
    KernelForms<KPaint>::bound,         KernelForms<KAdditive>::bound,      KernelForms<KSubtractive>::bound,
    KernelForms<KBrightness>::bound,    KernelForms<KContrast>::bound,      KernelForms<KTint>::bound,
    KernelForms<KColorise>::bound,      KernelForms<KNegative>::bound,      KernelForms<KSharpen>::bound,
    KernelForms<KSmooth>::bound,        KernelForms<KBlur>::bound,          KernelForms<KPosterise>::bound,
    KernelForms<KEmboss>::bound,        KernelForms<KColorEmboss>::bound,   KernelForms<KGray>::bound,
    KernelForms<KMosaic>::bound,        KernelForms<KLuminance>::bound,     KernelForms<KMultiply>::bound,
    KernelForms<KScreen>::bound,        KernelForms<KDodgeShadows>::bound,  KernelForms<KDodgeMidTones>::bound,
    KernelForms<KDodgeHilights>::bound, KernelForms<KBurnShadows>::bound,   KernelForms<KBurnMidTones>::bound,
    KernelForms<KBurnHilights>::bound,  KernelForms<KSaturate>::bound,      KernelForms<KDesaturate>::bound,
    KernelForms<KLighten>::bound,       KernelForms<KDarken>::bound,        KernelForms<KDifference>::bound,
    KernelForms<KSoftLight>::bound,     KernelForms<KHardLight>::bound,     KernelForms<KOverlay>::bound,
    KernelForms<KErase>::bound,         KernelForms<KRevert>::bound,        KernelForms<KSmear>::bound,
    KernelForms<KSmearIn>::bound,       KernelForms<KBehind>::bound,
};

}  // namespace

DrawModeKernel DrawKernels_Bound(int mode, EditChannelSet set) {
  // Out-of-range mode or set gives null; kBound's null slot 0 is never reached. Mode 11 returns
  // Blur's form.
  if (mode < 1 || mode > 38 || set < 0 || set >= EDITSET_COUNT) return nullptr;
  return kBound[mode][set].plot;
}

PlotRowFn DrawKernels_BoundRow(int mode, EditChannelSet set) {
  // Same range checks as DrawKernels_Bound, returning the per-row form.
  if (mode < 1 || mode > 38 || set < 0 || set >= EDITSET_COUNT) return nullptr;
  return kBound[mode][set].row;
}

// Sends each non-transparent pixel through whatever PlotFunction is installed; width is used as
// given, and any bounds checks are left to that function.
void DrawKernels_RowThroughPlotFunction(const uint8_t* row, int pixelStep, int width, int y) {
  const double strength = g_Paint.strength;
  for (int x = 0; x < width; ++x, row += pixelStep) {
    if (row[PX_A] == 0) continue;
    PlotColor c = {ByteUnit(row[PX_R]), ByteUnit(row[PX_G]), ByteUnit(row[PX_B]), ByteUnit(row[PX_A]), strength};
    PlotFunction(x, y, &c);
  }
}

// A plot function that writes nothing.
void DrawKernels_Nothing(int, int, PlotColor*) {}

double DrawKernels_SmearInWeight() { return g_SmearInWeight; }
// A null callback makes Smear and SmearIn write nothing.
void DrawKernels_SetDabPositions(DabPositionsFn fn) { g_DabPositions = fn; }

// These forms use EditSetSlots, so they write through the free pixel writers, not a per-set
// accessor.
void DrawMode_Paint(int x, int y, PlotColor* c) { Plot<KPaint, EditSetSlots>(x, y, c); }
void DrawMode_Additive(int x, int y, PlotColor* c) { Plot<KAdditive, EditSetSlots>(x, y, c); }
void DrawMode_Subtractive(int x, int y, PlotColor* c) { Plot<KSubtractive, EditSetSlots>(x, y, c); }
void DrawMode_Brightness(int x, int y, PlotColor* c) { Plot<KBrightness, EditSetSlots>(x, y, c); }
void DrawMode_Contrast(int x, int y, PlotColor* c) { Plot<KContrast, EditSetSlots>(x, y, c); }
void DrawMode_Tint(int x, int y, PlotColor* c) { Plot<KTint, EditSetSlots>(x, y, c); }
void DrawMode_Colorise(int x, int y, PlotColor* c) { Plot<KColorise, EditSetSlots>(x, y, c); }
void DrawMode_Negative(int x, int y, PlotColor* c) { Plot<KNegative, EditSetSlots>(x, y, c); }
void DrawMode_Sharpen(int x, int y, PlotColor* c) { Plot<KSharpen, EditSetSlots>(x, y, c); }
void DrawMode_Smooth(int x, int y, PlotColor* c) { Plot<KSmooth, EditSetSlots>(x, y, c); }
void DrawMode_Blur(int x, int y, PlotColor* c) { Plot<KBlur, EditSetSlots>(x, y, c); }
void DrawMode_Posterise(int x, int y, PlotColor* c) { Plot<KPosterise, EditSetSlots>(x, y, c); }
void DrawMode_Emboss(int x, int y, PlotColor* c) { Plot<KEmboss, EditSetSlots>(x, y, c); }
void DrawMode_ColorEmboss(int x, int y, PlotColor* c) { Plot<KColorEmboss, EditSetSlots>(x, y, c); }
void DrawMode_Gray(int x, int y, PlotColor* c) { Plot<KGray, EditSetSlots>(x, y, c); }
void DrawMode_Mosaic(int x, int y, PlotColor* c) { Plot<KMosaic, EditSetSlots>(x, y, c); }
void DrawMode_Luminance(int x, int y, PlotColor* c) { Plot<KLuminance, EditSetSlots>(x, y, c); }
void DrawMode_Multiply(int x, int y, PlotColor* c) { Plot<KMultiply, EditSetSlots>(x, y, c); }
void DrawMode_Screen(int x, int y, PlotColor* c) { Plot<KScreen, EditSetSlots>(x, y, c); }
void DrawMode_DodgeShadows(int x, int y, PlotColor* c) { Plot<KDodgeShadows, EditSetSlots>(x, y, c); }
void DrawMode_DodgeMidTones(int x, int y, PlotColor* c) { Plot<KDodgeMidTones, EditSetSlots>(x, y, c); }
void DrawMode_DodgeHilights(int x, int y, PlotColor* c) { Plot<KDodgeHilights, EditSetSlots>(x, y, c); }
void DrawMode_BurnShadows(int x, int y, PlotColor* c) { Plot<KBurnShadows, EditSetSlots>(x, y, c); }
void DrawMode_BurnMidTones(int x, int y, PlotColor* c) { Plot<KBurnMidTones, EditSetSlots>(x, y, c); }
void DrawMode_BurnHilights(int x, int y, PlotColor* c) { Plot<KBurnHilights, EditSetSlots>(x, y, c); }
void DrawMode_Saturate(int x, int y, PlotColor* c) { Plot<KSaturate, EditSetSlots>(x, y, c); }
void DrawMode_Desaturate(int x, int y, PlotColor* c) { Plot<KDesaturate, EditSetSlots>(x, y, c); }
void DrawMode_Lighten(int x, int y, PlotColor* c) { Plot<KLighten, EditSetSlots>(x, y, c); }
void DrawMode_Darken(int x, int y, PlotColor* c) { Plot<KDarken, EditSetSlots>(x, y, c); }
void DrawMode_Difference(int x, int y, PlotColor* c) { Plot<KDifference, EditSetSlots>(x, y, c); }
void DrawMode_SoftLight(int x, int y, PlotColor* c) { Plot<KSoftLight, EditSetSlots>(x, y, c); }
void DrawMode_HardLight(int x, int y, PlotColor* c) { Plot<KHardLight, EditSetSlots>(x, y, c); }
void DrawMode_Overlay(int x, int y, PlotColor* c) { Plot<KOverlay, EditSetSlots>(x, y, c); }
void DrawMode_Erase(int x, int y, PlotColor* c) { Plot<KErase, EditSetSlots>(x, y, c); }
void DrawMode_Revert(int x, int y, PlotColor* c) { Plot<KRevert, EditSetSlots>(x, y, c); }
void DrawMode_Smear(int x, int y, PlotColor* c) { Plot<KSmear, EditSetSlots>(x, y, c); }
void DrawMode_SmearIn(int x, int y, PlotColor* c) { Plot<KSmearIn, EditSetSlots>(x, y, c); }
void DrawMode_Behind(int x, int y, PlotColor* c) { Plot<KBehind, EditSetSlots>(x, y, c); }
