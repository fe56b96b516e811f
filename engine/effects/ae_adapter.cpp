/*
 * Drives a plug-in entry point on behalf of the engine's effect adapter interface and converts
 * between the engine's values and bitmaps and the plug-in's definitions and worlds. Every command
 * goes through AeAdapter_Call, which builds fresh in_data, loads out_data from the kept words,
 * calls the entry, reports any message and stores the words back, so whatever the plug-in returns
 * in them carries over to its next command. Each declared parameter's engine values live in a
 * block hung on the engine parameter. Before every params array is built, those values are pushed
 * into the block's definition. After an EVENT command, definitions the plug-in marked changed are
 * read back into the values. The frame methods expect FrameSetup, then Render, then FrameSetdown:
 * Setup sets the source, destination and crop state that the other two read and clear.
 */
#include "ae_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ae_callbacks.h"
#include "effect_operator.h"
#include "effect_panel.h"
#include "engine.h"
#include "notify.h"
#include "ui_hooks.h"
#include "zev_gbuffer.h"
#include "zev_native.h"
#include "zev_timer.h"

namespace {

// Radians to degrees and back, used for angle parameters: the engine keeps radians, the plug-in
// gets degrees in 16.16 fixed point.
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;
// Upper bound on the params array's length, so a corrupt num_params cannot size a huge allocation.
constexpr int32_t kMaxParams = 4096;  // more than any plug-in declares

// Truncation of a value that may be NaN or out of range.
int32_t Trunc32(double v) {
  // NaN is the only value not equal to itself; it maps to 0 instead of undefined behaviour in the
  // cast.
  if (!(v == v)) return 0;
  // Values beyond the int32 range are clamped before the cast, which would otherwise be undefined.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// Rounds half away from zero: 2.5 gives 3, -2.5 gives -3 and 2.4 gives 2.
int32_t RoundAway(double v) { return Trunc32(v < 0 ? v - 0.5 : v + 0.5); }

uint8_t ColourByte(double v) {
  // Maps a 0..1 channel to a byte with rounding: 0.5 gives 127.5 + 0.5 = 128, so Trunc32 yields
  // 128. Values outside 0..1 clamp to 0 or 255.
  const int32_t b = RoundAway(v * 255.0);
  return uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
}

// A declared parameter is one that carries a block and is not the green, blue or y component of
// another. Only these count toward params array indexes.
bool Declared(const EffectParameter* p) { return !(p->flags & PARAM_COMPONENT) && p->pluginData; }

AeParamBlock* BlockOf(const EffectParameter* p) { return static_cast<AeParamBlock*>(p->pluginData); }

// The engine parameters that follow p in the adapter's list (a colour's
// green and blue, a point's y).
EffectParameter* NextParameter(EffectParameter* p) {
  // The list ends at a node whose succ is null; that node is not a parameter, so null is returned
  // for it.
  Node* n = p ? p->node.succ : nullptr;
  return n && n->succ ? reinterpret_cast<EffectParameter*>(n) : nullptr;
}

struct OutFlagLine {
  int32_t flag;
  const char* text;
};
// Each out flag the plug-in sets after sequence setup is written to the debug output by Load, one
// line per flag.
constexpr OutFlagLine kOutFlagLines[] = {
    {AE_OUT_WORKS_IN_PLACE, "Outflags: WORKS_IN_PLACE"},
    {AE_OUT_NON_PARAM_VARY, "Outflags: NON_PARAM_VARY"},
    {AE_OUT_WIDE_TIME_INPUT, "Outflags: WIDE_TIME_INPUT"},
    {AE_OUT_I_EXPAND_BUFFER, "Outflags: I_EXPAND_BUFFER"},
    {AE_OUT_I_SHRINK_BUFFER, "Outflags: I_SHRINK_BUFFER"},
    {AE_OUT_USE_OUTPUT_EXTENT, "Outflags: USE_OUTPUT_EXTENT"},
    {AE_OUT_KEEP_RESOURCE_OPEN, "Outflags: KEEP_RESOURCE_OPEN"},
    {AE_OUT_I_DO_DIALOG, "Outflags: I_DO_DIALOG"},
    {AE_OUT_SEND_DO_DIALOG, "Outflags: SEND_DO_DIALOG"},
};

// Copies src into dst with src's pixel (ox, oy) at dst's (0, 0): only the
// part that both bitmaps hold.
void CopyFromOrigin(const ZevBitmap* src, ZevBitmap* dst, int32_t ox, int32_t oy) {
  // x0,y0 is the first dst pixel whose source pixel (x + ox, y + oy) is not left of or above src.
  // x1,y1 stops at whichever ends first, dst or src. Example: ox = -10 with a 100-wide src and
  // 100-wide dst gives x0 = 10 and x1 = min(100, 110) = 100, so dst columns 10..99 take src
  // columns 0..89.
  const int64_t x0 = ox < 0 ? -int64_t(ox) : 0, y0 = oy < 0 ? -int64_t(oy) : 0;  // in dst
  const int64_t x1 = std::min<int64_t>(dst->width, int64_t(src->width) - ox);
  const int64_t y1 = std::min<int64_t>(dst->height, int64_t(src->height) - oy);
  // No overlap at all leaves dst untouched.
  if (x1 <= x0 || y1 <= y0) return;
  const ZevRect part = {int32_t(x0 + ox), int32_t(y0 + oy), int32_t(x1 - x0), int32_t(y1 - y0)};
  CopyBitmapZev(src, &part, dst, int32_t(x0), int32_t(y0));
}

}  // namespace

// The base's fields are filled in by the effect operator after this returns.
EffectAdapter* AeAdapter_New() { return new AeAdapter; }

AeAdapter::~AeAdapter() {
  // The crop bitmaps are normally freed by FrameSetdown; this catches a frame that was set up but
  // never set down.
  FreeBitmapZev(croppedSource);
  FreeBitmapZev(croppedDestination);
}

// Worlds.
void AeWorld_FromBitmap(const ZevBitmap* bitmap, AeWorld* world) {
  // A null bitmap yields an all-zero world, which FrameSetdown hands over as its empty output.
  std::memset(world, 0, sizeof *world);
  if (!bitmap) return;
  world->world_flags = AE_WORLD_FLAG_HOST;
  // The world points straight into the bitmap's pixels, from the first pixel, so plug-in writes
  // land in the bitmap.
  world->data = bitmap->data + bitmap->firstOffset;
  world->rowbytes = bitmap->rowBytes;
  world->width = bitmap->width;
  world->height = bitmap->height;
  world->extent_hint = {0, 0, int16_t(bitmap->height), int16_t(bitmap->width)};
}

ZevBitmap* AeWorld_ToBitmap(const AeWorld* world) {
  if (!world) return nullptr;
  // Only a header is allocated; it shares the world's pixels and assumes 32-bit pixels of 4 bytes.
  auto* bm = static_cast<ZevBitmap*>(AllocMemoryZev(sizeof(ZevBitmap), MEMF_CLEAR));
  if (!bm) return nullptr;
  bm->width = world->width;
  bm->height = world->height;
  bm->depth = 32;
  bm->rowBytes = world->rowbytes;
  bm->pixelStep = 4;
  bm->data = static_cast<uint8_t*>(world->data);
  bm->firstOffset = 0;
  bm->environment = g_Engine.environment;
  return bm;
}

void AeWorld_FreeBitmap(ZevBitmap* header) { FreeBitmapZev(header); }

// Values.
void AeAdapter_Scale(const AeAdapter* a, double* xScale, double* yScale) {
  // Both scales default to 1 when there is no adapter or no settings.
  double x = 1.0, y = 1.0;
  if (a && a->previewing) {
    x = y = a->previewScale;
  } else if (a && a->settings) {
    x = a->settings->xScale;
    y = a->settings->yScale;
  }
  *xScale = x;
  *yScale = y;
}

void AeParam_ToPlugin(const AeAdapter* a, const double v[3], AeParamDef* def) {
  switch (def->param_type) {
    // Each case converts one engine value into the type's field. Fixed, angle and point values are
    // 16.16: an angle of pi/2 radians becomes 90 * 65536 = 5898240.
    case AE_PARAM_SLIDER: def->u.sd.value = RoundAway(v[0]); break;
    case AE_PARAM_FIX_SLIDER: def->u.fd.value = Trunc32(v[0] * 65536.0); break;
    case AE_PARAM_ANGLE: def->u.ad.value = Trunc32(v[0] * kDegrees * 65536.0); break;
    case AE_PARAM_CHECKBOX: def->u.bd.value = Trunc32(v[0]); break;
    // The first component is always 255; red, green and blue come from the engine's 0..1 values.
    case AE_PARAM_COLOR: def->u.cd.value = {255, ColourByte(v[0]), ColourByte(v[1]), ColourByte(v[2])}; break;
    case AE_PARAM_POINT: {
      double xs, ys;
      AeAdapter_Scale(a, &xs, &ys);
      // Points are multiplied by the current scale, so a point at x = 100 with a 0.5 preview scale
      // reaches the plug-in as 50 * 65536.
      def->u.td.x_value = Trunc32(v[0] * xs * 65536.0);
      def->u.td.y_value = Trunc32(v[1] * ys * 65536.0);
      break;
    }
    case AE_PARAM_POPUP: def->u.pd.value = Trunc32(v[0]); break;
    default: break;
  }
}

void AeParam_FromPlugin(const AeAdapter* a, const AeParamDef* def, double v[3]) {
  switch (def->param_type) {
    // The inverse of AeParam_ToPlugin for each type: 16.16 divided by 65536, degrees back to
    // radians, bytes back to 0..1.
    case AE_PARAM_SLIDER: v[0] = def->u.sd.value; break;
    case AE_PARAM_FIX_SLIDER: v[0] = def->u.fd.value / 65536.0; break;
    case AE_PARAM_ANGLE: v[0] = def->u.ad.value / 65536.0 * kRadians; break;
    case AE_PARAM_CHECKBOX: v[0] = def->u.bd.value; break;
    case AE_PARAM_COLOR:
      v[0] = def->u.cd.value.red / 255.0;
      v[1] = def->u.cd.value.green / 255.0;
      v[2] = def->u.cd.value.blue / 255.0;
      break;
    case AE_PARAM_POINT: {
      double xs, ys;
      AeAdapter_Scale(a, &xs, &ys);
      // A zero scale cannot be divided by; the value is then taken as is.
      v[0] = def->u.td.x_value / 65536.0 / (xs != 0.0 ? xs : 1.0);
      // The point is divided by the same scale that AeParam_ToPlugin multiplied by, so a value
      // round-trips unchanged at any non-zero scale.
      v[1] = def->u.td.y_value / 65536.0 / (ys != 0.0 ? ys : 1.0);
      break;
    }
    case AE_PARAM_POPUP: v[0] = def->u.pd.value; break;
    default: break;
  }
}

// The params array.
void AeAdapter_RefreshParams(AeAdapter* a) {
  // Runs before every params array is built, so the definitions the plug-in reads always carry the
  // engine's current values.
  for (Node* n = a->parameters.head; n && n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    if (!Declared(p)) continue;
    AeParamBlock* b = BlockOf(p);
    AeParam_ToPlugin(a, b->value, &b->def);
  }
}

EffectParameter* AeAdapter_ParamAt(AeAdapter* a, int32_t index) {
  // Index 0 is the layer, which has no engine parameter; negative indexes are also rejected.
  if (!a || index < 1) return nullptr;
  int32_t i = 0;
  for (Node* n = a->parameters.head; n && n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    // Only declared parameters count, so index 1 is the first declared parameter whatever precedes
    // it in the list.
    if (Declared(p) && ++i == index) return p;
  }
  return nullptr;
}

AeParamDef** AeAdapter_BuildParams(AeAdapter* a) {
  AeAdapter_RefreshParams(a);
  // The count comes from out_data as the plug-in left it after PARAMS_SETUP. It is clamped to
  // 0..kMaxParams before it sizes the block.
  int32_t n = a->kept.num_params;
  if (n < 0) n = 0;
  if (n > kMaxParams) n = kMaxParams;
  // One block: the n + 1 pointers, then a zero definition for each entry
  // that no declared parameter fills (entry 0 among them).
  const size_t pointers = (size_t(n + 1) * sizeof(AeParamDef*) + alignof(AeParamDef) - 1) &
                          ~(alignof(AeParamDef) - 1);
  // MEMF_CLEAR zeroes the spare definitions, so an entry that no parameter fills reads as an
  // all-zero definition.
  auto* block = static_cast<uint8_t*>(AllocMemoryZev(pointers + size_t(n + 1) * sizeof(AeParamDef), MEMF_CLEAR));
  if (!block) return nullptr;
  auto** params = reinterpret_cast<AeParamDef**>(block);
  auto* spare = reinterpret_cast<AeParamDef*>(block + pointers);
  // Every entry first points to its spare, so no pointer is left null even when fewer than n
  // parameters are declared.
  for (int32_t i = 0; i <= n; ++i) params[i] = &spare[i];
  params[0]->param_type = AE_PARAM_LAYER;
  // Entry 0 is the current source as a layer world; without a source it is an all-zero world.
  AeWorld_FromBitmap(a->source, &params[0]->u.ld);
  int32_t i = 0;
  for (Node* node = a->parameters.head; node && node->succ && i < n; node = node->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(node);
    // Declared parameters replace entries 1..n in list order, pointing at their blocks, so plug-in
    // writes through the array land in the blocks. The i < n test stops extras from writing past
    // the array.
    if (Declared(p)) params[++i] = &BlockOf(p)->def;
  }
  return params;
}

// The pointers and spare definitions share one allocation, so freeing the array frees both.
void AeParams_Free(AeAdapter*, AeParamDef** params) { FreeMemoryZev(params); }

// Commands.
void AeAdapter_BuildInData(AeAdapter* a, AeInData* in) {
  std::memset(in, 0, sizeof *in);
  // The callback tables are refilled for each command; the util table is one shared static.
  AeInteractCallbacks_Fill(&in->inter);
  in->utils = AeUtilCallbacks_Init();
  in->effect_ref = a;
  // Draft quality sends 0; any other quality sends 1.
  in->quality = Document_RenderQuality() == QUALITY_DRAFT ? 0 : 1;
  in->version = {11, 0};
  in->serial_num = kAeSerialNumber;
  in->appl_id = AeKey("FXTC");
  in->num_params = a->kept.num_params;
  // Time units are 128 per frame from the first frame: currentTime 12 with firstFrame 10 gives
  // 256.
  in->current_time = Trunc32((a->currentTime - a->firstFrame) * 128.0);
  in->time_step = in->local_time_step = 128;
  in->total_time = 46208;
  in->time_scale = 3840;
  in->pixel_aspect_ratio = {1, 1};
  in->downsample_x = in->downsample_y = {1, 1};
  if (a->source) {
    const int32_t w = a->source->width, h = a->source->height;
    double xs, ys;
    AeAdapter_Scale(a, &xs, &ys);
    in->width = w;
    in->height = h;
    in->extent_hint = {0, 0, w, h};
    // Each downsample ratio carries the current scale as scaled size over full size: w = 400 at
    // scale 0.5 gives {200, 400}.
    in->downsample_x = {Trunc32(w * xs), uint32_t(w)};
    in->downsample_y = {Trunc32(h * ys), uint32_t(h)};
  } else {
    // Without a source a default 320 by 200 size is sent.
    in->width = 320;
    in->height = 200;
  }
  // The handles the plug-in returned earlier are handed back, so its global, sequence and frame
  // state survive between commands.
  in->global_data = a->kept.global_data;
  in->sequence_data = a->kept.sequence_data;
  in->frame_data = a->kept.frame_data;
}

void AeOutData_Load(const AeAdapter* a, AeOutData* out) {
  // The words not kept start at zero, return_msg among them, so any message Report sees was set by
  // this command.
  std::memset(out, 0, sizeof *out);
  out->global_data = a->kept.global_data;
  out->num_params = a->kept.num_params;
  out->sequence_data = a->kept.sequence_data;
  out->flat_seq_data_size = a->kept.flat_seq_data_size;
  out->frame_data = a->kept.frame_data;
  out->width = a->kept.width;
  out->height = a->kept.height;
  out->origin = a->kept.origin;
  out->out_flags = a->kept.out_flags;
}

// Stored even after an error, so whatever the plug-in left in out_data is what the next command
// starts from.
void AeOutData_Store(AeAdapter* a, const AeOutData* out) {
  a->kept.global_data = out->global_data;
  a->kept.num_params = out->num_params;
  a->kept.sequence_data = out->sequence_data;
  a->kept.flat_seq_data_size = out->flat_seq_data_size;
  a->kept.frame_data = out->frame_data;
  a->kept.width = out->width;
  a->kept.height = out->height;
  a->kept.origin = out->origin;
  a->kept.out_flags = out->out_flags;
}

void AeAdapter_Report(const AeOutData* out, AeErr error) {
  // The message is the plug-in's: read no further than its buffer.
  char message[sizeof out->return_msg + 1];
  // Copying exactly the field and adding the terminator keeps an unterminated message from being
  // read past its buffer.
  std::memcpy(message, out->return_msg, sizeof out->return_msg);
  message[sizeof out->return_msg] = 0;
  // The plug-in's text goes in as a %s argument, not as the format, so percent signs in it are
  // printed as they stand.
  if (message[0])
    StopAlertZev(const_cast<char*>("%s"), message);
  else if ((out->out_flags & AE_OUT_DISPLAY_ERROR_MESSAGE) && error != 0)
    StopAlertZev(const_cast<char*>("Severe After Effects Error !"));
}

AeErr AeAdapter_Call(AeAdapter* a, int32_t command, AeParamDef** params, AeWorld* output, void* extra) {
  // Without an entry point nothing is called and the command counts as a success.
  if (!a->entryPoint) return 0;
  AeInData in;
  AeOutData out;
  AeAdapter_BuildInData(a, &in);
  AeOutData_Load(a, &out);
  // The order matters: in_data and out_data must be filled before the call, and Store must come
  // after Report, which reads out_data.
  const AeErr error = a->entryPoint(command, &in, &out, params, output, extra);
  AeAdapter_Report(&out, error);
  AeOutData_Store(a, &out);
  return error;
}

int AeAdapter::Load(void* mainEntry) {
  // Load returns 0 with a null entry, leaving globalSetUp false, so Unload sends nothing.
  entryPoint = reinterpret_cast<AeEntryPoint>(mainEntry);
  if (!entryPoint) return 0;
  flags |= ADAPTER_WHOLE_IMAGE;
  FreeMemoryZev(groupName);
  // The name is duplicated because the group node keeps a pointer to it; the old copy is freed
  // first.
  groupName = String_Dup(entry && entry->name ? entry->name : "");
  group.node.name = groupName;
  ZevRect r;
  // The effect area size is taken before PARAMS_SETUP because add_param scales point defaults by
  // areaWidth and areaHeight.
  Document_EffectArea(settings, this, &r);
  areaWidth = r.width;
  areaHeight = r.height;

  // A failed global setup ends the load with 0 and leaves globalSetUp false, so no set-down is
  // ever sent.
  if (AeAdapter_Call(this, AE_CMD_GLOBAL_SETUP, nullptr, nullptr, nullptr) != 0) return 0;
  globalSetUp = true;
  AeAdapter_Call(this, AE_CMD_PARAMS_SETUP, nullptr, nullptr, nullptr);
  // PARAMS_SETUP has declared the parameters through add_param and stored num_params, so this
  // array is the first built over them.
  AeParamDef** params = AeAdapter_BuildParams(this);
  AeAdapter_Call(this, AE_CMD_SEQUENCE_SETUP, params, nullptr, nullptr);
  for (const OutFlagLine& line : kOutFlagLines)
    if (kept.out_flags & line.flag) HdcMessageRun("%s", line.text);
  // Plug-in out flags map to adapter flags, each only set, never cleared.
  if (kept.out_flags & AE_OUT_NON_PARAM_VARY) flags |= ADAPTER_STATIC;
  if (kept.out_flags & AE_OUT_I_DO_DIALOG) flags |= ADAPTER_HAS_DIALOG;
  if (kept.out_flags & AE_OUT_SEND_DO_DIALOG) AeAdapter_Call(this, AE_CMD_DO_DIALOG, params, nullptr, nullptr);
  AeParams_Free(this, params);
  return 1;
}

void AeAdapter::Unload() {
  // A plug-in whose global setup failed has nothing to set down.
  if (globalSetUp) {
    AeAdapter_Call(this, AE_CMD_SEQUENCE_SETDOWN, nullptr, nullptr, nullptr);
    AeAdapter_Call(this, AE_CMD_GLOBAL_SETDOWN, nullptr, nullptr, nullptr);
    globalSetUp = false;
  }
  FreeBitmapZev(previewSource);
  previewSource = nullptr;
  FreeBitmapZev(previewMask);
  previewMask = nullptr;
  for (auto& g : previewGBuffers) {
    FreeGBufferZev(g);
    g = nullptr;
  }
}

int AeAdapter::FrameSetup(ZevBitmap* s, ZevBitmap* d, ZevBitmap* m, ZevGBuffer** gbuffers, const ZevRect* a) {
  if (!previewing) {
    // Both host flags are read from the settings; with no settings the effect is never busy and
    // never asked to refresh.
    const bool busy = settings && settings->hostFlags[1];
    const bool refresh = settings && (settings->hostFlags[0] & 1);
    // Outside preview, a refresh request or a freshly created adapter re-renders the panel
    // preview, unless the host is busy.
    if ((refresh || (flags & ADAPTER_CREATED)) && !busy) {
      if (panel) {
        EffectPreview_Prepare(this, s, m, gbuffers, a);
        EffectPreview_Render(this, 1);
      }
      if ((flags & ADAPTER_NEEDS_RENDER) && settings) settings->hostFlags[0] |= 1;
    }
  }
  frameFailed = false;
  // Without an area the whole source is used, or an empty area when there is no source.
  area = a ? *a : ZevRect{0, 0, s ? s->width : 0, s ? s->height : 0};
  // A disabled effect is not cropped: nothing would set the crop down.
  if (m && !(flags & ADAPTER_DISABLED)) {
    fullSource = s;
    fullDestination = d;
    fullArea = area;
    // The destination crop is only tried once the source crop exists, so a null source also takes
    // the failure path.
    croppedSource = s ? AllocBitmapZev(area.width, area.height, s->depth) : nullptr;
    croppedDestination = croppedSource ? AllocBitmapZev(area.width, area.height, s->depth) : nullptr;
    if (!croppedSource || !croppedDestination) {
      FreeBitmapZev(croppedSource);
      FreeBitmapZev(croppedDestination);
      croppedSource = croppedDestination = nullptr;
      fullSource = fullDestination = nullptr;
      // The frame passes through: Render copies the source.
      frameFailed = true;
      source = s;
      destination = d;
      mask = m;
      return 0;
    }
    // Both crops start as copies of the area, so a plug-in that leaves pixels unwritten still
    // leaves the destination's own pixels.
    CopyBitmapZev(s, &area, croppedSource, 0, 0);
    if (d) CopyBitmapZev(d, &area, croppedDestination, 0, 0);
    s = croppedSource;
    d = croppedDestination;
    // The crops' own origin is (0, 0), so the area is rebased to them.
    area = {0, 0, area.width, area.height};
    cropped = true;
  }
  source = s;
  destination = d;
  mask = m;
  if (s) {
    // The area size now follows the frame's source, or its crop, in place of the size taken at
    // load.
    areaWidth = s->width;
    areaHeight = s->height;
  }
  if (flags & ADAPTER_DISABLED) {
    // A disabled effect gets no FRAME_SETUP; clearing this flag marks the frame as needing no
    // render.
    flags &= ~uint32_t(ADAPTER_NEEDS_RENDER);
    return 1;
  }
  AeParamDef** params = AeAdapter_BuildParams(this);
  AeWorld output;
  AeWorld_FromBitmap(destination, &output);
  AeAdapter_Call(this, AE_CMD_FRAME_SETUP, params, &output, nullptr);
  AeParams_Free(this, params);
  return 1;
}

int AeAdapter::Render(const ZevRect*) {
  // A disabled effect or a frame with no destination renders nothing and reports success.
  if (flags & ADAPTER_DISABLED) return 1;
  if (!destination) return 1;
  auto passThrough = [&]() {
    // Pass-through copies the whole source into the destination, unless they are the same bitmap.
    if (source && source != destination) CopyBitmapZev(source, nullptr, destination, 0, 0);
    return 1;
  };
  if (frameFailed) {
    EffectOperator_NoteRunFailure(this, "out of memory for its frame");
    return passThrough();
  }
  ZevBitmap* output = destination;
  const int32_t w = kept.width, h = kept.height;
  // The plug-in's kept out_data width and height, when both are non-zero and differ from the
  // destination, ask for a buffer of its own size.
  if (w != 0 && h != 0 && (w != destination->width || h != destination->height)) {
    output = AllocBitmapZev(w, h, 32);
    // When that buffer cannot be allocated, the frame passes through rather than handing over a
    // destination of the wrong size.
    if (!output) return passThrough();
  }
  AeWorld world;
  AeWorld_FromBitmap(output, &world);
  AeParamDef** params = AeAdapter_BuildParams(this);
  // An error is only noted; the output is still copied and freed below.
  if (AeErr error = AeAdapter_Call(this, AE_CMD_RENDER, params, &world, nullptr)) {
    char why[64];
    std::snprintf(why, sizeof why, "its Render command answered error %d", int(error));
    EffectOperator_NoteRunFailure(this, why);
  }
  AeParams_Free(this, params);
  if (output != destination) {
    // The plug-in's origin says where the destination's (0, 0) lies in its buffer. With origin
    // (10, 10), buffer pixel (10, 10) lands at destination (0, 0).
    CopyFromOrigin(output, destination, kept.origin.h, kept.origin.v);
    FreeBitmapZev(output);
  }
  return 1;
}

int AeAdapter::FrameSetdown(int) {
  if (flags & ADAPTER_DISABLED) return 1;
  // During preview the flags stay, so the next real frame still sees a pending render or creation.
  if (!previewing) flags &= ~uint32_t(ADAPTER_NEEDS_RENDER | ADAPTER_CREATED);
  const bool failed = frameFailed;
  frameFailed = false;
  if (cropped) {
    // The cropped result goes back to where the area lay in the full destination, after which the
    // crop state is cleared.
    if (fullDestination) CopyBitmapZev(croppedDestination, nullptr, fullDestination, fullArea.x, fullArea.y);
    FreeBitmapZev(croppedSource);
    FreeBitmapZev(croppedDestination);
    croppedSource = croppedDestination = nullptr;
    fullSource = fullDestination = nullptr;
    cropped = false;
  }
  source = destination = mask = nullptr;
  // A frame that failed never got FRAME_SETUP, so it gets no FRAME_SETDOWN either.
  if (failed) return 1;
  AeParamDef** params = AeAdapter_BuildParams(this);
  AeWorld empty;
  AeWorld_FromBitmap(nullptr, &empty);
  AeAdapter_Call(this, AE_CMD_FRAME_SETDOWN, params, &empty, nullptr);
  AeParams_Free(this, params);
  return 1;
}

int AeAdapter::About() {
  AeAdapter_Call(this, AE_CMD_ABOUT, nullptr, nullptr, nullptr);
  return 1;
}

int AeAdapter::Dialog() {
  AeParamDef** params = AeAdapter_BuildParams(this);
  AeAdapter_Call(this, AE_CMD_DO_DIALOG, params, nullptr, nullptr);
  AeParams_Free(this, params);
  return 1;
}

int AeAdapter::ShowPanel() {
  // An existing panel is displayed again; otherwise one is built.
  if (panel)
    DisplayPaletteZev(panel);
  else
    EffectPanel_Build(this);
  return 1;
}

int AeAdapter::RefreshPanel(int renderPreview) {
  // Nothing happens unless the panel exists and is open.
  if (!panel || !IsPaletteOpenZev(panel)) return 1;
  EffectPanel_Refresh(this);
  if (renderPreview) EffectPreview_Render(this, 1);
  return 1;
}

// Every adapter of this kind reports the same weight of 1.
double AeAdapter::Weight() { return 1.0; }

int AeAdapter::Query(int32_t, int32_t*) { return 1; }

// Custom controls.
void AeEvent_Build(AeAdapter*, const CustomGadgetEvent* e, int32_t type, AeContext* context, AeEventExtra* event) {
  std::memset(context, 0, sizeof *context);
  // The context is zeroed and given the fixed magic, window type and cookie values before the
  // event points to it.
  context->magic = AE_CONTEXT_MAGIC;
  context->window_type = AE_WINDOW_EFFECT;
  context->cookie = AE_CONTEXT_COOKIE;
  std::memset(event, 0, sizeof *event);
  event->contextH = context;
  event->e_type = type;
  const int32_t left = e->box.x + e->panelX, top = e->box.y + e->panelY;
  // The frame is the gadget box in panel coordinates with inclusive right and bottom edges: box.x
  // 5, panelX 100 and width 20 give left 105 and right 124.
  event->current_frame = {left, top, left + e->box.width - 1, top + e->box.height - 1};
  event->depth = SuggestedDepthZev();
  // Clicks and drags carry the mouse point and a timer reading; other events get a draw update
  // rect covering the whole frame.
  if (type == AE_EVENT_CLICK || type == AE_EVENT_DRAG) {
    event->u.click.screen_point = {e->mouseX, e->mouseY};
    event->u.click.when = uint32_t(StartTimerZev());
  } else {
    event->u.draw.update_rect = event->current_frame;
    event->u.draw.depth = event->depth;
  }
}

int AeAdapter_CustomEvent(AeAdapter* a, const CustomGadgetEvent* e) {
  if (!a || !e || !e->parameter) return 1;
  int32_t type = 0;
  bool last = false;
  switch (e->message) {
    // Messages 104 to 106 draw, 108 is a press, 107 a release and 109 a drag; any other message is
    // ignored.
    case 104:
    case 105:
    case 106: type = AE_EVENT_DRAW; break;
    case 108: type = AE_EVENT_CLICK; break;
    case 107:
      // A release or drag counts only for the control that was pressed, so stray messages from
      // other controls are dropped.
      if (a->pressed != e->parameter) return 1;
      type = AE_EVENT_CLICK;
      last = true;
      a->pressed = nullptr;
      break;
    case 109:
      if (a->pressed != e->parameter) return 1;
      type = AE_EVENT_DRAG;
      break;
    default: return 1;
  }
  AeContext context;
  AeEventExtra event;
  AeEvent_Build(a, e, type, &context, &event);
  // A release is sent as a click marked as the last one of its press.
  if (last) event.u.click.last_time = 1;
  AeParamDef** params = AeAdapter_BuildParams(a);
  AeAdapter_Call(a, AE_CMD_EVENT, params, nullptr, &event);
  AeParams_Free(a, params);
  bool changed = false;
  for (Node* n = a->parameters.head; n && n->succ; n = n->succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    // Only declared parameters whose definition the plug-in marked as changed are read back.
    if (!Declared(p) || !(BlockOf(p)->def.change_flags & AE_CHANGE_VALUE)) continue;
    AeParamBlock* b = BlockOf(p);
    AeParam_FromPlugin(a, &b->def, b->value);
    // The flag is cleared so the same change is not read again after the next event.
    b->def.change_flags &= ~AE_CHANGE_VALUE;
    // The parameter's own channel and its components' (colour, point).
    const int components = b->def.param_type == AE_PARAM_COLOR ? 3 : b->def.param_type == AE_PARAM_POINT ? 2 : 1;
    EffectParameter* q = p;
    // A colour notifies three channels and a point two, walking the list from the parameter
    // itself; the walk stops early at the list's end.
    for (int i = 0; i < components && q; ++i, q = NextParameter(q)) EffectParameter_Changed(q->channel);
    changed = true;
  }
  // A press becomes a held control only when the plug-in asks for drag events in its reply; a
  // release has already cleared it.
  if (type == AE_EVENT_CLICK && !last && event.u.click.send_drag) a->pressed = e->parameter;
  if (changed) {
    // The panel is refreshed without re-rendering the preview, then the change is posted.
    a->RefreshPanel(0);
    EffectAdapter_PostChanged(a);
  }
  return 1;
}

int AeAdapter_CustomControl(void* event) {
  auto* e = static_cast<CustomGadgetEvent*>(event);
  // Events for other adapter kinds, or without a parameter or adapter, are ignored with 1.
  if (!e || !e->parameter || !e->parameter->adapter || e->parameter->adapter->kind != EFFECT_KIND_AE) return 1;
  return AeAdapter_CustomEvent(static_cast<AeAdapter*>(e->parameter->adapter), e);
}
