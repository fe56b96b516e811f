// The per-pixel writers and readers of the seven edit-channel sets, as
// inline code, so that the draw-mode kernels can be paired with the set at
// pipeline build time instead of calling through the slots for every pixel.
// The slot functions of edit_channel.cpp are these same bodies.
#pragma once
#include <cstdint>

#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "paint_state.h"
#include "selection_mask.h"
#include "zev_bitmap.h"

// What a painting pass writes into, looked up once per pixel or per row.
struct PixelTarget {
  Document* doc;
  ZevBitmap* work;
  const ZevBitmap* before;
  const SelectionMask* mask;  // the active mask, or null
  int32_t width;              // the frame both bitmaps cover
  int32_t height;
  double opacity;
  int32_t fieldRule;          // 1 while rendering by fields
};

inline bool PixelTarget_Load(PixelTarget& t) {
  Document* doc = g_Engine.current;
  if (!doc || !doc->frameBuffer) return false;
  ZevBitmap* work = doc->frameBuffer->work;
  // A before-image owed its copy stands for the frame itself.
  const ZevBitmap* before = doc->beforeOwed ? work : doc->beforeImage;
  if (!work || !before || work->depth != 32 || before->depth != 32) return false;
  t.doc = doc;
  t.work = work;
  t.before = before;
  t.mask = doc->activeMask;
  t.width = work->width < before->width ? work->width : before->width;
  t.height = work->height < before->height ? work->height : before->height;
  t.opacity = g_Paint.opacity;
  t.fieldRule = (doc->flags & DOC_RENDERING_FIELDS) != 0;
  return true;
}

inline bool PixelTarget_Inside(const PixelTarget& t, int x, int y) {
  return x >= 0 && y >= 0 && x < t.width && y < t.height;
}

// The field rule of the painting kernels.
inline bool PixelTarget_RowPainted(const PixelTarget& t, int y) {
  return !t.fieldRule || ((y ^ CurrentField) & 1) != 0;
}

// byte / 255.0 for every byte: the very doubles the division gives, without
// a division per channel in the pixel loops.
struct ByteUnitTable {
  double v[256];
  constexpr ByteUnitTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = i / 255.0;
  }
};
inline constexpr ByteUnitTable kByteUnits{};
// The same units without the table, for bytes in vector lanes: b x hi + b x
// lo, where b x hi is exact (hi has 40 bits) and b x lo lies far below its
// last place, so that the sum, rounded once whether or not the multiply
// and add are fused, is the division's double for each of the 256 bytes.
constexpr double kByteUnitHi = 0x1.0101010101p-8, kByteUnitLo = 0x1.010101010101p-56;
inline double ByteUnit(uint8_t b) { return kByteUnits.v[b]; }

// trunc(v x 255 + 0.5), saturated: a value outside 0..1 never wraps a byte.
inline uint8_t UnitToByte(double v) {
  double s = v * 255.0 + 0.5;
  if (!(s > 0.0)) return 0;
  if (s >= 255.0) return 255;
  return uint8_t(int(s));
}
// trunc(s + 0.5) of a value already scaled to 0..255, saturated.
inline uint8_t ScaledToByte(double s) {
  s += 0.5;
  if (!(s > 0.0)) return 0;
  if (s >= 255.0) return 255;
  return uint8_t(int(s));
}

// Coverage x opacity x mask / 255; 0 means nothing is written.
inline double PixelWeight(const PixelTarget& t, int x, int y, double coverage) {
  double w = coverage * t.opacity;
  if (t.mask) w *= ByteUnit(Mask_ValueOf(t.mask, x, y));
  if (!(w > 0.0)) return 0.0;
  return w > 1.0 ? 1.0 : w;
}

// Bytes of a 32-bit pixel: A, R, G, B.
enum { PX_A = 0, PX_R = 1, PX_G = 2, PX_B = 3 };

inline const uint8_t* PixelAt(const ZevBitmap* bm, int x, int y) { return ZevPixel(bm, x, y); }

// Non-premultiplied "over" of a colour at weight w on the before pixel.
inline void MixOver(uint8_t* d, const uint8_t* b, double w, double r, double g, double bl, double a1,
                    double alpha) {
  d[PX_R] = ScaledToByte(255.0 / alpha * (w * r + a1 * (ByteUnit(b[PX_R]))));
  d[PX_G] = ScaledToByte(255.0 / alpha * (w * g + a1 * (ByteUnit(b[PX_G]))));
  d[PX_B] = ScaledToByte(255.0 / alpha * (w * bl + a1 * (ByteUnit(b[PX_B]))));
}

inline uint8_t MixByte(double w, double c, uint8_t before) { return UnitToByte(w * c + (1.0 - w) * ByteUnit(before)); }

struct EditSetRGBA {
  static void Read(const ZevBitmap* bm, int x, int y, double& r, double& g, double& b, double& a) {
    const uint8_t* p = PixelAt(bm, x, y);
    r = ByteUnit(p[PX_R]);
    g = ByteUnit(p[PX_G]);
    b = ByteUnit(p[PX_B]);
    a = ByteUnit(p[PX_A]);
  }
  static void Read16(const ZevBitmap* bm, int x, int y, uint16_t out[4]) {
    const uint8_t* p = PixelAt(bm, x, y);
    out[0] = uint16_t(p[PX_R] * 257);
    out[1] = uint16_t(p[PX_G] * 257);
    out[2] = uint16_t(p[PX_B] * 257);
    out[3] = uint16_t(p[PX_A] * 257);
  }
  static void Write(const PixelTarget& t, int x, int y, double r, double g, double b, double coverage) {
    double w = PixelWeight(t, x, y, coverage);
    if (w == 0.0) return;
    const uint8_t* s = PixelAt(t.before, x, y);
    uint8_t* d = ZevPixel(t.work, x, y);
    double a = ByteUnit(s[PX_A]);
    double a1 = a * (1.0 - w);
    double alpha = w + a1;
    MixOver(d, s, w, r, g, b, a1, alpha);
    d[PX_A] = UnitToByte(alpha);
  }
  static void WriteWithAlpha(const PixelTarget& t, int x, int y, double r, double g, double b, double alphaIn,
                             double coverage) {
    double w = PixelWeight(t, x, y, coverage);
    if (w == 0.0) return;
    const uint8_t* s = PixelAt(t.before, x, y);
    uint8_t* d = ZevPixel(t.work, x, y);
    double a = ByteUnit(s[PX_A]);
    double a1 = a * (1.0 - w);
    MixOver(d, s, w, r, g, b, a1, w + a1);
    d[PX_A] = UnitToByte(w * alphaIn + a1);
  }
  static void WriteColor(const PixelTarget& t, int x, int y, double r, double g, double b, double coverage) {
    double w = PixelWeight(t, x, y, coverage);
    if (w == 0.0) return;
    const uint8_t* s = PixelAt(t.before, x, y);
    if (s[PX_A] == 0) return;  // fully transparent pixels keep what they hold
    uint8_t* d = ZevPixel(t.work, x, y);
    double a = ByteUnit(s[PX_A]);
    double a1 = a * (1.0 - w);
    MixOver(d, s, w, r, g, b, a1, w + a1);
    d[PX_A] = s[PX_A];
  }
};

// Colour without alpha: the alpha the work pixel holds stays.
struct EditSetRGB {
  static void Read(const ZevBitmap* bm, int x, int y, double& r, double& g, double& b, double& a) {
    const uint8_t* p = PixelAt(bm, x, y);
    r = ByteUnit(p[PX_R]);
    g = ByteUnit(p[PX_G]);
    b = ByteUnit(p[PX_B]);
    a = 1.0;
  }
  static void Read16(const ZevBitmap* bm, int x, int y, uint16_t out[4]) {
    const uint8_t* p = PixelAt(bm, x, y);
    out[0] = uint16_t(p[PX_R] * 257);
    out[1] = uint16_t(p[PX_G] * 257);
    out[2] = uint16_t(p[PX_B] * 257);
    out[3] = 65535;
  }
  static void Write(const PixelTarget& t, int x, int y, double r, double g, double b, double coverage) {
    double w = PixelWeight(t, x, y, coverage);
    if (w == 0.0) return;
    const uint8_t* s = PixelAt(t.before, x, y);
    uint8_t* d = ZevPixel(t.work, x, y);
    d[PX_R] = MixByte(w, r, s[PX_R]);
    d[PX_G] = MixByte(w, g, s[PX_G]);
    d[PX_B] = MixByte(w, b, s[PX_B]);
  }
  static void WriteWithAlpha(const PixelTarget& t, int x, int y, double r, double g, double b, double,
                             double coverage) {
    Write(t, x, y, r, g, b, coverage);
  }
  static void WriteColor(const PixelTarget& t, int x, int y, double r, double g, double b, double coverage) {
    Write(t, x, y, r, g, b, coverage);
  }
};

// One colour component (byte index K); the other three bytes stay.
template <int K>
struct EditSetComponent {
  static void Read(const ZevBitmap* bm, int x, int y, double& r, double& g, double& b, double& a) {
    const uint8_t* p = PixelAt(bm, x, y);
    r = K == PX_R ? ByteUnit(p[PX_R]) : 0.0;
    g = K == PX_G ? ByteUnit(p[PX_G]) : 0.0;
    b = K == PX_B ? ByteUnit(p[PX_B]) : 0.0;
    a = 1.0;
  }
  static void Read16(const ZevBitmap* bm, int x, int y, uint16_t out[4]) {
    const uint8_t* p = PixelAt(bm, x, y);
    out[0] = K == PX_R ? uint16_t(p[PX_R] * 257) : 0;
    out[1] = K == PX_G ? uint16_t(p[PX_G] * 257) : 0;
    out[2] = K == PX_B ? uint16_t(p[PX_B] * 257) : 0;
    out[3] = 65535;
  }
  static void Write(const PixelTarget& t, int x, int y, double r, double g, double b, double coverage) {
    double w = PixelWeight(t, x, y, coverage);
    if (w == 0.0) return;
    const uint8_t* s = PixelAt(t.before, x, y);
    uint8_t* d = ZevPixel(t.work, x, y);
    double c = K == PX_R ? r : K == PX_G ? g : b;
    d[K] = MixByte(w, c, s[K]);
  }
  static void WriteWithAlpha(const PixelTarget& t, int x, int y, double r, double g, double b, double,
                             double coverage) {
    Write(t, x, y, r, g, b, coverage);
  }
  static void WriteColor(const PixelTarget& t, int x, int y, double r, double g, double b, double coverage) {
    Write(t, x, y, r, g, b, coverage);
  }
};

// The alpha edited as a grey picture; Invert sees it as a matte (255 - alpha).
template <bool Invert>
struct EditSetGreyAlpha {
  static void Read(const ZevBitmap* bm, int x, int y, double& r, double& g, double& b, double& a) {
    const uint8_t* p = PixelAt(bm, x, y);
    double v = Invert ? 1.0 - ByteUnit(p[PX_A]) : ByteUnit(p[PX_A]);
    r = g = b = v;
    a = 1.0;
  }
  static void Read16(const ZevBitmap* bm, int x, int y, uint16_t out[4]) {
    const uint8_t* p = PixelAt(bm, x, y);
    uint16_t v = uint16_t((Invert ? 255 - p[PX_A] : p[PX_A]) * 257);
    out[0] = out[1] = out[2] = v;
    out[3] = 65535;
  }
  static void Write(const PixelTarget& t, int x, int y, double r, double g, double b, double coverage) {
    double w = PixelWeight(t, x, y, coverage);
    if (w == 0.0) return;
    const uint8_t* s = PixelAt(t.before, x, y);
    uint8_t* d = ZevPixel(t.work, x, y);
    double grey = (r + g + b) / 3.0;
    if (Invert) grey = 1.0 - grey;
    d[PX_A] = UnitToByte(w * grey + (1.0 - w) * (ByteUnit(s[PX_A])));
  }
  static void WriteWithAlpha(const PixelTarget& t, int x, int y, double r, double g, double b, double,
                             double coverage) {
    Write(t, x, y, r, g, b, coverage);
  }
  static void WriteColor(const PixelTarget& t, int x, int y, double r, double g, double b, double coverage) {
    Write(t, x, y, r, g, b, coverage);
  }
};

typedef EditSetComponent<PX_R> EditSetRed;
typedef EditSetComponent<PX_G> EditSetGreen;
typedef EditSetComponent<PX_B> EditSetBlue;
typedef EditSetGreyAlpha<false> EditSetAlpha;
typedef EditSetGreyAlpha<true> EditSetMatte;
