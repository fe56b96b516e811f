/*
 * Answers the render API from two process-wide structs: g_Document holds what the tests set
 * through FakeEngine_Document, and g_Stats holds counters read through FakeEngine_Stats.
 * Initialization is counted in g_Started, which loading needs, and frames are filled with
 * FakeEnginePixel. Each entry point apart from the two format queries builds an Enter first, which
 * counts calls that start while another is inside.
 */
#include "fake_engine.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "render_api.h"

namespace {

FakeEngineStats g_Stats{};
FakeEngineDocument g_Document{8, 4, 30, 30.0, {0.25, 0.5, 0.75}, 1, 0, 0};
std::atomic<int> g_Inside{0};
// Net count of successful initializations; cleanup never takes it below zero, and loading needs it
// above zero.
int g_Started = 0;

struct Enter {
  Enter() {
    // fetch_add returns the earlier count, so non-zero means another call, from any thread, is
    // still running.
    if (g_Inside.fetch_add(1) != 0) ++g_Stats.overlaps;
  }
  ~Enter() { g_Inside.fetch_sub(1); }
};

struct FakeProject {
  int magic;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) FakeEngineStats* FakeEngine_Stats() { return &g_Stats; }
extern "C" __attribute__((visibility("default"))) FakeEngineDocument* FakeEngine_Document() { return &g_Document; }

long VQ_Initialize() {
  Enter e;
  ++g_Stats.initializeCalls;
  if (g_Document.initializeResult) ++g_Started;
  return g_Document.initializeResult;
}

void VQ_Cleanup() {
  Enter e;
  ++g_Stats.cleanupCalls;
  if (g_Started > 0) --g_Started;
}

long VQ_GetLoadFormatsSize() { return 8; }
void VQ_GetLoadFormats(char* out) { std::memcpy(out, "*.*\0\0\0\0\0", 8); }

void* VQ_LoadProject(char* path) {
  Enter e;
  ++g_Stats.loadCalls;
  // The file is only checked for readability, never read; loadCalls counts failed loads as well.
  if (!g_Started || !path || access(path, R_OK) != 0) return nullptr;
  return new FakeProject{0x1234};
}

void VQ_FreeDocument(void* project) {
  Enter e;
  if (!project) return;
  ++g_Stats.freeCalls;
  delete static_cast<FakeProject*>(project);
}

long VQ_GetFrame(void* project, double seconds, VQBitmapDesc* bitmap, VQQuality quality) {
  Enter e;
  if (!project || !bitmap) return 0;
  // Counted before the failFrames check, so failed calls count but leave the last* fields alone.
  ++g_Stats.frameCalls;
  if (g_Document.failFrames) return 0;
  g_Stats.lastSeconds = seconds;
  g_Stats.lastWidth = bitmap->width;
  g_Stats.lastHeight = bitmap->height;
  for (int y = 0; y < bitmap->height; ++y)
    for (int x = 0; x < bitmap->width; ++x)
      FakeEnginePixel(seconds, x, y, bitmap->pixels + size_t(y) * bitmap->rowBytes + size_t(x) * 4);
  // The delay runs while Enter is still held, widening the window in which other calls count as
  // overlaps.
  if (g_Document.frameDelayMicros > 0) usleep(useconds_t(g_Document.frameDelayMicros));
  return 1;
}

void VQ_GetDocInfo(void* project, VQDocumentInfo* info) {
  Enter e;
  if (!project || !info) return;
  info->width = g_Document.width;
  info->height = g_Document.height;
  info->frameCount = g_Document.frameCount;
  info->framesPerSecond = g_Document.framesPerSecond;
  std::strcpy(info->name, "fake.vqp");
}

void VQ_GetBackgroundColor(void* project, double* red, double* green, double* blue) {
  Enter e;
  if (!project) return;
  *red = g_Document.background[0];
  *green = g_Document.background[1];
  *blue = g_Document.background[2];
}
