/*
 * Builds, frees, copies, reads and writes a shape's drop-shadow record. Creation allocates a
 * zeroed ObjectShadow, gives it start values and then builds its channel tree. The tree is a group
 * channel under the shape's node, a colour subgroup holding three colour channels, and five value
 * channels in the group, each bound to the double it edits. Free unlinks and frees that tree
 * before the record, and Copy copies values, then keys channel by channel.
 */
#include "object_shadow_record.h"

#include <cmath>

#include "engine.h"
#include "object_node.h"
#include "project_elements.h"
#include "project_file.h"
#include "shape.h"
#include "zev_memory.h"

namespace {
// Channel ranges from lo to hi, shown with two decimals at display scale 1 and stepped by 1 or 10.
ChannelRange MakeRange(double lo, double hi) {
  ChannelRange r = {};
  r.minimum = lo;
  r.maximum = hi;
  r.decimals = 2;
  r.displayScale1 = r.displayScale2 = 1.0;
  r.smallStep = 1.0;
  r.largeStep = 10.0;
  return r;
}
// The softness channel's range: from 0, with 1e30 as its upper bound.
ChannelRange g_lengthRange = MakeRange(0.0, 1e30);
}  // namespace

int ObjectShadow_Create(Shape* shape) {
  if (!shape) return 0;
  // A shape that already has a record keeps it and reports success, so a repeated call builds no
  // second channel tree.
  if (shape->objectShadow) return 1;
  ObjectNode* node = shape->owner;
  if ((node && (node->flags & OBJ_SELECTION)) || (shape->flags & SHAPEF_NO_SHADOW)) return 0;
  auto* s = static_cast<ObjectShadow*>(AllocMemoryZev(sizeof(ObjectShadow), MEMF_CLEAR));
  if (!s) return 0;
  s->color[3] = 1.0;
  s->opacity = 0.5;
  s->distance = 20.0;
  s->direction = 5.497787143782138;
  s->softness = 0.0;
  s->scale = 1.0;
  double t = shape->time;
  // The shape's time, truncated toward zero, is the frame the new channels start at; a value that
  // is not finite or reaches 2e9 in size becomes 0, so the int32 conversion cannot overflow.
  // Example: 12.7 gives 12, -3.5 gives -3.
  int32_t frame = std::isfinite(t) && std::fabs(t) < 2e9 ? int32_t(t) : 0;
  // Bit 0x1000 of the engine's keyframing defaults decides whether every channel made below is
  // animatable.
  int animatable = (g_Engine.keyframingDefaults & 0x1000) != 0;
  ChannelGroup_NewById(&s->group, nullptr, 9045);
  s->group.id = CHID_DROP_SHADOW;
  // The group's visibility switch is the object's drop-shadow flag: a
  // channel state that hides it switches the shadow off.
  s->group.flags |= CHANNEL_VISIBILITY;
  Channel_SetOwner(&s->group, node, OWNER_OBJECT_PARAMETER);
  if (node && node->root) Shape_InsertChannelGroup(node->root, &s->group);
  ChannelGroup_NewById(&s->colorGroup, &s->group, 9046);
  s->colorGroup.id = CHID_SHADOW_COLOR;
  Channel_SetOwner(&s->colorGroup, node, OWNER_OBJECT_PARAMETER);
  Channel* colors[3] = {&s->red, &s->green, &s->blue};
  static const uint32_t colorFlags[3] = {0x24000, 0x28000, 0x30000};
  for (int i = 0; i < 3; ++i) {
    Channel_NewById(colors[i], &s->colorGroup, 9047 + uint32_t(i), &s->color[i], &g_ShapeRangeUnit, animatable, frame);
    colors[i]->id = CHID_SHADOW_RED + uint32_t(i);
    colors[i]->flags |= colorFlags[i];
    Channel_SetOwner(colors[i], node, OWNER_OBJECT_PARAMETER);
  }
  struct Value {
    Channel* channel;
    uint32_t catalog, id;
    double* value;
    ChannelRange* range;
  } values[] = {
      {&s->opacityChannel, 9050, CHID_SHADOW_OPACITY, &s->opacity, &g_ShapeRangeUnit},
      {&s->distanceChannel, 9051, CHID_SHADOW_DISTANCE, &s->distance, &g_ShapeRangePosition},
      {&s->directionChannel, 9052, CHID_SHADOW_DIRECTION, &s->direction, &g_ShapeRangeAngle},
      {&s->softnessChannel, 9053, CHID_SHADOW_SOFTNESS, &s->softness, &g_lengthRange},
      {&s->scaleChannel, 9054, CHID_SHADOW_SCALE, &s->scale, &g_ShapeRangeScale},
  };
  for (const Value& v : values) {
    Channel_NewById(v.channel, &s->group, v.catalog, v.value, v.range, animatable, frame);
    v.channel->id = v.id;
    Channel_SetOwner(v.channel, node, OWNER_OBJECT_PARAMETER);
  }
  shape->objectShadow = s;
  return 1;
}

void ObjectShadow_Free(Shape* shape) {
  auto* s = shape ? static_cast<ObjectShadow*>(shape->objectShadow) : nullptr;
  if (!s) return;
  // Only a group with a parent is removed from its list before the tree is freed.
  if (s->group.parent) Remove(&s->group.node);
  Channel_FreeTree(&s->group);
  FreeMemoryZev(s);
  shape->objectShadow = nullptr;
}

int ObjectShadow_Copy(const ObjectShadow* from, ObjectShadow* to) {
  if (!from || !to) return 0;
  for (int i = 0; i < 4; ++i) to->color[i] = from->color[i];
  to->opacity = from->opacity;
  to->distance = from->distance;
  to->direction = from->direction;
  to->softness = from->softness;
  to->scale = from->scale;
  // Both tables must list the channels in the same order, since keys go from a[i] to b[i]; the
  // first failing copy returns 0 with the earlier channels already copied.
  const Channel* a[] = {&from->group, &from->colorGroup, &from->red, &from->green, &from->blue,
                        &from->opacityChannel, &from->distanceChannel, &from->directionChannel,
                        &from->softnessChannel, &from->scaleChannel};
  Channel* b[] = {&to->group, &to->colorGroup, &to->red, &to->green, &to->blue,
                  &to->opacityChannel, &to->distanceChannel, &to->directionChannel,
                  &to->softnessChannel, &to->scaleChannel};
  for (int i = 0; i < 10; ++i)
    if (!Channel_CopyKeys(a[i], b[i])) return 0;
  return 1;
}

int ObjectShadow_Write(ZevFileInfo* file, int hasShadow) { return File_PutLong(file, hasShadow ? 1 : 0); }

int ObjectShadow_Read(ZevFileInfo* file, Shape* shape) {
  if (!file || !shape) return 0;
  // Projects older than 2.5 carry no drop-shadow sub-record: nothing is read and the call
  // succeeds.
  if (!ProjectVersion_AtLeast(2, 5)) return 1;
  int32_t has = 0;
  if (!File_GetLong(file, &has)) return 0;
  // A shape that casts no shadow reads the flag and stays without one.
  if (has) ObjectShadow_Create(shape);
  return 1;
}
