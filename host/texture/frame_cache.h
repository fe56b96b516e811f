// The one frame a texture holds, as a 64-bit host bitmap, with the host
// times at which it is correct.
#pragma once
#include <cstdint>
#include <vector>

#include "hx_bitmap.h"
#include "hx_types.h"

enum FilterMode : int32_t { FILTER_PYRAMIDAL = 0, FILTER_SUMMED_AREA = 1, FILTER_NONE = 2 };

// The host bitmap filter of a filter mode.
int FilterCode(int32_t mode);

struct FrameCache {
  Bitmap* bitmap = nullptr;
  Interval validity;
  int32_t filterMode = FILTER_PYRAMIDAL;

  ~FrameCache() { Clear(false); }
  // Deletes the bitmap. With the placeholder: a 5 x 5 opaque black bitmap,
  // correct at all times; without: correct at no time.
  void Clear(bool placeholder);
  // Makes the bitmap w x h from an engine frame (bytes A, R, G, B, top row
  // first) laid over the background colour r, g, b (0..1). False when the
  // bitmap cannot be made.
  bool Build(int w, int h, const uint8_t* pixels, double r, double g, double b);

 private:
  // CompositeOverBackground of every (A, C) for the last background.
  std::vector<uint16_t> table_;
  double tableBg_[3] = {0, 0, 0};
};

// One frame pixel over the background, as the cache stores it.
BMM_Color_64 CompositeOverBackground(const uint8_t argb[4], double r, double g, double b);
