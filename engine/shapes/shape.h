// The drawable part of an object. Shape is the abstract base of the eight
// shape kinds: it carries the animatable transform and the matrices made
// from it, the paint attributes every kind installs before it draws, the
// effect stack, the channels all animated values are keyed through, and the
// base part of the "SHAP" record. The project reader, object duplication and
// the frame renderer reach every kind through its virtual operations, and
// groups also through the group calls (group_shape.h). A kind whose
// constructor was removed has none, and an object that names it is left
// out of the project like one of an unknown kind.
#pragma once
#include <cstdint>

#include "channel.h"
#include "paint_state.h"
#include "utilities.h"
#include "zev_file.h"
#include "zev_list.h"
#include "zev_rect.h"

struct ObjectNode;
struct Gradient;
struct CloneSourceRecord;
struct ObjectShadow;
struct BrushTip;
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
  SHAPEF_ANTI_ALIAS = 0x1,
  SHAPEF_FILLED = 0x2,
  SHAPEF_CLOSED = 0x4,
  SHAPEF_DABBED = 0x8,
  SHAPEF_FLOOD_FILL = 0x10,
  SHAPEF_FRAME_FILL = 0x20,
  SHAPEF_SOLID_ONLY = 0x40,
  SHAPEF_SELECT_ADD = 0x80,
  SHAPEF_SELECT_SUBTRACT = 0x100,
  SHAPEF_SELECT_INTERSECT = 0x200,
  SHAPEF_NO_SHADOW = 0x400,
  SHAPEF_PRESSURE_MASK = 0xF0000,
  SHAPEF_BRUSH_FOLLOWS = 0x100000,
  SHAPEF_PRESERVE_ALPHA = 0x200000,
};

// Attributes an enclosing group or effect layer has installed already; the
// shape leaves them as they are.
enum OverrideMask : uint32_t {
  OVERRIDE_FORE_COLOR = 0x1,
  OVERRIDE_BACK_COLOR = 0x2,
  OVERRIDE_COLOR_SOURCE = 0x4,
  OVERRIDE_OPACITY = 0x8,
  OVERRIDE_DRAW_MODE = 0x10,
  OVERRIDE_STRENGTH = 0x20,
  OVERRIDE_GRADIENT = 0x40,
  OVERRIDE_CLONE = 0x80,
  OVERRIDE_BRUSH = 0x100,
  OVERRIDE_EDIT_CHANNEL = 0x200,
};

// Channel flag that hides a channel from editing views.
enum : uint32_t { CHANNEL_HIDDEN = 0x8 };

// Bits of the engine's keyframing defaults: which new channels are animated.
enum KeyframingDefault : uint32_t {
  KEYDEF_TRANSLATION = 0x1,
  KEYDEF_SCALE = 0x2,
  KEYDEF_ROTATION = 0x4,
  KEYDEF_PIVOT = 0x8,
  KEYDEF_COLOR = 0x10,
  KEYDEF_OPACITY = 0x20,
  KEYDEF_DRAW_MODE = 0x40,
  KEYDEF_GRADIENT_DIRECTION = 0x80,
  KEYDEF_GRADIENT_TAGS = 0x100,
  KEYDEF_CLONE_SOURCE = 0x200,
  KEYDEF_EFFECTS = 0x400,
  KEYDEF_CONTROL_POINTS = 0x800,
  KEYDEF_DROP_SHADOW = 0x1000,
};

// The sixteen value channels of every shape, in their order.
enum ShapeValueChannel : int32_t {
  SHAPECH_X_POSITION = 0,
  SHAPECH_Y_POSITION,
  SHAPECH_X_SCALE,
  SHAPECH_Y_SCALE,
  SHAPECH_ROTATION,
  SHAPECH_PIVOT_X,
  SHAPECH_PIVOT_Y,
  SHAPECH_FORE_RED,
  SHAPECH_FORE_GREEN,
  SHAPECH_FORE_BLUE,
  SHAPECH_BACK_RED,
  SHAPECH_BACK_GREEN,
  SHAPECH_BACK_BLUE,
  SHAPECH_OPACITY,
  SHAPECH_DRAW_MODE,
  SHAPECH_STRENGTH,
  SHAPECH_COUNT,
};

// The ranges of shape channels (shared with the records shapes own).
extern ChannelRange g_ShapeRangePosition;
extern ChannelRange g_ShapeRangeScale;
extern ChannelRange g_ShapeRangeAngle;
extern ChannelRange g_ShapeRangeUnit;
extern ChannelRange g_ShapeRangeDrawMode;

// One entry of a shape's effect stack.
struct EffectStackNode {
  Node node;
  uint32_t flags;      // bit 0: enabled
  Operator* effect;    // an effect operator, owned
};
enum : uint32_t { EFFECT_NODE_ENABLED = 1 };

enum : int32_t {
  SHAPE_MAX_EFFECTS = 1024,  // effect records a shape record may hold
};

class Shape : public EngineAllocated {
 public:
  // A shape is made in one allocation with the first keys of its sixteen
  // value channels, which it holds in firstKeys until its channels take them.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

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
  virtual void ChannelChanged(Channel* channel);
  virtual void PointChannelChanged(int32_t) {}
  virtual void GetPointChannels(int32_t, Channel** out[6]);
  virtual void Measure() {}
  virtual ~Shape();

  int32_t kind = 0;             // ShapeKind
  ObjectNode* owner = nullptr;
  uint32_t flags = 0;           // ShapeFlags
  uint32_t overrides = 0;       // OverrideMask
  double width = 0, height = 0;  // local bounding box, from Measure
  double committedWidth = 0, committedHeight = 0;  // at the last Update; stored
  double boundsX = 0, boundsY = 0;                  // local bounding-box minimum
  double originX = 0, originY = 0;  // local vectors are measured from here; stored
  double cloneRefX = 0, cloneRefY = 0;  // where a clone source is anchored; stored
  int32_t needsUpdate = 1;
  // The channel records and first keys below start as the zero-filled heap
  // gives them (see EngineAllocated): a shape is a few kilobytes, nearly all
  // of it these records, and zeroing them a second time in the constructor
  // cost a tenth of a project read.
  Channel transformGroup;
  Channel foreColorGroup;
  Channel backColorGroup;
  Channel pivotGroup;
  double toWorld[6] = {1, 0, 0, 0, 1, 0};  // m00 m01 m02 m10 m11 m12
  double toLocal[6] = {1, 0, 0, 0, 1, 0};
  Gradient* gradient = nullptr;
  CloneSourceRecord* cloneSource = nullptr;
  // The drop shadow (an ObjectShadow), null when the shape has none. Kinds
  // that draw their own stand-in shadow may point it elsewhere; only
  // Shape_Destruct frees it.
  void* objectShadow = nullptr;
  double opacity = 1.0;
  double drawMode = 1.0;        // used truncated
  double strength = 1.0;
  int32_t editChannel = 1;
  int32_t colorSource = 1;
  double foreColor[4] = {1, 1, 1, 1};
  double backColor[4] = {0, 0, 0, 1};
  BrushTip* brush = nullptr;
  List effects;                 // EffectStackNode entries, applied in order
  Channel values[SHAPECH_COUNT];
  Channel* effectsChannel = nullptr;  // "Effects", while the stack is not empty
  double time = 0.0;            // frames
  double positionX = 0, positionY = 0;
  double scaleX = 1, scaleY = 1;
  double rotation = 0;          // radians
  double pivotX = 0, pivotY = 0;
  double pixelAspect = 1.0;
  List* children = nullptr;     // a group's child objects, null for other kinds
  int32_t channelsMade = 0;     // Shape_InitChannels ran
  void* firstKeys[SHAPECH_COUNT];  // made with the shape; the channels' once channelsMade

 protected:
  // Shape_Construct, the kind, the link with the node and the flags.
  Shape(int32_t shapeKind, ObjectNode* node, uint32_t shapeFlags);
};

// Makes a shape of kind for the node (the kind's constructor, which links
// it into the node). Null for a kind outside 0..7, a kind without a
// constructor, or when memory runs out.
typedef Shape* (*ShapeConstructor)(ObjectNode* node, uint32_t flags);
Shape* Shape_New(int32_t kind, ObjectNode* node, uint32_t flags);
// Installs (or, with null, removes) the constructor of a kind.
void Shape_SetConstructor(int32_t kind, ShapeConstructor constructor);

void Shape_Construct(Shape* shape);
void Shape_InitChannels(Shape* shape, ObjectNode* node);
// Frees what the shape owns apart from its channels (gradient, clone
// source, drop shadow, brush tip); every kind's destructor calls it.
void Shape_Destruct(Shape* shape);
int Shape_CopyFrom(Shape* shape, Shape* source, int keepIds);
int Shape_Write(Shape* shape, ZevFileInfo* file);
int Shape_Read(Shape* shape, ZevFileInfo* file);
void Shape_SetTime(Shape* shape, double t);
void Shape_ChannelChanged(Shape* shape, Channel* channel);
void ChannelTree_Evaluate(Channel* channel, double t);
// The tree this thread evaluated last and the largest id in it (its root's
// among them), forgotten once answered (a null root after that): a reader
// that has just set an object's time takes the id from here rather than
// walking the object's channels again.
void ChannelTree_TakeLastEvaluated(const Channel** root, uint32_t* largestId);

double Shape_GetTime(const Shape* shape);
void Shape_GetPosition(const Shape* shape, double* x, double* y);
void Shape_SetPosition(Shape* shape, double x, double y);
void Shape_MoveBy(Shape* shape, double dx, double dy);
void Shape_GetScale(const Shape* shape, double* sx, double* sy);
void Shape_SetScale(Shape* shape, double sx, double sy);
double Shape_GetRotation(const Shape* shape);
void Shape_SetRotation(Shape* shape, double radians);
void Shape_GetPivotReference(const Shape* shape, double* x, double* y);

int32_t Shape_GetDrawMode(const Shape* shape);
int32_t Shape_GetEditChannel(const Shape* shape);
int32_t Shape_GetColorSource(const Shape* shape);
void Shape_SetColorSource(Shape* shape, int32_t source);
void Shape_GetGradientPoints(const Shape* shape, double* sx, double* sy, double* ex, double* ey);
void Shape_SetGradientPoints(Shape* shape, double sx, double sy, double ex, double ey);
double Shape_NextKeyTime(const Shape* shape);

void Shape_UpdateMatrices(Shape* shape);
void Shape_LocalToWorld(const Shape* shape, double* x, double* y);
void Shape_WorldToLocal(const Shape* shape, double* x, double* y);
// (min, min), (max, min), (max, max), (min, max) of the local box in frame
// pixels: x0, y0, x1, y1, ...
void Shape_GetCorners(const Shape* shape, double corners[8]);

int Shape_HasEnabledEffects(const Shape* shape);
void Shape_FreeEffects(Shape* shape);

// The frame around every kind's drawing. Begin returns 0 when there is
// nothing to draw (the object is not active): the kind then returns 1 and
// does not call End. Otherwise the painting state holds the shape's
// attributes until Shape_EndRender puts the previous state back.
struct ShapeRenderFrame {
  PaintState saved;
  BrushTip* tip;  // installed by the frame, null when none
  double tipSize, tipAspect, tipAngle;
};
// anchorClone 0: the clone source is only fetched (strokes anchor it at
// their first dab).
int Shape_InstallAttributes(Shape* shape, ShapeRenderFrame* frame, int anchorClone = 1);
void Shape_EndRender(Shape* shape, ShapeRenderFrame* frame);
// The frame's brush-tip step alone: the shape's tip becomes the current
// one (unless a group lends its own), fitted and built; Shape_EndRender
// puts its size, aspect and angle back.
void Shape_InstallTip(Shape* shape, ShapeRenderFrame* frame);
// Parts of the frame that the fill kinds use on their own: the selection
// modes of a selection object, and the attribute install proper (colours,
// opacity, edit channel, colour source, draw mode, strength).
void Shape_PrepareSelection(Shape* shape);
void Shape_InstallPaintAttributes(Shape* shape);
// The drop-shadow frame of the outline kinds (the kind builds and draws
// its outline in between). Begin: 1 ready to draw, 0 nothing to draw (the
// kind returns 1), -1 failure (the kind returns 0).
struct ShapeShadowFrame {
  ShapeRenderFrame render;
  double positionX, positionY, scaleX, scaleY;
};
int Shape_BeginShadow(Shape* shape, ShapeShadowFrame* frame, int anchorClone = 1);
void Shape_EndShadow(Shape* shape, ShapeShadowFrame* frame, int drawn);
// The kind could not build its outline after Shape_BeginShadow.
void Shape_AbortShadow(Shape* shape, ShapeShadowFrame* frame);

// The drop-shadow visibility switch of an object (the channel hook): sets
// or clears the object's drop-shadow flag; 0 when its shape has no shadow.
int Shape_SetShadowVisible(void* object, int visible);

// Puts a channel group into an object root after its last group child (or
// first): where the gradient, clone, shadow and effect groups go.
void Shape_InsertChannelGroup(Channel* root, Channel* group);
// The current document's clip pixel aspect, 1.0 without one.
double Shape_ClipAspect();

// Group shapes: the child list (null for other kinds), and the children's
// matrices after the group's changed.
List* GroupShape_Children(const Shape* shape);
void GroupShape_UpdateChildMatrices(Shape* group);
