// Edit-channel pixel accessors: five process-wide slots through which
// painting reads and writes pixels, refilled whenever the edit channel, the
// draw mode or the colour source changes, so that no per-pixel code tests
// which channel is being edited. The writers apply coverage, object opacity
// and the active selection mask, read the current document's before-image
// and write the current frame's work bitmap at the same position.
#pragma once
#include <cstdint>

#include "notify.h"
#include "zev_bitmap.h"

typedef void (*ReadPixel16Fn)(const ZevBitmap* bm, int x, int y, uint16_t out[4]);
typedef void (*ReadPixelFn)(const ZevBitmap* bm, int x, int y, double* r, double* g, double* b, double* a);
typedef void (*WritePixelFn)(int x, int y, double r, double g, double b, double coverage);
typedef void (*WritePixelWithAlphaFn)(int x, int y, double r, double g, double b, double a, double coverage);

// Accessor sets, in the order of EditChannel 1..7 (RGBA first).
enum EditChannelSet : int32_t {
  EDITSET_RGBA = 0,
  EDITSET_RGB,
  EDITSET_RED,
  EDITSET_GREEN,
  EDITSET_BLUE,
  EDITSET_ALPHA,
  EDITSET_MATTE,
  EDITSET_COUNT,
};

// The slots. Readers return zeros for a pixel outside the bitmap; writers
// ignore pixels outside the frame.
extern ReadPixel16Fn ReadPixel16;        // R, G, B, A as byte x 257
extern ReadPixelFn ReadPixel;            // doubles 0..1
extern WritePixelFn WritePixel;          // paint a colour
extern WritePixelWithAlphaFn WritePixelWithAlpha;  // paint a colour with its own alpha
extern WritePixelFn WritePixelColor;     // paint a colour, leaving transparency alone

// The set the current edit channel and preserve-alpha flag select (RGB for
// RGBA with preserve-alpha; RGBA for any unknown channel).
EditChannelSet EditChannel_SetFor(int32_t editChannel, int32_t preserveAlpha);
EditChannelSet EditChannel_CurrentSet();
// Fills the slots from the painting state; the draw-mode pipeline calls it
// as its last step.
void EditChannel_Select();
// The edit channel a view's channel setting stands for; settings above 8
// keep the current one.
int32_t EditChannel_FromViewSetting(int32_t setting, int32_t current);

// Change listener (priority 10): reselects the accessors on the bits that
// can change the channel. Init registers it and runs it once.
void EditChannel_OnChange(ChangeFlags flags, void* arg);
void EditChannel_Init();
void EditChannel_Install();
