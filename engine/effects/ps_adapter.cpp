/*
 * Runs filter modules that are called through one entry point with selectors (Parameters, Prepare,
 * Start, Continue, Finish, About) as effects of the engine. Load builds the FilterRecord and the
 * adapter's parameters. FrameSetup keeps the frame's bitmaps and area and pokes the current
 * parameter values into the filter's parameter block. Render then fills the record's frame fields
 * and drives the Start/Continue loop: each round writes the last output buffer back into the
 * destination and fills interleaved input and output buffers for the rectangles and planes the
 * filter asks for. After that it calls Finish, restores alpha where needed and applies Mix.
 * PsCurrentAdapter and PsInteractive are shared with PsHost_AdvanceState, which serves a request
 * on the running adapter without leaving Continue.
 */
#include "ps_adapter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "document.h"
#include "effect_operator.h"
#include "effect_panel.h"
#include "paint_state.h"
#include "utilities.h"
#include "zev_native.h"

// The adapter whose filter is running. Render and PsAdapter_RunDialog set it, and each of their
// returns after that point clears it again; PsHost_AdvanceState reads it.
PsAdapter* PsCurrentAdapter = nullptr;
// 1 only while PsAdapter_RunDialog runs; PsHost_AdvanceState then skips writing output back.
int PsInteractive = 0;

namespace {

// Degrees per radian and radians per degree: angle channels hold radians, while filter info
// defaults and the parameter block hold degrees.
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;
// The engine bitmap byte of each filter plane: red, green, blue, alpha.
constexpr int kPlaneByte[4] = {1, 2, 3, 0};
// Buffers above this are refused (the request fails as an allocation would).
constexpr int64_t kMaxBuffer = int64_t(1) << 31;

// Counts output buffers written back into a destination; PsAdapter_WriteBacks reads it.
std::atomic<int64_t> g_WriteBacks{0};

// True for rectangles with no rows or no columns, reversed ones included; requests for such a
// rectangle get no buffer.
bool Empty(const PsRect& r) { return r.top >= r.bottom || r.left >= r.right; }
bool Same(const PsRect& a, const PsRect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Saturates to the 16-bit range, e.g. 40000 becomes 32767, because the record's sizes and
// rectangles are 16-bit.
int16_t Clamp16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// A double made a byte: NaN 0, clamped, + 0.0000005 truncated.
uint8_t ColourByte(double v) {
  // E.g. 0.5 gives 127.5000005, which truncates to 127; 1.0 gives 255.
  double b = v * 255.0 + 0.0000005;
  // The negated test also catches NaN, not just values of zero or below.
  if (!(b > 0.0)) return 0;
  return b >= 255.0 ? 255 : uint8_t(b);
}

// std::round takes halves away from zero (2.5 to 3, -2.5 to -3); the clamp is done on the double,
// so the cast cannot overflow.
int16_t RoundHalfAway16(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  return int16_t(r < -32768.0 ? -32768.0 : r > 32767.0 ? 32767.0 : r);
}

// Toward zero: -1.7 gives -1, 1.7 gives 1; NaN gives 0.
int16_t Trunc16(double v) {
  if (std::isnan(v)) return 0;
  double r = std::trunc(v);
  return int16_t(r < -32768.0 ? -32768.0 : r > 32767.0 ? 32767.0 : r);
}

// The C library generator the filter sees: a private state seeded with 1,
// swapped in for the run and out again, so the caller's sequence goes on.
struct FilterRandom {
  char state[128];
  char* callerState = nullptr;
  // initstate answers the previous state, which is kept so SwapOut can restore it.
  void SwapIn() { callerState = initstate(1, state, sizeof state); }
  // Nothing is restored when no previous state was kept; a second call does nothing.
  void SwapOut() {
    if (callerState) setstate(callerState);
    callerState = nullptr;
  }
};

// Fills one buffer for a request; answers the data pointer the record gets.
void Fill(PsBuffer& b, const PsRect& rect, int16_t lo, int16_t hi, const ZevBitmap* bitmap, bool copy,
          int32_t rate, void** data, int32_t* rowBytes, int32_t* columnBytes, int32_t* planeBytes) {
  // A cached buffer with the same rectangle and planes is kept as it is, and so are the record's
  // pointer and layout fields.
  if (b.data && b.cached && Same(rect, b.rect) && lo == b.lo && hi == b.hi) return;
  // An empty request changes nothing, so the record keeps its previous pointer.
  if (Empty(rect)) return;
  // Planes outside 0..3 or reversed give no buffer.
  if (lo < 0 || hi > 3 || lo > hi) {
    FreeMemoryZev(b.data);
    b = PsBuffer();
    *data = nullptr;
    return;
  }
  const int64_t planes = hi - lo + 1;
  const int64_t rows = int64_t(rect.bottom) - rect.top, columns = int64_t(rect.right) - rect.left;
  // E.g. planes 0..2 over a 100-column, 50-row rectangle: 3 * 50 * 100 = 15000 bytes.
  const int64_t size = planes * rows * columns;
  // Memory is only replaced when the size changes; a same-sized buffer is reused for a new
  // rectangle.
  if (!b.data || size != b.size) {
    FreeMemoryZev(b.data);
    b = PsBuffer();
    // Above kMaxBuffer nothing is allocated; the record then gets a null pointer and the layout
    // fields stay unchanged.
    if (size <= kMaxBuffer) b.data = static_cast<uint8_t*>(AllocMemoryZev(size_t(size), MEMF_CLEAR));
    if (b.data) b.size = size;
  }
  *data = b.data;
  if (!b.data) return;
  *rowBytes = int32_t(columns * planes);
  *columnBytes = int32_t(planes);
  *planeBytes = 1;
  b.rect = rect;
  b.lo = lo;
  b.hi = hi;
  // Marks the buffer as holding this request; PsAdapter_WriteOutput clears the mark once it has
  // written the buffer back.
  b.cached = true;
  if (copy && bitmap) PsAdapter_CopyPlanes(bitmap, b.data, rect, lo, hi, rate);
}

}  // namespace

int64_t PsAdapter_WriteBacks() { return g_WriteBacks.load(); }

EffectAdapter* PsAdapter_New() { return new PsAdapter; }

PsAdapter::~PsAdapter() = default;

// The entry's kind record read as filter info; null without an adapter or entry.
PsFilterInfo* PsAdapter_FilterInfo(const PsAdapter* a) {
  return a && a->entry ? static_cast<PsFilterInfo*>(a->entry->kindRecord) : nullptr;
}

// With no entry point the result stays 0, so callers read that as success.
int16_t PsAdapter_Call(PsAdapter* a, int16_t selector) {
  int16_t result = 0;
  if (a->entryPoint) a->entryPoint(selector, a->record, &a->dataWord, &result);
  return result;
}

int PsAdapter::Load(void* mainEntry) {
  if (!mainEntry) return 0;
  record = static_cast<FilterRecord*>(AllocMemoryZev(sizeof(FilterRecord), MEMF_CLEAR));
  if (!record) return 0;
  FilterRecord_Init(record);
  // A record without buffer procedures or platform data counts as a failed load and is freed at
  // once.
  if (!record->bufferProcs || !record->platformData) {
    FilterRecord_Free(record);
    record = nullptr;
    return 0;
  }
  entryPoint = reinterpret_cast<PsEntryFn>(mainEntry);
  dataWord = 0;
  flags |= ADAPTER_WHOLE_IMAGE;
  // The group takes the display name, else the name, else an empty string; the previous group name
  // is freed first.
  const char* caption = entry ? (entry->displayName ? entry->displayName : entry->name) : nullptr;
  FreeMemoryZev(groupName);
  groupName = String_Dup(caption ? caption : "");
  group.node.name = groupName;

  // Only the first three components of each paint colour are kept.
  double fore[4], back[4];
  PaintState_Colors(fore, back);
  for (int i = 0; i < 3; ++i) {
    foreColor[i] = fore[i];
    backColor[i] = back[i];
  }
  // Mix starts at 0, where PsAdapter_Mix leaves the filter's output untouched; at 1 it gives back
  // the source.
  mix = 0.0;

  const PsFilterInfo* info = PsAdapter_FilterInfo(this);
  const auto word = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  // Interpreted filters get a parameter block of blockSize bytes (a negative size gives 0), then
  // Preview, one parameter per described item in list order, Mix and the colours their flags ask
  // for.
  if (info && (info->interpretFlags & PSINFO_INTERPRETED)) {
    PsHandle block = PsParamHandle_New(info->blockSize > 0 ? info->blockSize : 0);
    record->parameters = block;
    AddEffectParameter(this, EPT_PREVIEW, nullptr, "Preview", nullptr);
    // A node whose succ is null ends the walk without being read.
    for (const Node* n = info->params.head; n && n->succ; n = n->succ) {
      const auto* pi = reinterpret_cast<const PsParamInfo*>(n);
      const char* label = pi->label ? pi->label : "";
      EffectParameter* p = nullptr;
      double value = pi->defaultValue;
      switch (pi->type) {
        case PSPARAM_ANGLE:
          // The default is in degrees: 90 becomes about 1.5708 here, and PsAdapter_PokeParameters
          // turns it back into 90.
          value = pi->defaultValue * kRadians;
          p = EffectAdapter_AddParameter(this, EPT_ANGLE, reinterpret_cast<void*>(1), label, PTAG_DEFAULT,
                                         word(&value), TAG_DONE);
          break;
        case PSPARAM_SLIDER: {
          double lo = pi->minimum, hi = pi->maximum;
          p = EffectAdapter_AddParameter(this, EPT_RANGED_NUMBER, reinterpret_cast<void*>(1), label, PTAG_DEFAULT,
                                         word(&value), PTAG_MIN_F, word(&lo), PTAG_MAX_F, word(&hi), TAG_DONE);
          break;
        }
        case PSPARAM_CHECK:
          p = EffectAdapter_AddParameter(this, EPT_CHECK, reinterpret_cast<void*>(1), label, PTAG_DEFAULT,
                                         word(&value), TAG_DONE);
          break;
        case PSPARAM_CYCLE:
          // With a minimum of 0 the popup value is one higher than the block's: default 0 shows as
          // 1, and PsAdapter_PokeParameters subtracts the 1 again.
          if (pi->minimum == 0.0) value = pi->defaultValue + 1.0;
          p = EffectAdapter_AddParameter(this, EPT_POPUP, reinterpret_cast<void*>(1), label, PTAG_DEFAULT,
                                         word(&value), PTAG_POPUP_ITEMS, word(pi->cycleLabels ? pi->cycleLabels : ""),
                                         TAG_DONE);
          break;
        default:
          break;
      }
      // Pairs the new parameter with its description for PsAdapter_PokeParameters; item types not
      // handled above get no parameter and no pair.
      if (p) interpreted.emplace_back(p, pi);
    }
    EffectAdapter_AddParameter(this, EPT_PERCENT, &mix, "Mix", TAG_DONE);
    if (info->interpretFlags & PSINFO_BG_COLOR)
      EffectAdapter_AddParameter(this, EPT_COLOR, &backColor[0], "Background Color", PTAG_VALUE2, word(&backColor[1]),
                                 PTAG_VALUE3, word(&backColor[2]), TAG_DONE);
    if (info->interpretFlags & PSINFO_FG_COLOR)
      EffectAdapter_AddParameter(this, EPT_COLOR, &foreColor[0], "Foreground Color", PTAG_VALUE2, word(&foreColor[1]),
                                 PTAG_VALUE3, word(&foreColor[2]), TAG_DONE);
  } else {
    // Other filters show their own dialog (see ShowPanel) and always get Mix and both colours.
    flags |= ADAPTER_OWN_PANEL;
    EffectAdapter_AddParameter(this, EPT_PERCENT, &mix, "Mix", TAG_DONE);
    EffectAdapter_AddParameter(this, EPT_COLOR, &backColor[0], "Background Color", PTAG_VALUE2, word(&backColor[1]),
                               PTAG_VALUE3, word(&backColor[2]), TAG_DONE);
    EffectAdapter_AddParameter(this, EPT_COLOR, &foreColor[0], "Foreground Color", PTAG_VALUE2, word(&foreColor[1]),
                               PTAG_VALUE3, word(&foreColor[2]), TAG_DONE);
  }
  return 1;
}

void PsAdapter::Unload() {
  if (!record) return;
  PsAdapter_FreeBuffers(this);
  // The parameter block goes with the record (a filter's own handle too).
  if (record->parameters && PsHandle_IsLive(record->parameters)) PsHandle_Dispose(record->parameters);
  record->parameters = nullptr;
  FilterRecord_Free(record);
  record = nullptr;
  // Load builds the pairs again.
  interpreted.clear();
}

int PsAdapter::FrameSetup(ZevBitmap* s, ZevBitmap* d, ZevBitmap* m, ZevGBuffer**, const ZevRect* a) {
  if (!previewing) {
    // hostFlags[1] means busy; bit 0 of hostFlags[0] is set only when it is already set or the
    // adapter was just created, the host is not busy and a render is pending.
    const bool busy = settings && settings->hostFlags[1];
    const bool refresh = settings && (settings->hostFlags[0] & 1);
    if ((refresh || (flags & ADAPTER_CREATED)) && !busy && (flags & ADAPTER_NEEDS_RENDER) && settings)
      settings->hostFlags[0] |= 1;
  }
  source = s;
  destination = d;
  mask = m;
  // Without an area the whole source is used; with no source either, the area is 0 x 0.
  area = a ? *a : ZevRect{0, 0, s ? s->width : 0, s ? s->height : 0};
  if (flags & ADAPTER_DISABLED) flags &= ~uint32_t(ADAPTER_NEEDS_RENDER);
  // Pushed each frame so the filter reads the current channel values from its block.
  PsAdapter_PokeParameters(this);
  return 1;
}

int PsAdapter::FrameSetdown(int) {
  source = destination = mask = nullptr;
  // A preview frame leaves the needs-render and created flags set for the next frame that is not a
  // preview.
  if (!(flags & ADAPTER_DISABLED) && !previewing) flags &= ~uint32_t(ADAPTER_NEEDS_RENDER | ADAPTER_CREATED);
  return 1;
}

uint32_t PsAdapter_CaseRecord(const PsAdapter* a) {
  const PsFilterInfo* info = PsAdapter_FilterInfo(a);
  if (!info || !a->record) return 0;
  const int c = a->record->filterCase;
  // filterCase 1..7 selects an entry of the info's case table; any other case answers 0.
  return c >= 1 && c <= 7 ? info->filterCases[c - 1] : 0;
}

// Bytes of a case record in memory order: input handling, output handling,
// flags 1, flags 2. Flags 1 bit 0: do not copy the source.
bool PsAdapter_NoSourceCopy(const PsAdapter* a) { return (PsAdapter_CaseRecord(a) >> 16) & 1; }

void FilterRecord_FrameFields(PsAdapter* a) {
  FilterRecord* r = a->record;
  auto* platform = static_cast<PsPlatformData*>(r->platformData);
  if (platform) platform->window = nullptr;  // no application window here
  const ZevBitmap* s = a->source;
  // Sizes are stored height first, clamped to 16 bits, so a source 40000 pixels wide reports
  // 32767.
  r->imageSize = {Clamp16(s ? s->height : 0), Clamp16(s ? s->width : 0)};
  r->wholeSize = r->imageSize;
  // Top, left, bottom, right from the area; the sums are taken in 64 bits before clamping.
  r->filterRect = {Clamp16(a->area.y), Clamp16(a->area.x), Clamp16(int64_t(a->area.y) + a->area.height),
                   Clamp16(int64_t(a->area.x) + a->area.width)};
  r->floatCoord = {0, 0};
  r->isFloating = 0;
  r->haveMask = 0;
  r->autoMask = 1;
  for (int i = 0; i < 3; ++i) {
    r->backColor[i] = ColourByte(a->backColor[i]);
    r->foreColor[i] = ColourByte(a->foreColor[i]);
  }
  r->backColor[3] = r->foreColor[3] = 255;
  // 8-bit values become 16-bit by multiplying by 257: 255 gives 65535, 128 gives 32896.
  r->background = {uint16_t(r->backColor[0] * 257), uint16_t(r->backColor[1] * 257), uint16_t(r->backColor[2] * 257)};
  r->foreground = {uint16_t(r->foreColor[0] * 257), uint16_t(r->foreColor[1] * 257), uint16_t(r->foreColor[2] * 257)};
  r->imageMode = PS_MODE_RGB;
  r->inLayerPlanes = r->inTransparencyMask = r->inLayerMasks = r->inInvertedLayerMasks = r->inNonLayerPlanes = 0;
  r->outLayerPlanes = r->outTransparencyMask = r->outLayerMasks = r->outInvertedLayerMasks = r->outNonLayerPlanes = 0;
  r->absLayerPlanes = r->absTransparencyMask = r->absLayerMasks = r->absInvertedLayerMasks = r->absNonLayerPlanes = 0;
  const PsFilterInfo* info = PsAdapter_FilterInfo(a);
  // A case counts as supported when the low byte of its case record is not zero.
  auto supported = [&](int c) { return info && (info->filterCases[c - 1] & 0xFF) != 0; };
  // Preference order: editing transparency (four planes in and out), then protecting it (three
  // colour planes out), then flat; Render copies alpha back for the last two.
  if (supported(PS_CASE_EDIT_TRANSPARENCY)) {
    r->filterCase = PS_CASE_EDIT_TRANSPARENCY;
    r->planes = 4;
    r->inLayerPlanes = 3;
    r->inTransparencyMask = 1;
    r->outLayerPlanes = 3;
    r->outTransparencyMask = 1;
    r->absLayerPlanes = 3;
    r->absTransparencyMask = 1;
  } else if (supported(PS_CASE_PROTECT_TRANSPARENCY)) {
    r->filterCase = PS_CASE_PROTECT_TRANSPARENCY;
    r->planes = 3;
    r->inLayerPlanes = 3;
    r->inTransparencyMask = 1;
    r->outNonLayerPlanes = 3;
    r->absLayerPlanes = 3;
    r->absTransparencyMask = 1;
  } else {
    r->filterCase = PS_CASE_FLAT;
    r->planes = 3;
    r->inNonLayerPlanes = 3;
    r->outNonLayerPlanes = 3;
    r->absNonLayerPlanes = 3;
  }
}

namespace {

// The columns [x0, x1) of a row whose samples lie in the bitmap, for
// columns left + j * step, j in [0, columns).
void ClipColumns(int64_t left, int64_t step, int64_t columns, int64_t width, int64_t* j0, int64_t* j1) {
  // E.g. left -5, step 2, 10 columns, width 8: a = 3 and b = 7, so columns j = 3..6 sample x =
  // 1..7.
  int64_t a = left >= 0 ? 0 : (-left + step - 1) / step;
  int64_t b = left >= width ? 0 : (width - left + step - 1) / step;
  *j0 = std::min(a, columns);
  *j1 = std::max(*j0, std::min(b, columns));
}

// One row of planes lo..lo+P-1 out of pixels (in) or back into them.
template <int P>
void GatherRow(const uint8_t* px, int64_t pixelStep, uint8_t* out, int64_t count, int lo) {
  int off[P];
  // Plane p of the buffer is pixel byte kPlaneByte[lo + p]; e.g. lo 1 with two planes reads bytes
  // 2 and 3.
  for (int p = 0; p < P; ++p) off[p] = kPlaneByte[lo + p];
  for (int64_t j = 0; j < count; ++j, px += pixelStep, out += P)
    for (int p = 0; p < P; ++p) out[p] = px[off[p]];
}
template <int P>
void ScatterRow(uint8_t* px, int64_t pixelStep, const uint8_t* in, int64_t count, int lo) {
  int off[P];
  for (int p = 0; p < P; ++p) off[p] = kPlaneByte[lo + p];
  for (int64_t j = 0; j < count; ++j, px += pixelStep, in += P)
    for (int p = 0; p < P; ++p) px[off[p]] = in[p];
}

// All four planes of 4-byte pixels: alpha, red, green, blue bytes become
// red, green, blue, alpha (a byte rotation of each little-endian word).
void GatherArgb(const uint8_t* px, uint8_t* out, int64_t count) {
  for (int64_t j = 0; j < count; ++j) {
    uint32_t v;
    std::memcpy(&v, px + 4 * j, 4);
    v = v >> 8 | v << 24;
    std::memcpy(out + 4 * j, &v, 4);
  }
}
void ScatterArgb(uint8_t* px, const uint8_t* in, int64_t count) {
  for (int64_t j = 0; j < count; ++j) {
    uint32_t v;
    std::memcpy(&v, in + 4 * j, 4);
    v = v << 8 | v >> 24;
    std::memcpy(px + 4 * j, &v, 4);
  }
}

void Gather(int planes, const uint8_t* px, int64_t pixelStep, uint8_t* out, int64_t count, int lo) {
  // The word rotation applies only to all four planes (lo 0) in packed 4-byte pixels; other
  // layouts go byte by byte.
  if (planes == 4 && pixelStep == 4) return GatherArgb(px, out, count);
  switch (planes) {
    case 1: GatherRow<1>(px, pixelStep, out, count, lo); break;
    case 2: GatherRow<2>(px, pixelStep, out, count, lo); break;
    case 3: GatherRow<3>(px, pixelStep, out, count, lo); break;
    default: GatherRow<4>(px, pixelStep, out, count, lo); break;
  }
}
void Scatter(int planes, uint8_t* px, int64_t pixelStep, const uint8_t* in, int64_t count, int lo) {
  if (planes == 4 && pixelStep == 4) return ScatterArgb(px, in, count);
  switch (planes) {
    case 1: ScatterRow<1>(px, pixelStep, in, count, lo); break;
    case 2: ScatterRow<2>(px, pixelStep, in, count, lo); break;
    case 3: ScatterRow<3>(px, pixelStep, in, count, lo); break;
    default: ScatterRow<4>(px, pixelStep, in, count, lo); break;
  }
}

}  // namespace

void PsAdapter_CopyPlanes(const ZevBitmap* bm, uint8_t* buffer, const PsRect& rect, int lo, int hi, int32_t rate) {
  // rate is 16.16 fixed point rounded to a whole step: 0x10000 gives 1, 0x18000 gives 2, and 0
  // falls back to 1.
  const int64_t n = (int64_t(rate) + 0x8000) >> 16;
  const int64_t step = n > 1 ? n : 1;
  const int planes = hi - lo + 1;
  const int64_t rows = int64_t(rect.bottom) - rect.top, columns = int64_t(rect.right) - rect.left;
  if (!bm || !buffer || rows <= 0 || columns <= 0 || planes <= 0 || lo < 0 || hi > 3) return;
  int64_t j0 = 0, j1 = 0;
  ClipColumns(rect.left, step, columns, bm->width, &j0, &j1);
  if (j0 >= j1) return;
  for (int64_t i = 0; i < rows; ++i) {
    // Buffer row i samples bitmap row top + i * step, so a step above 1 subsamples down and to the
    // right from the rectangle's corner.
    const int64_t y = rect.top + i * step;
    // Rows outside the bitmap are skipped and their buffer bytes are left unwritten.
    if (y < 0 || y >= bm->height) continue;
    const uint8_t* px = ZevPixel(bm, int(rect.left + j0 * step), int(y));
    Gather(planes, px, bm->pixelStep * step, buffer + (i * columns + j0) * planes, j1 - j0, lo);
  }
}

void PsAdapter_FillInput(PsAdapter* a) {
  FilterRecord* r = a->record;
  Fill(a->input, r->inRect, r->inLoPlane, r->inHiPlane, a->source, true, r->inputRate, &r->inData, &r->inRowBytes,
       &r->inColumnBytes, &r->inPlaneBytes);
}

void PsAdapter_FillOutput(PsAdapter* a) {
  FilterRecord* r = a->record;
  // The output buffer starts from the destination's pixels unless the case record says not to copy
  // the source; it uses the input rate too.
  Fill(a->output, r->outRect, r->outLoPlane, r->outHiPlane, a->destination, !PsAdapter_NoSourceCopy(a),
       r->inputRate, &r->outData, &r->outRowBytes, &r->outColumnBytes, &r->outPlaneBytes);
}

void PsAdapter_WriteOutput(PsAdapter* a) {
  FilterRecord* r = a->record;
  PsBuffer& b = a->output;
  if (!b.cached || !b.data) return;
  // While the filter still asks for the same output rectangle and planes, the buffer stays
  // unwritten; it is written back only once the request moves on, at step 1.
  if (Same(r->outRect, b.rect) && r->outLoPlane == b.lo && r->outHiPlane == b.hi) return;
  b.cached = false;  // written once; a new request fills again
  ZevBitmap* d = a->destination;
  if (Empty(b.rect) || !d) return;
  ++g_WriteBacks;
  const int planes = b.hi - b.lo + 1;
  const int64_t rows = int64_t(b.rect.bottom) - b.rect.top, columns = int64_t(b.rect.right) - b.rect.left;
  int64_t j0 = 0, j1 = 0;
  ClipColumns(b.rect.left, 1, columns, d->width, &j0, &j1);
  if (j0 >= j1) return;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t y = b.rect.top + i;
    if (y < 0 || y >= d->height) continue;
    Scatter(planes, ZevPixel(d, int(b.rect.left + j0), int(y)), d->pixelStep,
            b.data + (i * columns + j0) * planes, j1 - j0, b.lo);
  }
}

// Also clears the record's data pointers, so the record keeps no pointer into freed memory.
void PsAdapter_FreeBuffers(PsAdapter* a) {
  FreeMemoryZev(a->input.data);
  FreeMemoryZev(a->output.data);
  a->input = PsBuffer();
  a->output = PsBuffer();
  if (a->record) a->record->inData = a->record->outData = nullptr;
}

// Serves the running filter's new request at once: it writes the previous output back (not in an
// interactive run) and fills both buffers. It always answers 0.
int16_t PsHost_AdvanceState() {
  PsAdapter* a = PsCurrentAdapter;
  if (!a || !a->record) return 0;
  if (!PsInteractive) PsAdapter_WriteOutput(a);
  if (Empty(a->record->inRect) && Empty(a->record->outRect)) return 0;
  PsAdapter_FillInput(a);
  PsAdapter_FillOutput(a);
  return 0;
}

// Copies only byte 0 (alpha) of each pixel inside the area, clipped to both bitmaps.
void PsAdapter_CopyAlpha(const ZevBitmap* s, ZevBitmap* d, const ZevRect& area) {
  if (!s || !d) return;
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = int(std::min<int64_t>({int64_t(area.x) + area.width, s->width, d->width}));
  const int y1 = int(std::min<int64_t>({int64_t(area.y) + area.height, s->height, d->height}));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ZevPixel(d, x, y)[0] = ZevPixel(s, x, y)[0];
}

void PsAdapter_Mix(const ZevBitmap* s, ZevBitmap* d, const ZevRect& area, double m) {
  if (!s || !d || std::isnan(m)) return;
  // The mix is truncated to thousandths, so anything below 0.001 (e.g. 0.0009) does nothing; fmin
  // and fmax keep the cast in range.
  if (int64_t(std::fmin(std::fmax(m * 1000.0 + 0.0000005, -1e9), 1e9)) == 0) return;
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = int(std::min<int64_t>({int64_t(area.x) + area.width, s->width, d->width}));
  const int y1 = int(std::min<int64_t>({int64_t(area.y) + area.height, s->height, d->height}));
  for (int y = y0; y < y1; ++y) {
    const uint8_t* sp = ZevPixel(s, x0, y);
    uint8_t* dp = ZevPixel(d, x0, y);
    for (int x = x0; x < x1; ++x, sp += s->pixelStep, dp += d->pixelStep)
      for (int k = 0; k < 4; ++k) {
        // All four bytes blend toward the source: d 100, s 200, m 0.25 gives 125.0000005, stored
        // as 125.
        const double v = dp[k] + m * (double(sp[k]) - dp[k]) + 0.0000005;
        dp[k] = !(v > 0.0) ? 0 : v >= 255.0 ? 255 : uint8_t(v);
      }
  }
}

void PsAdapter_PokeParameters(PsAdapter* a) {
  if (!a->record || !a->record->parameters) return;
  void* data = PsHandle_Data(a->record->parameters);
  const int32_t size = PsParamHandle_Size(a->record->parameters);
  if (!data) return;
  const PsFilterInfo* info = PsAdapter_FilterInfo(a);
  if (!info) return;
  for (auto& [p, pi] : a->interpreted) {
    // Skips parameters without a channel value and descriptions whose width is not 1.
    if (!p->channel || !p->channel->value || pi->width != 1) continue;
    // Only where two bytes fit the block as it is now (a project may store a
    // shorter one).
    if (pi->offset < 0 || int64_t(pi->offset) + 2 > size) continue;
    const double v = *p->channel->value;
    int16_t out = 0;
    switch (pi->type) {
      // Radians go back to degrees rounded: 1.5708 becomes 90.
      case PSPARAM_ANGLE: out = RoundHalfAway16(v * kDegrees); break;
      case PSPARAM_SLIDER: out = RoundHalfAway16(v); break;
      case PSPARAM_CHECK: out = v != 0.0 ? 1 : 0; break;
      case PSPARAM_CYCLE: out = Trunc16(v); if (pi->minimum == 0.0) out = int16_t(out - 1); break;
      default: continue;
    }
    // Two bytes in native byte order at the described offset.
    std::memcpy(static_cast<uint8_t*>(data) + pi->offset, &out, sizeof out);
  }
}

void PsAdapter::NoteSelectorError(const char* selector, int16_t error) const {
  char why[80];
  // E.g. "its Prepare call answered error 5", noted through the effect operator.
  std::snprintf(why, sizeof why, "its %s call answered error %d", selector, int(error));
  EffectOperator_NoteRunFailure(this, why);
}

int PsAdapter::Render(const ZevRect*) {
  // A disabled adapter succeeds without touching the destination.
  if (flags & ADAPTER_DISABLED) return 1;
  if (!record || !source) return 0;
  PsCurrentAdapter = this;
  PsInteractive = 0;
  FilterRecord_FrameFields(this);
  // The destination starts as a copy of the source, so pixels the filter never writes keep their
  // source values.
  if (!PsAdapter_NoSourceCopy(this) && destination && destination != source)
    CopyBitmapZev(source, nullptr, destination, 0, 0);
  input = PsBuffer();
  output = PsBuffer();
  // Parameters is called only when no block exists yet, e.g. not after Load built one or project
  // data set one.
  if (!record->parameters) {
    if (int16_t error = PsAdapter_Call(this, PS_SELECTOR_PARAMETERS)) {
      NoteSelectorError("Parameters", error);
      PsCurrentAdapter = nullptr;
      return 0;
    }
  }
  // The private random state is swapped in after Parameters and restored on every return after
  // this point.
  FilterRandom random;
  random.SwapIn();
  if (int16_t error = PsAdapter_Call(this, PS_SELECTOR_PREPARE)) {
    NoteSelectorError("Prepare", error);
    random.SwapOut();
    PsCurrentAdapter = nullptr;
    return 0;
  }
  // Each round writes back the previous output, stops when both requests are empty, fills the new
  // ones and calls Continue; a nonzero answer ends the loop and is noted under the name of the
  // selector that gave it.
  int16_t result = PsAdapter_Call(this, PS_SELECTOR_START);
  const char* selector = "Start";
  while (result == 0) {
    PsAdapter_WriteOutput(this);
    if (Empty(record->inRect) && Empty(record->outRect)) break;
    PsAdapter_FillInput(this);
    PsAdapter_FillOutput(this);
    result = PsAdapter_Call(this, PS_SELECTOR_CONTINUE);
    selector = "Continue";
  }
  if (result != 0) NoteSelectorError(selector, result);
  // Buffers are freed before Finish, so Finish sees null data pointers; it runs even after an
  // error, and its answer is ignored.
  PsAdapter_FreeBuffers(this);
  PsAdapter_Call(this, PS_SELECTOR_FINISH);
  random.SwapOut();
  PsCurrentAdapter = nullptr;
  // These cases leave alpha out of the filter's output, so the source alpha is copied back.
  if (record->filterCase == PS_CASE_FLAT || record->filterCase == PS_CASE_PROTECT_TRANSPARENCY)
    PsAdapter_CopyAlpha(source, destination, area);
  PsAdapter_Mix(source, destination, area, mix);
  return 1;
}

int PsAdapter::About() {
  if (!record || !entryPoint) return 1;
  int16_t result = 0;
  DisableWindowsZev();
  // Window input is disabled around the call; About answers 1 whatever the filter returns.
  entryPoint(PS_SELECTOR_ABOUT, reinterpret_cast<FilterRecord*>(&record->platformData), &dataWord, &result);
  EnableWindowsZev();
  return 1;
}

int PsAdapter::Dialog() { return 1; }

int PsAdapter_RunDialog(PsAdapter* a) {
  Document* doc = g_Engine.current;
  // The frame is the settings' work bitmap, else the current document's before image; with no
  // destination the output buffer is not copied from any bitmap.
  ZevBitmap* frame = a->settings && a->settings->workBitmap ? *a->settings->workBitmap : nullptr;
  if (!frame && doc) frame = doc->beforeImage;
  PsCurrentAdapter = a;
  PsInteractive = 1;
  a->source = frame;
  a->destination = nullptr;
  Document_EffectArea(a->settings, a, &a->area);
  if (a->area.width <= 0 || a->area.height <= 0)
    a->area = ZevRect{0, 0, frame ? frame->width : 0, frame ? frame->height : 0};
  FilterRecord_FrameFields(a);
  a->input = PsBuffer();
  a->output = PsBuffer();
  DisableWindowsZev();
  // Restores window input and the shared state on every return.
  auto finish = [&](int answer) {
    EnableWindowsZev();
    PsCurrentAdapter = nullptr;
    PsInteractive = 0;
    a->source = nullptr;
    return answer;
  };
  if (PsAdapter_Call(a, PS_SELECTOR_PARAMETERS) != 0) return finish(0);
  if (PsAdapter_Call(a, PS_SELECTOR_PREPARE) != 0) return finish(0);
  int answer = 0;
  int16_t result = PsAdapter_Call(a, PS_SELECTOR_START);
  bool continued = false;
  // At most one Continue is made: the answer is 1 when Start asks for nothing or the first
  // Continue answers 0, and any nonzero answer leaves 0.
  while (result == 0) {
    if ((Empty(a->record->inRect) && Empty(a->record->outRect)) || continued) {
      answer = 1;
      break;
    }
    PsAdapter_FillInput(a);
    PsAdapter_FillOutput(a);
    result = PsAdapter_Call(a, PS_SELECTOR_CONTINUE);
    continued = true;
  }
  PsAdapter_FreeBuffers(a);
  PsAdapter_Call(a, PS_SELECTOR_FINISH);
  // Success queues a render unless the adapter is disabled.
  if (!(a->flags & ADAPTER_DISABLED) && answer == 1) a->flags |= ADAPTER_NEEDS_RENDER;
  return finish(answer);
}

int PsAdapter::ShowPanel() {
  if (panel) return 1;
  const PsFilterInfo* info = PsAdapter_FilterInfo(this);
  // Interpreted filters get the engine's panel; others run their own dialog through the selectors.
  if (info && (info->interpretFlags & PSINFO_INTERPRETED)) {
    EffectPanel_Build(this);
    return 1;
  }
  return PsAdapter_RunDialog(this);
}

int PsAdapter::RefreshPanel(int) {
  const PsFilterInfo* info = PsAdapter_FilterInfo(this);
  if (!info || !(info->interpretFlags & PSINFO_INTERPRETED) || !panel) return 1;
  EffectPanel_Refresh(this);
  return 1;
}

double PsAdapter::Weight() { return 1.0; }

int PsAdapter::Query(int32_t, int32_t*) { return 1; }

void PsAdapter_SetParamData(EffectAdapter* ea, const uint8_t* bytes, int32_t length) {
  auto* a = dynamic_cast<PsAdapter*>(ea);
  // Other adapter kinds, a missing record or a negative length leave the block unchanged.
  if (!a || !a->record || !bytes || length < 0) return;
  PsHandle h = PsParamHandle_New(length);
  if (!h) return;
  std::memcpy(PsHandle_Data(h), bytes, size_t(length));
  // The old block is disposed only after the copy succeeded, so a failed allocation keeps it.
  if (a->record->parameters && PsHandle_IsLive(a->record->parameters)) PsHandle_Dispose(a->record->parameters);
  a->record->parameters = h;
}

void PsAdapter_GetParamData(EffectAdapter* ea, const uint8_t** data, int32_t* size) {
  // The outputs are set to null and 0 first, so every early return answers an empty block.
  auto* a = dynamic_cast<PsAdapter*>(ea);
  *data = nullptr;
  *size = 0;
  if (!a || !a->record || !a->record->parameters) return;
  void* d = PsHandle_Data(a->record->parameters);
  if (!d) return;
  *data = static_cast<const uint8_t*>(d);
  *size = PsParamHandle_Size(a->record->parameters);
}

// The effect operator's access to the parameter block.
int PsAdapter_ParameterBlock(EffectAdapter* a, const uint8_t** data, int32_t* size) {
  // Always answers 1, even when there is no block.
  PsAdapter_GetParamData(a, data, size);
  return 1;
}

void PsAdapter_SetParameterBlock(EffectAdapter* a, const uint8_t* data, int32_t size) {
  PsAdapter_SetParamData(a, data, size);
}

void PsAdapter_CopyParameterBlock(EffectAdapter* from, EffectAdapter* to) {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  PsAdapter_GetParamData(from, &data, &size);
  // Copies only when the source adapter has block data; the target gets its own new handle.
  if (data) PsAdapter_SetParamData(to, data, size);
}
