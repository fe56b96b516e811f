// The "SHAP" base record and the sub-records it embeds: reading every
// version from hand-built bytes, byte-exact rewriting at 2.11, failed writes
// and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <cmath>
#include <string>
#include <vector>

#include "brush_record.h"
#include "clone_source_record.h"
#include "engine.h"
#include "flood_fill_shape.h"
#include "draw_mode.h"
#include "gradient_record.h"
#include "notify.h"
#include "object_shadow_record.h"
#include "operator.h"
#include "paint_state.h"
#include "project_elements.h"
#include "shape_fixture.h"

namespace {

// True when version major.minor is at or after wantMajor.wantMinor; major is compared first, so
// (3, 0) passes a 2.6 check while (2, 5) fails it.
bool AtLeast(int major, int minor, int wantMajor, int wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// The base record after the flags, field by field as a file of version
// major.minor holds it: no gradient, clone source, brush or effects unless
// asked.
struct BaseRecord {
  // colorSource is the first long in every version; editChannel is written only from 2.6, so older
  // reads keep whatever g_Paint.editChannel already held.
  int32_t colorSource = 1, editChannel = 5;
  // The committed size and origin are written in every version; the clone reference pair only from
  // 1.1, so 1.0 reads leave cloneRefX at 0.
  double committedW = 12.5, committedH = 7, originX = -3, originY = 4.25, cloneRefX = 6, cloneRefY = 2;
  // Written only from 2.5; a reader of an older record is expected to end with 1.0 here.
  double pixelAspect = 1.5;
  // Becomes the 1/0 shadow long from 2.5; a frame fill must still end with no shadow when it is
  // set.
  bool shadow = false;
  // The effect count, written from 2.7; a nonzero count promises that many effect entries after
  // the base record, and HandBuilt writes none.
  int32_t effects = 0;
};

// Writes the fields in the order the reader takes them, skipping those the version lacks, with -1
// markers for absent sub-records. startParity puts one 0xEE byte in front so the even-padding step
// sees the parity the record would have at an odd file offset; that byte is then erased, so the
// result may be one byte longer than the same record built at an even offset.
std::vector<uint8_t> HandBuilt(int major, int minor, const BaseRecord& r, int64_t startParity = 0) {
  RecordFile f;
  if (startParity) File_PutByte(f.file(), 0xEE);
  ZevFileInfo* file = f.file();
  File_PutLong(file, r.colorSource);
  if (AtLeast(major, minor, 2, 6)) File_PutLong(file, r.editChannel);
  for (double v : {r.committedW, r.committedH, r.originX, r.originY}) File_PutDouble(file, v);
  if (AtLeast(major, minor, 1, 1)) {
    File_PutDouble(file, r.cloneRefX);
    File_PutDouble(file, r.cloneRefY);
  }
  if (AtLeast(major, minor, 2, 5)) File_PutDouble(file, r.pixelAspect);
  File_PutLong(file, -1);   // no gradient
  if (AtLeast(major, minor, 1, 1)) File_PutLong(file, -1);  // no clone source
  File_PutShort(file, -1);  // no brush
  if (AtLeast(major, minor, 2, 5)) File_PutLong(file, r.shadow ? 1 : 0);
  if (AtLeast(major, minor, 2, 7)) File_PutLong(file, r.effects);
  // Pads the record to an even position, which is what the reader is checked to consume in
  // BaseRecordsOfEveryVersion and AnOddPositionAfterTheRecordIsPadded.
  if (f.Position() & 1) File_PutByte(file, 0);
  std::vector<uint8_t> bytes = f.Bytes();
  if (startParity) bytes.erase(bytes.begin());
  return bytes;
}

// Returns the full written record, including its leading four flag bytes; callers that feed Read
// drop those four first.
std::vector<uint8_t> WriteShape(Shape* s) {
  RecordFile f;
  EXPECT_EQ(s->Write(f.file()), 1);
  return f.Bytes();
}

}  // namespace

TEST(ShapeRecord, BaseRecordsOfEveryVersion) {
  struct Case {
    int major, minor;
    // Each flag says whether that version carries the field, and so whether the read value or the
    // default is expected.
    bool editChannel, cloneRef, aspect, shadowField;
  } cases[] = {
      {1, 0, false, false, false, false}, {1, 1, false, true, false, false}, {2, 0, false, true, false, false},
      {2, 4, false, true, false, false},  {2, 5, false, true, true, true},   {2, 6, true, true, true, true},
      {2, 7, true, true, true, true},     {2, 9, true, true, true, true},    {2, 11, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    ShapeDocument d(16, 16);
    // Set before the read so that versions without the field can be checked to leave this global
    // value in place.
    g_Paint.editChannel = EDIT_BLUE + 1;  // what a record without the field keeps
    // Holds the project read version at c.major.c.minor for this iteration only.
    ProjectVersionScope version(c.major, c.minor);
    BaseRecord r;
    r.shadow = true;  // a frame fill casts none whatever the file says
    std::vector<uint8_t> bytes = HandBuilt(c.major, c.minor, r);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    ASSERT_TRUE(s);
    RecordFile in(bytes);
    ASSERT_EQ(s->Read(in.file()), 1);
    // The reader must consume exactly the bytes built, padding included, so that the next record
    // starts in the right place.
    EXPECT_EQ(in.Position(), int64_t(bytes.size()));
    EXPECT_EQ(s->needsUpdate, 0);
    // From 2.6 the stored 5 wins; before that the preset global value stays.
    EXPECT_EQ(s->editChannel, c.editChannel ? 5 : EDIT_BLUE + 1);
    EXPECT_DOUBLE_EQ(s->committedWidth, 12.5);
    EXPECT_DOUBLE_EQ(s->committedHeight, 7);
    EXPECT_DOUBLE_EQ(s->originX, -3);
    EXPECT_DOUBLE_EQ(s->originY, 4.25);
    EXPECT_DOUBLE_EQ(s->cloneRefX, c.cloneRef ? 6 : 0);
    // Before 2.5 there is no aspect field, so the read leaves 1.0 rather than the 1.5 in the
    // BaseRecord.
    EXPECT_DOUBLE_EQ(s->pixelAspect, c.aspect ? 1.5 : 1.0);
    EXPECT_FALSE(s->objectShadow);
    EXPECT_FALSE(s->gradient);
    EXPECT_FALSE(s->cloneSource);
    EXPECT_FALSE(s->brush);
  }
}

TEST(ShapeRecord, AnOddPositionAfterTheRecordIsPadded) {
  // One version without the shadow and effect fields and one with them, so padding is tested over
  // both record layouts.
  for (auto version : {std::pair{2, 4}, std::pair{2, 11}}) {
    ShapeDocument d(16, 16);
    ProjectVersionScope scope(version.first, version.second);
    BaseRecord r;
    r.committedW = 1.5;
    // Read starting at an odd offset of the file, as after an odd name.
    std::vector<uint8_t> body = HandBuilt(version.first, version.second, r, 1);
    // The 0xEE filler byte stands in for an odd-length field before the record, so the body starts
    // at offset 1.
    std::vector<uint8_t> bytes(1 + body.size(), 0xEE);
    std::copy(body.begin(), body.end(), bytes.begin() + 1);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(bytes);
    // Moves to offset 1 from the start, so Read begins at the odd position the body was built for.
    SeekFileZev(in.file(), 1, 0);
    ASSERT_EQ(s->Read(in.file()), 1);
    // Ending even shows the reader took the pad byte as well.
    EXPECT_EQ(in.Position() % 2, 0);
    EXPECT_EQ(in.Position(), int64_t(bytes.size()));
  }
}

TEST(ShapeRecord, AnEffectThatDoesNotLoadLeavesTheShapeUnread) {
  ShapeDocument d(16, 16);
  ProjectVersionScope version(2, 11);
  BaseRecord r;
  r.effects = 1;
  std::vector<uint8_t> bytes = HandBuilt(2, 11, r);
  // One entry's link id 7 and flags 1, with no effect record after it, so the read runs out of
  // input inside the entry.
  bytes.insert(bytes.end(), {0, 0, 0, 7, 0, 0, 0, 1});  // link id, flags
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL);
  {
    // The entry's effect record is missing.
    RecordFile in(bytes);
    EXPECT_EQ(s->Read(in.file()), 0);
    // A failed read must leave no partial entry behind in the effects list.
    EXPECT_TRUE(List_Empty(&s->effects));
  }
  // A whole record naming an effect that no plug-in offers.
  for (const char* text : {"Nowhere", "Nothing"}) bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
  // Seven longs whose values are 1, 1, 1, 0, 0, 0, 0: the condition is true only for i of 0, 1 and
  // 2.
  for (int i = 0; i < 7; ++i) bytes.insert(bytes.end(), {0, 0, 0, uint8_t(i < 2 || i == 2)});
  // Keeps the test input even-sized, like the padded records the reader expects.
  if (bytes.size() & 1) bytes.push_back(0);
  RecordFile in(bytes);
  // Fails because no constructor is registered for an effect with this name, and again nothing is
  // left in the list.
  EXPECT_EQ(s->Read(in.file()), 0);
  EXPECT_TRUE(List_Empty(&s->effects));
  // A count no record can hold is refused before anything is made.
  r.effects = 0x7FFFFFFF;
  RecordFile huge(HandBuilt(2, 11, r));
  EXPECT_EQ(s->Read(huge.file()), 0);
}

namespace {

// A flood fill carrying every sub-record.
Shape* RichShape(ShapeDocument& d) {
  // Every field gets a distinct, non-default value so that a round trip that dropped or swapped
  // one would show in the comparisons below.
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL, SHAPEF_ANTI_ALIAS | SHAPEF_PRESERVE_ALPHA);
  s->committedWidth = 33.25;
  s->committedHeight = 0.5;
  s->originX = -12;
  s->originY = 99.125;
  s->cloneRefX = 1e-3;
  s->cloneRefY = -7;
  s->pixelAspect = 0.9;
  s->editChannel = EDIT_MATTE;
  Shape_SetColorSource(s, COLOR_GRADIENT);
  s->gradient->type = GRADIENT_SPIRAL;
  s->gradient->angle = 135;
  s->gradient->flags = 0x55;
  const double blue[4] = {0, 0, 1, 1};
  // Gradient_AddColorKey returns the new key, so its flags can be set in place and later checked
  // after reading.
  Gradient_AddColorKey(s->gradient, 0.2, blue)->flags = 3;
  Gradient_AddColorKey(s->gradient, 0.8, blue);
  Gradient_AddOpacityKey(s->gradient, 0.5, 0.25)->flags = 9;
  s->cloneSource = CloneSource_New();
  // The clone source names the test document itself, so the reader can resolve it back to d.doc().
  s->cloneSource->source = d.doc();
  s->cloneSource->anchorX = 4.5;
  s->cloneSource->anchorY = -2;
  s->cloneSource->sourceTime = 12.25;
  s->cloneSource->anchorTime = 3;
  s->cloneSource->flags = 5;
  // Builds the clone-source channels for the shape at its current time.
  CloneSource_InitChannels(s->cloneSource, s, COLOR_CLONE, s->time);
  BrushTip* tip = Brush_New();
  tip->shape = BRUSH_ELLIPSE;
  // 17.9 is not a whole pixel; the written record keeps 17, which is what the read is later
  // expected to hold.
  tip->size = 17.9;
  tip->opacity = 40000;
  tip->aspect = 0.625;
  tip->angle = 1.25;
  tip->spacing = 6554;
  tip->anchorX = tip->anchorY = 32768;
  tip->scale = 65536;
  tip->flags = 3;
  tip->profile = Curve_New();
  Curve_AddPoint(tip->profile, 0, 0.5);
  Curve_AddPoint(tip->profile, 0.5, 1);
  Curve_AddPoint(tip->profile, 1, 0.25);
  s->brush = tip;
  // The flood fill's own reserved word, written after the base record and checked after reading.
  static_cast<FloodFillShape*>(s)->reserved = 77;
  return s;
}

}  // namespace

TEST(ShapeRecord, WriteThenReadAtTheNewestVersionIsByteExact) {
  ShapeDocument d(16, 16);
  ProjectVersionScope version(2, 11);
  Shape* a = RichShape(d);
  std::vector<uint8_t> first = WriteShape(a);
  Shape* b = d.NewShape(SHAPE_FLOOD_FILL);
  std::vector<uint8_t> body(first.begin() + 4, first.end());  // the object reader takes the flags
  RecordFile in(body);
  ASSERT_EQ(b->Read(in.file()), 1);
  EXPECT_EQ(in.Position(), int64_t(body.size()));
  // Flags are not part of the body that Read takes, so they are copied over for the rewrite to
  // match byte for byte.
  b->flags = a->flags;
  // Byte equality holds because the first write already stored the brush size as 17, the same
  // value b read back.
  EXPECT_EQ(WriteShape(b), first);
  EXPECT_EQ(static_cast<FloodFillShape*>(b)->reserved, 77);
  EXPECT_EQ(b->editChannel, EDIT_MATTE);
  EXPECT_DOUBLE_EQ(b->pixelAspect, 0.9);
  // The sub-records came back whole.
  ASSERT_TRUE(b->gradient);
  EXPECT_EQ(b->gradient->type, GRADIENT_SPIRAL);
  EXPECT_EQ(b->gradient->angle, 135);
  EXPECT_EQ(b->gradient->flags, 0x55);
  ASSERT_EQ(List_Entries(&b->gradient->colorKeys), 2);
  auto* k = reinterpret_cast<ColorKey*>(b->gradient->colorKeys.head);
  EXPECT_EQ(k->flags, 3);
  // Key group ids survive the round trip, not just the key values.
  EXPECT_EQ(k->group.id, reinterpret_cast<ColorKey*>(a->gradient->colorKeys.head)->group.id);
  ASSERT_TRUE(b->cloneSource);
  EXPECT_EQ(b->cloneSource->source, d.doc());
  EXPECT_DOUBLE_EQ(b->cloneSource->sourceTime, 12.25);
  EXPECT_EQ(b->cloneSource->flags, 5);
  ASSERT_TRUE(b->brush);
  EXPECT_EQ(b->brush->shape, BRUSH_ELLIPSE);
  EXPECT_DOUBLE_EQ(b->brush->size, 17);  // files keep whole pixels
  EXPECT_DOUBLE_EQ(b->brush->aspect, 0.625);
  EXPECT_EQ(b->brush->flags, 3);
  EXPECT_EQ(Curve_PointCount(b->brush->profile), 3);
}

TEST(ShapeRecord, BrushProfilesTravelInTheirThreeForms) {
  struct Case {
    std::vector<std::pair<double, double>> points;
    int16_t kind;
    int16_t form;
  } cases[] = {
      {{{0, 1}, {1, 1}}, CURVE_POINT_LINEAR, 0},
      {{{0, 1}, {1, 1}, {0.5, 0.2}}, CURVE_POINT_SMOOTH, 0},  // a third point still makes the flat default
      {{{0, 0.5}, {1, 1}}, CURVE_POINT_LINEAR, 1},
      {{{0, 0}, {0.3, 0.9}, {1, 0.1}}, CURVE_POINT_SMOOTH, 2},
  };
  for (const Case& c : cases) {
    ShapeDocument d(4, 4);
    BrushTip* tip = Brush_New();
    tip->shape = BRUSH_RECTANGLE;
    tip->size = 5;
    tip->profile = Curve_New();
    for (auto& p : c.points) Curve_AddPoint(tip->profile, p.first, p.second);
    Curve_SetPointKind(tip->profile, c.kind);
    RecordFile out;
    ASSERT_EQ(Brush_Write(out.file(), tip), 1);
    std::vector<uint8_t> bytes = out.Bytes();
    // shape, size, opacity, two packed numbers (1 byte each for 0), five longs, then the form
    size_t formAt = 2 + 2 + 4 + 1 + 1 + 20;
    ASSERT_GT(bytes.size(), formAt + 1);
    // The form is read as a big-endian short from the two bytes at formAt.
    EXPECT_EQ(int16_t(bytes[formAt] << 8 | bytes[formAt + 1]), c.form);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(bytes);
    ASSERT_EQ(Brush_Read(in.file(), s), 1);
    ASSERT_TRUE(s->brush);
    // A profile that was read carries CURVE_FLAGS_READ, whichever of the three forms it came from.
    EXPECT_EQ(s->brush->profile->flags, CURVE_FLAGS_READ);
    RecordFile again;
    ASSERT_EQ(Brush_Write(again.file(), s->brush), 1);
    // Writing the read brush again gives the same bytes, so the form chosen does not change across
    // a round trip.
    EXPECT_EQ(again.Bytes(), bytes);
    // Only the tip built here is freed; the brush that was read belongs to s.
    Brush_Free(tip);
  }
}

TEST(ShapeRecord, GradientsOfOlderFilesHoldADirectionCode) {
  struct Case {
    int32_t code;
    int32_t type, angle;
  } cases[] = {{0, GRADIENT_LINEAR, 0}, {1, GRADIENT_LINEAR, 45}, {7, GRADIENT_LINEAR, 315},
               {8, GRADIENT_RADIAL, 0}, {-5, GRADIENT_LINEAR, 0}};
  for (const Case& c : cases) {
    ShapeDocument d(4, 4);
    ProjectVersionScope version(2, 1);
    RecordFile f;
    // At 2.1 no angle long follows the code, so 0x11 is read as the gradient flags.
    for (int32_t v : {c.code, 0x11, 0, 0}) File_PutLong(f.file(), v);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(f.Bytes());
    ASSERT_EQ(Gradient_Read(in.file(), s), 1) << c.code;
    ASSERT_TRUE(s->gradient);
    EXPECT_EQ(s->gradient->type, c.type) << c.code;
    EXPECT_EQ(s->gradient->angle, c.angle) << c.code;
    EXPECT_EQ(s->gradient->flags, 0x11);
  }
}

TEST(ShapeRecord, CloneSourcesByVersion) {
  ShapeDocument d(4, 4);
  // With serial 0, a stored source long of 0 names this document.
  d.doc()->cloneSerial = 0;
  {
    // Fields in order: source serial, anchor X and Y as doubles, source and anchor times as longs
    // 30 and 40, and flags 6.
    ProjectVersionScope version(2, 9);  // the two times as longs
    RecordFile f;
    File_PutLong(f.file(), 0);
    File_PutDouble(f.file(), 1.5);
    File_PutDouble(f.file(), 2.5);
    File_PutLong(f.file(), 30);
    File_PutLong(f.file(), 40);
    File_PutLong(f.file(), 6);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(f.Bytes());
    ASSERT_EQ(CloneSource_Read(in.file(), s), 1);
    ASSERT_TRUE(s->cloneSource);
    EXPECT_EQ(s->cloneSource->source, d.doc());
    EXPECT_DOUBLE_EQ(s->cloneSource->anchorY, 2.5);
    EXPECT_DOUBLE_EQ(s->cloneSource->sourceTime, 30);
    EXPECT_DOUBLE_EQ(s->cloneSource->anchorTime, 40);
    EXPECT_EQ(s->cloneSource->flags, 6);
    // A successful read also builds the clone-source channels on the owner's channel tree.
    EXPECT_TRUE(ChannelTree_FindById(&s->owner->root->children, CHID_CLONE_SOURCE_Y));
  }
  {
    // A serial no document of the project has fails the read.
    ProjectVersionScope version(2, 11);
    RecordFile f;
    // No document in the project has serial 4242, so the read returns 0 and leaves no clone source
    // on the shape.
    File_PutLong(f.file(), 4242);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(f.Bytes());
    EXPECT_EQ(CloneSource_Read(in.file(), s), 0);
    EXPECT_FALSE(s->cloneSource);
  }
  {
    // 1.0 files carry no record: nothing is read.
    ProjectVersionScope version(1, 0);
    RecordFile in(std::vector<uint8_t>{1, 2, 3, 4});
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    // A 1.0 read returns success and takes none of the four bytes given to it.
    EXPECT_EQ(CloneSource_Read(in.file(), s), 1);
    EXPECT_EQ(in.Position(), 0);
  }
}

TEST(ShapeRecord, DropShadowsRoundTripWithTheirChannels) {
  ShapeDocument d(4, 4);
  ProjectVersionScope version(2, 11);
  // A shape kind that may cast one: the base record alone decides.
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  // A new frame fill carries SHAPEF_NO_SHADOW; clearing it lets the record alone decide whether a
  // shadow is made.
  s->flags &= ~uint32_t(SHAPEF_NO_SHADOW);
  // A shadow long of 1 makes a shadow with the default opacity, distance and direction checked
  // below.
  RecordFile in(std::vector<uint8_t>{0, 0, 0, 1});
  ASSERT_EQ(ObjectShadow_Read(in.file(), s), 1);
  ASSERT_TRUE(s->objectShadow);
  auto* shadow = static_cast<ObjectShadow*>(s->objectShadow);
  EXPECT_DOUBLE_EQ(shadow->opacity, 0.5);
  EXPECT_DOUBLE_EQ(shadow->distance, 20.0);
  EXPECT_DOUBLE_EQ(shadow->direction, 5.497787143782138);
  EXPECT_TRUE(ChannelTree_FindById(&s->owner->root->children, CHID_SHADOW_SCALE));
  RecordFile out;
  // The writer takes only whether a shadow exists and stores it as a long, giving back the same
  // four bytes that were read.
  ASSERT_EQ(ObjectShadow_Write(out.file(), s->objectShadow != nullptr), 1);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0, 0, 0, 1}));
  Shape* copy = d.NewShape(SHAPE_FRAME_FILL);
  copy->flags &= ~uint32_t(SHAPEF_NO_SHADOW);
  shadow->softness = 3;
  // CopyFrom carries the shadow's settings over, shown by the softness of 3 set just before the
  // copy.
  ASSERT_EQ(copy->CopyFrom(s, 0), 1);
  ASSERT_TRUE(copy->objectShadow);
  EXPECT_DOUBLE_EQ(static_cast<ObjectShadow*>(copy->objectShadow)->softness, 3);
  Shape_Destruct(s);
  // Destroying the shape also removes its drop-shadow channel from the tree.
  EXPECT_FALSE(ChannelTree_FindById(&s->owner->root->children, CHID_DROP_SHADOW));
}

TEST(ShapeRecord, AFailedWriteAnywhereFailsTheWholeRecord) {
  ShapeDocument d(16, 16);
  ProjectVersionScope version(2, 11);
  Shape* s = RichShape(d);
  size_t full = WriteShape(s).size();
  // Every buffer size below the full record is tried, so a write that runs out of room at any
  // field must make the whole Write return 0.
  for (size_t room = 0; room < full; ++room) {
    std::vector<uint8_t> space(room);
    // A zero-size buffer is passed as null; if the memory file cannot be opened at that size, that
    // size is skipped.
    ZevFileInfo* f = OpenFileinMemoryZev(space.empty() ? nullptr : space.data(), int64_t(room), ZEV_READWRITE);
    if (!f) continue;
    EXPECT_EQ(s->Write(f), 0) << room;
    CloseFileZev(f);
  }
}

TEST(ShapeRecord, DamagedRecordsFailCleanly) {
  ShapeDocument d(16, 16);
  ProjectVersionScope version(2, 11);
  Shape* rich = RichShape(d);
  std::vector<uint8_t> whole = WriteShape(rich);
  std::vector<uint8_t> body(whole.begin() + 4, whole.end());
  // Every truncation fails or stops inside what it was given.
  for (size_t n = 0; n < body.size(); ++n) {
    std::vector<uint8_t> cut(body.begin(), body.begin() + n);
    Shape* s = d.NewShape(SHAPE_FLOOD_FILL);
    RecordFile in(cut);
    s->Read(in.file());
    // Whether a cut read fails or succeeds, it must never move past the n bytes it was given.
    EXPECT_LE(in.Position(), int64_t(n));
  }
  // Hostile counts and sizes.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"gradient key count", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"negative key count", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const Case& c : cases) {
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(c.bytes);
    EXPECT_EQ(Gradient_Read(in.file(), s), 0) << c.what;
  }
  // A brush with a point count below zero or beyond any profile.
  for (int16_t count : {int16_t(-1), int16_t(30000)}) {
    RecordFile f;
    // Layout: shape, size, opacity, aspect, angle, five longs, form 2, then the point count under
    // test.
    File_PutShort(f.file(), 1);
    File_PutShort(f.file(), 5);
    File_PutLong(f.file(), 65536);
    File_PutDouble(f.file(), 1);
    File_PutDouble(f.file(), 0);
    for (int i = 0; i < 5; ++i) File_PutLong(f.file(), 0);
    File_PutShort(f.file(), 2);
    File_PutShort(f.file(), count);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(f.Bytes());
    EXPECT_EQ(Brush_Read(in.file(), s), 0) << count;
    // A failed brush read must not leave a half-built brush on the shape.
    EXPECT_FALSE(s->brush);
  }
  // A stored tip scale beyond what the stamp storage holds is brought back.
  {
    RecordFile f;
    File_PutShort(f.file(), 2);
    File_PutShort(f.file(), 5);
    File_PutLong(f.file(), 65536);
    File_PutDouble(f.file(), 1);
    File_PutDouble(f.file(), 0);
    // The fourth long is the tip scale, in the same place as the 65536 RichShape stores;
    // 0x7FFFFFFF is beyond what the stamp storage holds.
    for (int32_t v : {0, 0, 0, 0x7FFFFFFF, 0}) File_PutLong(f.file(), v);
    // Form 0 is followed by no profile points.
    File_PutShort(f.file(), 0);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(f.Bytes());
    ASSERT_EQ(Brush_Read(in.file(), s), 1);
    // The read succeeds, and the oversized scale is replaced by BRUSH_FIXED_ONE.
    EXPECT_EQ(s->brush->scale, BRUSH_FIXED_ONE);
  }
}

TEST(ShapeRecord, TheDropShadowChannelSwitchesTheObjectsShadow) {
  ShapeDocument d(4, 4);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  s->flags &= ~uint32_t(SHAPEF_NO_SHADOW);
  ASSERT_EQ(ObjectShadow_Create(s), 1);
  auto* shadow = static_cast<ObjectShadow*>(s->objectShadow);
  s->owner->flags |= OBJ_DROP_SHADOW;
  // Hiding the shadow group's channel clears OBJ_DROP_SHADOW on the owner, and showing it sets the
  // flag again.
  Channel_SetOwnerVisible(&shadow->group, 0);
  EXPECT_FALSE(s->owner->flags & OBJ_DROP_SHADOW);
  Channel_SetOwnerVisible(&shadow->group, 1);
  EXPECT_TRUE(s->owner->flags & OBJ_DROP_SHADOW);
  // Without a shadow the switch has nothing to act on.
  Shape* plain = d.NewShape(SHAPE_FRAME_FILL);
  // With no shadow object, the call returns 0 and does not set the flag.
  EXPECT_EQ(Shape_SetShadowVisible(plain->owner, 1), 0);
  EXPECT_FALSE(plain->owner->flags & OBJ_DROP_SHADOW);
}

TEST(ShapeRecord, OlderCloneSourcesNameTheirDocumentByTheFileItself) {
  ShapeDocument d(4, 4);
  ProjectVersionScope version(2, 8);
  // At 2.8 a source long of -1 means no clone source, and 0 names the document being read.
  for (int32_t source : {-1, 0}) {
    RecordFile f;
    File_PutLong(f.file(), source);
    File_PutDouble(f.file(), 7);
    File_PutDouble(f.file(), 8);
    File_PutLong(f.file(), 9);
    File_PutLong(f.file(), 10);
    File_PutLong(f.file(), 2);
    Shape* s = d.NewShape(SHAPE_FRAME_FILL);
    RecordFile in(f.Bytes());
    ASSERT_EQ(CloneSource_Read(in.file(), s), 1);
    if (source == -1) {
      EXPECT_FALSE(s->cloneSource);
      // For -1 the reader stops after the four-byte source long and leaves the rest of the record
      // unread.
      EXPECT_EQ(in.Position(), 4);
      continue;
    }
    ASSERT_TRUE(s->cloneSource);
    EXPECT_EQ(s->cloneSource->source, d.doc());
    EXPECT_DOUBLE_EQ(s->cloneSource->anchorX, 7);
    EXPECT_DOUBLE_EQ(s->cloneSource->sourceTime, 9);
    EXPECT_EQ(s->cloneSource->flags, 2);
  }
  // A file spec that leads nowhere leaves the source empty, not the read failed.
  RecordFile f;
  // Here a source long of 3 is followed by a written file spec instead of a serial.
  File_PutLong(f.file(), 3);
  ZevFileSpec* spec = MakeFileSpecZev("/nonexistent/folder/plate.tga");
  WriteFileSpecZev(f.file(), spec, 0);
  FreeFileSpecZev(spec);
  for (int i = 0; i < 2; ++i) File_PutDouble(f.file(), 1);
  for (int i = 0; i < 3; ++i) File_PutLong(f.file(), 0);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  RecordFile in(f.Bytes());
  EXPECT_EQ(CloneSource_Read(in.file(), s), 1);
  ASSERT_TRUE(s->cloneSource);
  // The path does not resolve, so the clone source exists but has no source document, and the read
  // still returns 1.
  EXPECT_FALSE(s->cloneSource->source);
}

TEST(ShapeRecord, TheShadowFrameMovesTheShapeAndPutsItBack) {
  ShapeDocument d(8, 8);
  Shape* s = d.NewShape(SHAPE_FRAME_FILL);
  ShapeShadowFrame frame;
  // Without a shadow, or with the object's shadow switched off: nothing to do.
  EXPECT_EQ(Shape_BeginShadow(s, &frame), 0);
  s->flags &= ~uint32_t(SHAPEF_NO_SHADOW);
  ASSERT_EQ(ObjectShadow_Create(s), 1);
  // Also returns 0 when a shadow exists but the owner's OBJ_DROP_SHADOW flag is off.
  EXPECT_EQ(Shape_BeginShadow(s, &frame), 0);
  s->owner->flags |= OBJ_DROP_SHADOW;
  auto* shadow = static_cast<ObjectShadow*>(s->objectShadow);
  // With direction 0, a distance of 5 moves x by 5, so position 1 becomes 6; the scale of 2 sets
  // scaleX to 2.
  shadow->direction = 0.0;
  shadow->distance = 5;
  shadow->scale = 2;
  Shape_SetPosition(s, 1, 1);
  ASSERT_EQ(Shape_BeginShadow(s, &frame), 1);
  EXPECT_DOUBLE_EQ(s->positionX, 6);
  EXPECT_DOUBLE_EQ(s->scaleX, 2);
  // While the shadow pass runs, painting is in shadow-mask mode.
  EXPECT_EQ(g_Paint.drawMode, DRAW_SHADOW_MASK);
  // Ending the shadow pass puts the position, scale and draw mode back, and leaves no notification
  // suspension outstanding.
  Shape_EndShadow(s, &frame, 1);
  EXPECT_DOUBLE_EQ(s->positionX, 1);
  EXPECT_DOUBLE_EQ(s->scaleX, 1);
  EXPECT_EQ(g_Paint.drawMode, DRAW_PAINT);
  EXPECT_EQ(Notify_SuspendCount(), 0);
  double x = 0, y = 0;
  // Mapping the local origin gives 1, showing the restored position is in effect for the
  // transform.
  Shape_LocalToWorld(s, &x, &y);
  EXPECT_DOUBLE_EQ(x, 1);
}

namespace {

// An effect operator for the tests: one stored long.
class TestEffect : public Operator {
 public:
  explicit TestEffect(ObjectNode* node) : Operator(OPERATOR_EFFECT, node) {}
  int Apply(int32_t) override { return 1; }
  int CopyFrom(Operator* source, int) override {
    value = static_cast<TestEffect*>(source)->value;
    return 1;
  }
  int Save(ZevFileInfo* file) override { return File_PutLong(file, value); }
  // A stored 666 makes Load fail, which the last test uses to make an effect record that does not
  // load.
  int Load(ZevFileInfo* file) override { return File_GetLong(file, &value) && value != 666; }
  int32_t value = 0;
};

struct EffectKindScope {
  EffectKindScope() {
    // Registers a constructor so that the reader can build the effect kind that TestEffect stands
    // for.
    Operator_SetConstructor(OPERATOR_EFFECT, [](ObjectNode* node, int32_t) -> Operator* { return new TestEffect(node); });
  }
  // Unregisters it on exit, so later tests again find no constructor for effects.
  ~EffectKindScope() { Operator_SetConstructor(OPERATOR_EFFECT, nullptr); }
};

}  // namespace

TEST(ShapeRecord, EffectStacksReadWriteAndCopyOnceEffectsAreBuilt) {
  EffectKindScope effects;
  ShapeDocument d(8, 8);
  ProjectVersionScope version(2, 11);
  Shape* a = d.NewShape(SHAPE_FRAME_FILL);
  for (int i = 0; i < 2; ++i) {
    // Entries are allocated zero-filled; only the first is marked enabled, and each holds its own
    // effect.
    auto* entry = static_cast<EffectStackNode*>(AllocMemoryZev(sizeof(EffectStackNode), MEMF_CLEAR));
    auto* effect = new TestEffect(a->owner);
    effect->value = 40 + i;
    entry->effect = effect;
    entry->flags = i == 0 ? uint32_t(EFFECT_NODE_ENABLED) : 0u;
    AddTail(&a->effects, &entry->node);
  }
  // The written record holds both entries, enabled flags and the stored values 40 and 41.
  std::vector<uint8_t> written = WriteShape(a);
  std::vector<uint8_t> body(written.begin() + 4, written.end());
  Shape* b = d.NewShape(SHAPE_FRAME_FILL);
  RecordFile in(body);
  ASSERT_EQ(b->Read(in.file()), 1);
  ASSERT_EQ(List_Entries(&b->effects), 2);
  // Reading a non-empty stack also creates the "Effects" channel with id CHID_EFFECTS.
  ASSERT_TRUE(b->effectsChannel);
  EXPECT_EQ(b->effectsChannel->id, CHID_EFFECTS);
  // The "Effects" group goes after the object's last group channel.
  EXPECT_EQ(Channel_NextSibling(&b->backColorGroup), b->effectsChannel);
  auto* first = reinterpret_cast<EffectStackNode*>(b->effects.head);
  EXPECT_EQ(first->flags, EFFECT_NODE_ENABLED);
  EXPECT_EQ(static_cast<TestEffect*>(first->effect)->value, 40);
  // One enabled entry is enough for the shape to report enabled effects.
  EXPECT_EQ(Shape_HasEnabledEffects(b), 1);
  b->flags = a->flags;
  EXPECT_EQ(WriteShape(b), written);
  // Copying a shape without effects takes the stack and its channel away.
  Shape* plain = d.NewShape(SHAPE_FRAME_FILL);
  // Copying from a shape with an empty stack clears b's entries and removes its effects channel
  // from the tree.
  ASSERT_EQ(b->CopyFrom(plain, 0), 1);
  EXPECT_TRUE(List_Empty(&b->effects));
  EXPECT_FALSE(b->effectsChannel);
  EXPECT_FALSE(ChannelTree_FindById(&b->owner->root->children, CHID_EFFECTS));
  // And copying one with effects gives it a stack of its own.
  ASSERT_EQ(plain->CopyFrom(a, 0), 1);
  ASSERT_EQ(List_Entries(&plain->effects), 2);
  // The copy builds new operators rather than sharing a's.
  EXPECT_NE(reinterpret_cast<EffectStackNode*>(plain->effects.head)->effect,
            reinterpret_cast<EffectStackNode*>(a->effects.head)->effect);
  // An effect whose record does not load leaves the shape unread.
  auto* second = reinterpret_cast<EffectStackNode*>(a->effects.tailPred);
  static_cast<TestEffect*>(second->effect)->value = 666;
  std::vector<uint8_t> bad = WriteShape(a);
  Shape* c = d.NewShape(SHAPE_FRAME_FILL);
  RecordFile badIn(std::vector<uint8_t>(bad.begin() + 4, bad.end()));
  // The second effect's Load refuses 666, so the whole shape read returns 0.
  EXPECT_EQ(c->Read(badIn.file()), 0);
}
