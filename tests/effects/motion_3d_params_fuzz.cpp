// Parameter values reach the motion blurs and the 3D post effects from
// project files, so any double in any parameter (NaN, infinities, huge or
// negative values, popups out of range) must give a clean frame or a clean
// failure, with or without the G-buffer channels each effect reads. Bounds
// and the channel query are asked as well.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "effect_test_host.h"
#include "motion_3d_params_input.h"
#include "zev_gbuffer.h"
#include "zev_mp.h"

namespace {
LoadedEffectModule gModules[kMotion3dModules];

// How many doubles a parameter of this type holds.
int ValueCount(int32_t type) {
  switch (type) {
    case EPT_COLOR: return 3;
    case EPT_POINT: return 2;
    case EPT_PREVIEW: case EPT_GROUP: case EPT_BUTTON: case EPT_CUSTOM_CONTROL: case EPT_FILE_NAME: return 0;
    default: return 1;
  }
}

uint8_t Byte(const Motion3dInput& in, size_t i) { return in.bytes.empty() ? 0 : in.bytes[i % in.bytes.size()]; }

void AddChannel(ZevGBufferArray* array, uint32_t bit, int w, int h, int32_t format, const Motion3dInput& in,
                size_t* cursor) {
  ZevGBuffer* gb = AllocGBufferZev(w, h, format);
  if (!gb) return;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < gb->elementSize * w; ++i) gb->data[size_t(y) * gb->rowBytes + i] = Byte(in, (*cursor)++);
  if (format == GBF_FLOAT)  // mostly ordinary depths, some odd ones from the bytes
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (Byte(in, (*cursor)++) & 1) {
          float z = -float(Byte(in, (*cursor)++)) - 0.5f;
          std::memcpy(gb->data + size_t(y) * gb->rowBytes + size_t(x) * 4, &z, 4);
        }
  array->channel[__builtin_ctz(bit)] = gb;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Motion3dInput in;
  if (!Motion3dInput_Read(data, size, &in)) return 0;
  LoadedEffectModule& m = gModules[in.module];
  if (!m.entry) {
    std::string path = std::string(VQ_PROGRAM_DIR) + "/plugins/" + kMotion3dModuleNames[in.module] + ".tfx";
    if (!LoadEffectModule(path, &m, nullptr)) __builtin_trap();
    SetProcessorsZev(2);
  }
  const int w = in.width, h = in.height;
  ZevBitmap* src = AllocBitmapZev(w, h, 32);
  ZevBitmap* dst = AllocBitmapZev(w, h, 32);
  ZevBitmap* layer = AllocBitmapZev(1 + w / 2, 1 + h / 3, 32);
  ZevGBufferArray gbuffers = {};
  if (src && dst && layer) {
    size_t cursor = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) ZevPixel(src, x, y)[c] = Byte(in, cursor++);
    for (int y = 0; y < layer->height; ++y)
      for (int x = 0; x < layer->width; ++x) std::memset(ZevPixel(layer, x, y), Byte(in, cursor++), 4);
    const int cw = in.malformed ? (w > 1 ? w - 1 : 1) : w;
    if (in.channels & GB_Z) AddChannel(&gbuffers, GB_Z, cw, h, GBF_FLOAT, in, &cursor);
    if (in.channels & GB_MATERIAL) AddChannel(&gbuffers, GB_MATERIAL, w, h, GBF_BYTE, in, &cursor);
    if (in.channels & GB_OBJECT) AddChannel(&gbuffers, GB_OBJECT, w, h, GBF_SHORT, in, &cursor);
    if (in.channels & GB_COVERAGE) AddChannel(&gbuffers, GB_COVERAGE, w, h, GBF_BYTE, in, &cursor);
    TestHost_SetLayer(layer);
    EffectInstance fx(m.entry, in.entry, in.hostCaps, ZevRect{0, 0, w, h});
    int next = 0;
    for (const TestParameter& p : fx.parameters()) {
      auto* v = static_cast<double*>(p.value);
      for (int k = 0; k < ValueCount(p.type) && v && next < kMotion3dValues; ++k) v[k] = in.values[next++];
    }
    EffectInstance::Frame frame{src, dst, nullptr, in.aspect, in.xScale, in.yScale, in.quality};
    frame.gbuffers = &gbuffers;
    EffectInstance::Report report;
    fx.RunFrame(frame, &report);
    int32_t channels = 0;
    fx.Query(EFFECT_QUERY_GBUFFERS, &channels);
    if (fx.ok() && fx.initAnswer()) {
      fx.record()->outputRect = ZevRect{0, 0, w, h};
      fx.record()->renderEntry(fx.record(), EFFECT_BOUNDS);
    }
    TestHost_SetLayer(nullptr);
  }
  FreeGBufferArrayZev(&gbuffers);
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  FreeBitmapZev(layer);
  return 0;
}
