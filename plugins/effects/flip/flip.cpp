// Flip: mirrors the area horizontally, vertically or both, in one pass over
// the whole area. Built on the older module frame.
#include <cstring>

#include "effect_frame_old.h"

namespace {

// The two check boxes write into these doubles; Flip_Render treats any nonzero value as checked.
struct FlipBlock {
  double horizontal;  // "Flip Horizontal"
  double vertical;    // "Flip Vertical"
};

// The sizes are compared as width minus offset rather than offset plus width, so the sum cannot
// overflow int32_t.
bool Usable(const ZevBitmap* bm, const ZevRect& r) {
  return bm && bm->data && bm->pixelStep >= 4 && r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 &&
         r.width <= bm->width - r.x && r.height <= bm->height - r.y;
}

void Flip_Render(EffectRecord* record, void* block) {
  auto* b = static_cast<FlipBlock*>(block);
  const ZevRect& band = record->band;
  // A band outside either bitmap is not drawn: there is nothing sound to do.
  if (!Usable(record->source, band) || !Usable(record->destination, band)) return;
  const bool h = b->horizontal != 0, v = b->vertical != 0;
  for (int32_t j = 0; j < band.height; ++j)
    for (int32_t i = 0; i < band.width; ++i) {
      // Pixels mirror about the band's own centre: with a width of 5, column 0 lands at 4 and
      // column 2 stays at 2.
      int32_t di = h ? band.width - 1 - i : i;
      int32_t dj = v ? band.height - 1 - j : j;
      std::memcpy(ZevPixel(record->destination, band.x + di, band.y + dj), ZevPixel(record->source, band.x + i, band.y + j),
                  4);
    }
}

// The old frame receives Flip_Render as the callback for band renders.
int Flip_RenderEntry(EffectRecord* record, int32_t selector) {
  return EffectOldFrame_RenderEntry(record, selector, Flip_Render);
}

int Flip_Main(EffectRecord* record, int32_t selector) {
  switch (selector) {
    case EFFECT_DESCRIBE:
      return EffectOldFrame_Describe(record, "Distort", "Flip...", 1);
    case EFFECT_INIT: {
      // A null block answers 0, which fails the init.
      auto* b = static_cast<FlipBlock*>(EffectOldFrame_Init(record, Flip_Main, Flip_RenderEntry, sizeof(FlipBlock)));
      if (!b) return 0;
      record->passPath = "c";
      static const uintptr_t kEnd = 0;
      // Without the host's AddParameter hook, init still succeeds, but no parameters are
      // registered.
      if (!record->host->AddParameter) return 1;
      record->host->AddParameter(record, EPT_PREVIEW, nullptr, "Preview", kEnd);
      record->host->AddParameter(record, EPT_CHECK, &b->horizontal, "Flip Horizontal", kEnd);
      record->host->AddParameter(record, EPT_CHECK, &b->vertical, "Flip Vertical", kEnd);
      return 1;
    }
    case EFFECT_FREE:
      return EffectOldFrame_Free(record);
    default:
      return 1;
  }
}

}  // namespace

// Every selector goes to Flip_Main.
EFFECT_MODULE_EXPORT int ENTRYPOINT1(EffectRecord* record, int32_t selector) { return Flip_Main(record, selector); }
