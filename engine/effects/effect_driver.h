// The strip-wise effect driver: runs one effect over one frame (or one
// preview) through its adapter, pass by pass of its pass path, each pass cut
// into bands rendered one after another or on every processor.
#pragma once
#include <cstdint>

#include "effect_adapter.h"

enum EffectDriverTag : Tag {
  DTAG_ABORT = 0x20000,        // int fn(void*): 0 aborts; asked after each serial band
  DTAG_ABORT_ARG = 0x20001,    // void*
  DTAG_ABORTED = 0x20002,      // int*: 1 when the run was aborted
  DTAG_PROGRESS = 0x20003,     // double*: added to after each serial band
  DTAG_KEEP_SOURCE = 0x20004,  // the effect must not write into the source
  DTAG_PREVIEW = 0x20005,
  DTAG_MASK = 0x20006,         // ZevBitmap*: 8-bit selection mask
  DTAG_GBUFFERS = 0x20007,     // ZevGBuffer*[8]
};

// 1 done (also after an abort), 0 when a bitmap cannot be allocated. Outside
// a preview *source then holds the result and *destination the other bitmap.
int Effect_Apply(EffectAdapter* adapter, ZevBitmap** source, ZevBitmap** destination, const TagItem* tags);
// The tags as pointer-sized arguments, ended by 0.
int Effect_ApplyTags(EffectAdapter* adapter, ZevBitmap** source, ZevBitmap** destination, ...);

// What each worker of a parallel pass is handed.
struct EffectBandContext {
  EffectAdapter* adapter;
  ZevRect band;  // the pass's first band
  ZevRect area;
  int32_t dx, dy;
};
int Effect_BandWorker(int k, int n, void* context);

// Rows (or columns) of a band for an area of that width: 20, or 12800 /
// width beyond 640 pixels, at least 2.
int32_t Effect_StripHeight(int32_t areaWidth);
// The first band and step of a pass letter ('h', 'v', 'c'); false for any
// other letter.
bool Effect_FirstBand(char letter, const ZevRect& area, int32_t strip, EffectBandContext* context);
// Moves a band by steps steps and cuts it to the area; false when nothing
// of it is left.
bool Effect_MoveBand(ZevRect* band, int32_t dx, int32_t dy, int64_t steps, const ZevRect& area);

void MaskBitmap_Bounds(const ZevBitmap* mask, ZevRect* rect);
void Effect_BlendByMask(const ZevBitmap* source, ZevBitmap* destination, const ZevBitmap* mask);
void Mask_CombineAdd(const ZevBitmap* kept, ZevBitmap* mask);
void Mask_CombineSubtract(const ZevBitmap* kept, ZevBitmap* mask);
void Mask_CombineIntersect(const ZevBitmap* kept, ZevBitmap* mask);
