/*
 * Implements eight gadget classes (a gradient bar, a curve editor, a colour swatch, a hue wheel, a
 * histogram, level markers, text lines and a spinner), each as a message handler plus a set of
 * setter and getter functions. Every handler except the spinner's first passes its message to
 * Common. Common answers messages 100 to 103 through Lifecycle: 100 creates the state, 101 and 102
 * allocate and free the screen bitmap, and 103 destroys the state. For the other messages Common
 * hands back the item's state. The handlers redraw into that screen on 104 to 106, and handle
 * press (108), drag (109) and release (107) by updating state and calling ReportGadgetZev. Each
 * state struct starts with its screen pointer, so Gadget_Screen can read the screen without
 * knowing the class. The setters reach the state only through ClassState, which first checks that
 * the item's handler matches.
 */
#include "custom_gadgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "line_draw.h"
#include "utilities.h"
#include "zevlib.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Equals 6 / (2π), so an angle from 0 to 2π maps into 0..6 for HsvFull's sector index.
constexpr double kSectorFactor = 0.954929658551372;  // sectors of 60 degrees per radian

ZevItem* Item(void* p) { return static_cast<ZevItem*>(p); }

// Any other depth gives 0, so PutPixel writes nothing and Line's view gets a pixel step of 0.
int BytesPerPixel(int32_t depth) { return depth == 16 ? 2 : depth == 24 ? 3 : depth == 32 ? 4 : 0; }

// Maps a fraction 0..1 to 0..255, rounding half up: 0.5 gives trunc(127.5 + 0.5) = 128. Negatives
// and NaN fail the v > 0 test and give 0.
uint8_t Level(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 255;
  return uint8_t(std::trunc(255.0 * v + 0.5));
}

// Packs the channels as 0x00RRGGBB, the layout PutPixel and the setters unpack.
uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// Every class keeps its screen bitmap first in its state.
struct ScreenState {
  ZevNativeBitmap* screen;
};

// Writes outside the bitmap are dropped silently. 16-bit pixels take the top five bits of each
// channel, stored low byte first. For example, red 255 becomes 31 << 10. 24- and 32-bit pixels are
// stored in B, G, R order, and a 32-bit pixel's fourth byte is zeroed.
void PutPixel(ZevNativeBitmap* s, int x, int y, uint32_t rgb) {
  if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return;
  const int bpp = BytesPerPixel(s->depth);
  uint8_t* p = s->data + ptrdiff_t(y) * s->rowBytes + ptrdiff_t(x) * bpp;
  const uint8_t r = uint8_t(rgb >> 16), g = uint8_t(rgb >> 8), b = uint8_t(rgb);
  if (bpp == 2) {
    const uint16_t v = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  } else if (bpp >= 3) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
    if (bpp == 4) p[3] = 0;
  }
}

// Both corners are inclusive and are clipped to the bitmap. A rectangle that is empty after
// clipping draws nothing. Each pixel goes through PutPixel.
void FillRect(ZevNativeBitmap* s, int x0, int y0, int x1, int y1, uint32_t rgb) {
  if (!s) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, s->width - 1);
  y1 = std::min(y1, s->height - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) PutPixel(s, x, y, rgb);
}

// A line through Bitmap_DrawLine, on a view of the native bitmap; 0 when an
// end point lies outside.
int Line(ZevNativeBitmap* s, int x0, int y0, int x1, int y1, uint32_t rgb) {
  // End points are checked rather than clipped: any point off the bitmap rejects the whole line
  // and returns 0. DrawHistogram uses that 0 to report a failed line.
  if (!s || x0 < 0 || x1 < 0 || y0 < 0 || y1 < 0 || x0 >= s->width || x1 >= s->width || y0 >= s->height ||
      y1 >= s->height)
    return 0;
  // Zero-initialised, so every field not set below is zero for Bitmap_DrawLine.
  ZevBitmap view{};
  view.width = s->width;
  view.height = s->height;
  view.depth = s->depth;
  view.rowBytes = s->rowBytes;
  view.pixelStep = BytesPerPixel(s->depth);
  view.data = s->data;
  Bitmap_DrawLine(&view, x0, y0, x1, y1, rgb);
  return 1;
}

// Raised (or sunken) one-pixel bevel around the screen.
void Bevel(ZevNativeBitmap* s, bool sunken) {
  if (!s || s->width < 2 || s->height < 2) return;
  // A sunken bevel swaps the two pens, so the top and left edges get the shadow pen and the bottom
  // and right get the shine pen.
  const uint32_t light = GetPenZev(sunken ? ZEV_PEN_SHADOW : ZEV_PEN_SHINE);
  const uint32_t dark = GetPenZev(sunken ? ZEV_PEN_SHINE : ZEV_PEN_SHADOW);
  const int r = s->width - 1, b = s->height - 1;
  Line(s, 0, 0, r, 0, light);
  Line(s, 0, 0, 0, b, light);
  Line(s, 0, b, r, b, dark);
  Line(s, r, 0, r, b, dark);
}

template <typename State>
State* StateOf(void* item) {
  // A null item gives a null state rather than a dereference.
  return item ? static_cast<State*>(Item(item)->state) : nullptr;
}

// The shared life of a class state: create, screen, free, destroy. Answers
// -1 when the message is not one of them.
template <typename State>
int Lifecycle(void* item, int32_t message, int32_t shrinkW = 0, int32_t shrinkH = 0) {
  // The state is read before the switch. Case 100 replaces it, and cases 101 to 103 use what was
  // there.
  ZevItem* it = Item(item);
  State* st = static_cast<State*>(it->state);
  switch (message) {
    case 100: {
      // MEMF_CLEAR zeroes the block and State() value-initialises it, so Init only needs to set
      // non-zero defaults. If allocation fails, the call returns 0 and it->state is not replaced.
      void* block = AllocMemoryZev(sizeof(State), MEMF_CLEAR);
      if (!block) return 0;
      // The state is built in the block by placement new, so case 103 must call the destructor
      // explicitly before FreeMemoryZev.
      static_cast<State*>(it->state = new (block) State())->Init();
      return 1;
    }
    case 101:
      if (st) {
        FreeNativeBitmapZev(st->screen);
        // The new screen is the item size minus shrinkW and shrinkH; the histogram passes 4 and 2.
        // The old screen is freed first, so a repeated 101 does not keep two bitmaps.
        st->screen = AllocNativeBitmapZev(it->width - shrinkW, it->height - shrinkH, SuggestedDepthZev());
      }
      return 1;
    case 102:
      if (st) {
        FreeNativeBitmapZev(st->screen);
        st->screen = nullptr;
      }
      return 1;
    case 103:
      if (st) {
        FreeNativeBitmapZev(st->screen);
        // This runs the state's destructor, which for TextLinesState frees every line's text.
        st->~State();
        FreeMemoryZev(st);
      }
      // Cleared even when there was no state, so later messages see none.
      it->state = nullptr;
      return 1;
    default:
      return -1;
  }
}

// A setter's state: null unless the item is of the class.
template <typename State>
State* ClassState(ZevItem* item, ZevGadgetClass cls) {
  // Compares the handler function itself, so a setter called on an item of another class returns
  // null instead of reading the wrong struct.
  return item && item->handler == cls ? static_cast<State*>(item->state) : nullptr;
}

// The messages every class shares; -1 with *state set when the class
// handles the message itself.
template <typename State>
int Common(void* item, int32_t message, State** state, int32_t shrinkW = 0, int32_t shrinkH = 0) {
  // Returns 0 for a null item, or when a non-lifecycle message finds no state. Returns the
  // lifecycle result for 100 to 103. In every other case it returns -1 with the state filled in,
  // and handlers continue only then.
  if (!item) return 0;
  const int r = Lifecycle<State>(item, message, shrinkW, shrinkH);
  if (r >= 0) return r;
  *state = StateOf<State>(item);
  return *state ? -1 : 0;
}

const ZevPanelEvent* Pointer(void* argument) { return static_cast<const ZevPanelEvent*>(argument); }

// ---------------------------------------------------------------- gradient bar
struct GradientState {
  // Fields shared with ScreenState must stay first.
  ZevNativeBitmap* screen;
  uint32_t flags;
  // Start and end channel fractions 0..1, in R, G, B order, filled by GradientBar_SetColors.
  double start[3], end[3];
  // An optional 256-entry lookup applied to each channel level. It is borrowed from the caller and
  // never freed here.
  const double* table;
  uint32_t background;
  void Init() { background = GetPenZev(ZEV_PEN_BACKGROUND); }
};

// A one-pixel margin sits left and right, and top and bottom unless the flags drop them. For
// example, a 10×6 screen with no flags paints x 1..8 and y 1..4.
void DrawGradient(ZevItem* it, GradientState* st) {
  ZevNativeBitmap* s = st->screen;
  if (!s) return;
  const int top = (st->flags & GRADIENT_NO_TOP) ? 0 : 1;
  const int bottom = (st->flags & GRADIENT_NO_BOTTOM) ? 0 : 1;
  const int x0 = 1, x1 = s->width - 2, y0 = top, y1 = s->height - 1 - bottom;
  if (x1 < x0 || y1 < y0) return;  // smaller than its margins
  FillRect(s, 0, 0, s->width - 1, s->height - 1, GetPenZev(ZEV_PEN_BACKGROUND));
  Bevel(s, true);
  const bool vertical = (st->flags & GRADIENT_VERTICAL) != 0;
  // The number of one-pixel stripes along the gradient's direction.
  const int n = vertical ? y1 - y0 + 1 : x1 - x0 + 1;
  const bool disabled = (it->flags & ZEV_ITEM_DISABLED) != 0;
  for (int i = 0; i < n; ++i) {
    // t runs from 0 to 1 inclusive, so the last stripe is exactly the end colour. With n = 5,
    // stripe 2 gets t = 0.5. A single stripe gets the start colour.
    const double t = n > 1 ? double(i) / double(n - 1) : 0.0;
    uint8_t c[3];
    for (int k = 0; k < 3; ++k) {
      const double a = st->start[k], b = st->end[k];
      // Equal ends skip the arithmetic so the channel stays exactly a.
      double v = a == b ? a : a + t * (b - a);
      if (st->table) {
        // The channel is rounded to a level 0..255 and replaced by table[level] / 255. For
        // example, v = 0.5 uses table[128].
        const double level = std::clamp(std::trunc(v * 255.0 + 0.5), 0.0, 255.0);
        v = st->table[int(level)] / 255.0;
      }
      c[k] = Level(v);
      // Disabled bars are blended halfway toward level 0xA0; a channel of 0 becomes 80.
      if (disabled) c[k] = uint8_t((c[k] + 0xA0) / 2);
    }
    const uint32_t rgb = Rgb(c[0], c[1], c[2]);
    // Vertical bars start at the bottom row y1. Horizontal bars start at the left column x0.
    if (vertical)
      FillRect(s, x0, y1 - i, x1, y1 - i, rgb);
    else
      FillRect(s, x0 + i, y0, x0 + i, y1, rgb);
  }
}

// ---------------------------------------------------------------- curve editor
struct CurveState {
  ZevNativeBitmap* screen;
  int32_t mode;
  // The 256-entry output mapping that CurveRebuild writes and CurveEditor_Table returns.
  double table[256];
  // The hand-drawn values used in freehand mode. They stay unclamped until CurveRebuild copies
  // them.
  double freehand[256];
  // Control points, kept in x order by CurvePress's insertion. CurveEditor_SetPoints does not sort
  // them.
  double px[CURVE_MAX_POINTS], py[CURVE_MAX_POINTS];
  int32_t count;
  int32_t grid;
  int32_t dragging;   // point index, -1 none
  bool excluded;      // the dragged point is past a neighbour
  double pointerX, pointerY;
  int32_t lastColumn;
  void Init();
};

// Maps values 0..255 onto a w×h box with y growing upward on screen. For example, with y = 3 and h
// = 256, ScreenY(255) is 3. Usable requires 2 pixels so the divisions by w - 1 and h - 1 are never
// by zero.
struct PlotArea {
  int x, y, w, h;
  bool Usable() const { return w >= 2 && h >= 2; }
  double ScreenX(double v) const { return x + v * (w - 1) / 255.0; }
  double ScreenY(double v) const { return y + (h - 1) - v * (h - 1) / 255.0; }
  double ValueX(double sx) const { return std::clamp((sx - x) * 255.0 / (w - 1), 0.0, 255.0); }
  double ValueY(double sy) const { return std::clamp((y + (h - 1) - sy) * 255.0 / (h - 1), 0.0, 255.0); }
};

PlotArea CurvePlot(ZevItem* it) {
  CurveState* st = static_cast<CurveState*>(it->state);
  // The screen size is used when it exists; before message 101 the item's own size is used.
  const int w = st && st->screen ? st->screen->width : it->width;
  const int h = st && st->screen ? st->screen->height : it->height;
  // The plot is inset 3 pixels on every side, inside the bevel.
  return {3, 3, w - 6, h - 6};
}

void CurveRebuild(CurveState* st) {
  // Freehand mode only copies and clamps the drawn values. The control points are ignored.
  if (st->mode == CURVE_MODE_FREEHAND) {
    for (int i = 0; i < 256; ++i) st->table[i] = std::clamp(st->freehand[i], 0.0, 255.0);
    return;
  }
  double x[CURVE_MAX_POINTS], y[CURVE_MAX_POINTS];
  int n = 0;
  for (int i = 0; i < st->count; ++i) {
    // A dragged point that has crossed a neighbour is left out until it moves back or is deleted
    // on release.
    if (st->excluded && i == st->dragging) continue;
    // Keeps only strictly increasing x values, which the interpolation divisions require. For
    // example, px {0, 100, 100, 255} keeps 0, 100 and 255.
    if (n > 0 && !(st->px[i] > x[n - 1])) continue;
    x[n] = st->px[i];
    y[n] = st->py[i];
    ++n;
  }
  // Linear mode with fewer than two kept points falls through to Curve_Evaluate. That gives the
  // identity for none and a constant for one.
  if (st->mode == CURVE_MODE_LINEAR && n >= 2) {
    for (int v = 0; v < 256; ++v) {
      double out;
      if (v <= x[0]) {
        out = y[0];
      } else if (v >= x[n - 1]) {
        out = y[n - 1];
      } else {
        // Finds the segment with x[k] < v <= x[k+1]. For example, with points (0,0), (128,200) and
        // (255,255), v = 64 gives 100.
        int k = 0;
        while (k + 1 < n - 1 && v > x[k + 1]) ++k;
        out = y[k] + (y[k + 1] - y[k]) * (v - x[k]) / (x[k + 1] - x[k]);
      }
      st->table[v] = std::clamp(out, 0.0, 255.0);
    }
    return;
  }
  Curve_Evaluate(x, y, n, st->table);
  for (double& v : st->table) v = std::clamp(v, 0.0, 255.0);
}

// Starts with four points on the diagonal in curve mode.
void CurveState::Init() {
  grid = 10;
  dragging = -1;
  lastColumn = -1;
  mode = CURVE_MODE_CURVE;
  const double init[4] = {0, 85, 170, 255};
  count = 4;
  for (int i = 0; i < 4; ++i) px[i] = py[i] = init[i];
  CurveRebuild(this);
  // Freehand is seeded from the built table, so switching to freehand starts from the current
  // curve.
  for (int i = 0; i < 256; ++i) freehand[i] = table[i];
}

void CurveEightPoints(CurveState* st, bool fromTable) {
  st->mode = CURVE_MODE_CURVE;
  st->count = 8;
  for (int i = 0; i < 8; ++i) {
    // Integer division spaces the points at 0, 36, 72, 109, 145, 182, 218 and 255.
    const int x = i * 255 / 7;
    st->px[i] = x;
    // With fromTable, the points sample the current table so the shape is roughly kept. Otherwise
    // they lie on the diagonal.
    st->py[i] = fromTable ? st->table[x] : x;
  }
  st->dragging = -1;
  st->excluded = false;
  CurveRebuild(st);
}

// Pulls every freehand value toward the straight line between its two end values. With 10 percent,
// a value of 100 where the line is at 50 becomes 95. The ends stay put. Outside freehand mode the
// table is not changed, since CurveRebuild then reads the points.
void CurveSmooth(CurveState* st, double percent) {
  const double f = std::clamp(percent, 0.0, 100.0) / 100.0;
  const double a = st->freehand[0], b = st->freehand[255];
  for (int i = 0; i < 256; ++i) {
    const double line = a + (b - a) * i / 255.0;
    st->freehand[i] += f * (line - st->freehand[i]);
  }
  CurveRebuild(st);
}

// Drawing order: background, plot area, grid, bevel, point handles, then the curve as 255 segments
// joining the table's 256 samples.
void DrawCurve(ZevItem* it, CurveState* st) {
  ZevNativeBitmap* s = st->screen;
  if (!s) return;
  const PlotArea a = CurvePlot(it);
  if (!a.Usable()) return;
  FillRect(s, 0, 0, s->width - 1, s->height - 1, GetPenZev(ZEV_PEN_BACKGROUND));
  FillRect(s, a.x, a.y, a.x + a.w - 1, a.y + a.h - 1, GetPenZev(ZEV_PEN_SHINE));
  const uint32_t grid = GetPenZev(ZEV_PEN_GRID);
  for (int g = 1; g < st->grid; ++g) {
    // Grid line g sits at g/grid of the plot, so a grid of 10 draws 9 lines each way.
    const int gx = a.x + g * (a.w - 1) / st->grid, gy = a.y + g * (a.h - 1) / st->grid;
    Line(s, gx, a.y, gx, a.y + a.h - 1, grid);
    Line(s, a.x, gy, a.x + a.w - 1, gy, grid);
  }
  Bevel(s, true);
  const uint32_t ink = GetPenZev((it->flags & ZEV_ITEM_DISABLED) ? ZEV_PEN_DISABLED : ZEV_PEN_TEXT);
  // Freehand mode shows no handles. In the other modes each point gets a 5×5 square, clipped by
  // FillRect.
  if (st->mode != CURVE_MODE_FREEHAND)
    for (int i = 0; i < st->count; ++i) {
      const int cx = int(a.ScreenX(st->px[i])), cy = int(a.ScreenY(st->py[i]));
      FillRect(s, cx - 2, cy - 2, cx + 2, cy + 2, GetPenZev(ZEV_PEN_FILL));
    }
  // The table is clamped to 0..255, so every end point lies inside the plot and Line never rejects
  // a segment here.
  int lastX = int(a.ScreenX(0)), lastY = int(a.ScreenY(st->table[0]));
  for (int v = 1; v < 256; ++v) {
    const int x = int(a.ScreenX(v)), y = int(a.ScreenY(st->table[v]));
    Line(s, lastX, lastY, x, y, ink);
    lastX = x;
    lastY = y;
  }
}

// Fills every column from the previous one to this one with a straight ramp, so a fast drag leaves
// no gaps. For example, if column 10 holds 20 and the pointer reaches column 14 at 60, columns 10
// to 14 become 20, 30, 40, 50 and 60.
void FreehandTo(CurveState* st, int column, double value) {
  column = std::clamp(column, 0, 255);
  // A lastColumn of -1 marks the start of a stroke, so only this one column is set.
  const int from = st->lastColumn < 0 ? column : st->lastColumn;
  const double fromValue = st->lastColumn < 0 ? value : st->freehand[from];
  if (from == column) {
    st->freehand[column] = value;
  } else {
    const int step = column > from ? 1 : -1;
    for (int c = from; c != column + step; c += step)
      st->freehand[c] = fromValue + (value - fromValue) * double(c - from) / double(column - from);
  }
  st->lastColumn = column;
  CurveRebuild(st);
}

void CurveDragTo(ZevItem* it, CurveState* st, uint32_t modifiers) {
  const PlotArea a = CurvePlot(it);
  double x = a.ValueX(st->pointerX), y = a.ValueY(st->pointerY);
  // Modifier bit 0x400 snaps to the grid step 255/grid. With a grid of 10 the step is 25.5, so x =
  // 40 becomes round(1.57) × 25.5 = 51.
  if (modifiers & 0x400) {
    const double step = 255.0 / st->grid;
    x = std::round(x / step) * step;
    y = std::round(y / step) * step;
  }
  const int i = st->dragging;
  st->excluded = false;
  // With only two points, the dragged one is held at least 1 apart from the other, so a curve
  // never drops below two points.
  if (st->count == 2) {
    if (i == 0) x = std::min(x, st->px[1] - 1.0);
    if (i == 1) x = std::max(x, st->px[0] + 1.0);
  } else {
    // With more points, passing a neighbour only marks the point as excluded. CurveRebuild then
    // skips it, and CurveRelease deletes it.
    if (i > 0 && x <= st->px[i - 1]) st->excluded = true;
    if (i + 1 < st->count && x >= st->px[i + 1]) st->excluded = true;
  }
  st->px[i] = std::clamp(x, 0.0, 255.0);
  st->py[i] = std::clamp(y, 0.0, 255.0);
  CurveRebuild(st);
}

// In freehand mode a press starts a new stroke. Otherwise it picks the point whose x is nearest
// the pointer horizontally, within 6 pixels. Because the test is <=, ties go to the later index.
// If no point is near, a new point is inserted in x order, unless the point list is full. The
// chosen point is then dragged at once, so it jumps to the pointer.
void CurvePress(ZevItem* it, CurveState* st, const ZevPanelEvent* e) {
  const PlotArea a = CurvePlot(it);
  if (!a.Usable()) return;
  st->pointerX = e->x;
  st->pointerY = e->y;
  if (st->mode == CURVE_MODE_FREEHAND) {
    st->lastColumn = -1;
    FreehandTo(st, int(std::lround(a.ValueX(e->x))), a.ValueY(e->y));
    return;
  }
  int best = -1;
  double bestDistance = 6.0;
  for (int i = 0; i < st->count; ++i) {
    const double d = std::fabs(a.ScreenX(st->px[i]) - e->x);
    if (d <= bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  if (best < 0) {
    if (st->count >= CURVE_MAX_POINTS) return;
    const double x = a.ValueX(e->x), y = a.ValueY(e->y);
    int at = 0;
    while (at < st->count && st->px[at] < x) ++at;
    for (int k = st->count; k > at; --k) {
      st->px[k] = st->px[k - 1];
      st->py[k] = st->py[k - 1];
    }
    st->px[at] = x;
    st->py[at] = y;
    ++st->count;
    best = at;
  }
  st->dragging = best;
  CurveDragTo(it, st, e->qualifiers);
}

// Deletes a point left past a neighbour only while more than two remain. It resets the drag state
// and rebuilds the table from the remaining points.
void CurveRelease(CurveState* st) {
  if (st->dragging >= 0 && st->excluded && st->count > 2) {
    for (int k = st->dragging; k + 1 < st->count; ++k) {
      st->px[k] = st->px[k + 1];
      st->py[k] = st->py[k + 1];
    }
    --st->count;
  }
  st->dragging = -1;
  st->excluded = false;
  st->lastColumn = -1;
  CurveRebuild(st);
}

// ---------------------------------------------------------------- colour swatch
struct SwatchState {
  ZevNativeBitmap* screen;
  // Stored as 0xRRGGBB.
  uint32_t colour;
  int32_t bordered;
  // Non-zero while pressed, which draws the bevel sunken.
  int32_t pressed;
  void Init() { bordered = 1; }
};

// The colour fills inside a one-pixel bevel, so at least 3×3 is needed. A disabled swatch averages
// each channel with the disabled pen.
void DrawSwatch(ZevItem* it, SwatchState* st, bool disabled) {
  ZevNativeBitmap* s = st->screen;
  if (!s || s->width < 3 || s->height < 3) return;
  uint32_t c = st->colour;
  if (disabled) {
    const uint32_t d = GetPenZev(ZEV_PEN_DISABLED);
    c = Rgb(uint8_t(((c >> 16 & 255) + (d >> 16 & 255)) / 2), uint8_t(((c >> 8 & 255) + (d >> 8 & 255)) / 2),
            uint8_t(((c & 255) + (d & 255)) / 2));
  }
  FillRect(s, 1, 1, s->width - 2, s->height - 2, c);
  Bevel(s, st->pressed != 0);
}

// ---------------------------------------------------------------- hue wheel
struct HueState {
  ZevNativeBitmap* screen;
  // Radians added to the ring's angle in HueSample. Drags accumulate it without wrapping, and
  // HsvFull wraps it.
  double rotation;
  double fullTurn;
  // Passed as the ring percentage to HueWheel_Geometry: 20 makes the inner radius 80 percent of
  // the outer.
  double ringWidth;
  // The pointer's angle at the last press or drag, used to turn motion into a rotation change.
  double lastAngle;
  double pointerX, pointerY;
  void Init() {
    fullTurn = kTwoPi;
    ringWidth = 20.0;
  }
};

// dy is negated because screen y grows downward, so angles run counter-clockwise from +x within
// 0..2π. For example, a point straight above the centre (dx 0, dy -10) gives π/2.
double PointAngle(double dx, double dy) {
  double a = std::atan2(-dy, dx);
  if (a < 0) a += kTwoPi;
  return a;
}

// Converts a hue angle and saturation to RGB fractions with the value fixed at 1. For example,
// angle π/2 gives h6 = 1.5, so sector 1 with f = 0.5; at s = 1 that is (0.5, 1, 0). The i %= 6
// step keeps h6 values that round up to 6 in range.
void HsvFull(double angle, double s, double rgb[3]) {
  angle = std::fmod(angle, kTwoPi);
  if (angle < 0) angle += kTwoPi;
  double h6 = angle * kSectorFactor;
  int i = int(h6);
  double f = h6 - i;
  i %= 6;
  const double p = 1.0 - s, q = 1.0 - s * f, t = 1.0 - s * (1.0 - f);
  const double table[6][3] = {{1, t, p}, {q, 1, p}, {p, 1, t}, {p, q, 1}, {t, p, 1}, {1, p, q}};
  for (int k = 0; k < 3; ++k) rgb[k] = table[i][k];
}

// 0 outside, 1 inner disc, 2 ring.
int HueRegion(double dx, double dy, double outer, double inner) {
  // The inner disc is d < inner and the ring is inner <= d < outer.
  const double d = std::sqrt(dx * dx + dy * dy);
  return d >= outer ? 0 : d >= inner ? 2 : 1;
}

// Inside the disc, saturation grows from the centre and the angle is not rotated. The ring is
// fully saturated and rotated. So the ring shows the shifted hue beside the disc's unshifted one.
// A zero inner radius avoids dividing by zero.
void HueSample(const HueState* st, double dx, double dy, double outer, double inner, double rgb[3]) {
  const double d = std::sqrt(dx * dx + dy * dy);
  const double angle = PointAngle(dx, dy);
  if (d < inner)
    HsvFull(angle, inner > 0 ? d / inner : 0.0, rgb);
  else
    HsvFull(angle + st->rotation, 1.0, rgb);
}

// Each pixel is tested at four quarter-pixel points. If all four fall in one region, the pixel
// gets one centre sample, or the background outside the wheel. Otherwise it gets the average of
// the four, which smooths the circle edges.
void DrawHueWheel(ZevItem* it, HueState* st) {
  ZevNativeBitmap* s = st->screen;
  if (!s) return;
  double cx, cy, outer, inner;
  HueWheel_Geometry(s->width, s->height, st->ringWidth, &cx, &cy, &outer, &inner);
  // A bitmap under about 2 pixels on its shorter side leaves no wheel to draw.
  if (!(outer > 0)) return;
  const uint32_t bg = GetPenZev(ZEV_PEN_BACKGROUND);
  const double bgc[3] = {(bg >> 16 & 255) / 255.0, (bg >> 8 & 255) / 255.0, (bg & 255) / 255.0};
  const bool disabled = (it->flags & ZEV_ITEM_DISABLED) != 0;
  for (int y = 0; y < s->height; ++y)
    for (int x = 0; x < s->width; ++x) {
      const double ox[4] = {0.25, 0.75, 0.25, 0.75}, oy[4] = {0.25, 0.25, 0.75, 0.75};
      int regions[4];
      bool same = true;
      for (int k = 0; k < 4; ++k) {
        regions[k] = HueRegion(x + ox[k] - cx, y + oy[k] - cy, outer, inner);
        same = same && regions[k] == regions[0];
      }
      double c[3];
      if (same && regions[0] != 0) {
        HueSample(st, x + 0.5 - cx, y + 0.5 - cy, outer, inner, c);
      } else if (same) {
        c[0] = bgc[0], c[1] = bgc[1], c[2] = bgc[2];
      } else {
        // An edge: the mean of the four half-pixel samples.
        c[0] = c[1] = c[2] = 0;
        for (int k = 0; k < 4; ++k) {
          double v[3] = {bgc[0], bgc[1], bgc[2]};
          if (regions[k]) HueSample(st, x + ox[k] - cx, y + oy[k] - cy, outer, inner, v);
          for (int j = 0; j < 3; ++j) c[j] += v[j] / 4.0;
        }
      }
      if (disabled)
        for (double& v : c) v = (v + bgc[0]) / 2.0;
      PutPixel(s, x, y, Rgb(Level(c[0]), Level(c[1]), Level(c[2])));
    }
}

// ---------------------------------------------------------------- histogram
struct HistogramState {
  ZevNativeBitmap* screen;
  // Points to 256 counts set by message 117. The state does not copy or free them.
  const uint32_t* counts;
  uint32_t colour, background;
  void Init() {
    colour = GetPenZev(ZEV_PEN_TEXT);
    background = GetPenZev(ZEV_PEN_BACKGROUND);
  }
};

// Draws one column per pixel to the right of HISTOGRAM_MARGIN, each sampling one bin, as a
// vertical bar up from the bottom row.
void DrawHistogram(ZevItem*, HistogramState* st) {
  ZevNativeBitmap* s = st->screen;
  if (!s) return;
  const int d = s->width - HISTOGRAM_MARGIN, height = s->height;
  if (d < 1 || height < 1) return;
  FillRect(s, 0, 0, s->width - 1, s->height - 1, st->background);
  if (!st->counts) return;
  // a: the tallest count; b: the largest count that was below the running
  // maximum when it came.
  uint32_t a = 0, b = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t c = st->counts[i];
    // For example, counts 5, 9, 3, 9, 7 end with a = 9 and b = 7. Only counts below the running
    // maximum reach b, so the second 9 does not.
    if (c > a)
      a = c;
    else if (c < a)
      b = std::max(b, c);
  }
  // If the tallest count fits, each count is one pixel. Otherwise b + 1 fills the height: with
  // height 100 and b = 199 the scale is 0.5, and the tallest spike is clipped.
  const double scale = double(a) < height ? 1.0 : double(height) / (double(b) + 1.0);
  for (int i = 0; i < d; ++i) {
    // Spreads the 256 bins over d columns. With d = 128, column 127 reads bin 255; with d = 256,
    // each column reads its own bin.
    const int bin = d > 1 ? int(int64_t(i) * 255 / (d - 1)) : 0;
    // The highest spike is cut off at the top of the plot.
    const double length = std::min(std::trunc(st->counts[bin] * scale), double(height));
    // Bars shorter than one pixel are not drawn, so empty bins leave the background.
    if (length < 1) continue;
    const int x = HISTOGRAM_MARGIN + i;
    // The column is below the screen width and the length is at most the height, so both end
    // points are inside the bitmap.
    if (!Line(s, x, height - 1, x, height - int(length), st->colour)) HdcMessageRun("illegal line !!!");
  }
}

// ---------------------------------------------------------------- level markers
struct LevelState {
  ZevNativeBitmap* screen;
  uint32_t flags;
  // Marker positions as fractions 0..1. gamma is either an absolute position or a fraction of the
  // black-to-white span, depending on LEVELS_RELATIVE.
  double black, gamma, white;
  uint32_t colour, background;
  // Height of the marker strip at the bottom, and the width of the widest marker row.
  int32_t markerSize;
  int32_t picked;  // 0 black, 1 middle, 2 white; -1 none
  void Init() {
    black = 0.0;
    gamma = 0.5;
    white = 1.0;
    markerSize = 8;
    picked = -1;
    colour = GetPenZev(ZEV_PEN_MARKER);
    background = GetPenZev(ZEV_PEN_BACKGROUND);
  }
};

// LEVELS_ONE takes precedence over LEVELS_TWO; neither flag means three markers.
int MarkerCount(const LevelState* st) { return (st->flags & LEVELS_ONE) ? 1 : (st->flags & LEVELS_TWO) ? 2 : 3; }

// The marker's position 0..1 (marker 0 black, 1 the middle, 2 white).
double MarkerPosition(const LevelState* st, int m) {
  // For example, in relative mode black 0.2, white 0.6 and gamma 0.5 place the middle marker at
  // 0.4.
  if (m == 0) return st->black;
  if (m == 2) return st->white;
  return (st->flags & LEVELS_RELATIVE) ? st->black + st->gamma * (st->white - st->black) : st->gamma;
}

// One marker shows only black; two show black and white.
bool MarkerShown(const LevelState* st, int m) {
  const int n = MarkerCount(st);
  return n == 3 || m == 0 || (n == 2 && m == 2);
}

// The track is inset by half a marker on each side. For example, width 100 and markerSize 8 give
// left 4 and width 92. It is 0 for a null screen, a screen too narrow, or one shorter than the
// marker.
void Track(const LevelState* st, const ZevNativeBitmap* s, int32_t* left, int32_t* width) {
  const int half = st->markerSize / 2;
  *left = half;
  *width = s && s->width - 2 * half > 0 && s->height >= st->markerSize ? s->width - 2 * half : 0;
}

// A line marks the top of the marker strip. Each marker is a triangle with its point at the top:
// row r spans 2×(r/2)+1 pixels around the marker's column.
void DrawLevels(ZevItem*, LevelState* st) {
  ZevNativeBitmap* s = st->screen;
  int32_t left, width;
  Track(st, s, &left, &width);
  if (!s || width < 1) return;
  FillRect(s, 0, 0, s->width - 1, s->height - 1, st->background);
  const int top = s->height - st->markerSize;
  if (top > 0) Line(s, left, top - 1, left + width - 1, top - 1, st->colour);
  for (int m = 0; m < 3; ++m) {
    if (!MarkerShown(st, m)) continue;
    const int mx = left + int(std::lround(MarkerPosition(st, m) * (width - 1)));
    for (int r = 0; r < st->markerSize; ++r) {
      const int half = r / 2;
      FillRect(s, mx - half, top + r, mx + half, top + r, st->colour);
    }
  }
}

// Only presses inside the marker strip count. The nearest shown marker within 7 pixels is picked,
// and because the test is <=, a later marker wins a tie. With black and white on the same spot,
// white is picked.
void LevelsPress(LevelState* st, const ZevPanelEvent* e) {
  ZevNativeBitmap* s = st->screen;
  int32_t left, width;
  Track(st, s, &left, &width);
  st->picked = -1;
  if (!s || width < 1 || e->y < s->height - st->markerSize || e->y >= s->height) return;
  double best = 7.0;
  for (int m = 0; m < 3; ++m) {
    if (!MarkerShown(st, m)) continue;
    const double mx = left + MarkerPosition(st, m) * (width - 1);
    const double d = std::fabs(mx - e->x);
    if (d <= best) {
      best = d;
      st->picked = m;
    }
  }
}

void LevelsDrag(LevelState* st, const ZevPanelEvent* e) {
  int32_t left, width;
  Track(st, st->screen, &left, &width);
  if (st->picked < 0 || width < 1) return;
  const double gap = 2.0 / 255.0;
  // The drag is relative: dx is divided by the track width, so on a 92-pixel track dx 23 moves a
  // marker by 0.25.
  const double moved = std::clamp(MarkerPosition(st, st->picked) + double(e->dx) / width, 0.0, 1.0);
  const bool relative = (st->flags & LEVELS_RELATIVE) != 0;
  // Relative mode keeps black and white at least 2/255 apart. Absolute mode lets every marker move
  // freely in 0..1.
  if (st->picked == 0) {
    st->black = relative ? std::max(0.0, std::min(moved, st->white - gap)) : moved;
  } else if (st->picked == 2) {
    st->white = relative ? std::min(1.0, std::max(moved, st->black + gap)) : moved;
  } else if (relative) {
    const double span = st->white - st->black;
    // A zero span keeps the old gamma instead of dividing by zero.
    st->gamma = span > 0 ? std::clamp((moved - st->black) / span, 0.0, 1.0) : st->gamma;
  } else {
    st->gamma = moved;
  }
}

// ---------------------------------------------------------------- text lines
struct TextLine {
  // Owned copies made by String_Dup and freed with FreeMemoryZev.
  char* text;
  // Bit 0 is set by TextLines_SetLine and cleared by each draw message.
  uint32_t flags;
};
struct TextLinesState {
  ZevNativeBitmap* screen;
  TextLine lines[TEXT_LINES];
  void Init() {}
  // Runs from message 103 through Lifecycle's explicit destructor call.
  ~TextLinesState() {
    for (TextLine& l : lines) FreeMemoryZev(l.text);
  }
};

// ---------------------------------------------------------------- spinner
void SpinnerStep(ZevItem* it, double change, uint32_t modifiers) {
  // Works on the buddy field's value, not the spinner's. With no buddy nothing happens.
  ZevItem* field = it->buddy;
  if (!field) return;
  double v = field->number + change;
  if (std::isnan(v)) v = 0.0;
  // The bounds are taken in either order, so a swapped minimum and maximum still clamp.
  v = std::clamp(v, std::min(field->minimum, field->maximum), std::max(field->minimum, field->maximum));
  const double unit = std::pow(10.0, field->decimals);
  // Rounds to the field's decimal places; with 2 decimals, 1.234 becomes 1.23.
  v = std::round(v * unit) / unit;
  field->number = v;
  // Clamped to the int32_t range before the cast, so huge values do not overflow.
  field->value = int32_t(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
  // The change is reported on the buddy field.
  ReportGadgetZev(field, modifiers);
}

}  // namespace

ZevNativeBitmap* Gadget_Screen(ZevItem* item) {
  // Each class's state starts with its screen pointer, so ScreenState reads it. The spinner is
  // excluded because it never creates a state struct in this file.
  return item && item->state && item->handler != Spinner_Gadget ? static_cast<ScreenState*>(item->state)->screen
                                                                 : nullptr;
}

// ---------------------------------------------------------------- handlers
int GradientBar_Gadget(void* item, int32_t message, void* argument) {
  GradientState* st = nullptr;
  if (int r = Common(item, message, &st); r >= 0) return r;
  // Only the draw messages do anything; the argument is not used.
  if (message >= 104 && message <= 106) DrawGradient(Item(item), st);
  return 1;
}

int CurveEditor_Gadget(void* item, int32_t message, void* argument) {
  CurveState* st = nullptr;
  if (int r = Common(item, message, &st); r >= 0) return r;
  ZevItem* it = Item(item);
  switch (message) {
    case 104:
    case 105:
    case 106:
      DrawCurve(it, st);
      return 1;
    // A press without an event is ignored and not reported.
    case 108:
      if (!argument) return 1;
      CurvePress(it, st, Pointer(argument));
      ReportGadgetZev(it, ZEV_MODIFIER_PRESS);
      return 1;
    case 109: {
      if (!argument) return 1;
      const ZevPanelEvent* e = Pointer(argument);
      // The pointer is kept as the press position plus summed deltas, so dragging works from
      // relative motion.
      st->pointerX += e->dx;
      st->pointerY += e->dy;
      const PlotArea a = CurvePlot(it);
      if (!a.Usable()) return 1;
      // Freehand mode keeps drawing. In the other modes only a picked point moves, but the drag is
      // reported either way.
      if (st->mode == CURVE_MODE_FREEHAND)
        FreehandTo(st, int(std::lround(a.ValueX(st->pointerX))), a.ValueY(st->pointerY));
      else if (st->dragging >= 0)
        CurveDragTo(it, st, e->qualifiers);
      ReportGadgetZev(it, ZEV_MODIFIER_DRAG);
      return 1;
    }
    case 107:
      CurveRelease(st);
      ReportGadgetZev(it, ZEV_MODIFIER_RELEASE);
      return 1;
    case 112: {
      // The key comes as an integer in the argument. 's' smooths freehand by 10 percent, 'f'
      // switches to freehand seeded from the current table, and 'c' returns to eight curve points
      // sampled from the table.
      const intptr_t key = reinterpret_cast<intptr_t>(argument);
      if (key == 's') CurveSmooth(st, 10.0);
      if (key == 'f') {
        for (int i = 0; i < 256; ++i) st->freehand[i] = st->table[i];
        st->mode = CURVE_MODE_FREEHAND;
        CurveRebuild(st);
      }
      if (key == 'c') CurveEightPoints(st, true);
      return 1;
    }
    case 116: {
      const auto* c = static_cast<const GadgetCommand*>(argument);
      if (!c) return 1;
      if (c->code == 1) CurveEightPoints(st, false);
      // Code 1 resets to eight diagonal points. Code 2 smooths freehand by value percent. Code 3
      // copies the table into freehand without changing the mode.
      if (c->code == 2) CurveSmooth(st, c->value);
      if (c->code == 3) {
        for (int i = 0; i < 256; ++i) st->freehand[i] = st->table[i];
        CurveRebuild(st);
      }
      return 1;
    }
    default:
      return 1;
  }
}

int ColorSwatch_Gadget(void* item, int32_t message, void* argument) {
  SwatchState* st = nullptr;
  if (int r = Common(item, message, &st); r >= 0) return r;
  ZevItem* it = Item(item);
  switch (message) {
    case 104:
    case 105:
    case 106:
      // Message 106 forces the disabled look, as does the item's disabled flag.
      DrawSwatch(it, st, message == 106 || (it->flags & ZEV_ITEM_DISABLED));
      return 1;
    case 108:
      st->pressed = 1;
      DrawSwatch(it, st, false);
      ReportGadgetZev(it, ZEV_MODIFIER_PRESS);
      return 1;
    case 107:
      st->pressed = 0;
      DrawSwatch(it, st, false);
      if (it->flags & ZEV_ITEM_REPORT_RELEASE) ReportGadgetZev(it, ZEV_MODIFIER_RELEASE);
      return 1;
    case 117: {
      const auto* c = static_cast<const double*>(argument);
      // Three fractions 0..1 become 0xRRGGBB through Level; a null argument gives black.
      const uint32_t rgb = c ? Rgb(Level(c[0]), Level(c[1]), Level(c[2])) : 0;
      // Returns 0 when nothing changes. No report is made either way.
      if (rgb == st->colour) return 0;
      st->colour = rgb;
      DrawSwatch(it, st, false);
      return 1;
    }
    default:
      return 1;
  }
}

int HueWheel_Gadget(void* item, int32_t message, void* argument) {
  HueState* st = nullptr;
  if (int r = Common(item, message, &st); r >= 0) return r;
  ZevItem* it = Item(item);
  // The centre is taken from the item size, not the screen size.
  const double cx = it->width / 2.0, cy = it->height / 2.0;
  switch (message) {
    case 104:
    case 105:
    case 106:
      DrawHueWheel(it, st);
      return 1;
    case 108: {
      if (!argument) return 1;
      const ZevPanelEvent* e = Pointer(argument);
      st->pointerX = e->x;
      st->pointerY = e->y;
      // Seeds the angle that later drags measure their change from.
      st->lastAngle = PointAngle(e->x - cx, e->y - cy);
      ReportGadgetZev(it, ZEV_MODIFIER_PRESS);
      return 1;
    }
    case 109: {
      if (!argument) return 1;
      const ZevPanelEvent* e = Pointer(argument);
      st->pointerX += e->dx;
      st->pointerY += e->dy;
      const double angle = PointAngle(st->pointerX - cx, st->pointerY - cy);
      double change = angle - st->lastAngle;
      // Wraps the change into -π..π so crossing angle 0 does not spin a full turn. For example,
      // from 6.2 to 0.1 the raw change -6.1 becomes about +0.18.
      if (change > kPi) change -= kTwoPi;
      if (change < -kPi) change += kTwoPi;
      st->lastAngle = angle;
      st->rotation += change;
      DrawHueWheel(it, st);
      ReportGadgetZev(it, ZEV_MODIFIER_DRAG);
      return 1;
    }
    case 107:
      ReportGadgetZev(it, ZEV_MODIFIER_RELEASE);
      return 1;
    case 117: {
      const auto* v = static_cast<const double*>(argument);
      // A null or non-finite value sets 0. The wheel is not redrawn here.
      const double rotation = v && std::isfinite(*v) ? *v : 0.0;
      if (rotation == st->rotation) return 0;
      st->rotation = rotation;
      return 1;
    }
    default:
      return 1;
  }
}

int Histogram_Gadget(void* item, int32_t message, void* argument) {
  HistogramState* st = nullptr;
  // The histogram's screen is 4 pixels narrower and 2 shorter than the item.
  if (int r = Common(item, message, &st, 4, 2); r >= 0) return r;
  switch (message) {
    case 104:
    case 105:
    case 106:
      DrawHistogram(Item(item), st);
      return 1;
    case 117: {
      const auto* counts = static_cast<const uint32_t*>(argument);
      // Compares the pointer, not the counts, so new counts in the same buffer return 0.
      if (counts == st->counts) return 0;
      st->counts = counts;
      return 1;
    }
    default:
      return 1;
  }
}

int LevelMarkers_Gadget(void* item, int32_t message, void* argument) {
  LevelState* st = nullptr;
  if (int r = Common(item, message, &st); r >= 0) return r;
  ZevItem* it = Item(item);
  switch (message) {
    case 104:
    case 105:
    case 106:
      DrawLevels(it, st);
      return 1;
    case 108:
      if (argument) LevelsPress(st, Pointer(argument));
      // A press reports only when it picked a marker, and so do drag and release.
      if (st->picked >= 0) ReportGadgetZev(it, ZEV_MODIFIER_PRESS);
      return 1;
    case 109:
      if (argument && st->picked >= 0) {
        LevelsDrag(st, Pointer(argument));
        DrawLevels(it, st);
        ReportGadgetZev(it, ZEV_MODIFIER_DRAG);
      }
      return 1;
    case 107:
      if (st->picked >= 0) ReportGadgetZev(it, ZEV_MODIFIER_RELEASE);
      st->picked = -1;
      return 1;
    default:
      return 1;
  }
}

int TextLines_Gadget(void* item, int32_t message, void* argument) {
  TextLinesState* st = nullptr;
  if (int r = Common(item, message, &st); r >= 0) return r;
  ZevItem* it = Item(item);
  switch (message) {
    case 104:
    case 105:
    case 106:
      // Only clears the screen and bit 0 of each line's flags; no text is drawn.
      if (st->screen) FillRect(st->screen, 0, 0, st->screen->width - 1, st->screen->height - 1, GetPenZev(ZEV_PEN_BACKGROUND));
      for (TextLine& l : st->lines) l.flags &= ~1u;
      return 1;
    case 114:
      // Message 114 sets the height from the item's rows, clamped to 0..TEXT_LINES, plus 8.
      it->height = TEXT_LINE_HEIGHT * std::clamp(it->rows, 0, int32_t(TEXT_LINES)) + 8;
      return 1;
    default:
      return 1;
  }
}

int Spinner_Gadget(void* item, int32_t message, void* argument) {
  if (!item) return 0;
  ZevItem* it = Item(item);
  switch (message) {
    // Lifecycle messages are accepted, but no state or screen is ever made.
    case 100:
    case 101:
    case 102:
    case 103:
      return 1;
    case 114: {
      // With argument 1, the height is a third of the standard gadget height rounded up, then made
      // even, and the width is twice the height. For example, a standard height of 21 gives 23 / 3
      // = 7, then 8, and a width of 16.
      if (reinterpret_cast<intptr_t>(argument) == 1) {
        const int32_t standard = GetGadgetSizeZev(0, 3).height;
        int32_t h = (standard + 2) / 3;
        h += h & 1;
        it->height = h;
        it->width = 2 * h;
      }
      return 1;
    }
    case 108: {
      if (!argument || !it->buddy) return 1;
      const ZevPanelEvent* e = Pointer(argument);
      // Qualifier bit 2 steps by 100 and bit 4 by 10. A press on the left half decreases the
      // value, the right half increases it.
      const double step = (e->qualifiers & 2) ? 100.0 : (e->qualifiers & 4) ? 10.0 : 1.0;
      SpinnerStep(it, e->x < it->width / 2.0 ? -step : step, ZEV_MODIFIER_PRESS);
      return 1;
    }
    case 109: {
      if (!argument || !it->buddy) return 1;
      const ZevPanelEvent* e = Pointer(argument);
      // Each pixel of vertical drag adds 0.5, or 0.2 for fields with decimals, times 10 with bit
      // 4. For example, dy 4 on a whole-number field adds 2.
      const double rate = it->buddy->decimals > 0 ? 0.2 : 0.5;
      SpinnerStep(it, e->dy * rate * ((e->qualifiers & 4) ? 10.0 : 1.0), ZEV_MODIFIER_DRAG);
      return 1;
    }
    case 107:
      // The release is reported on the buddy field, as the steps are.
      if (it->buddy) ReportGadgetZev(it->buddy, ZEV_MODIFIER_RELEASE);
      return 1;
    default:
      return 1;
  }
}

// ---------------------------------------------------------------- setters
void GradientBar_SetColors(ZevItem* item, uint32_t a, uint32_t b) {
  GradientState* st = ClassState<GradientState>(item, GradientBar_Gadget);
  if (!st) return;
  for (int k = 0; k < 3; ++k) {
    // k = 0 reads red from bits 16 to 23, then green, then blue, each as a fraction of 255. The
    // bar is redrawn at once.
    st->start[k] = ((a >> (16 - 8 * k)) & 255) / 255.0;
    st->end[k] = ((b >> (16 - 8 * k)) & 255) / 255.0;
  }
  DrawGradient(item, st);
}

void GradientBar_SetFlags(ZevItem* item, uint32_t flags) {
  GradientState* st = ClassState<GradientState>(item, GradientBar_Gadget);
  // No redraw happens here; the next draw message uses the flags.
  if (st) st->flags = flags;
}

void GradientBar_SetTable(ZevItem* item, const double* table) {
  GradientState* st = ClassState<GradientState>(item, GradientBar_Gadget);
  // The table is borrowed and must outlive the bar. It takes effect at the next draw.
  if (st) st->table = table;
}

// Requires strictly increasing x, which CurveRebuild ensures. Values before the first point and
// after the last are flat. With no points the result is the identity, and with one point it is
// constant.
void Curve_Evaluate(const double* x, const double* y, int n, double out[256]) {
  if (n <= 0) {
    for (int v = 0; v < 256; ++v) out[v] = v;
    return;
  }
  if (n == 1) {
    for (int v = 0; v < 256; ++v) out[v] = y[0];
    return;
  }
  // Slopes at the points: the line, the parabola's, or the not-a-knot
  // spline's from its tridiagonal system.
  double slope[CURVE_MAX_POINTS];
  // h holds the segment widths and delta the segment slopes; both are used by every case below.
  double h[CURVE_MAX_POINTS], delta[CURVE_MAX_POINTS];
  for (int i = 0; i + 1 < n; ++i) {
    h[i] = x[i + 1] - x[i];
    delta[i] = (y[i + 1] - y[i]) / h[i];
  }
  if (n == 2) {
    slope[0] = slope[1] = delta[0];
  } else if (n == 3) {
    // The parabola through the three points.
    const double c2 = (delta[1] - delta[0]) / (x[2] - x[0]);
    // The derivative of the parabola in Newton form, taken at each of the three points.
    for (int i = 0; i < 3; ++i) slope[i] = delta[0] + c2 * ((x[i] - x[0]) + (x[i] - x[1]));
  } else {
    // The first and last rows are the not-a-knot end conditions. The inner rows make the second
    // derivative continuous at each interior point.
    double sub[CURVE_MAX_POINTS], diag[CURVE_MAX_POINTS], sup[CURVE_MAX_POINTS], rhs[CURVE_MAX_POINTS];
    const double d0 = x[2] - x[0];
    diag[0] = h[1];
    sup[0] = d0;
    rhs[0] = ((h[0] + 2 * d0) * h[1] * delta[0] + h[0] * h[0] * delta[1]) / d0;
    for (int i = 1; i + 1 < n; ++i) {
      sub[i] = h[i];
      diag[i] = 2 * (h[i - 1] + h[i]);
      sup[i] = h[i - 1];
      rhs[i] = 3 * (h[i] * delta[i - 1] + h[i - 1] * delta[i]);
    }
    const int m = n - 1;
    const double dn = x[m] - x[m - 2];
    sub[m] = dn;
    diag[m] = h[m - 2];
    rhs[m] = (h[m - 1] * h[m - 1] * delta[m - 2] + (2 * dn + h[m - 1]) * h[m - 2] * delta[m - 1]) / dn;
    // Forward elimination without pivoting, then back substitution from the last slope.
    for (int i = 1; i < n; ++i) {
      const double w = sub[i] / diag[i - 1];
      diag[i] -= w * sup[i - 1];
      rhs[i] -= w * rhs[i - 1];
    }
    slope[m] = rhs[m] / diag[m];
    for (int i = m - 1; i >= 0; --i) slope[i] = (rhs[i] - sup[i] * slope[i + 1]) / diag[i];
  }
  // The index only moves forward, since v rises and the points are sorted.
  int k = 0;
  for (int v = 0; v < 256; ++v) {
    if (v <= x[0]) {
      out[v] = y[0];
      continue;
    }
    if (v >= x[n - 1]) {
      out[v] = y[n - 1];
      continue;
    }
    while (k + 1 < n - 1 && v > x[k + 1]) ++k;
    // Cubic Hermite piece.
    const double t = (v - x[k]) / h[k];
    const double t2 = t * t, t3 = t2 * t;
    // The cubic Hermite basis: it matches y and the slope at both ends of the segment.
    out[v] = (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * h[k] * slope[k] + (-2 * t3 + 3 * t2) * y[k + 1] +
             (t3 - t2) * h[k] * slope[k + 1];
  }
}

const double* CurveEditor_Table(ZevItem* item) {
  CurveState* st = ClassState<CurveState>(item, CurveEditor_Gadget);
  // Points into the state, so the result is only valid until the item is destroyed. It is null for
  // items of other classes.
  return st ? st->table : nullptr;
}

int32_t CurveEditor_Mode(ZevItem* item) {
  CurveState* st = ClassState<CurveState>(item, CurveEditor_Gadget);
  return st ? st->mode : 0;
}

void CurveEditor_SetPoints(ZevItem* item, const double* x, const double* y, int n) {
  CurveState* st = ClassState<CurveState>(item, CurveEditor_Gadget);
  // A negative n, or a null x or y, leaves the points unchanged.
  if (!st || !x || !y || n < 0) return;
  // Points past CURVE_MAX_POINTS are dropped. Non-finite values become 0 and the rest are clamped
  // to 0..255. The order is kept as given, so CurveRebuild skips any x that does not increase. No
  // redraw happens.
  st->count = std::min(n, int(CURVE_MAX_POINTS));
  for (int i = 0; i < st->count; ++i) {
    st->px[i] = std::isfinite(x[i]) ? std::clamp(x[i], 0.0, 255.0) : 0.0;
    st->py[i] = std::isfinite(y[i]) ? std::clamp(y[i], 0.0, 255.0) : 0.0;
  }
  st->mode = CURVE_MODE_CURVE;
  st->dragging = -1;
  st->excluded = false;
  CurveRebuild(st);
}

int CurveEditor_Points(ZevItem* item, double* x, double* y, int max) {
  CurveState* st = ClassState<CurveState>(item, CurveEditor_Gadget);
  if (!st) return 0;
  // Copies at most max points and returns how many were copied.
  const int n = std::min(st->count, max);
  for (int i = 0; i < n; ++i) {
    x[i] = st->px[i];
    y[i] = st->py[i];
  }
  return n;
}

void ColorSwatch_SetRGB(ZevItem* item, uint32_t rgb) {
  SwatchState* st = ClassState<SwatchState>(item, ColorSwatch_Gadget);
  if (!st) return;
  // Only the low 24 bits are kept. Unlike message 117, this always redraws.
  st->colour = rgb & 0xFFFFFF;
  DrawSwatch(item, st, (item->flags & ZEV_ITEM_DISABLED) != 0);
}

void ColorSwatch_SetColor(ZevItem* item, double red, double green, double blue) {
  const double c[3] = {red, green, blue};
  // Goes through message 117, so the values pass through Level and an unchanged colour is not
  // redrawn.
  if (item && item->handler == ColorSwatch_Gadget) ColorSwatch_Gadget(item, 117, const_cast<double*>(c));
}

uint32_t ColorSwatch_RGB(ZevItem* item) {
  SwatchState* st = ClassState<SwatchState>(item, ColorSwatch_Gadget);
  return st ? st->colour : 0;
}

double HueWheel_Rotation(ZevItem* item) {
  HueState* st = ClassState<HueState>(item, HueWheel_Gadget);
  return st ? st->rotation : 0.0;
}

// The outer radius is half the shorter side minus 1, and the inner radius shrinks by ringPercent.
// For example, 200×150 with 20 gives an outer radius of 74 and an inner of 59.2.
void HueWheel_Geometry(int32_t w, int32_t h, double ringPercent, double* cx, double* cy, double* outer, double* inner) {
  *cx = w / 2.0;
  *cy = h / 2.0;
  *outer = std::min(w, h) / 2.0 - 1.0;
  *inner = *outer * (1.0 - ringPercent / 100.0);
}

void LevelMarkers_Set(ZevItem* item, double black, double gamma, double white) {
  LevelState* st = ClassState<LevelState>(item, LevelMarkers_Gadget);
  if (!st) return;
  // Non-finite inputs take the defaults Init uses. Black is not kept below white here.
  auto unit = [](double v, double fallback) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : fallback; };
  st->black = unit(black, 0.0);
  st->gamma = unit(gamma, 0.5);
  st->white = unit(white, 1.0);
  DrawLevels(item, st);
}

void LevelMarkers_Get(ZevItem* item, double* black, double* gamma, double* white) {
  LevelState* st = ClassState<LevelState>(item, LevelMarkers_Gadget);
  // Items of other classes read as the defaults 0, 0.5 and 1.
  if (black) *black = st ? st->black : 0.0;
  if (gamma) *gamma = st ? st->gamma : 0.5;
  if (white) *white = st ? st->white : 1.0;
}

void LevelMarkers_SetFlags(ZevItem* item, uint32_t flags) {
  LevelState* st = ClassState<LevelState>(item, LevelMarkers_Gadget);
  if (st) st->flags = flags;
}

void LevelMarkers_Track(ZevItem* item, int32_t* left, int32_t* width) {
  LevelState* st = ClassState<LevelState>(item, LevelMarkers_Gadget);
  *left = *width = 0;
  if (st) Track(st, st->screen, left, width);
}

void TextLines_SetLine(ZevItem* item, int32_t line, uint32_t flags, const char* text) {
  TextLinesState* st = ClassState<TextLinesState>(item, TextLines_Gadget);
  if (!st || line < 0 || line >= TEXT_LINES) return;
  // The copy is made before the old text is freed, so a failed copy leaves the old line in place.
  char* copy = String_Dup(text ? text : "");
  if (!copy) return;
  FreeMemoryZev(st->lines[line].text);
  st->lines[line].text = copy;
  st->lines[line].flags = flags | 1u;
}

const char* TextLines_Line(ZevItem* item, int32_t line, uint32_t* flags) {
  TextLinesState* st = ClassState<TextLinesState>(item, TextLines_Gadget);
  if (!st || line < 0 || line >= TEXT_LINES) return nullptr;
  if (flags) *flags = st->lines[line].flags;
  // The text stays owned by the state and changes at the next TextLines_SetLine for this line. It
  // is null for a line that has never been set.
  return st->lines[line].text;
}
