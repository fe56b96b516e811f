// One effect instance as the engine sees it: the adapter base that every
// plug-in kind derives from, its parameters bound to animation channels, the
// shared reset, panel commands and preview.
#pragma once
#include <cstdint>

#include "channel.h"
#include "document.h"
#include "effect_module.h"
#include "effect_registry.h"
#include "utilities.h"
#include "zevlib.h"

struct ObjectNode;
struct EffectStackNode;
class Operator;

enum AdapterFlags : uint32_t {
  ADAPTER_NEEDS_RENDER = 0x1,
  ADAPTER_DISABLED = 0x2,
  ADAPTER_CREATED = 0x4,
  ADAPTER_RENDERING = 0x8,
  ADAPTER_OWN_PANEL = 0x800,
  ADAPTER_IN_PLACE = 0x1000,
  ADAPTER_WHOLE_IMAGE = 0x2000,
  ADAPTER_STATIC = 0x4000,
  ADAPTER_HOT = 0x8000,
  ADAPTER_SELECTION = 0x20000,
  ADAPTER_HAS_DIALOG = 0x40000,
};

enum EffectParameterFlags : uint32_t {
  PARAM_FIRST = 0x1,
  PARAM_COMPONENT = 0x2,
  PARAM_SLIDER = 0x4,
  PARAM_NEW_PAGE = 0x8,
  PARAM_FLAG_10 = 0x10,
};

class EffectAdapter;

struct EffectParameter {
  Node node;
  int32_t type;            // EffectParameterType
  uint32_t flags;          // EffectParameterFlags
  double softMin, softMax;
  int32_t customWidth, customHeight;
  int32_t id;              // 1, 2, ... in registration order; 0 none
  EffectAdapter* adapter;
  ZevItem* gadget;
  ZevItem* gadget2;
  Channel* channel;        // null for labels, buttons, custom controls, file names, previews
  TagItem* tags;           // copy of every tag
  TagItem* keptTags;       // the tags after PTAG_GADGET_TAGS
  char* name;              // owned; the channel's name when there is a channel
  void* pluginData;        // After Effects parameter definition
  double ownValue;         // used when the value pointer was 1
  char* fileName;          // FileName buffer (the module's)
  void (*callback)(EffectRecord* record, void* value);
};

class EffectAdapter : public EngineAllocated {
 public:
  // Slots in their fixed order.
  virtual int Load(void* mainEntry) = 0;
  virtual void Unload() = 0;
  virtual int FrameSetup(ZevBitmap* source, ZevBitmap* destination, ZevBitmap* mask, ZevGBuffer** gbuffers,
                         const ZevRect* area) = 0;
  virtual int Render(const ZevRect* band) = 0;
  virtual int FrameSetdown(int unused) = 0;
  virtual int About() = 0;
  virtual int Dialog() = 0;
  virtual int ShowPanel() = 0;
  virtual int RefreshPanel(int renderPreview) = 0;
  virtual double Weight() = 0;
  virtual int Query(int32_t code, int32_t* value) = 0;
  virtual ~EffectAdapter();

  EffectAdapter();

  int32_t kind = 0;        // EffectKind
  uint32_t flags = 0;      // AdapterFlags
  int32_t panelX = -1, panelY = -1;
  List parameters;         // EffectParameter
  int32_t parameterCounter = 0;
  Channel group;           // the parameter group of an effect in a stack
  // Where the parameters live: &group, or the root channel of a whole-frame
  // effect object, which takes the group's place. Its id is the link id.
  Channel* paramGroup = &group;
  char* groupName = nullptr;  // owned
  RenderSettings* settings = nullptr;
  EffectEntry* entry = nullptr;
  int32_t passIndex = 0;
  const char* passPath = "h";
  ZevPanel* panel = nullptr;
  int32_t panelPage = 0;      // the page the generic panel shows
  int32_t pageCount = 0;      // its pages
  void* replacedHook = nullptr;      // an own panel's event hook, called by ours
  void* replacedHookUser = nullptr;
  ZevItem* previewGadget = nullptr;
  ZevBitmap* previewSource = nullptr;
  ZevBitmap* previewMask = nullptr;
  ZevGBuffer* previewGBuffers[8] = {};
  ZevRect previewRect = {};
  double previewScale = 0.0;
  int32_t previewing = 0;
  double currentTime = 0.0, firstFrame = 0.0, zero = 0.0, frameCount = 0.0;
  ObjectNode* object = nullptr;
  Operator* effectOperator = nullptr;
  EffectStackNode* stackNode = nullptr;
};

// Unload, parameters, the parameter group's tree, the library idled, the
// adapter freed.
void EffectAdapter_Free(EffectAdapter* adapter);

EffectParameter* AddEffectParameter(EffectAdapter* adapter, uint32_t type, void* value, const char* name,
                                    const TagItem* tags);
// Tag/value pairs (pointer-sized words) ended by 0.
EffectParameter* EffectAdapter_AddParameter(EffectAdapter* adapter, uint32_t type, void* value, const char* name, ...);
EffectParameter* EffectAdapter_FindParameter(EffectAdapter* adapter, const void* value);
void EffectParameter_Free(EffectParameter* parameter);
// A custom-control gadget's message: the parameter, the message (of the
// gadget protocol: 104-106 draw, 107 release, 108 press, 109 drag), the
// pointer in window coordinates, the gadget's box in its panel and the
// panel's offsets in the window.
struct CustomGadgetEvent {
  EffectParameter* parameter;
  int32_t message;
  int32_t mouseX, mouseY;
  ZevRect box;
  int32_t panelX, panelY;
};
// The gadget handler of CustomControl parameters: forwards a
// CustomGadgetEvent to the adapter of an After Effects plug-in; answers 1.
int CustomControl_Gadget(void* event);
// The gadget class of CustomControl rows on the generic panel: each message
// becomes a CustomGadgetEvent for CustomControl_Gadget.
int CustomControl_GadgetClass(void* item, int32_t message, void* argument);
void EffectPanel_Command(EffectAdapter* adapter, uint32_t command);
void EffectAdapter_ResetParameters(EffectAdapter* adapter);
void EffectPreview_Prepare(EffectAdapter* adapter, ZevBitmap* source, ZevBitmap* mask, ZevGBuffer** gbuffers,
                           const ZevRect* maskRect);
void EffectPreview_Render(EffectAdapter* adapter, int render);
// The preview's scale and size for a source in an area (the gadget less 4).
void EffectPreview_Geometry(int32_t sourceWidth, int32_t sourceHeight, int32_t areaWidth, int32_t areaHeight,
                            double* scale, int32_t* width, int32_t* height);

// The parameter templates (angle, percent, signed percent, number, check,
// ranged, colour); null for types without one.
const ChannelRange* EffectParameter_Template(uint32_t type);

// Small operations shared by the effect modules of the engine.
int Effect_DefaultAnimatable();
void EffectParameter_Undo(EffectAdapter* adapter, Channel* channel, int on);
void EffectParameter_Changed(Channel* channel);
void EffectAdapter_PostChanged(EffectAdapter* adapter);
int32_t Document_RenderQuality();
void Document_EffectArea(RenderSettings* settings, EffectAdapter* adapter, ZevRect* rect);
double Document_CurrentTime();
void Effect_PostKeyed();
void PreviewGadget_Show(EffectAdapter* adapter, ZevBitmap* bitmap);
void PreviewGadget_Interior(EffectAdapter* adapter, int32_t* width, int32_t* height);
