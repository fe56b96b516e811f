// Gradient and clone-source painting through the render API: projects with
// frame and flood fills whose colour source is a gradient, RubThrough, Clone
// or Clone Aligned, rendered by VQ_GetFrame and checked against independent
// evaluations (numpy ramps, per-pixel geometry in Python, scipy's bilinear
// map_coordinates).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brush_stroke_shape.h"
#include "brush_tip.h"
#include "clone_doc_writer.h"
#include "clone_source_paint.h"
#include "document.h"
#include "engine.h"
#include "external_tools.h"
#include "gradient_paint.h"
#include "object_node.h"
#include "paint_state.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "shape_record_builder.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

constexpr int kW = 64, kH = 48;

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(VQ_Initialize(), 1); }
  void TearDown() override { VQ_Cleanup(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Runs a reference script with a JSON spec on stdin; its stdout.
std::string RunReference(const std::string& script, const std::string& mode, const std::string& json) {
  TempDir dir;
  const std::string in = dir.File("spec.json");
  WriteWholeFile(in, std::vector<uint8_t>(json.begin(), json.end()));
  std::string out;
  const std::string path = std::string(VQ_SOURCE_DIR) + "/tests/paint/" + script;
  EXPECT_TRUE(RunCommand(Python() + " " + ShellQuote(path) + " " + mode + " < " + ShellQuote(in), &out)) << out;
  return out;
}

std::string Num(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

std::string KeysJson(const Gradient* g) {
  std::string j = "\"color\": [";
  for (Node* n = g->colorKeys.head; n->succ; n = n->succ) {
    auto* k = reinterpret_cast<const ColorKey*>(n);
    j += std::string(n == g->colorKeys.head ? "" : ",") + "{\"pos\":" + Num(k->position) + ",\"t1\":" +
         Num(k->tangent1) + ",\"t2\":" + Num(k->tangent2) + ",\"v\":[" + Num(k->color[0]) + "," + Num(k->color[1]) +
         "," + Num(k->color[2]) + "]}";
  }
  j += "], \"opacity\": [";
  for (Node* n = g->opacityKeys.head; n->succ; n = n->succ) {
    auto* k = reinterpret_cast<const OpacityKey*>(n);
    j += std::string(n == g->opacityKeys.head ? "" : ",") + "{\"pos\":" + Num(k->position) + ",\"t1\":" +
         Num(k->tangent1) + ",\"t2\":" + Num(k->tangent2) + ",\"v\":[" + Num(k->opacity[0]) + "]}";
  }
  return j + "]";
}

// The numpy ramp: alpha, blue, green, red.
std::vector<uint8_t> ReferenceRamp(const Gradient* g, const double fore[3]) {
  std::string json = "{" + KeysJson(g) + ", \"fore\": [" + Num(fore[0]) + "," + Num(fore[1]) + "," + Num(fore[2]) + "]}";
  std::string hex = RunReference("gradient_reference.py", "ramp", json);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::vector<int> ReferenceIndices(int type, double sx, double sy, double ex, double ey, double angle, double aspect,
                                  int width, int height) {
  std::string json = "{\"type\":" + std::to_string(type) + ",\"start\":[" + Num(sx) + "," + Num(sy) + "],\"end\":[" +
                     Num(ex) + "," + Num(ey) + "],\"angle\":" + Num(angle) + ",\"aspect\":" + Num(aspect) +
                     ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
  std::istringstream in(RunReference("gradient_reference.py", "geometry", json));
  std::vector<int> out;
  int v;
  while (in >> v) out.push_back(v);
  return out;
}

// ---------------------------------------------------------------- ramps

struct RampCase {
  const char* name;
  std::vector<std::vector<double>> color;    // position, t1, t2, r, g, b
  std::vector<std::vector<double>> opacity;  // position, t1, t2, opacity
};

TEST(GradientRamp, EqualsTheNumpyEvaluation) {
  const RampCase cases[] = {
      {"no keys", {}, {}},
      {"one key at 0.5", {{0.5, 0, 0, 0.2, 0.4, 0.6}}, {}},
      {"lead-in", {{0.25, 0, 0, 1, 0, 0}, {0.6, 0, 0, 0, 1, 0}, {0.9, 0, 0, 0, 0, 1}}, {}},
      {"tangents", {{0, 0.3, -0.7, 0.1, 0.9, 0.3}, {0.4, 1.5, 0.25, 0.8, 0.2, 0.7}, {1, -2, 0.5, 0, 0.5, 1}}, {}},
      {"opacity lead-in without 0.5", {{0, 0, 0, 1, 1, 1}}, {{0.3, 0, 0, 0.5}, {0.7, 0.2, 0.9, 0.999}}},
      {"keys outside 0..1", {{-0.5, 0, 0, 0.5, 0.5, 0.5}, {1.7, 0, 0, 1, 0, 1}}, {{-3, 0, 0, 0.25}, {9, 0, 0, 1}}},
      {"colours outside 0..1", {{0.1, 0, 0, -0.5, 1.5, 0.5}, {0.2, 3, 3, 2, -1, 0}}, {}},
  };
  const double fore[3] = {0.3, 0.55, 0.999};
  for (const RampCase& c : cases) {
    SCOPED_TRACE(c.name);
    Gradient* g = Gradient_New(nullptr);
    ASSERT_TRUE(g);
    for (const auto& k : c.color) {
      const double rgb[4] = {k[3], k[4], k[5], 0};
      ColorKey* key = Gradient_AddColorKey(g, k[0], rgb);
      key->tangent1 = k[1], key->tangent2 = k[2];
    }
    for (const auto& k : c.opacity) {
      OpacityKey* key = Gradient_AddOpacityKey(g, k[0], k[3]);
      key->tangent1 = k[1], key->tangent2 = k[2];
    }
    for (int i = 0; i < 3; ++i) g_Paint.foreColor[i] = fore[i];
    Gradient_BuildRamp(g, 0, 0, 10, 0, 0);
    std::vector<uint8_t> ours(4096);
    std::memcpy(ours.data(), g_GradientRamp.alpha, 1024);
    std::memcpy(ours.data() + 1024, g_GradientRamp.blue, 1024);
    std::memcpy(ours.data() + 2048, g_GradientRamp.green, 1024);
    std::memcpy(ours.data() + 3072, g_GradientRamp.red, 1024);
    EXPECT_EQ(ReferenceRamp(g, fore), ours);
    if (std::string(c.name) == "one key at 0.5") {
      for (int i : {0, 511, 512, 1023}) EXPECT_EQ(g_GradientRamp.red[i], 51) << i;
    }
    Gradient_Free(g);
  }
  PaintState_InitDefaults();
}

// End points that nearly meet or lie far out: indices stay in the ramp and
// the spiral's turn reduction ends.
TEST(GradientRamp, ExtremeEndPointsIndexInsideTheRamp) {
  const double points[][4] = {{0, 0, 1e-12, 0},     {0, 0, 0, 1e-300},      {1e30, -1e30, -1e30, 1e30},
                              {5, 5, 5 + 1e-9, 5},  {-1e15, 3, 2e15, -7},   {NAN, 0, 1, 1},
                              {0, 0, INFINITY, 0},  {3, 4, 3, 4}};
  Gradient* g = Gradient_New(nullptr);
  ASSERT_TRUE(g);
  for (int type : {0, 1, 2, 3})
    for (const auto& p : points) {
      g->type = type;
      Gradient_BuildRamp(g, p[0], p[1], p[2], p[3], 1e30);
      for (int xy : {0, 1, -1, 1920, -100000, 1 << 30, -(1 << 30), INT32_MAX, INT32_MIN}) {
        const int32_t i = GradientRamp_Index(xy, -(xy / 2));
        EXPECT_GE(i, 0);
        EXPECT_LE(i, 1023);
      }
    }
  g->type = 3;
  Gradient_BuildRamp(g, 0, 0, 1e-9, 0, 0);
  // Ordinary spirals index as the turn-by-turn subtraction does; a far
  // pixel (millions of turns) is reduced at once.
  EXPECT_GE(GradientRamp_Index(1000000, 1000000), 0);
  Gradient_Free(g);
}

// ------------------------------------------------------------- projects

void KeyChannel(ProjectWriter& w, int32_t object, std::vector<uint32_t> ids, double value) {
  ObjectChannelValue(w, object, ids, value);
}

// A fill object with a gradient or a clone source, and its channels.
void FillObject(ProjectWriter& w, int32_t id, int32_t kind, int32_t colorSource, const GradientSpec* gradient,
                const CloneSpec* clone) {
  ShapeBaseSpec base;
  base.colorSource = colorSource;
  base.gradient = gradient;
  base.clone = clone;
  int64_t object = w.BeginObject("Fill", 0x100, id);
  ShapeChunk(w, kind, base, kind == SHAPE_FLOOD_FILL ? std::vector<uint8_t>(4, 0) : std::vector<uint8_t>());
  w.EndObject(object);
  ColorSourceChannels(w, id, base);
}

enum Outline { FILLED_PATH, STROKED_PATH, BRUSH_STROKE };
const char* const kOutlineNames[] = {"filled path", "stroked path", "brush stroke"};

// A path or brush stroke over the middle of the frame, rotated about its
// pivot, the stroked kinds with a 5-pixel square tip and no anti-aliasing,
// so that every pixel is painted fully or not at all. xKeys: its X
// position (none: where the outline lies).
void OutlineObject(ProjectWriter& w, int32_t id, Outline kind, ShapeBaseSpec base, double rotation,
                   const std::vector<ChannelKeySpec>& xKeys = {}) {
  BrushTip* tip = kind == FILLED_PATH ? nullptr : SquareBrushTip(5);
  base.brush = tip;
  if (kind == BRUSH_STROKE) {
    const std::vector<StrokeSample> samples = {StrokeSampleAt(12, 10), StrokeSampleAt(50, 10), StrokeSampleAt(50, 38), StrokeSampleAt(14, 36)};
    int64_t object = w.BeginObject("Stroke", 0x100, id);
    ShapeChunk(w, SHAPE_BRUSH_STROKE, base, StrokeSamplesData(samples));
    w.EndObject(object);
    ColorSourceChannels(w, id, base);
  } else {
    if (kind == FILLED_PATH) base.flags |= SHAPEF_FILLED;
    std::vector<PathPointSpec> points(4);
    const double xy[4][2] = {{12, 8}, {52, 12}, {48, 40}, {16, 36}};
    for (int i = 0; i < 4; ++i) points[size_t(i)].x = xy[i][0], points[size_t(i)].y = xy[i][1];
    PathObject(w, "Path", 0x100, id, base, points);
  }
  if (rotation != 0) KeyChannel(w, id, {CHID_TRANSFORM, CHID_ROTATION}, rotation);
  if (!xKeys.empty()) ObjectChannelKeys(w, id, {CHID_TRANSFORM, CHID_X_POSITION}, xKeys);
  Brush_Free(tip);
}

// 24-bit footage: a smooth pattern, so that placement errors show.
std::vector<uint8_t> Targa(int w, int h, int depth, uint32_t (*pixel)(int x, int y)) {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, uint32_t(w));
  PutLE16(t, uint32_t(h));
  t.push_back(uint8_t(depth));
  t.push_back(depth == 32 ? 0x28 : 0x20);  // top row first
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t argb = pixel(x, y);
      t.insert(t.end(), {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16)});
      if (depth == 32) t.push_back(uint8_t(argb >> 24));
    }
  return t;
}

uint32_t PlatePixel(int x, int y) { return 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 5) << 8 | 40u; }
uint32_t SourcePixel(int x, int y) {
  const uint32_t a = uint32_t(60 + (x * 7 + y * 11) % 196);
  return a << 24 | uint32_t((x * 37) % 256) << 16 | uint32_t((y * 53) % 256) << 8 | uint32_t((x * y) % 256);
}

struct Frame {
  int width = kW, height = kH;
  std::vector<uint8_t> px;  // A, R, G, B
  uint32_t At(int x, int y) const {
    const uint8_t* p = &px[(size_t(y) * width + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
};

class ColorSourceRender : public ::testing::Test {
 public:
  LoadedProject* loaded() { return loaded_; }

 protected:
  void SetUp() override {
    PaintState_InitDefaults();
    ASSERT_TRUE(WriteWholeFile(dir_.File("plate.tga"), Targa(kW, kH, 24, PlatePixel)));
    ASSERT_TRUE(WriteWholeFile(dir_.File("source.tga"), Targa(kW, kH, 24, SourcePixel)));
    ASSERT_TRUE(WriteWholeFile(dir_.File("alpha.tga"), Targa(kW, kH, 32, SourcePixel)));
  }
  ProjectWriter& Start(double aspect = 1.0, bool cloneDoc = false, const char* source = "source.tga") {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    h.pixelAspect = aspect;
    w_->Header(h);
    w_->Footage(dir_.File("plate.tga"));
    if (cloneDoc) {
      CloneDocSpec c;
      c.path = dir_.File(source);
      c.frameCount = 1;
      c.footageStart = 0, c.footageEnd = 4, c.footageOffset = 0, c.footageLast = 0;
      EXPECT_TRUE(WriteCloneDoc(*w_, c));
    }
    return *w_;
  }
  // Parses the project; Render draws a frame of it and leaves it loaded so
  // that a test can look at the shapes; Finish frees it.
  void Load() {
    bytes_ = w_->Finish();
    ASSERT_TRUE(w_->ok());
    loaded_ = static_cast<LoadedProject*>(VQ_ParseProject(bytes_.data(), long(bytes_.size())));
    ASSERT_TRUE(loaded_);
  }
  Frame Render(int width = kW, int height = kH, double seconds = 0.0) {
    Frame f;
    f.width = width, f.height = height;
    f.px.assign(size_t(width) * height * 4, 0xAB);
    VQBitmapDesc desc = {width, height, 32, width * 4, f.px.data()};
    EXPECT_EQ(VQ_GetFrame(loaded_, seconds, &desc, VQ_QUALITY_FULL), 1);
    return f;
  }
  Shape* FirstShape() {
    ObjectNode* n = ObjectNode_NextIn(loaded_->main, nullptr);
    return n ? n->shape : nullptr;
  }
  void TearDown() override {
    if (loaded_) VQ_FreeDocument(loaded_);
    loaded_ = nullptr;
  }
  TempDir dir_;
  std::unique_ptr<ProjectWriter> w_;
  std::vector<uint8_t> bytes_;
  LoadedProject* loaded_ = nullptr;
};

// Pixels where two renders differ: what an object painted.
std::vector<bool> Painted(const Frame& with, const Frame& without) {
  std::vector<bool> painted(size_t(with.width) * with.height);
  for (int y = 0; y < with.height; ++y)
    for (int x = 0; x < with.width; ++x) painted[size_t(y) * with.width + x] = with.At(x, y) != without.At(x, y);
  return painted;
}

// The rendered frame equals the ramp entry that the Python evaluation of the
// geometry picks for every pixel; with a mask only there, the plate
// elsewhere.
std::vector<int> ExpectGeometry(ColorSourceRender* t, Shape* shape, const Frame& f, double angle,
                                const std::vector<bool>* painted = nullptr, const Frame* plate = nullptr) {
  if (!shape || !shape->gradient) {
    ADD_FAILURE() << "no gradient";
    return {};
  }
  double sx = shape->gradient->startX, sy = shape->gradient->startY, ex = shape->gradient->endX, ey = shape->gradient->endY;
  Shape_LocalToWorld(shape, &sx, &sy);
  Shape_LocalToWorld(shape, &ex, &ey);
  Document* doc = t->loaded()->main;
  const double aspect = doc->clip && doc->clip->pixelAspect > 0 ? doc->clip->pixelAspect : 1.0;
  const double fore[3] = {0, 0, 0};
  std::vector<uint8_t> ramp = ReferenceRamp(shape->gradient, fore);
  std::vector<int> index = ReferenceIndices(shape->gradient->type, sx, sy, ex, ey, angle, aspect, f.width, f.height);
  if (ramp.size() != 4096u || index.size() != size_t(f.width) * f.height) {
    ADD_FAILURE() << "no reference";
    return {};
  }
  int wrong = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const int i = index[size_t(y) * f.width + x];
      uint32_t want = 0xFF000000u | uint32_t(ramp[3072 + i]) << 16 | uint32_t(ramp[2048 + i]) << 8 | ramp[1024 + i];
      if (painted && !(*painted)[size_t(y) * f.width + x]) want = plate->At(x, y);
      if (f.At(x, y) != want && ++wrong < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " index " << i << ": " << std::hex << f.At(x, y) << " not "
                      << want;
    }
  EXPECT_EQ(wrong, 0);
  return index;
}

}  // namespace

class GradientRender : public ColorSourceRender {};

TEST_F(GradientRender, EachGeometryEqualsThePerPixelEvaluation) {
  for (double aspect : {1.0, 0.9})
    for (int type : {0, 1, 2, 3}) {
      SCOPED_TRACE("type " + std::to_string(type) + " aspect " + Num(aspect));
      ProjectWriter& w = Start(aspect);
      GradientSpec g;
      g.type = type;
      FillObject(w, 1000, SHAPE_FRAME_FILL, COLOR_GRADIENT, &g, nullptr);
      Load();
      Frame f = Render();
      ExpectGeometry(this, FirstShape(), f, 0.0);
      TearDown();
    }
}

TEST_F(GradientRender, LinearEndsTakeTheFirstAndLastEntries) {
  struct Case {
    double start[2], end[2];
  } cases[] = {{{-12, -10}, {-12, -10}}, {{-20, -10}, {10, 5}}};  // local: the frame's centre is 0, 0
  for (const Case& c : cases) {
    ProjectWriter& w = Start();
    GradientSpec g;
    g.start[0] = c.start[0], g.start[1] = c.start[1], g.end[0] = c.end[0], g.end[1] = c.end[1];
    FillObject(w, 1000, SHAPE_FRAME_FILL, COLOR_GRADIENT, &g, nullptr);
    Load();
    Frame f = Render();
    std::vector<int> index = ExpectGeometry(this, FirstShape(), f, 0.0);
    ASSERT_EQ(index.size(), size_t(kW) * kH);
    const bool equal = c.start[0] == c.end[0] && c.start[1] == c.end[1];
    EXPECT_EQ(index.front(), 0);                  // before the start
    EXPECT_EQ(index.back(), equal ? 0 : 1023);    // past the end
    EXPECT_EQ(f.At(0, 0), 0xFFFF0000u);           // entry 0: the first key's red
    TearDown();
  }
}

TEST_F(GradientRender, FloodFillPaintsTheGradientToo) {
  ProjectWriter& w = Start();
  GradientSpec g;
  g.type = 2;
  FillObject(w, 1000, SHAPE_FLOOD_FILL, COLOR_GRADIENT, &g, nullptr);
  KeyChannel(w, 1000, {CHID_TRANSFORM, CHID_X_POSITION}, 3);
  KeyChannel(w, 1000, {CHID_TRANSFORM, CHID_Y_POSITION}, 3);
  KeyChannel(w, 1000, {CHID_TOLERANCE}, 1.0);
  Load();
  Frame f = Render();
  ExpectGeometry(this, FirstShape(), f, 0.0);
}

TEST_F(GradientRender, FitToBoundsPlacesTheEndsByAngleAndType) {
  // The stored fill has no committed size: its centre is the local origin,
  // so x0 = -32, y0 = -24, x1 = 31, y1 = 23, and h.x1 = x1 * 0.5 = 15.5,
  // h.y1 = 11.5 (the half of x1, as the fit takes it, not the centre).
  const double x0 = -32, y0 = -24, x1 = 31, y1 = 23, hx = 15.5, hy = 11.5;
  struct Case {
    int angle;
    double s[2], e[2];
  } cases[] = {
      {0, {x0, hy}, {x1, hy}},   {45, {x0, y1}, {x1, y0}},   {90, {hx, y1}, {hx, y0}},
      {135, {x1, y1}, {x0, y0}}, {180, {x1, hy}, {x0, hy}},  {225, {x1, y0}, {x0, y1}},
      {270, {hx, y0}, {hx, y1}}, {315, {x0, y0}, {x1, y1}},  {30, {10, 20}, {40, 30}},
  };
  for (int type : {0, 1, 2, 3})
    for (const Case& c : cases) {
      SCOPED_TRACE("type " + std::to_string(type) + " angle " + std::to_string(c.angle));
      ProjectWriter& w = Start();
      GradientSpec g;
      g.type = type;
      g.angle = c.angle;
      FillObject(w, 1000, SHAPE_FRAME_FILL, COLOR_GRADIENT, &g, nullptr);
      Load();
      Render();  // the fill takes the frame's size
      Gradient_FitToBounds(FirstShape()->owner);
      const Gradient* gr = FirstShape()->gradient;
      double s[2] = {c.s[0], c.s[1]}, e[2] = {c.e[0], c.e[1]};
      if (type == 1) s[0] = hx, s[1] = hy, e[0] = x1, e[1] = y1;
      if (type >= 2) s[0] = hx, s[1] = hy;
      EXPECT_DOUBLE_EQ(gr->startX, s[0]);
      EXPECT_DOUBLE_EQ(gr->startY, s[1]);
      EXPECT_DOUBLE_EQ(gr->endX, e[0]);
      EXPECT_DOUBLE_EQ(gr->endY, e[1]);
      TearDown();
    }
}

TEST_F(GradientRender, UnknownTypePaintsNothing) {
  ProjectWriter& w = Start();
  GradientSpec g;
  g.type = 9;
  FillObject(w, 1000, SHAPE_FRAME_FILL, COLOR_GRADIENT, &g, nullptr);
  Load();
  Frame f = Render();
  for (int y = 0; y < kH; y += 5)
    for (int x = 0; x < kW; x += 5) EXPECT_EQ(f.At(x, y), PlatePixel(x, y)) << x << "," << y;
}

// Paths (filled and stroked) and brush strokes paint the gradient through
// their own pixels: each painted pixel is the ramp entry the per-pixel
// evaluation picks, with the shape's rotation turning the radial gradient.
TEST_F(GradientRender, PathsAndStrokesEqualThePerPixelEvaluation) {
  for (Outline kind : {FILLED_PATH, STROKED_PATH, BRUSH_STROKE})
    for (int type : {0, 1, 2, 3}) {
      const double aspect = type % 2 ? 0.9 : 1.0, rotation = 0.35;
      SCOPED_TRACE(std::string(kOutlineNames[kind]) + " type " + std::to_string(type));
      Start(aspect);
      Load();
      const Frame plate = Render();
      TearDown();
      ShapeBaseSpec solid;
      OutlineObject(Start(aspect), 1000, kind, solid, rotation);
      Load();
      const std::vector<bool> painted = Painted(Render(), plate);
      TearDown();
      GradientSpec g;
      g.type = type;
      g.start[0] = 14, g.start[1] = 12, g.end[0] = 44, g.end[1] = 30;
      ShapeBaseSpec base;
      base.colorSource = COLOR_GRADIENT;
      base.gradient = &g;
      OutlineObject(Start(aspect), 1000, kind, base, rotation);
      Load();
      const Frame f = Render();
      EXPECT_GT(std::count(painted.begin(), painted.end(), true), 150);
      EXPECT_DOUBLE_EQ(FirstShape()->rotation, rotation);
      const std::vector<int> index = ExpectGeometry(this, FirstShape(), f, rotation, &painted, &plate);
      std::set<int> spread;
      for (size_t i = 0; i < index.size(); ++i)
        if (painted[i]) spread.insert(index[i]);
      EXPECT_GT(spread.size(), 40u);
      TearDown();
    }
}

TEST_F(GradientRender, SameBytesForEveryProcessorCount) {
  for (int type : {0, 3}) {
    std::vector<uint8_t> first;
    for (int processors : {1, 2, 3, 8}) {
      SetProcessorsZev(processors);
      ProjectWriter& w = Start(0.9);
      GradientSpec g;
      g.type = type;
      FillObject(w, 1000, SHAPE_FRAME_FILL, COLOR_GRADIENT, &g, nullptr);
      Load();
      Frame f = Render();
      if (first.empty()) first = f.px;
      EXPECT_EQ(f.px, first) << processors;
      TearDown();
    }
    SetProcessorsZev(0);
  }
}

// ---------------------------------------------------------- clone sources

class CloneRender : public ColorSourceRender {};

TEST_F(CloneRender, RubThroughCopiesTheOtherDocumentsPixels) {
  ProjectWriter& w = Start(1.0, true);
  CloneSpec c;
  c.offset[0] = 7;  // RubThrough takes no offset
  FillObject(w, 1000, SHAPE_FRAME_FILL, COLOR_RUB_THROUGH, nullptr, &c);
  Load();
  Frame f = Render();
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (f.At(x, y) != (SourcePixel(x, y) | 0xFF000000u) && ++wrong < 5)
        ADD_FAILURE() << x << "," << y << std::hex << " " << f.At(x, y);
  EXPECT_EQ(wrong, 0);
}

namespace {

// The clone cache of the source frame at a rendering size: the footage
// frame scaled as the clip reader scales it.
std::vector<uint8_t> ExpectedCache(int w, int h) {
  ZevBitmap* full = AllocBitmapZev(kW, kH, 32);
  ZevBitmap* scaled = AllocBitmapZev(w, h, 32);
  std::vector<uint8_t> out;
  if (full && scaled) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t v = SourcePixel(x, y);
        uint8_t* p = ZevPixel(full, x, y);
        p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
      }
    ScaleBitmapZev(full, scaled);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.insert(out.end(), ZevPixel(scaled, x, y), ZevPixel(scaled, x, y) + 4);
  }
  FreeBitmapZev(full);
  FreeBitmapZev(scaled);
  return out;
}

// The frame equals within one level scipy's bilinear painting of the cache
// at every pixel plus (dx, dy) over the plate; with a mask, only there, and
// the plate exactly elsewhere.
void ExpectClone(const Frame& f, const Frame& plate, const std::vector<uint8_t>& cache, double dx, double dy,
                 const std::vector<bool>* painted = nullptr) {
  TempDir dir;
  WriteWholeFile(dir.File("cache.raw"), cache);
  WriteWholeFile(dir.File("plate.raw"), plate.px);
  const std::string spec = "{\"cw\":" + std::to_string(f.width) + ",\"ch\":" + std::to_string(f.height) + ",\"w\":" +
                           std::to_string(f.width) + ",\"h\":" + std::to_string(f.height) + ",\"dx\":" + Num(dx) +
                           ",\"dy\":" + Num(dy) + "}";
  WriteWholeFile(dir.File("spec.json"), std::vector<uint8_t>(spec.begin(), spec.end()));
  const std::string script = std::string(VQ_SOURCE_DIR) + "/tests/paint/clone_reference.py";
  ASSERT_TRUE(RunCommand(Python() + " " + ShellQuote(script) + " " + ShellQuote(dir.File("cache.raw")) + " " +
                         ShellQuote(dir.File("plate.raw")) + " " + ShellQuote(dir.File("spec.json")) + " " +
                         ShellQuote(dir.File("out.raw"))));
  std::vector<uint8_t> want = ReadWholeFile(dir.File("out.raw"));
  ASSERT_EQ(want.size(), f.px.size());
  int wrong = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const bool inside = !painted || (*painted)[i / 4];
    const int limit = inside ? 1 : 0, have = f.px[i], should = inside ? want[i] : plate.px[i];
    if (std::abs(have - should) > limit && ++wrong < 5)
      ADD_FAILURE() << "byte " << i << " (pixel " << i / 4 % f.width << "," << i / 4 / f.width << "): " << have
                    << " not " << should;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace

// Clone places the source by the offset alone (it anchors again at the
// fill's origin); Clone Aligned keeps its stored anchor. Both scale by the
// document's scale: the frame renders at half size.
TEST_F(CloneRender, CloneAndCloneAlignedPlaceTheSourceWithinOneLevelOfScipy) {
  struct Case {
    int source;
    double offset[2];
    int width, height;
  } cases[] = {
      {COLOR_CLONE, {2.25, -1.5}, kW, kH},          {COLOR_CLONE, {-3.7, 4.1}, kW / 2, kH / 2},
      {COLOR_CLONE_ALIGNED, {2.25, -1.5}, kW, kH},  {COLOR_CLONE_ALIGNED, {6.6, 2.3}, kW / 2, kH / 2},
      {COLOR_CLONE_ALIGNED, {0, 0}, kW, kH},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("source " + std::to_string(k.source) + " width " + std::to_string(k.width));
    ProjectWriter& w = Start(1.0, true, "alpha.tga");
    CloneSpec c;
    c.offset[0] = k.offset[0], c.offset[1] = k.offset[1];
    FillObject(w, 1000, SHAPE_FRAME_FILL, k.source, nullptr, &c);
    Load();
    Frame f = Render(k.width, k.height);
    const int cw = k.width, ch = k.height;
    std::vector<uint8_t> cache = ExpectedCache(cw, ch);
    TearDown();
    // The plate alone, for the reference's background.
    ProjectWriter& empty = Start();
    (void)empty;
    Load();
    Frame plate = Render(k.width, k.height);
    TearDown();

    const double scale = double(k.width) / kW;
    const double anchor[2] = {k.source == COLOR_CLONE ? 0.0 : c.anchor[0] * scale,
                              k.source == COLOR_CLONE ? 0.0 : c.anchor[1] * scale};
    ExpectClone(f, plate, cache, k.offset[0] * scale - anchor[0], k.offset[1] * scale - anchor[1]);
  }
}

// A brush stroke with Clone anchors at its first dab in every render, so
// the source moves with the stroke (whatever anchor the file holds); Clone
// Aligned anchors once (or keeps the anchor the file holds) and the stroke
// moves over a fixed source. The stroke moves 5 pixels right between frames
// 0 and 1; frame 0 renders again last.
TEST_F(CloneRender, StrokesAnchorAtTheirFirstDabAlignedOnce) {
  const int32_t both = CLONE_ANCHOR_SET | CLONE_ANCHOR_TIME_SET;
  const struct Case {
    const char* name;
    int source;
    int32_t flags;
  } cases[] = {{"clone, anchor stored", COLOR_CLONE, both},
               {"clone, nothing stored", COLOR_CLONE, 0},
               {"aligned, anchor stored", COLOR_CLONE_ALIGNED, both},
               {"aligned, nothing stored", COLOR_CLONE_ALIGNED, 0}};
  const std::vector<ChannelKeySpec> moves = {{0, 0, 0, 0, 1, 1, KEY_LINEAR}, {1, 5, 0, 0, 1, 1, KEY_LINEAR}};
  const double seconds[3] = {0.0, 1.0 / 30, 0.0};
  const std::vector<uint8_t> cache = ExpectedCache(kW, kH);
  Start();
  Load();
  const Frame plate = Render();
  TearDown();
  ShapeBaseSpec solid;
  OutlineObject(Start(), 1000, BRUSH_STROKE, solid, 0.0, moves);
  Load();
  std::vector<bool> painted[3];
  for (int i = 0; i < 3; ++i) painted[i] = Painted(Render(kW, kH, seconds[i]), plate);
  TearDown();
  EXPECT_NE(painted[0], painted[1]);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CloneSpec c;
    c.flags = k.flags;
    c.offset[0] = 3.25, c.offset[1] = -2.5;
    ShapeBaseSpec base;
    base.colorSource = k.source;
    base.clone = &c;
    OutlineObject(Start(1.0, true, "alpha.tga"), 1000, BRUSH_STROKE, base, 0.0, moves);
    Load();
    double firstDab[2] = {0, 0};
    for (int i = 0; i < 3; ++i) {
      const Frame f = Render(kW, kH, seconds[i]);
      // The stroke's first sample where this frame put it.
      EdgeList* outline = BrushStrokeShape_BuildEdgeList(static_cast<BrushStrokeShape*>(FirstShape()));
      ASSERT_TRUE(outline);
      const EdgeNode* first = reinterpret_cast<const EdgeNode*>(outline->points.head);
      const double dab[2] = {first->x, first->y};
      EdgeList_Free(outline);
      if (i == 0) firstDab[0] = dab[0], firstDab[1] = dab[1];
      double anchor[2] = {dab[0], dab[1]};
      if (k.source == COLOR_CLONE_ALIGNED) {
        anchor[0] = k.flags ? c.anchor[0] : firstDab[0];
        anchor[1] = k.flags ? c.anchor[1] : firstDab[1];
      }
      SCOPED_TRACE("render " + std::to_string(i));
      ExpectClone(f, plate, cache, c.offset[0] - anchor[0], c.offset[1] - anchor[1], &painted[i]);
    }
    TearDown();
  }
}

TEST_F(CloneRender, SameBytesForEveryProcessorCount) {
  std::vector<uint8_t> first;
  for (int processors : {1, 2, 3, 8}) {
    SetProcessorsZev(processors);
    ProjectWriter& w = Start(1.0, true, "alpha.tga");
    CloneSpec c;
    c.offset[0] = 1.3, c.offset[1] = -2.6;
    FillObject(w, 1000, SHAPE_FRAME_FILL, COLOR_CLONE, nullptr, &c);
    Load();
    Frame f = Render();
    if (first.empty()) first = f.px;
    EXPECT_EQ(f.px, first) << processors;
    TearDown();
  }
  SetProcessorsZev(0);
}

// The fetch's rules, driven directly on a loaded clone document.
TEST_F(CloneRender, FetchEdgeCases) {
  Start(1.0, true);
  Load();
  Document* main = loaded_->main;
  Document* other = nullptr;
  for (Node* n = loaded_->documents.head; n->succ; n = n->succ)
    if (reinterpret_cast<Document*>(n) != main) other = reinterpret_cast<Document*>(n);
  ASSERT_TRUE(other);
  Render();  // the main document has its frame buffer
  Document_MakeCurrent(main);
  ColorSource_Set(COLOR_RUB_THROUGH);
  CloneSourceRecord* r = CloneSource_New();
  r->source = other;

  // A relative time without an anchor time fetches nothing.
  CloneSource_FreeCache();
  r->flags = CLONE_RELATIVE_TIME;
  CloneSource_Fetch(r);
  EXPECT_EQ(CloneSource_Cache(), nullptr);
  // The first anchor sets the time and fetches.
  CloneSource_Anchor(4, 5);
  EXPECT_EQ(r->flags, CLONE_RELATIVE_TIME | CLONE_ANCHOR_SET | CLONE_ANCHOR_TIME_SET);
  EXPECT_EQ(r->anchorX, 4);
  EXPECT_EQ(CloneSource_CacheDocument(), other);

  // Times 3.2 and 3.7 are the same frame of another document: no reload.
  r->flags = CLONE_ANCHOR_SET | CLONE_ANCHOR_TIME_SET;
  r->sourceTime = 3.2;
  CloneSource_Fetch(r);
  EXPECT_EQ(CloneSource_CacheTime(), 3.2);
  uint8_t* p = ZevPixel(const_cast<ZevBitmap*>(CloneSource_Cache()), 0, 0);
  p[1] = 0x5A;
  r->sourceTime = 3.7;
  CloneSource_Fetch(r);
  EXPECT_EQ(CloneSource_CacheTime(), 3.2);
  EXPECT_EQ(p[1], 0x5A);
  // Outside the footage range: transparent black.
  r->sourceTime = 9;
  CloneSource_Fetch(r);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(p), 0u);

  // Sampling: a point within 0.001 of a corner is that pixel; half a pixel
  // beyond the edge halves the alpha.
  ZevBitmap* cache = const_cast<ZevBitmap*>(CloneSource_Cache());
  FillBitmapZev(cache, 0xC8102030u);
  double s[4];
  CloneSource_Sample(3.0005, 2.0009, s);
  EXPECT_EQ(s[3], 200 / 255.0);
  EXPECT_EQ(s[0], 0x10 / 255.0);
  CloneSource_Sample(cache->width - 0.5, 5, s);
  EXPECT_NEAR(s[3], 100 / 255.0, 1e-12);
  EXPECT_NEAR(s[2], 0x30 / 255.0, 1e-12);
  // Offsets of any size sample nothing and never fault.
  for (double v : {1e30, -1e30, double(NAN), double(INFINITY), 2147483647.5}) {
    CloneSource_Sample(v, v, s);
    EXPECT_EQ(s[3], 0.0);
  }

  CloneSource_Free(r);
  ColorSource_Set(COLOR_SOLID);
  Document_MakeCurrent(nullptr);
}
