/*
 * Holds the engine's one painting record with its start values, whole-record snapshots and a
 * colour query; Restore copies a snapshot back and then calls DrawMode_Set with its draw mode, so
 * the mode's pipeline is set up again to match the record.
 */
#include "paint_state.h"

#include <cstring>

#include "draw_mode.h"

PaintState g_Paint = {};

void PaintState_InitDefaults() {
  // Zeroing first leaves every pointer null and every field not set below at 0.
  std::memset(&g_Paint, 0, sizeof g_Paint);
  g_Paint.toolNumber = 1;
  g_Paint.drawMode = DRAW_PAINT;
  g_Paint.drawModeFlags = DrawModeTable[DRAW_PAINT].flags;
  g_Paint.colorSource = COLOR_SOLID;
  g_Paint.editChannel = EDIT_RGBA;
  g_Paint.preserveAlpha = 0;
  g_Paint.strength = 1.0;
  g_Paint.opacity = 1.0;
  for (int i = 0; i < 4; ++i) {
    g_Paint.foreColor[i] = 1.0;
    g_Paint.backColor[i] = i == 3 ? 1.0 : 0.0;
  }
  const double settings[6] = {0.0, 0.0, 16.0, 16.0, 0.0625, 0.0625};
  for (int i = 0; i < 6; ++i) g_Paint.settings[i] = settings[i];
  g_Paint.setting7 = 0;
}

void PaintState_Save(PaintState* state) {
  if (state) *state = g_Paint;
}

void PaintState_Restore(const PaintState* state) {
  if (!state) return;
  g_Paint = *state;
  DrawMode_Set(g_Paint.drawMode);
}

void PaintState_Colors(double fore[4], double back[4]) {
  for (int i = 0; i < 4; ++i) {
    fore[i] = g_Paint.foreColor[i];
    back[i] = g_Paint.backColor[i];
  }
}
