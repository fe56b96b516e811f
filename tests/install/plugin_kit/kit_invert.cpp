// A Photoshop filter: level - c on every plane of the whole filter area
// (clamped at 0). The level is the 16-bit value at the start of the
// parameter block, which psinfo.ini's interpretation gives it; 255 (a plain
// inversion) without a block.
#include "ps_filter.h"

PS_FILTER_EXPORT void KitInvertMain(int16_t selector, FilterRecord* r, intptr_t*, int16_t*) {
  switch (selector) {
    case PS_SELECTOR_START:
      r->inRect = r->outRect = r->filterRect;
      r->inLoPlane = r->outLoPlane = 0;
      r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
      return;
    case PS_SELECTOR_CONTINUE: {
      if (!r->inData || !r->outData) return;
      int level = 255;
      if (r->parameters && r->parameters->data && r->handleProcs->getSize(r->parameters) >= 2)
        level = *static_cast<const int16_t*>(r->parameters->data);
      const int rows = r->outRect.bottom - r->outRect.top, cols = r->outRect.right - r->outRect.left;
      const int planes = r->outHiPlane - r->outLoPlane + 1;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          for (int p = 0; p < planes; ++p) {
            const auto* in = static_cast<const uint8_t*>(r->inData) + y * r->inRowBytes + x * r->inColumnBytes + p;
            auto* out = static_cast<uint8_t*>(r->outData) + y * r->outRowBytes + x * r->outColumnBytes + p;
            const int v = level - *in;
            *out = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
          }
      // Empty requests end the run; the output goes back into the frame.
      r->inRect = r->outRect = PsRect{0, 0, 0, 0};
      return;
    }
    default:
      return;
  }
}
