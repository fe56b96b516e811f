// The built-in Stabilize module: "Stabilize 1 Point..." and "Stabilize 2
// Points...". Each frame is moved (and with two points rotated and scaled)
// so that the tracking points come back to where they were at the reference
// frame. It speaks the effect-module protocol as a .tfx does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "effect_module.h"

struct WarpJob;
struct WarpRun;

enum : int32_t { STABILIZE_ONE_POINT = 0, STABILIZE_TWO_POINTS = 1 };
enum : int32_t { STABILIZE_SHIFT = 1, STABILIZE_FIT = 2, STABILIZE_WRAP = 3 };
enum : int32_t { STABILIZE_USE_COLOR = 1, STABILIZE_TRANSPARENT = 2 };

struct StabilizeBlock {
  double point1[2];
  double point2[2];
  double borders;  // popup value
  double mode;     // popup value
  double invert;
  double position;
  double scale;
  double rotation;
  double borderColor[3];
  double referenceTime;
  WarpJob* job;    // this frame's warp
  double shift[2]; // this frame's shift
};

int Stabilize_Entry(EffectRecord* record, int32_t selector);
int Stabilize_Main(EffectRecord* record, int32_t selector);
int Stabilize_RenderEntry(EffectRecord* record, int32_t selector);

// atan2 of the difference and the distance; both 0 when the points are
// closer than 0.01 in x and in y.
void Stabilize_PointPair(const double p1[2], const double p2[2], double* angle, double* distance);
// Distance of (px, py) from the line through (ax, ay) and (bx, by).
double Stabilize_LineDistance(double ax, double ay, double bx, double by, double px, double py);
// The warp's pixel callback with "Use Color": the pixel becomes opaque,
// each colour (w x colour + (1 - w) x Border Color) x 255 + 0.5 truncated,
// w being the coverage (rgba[3]); fully covered pixels keep their colour.
// Rendering runs the same blend over whole runs of a row.
void Stabilize_EdgeBlend(int column, int row, uint8_t* pixel, const double rgba[4], uintptr_t user);
// The same blend over a run of the warp's pixels (a WarpRunFn; user is the
// block).
void Stabilize_EdgeBlendRun(const WarpRun& run, int32_t count, uint8_t* pixel, ptrdiff_t pixelStep, int column, int row,
                            uintptr_t user);
void Stabilize_FrameSetup(EffectRecord* record);
void Stabilize_Render(EffectRecord* record);
