/*
 * Bitmaps of 64-bit colour that BitmapManager::Create makes, holding their pixels row by row, with
 * line reads and writes clipped to the row. SetFilter chooses nearest, summed-area or pyramid
 * filtering and drops the derived tables. GetFiltered then calls PrepareFilter, which builds the
 * table for the chosen filter once, under filterLock_. It answers with the nearest pixel, a box
 * average or a blend of two pyramid levels.
 */
#include "hx_bitmap.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

BitmapManager g_Manager;

float Clamp01(float f) {
  if (!(f >= 0.0f)) return 0.0f;  // NaN as well
  return f > 1.0f ? 1.0f : f;
}

// Rounds half up into 0..65535; NaN and negatives give 0, so 1.5 gives 2.
uint16_t Round16(double v) {
  if (!(v >= 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return uint16_t(v + 0.5);
}

}  // namespace

BitmapManager* TheManager = &g_Manager;

Bitmap* BitmapManager::Create(BitmapInfo* info) {
  // Only BMM_TRUE_64 is accepted. The product is taken in 64 bits so that sizes such as 70000 x
  // 70000 are compared with kMaxPixels without int overflow.
  if (!info || info->width <= 0 || info->height <= 0 || info->type != BMM_TRUE_64) return nullptr;
  if (int64_t(info->width) * info->height > kMaxPixels) return nullptr;
  Bitmap* bm = new (std::nothrow) Bitmap(info->width, info->height, info->flags);
  if (!bm) return nullptr;
  // The nothrow new covers only the object; the pixel vector can still throw, and then the
  // half-made bitmap is deleted and the caller gets nullptr.
  try {
    bm->pixels_.assign(size_t(info->width) * size_t(info->height), BMM_Color_64());
  } catch (const std::bad_alloc&) {
    delete bm;
    return nullptr;
  }
  return bm;
}

Bitmap::Bitmap(int width, int height, uint32_t flags) : width_(width), height_(height), flags_(flags) {}

int Bitmap::Fill(const BMM_Color_64& c) {
  std::fill(pixels_.begin(), pixels_.end(), c);
  Changed();
  return 1;
}

// The start must lie inside the bitmap and the run never wraps to the next row: with width 10, x 7
// and count 5, only 3 pixels are copied and 3 is answered.
int Bitmap::PutPixels(int x, int y, int count, const BMM_Color_64* line) {
  if (!line || y < 0 || y >= height_ || x < 0 || x >= width_ || count <= 0) return 0;
  int n = std::min(count, width_ - x);
  std::copy(line, line + n, pixels_.begin() + (size_t(y) * width_ + x));
  Changed();
  return n;
}

int Bitmap::GetPixels(int x, int y, int count, BMM_Color_64* line) const {
  if (!line || y < 0 || y >= height_ || x < 0 || x >= width_ || count <= 0) return 0;
  int n = std::min(count, width_ - x);
  const BMM_Color_64* src = &pixels_[size_t(y) * width_ + x];
  std::copy(src, src + n, line);
  return n;
}

// An unknown filter answers 0 and keeps the previous one. Clearing the ready flag makes the next
// GetFiltered rebuild the tables for the new filter.
int Bitmap::SetFilter(int filter) {
  if (filter != BMM_FILTER_NONE && filter != BMM_FILTER_SUM && filter != BMM_FILTER_PYRAMID) return 0;
  std::lock_guard<std::mutex> hold(filterLock_);
  filter_ = filter;
  filterReady_.store(false, std::memory_order_release);
  sums_.clear();
  pyramid_.clear();
  return 1;
}

// The acquire load is the fast path once the tables exist. The second check under the lock makes
// only one thread build them, and the release store publishes the finished tables to threads
// taking the fast path.
void Bitmap::PrepareFilter() {
  if (filterReady_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(filterLock_);
  if (filterReady_.load(std::memory_order_relaxed)) return;
  sums_.clear();
  pyramid_.clear();
  if (filter_ == BMM_FILTER_SUM) BuildSums();
  if (filter_ == BMM_FILTER_PYRAMID) BuildPyramid();
  filterReady_.store(true, std::memory_order_release);
}

// Summed-area table with an extra zero row and column (stride width + 1, four channels). Entry (y
// + 1, x + 1) holds the sum of every pixel at or above and left of (x, y); 64 bits keep sums of
// 16-bit channels over many pixels from overflowing.
void Bitmap::BuildSums() {
  const size_t stride = size_t(width_) + 1;
  sums_.assign(stride * (size_t(height_) + 1) * 4, 0);
  for (int y = 0; y < height_; ++y) {
    uint64_t row[4] = {0, 0, 0, 0};
    for (int x = 0; x < width_; ++x) {
      const BMM_Color_64& p = pixels_[size_t(y) * width_ + x];
      row[0] += p.r, row[1] += p.g, row[2] += p.b, row[3] += p.a;
      uint64_t* out = &sums_[((size_t(y) + 1) * stride + x + 1) * 4];
      const uint64_t* above = &sums_[(size_t(y) * stride + x + 1) * 4];
      for (int c = 0; c < 4; ++c) out[c] = above[c] + row[c];
    }
  }
}

// pyramid_[k] holds level k + 1, level 0 being pixels_ itself. For example 5 x 3 gives 3 x 2, 2 x
// 1 and 1 x 1; a 1 x 1 bitmap gets no levels.
void Bitmap::BuildPyramid() {
  // Each level halves the one before (rounding up), averaging the 2 x 2
  // (or fewer, at an odd edge) pixels it covers.
  int w = width_, h = height_;
  const std::vector<BMM_Color_64>* src = &pixels_;
  while (w > 1 || h > 1) {
    int nw = (w + 1) / 2, nh = (h + 1) / 2;
    Level level{nw, nh, std::vector<BMM_Color_64>(size_t(nw) * nh)};
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x) {
        uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            int sx = 2 * x + dx, sy = 2 * y + dy;
            if (sx >= w || sy >= h) continue;
            const BMM_Color_64& p = (*src)[size_t(sy) * w + sx];
            sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, sum[3] += p.a, ++n;
          }
        level.pixels[size_t(y) * nw + x] = BMM_Color_64(uint16_t((sum[0] + n / 2) / n), uint16_t((sum[1] + n / 2) / n),
                                                        uint16_t((sum[2] + n / 2) / n), uint16_t((sum[3] + n / 2) / n));
      }
    pyramid_.push_back(std::move(level));
    src = &pyramid_.back().pixels;
    w = nw, h = nh;
  }
}

// Without the min, u of 1.0 would index one past the last column.
BMM_Color_64 Bitmap::Nearest(float u, float v) const {
  int x = std::min(int(u * float(width_)), width_ - 1);
  int y = std::min(int(v * float(height_)), height_ - 1);
  return pixels_[size_t(y) * width_ + x];
}

BMM_Color_64 Bitmap::BoxAverage(float u, float v, float du, float dv) const {
  // The box in pixels, at least one pixel each way, clamped to the bitmap.
  auto span = [](float centre, float size, int extent, int* lo, int* hi) {
    // Box edges in pixels: u 0.5, du 0.1 and width 100 give 45 and 55, so 10 columns. A box
    // narrower than a pixel, such as du 0, falls back to the one pixel under the centre.
    double a = (double(centre) - double(size) / 2) * extent, b = (double(centre) + double(size) / 2) * extent;
    int l = int(std::floor(std::max(0.0, a))), h = int(std::ceil(std::min(double(extent), b)));
    if (h <= l) {
      l = std::min(int(double(centre) * extent), extent - 1);
      h = l + 1;
    }
    *lo = l, *hi = h;
  };
  int x0, x1, y0, y1;
  span(u, du, width_, &x0, &x1);
  span(v, dv, height_, &y0, &y1);
  const size_t stride = size_t(width_) + 1;
  auto at = [&](int x, int y) { return &sums_[(size_t(y) * stride + x) * 4]; };
  // count is at least 1, and the four table corners give the box's sum; sums_ must already be
  // built by PrepareFilter.
  double count = double(x1 - x0) * double(y1 - y0);
  double c[4];
  for (int k = 0; k < 4; ++k)
    c[k] = double(at(x1, y1)[k] - at(x0, y1)[k] - at(x1, y0)[k] + at(x0, y0)[k]) / count;
  return BMM_Color_64(Round16(c[0]), Round16(c[1]), Round16(c[2]), Round16(c[3]));
}

void Bitmap::Bilinear(int level, float u, float v, double out[4]) const {
  int w = level == 0 ? width_ : pyramid_[level - 1].width;
  int h = level == 0 ? height_ : pyramid_[level - 1].height;
  const BMM_Color_64* px = level == 0 ? pixels_.data() : pyramid_[level - 1].pixels.data();
  // Pixel centres lie at half-pixel positions, so u * w - 0.5 is clamped to the edge pixels.
  double fx = std::clamp(double(u) * w - 0.5, 0.0, double(w - 1));
  double fy = std::clamp(double(v) * h - 0.5, 0.0, double(h - 1));
  int x0 = int(fx), y0 = int(fy);
  int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  double ax = fx - x0, ay = fy - y0;
  const BMM_Color_64 *p00 = &px[size_t(y0) * w + x0], *p10 = &px[size_t(y0) * w + x1];
  const BMM_Color_64 *p01 = &px[size_t(y1) * w + x0], *p11 = &px[size_t(y1) * w + x1];
  auto mix = [&](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    return (a * (1 - ax) + b * ax) * (1 - ay) + (c * (1 - ax) + d * ax) * ay;
  };
  out[0] = mix(p00->r, p10->r, p01->r, p11->r);
  out[1] = mix(p00->g, p10->g, p01->g, p11->g);
  out[2] = mix(p00->b, p10->b, p01->b, p11->b);
  out[3] = mix(p00->a, p10->a, p01->a, p11->a);
}

int Bitmap::GetFiltered(float u, float v, float du, float dv, BMM_Color_64* out) {
  if (!out) return 0;
  u = Clamp01(u), v = Clamp01(v), du = Clamp01(du), dv = Clamp01(dv);
  PrepareFilter();
  if (filter_ == BMM_FILTER_SUM) {
    *out = BoxAverage(u, v, du, dv);
    return 1;
  }
  if (filter_ == BMM_FILTER_PYRAMID) {
    // The level whose pixels are about as large as the area.
    double footprint = std::max(double(du) * width_, double(dv) * height_);
    double lod = footprint > 1.0 ? std::log2(footprint) : 0.0;
    int levels = int(pyramid_.size());
    lod = std::min(lod, double(levels));
    int l0 = int(lod);
    double t = lod - l0;
    double a[4], b[4];
    Bilinear(l0, u, v, a);
    if (t > 0.0 && l0 < levels) {
      Bilinear(l0 + 1, u, v, b);
      for (int k = 0; k < 4; ++k) a[k] = a[k] * (1 - t) + b[k] * t;
    }
    *out = BMM_Color_64(Round16(a[0]), Round16(a[1]), Round16(a[2]), Round16(a[3]));
    return 1;
  }
  *out = Nearest(u, v);
  return 1;
}
