// The fixed identifiers of the live-editing link, shared by the texture
// plug-in and the paint application: class, interface and type-library ids,
// and the slots of the paint application's automation interface.
#pragma once
#include "com.h"

// The plug-in's callback class (coclass CoVQTex) and its interface.
constexpr CLSID CLSID_CoVQTex = {0x6A1C3E20, 0x51D4, 0x4B7A, {0x9E, 0x21, 0x3C, 0x77, 0x10, 0xA5, 0x42, 0x01}};
constexpr IID IID_ICTextureApp = {0x6A1C3E21, 0x51D4, 0x4B7A, {0x9E, 0x21, 0x3C, 0x77, 0x10, 0xA5, 0x42, 0x01}};
constexpr GUID LIBID_VQTex = {0x6A1C3E22, 0x51D4, 0x4B7A, {0x9E, 0x21, 0x3C, 0x77, 0x10, 0xA5, 0x42, 0x01}};
// The paint application's server and its automation interface.
constexpr CLSID CLSID_EditorApp = {0x3F0B7C40, 0x9A12, 0x4E55, {0x8D, 0x0C, 0x61, 0x2E, 0x9B, 0x44, 0x17, 0xD0}};
constexpr IID IID_EditorApp = {0x3F0B7C41, 0x9A12, 0x4E55, {0x8D, 0x0C, 0x61, 0x2E, 0x9B, 0x44, 0x17, 0xD0}};

// EditorApp slots (0 to 6 are IDispatch's).
enum EditorSlot : uint32_t {
  kSlotCloseDocument = 10,  // doc
  kSlotOpenProject = 11,    // callback, path -> doc
  kSlotNewDocument = 12,    // callback -> doc
  kSlotWidth = 14,          // doc -> long
  kSlotHeight = 15,         // doc -> long
  kSlotFrameCount = 16,     // doc -> long
  kSlotFrameRate = 17,      // doc -> double
  kSlotBackground = 19,     // doc -> double, double, double
  kSlotFrameMapping = 20,   // doc -> text
  kSlotUnused21 = 21,       // doc -> long
  kSlotBusy = 22,           // -> long
  kSlotBusyAgain = 23,      // -> long
  kSlotCurrentTime = 25,    // doc -> double
  kSlotGoToTime = 26,       // doc, double seconds, long flag
  kSlotClearLayout = 28,    // doc
  kSlotTakeLayout = 30,     // doc, long faces, text mapping
  kSlotShowLayout = 31,     // doc
  kSlotStrokeBegin = 32,    // doc, double x, double y
  kSlotStrokeContinue = 33,
  kSlotStrokeEnd = 34,
};

// ICTextureApp slots, after IUnknown's three.
enum TextureAppSlot : uint32_t {
  kSlotBeep = 3,        // long freq, long duration
  kSlotDisconnect = 4,  //
  kSlotDoTransfer = 5,  //
  kSlotSaveEvent = 6,   // text
  kSlotGetTime = 7,     // -> double
  kSlotSetTime = 8,     // double
  kSlotSetThis = 9,     // long
};

// The suffix of UV layout mapping names.
constexpr char kUvMappingSuffix[] = "QRVUVWSHAREDMEMBUFFER";
constexpr int kLayoutBytesPerFace = 24;
