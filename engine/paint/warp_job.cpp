#include "warp_job.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "zev_memory.h"
#include "zev_mp.h"

namespace {

constexpr double kNearZero = 1e-9;
constexpr double kSnap = 5e-7;
// Corners further out than this are refused: every row and column number
// derived from them must stay a 32-bit integer.
constexpr double kMaxCoordinate = 1e8;
constexpr int kMaxTags = 32;

// Values within kSnap of a whole pixel count as that pixel, so that
// rounding noise in a scale never splits a pixel into slivers.
inline double Snap(double v) {
  const double r = std::nearbyint(v);
  return std::fabs(v - r) < kSnap ? r : v;
}

int32_t ClampInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int32_t FloorPixel(double v) { return ClampInt(std::floor(v + kSnap)); }
int32_t CeilPixel(double v) { return ClampInt(std::ceil(v - kSnap)); }
int32_t Length(double v) { return ClampInt(std::ceil(v + kSnap)); }

// Truncation of a row coordinate, 5e-7 added away from zero first.
int64_t TruncRow(double v) { return int64_t(v + (v < 0 ? -kSnap : kSnap)); }

int CollectTags(va_list args, TagItem* items) {
  int n = 0;
  for (; n < kMaxTags - 1; ++n) {
    const uintptr_t tag = va_arg(args, uintptr_t);
    if (tag == TAG_DONE) break;
    items[n].tag = Tag(tag);
    items[n].value = va_arg(args, uintptr_t);
  }
  items[n] = {TAG_DONE, 0};
  return n;
}

// Resamples one line of L source pixels (step bytes apart) onto the
// destination pixels nearEnd..farEnd, the source starting at destination
// coordinate start with scale destination pixels per source pixel. Each
// destination pixel's source span is taken from its own index, so a pixel
// comes out the same whichever range it is made in. emit(d, alpha, r, g, b)
// receives the alpha (scale x the summed weight) and the alpha-weighted
// colour average, both 0..255.
template <class Emit>
inline void ResampleLine(const uint8_t* src, ptrdiff_t step, int32_t L, double start, double scale, double inverse,
                         int64_t nearEnd, int64_t farEnd, Emit&& emit) {
  if (L <= 0 || nearEnd > farEnd) return;
  const int64_t first = int64_t(std::floor(start + kSnap));
  const int64_t length = Length(scale * double(L));
  if (first > farEnd || first + length < nearEnd) return;
  int64_t d = first < nearEnd ? nearEnd : first;
  const bool magnify = scale > 1.0;
  const double end = double(L);
  double lo = Snap((double(d) - start) * inverse);
  if (lo < 0) lo = 0;
  for (; d <= farEnd && lo < end; ++d) {
    double hi = Snap((double(d + 1) - start) * inverse);
    if (hi > end) hi = end;
    double weight = 0, r = 0, g = 0, b = 0;
    int32_t j = int32_t(lo);
    double pos = lo;
    while (pos < hi) {
      const double pieceEnd = double(j) + 1.0 < hi ? double(j) + 1.0 : hi;
      const double len = pieceEnd - pos;
      const uint8_t* p = src + ptrdiff_t(j) * step;
      double A = p[0], R = p[1], G = p[2], B = p[3];
      if (magnify && j + 1 < L) {
        // Blended from the pixel's left edge toward the next pixel.
        const uint8_t* q = p + step;
        const double f = double(j) + 1.0 - pos, o = 1.0 - f;
        A = f * A + o * q[0];
        R = f * R + o * q[1];
        G = f * G + o * q[2];
        B = f * B + o * q[3];
      }
      const double w = A * len;
      weight += w;
      r += R * w;
      g += G * w;
      b += B * w;
      pos = pieceEnd;
      ++j;
    }
    if (weight > 0)
      emit(d, scale * weight, r / weight, g / weight, b / weight);
    else
      emit(d, 0.0, 0.0, 0.0, 0.0);
    lo = hi;
  }
}

inline uint8_t StoreByte(double v) {
  v += 1e-7;
  return v >= 255.0 ? 255 : v <= 0.0 ? 0 : uint8_t(v);
}

inline double Unit(double v) {
  v /= 255.0;
  return v > 1.0 ? 1.0 : v < 0.0 ? 0.0 : v;
}

// Pass 1: every traversal column into the intermediate rows a..b.
void VerticalPass(const WarpJob* job, ZevBitmap* inter, int64_t a, int64_t b) {
  const int32_t W = job->traversalWidth, H = job->traversalHeight;
  const double s = job->verticalScale, inv = job->verticalInverse;
  for (int32_t c = 0; c < W; ++c) {
    const uint8_t* column = job->start + ptrdiff_t(c) * job->columnStep;
    const double top = job->yTop + double(c) * job->columnSlope;
    ResampleLine(column, job->rowStep, H, top, s, inv, a, b, [&](int64_t d, double A, double R, double G, double B) {
      uint8_t* p = ZevPixel(inter, c, int(d - a));
      p[0] = StoreByte(A);
      p[1] = StoreByte(R);
      p[2] = StoreByte(G);
      p[3] = StoreByte(B);
    });
  }
}

}  // namespace

int WarpJob_Init(WarpJob* job, const ZevBitmap* src, ZevBitmap* dst, const TagItem* tags) {
  if (!job) return 0;
  std::memset(job, 0, sizeof *job);
  if (!src || !dst || !src->data || !dst->data || src->depth != 32 || dst->depth != 32) return 0;
  const int32_t w = src->width, h = src->height;
  if (w < 1 || h < 1 || dst->width < 1 || dst->height < 1) return 0;

  double corners[8] = {0, 0, double(dst->width), 0, double(dst->width), double(dst->height), 0, double(dst->height)};
  if (const TagItem* t = FindTagItem(WARP_CORNERS, tags)) {
    const auto* given = reinterpret_cast<const double*>(t->value);
    if (!given) return 0;
    for (int i = 0; i < 8; ++i) corners[i] = given[i];
  }
  for (double v : corners)
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return 0;
  ZevRect clip = {0, 0, dst->width, dst->height};
  if (const TagItem* t = FindTagItem(WARP_CLIP, tags)) {
    if (!t->value) return 0;
    clip = *reinterpret_cast<const ZevRect*>(t->value);
  }
  const intptr_t bandTag = intptr_t(GetTagData(WARP_BAND_HEIGHT, 0, tags));

  const double x0 = corners[0], y0 = corners[1], x1 = corners[2], y1 = corners[3];
  const double x2 = corners[4], y2 = corners[5], x3 = corners[6], y3 = corners[7];
  const bool four = y3 < y1, two = y2 < y0;
  bool one;
  if (!four && !two)
    one = x1 < x0;
  else if (two && !four)
    one = x1 < x2;
  else if (four && !two)
    one = x0 < x3;
  else
    one = x2 < x3;
  const int k = (four ? 4 : 0) + (two ? 2 : 0) + (one ? 1 : 0);

  // Where the traversal starts, the steps along a traversal row and column,
  // and the corners relabelled so that P0 is where the traversal starts,
  // P1 the end of its first row and P3 the end of its first column.
  const ptrdiff_t ps = src->pixelStep, rb = src->rowBytes;
  struct Orientation {
    int startRight, startBottom;  // start at x = w - 1 / y = h - 1
    int colX, colY, rowX, rowY;   // direction of a column step / of a row step (within a column)
    int p[4];                     // which corner becomes P0..P3
    int transposed;               // W, H = h, w
  };
  static const Orientation kTable[8] = {
      {0, 0, 1, 0, 0, 1, {0, 1, 2, 3}, 0},   {1, 0, -1, 0, 0, 1, {1, 0, 3, 2}, 0},
      {1, 1, 0, -1, -1, 0, {2, 1, 0, 3}, 1}, {1, 0, 0, 1, -1, 0, {1, 2, 3, 0}, 1},
      {0, 1, 0, -1, 1, 0, {3, 0, 1, 2}, 1},  {0, 0, 0, 1, 1, 0, {0, 3, 2, 1}, 1},
      {0, 1, 1, 0, 0, -1, {3, 2, 1, 0}, 0},  {1, 1, -1, 0, 0, -1, {2, 3, 0, 1}, 0},
  };
  const Orientation& o = kTable[k];
  job->orientation = k;
  job->start = ZevPixel(src, o.startRight ? w - 1 : 0, o.startBottom ? h - 1 : 0);
  job->columnStep = int32_t(o.colX * ps + o.colY * rb);
  job->rowStep = int32_t(o.rowX * ps + o.rowY * rb);
  const int32_t W = o.transposed ? h : w, H = o.transposed ? w : h;
  job->traversalWidth = W;
  job->traversalHeight = H;
  double X[4], Y[4];
  for (int i = 0; i < 4; ++i) {
    X[i] = corners[2 * o.p[i]];
    Y[i] = corners[2 * o.p[i] + 1];
  }

  // A single traversal column has no slope.
  job->columnSlope = W > 1 ? (Y[1] - Y[0]) / double(W - 1) : 0.0;
  job->verticalScale = (Y[3] - Y[0]) / double(H);
  if (std::fabs(job->verticalScale) < kNearZero) return 0;
  job->yTop = Y[0];
  double shearRows;
  if (X[3] > X[0]) {
    job->leftX = X[3] + (X[0] - X[3]) * (Y[1] - Y[3]) / (Y[0] - Y[3]);
    job->horizontalScale = (X[1] - job->leftX) / double(W);
    shearRows = double(TruncRow(Y[3]) - TruncRow(Y[1]));
    // Under one row tall there is nothing to shear.
    job->rowShear = shearRows != 0 ? (X[3] - job->leftX) / shearRows : 0.0;
  } else {
    const double xAtY2 = X[0] + (Y[2] - Y[0]) * (X[0] - X[3]) / (Y[0] - Y[3]);
    job->leftX = X[0];
    job->horizontalScale = (X[2] - xAtY2) / double(W);
    shearRows = double(TruncRow(Y[2]) - TruncRow(Y[0]));
    job->rowShear = shearRows != 0 ? (xAtY2 - X[0]) / shearRows : 0.0;
  }
  if (!std::isfinite(job->horizontalScale) || std::fabs(job->horizontalScale) < kNearZero ||
      !std::isfinite(job->leftX) || !std::isfinite(job->rowShear))
    return 0;
  job->verticalInverse = 1.0 / job->verticalScale;
  job->horizontalInverse = 1.0 / job->horizontalScale;
  job->rowLength = Length(job->horizontalScale * double(W));
  job->columnLength = Length(job->verticalScale * double(H));

  double minY = y0, maxY = y0;
  for (double y : {y1, y2, y3}) {
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  job->top = FloorPixel(minY);
  job->bottom = CeilPixel(maxY);
  const int64_t clipBottom = int64_t(clip.y) + clip.height - 1;
  job->firstRow = job->top > clip.y ? job->top : clip.y;
  job->lastRow = int32_t(job->bottom < clipBottom ? job->bottom : clipBottom);
  job->clipLeft = clip.x;
  job->clipRight = int32_t(int64_t(clip.x) + clip.width - 1 > INT32_MAX ? INT32_MAX : int64_t(clip.x) + clip.width - 1);
  const int64_t rows = int64_t(job->lastRow) - job->firstRow + 1;
  // Band height 0 (or none) runs every row in one band.
  int64_t band = bandTag > 0 ? int64_t(bandTag) : 0;
  if (band <= 0 || band > rows) band = rows > 0 ? rows : 1;
  job->bandHeight = int32_t(band > INT32_MAX ? INT32_MAX : band);
  job->bandCount = rows > 0 ? int32_t((rows + job->bandHeight - 1) / job->bandHeight) : 0;
  job->fieldMask = 3;
  job->relativeRows = 0;
  job->source = src;
  job->destination = dst;
  return 1;
}

WarpJob* WarpJob_CreateA(const ZevBitmap* src, ZevBitmap* dst, const TagItem* tags) {
  auto* job = static_cast<WarpJob*>(AllocMemoryZev(sizeof(WarpJob), MEMF_CLEAR));
  if (!job) return nullptr;
  if (!WarpJob_Init(job, src, dst, tags)) {
    FreeMemoryZev(job);
    return nullptr;
  }
  return job;
}

WarpJob* WarpJob_Create(const ZevBitmap* src, ZevBitmap* dst, ...) {
  TagItem items[kMaxTags];
  va_list args;
  va_start(args, dst);
  CollectTags(args, items);
  va_end(args);
  return WarpJob_CreateA(src, dst, items);
}

void Warp_DefaultRow(WarpJob* job, ZevBitmap* inter, ZevBitmap* dst, uint8_t* interRow, uint8_t* dstRow, double x,
                     int clipLeft, int clipRight, int row) {
  if (!job || !inter || !dst || !interRow || !dstRow) return;
  const bool relative = job->relativeRows != 0;
  // Never past the destination's own columns.
  int64_t nearEnd = clipLeft, farEnd = clipRight;
  const int64_t origin = relative ? clipLeft : 0;
  if (nearEnd < origin) nearEnd = origin;
  if (farEnd > origin + dst->width - 1) farEnd = origin + dst->width - 1;
  const ptrdiff_t ps = dst->pixelStep;
  const int rowNumber = relative ? row - job->firstRow : row;
  const WarpPixelFn pixel = job->pixel;
  const uintptr_t user = job->user;
  ResampleLine(interRow, inter->pixelStep, job->traversalWidth, x, job->horizontalScale, job->horizontalInverse,
               nearEnd, farEnd, [&](int64_t d, double A, double R, double G, double B) {
                 uint8_t* p = dstRow + ptrdiff_t(d - origin) * ps;
                 if (pixel) {
                   const double rgba[4] = {Unit(R), Unit(G), Unit(B), Unit(A)};
                   pixel(int(d - origin), rowNumber, p, rgba, user);
                 } else {
                   p[0] = StoreByte(A);
                   p[1] = StoreByte(R);
                   p[2] = StoreByte(G);
                   p[3] = StoreByte(B);
                 }
               });
}

int WarpJob_RunBandA(WarpJob* job, ZevBitmap* inter, const TagItem* tags) {
  if (!job || !job->source || !job->destination) return 0;
  int64_t a = job->firstRow, b = job->lastRow;
  if (const TagItem* t = FindTagItem(WARP_BAND, tags)) {
    const int64_t n = int64_t(intptr_t(t->value));
    a = int64_t(job->firstRow) + n * job->bandHeight;
    b = a + job->bandHeight - 1;
  }
  if (const TagItem* t = FindTagItem(WARP_FIRST_ROW, tags)) a = int64_t(int32_t(t->value));
  if (const TagItem* t = FindTagItem(WARP_ROW_COUNT, tags)) b = a + int64_t(int32_t(t->value)) - 1;
  if (a < job->firstRow) a = job->firstRow;
  if (b > job->lastRow) b = job->lastRow;
  if (a > b) return 1;
  const int64_t rows = b - a + 1;
  const int32_t W = job->traversalWidth;
  ZevBitmap* own = nullptr;
  if (inter) {
    // The rows run decide the size, not the band height.
    if (inter->depth != 32 || !inter->data || inter->width < W || inter->height < rows) return 0;
  } else {
    if (rows > INT32_MAX) return 0;
    own = inter = AllocBitmapZev(W, int(rows), 32);
    if (!inter) return 0;
  }
  for (int64_t r = 0; r < rows; ++r) std::memset(ZevPixel(inter, 0, int(r)), 0, size_t(W) * size_t(inter->pixelStep));

  VerticalPass(job, inter, a, b);

  ZevBitmap* dst = job->destination;
  const WarpRowFn rowFn = job->rowFunction ? job->rowFunction : Warp_DefaultRow;
  const bool relative = job->relativeRows != 0;
  for (int64_t r = a; r <= b; ++r) {
    if (!(job->fieldMask & ((r & 1) ? 2 : 1))) continue;
    const int64_t index = relative ? r - job->firstRow : r;
    if (index < 0 || index >= dst->height) continue;
    const double x = double(r - job->top) * job->rowShear + job->leftX;
    rowFn(job, inter, dst, ZevPixel(inter, 0, int(r - a)), ZevPixel(dst, 0, int(index)), x, job->clipLeft,
          job->clipRight, int(r));
  }
  FreeBitmapZev(own);
  return 1;
}

int WarpJob_RunBand(WarpJob* job, ZevBitmap* inter, ...) {
  TagItem items[kMaxTags];
  va_list args;
  va_start(args, inter);
  CollectTags(args, items);
  va_end(args);
  return WarpJob_RunBandA(job, inter, items);
}

int Warp_BandWorker(int k, int n, void* context) {
  auto* job = static_cast<WarpJob*>(context);
  if (!job || n < 1 || k < 1) return 1;
  int ok = 1;
  for (int64_t band = k - 1; band < job->bandCount; band += n) {
    const TagItem tags[] = {{WARP_BAND, uintptr_t(band)}, {TAG_DONE, 0}};
    if (!WarpJob_RunBandA(job, nullptr, tags)) ok = 0;
  }
  return ok;
}

int Warp_WholeBitmap(const ZevBitmap* src, ZevBitmap* dst) {
  if (!src || !dst) return 0;
  const TagItem tags[] = {{WARP_BAND_HEIGHT, uintptr_t(dst->height)}, {TAG_DONE, 0}};
  WarpJob* job = WarpJob_CreateA(src, dst, tags);
  if (!job) return 0;
  const int ok = MPForkZev(Warp_BandWorker, job, 10000);
  FreeMemoryZev(job);
  return ok;
}
