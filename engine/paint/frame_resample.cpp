#include "frame_resample.h"

#include <cstdint>

namespace {

// One line of samples: count pixels of 4 bytes, step bytes apart.
struct Line {
  uint8_t* first;
  ptrdiff_t step;
  int32_t count;
};

// Box filter: each source pixel is split at destination pixel boundaries
// and its pieces weighted by coverage and alpha. Positions are counted in
// units of 1/(n m) so that the boundaries are exact.
void AreaPass(const Line& src, const Line& dst) {
  const int64_t n = src.count, m = dst.count;
  const double f = double(m) / double(n);
  double weight = 0, sum[3] = {0, 0, 0};
  int64_t pos = 0, dstEdge = n;
  int32_t i = 0, j = 0;
  while (j < m) {
    const uint8_t* p = src.first + i * src.step;
    int64_t srcEdge = (i + 1) * m;
    int64_t piece = (srcEdge < dstEdge ? srcEdge : dstEdge) - pos;
    double w = double(piece) / double(m) * (p[0] / 255.0);
    weight += w;
    for (int c = 0; c < 3; ++c) sum[c] += w * p[1 + c];
    pos += piece;
    if (pos == dstEdge) {
      uint8_t* d = dst.first + j * dst.step;
      double alpha = f * 255.0 * weight + 0.5;
      d[0] = uint8_t(alpha >= 255.0 ? 255 : int(alpha));
      for (int c = 0; c < 3; ++c) {
        if (weight != 0) {
          double v = sum[c] / weight + 0.5;
          d[1 + c] = uint8_t(v >= 255.0 ? 255 : int(v));
        } else {
          d[1 + c] = p[1 + c];  // all transparent: keep the colour
        }
      }
      weight = sum[0] = sum[1] = sum[2] = 0;
      ++j;
      dstEdge += n;
    }
    if (pos == srcEdge && i + 1 < n) ++i;
  }
}

// Linear filter in 16.16 fixed point: every destination pixel takes `step`
// source units; each piece of a source pixel p is sampled between p and its
// successor by how much of p is left.
void LinearPass(const Line& src, const Line& dst) {
  const int64_t n = src.count, m = dst.count;
  const double f = double(m) / double(n);
  int64_t step = int64_t(65536.0 / f);
  if (step < 1) step = 1;
  const int64_t scale = int64_t(f * 65536.0);
  int32_t i = 0;
  int64_t h = 65536;  // the part of source pixel i not yet used
  for (int32_t j = 0; j < m; ++j) {
    int64_t sum[4] = {0, 0, 0, 0};
    int64_t need = step;
    while (need > 0) {
      const uint8_t* p = src.first + i * src.step;
      const uint8_t* q = i + 1 < n ? p + src.step : p;  // the last pixel is its own successor
      int64_t o = h < need ? h : need;
      for (int c = 0; c < 4; ++c) sum[c] += ((q[c] * (65536 - h) + p[c] * h + 0x8000) >> 16) * o;
      need -= o;
      h -= o;
      if (h == 0) {
        if (i + 1 < n) {
          ++i;
          h = 65536;
        } else {
          h = 65536;  // rounding asked for more than the line holds: repeat its end
        }
      }
    }
    uint8_t* d = dst.first + j * dst.step;
    for (int c = 0; c < 4; ++c) {
      int64_t v = (scale * ((sum[c] + 0x8000) >> 16) + 0x8000) >> 16;
      d[c] = uint8_t(v > 255 ? 255 : v);
    }
  }
}

typedef void (*PassFn)(const Line&, const Line&);

// Scales the rows firstRow, firstRow + rowStep, ... (rows of them) of
// source into the rows of destination picked the same way, through the
// intermediate bitmap.
void ScalePicture(PassFn pass, const ZevBitmap* source, int32_t sourceFirst, int32_t sourceRows, ZevBitmap* temp,
                  ZevBitmap* destination, int32_t destFirst, int32_t destRows, int32_t rowStep) {
  for (int32_t r = 0; r < sourceRows; ++r) {
    Line s{ZevPixel(source, 0, sourceFirst + r * rowStep), source->pixelStep, source->width};
    Line d{ZevPixel(temp, 0, r), temp->pixelStep, temp->width};
    pass(s, d);
  }
  for (int32_t x = 0; x < destination->width; ++x) {
    Line s{ZevPixel(temp, x, 0), temp->rowBytes, sourceRows};
    Line d{ZevPixel(destination, x, destFirst), ptrdiff_t(destination->rowBytes) * rowStep, destRows};
    pass(s, d);
  }
}

bool Usable(const ZevBitmap* bm) {
  return bm && bm->data && bm->width > 0 && bm->height > 0 && bm->pixelStep >= 4 && bm->depth == 32 &&
         bm->rowBytes >= bm->width * bm->pixelStep;
}

}  // namespace

int Bitmap_ResampleFields(const ZevBitmap* source, ZevBitmap* destination, int fields) {
  if (!Usable(source) || !Usable(destination)) return 0;
  const int32_t sh = source->height, dh = destination->height;
  ZevBitmap* temp = AllocBitmapZev(destination->width, fields ? (sh + 1) / 2 : sh, 32);
  if (!temp) return 0;
  PassFn pass = source->width >= destination->width && sh >= dh ? AreaPass : LinearPass;
  if (!fields) {
    ScalePicture(pass, source, 0, sh, temp, destination, 0, dh, 1);
  } else {
    if ((dh + 1) / 2 > 0) ScalePicture(pass, source, 0, (sh + 1) / 2, temp, destination, 0, (dh + 1) / 2, 2);
    if (sh / 2 > 0 && dh / 2 > 0) ScalePicture(pass, source, 1, sh / 2, temp, destination, 1, dh / 2, 2);
  }
  FreeBitmapZev(temp);
  return 1;
}
