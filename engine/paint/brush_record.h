// Brush tips as records: the tip a shape strokes with, its softness
// profile curve, and the brush sub-record of a shape's project record.
// Building and rescaling the stamp belongs to the painting of brush
// strokes (brush_tip.h).
#pragma once
#include <cstdint>

#include "zev_file.h"
#include "zev_list.h"

class Shape;

enum CurvePointKind : int16_t {
  CURVE_POINT_LINEAR = 1,
  CURVE_POINT_SMOOTH = 6,
};

struct CurvePoint {
  Node node;
  int16_t kind;  // CurvePointKind
  double x, y;   // 0..1
  double inX, inY;
  double outX, outY;
};

enum : int32_t {
  CURVE_CLAMP_X = 0x2,
  CURVE_CLAMP_Y = 0x4,
  CURVE_FLAGS_READ = 0x5,  // what a curve read from a file gets
};

struct Curve {
  List points;  // CurvePoint, ordered by x
  int32_t xScale, yScale;
  int32_t word0, word1;
  int32_t type;  // 3 when created
  int32_t flags;
  double xMin, xMax, yMin, yMax;
};

enum : int16_t {
  BRUSH_RECTANGLE = 1,
  BRUSH_ELLIPSE = 2,
  BRUSH_NONE_IN_FILE = -1,
};

enum : int32_t {
  BRUSH_FIXED_ONE = 65536,        // 1.0 in 16.16
  BRUSH_NO_POSITION = INT32_MIN,  // 0x80000000: no dab yet
  BRUSH_MAX_CURVE_POINTS = 4096,  // a file's profile may hold at most this many points
};

// Rescaled stamps of a tip kept by scale and sub-pixel phase, so that a
// stroke rescales each one once (brush_tip.cpp); freed with the masks.
enum : int32_t {
  BRUSH_STAMP_CACHE_ENTRIES = 8,
  BRUSH_STAMP_CACHE_BYTES = 16 << 20,  // what the kept stamps of one tip may take
};
struct BrushStampKey {
  int32_t valid;
  int32_t scale, phaseX, phaseY;
  int32_t width, height;
  int32_t x, y, w, h;  // the part of the stamp worked out
};
struct BrushStampCache {
  BrushStampKey current;  // what scaledMask holds
  BrushStampKey keys[BRUSH_STAMP_CACHE_ENTRIES];
  uint8_t* stamps[BRUSH_STAMP_CACHE_ENTRIES];
  uint32_t lastUse[BRUSH_STAMP_CACHE_ENTRIES];
  uint32_t clock;
};

struct BrushTip {
  Node links;          // the engine's tip list
  int16_t shape;       // BRUSH_RECTANGLE, BRUSH_ELLIPSE; others build nothing
  double size;         // stamp width in pixels
  int32_t opacity;     // 16.16
  double aspect;       // height / width
  double angle;        // radians
  int32_t spacing;     // 16.16
  int32_t anchorX, anchorY;  // 16.16
  int32_t scale;       // 16.16, 1..65536 (the stamp storage holds no larger rescale)
  uint8_t flags;       // bit 0 opacity applies to the profile, bit 1 anti-aliased
  int32_t maskWidth, maskHeight;
  int32_t scaledWidth, scaledHeight;
  uint8_t* mask;
  uint8_t* scaledMask;
  int32_t dabX, dabY;
  int32_t lastDabX, lastDabY;
  Curve* profile;      // owned
  BrushStampCache* stampCache;  // owned; null until a rescale
};

Curve* Curve_New();
CurvePoint* Curve_AddPoint(Curve* curve, double x, double y);
void Curve_SetPointKind(Curve* curve, int16_t kind);
Curve* Curve_Copy(const Curve* curve);
void Curve_Free(Curve* curve);
int Curve_PointCount(const Curve* curve);

BrushTip* Brush_New();
void Brush_FreeMasks(BrushTip* tip);
BrushTip* Brush_Copy(const BrushTip* tip);
void Brush_Free(BrushTip* tip);

// The brush sub-record: 1 written or read, 0 on failure. Brush_Read hands
// the tip it reads to the shape (replacing any it had).
int Brush_Write(ZevFileInfo* file, const BrushTip* tip);
int Brush_Read(ZevFileInfo* file, Shape* shape);
