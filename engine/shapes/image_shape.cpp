/*
 * Draws an image shape: a 32-bit bitmap warped onto the document's work bitmap at the shape's
 * transform. Render installs the shape's opacity, edit channel, draw mode and strength where no
 * enclosing group has overridden them, and picks a per-pixel callback by edit channel. DrawImage
 * then warps the image in bands across the processors, and the covered rectangle is marked dirty.
 * RenderShadow offsets and scales the shape, draws it in shadow-mask mode, hands the mask to
 * ObjectShadow_Render, then restores the position and scale. Files hold the width, height, depth
 * and raw rows.
 */
#include "image_shape.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "document.h"
#include "draw_mode.h"
#include "engine.h"
#include "gradient_record.h"
#include "notify.h"
#include "object_node.h"
#include "object_shadow_paint.h"
#include "object_shadow_record.h"
#include "paint_state.h"
#include "project_elements.h"
#include "project_file.h"
#include "warp_job.h"
#include "zev_mp.h"

namespace {

// Four bytes per pixel, which the row sizes in Write and Read assume.
constexpr int32_t kImageDepth = 32;

int32_t ClampTrunc(double v) {
  // Only NaN fails v == v; it gives 0 and out-of-range values saturate.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// The current strength goes with every plotted pixel.
inline void Plot(int x, int y, double r, double g, double b, double coverage) {
  PlotColor c = {r, g, b, coverage, g_Paint.strength};
  PlotFunction(x, y, &c);
}

WarpPixelFn CallbackFor(int32_t editChannel) {
  switch (editChannel) {
    case EDIT_RGB: return ImagePixel_RGB;
    case EDIT_RED: return ImagePixel_Red;
    case EDIT_GREEN: return ImagePixel_Green;
    case EDIT_BLUE: return ImagePixel_Blue;
    case EDIT_ALPHA: return ImagePixel_AlphaAsGrey;
    case EDIT_MATTE: return ImagePixel_MatteAsGrey;
    // Any other value paints like RGBA, as the pixel accessors do.
    default: return ImagePixel_RGBA;
  }
}

// The bitmap's corners in frame pixels, P0..P3, and their bounding box.
struct Placement {
  double corners[8];
  double minX, minY, maxX, maxY;
};

// Corners come from the affine toWorld: m[2] and m[5] translate, (m[0], m[3]) steps along the
// width and (m[1], m[4]) along the height. A pure translation by (10, 20) with a 100 by 50 bitmap
// gives corners (10,20), (110,20), (110,70), (10,70) and a box of 10..110 by 20..70.
Placement Place(const ImageShape* s) {
  Placement p;
  const double* m = s->toWorld;
  const double x0 = m[2], y0 = m[5];
  const double x1 = x0 + s->width * m[0], y1 = y0 + s->width * m[3];
  const double x2 = x1 + s->height * m[1], y2 = y1 + s->height * m[4];
  const double x3 = x0 + s->height * m[1], y3 = y0 + s->height * m[4];
  const double c[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
  std::memcpy(p.corners, c, sizeof c);
  p.minX = p.maxX = x0;
  p.minY = p.maxY = y0;
  for (int i = 1; i < 4; ++i) {
    p.minX = std::fmin(p.minX, c[2 * i]);
    p.maxX = std::fmax(p.maxX, c[2 * i]);
    p.minY = std::fmin(p.minY, c[2 * i + 1]);
    p.maxY = std::fmax(p.maxY, c[2 * i + 1]);
  }
  return p;
}

// Warps the bitmap onto the frame's work bitmap through the callback, in
// bands on all processors (one band when the draw mode reads pixels other
// bands write). 1 drawn or nothing to draw, 0 out of memory.
int DrawImage(ImageShape* s, const Placement& p, WarpPixelFn callback) {
  Document* doc = g_Engine.current;
  ZevBitmap* work = doc && doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  // No work bitmap or no image counts as nothing to draw.
  if (!work || !s->bitmap) return 1;
  const int n = GetProcessorsZev() > 0 ? GetProcessorsZev() : 1;
  // Rows per band, rounded up: a box 100 high on 4 processors gives trunc(104 / 4) = 26, and 4
  // bands of 26 cover it.
  double rows = std::trunc((p.maxY - p.minY + n) / n);
  int32_t band = DrawMode_RunsBanded() ? ClampTrunc(rows) : 0;
  if (band < 0) band = 0;
  const TagItem tags[] = {{WARP_CORNERS, uintptr_t(p.corners)}, {WARP_BAND_HEIGHT, uintptr_t(band)}, {TAG_DONE, 0}};
  WarpJob job;
  // Degenerate geometry (a scale of 0) draws nothing.
  if (!WarpJob_Init(&job, s->bitmap, work, tags)) return 1;
  job.pixel = callback;
  if (job.bandCount < 1) return 1;
  // The fork's result is the draw's result.
  return MPForkZev(ImageShape_BandWorker, &job, job.bandCount);
}

void AddDirty(const Placement& p) {
  // Max edges get one more pixel so the last partly covered row and column are included.
  Document_AddDirtyLTRB(ClampTrunc(p.minX), ClampTrunc(p.minY), ClampTrunc(p.maxX + 1), ClampTrunc(p.maxY + 1));
}

void SyncWidth(ImageShape* s) {
  // Keeps the width equal to the bitmap's, rebuilding the matrices only on a change.
  if (!s->bitmap || s->width == double(s->bitmap->width)) return;
  s->width = s->committedWidth = double(s->bitmap->width);
  Shape_UpdateMatrices(s);
}

}  // namespace

// The callbacks ignore the buffer and user-data arguments; c holds red, green, blue and alpha.
void ImagePixel_RGBA(int x, int y, uint8_t*, const double c[4], uintptr_t) { Plot(x, y, c[0], c[1], c[2], c[3]); }
void ImagePixel_RGB(int x, int y, uint8_t*, const double c[4], uintptr_t) { Plot(x, y, c[0], c[1], c[2], 1.0); }
void ImagePixel_Red(int x, int y, uint8_t*, const double c[4], uintptr_t) { Plot(x, y, c[0], 0.0, 0.0, 1.0); }
void ImagePixel_Green(int x, int y, uint8_t*, const double c[4], uintptr_t) { Plot(x, y, 0.0, c[1], 0.0, 1.0); }
void ImagePixel_Blue(int x, int y, uint8_t*, const double c[4], uintptr_t) { Plot(x, y, 0.0, 0.0, c[2], 1.0); }
void ImagePixel_AlphaAsGrey(int x, int y, uint8_t*, const double c[4], uintptr_t) {
  Plot(x, y, c[3], c[3], c[3], 1.0);
}
// Matte is the inverse of alpha: an alpha of 0.25 plots grey 0.75.
void ImagePixel_MatteAsGrey(int x, int y, uint8_t*, const double c[4], uintptr_t) {
  const double m = 1.0 - c[3];
  Plot(x, y, m, m, m, 1.0);
}

int ImageShape_BandWorker(int k, int n, void* job) { return Warp_BandWorker(k, n, job); }

ImageShape::ImageShape(ObjectNode* node, uint32_t shapeFlags)
    : Shape(SHAPE_IMAGE, node, shapeFlags | SHAPEF_FILLED | SHAPEF_SOLID_ONLY) {
  colorSource = COLOR_SOLID;
  Gradient_Free(gradient);
  gradient = nullptr;
  CloneSource_Free(cloneSource);
  cloneSource = nullptr;
  // With no node, no channels are set up.
  if (!node) return;
  Shape_InitChannels(this, node);
  // An image has no colours of its own.
  for (Channel* group : {&foreColorGroup, &backColorGroup}) {
    Channel_FreeTree(group);
    group->flags |= CHANNEL_HIDDEN;
  }
}

ImageShape::~ImageShape() {
  FreeBitmapZev(bitmap);
  bitmap = nullptr;
  // The colour channels left the object's tree at construction; keys a copy
  // or a bake gave them are freed here.
  for (int which = SHAPECH_FORE_RED; which <= SHAPECH_BACK_BLUE; ++which) Channel_FreeKeys(&values[which]);
  Shape_Destruct(this);
}

Shape* ImageShape_Construct(ObjectNode* node, uint32_t flags) { return new ImageShape(node, flags); }

int ImageShape::Render(int32_t, int) {
  if (!owner || !ObjectNode_IsActive(owner, time)) return 1;
  Notify_Suspend();
  PaintState saved;
  PaintState_Save(&saved);
  // Bits an enclosing group installed; those attributes stay as it set them.
  const uint32_t o = overrides;
  if (!(o & OVERRIDE_OPACITY)) g_Paint.opacity = opacity;
  if (!(o & OVERRIDE_EDIT_CHANNEL)) g_Paint.editChannel = editChannel;
  if (!(o & OVERRIDE_DRAW_MODE)) {
    g_Paint.preserveAlpha = (flags & SHAPEF_PRESERVE_ALPHA) ? 1 : 0;
    DrawMode_Set(Shape_GetDrawMode(this));
  }
  if (!(o & OVERRIDE_STRENGTH)) g_Paint.strength = strength;
  ColorSource_Set(COLOR_SOLID);  // rebuilds the pipeline for the edit channel too

  int result = 1;
  if (bitmap) {
    // Width is synced before Place reads it.
    SyncWidth(this);
    const Placement p = Place(this);
    result = DrawImage(this, p, CallbackFor(editChannel));
    // The rectangle is marked dirty whatever DrawImage returned.
    AddDirty(p);
  }
  PaintState_Restore(&saved);
  Notify_Resume();
  return result;
}

int ImageShape::RenderShadow(int32_t) {
  // Inactive, selection and shadowless objects draw no shadow and succeed.
  if (!owner || !ObjectNode_IsActive(owner, time) || !objectShadow || !(owner->flags & OBJ_DROP_SHADOW) ||
      (owner->flags & OBJ_SELECTION))
    return 1;
  if (!ShadowMask_Alloc()) return 0;
  if (bitmap) width = committedWidth = double(bitmap->width);
  const auto* shadow = static_cast<const ObjectShadow*>(objectShadow);
  const double keptX = positionX, keptY = positionY, keptSX = scaleX, keptSY = scaleY;
  // Unlike the outline kinds, the x offset is not divided by the pixel aspect.
  positionX += std::cos(shadow->direction) * shadow->distance * scaleX;
  // The offset is the distance along the direction, scaled by the shape's scale: direction 0,
  // distance 10 and scaleX 2 move x by 20. Y decreases as the sine grows.
  positionY -= std::sin(shadow->direction) * shadow->distance * scaleY;
  scaleX *= shadow->scale;
  scaleY *= shadow->scale;
  Shape_UpdateMatrices(this);

  Notify_Suspend();
  PaintState saved;
  PaintState_Save(&saved);
  if (!(overrides & OVERRIDE_OPACITY)) g_Paint.opacity = opacity;
  // The mask is drawn as full RGBA from a solid source, whatever the shape's edit channel.
  g_Paint.editChannel = EDIT_RGBA;
  ColorSource_Set(COLOR_SOLID);
  if (!(overrides & OVERRIDE_DRAW_MODE)) g_Paint.preserveAlpha = (flags & SHAPEF_PRESERVE_ALPHA) ? 1 : 0;
  DrawMode_Set(DRAW_SHADOW_MASK);

  int result = 1;
  if (bitmap) {
    const Placement p = Place(this);
    result = DrawImage(this, p, ImagePixel_RGBA);
    // Only a successful draw marks the rectangle dirty.
    if (result) AddDirty(p);
  }
  // Notifications resume before the mask is handed on; the paint state is restored after it.
  Notify_Resume();
  ObjectShadow_Render(this, result);
  PaintState_Restore(&saved);
  // Position and scale return to their values from before the pass.
  positionX = keptX;
  positionY = keptY;
  scaleX = keptSX;
  scaleY = keptSY;
  Shape_UpdateMatrices(this);
  return result;
}

void ImageShape::Update() {
  // Without a bitmap there is nothing to commit, and needsUpdate stays set.
  if (!needsUpdate || !bitmap) return;
  committedWidth = double(bitmap->width);
  committedHeight = double(bitmap->height);
  needsUpdate = 0;
  ChannelChanged(&transformGroup);
  // The shape's clone settings are copied into the current clone source.
  if (cloneSource) CloneSource_CopySettings(cloneSource, CloneSource_Current());
}

int ImageShape::HitTest(double x, double y) {
  // The point is tested against the bitmap's box in local coordinates.
  Shape_WorldToLocal(this, &x, &y);
  return x >= 0 && x <= width && y >= 0 && y <= height ? 1 : 0;
}

int ImageShape::CopyFrom(Shape* source, int keepIds) {
  if (!Shape_CopyFrom(this, source, keepIds)) return 0;
  // Any old bitmap goes first, so a non-image or empty source leaves a zero-sized image and
  // returns 1.
  FreeBitmapZev(bitmap);
  bitmap = nullptr;
  width = height = committedWidth = committedHeight = 0;
  const auto* src = source && source->kind == SHAPE_IMAGE ? static_cast<const ImageShape*>(source) : nullptr;
  if (!src || !src->bitmap) return 1;
  // The pixels are copied into a fresh bitmap of the same size.
  bitmap = AllocBitmapZev(src->bitmap->width, src->bitmap->height, kImageDepth);
  if (!bitmap) return 0;
  CopyBitmapZev(src->bitmap, nullptr, bitmap, 0, 0);
  width = committedWidth = double(bitmap->width);
  height = committedHeight = double(bitmap->height);
  return 1;
}

int ImageShape::Write(ZevFileInfo* file) {
  if (!Shape_Write(this, file)) return 0;
  // Three zeros stand for an image without a bitmap.
  if (!bitmap) return File_PutLong(file, 0) && File_PutLong(file, 0) && File_PutLong(file, 0) ? 1 : 0;
  if (!File_PutLong(file, bitmap->width) || !File_PutLong(file, bitmap->height) || !File_PutLong(file, kImageDepth))
    return 0;
  // Rows are written one by one from each row's first pixel.
  const int64_t rowBytes = int64_t(bitmap->width) * 4;
  for (int y = 0; y < bitmap->height; ++y)
    if (!WriteFileZev(file, ZevPixel(bitmap, 0, y), rowBytes)) return 0;
  return 1;
}

int ImageShape::Read(ZevFileInfo* file) {
  if (!Shape_Read(this, file)) return 0;
  // Any old bitmap is dropped before reading, so every failure leaves the image empty.
  FreeBitmapZev(bitmap);
  bitmap = nullptr;
  width = height = committedWidth = committedHeight = 0;
  int32_t w = 0, h = 0, depth = 0;
  if (!File_GetLong(file, &w) || !File_GetLong(file, &h) || !File_GetLong(file, &depth)) return 0;
  // What an image without a bitmap writes.
  if (w == 0 && h == 0 && depth == 0) return 1;
  // Only the 32-bit depth and a positive size are accepted.
  if (w <= 0 || h <= 0 || depth != kImageDepth) return 0;
  const int64_t at = SeekFileZev(file, 0, 1);
  const int64_t length = GetFileLengthZev(file);
  // The pixel count (below 2^62) against what the file still holds.
  if (at < 0 || length < at || uint64_t(w) * uint64_t(h) > uint64_t(length - at) / 4) return 0;
  // Allocated only after the size check has passed.
  bitmap = AllocBitmapZev(w, h, kImageDepth);
  if (!bitmap) return 0;
  const int64_t rowBytes = int64_t(w) * 4;
  for (int y = 0; y < h; ++y)
    if (!ReadFileZev(file, ZevPixel(bitmap, 0, y), rowBytes)) return 0;
  // Before 2.11 the pixel words were stored byte-reversed.
  if (!ProjectVersion_AtLeast(2, 11)) {
    for (int y = 0; y < h; ++y) {
      uint8_t* p = ZevPixel(bitmap, 0, y);
      for (int x = 0; x < w; ++x, p += 4) {
        // Reverses the four bytes of each pixel: ABCD becomes DCBA.
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
      }
    }
  }
  // Width and height are set only once every row has been read.
  width = committedWidth = double(w);
  height = committedHeight = double(h);
  return 1;
}
