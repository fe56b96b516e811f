/*
 * Bundles the five pixel accessors of each of the seven edit-channel sets and copies the selected
 * bundle into the process-wide slots. The set follows the painting state's edit channel and
 * preserve-alpha flag. A change listener rebuilds the draw-mode pipeline, which reselects the set,
 * so kernels and accessors always change together. Until the first selection, the slots hold the
 * RGBA accessors.
 */
#include "edit_channel.h"

#include "draw_mode.h"
#include "paint_state.h"
#include "pixel_writers.h"

namespace {

// Readers use this to return zeros instead of touching a missing, non-32-bit or out-of-range
// bitmap.
bool InsideBitmap(const ZevBitmap* bm, int x, int y) {
  return bm && bm->data && bm->depth == 32 && x >= 0 && y >= 0 && x < bm->width && y < bm->height;
}

template <class S>
void SlotRead16(const ZevBitmap* bm, int x, int y, uint16_t out[4]) {
  if (!InsideBitmap(bm, x, y)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  S::Read16(bm, x, y, out);
}

template <class S>
void SlotRead(const ZevBitmap* bm, int x, int y, double* r, double* g, double* b, double* a) {
  // Zeroed first, so a pixel outside the bitmap reads as all zeros.
  double c[4] = {0.0, 0.0, 0.0, 0.0};
  if (InsideBitmap(bm, x, y)) S::Read(bm, x, y, c[0], c[1], c[2], c[3]);
  *r = c[0];
  *g = c[1];
  *b = c[2];
  *a = c[3];
}

template <class S>
void SlotWrite(int x, int y, double r, double g, double b, double coverage) {
  PixelTarget t;
  // The target is loaded anew on every call; if it fails to load, or the pixel lies outside it,
  // nothing is written.
  if (PixelTarget_Load(t) && PixelTarget_Inside(t, x, y)) S::Write(t, x, y, r, g, b, coverage);
}

template <class S>
void SlotWriteWithAlpha(int x, int y, double r, double g, double b, double a, double coverage) {
  PixelTarget t;
  if (PixelTarget_Load(t) && PixelTarget_Inside(t, x, y)) S::WriteWithAlpha(t, x, y, r, g, b, a, coverage);
}

template <class S>
void SlotWriteColor(int x, int y, double r, double g, double b, double coverage) {
  PixelTarget t;
  if (PixelTarget_Load(t) && PixelTarget_Inside(t, x, y)) S::WriteColor(t, x, y, r, g, b, coverage);
}

struct AccessorSet {
  ReadPixel16Fn read16;
  ReadPixelFn read;
  WritePixelFn write;
  WritePixelWithAlphaFn writeWithAlpha;
  WritePixelFn writeColor;
};

template <class S>
constexpr AccessorSet SetOf() {
  return {SlotRead16<S>, SlotRead<S>, SlotWrite<S>, SlotWriteWithAlpha<S>, SlotWriteColor<S>};
}

// Indexed by EditChannelSet, so the entries must stay in the enum's order.
const AccessorSet kSets[EDITSET_COUNT] = {
    SetOf<EditSetRGBA>(), SetOf<EditSetRGB>(),   SetOf<EditSetRed>(),   SetOf<EditSetGreen>(),
    SetOf<EditSetBlue>(), SetOf<EditSetAlpha>(), SetOf<EditSetMatte>(),
};

EditChannelSet g_CurrentSet = EDITSET_RGBA;

}  // namespace

ReadPixel16Fn ReadPixel16 = SlotRead16<EditSetRGBA>;
ReadPixelFn ReadPixel = SlotRead<EditSetRGBA>;
WritePixelFn WritePixel = SlotWrite<EditSetRGBA>;
WritePixelWithAlphaFn WritePixelWithAlpha = SlotWriteWithAlpha<EditSetRGBA>;
WritePixelFn WritePixelColor = SlotWriteColor<EditSetRGBA>;

EditChannelSet EditChannel_SetFor(int32_t editChannel, int32_t preserveAlpha) {
  switch (editChannel) {
    case EDIT_RGBA: return preserveAlpha ? EDITSET_RGB : EDITSET_RGBA;
    case EDIT_RGB: return EDITSET_RGB;
    case EDIT_RED: return EDITSET_RED;
    case EDIT_GREEN: return EDITSET_GREEN;
    case EDIT_BLUE: return EDITSET_BLUE;
    case EDIT_ALPHA: return EDITSET_ALPHA;
    case EDIT_MATTE: return EDITSET_MATTE;
    default: return EDITSET_RGBA;
  }
}

EditChannelSet EditChannel_CurrentSet() { return g_CurrentSet; }

void EditChannel_Select() {
  g_CurrentSet = EditChannel_SetFor(g_Paint.editChannel, g_Paint.preserveAlpha);
  // All five slots are copied from one set, so readers and writers never come from different sets.
  const AccessorSet& s = kSets[g_CurrentSet];
  ReadPixel16 = s.read16;
  ReadPixel = s.read;
  WritePixel = s.write;
  WritePixelWithAlpha = s.writeWithAlpha;
  WritePixelColor = s.writeColor;
}

int32_t EditChannel_FromViewSetting(int32_t setting, int32_t current) {
  // Settings 0 and 1 both give RGBA, and 2 and 7 both give Alpha. A negative setting, like one
  // above 8, keeps the current channel.
  static const int32_t kMap[9] = {EDIT_RGBA, EDIT_RGBA,  EDIT_ALPHA, EDIT_RGB,  EDIT_RED,
                                  EDIT_GREEN, EDIT_BLUE, EDIT_ALPHA, EDIT_MATTE};
  return setting >= 0 && setting <= 8 ? kMap[setting] : current;
}

void EditChannel_OnChange(ChangeFlags flags, void*) {
  if (!(flags & 0xc0030u)) return;
  // The channel setting would come from the active view; this library has
  // no views, so the painting state's edit channel stands. The kernels are
  // paired with the accessor set, so the whole pipeline follows.
  DrawMode_RebuildPipeline();
}

void EditChannel_Init() {
  Notify_AddListener(EditChannel_OnChange, nullptr, 10);
  // Runs once at registration, so the slots and pipeline match the painting state before any
  // change is posted.
  EditChannel_OnChange(CHANGE_ALL, nullptr);
}

void EditChannel_Install() { EditChannel_Init(); }
