// The Photoshop filter plug-in interface as this host speaks it: the filter
// record, the callback suites, the sampling block of host selectors 15 and
// 16, and the filter's entry point. Shared by the engine's filter host, the
// filters the project builds for its tests and filters written elsewhere.
//
// Layout choices of this host: the record is 452 bytes on 32-bit targets with
// the offsets checked below; on 64-bit targets pointers grow to 8 bytes and
// the 64-bit offsets are checked as well. The filter's data word is
// pointer-sized. Rectangles and points are 16-bit, fixed-point values 16.16.
#pragma once
#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFu
#define PS_LAYOUT(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (off32), #type "." #field " offset")
#define PS_SIZE(type, size32, size64) static_assert(sizeof(type) == (size32), #type " size")
#else
#define PS_LAYOUT(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (off64), #type "." #field " offset")
#define PS_SIZE(type, size32, size64) static_assert(sizeof(type) == (size64), #type " size")
#endif

// Selectors of the entry point.
enum PsSelector : int16_t {
  PS_SELECTOR_ABOUT = 0,
  PS_SELECTOR_PARAMETERS = 1,
  PS_SELECTOR_PREPARE = 2,
  PS_SELECTOR_START = 3,
  PS_SELECTOR_CONTINUE = 4,
  PS_SELECTOR_FINISH = 5,
};

enum : int16_t {
  PS_ERR_MEMORY = -108,
  PS_HOST_SAMPLE_1D = 15,
  PS_HOST_SAMPLE_2D = 16,
  PS_MODE_RGB = 3,
};

// Filter cases.
enum : int16_t {
  PS_CASE_FLAT = 1,
  PS_CASE_EDIT_TRANSPARENCY = 4,
  PS_CASE_PROTECT_TRANSPARENCY = 6,
};

constexpr uint32_t PsKey(const char (&k)[5]) {
  return uint32_t(uint8_t(k[0])) << 24 | uint32_t(uint8_t(k[1])) << 16 | uint32_t(uint8_t(k[2])) << 8 |
         uint32_t(uint8_t(k[3]));
}

struct PsRect {
  int16_t top, left, bottom, right;
};
struct PsPoint {
  int16_t v, h;
};
struct PsColor16 {
  uint16_t red, green, blue;
};
struct PsMonitor {
  int32_t gamma;
  int32_t redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
  int32_t ambient;
};

// A handle: the address of a master block whose first word is the data.
struct PsMasterBlock {
  void* data;
  char tag[4];  // "OTOF" in the host's own handles; absent in suite handles
};
typedef PsMasterBlock* PsHandle;
typedef void* PsBufferId;

struct PsBufferProcs {
  int16_t version, count;
  int16_t (*allocate)(int32_t size, PsBufferId* id);
  void* (*lock)(PsBufferId id, uint8_t moveHigh);
  void (*unlock)(PsBufferId id);
  void (*free)(PsBufferId id);
  int32_t (*space)();
};
struct PsHandleProcs {
  int16_t version, count;
  PsHandle (*newHandle)(int32_t size);
  void (*dispose)(PsHandle h);
  int32_t (*getSize)(PsHandle h);
  int16_t (*setSize)(PsHandle h, int32_t size);
  void* (*lock)(PsHandle h, uint8_t moveHigh);
  void (*unlock)(PsHandle h);
  void (*recoverSpace)(int32_t size);
};
struct PsResourceProcs {
  int16_t version, count;
  int16_t (*countResources)(uint32_t type);
  PsHandle (*getResource)(uint32_t type, int16_t index);
  void (*deleteResource)(uint32_t type, int16_t index);
  int16_t (*addResource)(uint32_t type, PsHandle data);
};
struct PsPropertyProcs {
  int16_t version, count;
  int16_t (*getProperty)(uint32_t signature, uint32_t key, int32_t index, intptr_t* simple, PsHandle* complex);
  int16_t (*setProperty)(uint32_t signature, uint32_t key, int32_t index, intptr_t simple, PsHandle complex);
};

// One plane of the sampling services: data addresses the bounds' top-left.
struct PsImagePlane {
  void* data;
  PsRect bounds;
  int32_t rowBytes;
  int32_t colBytes;
};
struct PsImageServicesProcs {
  int16_t version, count;
  int16_t (*interpolate1D)(PsImagePlane* source, PsImagePlane* destination, PsRect* area, int32_t* coords,
                           int16_t method);
  int16_t (*interpolate2D)(PsImagePlane* source, PsImagePlane* destination, PsRect* area, int32_t* coords,
                           int16_t method);
};

// The pixel map displayPixels shows.
struct PsPixelMap {
  int32_t version;
  PsRect bounds;
  int32_t imageMode;
  int32_t rowBytes;
  int32_t colBytes;
  int32_t planeBytes;
  void* baseAddr;
};

// The data block of host selectors 15 and 16 (16-bit fields signed).
struct PsSampleBlock {
  int32_t unused;
  int32_t* coords;     // 16.16: x per sample (15), (y, x) pairs (16)
  void* source;
  void* destination;
  int16_t destRows, destCols;
  int32_t srcRowBytes, srcColBytes;
  int32_t destRowBytes, destColBytes;
  int16_t srcTop;      // selector 16
  int16_t srcBottom;   // selector 16 bottom; selector 15 right
  int16_t srcLeft;     // selector 16
  int16_t srcRight;    // selector 16
  int16_t reserved[10];
  int16_t srcBottom1D; // selector 15 bottom
};
PS_LAYOUT(PsSampleBlock, coords, 4, 8);
PS_LAYOUT(PsSampleBlock, source, 8, 16);
PS_LAYOUT(PsSampleBlock, destination, 12, 24);
PS_LAYOUT(PsSampleBlock, destRows, 16, 32);
PS_LAYOUT(PsSampleBlock, destCols, 18, 34);
PS_LAYOUT(PsSampleBlock, srcRowBytes, 20, 36);
PS_LAYOUT(PsSampleBlock, srcColBytes, 24, 40);
PS_LAYOUT(PsSampleBlock, destRowBytes, 28, 44);
PS_LAYOUT(PsSampleBlock, destColBytes, 32, 48);
PS_LAYOUT(PsSampleBlock, srcTop, 36, 52);
PS_LAYOUT(PsSampleBlock, srcBottom, 38, 54);
PS_LAYOUT(PsSampleBlock, srcLeft, 40, 56);
PS_LAYOUT(PsSampleBlock, srcRight, 42, 58);
PS_LAYOUT(PsSampleBlock, srcBottom1D, 64, 80);
PS_SIZE(PsSampleBlock, 68, 88);

typedef int16_t (*PsAbortProc)();
typedef void (*PsProgressProc)(int32_t done, int32_t total);
typedef void (*PsHostProc)(int16_t selector, void* data);
typedef int16_t (*PsProcessEventProc)(void* event);
typedef int16_t (*PsDisplayPixelsProc)(const PsPixelMap* source, const PsRect* srcRect, int32_t dstRow,
                                       int32_t dstCol, void* platformContext);
typedef int16_t (*PsAdvanceStateProc)();
typedef int16_t (*PsGetPropertyObsoleteProc)(uint32_t signature, uint32_t key, int32_t index, intptr_t* simple,
                                             PsHandle* complex);
typedef int16_t (*PsColorServicesProc)(void* info);

struct FilterRecord {
  int32_t serialNumber;
  PsAbortProc abortProc;
  PsProgressProc progressProc;
  PsHandle parameters;
  PsPoint imageSize;
  int16_t planes;
  int16_t pad0;
  PsRect filterRect;
  uint8_t backColor[4];
  uint8_t foreColor[4];
  int32_t maxSpace;
  int32_t bufferSpace;
  PsRect inRect;
  int16_t inLoPlane, inHiPlane;
  PsRect outRect;
  int16_t outLoPlane, outHiPlane;
  void* inData;
  int32_t inRowBytes;
  void* outData;
  int32_t outRowBytes;
  uint8_t isFloating, haveMask, autoMask, pad1;
  PsRect maskRect;
  void* maskData;
  int32_t maskRowBytes;
  PsColor16 background;
  PsColor16 foreground;
  uint32_t hostSig;
  PsHostProc hostProc;
  int16_t imageMode;
  int16_t pad2;
  int32_t imageHRes, imageVRes;
  PsPoint floatCoord;
  PsPoint wholeSize;
  PsMonitor monitor;
  void* platformData;
  PsBufferProcs* bufferProcs;
  PsResourceProcs* resourceProcs;
  PsProcessEventProc processEvent;
  PsDisplayPixelsProc displayPixels;
  PsHandleProcs* handleProcs;
  uint8_t supportsDummyChannels, supportsAlternateLayouts;
  int16_t wantLayout;
  int16_t filterCase;
  int16_t dummyPlaneValue;
  void* premiereHook;
  PsAdvanceStateProc advanceState;
  uint8_t supportsAbsolute, wantsAbsolute, cannotUndo, supportsPadding;
  PsGetPropertyObsoleteProc getPropertyObsolete;
  int16_t inputPadding, outputPadding, maskPadding;
  uint8_t samplingSupport, pad3;
  int32_t inputRate, maskRate;
  PsColorServicesProc colorServices;
  int16_t inLayerPlanes, inTransparencyMask, inLayerMasks, inInvertedLayerMasks, inNonLayerPlanes;
  int16_t outLayerPlanes, outTransparencyMask, outLayerMasks, outInvertedLayerMasks, outNonLayerPlanes;
  int16_t absLayerPlanes, absTransparencyMask, absLayerMasks, absInvertedLayerMasks, absNonLayerPlanes;
  int16_t inPreDummyPlanes, inPostDummyPlanes, outPreDummyPlanes, outPostDummyPlanes;
  int16_t pad4;
  int32_t inColumnBytes, inPlaneBytes, outColumnBytes, outPlaneBytes;
  PsImageServicesProcs* imageServicesProcs;
  PsPropertyProcs* propertyProcs;
  uint8_t reserved[132];
};
PS_LAYOUT(FilterRecord, abortProc, 4, 8);
PS_LAYOUT(FilterRecord, parameters, 12, 24);
PS_LAYOUT(FilterRecord, imageSize, 16, 32);
PS_LAYOUT(FilterRecord, filterRect, 24, 40);
PS_LAYOUT(FilterRecord, maxSpace, 40, 56);
PS_LAYOUT(FilterRecord, inRect, 48, 64);
PS_LAYOUT(FilterRecord, outRect, 60, 76);
PS_LAYOUT(FilterRecord, inData, 72, 88);
PS_LAYOUT(FilterRecord, inRowBytes, 76, 96);
PS_LAYOUT(FilterRecord, outData, 80, 104);
PS_LAYOUT(FilterRecord, outRowBytes, 84, 112);
PS_LAYOUT(FilterRecord, isFloating, 88, 116);
PS_LAYOUT(FilterRecord, maskData, 100, 128);
PS_LAYOUT(FilterRecord, background, 108, 140);
PS_LAYOUT(FilterRecord, hostSig, 120, 152);
PS_LAYOUT(FilterRecord, hostProc, 124, 160);
PS_LAYOUT(FilterRecord, imageMode, 128, 168);
PS_LAYOUT(FilterRecord, imageHRes, 132, 172);
PS_LAYOUT(FilterRecord, floatCoord, 140, 180);
PS_LAYOUT(FilterRecord, monitor, 148, 188);
PS_LAYOUT(FilterRecord, platformData, 188, 232);
PS_LAYOUT(FilterRecord, handleProcs, 208, 272);
PS_LAYOUT(FilterRecord, filterCase, 216, 284);
PS_LAYOUT(FilterRecord, advanceState, 224, 296);
PS_LAYOUT(FilterRecord, getPropertyObsolete, 232, 312);
PS_LAYOUT(FilterRecord, inputRate, 244, 328);
PS_LAYOUT(FilterRecord, colorServices, 252, 336);
PS_LAYOUT(FilterRecord, inLayerPlanes, 256, 344);
PS_LAYOUT(FilterRecord, inPreDummyPlanes, 286, 374);
PS_LAYOUT(FilterRecord, inColumnBytes, 296, 384);
PS_LAYOUT(FilterRecord, imageServicesProcs, 312, 400);
PS_LAYOUT(FilterRecord, propertyProcs, 316, 408);
PS_LAYOUT(FilterRecord, reserved, 320, 416);
PS_SIZE(FilterRecord, 452, 552);

// The about record's platform data: the application window first.
struct PsPlatformData {
  void* window;
  uint8_t rest[40];
};

// entry(selector, record, &data word, &result): result preset to 0.
typedef void (*PsEntryFn)(int16_t selector, FilterRecord* record, intptr_t* data, int16_t* result);

// The filter's entry: a PsEntryFn with C linkage and default visibility,
// exported under the name its PiPL's 'wx86' property gives, else
// PS_FILTER_ENTRY_NAME. A filter described by PiMI resources instead of a
// PiPL exports "ENTRYPOINT<id>" for each PiMI id (PS_FILTER_ENTRY_NAME for
// id 1). Write it as
//   PS_FILTER_EXPORT void PluginMain(int16_t selector, FilterRecord* record, intptr_t* data, int16_t* result);
// The file is a shared object named <name>.8bf (or .8bfm) with its PiPL in
// the ".zevrsrc" section: see plugin-authoring.md beside this header.
#define PS_FILTER_EXPORT extern "C" __attribute__((visibility("default")))
#define PS_FILTER_ENTRY_NAME "ENTRYPOINT1"
