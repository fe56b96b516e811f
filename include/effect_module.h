// The effect-module protocol: the record and the three tables that the
// engine and every own effect module (the .tfx files and the built-in
// modules) exchange. Engine and modules are built apart, so every field
// position below is part of the interface; the 32-bit offsets are the ones
// the modules were made for, the 64-bit ones are checked so they cannot
// drift. Modules use only this header and what the tables hand them.
#pragma once
#include <cstdint>

#include "zev_bitmap.h"
#include "zev_gbuffer.h"
#include "zev_layout.h"
#include "zev_rect.h"

struct Channel;
struct EffectRecord;
struct List;
struct ZevEnvironment;
struct ZevFileInfo;
struct ZevItem;
struct ZevPanelEvent;

// Every entry of a module: answers 1 (done) or 0 (failed).
typedef int (*EffectEntryFn)(EffectRecord* record, int32_t selector);

enum EffectSelector : int32_t {
  EFFECT_DESCRIBE = 1,       // main entry: name one entry of the module
  EFFECT_INIT = 2,           // main entry: set up an instance
  EFFECT_FREE = 3,           // main entry (through record->mainEntry)
  EFFECT_FRAME_SETUP = 10,   // render entry
  EFFECT_RENDER = 11,        // render entry, once per band, on a record copy
  EFFECT_FRAME_SETDOWN = 12, // render entry
  EFFECT_BOUNDS = 13,        // render entry; this engine never sends it
  EFFECT_QUERY = 14,         // render entry; code at record->queryCode
  EFFECT_BUILD_PANEL = 21,   // UI entry
  EFFECT_REFRESH_PANEL = 22,
  EFFECT_PANEL_FRAME_UPDATE = 23,
  EFFECT_PANEL_FRAME_DONE = 24,
};

// record->moduleFlags, set by the module at Init.
enum ModuleFlags : uint32_t {
  MODULE_OWN_PANEL = 0x01,   // the module has a UI entry and its own panel
  MODULE_IN_PLACE = 0x02,    // may write its result into the source bitmap
  MODULE_WHOLE_IMAGE = 0x04, // one Render of the whole area, never bands
  MODULE_STATIC = 0x08,      // parameters do not vary over time
  MODULE_HOT = 0x10,         // set and cleared by the host's SetHot
  MODULE_SELECTION = 0x20,   // modifies the selection mask (Query code 2)
};

// EffectHostTable::hostCaps bits. This engine offers none of them.
enum HostCaps : uint32_t {
  HOSTCAP_FOG_SOURCE = 0x02,
  HOSTCAP_RESIZE = 0x04,
  HOSTCAP_GBUFFERS = 0x10,
};

// Query codes (record->queryCode).
enum EffectQueryCode : int32_t {
  EFFECT_QUERY_GBUFFERS = 1,  // OR the G-buffer channel bits read into the value
  EFFECT_QUERY_VALUE = 2,     // integer query, preset 1 (a selection effect's mask mode)
};

enum : int32_t {
  EFFECT_QUALITY_DRAFT = 1,
  EFFECT_QUALITY_FULL = 2,
};

enum : uint32_t {
  EFFECT_HOST_MAGIC = 0x12345678u,
  EFFECT_HOST_VERSION = 1,
  EFFECT_ALLOC_CLEAR = 1,  // Alloc flag: zero-fill
};

// What a current module writes into the interface version at Describe; the
// engine presets 1000 so that a module which writes nothing is refused.
enum : int32_t {
  EFFECT_INTERFACE_MAJOR = 1,
  EFFECT_INTERFACE_MINOR = 2,
  EFFECT_INTERFACE_PRESET = 1000,
};

// The passes of a frame, one letter each: 'c' the whole area in one call,
// 'h' bands of rows, 'v' bands of columns; a '-' after a letter runs that
// pass's bands one after another on the calling thread.
enum : char {
  PASS_WHOLE = 'c',
  PASS_ROWS = 'h',
  PASS_COLUMNS = 'v',
  PASS_SERIAL = '-',
};

enum EffectParameterType : int32_t {
  EPT_ANGLE = 1,          // f64, radians
  EPT_PERCENT = 2,        // f64, 0 to 1
  EPT_SIGNED_PERCENT = 3, // f64, -1 to 1
  EPT_RANGED_NUMBER = 4,  // f64, range from the tags
  EPT_NUMBER = 5,         // f64
  EPT_GROUP = 6,          // no value
  EPT_CHECK = 7,          // f64, 0 or 1
  EPT_POPUP = 8,          // f64, 1 to n
  EPT_LAYER = 9,          // f64, 0 none or 1 the current layer
  EPT_COLOR = 10,         // three f64: value, tags 0x20013 and 0x20014
  EPT_POINT = 11,         // two f64: value and tag 0x20013
  EPT_PREVIEW = 12,       // no value; registered first
  EPT_BUTTON = 13,        // no value
  EPT_CUSTOM_CONTROL = 14,// no value
  EPT_FILE_NAME = 15,     // char buffer
  EPT_PICK_NUMBER = 16,   // f64
};

// Tags of AddParameter; they travel through "..." as pointer-sized integers,
// ended by tag 0.
enum ParamTag : uint32_t {
  PTAG_POSITION = 0x20000,      // i32
  PTAG_RANGE = 0x20001,         // ChannelRange*
  PTAG_PARENT = 0x20002,        // Channel*
  PTAG_GROUP_OPEN = 0x20003,
  PTAG_ANIMATABLE = 0x20004,
  PTAG_LOCKED = 0x20005,
  PTAG_LINKED = 0x20006,
  PTAG_CHANNEL_ID = 0x20007,    // i32
  PTAG_SLIDER = 0x20008,
  PTAG_DECIMALS = 0x20009,      // i32
  PTAG_MIN = 0x2000a,           // i32
  PTAG_MAX = 0x2000b,           // i32
  PTAG_MIN_F = 0x2000c,         // f64*
  PTAG_MAX_F = 0x2000d,         // f64*
  PTAG_SOFT_MIN = 0x2000e,      // i32
  PTAG_SOFT_MAX = 0x2000f,      // i32
  PTAG_SOFT_MIN_F = 0x20010,    // f64*
  PTAG_SOFT_MAX_F = 0x20011,    // f64*
  PTAG_POPUP_ITEMS = 0x20012,   // char*
  PTAG_VALUE2 = 0x20013,        // f64*
  PTAG_VALUE3 = 0x20014,        // f64*
  PTAG_GADGET_TAGS = 0x20015,
  PTAG_IGNORED = 0x20016,
  PTAG_CALLBACK = 0x20017,      // fn(record, value pointer)
  PTAG_GADGET_WIDTH = 0x20018,  // i32
  PTAG_GADGET_HEIGHT = 0x20019, // i32
  PTAG_NEW_PAGE = 0x2001a,
  PTAG_FLAG_10 = 0x2001b,
  PTAG_DEFAULT = 0x2001c,       // 2 x i32*: one double
  PTAG_NUMBER_FIELD = 0x2001e,
  PTAG_NUMBER_FIELD2 = 0x2001f,
  PTAG_PICK_CHANNEL = 0x20020,  // i32
  PTAG_GROUP_KIND = 0x20021,    // i32: 1 group, 2 label row
  PTAG_NO_ROW = 0x20022,
};

typedef Channel* (*EffectAddParameterFn)(EffectRecord* record, int32_t type, void* value, const char* name, ...);
typedef void (*EffectRemoveParameterFn)(EffectRecord* record, Channel* channel);
typedef void (*EffectValueFn)(EffectRecord* record, void* value);
typedef void (*EffectRecordFn)(EffectRecord* record);
typedef void (*EffectConvertFn)(EffectRecord* record, double* x, double* y);
typedef int (*EffectPanelGadgetFn)(ZevPanelEvent* event);
typedef int (*EffectCheckAbortFn)();
typedef void (*EffectValueSwitchFn)(EffectRecord* record, void* value, int32_t on);
typedef double (*EffectValueAtFn)(EffectRecord* record, double* value, double time);
typedef ZevBitmap* (*EffectGetLayerBitmapFn)(int32_t source, int32_t mode, ZevRect* band, ZevRect* area);
typedef void (*EffectFreeLayerBitmapFn)(ZevBitmap* bitmap);
typedef void* (*EffectAllocFn)(uint32_t size, uint32_t flags);
typedef void (*EffectFreeFn)(void* block);
typedef void (*EffectSwitchFn)(EffectRecord* record, int32_t on);

// Host services, filled by the engine for every record; entries not named
// are 0. Every function takes the record first unless its type says not.
struct EffectHostTable {
  uint32_t magic;     // EFFECT_HOST_MAGIC
  uint32_t version;   // EFFECT_HOST_VERSION
  uint32_t reserved08;
  uint32_t hostCaps;  // HostCaps
  uintptr_t reserved10[12];
  EffectAddParameterFn AddParameter;       // the parameter's channel, null on failure
  EffectRemoveParameterFn RemoveParameter;
  EffectValueFn MarkParameterChanged;
  EffectRecordFn ParametersChanged;
  EffectConvertFn DocumentToEffect;
  EffectConvertFn EffectToDocument;
  EffectPanelGadgetFn PanelGadget;
  EffectCheckAbortFn CheckAbort;           // nonzero: stop
  EffectValueSwitchFn UndoParameter;
  EffectRecordFn Message;
  EffectValueAtFn ParameterValueAt;
  uintptr_t reserved6c[12];
  EffectGetLayerBitmapFn GetLayerBitmap;
  EffectFreeLayerBitmapFn FreeLayerBitmap;
  uintptr_t reserveda4[14];
  EffectAllocFn Alloc;                     // null when memory is exhausted
  uintptr_t reservede0;
  EffectFreeFn Free;                       // null is allowed
  ZevEnvironment* environment;
  uintptr_t reservedec[12];
  EffectSwitchFn SetHot;
  EffectValueSwitchFn EnableParameter;
  EffectSwitchFn PanelCommand;             // 1 about, 2 reset, 3 dialog, 4 remove, 5 toggle
  uintptr_t reserved128[13];
};
ZEV_LAYOUT(EffectHostTable, hostCaps, 0x0c, 0x0c);
ZEV_LAYOUT(EffectHostTable, AddParameter, 0x40, 0x70);
ZEV_LAYOUT(EffectHostTable, RemoveParameter, 0x44, 0x78);
ZEV_LAYOUT(EffectHostTable, MarkParameterChanged, 0x48, 0x80);
ZEV_LAYOUT(EffectHostTable, ParametersChanged, 0x4c, 0x88);
ZEV_LAYOUT(EffectHostTable, DocumentToEffect, 0x50, 0x90);
ZEV_LAYOUT(EffectHostTable, EffectToDocument, 0x54, 0x98);
ZEV_LAYOUT(EffectHostTable, PanelGadget, 0x58, 0xa0);
ZEV_LAYOUT(EffectHostTable, CheckAbort, 0x5c, 0xa8);
ZEV_LAYOUT(EffectHostTable, UndoParameter, 0x60, 0xb0);
ZEV_LAYOUT(EffectHostTable, Message, 0x64, 0xb8);
ZEV_LAYOUT(EffectHostTable, ParameterValueAt, 0x68, 0xc0);
ZEV_LAYOUT(EffectHostTable, GetLayerBitmap, 0x9c, 0x128);
ZEV_LAYOUT(EffectHostTable, FreeLayerBitmap, 0xa0, 0x130);
ZEV_LAYOUT(EffectHostTable, Alloc, 0xdc, 0x1a8);
ZEV_LAYOUT(EffectHostTable, Free, 0xe4, 0x1b8);
ZEV_LAYOUT(EffectHostTable, environment, 0xe8, 0x1c0);
ZEV_LAYOUT(EffectHostTable, SetHot, 0x11c, 0x228);
ZEV_LAYOUT(EffectHostTable, EnableParameter, 0x120, 0x230);
ZEV_LAYOUT(EffectHostTable, PanelCommand, 0x124, 0x238);
ZEV_SIZE(EffectHostTable, 348, 680);

typedef int (*EffectOpenPanelFn)(EffectRecord* record, ...);
typedef ZevItem* (*EffectFindItemFn)(EffectRecord* record, int32_t id);
typedef List* (*EffectMakeLayerListFn)();
typedef void (*EffectFreeLayerListFn)(List* list);
typedef int (*EffectAskUserFn)(const char* format, ...);
typedef void (*EffectAlertFn)(const char* format, ...);
typedef int (*EffectIsDirtyFn)(EffectRecord* record);
typedef void (*EffectNothingFn)();
typedef void (*EffectWriteFdatFn)(EffectRecord* record, ...);

// User-interface services; entries not named are 0.
struct EffectUiTable {
  EffectOpenPanelFn OpenPanel;  // tag 259 adds panel style bits
  uintptr_t reserved04[3];
  EffectFindItemFn FindItem;
  EffectRecordFn RenderPreview;
  uintptr_t reserved18[2];
  EffectMakeLayerListFn MakeLayerList;
  EffectFreeLayerListFn FreeLayerList;
  EffectAskUserFn AskUser;
  EffectAlertFn Alert;
  uintptr_t reserved30[12];
  EffectIsDirtyFn IsDirty;
  EffectRecordFn ShowAbout;
  uintptr_t reserved68;
  EffectNothingFn Nothing;
  uintptr_t reserved70;
  EffectValueFn ParameterNotice;
  uintptr_t reserved78[2];
  EffectWriteFdatFn WriteFdat;  // tags 1001 long, 1002 double*, 1003 string
  uintptr_t reserved84[2];
  ZevFileInfo* file;            // the project file being written, else null
  uintptr_t reserved90[4];
};
ZEV_LAYOUT(EffectUiTable, FindItem, 0x10, 0x20);
ZEV_LAYOUT(EffectUiTable, RenderPreview, 0x14, 0x28);
ZEV_LAYOUT(EffectUiTable, MakeLayerList, 0x20, 0x40);
ZEV_LAYOUT(EffectUiTable, FreeLayerList, 0x24, 0x48);
ZEV_LAYOUT(EffectUiTable, AskUser, 0x28, 0x50);
ZEV_LAYOUT(EffectUiTable, Alert, 0x2c, 0x58);
ZEV_LAYOUT(EffectUiTable, IsDirty, 0x60, 0xc0);
ZEV_LAYOUT(EffectUiTable, ShowAbout, 0x64, 0xc8);
ZEV_LAYOUT(EffectUiTable, Nothing, 0x6c, 0xd8);
ZEV_LAYOUT(EffectUiTable, ParameterNotice, 0x74, 0xe8);
ZEV_LAYOUT(EffectUiTable, WriteFdat, 0x80, 0x100);
ZEV_LAYOUT(EffectUiTable, file, 0x8c, 0x118);
ZEV_SIZE(EffectUiTable, 160, 320);

// A ZevLib custom-gadget class: called with the gadget item, a message
// number (100 create ... 117 set state) and the message's argument.
typedef int (*GadgetClassFn)(void* item, int32_t message, void* argument);

struct GadgetClassTable {
  GadgetClassFn Preview;
  GadgetClassFn GradientBar;
  GadgetClassFn CurveEditor;
  GadgetClassFn ColorSwatch;
  GadgetClassFn HueWheel;
  GadgetClassFn Histogram;
  GadgetClassFn LevelMarkers;
  uintptr_t reserved1c[9];
};
ZEV_LAYOUT(GadgetClassTable, ColorSwatch, 0x0c, 0x18);
ZEV_LAYOUT(GadgetClassTable, LevelMarkers, 0x18, 0x30);
ZEV_SIZE(GadgetClassTable, 64, 128);

// The record of one describe pass or one effect instance. The engine
// allocates it zero-filled and owns it; each Render gets a private copy.
struct EffectRecord {
  uint32_t moduleFlags;    // ModuleFlags
  int32_t entryCount;      // engine presets 1; module at Describe of index 0
  const char* menuName;    // Describe: menu text; Init: parameter group name or null
  const char* category;    // Describe: the submenu
  int32_t versionMajor;
  int32_t versionMinor;    // (0, 0) is registered as 1.0
  int32_t priority;
  int32_t entryIndex;      // 0-based
  const char* aboutText;   // null: the engine's own text
  int32_t interfaceMajor;  // engine presets 1000; registered only when 0 or 1
  int32_t interfaceMinor;
  uint32_t reserved2c;
  double pixelAspect;      // 0.0 at Init; the document's at FrameSetup
  double xScale;
  double yScale;
  double weight;           // relative cost, 1.0 unless the module says
  int32_t passIndex;       // set in each Render copy; '-' does not count
  const char* passPath;    // engine presets "h"
  void* privateBlock;      // the module's parameter block
  uint8_t reserved5c[20];
  EffectEntryFn mainEntry;   // the engine sends Free through it
  EffectEntryFn renderEntry; // selectors 10 to 14
  EffectEntryFn uiEntry;     // selectors 21 to 24; own panel only
  EffectHostTable* host;
  EffectUiTable* ui;
  GadgetClassTable* gadgets;
  ZevBitmap* source;
  ZevBitmap* destination;  // same as source when the effect works in place
  ZevBitmap* mask;         // 8-bit selection mask or null
  ZevRect area;            // what to render this frame
  ZevRect band;            // what this Render call renders
  uint8_t reservedb4[16];
  int32_t quality;         // EFFECT_QUALITY_*
  ZevRect sourceRect;
  uint8_t reservedd8[32];
  ZevRect outputRect;      // grown by Bounds; the preview's size while previewing
  int32_t sourceOffsetX;   // zero or negative; added to source coordinates
  int32_t sourceOffsetY;
  uint8_t reserved110[8];
  ZevGBufferArray* gbuffers;  // engine-owned, eight channels by bit number
  uint8_t reserved11c[12];
  double currentTime;      // in frames
  double firstFrame;       // of the owning object
  double zero;
  double frameCount;       // of the owning object
  uint8_t reserved148[16];
  int32_t queryCode;       // EffectQueryCode during Query
  int32_t* queryValue;     // in/out during Query, null otherwise
  uint8_t reserved160[8];
  int32_t reserved168;     // the engine writes 0 at FrameSetup
  void* owner;             // the engine's adapter; opaque to modules
};
ZEV_LAYOUT(EffectRecord, entryCount, 0x04, 0x04);
ZEV_LAYOUT(EffectRecord, menuName, 0x08, 0x08);
ZEV_LAYOUT(EffectRecord, category, 0x0c, 0x10);
ZEV_LAYOUT(EffectRecord, versionMajor, 0x10, 0x18);
ZEV_LAYOUT(EffectRecord, versionMinor, 0x14, 0x1c);
ZEV_LAYOUT(EffectRecord, priority, 0x18, 0x20);
ZEV_LAYOUT(EffectRecord, entryIndex, 0x1c, 0x24);
ZEV_LAYOUT(EffectRecord, aboutText, 0x20, 0x28);
ZEV_LAYOUT(EffectRecord, interfaceMajor, 0x24, 0x30);
ZEV_LAYOUT(EffectRecord, interfaceMinor, 0x28, 0x34);
ZEV_LAYOUT(EffectRecord, pixelAspect, 0x30, 0x40);
ZEV_LAYOUT(EffectRecord, xScale, 0x38, 0x48);
ZEV_LAYOUT(EffectRecord, yScale, 0x40, 0x50);
ZEV_LAYOUT(EffectRecord, weight, 0x48, 0x58);
ZEV_LAYOUT(EffectRecord, passIndex, 0x50, 0x60);
ZEV_LAYOUT(EffectRecord, passPath, 0x54, 0x68);
ZEV_LAYOUT(EffectRecord, privateBlock, 0x58, 0x70);
ZEV_LAYOUT(EffectRecord, mainEntry, 0x70, 0x90);
ZEV_LAYOUT(EffectRecord, renderEntry, 0x74, 0x98);
ZEV_LAYOUT(EffectRecord, uiEntry, 0x78, 0xa0);
ZEV_LAYOUT(EffectRecord, host, 0x7c, 0xa8);
ZEV_LAYOUT(EffectRecord, ui, 0x80, 0xb0);
ZEV_LAYOUT(EffectRecord, gadgets, 0x84, 0xb8);
ZEV_LAYOUT(EffectRecord, source, 0x88, 0xc0);
ZEV_LAYOUT(EffectRecord, destination, 0x8c, 0xc8);
ZEV_LAYOUT(EffectRecord, mask, 0x90, 0xd0);
ZEV_LAYOUT(EffectRecord, area, 0x94, 0xd8);
ZEV_LAYOUT(EffectRecord, band, 0xa4, 0xe8);
ZEV_LAYOUT(EffectRecord, quality, 0xc4, 0x108);
ZEV_LAYOUT(EffectRecord, sourceRect, 0xc8, 0x10c);
ZEV_LAYOUT(EffectRecord, outputRect, 0xf8, 0x13c);
ZEV_LAYOUT(EffectRecord, sourceOffsetX, 0x108, 0x14c);
ZEV_LAYOUT(EffectRecord, sourceOffsetY, 0x10c, 0x150);
ZEV_LAYOUT(EffectRecord, gbuffers, 0x118, 0x160);
ZEV_LAYOUT(EffectRecord, currentTime, 0x128, 0x178);
ZEV_LAYOUT(EffectRecord, firstFrame, 0x130, 0x180);
ZEV_LAYOUT(EffectRecord, zero, 0x138, 0x188);
ZEV_LAYOUT(EffectRecord, frameCount, 0x140, 0x190);
ZEV_LAYOUT(EffectRecord, queryCode, 0x158, 0x1a8);
ZEV_LAYOUT(EffectRecord, queryValue, 0x15c, 0x1b0);
ZEV_LAYOUT(EffectRecord, reserved168, 0x168, 0x1c0);
ZEV_LAYOUT(EffectRecord, owner, 0x16c, 0x1c8);
ZEV_SIZE(EffectRecord, 368, 464);

// How a .tfx file exports its main entry (the packaging is in
// plugin-authoring.md beside this header).
#define EFFECT_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#define EFFECT_MODULE_ENTRY_NAME "ENTRYPOINT1"
