#include "frame_cache.h"

#include <new>
#include <vector>

namespace {

uint16_t Channel(double value) {
  if (!(value >= 0.0)) return 0;  // NaN as well
  if (value >= 65535.0) return 65535;
  return uint16_t(value);
}

}  // namespace

int FilterCode(int32_t mode) {
  switch (mode) {
    case FILTER_PYRAMIDAL:
      return BMM_FILTER_PYRAMID;
    case FILTER_SUMMED_AREA:
      return BMM_FILTER_SUM;
    default:
      return BMM_FILTER_NONE;
  }
}

BMM_Color_64 CompositeOverBackground(const uint8_t argb[4], double r, double g, double b) {
  // The frame's bytes count in 256ths, so an opaque pixel keeps a trace of
  // the background's weight.
  double a = argb[0] / 256.0;
  return BMM_Color_64(Channel(((1.0 - a) * r + a * argb[1] / 256.0) * 65535.0),
                      Channel(((1.0 - a) * g + a * argb[2] / 256.0) * 65535.0),
                      Channel(((1.0 - a) * b + a * argb[3] / 256.0) * 65535.0), uint16_t(argb[0] * 256));
}

void FrameCache::Clear(bool placeholder) {
  if (bitmap) bitmap->DeleteThis();
  bitmap = nullptr;
  validity.SetEmpty();
  if (!placeholder) return;
  BitmapInfo info;
  info.SetWidth(5);
  info.SetHeight(5);
  info.SetType(BMM_TRUE_64);
  info.SetFlags(MAP_HAS_ALPHA);
  bitmap = TheManager->Create(&info);
  if (bitmap) bitmap->Fill(BMM_Color_64(0, 0, 0, 65535));
  validity = FOREVER();
}

bool FrameCache::Build(int w, int h, const uint8_t* pixels, double r, double g, double b) {
  if (!pixels || w <= 0 || h <= 0) return false;
  if (bitmap && (bitmap->Width() != w || bitmap->Height() != h)) {
    bitmap->DeleteThis();
    bitmap = nullptr;
  }
  if (!bitmap) {
    BitmapInfo info;
    info.SetWidth(w);
    info.SetHeight(h);
    info.SetType(BMM_TRUE_64);
    info.SetFlags(MAP_HAS_ALPHA);
    bitmap = TheManager->Create(&info);
    if (!bitmap) return false;
  }
  bitmap->SetFilter(BMM_FILTER_NONE);
  bitmap->Fill(BMM_Color_64(0, 0, 0, 0));
  std::vector<BMM_Color_64> row;
  try {
    row.resize(size_t(w));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = pixels + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, p += 4) row[size_t(x)] = CompositeOverBackground(p, r, g, b);
    bitmap->PutPixels(0, y, w, row.data());
  }
  bitmap->SetFilter(FilterCode(filterMode));
  return true;
}
