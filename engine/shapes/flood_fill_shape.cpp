/*
 * Fills the connected region of similar pixels around a seed point. FloodFill_Run reads the seed
 * from the frame's work bitmap and turns the tolerance into per-channel bounds. It then fills scan
 * line by scan line: ScanSpan widens a matching run, marks it 255 in the 8-bit stroke buffer and
 * queues it. Each popped span rescans the rows above and below for unmarked matches. The marked
 * bytes then act as coverage when the region's bounding rows are plotted through the draw mode.
 * The shape is a seed point with a tolerance channel, and Render wraps the fill in saved paint
 * state.
 */
#include "flood_fill_shape.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "document.h"
#include "draw_mode.h"
#include "edit_channel.h"
#include "engine.h"
#include "gradient_paint.h"
#include "gradient_record.h"
#include "notify.h"
#include "object_node.h"
#include "paint_state.h"
#include "pixel_match.h"
#include "project_elements.h"
#include "selection_mask.h"
#include "selection_smooth.h"
#include "zev_memory.h"
#include "zev_timer.h"

namespace {

// Tolerance runs 0..1 with three decimals.
ChannelRange ToleranceRange() {
  ChannelRange r = {};
  r.minimum = 0.0;
  r.maximum = 1.0;
  r.decimals = 3;
  r.displayScale1 = r.displayScale2 = 1.0;
  r.smallStep = 0.01;
  r.largeStep = 0.1;
  return r;
}
ChannelRange g_toleranceRange = ToleranceRange();

// Non-finite values give INT32_MIN, so a bad seed fails the bounds check and a bad time falls back
// to frame 0.
int32_t Trunc32(double v) {
  if (!std::isfinite(v)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

struct Span {
  int32_t left, right, y;
};

// Pending spans, first in first out. It grows as a region needs: wide
// stripe and comb images leave many separate spans pending at once.
class SpanQueue {
 public:
  // A ring buffer whose capacity is 0 or a power of two (512, then doubled), so masking with
  // capacity - 1 wraps indices. Pop must only be called when the queue is not empty.
  ~SpanQueue() { FreeMemoryZev(spans_); }
  bool Empty() const { return count_ == 0; }
  bool Push(Span s) {
    // A failed growth leaves the queue unchanged and returns false.
    if (count_ == capacity_ && !Grow()) return false;
    spans_[(head_ + count_) & (capacity_ - 1)] = s;
    ++count_;
    return true;
  }
  Span Pop() {
    Span s = spans_[head_];
    head_ = (head_ + 1) & (capacity_ - 1);
    --count_;
    return s;
  }

 private:
  bool Grow() {
    size_t capacity = capacity_ ? capacity_ * 2 : 512;
    auto* spans = static_cast<Span*>(AllocMemoryZev(capacity * sizeof(Span), 0));
    if (!spans) return false;
    // Spans are copied in queue order from index 0. With a full 512 and head 300, entries 300..511
    // and 0..299 land at 0..511, and the next push goes to 512.
    for (size_t i = 0; i < count_; ++i) spans[i] = spans_[(head_ + i) & (capacity_ - 1)];
    FreeMemoryZev(spans_);
    spans_ = spans;
    capacity_ = capacity;
    head_ = 0;
    return true;
  }
  Span* spans_ = nullptr;
  size_t capacity_ = 0, head_ = 0, count_ = 0;
};

// The working state of one fill.
struct Fill {
  const ZevBitmap* work;
  ZevBitmap* visited;
  int32_t width, height;
  // Inclusive 16-bit bounds for the first three channels.
  uint16_t lo[3], hi[3];
  bool transparentSeed;
  ReadPixel16Fn read;
  SpanQueue queue;
  ZevRectT<long> area;
  bool outOfMemory;

  // Only valid when the work bitmap has 4-byte pixels; otherwise Matches reads pixels through
  // read.
  bool direct;        // match holds the test as byte tables
  PixelMatch match;
  // The last pixel value tested and its answer: regions are mostly runs of
  // one value.
  mutable uint32_t lastPixel = 0;
  mutable bool lastAnswer = false, haveLast = false;

  // A transparent seed matches only pixels whose fourth channel is 0. Otherwise a pixel needs a
  // nonzero fourth channel and each of the first three channels within lo..hi. The direct path
  // caches by the raw 4 bytes.
  bool Matches(int32_t x, int32_t y) const {
    if (direct) {
      const uint8_t* p = ZevPixel(work, x, y);
      uint32_t v;
      std::memcpy(&v, p, 4);
      if (haveLast && v == lastPixel) return lastAnswer;
      lastPixel = v;
      haveLast = true;
      return lastAnswer = PixelMatch_Test(match, p);
    }
    uint16_t p[4];
    read(work, x, y, p);
    if (transparentSeed) return p[3] == 0;
    return p[3] != 0 && p[0] >= lo[0] && p[0] <= hi[0] && p[1] >= lo[1] && p[1] <= hi[1] && p[2] >= lo[2] &&
           p[2] <= hi[2];
  }
  uint8_t* Row(int32_t y) const { return ZevPixel(visited, 0, y); }

  // The span of matching pixels through (x, y), marked and queued; the
  // column after its right end.
  int32_t ScanSpan(int32_t x, int32_t y) {
    int32_t right = x;
    while (right + 1 < width && Matches(right + 1, y)) ++right;
    int32_t left = x;
    while (left - 1 >= 0 && Matches(left - 1, y)) --left;
    if (!queue.Push({left, right, y})) outOfMemory = true;
    ZevRectT<long> span;
    span.SetRB(left, y, right, y);
    area.Union(span);
    std::memset(Row(y) + left, 255, size_t(right - left + 1));
    return right + 1;
  }

  // Scans x1..x2 inclusive, skipping marked pixels so each pixel joins at most one span. Jumping
  // to ScanSpan's result steps past the whole span, which may reach beyond x2.
  void ScanRow(int32_t x1, int32_t x2, int32_t y) {
    uint8_t* row = Row(y);
    for (int32_t x = x1; x <= x2;) {
      if (row[x] == 0 && Matches(x, y))
        x = ScanSpan(x, y);
      else
        ++x;
    }
  }
};

// Bounds of the last fill that finished scanning, including one that ran out of memory; an
// interrupted fill leaves it unchanged.
ZevRectT<long> g_area = {0, 0, 0, 0};

bool TimeUp(ZevTimeStamp start, int32_t budgetMs) {
  // Gives up only when over budget and messages are waiting; with no messages, the fill runs to
  // the end.
  return ElapsedTimeZev(start) > budgetMs && AnyMsgsWaitingZev();
}

}  // namespace

FloodFillShape::FloodFillShape(ObjectNode* node, uint32_t shapeFlags)
    : Shape(SHAPE_FLOOD_FILL, node, shapeFlags | SHAPEF_FILLED | SHAPEF_FLOOD_FILL | SHAPEF_NO_SHADOW) {
  if (!node) return;
  Shape_InitChannels(this, node);
  // Without keys these evaluate to their live values: scale 1, no rotation.
  for (int which : {SHAPECH_X_SCALE, SHAPECH_Y_SCALE, SHAPECH_ROTATION}) {
    Channel_Free(&values[which]);
    values[which].flags |= CHANNEL_HIDDEN;
  }
  Channel_FreeTree(&pivotGroup);
  pivotGroup.flags |= CHANNEL_HIDDEN;
  int32_t frame = Trunc32(time);
  // The tolerance channel is bound to the tolerance field, created at the shape's frame, with 0
  // used for a non-finite time.
  Channel_NewById(&toleranceChannel, node->root, 9031, &tolerance, &g_toleranceRange, 1,
                  frame == INT32_MIN ? 0 : frame);
  Channel_SetOwner(&toleranceChannel, node, OWNER_OBJECT_PARAMETER);
  toleranceChannel.id = CHID_TOLERANCE;
}

FloodFillShape::~FloodFillShape() { Shape_Destruct(this); }

Shape* FloodFillShape_Construct(ObjectNode* node, uint32_t flags) { return new FloodFillShape(node, flags); }

void FloodFillShape::Update() {
  if (!needsUpdate) return;
  needsUpdate = 0;
  if (cloneSource) CloneSource_CopySettings(cloneSource, CloneSource_Current());
}

int FloodFillShape::HitTest(double x, double y) {
  if (!owner || !ObjectNode_IsActive(owner, time)) return 0;
  // There is no view here: both points stay in document pixels.
  double sx = 0, sy = 0;
  Shape_LocalToWorld(this, &sx, &sy);
  // A hit is a point within 7 pixels of the seed on both axes, a 15 by 15 box.
  return x >= sx - 7 && x <= sx + 7 && y >= sy - 7 && y <= sy + 7 ? 1 : 0;
}

int FloodFillShape::CopyFrom(Shape* source, int keepIds) {
  if (!Shape_CopyFrom(this, source, keepIds)) return 0;
  auto* s = static_cast<FloodFillShape*>(source);
  // After the shape record, the tolerance keys and value and reserved are copied.
  Channel_CopyKeys(&s->toleranceChannel, &toleranceChannel);
  tolerance = s->tolerance;
  reserved = s->reserved;
  return 1;
}

int FloodFillShape::Write(ZevFileInfo* file) { return Shape_Write(this, file) && File_PutLong(file, reserved) ? 1 : 0; }

int FloodFillShape::Read(ZevFileInfo* file) {
  if (!Shape_Read(this, file)) return 0;
  File_GetLong(file, &reserved);  // a record without it keeps the default
  return 1;
}

int FloodFillShape::Render(int32_t budgetMs, int) {
  if (!owner || !ObjectNode_IsActive(owner, time)) return 1;
  Shape_PrepareSelection(this);
  Notify_Suspend();
  PaintState saved;
  PaintState_Save(&saved);
  Shape_InstallPaintAttributes(this);
  // The gradient's end points are mapped from shape space to world space before the ramp is built.
  if (gradient && g_Paint.colorSource == COLOR_GRADIENT && !(overrides & OVERRIDE_GRADIENT)) {
    double sx = gradient->startX, sy = gradient->startY, ex = gradient->endX, ey = gradient->endY;
    Shape_LocalToWorld(this, &sx, &sy);
    Shape_LocalToWorld(this, &ex, &ey);
    Gradient_BuildRamp(gradient, sx, sy, ex, ey, 0.0);
  }
  double seedX = 0, seedY = 0;
  // The shape's local origin is the seed, and the clone source is anchored there.
  Shape_LocalToWorld(this, &seedX, &seedY);
  if (cloneSource && g_Paint.colorSource > COLOR_GRADIENT && !(overrides & OVERRIDE_CLONE)) {
    CloneSource_Fetch(cloneSource);
    CloneSource_Anchor(seedX, seedY);
  }
  int result = FloodFill_Run(Trunc32(seedX), Trunc32(seedY), tolerance, int32_t(flags & SHAPEF_ANTI_ALIAS),
                             budgetMs, needsUpdate, this);
  // The mask is intersected only when the fill returned nonzero.
  if (result && owner && (owner->flags & OBJ_SELECTION) && (flags & SHAPEF_SELECT_INTERSECT)) Mask_IntersectStroke();
  PaintState_Restore(&saved);
  Notify_Resume();
  return result;
}

ZevRectT<long> FloodFill_Area() { return g_area; }

int FloodFill_Run(int32_t seedX, int32_t seedY, double tolerance, int32_t antiAlias, int32_t budgetMs,
                  int32_t needsUpdate, FloodFillShape* shape) {
  Document* doc = g_Engine.current;
  const ZevBitmap* work = doc && doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  // A missing work bitmap, an out-of-frame seed, or an unusable stroke buffer returns 1 with
  // nothing drawn.
  if (!work) return 1;
  const int32_t w = work->width, h = work->height;
  if (seedX < 0 || seedY < 0 || seedX >= w || seedY >= h) return 1;
  ZevBitmap* visited = doc->strokeBuffer;
  // The stroke buffer is the frame's size; without one there is nowhere to
  // mark the region.
  if (!visited || visited->depth != 8 || visited->width < w || visited->height < h) return 1;
  StrokeBuffer_Clear(doc);
  doc->strokeCleared = 0;

  Fill f;
  f.work = work;
  f.visited = visited;
  f.width = w;
  f.height = h;
  f.read = ReadPixel16;
  f.outOfMemory = false;
  uint16_t seed[4];
  f.read(work, seedX, seedY, seed);
  // NaN becomes 0, and other values are clamped to 0..1 and scaled to 16 bits. A tolerance of 0.1
  // gives t = 6553, so a seed channel of 1000 gets bounds 0..7553.
  const double tol = std::isfinite(tolerance) ? (tolerance < 0 ? 0.0 : tolerance > 1 ? 1.0 : tolerance) : 0.0;
  const int32_t t = int32_t(tol * 65535.0);
  for (int i = 0; i < 3; ++i) {
    f.lo[i] = uint16_t(seed[i] > t ? seed[i] - t : 0);
    f.hi[i] = uint16_t(seed[i] + t < 65535 ? seed[i] + t : 65535);
  }
  f.transparentSeed = seed[3] == 0;
  // The byte-table test is built only for 4-byte pixels; if building fails, the generic test is
  // used.
  f.direct = work->pixelStep == 4 && PixelMatch_Build(f.read, f.lo, f.hi, f.transparentSeed, &f.match);

  const ZevTimeStamp start = StartTimerZev();
  f.area.SetRB(seedX, seedY, seedX, seedY);
  int counter = 0;
  // The seed always matches its own bounds, so it starts the first span.
  f.ScanSpan(seedX, seedY);
  while (!f.queue.Empty() && !f.outOfMemory) {
    Span s = f.queue.Pop();
    if (s.y < h - 1) f.ScanRow(s.left, s.right, s.y + 1);
    if (s.y > 0) f.ScanRow(s.left, s.right, s.y - 1);
    // Time is checked every 10 spans. A timeout returns 0 with the stroke buffer partly marked and
    // g_area unchanged.
    if (++counter == 10) {
      if (TimeUp(start, budgetMs)) return 0;
      counter = 0;
    }
  }
  g_area = f.area;
  if (f.outOfMemory) return 0;

  if (shape) {
    // A non-positive or non-finite scale counts as 1; bounds in pixels are divided by the scale,
    // so 200 pixels at xScale 2 become 100.
    double kx = doc->xScale > 0 && std::isfinite(doc->xScale) ? doc->xScale : 1.0;
    double ky = doc->yScale > 0 && std::isfinite(doc->yScale) ? doc->yScale : 1.0;
    shape->width = double(f.area.width) / kx;
    shape->height = double(f.area.height) / ky;
    shape->boundsX = double(f.area.x) / kx;
    shape->boundsY = double(f.area.y) / ky;
    shape->originX = seedX / kx;
    shape->originY = seedY / ky;
    // Only when an update is pending are the gradient fitted to the new bounds, its ramp rebuilt,
    // and the clone source fetched again.
    if (needsUpdate) {
      if (shape->gradient) {
        Gradient_FitToBounds(shape->owner);
        if (Shape_GetColorSource(shape) == COLOR_GRADIENT) {
          Gradient* g = shape->gradient;
          double sx = g->startX, sy = g->startY, ex = g->endX, ey = g->endY;
          Shape_LocalToWorld(shape, &sx, &sy);
          Shape_LocalToWorld(shape, &ex, &ey);
          Gradient_BuildRamp(g, sx, sy, ex, ey, 0.0);
        }
      }
      if (shape->cloneSource && Shape_GetColorSource(shape) > COLOR_GRADIENT) CloneSource_Fetch(shape->cloneSource);
    }
  }
  if (antiAlias) Selection_SmoothEdges(&f.area);

  int result = 1;
  PlotColor c = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], 1.0, g_Paint.strength};
  const long top = f.area.y, bottom = f.area.y + f.area.height;
  const long left = f.area.x;
  // Each bounding row is plotted with its stroke-buffer bytes as coverage. The counter carries on
  // from the fill loop, and a timeout stops plotting with result 0.
  for (long y = top; y < bottom && result; ++y) {
    // The region's coverage bytes in the stroke buffer, 0 outside it.
    const uint8_t* row = f.Row(int32_t(y));
    DrawMode_PlotCoverageSpan(int(left), int(y), int(f.area.width), &c, row + left);
    if (++counter == 10) {
      if (TimeUp(start, budgetMs)) result = 0;
      counter = 0;
    }
  }
  // The whole region's bounds are marked dirty even when plotting stopped early; a selection's
  // fill marks the mask's rect instead of the frame's.
  ZevRect dirty = {int32_t(f.area.x), int32_t(f.area.y), int32_t(f.area.width), int32_t(f.area.height)};
  if (shape && shape->owner && (shape->owner->flags & OBJ_SELECTION))
    Document_AddMaskDirtyRect(&dirty);
  else
    Document_AddDirtyRect(&dirty);
  return result;
}
