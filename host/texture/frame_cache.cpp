/*
 * Turns an engine frame of A, R, G, B bytes into the cache's 64-bit bitmap, composited over a
 * background colour. The per-channel composite is precomputed into a 3 × 65536 table for each
 * background. Rows are then split into bands that run on up to 16 threads.
 */
#include "frame_cache.h"

#include <new>
#include <thread>
#include <vector>

namespace {

uint16_t Channel(double value) {
  // Clamps to 0..65535; values below 0 and NaN map to 0.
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

// Example: A = 255, C = 255 over background 0 gives (255/256)² × 65535 ≈ 65024. Over background 1
// it gives 65280, and the alpha is stored as 255 × 256 = 65280.
BMM_Color_64 CompositeOverBackground(const uint8_t argb[4], double r, double g, double b) {
  // The frame's bytes count in 256ths, so an opaque pixel keeps a trace of
  // the background's weight.
  double a = argb[0] / 256.0;
  return BMM_Color_64(Channel(((1.0 - a) * r + a * argb[1] / 256.0) * 65535.0),
                      Channel(((1.0 - a) * g + a * argb[2] / 256.0) * 65535.0),
                      Channel(((1.0 - a) * b + a * argb[3] / 256.0) * 65535.0), uint16_t(argb[0] * 256));
}

void FrameCache::Clear(bool placeholder) {
  // Without the placeholder, validity is empty so the next request rebuilds.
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

// A bitmap of the same size is reused; a different size is deleted and remade. When creation
// fails, bitmap stays null.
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
  // Every pixel is written below, so the bitmap is not cleared first.
  // The composite of a channel depends only on (A, C) for one background:
  // a table of the plain per-pixel form, made once per background.
  if (!table_.size() || tableBg_[0] != r || tableBg_[1] != g || tableBg_[2] != b || !(r == r && g == g && b == b)) {
    try {
      table_.resize(size_t(3) * 65536);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const double bg[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
      for (int A = 0; A < 256; ++A) {
        uint8_t px[4] = {uint8_t(A), 0, 0, 0};
        for (int C = 0; C < 256; ++C) {
          px[1] = px[2] = px[3] = uint8_t(C);
          BMM_Color_64 v = CompositeOverBackground(px, bg[0], bg[1], bg[2]);
          // Indexed by channel, then alpha, then channel byte: entry c × 65536 + A × 256 + C,
          // matching the lookup a | byte below.
          table_[size_t(c) * 65536 + size_t(A) * 256 + size_t(C)] = c == 0 ? v.r : c == 1 ? v.g : v.b;
        }
      }
    tableBg_[0] = r, tableBg_[1] = g, tableBg_[2] = b;
  }
  // Bands of rows on all cores; each row is written by one worker.
  unsigned workers = std::thread::hardware_concurrency();
  if (workers < 1) workers = 1;
  if (workers > 16) workers = 16;
  // Example: 8 cores and a 100-row frame give 100 < 128, so all rows run on this thread.
  if (unsigned(h) < workers * 16) workers = 1;
  const uint16_t* red = table_.data();
  const uint16_t* green = red + 65536;
  const uint16_t* blue = green + 65536;
  Bitmap* bm = bitmap;
  auto band = [=](int y0, int y1) {
    std::vector<BMM_Color_64> row(static_cast<size_t>(w));
    for (int y = y0; y < y1; ++y) {
      const uint8_t* p = pixels + size_t(y) * size_t(w) * 4;
      for (int x = 0; x < w; ++x, p += 4) {
        size_t a = size_t(p[0]) << 8;
        row[size_t(x)] = BMM_Color_64(red[a | p[1]], green[a | p[2]], blue[a | p[3]], uint16_t(p[0] * 256));
      }
      bm->PutPixels(0, y, w, row.data());
    }
  };
  try {
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < workers; ++k)
      threads.emplace_back(band, int(int64_t(h) * k / workers), int(int64_t(h) * (k + 1) / workers));
    band(0, int(int64_t(h) / workers));
    for (std::thread& t : threads) t.join();
  } catch (const std::exception&) {
    return false;
  }
  // The filter chosen by filterMode is set only once every row has been written.
  bitmap->SetFilter(FilterCode(filterMode));
  return true;
}
