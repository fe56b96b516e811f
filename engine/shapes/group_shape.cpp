/*
 * Draws, hit-tests, measures, saves and bakes a shape whose content is a list of child object
 * nodes. Render and RenderShadow save the global paint state and install the group's attributes
 * into it. They stamp the installed bits onto each child's overrides mask so the child leaves
 * those attributes alone, walk the children from last to first, then restore the state. Measure
 * unions the children's corners into the group's box and re-measures enclosing groups; Update
 * commits that box as the origin. Read, GroupShape_AddChild and GroupShape_MoveToTail keep the
 * channel tree's order in step with the child list.
 */
#include "group_shape.h"

#include <cmath>
#include <initializer_list>

#include "brush_record.h"
#include "brush_tip.h"
#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "gradient_paint.h"
#include "gradient_record.h"
#include "notify.h"
#include "object_node.h"
#include "object_shadow_record.h"
#include "operator.h"
#include "project_elements.h"
#include "project_file.h"
#include "render_driver.h"
#include "zev_timer.h"

namespace {

// Bits cleared on a child's root channel when it is re-parented under the group's root channel.
constexpr uint32_t kChannelLinkFlags = 0x1000 | 0x2000;
constexpr uint32_t kOBJT = MakeTag("OBJT");

// Turns a time into a frame number: NaN and infinities give 0 and out-of-range values saturate, so
// 3e9 gives INT32_MAX, while -7.9 truncates toward zero to -7.
int32_t Trunc32(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// A channel counts as keyed once it has any key; the group's colours, draw mode, strength and
// opacity override children only when keyed.
bool Keyed(const Channel* c) { return Key_First(c) != nullptr; }

// The lists end in sentinel nodes: a node is real only when its succ link (or its pred link, going
// backwards) is non-null, so an empty or null list yields null.
ObjectNode* First(const List* list) {
  return list && list->head && list->head->succ ? reinterpret_cast<ObjectNode*>(list->head) : nullptr;
}
ObjectNode* Last(const List* list) {
  return list && list->tailPred && list->tailPred->pred ? reinterpret_cast<ObjectNode*>(list->tailPred) : nullptr;
}
ObjectNode* Next(const ObjectNode* n) {
  Node* s = n->node.succ;
  return s && s->succ ? reinterpret_cast<ObjectNode*>(s) : nullptr;
}
ObjectNode* Prev(const ObjectNode* n) {
  Node* p = n->node.pred;
  return p && p->pred ? reinterpret_cast<ObjectNode*>(p) : nullptr;
}

// The budget minus the time elapsed since start, clamped at 0: a budget of 50 with 70 elapsed
// gives 0. The 64-bit subtraction cannot overflow.
int32_t Remaining(int32_t budget, ZevTimeStamp start) {
  int64_t left = int64_t(budget) - ElapsedTimeZev(start);
  return left < 0 ? 0 : int32_t(left);
}

// Adds this shape's rotation to that of every ancestor object that has a shape, so 10 inside a
// group of 20 inside one of 30 gives 60; the gradient ramp is oriented by it.
double TotalRotation(const Shape* s) {
  double angle = s->rotation;
  for (ObjectNode* g = s->owner ? s->owner->parent : nullptr; g; g = g->parent)
    if (g->shape) angle += g->shape->rotation;
  return angle;
}

// The brush tip a group lends its children, with what it changes on it.
struct LentTip {
  // Null while nothing is lent, which makes ReturnTip a no-op.
  BrushTip* tip = nullptr;
  // The current tip before lending, put back by ReturnTip only when asked.
  BrushTip* previous = nullptr;
  // Saved because Brush_FitToShape may change these on the shared tip.
  double size = 0, aspect = 0, angle = 0;
};

// Makes the group's brush the current tip and records its size, aspect and angle before fitting
// and building it. The caller must have checked that g->brush is non-null. HitTest passes
// measureOnly as 1.
void LendTip(GroupShape* g, LentTip* lent, int measureOnly) {
  BrushTip* tip = g->brush;
  lent->previous = g_Paint.brushTip;
  g_Paint.brushTip = tip;
  lent->tip = tip;
  lent->size = tip->size;
  lent->aspect = tip->aspect;
  lent->angle = tip->angle;
  if (g->flags & SHAPEF_BRUSH_FOLLOWS) Brush_FitToShape(tip, g);
  Brush_Build(tip, measureOnly);
}

// Frees the tip's masks and puts back its size, aspect and angle. Render and RenderShadow pass
// false, having just restored their saved paint state; HitTest saves no state and passes true.
void ReturnTip(LentTip* lent, bool restoreCurrent) {
  if (!lent->tip) return;
  Brush_FreeMasks(lent->tip);
  lent->tip->size = lent->size;
  lent->tip->aspect = lent->aspect;
  lent->tip->angle = lent->angle;
  if (restoreCurrent) g_Paint.brushTip = lent->previous;
  lent->tip = nullptr;
}

// The gradient is installed only when the colour source is the gradient and no outer group already
// supplied one. Its endpoints are mapped from group space to the world and the ramp is turned by
// the summed rotation.
void InstallGradientAndClone(GroupShape* g, uint32_t* m) {
  const uint32_t own = g->overrides;
  if (!(own & OVERRIDE_GRADIENT) && g->gradient && g->colorSource == COLOR_GRADIENT) {
    double sx = g->gradient->startX, sy = g->gradient->startY, ex = g->gradient->endX, ey = g->gradient->endY;
    Shape_LocalToWorld(g, &sx, &sy);
    Shape_LocalToWorld(g, &ex, &ey);
    Gradient_BuildRamp(g->gradient, sx, sy, ex, ey, TotalRotation(g));
    *m |= OVERRIDE_GRADIENT;
  }
  // Colour sources past the gradient use the clone record, anchored at the group's local origin in
  // world coordinates.
  if (!(own & OVERRIDE_CLONE) && g->cloneSource && g->colorSource > COLOR_GRADIENT) {
    CloneSource_Fetch(g->cloneSource);
    double x = 0, y = 0;
    Shape_LocalToWorld(g, &x, &y);
    CloneSource_Anchor(x, y);
    *m |= OVERRIDE_CLONE;
  }
}

// The group's attributes into the painting state, each unless the group's
// own mask already holds it; returns the bits it installed.
uint32_t InstallAttributes(GroupShape* g, LentTip* lent, bool shadowPass) {
  // Bits an enclosing group already installed; those attributes stay as it set them.
  const uint32_t own = g->overrides;
  uint32_t m = 0;
  InstallGradientAndClone(g, &m);
  // Shadow passes take no colours, edit channel or strength from the group.
  if (!shadowPass) {
    if (!(own & OVERRIDE_FORE_COLOR) && Keyed(&g->values[SHAPECH_FORE_RED])) {
      for (int i = 0; i < 4; ++i) g_Paint.foreColor[i] = g->foreColor[i];
      m |= OVERRIDE_FORE_COLOR;
    }
    if (!(own & OVERRIDE_BACK_COLOR) && Keyed(&g->values[SHAPECH_BACK_RED])) {
      for (int i = 0; i < 4; ++i) g_Paint.backColor[i] = g->backColor[i];
      m |= OVERRIDE_BACK_COLOR;
    }
    // Values 0 to 7 name a channel; 8, which the constructor sets, means no override.
    if (!(own & OVERRIDE_EDIT_CHANNEL) && g->editChannel < 8) {
      g_Paint.editChannel = g->editChannel;
      m |= OVERRIDE_EDIT_CHANNEL;
    }
  }
  if (!(own & OVERRIDE_DRAW_MODE) && Keyed(&g->values[SHAPECH_DRAW_MODE])) {
    g_Paint.preserveAlpha = (g->flags & SHAPEF_PRESERVE_ALPHA) ? 1 : 0;
    // The children's shadow passes paint with the shadow-mask mode.
    if (!shadowPass) DrawMode_Set(Shape_GetDrawMode(g));
    m |= OVERRIDE_DRAW_MODE;
  }
  if (!shadowPass && !(own & OVERRIDE_STRENGTH) && Keyed(&g->values[SHAPECH_STRENGTH])) {
    g_Paint.strength = g->strength;
    m |= OVERRIDE_STRENGTH;
  }
  if (!(own & OVERRIDE_OPACITY) && Keyed(&g->values[SHAPECH_OPACITY])) {
    g_Paint.opacity = g->opacity;
    m |= OVERRIDE_OPACITY;
  }
  // COLOR_NO_OVERRIDE and above leave each child's colour source alone.
  if (!(own & OVERRIDE_COLOR_SOURCE) && g->colorSource < COLOR_NO_OVERRIDE) {
    ColorSource_Set(g->colorSource);
    m |= OVERRIDE_COLOR_SOURCE;
  }
  if (!(own & OVERRIDE_BRUSH) && g->brush) {
    LendTip(g, lent, 0);
    m |= OVERRIDE_BRUSH;
  }
  // The edit channel and preserve-alpha choose the pixel accessors.
  DrawMode_RebuildPipeline();
  // The caller ORs these bits with its own mask before handing it to the children.
  return m;
}

// The keys and value of one channel, where the group's has keys.
void CopyKeyed(const Channel* from, Channel* to, double value, double* target) {
  // An unkeyed source channel leaves the child's keys and value untouched.
  if (!Keyed(from)) return;
  Channel_CopyKeys(from, to);
  *target = value;
}

// Unlinks the child's root channel if it is linked, puts it first under the group's root and
// re-parents it. Does nothing when either channel is null.
void MoveRootChannelToHead(Channel* groupRoot, Channel* root) {
  if (!groupRoot || !root) return;
  if (root->node.succ && root->node.pred) Remove(&root->node);
  AddHead(&groupRoot->children, &root->node);
  root->parent = groupRoot;
  root->flags &= ~kChannelLinkFlags;
}

void KeyChildOperator(ObjectNode* child) {
  if (child->op) Operator_KeyChannels(child->op, child->root);
}

}  // namespace

// A group owns no gradient or clone record of its own.
GroupShape::GroupShape(ObjectNode* node, uint32_t shapeFlags) : Shape(SHAPE_GROUP, node, shapeFlags) {
  NewList(&childList);
  children = &childList;
  Gradient_Free(gradient);
  gradient = nullptr;
  CloneSource_Free(cloneSource);
  cloneSource = nullptr;
  // With no node, no channels are set up, but the no-override values still apply.
  if (!node) {
    colorSource = COLOR_NO_OVERRIDE;
    editChannel = 8;
    return;
  }
  Shape_InitChannels(this, node);
  // Set after channel setup, so the group starts with no colour-source or edit-channel override.
  colorSource = COLOR_NO_OVERRIDE;
  editChannel = 8;
  // A new group overrides nothing.
  for (int which : {SHAPECH_OPACITY, SHAPECH_DRAW_MODE, SHAPECH_STRENGTH, SHAPECH_FORE_RED, SHAPECH_FORE_GREEN,
                    SHAPECH_FORE_BLUE, SHAPECH_BACK_RED, SHAPECH_BACK_GREEN, SHAPECH_BACK_BLUE})
    Channel_FreeKeys(&values[which]);
  node->flags &= ~uint32_t(OBJ_CACHE_VALID);
}

GroupShape::~GroupShape() {
  // Each child is unlinked and detached from its parent before being freed.
  while (Node* n = RemHead(&childList)) {
    auto* child = reinterpret_cast<ObjectNode*>(n);
    n->succ = n->pred = nullptr;
    child->parent = nullptr;
    ObjectNode_Free(child);
  }
  // Cleared before the base teardown so that it does not find the list being destroyed.
  children = nullptr;
  Shape_Destruct(this);
}

Shape* GroupShape_Construct(ObjectNode* node, uint32_t flags) { return new GroupShape(node, flags); }

int GroupShape::Render(int32_t budgetMs, int onlyChanged) {
  // An inactive group draws nothing and counts as success.
  if (!owner || !ObjectNode_IsActive(owner, time)) return 1;
  const ZevTimeStamp start = StartTimerZev();
  Notify_Suspend();
  PaintState saved;
  PaintState_Save(&saved);
  LentTip lent;
  const uint32_t m = InstallAttributes(this, &lent, false);
  int result = 1;
  // Children are drawn from the tail back to the head. With onlyChanged, children flagged neither
  // dirty nor descendant-restored are skipped.
  for (ObjectNode* child = Last(&childList); child; child = Prev(child)) {
    if (onlyChanged && !(child->flags & (OBJ_DIRTY | OBJ_DESCENDANT_RESTORED))) continue;
    // The child sees the outer bits plus those this group installed, and the mask is reset to 0
    // after a successful draw.
    if (child->shape) child->shape->overrides = overrides | m;
    // Each child gets whatever budget is left, so a slow early child shrinks the later ones' time.
    if (!ObjectNode_Render(child, onlyChanged, Remaining(budgetMs, start))) {
      result = 0;
      break;
    }
    if (child->shape) child->shape->overrides = 0;
  }
  PaintState_Restore(&saved);
  Notify_Resume();
  ReturnTip(&lent, false);
  return result;
}

int GroupShape::RenderShadow(int32_t budgetMs) {
  if (!owner || !ObjectNode_IsActive(owner, time)) return 1;
  const ZevTimeStamp start = StartTimerZev();
  Notify_Suspend();
  PaintState saved;
  PaintState_Save(&saved);
  LentTip lent;
  const uint32_t m = InstallAttributes(this, &lent, true);
  // Children are handed this record in place of their own for the pass.
  auto* shadow = static_cast<ObjectShadow*>(objectShadow);
  double shadowScale = 1.0;
  const double keptSX = scaleX, keptSY = scaleY;
  if (shadow) {
    // The group's scale carries the shadow's for the pass.
    shadowScale = shadow->scale;
    // The shadow scale is folded into the group's scale and the record's scale set to 1 for the
    // pass, so it is applied once through the group's matrix. A group scale of 2 with a shadow
    // scale of 0.5 draws the pass at 1.
    scaleX *= shadowScale;
    scaleY *= shadowScale;
    shadow->scale = 1.0;
    Shape_UpdateMatrices(this);
  }
  int result = 1;
  for (ObjectNode* child = Last(&childList); child; child = Prev(child)) {
    Shape* cs = child->shape;
    // Children without a shape have no shadow to draw.
    if (!cs) continue;
    const uint32_t keptOverrides = cs->overrides;
    void* keptShadow = cs->objectShadow;
    const uint32_t keptFlags = child->flags;
    cs->overrides = overrides | m;
    cs->objectShadow = objectShadow;
    // The child takes the group's drop-shadow flag for the pass.
    child->flags = (child->flags & ~uint32_t(OBJ_DROP_SHADOW)) | (owner->flags & OBJ_DROP_SHADOW);
    const int ok = Shadow_RenderObject(child, Remaining(budgetMs, start));
    // The child's own mask, record and flag come back before the failure check, so they are
    // restored even when the loop stops.
    cs->overrides = keptOverrides;
    cs->objectShadow = keptShadow;
    child->flags = (child->flags & ~uint32_t(OBJ_DROP_SHADOW)) | (keptFlags & OBJ_DROP_SHADOW);
    if (!ok) {
      result = 0;
      break;
    }
  }
  // Undoes the scale folding.
  if (shadow) {
    shadow->scale = shadowScale;
    scaleX = keptSX;
    scaleY = keptSY;
    Shape_UpdateMatrices(this);
  }
  PaintState_Restore(&saved);
  Notify_Resume();
  ReturnTip(&lent, false);
  return result;
}

void GroupShape::DrawOutline() {
  Document* doc = owner ? owner->document : nullptr;
  // When the group is the document's current object, each child is made current while its outline
  // draws, and the group is made current again afterwards.
  const bool active = doc && Document_CurrentObject(doc) == owner;
  for (ObjectNode* child = Last(&childList); child; child = Prev(child)) {
    if (!child->shape) continue;
    if (active) Document_SetCurrentObject(doc, child);
    child->shape->DrawOutline();
  }
  if (active) Document_SetCurrentObject(doc, owner);
}

int GroupShape::HitTest(double x, double y) {
  // An inactive group tests against its own box in local coordinates.
  if (!owner || !ObjectNode_IsActive(owner, time)) {
    double lx = x, ly = y;
    Shape_WorldToLocal(this, &lx, &ly);
    return lx >= 0 && lx <= width && ly >= 0 && ly <= height ? 1 : 0;
  }
  LentTip lent;
  uint32_t bit = 0;
  // The brush is built in measure-only mode so that children can hit-test with it.
  if (!(overrides & OVERRIDE_BRUSH) && brush) {
    LendTip(this, &lent, 1);
    bit = OVERRIDE_BRUSH;
  }
  int hit = 0;
  // The search stops at the first child that reports a hit, in the same tail-to-head order as
  // Render.
  for (ObjectNode* child = Last(&childList); child && !hit; child = Prev(child)) {
    if (!child->shape) continue;
    child->shape->overrides = overrides | bit;
    hit = child->shape->HitTest(x, y);
    child->shape->overrides = 0;
  }
  ReturnTip(&lent, true);
  return hit;
}

void GroupShape::Measure() {
  static const double kIdentity[6] = {1, 0, 0, 0, 1, 0};
  // With an identity matrix on the group, the updated child matrices give corners in the group's
  // untransformed space.
  for (int i = 0; i < 6; ++i) toWorld[i] = kIdentity[i];
  GroupShape_UpdateChildMatrices(this);
  double minX = 1e7, minY = 1e7, maxX = -1e7, maxY = -1e7;
  for (ObjectNode* child = First(&childList); child; child = Next(child)) {
    Shape* cs = child->shape;
    // Frame-fill children do not count towards the box.
    if (!cs || cs->kind == SHAPE_FRAME_FILL) continue;
    double c[8];
    Shape_GetCorners(cs, c);
    for (int i = 0; i < 4; ++i) {
      minX = std::fmin(minX, c[2 * i]);
      maxX = std::fmax(maxX, c[2 * i]);
      minY = std::fmin(minY, c[2 * i + 1]);
      maxY = std::fmax(maxY, c[2 * i + 1]);
    }
  }
  // The real matrices are rebuilt before the box is stored.
  Shape_UpdateMatrices(this);
  width = maxX - minX;
  height = maxY - minY;
  // The box is stored offset by the committed origin.
  boundsX = minX + originX;
  boundsY = minY + originY;
  // Enclosing groups re-measure so that their boxes follow this one.
  if (owner && owner->parent && owner->parent->shape) owner->parent->shape->Measure();
}

void GroupShape::Update() {
  // Commits the last measured box as the group's size and origin.
  if (!needsUpdate) return;
  committedWidth = width;
  committedHeight = height;
  originX = boundsX;
  originY = boundsY;
  needsUpdate = 0;
  // Keys the transform and passes it on to the children.
  ChannelChanged(&transformGroup);
  for (ObjectNode* child = First(&childList); child; child = Next(child))
    if (child->shape) Shape_MoveBy(child->shape, committedWidth / 2, committedHeight / 2);
}

void GroupShape::SetTime(double t) {
  Shape_SetTime(this, t);
  Measure();
  // The matrices are built once more now that Measure has set the new box.
  Shape_UpdateMatrices(this);
}

void GroupShape::ChannelChanged(Channel* channel) {
  if (!channel) return;
  Notify_Suspend();
  // The key frame is the current time truncated, so 12.7 keys frame 12.
  const int32_t frame = Trunc32(time);
  // Channels with a range are value channels and are key-tagged at the frame. When one is among
  // the group's five transform channels, the same channel of every child is re-keyed and the
  // child's operator is keyed too.
  if (channel->range) {
    Channel_SetKeyTags(channel, frame, 0);
    for (int which : {SHAPECH_X_POSITION, SHAPECH_Y_POSITION, SHAPECH_X_SCALE, SHAPECH_Y_SCALE, SHAPECH_ROTATION}) {
      if (channel != &values[which]) continue;
      for (ObjectNode* child = First(&childList); child; child = Next(child)) {
        if (child->shape) child->shape->ChannelChanged(&child->shape->values[which]);
        KeyChildOperator(child);
      }
    }
  } else {
    // A channel without a range is a group of channels: its valued children are tagged, and any
    // child that has children of its own recurses.
    for (Channel* c = Channel_FirstChild(channel); c; c = Channel_NextSibling(c)) {
      if (c->range) Channel_SetKeyTags(c, frame, 0);
      if (Channel_FirstChild(c)) ChannelChanged(c);
    }
  }
  // A change to the whole transform group is passed on to every child's transform group.
  if (channel == &transformGroup) {
    for (ObjectNode* child = First(&childList); child; child = Next(child)) {
      if (child->shape) child->shape->ChannelChanged(&child->shape->transformGroup);
      KeyChildOperator(child);
    }
  }
  Notify_Resume();
}

int GroupShape::CopyFrom(Shape* source, int keepIds) {
  Notify_Suspend();
  if (!Shape_CopyFrom(this, source, keepIds)) {
    Notify_Resume();
    return 0;
  }
  const List* from = GroupShape_Children(source);
  // Copies are made from tail to head and each is added at the head, so the copy keeps the
  // source's order. Its root channels end up in the same order as well.
  for (ObjectNode* child = Last(from); child; child = Prev(child)) {
    ObjectNode* copy = ObjectNode_Duplicate(child, keepIds, 0);
    // On failure the children copied so far stay in the list.
    if (!copy) {
      Notify_Resume();
      return 0;
    }
    AddHead(&childList, &copy->node);
    copy->parent = owner;
    if (owner) MoveRootChannelToHead(owner->root, copy->root);
  }
  Notify_Resume();
  return 1;
}

int GroupShape::Write(ZevFileInfo* file) {
  if (!Shape_Write(this, file)) return 0;
  // The child count comes first, then each child as an object chunk.
  if (!File_PutLong(file, List_Entries(&childList))) return 0;
  for (ObjectNode* child = First(&childList); child; child = Next(child))
    if (!Object_Write(file, child)) return 0;
  return 1;
}

int GroupShape::Read(ZevFileInfo* file) {
  if (!Shape_Read(this, file)) return 0;
  int32_t count = 0;
  if (!File_GetLong(file, &count)) return 0;
  // Each child must be a chunk: a raw tag, a length, and a payload padded to an even size. A tag
  // of 0 or a failed header read ends the group early and still returns 1.
  for (int32_t i = 0; i < count; ++i) {
    const int64_t at = SeekFileZev(file, 0, 1);
    uint32_t tag = 0;
    int32_t length = 0;
    if (at < 0 || !File_GetRawLong(file, &tag) || tag == 0) return 1;
    if (!File_GetLong(file, &length)) return 1;
    // A foreign chunk is left unread for the caller: the file is seeked back to its tag.
    if (tag != kOBJT) {
      SeekFileZev(file, at, 0);
      return 1;
    }
    if (length < 0 || !Object_Read(file, this, length)) return 0;
    // Chunk end: the start, plus 8 header bytes, plus the length, plus one pad byte when the
    // length is odd. At 100 with a length of 13 the end is 122.
    const int64_t end = at + 8 + length + (length & 1);
    // If Object_Read stopped short of the end, the file seeks there; a failed seek ends the group.
    if (SeekFileZev(file, 0, 1) != end && SeekFileZev(file, end, 0) != end) return 1;
  }
  return 1;
}

// Children.

void GroupShape_AddChild(Shape* group, ObjectNode* child) {
  List* list = GroupShape_Children(group);
  if (!list || !child) return;
  // Read before inserting, so the first child's box replaces the group's stale one rather than
  // being unioned with it.
  const bool wasEmpty = List_Empty(list);
  // A child still linked elsewhere is unlinked first.
  if (child->node.succ && child->node.pred) Remove(&child->node);
  AddHead(list, &child->node);
  child->parent = group->owner;
  ObjectNode* owner = group->owner;
  if (owner) {
    MoveRootChannelToHead(owner->root, child->root);
    // The group's frame range widens to cover the child's.
    if (child->activity.firstFrame < owner->activity.firstFrame) owner->activity.firstFrame = child->activity.firstFrame;
    if (child->activity.lastFrame > owner->activity.lastFrame) owner->activity.lastFrame = child->activity.lastFrame;
  }
  Shape* cs = child->shape;
  // Frame fills add no box and move nothing.
  if (!cs || cs->kind == SHAPE_FRAME_FILL) return;
  if (cs->flags & SHAPEF_FILLED) group->flags |= SHAPEF_FILLED;
  // The child's corners go from its local space to the world; i == 0 seeds the extremes.
  const double pts[8] = {0, 0, cs->width, 0, cs->width, cs->height, 0, cs->height};
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    double x = pts[2 * i], y = pts[2 * i + 1];
    Shape_LocalToWorld(cs, &x, &y);
    if (i == 0 || x < minX) minX = x;
    if (i == 0 || x > maxX) maxX = x;
    if (i == 0 || y < minY) minY = y;
    if (i == 0 || y > maxY) maxY = y;
  }
  // Later children union with the group's existing box.
  if (!wasEmpty) {
    minX = std::fmin(minX, group->boundsX);
    minY = std::fmin(minY, group->boundsY);
    maxX = std::fmax(maxX, group->boundsX + group->width);
    maxY = std::fmax(maxY, group->boundsY + group->height);
  }
  group->boundsX = minX;
  group->boundsY = minY;
  group->width = maxX - minX;
  group->height = maxY - minY;
  const double oldX = group->positionX, oldY = group->positionY;
  // The group's position is the box centre: a box at (10, 20) of size 100 by 40 gives (60, 40).
  group->positionX = group->boundsX + group->width / 2;
  group->positionY = group->boundsY + group->height / 2;
  // A group not yet updated commits this box at once as its origin and size.
  if (group->needsUpdate) {
    group->committedWidth = group->width;
    group->committedHeight = group->height;
    group->originX = group->boundsX;
    group->originY = group->boundsY;
  }
  // The new child becomes relative to the new centre. Older children move by the old centre minus
  // the new one, so they stay where they were: from (50, 50) to (60, 40) they move by (-10, 10).
  for (ObjectNode* n = First(list); n; n = Next(n)) {
    if (!n->shape) continue;
    if (n == child)
      Shape_MoveBy(n->shape, -group->positionX, -group->positionY);
    else
      Shape_MoveBy(n->shape, oldX - group->positionX, oldY - group->positionY);
  }
  Shape_UpdateMatrices(group);
}

void GroupShape_MoveToTail(Shape* group, ObjectNode* child) {
  List* list = GroupShape_Children(group);
  // Acts only on a direct child of a group that has an owner.
  if (!list || !child || !group->owner || child->parent != group->owner) return;
  ObjectNode* last = Last(list);
  // A child that is already last is left alone.
  if (!last || last == child) return;
  Remove(&child->node);
  AddTail(list, &child->node);
  Channel* root = child->root;
  Channel* after = last->root;
  // The root channel goes right after the previous last child's, so channel order follows list
  // order.
  if (!root || !after || !after->parent) return;
  if (root->node.succ && root->node.pred) Remove(&root->node);
  Insert(&after->parent->children, &root->node, &after->node);
  root->parent = after->parent;
}

// Baking.

void GroupShape_Bake(Shape* group, ObjectNode* copy) {
  Shape* child = copy ? copy->shape : nullptr;
  // Both shapes need their channels made, since keys are copied between them.
  if (!group || !child || !group->channelsMade || !child->channelsMade) return;
  Notify_Suspend();
  // Attributes the group has keyed or set.
  if (Keyed(&group->values[SHAPECH_FORE_RED]))
    for (int i = 0; i < 3; ++i)
      CopyKeyed(&group->values[SHAPECH_FORE_RED + i], &child->values[SHAPECH_FORE_RED + i], group->foreColor[i],
                &child->foreColor[i]);
  // The fore and back colours are copied only when their red channel is keyed, and then only those
  // of the first three components that are themselves keyed.
  if (Keyed(&group->values[SHAPECH_BACK_RED]))
    for (int i = 0; i < 3; ++i)
      CopyKeyed(&group->values[SHAPECH_BACK_RED + i], &child->values[SHAPECH_BACK_RED + i], group->backColor[i],
                &child->backColor[i]);
  // Colour source and edit channel are copied when the group sets them.
  if (group->colorSource < COLOR_NO_OVERRIDE) child->colorSource = group->colorSource;
  if (group->editChannel < 8) child->editChannel = group->editChannel;
  // Draw mode, strength and opacity go over only where keyed.
  CopyKeyed(&group->values[SHAPECH_DRAW_MODE], &child->values[SHAPECH_DRAW_MODE], group->drawMode, &child->drawMode);
  CopyKeyed(&group->values[SHAPECH_STRENGTH], &child->values[SHAPECH_STRENGTH], group->strength, &child->strength);
  CopyKeyed(&group->values[SHAPECH_OPACITY], &child->values[SHAPECH_OPACITY], group->opacity, &child->opacity);

  // Records: a gradient, a drop shadow, a clone source and a brush of the group's.
  if (group->gradient) {
    const int32_t own = child->colorSource;
    // Switching to the gradient source and back keeps the child's colour source. The gradient is
    // copied only if the child then holds a gradient record.
    Shape_SetColorSource(child, COLOR_GRADIENT);
    Shape_SetColorSource(child, own);
    if (child->gradient) Gradient_Copy(group->gradient, child->gradient, nullptr, 1);
  }
  if (group->objectShadow && ObjectShadow_Create(child)) {
    // The copy takes the group's drop-shadow flag, or clears it when the group has no owner.
    copy->flags = (copy->flags & ~uint32_t(OBJ_DROP_SHADOW)) | (group->owner ? group->owner->flags & OBJ_DROP_SHADOW : 0);
    ObjectShadow_Copy(static_cast<const ObjectShadow*>(group->objectShadow), static_cast<ObjectShadow*>(child->objectShadow));
  }
  if (group->cloneSource) {
    const int32_t own = child->colorSource;
    // As with the gradient, the child's colour source is switched and restored around the clone
    // record; the copy happens only if the record is then there.
    Shape_SetColorSource(child, COLOR_RUB_THROUGH);
    Shape_SetColorSource(child, own);
    if (CloneSourceRecord* to = child->cloneSource) {
      const CloneSourceRecord* from = group->cloneSource;
      CloneSource_CopySettings(from, to);
      // Source position keys are copied only when both records have a tree.
      if (from->tree && to->tree) {
        Channel_CopyKeys(&from->sourceXChannel, &to->sourceXChannel);
        Channel_CopyKeys(&from->sourceYChannel, &to->sourceYChannel);
      }
    }
  }
  if (group->brush) {
    // The child's brush is replaced only when the copy succeeds.
    if (BrushTip* tip = Brush_Copy(group->brush)) {
      Brush_Free(child->brush);
      child->brush = tip;
    }
  }

  // The transform at every key time of the child's position.
  const double kept = group->time;
  ObjectNode* groupNode = group->owner;
  ObjectNode* grand = groupNode ? groupNode->parent : nullptr;
  Shape* grandShape = grand ? grand->shape : nullptr;
  // Starting before frame 0 makes Shape_NextKeyTime yield the child's first key; a negative result
  // ends the loop.
  child->SetTime(-10.0);
  for (double t = Shape_NextKeyTime(child); t >= 0; t = Shape_NextKeyTime(child)) {
    group->SetTime(t);
    child->SetTime(t);
    // The child's origin at this key is taken in world space while the group is still its parent,
    // then into the grandparent's space when there is one.
    double ax = 0, ay = 0;
    Shape_LocalToWorld(child, &ax, &ay);
    // From here the child's matrices leave the group out.
    copy->parent = grand;
    if (grandShape) Shape_WorldToLocal(grandShape, &ax, &ay);
    // Recomputes the child under its new parent, then folds in the group's scale and rotation.
    child->SetTime(t);
    Shape_SetScale(child, child->scaleX * group->scaleX, child->scaleY * group->scaleY);
    Shape_SetRotation(child, child->rotation + group->rotation);
    double bx = 0, by = 0;
    Shape_LocalToWorld(child, &bx, &by);
    if (grandShape) Shape_WorldToLocal(grandShape, &bx, &by);
    // Shifts the position so the origin lands where it was: if it moved from (30, 40) to (35, 38),
    // the position changes by (-5, +2).
    Shape_SetPosition(child, child->positionX - (bx - ax), child->positionY - (by - ay));
    // Put back so the next key measures under the group again.
    copy->parent = groupNode;
  }
  // The copy leaves the group for its grandparent.
  copy->parent = grand;
  // Gradient points re-expressed in the child's space at each of their keys.
  if (group->gradient && child->gradient && child->gradient->hasChannels) {
    for (Key* k = Key_First(&child->gradient->points[0]); k; k = Key_Next(k)) {
      const double t = k->frame;
      group->SetTime(t);
      child->SetTime(t);
      double sx = group->gradient->startX, sy = group->gradient->startY;
      double ex = group->gradient->endX, ey = group->gradient->endY;
      Shape_LocalToWorld(group, &sx, &sy);
      Shape_LocalToWorld(group, &ex, &ey);
      Shape_WorldToLocal(child, &sx, &sy);
      Shape_WorldToLocal(child, &ex, &ey);
      Shape_SetGradientPoints(child, sx, sy, ex, ey);
    }
  }
  group->SetTime(kept);
  child->SetTime(kept);
  Notify_Resume();
}
