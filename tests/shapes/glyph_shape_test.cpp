// Glyph projects: outlines made from real fonts when the project is read,
// drawn through the render API and checked against FreeType's own
// rendering of the same outline; records, aliases and missing fonts.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document.h"
#include "engine.h"
#include "glyph_shape.h"
#include "object_node.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape_fixture.h"
#include "shape_record_builder.h"
#include "test_files.h"

namespace {

// The frame size of every project built here; Coverage and FreeTypeReference both rely on it.
constexpr int kW = 96, kH = 72;

// Writes one filled, anti-aliased glyph object, then its x and y position channel records after
// the object is closed.
void GlyphObject(ProjectWriter& w, int32_t id, int16_t code, int32_t size, const std::string& font, double x,
                 double y) {
  int64_t object = w.BeginObject("Glyph " + std::to_string(id), 0x100, id);
  ShapeBaseSpec base;
  base.flags = SHAPEF_FILLED | SHAPEF_ANTI_ALIAS;
  ShapeChunk(w, SHAPE_GLYPH, base, GlyphData(code, size, 0, font));
  w.EndObject(object);
  ObjectChannelValue(w, id, {CHID_TRANSFORM, CHID_X_POSITION}, x);
  ObjectChannelValue(w, id, {CHID_TRANSFORM, CHID_Y_POSITION}, y);
}

// Writes a header of kW by kH with the given pixel aspect, lets the callback add objects, and
// returns the finished bytes.
std::vector<uint8_t> Project(const std::function<void(ProjectWriter&)>& objects, double aspect = 1.0) {
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  h.pixelAspect = aspect;
  w.Header(h);
  objects(w);
  return w.Finish();
}

struct Loaded {
  void* project = nullptr;
  // The bytes are kept alongside the parsed project for its whole lifetime. project stays null
  // when parsing fails.
  explicit Loaded(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    project = VQ_ParseProject(bytes_.data(), long(bytes_.size()));
  }
  ~Loaded() {
    if (project) VQ_FreeDocument(project);
  }
  // Valid only when the parse succeeded; callers assert project first.
  Document* doc() const { return static_cast<LoadedProject*>(project)->main; }
  // Counts every node in the object list, not just glyphs. It returns the index-th node only when
  // that node is a glyph, otherwise null. The walk stops at the node whose succ is null.
  GlyphShape* Glyph(int index = 0) const {
    int i = 0;
    for (Node* n = doc()->objects.head; n->succ; n = n->succ, ++i) {
      ObjectNode* node = reinterpret_cast<ObjectNode*>(n);
      if (i == index && node->shape && node->shape->kind == SHAPE_GLYPH) return static_cast<GlyphShape*>(node->shape);
    }
    return nullptr;
  }
  int Objects() const { return List_Entries(&doc()->objects); }
  // The alpha bytes: white painted over the blank project's transparent
  // background leaves the coverage there.
  std::vector<uint8_t> Coverage() const {
    // Filled with 0xAB rather than 0, so a byte the renderer leaves unwritten cannot pass for
    // empty coverage.
    std::vector<uint8_t> px(size_t(kW) * kH * 4, 0xAB), a(size_t(kW) * kH);
    VQBitmapDesc desc = {kW, kH, 32, kW * 4, px.data()};
    EXPECT_EQ(VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL), 1);
    // The first of each pixel's four bytes is taken as its alpha.
    for (size_t i = 0; i < a.size(); ++i) a[i] = px[i * 4];
    return a;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Asks fc-match for the file of the best match for family. If popen fails the result is an empty
// string, and the output is capped at 4095 bytes.
std::string FcMatchFile(const char* family) {
  std::string cmd = std::string("fc-match -f '%{file}' '") + family + "'";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096] = {};
  size_t n = p ? fread(buf, 1, sizeof buf - 1, p) : 0;
  if (p) pclose(p);
  return std::string(buf, n);
}

// FreeType's even-odd rendering of the glyph placed as the shape places it
// (a plain translation), at 4x and box-averaged; its bounding box in frame
// pixels.
std::vector<uint8_t> FreeTypeReference(const GlyphShape* s, uint32_t code, int size, double box[4]) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Face(lib, FcMatchFile("DejaVu Sans").c_str(), 0, &face);
  // 72 dpi with size * 64 in 26.6 units makes one point one frame pixel, the same size the shape
  // is given.
  FT_Set_Char_Size(face, 0, size * 64, 72, 72);
  FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  FT_Outline* o = &face->glyph->outline;
  double tx = 0, ty = 0;
  // tx and ty become the world position of the shape's local origin.
  Shape_LocalToWorld(const_cast<GlyphShape*>(static_cast<const GlyphShape*>(s)), &tx, &ty);
  const int scale = 4;
  for (int i = 0; i < o->n_points; ++i) {
    // FreeType's y grows upward, so it is negated into the frame's downward y and then offset by
    // the shape's origin and placement.
    double x = o->points[i].x / 64.0 - s->originX + tx;
    double y = -o->points[i].y / 64.0 - s->originY + ty;
    o->points[i].x = FT_Pos(std::lround(x * scale * 64));
    // Flipped again against kH, because FreeType's bitmap rows count from the bottom, and scaled
    // 4x into 26.6 fixed point.
    o->points[i].y = FT_Pos(std::lround((kH - y) * scale * 64));
  }
  FT_BBox bbox;
  FT_Outline_Get_BBox(o, &bbox);
  // Converts the box back to frame pixels. y is flipped again, so box[1] is the top and box[3] the
  // bottom.
  box[0] = bbox.xMin / 64.0 / scale;
  box[1] = kH - bbox.yMax / 64.0 / scale;
  box[2] = bbox.xMax / 64.0 / scale;
  box[3] = kH - bbox.yMin / 64.0 / scale;
  std::vector<uint8_t> big(size_t(kW) * scale * kH * scale);
  FT_Bitmap bm{};
  bm.rows = unsigned(kH * scale);
  bm.width = unsigned(kW * scale);
  bm.pitch = kW * scale;
  bm.buffer = big.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  o->flags |= FT_OUTLINE_EVEN_ODD_FILL;
  FT_Raster_Params params{};
  params.target = &bm;
  params.flags = FT_RASTER_FLAG_AA;
  FT_Outline_Render(lib, o, &params);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  std::vector<uint8_t> ref(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int sum = 0;
      for (int j = 0; j < scale; ++j)
        for (int i = 0; i < scale; ++i) sum += big[size_t(y * scale + j) * bm.pitch + size_t(x * scale + i)];
      // The rounded mean of the 16 samples. For example, a fully covered pixel sums 16 * 255 =
      // 4080, and (4080 + 8) / 16 = 255.
      ref[size_t(y) * kW + x] = uint8_t((sum + 8) / 16);
    }
  return ref;
}

TEST(GlyphRender, AntiAliasedGlyphsAgreeWithFreeType) {
  // 0xE9 is a CP1252 code above ASCII. It passes through int8_t, so it is written negative and
  // reaches FreeType through Cp1252ToUnicodeZev.
  for (uint8_t code : {uint8_t('g'), uint8_t('&'), uint8_t(0xE9)}) {
    SCOPED_TRACE(int(code));
    Loaded l(Project([&](ProjectWriter& w) { GlyphObject(w, 1000, int8_t(code), 48, "DejaVu Sans", 20, 8); }));
    ASSERT_TRUE(l.project);
    GlyphShape* g = l.Glyph();
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> ours = l.Coverage();
    double box[4];
    std::vector<uint8_t> ref = FreeTypeReference(g, Cp1252ToUnicodeZev(code), 48, box);
    // True when the reference's clamped 3 by 3 neighbourhood holds no partial pixel. Only there
    // must a solid pixel match exactly, since an edge shifted by a fraction can turn a neighbour
    // solid or empty.
    auto full = [&](int x, int y) {
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          int xx = std::min(std::max(x + i, 0), kW - 1), yy = std::min(std::max(y + j, 0), kH - 1);
          uint8_t v = ref[size_t(yy) * kW + xx];
          if (v != 0 && v != 255) return false;
        }
      return true;
    };
    double partialSum = 0;
    int partials = 0, worst = 0, inside = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int a = ours[size_t(y) * kW + x], b = ref[size_t(y) * kW + x];
        if (b == 0 || b == 255) {
          if (full(x, y)) {
            EXPECT_EQ(a, b) << x << "," << y;
          }
          inside += b == 255;
        } else {
          // Edge pixels are not compared one by one; only their mean and worst differences are
          // bounded below.
          partialSum += std::abs(a - b);
          worst = std::max(worst, std::abs(a - b));
          ++partials;
        }
      }
    ASSERT_GT(partials, 0);
    EXPECT_GT(inside, 20);
    EXPECT_LT(partialSum / partials, 16.0);
    EXPECT_LE(worst, 96);
    // The measured box, placed in the frame, against FreeType's.
    double x0 = 0, y0 = 0;
    // The glyph's local origin maps to the top-left of its measured box, so the box is checked
    // against FreeType's.
    Shape_LocalToWorld(g, &x0, &y0);
    EXPECT_NEAR(x0, box[0], 1.0);
    EXPECT_NEAR(y0, box[1], 1.0);
    EXPECT_NEAR(x0 + g->width, box[2], 1.0);
    EXPECT_NEAR(y0 + g->height, box[3], 1.0);
  }
}

TEST(GlyphRender, PixelAspectWidensTheOutlineAndASpaceIsEmpty) {
  Loaded square(Project([](ProjectWriter& w) { GlyphObject(w, 1000, 'H', 40, "DejaVu Sans", 10, 10); }));
  Loaded wide(Project([](ProjectWriter& w) { GlyphObject(w, 1000, 'H', 40, "DejaVu Sans", 10, 10); }, 0.9));
  ASSERT_TRUE(square.project && wide.project);
  ASSERT_TRUE(square.Glyph() && wide.Glyph());
  // Pixel aspect 0.9 turns the horizontal resolution into 72 / 0.9 = 80, while the vertical stays
  // at 72.
  EXPECT_EQ(wide.Glyph()->font->xRes, 80);
  EXPECT_EQ(wide.Glyph()->font->yRes, 72);
  // The width grows by the same 80 / 72, while the height is unchanged.
  EXPECT_NEAR(wide.Glyph()->width, square.Glyph()->width * 80.0 / 72.0, 0.05);
  EXPECT_NEAR(wide.Glyph()->height, square.Glyph()->height, 0.05);

  Loaded space(Project([](ProjectWriter& w) { GlyphObject(w, 1000, ' ', 40, "DejaVu Sans", 10, 10); }));
  ASSERT_TRUE(space.project);
  ASSERT_NE(space.Glyph(), nullptr);
  EXPECT_EQ(space.Glyph()->width, 0.0);
  EXPECT_EQ(space.Glyph()->height, 0.0);
  // A space has no outline ink, so its box is zero and no pixel gets coverage.
  for (uint8_t a : space.Coverage()) ASSERT_EQ(a, 0);
}

TEST(GlyphRecord, CodesFontsAndAliasesSurviveReadAndWrite) {
  // 0xE9 is stored sign-extended as -23.
  Loaded l(Project([](ProjectWriter& w) {
    // -23 as an int16_t is 0xFFE9. The test expects it to read back as character 0xE9.
    GlyphObject(w, 1000, int16_t(-23), 30, "DejaVu Sans", 5, 5);
    GlyphObject(w, 1001, 'A', 30, "Arial", 40, 5);
  }));
  ASSERT_TRUE(l.project);
  ASSERT_EQ(l.Objects(), 2);
  GlyphShape* e = l.Glyph(0);
  GlyphShape* arial = l.Glyph(1);
  ASSERT_TRUE(e && arial);
  EXPECT_EQ(e->character, 0xE9);
  EXPECT_NE(e->outline, nullptr);
  EXPECT_STREQ(arial->font->node.name, "Arial");
  // The font node keeps the name the project gave, while family holds the font actually found.
  EXPECT_STREQ(arial->font->family, "Liberation Sans");
  EXPECT_EQ(arial->fontSize, 30);
  // Written, read into a new glyph and written again: the same bytes, with
  // the name the project gave.
  for (GlyphShape* g : {e, arial}) {
    RecordFile out;
    ASSERT_EQ(g->Write(out.file()), 1);
    std::vector<uint8_t> bytes = out.Bytes();
    if (g == arial) {
      // The record ends with the name and its terminating zero, so the five bytes before the last
      // one are "Arial".
      EXPECT_EQ(std::string(bytes.end() - 6, bytes.end() - 1), "Arial");
    }
    Document_MakeCurrent(l.doc());
    ObjectNode* node = ObjectNode_New("Copy", 1);
    ASSERT_NE(node, nullptr);
    Shape* copy = Shape_New(SHAPE_GLYPH, node, g->flags);
    ASSERT_NE(copy, nullptr);
    node->shape = copy;
    RecordFile in(bytes);
    {
      // The record is read as project version 2.11.
      ProjectVersionScope version(2, 11);
      ASSERT_EQ(copy->Read(in.file()), 1);
    }
    RecordFile again;
    ASSERT_EQ(copy->Write(again.file()), 1);
    // The glyph's own data (after the base record, which the shape tests
    // cover) comes back byte for byte.
    const size_t own = 2 + 4 + 4 + std::strlen(g->font->node.name) + 1;
    std::vector<uint8_t> written = again.Bytes();
    ASSERT_GE(written.size(), own);
    EXPECT_EQ(std::vector<uint8_t>(written.end() - long(own), written.end()),
              std::vector<uint8_t>(bytes.end() - long(own), bytes.end()));
    // Copies take the size and style they are written with.
    Shape* copied = Shape_New(SHAPE_GLYPH, node, g->flags);
    ASSERT_EQ(copied->CopyFrom(g, 0), 1);
    EXPECT_EQ(static_cast<GlyphShape*>(copied)->fontSize, g->fontSize);
    EXPECT_EQ(static_cast<GlyphShape*>(copied)->outlineSize, g->outlineSize);
    // Both copies are destroyed before the node is freed. node->shape is cleared first, so the
    // node no longer points at the shape being destroyed.
    copied->Destroy(1);
    node->shape = nullptr;
    copy->Destroy(1);
    ObjectNode_Free(node);
  }
}

TEST(GlyphRecord, AMissingFontLeavesItsObjectOut) {
  Loaded l(Project([](ProjectWriter& w) {
    // This font is not found, so only the second object loads. The covered count shows 'B' is
    // still drawn.
    GlyphObject(w, 1000, 'A', 30, "NoSuchFont", 5, 5);
    GlyphObject(w, 1001, 'B', 30, "DejaVu Sans", 40, 5);
  }));
  ASSERT_TRUE(l.project);
  ASSERT_EQ(l.Objects(), 1);
  ASSERT_NE(l.Glyph(0), nullptr);
  EXPECT_EQ(l.Glyph(0)->character, 'B');
  int covered = 0;
  for (uint8_t a : l.Coverage()) covered += a != 0;
  EXPECT_GT(covered, 50);
}

// An object's place is set from its channel records wherever they stand:
// records that follow a later object, or a state record, leave the same
// loaded object as records right after their own; the next object id lies
// above every object's.
TEST(GlyphRecord, ChannelRecordsAfterLaterObjectsStillPlaceTheirObject) {
  // Builds the same three glyphs with object 1000's channel records either right after it or after
  // object 1001.
  auto project = [](bool recordsLate) {
    ProjectWriter w;
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    // x has keys 10 at frame 0 and 30 at frame 10, so at current frame 5 it interpolates to 20,
    // the positionX expected below.
    h.currentFrame = 5;
    w.Header(h);
    auto glyph = [&](int32_t id, int16_t code) {
      int64_t object = w.BeginObject("Glyph " + std::to_string(id), 0x100, id);
      ShapeBaseSpec base;
      base.flags = SHAPEF_FILLED | SHAPEF_ANTI_ALIAS;
      ShapeChunk(w, SHAPE_GLYPH, base, GlyphData(code, 30, 0, "DejaVu Sans"));
      w.EndObject(object);
    };
    auto records = [&] {
      ObjectChannelKeys(w, 1000, {CHID_TRANSFORM, CHID_X_POSITION}, {{0, 10.0}, {10, 30.0}});
      ObjectChannelValue(w, 1000, {CHID_TRANSFORM, CHID_Y_POSITION}, 7.0);
      ObjectChannelValue(w, 1000, {CHID_TRANSFORM, CHID_ROTATION}, 0.5);
    };
    glyph(1000, 'A');
    if (!recordsLate) records();
    // Id 4321 stands out of order between 1000 and 1001. nextObjectId must still be 4321 + 1 =
    // 4322.
    glyph(4321, 'B');
    ObjectChannelValue(w, 4321, {CHID_TRANSFORM, CHID_X_POSITION}, 60.0);
    glyph(1001, 'C');
    if (recordsLate) records();
    return w.Finish();
  };
  Loaded early(project(false)), late(project(true));
  ASSERT_TRUE(early.project && late.project);
  ASSERT_EQ(late.Objects(), 3);
  for (const Loaded* l : {&early, &late}) {
    const GlyphShape* a = l->Glyph(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->positionX, 20.0, 1e-9);
    EXPECT_EQ(a->positionY, 7.0);
    EXPECT_EQ(a->rotation, 0.5);
    EXPECT_EQ(l->Glyph(1)->positionX, 60.0);
    EXPECT_EQ(l->doc()->nextObjectId, 4322);
  }
  // Every world and local transform entry must match between the two layouts.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(early.Glyph(i)->toWorld[k], late.Glyph(i)->toWorld[k]) << "object " << i << " entry " << k;
      EXPECT_EQ(early.Glyph(i)->toLocal[k], late.Glyph(i)->toLocal[k]) << "object " << i << " entry " << k;
    }
}

// The next object id lies above every channel id read, those deep in an
// object's channels (a path's point groups) among them, wherever that
// object stands among the others.
TEST(GlyphRecord, IdsContinueAboveTheLargestChannelIdOfAnyObject) {
  // Puts the path first, in the middle and last in turn.
  for (int pathAt = 0; pathAt < 3; ++pathAt) {
    Loaded l(Project([&](ProjectWriter& w) {
      for (int i = 0; i < 3; ++i) {
        if (i == pathAt) {
          ShapeBaseSpec base;
          base.flags = SHAPEF_FILLED;
          std::vector<PathPointSpec> points(3);
          for (int k = 0; k < 3; ++k) {
            points[size_t(k)].x = 10 + 20 * (k % 2);
            points[size_t(k)].y = 10 + 20 * (k / 2);
            // The group ids are 7000, 7003 and 7006, so the next id expected is 7006 + 1 = 7007,
            // above every object id.
            points[size_t(k)].groupId = 7000 + 3 * k;
          }
          points[0].flags = 2;
          PathObject(w, "Path", 0x100, 1000 + i, base, points);
        } else {
          GlyphObject(w, 1000 + i, int16_t('A' + i), 30, "DejaVu Sans", 10.0 * i, 5);
        }
      }
    }));
    ASSERT_TRUE(l.project);
    ASSERT_EQ(l.Objects(), 3);
    EXPECT_EQ(l.doc()->nextObjectId, 7007) << "path at " << pathAt;
  }
}

TEST(GlyphRecord, ANameTooLongForItsBufferFailsTheRead) {
  ShapeDocument d(16, 16);
  ProjectVersionScope version(2, 11);
  Shape* s = d.NewShape(SHAPE_GLYPH, SHAPEF_FILLED);
  ASSERT_NE(s, nullptr);
  RecordFile out;
  ASSERT_EQ(Shape_Write(s, out.file()), 1);
  // A fresh glyph's base record with glyph data appended whose font name is 1024 bytes. Read must
  // return 0 for it.
  std::vector<uint8_t> bytes = out.Bytes();
  std::vector<uint8_t> data = GlyphData('A', 20, 0, std::string(1024, 'x'));
  bytes.insert(bytes.end(), data.begin(), data.end());
  RecordFile in(bytes);
  EXPECT_EQ(s->Read(in.file()), 0);
}

// A closed polygon of fourteen points; point 7 lies far from both ends of
// the record.
std::vector<uint8_t> PolygonOutline(double middleY) {
  // Each command takes 8 bytes, a 4-byte code and 4 bytes that resize leaves zero, followed by its
  // doubles. 14 points at 24 bytes plus an 8-byte end make 344 bytes.
  std::vector<uint8_t> bytes;
  auto put = [&](int32_t command, std::vector<double> values) {
    const size_t at = bytes.size();
    bytes.resize(at + 8 + 8 * values.size());
    std::memcpy(&bytes[at], &command, 4);
    if (!values.empty()) std::memcpy(&bytes[at + 8], values.data(), 8 * values.size());
  };
  for (int i = 0; i < 14; ++i) {
    // x runs 0, 2 … 26, and y alternates 3 on even points and 1 on odd ones. Point 7 is odd and
    // takes middleY instead.
    const double x = 2.0 * i, y = i == 7 ? middleY : (i % 2 ? 1.0 : 3.0);
    put(i == 0 ? FONT_OUTLINE_MOVE : FONT_OUTLINE_LINE, {x, y});
  }
  put(FONT_OUTLINE_END, {});
  return bytes;
}

// The glyph's box after measuring the outline bytes.
std::vector<double> MeasureOutline(GlyphShape* s, const std::vector<uint8_t>& bytes) {
  // Frees the shape's current outline and gives it a copy of bytes, so measuring always sees the
  // new outline.
  FreeMemoryZev(s->outline);
  s->outline = static_cast<uint8_t*>(AllocMemoryZev(bytes.size(), 0));
  std::memcpy(s->outline, bytes.data(), bytes.size());
  s->outlineSize = int32_t(bytes.size());
  s->Measure();
  return std::vector<double>{s->boundsX, s->boundsY, s->width, s->height};
}

}  // namespace

// Measured boxes are remembered by outline: two outlines that agree in
// length and at both ends but not in between each get their own box, in any
// order and again.
TEST(GlyphMeasure, OutlinesThatDifferOnlyInTheMiddleKeepTheirOwnBoxes) {
  ShapeDocument d(kW, kH);
  auto* s = static_cast<GlyphShape*>(d.NewShape(SHAPE_GLYPH, SHAPEF_FILLED));
  ASSERT_TRUE(s);
  auto outline = PolygonOutline;
  const std::vector<uint8_t> low = outline(40.0), high = outline(-30.0);
  ASSERT_EQ(low.size(), high.size());
  ASSERT_GT(low.size(), 200u);
  auto measure = [&](const std::vector<uint8_t>& bytes) { return MeasureOutline(s, bytes); };
  const std::vector<double> lowBox = measure(low), highBox = measure(high);
  // The low outline spans y 1 to 40, so its top is 1 and its height 39. The high one spans -30 to
  // 3, a height of 33.
  EXPECT_NEAR(lowBox[1], 1.0, 0.01);
  EXPECT_NEAR(lowBox[3], 39.0, 0.01);
  EXPECT_NEAR(highBox[1], -30.0, 0.01);
  EXPECT_NEAR(highBox[3], 33.0, 0.01);
  // Measuring again in a changed order gives the same boxes, so a remembered box is never handed
  // to the other outline.
  EXPECT_EQ(measure(low), lowBox);
  EXPECT_EQ(measure(high), highBox);
  EXPECT_EQ(measure(high), highBox);
}

// More outlines than boxes are remembered, so that some share where their
// boxes are kept: measured again, in the reverse order, each gets its own.
TEST(GlyphMeasure, ManyOutlinesMeasuredAgainKeepTheirOwnBoxes) {
  ShapeDocument d(kW, kH);
  auto* s = static_cast<GlyphShape*>(d.NewShape(SHAPE_GLYPH, SHAPEF_FILLED));
  ASSERT_TRUE(s);
  const int count = 10000;
  // middle(i) is at least 4, above every other point, so the top stays at 1 and the height is
  // middle(i) - 1. For example i = 0 gives 4 - 1 = 3.
  auto middle = [](int i) { return 4.0 + 0.25 * i; };
  for (int round = 0; round < 2; ++round)
    for (int n = 0; n < count; ++n) {
      // The second round walks the outlines in reverse order.
      const int i = round == 0 ? n : count - 1 - n;
      const std::vector<double> box = MeasureOutline(s, PolygonOutline(middle(i)));
      ASSERT_NEAR(box[1], 1.0, 0.01) << "outline " << i << " round " << round;
      ASSERT_NEAR(box[3], middle(i) - 1.0, 0.01) << "outline " << i << " round " << round;
    }
}
