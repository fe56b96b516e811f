// A Photoshop filter: 255 - c on every plane of the whole filter area.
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
      const int rows = r->outRect.bottom - r->outRect.top, cols = r->outRect.right - r->outRect.left;
      const int planes = r->outHiPlane - r->outLoPlane + 1;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          for (int p = 0; p < planes; ++p) {
            const auto* in = static_cast<const uint8_t*>(r->inData) + y * r->inRowBytes + x * r->inColumnBytes + p;
            auto* out = static_cast<uint8_t*>(r->outData) + y * r->outRowBytes + x * r->outColumnBytes + p;
            *out = uint8_t(255 - *in);
          }
      r->inRect = r->outRect = PsRect{0, 0, 0, 0};
      return;
    }
    default:
      return;
  }
}
