// Drop shadows: the mask kernel, the blur against OpenCV and a numpy
// window, and a shape's shadow pass through the frame renderer's shadow
// step (offset, colour, opacity, softness, off-frame, selection objects,
// processor counts).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "channel.h"
#include "document.h"
#include "draw_mode.h"
#include "object_shadow_paint.h"
#include "engine.h"
#include "external_tools.h"
#include "object_shadow_record.h"
#include "paint_state.h"
#include "render_driver.h"
#include "selection_mask.h"
#include "shadow_reference.h"
#include "shape_fixture.h"
#include "test_files.h"
#include "zev_mp.h"

namespace {

// A filled axis-aligned box of half-size (hw, hh) around the shape's
// origin; its shadow pass is the one every outline kind runs.
class BoxShape : public Shape {
 public:
  BoxShape(ObjectNode* node, double hw, double hh) : Shape(SHAPE_PATH, node, SHAPEF_FILLED), hw_(hw), hh_(hh) {
    Shape_InitChannels(this, node);
  }
  int Render(int32_t, int) override { return 1; }
  ~BoxShape() override { Shape_Destruct(this); }
  int RenderShadow(int32_t) override {
    ShapeShadowFrame f;
    const int begun = Shape_BeginShadow(this, &f);
    if (begun <= 0) return begun < 0 ? 0 : 1;
    double x0 = -hw_, y0 = -hh_, x1 = hw_, y1 = hh_;
    Shape_LocalToWorld(this, &x0, &y0);
    Shape_LocalToWorld(this, &x1, &y1);
    PlotColor c = {1, 1, 1, 1, 1};
    for (int y = int(std::lround(std::min(y0, y1))); y < int(std::lround(std::max(y0, y1))); ++y)
      for (int x = int(std::lround(std::min(x0, x1))); x < int(std::lround(std::max(x0, x1))); ++x) {
        c.coverage = 1.0;
        PlotFunction(x, y, &c);
      }
    Shape_EndShadow(this, &f, 1);
    return 1;
  }
  int CopyFrom(Shape*, int) override { return 0; }
  int Write(ZevFileInfo*) override { return 0; }
  int Read(ZevFileInfo*) override { return 0; }

 private:
  double hw_, hh_;
};

struct ShadowSetup {
  double distance = 20, direction = 5.497787143782138, softness = 0, scale = 1, opacity = 0.5;
  double color[3] = {0, 0, 0};
  double shapeOpacity = 1.0;
  double x = 32, y = 24, hw = 6, hh = 4;
  uint32_t objectFlags = OBJ_ENABLED | OBJ_DROP_SHADOW;
  bool switchedOff = false;  // through the channels' shadow-visibility hook
};

// Renders one box's shadow onto a white frame and returns the frame
// (0xAARRGGBB per pixel) and the shadow's dirty rectangle.
std::vector<uint32_t> RenderShadow(ShapeDocument& d, const ShadowSetup& s, ZevRect* dirty = nullptr) {
  ObjectNode* node = d.NewObject(s.objectFlags);
  auto* box = new BoxShape(node, s.hw, s.hh);
  // Keyed, as a project read from a file holds them: the values stay when
  // the renderer moves the shape in time (the second field).
  auto key = [](Channel* c, double v) { Channel_SetKeyTags(c, 0, SETKEY_VALUE, &v, 0); };
  key(&box->values[SHAPECH_X_POSITION], s.x);
  key(&box->values[SHAPECH_Y_POSITION], s.y);
  key(&box->values[SHAPECH_OPACITY], s.shapeOpacity);
  ObjectShadow_Create(box);
  if (auto* sh = static_cast<ObjectShadow*>(box->objectShadow)) {
    key(&sh->distanceChannel, s.distance);
    key(&sh->directionChannel, s.direction);
    key(&sh->softnessChannel, s.softness);
    key(&sh->scaleChannel, s.scale);
    key(&sh->opacityChannel, s.opacity);
    key(&sh->red, s.color[0]);
    key(&sh->green, s.color[1]);
    key(&sh->blue, s.color[2]);
  }
  Shape_UpdateMatrices(box);
  if (s.switchedOff) {
    EXPECT_EQ(Shape_SetShadowVisible(node, 0), 1);
  }
  const int w = d.work()->width, h = d.work()->height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d.SetPixel(x, y, 0xFFFFFFFFu);
  d.doc()->frameDirty = ZevRect{0, 0, 0, 0};
  ResetPainting();
  EXPECT_EQ(Shadow_RenderObject(node, 100000), 1);
  EXPECT_EQ(ShadowMask_Current(), nullptr);
  if (dirty) *dirty = d.doc()->frameDirty;
  std::vector<uint32_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px.push_back(d.Work(x, y));
  return px;
}

TEST(DropShadowTest, MaskKernelTable) {
  ShapeDocument d(8, 8);
  ResetPainting();
  struct Case {
    double coverage, opacity;
    int selection;  // -1: no active mask
    uint8_t old, expected;
  } cases[] = {
      {1.0, 1.0, -1, 0, 255},   {0.5, 1.0, -1, 0, 128},   {0.5, 0.5, -1, 0, 64},  {1.0, 0.5, 128, 0, 64},
      {1.0, 1.0, 0, 0, 0},      {1.0, 1.0, 0, 100, 100},  {0.5, 1.0, -1, 128, 192},  // 0.5 + .502 - .251
      {0.0, 1.0, -1, 77, 77},   {0.2, 1.0, 255, 255, 255}, {1.0, 1.0, 255, 10, 255},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ShadowMask_Alloc(), 1);
    SelectionMask* mask = nullptr;
    if (c.selection >= 0) {
      mask = Mask_New();
      ASSERT_TRUE(mask);
      Mask_Activate(mask);
      *ZevPixel(SelectionMask_Bitmap(mask), 3, 3) = uint8_t(c.selection);
    }
    g_Paint.opacity = c.opacity;
    *ZevPixel(ShadowMask_Current(), 3, 3) = c.old;
    PlotColor pc = {0.3, 0.6, 0.9, c.coverage, 1.0};
    DrawMode_ShadowMask(3, 3, &pc);
    const double v0 = c.coverage * c.opacity * (c.selection >= 0 ? c.selection / 255.0 : 1.0);
    const double v = c.old ? v0 + c.old / 255.0 - v0 * c.old / 255.0 : v0;
    EXPECT_EQ(*ZevPixel(ShadowMask_Current(), 3, 3), uint8_t(std::trunc(0.5 + 255 * v)));
    EXPECT_EQ(*ZevPixel(ShadowMask_Current(), 3, 3), c.expected)
        << c.coverage << " " << c.opacity << " " << c.selection << " " << int(c.old);
    // Outside the mask nothing is written and nothing breaks.
    DrawMode_ShadowMask(-1, 3, &pc);
    DrawMode_ShadowMask(3, 8, &pc);
    if (mask) Mask_Free(mask);
    ShadowMask_Free();
  }
  // Draw mode 42 plots through this kernel.
  ASSERT_EQ(ShadowMask_Alloc(), 1);
  DrawMode_Set(DRAW_SHADOW_MASK);
  PlotColor pc = {0, 0, 0, 1.0, 1.0};
  g_Paint.opacity = 1.0;
  PlotFunction(2, 5, &pc);
  EXPECT_EQ(*ZevPixel(ShadowMask_Current(), 2, 5), 255);
  ShadowMask_Free();
  ResetPainting();
}

TEST(DropShadowTest, KernelRadiusAndTaps) {
  ShapeDocument d(300, 200);
  for (double sigma : {0.5, 1.0, 3.0, 10.0, 30.0}) {
    int32_t r = -1;
    double* taps = ShadowKernel_Build(sigma, &r);
    ASSERT_TRUE(taps);
    EXPECT_EQ(r, int32_t(std::ceil(std::sqrt(-2 * sigma * sigma * std::log(0.001)))));
    EXPECT_EQ(taps[r], 1.0);
    for (int i = 1; i <= r; ++i) {
      EXPECT_DOUBLE_EQ(taps[r + i], std::exp(-double(i) * i / (2 * sigma * sigma)));
      EXPECT_EQ(taps[r - i], taps[r + i]);
    }
    EXPECT_LT(taps[0], 0.001);
    if (r > 1) {
      EXPECT_GE(taps[1], 0.001);
    }
    FreeMemoryZev(taps);
  }
  // Huge softness: the radius stops at the frame's larger side.
  int32_t r = 0;
  double* taps = ShadowKernel_Build(1e30, &r);
  ASSERT_TRUE(taps);
  EXPECT_EQ(r, 300);
  FreeMemoryZev(taps);
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_EQ(ShadowKernel_Build(bad, &r), nullptr) << bad;
}

// A mask with soft-edged blobs, solid areas and speckle inside [m, size - m).
std::vector<uint8_t> Blobs(int w, int h, int margin, uint32_t seed) {
  std::vector<uint8_t> m(size_t(w) * h, 0);
  std::mt19937 rng(seed);
  for (int k = 0; k < 6; ++k) {
    const int cx = margin + 6 + int(rng() % uint32_t(w - 2 * margin - 12));
    const int cy = margin + 6 + int(rng() % uint32_t(h - 2 * margin - 12));
    const int rad = 3 + int(rng() % 6);
    for (int y = cy - rad; y <= cy + rad; ++y)
      for (int x = cx - rad; x <= cx + rad; ++x) {
        const double dd = std::hypot(x - cx, y - cy);
        if (dd <= rad) m[size_t(y) * w + x] = uint8_t(std::min(255.0, 255.0 * (rad - dd + 0.5)));
      }
  }
  for (int k = 0; k < 40; ++k)
    m[size_t(margin + rng() % uint32_t(h - 2 * margin)) * w + margin + rng() % uint32_t(w - 2 * margin)] =
        uint8_t(rng());
  return m;
}

std::vector<uint8_t> EngineBlur(ShapeDocument& d, const std::vector<uint8_t>& in, double sx, double sy) {
  EXPECT_EQ(ShadowMask_Alloc(), 1);
  ZevBitmap* m = ShadowMask_Current();
  for (int y = 0; y < m->height; ++y)
    for (int x = 0; x < m->width; ++x) *ZevPixel(m, x, y) = in[size_t(y) * m->width + x];
  EXPECT_EQ(ShadowMask_Blur(sx, sy), 1);
  std::vector<uint8_t> out;
  for (int y = 0; y < m->height; ++y)
    for (int x = 0; x < m->width; ++x) out.push_back(*ZevPixel(m, x, y));
  ShadowMask_Free();
  (void)d;
  return out;
}

TEST(DropShadowTest, BlurMatchesOpenCvAndRenormalisedWindow) {
  constexpr int kW = 160, kH = 120;
  ShapeDocument d(kW, kH);
  std::vector<BlurJob> jobs;
  // Clear of the frame edge: against OpenCV.
  for (auto [sx, sy] : {std::pair{1.0, 1.0}, {2.5, 2.5}, {4.0, 1.5}, {0.0, 3.0}, {3.0, 0.0}})
    jobs.push_back({Blobs(kW, kH, 45, 7u + uint32_t(sx * 10 + sy)), kW, kH, sx, sy, "opencv"});
  // Blobs at the edges and windows wider than the frame: the numpy window.
  for (auto [sx, sy] : {std::pair{2.0, 2.0}, {10.0, 6.0}, {200.0, 200.0}})
    jobs.push_back({Blobs(kW, kH, 0, 99u + uint32_t(sx)), kW, kH, sx, sy, "window"});
  std::vector<std::vector<uint8_t>> refs;
  if (!Reference(jobs, &refs)) GTEST_SKIP() << "python3 with numpy and OpenCV is not installed";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::vector<uint8_t> got = EngineBlur(d, jobs[i].mask, jobs[i].sx, jobs[i].sy);
    int worst = 0;
    for (size_t p = 0; p < got.size(); ++p) worst = std::max(worst, std::abs(int(got[p]) - int(refs[i][p])));
    if (jobs[i].method == "opencv")
      EXPECT_LE(worst, 2) << "job " << i;
    else
      EXPECT_EQ(worst, 0) << "job " << i;
  }
}

TEST(DropShadowTest, SameBytesForEveryProcessorCount) {
  constexpr int kW = 200, kH = 150;
  ShapeDocument d(kW, kH);
  const std::vector<uint8_t> in = Blobs(kW, kH, 0, 5);
  std::vector<uint8_t> first;
  ShadowSetup s;
  s.softness = 9;
  s.x = 100;
  s.y = 60;
  s.hw = 40;
  s.hh = 30;
  std::vector<uint32_t> frameFirst;
  for (int p : {1, 2, 3, 7, 16}) {
    SetProcessorsZev(p);
    const std::vector<uint8_t> got = EngineBlur(d, in, 7.0, 11.0);
    const std::vector<uint32_t> frame = RenderShadow(d, s);
    if (first.empty()) {
      first = got;
      frameFirst = frame;
    }
    EXPECT_EQ(got, first) << p << " processors";
    EXPECT_EQ(frame, frameFirst) << p << " processors";
  }
  SetProcessorsZev(0);
}

TEST(DropShadowTest, HardShadowOffsetColourAndOpacity) {
  constexpr int kW = 64, kH = 48;
  ShapeDocument d(kW, kH);
  ShadowSetup s;  // distance 20 at 315 degrees: down and to the right
  s.distance = 10;
  s.color[0] = 1.0;  // red shadow
  s.opacity = 0.5;
  s.shapeOpacity = 0.8;
  ZevRect dirty;
  const std::vector<uint32_t> px = RenderShadow(d, s, &dirty);
  const int dx = int(std::lround(std::cos(s.direction) * s.distance));
  const int dy = int(std::lround(-std::sin(s.direction) * s.distance));
  EXPECT_GT(dx, 0);
  EXPECT_GT(dy, 0);
  // Unblurred: the box moved by (dx, dy), red over white. The mask holds
  // coverage x shape opacity (0.8) and the composite paints it at shape
  // opacity x shadow opacity (0.4), as stored projects look: white keeps
  // red and loses 32% of green and blue.
  const int left = 26 + dx, top = 20 + dy;
  const uint8_t gb = uint8_t(std::lround(255 * (1 - 0.8 * 0.4)));
  int painted = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t p = px[size_t(y) * kW + x];
      const bool inside = x >= left && x < left + 12 && y >= top && y < top + 8;
      if (inside) {
        ++painted;
        EXPECT_EQ(p >> 24, 0xFFu);
        EXPECT_EQ((p >> 16) & 0xFF, 0xFFu);
        EXPECT_NEAR(int((p >> 8) & 0xFF), gb, 1) << x << "," << y;
        EXPECT_NEAR(int(p & 0xFF), gb, 1);
      } else {
        EXPECT_EQ(p, 0xFFFFFFFFu) << x << "," << y;
      }
    }
  EXPECT_EQ(painted, 96);
  EXPECT_EQ(dirty.x, left);
  EXPECT_EQ(dirty.y, top);
  EXPECT_EQ(dirty.width, 12);
  EXPECT_EQ(dirty.height, 8);
}

// Rendering by fields draws the shadow once per field, each into its own
// rows: a still shadow looks as it does in a frame rendered whole (painted
// twice over, it would be darker).
TEST(DropShadowTest, FieldsPaintEachRowOnce) {
  constexpr int kW = 64, kH = 48;
  ShapeDocument d(kW, kH);
  ShadowSetup s;
  s.softness = 3;
  s.color[2] = 1.0;
  const std::vector<uint32_t> whole = RenderShadow(d, s);
  d.doc()->flags |= DOC_RENDERING_FIELDS;
  const std::vector<uint32_t> fields = RenderShadow(d, s);
  d.doc()->flags &= ~uint32_t(DOC_RENDERING_FIELDS);
  CurrentField = 0;
  for (size_t i = 0; i < whole.size(); ++i)
    if (fields[i] != whole[i]) {
      ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << std::hex << fields[i] << " " << whole[i];
      break;
    }
  EXPECT_NE(whole, std::vector<uint32_t>(size_t(kW) * kH, 0xFFFFFFFFu));
}

TEST(DropShadowTest, PixelAspectStretchesTheXOffset) {
  constexpr int kW = 64, kH = 48;
  ShapeDocument d(kW, kH);
  d.SetClipAspect(0.5);
  ShadowSetup s;
  s.distance = 10;
  s.direction = 0.0;  // to the right
  ZevRect dirty;
  RenderShadow(d, s, &dirty);
  EXPECT_EQ(dirty.x, 26 + 20);
  EXPECT_EQ(dirty.y, 20);
  EXPECT_EQ(dirty.width, 12);
}

TEST(DropShadowTest, ScaleAndSoftness) {
  constexpr int kW = 96, kH = 72;
  ShapeDocument d(kW, kH);
  ShadowSetup s;
  s.distance = 0;
  s.scale = 2.0;
  s.opacity = 1.0;
  s.x = 48;
  s.y = 36;
  ZevRect dirty;
  RenderShadow(d, s, &dirty);
  EXPECT_EQ(dirty.width, 24);
  EXPECT_EQ(dirty.height, 16);
  s.softness = 6;  // sigma 3: reaches r = 12 past the box on every side
  const std::vector<uint32_t> px = RenderShadow(d, s, &dirty);
  EXPECT_GT(dirty.width, 24);
  EXPECT_LE(dirty.width, 24 + 2 * 12);
  // Black shadow at full opacity: dark in the middle, grey at the edge.
  EXPECT_LE(px[size_t(36) * kW + 48] & 0xFF, 4u);
  const uint32_t edge = px[size_t(36) * kW + 36] & 0xFF;
  EXPECT_GT(edge, 60u);
  EXPECT_LT(edge, 200u);
}

TEST(DropShadowTest, NoShadowWhenOffFrameOffOrSelection) {
  constexpr int kW = 64, kH = 48;
  ShapeDocument d(kW, kH);
  const std::vector<uint32_t> white(size_t(kW) * kH, 0xFFFFFFFFu);
  ZevRect dirty;
  ShadowSetup off;
  off.distance = 500;
  off.softness = 4;
  EXPECT_EQ(RenderShadow(d, off, &dirty), white);
  EXPECT_TRUE(dirty.Empty());
  ShadowSetup hidden;
  hidden.objectFlags = OBJ_ENABLED;  // the drop-shadow flag off
  EXPECT_EQ(RenderShadow(d, hidden, &dirty), white);
  ShadowSetup switched;
  switched.switchedOff = true;
  EXPECT_EQ(RenderShadow(d, switched, &dirty), white);
  ShadowSetup selection;
  selection.objectFlags |= OBJ_SELECTION;
  EXPECT_EQ(RenderShadow(d, selection, &dirty), white);
  // Without a current document there is no mask.
  Document* doc = g_Engine.current;
  g_Engine.current = nullptr;
  EXPECT_EQ(ShadowMask_Alloc(), 0);
  EXPECT_EQ(ShadowMask_Current(), nullptr);
  g_Engine.current = doc;
}

}  // namespace
