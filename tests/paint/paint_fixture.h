// A small current document for the painting tests: a work bitmap, a
// before-image, a stroke buffer and an empty mask list, without footage or
// the render API. The painting state starts at the engine defaults.
#pragma once
#include <cstdint>
#include <vector>

#include "document.h"
#include "draw_mode.h"
#include "zevlib.h"

class PaintDocument {
 public:
  PaintDocument(int width, int height);
  ~PaintDocument();
  PaintDocument(const PaintDocument&) = delete;
  PaintDocument& operator=(const PaintDocument&) = delete;

  Document* doc() { return doc_; }
  ZevBitmap* work() { return frame_.work; }
  ZevBitmap* before() { return doc_->beforeImage; }
  // Sets one pixel (bytes A, R, G, B) in both the before-image and the work
  // bitmap.
  void SetPixel(int x, int y, uint32_t argb);
  // Fills both bitmaps with a pattern of every channel (alpha too when
  // withAlpha), from a seed.
  void FillPattern(uint32_t seed, bool withAlpha);
  uint32_t Work(int x, int y) const;
  std::vector<uint8_t> WorkBytes() const;

 private:
  Document* doc_ = nullptr;
  FrameBuffer frame_ = {};
};

// Bytes A, R, G, B as one value 0xAARRGGBB.
uint32_t PixelValue(const ZevBitmap* bm, int x, int y);
void PutPixelValue(ZevBitmap* bm, int x, int y, uint32_t argb);
// The painting defaults with the pipeline rebuilt (draw mode, source and
// channel given).
void ResetPaintState(int drawMode, int colorSource = 1, int editChannel = 1, int preserveAlpha = 0);
// Deterministic pseudo-random numbers for fixtures.
uint32_t NextRandom(uint32_t* state);
