// The drawable part of an object. Shape is the abstract base of the eight
// shape kinds; the project reader, object duplication and the frame renderer
// reach every kind only through its virtual operations. A kind that is not
// part of this build has no constructor, and an object that names it is left
// out of the project like one of an unknown kind.
#pragma once
#include <cstdint>

#include "utilities.h"
#include "zev_file.h"
#include "zev_list.h"
#include "zev_rect.h"

struct BrushTip;
struct Channel;
struct CloneSourceRecord;
struct Gradient;
struct ObjectNode;
struct ObjectShadow;
class Operator;

enum ShapeKind : int32_t {
  SHAPE_PATH = 0,
  SHAPE_BRUSH_STROKE = 1,
  SHAPE_FLOOD_FILL = 2,
  SHAPE_IMAGE = 3,
  SHAPE_GROUP = 4,
  SHAPE_GLYPH = 5,
  SHAPE_FRAME_FILL = 6,
  SHAPE_ERASER = 7,
  SHAPE_KIND_COUNT = 8,
};

enum ShapeFlags : uint32_t {
  SHAPEF_NO_SHADOW = 0x400,
  SHAPEF_PRESERVE_ALPHA = 0x200000,
};

// Attributes an enclosing group or effect layer has installed already.
enum OverrideMask : uint32_t {
  OVERRIDE_DRAW_MODE = 0x10,
  OVERRIDE_EDIT_CHANNEL = 0x200,
};

// One entry of a shape's effect stack.
struct EffectStackNode {
  Node node;
  uint32_t flags;      // bit 0: enabled
  Operator* effect;    // an effect operator, owned
};
enum : uint32_t { EFFECT_NODE_ENABLED = 1 };

class Shape : public EngineAllocated {
 public:
  // Slots in their fixed order.
  virtual void Destroy(int flags);  // bit 0 frees the memory
  virtual int Render(int32_t budgetMs, int onlyFlagged) = 0;
  virtual int RenderShadow(int32_t budgetMs) = 0;
  virtual void DrawOutline() {}
  virtual void Update() {}
  virtual int32_t GetPointCount() { return 0; }
  virtual void GetPoint(int32_t, double* x, double* y);
  virtual void SetPoint(int32_t, double, double) {}
  virtual int32_t GetPointType(int32_t) { return 1; }
  virtual void SetPointType(int32_t, int32_t) {}
  virtual void GetTangentHandles(int32_t, double* a, double* b, double* c, double* d);
  virtual void SetTangentHandles(int32_t, double, double, double, double) {}
  virtual void SelectPoint(int32_t, int) {}
  virtual void DrawPointHandle(int32_t, int32_t) {}
  virtual int IsPointSelected(int32_t) { return 0; }
  virtual void DeletePointKey(int32_t, double) {}
  virtual int HitTest(double, double) { return 0; }
  virtual int CopyFrom(Shape* source, int keepIds) = 0;
  virtual int Write(ZevFileInfo* file) = 0;  // starts with the shape flags
  virtual int Read(ZevFileInfo* file) = 0;   // starts after the shape flags
  virtual void SetTime(double t);
  virtual void ChannelChanged(Channel*) {}
  virtual void PointChannelChanged(int32_t) {}
  virtual void GetPointChannels(int32_t, Channel** out[6]);
  virtual void Measure() {}
  virtual ~Shape();

  int32_t kind = 0;             // ShapeKind
  ObjectNode* owner = nullptr;
  uint32_t flags = 0;           // ShapeFlags
  uint32_t overrides = 0;       // OverrideMask
  ObjectShadow* objectShadow = nullptr;  // the drop shadow, null when the shape has none
  Gradient* gradient = nullptr;          // colour source 2
  CloneSourceRecord* cloneSource = nullptr;  // colour sources 3 to 5
  BrushTip* brush = nullptr;
  double drawMode = 1.0;        // used truncated
  int32_t editChannel = 1;
  int32_t colorSource = 1;
  List effects;                 // EffectStackNode entries, applied in order
  List* children = nullptr;     // a group's child objects, null for other kinds
  double time = 0.0;

 protected:
  Shape(int32_t shapeKind, ObjectNode* node, uint32_t shapeFlags);
};

// Makes a shape of kind for the node (the kind's constructor, which links
// it into the node). Null for a kind outside 0..7, a kind not in this build,
// or when memory runs out.
typedef Shape* (*ShapeConstructor)(ObjectNode* node, uint32_t flags);
Shape* Shape_New(int32_t kind, ObjectNode* node, uint32_t flags);
// Installs (or, with null, removes) the constructor of a kind.
void Shape_SetConstructor(int32_t kind, ShapeConstructor constructor);

int32_t Shape_GetDrawMode(const Shape* shape);
int32_t Shape_GetEditChannel(const Shape* shape);
int32_t Shape_GetColorSource(const Shape* shape);
void Shape_SetColorSource(Shape* shape, int32_t source);
int Shape_HasEnabledEffects(const Shape* shape);
void Shape_FreeEffects(Shape* shape);

// The value ranges of the shape's channels (and of the records shapes own).
struct ChannelRange;
extern ChannelRange g_ShapeRangePosition;  // -1e30..1e30
extern ChannelRange g_ShapeRangeScale;     // -1e30..1e30
extern ChannelRange g_ShapeRangeAngle;     // radians, shown in degrees
extern ChannelRange g_ShapeRangeUnit;      // 0..1
extern ChannelRange g_ShapeRangeDrawMode;  // 1..38
// Puts a channel group among an object root's children, right after the
// last child that is a group (first when there is none).
void Shape_InsertChannelGroup(Channel* root, Channel* group);

// Group shapes: the child list, and adding a child object at its end.
List* GroupShape_Children(const Shape* shape);
void GroupShape_AddChild(Shape* group, ObjectNode* child);
void GroupShape_MoveToTail(Shape* group, ObjectNode* child);
