// The painting globals: the one set of painting attributes that every shape,
// operator and drop shadow paints with. Shapes install their attributes here
// before they paint, and the frame renderer saves and restores the whole
// record around every object (a snapshot is a plain copy of PaintState).
// Engine-wide and unlocked: painting passes never overlap.
#pragma once
#include <cstdint>

struct BrushTip;

enum ColorSource : int32_t {
  COLOR_SOLID = 1,
  COLOR_GRADIENT = 2,
  COLOR_RUB_THROUGH = 3,
  COLOR_CLONE = 4,
  COLOR_CLONE_ALIGNED = 5,
  COLOR_NO_OVERRIDE = 6,  // paints like Solid
};

enum EditChannel : int32_t {
  EDIT_RGBA = 1,
  EDIT_RGB = 2,
  EDIT_RED = 3,
  EDIT_GREEN = 4,
  EDIT_BLUE = 5,
  EDIT_ALPHA = 6,
  EDIT_MATTE = 7,
};

// Fields in the order a snapshot carries them.
struct PaintState {
  int32_t toolNumber;       // editing state, carried along unchanged
  void* toolObject;
  int32_t colorSource;      // ColorSource
  int32_t drawMode;         // 0..42
  int32_t editChannel;      // EditChannel
  double strength;          // the draw mode's "Pressure"
  uint32_t drawModeFlags;   // the flags of the draw mode's table entry
  int32_t preserveAlpha;
  double foreColor[4];      // red, green, blue, coverage
  double backColor[4];      // red, green, blue, one more value
  double opacity;           // object opacity: every pixel writer scales coverage by it
  double settings[6];       // only the engine defaults set these
  int32_t setting7;
  BrushTip* brushTip;       // the current brush tip
};

extern PaintState g_Paint;

// The engine's start values of the painting state (tool 1, draw mode 1,
// solid colour, RGBA, strength and opacity 1, white on black). The pixel
// pipeline is built from them by DrawMode_ApplyCurrent.
void PaintState_InitDefaults();
void PaintState_Colors(double fore[4], double back[4]);
// A snapshot of the whole record, and its return (the draw mode's pipeline
// built again), around anything that paints with attributes of its own.
void PaintState_Save(PaintState* state);
void PaintState_Restore(const PaintState* state);
