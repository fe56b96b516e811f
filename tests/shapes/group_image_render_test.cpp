// Pasted images and groups read from projects and rendered through the
// render API: the reader makes the shapes, the frame renderer draws them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "draw_mode.h"
#include "paint_state.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "zevlib.h"

namespace {

// Canvas size shared by the header written in Start, the bitmap handed to the renderer in Render
// and the indexing in At, so all three agree on the row stride kW * 4.
constexpr int kW = 48, kH = 40;

// The shape base record after the flags: no gradient, clone source, brush,
// shadow or effects.
void BaseRecord(ProjectWriter& w, int32_t colorSource, int32_t editChannel, double committedW, double committedH,
                bool shadow = false) {
  // Field order must match what the reader expects: colour source, edit channel, seven packed
  // values starting with the committed size, two -1 longs, a -1 short, the shadow word and a zero.
  w.Long(colorSource);
  w.Long(editChannel);
  for (double v : {committedW, committedH, 0.0, 0.0, 0.0, 0.0, 1.0}) w.Packed(v);
  w.Long(-1);
  w.Long(-1);
  w.Short(-1);
  // Only Group ever passes shadow as true; images and fills always write 0 here.
  w.Long(shadow ? 1 : 0);
  w.Long(0);
  // Pads to an even offset before the shape-specific data, as ImageRecord in the shape test does
  // by hand with a zero byte.
  w.PadToEven();
}

// Writes a "Wash" object with type word 6 and zero committed size; the tests read its colour at
// arbitrary pixels such as (10, 10) and (5, 30), so it paints across the frame.
void FrameFill(ProjectWriter& w, int32_t id) {
  int64_t o = w.BeginObject("Wash", 0x100, id);
  int64_t s = w.BeginChunk("SHAP");
  w.Long(6);
  w.Long(0);
  BaseRecord(w, 1, 1, 0, 0);
  w.EndChunk(s);
  w.EndObject(o);
}

// Pixels as bytes A, R, G, B, rows top first.
struct Picture {
  int w, h;
  // Holds w * h * 4 bytes, so a pixel (x, y) starts at (y * w + x) * 4.
  std::vector<uint8_t> px;
};

// Deterministic pseudo-random pixels: the same seed always gives the same bytes, so expected
// values can be read straight from the Picture.
Picture MakePicture(int w, int h, uint32_t seed, bool opaque) {
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  // Mixes the seed first so that neighbouring seeds such as 4 and 5 start from unrelated states.
  uint32_t s = seed * 2654435761u + 7;
  for (size_t i = 0; i < p.px.size(); ++i) {
    s = s * 1103515245u + 12345u;
    // Keeps bits 16 to 23 of the state as the byte.
    p.px[i] = uint8_t(s >> 16);
    // Byte 0 of each pixel is alpha; forcing it to 255 makes the image fully opaque, so rendered
    // pixels equal the source bytes with no blending against the background.
    if (opaque && i % 4 == 0) p.px[i] = 255;
  }
  return p;
}

// Writes type word 3, a base record whose committed size is the picture size, then width, height,
// depth 32 and the raw pixel bytes.
void Image(ProjectWriter& w, int32_t id, const Picture& p, int32_t editChannel = 1, bool swapped = false) {
  int64_t o = w.BeginObject("Image", 0x100, id);
  int64_t s = w.BeginChunk("SHAP");
  w.Long(3);
  w.Long(0);
  BaseRecord(w, 1, editChannel, p.w, p.h);
  w.Long(p.w);
  w.Long(p.h);
  w.Long(32);
  std::vector<uint8_t> bytes = p.px;
  // Reverses each 4-byte word, so A, R, G, B is stored as B, G, R, A; the minor-10 test expects
  // the reader to undo this.
  if (swapped)
    for (size_t i = 0; i < bytes.size(); i += 4) {
      std::swap(bytes[i], bytes[i + 3]);
      std::swap(bytes[i + 1], bytes[i + 2]);
    }
  w.Bytes(bytes);
  w.EndChunk(s);
  w.EndObject(o);
}

// A group whose children are written by the function, in list order.
void Group(ProjectWriter& w, int32_t id, int32_t count, const std::function<void()>& children, bool shadow = false) {
  // A shadowed group gets flags 0x500 instead of 0x100, alongside the shadow word set in its base
  // record.
  int64_t o = w.BeginObject("Group", shadow ? 0x500 : 0x100, id);
  int64_t s = w.BeginChunk("SHAP");
  w.Long(4);
  w.Long(0);
  // Groups use colour source 6 and edit channel 8, where images and fills use 1 and 1.
  BaseRecord(w, 6, 8, 0, 0, shadow);
  // The child count precedes the children, which are nested inside the group's own SHAP chunk.
  w.Long(count);
  children();
  w.EndChunk(s);
  w.EndObject(o);
}

// Keys the channel at the path of ids (object ids first, then channels).
void KeyAt(ProjectWriter& w, std::vector<uint32_t> ids, double value) {
  ChannelRecordSpec r;
  r.path = ":";
  // Builds ":" followed by the ids joined with "/"; for {1000, CHID_TRANSFORM, CHID_X_POSITION}
  // that is ":" + ChannelPathId(1000) + "/" + ChannelPathId(CHID_TRANSFORM) + "/" +
  // ChannelPathId(CHID_X_POSITION).
  for (size_t i = 0; i < ids.size(); ++i) r.path += (i ? "/" : "") + ChannelPathId(ids[i]);
  r.flags = 1;
  // A single key at time 0, which is the time Render draws.
  r.keys = {{0, value}};
  w.ChannelRecord(r);
}

// The position is the centre of the shape: placing a 13-pixel-wide image at x = 13.5 puts its left
// edge at 13.5 - 6.5 = 7.
void Place(ProjectWriter& w, std::vector<uint32_t> object, double x, double y) {
  auto with = [&](uint32_t a, uint32_t b) {
    std::vector<uint32_t> p = object;
    p.push_back(a);
    p.push_back(b);
    return p;
  };
  KeyAt(w, with(CHID_TRANSFORM, CHID_X_POSITION), x);
  KeyAt(w, with(CHID_TRANSFORM, CHID_Y_POSITION), y);
}

// Parses the bytes, draws frame 0 at full quality into a kW x kH 32-bit bitmap, frees the document
// and returns the pixels.
std::vector<uint8_t> Render(std::vector<uint8_t> bytes) {
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  EXPECT_TRUE(loaded);
  // Prefilled with 0xAB, so a failed parse returns a recognisable buffer instead of zeros that
  // could match a real colour.
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0xAB);
  if (!loaded) return pixels;
  VQBitmapDesc desc = {kW, kH, 32, kW * 4, pixels.data()};
  EXPECT_EQ(VQ_GetFrame(loaded, 0.0, &desc, VQ_QUALITY_FULL), 1);
  VQ_FreeDocument(loaded);
  return pixels;
}

// No bounds check: callers must keep 0 <= x < kW and 0 <= y < kH.
const uint8_t* At(const std::vector<uint8_t>& px, int x, int y) { return &px[(size_t(y) * kW + x) * 4]; }

class GroupImageRender : public ::testing::Test {
 protected:
  void SetUp() override { PaintState_InitDefaults(); }
  // Each call replaces w_, which destroys the previous writer, so a reference from an earlier
  // Start must be finished before Start is called again, as the two-render tests do.
  ProjectWriter& Start(int minor = 11) {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    h.minor = minor;
    // The header's background words; tests read the background from an untouched pixel rather than
    // computing it from these.
    h.background[0] = 0x1000;
    h.background[1] = 0x8000;
    h.background[2] = 0xF000;
    w_->Header(h);
    return *w_;
  }
  std::unique_ptr<ProjectWriter> w_;
};

}  // namespace

TEST_F(GroupImageRender, AnImageAtAWholePixelAndScaleOneShowsItsPixelsExactly) {
  const Picture pic = MakePicture(13, 9, 1, true);
  ProjectWriter& w = Start();
  Image(w, 1000, pic);
  // Centre (13.5, 8.5) puts the 13 x 9 image on columns 7 to 19 and rows 4 to 12, the range tested
  // below.
  Place(w, {1000}, 7 + 13 / 2.0, 4 + 9 / 2.0);
  std::vector<uint8_t> px = Render(w.Finish());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside = x >= 7 && x < 20 && y >= 4 && y < 13;
      const uint8_t* p = At(px, x, y);
      if (inside) {
        const uint8_t* q = &pic.px[(size_t(y - 4) * 13 + (x - 7)) * 4];
        ASSERT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(q, q + 4)) << x << "," << y;
      } else {
        // Pixel (0, 0) lies outside the image, so it is taken as the background colour.
        ASSERT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(At(px, 0, 0), At(px, 0, 0) + 4))
            << x << "," << y;  // the background
      }
    }
}

TEST_F(GroupImageRender, AVersion210ProjectStoresItsImageWordsByteReversed) {
  const Picture pic = MakePicture(6, 5, 2, true);
  // Minor 10 with byte-reversed words and minor 11 with plain words must render identically.
  ProjectWriter& w = Start(10);
  Image(w, 1000, pic, 1, true);
  Place(w, {1000}, 3, 2.5);
  std::vector<uint8_t> old = Render(w.Finish());
  ProjectWriter& n = Start(11);
  Image(n, 1000, pic, 1, false);
  Place(n, {1000}, 3, 2.5);
  std::vector<uint8_t> now = Render(n.Finish());
  EXPECT_EQ(old, now);
  // The 6 x 5 image centred at (3, 2.5) starts at (0, 0), so that canvas pixel is the picture's
  // first pixel and byte 1 is its red.
  EXPECT_EQ(At(now, 0, 0)[1], pic.px[1]);
}

TEST_F(GroupImageRender, TheEditChannelPicksWhichChannelsOfTheImagePaint) {
  // Not opaque, so the full-coverage claim for edit channel 2 is checked against varying alpha.
  const Picture pic = MakePicture(4, 4, 3, false);
  // RGB paints the colour at full coverage whatever the image's alpha; the
  // single channels paint only their own.
  for (int32_t edit : {2, 3, 4, 5}) {
    ProjectWriter& w = Start();
    Image(w, 1000, pic, edit);
    Place(w, {1000}, 2, 2);
    std::vector<uint8_t> px = Render(w.Finish());
    // The 4 x 4 image centred at (2, 2) covers only columns and rows 0 to 3, so (30, 30) shows the
    // background.
    const uint8_t* bg = At(px, 30, 30);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t* p = At(px, x, y);
        const uint8_t* q = &pic.px[(size_t(y) * 4 + x) * 4];
        for (int c = 1; c < 4; ++c) {
          int expect;
          // Edit 2 paints all three colour bytes; edits 3, 4 and 5 paint only byte edit - 2, that
          // is red, green or blue, leaving the rest at the background. Alpha (byte 0) is not
          // checked.
          if (edit == 2 || edit - 2 == c)
            expect = q[c];
          else
            expect = bg[c];
          EXPECT_NEAR(p[c], expect, 1) << "edit channel " << edit << " at " << x << "," << y << " channel " << c;
        }
      }
  }
}

TEST_F(GroupImageRender, AGroupOverridesItsChildrensColourOnlyOnceKeyed) {
  for (bool keyed : {false, true}) {
    ProjectWriter& w = Start();
    Group(w, 1000, 1, [&] { FrameFill(w, 1001); });
    // Keys the child's own green to 0 through the group's path; unkeyed, the child's colour
    // survives as {255, 255, 0, 255}.
    KeyAt(w, {1000, 1001, CHID_FORE_COLOR, CHID_FORE_GREEN}, 0.0);
    if (keyed) {
      // Keying all three group components to 0, 0, 1 replaces the child's colour, giving blue
      // {255, 0, 0, 255}.
      KeyAt(w, {1000, CHID_FORE_COLOR, CHID_FORE_RED}, 0.0);
      KeyAt(w, {1000, CHID_FORE_COLOR, CHID_FORE_GREEN}, 0.0);
      KeyAt(w, {1000, CHID_FORE_COLOR, CHID_FORE_BLUE}, 1.0);
    }
    std::vector<uint8_t> px = Render(w.Finish());
    const uint8_t* p = At(px, 10, 10);
    if (keyed)
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    else
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{255, 255, 0, 255}));
  }
}

TEST_F(GroupImageRender, AnOuterGroupsKeyedColourIsNotReplacedByAnInnerGroups) {
  ProjectWriter& w = Start();
  Group(w, 1000, 1, [&] { Group(w, 1001, 1, [&] { FrameFill(w, 1002); }); });
  for (uint32_t c : {CHID_FORE_RED, CHID_FORE_GREEN, CHID_FORE_BLUE}) {
    KeyAt(w, {1000, CHID_FORE_COLOR, c}, c == CHID_FORE_RED ? 1.0 : 0.0);    // outer: red
    KeyAt(w, {1000, 1001, CHID_FORE_COLOR, c}, c == CHID_FORE_GREEN ? 1.0 : 0.0);  // inner: green
  }
  std::vector<uint8_t> px = Render(w.Finish());
  const uint8_t* p = At(px, 5, 30);
  // The outer group's red wins over the inner group's green.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{255, 255, 0, 0}));
}

TEST_F(GroupImageRender, AGroupDrawsItsChildrenFromTheLastToTheFirst) {
  // Both are opaque so the overlap shows exactly one child's bytes.
  const Picture a = MakePicture(6, 6, 4, true), b = MakePicture(6, 6, 5, true);
  ProjectWriter& w = Start();
  Group(w, 1000, 2, [&] {
    Image(w, 1001, a);
    Image(w, 1002, b);
  });
  Place(w, {1000}, 0, 0);
  Place(w, {1000, 1001}, 10, 10);  // the first child, drawn last, lies on top
  // Child a covers 7 to 12 and child b covers 9 to 14, so (11, 11) is a's pixel (4, 4) and (14,
  // 14) is b's pixel (5, 5).
  Place(w, {1000, 1002}, 12, 12);
  std::vector<uint8_t> px = Render(w.Finish());
  // (11, 11) lies in both: the first child's pixel (4, 4); (14, 14) only in the second's.
  EXPECT_EQ(std::vector<uint8_t>(At(px, 11, 11), At(px, 11, 11) + 4),
            std::vector<uint8_t>(&a.px[(4 * 6 + 4) * 4], &a.px[(4 * 6 + 4) * 4] + 4));
  EXPECT_EQ(std::vector<uint8_t>(At(px, 14, 14), At(px, 14, 14) + 4),
            std::vector<uint8_t>(&b.px[(5 * 6 + 5) * 4], &b.px[(5 * 6 + 5) * 4] + 4));
}

TEST_F(GroupImageRender, AnImageInARotatedScaledGroupEqualsTheImageWithTheComposedTransform) {
  const Picture pic = MakePicture(10, 7, 6, true);
  const double gx = 22, gy = 19, t = 0.5, k = 1.5, cx = 3, cy = -2;
  ProjectWriter& w = Start();
  Group(w, 1000, 1, [&] { Image(w, 1001, pic); });
  Place(w, {1000}, gx, gy);
  KeyAt(w, {1000, CHID_TRANSFORM, CHID_ROTATION}, t);
  KeyAt(w, {1000, CHID_TRANSFORM, CHID_X_SCALE}, k);
  KeyAt(w, {1000, CHID_TRANSFORM, CHID_Y_SCALE}, k);
  Place(w, {1000, 1001}, cx, cy);
  std::vector<uint8_t> grouped = Render(w.Finish());

  // The group maps q to g + k R q; the child's own map adds c.
  const double c = std::cos(t), s = std::sin(t);
  // With t = 0.5, c = 0.8776 and s = 0.4794, this gives px = 22 + 1.5 * (2.633 - 0.959) = 24.51
  // and py = 19 + 1.5 * (-1.438 - 1.755) = 14.21.
  const double px = gx + k * (c * cx + s * cy), py = gy + k * (-s * cx + c * cy);
  ProjectWriter& u = Start();
  Image(u, 1000, pic);
  Place(u, {1000}, px, py);
  KeyAt(u, {1000, CHID_TRANSFORM, CHID_ROTATION}, t);
  KeyAt(u, {1000, CHID_TRANSFORM, CHID_X_SCALE}, k);
  KeyAt(u, {1000, CHID_TRANSFORM, CHID_Y_SCALE}, k);
  std::vector<uint8_t> alone = Render(u.Finish());
  int painted = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // A tolerance of 1 per byte allows for resampling differences between the two paths.
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(grouped[(y * kW + x) * 4 + ch], alone[(y * kW + x) * 4 + ch], 1);
      // Counts pixels whose red differs from the background at (0, 0); the image's area is about
      // 10 * 7 * 1.5 * 1.5 = 157, so more than 100 shows it was actually drawn.
      if (At(alone, x, y)[1] != At(alone, 0, 0)[1]) ++painted;
    }
  EXPECT_GT(painted, 100);
}

namespace {
// What the shadow-mask draw mode was asked to paint: the box of the pixels
// with coverage.
std::atomic<int> gShadowPixels{0}, gShadowMinX{1 << 20}, gShadowMinY{1 << 20};
// Called by the shadow kernel for each pixel it is asked to paint; pixels with no coverage are
// ignored.
void RecordShadow(int x, int y, PlotColor* c) {
  if (c->coverage <= 0) return;
  ++gShadowPixels;
  // On failure compare_exchange_weak reloads v with the current minimum and the loop retests x <
  // v, so concurrent calls only ever lower the minimum.
  for (int v = gShadowMinX; x < v && !gShadowMinX.compare_exchange_weak(v, x);) {
  }
  for (int v = gShadowMinY; y < v && !gShadowMinY.compare_exchange_weak(v, y);) {
  }
}
}  // namespace

TEST_F(GroupImageRender, ChildrenCastTheGroupsShadowAndNoneWithoutOne) {
  const Picture pic = MakePicture(6, 6, 7, true);
  // The kernel is global state, so it is cleared again at the end of the test.
  DrawMode_SetShadowKernel(RecordShadow);
  for (bool shadow : {true, false}) {
    gShadowPixels = 0;
    // Reset before each pass so the counts from the shadowed pass do not carry into the unshadowed
    // one.
    gShadowMinX = gShadowMinY = 1 << 20;
    ProjectWriter& w = Start();
    Group(w, 1000, 1, [&] { Image(w, 1001, pic); }, shadow);
    Place(w, {1000}, 0, 0);
    Place(w, {1000, 1001}, 8, 8);  // the image covers 5..10
    Render(w.Finish());
    if (shadow) {
      // The shadow's default: 20 pixels toward the lower right.
      // 14.14 pixels each way: the 6 x 6 image covers parts of 7 x 7.
      const int offset = int(std::floor(20 * std::cos(M_PI / 4)));
      EXPECT_EQ(gShadowPixels.load(), 49);
      EXPECT_EQ(gShadowMinX.load(), 5 + offset);
      EXPECT_EQ(gShadowMinY.load(), 5 + offset);
    } else {
      EXPECT_EQ(gShadowPixels.load(), 0);
    }
  }
  // Leaves no recorder installed for later tests.
  DrawMode_SetShadowKernel(nullptr);
}

TEST_F(GroupImageRender, AnImageScaledToNothingDrawsNothingAndTheFrameGoesOn) {
  const Picture pic = MakePicture(6, 6, 8, true);
  // Indexed by withImage: frames[1] has the zero-scaled image, frames[0] does not.
  std::vector<uint8_t> frames[2];
  for (int withImage : {1, 0}) {
    ProjectWriter& w = Start();
    FrameFill(w, 1000);  // first in the list: drawn after the image
    if (withImage) {
      Image(w, 1001, pic);
      Place(w, {1001}, 10, 10);
      // X scale 0 collapses the image to nothing.
      KeyAt(w, {1001, CHID_TRANSFORM, CHID_X_SCALE}, 0.0);
    }
    // Red 0 on the fill; the checks below read red 0 and green 255 at (10, 10), where the image
    // would have been.
    KeyAt(w, {1000, CHID_FORE_COLOR, CHID_FORE_RED}, 0.0);
    frames[withImage] = Render(w.Finish());
  }
  // The image left no trace, and the fill after it was drawn.
  EXPECT_EQ(frames[1], frames[0]);
  EXPECT_EQ(At(frames[1], 10, 10)[1], 0);
  EXPECT_EQ(At(frames[1], 10, 10)[2], 255);
}
