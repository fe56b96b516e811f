// Drop shadows of filled paths and brush strokes in projects rendered
// through the render API over white footage: offset along the direction,
// colour and opacity, softness against the renormalised-window reference,
// scale, pixel aspect, the channel that switches the shadow off, shadows
// off the frame, selection objects, field rendering and processor counts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "brush_record.h"
#include "document.h"
#include "paint_state.h"
#include "project_writer.h"
#include "render_api.h"
#include "shadow_reference.h"
#include "shape_fixture.h"
#include "shape_record_builder.h"
#include "test_files.h"
#include "zev_mp.h"

namespace {

// The frame size used for the footage, the project header and every read-back frame.
constexpr int kW = 96, kH = 72;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Builds an 18-byte uncompressed true-colour TGA header with little-endian width and height, 24
// bits per pixel and a zero descriptor. It is followed by kW*kH*3 bytes of 255, a plain white
// image.
std::vector<uint8_t> WhiteTarga() {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(24);
  t.push_back(0);
  t.resize(t.size() + size_t(kW) * kH * 3, 255);
  return t;
}

struct ShadowCase {
  bool stroke = false;  // a brush stroke, else a filled path
  // Together with the default distance, this angle moves the shadow 10 pixels right and 10 down in
  // a frame with y pointing down.
  double distance = 10 * std::sqrt(2.0), direction = 5.497787143782138;  // 315 degrees
  double softness = 0, scale = 1, opacity = 0.5;
  double color[3] = {0, 0, 0};
  int32_t objectFlags = 0x500;  // enabled, drop shadow
  bool shadowRecord = true;
  bool switchedOff = false;
  double pixelAspect = 1.0;
  bool fields = false;
};

// px holds 4 bytes per pixel. At packs them first-byte-highest, so it returns 0xAARRGGBB, the same
// layout as kWhite and OverWhite.
struct Frame {
  std::vector<uint8_t> px;
  ZevRect dirty;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &px[(size_t(y) * kW + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
};

class ShadowRender : public ::testing::Test {
 protected:
  // Painting defaults are reset and the white footage is written into this test's temporary
  // directory before each test.
  void SetUp() override {
    PaintState_InitDefaults();
    ASSERT_TRUE(WriteWholeFile(dir_.File("white.tga"), WhiteTarga()));
  }
  // Puts the processor setting back to 0, so a count left by a test that stopped midway does not
  // carry into the next one.
  void TearDown() override { SetProcessorsZev(0); }

  // A green square (20..40 x 16..32) or a green stroke of a 5-pixel square
  // tip from (20, 24) to (40, 24), with the case's shadow.
  Frame Render(const ShadowCase& c) {
    ProjectWriter w;
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    h.pixelAspect = c.pixelAspect;
    if (c.fields) {
      h.fieldMode = 1;
      h.documentFlags = 0x4000;
    }
    w.Header(h);
    w.Footage(dir_.File("white.tga"));
    ShapeBaseSpec base;
    // With dropShadow false the shape has no shadow record; none of the shadow channels below are
    // then written.
    base.dropShadow = c.shadowRecord;
    if (c.stroke) {
      BrushTip* tip = SquareTip(5);
      base.brush = tip;
      const int64_t object = w.BeginObject("Stroke", c.objectFlags, 1000);
      ShapeChunk(w, SHAPE_BRUSH_STROKE, base, StrokeSamplesData({StrokeSampleAt(20, 24), StrokeSampleAt(40, 24)}));
      w.EndObject(object);
      Brush_Free(tip);
    } else {
      base.flags = SHAPEF_FILLED | SHAPEF_CLOSED;
      auto pt = [](double x, double y) {
        PathPointSpec p;
        p.x = x;
        p.y = y;
        return p;
      };
      PathObject(w, "Square", c.objectFlags, 1000, base, {pt(20, 16), pt(40, 16), pt(40, 32), pt(20, 32)});
    }
    // Zeroing the red and blue parts of the foreground colour leaves the shape green.
    ObjectChannelValue(w, 1000, {CHID_FORE_COLOR, CHID_FORE_RED}, 0.0);
    ObjectChannelValue(w, 1000, {CHID_FORE_COLOR, CHID_FORE_BLUE}, 0.0);
    if (c.shadowRecord) {
      const std::pair<uint32_t, double> values[] = {{CHID_SHADOW_DISTANCE, c.distance},
                                                    {CHID_SHADOW_DIRECTION, c.direction},
                                                    {CHID_SHADOW_SOFTNESS, c.softness},
                                                    {CHID_SHADOW_SCALE, c.scale},
                                                    {CHID_SHADOW_OPACITY, c.opacity}};
      // Each shadow parameter is a channel under object 1000's drop-shadow group.
      for (const auto& [id, v] : values) ObjectChannelValue(w, 1000, {CHID_DROP_SHADOW, id}, v);
      for (int i = 0; i < 3; ++i)
        ObjectChannelValue(w, 1000, {CHID_DROP_SHADOW, CHID_SHADOW_COLOR, uint32_t(CHID_SHADOW_RED + i)}, c.color[i]);
      // The channel state is set on the path of the drop-shadow channel itself, not on one of its
      // values.
      if (c.switchedOff) w.ChannelState(":" + ChannelPathId(1000) + "/" + ChannelPathId(CHID_DROP_SHADOW), 2);
    }
    std::vector<uint8_t> bytes = w.Finish();
    Frame f;
    // The buffer is pre-filled with 0xAB so that pixels the render never writes read as neither
    // white nor any expected colour.
    f.px.assign(size_t(kW) * kH * 4, 0xAB);
    auto* loaded = static_cast<LoadedProject*>(VQ_ParseProject(bytes.data(), long(bytes.size())));
    EXPECT_TRUE(loaded);
    // A parse failure returns the 0xAB frame, which then fails every comparison.
    if (!loaded) return f;
    VQBitmapDesc desc = {kW, kH, 32, kW * 4, f.px.data()};
    EXPECT_EQ(VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL), 1);
    // The dirty rectangle is copied before the document is freed.
    f.dirty = loaded->main->frameDirty;
    VQ_FreeDocument(loaded);
    return f;
  }
  // The same object without its shadow.
  Frame Plain(ShadowCase c) {
    // Clearing 0x400 drops the drop-shadow flag but keeps everything else, so the same shape
    // renders without a shadow.
    c.objectFlags &= ~0x400;
    return Render(c);
  }
  TempDir dir_;
};

// White under the shadow colour at the opacity (mask byte m).
uint32_t OverWhite(const double color[3], double opacity, int m) {
  // Each channel is 255 + (c*255 - 255) * opacity * m / 255, rounded half up. For black at opacity
  // 0.5 and m = 255, that is 127.5, which becomes 128, giving 0xFF808080. For m = 0 every channel
  // stays 255, which is white.
  uint32_t out = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    const double v = 255 + (color[i] * 255 - 255) * opacity * m / 255.0;
    out |= uint32_t(std::trunc(v + 0.5)) << (16 - 8 * i);
  }
  return out;
}

// Every byte, alpha included, may differ by at most tolerance.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

// Pixels that are neither white nor the shape's: the visible shadow.
std::vector<std::pair<int, int>> ShadowPixels(const Frame& f, const Frame& plain) {
  // Only pixels that are white in the shadowless render count, so shadow hidden under the shape is
  // never included.
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (plain.At(x, y) == kWhite && f.At(x, y) != kWhite) out.push_back({x, y});
  return out;
}

}  // namespace

TEST_F(ShadowRender, HardShadowsMoveAlongTheDirectionInTheirColourAndOpacity) {
  struct Case {
    const char* name;
    bool stroke;
    double distance, direction, opacity, color[3];
    int dx, dy;
  } cases[] = {
      {"315 degrees: down and right", false, 10 * std::sqrt(2.0), 5.497787143782138, 0.5, {0, 0, 0}, 10, 10},
      {"0 degrees: right, in red", false, 12, 0.0, 0.5, {1, 0, 0}, 12, 0},
      {"90 degrees: up, opaque blue", false, 9, M_PI / 2, 1.0, {0, 0, 1}, 0, -9},
      {"a brush stroke at 315 degrees", true, 10 * std::sqrt(2.0), 5.497787143782138, 0.75, {0.2, 0.4, 0.6}, 10, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ShadowCase c;
    c.stroke = k.stroke;
    c.distance = k.distance;
    c.direction = k.direction;
    c.opacity = k.opacity;
    for (int i = 0; i < 3; ++i) c.color[i] = k.color[i];
    const Frame f = Render(c), plain = Plain(c);
    // The colour expected where the mask is full: the case's colour at its opacity over white.
    const uint32_t shadow = OverWhite(k.color, k.opacity, 255);
    int wrong = 0, shadowed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // (sx, sy) is where a shadow pixel at (x, y) comes from. For 0 degrees at distance 12 that
        // is x - 12; for 90 degrees at 9 it is y + 9, because up is negative y.
        const int sx = x - k.dx, sy = y - k.dy;
        const bool under = sx >= 0 && sx < kW && sy >= 0 && sy < kH && plain.At(sx, sy) != kWhite;
        uint32_t want = plain.At(x, y);
        // Shape pixels keep their own colour because the shape is drawn over its shadow. Only
        // white pixels that the shifted shape would cover take the shadow colour.
        if (want == kWhite && under) {
          want = shadow;
          ++shadowed;
        }
        wrong += !Near(f.At(x, y), want, 1);
      }
    EXPECT_EQ(wrong, 0);
    // More than 50 shadowed pixels shows the shadow really landed in the frame, so a zero wrong
    // count means something.
    EXPECT_GT(shadowed, 50);
  }
}

TEST_F(ShadowRender, SoftShadowsMatchTheWindowReferenceAndEveryProcessorCount) {
  for (bool stroke : {false, true}) {
    SCOPED_TRACE(stroke ? "stroke" : "path");
    ShadowCase c;
    c.stroke = stroke;
    c.softness = 8;  // sigma 4
    const Frame plain = Plain(c);
    // The mask: the shape's coverage moved by (10, 10).
    std::vector<uint8_t> mask(size_t(kW) * kH, 0);
    // Column and row 10 onward receive the shape's coverage from 10 pixels up and left, matching
    // the default offset.
    for (int y = 10; y < kH; ++y)
      for (int x = 10; x < kW; ++x)
        if (plain.At(x - 10, y - 10) != kWhite) mask[size_t(y) * kW + x] = 255;
    std::vector<std::vector<uint8_t>> ref;
    // The window reference blurs with sigma 4 on both axes. Without Python the test is skipped
    // rather than failed.
    if (!Reference({{mask, kW, kH, 4.0, 4.0, "window"}}, &ref)) GTEST_SKIP() << "python3 with numpy and OpenCV is not installed";
    const Frame f = Render(c);
    int wrong = 0, soft = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int m = ref[0][size_t(y) * kW + x];
        // Shape pixels must keep the shadowless colour. Every other pixel is white under the
        // shadow at the reference's mask byte.
        const uint32_t want = plain.At(x, y) != kWhite ? plain.At(x, y) : OverWhite(c.color, c.opacity, m);
        wrong += !Near(f.At(x, y), want, 1);
        // Counting partly covered pixels shows the shadow was really softened; a hard edge would
        // give almost none.
        soft += m > 0 && m < 255;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(soft, 100);
    // Each processor count must give byte-for-byte the frame rendered with the default setting.
    for (int n : {1, 2, 3, 8}) {
      SetProcessorsZev(n);
      EXPECT_EQ(Render(c).px, f.px) << n << " processors";
    }
    SetProcessorsZev(0);
  }
}

TEST_F(ShadowRender, ScaleShrinksTheShadow) {
  ShadowCase c;
  c.scale = 0.5;
  c.distance = 30;
  c.direction = 0.0;
  const std::vector<std::pair<int, int>> px = ShadowPixels(Render(c), Plain(c));
  // The square spans 20 by 16 pixels, so a half-scale shadow covers exactly 10 by 8. A 30-pixel
  // offset to the right keeps it clear of the square.
  ASSERT_EQ(px.size(), 80u);  // 10 x 8, clear of the square
  int minX = kW, maxX = -1, minY = kH, maxY = -1;
  for (auto [x, y] : px) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  EXPECT_EQ(maxX - minX + 1, 10);
  EXPECT_EQ(maxY - minY + 1, 8);
}

TEST_F(ShadowRender, PixelAspectStretchesTheOffsetAcross) {
  for (double aspect : {1.0, 0.5}) {
    ShadowCase c;
    c.direction = M_PI;  // to the left
    c.distance = 10;
    c.pixelAspect = aspect;
    const Frame plain = Plain(c);
    const std::vector<std::pair<int, int>> px = ShadowPixels(Render(c), plain);
    EXPECT_FALSE(px.empty()) << aspect;
    // shapeMin is the leftmost non-white column of the shadowless render; shadowMin is the
    // leftmost visible shadow column.
    int shapeMin = kW, shadowMin = kW;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (plain.At(x, y) != kWhite) shapeMin = std::min(shapeMin, x);
    for (auto [x, y] : px) shadowMin = std::min(shadowMin, x);
    // The shadow's left edge lies 10 frame pixels left of the square's, or
    // 20 when pixels are half as wide as tall (the square is then twice as
    // wide too).
    EXPECT_EQ(shapeMin - shadowMin, int(10 / aspect)) << aspect;
  }
}

TEST_F(ShadowRender, NoShadowWhenSwitchedOffOffFrameOrOnASelection) {
  ShadowCase on;
  on.softness = 4;
  const Frame plain = Plain(on);
  EXPECT_NE(Render(on).px, plain.px);
  // The "Drop Shadow" channel's switch; no record; the object's flag off.
  ShadowCase off = on;
  off.switchedOff = true;
  EXPECT_EQ(Render(off).px, plain.px);
  ShadowCase none = on;
  none.shadowRecord = false;
  EXPECT_EQ(Render(none).px, plain.px);
  // Off the frame: neither the pixels nor the dirty rectangle change.
  ShadowCase far = on;
  // 500 pixels is far outside the 96 by 72 frame.
  far.distance = 500;
  const Frame f = Render(far);
  EXPECT_EQ(f.px, plain.px);
  EXPECT_EQ(f.dirty.x, plain.dirty.x);
  EXPECT_EQ(f.dirty.y, plain.dirty.y);
  EXPECT_EQ(f.dirty.width, plain.dirty.width);
  EXPECT_EQ(f.dirty.height, plain.dirty.height);
  // A selection object casts none (it paints only the mask).
  ShadowCase selection = on;
  // 0x504 keeps the enabled and drop-shadow bits and adds the selection bit.
  selection.objectFlags = 0x504;
  const Frame s = Render(selection);
  EXPECT_EQ(s.px, Plain(selection).px);
}

TEST_F(ShadowRender, FieldRenderingDrawsTheSameStillShadow) {
  for (bool stroke : {false, true}) {
    ShadowCase c;
    c.stroke = stroke;
    c.softness = 3;
    const Frame whole = Render(c);
    // The shadow must be visible first, or matching the field render would prove nothing.
    EXPECT_NE(whole.px, Plain(c).px);
    c.fields = true;
    // Field rendering must give the same bytes as whole-frame rendering, for the path and the
    // stroke alike.
    EXPECT_EQ(Render(c).px, whole.px) << stroke;
  }
}
