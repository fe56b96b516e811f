// After Effects plug-ins the tests build: each is this file compiled with a
// PLUGIN_KIND, its PiPL in the ".zevrsrc" section. Every plug-in appends
// what it sees to the file named by VQ_AE_PLUGIN_LOG, one line an event, as
// "key=value" tokens after its name.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ae_plugin.h"

// PLUGIN_KIND is set at compile time to one of these numbers, and it chooses which of the #if
// branches below are built, so each plug-in holds the code of exactly one kind.
#define KIND_PARAMS 1       // every parameter type, renders through iterate
#define KIND_EXPAND 2       // a larger output with an origin
#define KIND_SAME 3         // an output of the destination's size
#define KIND_FAIL_GLOBAL 4  // GLOBAL_SETUP fails
#define KIND_MESSAGE 5      // DISPLAY_ERROR_MESSAGE with messages and errors
#define KIND_UTILS 6        // calls every util entry, hostile arguments too
#define KIND_CUSTOM 7       // a custom control

namespace {

// The format attribute makes the compiler check each call's arguments against its printf-style
// format string.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The log file is opened, appended to and closed on every call, so each event is a whole line even
// across separate commands. When VQ_AE_PLUGIN_LOG is unset or cannot be opened, the call does
// nothing.
void Log(const char* format, ...) {
  const char* path = std::getenv("VQ_AE_PLUGIN_LOG");
  if (!path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  std::fprintf(f, "%s ", PLUGIN_NAME);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(f, format, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

// Writes every input field the host passed for this command as one line. Fractions appear as
// num/den and appl_id as eight hex digits, so tests can compare exact values.
void LogCommand(int32_t cmd, const AeInData* in) {
  Log("cmd=%d t=%d step=%d lstep=%d total=%d scale=%u w=%d h=%d dsx=%d/%u dsy=%d/%u q=%d ver=%d.%d appl=%08x "
      "serial=%d nparams=%d extent=%d,%d,%d,%d par=%d/%u",
      cmd, in->current_time, in->time_step, in->local_time_step, in->total_time, in->time_scale, in->width,
      in->height, in->downsample_x.num, in->downsample_x.den, in->downsample_y.num, in->downsample_y.den,
      in->quality, in->version.major, in->version.minor, in->appl_id, in->serial_num, in->num_params,
      in->extent_hint.left, in->extent_hint.top, in->extent_hint.right, in->extent_hint.bottom,
      in->pixel_aspect_ratio.num, in->pixel_aspect_ratio.den);
}

// Rows are stepped by rowbytes, not by width, so padded rows work. The ptrdiff_t cast keeps y *
// rowbytes from being computed in 32 bits. There is no bounds check, so callers keep x and y
// inside the world.
AePixel* PixelAt(const AeWorld* w, int32_t x, int32_t y) {
  return reinterpret_cast<AePixel*>(static_cast<uint8_t*>(w->data) + ptrdiff_t(y) * w->rowbytes) + x;
}

// The whole definition is zeroed first, so every field a caller does not set reads as 0. snprintf
// truncates the name to the fixed array and always ends it with a NUL.
[[maybe_unused]] AeParamDef Def(int32_t type, const char* name) {
  AeParamDef d;
  std::memset(&d, 0, sizeof d);
  d.param_type = type;
  std::snprintf(d.name, sizeof d.name, "%s", name);
  return d;
}

// Returns 1 when the host gave no add_param callback. Otherwise it passes index -1 and the address
// of this by-value copy.
[[maybe_unused]] AeErr Add(AeInData* in, AeParamDef d) {
  if (!in->inter.add_param) return 1;
  return in->inter.add_param(in->effect_ref, -1, &d);
}

// Writes the inverted source into the output, the source's (0, 0) at
// (ox, oy) of the output; output pixels beyond the source are magenta.
[[maybe_unused]] void InvertInto(const AeWorld* src, AeWorld* out, int32_t ox, int32_t oy) {
  // If either world has no pixel memory, the output is left untouched.
  if (!src->data || !out->data) return;
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      // Example: with origin (10, 5), output (10, 5) reads source (0, 0), while output (3, 2) maps
      // to (-7, -3) and becomes magenta.
      const int32_t sx = x - ox, sy = y - oy;
      AePixel* o = PixelAt(out, x, y);
      if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) {
        *o = {255, 255, 0, 255};
        continue;
      }
      const AePixel s = *PixelAt(src, sx, sy);
      *o = {s.alpha, uint8_t(255 - s.red), uint8_t(255 - s.green), uint8_t(255 - s.blue)};
    }
}

#if PLUGIN_KIND == KIND_PARAMS
// These name the params[] slots. Slot 0 is the input layer, so P_COUNT is both the last index and
// the number of declared parameters, and GLOBAL_SETUP reports P_COUNT + 1.
enum { P_SLIDER = 1, P_FIXED, P_ANGLE, P_CHECK, P_COLOUR, P_POINT, P_POPUP, P_CUSTOM, P_LABEL, P_LAYER, P_COUNT = P_LAYER };

// A snapshot of the parameter values, handed to Formula through iterate's refcon pointer.
struct Values {
  int32_t slider, fixed, angle, check;
  AePixel colour;
  int32_t px, py, popup;
};

// Each output channel mixes the source with several parameters, so a wrong value for most of them
// changes the pixel. The & 255 wraps instead of clamping: red 200 plus slider 100 gives 44.
AeErr Formula(void* refcon, int32_t x, int32_t y, AePixel* in, AePixel* out) {
  const Values& v = *static_cast<const Values*>(refcon);
  const AePixel s = *in;
  out->alpha = s.alpha;
  out->red = uint8_t((s.red + v.slider + (v.check ? v.colour.red : 0)) & 255);
  // Angle and point are 16.16 fixed-point values, and >> 16 keeps the integer part, so 90 << 16
  // contributes 90.
  out->green = uint8_t((s.green * v.popup + (v.angle >> 16) + v.colour.green) & 255);
  // Blue changes only at or to the right of and below the point. Here fixed >> 14 is four times
  // the value, so the default 1.5 (3 << 15) adds 6.
  out->blue = x >= (v.px >> 16) && y >= (v.py >> 16) ? uint8_t((s.blue + (v.fixed >> 14) + v.colour.blue) & 255)
                                                      : s.blue;
  return 0;
}

// RenderParams reads params[] by the P_ enum, so these adds must stay in enum order. Add's results
// are ignored.
void DeclareParams(AeInData* in) {
  AeParamDef d = Def(AE_PARAM_SLIDER, "Slider");
  d.u.sd = {0, 0, 255, 0, 100, 40};
  Add(in, d);
  d = Def(AE_PARAM_FIX_SLIDER, "Fixed");
  // In 16.16 fixed point, 10 << 16 is 10.0, 4 << 16 is 4.0 and 3 << 15 is 1.5.
  d.u.fd = {0, 0, 10 << 16, 0, 4 << 16, 3 << 15, 2, 0};
  Add(in, d);
  d = Def(AE_PARAM_ANGLE, "Angle");
  d.u.ad = {0, 90 << 16};
  Add(in, d);
  d = Def(AE_PARAM_CHECKBOX, "Check");
  d.u.bd = {0, 1, "Enable"};
  Add(in, d);
  d = Def(AE_PARAM_COLOR, "Colour");
  d.u.cd = {{}, {255, 10, 20, 30}};
  Add(in, d);
  d = Def(AE_PARAM_POINT, "Point");
  // The point (50, 25), given in 16.16 fixed point.
  d.u.td = {0, 0, 50 << 16, 25 << 16, 0};
  Add(in, d);
  d = Def(AE_PARAM_POPUP, "Choice");
  // The popup's three choices are separated by '|'.
  d.u.pd = {0, 3, 2, "One|Two|Three"};
  Add(in, d);
  // The custom, label and layer slots are declared with only a type and a name.
  Add(in, Def(AE_PARAM_CUSTOM, "Custom Data"));
  Add(in, Def(AE_PARAM_NO_DATA, "Label"));
  Add(in, Def(AE_PARAM_LAYER, "Other Layer"));
}

// The value words of a definition, by type.
bool SameValue(const AeParamDef& a, const AeParamDef& b) {
  // Any type other than the seven value-bearing ones counts as matching once the types agree.
  if (a.param_type != b.param_type) return false;
  switch (a.param_type) {
    case AE_PARAM_SLIDER: return a.u.sd.value == b.u.sd.value;
    case AE_PARAM_FIX_SLIDER: return a.u.fd.value == b.u.fd.value;
    case AE_PARAM_ANGLE: return a.u.ad.value == b.u.ad.value;
    case AE_PARAM_CHECKBOX: return a.u.bd.value == b.u.bd.value;
    case AE_PARAM_COLOR: return std::memcmp(&a.u.cd.value, &b.u.cd.value, sizeof(AePixel)) == 0;
    case AE_PARAM_POINT: return a.u.td.x_value == b.u.td.x_value && a.u.td.y_value == b.u.td.y_value;
    case AE_PARAM_POPUP: return a.u.pd.value == b.u.pd.value;
    default: return true;
  }
}

AeErr RenderParams(AeInData* in, AeParamDef* params[], AeWorld* output) {
  // Fails with 1 before reading any slot, because slots 1 through 10 are dereferenced
  // unconditionally below.
  if (in->num_params < P_COUNT + 1) return 1;
  Values v;
  v.slider = params[P_SLIDER]->u.sd.value;
  v.fixed = params[P_FIXED]->u.fd.value;
  v.angle = params[P_ANGLE]->u.ad.value;
  v.check = params[P_CHECK]->u.bd.value;
  v.colour = params[P_COLOUR]->u.cd.value;
  v.px = params[P_POINT]->u.td.x_value;
  v.py = params[P_POINT]->u.td.y_value;
  v.popup = params[P_POPUP]->u.pd.value;
  // The param_type of each slot is logged as well, so tests can check the host kept declaration
  // order.
  Log("render slider=%d fixed=%d angle=%d check=%d colour=%d,%d,%d,%d point=%d,%d popup=%d types=%d,%d,%d,%d,%d,%d,"
      "%d,%d,%d,%d",
      v.slider, v.fixed, v.angle, v.check, v.colour.alpha, v.colour.red, v.colour.green, v.colour.blue, v.px, v.py,
      v.popup, params[1]->param_type, params[2]->param_type, params[3]->param_type, params[4]->param_type,
      params[5]->param_type, params[6]->param_type, params[7]->param_type, params[8]->param_type,
      params[9]->param_type, params[10]->param_type);
  // This checkout block runs only when the host supplies checkout_param, while iterate is still
  // required below.
  if (in->inter.checkout_param) {
    // Every declared parameter read back now matches its entry.
    int same = 0;
    for (int32_t i = 1; i <= P_COUNT; ++i) {
      AeParamDef d;
      // The 0xEE fill makes any field the host does not write differ from a real value, so
      // SameValue fails unless the host actually filled the definition.
      std::memset(&d, 0xEE, sizeof d);
      const AeErr e = in->inter.checkout_param(in->effect_ref, i, in->current_time, in->time_step, in->time_scale, &d);
      // same reaches P_COUNT only when every checkout returns 0 and its value equals the one
      // params[] carried.
      if (e == 0 && SameValue(d, *params[i])) ++same;
    }
    AeParamDef d;
    std::memset(&d, 0xEE, sizeof d);
    // Index 0 is the input layer, so its error code, type and layer size are logged.
    AeErr e0 = in->inter.checkout_param(in->effect_ref, 0, in->current_time, in->time_step, in->time_scale, &d);
    Log("checkout same=%d index0=%d type0=%d w0=%d h0=%d", same, e0, d.param_type, d.u.ld.width, d.u.ld.height);
    std::memset(&d, 0xEE, sizeof d);
    // An index past every parameter. The log records the error code and whether the host zeroed
    // the whole definition instead of leaving the fill pattern.
    AeErr e99 = in->inter.checkout_param(in->effect_ref, 99, in->current_time, in->time_step, in->time_scale, &d);
    AeParamDef zero;
    std::memset(&zero, 0, sizeof zero);
    Log("checkout index99=%d zeroed=%d", e99, std::memcmp(&d, &zero, sizeof d) == 0);
    // The slider at the object's first frame and one second (30 frames) on.
    AeParamDef a, b;
    // Times are in time_scale units, so passing time_scale itself asks for one second after time
    // 0. These return codes are not checked.
    in->inter.checkout_param(in->effect_ref, P_SLIDER, 0, in->time_step, in->time_scale, &a);
    in->inter.checkout_param(in->effect_ref, P_SLIDER, int32_t(in->time_scale), in->time_step, in->time_scale, &b);
    Log("checkout slider_at0=%d slider_at30=%d", a.u.sd.value, b.u.sd.value);
  }
  if (!in->utils || !in->utils->iterate) return 1;
  // Runs Formula over rows 0 to height with the input layer as source, a null rectangle and v as
  // refcon. Its error code becomes the render result.
  return in->utils->iterate(in->effect_ref, 0, output->height, &params[0]->u.ld, nullptr, &v, Formula, output);
}
#endif

#if PLUGIN_KIND == KIND_CUSTOM
AeErr Event(AeInData* in, AeParamDef* params[], AeEventExtra* e) {
  if (!e || !e->contextH) return 1;
  const AeContext* c = e->contextH;
  // The click member of the union is read only for clicks and drags; other events log -1 for those
  // three fields.
  const bool pointer = e->e_type == AE_EVENT_CLICK || e->e_type == AE_EVENT_DRAG;
  Log("event type=%d frame=%d,%d,%d,%d x=%d y=%d last=%d magic=%08x wtype=%d cookie=%08x depth=%d knob=%d",
      e->e_type, e->current_frame.left, e->current_frame.top, e->current_frame.right, e->current_frame.bottom,
      pointer ? e->u.click.screen_point.h : -1, pointer ? e->u.click.screen_point.v : -1,
      pointer ? e->u.click.last_time : -1, c->magic, c->window_type, c->cookie, e->depth,
      in->num_params > 1 ? params[1]->u.sd.value : -1);
  // Without the knob slot, the event is logged but nothing is changed.
  if (in->num_params < 2) return 0;
  // A first click, with last_time 0, sets send_drag to ask the host for drag events.
  if (e->e_type == AE_EVENT_CLICK && !e->u.click.last_time) e->u.click.send_drag = 1;
  if (e->e_type == AE_EVENT_DRAG) {
    // Each drag adds 7 and marks the value changed, so a knob at 10 reads 17 after one drag.
    params[1]->u.sd.value += 7;
    params[1]->change_flags |= AE_CHANGE_VALUE;
  }
  return 0;
}
#endif

#if PLUGIN_KIND == KIND_UTILS
// Counts each pixel visit through the int64_t refcon.
AeErr CountPixel(void* refcon, int32_t, int32_t, AePixel*, AePixel* out) {
  ++*static_cast<int64_t*>(refcon);
  if (out) out->alpha = out->alpha;
  return 0;
}

// Every util entry, with ordinary and with hostile arguments.
void CallEveryUtil(AeInData* in, AeParamDef* params[], AeWorld* output) {
  AeUtilCallbacks* u = in->utils;
  AeEffectRef ref = in->effect_ref;
  AeWorld* src = &params[0]->u.ld;
  AeWorld small;
  std::memset(&small, 0, sizeof small);
  int calls = 0;
  auto counted = [&](AeErr) { ++calls; };
  // Sampling.
  AeSampPB pb;
  std::memset(&pb, 0, sizeof pb);
  pb.src = src;
  AePixel px = {};
  counted(u->begin_sampling(ref, 0, 0, &pb));
  // Coordinates in 16.16: 0, 5.0, one raw unit below zero, both int extremes, the last column, and
  // one column past the right edge.
  for (AeFixed c : {0, 5 << 16, -1, INT32_MAX, INT32_MIN, (src->width - 1) << 16, src->width << 16}) {
    counted(u->subpixel_sample(ref, c, c, &pb, &px));
    counted(u->area_sample(ref, c, 3 << 16, &pb, &px));
  }
  void* batch = nullptr;
  counted(u->get_batch_func(ref, 0, 0, &pb, &batch));
  counted(u->end_sampling(ref, 0, 0, &pb));
  // Worlds.
  counted(u->new_world(ref, 16, 8, 1, &small));
  AeWorld bad;
  std::memset(&bad, 0, sizeof bad);
  // All three calls write into the same world, and bad_world records whether bad holds pixel
  // memory after the last of them.
  counted(u->new_world(ref, -4, 8, 1, &bad));
  counted(u->new_world(ref, 65536, 65536, 1, &bad));
  counted(u->new_world(ref, INT32_MAX, 2, 0, &bad));
  Log("utils bad_world=%d", bad.data != nullptr);
  counted(u->dispose_world(ref, &bad));
  // Copy, fill, iterate and the rest over rectangles in and beyond the worlds.
  const AeRect rects[] = {{0, 0, 16, 8}, {-5, -5, 10, 10}, {src->width - 3, src->height - 3, src->width + 40,
                          src->height + 40}, {10, 10, 2, 2}, {INT32_MIN, 0, INT32_MAX, 4}};
  // The rectangles are: exactly the small world, one starting before the origin, one overrunning
  // the source's far corner, one with right and bottom before left and top, and one spanning the
  // whole int range.
  for (const AeRect& r : rects) {
    counted(u->copy(ref, src, &small, &r, &r));
    counted(u->copy(ref, &small, output, &r, &rects[0]));
    const AePixel red = {255, 255, 0, 0};
    counted(u->fill(ref, &red, &r, &small));
    // The same fill with a null colour.
    counted(u->fill(ref, nullptr, &r, &small));
    int64_t n = 0;
    counted(u->iterate(ref, 0, 1, src, &r, &n, CountPixel, &small));
    // iterate_origin with a null source and a null origin.
    counted(u->iterate_origin(ref, 0, 1, nullptr, &r, nullptr, &n, CountPixel, &small));
    counted(u->composite_rect(ref, &r, 255, src, r.left, r.top, 0, 0, &small));
    counted(u->transfer_rect(ref, 0, 0, 0, &r, src, nullptr, nullptr, r.left, r.top, &small));
  }
  counted(u->copy(ref, src, &small, nullptr, nullptr));  // scaled through the warp
  // Copies a world onto itself.
  counted(u->copy(ref, src, src, nullptr, nullptr));
  counted(u->blend(ref, src, src, 1 << 15, &small));
  counted(u->convolve(ref, src, nullptr, 0, 3, nullptr, nullptr, nullptr, nullptr, &small));
  int32_t diameter = 0;
  // The kernel output is null, and diameter receives whatever the host writes.
  counted(u->gaussian_kernel(ref, 2.0, 0, 1.0, &diameter, nullptr));
  counted(u->premultiply(ref, 1, &small));
  counted(u->premultiply_color(ref, src, &px, 1, &small));
  uint8_t lut[256] = {};
  counted(u->iterate_lut(ref, 0, 1, src, nullptr, lut, lut, lut, lut, &small));
  AeFloatMatrix m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  counted(u->transform_world(ref, 0, 0, 0, src, nullptr, nullptr, &m, 1, 1, nullptr, &small));
  counted(u->get_platform_refs(ref, nullptr));
  counted(u->dispose_world(ref, &small));
  // A second dispose of a world already disposed on the line above.
  counted(u->dispose_world(ref, &small));
  // Handles.
  AeHandle h = u->host_new_handle(64);
  // Only a non-null handle is locked. Writing the pattern checks that 64 bytes are writable.
  void* data = h ? u->host_lock_handle(h) : nullptr;
  if (data) std::memset(data, 0x5A, 64);
  // Logs the byte distance from the handle to its locked data, and -1 unless both exist.
  Log("utils handle_offset=%d handle_size=%u", h && data ? int(static_cast<uint8_t*>(data) - reinterpret_cast<uint8_t*>(h)) : -1,
      h ? unsigned(u->host_get_handle_size(h)) : 0u);
  if (h) u->host_unlock_handle(h);
  if (h) u->host_dispose_handle(h);
  AeHandle zero = u->host_new_handle(0);
  if (zero) u->host_dispose_handle(zero);
  // A request of nearly 4 GiB, disposed only if the host returned a handle.
  AeHandle huge = u->host_new_handle(0xFFFFFFFFu);
  if (huge) u->host_dispose_handle(huge);
  // Callback addresses, the logger among them.
  for (int32_t id : {-1, 0, 1, 2, 14, 15, 22, 23, 29, 30, 35, 39, 40, 1000, INT32_MIN}) {
    AeCallbackFunc fn = nullptr;
    counted(u->get_callback_addr(ref, 0, 0, id, &fn));
    // Whenever the host returns an address for an id below 0 or of 30 and above, that address is
    // called as an AeLoggerFunc with six integers.
    if (fn && (id < 0 || id >= 30)) reinterpret_cast<AeLoggerFunc>(fn)(1, 2, 3, 4, 5, 6);
  }
  counted(u->app(ref, 0));
  // ANSI.
  const double nan = std::nan("");
  // With standard results the sum is 33.430671: pi/4 + 3pi/4 + 2 + 1 + e + 2 + 1 + 1 + 5 + 0 + 2 +
  // 8 + 0 + 4 + 0 + pi/2 + 0.
  double sum = u->atan(1.0) + u->atan2(1.0, -1.0) + u->ceil(1.5) + u->cos(0.0) + u->exp(1.0) + u->fabs(-2.0) +
               u->floor(1.5) + u->fmod(7.0, 3.0) + u->hypot(3.0, 4.0) + u->log(1.0) + u->log10(100.0) +
               u->pow(2.0, 3.0) + u->sin(0.0) + u->sqrt(16.0) + u->tan(0.0) + u->asin(1.0) + u->acos(1.0);
  // Under standard behaviour sqrt(-1) is NaN, so the sum is NaN and hostile_finite logs 0.
  double hostile = u->sqrt(-1.0) + u->log(0.0) + u->pow(nan, 2.0) + u->fmod(1.0, 0.0) + u->acos(2.0) + u->atan2(0, 0);
  char text[64];
  // With standard formatting, text reads "7-x".
  u->sprintf(text, "%d-%s", 7, "x");
  char copied[16];
  u->strcpy(copied, "copied");
  Log("utils ansi=%.6f hostile_finite=%d text=%s copy=%s", sum, std::isfinite(hostile), text, copied);
  counted(u->ansi_procs());
  // Colour.
  AeHLSPixel hls = {};
  AeYIQPixel yiq = {};
  int32_t value = 0;
  // In order alpha, red, green, blue: opaque mid grey, transparent black, opaque white, and opaque
  // red with a little blue.
  for (AePixel c : {AePixel{255, 128, 128, 128}, AePixel{0, 0, 0, 0}, AePixel{255, 255, 255, 255},
                    AePixel{255, 255, 0, 10}}) {
    counted(u->RGBtoHLS(ref, &c, hls));
    counted(u->HLStoRGB(ref, hls, &px));
    counted(u->RGBtoYIQ(ref, &c, yiq));
    counted(u->YIQtoRGB(ref, yiq, &px));
    counted(u->Luminance(ref, &c, &value));
    counted(u->Hue(ref, &c, &value));
    counted(u->Lightness(ref, &c, &value));
    counted(u->Saturation(ref, &c, &value));
  }
  // Components at the int extremes test the conversions with out-of-range input.
  const AeHLSPixel wild = {INT32_MIN, INT32_MAX, INT32_MIN};
  counted(u->HLStoRGB(ref, wild, &px));
  const AeYIQPixel wildYiq = {INT32_MAX, INT32_MIN, INT32_MAX};
  counted(u->YIQtoRGB(ref, wildYiq, &px));
  // Platform.
  void* window = nullptr;
  counted(u->get_platform_data(ref, 0, &window));
  counted(u->get_platform_data(ref, 77, &window));
  void* dc = nullptr;
  counted(u->get_window_dc(ref, window, 0, &dc));
  // Every slot in the reserved table is called with no arguments.
  for (auto* reserved : u->reserved_proc) counted(reserved());
  // Interaction entries.
  intptr_t stored = 0;
  counted(in->inter.reserved_store(1234, 0, 0, 0, &stored));
  const int32_t array[] = {5, 6, 7, 8};
  const int32_t element = in->inter.reserved_index(array, 2);
  counted(in->inter.reserved_zero());
  for (auto* reserved : in->inter.reserved_func) counted(reserved());
  counted(in->inter.checkin_param(ref, params[0]));
  counted(in->inter.abort(ref));
  counted(in->inter.progress(ref, 1, 2));
  AeCustomUIInfo ui;
  std::memset(&ui, 0, sizeof ui);
  ui.events = 1;
  counted(in->inter.register_ui(ref, &ui));
  AeLayerAudio audio = nullptr;
  // The audio handle is checked in before get_audio_data is called with it.
  counted(in->inter.checkout_layer_audio(ref, 0, 0, 1, 3840, 44100, 2, 2, 1, &audio));
  counted(in->inter.checkin_layer_audio(ref, audio));
  void* samples = nullptr;
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  counted(in->inter.get_audio_data(ref, audio, &samples, &a, &b, &c, &d, &e));
  AeParamDef def;
  // def is left uninitialised here, so only the return codes of these out-of-range checkouts
  // count.
  counted(in->inter.checkout_param(ref, -7, 0, 128, 0, &def));
  counted(in->inter.checkout_param(ref, INT32_MAX, INT32_MIN, 128, 1, &def));
  Log("utils stored=%d element=%d calls=%d done=1", int(stored), element, calls);
}
#endif

}  // namespace

// Every command is logged before it is dispatched. Commands with no case return 0.
AE_PLUGIN_EXPORT AeErr EffectMain(int32_t cmd, AeInData* in, AeOutData* out, AeParamDef* params[],
                                  AeWorld* output, void* extra) {
  LogCommand(cmd, in);
  switch (cmd) {
    case AE_CMD_GLOBAL_SETUP:
#if PLUGIN_KIND == KIND_FAIL_GLOBAL
      // This kind fails before setting any output field.
      return 1;
#endif
#if PLUGIN_KIND == KIND_EXPAND
      // The expand kind also asks for a dialog; its larger buffer is sized at FRAME_SETUP.
      out->out_flags = AE_OUT_I_EXPAND_BUFFER | AE_OUT_I_DO_DIALOG | AE_OUT_SEND_DO_DIALOG;
#endif
#if PLUGIN_KIND == KIND_MESSAGE
      out->out_flags = AE_OUT_DISPLAY_ERROR_MESSAGE;
#endif
#if PLUGIN_KIND == KIND_PARAMS
      out->num_params = P_COUNT + 1;
      out->out_flags = AE_OUT_WIDE_TIME_INPUT;
#elif PLUGIN_KIND == KIND_CUSTOM
      out->num_params = 2;
#else
      out->num_params = 1;
#endif
      // Global data is a host handle holding an int32 counter set to 0 here. RENDER increments it
      // and GLOBAL_SETDOWN disposes of it.
      if (in->utils && in->utils->host_new_handle) {
        out->global_data = in->utils->host_new_handle(sizeof(int32_t));
        if (out->global_data) *static_cast<int32_t*>(in->utils->host_lock_handle(out->global_data)) = 0;
      }
      return 0;
    case AE_CMD_GLOBAL_SETDOWN:
      if (in->global_data && in->utils && in->utils->host_dispose_handle) in->utils->host_dispose_handle(in->global_data);
      // Cleared so the host is not handed back the disposed handle.
      out->global_data = nullptr;
      return 0;
    case AE_CMD_PARAMS_SETUP:
#if PLUGIN_KIND == KIND_PARAMS
      DeclareParams(in);
#endif
#if PLUGIN_KIND == KIND_CUSTOM
    {
      // A slider declared with a control UI of 120 by 40, then a UI registration with events set
      // to 1.
      AeParamDef d = Def(AE_PARAM_SLIDER, "Knob");
      d.ui_flags = AE_PUI_CONTROL;
      d.ui_width = 120;
      d.ui_height = 40;
      d.u.sd = {0, 0, 1000, 0, 100, 10};
      Add(in, d);
      AeCustomUIInfo ui;
      std::memset(&ui, 0, sizeof ui);
      ui.events = 1;
      if (in->inter.register_ui) in->inter.register_ui(in->effect_ref, &ui);
    }
#endif
      return 0;
    case AE_CMD_FRAME_SETUP:
#if PLUGIN_KIND == KIND_EXPAND
    {
      int32_t ox = 10, oy = 5;
      // VQ_AE_ORIGIN as "x,y" overrides the default origin of (10, 5); a value that fails to parse
      // keeps its default. The int16_t casts truncate large values.
      if (const char* o = std::getenv("VQ_AE_ORIGIN")) std::sscanf(o, "%d,%d", &ox, &oy);
      // Example: a 100x50 input gives a 120x60 output, with the inverted source at x 10 to 109 and
      // y 5 to 54 and magenta around it.
      out->width = in->width + 20;
      out->height = in->height + 10;
      out->origin = {int16_t(ox), int16_t(oy)};
    }
#endif
#if PLUGIN_KIND == KIND_SAME
      out->width = in->width;
      out->height = in->height;
#endif
#if PLUGIN_KIND == KIND_MESSAGE
      // The message is set at frame setup, and this kind's RENDER returns 1.
      std::snprintf(out->return_msg, sizeof out->return_msg, "Frame setup says hello");
#endif
      return 0;
    case AE_CMD_RENDER: {
      // Increments the counter created at GLOBAL_SETUP, through the locked handle.
      if (in->global_data && in->utils && in->utils->host_lock_handle)
        ++*static_cast<int32_t*>(in->utils->host_lock_handle(in->global_data));
      Log("output w=%d h=%d rowbytes=%d data=%p flags=%d extent=%d,%d,%d,%d", output ? output->width : -1,
          output ? output->height : -1, output ? output->rowbytes : -1, output ? output->data : nullptr,
          output ? output->world_flags : -1, output ? output->extent_hint.top : -1,
          output ? output->extent_hint.left : -1, output ? output->extent_hint.bottom : -1,
          output ? output->extent_hint.right : -1);
      // The output is logged before this check, so a missing output still leaves a line of -1
      // values.
      if (!output || !params || !params[0]) return 1;
#if PLUGIN_KIND == KIND_PARAMS
      return RenderParams(in, params, output);
#elif PLUGIN_KIND == KIND_EXPAND
      InvertInto(&params[0]->u.ld, output, out->origin.h, out->origin.v);
      return 0;
#elif PLUGIN_KIND == KIND_UTILS
      CallEveryUtil(in, params, output);
      InvertInto(&params[0]->u.ld, output, 0, 0);
      return 0;
#elif PLUGIN_KIND == KIND_CUSTOM
      Log("render knob=%d", in->num_params > 1 ? params[1]->u.sd.value : -1);
      InvertInto(&params[0]->u.ld, output, 0, 0);
      return 0;
#elif PLUGIN_KIND == KIND_MESSAGE
      InvertInto(&params[0]->u.ld, output, 0, 0);
      // Returns 1 after writing the output, so the host sees an error together with the
      // DISPLAY_ERROR_MESSAGE flag.
      return 1;
#else
      InvertInto(&params[0]->u.ld, output, 0, 0);
      return 0;
#endif
    }
    case AE_CMD_EVENT:
#if PLUGIN_KIND == KIND_CUSTOM
      // Only the custom kind treats extra as the event record.
      return Event(in, params, static_cast<AeEventExtra*>(extra));
#else
      (void)extra;
      return 0;
#endif
    default:
      return 0;
  }
}
