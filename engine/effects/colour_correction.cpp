// The built-in Color Shift and Levels effects.
#include "colour_correction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "avx2_region.h"
#include "pixel_spans.h"

namespace {

const char* const kMenuNames[] = {"Color Shift...", "Levels..."};
const char* const kShiftGroups[SHIFT_COLOURS] = {"Master", "Red", "Yellow", "Green", "Cyan", "Blue", "Magenta"};
const char* const kShiftValues[3] = {"Hue", "Saturation", "Lightness"};
const char* const kLevelGroups[5] = {"RGB", "Red", "Green", "Blue", "Alpha"};
const char* const kLevelValues[LEVEL_VALUES] = {"Black In", "Gamma", "White In", "Black Out", "White Out"};
// Defaults that leave a channel unchanged: input 0..1 maps to output 0..1, and gamma 0.5 gives the
// exponent 2 x (1 - 0.5) = 1.
const double kLevelDefaults[LEVEL_VALUES] = {0.0, 0.5, 1.0, 0.0, 1.0};
constexpr double kDegrees = 57.29577951308232;

// NaN and infinities become 0, so a broken animated value acts as no change.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// 0..1, NaN as 0.
double Unit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// A byte from a truncated double held to 0..255 first (NaN as 0).
uint8_t TruncByte(double v) { return uint8_t(v > 0.0 ? (v < 255.0 ? v : 255.0) : 0.0); }

// Every pixel is read as four bytes (A, R, G, B), so both the pixel step and the row must hold at
// least four.
bool Usable(const ZevBitmap* bm) {
  return bm && bm->data && bm->width > 0 && bm->height > 0 && bm->pixelStep >= 4 && bm->rowBytes >= 4;
}

// The far edges are tested as width <= bitmap width - x, which cannot overflow with x >= 0 and a
// positive bitmap width, where x + width could.
bool Inside(const ZevRect& r, const ZevBitmap* bm) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.width <= bm->width - r.x &&
         r.height <= bm->height - r.y;
}

bool BandOk(const ZevBitmap* s, const ZevBitmap* d, const ZevRect& band) {
  return Usable(s) && Usable(d) && Inside(band, s) && Inside(band, d);
}

ColorCorrectionBlock* BlockOf(EffectRecord* record) {
  return record ? static_cast<ColorCorrectionBlock*>(record->privateBlock) : nullptr;
}

// Asks the host with EFFECT_ALLOC_CLEAR; without a host table or its Alloc hook the result is
// null, which every caller treats as failure.
void* HostAlloc(EffectRecord* record, uint32_t size) {
  EffectHostTable* h = record->host;
  return h && h->Alloc ? h->Alloc(size, EFFECT_ALLOC_CLEAR) : nullptr;
}

void HostFree(EffectRecord* record, void* p) {
  EffectHostTable* h = record->host;
  if (p && h && h->Free) h->Free(p);
}

// A grouped parameter passes the PTAG_PARENT tag and its group before the closing 0; a top-level
// one passes only the 0.
Channel* AddParameter(EffectRecord* record, int32_t type, void* value, const char* name, Channel* parent) {
  EffectHostTable* h = record->host;
  if (!h || !h->AddParameter) return nullptr;
  if (parent) return h->AddParameter(record, type, value, name, uintptr_t(PTAG_PARENT), parent, uintptr_t(0));
  return h->AddParameter(record, type, value, name, uintptr_t(0));
}

// The hue of a sector position remapped by a shift w (degrees).
double Remap(double x, double lo, double hi, double w) {
  // Hues outside the sector's closed range lo..hi are left alone.
  if (x < lo || x > hi) return x;
  // A positive w stretches the part above lo and a negative one the part below hi, moving the
  // centre by w: with lo = -60, hi = 60, x = 0, w = 30 gives 60 x 1.5 - 60 = 30 and w = -30 gives
  // 60 - 60 x 1.5 = -30.
  double r = w >= 0.0 ? (x - lo) * (1.0 + w / 60.0) + lo : hi - (hi - x) * (1.0 - w / 60.0);
  return r < lo ? lo : r > hi ? hi : r;
}

void FromHsv(double h, double s, double v, double* rgb) {
  if (s <= 0.0) {
    rgb[0] = rgb[1] = rgb[2] = v;
    return;
  }
  h = h > 0.0 ? (h < 360.0 ? h : 0.0) : 0.0;
  const double hh = h / 60.0;
  int sector = int(hh);
  if (sector > 5) sector = 5;
  const double f = hh - sector;
  // p is the lowest channel, and across the sector q falls while t rises; for h = 90, sector 1 and
  // f = 0.5 give q, v, p with q = v x (1 - s / 2).
  const double p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
  switch (sector) {
    case 0: rgb[0] = v, rgb[1] = t, rgb[2] = p; break;
    case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
    case 2: rgb[0] = p, rgb[1] = v, rgb[2] = t; break;
    case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
    case 4: rgb[0] = t, rgb[1] = p, rgb[2] = v; break;
    default: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
  }
}

void FreeTables(EffectRecord* record, ColorCorrectionBlock* b) {
  HostFree(record, b->newHue);
  HostFree(record, b->saturationShift);
  HostFree(record, b->darkening);
  HostFree(record, b->lightening);
  for (uint8_t*& t : b->levelTable) HostFree(record, t);
  for (uint32_t*& h : b->histogram) HostFree(record, h);
}

// Sets the module's flags and entry points, then allocates the block and, by entryIndex, the
// tables and parameters. privateBlock is set before any table is allocated, so whatever an early 0
// leaves behind is reachable through the block.
int Init(EffectRecord* record) {
  record->moduleFlags |= MODULE_OWN_PANEL | MODULE_IN_PLACE;
  record->renderEntry = ColorCorrection_RenderEntry;
  record->uiEntry = ColorCorrection_UiEntry;
  auto* b = static_cast<ColorCorrectionBlock*>(HostAlloc(record, sizeof(ColorCorrectionBlock)));
  if (!b) return 0;
  record->privateBlock = b;
  b->activeColour = 1;
  b->activeChannel = 1;
  if (record->entryIndex == COLOR_SHIFT_ENTRY) {
    record->menuName = "Color Shift";
    record->weight = 2.0;
    double** tables[] = {&b->newHue, &b->saturationShift, &b->darkening, &b->lightening};
    for (double** t : tables)
      if (!(*t = static_cast<double*>(HostAlloc(record, 360 * sizeof(double))))) return 0;
    for (int c = 0; c < SHIFT_COLOURS; ++c) {
      Channel* group = AddParameter(record, EPT_GROUP, nullptr, kShiftGroups[c], nullptr);
      AddParameter(record, EPT_ANGLE, &b->shift[c][0], kShiftValues[0], group);
      AddParameter(record, EPT_SIGNED_PERCENT, &b->shift[c][1], kShiftValues[1], group);
      AddParameter(record, EPT_SIGNED_PERCENT, &b->shift[c][2], kShiftValues[2], group);
    }
    return 1;
  }
  if (record->entryIndex != LEVELS_ENTRY) return 0;
  record->menuName = "Levels";
  record->weight = 1.0;
  for (uint8_t*& t : b->levelTable)
    if (!(t = static_cast<uint8_t*>(HostAlloc(record, 256)))) return 0;
  for (uint32_t*& h : b->histogram)
    if (!(h = static_cast<uint32_t*>(HostAlloc(record, 256 * sizeof(uint32_t))))) return 0;
  // Five groups (RGB, then each channel) of five ranged numbers, each value set to its default
  // before it is bound.
  for (int k = 0; k < 5; ++k) {
    for (int v = 0; v < LEVEL_VALUES; ++v) b->levels[k][v] = kLevelDefaults[v];
    Channel* group = AddParameter(record, EPT_GROUP, nullptr, kLevelGroups[k], nullptr);
    for (int v = 0; v < LEVEL_VALUES; ++v) AddParameter(record, EPT_RANGED_NUMBER, &b->levels[k][v], kLevelValues[v], group);
  }
  return 1;
}

// One channel's step of the level formula.
double LevelStep(double x, const double* v) {
  const double bi = Finite(v[LEVEL_BLACK_IN]), wi = Finite(v[LEVEL_WHITE_IN]);
  const double bo = Finite(v[LEVEL_BLACK_OUT]), wo = Finite(v[LEVEL_WHITE_OUT]);
  if (x < bi) return bo;
  if (x > wi) return wo;
  // When White In equals Black In the scale is 0, so every x in range maps as if it sat at Black
  // In.
  const double scale = wi == bi ? 0.0 : 1.0 / (wi - bi);
  const double e = Levels_GammaExponent(Finite(v[LEVEL_GAMMA]));
  // With the defaults this returns x; with gamma 0.25 the exponent is 1.5 cubed = 3.375, and x =
  // 0.5 gives 0.5 to the power 1 / 3.375, about 0.814.
  return (std::pow((x - bi) * scale + bo, 1.0 / e) - bo) * (wo - bo) + bo;
}

}  // namespace

// For each whole degree of hue, computes the new hue and the saturation, darkening and lightening
// steps the pixel code looks up. Each colour acts on the degrees within 60 of its centre, and the
// master hue is added to every degree.
void ColorShift_BuildTables(const double shift[SHIFT_COLOURS][3], double* newHue, double* saturationShift,
                            double* darkening, double* lightening) {
  static const double kCentre[SHIFT_COLOURS] = {0, 0, 60, 120, 180, 240, 300};
  double w[SHIFT_COLOURS], sat[SHIFT_COLOURS], light[SHIFT_COLOURS];
  for (int c = 0; c < SHIFT_COLOURS; ++c) {
    // Hues go from radians to degrees; saturation and lightness stay fractions.
    w[c] = Finite(shift[c][0]) * kDegrees;
    sat[c] = Finite(shift[c][1]);
    light[c] = Finite(shift[c][2]);
  }
  const double master = w[SHIFT_MASTER];
  for (int i = 0; i < 360; ++i) {
    // u writes 300..359 as -60..-1 so red's range -60..60 is one interval, and a writes 0..239 as
    // 360..599 so magenta's 240..360 is one too; degree 330 becomes u = -30, inside red's range.
    const double u = i >= 300 ? i - 360 : i, a = i < 240 ? i + 360 : i;
    double sum = 0, s = 0, dark = 0, lite = 0;
    for (int c = SHIFT_RED; c < SHIFT_COLOURS; ++c) {
      const double x = c == SHIFT_RED ? u : c == SHIFT_MAGENTA ? a : i;
      const double ctr = kCentre[c];
      const double lo = ctr - 60, hi = ctr + 60;
      sum += Remap(x, lo, hi, w[c]) - x;
      // Inside the open range the weight k is 1 at the centre and 0 at 60 away: degree 90 gets 0.5
      // from yellow (60) and 0.5 from green (120).
      if (x > lo && x < hi) {
        const double k = 1.0 - std::fabs(ctr - x) / 60.0;
        // Positive saturation gives a negative shift, which ShiftPixel turns into a push away from
        // grey.
        s -= k * sat[c];
        if (light[c] < 0) dark += k * std::fabs(light[c]);
        else lite += k * light[c];
      }
    }
    // A total of -30 at degree 0 wraps to -30 + 360 = 330.
    double h = std::fmod(i + master + sum, 360.0);
    if (h < 0) h += 360.0;
    if (h >= 360.0 || !(h >= 0.0)) h = 0.0;
    newHue[i] = h;
    saturationShift[i] = s;
    darkening[i] = dark;
    lightening[i] = lite;
  }
}

namespace {

// The sector (0..5) and the fraction within it of a new hue, as FromHsv
// takes them apart.
void HueSector(double h, int32_t* sector, double* fraction) {
  // The same clamp and sector cap as FromHsv, so the tables pick the case it would.
  h = h > 0.0 ? (h < 360.0 ? h : 0.0) : 0.0;
  const double hh = h / 60.0;
  int32_t k = int32_t(hh);
  if (k > 5) k = 5;
  *sector = k;
  *fraction = hh - k;
}

// Which of v, p, q, t become red, green and blue in each sector.
const uint8_t kSectorPick[6][3] = {{0, 3, 1}, {2, 0, 1}, {1, 0, 3}, {1, 2, 0}, {3, 1, 0}, {0, 1, 2}};

// What the row paths read for one whole degree of hue, in one cache line:
// the degree's darkening, lightening and saturation shift, and for red,
// green and blue the c of v x (1 - s x c) that makes the channel FromHsv
// picks: 0 for v (s x 0 = 0, v x 1 = v), 1 for p (s x 1 = s), the fraction
// for q and 1 - fraction for t, each the same double.
enum { DEGREE_DARK = 0, DEGREE_LIGHT, DEGREE_SATURATION, DEGREE_PICK, DEGREE_VALUES = 8 };
// Eight doubles fill 64 bytes; the alignment makes the AVX2 path's aligned loads valid.
struct alignas(64) ShiftDegree {
  double v[DEGREE_VALUES];
};

// What every pixel of a frame shares: the master steps and the sector and
// fraction of each whole degree's new hue.
struct ShiftFrame {
  const ColorCorrectionBlock* b;
  // The master saturation is negated to share saturationShift's sign.
  double masterL, masterSat;
  int32_t sector[360];
  double fraction[360];
  ShiftDegree degree[360];
};

// Always fills the master steps; when tables is set it also fills the per-degree arrays, so the
// block's four tables must then be built.
void ShiftFrame_Init(ShiftFrame* f, const ColorCorrectionBlock* b, bool tables) {
  f->b = b;
  f->masterL = Finite(b->shift[SHIFT_MASTER][2]);
  f->masterSat = -Finite(b->shift[SHIFT_MASTER][1]);
  if (!tables) return;
  for (int j = 0; j < 360; ++j) {
    HueSector(b->newHue[j], &f->sector[j], &f->fraction[j]);
    const double c[4] = {0.0, 1.0, f->fraction[j], 1.0 - f->fraction[j]};
    double* d = f->degree[j].v;
    d[DEGREE_DARK] = b->darkening[j];
    d[DEGREE_LIGHT] = b->lightening[j];
    d[DEGREE_SATURATION] = b->saturationShift[j];
    // Sector 0 picks v, t, p (indices 0, 3, 1), giving c = 0, 1 - fraction, 1 for red, green and
    // blue.
    for (int k = 0; k < 3; ++k) d[DEGREE_PICK + k] = c[kSectorPick[f->sector[j]][k]];
    d[DEGREE_PICK + 3] = d[DEGREE_PICK + 4] = 0.0;
  }
}

// One pixel. The hue's case is chosen with integers and without a branch
// where the channels are equal (0 / 1 gives hue 0); with s = 0 the colour
// FromHsv makes is v, v, v, which p, q and t then equal.
inline void ShiftPixel(const ShiftFrame& f, const int32_t* sectorOf, const double* fractionOf, const uint8_t* in,
                       uint8_t* out) {
  const ColorCorrectionBlock* b = f.b;
  const int32_t ri = in[1], gi = in[2], bi = in[3];
  const int32_t vi = std::max(ri, std::max(gi, bi)), mi = std::min(ri, std::min(gi, bi));
  const double v = vi;
  // Saturation as (max - min) / max, 0 for black.
  const double s = vi > 0 ? double(vi - mi) / v : 0.0;
  // Ties pick red, then green, as the maximum. For (255, 128, 0), num = 128 and den = 255 give h =
  // 30.1 and j = 30; for (255, 0, 128), h = -30.1 + 360 = 329.9.
  const int32_t num = vi == ri ? gi - bi : vi == gi ? bi - ri : ri - gi;
  const int32_t offset = vi == ri ? 0 : vi == gi ? 2 : 4;
  const int32_t den = vi > mi ? vi - mi : 1;
  double h = (double(num) / double(den) + double(offset)) * 60.0;
  if (h < 0) h += 360.0;
  int32_t j = int32_t(h);
  if (j > 359) j = 359;
  // Sector darkening scales with saturation and sector lightening with brightness, so greys get no
  // sector darkening; master lightness then adds to one of them unscaled.
  double d = s * b->darkening[j];
  double l = v * b->lightening[j] / 255.0;
  if (f.masterL >= 0) l += f.masterL;
  else d += -f.masterL;
  int32_t sector;
  double fraction;
  if (sectorOf) {
    sector = sectorOf[j];
    fraction = fractionOf[j];
  } else {
    HueSector(b->newHue[j], &sector, &fraction);
  }
  // The pixel keeps its own value and saturation; only the new hue's fraction enters q and t.
  const double vpqt[4] = {v, v * (1.0 - s), v * (1.0 - s * fraction), v * (1.0 - s * (1.0 - fraction))};
  const uint8_t* pick = kSectorPick[sector];
  // The midpoint between the largest channel v and the smallest p = v x (1 - s).
  const double grey = v * (1.0 - s / 2.0);
  const double satShift = b->saturationShift[j];
  out[0] = in[0];
  for (int k = 0; k < 3; ++k) {
    double x = vpqt[pick[k]];
    // A positive shift pulls the channel toward grey and a negative one pushes it away; the master
    // saturation then does the same.
    x += satShift * (grey - x);
    x += f.masterSat * (grey - x);
    // Darkening scales the channel down by d; lightening moves it toward 255 by l.
    x -= x * d;
    x += (255.0 - x) * l;
    out[1 + k] = TruncByte(x);
  }
}

// The row paths. No vector is passed or returned by value outside inlined
// code, so the baseline build keeps its calling convention.
typedef double Four __attribute__((vector_size(32)));
typedef int32_t FourInt __attribute__((vector_size(16)));
typedef uint32_t FourWord __attribute__((vector_size(16)));

namespace plain_rows {

// The steps in plain vector code.
struct Lanes {
  static inline __attribute__((always_inline)) void Doubles(const FourInt& a, Four* out) {
    *out = __builtin_convertvector(a, Four);
  }
  // The six values of four degrees, one vector per value.
  static inline __attribute__((always_inline)) void Fetch(const ShiftDegree* t, const int32_t* j, Four* out) {
    const double *a = t[j[0]].v, *b = t[j[1]].v, *c = t[j[2]].v, *d = t[j[3]].v;
    for (int k = 0; k < 6; ++k) out[k] = Four{a[k], b[k], c[k], d[k]};
  }
  // TruncByte's clamp: x > 0 ? (x < 255 ? x : 255) : 0, NaN giving 0.
  static inline __attribute__((always_inline)) void Clamp(Four* x) {
    *x = *x > 0.0 ? (*x < 255.0 ? *x : 255.0) : 0.0;
  }
};

#include "colour_shift_rows.h"

}  // namespace plain_rows

#if defined(__x86_64__) || defined(__i386__)
// Only the code up to the end mark uses AVX2, all of it internal; it runs only
// when the processor reports AVX2.
VQ_AVX2_BEGIN
namespace avx2_rows {

// The steps as single AVX2 instructions where the plain code takes several.
// max(x, 0) is x > 0 ? x : 0 (NaN gives 0) and min(y, 255) is
// y < 255 ? y : 255: together TruncByte's clamp.
struct Lanes {
  static inline __attribute__((always_inline)) void Doubles(const FourInt& a, Four* out) {
    *out = _mm256_cvtepi32_pd(__m128i(a));
  }
  // Two 4 x 4 transposes of the degrees' cache lines (gathers are slow on
  // many processors).
  static inline __attribute__((always_inline)) void Fetch(const ShiftDegree* t, const int32_t* j, Four* out) {
    const double *a = t[j[0]].v, *b = t[j[1]].v, *c = t[j[2]].v, *d = t[j[3]].v;
    // Aligned loads of each degree's first four values.
    const __m256d a0 = _mm256_load_pd(a), a1 = _mm256_load_pd(b), a2 = _mm256_load_pd(c), a3 = _mm256_load_pd(d);
    // t0 = a0 b0 a2 b2 and t1 = a1 b1 a3 b3, and likewise t2 and t3 for c and d.
    const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
    const __m256d t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
    // 0x20 joins the low halves of both inputs and 0x31 the high halves, so out[k] holds value k
    // of all four degrees.
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    // u0 holds a4 a5 c4 c5 and u1 b4 b5 d4 d5, which unpack into a4 b4 c4 d4 and a5 b5 c5 d5.
    const __m256d u0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(a + 4)), _mm_load_pd(c + 4), 1);
    const __m256d u1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(b + 4)), _mm_load_pd(d + 4), 1);
    out[4] = _mm256_unpacklo_pd(u0, u1);
    out[5] = _mm256_unpackhi_pd(u0, u1);
  }
  static inline __attribute__((always_inline)) void Clamp(Four* x) {
    *x = _mm256_min_pd(_mm256_max_pd(*x, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
  }
};

#include "colour_shift_rows.h"

}  // namespace avx2_rows
VQ_AVX2_END
#endif

}  // namespace

// Reads the block's tables directly, working out the sector per pixel, so all four tables must be
// built first.
void ColorShift_ApplyPixel(const ColorCorrectionBlock* b, const uint8_t* in, uint8_t* out) {
  ShiftFrame f;
  ShiftFrame_Init(&f, b, false);
  ShiftPixel(f, nullptr, nullptr, in, out);
}

void ColorShift_Apply(const ColorCorrectionBlock* b, const ZevBitmap* source, ZevBitmap* destination,
                      const ZevRect& band) {
  if (!b || !b->newHue || !b->saturationShift || !b->darkening || !b->lightening ||
      !BandOk(source, destination, band))
    return;
  ShiftFrame f;
  ShiftFrame_Init(&f, b, true);
  // AVX2 runs the AVX2 rows, SPAN_ISA_NONE the scalar loop below, and any other reported set the
  // plain vector rows.
  switch (PixelSpans_Isa()) {
#if defined(__x86_64__) || defined(__i386__)
    case SPAN_ISA_AVX2: avx2_rows::ShiftRows(f, source, destination, band); return;
#endif
    case SPAN_ISA_NONE: break;
    default: plain_rows::ShiftRows(f, source, destination, band); return;
  }
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    const uint8_t* in = ZevPixel(source, band.x, y);
    uint8_t* out = ZevPixel(destination, band.x, y);
    for (int32_t i = 0; i < band.width; ++i, in += source->pixelStep, out += destination->pixelStep) {
      uint8_t px[4];
      ShiftPixel(f, f.sector, f.fraction, in, px);
      std::memcpy(out, px, 4);
    }
  }
}

// The hue wraps into 0..359 and becomes a pure colour (s = 1, v = 255), moved through newHue or
// unmoved when it is null: hue 120 unmoved gives 0x00FF00.
uint32_t ColorShift_SwatchColor(const double* newHue, int32_t hue) {
  hue %= 360;
  if (hue < 0) hue += 360;
  double c[3];
  FromHsv(newHue ? newHue[hue] : hue, 1.0, 255.0, c);
  return uint32_t(TruncByte(c[0])) << 16 | uint32_t(TruncByte(c[1])) << 8 | TruncByte(c[2]);
}

// Maps the stored gamma to LevelStep's exponent: 0.5 gives 1 and 0.25 gives 1.5 cubed = 3.375.
// Near-zero results, as at gamma 1, and NaN become 1.
double Levels_GammaExponent(double gamma) {
  double e = 2.0 * (1.0 - gamma);
  if (e > 1.0) e = e * e * e;
  if (!(std::fabs(e) >= 0.0000001)) e = 1.0;
  return e;
}

// Undoes the cube above 1: 3.375 gives 1 - 1.5 / 2 = 0.25, and 1 gives 0.5.
double Levels_GammaDisplay(double exponent) {
  const double e = exponent > 1.0 ? std::cbrt(exponent) : exponent;
  return 1.0 - e / 2.0;
}

// Each table sends a byte through its own channel's levels (levels[k + 1]) and then the RGB levels
// (levels[0]); the alpha table takes both steps too.
void Levels_BuildTables(const double levels[5][LEVEL_VALUES], uint8_t* const tables[4]) {
  for (int k = 0; k < 4; ++k) {
    if (!tables[k]) continue;
    for (int i = 0; i < 256; ++i) {
      const double x = i / 255.0;
      const double y = LevelStep(LevelStep(x, levels[k + 1]), levels[0]);
      tables[k][i] = uint8_t(std::floor(Unit(y) * 255.0 + 0.5));
    }
  }
}

// Any missing table leaves the destination untouched.
void Levels_Apply(uint8_t* const tables[4], const ZevBitmap* source, ZevBitmap* destination, const ZevRect& band) {
  for (int k = 0; k < 4; ++k)
    if (!tables[k]) return;
  if (!BandOk(source, destination, band)) return;
  const uint8_t *tr = tables[0], *tg = tables[1], *tb = tables[2], *ta = tables[3];
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    const uint8_t* in = ZevPixel(source, band.x, y);
    uint8_t* out = ZevPixel(destination, band.x, y);
    for (int32_t i = 0; i < band.width; ++i, in += source->pixelStep, out += destination->pixelStep) {
      // All four bytes are read before any is written, so source and destination may be the same
      // bitmap.
      const uint8_t a = ta[in[0]], r = tr[in[1]], g = tg[in[2]], bl = tb[in[3]];
      out[0] = a;
      out[1] = r;
      out[2] = g;
      out[3] = bl;
    }
  }
}

void ColorCorrection_Histogram(const ZevBitmap* bitmap, uint32_t* rgb, uint32_t* red, uint32_t* green,
                               uint32_t* blue, uint32_t* alpha) {
  if (!rgb || !red || !green || !blue || !alpha) return;
  for (uint32_t* h : {rgb, red, green, blue, alpha}) std::memset(h, 0, 256 * sizeof(uint32_t));
  if (!Usable(bitmap)) return;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    const uint8_t* p = ZevPixel(bitmap, 0, y);
    for (int32_t x = 0; x < bitmap->width; ++x, p += bitmap->pixelStep) {
      ++alpha[p[0]];
      // Fully transparent pixels add only to alpha; rgb gets three counts for each other pixel.
      if (!p[0]) continue;
      ++rgb[p[1]];
      ++rgb[p[2]];
      ++rgb[p[3]];
      ++red[p[1]];
      ++green[p[2]];
      ++blue[p[3]];
    }
  }
}

// Describe reports two entries and picks the menu name by entryIndex; init installs this entry and
// runs Init; free releases the tables, then the block; other selectors succeed without work.
int ColorCorrection_Main(EffectRecord* record, int32_t selector) {
  if (!record) return 0;
  switch (selector) {
    case EFFECT_DESCRIBE:
      record->interfaceMajor = EFFECT_INTERFACE_MAJOR;
      record->interfaceMinor = EFFECT_INTERFACE_MINOR;
      record->entryCount = 2;
      record->category = "Color Correction";
      record->versionMajor = 1;
      record->versionMinor = 1;
      record->menuName = kMenuNames[record->entryIndex == LEVELS_ENTRY ? 1 : 0];
      return 1;
    case EFFECT_INIT:
      record->mainEntry = ColorCorrection_Main;
      return Init(record);
    case EFFECT_FREE: {
      ColorCorrectionBlock* b = BlockOf(record);
      if (b) {
        FreeTables(record, b);
        HostFree(record, b);
      }
      record->privateBlock = nullptr;
      return 1;
    }
    default: return 1;
  }
}

int ColorCorrection_Entry(EffectRecord* record, int32_t selector) { return ColorCorrection_Main(record, selector); }

// Frame setup rebuilds the effect's tables from the values in the block, and render applies them
// to the record's band; without a block both do nothing.
int ColorCorrection_RenderEntry(EffectRecord* record, int32_t selector) {
  ColorCorrectionBlock* b = BlockOf(record);
  if (!b) return 1;
  const bool shift = record->entryIndex == COLOR_SHIFT_ENTRY;
  if (selector == EFFECT_FRAME_SETUP) {
    if (shift && b->newHue && b->saturationShift && b->darkening && b->lightening)
      ColorShift_BuildTables(b->shift, b->newHue, b->saturationShift, b->darkening, b->lightening);
    else if (!shift)
      Levels_BuildTables(b->levels, b->levelTable);
  } else if (selector == EFFECT_RENDER) {
    if (shift && b->saturationShift && b->darkening && b->lightening)
      ColorShift_Apply(b, record->source, record->destination, record->band);
    else if (!shift)
      Levels_Apply(b->levelTable, record->source, record->destination, record->band);
  }
  return 1;
}

int ColorCorrection_UiEntry(EffectRecord* record, int32_t selector) {
  ColorCorrectionBlock* b = BlockOf(record);
  if (!b) return 1;
  if (selector == EFFECT_BUILD_PANEL) ColorCorrection_BuildPanel(record);
  if (selector == EFFECT_REFRESH_PANEL) ColorCorrection_RefreshPanel(record);
  if (selector == EFFECT_PANEL_FRAME_UPDATE && record->entryIndex == LEVELS_ENTRY) {
    ColorCorrection_Histogram(record->source, b->histogram[0], b->histogram[1], b->histogram[2], b->histogram[3],
                              b->histogram[4]);
    ColorCorrection_RedrawHistogram(record);
  }
  return 1;
}
