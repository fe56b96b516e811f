// The glyph (shape kind 5): one character of a font, kept as the outline the
// font service made for it and drawn like a path. Project files store only
// the character and the font's name, size and style; the outline is made
// again from the font when the project is read.
#pragma once
#include <cstdint>

#include "path_fill.h"
#include "shape.h"
#include "zev_font.h"

enum : int32_t {
  GLYPH_FONT_NAME_MAX = 1024,  // bytes of a stored font name with its NUL
};

class GlyphShape : public Shape {
 public:
  GlyphShape(ObjectNode* node, uint32_t flags);
  ~GlyphShape() override;
  int Render(int32_t budgetMs, int flag) override;
  int RenderShadow(int32_t budgetMs) override;
  void DrawOutline() override {}
  void Update() override;
  int HitTest(double x, double y) override;
  int CopyFrom(Shape* source, int keepIds) override;
  int Write(ZevFileInfo* file) override;
  int Read(ZevFileInfo* file) override;
  void Measure() override;

  uint8_t* outline = nullptr;  // the font service's command records (owned)
  int32_t outlineSize = 0;     // bytes up to and including the end command
  ZevFont* font = nullptr;     // a record of the engine's font list
  int32_t fontSize = 0;
  int32_t fontStyle = 0;
  uint8_t character = 0;
};

Shape* GlyphShape_Construct(ObjectNode* node, uint32_t flags);
// Makes the outline of a character of an open font; 1, or 0 when the font
// has no outline for it.
int GlyphShape_SetGlyph(GlyphShape* shape, uint8_t character, ZevFont* font);
// The outline as an edge list, in frame pixels with toWorld, else in the
// outline's own units; null when memory runs out.
EdgeList* GlyphShape_BuildEdgeList(GlyphShape* shape, int toWorld);
int Glyph_NearlyEqual(double a, double b);
