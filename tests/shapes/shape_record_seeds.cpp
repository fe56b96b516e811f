// Starting inputs for the shape-record fuzzer: records of an image, a group
// (holding a fill and an image), and a frame fill and a flood fill with a
// gradient and its keys, a clone source, a brush with its profile and
// (where the version has them) a drop-shadow field, brush strokes and
// erasers, written by the engine's own writer for the newest version and
// built field by field for the older ones.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brush_record.h"
#include "clone_source_record.h"
#include "engine.h"
#include "gradient_record.h"
#include "group_shape.h"
#include "image_shape.h"
#include "project_file.h"
#include "object_node.h"
#include "project_elements.h"
#include "brush_stroke_shape.h"
#include "eraser_shape.h"
#include "path_shape.h"
#include "shape.h"
#include "shape_record_harness.h"
#include "zevlib.h"

namespace {

void Save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> Written(Shape* s) {
  std::vector<uint8_t> buffer(1 << 16);
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  s->Write(f);
  int64_t end = SeekFileZev(f, 0, 1);
  CloseFileZev(f);
  // The reader starts after the flags.
  return std::vector<uint8_t>(buffer.begin() + 4, buffer.begin() + end);
}

// The base record of version v without sub-records, field by field.
std::vector<uint8_t> Old(const RecordVersion& v, int32_t brushForm) {
  auto at = [&](int major, int minor) { return v.major > major || (v.major == major && v.minor >= minor); };
  std::vector<uint8_t> buffer(4096);
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  File_PutLong(f, 1);
  if (at(2, 6)) File_PutLong(f, 1);
  for (double d : {10.0, 20.0, 1.5, -2.0}) File_PutDouble(f, d);
  if (at(1, 1)) {
    File_PutDouble(f, 3.0);
    File_PutDouble(f, 4.0);
  }
  if (at(2, 5)) File_PutDouble(f, 1.0);
  File_PutLong(f, at(2, 2) ? 1 : 8);  // a gradient: a type (or an old direction code)
  if (at(2, 2)) File_PutLong(f, 90);
  for (int32_t x : {0, 1, 1001, 0, 1, 1002, 0}) File_PutLong(f, x);
  if (at(1, 1)) File_PutLong(f, -1);
  File_PutShort(f, 2);
  File_PutShort(f, 9);
  File_PutLong(f, 65536);
  File_PutDouble(f, 0.5);
  File_PutDouble(f, 0.25);
  for (int32_t x : {6554, 32768, 32768, 65536, 2}) File_PutLong(f, x);
  File_PutShort(f, int16_t(brushForm));
  if (brushForm) {
    File_PutShort(f, 3);
    for (double d : {0.0, 0.5, 0.5, 1.0, 1.0, 0.0}) File_PutDouble(f, d);
  }
  if (at(2, 5)) File_PutLong(f, 1);
  if (at(2, 7)) File_PutLong(f, 0);
  if (SeekFileZev(f, 0, 1) & 1) File_PutByte(f, 0);
  File_PutLong(f, 5);  // the flood fill's reserved word
  int64_t end = SeekFileZev(f, 0, 1);
  CloseFileZev(f);
  return std::vector<uint8_t>(buffer.begin(), buffer.begin() + end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::string folder = argv[1];
  Harness_Document();
  for (size_t i = 0; i < kRecordVersionCount; ++i) {
    for (int form : {0, 1, 2}) {
      std::vector<uint8_t> seed = {uint8_t(i), uint8_t(form & 1), 0};
      std::vector<uint8_t> body = Old(kRecordVersions[i], form);
      seed.insert(seed.end(), body.begin(), body.end());
      Save(folder, "old-" + std::to_string(i) + "-" + std::to_string(form), seed);
    }
  }
  // The newest form through the writer.
  ObjectNode* node = ObjectNode_New("Seed", 0);
  node->flags = OBJ_ENABLED;
  Shape* s = Shape_New(SHAPE_FLOOD_FILL, node, SHAPEF_ANTI_ALIAS);
  Shape_SetColorSource(s, COLOR_GRADIENT);
  const double color[4] = {1, 0.5, 0, 1};
  Gradient_AddColorKey(s->gradient, 0.3, color);
  Gradient_AddOpacityKey(s->gradient, 0.6, 0.5);
  s->cloneSource = CloneSource_New();
  CloneSource_InitChannels(s->cloneSource, s, COLOR_CLONE, 0);
  s->brush = Brush_New();
  s->brush->shape = BRUSH_ELLIPSE;
  s->brush->size = 12;
  s->brush->profile = Curve_New();
  Curve_AddPoint(s->brush->profile, 0, 0.2);
  Curve_AddPoint(s->brush->profile, 1, 0.9);
  std::vector<uint8_t> seed = {uint8_t(kRecordVersionCount - 1), 1, 0};
  std::vector<uint8_t> body = Written(s);
  seed.insert(seed.end(), body.begin(), body.end());
  Save(folder, "newest-flood", seed);
  seed[1] = 0;
  seed[2] = 1;
  Save(folder, "newest-selection", seed);
  // Records that paint: each gradient type (and one no type names), and a
  // clone source with far anchors and times.
  for (int32_t type : {int32_t(GRADIENT_RADIAL), int32_t(GRADIENT_ANGULAR), int32_t(GRADIENT_SPIRAL), int32_t(77)}) {
    s->gradient->type = type;
    std::vector<uint8_t> g = {uint8_t(kRecordVersionCount - 1), 0, 0};
    body = Written(s);
    g.insert(g.end(), body.begin(), body.end());
    Save(folder, "newest-gradient-" + std::to_string(type), g);
  }
  Shape_SetColorSource(s, COLOR_CLONE_ALIGNED);
  for (int32_t flags : {7, 4}) {
    s->cloneSource->anchorX = 1e30;
    s->cloneSource->anchorY = -1e30;
    s->cloneSource->sourceTime = flags == 7 ? 1e30 : 0.5;
    s->cloneSource->anchorTime = -1e30;
    s->cloneSource->flags = flags;
    std::vector<uint8_t> c = {uint8_t(kRecordVersionCount - 1), 0, 0};
    body = Written(s);
    c.insert(c.end(), body.begin(), body.end());
    Save(folder, "newest-clone-" + std::to_string(flags), c);
  }
  ObjectNode_Free(node);

  // An image with its pixels, and a group holding a fill and an image.
  g_ProjectRead.major = 2;
  g_ProjectRead.minor = 11;
  ObjectNode* picture = ObjectNode_New("Picture", 0);
  picture->flags = OBJ_ENABLED;
  auto* image = static_cast<ImageShape*>(Shape_New(SHAPE_IMAGE, picture, 0));
  image->bitmap = AllocBitmapZev(3, 2, 32);
  for (int i = 0; i < 24; ++i) image->bitmap->data[i] = uint8_t(i * 11);
  image->width = image->committedWidth = 3;
  image->height = image->committedHeight = 2;
  seed = {uint8_t(kRecordVersionCount - 1), 0x40, 0};
  body = Written(image);
  seed.insert(seed.end(), body.begin(), body.end());
  Save(folder, "newest-image", seed);
  seed[0] = uint8_t(kRecordVersionCount - 2);  // 2.10: byte-reversed words
  Save(folder, "old-image", seed);

  ObjectNode* group = ObjectNode_New("Group", 0);
  group->flags = OBJ_ENABLED;
  Shape* g = Shape_New(SHAPE_GROUP, group, 0);
  ObjectNode* fill = ObjectNode_New("Fill", 0);
  fill->flags = OBJ_ENABLED;
  Shape_New(SHAPE_FRAME_FILL, fill, 0);
  GroupShape_AddChild(g, fill);
  GroupShape_AddChild(g, picture);
  GroupShape_MoveToTail(g, picture);
  seed = {uint8_t(kRecordVersionCount - 1), 0x41, 0};
  body = Written(g);
  seed.insert(seed.end(), body.begin(), body.end());
  Save(folder, "newest-group", seed);
  ObjectNode_Free(group);
  // Paths: three points over two sub-paths, one a curve; filled and
  // anti-aliased, stroked, dabbed, and an intersecting selection.
  for (uint8_t flagsByte : {uint8_t(0x0E), uint8_t(0x00), uint8_t(0x10), uint8_t(0xE5)}) {
    ObjectNode* pathNode = ObjectNode_New("Path", 0);
    pathNode->flags = OBJ_ENABLED;
    auto* path = static_cast<PathShape*>(Shape_New(SHAPE_PATH, pathNode, 0));
    for (int i = 0; i < 3; ++i) PathPoint_Add(path, 2.0 + 5 * i, 3.0 + 4 * i);
    path->SetPointType(1, PATHPOINT_CURVE);
    PathShape_PointAt(path, 2)->flags = PATHPOINT_SUBPATH_START;
    std::vector<uint8_t> pathSeed = {uint8_t(kRecordVersionCount - 1), 2, flagsByte};
    std::vector<uint8_t> pathBody = Written(path);
    pathSeed.insert(pathSeed.end(), pathBody.begin(), pathBody.end());
    Save(folder, "path-" + std::to_string(int(flagsByte)), pathSeed);
    ObjectNode_Free(pathNode);
  }
  // Glyphs of a listed font and of an alias, filled and anti-aliased, and
  // stroked; a font that is missing.
  for (const char* fontName : {"DejaVu Sans", "Arial", "NoSuchFont"}) {
    ObjectNode* glyphNode = ObjectNode_New("Glyph", 0);
    glyphNode->flags = OBJ_ENABLED;
    Shape* glyph = Shape_New(SHAPE_GLYPH, glyphNode, 0);
    std::vector<uint8_t> body = Written(glyph);
    for (uint8_t b : {0xFF, 0xE9, 0, 0, 0, 24, 0, 0, 0, 1}) body.push_back(b);  // -23, size 24, bold
    body.insert(body.end(), fontName, fontName + std::strlen(fontName) + 1);
    for (uint8_t flagsByte : {uint8_t(0x06), uint8_t(0x00)}) {
      std::vector<uint8_t> glyphSeed = {uint8_t(kRecordVersionCount - 1), 8, flagsByte};
      glyphSeed.insert(glyphSeed.end(), body.begin(), body.end());
      Save(folder, std::string("glyph-") + fontName + "-" + std::to_string(int(flagsByte)), glyphSeed);
    }
    ObjectNode_Free(glyphNode);
  }
  // Brush strokes with a soft tip: stroked with size and opacity pressure,
  // dabbed, filled, closed.
  for (uint8_t flagsByte : {uint8_t(0x00), uint8_t(0x10), uint8_t(0x04), uint8_t(0x08)}) {
    ObjectNode* strokeNode = ObjectNode_New("Stroke", 0);
    strokeNode->flags = OBJ_ENABLED;
    auto* stroke = static_cast<BrushStrokeShape*>(Shape_New(SHAPE_BRUSH_STROKE, strokeNode, 0));
    stroke->brush = Brush_New();
    stroke->brush->shape = BRUSH_ELLIPSE;
    stroke->brush->size = 5;
    stroke->brush->aspect = 0.7;
    stroke->brush->opacity = 65536;
    stroke->brush->anchorX = stroke->brush->anchorY = 32768;
    stroke->brush->flags = 2;
    stroke->brush->profile = Curve_New();
    Curve_AddPoint(stroke->brush->profile, 0, 1);
    Curve_AddPoint(stroke->brush->profile, 1, 0.2);
    for (int i = 0; i < 5; ++i) BrushStrokeShape_AddSample(stroke, {(2 + 3 * i) << 16, (3 + 2 * i) << 16, 13000 * i});
    stroke->Update();
    std::vector<uint8_t> strokeSeed = {uint8_t(kRecordVersionCount - 1), uint8_t(4 | 0x30), flagsByte};
    std::vector<uint8_t> strokeBody = Written(stroke);
    strokeSeed.insert(strokeSeed.end(), strokeBody.begin(), strokeBody.end());
    Save(folder, "stroke-" + std::to_string(int(flagsByte)), strokeSeed);
    ObjectNode_Free(strokeNode);
  }
  // Erasers in each mode (one closed, one with size pressure), and one as a
  // 2.1 file holds it, without the mode.
  for (int32_t mode : {0, 1, 2, 3}) {
    ObjectNode* eraserNode = ObjectNode_New("Eraser", 0);
    eraserNode->flags = OBJ_ENABLED;
    auto* eraser = static_cast<EraserShape*>(Shape_New(SHAPE_ERASER, eraserNode, 0));
    eraser->brush = Brush_New();
    eraser->brush->shape = BRUSH_ELLIPSE;
    eraser->brush->size = 4;
    eraser->brush->aspect = 1;
    eraser->brush->opacity = 65536;
    eraser->brush->anchorX = eraser->brush->anchorY = 32768;
    eraser->mode = mode == 3 ? ERASER_PAINT : mode;
    for (int i = 0; i < 4; ++i) StrokeShape_AddSample(eraser, {(1 + 4 * i) << 16, (14 - 3 * i) << 16, 20000 * i});
    eraser->Update();
    const uint8_t flagsByte = mode == 1 ? uint8_t(0x08) : 0;  // closed
    std::vector<uint8_t> eraserSeed = {uint8_t(kRecordVersionCount - 1), uint8_t(4 | 1 | (mode == 2 ? 0x10 : 0)),
                                       flagsByte};
    std::vector<uint8_t> eraserBody = Written(eraser);
    if (mode == 3) {
      // 2.1: the newest record's base part is replaced by the old one and
      // the mode word dropped.
      const RecordVersion* v21 = nullptr;
      for (size_t i = 0; i < kRecordVersionCount; ++i)
        if (kRecordVersions[i].major == 2 && kRecordVersions[i].minor == 1) {
          v21 = &kRecordVersions[i];
          eraserSeed[0] = uint8_t(i);
        }
      if (!v21) continue;
      std::vector<uint8_t> old = Old(*v21, 0);
      old.resize(old.size() - 4);  // the flood fill's word
      const size_t samples = size_t(4 + 12 * eraser->count);
      old.insert(old.end(), eraserBody.end() - int64_t(samples), eraserBody.end());
      eraserBody = old;
    }
    eraserSeed.insert(eraserSeed.end(), eraserBody.begin(), eraserBody.end());
    Save(folder, "eraser-" + std::to_string(mode), eraserSeed);
    ObjectNode_Free(eraserNode);
  }
  return 0;
}
