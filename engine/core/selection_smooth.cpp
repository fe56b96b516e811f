/*
 * Smooths the staircase edges of an 8-bit coverage bitmap in place by filling empty pixels that
 * sit in the corners of full (255) pixels. Selection_SmoothBitmap scans the clipped area row by
 * row. Coverage gives bounds-checked access and eight-neighbour masks, and kCorners maps each
 * corner shape to its diagonals and ramp directions. Because pixels are written during the scan, a
 * pixel filled earlier can count as full for later ones.
 */
#include "selection_smooth.h"

#include "document.h"
#include "engine.h"

namespace {

enum : unsigned {
  N_LEFT = 1,
  N_RIGHT = 2,
  N_UP = 4,
  N_DOWN = 8,
  N_UP_LEFT = 16,
  N_UP_RIGHT = 32,
  N_DOWN_LEFT = 64,
  N_DOWN_RIGHT = 128,
};

struct Step {
  int dx, dy;
};

// A corner of two full orthogonal neighbours, its two side diagonals, and
// the run each of them starts when it is the empty one.
struct Corner {
  unsigned mask;
  unsigned diagonalA;
  Step directionA, sideA;
  unsigned diagonalB;
  Step directionB, sideB;
};

// Order matters: a pixel takes the first entry whose two orthogonal neighbours are full.
constexpr Corner kCorners[4] = {
    {N_LEFT | N_UP, N_UP_RIGHT, {0, 1}, {-1, 0}, N_DOWN_LEFT, {1, 0}, {0, -1}},
    {N_RIGHT | N_UP, N_UP_LEFT, {0, 1}, {1, 0}, N_DOWN_RIGHT, {-1, 0}, {0, -1}},
    {N_RIGHT | N_DOWN, N_DOWN_LEFT, {0, -1}, {1, 0}, N_UP_RIGHT, {-1, 0}, {0, 1}},
    {N_LEFT | N_DOWN, N_UP_LEFT, {1, 0}, {0, 1}, N_DOWN_RIGHT, {0, -1}, {-1, 0}},
};

class Coverage {
 public:
  explicit Coverage(ZevBitmap* bm) : bm_(bm), w_(bm->width), h_(bm->height) {}
  bool Inside(long x, long y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }
  uint8_t& At(long x, long y) const { return *ZevPixel(bm_, int(x), int(y)); }
  bool Full(long x, long y) const { return Inside(x, y) && At(x, y) == 255; }

  unsigned Neighbours(long x, long y) const {
    unsigned h = 0;
    if (Full(x - 1, y)) h |= N_LEFT;
    if (Full(x + 1, y)) h |= N_RIGHT;
    if (Full(x, y - 1)) h |= N_UP;
    if (Full(x, y + 1)) h |= N_DOWN;
    if (Full(x - 1, y - 1)) h |= N_UP_LEFT;
    if (Full(x + 1, y - 1)) h |= N_UP_RIGHT;
    if (Full(x - 1, y + 1)) h |= N_DOWN_LEFT;
    if (Full(x + 1, y + 1)) h |= N_DOWN_RIGHT;
    return h;
  }

  // Ramps the run that starts at (x, y) along an edge whose full pixels lie
  // on the side: high next to the corner, fading toward the far end.
  void Run(long x, long y, Step dir, Step side) const {
    // d counts the pixels to ramp, including the start, so the start is always written.
    long d = 1;
    for (long k = 1;; ++k) {
      long px = x + k * dir.dx, py = y + k * dir.dy;
      long nx = px + dir.dx, ny = py + dir.dy;
      // The run ends at the bitmap edge, where the side pixel stops being full, or where the pixel
      // after the next one is not empty.
      if (!Inside(px, py) || !Full(px + side.dx, py + side.dy) || !Inside(nx, ny) || At(nx, ny) != 0) break;
      d = k + 1;
    }
    for (long j = 0; j < d; ++j) {
      long px = x + j * dir.dx, py = y + j * dir.dy;
      // Linear fade from the corner: for d = 2, g is 0.75 then 0.25, giving 191 and 63.
      double g = (double(d - 1 - j) + 0.5) / double(d);
      uint8_t& v = At(px, py);
      // Existing coverage is combined as 1 - (1-g)(1-v), so a value only rises: v = 128 with g =
      // 0.5 gives 191.
      if (v != 0) g = 1.0 - (1.0 - g) * (1.0 - v / 255.0);
      v = uint8_t(255.0 * g);
    }
  }

 private:
  ZevBitmap* bm_;
  long w_, h_;
};

}  // namespace

void Selection_SmoothBitmap(ZevBitmap* bm, const ZevRectT<long>* area) {
  if (!bm || !area || !bm->data || bm->depth != 8) return;
  ZevRectT<long> r = *area;
  ZevRectT<long> all = {0, 0, bm->width, bm->height};
  // An area wholly outside the bitmap does nothing.
  if (!r.Intersect(all)) return;
  Coverage c(bm);
  for (long y = r.y; y < r.y + r.height; ++y) {
    for (long x = r.x; x < r.x + r.width; ++x) {
      if (c.At(x, y) != 0) continue;
      unsigned h = c.Neighbours(x, y);
      // An empty pixel enclosed on all four sides becomes full.
      if ((h & (N_LEFT | N_RIGHT | N_UP | N_DOWN)) == (N_LEFT | N_RIGHT | N_UP | N_DOWN)) {
        c.At(x, y) = 255;
        continue;
      }
      for (const Corner& k : kCorners) {
        if ((h & k.mask) != k.mask) continue;
        const bool aFull = (h & k.diagonalA) != 0, bFull = (h & k.diagonalB) != 0;
        // With both diagonals empty the corner gets half coverage; with both full the pixel is
        // left empty.
        if (!aFull && !bFull)
          c.At(x, y) = 128;
        else if (!aFull)
          c.Run(x, y, k.directionA, k.sideA);
        else if (!bFull)
          c.Run(x, y, k.directionB, k.sideB);
        break;
      }
    }
  }
}

void Selection_SmoothEdges(const ZevRectT<long>* area) {
  Document* doc = g_Engine.current;
  // Without a current document nothing happens.
  if (doc) Selection_SmoothBitmap(doc->strokeBuffer, area);
}
