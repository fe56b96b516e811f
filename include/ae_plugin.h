// The After Effects effect plug-in interface as this host speaks it: the
// in_data and out_data records, the parameter definition, the world (layer
// record), the event record of custom controls, the interaction and util
// callback tables, and the plug-in's entry point. Shared by the engine's
// After Effects host, the plug-ins the project builds for its tests and
// plug-ins written elsewhere.
//
// Layout choices of this host: on 32-bit targets in_data is 224 bytes,
// out_data 328, a parameter definition 148 and a world 76, with the offsets
// checked below (the offsets are this host's own); on 64-bit targets
// pointers and handles grow to 8 bytes and the 64-bit offsets are checked as
// well. Callback tables hold one pointer-sized entry per callback.
// Pixels are alpha, red, green, blue bytes; fixed-point numbers are 16.16.
#pragma once
#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFu
#define AE_LAYOUT(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (off32), #type "." #field " offset")
#define AE_SIZE(type, size32, size64) static_assert(sizeof(type) == (size32), #type " size")
#else
#define AE_LAYOUT(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (off64), #type "." #field " offset")
#define AE_SIZE(type, size32, size64) static_assert(sizeof(type) == (size64), #type " size")
#endif

typedef int32_t AeErr;  // 0 no error
// Errors the host's callbacks answer: an allocation refused or failed, an
// argument the callback cannot use (a missing record, a parameter index that
// names no declared parameter, a world or handle the host did not make).
enum : int32_t {
  AE_ERR_OUT_OF_MEMORY = 4,
  AE_ERR_BAD_CALLBACK_PARAM = 5,
};
typedef int32_t AeFixed;  // 16.16
typedef void* AeEffectRef;  // the host's instance (the engine's adapter)

// Commands of the entry point.
enum AeCommand : int32_t {
  AE_CMD_ABOUT = 0,
  AE_CMD_GLOBAL_SETUP = 1,
  AE_CMD_GLOBAL_SETDOWN = 3,
  AE_CMD_PARAMS_SETUP = 4,
  AE_CMD_SEQUENCE_SETUP = 5,
  AE_CMD_SEQUENCE_SETDOWN = 8,
  AE_CMD_DO_DIALOG = 9,
  AE_CMD_FRAME_SETUP = 10,
  AE_CMD_RENDER = 11,
  AE_CMD_FRAME_SETDOWN = 12,
  AE_CMD_EVENT = 15,
};

// out_data's out_flags.
enum AeOutFlags : int32_t {
  AE_OUT_KEEP_RESOURCE_OPEN = 0x1,
  AE_OUT_WIDE_TIME_INPUT = 0x2,
  AE_OUT_NON_PARAM_VARY = 0x4,
  AE_OUT_I_DO_DIALOG = 0x20,
  AE_OUT_USE_OUTPUT_EXTENT = 0x40,
  AE_OUT_SEND_DO_DIALOG = 0x80,
  AE_OUT_DISPLAY_ERROR_MESSAGE = 0x100,
  AE_OUT_I_EXPAND_BUFFER = 0x200,
  AE_OUT_I_SHRINK_BUFFER = 0x1000,
  AE_OUT_WORKS_IN_PLACE = 0x2000,
};

// Parameter types.
enum AeParamType : int32_t {
  AE_PARAM_LAYER = 0,
  AE_PARAM_SLIDER = 1,
  AE_PARAM_FIX_SLIDER = 2,
  AE_PARAM_ANGLE = 3,
  AE_PARAM_CHECKBOX = 4,
  AE_PARAM_COLOR = 5,
  AE_PARAM_POINT = 6,
  AE_PARAM_POPUP = 7,
  AE_PARAM_CUSTOM = 8,
  AE_PARAM_NO_DATA = 9,
};

enum : uint32_t {
  AE_CHANGE_VALUE = 0x1,      // change_flags: the plug-in changed the value
  AE_PUI_CONTROL = 0x2,       // ui_flags: the parameter draws its own control
  AE_WORLD_FLAG_HOST = 0x2,   // world_flags of worlds made from engine bitmaps
  AE_CONTEXT_MAGIC = 0x05EA771Eu,
  AE_CONTEXT_COOKIE = 0x035F2F8Cu,
  AE_WINDOW_EFFECT = 2,
};

// Event types of AE_CMD_EVENT.
enum AeEventType : int32_t {
  AE_EVENT_CLICK = 2,
  AE_EVENT_DRAG = 3,
  AE_EVENT_DRAW = 4,
};

constexpr uint32_t AeKey(const char (&k)[5]) {
  return uint32_t(uint8_t(k[0])) << 24 | uint32_t(uint8_t(k[1])) << 16 | uint32_t(uint8_t(k[2])) << 8 |
         uint32_t(uint8_t(k[3]));
}

struct AePixel {
  uint8_t alpha, red, green, blue;
};
AE_SIZE(AePixel, 4, 4);

// A rectangle of the callbacks and of in_data: right and bottom exclusive.
struct AeRect {
  int32_t left, top, right, bottom;
};
AE_SIZE(AeRect, 16, 16);

// A world's extent hint: 16-bit values.
struct AeShortRect {
  int16_t top, left, bottom, right;
};
AE_SIZE(AeShortRect, 8, 8);

struct AePoint {
  int32_t h, v;
};
struct AePoint16 {
  int16_t h, v;
};
struct AeRational {
  int32_t num;
  uint32_t den;
};
AE_SIZE(AeRational, 8, 8);

// A handle: a block of pointer-sized words, word 0 the data's address (the
// bytes that follow the header), word 1 the size asked for.
struct AeHandleBlock {
  void* data;
  uintptr_t size;
};
typedef AeHandleBlock* AeHandle;
AE_LAYOUT(AeHandleBlock, size, 4, 8);
AE_SIZE(AeHandleBlock, 8, 16);

// A world (layer record).
struct AeWorld {
  int32_t world_flags;
  void* data;
  int32_t rowbytes;
  int32_t width;
  int32_t height;
  AeShortRect extent_hint;
  void* platform_ref;
  uint8_t reserved[44];
};
AE_LAYOUT(AeWorld, data, 4, 8);
AE_LAYOUT(AeWorld, rowbytes, 8, 16);
AE_LAYOUT(AeWorld, width, 12, 20);
AE_LAYOUT(AeWorld, height, 16, 24);
AE_LAYOUT(AeWorld, extent_hint, 20, 28);
AE_LAYOUT(AeWorld, platform_ref, 28, 40);
AE_LAYOUT(AeWorld, reserved, 32, 48);
AE_SIZE(AeWorld, 76, 96);

// The type-specific part of a parameter definition. Defaults are "dflt".
struct AeSliderDef {
  int32_t value;
  int32_t valid_min, valid_max;
  int32_t slider_min, slider_max;
  int32_t dflt;
};
struct AeFixedSliderDef {  // every number 16.16
  AeFixed value;
  AeFixed valid_min, valid_max;
  AeFixed slider_min, slider_max;
  AeFixed dflt;
  int16_t precision;  // decimals shown
  int16_t display_flags;
};
struct AeAngleDef {  // 16.16 degrees
  AeFixed value;
  AeFixed dflt;
};
struct AeCheckboxDef {
  int32_t value;
  int32_t dflt;
  const char* label;  // shown beside the box
};
struct AeColorDef {
  AePixel value;
  AePixel dflt;
};
struct AePointDef {
  AeFixed x_value, y_value;  // 16.16 pixels at the render scale
  AeFixed x_dflt, y_dflt;    // 16.16 per cent of the area
  int32_t restrict_bounds;
};
struct AePopupDef {
  int32_t value;
  int16_t num_choices;
  int16_t dflt;
  const char* choices;  // "First|Second|Third"
};
union AeParamDefUnion {
  AeWorld ld;  // layer
  AeSliderDef sd;
  AeFixedSliderDef fd;
  AeAngleDef ad;
  AeCheckboxDef bd;
  AeColorDef cd;
  AePointDef td;
  AePopupDef pd;
};

// A parameter definition.
struct AeParamDef {
  uint32_t change_flags;  // AE_CHANGE_VALUE
  uint32_t ui_flags;      // AE_PUI_CONTROL
  int16_t ui_width, ui_height;
  int32_t param_type;     // AeParamType
  char name[32];
  int32_t flags;
  int32_t reserved0;
  AeParamDefUnion u;
  uint8_t reserved[16];
};
AE_LAYOUT(AeParamDef, ui_flags, 4, 4);
AE_LAYOUT(AeParamDef, ui_width, 8, 8);
AE_LAYOUT(AeParamDef, ui_height, 10, 10);
AE_LAYOUT(AeParamDef, param_type, 12, 12);
AE_LAYOUT(AeParamDef, name, 16, 16);
AE_LAYOUT(AeParamDef, flags, 48, 48);
AE_LAYOUT(AeParamDef, u, 56, 56);
AE_LAYOUT(AeParamDef, reserved, 132, 152);
AE_SIZE(AeParamDef, 148, 168);

// What the host keeps for each plug-in parameter: a copy of the definition,
// the copied label (checkbox label or popup choices, owned) and the engine
// values (value, second value, third value) the engine parameter is bound to.
struct AeParamBlock {
  AeParamDef def;
  char* label;
  uint8_t reserved[8];
  double value[3];
};
AE_LAYOUT(AeParamBlock, label, 148, 168);
AE_LAYOUT(AeParamBlock, value, 160, 184);
AE_SIZE(AeParamBlock, 184, 208);

// The sampling record of subpixel_sample and area_sample: word 3 the world.
struct AeSampPB {
  AeFixed x_radius;
  AeFixed y_radius;
  AeFixed area;
  AeWorld* src;
  int32_t samp_behavior;
  int32_t reserved[7];
};
AE_LAYOUT(AeSampPB, src, 12, 16);

struct AeCompositeMode {
  int32_t xfer;
  int32_t rand_seed;
  uint8_t opacity;
  uint8_t rgb_only;
  uint16_t reserved;
};
struct AeMaskWorld {
  AeWorld mask;
  AePoint offset;
  int32_t what_is_mask;
};
struct AeFloatMatrix {
  double mat[3][3];
};

// The record of register_ui.
struct AeCustomUIInfo {
  int32_t reserved;
  int32_t events;  // non-zero: the plug-in wants events
  int32_t comp_ui_width, comp_ui_height;
  int32_t reserved2[4];
};

// A custom control's context and the extra argument of AE_CMD_EVENT.
struct AeContext {
  uint32_t magic;  // AE_CONTEXT_MAGIC
  int32_t window_type;  // AE_WINDOW_EFFECT
  uint32_t cookie;  // AE_CONTEXT_COOKIE
  int32_t reserved[5];
};
struct AeClickEvent {
  uint32_t when;       // start stamp of the click
  AePoint screen_point;  // mouse position in window coordinates
  int32_t num_clicks;
  int32_t last_time;   // 1: the mouse was released, no more drags follow
  int32_t send_drag;   // answer: 1 asks for drag events while pressed
  int32_t continue_refcon[4];
};
struct AeDrawEvent {
  AeRect update_rect;
  int32_t depth;
};
union AeEventUnion {
  AeClickEvent click;
  AeDrawEvent draw;
};
struct AeEventExtra {
  AeContext* contextH;
  int32_t e_type;      // AeEventType
  AeRect current_frame;  // the control's rectangle in window coordinates, inclusive
  int32_t depth;       // display depth
  AeEventUnion u;
  int32_t reserved[4];
};
AE_LAYOUT(AeEventExtra, e_type, 4, 8);
AE_LAYOUT(AeEventExtra, current_frame, 8, 12);
AE_LAYOUT(AeEventExtra, u, 28, 32);
AE_SIZE(AeEventExtra, 84, 88);

typedef struct AeLayerAudioRec* AeLayerAudio;
typedef void (*AeCallbackFunc)();
// What get_callback_addr answers for ids 30 to 39, for every id beyond 39
// (this host's choice, so that whatever id a plug-in asks for it gets a
// function it can call) and, in another form, for negative ids: a logger of
// six pointer-sized arguments.
typedef AeErr (*AeLoggerFunc)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef AeErr (*AeIteratePixelFunc)(void* refcon, int32_t x, int32_t y, AePixel* in, AePixel* out);
typedef int32_t AeHLSPixel[3];  // hue (fraction of a turn), lightness, saturation, 16.16
typedef int32_t AeYIQPixel[3];  // Y, I, Q, 16.16

// The interaction callbacks: in_data's first 22 entries.
struct AeInteractCallbacks {
  AeErr (*checkout_param)(AeEffectRef effect_ref, int32_t index, int32_t what_time, int32_t time_step,
                          uint32_t time_scale, AeParamDef* param);
  AeErr (*checkin_param)(AeEffectRef effect_ref, AeParamDef* param);
  AeErr (*add_param)(AeEffectRef effect_ref, int32_t index, AeParamDef* def);
  AeErr (*abort)(AeEffectRef effect_ref);
  AeErr (*progress)(AeEffectRef effect_ref, int32_t current, int32_t total);
  AeErr (*register_ui)(AeEffectRef effect_ref, AeCustomUIInfo* info);
  AeErr (*checkout_layer_audio)(AeEffectRef effect_ref, int32_t index, int32_t start_time, int32_t duration,
                                uint32_t time_scale, int32_t rate, int32_t bytes_per_sample, int32_t num_channels,
                                int32_t fmt_signed, AeLayerAudio* audio);
  AeErr (*checkin_layer_audio)(AeEffectRef effect_ref, AeLayerAudio audio);
  AeErr (*get_audio_data)(AeEffectRef effect_ref, AeLayerAudio audio, void** data, int32_t* num_samples,
                          int32_t* rate, int32_t* bytes_per_sample, int32_t* num_channels, int32_t* fmt_signed);
  // Stores its first argument through its fifth.
  AeErr (*reserved_store)(intptr_t value, intptr_t, intptr_t, intptr_t, intptr_t* out);
  // Element index of the 32-bit array.
  int32_t (*reserved_index)(const int32_t* array, int32_t index);
  AeErr (*reserved_zero)();
  AeErr (*reserved_func[10])();
};
AE_LAYOUT(AeInteractCallbacks, reserved_func, 48, 96);
AE_SIZE(AeInteractCallbacks, 88, 176);

// The util callback table: 71 entries.
struct AeUtilCallbacks {
  // 0-4 sampling
  AeErr (*begin_sampling)(AeEffectRef effect_ref, int32_t quality, int32_t mode_flags, AeSampPB* params);
  AeErr (*subpixel_sample)(AeEffectRef effect_ref, AeFixed x, AeFixed y, const AeSampPB* params, AePixel* dst);
  AeErr (*area_sample)(AeEffectRef effect_ref, AeFixed x, AeFixed y, const AeSampPB* params, AePixel* dst);
  AeErr (*get_batch_func)(AeEffectRef effect_ref, int32_t quality, int32_t mode_flags, const AeSampPB* params,
                          void** batch);
  AeErr (*end_sampling)(AeEffectRef effect_ref, int32_t quality, int32_t mode_flags, AeSampPB* params);
  // 5-13
  AeErr (*composite_rect)(AeEffectRef effect_ref, const AeRect* src_rect, int32_t src_opacity,
                          AeWorld* source_wld, int32_t dest_x, int32_t dest_y, int32_t field_rdr,
                          int32_t xfer_mode, AeWorld* dest_wld);
  AeErr (*blend)(AeEffectRef effect_ref, const AeWorld* src1, const AeWorld* src2, AeFixed ratio, AeWorld* dst);
  AeErr (*convolve)(AeEffectRef effect_ref, AeWorld* src, const AeRect* area, int32_t flags, int32_t kernel_size,
                    void* a_kernel, void* r_kernel, void* g_kernel, void* b_kernel, AeWorld* dst);
  AeErr (*copy)(AeEffectRef effect_ref, AeWorld* src, AeWorld* dst, const AeRect* src_r, const AeRect* dst_r);
  AeErr (*fill)(AeEffectRef effect_ref, const AePixel* color, const AeRect* dst_rect, AeWorld* world);
  AeErr (*gaussian_kernel)(AeEffectRef effect_ref, double k_radius, int32_t flags, double multiplier,
                           int32_t* diameter, void* kernel);
  AeErr (*iterate)(AeEffectRef effect_ref, int32_t progress_base, int32_t progress_final, AeWorld* src,
                   const AeRect* area, void* refcon, AeIteratePixelFunc pix_fn, AeWorld* dst);
  AeErr (*premultiply)(AeEffectRef effect_ref, int32_t forward, AeWorld* dst);
  AeErr (*premultiply_color)(AeEffectRef effect_ref, AeWorld* src, const AePixel* color, int32_t forward,
                             AeWorld* dst);
  // 14-20 worlds
  AeErr (*new_world)(AeEffectRef effect_ref, int32_t width, int32_t height, int32_t flags, AeWorld* world);
  AeErr (*get_platform_refs)(AeEffectRef effect_ref, void* refs);
  AeErr (*dispose_world)(AeEffectRef effect_ref, AeWorld* world);
  AeErr (*iterate_origin)(AeEffectRef effect_ref, int32_t progress_base, int32_t progress_final, AeWorld* src,
                          const AeRect* area, const AePoint* origin, void* refcon, AeIteratePixelFunc pix_fn,
                          AeWorld* dst);
  AeErr (*iterate_lut)(AeEffectRef effect_ref, int32_t progress_base, int32_t progress_final, AeWorld* src,
                       const AeRect* area, const uint8_t* a_lut, const uint8_t* r_lut, const uint8_t* g_lut,
                       const uint8_t* b_lut, AeWorld* dst);
  AeErr (*transfer_rect)(AeEffectRef effect_ref, int32_t quality, int32_t m_flags, int32_t field,
                         const AeRect* src_rec, const AeWorld* src_world, const AeCompositeMode* comp_mode,
                         const AeMaskWorld* mask_world, int32_t dest_x, int32_t dest_y, AeWorld* dst_world);
  AeErr (*transform_world)(AeEffectRef effect_ref, int32_t quality, int32_t m_flags, int32_t field,
                           const AeWorld* src_world, const AeCompositeMode* comp_mode,
                           const AeMaskWorld* mask_world, const AeFloatMatrix* matrices, int32_t num_matrices,
                           int32_t src2dst_matrix, const AeRect* dest_rect, AeWorld* dst_world);
  // 21-24 handles
  AeHandle (*host_new_handle)(uint32_t size);
  void* (*host_lock_handle)(AeHandle h);
  void (*host_unlock_handle)(AeHandle h);
  void (*host_dispose_handle)(AeHandle h);
  // 25-26
  AeErr (*get_callback_addr)(AeEffectRef effect_ref, int32_t quality, int32_t flags, int32_t which_callback,
                             AeCallbackFunc* fn);
  AeErr (*app)(AeEffectRef effect_ref, int32_t selector, ...);
  // 27-46 ANSI
  double (*atan)(double);
  double (*atan2)(double y, double x);
  double (*ceil)(double);
  double (*cos)(double);
  double (*exp)(double);
  double (*fabs)(double);
  double (*floor)(double);
  double (*fmod)(double x, double y);
  double (*hypot)(double x, double y);
  double (*log)(double);
  double (*log10)(double);
  double (*pow)(double x, double y);
  double (*sin)(double);
  double (*sqrt)(double);
  double (*tan)(double);
  int (*sprintf)(char* buffer, const char* format, ...);
  char* (*strcpy)(char* dst, const char* src);
  double (*asin)(double);
  double (*acos)(double);
  AeErr (*ansi_procs)();
  // 47-54 colour
  AeErr (*RGBtoHLS)(AeEffectRef effect_ref, const AePixel* rgb, AeHLSPixel hls);
  AeErr (*HLStoRGB)(AeEffectRef effect_ref, const AeHLSPixel hls, AePixel* rgb);
  AeErr (*RGBtoYIQ)(AeEffectRef effect_ref, const AePixel* rgb, AeYIQPixel yiq);
  AeErr (*YIQtoRGB)(AeEffectRef effect_ref, const AeYIQPixel yiq, AePixel* rgb);
  AeErr (*Luminance)(AeEffectRef effect_ref, const AePixel* rgb, int32_t* lum100);
  AeErr (*Hue)(AeEffectRef effect_ref, const AePixel* rgb, int32_t* hue);
  AeErr (*Lightness)(AeEffectRef effect_ref, const AePixel* rgb, int32_t* lightness);
  AeErr (*Saturation)(AeEffectRef effect_ref, const AePixel* rgb, int32_t* saturation);
  // 55-57
  AeErr (*get_platform_data)(AeEffectRef effect_ref, int32_t which, void* data);
  AeErr (*get_window_dc)(AeEffectRef effect_ref, void* window, int32_t which, void* data);
  uintptr_t (*host_get_handle_size)(AeHandle h);
  // 58-70
  AeErr (*reserved_proc[13])();
};
AE_LAYOUT(AeUtilCallbacks, composite_rect, 20, 40);
AE_LAYOUT(AeUtilCallbacks, new_world, 56, 112);
AE_LAYOUT(AeUtilCallbacks, host_new_handle, 84, 168);
AE_LAYOUT(AeUtilCallbacks, get_callback_addr, 100, 200);
AE_LAYOUT(AeUtilCallbacks, atan, 108, 216);
AE_LAYOUT(AeUtilCallbacks, RGBtoHLS, 188, 376);
AE_LAYOUT(AeUtilCallbacks, get_platform_data, 220, 440);
AE_LAYOUT(AeUtilCallbacks, reserved_proc, 232, 464);
AE_SIZE(AeUtilCallbacks, 284, 568);

struct AeVersion {
  int16_t major, minor;
};

// in_data.
struct AeInData {
  AeInteractCallbacks inter;
  AeUtilCallbacks* utils;
  AeEffectRef effect_ref;
  int32_t quality;        // 0 draft, 1 high
  AeVersion version;
  int32_t serial_num;
  uint32_t appl_id;       // 'FXTC'
  int32_t num_params;
  int32_t current_time;   // time_scale units from the object's first frame
  int32_t time_step;
  int32_t total_time;
  int32_t local_time_step;
  uint32_t time_scale;    // units a second
  int32_t field;
  AeFixed shutter_angle;
  int32_t width, height;
  AeRect extent_hint;
  AeRational downsample_x, downsample_y;
  AeRational pixel_aspect_ratio;
  int32_t in_flags;
  AeHandle global_data;
  AeHandle sequence_data;
  AeHandle frame_data;
  uint8_t reserved[16];
};
AE_LAYOUT(AeInData, utils, 88, 176);
AE_LAYOUT(AeInData, effect_ref, 92, 184);
AE_LAYOUT(AeInData, quality, 96, 192);
AE_LAYOUT(AeInData, version, 100, 196);
AE_LAYOUT(AeInData, serial_num, 104, 200);
AE_LAYOUT(AeInData, appl_id, 108, 204);
AE_LAYOUT(AeInData, num_params, 112, 208);
AE_LAYOUT(AeInData, current_time, 116, 212);
AE_LAYOUT(AeInData, time_step, 120, 216);
AE_LAYOUT(AeInData, total_time, 124, 220);
AE_LAYOUT(AeInData, local_time_step, 128, 224);
AE_LAYOUT(AeInData, time_scale, 132, 228);
AE_LAYOUT(AeInData, field, 136, 232);
AE_LAYOUT(AeInData, shutter_angle, 140, 236);
AE_LAYOUT(AeInData, width, 144, 240);
AE_LAYOUT(AeInData, height, 148, 244);
AE_LAYOUT(AeInData, extent_hint, 152, 248);
AE_LAYOUT(AeInData, downsample_x, 168, 264);
AE_LAYOUT(AeInData, downsample_y, 176, 272);
AE_LAYOUT(AeInData, pixel_aspect_ratio, 184, 280);
AE_LAYOUT(AeInData, in_flags, 192, 288);
AE_LAYOUT(AeInData, global_data, 196, 296);
AE_LAYOUT(AeInData, sequence_data, 200, 304);
AE_LAYOUT(AeInData, frame_data, 204, 312);
AE_LAYOUT(AeInData, reserved, 208, 320);
AE_SIZE(AeInData, 224, 336);

// out_data. The nine words from global_data to out_flags are what the host
// keeps between commands.
struct AeOutData {
  int32_t my_version;
  char name[32];
  AeHandle global_data;
  int32_t num_params;
  AeHandle sequence_data;
  int32_t flat_seq_data_size;
  AeHandle frame_data;
  int32_t width, height;  // the output's size; 0 the destination's
  AePoint16 origin;       // where the destination starts in a larger output
  int32_t out_flags;      // AeOutFlags
  char return_msg[256];
};
AE_LAYOUT(AeOutData, name, 4, 4);
AE_LAYOUT(AeOutData, global_data, 36, 40);
AE_LAYOUT(AeOutData, num_params, 40, 48);
AE_LAYOUT(AeOutData, sequence_data, 44, 56);
AE_LAYOUT(AeOutData, flat_seq_data_size, 48, 64);
AE_LAYOUT(AeOutData, frame_data, 52, 72);
AE_LAYOUT(AeOutData, width, 56, 80);
AE_LAYOUT(AeOutData, height, 60, 84);
AE_LAYOUT(AeOutData, origin, 64, 88);
AE_LAYOUT(AeOutData, out_flags, 68, 92);
AE_LAYOUT(AeOutData, return_msg, 72, 96);
AE_SIZE(AeOutData, 328, 352);

// entry(command, in_data, out_data, params, output, extra) -> error (0 none).
// params holds in_data.num_params + 1 definitions; entry 0 is the source layer.
typedef AeErr (*AeEntryPoint)(int32_t cmd, AeInData* in_data, AeOutData* out_data, AeParamDef* params[],
                              AeWorld* output, void* extra);

// The plug-in's entry: an AeEntryPoint with C linkage and default
// visibility, exported under the name its PiPL's 'wx86' property gives, else
// AE_PLUGIN_ENTRY_NAME. Write it as
//   AE_PLUGIN_EXPORT AeErr EffectMain(int32_t cmd, AeInData* in_data, AeOutData* out_data,
//                                     AeParamDef* params[], AeWorld* output, void* extra);
// The file is a shared object named <name>.aex (or .eff) with its PiPL (kind
// 'eFKT', 'ePVR' 2.0, 'eSVR' 11.0) in the ".zevrsrc" section: see
// plugin-authoring.md beside this header.
#define AE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#define AE_PLUGIN_ENTRY_NAME "ENTRYPOINT1"
