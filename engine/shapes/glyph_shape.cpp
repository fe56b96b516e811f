#include "glyph_shape.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "clone_source_paint.h"
#include "clone_source_record.h"
#include "engine.h"
#include "font_list.h"
#include "gradient_paint.h"
#include "gradient_record.h"
#include "object_node.h"
#include "path_shape.h"
#include "project_elements.h"
#include "project_file.h"
#include "ui_hooks.h"
#include "zev_memory.h"

namespace {

// Reads the command at off; the record's doubles start 8 bytes in. 0 when
// the record does not lie within the outline.
bool Record(const GlyphShape* s, int32_t off, int32_t* command, double* v, int count) {
  if (off < 0 || off + 8 > s->outlineSize) return false;
  std::memcpy(command, s->outline + off, 4);
  if (off + 8 + 8 * count > s->outlineSize) return false;
  std::memcpy(v, s->outline + off + 8, size_t(8 * count));
  return true;
}

int32_t RecordBytes(int32_t command) {
  switch (command) {
    case FONT_OUTLINE_MOVE:
    case FONT_OUTLINE_LINE:
      return 24;
    case FONT_OUTLINE_CURVE:
      return 56;
    default:
      return 8;
  }
}

// The command after the record at off: the end when there is none.
int32_t NextCommand(const GlyphShape* s, int32_t off, int32_t command) {
  int32_t next = FONT_OUTLINE_END;
  int32_t at = off + RecordBytes(command);
  if (at >= 0 && at + 4 <= s->outlineSize) std::memcpy(&next, s->outline + at, 4);
  return next;
}

bool ClosesSubPath(int32_t next) { return next == FONT_OUTLINE_END || next == FONT_OUTLINE_MOVE || next == 4; }

}  // namespace

int Glyph_NearlyEqual(double a, double b) { return std::fabs(a - b) < 0.01 ? 1 : 0; }

GlyphShape::GlyphShape(ObjectNode* node, uint32_t shapeFlags) : Shape(SHAPE_GLYPH, node, shapeFlags) {
  needsUpdate = 1;
  if (node) Shape_InitChannels(this, node);
}

GlyphShape::~GlyphShape() {
  FreeMemoryZev(outline);
  outline = nullptr;
  Shape_Destruct(this);
}

Shape* GlyphShape_Construct(ObjectNode* node, uint32_t flags) { return new GlyphShape(node, flags); }

int GlyphShape_SetGlyph(GlyphShape* s, uint8_t character, ZevFont* font) {
  if (!s) return 0;
  FreeMemoryZev(s->outline);
  s->outline = nullptr;
  s->outlineSize = 0;
  s->font = font;
  s->fontSize = font ? font->size : 0;
  s->fontStyle = font ? font->style : 0;
  s->character = character;
  void* made = font ? GetFontOutlineZev(character, font, 0.0, 0.0, Project_ReadPool()) : nullptr;
  if (!made) return 0;
  // The service ends every outline with the end command; the length runs
  // to the first one and counts it.
  size_t length = 8;
  for (size_t off = 0;;) {
    int32_t command;
    std::memcpy(&command, static_cast<uint8_t*>(made) + off, 4);
    off += size_t(RecordBytes(command));
    if (command == FONT_OUTLINE_END) {
      length = off;
      break;
    }
  }
  s->outline = static_cast<uint8_t*>(made);
  s->outlineSize = int32_t(length);
  s->Measure();
  return 1;
}

EdgeList* GlyphShape_BuildEdgeList(GlyphShape* s, int toWorld) {
  if (!s) return nullptr;
  EdgeList* list = EdgeList_New();
  if (!list) return nullptr;
  EdgeNode* start = nullptr;
  EdgeNode* last = nullptr;
  auto add = [&](double x, double y, uint16_t kind, uint16_t flags) -> EdgeNode* {
    EdgeNode* n = EdgeList_AddPoint(list, x, y);
    if (n) {
      n->kind = kind;
      n->flags = flags;
    }
    return n;
  };
  int32_t off = 0;
  for (;;) {
    int32_t command = FONT_OUTLINE_END;
    double v[6] = {};
    if (off < 0 || off + 4 > s->outlineSize) break;
    std::memcpy(&command, s->outline + off, 4);
    if (command == FONT_OUTLINE_END) break;
    const int32_t bytes = RecordBytes(command);
    if (command == FONT_OUTLINE_MOVE || command == FONT_OUTLINE_LINE || command == FONT_OUTLINE_CURVE) {
      if (!Record(s, off, &command, v, command == FONT_OUTLINE_CURVE ? 6 : 2)) break;
    }
    const int32_t next = NextCommand(s, off, command);
    EdgeNode* made = nullptr;
    bool failed = false;
    if (command == FONT_OUTLINE_MOVE) {
      made = add(v[0], v[1], 1, EDGE_SUBPATH_START);
      failed = !made;
      start = made;
    } else if (command == FONT_OUTLINE_LINE) {
      if (start && Glyph_NearlyEqual(v[0], start->x) && Glyph_NearlyEqual(v[1], start->y) && ClosesSubPath(next)) {
        start->inX = start->inY = 0.0;
      } else {
        made = add(v[0], v[1], 1, 0);
        failed = !made;
      }
    } else if (command == FONT_OUTLINE_CURVE) {
      if (start && Glyph_NearlyEqual(v[0], start->x) && Glyph_NearlyEqual(v[1], start->y) && ClosesSubPath(next)) {
        start->kind = 6;
        if (last) {
          last->outX = v[2];
          last->outY = v[3];
        }
        start->inX = v[4];
        start->inY = v[5];
      } else {
        made = add(v[0], v[1], 6, 0);
        failed = !made;
        if (made) {
          made->inX = v[4];
          made->inY = v[5];
        }
        if (last) {
          last->outX = v[2];
          last->outY = v[3];
        }
      }
    } else if (command != 4) {
      // Commands the font service does not make: an empty point.
      made = add(0.0, 0.0, 0, 0);
      failed = !made;
    }
    if (failed) {
      EdgeList_Free(list);
      return nullptr;
    }
    if (made) last = made;
    off += bytes;
  }
  if (toWorld) {
    for (Node* n = list->points.head; n && n->succ; n = n->succ) {
      EdgeNode* e = reinterpret_cast<EdgeNode*>(n);
      double px = e->x - s->originX, py = e->y - s->originY;
      double ix = px + e->inX, iy = py + e->inY;
      double ox = px + e->outX, oy = py + e->outY;
      Shape_LocalToWorld(s, &px, &py);
      Shape_LocalToWorld(s, &ix, &iy);
      Shape_LocalToWorld(s, &ox, &oy);
      e->x = px;
      e->y = py;
      e->inX = ix - px;
      e->inY = iy - py;
      e->outX = ox - px;
      e->outY = oy - py;
    }
  }
  list->flags |= EDGELIST_CLOSED;
  if (s->flags & SHAPEF_ANTI_ALIAS) list->flags |= EDGELIST_ANTI_ALIAS;
  list->coverageFn = EdgeList_PlotPixel;
  list->coverageRowFn = EdgeList_PlotCoverageRow;
  return list;
}

namespace {

// Boxes of outlines measured before, found by their bytes: text repeats its
// letters, and a measure flattens the whole outline. A table of slots, one
// per hash value's low bits: an outline whose slot another holds is measured
// and takes the slot over.
struct MeasuredBox {
  uint64_t hash = 0;
  std::vector<uint8_t> outline;
  double x = 0, y = 0, width = 0, height = 0;
};
constexpr size_t kMeasuredSlots = 4096;
std::vector<MeasuredBox> g_Measured;

// The length and the words at both ends: the outline's first point and its
// last segments tell glyphs and sizes apart, and a box is only taken after
// its whole outline compared equal, so a shared hash costs a measure, never
// a wrong box. Four words are mixed at a time, each into its own sum, so
// that the multiplications do not wait on one another.
uint64_t OutlineHash(const uint8_t* bytes, int32_t size) {
  const uint64_t prime = 1099511628211ull;
  uint64_t h[4] = {1469598103934665603ull ^ uint64_t(uint32_t(size)), 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full,
                   0x165667b19e3779f9ull};
  auto mix = [&](int32_t at, int32_t count) {
    int32_t i = at;
    for (; i + 32 <= at + count; i += 32)
      for (int lane = 0; lane < 4; ++lane) {
        uint64_t word;
        std::memcpy(&word, bytes + i + 8 * lane, 8);
        h[lane] = (h[lane] ^ word) * prime;
      }
    for (; i + 8 <= at + count; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      h[0] = (h[0] ^ word) * prime;
    }
  };
  const int32_t ends = 64;
  if (size <= 2 * ends) {
    mix(0, size);
    for (int32_t i = size & ~7; i < size; ++i) h[1] = (h[1] ^ bytes[i]) * prime;
  } else {
    mix(0, ends);
    mix(size - ends, ends);
  }
  uint64_t all = h[0];
  for (int lane = 1; lane < 4; ++lane) all = (all ^ (all >> 29) ^ h[lane]) * prime;
  return all ^ (all >> 32);
}

// The slot of a hash, or null before the table is made.
MeasuredBox* Slot(uint64_t hash) { return g_Measured.empty() ? nullptr : &g_Measured[hash & (kMeasuredSlots - 1)]; }

// The slot of a hash, making the table first.
MeasuredBox* MakeSlot(uint64_t hash) {
  if (g_Measured.empty()) {
    try {
      g_Measured.resize(kMeasuredSlots);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return Slot(hash);
}

const MeasuredBox* MeasuredBefore(const GlyphShape* s, uint64_t hash) {
  const MeasuredBox* box = Slot(hash);
  if (!box || box->hash != hash || box->outline.size() != size_t(s->outlineSize) ||
      std::memcmp(box->outline.data(), s->outline, size_t(s->outlineSize)) != 0)
    return nullptr;
  return box;
}

void Remember(const GlyphShape* s, uint64_t hash) {
  MeasuredBox* box = MakeSlot(hash);
  if (!box) return;
  try {
    box->outline.assign(s->outline, s->outline + s->outlineSize);
  } catch (const std::bad_alloc&) {
    box->outline.clear();
    return;
  }
  box->hash = hash;
  box->x = s->boundsX;
  box->y = s->boundsY;
  box->width = s->width;
  box->height = s->height;
}

}  // namespace

void GlyphShape::Measure() {
  if (!outline) return;
  const uint64_t hash = OutlineHash(outline, outlineSize);
  if (const MeasuredBox* box = outlineSize > 0 ? MeasuredBefore(this, hash) : nullptr) {
    boundsX = box->x;
    boundsY = box->y;
    width = box->width;
    height = box->height;
  } else {
    EdgeList* list = GlyphShape_BuildEdgeList(this, 0);
    if (!list) return;
    // The box of the flattened outline, as the fill's setup would find it.
    const bool flattened = PathFill_Bounds(list) != 0;
    if (flattened && list->minX <= list->maxX && list->minY <= list->maxY) {
      width = list->maxX - list->minX;
      height = list->maxY - list->minY;
      boundsX = list->minX;
      boundsY = list->minY;
    } else {
      // An empty outline (a space) measures an empty box at the pen.
      width = height = 0.0;
      boundsX = boundsY = 0.0;
    }
    PathFill_Reset(list);
    EdgeList_Free(list);
    if (flattened && outlineSize > 0) Remember(this, hash);
  }
  originX = boundsX;
  originY = boundsY;
  committedWidth = width;
  committedHeight = height;
  if (gradient) Gradient_FitToBounds(owner);
  Shape_UpdateMatrices(this);
}

void GlyphShape::Update() {
  if (!needsUpdate) return;
  Measure();
  needsUpdate = 0;
  double px = 0, py = 0;
  Shape_GetPivotReference(this, &px, &py);
  positionX = px + boundsX;
  positionY = py + boundsY;
  Shape_UpdateMatrices(this);
  ChannelChanged(&transformGroup);
  if (cloneSource) CloneSource_CopySettings(cloneSource, CloneSource_Current());
}

namespace {

// Glyphs anchor their clone source at their local origin.
void AnchorClone(GlyphShape* s) {
  if (!s->cloneSource || g_Paint.colorSource <= COLOR_GRADIENT || (s->overrides & OVERRIDE_CLONE)) return;
  double x = 0.0, y = 0.0;
  Shape_LocalToWorld(s, &x, &y);
  CloneSource_Anchor(x, y);
}

}  // namespace

int GlyphShape::Render(int32_t budgetMs, int) {
  if (!outline) return 1;
  ShapeRenderFrame frame;
  if (!Shape_InstallAttributes(this, &frame, 0)) return 1;
  AnchorClone(this);
  EdgeList* list = GlyphShape_BuildEdgeList(this, 1);
  if (!list) {
    Shape_EndRender(this, &frame);
    return 0;
  }
  int result = PathOutline_Render(this, list, budgetMs);
  EdgeList_Free(list);
  Shape_EndRender(this, &frame);
  return result;
}

int GlyphShape::RenderShadow(int32_t budgetMs) {
  if (!outline) return 1;
  ShapeShadowFrame frame;
  const int begun = Shape_BeginShadow(this, &frame, 0);
  if (begun == 0) return 1;
  if (begun < 0) return 0;
  AnchorClone(this);
  EdgeList* list = GlyphShape_BuildEdgeList(this, 1);
  if (!list) {
    Shape_AbortShadow(this, &frame);
    return 0;
  }
  int result = PathOutline_RenderShadow(this, list, budgetMs);
  EdgeList_Free(list);
  Shape_EndShadow(this, &frame, result);
  return result;
}

int GlyphShape::HitTest(double x, double y) {
  Shape_WorldToLocal(this, &x, &y);
  return x >= 0 && x <= width && y >= 0 && y <= height ? 1 : 0;
}

int GlyphShape::CopyFrom(Shape* source, int keepIds) {
  if (!Shape_CopyFrom(this, source, keepIds)) return 0;
  auto* src = static_cast<GlyphShape*>(source);
  FreeMemoryZev(outline);
  outline = nullptr;
  outlineSize = 0;
  if (src->outline && src->outlineSize > 0) {
    outline = static_cast<uint8_t*>(AllocMemoryZev(size_t(src->outlineSize), 0));
    if (!outline) return 0;
    std::memcpy(outline, src->outline, size_t(src->outlineSize));
    outlineSize = src->outlineSize;
  }
  font = src->font;
  character = src->character;
  // The copy is written with the size and style of the font it shows.
  fontSize = src->fontSize;
  fontStyle = src->fontStyle;
  return 1;
}

int GlyphShape::Write(ZevFileInfo* file) {
  if (!Shape_Write(this, file)) return 0;
  const char* name = font && font->node.name ? font->node.name : "";
  return File_PutShort(file, int16_t(int8_t(character))) && File_PutLong(file, fontSize) &&
                 File_PutLong(file, fontStyle) && File_PutString(file, name)
             ? 1
             : 0;
}

int GlyphShape::Read(ZevFileInfo* file) {
  if (!Shape_Read(this, file)) return 0;
  int16_t code = 0;
  int32_t size = 0, style = 0;
  char name[GLYPH_FONT_NAME_MAX];
  if (File_GetShort(file, &code) != 2 || !File_GetLong(file, &size) || !File_GetLong(file, &style)) return 0;
  // A name that does not fit the buffer fails the record.
  if (!File_GetString(file, name, int(sizeof name))) return 0;
  character = uint8_t(code & 0xFF);
  fontSize = size;
  fontStyle = style;
  ZevFont* found = Fonts_Find(&g_Engine.fonts, name);
  if (!found) {
    StopAlertZev(const_cast<char*>("Can't Find Font '%s'"), name);
    return 0;
  }
  font = found;
  found->size = size;
  const double aspect = Shape_ClipAspect();
  double xRes = aspect > 0 ? 72.0 / aspect : 72.0;
  if (!(xRes >= 1.0)) xRes = 1.0;
  if (xRes > 1e6) xRes = 1e6;
  if (!OpenFontZev(found, style, size, int32_t(xRes), 72)) {
    StopAlertZev(const_cast<char*>("Can't Open Font '%s'"), found->node.name ? found->node.name : "");
    return 0;
  }
  GlyphShape_SetGlyph(this, character, found);
  CloseFontZev(found);
  return 1;
}
