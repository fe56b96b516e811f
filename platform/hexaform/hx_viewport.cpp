/*
 * Implements an orthographic viewport as a linear map between the pixel rectangle and the world
 * rectangle, with screen y flipped.
 */
#include "hx_viewport.h"

#include <cmath>

HxViewport::HxViewport(HWND window, int width, int height, float x0, float y0, float x1, float y1)
    : window_(window), width_(width), height_(height), x0_(x0), y0_(y0), x1_(x1), y1_(y1) {}

void HxViewport::MapScreenToWorldRay(float sx, float sy, Ray& ray) {
  float wx = x0_ + (x1_ - x0_) * (sx / float(width_));
  // Screen y grows downwards, so sy 0 gives y1 and sy height gives y0.
  float wy = y1_ - (y1_ - y0_) * (sy / float(height_));
  ray.p = Point3(wx, wy, 1000.0f);
  ray.dir = Point3(0.0f, 0.0f, -1.0f);
}

IPoint2 HxViewport::ScreenOf(const Point3& world) const {
  float sx = (world.x - x0_) / (x1_ - x0_) * float(width_);
  float sy = (y1_ - world.y) / (y1_ - y0_) * float(height_);
  // Flooring sends points left of or above the view to negative pixels instead of rounding them
  // toward 0.
  return IPoint2(int(std::floor(sx)), int(std::floor(sy)));
}

void HxViewport::transPoint(const Point3* in, IPoint3* out) {
  Point3 world = *in * tm_;
  IPoint2 s = ScreenOf(world);
  out->x = s.x, out->y = s.y, out->z = 0;
}
