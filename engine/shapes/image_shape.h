// The pasted image (shape kind 3): owns a 32-bit bitmap and draws it into
// the frame through the shape's transform. The bitmap's corners are mapped
// into the frame and the bitmap warp resamples it band by band on all
// processors, handing every pixel to a callback that feeds the current draw
// mode; the callback the edit channel picks decides which channels of the
// image are painted. The image keeps its raw pixels in the project file.
#pragma once
#include <cstdint>

#include "shape.h"
#include "zev_bitmap.h"

class ImageShape : public Shape {
 public:
  ImageShape(ObjectNode* node, uint32_t flags);
  ~ImageShape() override;
  int Render(int32_t budgetMs, int flag) override;
  int RenderShadow(int32_t budgetMs) override;
  void Update() override;
  int HitTest(double x, double y) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;

  ZevBitmap* bitmap = nullptr;  // owned; may be null (draws nothing)
};

// Null when memory runs out.
Shape* ImageShape_Construct(ObjectNode* node, uint32_t flags);

// Task k of n of the image's warp: bands k - 1, k - 1 + n, ... of the job.
int ImageShape_BandWorker(int k, int n, void* job);

// The per-pixel callbacks of the warp, one per edit channel: each makes a
// PlotColor of the resampled colour (alpha as coverage for RGBA, full
// coverage otherwise) and hands it to the current plot function.
void ImagePixel_RGBA(int x, int y, uint8_t* pixel, const double rgba[4], uintptr_t user);
void ImagePixel_RGB(int x, int y, uint8_t* pixel, const double rgba[4], uintptr_t user);
void ImagePixel_Red(int x, int y, uint8_t* pixel, const double rgba[4], uintptr_t user);
void ImagePixel_Green(int x, int y, uint8_t* pixel, const double rgba[4], uintptr_t user);
void ImagePixel_Blue(int x, int y, uint8_t* pixel, const double rgba[4], uintptr_t user);
void ImagePixel_AlphaAsGrey(int x, int y, uint8_t* pixel, const double rgba[4], uintptr_t user);
void ImagePixel_MatteAsGrey(int x, int y, uint8_t* pixel, const double rgba[4], uintptr_t user);
