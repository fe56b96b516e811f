// The callbacks the After Effects host hands its plug-ins: declaring and
// reading parameters, the util table with its handles, ANSI maths, colour
// conversions, platform data and callback addresses. The callbacks that
// touch world pixels live in ae_world_callbacks.cpp.
#include "ae_callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ae_adapter.h"
#include "fx_adapter.h"
#include "utilities.h"
#include "win32.h"
#include "zevlib.h"

namespace {

// The only util table: AeUtilCallbacks_Init refills it and returns its address for every in_data
// of every adapter.
AeUtilCallbacks g_Utils;

// The weight of Q in blue of the exact inverse of RGBtoYIQ's matrix.
constexpr double kBlueQ = 1.6995675;
// Converts the plug-in's degrees to engine radians for angle defaults.
constexpr double kDegreesToRadians = 0.017453292519943295;

// Debug-line stubs: the entry's name written, nothing done.
AeErr Stub(const char* line) {
  // Every stub writes its line and returns 0, so the plug-in sees success with nothing done.
  HdcMessageRun("%s", line);
  return 0;
}

// A double as a 32-bit integer: truncated, clamped, NaN 0.
int32_t Int32Of(double v) {
  // NaN yields 0 and out-of-range values clamp before the cast, as in the adapter's own
  // truncation.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// A channel value as a byte: truncated and clamped to 0..255.
uint8_t ByteOf(double v) {
  // Negative values and NaN fail the test and give 0; values are truncated, so 254.9 gives 254.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return uint8_t(v);
}

// ---- Parameters ------------------------------------------------------

// The parameter after p in its adapter's list when it is one of p's
// components (a colour's green and blue, a point's y).
EffectParameter* Component(EffectParameter* p) {
  // Null when p is last in the list or the next parameter is not a component, so a walk over a
  // colour or point stops at its own values.
  Node* next = p ? p->node.succ : nullptr;
  if (!next || !next->succ) return nullptr;
  auto* c = reinterpret_cast<EffectParameter*>(next);
  return c->flags & PARAM_COMPONENT ? c : nullptr;
}

// The number of engine values a definition type binds: three for a colour, two for a point, one
// otherwise.
int ValueCount(int32_t type) {
  switch (type) {
    case AE_PARAM_COLOR: return 3;
    case AE_PARAM_POINT: return 2;
    default: return 1;
  }
}

// A block with room for a copied label after it, so that the label lives
// exactly as long as the block: freeing the parameter frees both.
AeParamBlock* NewBlock(const AeParamDef* def, const char* label) {
  // The label goes right behind the block in the same zeroed allocation: "On" takes 3 bytes with
  // its terminator.
  const size_t labelBytes = label ? std::strlen(label) + 1 : 0;
  auto* block = static_cast<AeParamBlock*>(AllocMemoryZev(sizeof(AeParamBlock) + labelBytes, MEMF_CLEAR));
  if (!block) return nullptr;
  // The definition is copied, so the plug-in may reuse its own definition after add_param returns.
  std::memcpy(&block->def, def, sizeof block->def);
  if (label) {
    block->label = reinterpret_cast<char*>(block + 1);
    std::memcpy(block->label, label, labelBytes);
  }
  return block;
}

const char* LabelOf(const AeParamDef* def) {
  // A custom control draws itself and gets no label; checkboxes use their label and popups their
  // choices string.
  if (def->ui_flags & AE_PUI_CONTROL) return nullptr;
  if (def->param_type == AE_PARAM_CHECKBOX) return def->u.bd.label;
  if (def->param_type == AE_PARAM_POPUP) return def->u.pd.choices;
  return nullptr;
}

// The engine values of a definition's defaults.
void DefaultValues(const AeAdapter* a, const AeParamDef* def, double v[3]) {
  switch (def->param_type) {
    // Defaults convert as values do in AeParam_FromPlugin, except points.
    case AE_PARAM_SLIDER: v[0] = def->u.sd.dflt; break;
    case AE_PARAM_FIX_SLIDER: v[0] = def->u.fd.dflt / 65536.0; break;
    case AE_PARAM_ANGLE: v[0] = def->u.ad.dflt / 65536.0 * kDegreesToRadians; break;
    case AE_PARAM_CHECKBOX: v[0] = def->u.bd.dflt; break;
    case AE_PARAM_COLOR:
      v[0] = def->u.cd.dflt.red / 255.0;
      v[1] = def->u.cd.dflt.green / 255.0;
      v[2] = def->u.cd.dflt.blue / 255.0;
      break;
    case AE_PARAM_POINT:
      // A point default is a 16.16 percentage of the area: x_dflt of 50 * 65536 with areaWidth 641
      // gives 640 * 50 * 0.01 = 320.
      v[0] = (a->areaWidth - 1) * (def->u.td.x_dflt / 65536.0) * 0.01;
      v[1] = (a->areaHeight - 1) * (def->u.td.y_dflt / 65536.0) * 0.01;
      break;
    case AE_PARAM_POPUP: v[0] = def->u.pd.dflt; break;
    default: break;
  }
}

// The engine parameter for a definition, its values bound to the block.
EffectParameter* AddEngineParameter(AeAdapter* a, AeParamBlock* block, const char* name) {
  const AeParamDef& d = block->def;
  // w passes an address as tag data; n sign-extends an int so negative sizes stay negative.
  const auto w = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  const auto n = [](int32_t i) { return uintptr_t(intptr_t(i)); };
  double* v = block->value;
  // A custom control becomes a gadget of the requested size, with no values bound.
  if (d.ui_flags & AE_PUI_CONTROL) {
    const TagItem tags[] = {{PTAG_GADGET_WIDTH, n(d.ui_width)}, {PTAG_GADGET_HEIGHT, n(d.ui_height)}, {TAG_DONE, 0}};
    return AddEffectParameter(a, EPT_CUSTOM_CONTROL, nullptr, name, tags);
  }
  switch (d.param_type) {
    case AE_PARAM_LAYER: {
      const TagItem tags[] = {{PTAG_MIN, 0}, {PTAG_MAX, 100}, {TAG_DONE, 0}};
      return AddEffectParameter(a, EPT_LAYER, v, name, tags);
    }
    case AE_PARAM_SLIDER:
    case AE_PARAM_FIX_SLIDER: {
      const bool fixed = d.param_type == AE_PARAM_FIX_SLIDER;
      const double scale = fixed ? 1.0 / 65536.0 : 1.0;
      // Fixed sliders keep their limits in 16.16 and are divided by 65536; integer sliders use
      // them as they are.
      const double validMin = (fixed ? d.u.fd.valid_min : d.u.sd.valid_min) * scale;
      const double validMax = (fixed ? d.u.fd.valid_max : d.u.sd.valid_max) * scale;
      const double softMin = (fixed ? d.u.fd.slider_min : d.u.sd.slider_min) * scale;
      const double softMax = (fixed ? d.u.fd.slider_max : d.u.sd.slider_max) * scale;
      TagItem tags[] = {{PTAG_MIN_F, w(&validMin)},      {PTAG_MAX_F, w(&validMax)},
                        {PTAG_SOFT_MIN_F, w(&softMin)},  {PTAG_SOFT_MAX_F, w(&softMax)},
                        {PTAG_DECIMALS, n(d.u.fd.precision)}, {TAG_DONE, 0}};
      // An integer slider ends its tag list here, so the decimals tag is only sent for fixed
      // sliders.
      if (!fixed) tags[4] = {TAG_DONE, 0};
      return AddEffectParameter(a, EPT_RANGED_NUMBER, v, name, tags);
    }
    case AE_PARAM_ANGLE: return AddEffectParameter(a, EPT_ANGLE, v, name, nullptr);
    // A checkbox shows its own label when it has one, otherwise the parameter name.
    case AE_PARAM_CHECKBOX: return AddEffectParameter(a, EPT_CHECK, v, block->label ? block->label : name, nullptr);
    case AE_PARAM_COLOR: {
      // The second and third values are bound through tags, so the colour's three channels write
      // into the block.
      const TagItem tags[] = {{PTAG_VALUE2, w(&v[1])}, {PTAG_VALUE3, w(&v[2])}, {TAG_DONE, 0}};
      return AddEffectParameter(a, EPT_COLOR, v, name, tags);
    }
    case AE_PARAM_POINT: {
      const TagItem tags[] = {{PTAG_VALUE2, w(&v[1])}, {TAG_DONE, 0}};
      return AddEffectParameter(a, EPT_POINT, v, name, tags);
    }
    case AE_PARAM_POPUP: {
      const TagItem tags[] = {{PTAG_POPUP_ITEMS, w(block->label)}, {PTAG_MIN, 0},
                              {PTAG_MAX, n(std::max(0, d.u.pd.num_choices - 1))}, {TAG_DONE, 0}};
      return AddEffectParameter(a, EPT_POPUP, v, name, tags);
    }
    case AE_PARAM_CUSTOM:
      HdcMessageRun("add_param CUSTOM !!!");
      return AddEffectParameter(a, EPT_GROUP, nullptr, name, nullptr);
    case AE_PARAM_NO_DATA: {
      const TagItem tags[] = {{PTAG_GROUP_KIND, 2}, {TAG_DONE, 0}};
      return AddEffectParameter(a, EPT_GROUP, nullptr, name, tags);
    }
    // An unknown type yields null, which add_param turns into a success with nothing added.
    default: return nullptr;
  }
}

// ---- Interaction callbacks -------------------------------------------

AeErr AeHost_checkout_param(AeEffectRef ref, int32_t index, int32_t whatTime, int32_t, uint32_t timeScale,
                            AeParamDef* param) {
  HdcMessageRun("checkout_param");
  if (!param) return AE_ERR_BAD_CALLBACK_PARAM;
  // The definition is zeroed first, so every failure returns an all-zero definition.
  std::memset(param, 0, sizeof *param);
  auto* a = static_cast<AeAdapter*>(ref);
  if (!a) return AE_ERR_BAD_CALLBACK_PARAM;
  // Index 0 is the source layer at any time.
  if (index == 0) {
    param->param_type = AE_PARAM_LAYER;
    AeWorld_FromBitmap(a->source, &param->u.ld);
    return 0;
  }
  EffectParameter* p = AeAdapter_ParamAt(a, index);
  auto* block = p ? static_cast<AeParamBlock*>(p->pluginData) : nullptr;
  if (!block) return AE_ERR_BAD_CALLBACK_PARAM;
  // The stored definition is copied, then its value fields are overwritten below for the requested
  // time.
  std::memcpy(param, &block->def, sizeof *param);
  // The plug-in's time is converted to engine frames before any channel is sampled.
  const double t = AeHost_EngineTime(a, whatTime, timeScale);
  switch (block->def.param_type) {
    case AE_PARAM_LAYER: {
      HdcMessageRun("Layer %f", block->value[0]);
      // The added 0.0000001 keeps a value stored just under a whole number, such as 2.99999995,
      // from truncating to the number below.
      ZevBitmap* layer = FxHost_GetLayerBitmap(Int32Of(block->value[0] + 0.0000001), 4, nullptr, nullptr);
      AeWorld_FromBitmap(layer, &param->u.ld);
      break;
    }
    case AE_PARAM_CUSTOM: HdcMessageRun("Custom"); break;
    case AE_PARAM_NO_DATA: HdcMessageRun("No Data"); break;
    case AE_PARAM_SLIDER:
    case AE_PARAM_FIX_SLIDER:
    case AE_PARAM_ANGLE:
    case AE_PARAM_CHECKBOX:
    case AE_PARAM_COLOR:
    case AE_PARAM_POINT:
    case AE_PARAM_POPUP: {
      // Values start as the stored ones; each value whose parameter has a channel is replaced by
      // that channel's value at time t, walking the components in order.
      double values[3] = {block->value[0], block->value[1], block->value[2]};
      EffectParameter* q = p;
      for (int i = 0; i < ValueCount(block->def.param_type) && q; ++i, q = Component(q))
        if (q->channel) values[i] = Channel_ValueAt(q->channel, t);
      AeParam_ToPlugin(a, values, param);
      break;
    }
    default: break;
  }
  return 0;
}

AeErr AeHost_checkin_param(AeEffectRef, AeParamDef*) { return Stub("checkin_param"); }

AeErr AeHost_add_param(AeEffectRef ref, int32_t, AeParamDef* def) {
  auto* a = static_cast<AeAdapter*>(ref);
  if (!a || !def) return AE_ERR_BAD_CALLBACK_PARAM;
  // The block is allocated before the engine parameter, so that the parameter's values can point
  // into it.
  AeParamBlock* block = NewBlock(def, LabelOf(def));
  if (!block) return AE_ERR_OUT_OF_MEMORY;
  // The name field may lack a terminator; one extra zeroed byte makes the copy a string.
  char name[sizeof def->name + 1] = {};
  std::memcpy(name, def->name, sizeof def->name);
  DefaultValues(a, def, block->value);
  // The first parameter added to an empty list is preceded by a preview parameter.
  if (List_Empty(&a->parameters)) AddEffectParameter(a, EPT_PREVIEW, nullptr, "Preview", nullptr);
  EffectParameter* p = AddEngineParameter(a, block, name);
  if (!p) {
    FreeMemoryZev(block);
    const bool known = (def->ui_flags & AE_PUI_CONTROL) || (def->param_type >= AE_PARAM_LAYER &&
                                                           def->param_type <= AE_PARAM_NO_DATA);
    // Types from LAYER through NO_DATA, and custom controls, fail as out of memory; unknown types
    // are skipped with success.
    return known ? AE_ERR_OUT_OF_MEMORY : 0;
  }
  // Binding the block makes the parameter declared, giving it a params array index.
  p->pluginData = block;
  return 0;
}

// The plug-in is never told to abort, and progress reports are ignored.
AeErr AeHost_abort(AeEffectRef) { return 0; }
AeErr AeHost_progress(AeEffectRef, int32_t, int32_t) { return 0; }

AeErr AeHost_register_ui(AeEffectRef, AeCustomUIInfo* info) {
  if (!info) return 0;
  HdcMessageRun("register_ui");
  if (info->events) HdcMessageRun("register_ui events");
  return 0;
}

AeErr AeHost_checkout_layer_audio(AeEffectRef, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t,
                                  int32_t, AeLayerAudio*) {
  return Stub("checkout_layer_audio");
}
AeErr AeHost_checkin_layer_audio(AeEffectRef, AeLayerAudio) { return Stub("checkin_layer_audio"); }
AeErr AeHost_get_audio_data(AeEffectRef, AeLayerAudio, void**, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) {
  return Stub("get_audio_data");
}

AeErr AeHost_reserved_store(intptr_t value, intptr_t, intptr_t, intptr_t, intptr_t* out) {
  // The first argument is written back through out; the others are ignored.
  if (out) *out = value;
  return 0;
}
// No bound is checked; the caller's index must lie inside its array.
int32_t AeHost_reserved_index(const int32_t* array, int32_t index) { return array ? array[index] : 0; }
AeErr AeHost_reserved_zero() { return 0; }
AeErr AeHost_reserved_func() { return Stub("Reserved Func !!!"); }

// ---- Util callbacks: stubs -------------------------------------------

AeErr AeHost_begin_sampling(AeEffectRef, int32_t, int32_t, AeSampPB*) { return Stub("begin_sampling"); }
AeErr AeHost_get_batch_func(AeEffectRef, int32_t, int32_t, const AeSampPB*, void**) {
  return Stub("get_batch_func");
}
AeErr AeHost_end_sampling(AeEffectRef, int32_t, int32_t, AeSampPB*) { return Stub("end_sampling"); }
AeErr AeHost_blend(AeEffectRef, const AeWorld*, const AeWorld*, AeFixed, AeWorld*) { return Stub("blend"); }
AeErr AeHost_convolve(AeEffectRef, AeWorld*, const AeRect*, int32_t, int32_t, void*, void*, void*, void*, AeWorld*) {
  return Stub("convolve");
}
AeErr AeHost_gaussian_kernel(AeEffectRef, double, int32_t, double, int32_t*, void*) {
  return Stub("gauusian_kernal");
}
AeErr AeHost_premultiply_color(AeEffectRef, AeWorld*, const AePixel*, int32_t, AeWorld*) {
  return Stub("premultiply_color");
}
AeErr AeHost_get_platform_refs(AeEffectRef, void*) { return Stub("get_platform_refs"); }
AeErr AeHost_iterate_lut(AeEffectRef, int32_t, int32_t, AeWorld*, const AeRect*, const uint8_t*, const uint8_t*,
                         const uint8_t*, const uint8_t*, AeWorld*) {
  return Stub("iterate_lut");
}
AeErr AeHost_transform_world(AeEffectRef, int32_t, int32_t, int32_t, const AeWorld*, const AeCompositeMode*,
                             const AeMaskWorld*, const AeFloatMatrix*, int32_t, int32_t, const AeRect*, AeWorld*) {
  return Stub("transform_world");
}
AeErr AeHost_app(AeEffectRef, int32_t, ...) { return Stub("app !!!!!!!!!"); }
AeErr AeHost_reserved_proc() { return Stub("reserved_proc"); }

// ---- Handles ---------------------------------------------------------

// The handles host_new_handle made and dispose has not freed.
std::mutex g_HandleLock;
// Every lock, size and dispose call checks this set, so a pointer that was never made here, or is
// already freed, gets null, 0 or nothing.
std::unordered_set<AeHandle> g_Handles;

// The lock guards the set because handles may be made and checked from more than one thread.
bool IsHandle(AeHandle h) {
  std::lock_guard<std::mutex> hold(g_HandleLock);
  return h && g_Handles.count(h);
}

// Handles hold less than 2^31 bytes, as the host's bitmaps and worlds do;
// a larger request fails as an allocation does.
constexpr uint32_t kMaxHandleBytes = 0x7FFFFFFFu - sizeof(AeHandleBlock);

AeHandle AeHost_host_new_handle(uint32_t size) {
  if (size > kMaxHandleBytes) return nullptr;
  // Header and data share one zeroed allocation; data starts right after the header.
  auto* h = static_cast<AeHandle>(AllocMemoryZev(sizeof(AeHandleBlock) + size_t(size), MEMF_CLEAR));
  if (!h) return nullptr;
  h->data = h + 1;
  h->size = size;
  std::lock_guard<std::mutex> hold(g_HandleLock);
  g_Handles.insert(h);
  return h;
}

void* AeHost_host_lock_handle(AeHandle h) { return IsHandle(h) ? h->data : nullptr; }
void AeHost_host_unlock_handle(AeHandle) {}

// A second dispose of the same handle finds it gone from the set and does nothing.
void AeHost_host_dispose_handle(AeHandle h) {
  {
    std::lock_guard<std::mutex> hold(g_HandleLock);
    // The handle leaves the set under the lock; the memory is freed after the lock is released.
    if (!h || !g_Handles.erase(h)) return;
  }
  FreeMemoryZev(h);
}

uintptr_t AeHost_host_get_handle_size(AeHandle h) {
  HdcMessageRun("get_handle_size");
  return IsHandle(h) ? h->size : 0;
}

// ---- Platform data ---------------------------------------------------

AeErr AeHost_get_platform_data(AeEffectRef, int32_t which, void* data) {
  HdcMessageRun("get_platform_data");
  // Only request 0 is answered; other requests leave the data untouched and still succeed.
  if (which == 0 && data) *static_cast<void**>(data) = nullptr;  // the engine has no main window
  return 0;
}

AeErr AeHost_get_window_dc(AeEffectRef, void* window, int32_t which, void* data) {
  // Request 0 writes the window's device context; other requests write nothing.
  if (which == 0 && data) *static_cast<HDC*>(data) = GetDC(static_cast<HWND>(window));
  return 0;
}

// ---- ANSI maths (their debug switch is off: no lines) ----------------

double AeHost_atan(double x) { return std::atan2(x, 1.0); }
double AeHost_atan2(double y, double x) { return std::atan2(y, x); }
double AeHost_ceil(double x) { return std::ceil(x); }
double AeHost_cos(double x) { return std::cos(x); }
double AeHost_exp(double x) { return std::exp(x); }
double AeHost_fabs(double x) { return std::fabs(x); }
double AeHost_floor(double x) { return std::floor(x); }
double AeHost_fmod(double x, double y) { return std::fmod(x, y); }
double AeHost_hypot(double a, double b) { return std::sqrt(a * a + b * b); }
double AeHost_log(double x) { return std::log(x); }
double AeHost_log10(double x) { return std::log10(x); }
double AeHost_pow(double x, double y) { return std::pow(x, y); }
double AeHost_sin(double x) { return std::sin(x); }
double AeHost_sqrt(double x) { return std::sqrt(x); }
double AeHost_tan(double x) { return std::tan(x); }
double AeHost_asin(double x) { return std::asin(x); }
double AeHost_acos(double x) { return std::acos(x); }
AeErr AeHost_ansi_procs() { return 0; }

__attribute__((format(printf, 2, 3))) int AeHost_sprintf(char* buffer, const char* format, ...) {
  // Null buffer or format returns -1 with nothing written.
  if (!buffer || !format) return -1;
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

// With a null argument nothing is copied and dst is returned.
char* AeHost_strcpy(char* dst, const char* src) { return dst && src ? std::strcpy(dst, src) : dst; }

// ---- Colour ----------------------------------------------------------

struct Hls {
  double h, l, s;  // degrees, 0..1, 0..1
};

Hls ToHls(const AePixel& p) {
  // Channels scale to 0..1, and lightness is the mean of the largest and smallest channel.
  const double r = p.red / 255.0, g = p.green / 255.0, b = p.blue / 255.0;
  const double mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
  Hls out{0.0, (mx + mn) / 2.0, 0.0};
  // A grey has no hue or saturation; both stay 0.
  if (mx == mn) return out;
  const double d = mx - mn;
  out.s = out.l > 0.5 ? d / (2.0 - mx - mn) : d / (mx + mn);
  double h;
  // Pure red (255, 0, 0) gives hue 0 and saturation 1. Pure green gives (0 - 0) / 1 + 2 = 2, times
  // 60 = 120 degrees.
  if (r == mx)
    h = (g - b) / d;
  else if (g == mx)
    h = (b - r) / d + 2.0;
  else
    h = (r - g) / d + 4.0;
  h *= 60.0;
  if (h < 0.0) h += 360.0;
  out.h = h;
  return out;
}

void ToHlsWords(const AePixel& p, int32_t hls[3]) {
  const Hls c = ToHls(p);
  // Each part is a 16.16 word: hue as a fraction of the full circle, so 120 degrees gives 120 *
  // 65536 / 360 = 21845.
  hls[0] = Int32Of(c.h * 65536.0 / 360.0);
  hls[1] = Int32Of(c.l * 65536.0);
  hls[2] = Int32Of(c.s * 65536.0);
  // Zero lightness sets bit 31 of the hue word, so black's hue word is 0x80000000.
  if (hls[1] == 0) hls[0] = int32_t(uint32_t(hls[0]) | 0x80000000u);
}

double HlsChannel(double m1, double m2, double hue) {
  // Hue is wrapped into 0..360 first, so the callers' h + 120 and h - 120 need no range check.
  hue = std::fmod(hue, 360.0);
  if (hue < 0.0) hue += 360.0;
  // Rises from m1 to m2 over 0..60 degrees, stays at m2 to 180, falls back to m1 by 240, and stays
  // at m1 after.
  if (hue < 60.0) return m1 + (m2 - m1) * hue / 60.0;
  if (hue < 180.0) return m2;
  if (hue < 240.0) return m1 + (m2 - m1) * (240.0 - hue) / 60.0;
  return m1;
}

AeErr AeHost_RGBtoHLS(AeEffectRef, const AePixel* rgb, AeHLSPixel hls) {
  HdcMessageRun("RGBtoHLS");
  if (!rgb || !hls) return AE_ERR_BAD_CALLBACK_PARAM;
  ToHlsWords(*rgb, hls);
  return 0;
}

AeErr AeHost_HLStoRGB(AeEffectRef, const AeHLSPixel hls, AePixel* rgb) {
  HdcMessageRun("HLStoRGB");
  if (!hls || !rgb) return AE_ERR_BAD_CALLBACK_PARAM;
  // Words scale back: the hue word to degrees, lightness and saturation to 0..1.
  const double h = hls[0] * 360.0 / 65536.0, l = hls[1] / 65536.0, s = hls[2] / 65536.0;
  double r, g, b;
  if (s == 0.0) {
    r = g = b = l;
  } else {
    // The inverse of ToHls: h 0, l 0.5, s 1 give m2 = 1 and m1 = 0, so red samples hue 120 (1),
    // green hue 0 (0) and blue 240 (0), which is (255, 0, 0).
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    r = HlsChannel(m1, m2, h + 120.0);
    g = HlsChannel(m1, m2, h);
    b = HlsChannel(m1, m2, h - 120.0);
  }
  rgb->red = ByteOf(r * 255.0);
  rgb->green = ByteOf(g * 255.0);
  rgb->blue = ByteOf(b * 255.0);
  return 0;
}

AeErr AeHost_RGBtoYIQ(AeEffectRef, const AePixel* rgb, AeYIQPixel yiq) {
  HdcMessageRun("RGBtoYIQ");
  if (!rgb || !yiq) return AE_ERR_BAD_CALLBACK_PARAM;
  const double r = rgb->red / 255.0, g = rgb->green / 255.0, b = rgb->blue / 255.0;
  yiq[0] = Int32Of((0.299 * r + 0.587 * g + 0.114 * b) * 65536.0);
  yiq[1] = Int32Of((0.596 * r - 0.275 * g - 0.321 * b) * 65536.0);
  yiq[2] = Int32Of((0.212 * r - 0.528 * g + 0.311 * b) * 65536.0);
  return 0;
}

AeErr AeHost_YIQtoRGB(AeEffectRef, const AeYIQPixel yiq, AePixel* rgb) {
  HdcMessageRun("YIQtoRGB");
  if (!yiq || !rgb) return AE_ERR_BAD_CALLBACK_PARAM;
  const double y = yiq[0], i = yiq[1], q = yiq[2];
  // The inverse matrix works on the 16.16 words and scales straight to truncated bytes.
  rgb->red = ByteOf((y + 0.956 * i + 0.623 * q) * 255.0 / 65536.0);
  rgb->green = ByteOf((y - 0.272 * i - 0.648 * q) * 255.0 / 65536.0);
  rgb->blue = ByteOf((y - 1.105 * i + kBlueQ * q) * 255.0 / 65536.0);
  return 0;
}

AeErr AeHost_Luminance(AeEffectRef, const AePixel* rgb, int32_t* lum100) {
  if (!rgb || !lum100) return AE_ERR_BAD_CALLBACK_PARAM;
  *lum100 = Int32Of((0.299 * rgb->red + 0.587 * rgb->green + 0.114 * rgb->blue) * 100.0);
  return 0;
}

// Hue, Lightness and Saturation: one word of RGBtoHLS, rescaled.
AeErr HlsPart(const char* name, const AePixel* rgb, int32_t* out, int which, double scale) {
  // Each part truncates: pure green's hue word 21845 gives 21845 * 360 / 65536 = 119.99, reported
  // as 119. Lightness 0.5 gives 32768 * 255 / 65536 = 127.5, reported as 127.
  HdcMessageRun("%s", name);
  if (!rgb || !out) return AE_ERR_BAD_CALLBACK_PARAM;
  int32_t hls[3];
  ToHlsWords(*rgb, hls);
  // The hue's bit 31 marks black's undefined hue; degrees are of the rest.
  const double word = which == 0 ? double(hls[0] & 0x7FFFFFFF) : double(hls[which]);
  *out = Int32Of(word * scale / 65536.0);
  return 0;
}

AeErr AeHost_Hue(AeEffectRef, const AePixel* rgb, int32_t* hue) { return HlsPart("Hue", rgb, hue, 0, 360.0); }
AeErr AeHost_Lightness(AeEffectRef, const AePixel* rgb, int32_t* l) { return HlsPart("Lightness", rgb, l, 1, 255.0); }
AeErr AeHost_Saturation(AeEffectRef, const AePixel* rgb, int32_t* s) {
  return HlsPart("Saturation", rgb, s, 2, 255.0);
}

// ---- Callback addresses ----------------------------------------------

void LogArguments(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  // Only the low 32 bits of each argument are printed.
  HdcMessageRun("%.8x %.8x %.8x", unsigned(a), unsigned(b), unsigned(c));
  HdcMessageRun("%.8x %.8x %.8x", unsigned(d), unsigned(e), unsigned(f));
}

// Handed out for ids 30 and up: logs its arguments and returns success.
AeErr AeHost_callback_out_of_range(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  HdcMessageRun("get_callback_addr OUT OF RANGE !!!");
  LogArguments(a, b, c, d, e, f);
  return 0;
}

// Handed out for negative ids: logs its arguments and returns success.
AeErr AeHost_get_neg_addr(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  HdcMessageRun("get_neg_addr");
  LogArguments(a, b, c, d, e, f);
  return 0;
}

template <typename F>
AeCallbackFunc Fn(F f) {
  // Functions of any signature are stored as one callback type; the plug-in must call each with
  // its own signature.
  return reinterpret_cast<AeCallbackFunc>(f);
}

constexpr int kCallbackIds = 40;

AeErr AeHost_get_callback_addr(AeEffectRef, int32_t, int32_t, int32_t id, AeCallbackFunc* fn) {
  HdcMessageRun("get_callb_adr %d", id);
  if (!fn) return AE_ERR_BAD_CALLBACK_PARAM;
  // Ids 1 to 29 map to util callbacks in this order; id 0 yields null, and ids 30 to 39 yield the
  // out-of-range logger.
  const AeCallbackFunc table[kCallbackIds] = {
      nullptr,
      Fn(AeHost_begin_sampling), Fn(AeHost_subpixel_sample), Fn(AeHost_area_sample), Fn(AeHost_get_batch_func),
      Fn(AeHost_end_sampling), Fn(AeHost_composite_rect), Fn(AeHost_blend), Fn(AeHost_convolve), Fn(AeHost_copy),
      Fn(AeHost_fill), Fn(AeHost_gaussian_kernel), Fn(AeHost_iterate), Fn(AeHost_premultiply),
      Fn(AeHost_premultiply_color),
      Fn(AeHost_RGBtoHLS), Fn(AeHost_HLStoRGB), Fn(AeHost_RGBtoYIQ), Fn(AeHost_YIQtoRGB), Fn(AeHost_Luminance),
      Fn(AeHost_Hue), Fn(AeHost_Lightness), Fn(AeHost_Saturation),
      Fn(AeHost_new_world), Fn(AeHost_get_platform_refs), Fn(AeHost_dispose_world), Fn(AeHost_iterate_origin),
      Fn(AeHost_iterate_lut), Fn(AeHost_transfer_rect), Fn(AeHost_transform_world),
      Fn(AeHost_callback_out_of_range), Fn(AeHost_callback_out_of_range), Fn(AeHost_callback_out_of_range),
      Fn(AeHost_callback_out_of_range), Fn(AeHost_callback_out_of_range), Fn(AeHost_callback_out_of_range),
      Fn(AeHost_callback_out_of_range), Fn(AeHost_callback_out_of_range), Fn(AeHost_callback_out_of_range),
      Fn(AeHost_callback_out_of_range)};
  // Every id gets an answer: negative ids, and ids past the table, get a logging function rather
  // than a read outside the table.
  if (id < 0)
    *fn = Fn(AeHost_get_neg_addr);
  else if (id < kCallbackIds)
    *fn = table[id];
  else
    *fn = Fn(AeHost_callback_out_of_range);
  return 0;
}

}  // namespace

double AeHost_EngineTime(const AeAdapter* a, int32_t whatTime, uint32_t timeScale) {
  const double first = a ? a->firstFrame : 0.0;
  // A zero time scale cannot be divided by; it gives the first frame.
  if (timeScale == 0) return first;
  // Units are scaled to 30 per timeScale: with the 3840 time_scale sent in in_data, 128 units give
  // 128 * 30 / 3840 = 1 frame, matching time_step.
  return first + double(whatTime) * 30.0 / double(timeScale);
}

void AeInteractCallbacks_Fill(AeInteractCallbacks* inter) {
  if (!inter) return;
  // Zeroed first, so fields that are not assigned here are null.
  std::memset(inter, 0, sizeof *inter);
  inter->checkout_param = AeHost_checkout_param;
  inter->checkin_param = AeHost_checkin_param;
  inter->add_param = AeHost_add_param;
  inter->abort = AeHost_abort;
  inter->progress = AeHost_progress;
  inter->register_ui = AeHost_register_ui;
  inter->checkout_layer_audio = AeHost_checkout_layer_audio;
  inter->checkin_layer_audio = AeHost_checkin_layer_audio;
  inter->get_audio_data = AeHost_get_audio_data;
  inter->reserved_store = AeHost_reserved_store;
  inter->reserved_index = AeHost_reserved_index;
  inter->reserved_zero = AeHost_reserved_zero;
  // Every reserved slot gets the same logging stub.
  for (auto& f : inter->reserved_func) f = AeHost_reserved_func;
}

AeUtilCallbacks* AeUtilCallbacks_Init() {
  // Refilled on every call and shared by every adapter, so any plug-in's pointer to it stays valid
  // and up to date.
  AeUtilCallbacks& u = g_Utils;
  u.begin_sampling = AeHost_begin_sampling;
  u.subpixel_sample = AeHost_subpixel_sample;
  u.area_sample = AeHost_area_sample;
  u.get_batch_func = AeHost_get_batch_func;
  u.end_sampling = AeHost_end_sampling;
  u.composite_rect = AeHost_composite_rect;
  u.blend = AeHost_blend;
  u.convolve = AeHost_convolve;
  u.copy = AeHost_copy;
  u.fill = AeHost_fill;
  u.gaussian_kernel = AeHost_gaussian_kernel;
  u.iterate = AeHost_iterate;
  u.premultiply = AeHost_premultiply;
  u.premultiply_color = AeHost_premultiply_color;
  u.new_world = AeHost_new_world;
  u.get_platform_refs = AeHost_get_platform_refs;
  u.dispose_world = AeHost_dispose_world;
  u.iterate_origin = AeHost_iterate_origin;
  u.iterate_lut = AeHost_iterate_lut;
  u.transfer_rect = AeHost_transfer_rect;
  u.transform_world = AeHost_transform_world;
  u.host_new_handle = AeHost_host_new_handle;
  u.host_lock_handle = AeHost_host_lock_handle;
  u.host_unlock_handle = AeHost_host_unlock_handle;
  u.host_dispose_handle = AeHost_host_dispose_handle;
  u.get_callback_addr = AeHost_get_callback_addr;
  u.app = AeHost_app;
  u.atan = AeHost_atan;
  u.atan2 = AeHost_atan2;
  u.ceil = AeHost_ceil;
  u.cos = AeHost_cos;
  u.exp = AeHost_exp;
  u.fabs = AeHost_fabs;
  u.floor = AeHost_floor;
  u.fmod = AeHost_fmod;
  u.hypot = AeHost_hypot;
  u.log = AeHost_log;
  u.log10 = AeHost_log10;
  u.pow = AeHost_pow;
  u.sin = AeHost_sin;
  u.sqrt = AeHost_sqrt;
  u.tan = AeHost_tan;
  u.sprintf = AeHost_sprintf;
  u.strcpy = AeHost_strcpy;
  u.asin = AeHost_asin;
  u.acos = AeHost_acos;
  u.ansi_procs = AeHost_ansi_procs;
  u.RGBtoHLS = AeHost_RGBtoHLS;
  u.HLStoRGB = AeHost_HLStoRGB;
  u.RGBtoYIQ = AeHost_RGBtoYIQ;
  u.YIQtoRGB = AeHost_YIQtoRGB;
  u.Luminance = AeHost_Luminance;
  u.Hue = AeHost_Hue;
  u.Lightness = AeHost_Lightness;
  u.Saturation = AeHost_Saturation;
  u.get_platform_data = AeHost_get_platform_data;
  u.get_window_dc = AeHost_get_window_dc;
  u.host_get_handle_size = AeHost_host_get_handle_size;
  // Every reserved slot gets the same logging stub.
  for (auto& f : u.reserved_proc) f = AeHost_reserved_proc;
  return &u;
}

