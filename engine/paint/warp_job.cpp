#include "warp_job.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "zev_memory.h"
#include "zev_mp.h"
#include "warp_line.h"

namespace {

constexpr double kNearZero = 1e-9;
constexpr double kSnap = 5e-7;
// Corners further out than this are refused: every row and column number
// derived from them must stay a 32-bit integer.
constexpr double kMaxCoordinate = 1e8;
constexpr int kMaxTags = 32;

int32_t ClampInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int32_t FloorPixel(double v) { return ClampInt(std::floor(v + kSnap)); }
int32_t CeilPixel(double v) { return ClampInt(std::ceil(v - kSnap)); }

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


// The traversal columns c0..c1 that the rows top..bottom read: those the
// clip reaches along the rows, with two to spare either side (a walk
// starts at most one pixel before where its first destination pixel
// starts and reads the pixel after its last piece). All columns when the
// row function reads others or the rows do not run forward.
void ColumnsRead(const WarpJob* job, int64_t top, int64_t bottom, int32_t* c0, int32_t* c1) {
  const int32_t W = job->traversalWidth;
  *c0 = 0;
  *c1 = W - 1;
  const ZevBitmap* dst = job->destination;
  if ((job->rowFunction && !job->resampledReads) || !(job->horizontalScale > 0) || !(job->horizontalInverse > 0))
    return;
  // The destination columns a row may write, as Warp_ResampleRow takes them.
  const int64_t origin = job->relativeRows ? job->clipLeft : 0;
  int64_t nearEnd = job->clipLeft, farEnd = job->clipRight;
  if (nearEnd < origin) nearEnd = origin;
  if (farEnd > origin + dst->width - 1) farEnd = origin + dst->width - 1;
  if (nearEnd > farEnd) {
    *c1 = -1;
    return;
  }
  double lo = double(W), hi = -1.0;
  for (const int64_t r : {top, bottom}) {
    const double x = double(r - job->top) * job->rowShear + job->leftX;
    const double from = std::floor((double(nearEnd) - x) * job->horizontalInverse) - 2.0;
    const double to = std::floor((double(farEnd + 1) - x) * job->horizontalInverse) + 2.0;
    if (!(from == from) || !(to == to)) return;
    if (from < lo) lo = from;
    if (to > hi) hi = to;
  }
  *c0 = lo > 0 ? (lo < double(W) ? int32_t(lo) : W) : 0;
  *c1 = hi < double(W - 1) ? (hi > -1.0 ? int32_t(hi) : -1) : W - 1;
}

// Rows the fast vertical pass makes at a time before they are resampled
// into the destination, so that the source pixels it reads and the
// intermediate rows it writes stay in the caches.
constexpr int64_t kStrip = 128;

// Columns the fast vertical pass copies at a time when source columns are
// not packed.
constexpr int32_t kGroup = 8;

typedef uint32_t Octet __attribute__((vector_size(32)));

// Copies source rows from..last of eight neighbouring packed pixels (`p`
// the first pixel of row from, rows `rowStep` bytes apart) into eight
// columns of `height` pixels: pixel i of row j to columns[i * height + j].
// Blocks of eight rows are turned over in vector lanes.
__attribute__((target_clones("avx2", "default"))) void CopyEightColumns(const uint8_t* p, ptrdiff_t rowStep,
                                                                         int32_t from, int32_t last, int32_t height,
                                                                         uint8_t* columns) {
  int32_t j = from;
  for (; j + 8 <= last + 1; j += 8, p += 8 * rowStep) {
    Octet r[8];
    for (int i = 0; i < 8; ++i) std::memcpy(&r[i], p + i * rowStep, 32);
    // Pairs of rows interleaved, then pairs of pairs, then the halves.
    Octet a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
      a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
      a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
      for (int k = 0; k < 2; ++k) {
        b[i + k] = __builtin_shufflevector(a[i + k], a[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        b[i + k + 2] = __builtin_shufflevector(a[i + k], a[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
      }
    // b[0], b[2], b[1], b[3] hold columns 0, 1, 2, 3 of rows 0..3 in their
    // low halves and columns 4, 5, 6, 7 in their high halves; b[4..7] the
    // same of rows 4..7.
    const int order[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; ++k) {
      const Octet lowRows = b[order[k]], highRows = b[4 + order[k]];
      const Octet first = __builtin_shufflevector(lowRows, highRows, 0, 1, 2, 3, 8, 9, 10, 11);
      const Octet second = __builtin_shufflevector(lowRows, highRows, 4, 5, 6, 7, 12, 13, 14, 15);
      std::memcpy(columns + 4 * (ptrdiff_t(k) * height + j), &first, 32);
      std::memcpy(columns + 4 * (ptrdiff_t(k + 4) * height + j), &second, 32);
    }
  }
  for (; j <= last; ++j, p += rowStep)
    for (int32_t i = 0; i < 8; ++i) std::memcpy(columns + 4 * (ptrdiff_t(i) * height + j), p + 4 * i, 4);
}

// Pass 1: every traversal column into the intermediate rows top..bottom,
// row r at intermediate row r - base; a pixel comes out the same whichever
// range of rows it is made in. `columns` (room for kGroup columns of the
// traversal height's pixels) holds packed copies of the column pieces the
// fast form reads when source columns are not packed, so that the walk
// loads neighbouring source pixels together (the same bytes as the columns
// themselves); they are copied kGroup columns at a time, a source row
// after another, so that each row is read once for the group.
void VerticalPass(const WarpJob* job, ZevBitmap* inter, int64_t base, int64_t top, int64_t bottom, uint8_t* columns) {
  const int32_t H = job->traversalHeight;
  WarpLine line = {nullptr, job->rowStep, H, 0.0, job->verticalScale, job->verticalInverse};
  int32_t c0, c1;
  ColumnsRead(job, top, bottom, &c0, &c1);
  if (!WarpLine_Fast(line)) {
    for (int32_t c = c0; c <= c1; ++c) {
      line.source = job->start + ptrdiff_t(c) * job->columnStep;
      line.start = job->yTop + double(c) * job->columnSlope;
      WarpLine_Walk(line, top, bottom, [&](int64_t d, double A, double R, double G, double B) {
        uint8_t* p = ZevPixel(inter, c, int(d - base));
        p[0] = WarpStoreByte(A);
        p[1] = WarpStoreByte(R);
        p[2] = WarpStoreByte(G);
        p[3] = WarpStoreByte(B);
      });
    }
    return;
  }
  const ptrdiff_t rowStep = job->rowStep, columnStep = job->columnStep;
  const int32_t group = columns ? kGroup : 1;
  // Source rows are read a group ahead of the walk: the rows a strip reads
  // lie far apart in memory, where the processor does not foresee them.
  const double aheadRows = std::fabs(double(group) * job->columnSlope * job->verticalInverse) + 2.0;
  const int32_t spare = aheadRows < double(H) ? int32_t(aheadRows) : H;
  WarpRun run;
  for (int32_t g = c0; g <= c1; g += group) {
    const int32_t n = c1 - g + 1 < group ? c1 - g + 1 : group;
    WarpWalk walks[kGroup];
    int32_t from = H, last = -1;
    for (int32_t i = 0; i < n; ++i) {
      line.start = job->yTop + double(g + i) * job->columnSlope;
      walks[i] = WarpLine_Begin(line, top, bottom);
      if (!columns || walks[i].done) continue;
      // Source pixels from the walk's first one to past where pixel
      // bottom ends, with one pixel to spare either side.
      const double far = (double(bottom + 1) - line.start) * line.inverse + 2.0;
      const int32_t end = far < double(H - 1) ? (far > 0 ? int32_t(far) : 0) : H - 1;
      const int32_t begin = int32_t(walks[i].from) - 1;
      if (begin < from) from = begin < 0 ? 0 : begin;
      if (end > last) last = end;
    }
    if (columns && from <= last) {
      const uint8_t* p = job->start + ptrdiff_t(g) * columnStep + ptrdiff_t(from) * rowStep;
      if (n == kGroup && columnStep == 4)
        CopyEightColumns(p, rowStep, from, last, H, columns);
      else
        for (int32_t j = from; j <= last; ++j, p += rowStep)
          for (int32_t i = 0; i < n; ++i) std::memcpy(columns + 4 * (ptrdiff_t(i) * H + j), p + i * columnStep, 4);
      if (g + 2 * group <= c1) {
        // The rows the next group reads, give or take its slope.
        const int32_t lo = from > spare ? from - spare : 0, hi = last < H - 1 - spare ? last + spare : H - 1;
        const uint8_t* q = job->start + ptrdiff_t(g + group) * columnStep + ptrdiff_t(lo) * rowStep;
        for (int32_t j = lo; j <= hi; ++j, q += rowStep) __builtin_prefetch(q);
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t c = g + i;
      WarpWalk& walk = walks[i];
      line.start = job->yTop + double(c) * job->columnSlope;
      if (columns) {
        line.source = columns + 4 * ptrdiff_t(i) * H;
        line.step = 4;
      } else {
        line.source = job->start + ptrdiff_t(c) * columnStep;
        line.step = rowStep;
      }
      while (!walk.done) {
        const int64_t first = walk.next;
        const int32_t count = WarpLine_Next(line, walk, bottom, run);
        WarpRun_Store(run, count, ZevPixel(inter, c, int(first - base)), inter->rowBytes);
      }
    }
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
  job->rowLength = WarpLength(job->horizontalScale * double(W));
  job->columnLength = WarpLength(job->verticalScale * double(H));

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

void Warp_ResampleRow(WarpJob* job, ZevBitmap* inter, ZevBitmap* dst, uint8_t* interRow, uint8_t* dstRow, double x,
                      int clipLeft, int clipRight, int row, WarpRunFn sink, uintptr_t sinkUser) {
  if (!job || !inter || !dst || !interRow || !dstRow || !sink) return;
  const bool relative = job->relativeRows != 0;
  // Never past the destination's own columns.
  int64_t nearEnd = clipLeft, farEnd = clipRight;
  const int64_t origin = relative ? clipLeft : 0;
  if (nearEnd < origin) nearEnd = origin;
  if (farEnd > origin + dst->width - 1) farEnd = origin + dst->width - 1;
  const ptrdiff_t ps = dst->pixelStep;
  const int rowNumber = relative ? row - job->firstRow : row;
  const WarpLine line = {interRow, inter->pixelStep, job->traversalWidth, x, job->horizontalScale,
                         job->horizontalInverse};
  WarpRun run;
  if (WarpLine_Fast(line)) {
    WarpWalk walk = WarpLine_Begin(line, nearEnd, farEnd);
    while (!walk.done) {
      const int64_t first = walk.next;
      const int32_t n = WarpLine_Next(line, walk, farEnd, run);
      if (n > 0) sink(run, n, dstRow + ptrdiff_t(first - origin) * ps, ps, int(first - origin), rowNumber, sinkUser);
    }
    return;
  }
  int64_t first = 0;
  int32_t n = 0;
  run.scale = line.scale;
  WarpLine_WalkSums(line, nearEnd, farEnd, [&](int64_t d, double weight, double r, double g, double b) {
    if (n == 0) first = d;
    run.weight[n] = weight, run.red[n] = r, run.green[n] = g, run.blue[n] = b;
    if (++n == WARP_RUN) {
      sink(run, n, dstRow + ptrdiff_t(first - origin) * ps, ps, int(first - origin), rowNumber, sinkUser);
      n = 0;
    }
  });
  if (n > 0) sink(run, n, dstRow + ptrdiff_t(first - origin) * ps, ps, int(first - origin), rowNumber, sinkUser);
}

namespace {

void StorePixels(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t step, int, int, uintptr_t) {
  WarpRun_Store(run, count, pixel, step);
}

// Hands every pixel of the run to the job's pixel callback.
void CallPixels(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t step, int column, int row,
                uintptr_t user) {
  const WarpJob* job = reinterpret_cast<const WarpJob*>(user);
  for (int32_t k = 0; k < count; ++k) {
    double A, R, G, B;
    WarpRun_Pixel(run, k, &A, &R, &G, &B);
    const double rgba[4] = {WarpUnit(R), WarpUnit(G), WarpUnit(B), WarpUnit(A)};
    job->pixel(column + k, row, pixel + ptrdiff_t(k) * step, rgba, job->user);
  }
}

}  // namespace

void Warp_DefaultRow(WarpJob* job, ZevBitmap* inter, ZevBitmap* dst, uint8_t* interRow, uint8_t* dstRow, double x,
                     int clipLeft, int clipRight, int row) {
  if (!job) return;
  if (job->pixel)
    Warp_ResampleRow(job, inter, dst, interRow, dstRow, x, clipLeft, clipRight, row, CallPixels,
                     reinterpret_cast<uintptr_t>(job));
  else
    Warp_ResampleRow(job, inter, dst, interRow, dstRow, x, clipLeft, clipRight, row, StorePixels, 0);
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
  const int32_t W = job->traversalWidth, H = job->traversalHeight;
  // The fast vertical pass and the rows after it run a strip of rows at a
  // time, in an intermediate of one strip's rows when none is given.
  const WarpLine vertical = {nullptr, job->rowStep, H, 0.0, job->verticalScale, job->verticalInverse};
  const int64_t strip = WarpLine_Fast(vertical) && rows > kStrip ? kStrip : rows;
  ZevBitmap* own = nullptr;
  if (inter) {
    // The rows run decide the size, not the band height.
    if (inter->depth != 32 || !inter->data || inter->width < W || inter->height < rows) return 0;
  } else {
    if (rows > INT32_MAX) return 0;
    own = inter = AllocBitmapZev(W, int(strip), 32);
    if (!inter) return 0;
  }
  uint8_t* column = nullptr;
  if (job->rowStep != 4 && H > 0 && WarpLine_Fast(vertical)) {
    column = static_cast<uint8_t*>(AllocMemoryZev(size_t(H) * 4 * kGroup, MEMF_CLEAR));
    if (!column) {
      FreeBitmapZev(own);
      return 0;
    }
  }
  ZevBitmap* dst = job->destination;
  const WarpRowFn rowFn = job->rowFunction ? job->rowFunction : Warp_DefaultRow;
  const bool relative = job->relativeRows != 0;
  for (int64_t top = a; top <= b; top += strip) {
    const int64_t bottom = b - top < strip ? b : top + strip - 1;
    // Intermediate row of row r: r - base.
    const int64_t base = own ? top : a;
    for (int64_t r = top; r <= bottom; ++r)
      std::memset(ZevPixel(inter, 0, int(r - base)), 0, size_t(W) * size_t(inter->pixelStep));
    VerticalPass(job, inter, base, top, bottom, column);
    for (int64_t r = top; r <= bottom; ++r) {
      if (!(job->fieldMask & ((r & 1) ? 2 : 1))) continue;
      const int64_t index = relative ? r - job->firstRow : r;
      if (index < 0 || index >= dst->height) continue;
      const double x = double(r - job->top) * job->rowShear + job->leftX;
      rowFn(job, inter, dst, ZevPixel(inter, 0, int(r - base)), ZevPixel(dst, 0, int(index)), x, job->clipLeft,
            job->clipRight, int(r));
    }
  }
  FreeMemoryZev(column);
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
