/*
 * Creates, copies, frees and serialises brush tips and their profile curves, which live in the
 * engine's node lists and memory. A tip owns its profile, its built masks and its stamp cache.
 * Brush_Write stores the tip's fields, then the profile as a form (0 flat, 1 linear, 2 smooth)
 * with its points. Brush_Read takes the same order back and checks each value before the tip
 * replaces the shape's brush.
 */
#include "brush_record.h"

#include <cmath>

#include "project_elements.h"
#include "shape.h"
#include "zev_memory.h"

Curve* Curve_New() {
  auto* c = static_cast<Curve*>(AllocMemoryZev(sizeof(Curve), MEMF_CLEAR));
  if (!c) return nullptr;
  NewList(&c->points);
  c->xScale = c->yScale = 255;
  c->type = 3;
  c->xMax = c->yMax = 1.0;
  return c;
}

CurvePoint* Curve_AddPoint(Curve* curve, double x, double y) {
  if (!curve) return nullptr;
  auto* p = static_cast<CurvePoint*>(AllocMemoryZev(sizeof(CurvePoint), MEMF_CLEAR));
  if (!p) return nullptr;
  p->kind = CURVE_POINT_SMOOTH;
  p->x = x;
  p->y = y;
  // Points go to the tail unsorted, so callers add them in x order.
  AddTail(&curve->points, &p->node);
  return p;
}

void Curve_SetPointKind(Curve* curve, int16_t kind) {
  if (!curve) return;
  for (Node* n = curve->points.head; n->succ; n = n->succ) reinterpret_cast<CurvePoint*>(n)->kind = kind;
}

int Curve_PointCount(const Curve* curve) { return curve ? int(List_Entries(&curve->points)) : 0; }

void Curve_Free(Curve* curve) {
  if (!curve) return;
  while (Node* n = RemHead(&curve->points)) FreeMemoryZev(n);
  FreeMemoryZev(curve);
}

Curve* Curve_Copy(const Curve* curve) {
  if (!curve) return nullptr;
  Curve* c = Curve_New();
  if (!c) return nullptr;
  // The header is copied whole; the point list is rebuilt.
  *c = *curve;
  // Reset because the copied header still points at the source's nodes; each copied point's links
  // are likewise replaced by AddTail.
  NewList(&c->points);
  for (Node* n = curve->points.head; n->succ; n = n->succ) {
    auto* p = static_cast<CurvePoint*>(AllocMemoryZev(sizeof(CurvePoint), 0));
    if (!p) {
      Curve_Free(c);
      return nullptr;
    }
    *p = *reinterpret_cast<const CurvePoint*>(n);
    AddTail(&c->points, &p->node);
  }
  return c;
}

BrushTip* Brush_New() {
  auto* tip = static_cast<BrushTip*>(AllocMemoryZev(sizeof(BrushTip), MEMF_CLEAR));
  if (!tip) return nullptr;
  tip->scale = BRUSH_FIXED_ONE;
  tip->dabX = tip->dabY = tip->lastDabX = tip->lastDabY = BRUSH_NO_POSITION;
  return tip;
}

void Brush_FreeMasks(BrushTip* tip) {
  if (!tip) return;
  FreeMemoryZev(tip->mask);
  FreeMemoryZev(tip->scaledMask);
  tip->mask = tip->scaledMask = nullptr;
  if (BrushStampCache* c = tip->stampCache)
    for (uint8_t* stamp : c->stamps) FreeMemoryZev(stamp);
  FreeMemoryZev(tip->stampCache);
  tip->stampCache = nullptr;
}

BrushTip* Brush_Copy(const BrushTip* tip) {
  if (!tip) return nullptr;
  auto* copy = static_cast<BrushTip*>(AllocMemoryZev(sizeof(BrushTip), 0));
  if (!copy) return nullptr;
  *copy = *tip;
  // The copy starts outside any tip list, with no masks or stamp cache of its own, so it shares no
  // buffer with the source and needs a build before stamping; only the profile is deep-copied.
  copy->links = Node{};
  copy->mask = copy->scaledMask = nullptr;
  copy->stampCache = nullptr;
  copy->profile = nullptr;
  if (tip->profile && !(copy->profile = Curve_Copy(tip->profile))) {
    FreeMemoryZev(copy);
    return nullptr;
  }
  return copy;
}

void Brush_Free(BrushTip* tip) {
  if (!tip) return;
  Brush_FreeMasks(tip);
  Curve_Free(tip->profile);
  FreeMemoryZev(tip);
}

namespace {

constexpr double kNear = 0.00001;

const CurvePoint* PointAt(const Curve* c, int i) {
  int k = 0;
  for (Node* n = c->points.head; n->succ; n = n->succ, ++k)
    if (k == i) return reinterpret_cast<const CurvePoint*>(n);
  return nullptr;
}

int16_t SizeToShort(double size) {
  // NaN and non-positive sizes store 0; others truncate and cap at 32767, e.g. 12.7 stores 12.
  if (!(size > 0)) return 0;
  return size >= 32767.0 ? int16_t(32767) : int16_t(size);
}

// Values read from a file: non-finite ones fall back, the rest are kept in
// a range the stamp build can work with.
double Sane(double v, double fallback, double lo, double hi) {
  if (!std::isfinite(v)) return fallback;
  return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

int Brush_Write(ZevFileInfo* file, const BrushTip* tip) {
  if (!file) return 0;
  // A missing tip is just the marker short that Brush_Read takes as no brush.
  if (!tip) return File_PutShort(file, BRUSH_NONE_IN_FILE);
  if (!File_PutShort(file, tip->shape) || !File_PutShort(file, SizeToShort(tip->size)) ||
      !File_PutLong(file, tip->opacity) || !File_PutDouble(file, tip->aspect) || !File_PutDouble(file, tip->angle) ||
      !File_PutLong(file, tip->spacing) || !File_PutLong(file, tip->anchorX) || !File_PutLong(file, tip->anchorY) ||
      !File_PutLong(file, tip->scale) || !File_PutLong(file, tip->flags))
    return 0;
  const Curve* c = tip->profile;
  int count = Curve_PointCount(c);
  // The flat test below looks only at these first two points: any profile starting (0, 1), (1, 1)
  // is written as form 0.
  const CurvePoint* p0 = count > 0 ? PointAt(c, 0) : nullptr;
  const CurvePoint* p1 = count > 1 ? PointAt(c, 1) : nullptr;
  // The flat default profile is stored as form 0.
  if (!c || count == 0 ||
      (p0 && p1 && p0->x < kNear && std::fabs(p0->y - 1.0) < kNear && std::fabs(p1->x - 1.0) < kNear &&
       std::fabs(p1->y - 1.0) < kNear))
    return File_PutShort(file, 0);
  if (count > 32767) count = 32767;
  // The form follows the first point's kind alone: linear gives 1, any other kind 2.
  if (!File_PutShort(file, p0->kind == CURVE_POINT_LINEAR ? 1 : 2) || !File_PutShort(file, int16_t(count))) return 0;
  int i = 0;
  for (Node* n = c->points.head; n->succ && i < count; n = n->succ, ++i) {
    auto* p = reinterpret_cast<const CurvePoint*>(n);
    if (!File_PutDouble(file, std::fabs(p->x)) || !File_PutDouble(file, std::fabs(p->y))) return 0;
  }
  return 1;
}

int Brush_Read(ZevFileInfo* file, Shape* shape) {
  int16_t kind = 0;
  // File_GetShort must report 2 bytes read; this first short is the shape or the no-brush marker.
  if (!file || File_GetShort(file, &kind) != 2) return 0;
  // No brush in the file leaves the shape's brush as it was.
  if (kind == BRUSH_NONE_IN_FILE) return 1;
  BrushTip* tip = Brush_New();
  Curve* profile = tip ? Curve_New() : nullptr;
  if (!tip || !profile) {
    Brush_Free(tip);
    return 0;
  }
  // The tip owns the profile from here, so Brush_Free releases both on any failure below.
  tip->profile = profile;
  tip->shape = kind;
  int16_t size = 0, form = 0, count = 0;
  int32_t flags = 0;
  bool ok = File_GetShort(file, &size) == 2 && File_GetLong(file, &tip->opacity) &&
            File_GetDouble(file, &tip->aspect) && File_GetDouble(file, &tip->angle) &&
            File_GetLong(file, &tip->spacing) && File_GetLong(file, &tip->anchorX) &&
            File_GetLong(file, &tip->anchorY) && File_GetLong(file, &tip->scale) && File_GetLong(file, &flags) &&
            File_GetShort(file, &form) == 2;
  if (ok) {
    // A negative stored size becomes 0, and only the flags' low byte is kept.
    tip->size = size > 0 ? size : 0;
    tip->flags = uint8_t(flags);
    // Non-finite aspect reads as 1 and angle as 0; finite ones are clamped, e.g. an aspect of 5000
    // becomes 1000.
    tip->aspect = Sane(tip->aspect, 1.0, 0.0, 1000.0);
    tip->angle = Sane(tip->angle, 0.0, -1e6, 1e6);
    // A larger scale would rescale the stamp past its storage.
    if (tip->scale < 1 || tip->scale > BRUSH_FIXED_ONE) tip->scale = BRUSH_FIXED_ONE;
    profile->flags = CURVE_FLAGS_READ;
    // Form 0 rebuilds the flat profile as linear points (0, 1) and (1, 1).
    if (form == 0) {
      ok = Curve_AddPoint(profile, 0.0, 1.0) && Curve_AddPoint(profile, 1.0, 1.0);
      Curve_SetPointKind(profile, CURVE_POINT_LINEAR);
    } else if (form == 1 || form == 2) {
      // A stored count outside 0..BRUSH_MAX_CURVE_POINTS fails the read; each coordinate is
      // clamped to 0..1, NaN becoming 0.
      ok = File_GetShort(file, &count) == 2 && count >= 0 && count <= BRUSH_MAX_CURVE_POINTS;
      for (int i = 0; ok && i < count; ++i) {
        double x = 0, y = 0;
        ok = File_GetDouble(file, &x) && File_GetDouble(file, &y) &&
             Curve_AddPoint(profile, Sane(x, 0.0, 0.0, 1.0), Sane(y, 0.0, 0.0, 1.0));
      }
      Curve_SetPointKind(profile, form == 1 ? CURVE_POINT_LINEAR : CURVE_POINT_SMOOTH);
    } else {
      ok = false;
    }
  }
  // On failure the shape keeps its old brush; on success the old one is freed and replaced.
  if (!ok) {
    Brush_Free(tip);
    return 0;
  }
  Brush_Free(shape->brush);
  shape->brush = tip;
  return 1;
}
