/*
 * Replays a recorded brush stroke. Render and RenderShadow both set the global g_PressureUse from
 * the shape's flag bits, build an edge list from the samples and give it the current fore colour
 * and strength. They then fill the outline, dab once per point, or stamp the tip along it, and
 * clear g_PressureUse and free the list before ending the frame. Write and Read put the shape
 * record before the samples, so both must keep that order.
 */
#include "brush_stroke_shape.h"

#include <cmath>
#include <cstring>

#include "brush_record.h"
#include "clone_source_record.h"
#include "dab.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "gradient_paint.h"
#include "gradient_record.h"
#include "object_node.h"
#include "path_shape.h"
#include "project_elements.h"
#include "selection_mask.h"
#include "zev_memory.h"
#include "zev_timer.h"

namespace {

// Maps shape flag bits 0x10000 to 0x80000 onto pressure-use bits; flags 0x50000, for example, give
// PRESSURE_SIZE | PRESSURE_STRENGTH.
uint32_t PressureUseOf(uint32_t flags) {
  uint32_t use = 0;
  if (flags & 0x10000) use |= PRESSURE_SIZE;
  if (flags & 0x20000) use |= PRESSURE_OPACITY;
  if (flags & 0x40000) use |= PRESSURE_STRENGTH;
  if (flags & 0x80000) use |= PRESSURE_COLOR;
  return use;
}

}  // namespace

BrushStrokeShape::BrushStrokeShape(ObjectNode* node, uint32_t shapeFlags) : SampledStrokeShape(SHAPE_BRUSH_STROKE, node, shapeFlags) {
  if (!node) return;
  Shape_InitChannels(this, node);
  if (gradient) {
    // While the stroke is recorded its gradient spans the whole frame.
    int32_t w = 0, h = 0;
    // Width and height hold the frame's size only while the gradient is fitted, and go back to 0
    // before the ramp is built from the fitted end points.
    Path_FrameSize(&w, &h);
    width = w;
    height = h;
    Gradient_FitToBounds(node);
    width = height = 0;
    Gradient_BuildRamp(gradient, gradient->startX, gradient->startY, gradient->endX, gradient->endY, 0.0);
  }
}

Shape* BrushStrokeShape_Construct(ObjectNode* node, uint32_t flags) { return new BrushStrokeShape(node, flags); }

void BrushStrokeShape::Update() { StrokeShape_Update(this, false); }

int BrushStrokeShape::Render(int32_t budgetMs, int) {
  // A stroke without samples has nothing to draw and reports itself done.
  if (count <= 0) return 1;
  ShapeRenderFrame frame;
  if (!Shape_InstallAttributes(this, &frame, 0)) return 1;
  // Set here and cleared on every path below, so later renders never inherit this stroke's
  // pressure use.
  g_PressureUse = PressureUseOf(flags);
  EdgeList* list = BrushStrokeShape_BuildEdgeList(this);
  if (!list) {
    g_PressureUse = 0;
    Shape_EndRender(this, &frame);
    return 0;
  }
  // The fourth component is always 1.0 and the fifth is the current strength.
  list->color = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], 1.0, g_Paint.strength};
  Document* doc = g_Engine.current;
  const bool selection = owner && (owner->flags & OBJ_SELECTION);
  int result = 0;
  if (flags & SHAPEF_FILLED) {
    // Only a selection's fill clears the stroke buffer first; an ordinary fill leaves it as it is.
    if (selection) StrokeBuffer_Clear(doc);
    result = Path_FillOutline(list, budgetMs, selection);
  } else {
    StrokeBuffer_Clear(doc);
    PressureBuffer_Clear(doc);
    if (flags & SHAPEF_DABBED) {
      result = Path_DabPoints(list, budgetMs);
    } else {
      // The dirty rects are saved and cleared so that afterwards frameDirty holds only this
      // stroke's painting. For a selection, that area moves to the mask's dirty rect and the
      // frame's rect is restored; otherwise the saved frame rect is added back.
      ZevRect keptStroke = doc ? doc->frameDirty : ZevRect{};
      ZevRect keptMask = doc ? doc->maskDirty : ZevRect{};
      Document_ClearDirty();
      result = BrushStroke_Render(list, budgetMs);
      if (doc) {
        ZevRect painted = doc->frameDirty;
        doc->maskDirty = keptMask;
        if (selection) {
          Document_AddMaskDirtyRect(&painted);
          doc->frameDirty = keptStroke;
        } else {
          Document_AddDirtyRect(&keptStroke);
        }
      }
    }
  }
  g_PressureUse = 0;
  EdgeList_Free(list);
  // The mask is intersected only after a complete render (result 1), never after an interrupted
  // one.
  if (result == 1 && selection && (flags & SHAPEF_SELECT_INTERSECT)) Mask_IntersectStroke();
  Shape_EndRender(this, &frame);
  return result;
}

int BrushStrokeShape::RenderShadow(int32_t budgetMs) {
  if (count <= 0) return 1;
  ShapeShadowFrame frame;
  // 0 means nothing to draw (done); a negative value means the shadow could not begin.
  const int begun = Shape_BeginShadow(this, &frame, 0);
  if (begun == 0) return 1;
  if (begun < 0) return 0;
  g_PressureUse = PressureUseOf(flags);
  EdgeList* list = BrushStrokeShape_BuildEdgeList(this);
  if (!list) {
    g_PressureUse = 0;
    Shape_AbortShadow(this, &frame);
    return 0;
  }
  list->color = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], 1.0, g_Paint.strength};
  Document* doc = g_Engine.current;
  int result;
  if (flags & SHAPEF_FILLED) {
    result = Path_FillOutline(list, budgetMs, false);
  } else {
    StrokeBuffer_Clear(doc);
    PressureBuffer_Clear(doc);
    result = (flags & SHAPEF_DABBED) ? Path_DabPoints(list, budgetMs) : BrushStroke_Render(list, budgetMs);
  }
  g_PressureUse = 0;
  EdgeList_Free(list);
  // The shadow frame is ended with the result, whether the render finished or was interrupted.
  Shape_EndShadow(this, &frame, result);
  return result;
}

int BrushStrokeShape::HitTest(double x, double y) { return StrokeShape_HitTest(this, x, y, true, true); }

int BrushStrokeShape::CopyFrom(Shape* source, int keepIds) {
  if (!Shape_CopyFrom(this, source, keepIds)) return 0;
  // Samples are copied only from another brush stroke; any other source copies the shape record
  // alone and succeeds.
  const auto* src = dynamic_cast<const BrushStrokeShape*>(source);
  return src ? StrokeShape_CopySamples(this, src) : 1;
}

int BrushStrokeShape::Write(ZevFileInfo* file) { return Shape_Write(this, file) && StrokeShape_WriteSamples(this, file); }

int BrushStrokeShape::Read(ZevFileInfo* file) { return Shape_Read(this, file) && StrokeShape_ReadSamples(this, file); }
