// The shape base: construction from the painting state, the channel tree,
// matrices and their inverse, setters, time and copying.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "brush_record.h"
#include "clone_source_record.h"
#include "draw_mode.h"
#include "engine.h"
#include "flood_fill_shape.h"
#include "frame_fill_shape.h"
#include "gradient_record.h"
#include "object_shadow_record.h"
#include "paint_state.h"
#include "shape_fixture.h"

namespace {

// Collects the ids of the direct children of c in sibling order, from the first child through each
// next sibling until null. Grandchildren are not visited, so an empty vector means c has no
// children.
std::vector<uint32_t> ChildIds(const Channel* c) {
  std::vector<uint32_t> ids;
  for (Channel* k = Channel_FirstChild(c); k; k = Channel_NextSibling(k)) ids.push_back(k->id);
  return ids;
}

// Maps (x, y) to world and back through the shape's two matrices and expects the starting point
// within 1e-9. It checks only that toLocal undoes toWorld, not where the point lands; what labels
// any failure.
void ExpectRoundTrip(const Shape* s, double x, double y, const std::string& what) {
  double wx = x, wy = y;
  Shape_LocalToWorld(s, &wx, &wy);
  double lx = wx, ly = wy;
  Shape_WorldToLocal(s, &lx, &ly);
  EXPECT_NEAR(lx, x, 1e-9) << what;
  EXPECT_NEAR(ly, y, 1e-9) << what;
}

}  // namespace

TEST(Shape, ConstructionTakesThePaintingState) {
  ShapeDocument d(16, 16);
  // A fractional time shows that the shape keeps 7.6 as its time while its first keys sit on the
  // truncated frame 7.
  d.doc()->time = 7.6;
  g_Paint.foreColor[0] = 0.25;
  g_Paint.backColor[2] = 0.75;
  g_Paint.opacity = 0.5;
  g_Paint.strength = 0.3;
  g_Paint.editChannel = EDIT_RED;
  g_Paint.preserveAlpha = 1;
  g_Paint.drawMode = DRAW_MULTIPLY;
  // The shape reads g_Paint and the document time while it is being made, so every value above
  // must be set before this call.
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, SHAPE_FRAME_FILL);
  // The owning object and its shape point at each other.
  EXPECT_EQ(s->owner->shape, s);
  EXPECT_EQ(s->needsUpdate, 1);
  EXPECT_DOUBLE_EQ(s->time, 7.6);
  EXPECT_DOUBLE_EQ(s->foreColor[0], 0.25);
  EXPECT_DOUBLE_EQ(s->backColor[2], 0.75);
  EXPECT_DOUBLE_EQ(s->opacity, 0.5);
  EXPECT_DOUBLE_EQ(s->strength, 0.3);
  EXPECT_EQ(s->editChannel, EDIT_RED);
  EXPECT_EQ(Shape_GetDrawMode(s), DRAW_MULTIPLY);
  EXPECT_TRUE(s->flags & SHAPEF_PRESERVE_ALPHA);
  // Checks that every bit of the mask is set; it says nothing about the other bits.
  EXPECT_EQ(s->flags & 0x422u, 0x422u);
  // Every value channel starts with one key at the truncated time.
  Key* k = Key_First(&s->values[SHAPECH_OPACITY]);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->frame, 7);
  // Exactly one key: Key_Next of the only key is null.
  EXPECT_FALSE(Key_Next(k));
}

// A shape is made together with the first keys of its value channels: they
// go with the shape whether its channels took them or not, and keys replaced
// or deleted on the way change nothing.
TEST(Shape, AShapeAndItsFirstKeysGoTogether) {
  ShapeDocument d(16, 16);
  // Every pass must bring the count of live blocks back to this value, so a first key that is
  // freed by nobody shows up as a difference.
  const long before = LiveBlocksZev();
  // Tags each failure with the kind, so the three passes can be told apart.
  for (int32_t kind : {SHAPE_FRAME_FILL, SHAPE_FLOOD_FILL, SHAPE_GLYPH}) {
    SCOPED_TRACE(kind);
    Shape* lone = Shape_New(kind, nullptr, 0);  // no object: no channels take the keys
    ASSERT_TRUE(lone);
    EXPECT_FALSE(lone->channelsMade);
    // This shape never made its channels, so destroying it has to free the first keys itself.
    lone->Destroy(1);
    EXPECT_EQ(LiveBlocksZev(), before);

    ObjectNode* node = ObjectNode_New("Keys", 0);
    ASSERT_TRUE(node);
    Shape* s = Shape_New(kind, node, 0);
    ASSERT_TRUE(s && s->channelsMade);
    Channel* opacity = &s->values[SHAPECH_OPACITY];
    // The first key in the channel is the same block that the shape keeps in firstKeys.
    EXPECT_EQ(static_cast<void*>(Key_First(opacity)), s->firstKeys[SHAPECH_OPACITY]) << "the key made with the shape";
    const int32_t first = Key_First(opacity)->frame;
    // Adds a real key five frames later and then deletes the key the shape made, so that key is no
    // longer in the channel when the node is freed.
    Channel_SetKeyTags(opacity, first + 5, SETKEY_MODE, SETKEY_REAL_KEY, 0);
    Channel_DeleteKey(opacity, first);
    ASSERT_TRUE(Key_First(opacity));
    EXPECT_EQ(Key_First(opacity)->frame, first + 5);
    // Freeing the node also frees its shape; the count returning to its old value shows that the
    // deleted first key was not left behind.
    ObjectNode_Free(node);
    EXPECT_EQ(LiveBlocksZev(), before);
  }
}

TEST(Shape, ChannelTreesOfTheFillKinds) {
  ShapeDocument d(16, 16);
  Shape* frame = d.NewShape(SHAPE_FRAME_FILL);
  Shape* flood = d.NewShape(SHAPE_FLOOD_FILL);
  ASSERT_TRUE(frame && flood);
  // Transform, Pivot, ForeColor, BackColor, Opacity, Draw Mode, Draw Mode
  // Pressure (and the flood fill's Tolerance).
  EXPECT_EQ(ChildIds(frame->owner->root), (std::vector<uint32_t>{3, 4, 20, 21, 28, 29, 30}));
  // Identical to the frame fill's list with Tolerance appended.
  EXPECT_EQ(ChildIds(flood->owner->root), (std::vector<uint32_t>{3, 4, 20, 21, 28, 29, 30, 31}));
  // The frame fill keeps its transform groups, empty and hidden.
  EXPECT_TRUE(ChildIds(&frame->transformGroup).empty());
  EXPECT_TRUE(ChildIds(&frame->pivotGroup).empty());
  EXPECT_TRUE(frame->transformGroup.flags & CHANNEL_HIDDEN);
  // The flood fill keeps its position (the seed) and loses the rest.
  EXPECT_EQ(ChildIds(&flood->transformGroup), (std::vector<uint32_t>{13, 14, 15, 16, 17}));
  // The remaining position channel has its first key, while the dropped scale channel has none.
  EXPECT_TRUE(Key_First(&flood->values[SHAPECH_X_POSITION]));
  EXPECT_FALSE(Key_First(&flood->values[SHAPECH_X_SCALE]));
  EXPECT_TRUE(flood->values[SHAPECH_ROTATION].flags & CHANNEL_HIDDEN);
  EXPECT_TRUE(ChildIds(&flood->pivotGroup).empty());
  auto* ff = static_cast<FloodFillShape*>(flood);
  // The flood fill's tolerance starts at 0.2.
  EXPECT_DOUBLE_EQ(ff->tolerance, 0.2);
  EXPECT_EQ(ff->toleranceChannel.ownerKind, OWNER_OBJECT_PARAMETER);
  // Colours belong to their groups with the component marks.
  EXPECT_EQ(ChildIds(&frame->foreColorGroup), (std::vector<uint32_t>{22, 23, 24}));
  EXPECT_EQ(frame->values[SHAPECH_FORE_GREEN].flags & 0x28000u, 0x28000u);
  EXPECT_EQ(frame->values[SHAPECH_BACK_RED].ownerKind, OWNER_BACK_COLOR);
  // The draw mode channel's range allows values up to 38.
  EXPECT_EQ(frame->values[SHAPECH_DRAW_MODE].range->maximum, 38.0);
}

TEST(Shape, SelectionObjectsHideWhatMeansNothingForASelection) {
  ShapeDocument d(16, 16);
  // The painting state asks for a gradient, so the checks below show that a selection object
  // overrides it.
  g_Paint.colorSource = COLOR_GRADIENT;
  Shape* s = d.NewShape(SHAPE_FRAME_FILL, 0, OBJ_ENABLED | OBJ_SELECTION);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->gradient);
  EXPECT_EQ(s->colorSource, COLOR_SOLID);
  for (const Channel* c : {&s->foreColorGroup, &s->backColorGroup, &s->values[SHAPECH_OPACITY],
                           &s->values[SHAPECH_DRAW_MODE], &s->values[SHAPECH_STRENGTH]})
    EXPECT_TRUE(c->flags & CHANNEL_HIDDEN);
  // A later request for a clone source is refused as well, and the source stays Solid.
  Shape_SetColorSource(s, COLOR_CLONE);
  EXPECT_EQ(s->colorSource, COLOR_SOLID);
}

TEST(Shape, ColourSourcesMakeTheirRecordsAndShowTheirChannels) {
  ShapeDocument d(16, 16);
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL);
  ASSERT_TRUE(s);
  // Gradient makes the gradient record and shows its group. It hides the back colour but keeps the
  // fore colour visible.
  Shape_SetColorSource(s, COLOR_GRADIENT);
  ASSERT_TRUE(s->gradient);
  EXPECT_EQ(s->colorSource, COLOR_GRADIENT);
  EXPECT_FALSE(s->gradient->group.flags & CHANNEL_HIDDEN);
  EXPECT_TRUE(s->backColorGroup.flags & CHANNEL_HIDDEN);
  EXPECT_FALSE(s->foreColorGroup.flags & CHANNEL_HIDDEN);
  // The gradient's channels join the object's channel tree and can be found by id.
  EXPECT_TRUE(ChannelTree_FindById(&s->owner->root->children, CHID_GRADIENT_END_Y));
  // Switching to rub-through makes a clone source record and hides the gradient group; the
  // gradient record itself stays.
  Shape_SetColorSource(s, COLOR_RUB_THROUGH);
  ASSERT_TRUE(s->cloneSource);
  EXPECT_TRUE(s->cloneSource->group.flags & CHANNEL_HIDDEN);  // rub-through shows no offsets
  EXPECT_STREQ(Channel_Name(&s->cloneSource->group), "Rubthrough");
  EXPECT_TRUE(s->gradient->group.flags & CHANNEL_HIDDEN);
  Shape_SetColorSource(s, COLOR_CLONE_ALIGNED);
  EXPECT_FALSE(s->cloneSource->group.flags & CHANNEL_HIDDEN);
  EXPECT_STREQ(Channel_Name(&s->cloneSource->group), "Clone Aligned");
  Shape_SetColorSource(s, COLOR_SOLID);
  EXPECT_FALSE(s->backColorGroup.flags & CHANNEL_HIDDEN);
  // Fixed-solid shapes stay Solid.
  s->flags |= SHAPEF_SOLID_ONLY;
  Shape_SetColorSource(s, COLOR_GRADIENT);
  EXPECT_EQ(s->colorSource, COLOR_SOLID);
}

TEST(Shape, MatricesRoundTripLocalToWorldAndBack) {
  struct Case {
    const char* name;
    // The committed size, pivot, shape aspect, clip aspect and document scale all feed the
    // matrices, and each case varies a different mix of them.
    double rotation, sx, sy, pivotX, pivotY, committedW, committedH, shapeAspect, clipAspect, docX, docY;
  } cases[] = {
      {"identity", 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1},
      {"rotated", 0.7, 1, 1, 0, 0, 20, 10, 1, 1, 1, 1},
      {"negative scale", 2.5, -1.5, 0.5, 3, -2, 8, 6, 1, 1, 1, 1},
      {"pivot", -1.1, 2, 3, 5, 7, 10, 4, 1, 1, 1, 1},
      {"pixel aspect", 0.3, 1, 1, 0, 0, 10, 10, 1, 0.9, 1, 1},
      {"shape aspect", 1.3, 1.2, 0.8, 1, 1, 6, 6, 1.5, 0.9, 1, 1},
      {"document scale", 0.9, 1.5, 1.5, 2, 2, 12, 12, 1, 1, 0.5, 0.25},
      {"everything", -2.2, -0.7, 1.9, -4, 6, 30, 14, 1.1, 2.0, 3, 0.5},
  };
  // Each case gets a new document, so its clip aspect and scale do not carry over into the next
  // case.
  for (const Case& c : cases) {
    ShapeDocument d(16, 16);
    d.SetClipAspect(c.clipAspect);
    d.doc()->xScale = c.docX;
    d.doc()->yScale = c.docY;
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    ASSERT_TRUE(s);
    s->rotation = c.rotation;
    s->scaleX = c.sx;
    s->scaleY = c.sy;
    s->pivotX = c.pivotX;
    s->pivotY = c.pivotY;
    s->committedWidth = c.committedW;
    s->committedHeight = c.committedH;
    s->pixelAspect = c.shapeAspect;
    // Every case uses the position (11, -5), so the pivot check below knows where the pivot should
    // land.
    s->positionX = 11;
    s->positionY = -5;
    Shape_UpdateMatrices(s);
    // Sixteen points, including far ones such as (100, 50), must survive the round trip in every
    // case.
    for (double x : {-10.0, 0.0, 3.5, 100.0})
      for (double y : {-7.0, 0.0, 2.25, 50.0}) ExpectRoundTrip(s, x, y, c.name);
    // The pivot reference lands on the position.
    double px = 0, py = 0;
    Shape_GetPivotReference(s, &px, &py);
    Shape_LocalToWorld(s, &px, &py);
    // The landing point is the position times the document scale; for "document scale" that is
    // (5.5, -1.25).
    EXPECT_NEAR(px, 11 * c.docX, 1e-9) << c.name;
    EXPECT_NEAR(py, -5 * c.docY, 1e-9) << c.name;
  }
}

TEST(Shape, AnUnscaledShapeAtItsCommittedPlaceDrawsWhereItWasMade) {
  ShapeDocument d(16, 16);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->originX = 4;
  s->originY = 6;
  s->committedWidth = 10;
  s->committedHeight = 8;
  s->pivotX = 2;
  s->pivotY = -1;
  // Position is origin plus half the committed size plus the pivot: x = 4 + 5 + 2 = 11 and y = 6 +
  // 4 - 1 = 9.
  s->positionX = s->originX + 5 + 2;
  s->positionY = s->originY + 4 - 1;
  Shape_UpdateMatrices(s);
  // A local point p is drawn at toWorld(p - origin): here at p itself.
  for (double p : {4.0, 9.5, 13.0}) {
    // For p = 4 the local point is (0, -1), which must come out at world (4, 5).
    double x = p - s->originX, y = p + 1 - s->originY;
    Shape_LocalToWorld(s, &x, &y);
    EXPECT_NEAR(x, p, 1e-12);
    EXPECT_NEAR(y, p + 1, 1e-12);
  }
}

TEST(Shape, PixelAspectStretchesXAndRotatesInSquarePixels) {
  ShapeDocument d(16, 16);
  d.SetClipAspect(0.9);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->pixelAspect = 1.0;  // made for square pixels
  Shape_UpdateMatrices(s);
  // With clip aspect 0.9 and shape aspect 1, x is stretched by 1 / 0.9 while entry 4 stays at 1.
  EXPECT_NEAR(s->toWorld[0], 1 / 0.9, 1e-12);
  EXPECT_NEAR(s->toWorld[4], 1.0, 1e-12);
  s->rotation = M_PI / 2;
  Shape_UpdateMatrices(s);
  // A quarter turn of a square-pixel vector (1, 0): it keeps its length
  // measured in square pixels.
  double x = 1, y = 0;
  Shape_LocalToWorld(s, &x, &y);
  // Mapping the origin as well and subtracting it removes the translation, leaving only the mapped
  // vector.
  double ox = 0, oy = 0;
  Shape_LocalToWorld(s, &ox, &oy);
  EXPECT_NEAR(x - ox, 0.0, 1e-12);
  // After the quarter turn the vector is vertical, so the 1 / 0.9 stretch on x does not touch it
  // and its length stays 1.
  EXPECT_NEAR(std::fabs(y - oy), 1.0, 1e-12);
}

TEST(Shape, ZeroScaleGivesAZeroRowNotNaN) {
  ShapeDocument d(16, 16);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  // The setter raises a zero scale to 0.0001.
  Shape_SetScale(s, 0.0, 2.0);
  EXPECT_DOUBLE_EQ(s->scaleX, 0.0001);
  // A zero scale evaluated from a channel keeps a zero row.
  s->scaleX = 0.0;
  s->rotation = 0.4;
  Shape_UpdateMatrices(s);
  for (double v : s->toLocal) EXPECT_TRUE(std::isfinite(v));
  // The row that would divide by zero is zero instead, so points in world coordinates still map to
  // finite local values.
  EXPECT_EQ(s->toLocal[0], 0.0);
  EXPECT_EQ(s->toLocal[1], 0.0);
  double x = 5, y = 3;
  Shape_WorldToLocal(s, &x, &y);
  EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

TEST(Shape, AShapeInAGroupTakesTheGroupsMatricesNotTheDocumentScaleAgain) {
  ShapeDocument d(16, 16);
  d.doc()->xScale = 2.0;
  d.doc()->yScale = 2.0;
  Shape* group = d.NewShape(SHAPE_FRAME_FILL);
  Shape* child = d.NewShape(SHAPE_FLOOD_FILL);
  // The parent link is set by hand here and undone at the end of the test.
  child->owner->parent = group->owner;
  group->rotation = 0.5;
  group->positionX = 10;
  Shape_UpdateMatrices(group);
  child->positionX = 3;
  child->positionY = 4;
  child->scaleX = 1.5;
  Shape_UpdateMatrices(child);
  double x = 1, y = 2;
  Shape_LocalToWorld(child, &x, &y);
  // The child alone, without the document scale, then the group.
  double cx = 1 * 1.5 + 3, cy = 2 + 4;
  Shape_LocalToWorld(group, &cx, &cy);
  EXPECT_NEAR(x, cx, 1e-9);
  EXPECT_NEAR(y, cy, 1e-9);
  ExpectRoundTrip(child, 7, -3, "grouped");
  child->owner->parent = nullptr;
}

TEST(Shape, SettersKeyBothChannelsOfAPairOnlyWhenTheFirstIsKeyed) {
  ShapeDocument d(16, 16);
  d.doc()->time = 0;
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL);
  s->time = 0;
  // At time 0 the first keys sit on frame 0, so both channels take the new values as keys.
  Shape_SetPosition(s, 12, 9);
  EXPECT_DOUBLE_EQ(Key_First(&s->values[SHAPECH_X_POSITION])->value, 12);
  EXPECT_DOUBLE_EQ(Key_First(&s->values[SHAPECH_Y_POSITION])->value, 9);
  s->time = 5;  // no key at frame 5: the value changes, no key appears
  Shape_SetPosition(s, 1, 2);
  EXPECT_FALSE(Channel_FindKey(&s->values[SHAPECH_X_POSITION], 5));
  EXPECT_DOUBLE_EQ(s->positionX, 1);
  // MoveBy shifts the keys as well as the current value: the keys go from 12 and 9 to 15 and 13,
  // and the value goes from 1 to 4.
  Shape_MoveBy(s, 3, 4);
  EXPECT_DOUBLE_EQ(Key_First(&s->values[SHAPECH_X_POSITION])->value, 15);
  EXPECT_DOUBLE_EQ(Key_First(&s->values[SHAPECH_Y_POSITION])->value, 13);
  EXPECT_DOUBLE_EQ(s->positionX, 4);
}

TEST(Shape, SetTimeEvaluatesTheChannelsAndTheMatrices) {
  ShapeDocument d(16, 16);
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL);
  // A key at frame 0 holding the current position and a key at frame 10 holding 10.
  Channel_SetKeyTags(&s->values[SHAPECH_X_POSITION], 0, SETKEY_VALUE, &s->positionX, 0);
  double ten = 10;
  Channel_SetKeyTags(&s->values[SHAPECH_X_POSITION], 10, SETKEY_VALUE, &ten, 0);
  Channel_SetKeyTags(&s->values[SHAPECH_X_POSITION], 10, SETKEY_VALUE, &ten, 0);
  // SetTime evaluates the channels at frame 10 and rebuilds the matrices, so the origin lands at x
  // = 10.
  s->SetTime(10);
  EXPECT_DOUBLE_EQ(s->positionX, 10);
  double x = 0, y = 0;
  Shape_LocalToWorld(s, &x, &y);
  EXPECT_DOUBLE_EQ(x, 10);
  s->time = 3;
  // From frame 3 the next key is at 10; from frame 10 there is none later, and the result is -1.
  EXPECT_DOUBLE_EQ(Shape_NextKeyTime(s), 10);
  s->time = 10;
  EXPECT_DOUBLE_EQ(Shape_NextKeyTime(s), -1.0);
}

TEST(Shape, ChangedChannelsAreKeyedAndWidenTheObjectsRange) {
  ShapeDocument d(16, 16);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->owner->activity.firstFrame = 10;
  s->owner->activity.lastFrame = 20;
  // Time 25.5 keys frame 25, past lastFrame 20, so only the end of the range moves.
  s->time = 25.5;
  s->foreColor[1] = 0.5;
  // Reporting a change on the group keys its member channels at the shape's time.
  s->ChannelChanged(&s->foreColorGroup);
  Key* k = Channel_FindKey(&s->values[SHAPECH_FORE_GREEN], 25);
  ASSERT_TRUE(k);
  EXPECT_DOUBLE_EQ(k->value, 0.5);
  EXPECT_EQ(s->owner->activity.lastFrame, 25);
  EXPECT_EQ(s->owner->activity.firstFrame, 10);
}

TEST(Shape, CopyTakesAttributesKeysAndRecords) {
  ShapeDocument d(16, 16);
  Shape* a = d.NewShape(SHAPE_FLOOD_FILL);
  Shape* b = d.NewShape(SHAPE_FLOOD_FILL);
  double v = 0.7;
  Channel_SetKeyTags(&a->values[SHAPECH_OPACITY], 12, SETKEY_VALUE, &v, 0);
  a->opacity = 0.4;
  a->foreColor[2] = 0.1;
  a->cloneRefX = 3;
  Shape_SetColorSource(a, COLOR_GRADIENT);
  const double red[4] = {1, 0, 0, 1};
  Gradient_AddColorKey(a->gradient, 0.25, red);
  Gradient_AddOpacityKey(a->gradient, 0.5, 0.75);
  a->brush = Brush_New();
  a->brush->size = 9;
  a->brush->profile = Curve_New();
  Curve_AddPoint(a->brush->profile, 0, 1);
  // Fill kinds get no shadow record, and the call returns 0.
  ASSERT_TRUE(ObjectShadow_Create(a) == 0);  // fills cast no shadow
  static_cast<FloodFillShape*>(a)->tolerance = 0.9;
  // CopyFrom returns 1 on success.
  ASSERT_EQ(b->CopyFrom(a, 0), 1);
  EXPECT_DOUBLE_EQ(b->opacity, 0.4);
  EXPECT_DOUBLE_EQ(b->foreColor[2], 0.1);
  EXPECT_DOUBLE_EQ(b->cloneRefX, 3);
  EXPECT_TRUE(Channel_FindKey(&b->values[SHAPECH_OPACITY], 12));
  ASSERT_TRUE(b->gradient);
  EXPECT_EQ(List_Entries(&b->gradient->colorKeys), 1);
  EXPECT_EQ(List_Entries(&b->gradient->opacityKeys), 1);
  EXPECT_EQ(b->colorSource, COLOR_GRADIENT);
  ASSERT_TRUE(b->brush);
  // The brush and its profile curve are new blocks in b, not pointers shared with a.
  EXPECT_NE(b->brush, a->brush);
  EXPECT_NE(b->brush->profile, a->brush->profile);
  EXPECT_EQ(Curve_PointCount(b->brush->profile), 1);
  EXPECT_DOUBLE_EQ(static_cast<FloodFillShape*>(b)->tolerance, 0.9);
}

TEST(Shape, HitTestOfTheFloodFillSeed) {
  ShapeDocument d(16, 16);
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL);
  // The seed is at (20, 30). The hits at offsets (7, -7) and (-7, 7) and the misses at 7.01 and
  // 7.1 away show a square of half-width 7 whose edges count as hits.
  Shape_SetPosition(s, 20, 30);
  EXPECT_EQ(s->HitTest(27, 23), 1);
  EXPECT_EQ(s->HitTest(13, 37), 1);
  EXPECT_EQ(s->HitTest(27.01, 30), 0);
  EXPECT_EQ(s->HitTest(20, 22.9), 0);
  // A disabled object is not hit, even exactly on its seed.
  s->owner->flags &= ~uint32_t(OBJ_ENABLED);
  EXPECT_EQ(s->HitTest(20, 30), 0);
  Shape* f = d.NewShape(SHAPE_FRAME_FILL);
  // A frame fill has no seed and reports no hit at the origin.
  EXPECT_EQ(f->HitTest(0, 0), 0);
}
