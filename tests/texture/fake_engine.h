// A stand-in engine library for the texture tests: it answers the render
// API with a small document whose frames show the time they were rendered
// at, and records every call, including calls that overlap in time.
#pragma once
#include <cstdint>

struct FakeEngineStats {
  int initializeCalls;
  int cleanupCalls;
  int loadCalls;
  int freeCalls;
  int frameCalls;
  int overlaps;         // calls entered while another was running
  double lastSeconds;   // of the last VQ_GetFrame
  int lastWidth, lastHeight;
};

struct FakeEngineDocument {
  int32_t width, height, frameCount;
  double framesPerSecond;
  double background[3];
  int32_t initializeResult;  // what VQ_Initialize answers
  int32_t frameDelayMicros;  // how long VQ_GetFrame takes
  int32_t failFrames;        // VQ_GetFrame answers 0 and renders nothing
};

// Exported with C names for the tests to find with dlsym.
extern "C" {
typedef FakeEngineStats* (*FakeEngineStatsFn)();
typedef FakeEngineDocument* (*FakeEngineDocumentFn)();
}
// The pixel the fake engine renders at (x, y) for a time in seconds:
// A = 255 - x, R = frame number (seconds x 100, low byte), G = y, B = x.
inline void FakeEnginePixel(double seconds, int x, int y, uint8_t out[4]) {
  out[0] = uint8_t(255 - (x & 0xFF));
  out[1] = uint8_t(int64_t(seconds * 100.0 + 0.5) & 0xFF);
  out[2] = uint8_t(y);
  out[3] = uint8_t(x);
}
