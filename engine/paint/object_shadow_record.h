// Drop shadows as records: a shape's shadow colour, opacity, distance,
// direction, softness and scale with their channels, and the drop-shadow
// sub-record of a shape's project record. Drawing the shadow belongs to
// drop-shadow painting (object_shadow_paint.h).
#pragma once
#include <cstdint>

#include "channel.h"
#include "zev_file.h"

class Shape;

struct ObjectShadow {
  Channel group;       // "Drop Shadow", id 48
  Channel colorGroup;  // "Color", id 49
  Channel red, green, blue;
  Channel opacityChannel, distanceChannel, directionChannel, softnessChannel, scaleChannel;
  double color[4];  // red, green, blue, one more (1.0)
  double opacity;
  double distance;   // pixels
  double direction;  // radians
  double softness;
  double scale;
};

// 1 when the shape has (or now has) a drop shadow; 0 for selection objects,
// shapes that cast none (flag 0x400) and when memory runs out.
int ObjectShadow_Create(Shape* shape);
// Unlinks and frees the channels, then the record; the shape has none after.
void ObjectShadow_Free(Shape* shape);
int ObjectShadow_Copy(const ObjectShadow* source, ObjectShadow* destination);

// The drop-shadow sub-record: a long, 1 when the shape has a shadow (its
// values travel in the channel records).
int ObjectShadow_Write(ZevFileInfo* file, int hasShadow);
int ObjectShadow_Read(ZevFileInfo* file, Shape* shape);
