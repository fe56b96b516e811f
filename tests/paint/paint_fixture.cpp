/*
 * Sets up a minimal current Document for painting tests. It lives in zeroed engine memory and
 * holds a 32-bit work bitmap (inside a frame buffer the fixture owns), a 32-bit before-image, an
 * 8-bit stroke buffer, and empty mask and frame-cache lists. The destructor releases these and
 * detaches the engine only if the engine still points at this document. Pixel helpers read and
 * write four bytes in A, R, G, B order. ResetPaintState rebuilds the tables and the painting
 * defaults, then sets the draw mode last.
 */
#include "paint_fixture.h"

#include "edit_channel.h"
#include "engine.h"
#include "hsv.h"
#include "paint_state.h"
#include "selection_mask.h"

PaintDocument::PaintDocument(int width, int height) {
  // MEMF_CLEAR leaves every field that is not set below zero or null, such as the active mask and
  // the mask backup.
  doc_ = static_cast<Document*>(AllocMemoryZev(sizeof(Document), MEMF_CLEAR));
  NewList(&doc_->masks);
  NewList(&doc_->frameCache);
  doc_->width = width;
  doc_->height = height;
  doc_->bounds = ZevRect{0, 0, width, height};
  frame_.width = width;
  frame_.height = height;
  frame_.work = AllocBitmapZev(width, height, 32);
  // The document points into this fixture's own frame buffer, so the fixture must outlive every
  // use of the document.
  doc_->frameBuffer = &frame_;
  doc_->beforeImage = AllocBitmapZev(width, height, 32);
  doc_->strokeBuffer = AllocBitmapZev(width, height, 8);
  // Painting code reaches the document through g_Engine.current.
  g_Engine.current = doc_;
}

PaintDocument::~PaintDocument() {
  Mask_FreeAll(doc_);
  FreeBitmapZev(frame_.work);
  FreeBitmapZev(frame_.footage);
  FreeBitmapZev(doc_->beforeImage);
  // This also releases the mask backup that a test may have attached to the document.
  FreeBitmapZev(doc_->maskBackup);
  FreeBitmapZev(doc_->strokeBuffer);
  // The global is cleared only if it still refers to this document, so a newer document stays
  // current.
  if (g_Engine.current == doc_) g_Engine.current = nullptr;
  FreeMemoryZev(doc_);
}

uint32_t PixelValue(const ZevBitmap* bm, int x, int y) {
  const uint8_t* p = ZevPixel(bm, x, y);
  // Memory holds A, R, G, B in that order. PixelValue packs them so that alpha ends up in the top
  // byte.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutPixelValue(ZevBitmap* bm, int x, int y, uint32_t argb) {
  uint8_t* p = ZevPixel(bm, x, y);
  p[0] = uint8_t(argb >> 24);
  p[1] = uint8_t(argb >> 16);
  p[2] = uint8_t(argb >> 8);
  p[3] = uint8_t(argb);
}

void PaintDocument::SetPixel(int x, int y, uint32_t argb) {
  PutPixelValue(frame_.work, x, y, argb);
  // Writing both bitmaps keeps the before-image equal to the work bitmap.
  PutPixelValue(doc_->beforeImage, x, y, argb);
}

void PaintDocument::FillPattern(uint32_t seed, bool withAlpha) {
  // With a seed of 0 the state starts at 1.
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < doc_->height; ++y)
    for (int x = 0; x < doc_->width; ++x) {
      uint32_t v = NextRandom(&state);
      // Without alpha, every pixel is made fully opaque.
      if (!withAlpha) v |= 0xff000000u;
      SetPixel(x, y, v);
    }
}

uint32_t PaintDocument::Work(int x, int y) const { return PixelValue(frame_.work, x, y); }

std::vector<uint8_t> PaintDocument::WorkBytes() const {
  std::vector<uint8_t> out;
  for (int y = 0; y < frame_.work->height; ++y) {
    const uint8_t* row = ZevPixel(frame_.work, 0, y);
    // Each row is copied through ZevPixel, taking width × 4 bytes, so the result is the image
    // without any gap between rows.
    out.insert(out.end(), row, row + frame_.work->width * 4);
  }
  return out;
}

void ResetPaintState(int drawMode, int colorSource, int editChannel, int preserveAlpha) {
  SqrtTable_Init();
  PaintState_InitDefaults();
  g_Paint.colorSource = colorSource;
  g_Paint.editChannel = editChannel;
  g_Paint.preserveAlpha = preserveAlpha;
  CurrentField = 0;
  // The draw mode is set last, so the pipeline it builds reflects the source, channel and alpha
  // values set above.
  DrawMode_Set(drawMode);
}

uint32_t NextRandom(uint32_t* state) {
  // xorshift32: the same fixtures on every machine.
  uint32_t x = *state ? *state : 0x9e3779b9u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}
