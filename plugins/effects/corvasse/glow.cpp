// 3D Glow: one object or one material of a rendered frame glows. Pixels
// whose object or material ID (from the frame's G-buffers) equals the
// chosen one and whose luminance passes a threshold form the glow source;
// it is spread by a separable Gaussian falloff and laid over the picture,
// either inside the existing image only or extending its alpha outward.
//
// Passes ("chvh"): 0 builds the kernels and the glow buffer, 1 finds the
// glow source and spreads it along rows, 2 spreads it down columns, 3
// composites it over the source.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "blur_run.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "gauss_kernel.h"
#include "gbuffer_channel.h"
#include "unit_byte_table.h"

namespace {

enum GlowSource : int32_t { SOURCE_OBJECT = 1, SOURCE_MATERIAL = 2 };

struct GlowBlock {
  double radius;       // "Radius"
  double resize;       // "Resize Image"
  double extend;       // "Extend into Mask"
  double glowSource;   // "Glow source": 1 object ID, 2 material ID
  double objectId;     // "Object ID"
  double materialId;   // "Material ID"
  double boost;        // "Intensity Boost"
  double minLuminance; // "Minimum Luminance"
  double falloff;      // "Falloff"
  double* horizontal;  // per frame: kernel taps, 2 r + 1
  double* vertical;
  uint8_t* glow;       // per frame: area-sized pixels, alpha, red, green, blue
  int32_t horizontalRadius;
  int32_t verticalRadius;
};

// The luminance mask: how much of a pixel's colour takes part in the glow.
// `inclusive` lets a luminance equal to the threshold pass a hard threshold.
double Glow_Mask(const GlowBlock* b, const uint8_t* px, bool inclusive) {
  double y = 0.2989 * UnitByteTable[px[1]] + 0.5866 * UnitByteTable[px[2]] + 0.1144 * UnitByteTable[px[3]];
  double l = (1 - b->minLuminance) * b->falloff;
  double m;
  if (l > 0)
    m = (y - b->minLuminance) / l;
  else if (y > b->minLuminance || (inclusive && y == b->minLuminance))
    m = 1;
  else
    m = y - b->minLuminance;
  return m > 0 ? (m > 1 ? 1 : m) : 0;  // not a number counts as 0
}

// One position of a run: its weight and premultiplied colours, worked on
// together. Every lane does the same operations in the same order as the
// plain per-value form, so the bytes never depend on the vector width.
typedef double Quad __attribute__((vector_size(32)));

// Spreads one row (or column) of weights and premultiplied colours through
// the kernel into output pixels `step` bytes apart. Alpha is the strongest
// weighted neighbour; colours are kernel-weighted means.
__attribute__((target_clones("avx2", "default"))) void Glow_SpreadRow(const double* run, int32_t n, uint8_t* out,
                                                                     int64_t step, const double* k, int32_t r,
                                                                     bool uniform) {
  const double w0 = run[0];
  if (uniform && w0 == 0) {
    for (int32_t i = 0; i < n; ++i) std::memset(out + i * step, 0, 4);
    return;
  }
  double total = 0;
  if (uniform)
    for (int32_t t = 0; t <= 2 * r; ++t) total += k[t];
  for (int32_t i = 0; i < n; ++i) {
    const int32_t lo = i - r < 0 ? 0 : i - r;
    const int32_t hi = i + r > n - 1 ? n - 1 : i + r;
    const double* kk = k + (lo - i + r);
    uint8_t* px = out + i * step;
    Quad acc = {0, 0, 0, 0};
    double top = 0;
    for (int32_t j = lo; j <= hi; ++j) {
      const double kt = kk[j - lo];
      const Quad kq = {kt, kt, kt, kt};
      Quad v;
      std::memcpy(&v, run + int64_t(j) * 4, sizeof v);
      const Quad p = kq * v;
      if (p[0] > top) top = p[0];
      acc += p;
    }
    if (uniform) {
      const double d = total * w0;
      px[0] = uint8_t(RoundByte(w0));
      px[1] = uint8_t(RoundByte(acc[1] / d));
      px[2] = uint8_t(RoundByte(acc[2] / d));
      px[3] = uint8_t(RoundByte(acc[3] / d));
      continue;
    }
    const double s = acc[0];
    px[0] = run[int64_t(i) * 4] == 255 ? 255 : uint8_t(RoundByte(top));
    if (s > 0) {
      px[1] = uint8_t(RoundByte(acc[1] / s));
      px[2] = uint8_t(RoundByte(acc[2] / s));
      px[3] = uint8_t(RoundByte(acc[3] / s));
    }
  }
}

// A run of n positions: weight and the three premultiplied colours each,
// four doubles a position.
struct GlowRun {
  double* q = nullptr;
  bool Alloc(int32_t n) {
    uint64_t bytes = uint64_t(n) * 4 * sizeof(double);
    if (n <= 0 || bytes > 0xFFFFFFF0u) return false;
    q = static_cast<double*>(EffectFrame_Alloc(uint32_t(bytes), 0));
    return q != nullptr;
  }
  void Free() { EffectFrame_FreeMemory(q); }
  void Put(int32_t i, double w, double r, double g, double b) {
    double* p = q + int64_t(i) * 4;
    p[0] = w;
    p[1] = r;
    p[2] = g;
    p[3] = b;
  }
  bool Uniform(int32_t n) const {
    for (int32_t i = 1; i < n; ++i)
      if (q[int64_t(i) * 4] != q[0]) return false;
    return true;
  }
};

void FreeFrameBuffers(GlowBlock* b) {
  EffectFrame_FreeMemory(b->horizontal);
  EffectFrame_FreeMemory(b->vertical);
  EffectFrame_FreeMemory(b->glow);
  b->horizontal = b->vertical = nullptr;
  b->glow = nullptr;
  b->horizontalRadius = b->verticalRadius = 0;
}

int32_t Glow_Prepare(EffectRecord* r, GlowBlock* b) {
  FreeFrameBuffers(b);
  uint64_t bytes = uint64_t(r->area.width) * uint64_t(r->area.height) * 4;
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  b->glow = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(bytes), EFFECT_ALLOC_CLEAR));
  b->horizontal = ChannelBlur_BuildKernel(r->xScale * b->radius / r->pixelAspect, &b->horizontalRadius, 2.5, 0);
  b->vertical = ChannelBlur_BuildKernel(r->yScale * b->radius, &b->verticalRadius, 2.5, 0);
  if (!b->glow || !b->horizontal || !b->vertical) {
    FreeFrameBuffers(b);
    return EFFECT_NO_MEMORY;
  }
  return EFFECT_OK;
}

// IDs and coverage are read at the source pixels' own places, which an area
// larger than the source does not share: the channels must cover the source.
ZevRect SourcePixels(const EffectRecord* r) {
  const ZevRect& s = r->sourceRect;
  const int64_t x = s.x < 0 ? 0 : s.x, y = s.y < 0 ? 0 : s.y;
  const int64_t right = std::min<int64_t>(x + s.width, r->source->width);
  const int64_t bottom = std::min<int64_t>(y + s.height, r->source->height);
  return ZevRect{int32_t(x), int32_t(y), int32_t(right - x), int32_t(bottom - y)};
}

// The ID channel the glow source is read from and the ID it must match.
int32_t IdChannel(const EffectRecord* r, const GlowBlock* b, const ZevGBuffer** gb, uint32_t* id, bool* wide) {
  const ZevRect cover = SourcePixels(r);
  switch (RoundByte(b->glowSource)) {
    case SOURCE_OBJECT:
      *gb = GBufferChannel_Object(r, &cover);
      *id = uint32_t(RoundByte(b->objectId));
      *wide = true;
      return EFFECT_OK;
    case SOURCE_MATERIAL:
      *gb = GBufferChannel_Material(r, &cover);
      *id = uint32_t(RoundByte(b->materialId));
      *wide = false;
      return EFFECT_OK;
    default:
      return EFFECT_BAD_INDEX;
  }
}

int32_t Glow_Rows(EffectRecord* r, const GlowBlock* b) {
  const ZevGBuffer* ids;
  uint32_t id;
  bool wide;
  if (IdChannel(r, b, &ids, &id, &wide) != EFFECT_OK) return EFFECT_BAD_INDEX;
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  const int32_t W = a.width;
  uint8_t* const glow = b->glow;
  if (!ids) {
    for (int32_t y = band.y; y < band.y + band.height; ++y) std::memset(glow + int64_t(y - a.y) * W * 4, 0, size_t(W) * 4);
    return EFFECT_OK;
  }
  const ZevRect cover = SourcePixels(r);
  const ZevGBuffer* coverage = GBufferChannel_Coverage(r, &cover);
  GlowRun run;
  if (!run.Alloc(W)) return EFFECT_NO_MEMORY;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* out = glow + int64_t(y - a.y) * W * 4;
    BlurRowSource row;
    if (!BlurRun_RowSource(r, y, W, &row)) {
      for (int32_t i = 0; i < W; ++i) out[int64_t(i) * 4] = 0;
      continue;
    }
    // Where the row's source pixels lie in the frame, for their IDs.
    const int64_t sy = int64_t(y) + r->sourceOffsetY > 0 ? int64_t(y) + r->sourceOffsetY : 0;
    const int64_t sx0 = int64_t(band.x) + r->sourceOffsetX > 0 ? int64_t(band.x) + r->sourceOffsetX : 0;
    const bool direct = b->horizontalRadius == 0;
    if (direct)
      for (int32_t i = 0; i < W; ++i) out[int64_t(i) * 4] = 0;
    for (int32_t i = 0; i < W; ++i) run.Put(i, 0, 0, 0, 0);
    for (int32_t i = 0; i < row.count; ++i) {
      const int64_t sx = sx0 + i;
      if (!GBufferChannel_Has(ids, sx, sy)) continue;
      uint32_t sample = wide ? GBufferChannel_Short(ids, sx, sy) : GBufferChannel_Byte(ids, sx, sy);
      if (sample != id) continue;
      const uint8_t* px = row.first + int64_t(i) * row.step;
      double cov = coverage && GBufferChannel_Has(coverage, sx, sy) ? GBufferChannel_Byte(coverage, sx, sy) : 255;
      const int32_t col = row.lead + i;
      if (direct) {
        const double k = Glow_Mask(b, px, true) * cov / 255;
        uint8_t* g = out + int64_t(col) * 4;
        for (int c = 0; c < 4; ++c) g[c] = uint8_t(int32_t(k * px[c]));
        continue;
      }
      const double w = px[0] * Glow_Mask(b, px, false) * cov / 255;
      run.Put(col, w, w * px[1], w * px[2], w * px[3]);
    }
    if (!direct)
      Glow_SpreadRow(run.q, W, out, 4, b->horizontal, b->horizontalRadius, run.Uniform(W));
  }
  run.Free();
  return EFFECT_OK;
}

int32_t Glow_Columns(EffectRecord* r, const GlowBlock* b) {
  if (b->verticalRadius == 0) return EFFECT_OK;
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  const int32_t H = a.height;
  const int64_t step = int64_t(a.width) * 4;
  GlowRun run;
  if (!run.Alloc(H)) return EFFECT_NO_MEMORY;
  for (int32_t x = band.x; x < band.x + band.width; ++x) {
    uint8_t* column = b->glow + int64_t(x - a.x) * 4;
    for (int32_t i = 0; i < H; ++i) {
      const uint8_t* px = column + i * step;
      const double w = px[0];
      run.Put(i, w, w * px[1], w * px[2], w * px[3]);
    }
    Glow_SpreadRow(run.q, H, column, step, b->vertical, b->verticalRadius, run.Uniform(H));
  }
  run.Free();
  return EFFECT_OK;
}

// The glow colour after the intensity boost, pulled toward full brightness.
void Boost(const GlowBlock* b, const uint8_t* g, double* out) {
  for (int c = 0; c < 3; ++c) out[c] = g[c + 1];
  if (!(b->boost >= 0.001)) return;
  double j = out[0] > out[1] ? out[0] : out[1];
  if (out[2] > j) j = out[2];
  for (int c = 0; c < 3; ++c)
    out[c] = j >= 0.001 ? out[c] + b->boost * (out[c] * 255 / j - out[c]) : out[c] + b->boost * (255 - out[c]);
}

int32_t Glow_Composite(EffectRecord* r, const GlowBlock* b) {
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  const ZevBitmap* src = r->source;
  const int64_t ox = r->sourceOffsetX, oy = r->sourceOffsetY;
  // The source rectangle, cut to the source bitmap.
  int64_t sx0 = r->sourceRect.x < 0 ? 0 : r->sourceRect.x, sy0 = r->sourceRect.y < 0 ? 0 : r->sourceRect.y;
  int64_t sx1 = sx0 + (r->sourceRect.width > 0 ? r->sourceRect.width : 0);
  int64_t sy1 = sy0 + (r->sourceRect.height > 0 ? r->sourceRect.height : 0);
  if (sx1 > src->width) sx1 = src->width;
  if (sy1 > src->height) sy1 = src->height;
  const bool extend = b->extend != 0;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    BlurRowSource row = {};
    const bool hasRow = !extend && BlurRun_RowSource(r, y, a.width, &row);
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      const uint8_t* g = b->glow + (int64_t(y - a.y) * a.width + (x - a.x)) * 4;
      uint8_t* d = ZevPixel(r->destination, x, y);
      const uint8_t ga = g[0];
      if (extend) {
        const int64_t sx = RoundIndex(double(x + ox)), sy = RoundIndex(double(y + oy));
        uint8_t s[4] = {0, 0, 0, 0};
        if (sx >= sx0 && sx < sx1 && sy >= sy0 && sy < sy1) std::memcpy(s, ZevPixel(src, int32_t(sx), int32_t(sy)), 4);
        if (ga == 0) {
          std::memcpy(d, s, 4);
          continue;
        }
        double glow[3];
        Boost(b, g, glow);
        const double pa = s[0] / 255.0, pb = ga / 255.0;
        const double C = 1 / (pa + pb - pa * pb), D = pa * C, E = pb * C;
        uint8_t px[4];
        px[0] = uint8_t(255 - (255 - ga) * (255 - s[0]) / 255);
        for (int c = 0; c < 3; ++c) {
          const double sc = s[c + 1];
          px[c + 1] = uint8_t(glow[c] > sc ? RoundByte(sc + (glow[c] - sc) * E) : RoundByte(glow[c] + (sc - glow[c]) * D));
        }
        std::memcpy(d, px, 4);
        continue;
      }
      // Inside only: the source pixel keeps its alpha; colours below the glow
      // are pulled toward it.
      const int32_t col = x - band.x - row.lead;
      uint8_t s[4] = {0, 0, 0, 0};
      if (hasRow && col >= 0 && col < row.count) std::memcpy(s, row.first + int64_t(col) * row.step, 4);
      double glow[3];
      Boost(b, g, glow);
      uint8_t px[4] = {s[0], s[1], s[2], s[3]};
      for (int c = 0; c < 3; ++c) {
        const double sc = s[c + 1];
        if (sc < glow[c]) {
          double v = sc + (ga / 255.0) * (glow[c] - sc);
          px[c + 1] = uint8_t(v >= 0 && v < 256 ? int32_t(v) : RoundByte(v - 0.5));
        }
      }
      std::memcpy(d, px, 4);
    }
  }
  return EFFECT_OK;
}

int32_t Glow_Describe(EffectRecord* record) {
  if (!(EffectHost()->hostCaps & HOSTCAP_GBUFFERS)) return EFFECT_NOT_AVAILABLE;
  record->menuName = "3D Glow...";
  record->category = "3D Post";
  record->versionMajor = 1;
  record->versionMinor = 0;
  return EFFECT_OK;
}

int32_t Glow_Init(EffectRecord* record) {
  auto* b = static_cast<GlowBlock*>(EffectFrame_Alloc(sizeof(GlowBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "chvh";
  b->radius = 0.0;
  b->resize = 0.0;
  b->extend = 1.0;
  b->glowSource = 1.0;
  b->objectId = 0.0;
  b->materialId = 0.0;
  b->boost = 0.0;
  b->minLuminance = 0.0;
  b->falloff = 0.0;
  b->horizontal = b->vertical = nullptr;
  b->glow = nullptr;
  b->horizontalRadius = b->verticalRadius = 0;

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kRadiusTags[] = {PTAG_MIN, 0, PTAG_MAX, 255, PTAG_SOFT_MAX, 31, 0};
  static const uintptr_t kLockedTags[] = {PTAG_LOCKED, 0, 0};
  static const uintptr_t kSourceTags[] = {PTAG_POPUP_ITEMS, uintptr_t("Object ID,Material ID"), PTAG_LOCKED, 0, 0};
  static const uintptr_t kObjectTags[] = {PTAG_MIN, 0, PTAG_MAX, 65535, PTAG_PICK_CHANNEL, GB_OBJECT, 0};
  static const uintptr_t kMaterialTags[] = {PTAG_MIN, 0, PTAG_MAX, 65535, PTAG_PICK_CHANNEL, GB_MATERIAL, 0};
  static const uintptr_t kLuminanceTags[] = {PTAG_CHANNEL_ID, 8, 0};
  static const uintptr_t kFalloffTags[] = {PTAG_CHANNEL_ID, 9, 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->radius, "Radius", kRadiusTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->boost, "Intensity Boost", kNoTags);
  EffectFrame_AddParameter(record, EPT_CHECK, &b->extend, "Extend into Mask", kLockedTags);
  EffectFrame_AddParameter(record, EPT_POPUP, &b->glowSource, "Glow source", kSourceTags);
  EffectFrame_AddParameter(record, EPT_PICK_NUMBER, &b->objectId, "Object ID", kObjectTags);
  EffectFrame_AddParameter(record, EPT_PICK_NUMBER, &b->materialId, "Material ID", kMaterialTags);
  if (EffectHost()->hostCaps & HOSTCAP_RESIZE) {
    EffectFrame_AddParameter(record, EPT_PERCENT, &b->minLuminance, "Minimum Luminance", kLuminanceTags);
    EffectFrame_AddParameter(record, EPT_PERCENT, &b->falloff, "Falloff", kFalloffTags);
    EffectFrame_AddParameter(record, EPT_CHECK, &b->resize, "Resize Image", kLockedTags);
  } else {
    EffectFrame_AddParameter(record, EPT_PERCENT, &b->minLuminance, "Minimum Luminance", kNoTags);
    EffectFrame_AddParameter(record, EPT_PERCENT, &b->falloff, "Falloff", kNoTags);
  }
  return EFFECT_OK;
}

int32_t Glow_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<GlowBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  const int32_t pass = record->passIndex;
  if (pass < 0 || pass > 3) return EFFECT_BAD_INDEX;
  // The area may be larger than the source: rows and columns the source
  // does not reach are laid out empty, so only the destination must hold it.
  if (!BlurRun_GeometryOk(record)) return EFFECT_BAD_INDEX;
  if (pass == 0) return Glow_Prepare(record, b);
  if (!b->glow || !b->horizontal || !b->vertical) return EFFECT_NO_MEMORY;
  if (pass == 1) return Glow_Rows(record, b);
  if (pass == 2) return Glow_Columns(record, b);
  return Glow_Composite(record, b);
}

int32_t Glow_FrameSetdown(EffectRecord*, void* block) {
  if (block) FreeFrameBuffers(static_cast<GlowBlock*>(block));
  return EFFECT_OK;
}

int32_t Glow_NeedChannels(EffectRecord* record) {
  auto* b = static_cast<GlowBlock*>(record->privateBlock);
  *record->queryValue |= GB_COVERAGE;
  if (!b) return EFFECT_BAD_INDEX;
  switch (RoundByte(b->glowSource)) {
    case SOURCE_OBJECT:
      *record->queryValue |= GB_OBJECT;
      return EFFECT_OK;
    case SOURCE_MATERIAL:
      *record->queryValue |= GB_MATERIAL;
      return EFFECT_OK;
    default:
      return EFFECT_BAD_INDEX;
  }
}

// How far the glow reaches on a side, held to a span that keeps the
// rectangle's arithmetic in range.
int32_t Reach(double v) {
  int32_t r = -FloorIndex(-v);
  return r < 0 ? 0 : r > kGaussMaxRadius ? kGaussMaxRadius : r;
}

int32_t Glow_Bounds(EffectRecord* record) {
  auto* b = static_cast<GlowBlock*>(record->privateBlock);
  if (!b || b->resize == 0 || b->extend == 0) return EFFECT_OK;
  return EffectFrame_GrowOutput(record, Reach(2 * b->radius / record->pixelAspect), Reach(2 * b->radius));
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Glow_Describe, Glow_Init, Glow_Render, Glow_FrameSetdown, Glow_Bounds, Glow_NeedChannels, EffectFrame_NoOp,
};

EFFECT_FRAME_EXPORT_ENTRY()
