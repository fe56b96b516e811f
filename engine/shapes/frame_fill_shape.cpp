/*
 * Fills a whole area with the shape's paint. Render takes the work bitmap's size, or the
 * document's size when there is no frame buffer, and uses the active selection's bounding box
 * instead when Mask_Bounds reports one. It moves the shape's position, size and bounds onto that
 * area and prepares a gradient ramp or clone source when the colour source needs one. MPForkZev
 * then splits the rows into bands for FrameFillShape_BandWorker, and the rectangle is marked
 * dirty. Paint state is saved and notifications are suspended for the whole render.
 */
#include "frame_fill_shape.h"

#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "gradient_paint.h"
#include "gradient_record.h"
#include "notify.h"
#include "object_node.h"
#include "paint_state.h"
#include "selection_mask.h"
#include "zev_mp.h"

FrameFillShape::FrameFillShape(ObjectNode* node, uint32_t shapeFlags)
    : Shape(SHAPE_FRAME_FILL, node, shapeFlags | SHAPEF_FILLED | SHAPEF_FRAME_FILL | SHAPEF_NO_SHADOW) {
  // Without a node, no channels are set up and the groups are left as they are.
  if (!node) return;
  Shape_InitChannels(this, node);
  // The render places the fill on its area; nothing of the transform is
  // animated.
  Channel_FreeTree(&transformGroup);
  Channel_FreeTree(&pivotGroup);
  transformGroup.flags |= CHANNEL_HIDDEN;
  pivotGroup.flags |= CHANNEL_HIDDEN;
}

FrameFillShape::~FrameFillShape() { Shape_Destruct(this); }

Shape* FrameFillShape_Construct(ObjectNode* node, uint32_t flags) { return new FrameFillShape(node, flags); }

void FrameFillShape::Update() {
  // Commits the size that the last Render set, then copies the current clone settings into the
  // shape's clone source.
  if (!needsUpdate) return;
  committedWidth = width;
  committedHeight = height;
  needsUpdate = 0;
  if (cloneSource) CloneSource_CopySettings(cloneSource, CloneSource_Current());
}

int FrameFillShape::CopyFrom(Shape* source, int keepIds) { return Shape_CopyFrom(this, source, keepIds); }
int FrameFillShape::Write(ZevFileInfo* file) { return Shape_Write(this, file); }
int FrameFillShape::Read(ZevFileInfo* file) { return Shape_Read(this, file); }

int FrameFillShape_BandWorker(int k, int n, void* context) {
  const auto* rect = static_cast<const ZevRectT<long>*>(context);
  // A missing rectangle or a task index outside 1..n paints nothing but still reports success.
  if (!rect || n < 1 || k < 1 || k > n) return 1;
  const long h = rect->height;
  // Integer division makes the bands tile the rows without gaps or overlap. For example, with
  // height 25 and n = 3: k = 1 covers rows 0..7, k = 2 covers 8..15 and k = 3 covers 16..24, each
  // offset by rect->y.
  const long first = rect->y + (long(k) - 1) * h / n;
  const long end = rect->y + long(k) * h / n;
  PlotColor c = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], 1.0, g_Paint.strength};
  const int left = int(rect->x), count = int(rect->width);
  // Every pixel starts from the same colour (the span plots a fresh copy).
  for (long y = first; y < end; ++y) DrawMode_PlotSpan(left, int(y), count, &c);
  return 1;
}

int FrameFillShape_TaskCount(const ZevRectT<long>* rect) {
  // With banding, height 25 gives 24/10 + 1 = 3 tasks, height 10 gives 1 and height 11 gives 2.
  if (!rect || rect->height < 1) return 1;
  return DrawMode_RunsBanded() ? int((rect->height - 1) / 10 + 1) : 1;
}

int FrameFillShape::Render(int32_t, int) {
  Document* doc = g_Engine.current;
  // With no owner, an owner inactive at this time, or no document, it reports finished without
  // painting.
  if (!owner || !ObjectNode_IsActive(owner, time) || !doc) return 1;
  Notify_Suspend();
  PaintState saved;
  PaintState_Save(&saved);
  Shape_InstallPaintAttributes(this);

  const ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  ZevRectT<long> area = {0, 0, work ? work->width : doc->width, work ? work->height : doc->height};
  ZevRectT<long> bounds = {};
  if (Mask_Bounds(&bounds)) area = bounds;
  if (area.width >= 1 && area.height >= 1) {
    positionX = area.x + area.width / 2.0;
    positionY = area.y + area.height / 2.0;
    width = double(area.width);
    height = double(area.height);
    boundsX = double(area.x);
    boundsY = double(area.y);
    // The origin and committed size follow the area only on an update, matching what Update
    // commits.
    if (needsUpdate) {
      originX = double(area.x);
      originY = double(area.y);
      committedWidth = width;
      committedHeight = height;
    }
    Shape_UpdateMatrices(this);
    if (gradient && needsUpdate) Gradient_FitToBounds(owner);
    if (gradient && g_Paint.colorSource == COLOR_GRADIENT && !(overrides & OVERRIDE_GRADIENT)) {
      double sx = gradient->startX, sy = gradient->startY, ex = gradient->endX, ey = gradient->endY;
      // The gradient's end points are local, so they are mapped to frame pixels before the ramp is
      // built.
      Shape_LocalToWorld(this, &sx, &sy);
      Shape_LocalToWorld(this, &ex, &ey);
      Gradient_BuildRamp(gradient, sx, sy, ex, ey, 0.0);
    }
    if (cloneSource && g_Paint.colorSource > COLOR_GRADIENT && !(overrides & OVERRIDE_CLONE)) {
      CloneSource_Fetch(cloneSource);
      CloneSource_Anchor(0.0, 0.0);
    }
    ZevRectT<long> rect;
    // The rectangle is given by its last column and row, so both take the size minus one.
    rect.SetRB(area.x, area.y, area.x + area.width - 1, area.y + area.height - 1);
    MPForkZev(FrameFillShape_BandWorker, &rect, FrameFillShape_TaskCount(&rect));
    ZevRect dirty = {int32_t(rect.x), int32_t(rect.y), int32_t(rect.width), int32_t(rect.height)};
    Document_AddDirtyRect(&dirty);
  }
  // Paint state is restored before notifications resume.
  PaintState_Restore(&saved);
  Notify_Resume();
  return 1;
}
