// 3D Fog: depth fog over a rendered frame. Each pixel's fog density comes
// from its Z sample (none in front of the near plane, rising with depth
// behind it, constant beyond the thickness); the fog's colour and opacity
// run in a vertical two-stop gradient, optionally tinted by another layer;
// an edge correction spreads the density into anti-aliased object edges by
// a weighted maximum.
//
// Passes ("chvh"): 0 makes the maps and the edge kernel, 1 fills the
// density and edge maps by rows, 2 spreads the edge map down columns, 3
// composites.
#include <cmath>
#include <cstring>

#include "area_pixels.h"
#include "effect_frame.h"
#include "effect_rounding.h"
#include "gauss_kernel.h"
#include "gbuffer_channel.h"

namespace {

struct FogBlock {
  double falloff;      // "Falloff Distance"
  double nearPlane;    // "Near Plane"
  double colour1[3];   // "Color 1"
  double position1;    // "Color 1 Position"
  double opacity1;     // "Color 1 Opacity"
  double colour2[3];   // "Color 2"
  double position2;    // "Color 2 Position"
  double opacity2;     // "Color 2 Opacity"
  double affectMask;   // "Affect Mask"
  double fogSource;    // "Fog Source"
  double thickness;    // "Fog thickness"
  double correctEdges; // "Correct edges"
  uint8_t* density;    // per frame: area-sized bytes
  uint8_t* edges;      // per frame: area-sized bytes
  GaussKernel* edgeKernel;  // per frame
};

// The fog needs depth and a thickness to spread over.
bool Active(const EffectRecord* r, const FogBlock* b) { return GBufferChannel_Z(r) && b->thickness >= 0.00001; }

// The density far behind the near plane and on empty pixels.
double Background(const FogBlock* b) { return std::exp2(-b->falloff / b->thickness); }

// Each output is the largest input times the kernel tap at its distance,
// over the kernel's window cut to the run. The input is copied first, so
// input and output may be the same bytes.
void Fog_WeightedMax(const uint8_t* in, uint8_t* out, int64_t inStep, int64_t outStep, int32_t n, const GaussKernel* k,
                     uint8_t* scratch) {
  for (int32_t i = 0; i < n; ++i) scratch[i] = in[i * inStep];
  const int32_t r = k->radius;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t lo = i - r < 0 ? 0 : i - r;
    const int32_t hi = i + r > n - 1 ? n - 1 : i + r;
    double top = 0;
    for (int32_t j = lo; j <= hi; ++j) {
      const double v = scratch[j] * k->taps[j - i + r];
      if (v > top) top = v;
    }
    out[i * outStep] = uint8_t(RoundByte(top));
  }
}

void FreeFrameBuffers(FogBlock* b) {
  EffectFrame_FreeMemory(b->density);
  EffectFrame_FreeMemory(b->edges);
  b->density = b->edges = nullptr;
  if (b->edgeKernel) {
    GaussKernel_Free(b->edgeKernel);
    EffectFrame_FreeMemory(b->edgeKernel);
    b->edgeKernel = nullptr;
  }
}

int32_t Fog_Prepare(EffectRecord* r, FogBlock* b) {
  FreeFrameBuffers(b);
  uint64_t bytes = uint64_t(r->area.width) * uint64_t(r->area.height);
  if (bytes > 0xFFFFFFF0u) return EFFECT_NO_MEMORY;
  b->density = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  b->edges = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(bytes), 0));
  b->edgeKernel = static_cast<GaussKernel*>(EffectFrame_Alloc(sizeof(GaussKernel), EFFECT_ALLOC_CLEAR));
  if (!b->density || !b->edges || !b->edgeKernel || GaussKernel_Build(b->edgeKernel, 2.5, 0.001) != EFFECT_OK) {
    FreeFrameBuffers(b);
    return EFFECT_NO_MEMORY;
  }
  return EFFECT_OK;
}

int32_t Fog_Maps(EffectRecord* r, const FogBlock* b) {
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  const int64_t W = a.width;
  const ZevGBuffer* z = GBufferChannel_Z(r);
  if (!z || !(b->thickness >= 0.00001)) {
    for (int32_t y = band.y; y < band.y + band.height; ++y) {
      std::memset(b->density + (y - a.y) * W, 0, size_t(W));
      std::memset(b->edges + (y - a.y) * W, 0, size_t(W));
    }
    return EFFECT_OK;
  }
  uint8_t* scratch = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(W), 0));
  if (!scratch) return EFFECT_NO_MEMORY;
  const double F = b->falloff, T = b->thickness, N = b->nearPlane, G = Background(b);
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* row = b->density + (y - a.y) * W;
    for (int64_t i = 0; i < W; ++i) {
      const int64_t x = a.x + i;
      double density;
      if (ZevPixel(r->source, int32_t(x), y)[0] == 0) {
        density = G;
      } else {
        const double d = double(GBufferChannel_Float(z, x, y)) - N;
        density = d >= 0 ? 0 : d >= -T ? std::exp2(F / d) : G;
      }
      row[i] = uint8_t(RoundByte(255 * density));
    }
    uint8_t* edge = b->edges + (y - a.y) * W;
    if (b->correctEdges != 0)
      Fog_WeightedMax(row, edge, 1, 1, int32_t(W), b->edgeKernel, scratch);
    else
      std::memcpy(edge, row, size_t(W));
  }
  EffectFrame_FreeMemory(scratch);
  return EFFECT_OK;
}

int32_t Fog_EdgeColumns(EffectRecord* r, const FogBlock* b) {
  if (!Active(r, b) || b->correctEdges == 0) return EFFECT_OK;
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  uint8_t* scratch = static_cast<uint8_t*>(EffectFrame_Alloc(uint32_t(a.height), 0));
  if (!scratch) return EFFECT_NO_MEMORY;
  for (int32_t x = band.x; x < band.x + band.width; ++x) {
    uint8_t* column = b->edges + (x - a.x);
    Fog_WeightedMax(column, column, a.width, a.width, a.height, b->edgeKernel, scratch);
  }
  EffectFrame_FreeMemory(scratch);
  return EFFECT_OK;
}

struct FogColour {
  double rgb[3];
  double opacity;
};

inline uint8_t Byte(double v) { return uint8_t(RoundByte(v)); }

// The source pixel laid under fog of the given colour and opacity, as much
// as the mask byte says; empty pixels gain alpha from the fog.
void Fog_Blend(const uint8_t* s, uint8_t mb, const FogColour& fog, double G, uint8_t* out) {
  const double b = mb / 255.0, O = fog.opacity;
  uint8_t fogBytes[3];
  for (int c = 0; c < 3; ++c) fogBytes[c] = Byte(255 * fog.rgb[c]);
  if (s[0] == 0) {
    out[0] = Byte(255 * O * b);
    std::memcpy(out + 1, fogBytes, 3);
    return;
  }
  if (s[0] == 255) {
    out[0] = 255;
    for (int c = 0; c < 3; ++c) {
      const double sc = s[c + 1] / 255.0;
      out[c + 1] = Byte(255 * (sc + (fog.rgb[c] - sc) * b * O));
    }
    return;
  }
  if (mb == 255 && O > 0.998) {
    out[0] = 255;
    std::memcpy(out + 1, fogBytes, 3);
    return;
  }
  const double c = b * O, a = s[0] / 255.0, f = c + a - c * a;
  double rr[3];
  for (int k = 0; k < 3; ++k) {
    const double sc = s[k + 1] / 255.0;
    rr[k] = sc + (fog.rgb[k] - sc) * c / f;
  }
  if (mb == 255) {
    out[0] = Byte(255 * f);
    for (int k = 0; k < 3; ++k) out[k + 1] = Byte(255 * rr[k]);
    return;
  }
  const double g = (G - b) * O / (1 - c), f2 = g + f - g * f;
  out[0] = Byte(255 * f2);
  for (int k = 0; k < 3; ++k) out[k + 1] = Byte(255 * (fog.rgb[k] + (rr[k] - fog.rgb[k]) * f / f2));
}

// The layer that tints the fog, when one is chosen and the host has it in a
// usable form; null otherwise.
ZevBitmap* FogLayer(const EffectRecord* r, const FogBlock* b) {
  EffectHostTable* host = EffectHost();
  if (!host || !host->GetLayerBitmap) return nullptr;
  ZevRect band = r->band, area = r->area;
  ZevBitmap* layer = host->GetLayerBitmap(RoundByte(b->fogSource), 3, &band, &area);
  if (!layer) return nullptr;
  if (!layer->data || layer->pixelStep < 4 || layer->width < band.width || layer->height < band.height) {
    if (host->FreeLayerBitmap) host->FreeLayerBitmap(layer);
    return nullptr;
  }
  return layer;
}

int32_t Fog_Composite(EffectRecord* r, const FogBlock* b) {
  if (!Active(r, b)) {
    AreaPixels_CopyBand(r);
    return EFFECT_OK;
  }
  if (!b->density || !b->edges) return EFFECT_NO_MEMORY;
  const ZevRect& a = r->area;
  const ZevRect& band = r->band;
  const ZevGBuffer* coverage = GBufferChannel_Coverage(r);
  const bool affect = b->affectMask != 0;
  const double G = Background(b);
  // The stops in order of position; stop 2 first only when it lies above.
  const bool swap = b->position2 < b->position1;
  const double pa = swap ? b->position2 : b->position1, pb = swap ? b->position1 : b->position2;
  const double* ca = swap ? b->colour2 : b->colour1;
  const double* cb = swap ? b->colour1 : b->colour2;
  const double oa = swap ? b->opacity2 : b->opacity1, ob = swap ? b->opacity1 : b->opacity2;
  ZevBitmap* layer = FogLayer(r, b);
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    const double t = double(y - a.y) / a.height;
    double s;
    if (t <= pa) {
      s = 0;
    } else if (t >= pb) {
      s = 1;
    } else {
      const double u = (t - pa) / (pb - pa);
      s = (3 - 2 * u) * u * u;
    }
    FogColour row;
    for (int c = 0; c < 3; ++c) row.rgb[c] = ca[c] + (cb[c] - ca[c]) * s;
    row.opacity = oa + (ob - oa) * s;
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      FogColour fog = row;
      if (layer) {
        const uint8_t* l = ZevPixel(layer, x - band.x, y - band.y);
        for (int c = 0; c < 3; ++c) fog.rgb[c] *= l[c + 1] / 255.0;
        fog.opacity *= l[0] / 255.0;
      }
      const int64_t k = int64_t(y - a.y) * a.width + (x - a.x);
      const double e = b->edges[k], d = b->density[k];
      double m;
      if (coverage)
        m = e + (d - e) * GBufferChannel_Byte(coverage, x, y) / 255.0;
      else
        m = affect ? e : d;
      const uint8_t* src = ZevPixel(r->source, x, y);
      uint8_t out[4];
      if (!affect) {
        out[0] = src[0];
        for (int c = 0; c < 3; ++c) {
          const double sc = src[c + 1];
          out[c + 1] = Byte(sc + (255 * fog.rgb[c] - sc) * (m / 255) * fog.opacity);
        }
      } else {
        Fog_Blend(src, Byte(m), fog, G, out);
      }
      std::memcpy(ZevPixel(r->destination, x, y), out, 4);
    }
  }
  if (layer) EffectHost()->FreeLayerBitmap(layer);
  return EFFECT_OK;
}

int32_t Fog_Describe(EffectRecord* record) {
  if (!(EffectHost()->hostCaps & HOSTCAP_GBUFFERS)) return EFFECT_NOT_AVAILABLE;
  record->menuName = "3D Fog...";
  record->category = "3D Post";
  record->versionMajor = 1;
  record->versionMinor = 1;
  return EFFECT_OK;
}

int32_t Fog_Init(EffectRecord* record) {
  auto* b = static_cast<FogBlock*>(EffectFrame_Alloc(sizeof(FogBlock), 0));
  if (!b) return EFFECT_NO_MEMORY;
  record->privateBlock = b;
  record->weight = 1.0;
  record->passPath = "chvh";
  b->falloff = 1.0;
  b->nearPlane = 0.0;
  for (int c = 0; c < 3; ++c) b->colour1[c] = b->colour2[c] = 1.0;
  b->position1 = 0.0;
  b->opacity1 = 1.0;
  b->position2 = 1.0;
  b->opacity2 = 1.0;
  b->affectMask = 1.0;
  b->fogSource = 0.0;
  b->thickness = 65535.0;
  b->correctEdges = 0.0;
  b->density = b->edges = nullptr;
  b->edgeKernel = nullptr;

  static const uintptr_t kNoTags[] = {0};
  static const uintptr_t kDistanceTags[] = {PTAG_MIN, 0, PTAG_MAX, 65535, PTAG_SLIDER, 0, 0};
  static const uintptr_t kNearTags[] = {PTAG_MIN, uintptr_t(intptr_t(-65535)), PTAG_MAX, 0, PTAG_PICK_CHANNEL, GB_Z, 0};
  const uintptr_t kColour1Tags[] = {PTAG_VALUE2, uintptr_t(&b->colour1[1]), PTAG_VALUE3, uintptr_t(&b->colour1[2]), 0};
  const uintptr_t kColour2Tags[] = {PTAG_VALUE2, uintptr_t(&b->colour2[1]), PTAG_VALUE3, uintptr_t(&b->colour2[2]), 0};
  EffectFrame_AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kNoTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->falloff, "Falloff Distance", kDistanceTags);
  EffectFrame_AddParameter(record, EPT_PICK_NUMBER, &b->nearPlane, "Near Plane", kNearTags);
  EffectFrame_AddParameter(record, EPT_RANGED_NUMBER, &b->thickness, "Fog thickness", kDistanceTags);
  EffectFrame_AddParameter(record, EPT_COLOR, &b->colour1[0], "Color 1", kColour1Tags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->opacity1, "Color 1 Opacity", kNoTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->position1, "Color 1 Position", kNoTags);
  EffectFrame_AddParameter(record, EPT_COLOR, &b->colour2[0], "Color 2", kColour2Tags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->opacity2, "Color 2 Opacity", kNoTags);
  EffectFrame_AddParameter(record, EPT_PERCENT, &b->position2, "Color 2 Position", kNoTags);
  EffectFrame_AddParameter(record, EPT_CHECK, &b->affectMask, "Affect Mask", kNoTags);
  EffectFrame_AddParameter(record, EPT_CHECK, &b->correctEdges, "Correct edges", kNoTags);
  if (EffectHost()->hostCaps & HOSTCAP_FOG_SOURCE)
    EffectFrame_AddParameter(record, EPT_LAYER, &b->fogSource, "Fog Source", kNoTags);
  return EFFECT_OK;
}

int32_t Fog_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<FogBlock*>(block);
  if (!b) return EFFECT_BAD_INDEX;
  const int32_t pass = record->passIndex;
  if (pass < 0 || pass > 3) return EFFECT_BAD_INDEX;
  if (!AreaPixels_Ok(record)) return EFFECT_BAD_INDEX;
  if (pass == 0) return Fog_Prepare(record, b);
  if (pass == 3) return Fog_Composite(record, b);
  if (!b->density || !b->edges || !b->edgeKernel) return EFFECT_NO_MEMORY;
  return pass == 1 ? Fog_Maps(record, b) : Fog_EdgeColumns(record, b);
}

int32_t Fog_FrameSetdown(EffectRecord*, void* block) {
  if (block) FreeFrameBuffers(static_cast<FogBlock*>(block));
  return EFFECT_OK;
}

int32_t Fog_NeedChannels(EffectRecord* record) {
  *record->queryValue = GB_Z | GB_COVERAGE;
  return EFFECT_OK;
}

}  // namespace

const EffectHooks gEffectModuleHooks = {
    Fog_Describe, Fog_Init, Fog_Render, Fog_FrameSetdown, EffectFrame_NoOp, Fog_NeedChannels, EffectFrame_NoOp,
};

EFFECT_FRAME_EXPORT_ENTRY()
