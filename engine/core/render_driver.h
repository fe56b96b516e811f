// The frame render driver: turns the current document at its time into
// pixels in its frame buffer's work bitmap. Objects are drawn from the last
// of the list to the first (the first lies on top), each with its drop
// shadow first; a shape with effects is drawn on a private layer that is
// composited through its draw mode; footage with fields renders every
// object twice, at t and t + 0.5.
#pragma once
#include <cstdint>

#include "notify.h"
#include "paint_state.h"
#include "zev_bitmap.h"
#include "zev_rect.h"

struct ObjectNode;
struct SelectionMask;
class Shape;

// The driver's process-wide state; idle between frames.
struct RenderDriverState {
  int32_t layerDepth;          // open layers and shadow snapshots
  ZevBitmap* shadowSnapshot;   // the before-image before a drop shadow was drawn
  ObjectNode* snapshotOwner;
  int32_t compositeDrawMode;   // 43: not set
  int32_t compositeEditChannel;  // 8: not set
  int32_t compositePreserveAlpha;
  ZevRect refresh;             // what was rendered without notification
};
extern RenderDriverState g_RenderDriver;

int Document_RenderFrame(int full, int backgroundReady, int notify, int budgetMs);
int Document_RenderIncremental(int notify, int budgetMs, int* needFull);
void Document_ResetFromFootage();
int ObjectNode_Render(ObjectNode* node, int onlyFlagged, int budgetMs);
int EffectStack_Apply(Shape* shape, int budgetMs);
void Layer_Composite(ZevBitmap** layer, SelectionMask* savedMask);
int Shadow_RenderObject(ObjectNode* node, int budgetMs);
void Field_CopyLines(int parity);
void Document_OnChange(ChangeFlags flags, void* arg);
void DocumentOnChange_Install();
// Frees the layers kept for reuse (document close, working buffers freed,
// engine stop).
void RenderDriver_FreeLayers();
// Nonzero: every before-image copy of a frame render is made whole, the
// form the narrowed copies are checked against.
void RenderDriver_SetWholeCopies(int whole);
