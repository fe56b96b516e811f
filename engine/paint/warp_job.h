// The bitmap warp: draws a 32-bit source bitmap into a destination so that
// the source rectangle lands on a parallelogram (scaled, rotated, sheared or
// mirrored). Each band of destination rows is made in two separable passes
// with alpha-weighted area averaging: every source column is resampled
// vertically into an intermediate bitmap, then every intermediate row
// horizontally into the destination. A job is built once from tags and run
// band by band, possibly on several processors at once: bands cover
// disjoint rows and each run has its own intermediate, and a row's bytes
// never depend on the band it was made in.
#pragma once
#include <cstdint>

#include "warp_line.h"
#include "zev_bitmap.h"
#include "zev_tags.h"

struct WarpJob;

// Hands one resampled pixel to its painter instead of storing it: the
// destination column and row, the pixel's address, red, green, blue and
// alpha in 0..1, and the job's user word.
typedef void (*WarpPixelFn)(int column, int row, uint8_t* pixel, const double rgba[4], uintptr_t user);
// Makes one destination row from one intermediate row; x is where the
// intermediate row's first pixel lands.
typedef void (*WarpRowFn)(WarpJob* job, ZevBitmap* intermediate, ZevBitmap* destination, uint8_t* intermediateRow,
                          uint8_t* destinationRow, double x, int clipLeft, int clipRight, int row);

enum WarpTag : Tag {
  WARP_CORNERS = 0x21001,      // const double[8]: where source (0,0), (w,0), (w,h), (0,h) land
  WARP_CLIP = 0x21002,         // const ZevRect*: the destination area written (default: all)
  WARP_BAND_HEIGHT = 0x21003,  // rows a band holds (default and 0: all rows in one band)
  WARP_BAND = 0x21800,         // band number to run
  WARP_FIRST_ROW = 0x21801,    // first row to run ...
  WARP_ROW_COUNT = 0x21802,    // ... and how many
};

struct WarpJob {
  double yTop;          // destination y of the top of the first traversal column
  double columnSlope;   // added per traversal column
  double verticalScale;  // destination rows per source pixel along a column
  double verticalInverse;
  double leftX;         // destination x of the first pixel of the top row
  double rowShear;      // added per destination row
  double horizontalScale;  // destination columns per source pixel along a row
  double horizontalInverse;
  int32_t traversalWidth;   // W: source pixels along a traversal row
  int32_t traversalHeight;  // H: source pixels along a traversal column
  int32_t columnStep;  // bytes from one traversal column to the next
  int32_t rowStep;     // bytes from one pixel to the next within a column
  int32_t rowLength;     // destination pixels a row spans
  int32_t columnLength;  // destination pixels a column spans
  int32_t top, bottom;   // floor and ceil of the smallest and largest corner y
  int32_t firstRow, lastRow;
  int32_t bandHeight, bandCount;
  int32_t clipLeft, clipRight;
  int32_t fieldMask;     // bit 0 lets even rows through, bit 1 odd rows (3 at creation)
  int32_t relativeRows;  // rows, columns and row addresses count from the first row and clip left
  WarpPixelFn pixel;     // null: the row writer stores pixels
  WarpRowFn rowFunction;  // null: the default row writer
  // Set when the row function reads no intermediate pixels but those the
  // default row writer reads for the clip (as Warp_ResampleRow does): the
  // vertical pass then makes only the columns the rows' clip reaches, and
  // leaves the others 0. Always so for the default row writer.
  int32_t resampledReads;
  uintptr_t user;
  const uint8_t* start;  // the source pixel the traversal starts at
  const ZevBitmap* source;
  ZevBitmap* destination;
  int32_t orientation;   // 0..7: where the traversal starts and which way it runs
};

// Tags end with 0; every word travels as a pointer-sized integer. Null when
// the job cannot be allocated or the geometry is degenerate (a scale within
// 1e-9 of 0, corners that are not finite, a source that is not 32-bit).
// Free the job with FreeMemoryZev.
WarpJob* WarpJob_Create(const ZevBitmap* source, ZevBitmap* destination, ...);
WarpJob* WarpJob_CreateA(const ZevBitmap* source, ZevBitmap* destination, const TagItem* tags);
// Fills a caller's job; 0 when the geometry is degenerate.
int WarpJob_Init(WarpJob* job, const ZevBitmap* source, ZevBitmap* destination, const TagItem* tags);

// Runs the rows the tags name (clipped to the job's rows), in strips of
// rows: each strip's intermediate rows are made, then handed to the row
// function in order. With a null intermediate one of W x one strip's rows
// is allocated, reused for every strip and freed; a given one must be
// 32-bit and hold W x the rows run (row r at r minus the first row run).
// 0 when it is missing or too small (nothing changes), else 1.
int WarpJob_RunBand(WarpJob* job, ZevBitmap* intermediate, ...);
int WarpJob_RunBandA(WarpJob* job, ZevBitmap* intermediate, const TagItem* tags);

// Receives count finished destination pixels of one row at once: their
// values, the first pixel's address, the destination pixel step, the first
// pixel's column and the row (counted as the pixel callback counts them).
typedef void (*WarpRunFn)(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t pixelStep, int column, int row,
                          uintptr_t user);

// Resamples one intermediate row as the default row writer does and hands
// its pixels to `sink` a run at a time, in order; for painters that work on
// whole runs instead of single pixels (a row function's arguments, plus the
// sink and its word).
void Warp_ResampleRow(WarpJob* job, ZevBitmap* intermediate, ZevBitmap* destination, uint8_t* intermediateRow,
                      uint8_t* destinationRow, double x, int clipLeft, int clipRight, int row, WarpRunFn sink,
                      uintptr_t sinkUser);

// A pixel value of the row writer as the pixel callback receives it: v / 255
// held to 0..1.
inline double WarpUnit(double v) {
  v /= 255.0;
  return v > 1.0 ? 1.0 : v < 0.0 ? 0.0 : v;
}

// The default row function (stores pixels, or hands them to the job's
// pixel callback).
void Warp_DefaultRow(WarpJob* job, ZevBitmap* intermediate, ZevBitmap* destination, uint8_t* intermediateRow,
                     uint8_t* destinationRow, double x, int clipLeft, int clipRight, int row);

// Runs bands k - 1, k - 1 + n, ... of the job below its band count: task k
// of n of an MPForkZev call whose context is the job.
int Warp_BandWorker(int k, int n, void* job);

// Draws the whole source onto the whole destination (scaled to fit). 0 when
// the job cannot be made or a band fails.
int Warp_WholeBitmap(const ZevBitmap* source, ZevBitmap* destination);
