// The engine's render API: what a host (the texture plug-in, the render
// tool) calls to start the engine, load projects or footage and render
// frames into its own pixels. The functions keep their C++ signatures: the
// host looks them up by the names the compiler gives these signatures.
#pragma once
#include "zev_layout.h"
#include "zev_list.h"

struct Document;

// The caller's pixels: 4 bytes a pixel in memory order alpha, red, green,
// blue, rows rowBytes apart.
struct VQBitmapDesc {
  int32_t width;
  int32_t height;
  int32_t depth;     // 32
  int32_t rowBytes;
  uint8_t* pixels;
};
ZEV_LAYOUT(VQBitmapDesc, depth, 8, 8);
ZEV_LAYOUT(VQBitmapDesc, rowBytes, 12, 12);
ZEV_LAYOUT(VQBitmapDesc, pixels, 16, 16);
ZEV_SIZE(VQBitmapDesc, 20, 24);

// A document's facts, filled by the engine.
struct VQDocumentInfo {
  int32_t width;
  int32_t height;
  int32_t frameCount;
  int32_t reserved;         // not written
  double framesPerSecond;
  char name[64];            // at most 63 characters, NUL-padded
};
ZEV_LAYOUT(VQDocumentInfo, frameCount, 8, 8);
ZEV_LAYOUT(VQDocumentInfo, framesPerSecond, 16, 16);
ZEV_LAYOUT(VQDocumentInfo, name, 24, 24);
ZEV_SIZE(VQDocumentInfo, 88, 88);

enum VQQuality : int32_t {
  VQ_QUALITY_DRAFT = 1,
  VQ_QUALITY_FULL = 2,  // any value other than 1 renders at full quality
};

// What a load hands the caller: every document the load produced (the main
// document and its clone sources) and the main document.
struct LoadedProject {
  List documents;
  Document* main;
};

#define VQ_EXPORT __attribute__((visibility("default")))

VQ_EXPORT long VQ_Initialize();
VQ_EXPORT void VQ_Cleanup();
VQ_EXPORT long VQ_GetLoadFormatsSize();
VQ_EXPORT void VQ_GetLoadFormats(char* out);
VQ_EXPORT void* VQ_ParseProject(void* data, long size);
VQ_EXPORT void* VQ_LoadProject(char* path);
// fileHandle carries an open POSIX descriptor (intptr_t) that stays the
// caller's: it is read from its current position and never closed here.
VQ_EXPORT void* VQ_LoadProject(void* fileHandle);
VQ_EXPORT void VQ_FreeDocument(void* project);
VQ_EXPORT long VQ_GetFrame(void* project, double seconds, VQBitmapDesc* bitmap, VQQuality quality);
VQ_EXPORT void VQ_GetDocInfo(void* project, VQDocumentInfo* info);
VQ_EXPORT void VQ_GetBackgroundColor(void* project, double* red, double* green, double* blue);
