// Gradients as records: a shape's gradient with its colour and opacity keys
// and their channels, copying, key order, and the gradient sub-record of a
// shape's project record. The ramps and samplers are gradient painting
// (gradient_paint.h).
#pragma once
#include <cstdint>

#include "channel.h"
#include "zev_file.h"
#include "zev_list.h"

class Shape;
struct ObjectNode;

enum GradientType : int32_t {
  GRADIENT_LINEAR = 0,
  GRADIENT_RADIAL = 1,
  GRADIENT_ANGULAR = 2,
  GRADIENT_SPIRAL = 3,
};

enum : int32_t {
  GRADIENT_MAX_KEYS = 4096,  // keys of one list a file may hold
};

struct ColorKey {
  Node node;
  int32_t flags;
  double position;
  double tangent1, tangent2;
  double color[4];  // red, green, blue, one more
  Channel group;    // "Color", a fresh object id
  Channel channels[6];  // Position, Tangent 1, Tangent 2, Red, Green, Blue
  bool hasChannels;
};

struct OpacityKey {
  Node node;
  int32_t flags;
  double position;
  double tangent1, tangent2;
  double opacity[2];  // opacity, one more word
  Channel group;      // "Opacity", a fresh object id
  Channel channels[4];  // Position, Tangent 1, Tangent 2, Opacity
  bool hasChannels;
};

struct Gradient {
  int32_t type;   // GradientType
  int32_t angle;  // degrees
  int32_t flags;
  double startX, startY, endX, endY;
  Channel group;      // "Gradient", id 5
  Channel points[4];  // Start X, Start Y, End X, End Y
  List colorKeys;     // ColorKey
  List opacityKeys;   // OpacityKey
  Shape* owner;       // null for the painting state's gradient (no channels)
  bool hasChannels;
};

// A zero-filled gradient with empty key lists; null when memory runs out.
Gradient* Gradient_New(Shape* owner);
// Frees the keys, unlinks and frees the channels, frees the record.
void Gradient_Free(Gradient* gradient);
// The group and its four point channels in the owner's object tree.
int Gradient_InitChannels(Gradient* gradient, double time);
ColorKey* Gradient_AddColorKey(Gradient* gradient, double position, const double color[4]);
OpacityKey* Gradient_AddOpacityKey(Gradient* gradient, double position, double opacity);
void Gradient_FreeColorKey(ColorKey* key);
void Gradient_FreeOpacityKey(OpacityKey* key);
// owner set: the copied key groups keep the source's ids.
int Gradient_Copy(const Gradient* source, Gradient* destination, ObjectNode* owner, int keepPoints);
void Gradient_SortKeys(Gradient* gradient);

// The gradient sub-record. Gradient_Read makes the shape's gradient (any
// it had is freed first).
int Gradient_Write(ZevFileInfo* file, const Gradient* gradient);
int Gradient_Read(ZevFileInfo* file, Shape* shape);
