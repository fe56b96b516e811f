/*
 * Builds and replays an eraser stroke. The constructor forces solid colour, full strength and draw
 * mode 1, and drops any gradient or clone source. It also empties and hides the fore-colour,
 * draw-mode and strength channels. Render saves the paint state and paints with the shape's back
 * colour in the draw mode chosen by mode. It lets pressure steer size and opacity only, then fills
 * the open outline or stamps it through EraserStroke_Render. The record stores mode between the
 * shape record and the samples.
 */
#include "eraser_shape.h"

#include <initializer_list>

#include "brush_record.h"
#include "brush_tip.h"
#include "clone_source_record.h"
#include "dab.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "gradient_record.h"
#include "notify.h"
#include "object_node.h"
#include "paint_state.h"
#include "path_shape.h"
#include "project_elements.h"
#include "project_file.h"

// Solid-only and no-shadow are added whatever flags the caller passes.
EraserShape::EraserShape(ObjectNode* node, uint32_t shapeFlags)
    : SampledStrokeShape(SHAPE_ERASER, node, shapeFlags | SHAPEF_SOLID_ONLY | SHAPEF_NO_SHADOW) {
  drawMode = 1.0;
  strength = 1.0;
  colorSource = 1;
  editChannel = 1;
  // Any gradient or clone source is freed and the pointer nulled, so later code sees neither.
  Gradient_Free(gradient);
  gradient = nullptr;
  CloneSource_Free(cloneSource);
  cloneSource = nullptr;
  if (node) {
    Shape_InitChannels(this, node);
    // The colour comes from the back colour and the mode from the eraser's
    // own setting: these channels keep their place but hold nothing.
    for (Channel* c : {&foreColorGroup, &values[SHAPECH_DRAW_MODE], &values[SHAPECH_STRENGTH]}) {
      Channel_FreeTree(c);
      c->flags |= CHANNEL_HIDDEN;
    }
  }
  // The matrices are updated with or without a node.
  Shape_UpdateMatrices(this);
}

Shape* EraserShape_Construct(ObjectNode* node, uint32_t flags) { return new EraserShape(node, flags); }

int EraserStroke_Render(EdgeList* list, int32_t budgetMs) {
  if (!list) return 0;
  // The last-dab state is reset before every walk. An interrupted walk returns 0 without applying
  // the stroke buffer.
  Brush_ResetLastDab();
  // Erasers stamp whatever the draw mode's immediate flag says.
  if (!StrokeWalk_Segments(list, budgetMs, BrushStroke_StampSegment, BrushStroke_StampSegment)) return 0;
  Stroke_ApplyMP(0);
  return 1;
}

int EraserShape::Render(int32_t budgetMs, int) {
  // An empty eraser, or one whose owner is missing or inactive at this time, counts as done.
  if (count <= 0 || !owner || !ObjectNode_IsActive(owner, time)) return 1;
  ShapeRenderFrame frame;
  frame.tip = nullptr;
  Notify_Suspend();
  PaintState_Save(&frame.saved);
  // Unless the back colour is overridden, both paint colours become the shape's back colour; the
  // list's colour below is read from the fore colour, so the eraser draws in its back colour.
  if (!(overrides & OVERRIDE_BACK_COLOR))
    for (int i = 0; i < 4; ++i) g_Paint.foreColor[i] = g_Paint.backColor[i] = backColor[i];
  g_Paint.opacity = opacity;
  g_Paint.editChannel = 1;
  ColorSource_Set(COLOR_SOLID);
  // Stored modes outside the three known values keep whatever draw mode is current.
  switch (mode) {
    case ERASER_PAINT: DrawMode_Set(DRAW_PAINT); break;
    case ERASER_ERASE: DrawMode_Set(DRAW_ERASE); break;
    case ERASER_REVERT: DrawMode_Set(DRAW_REVERT); break;
    default: break;
  }
  g_Paint.strength = 1.0;
  DrawMode_RebuildPipeline();
  Shape_InstallTip(this, &frame);
  // Unlike the brush stroke, only size and opacity can follow pressure.
  g_PressureUse = ((flags & 0x10000) ? uint32_t(PRESSURE_SIZE) : 0u) | ((flags & 0x20000) ? uint32_t(PRESSURE_OPACITY) : 0u);
  EdgeList* list = EraserShape_BuildEdgeList(this);
  if (!list) {
    g_PressureUse = 0;
    Shape_EndRender(this, &frame);
    return 0;
  }
  // Strength is fixed at 1.0 here, matching g_Paint.strength set above.
  list->color = {g_Paint.foreColor[0], g_Paint.foreColor[1], g_Paint.foreColor[2], 1.0, 1.0};
  int result;
  if (flags & SHAPEF_FILLED) {
    result = Path_FillOutline(list, budgetMs, false);
  } else {
    Document* doc = g_Engine.current;
    StrokeBuffer_Clear(doc);
    PressureBuffer_Clear(doc);
    result = EraserStroke_Render(list, budgetMs);
  }
  g_PressureUse = 0;
  EdgeList_Free(list);
  Shape_EndRender(this, &frame);
  return result;
}

int EraserShape::CopyFrom(Shape* source, int keepIds) {
  if (!Shape_CopyFrom(this, source, keepIds)) return 0;
  const auto* src = dynamic_cast<const EraserShape*>(source);
  if (!src) return 1;
  // Mode and samples are copied only from another eraser; any other source keeps this eraser's
  // own.
  mode = src->mode;
  return StrokeShape_CopySamples(this, src);
}

int EraserShape::Write(ZevFileInfo* file) {
  // Mode is always written, between the shape record and the samples, which is where Read expects
  // it in 2.2 projects.
  return Shape_Write(this, file) && File_PutLong(file, mode) && StrokeShape_WriteSamples(this, file);
}

int EraserShape::Read(ZevFileInfo* file) {
  if (!Shape_Read(this, file)) return 0;
  // Projects before 2.2 store no mode: their erasers paint.
  if (ProjectVersion_AtLeast(2, 2) && !File_GetLong(file, &mode)) return 0;
  return StrokeShape_ReadSamples(this, file);
}
