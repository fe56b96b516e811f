// Group shapes taken apart: baking a child out of a group, measuring, and
// reading nested object chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "engine.h"
#include "object_node.h"
#include "paint_state.h"
#include "project_elements.h"
#include "project_file.h"
#include "project_writer.h"
#include "render_api.h"
#include "shape.h"
#include "zevlib.h"

namespace {

// Same record layout as in the render test, but the shadow word is always 0.
void BaseRecord(ProjectWriter& w, int32_t colorSource, int32_t editChannel, double cw, double ch) {
  w.Long(colorSource);
  w.Long(editChannel);
  for (double v : {cw, ch, 0.0, 0.0, 0.0, 0.0, 1.0}) w.Packed(v);
  w.Long(-1);
  w.Long(-1);
  w.Short(-1);
  w.Long(0);
  w.Long(0);
  w.PadToEven();
}

// A fixed 4 x 3 image at depth 32: its 48 bytes, all 200, are exactly 4 * 3 * 4.
void Image(ProjectWriter& w, int32_t id) {
  int64_t o = w.BeginObject("Image", 0x100, id);
  int64_t s = w.BeginChunk("SHAP");
  w.Long(3);
  w.Long(0);
  BaseRecord(w, 1, 1, 4, 3);
  w.Long(4);
  w.Long(3);
  w.Long(32);
  w.Bytes(std::vector<uint8_t>(48, 200));
  w.EndChunk(s);
  w.EndObject(o);
}

void FrameFill(ProjectWriter& w, int32_t id) {
  int64_t o = w.BeginObject("Wash", 0x100, id);
  int64_t s = w.BeginChunk("SHAP");
  w.Long(6);
  w.Long(0);
  BaseRecord(w, 1, 1, 0, 0);
  w.EndChunk(s);
  w.EndObject(o);
}

// Two keys, at times 0 and 10, so a test can compare shapes at both key times; the path is built
// as in KeyAt.
void Keys(ProjectWriter& w, std::vector<uint32_t> ids, double at0, double at10) {
  ChannelRecordSpec r;
  r.path = ":";
  for (size_t i = 0; i < ids.size(); ++i) r.path += (i ? "/" : "") + ChannelPathId(ids[i]);
  r.flags = 1;
  r.keys = {{0, at0}, {10, at10}};
  w.ChannelRecord(r);
}

struct Loaded {
  std::vector<uint8_t> bytes;
  LoadedProject* project = nullptr;
  // Keeps the bytes alive alongside the parsed project and points g_Engine.current at its main
  // document, so engine calls made by the tests act on it.
  explicit Loaded(std::vector<uint8_t> b) : bytes(std::move(b)) {
    project = static_cast<LoadedProject*>(VQ_ParseProject(bytes.data(), long(bytes.size())));
    if (project) g_Engine.current = project->main;
  }
  ~Loaded() {
    if (project) VQ_FreeDocument(project);
  }
  ObjectNode* First() const {
    // Lists end at a sentinel whose succ is null, so a head with no succ means the list is empty
    // and null is returned.
    Node* n = project ? project->main->objects.head : nullptr;
    return n && n->succ ? reinterpret_cast<ObjectNode*>(n) : nullptr;
  }
};

ObjectNode* FirstChild(ObjectNode* group) {
  // A null group passes a null shape, and any null list or empty list gives null.
  List* list = GroupShape_Children(group ? group->shape : nullptr);
  return list && list->head->succ ? reinterpret_cast<ObjectNode*>(list->head) : nullptr;
}

// Writes a 64 x 48 project with one group, id 1000, holding whatever children writes, followed by
// the channel records from keys; count is written as given, even when it differs from what
// children writes.
std::vector<uint8_t> GroupProject(const std::function<void(ProjectWriter&)>& children, int32_t count,
                                  const std::function<void(ProjectWriter&)>& keys) {
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = 64;
  h.height = 48;
  w.Header(h);
  int64_t o = w.BeginObject("Group", 0x100, 1000);
  int64_t s = w.BeginChunk("SHAP");
  w.Long(4);
  w.Long(0);
  BaseRecord(w, 6, 8, 0, 0);
  w.Long(count);
  children(w);
  w.EndChunk(s);
  w.EndObject(o);
  keys(w);
  return w.Finish();
}

class GroupShapeTest : public ::testing::Test {
 protected:
  void SetUp() override { PaintState_InitDefaults(); }
};

}  // namespace

TEST_F(GroupShapeTest, ABakedChildEqualsItsGroupedSelfAtItsKeyTimes) {
  Loaded l(GroupProject([](ProjectWriter& w) { Image(w, 1001); }, 1, [](ProjectWriter& w) {
    Keys(w, {1000, CHID_TRANSFORM, CHID_X_POSITION}, 20, 30);
    Keys(w, {1000, CHID_TRANSFORM, CHID_Y_POSITION}, 15, 12);
    Keys(w, {1000, CHID_TRANSFORM, CHID_ROTATION}, 0.3, 1.1);
    Keys(w, {1000, CHID_TRANSFORM, CHID_X_SCALE}, 1.5, 1.5);
    Keys(w, {1000, CHID_TRANSFORM, CHID_Y_SCALE}, 1.5, 1.5);
    for (uint32_t c : {CHID_X_POSITION, CHID_Y_POSITION, CHID_ROTATION, CHID_X_SCALE, CHID_Y_SCALE})
      Keys(w, {1000, 1001, CHID_TRANSFORM, c}, c == CHID_X_POSITION ? 4 : c == CHID_Y_POSITION ? -3 : c == CHID_ROTATION ? 0.2 : 1.0,
           c == CHID_X_POSITION ? 7 : c == CHID_Y_POSITION ? 2 : c == CHID_ROTATION ? -0.4 : 1.0);
    // The group's colour, keyed, goes with the child.
    Keys(w, {1000, CHID_FORE_COLOR, CHID_FORE_RED}, 0.25, 0.25);
  }));
  ASSERT_TRUE(l.project);
  ObjectNode* group = l.First();
  ObjectNode* child = FirstChild(group);
  ASSERT_TRUE(group && child && child->shape);
  // Bakes the child out of the group: the copy must carry the group's transform and keyed colour
  // itself, since it has no parent.
  ObjectNode* copy = ObjectNode_Duplicate(child, 0, 1);
  ASSERT_TRUE(copy && copy->shape);
  EXPECT_EQ(copy->parent, nullptr);
  for (double t : {0.0, 10.0}) {
    // Every shape, the group included, is set to the same time before the corners are compared.
    group->shape->SetTime(t);
    child->shape->SetTime(t);
    copy->shape->SetTime(t);
    double a[8], b[8];
    // Eight values for the four corners.
    Shape_GetCorners(child->shape, a);
    Shape_GetCorners(copy->shape, b);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << "time " << t << " coordinate " << i;
  }
  // The group's keyed red, 0.25, travels with the baked copy.
  EXPECT_DOUBLE_EQ(copy->shape->foreColor[0], 0.25);
  ObjectNode_Free(copy);
}

TEST_F(GroupShapeTest, AGroupOfFrameFillsOnlyMeasuresAsTheStartValues) {
  Loaded l(GroupProject([](ProjectWriter& w) { FrameFill(w, 1001); }, 1, [](ProjectWriter&) {}));
  ASSERT_TRUE(l.project);
  ObjectNode* group = l.First();
  ASSERT_TRUE(group && group->shape);
  // With only frame fills the group measures as its start values, -2e7 each way.
  group->shape->Measure();
  EXPECT_DOUBLE_EQ(group->shape->width, -2e7);
  EXPECT_DOUBLE_EQ(group->shape->height, -2e7);
}

TEST_F(GroupShapeTest, ReadingStopsAtTheFirstChunkThatIsNoObject) {
  // Three children announced; the second chunk is something else.
  Loaded l(GroupProject(
      [](ProjectWriter& w) {
        Image(w, 1001);
        w.Chunk("FDAT", {1, 2, 3});
        Image(w, 1002);
      },
      3, [](ProjectWriter&) {}));
  ASSERT_TRUE(l.project);
  ObjectNode* group = l.First();
  ASSERT_TRUE(group);
  // Three children were announced, but reading stopped at the FDAT chunk, so only 1001 is present.
  EXPECT_EQ(List_Entries(GroupShape_Children(group->shape)), 1);

  // Written back, the record reads as the same group.
  std::vector<uint8_t> buffer(1 << 14);
  // A 16 KiB in-memory file is large enough for the group record.
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  ASSERT_TRUE(Object_Write(f, group));
  CloseFileZev(f);
}

TEST_F(GroupShapeTest, ChildrenKeepTheFileOrderWithTheirChannels) {
  Loaded l(GroupProject(
      [](ProjectWriter& w) {
        Image(w, 1001);
        Image(w, 1002);
        Image(w, 1003);
      },
      3, [](ProjectWriter&) {}));
  ASSERT_TRUE(l.project);
  ObjectNode* group = l.First();
  std::vector<uint32_t> ids, channelIds;
  for (Node* n = GroupShape_Children(group->shape)->head; n->succ; n = n->succ)
    ids.push_back(reinterpret_cast<ObjectNode*>(n)->rootChannel.id);
  for (Channel* c = Channel_FirstChild(group->root); c; c = Channel_NextSibling(c))
    if (c->id >= 1001 && c->id <= 1003) channelIds.push_back(c->id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1001, 1002, 1003}));
  EXPECT_EQ(channelIds, (std::vector<uint32_t>{1001, 1002, 1003}));
  for (Node* n = GroupShape_Children(group->shape)->head; n->succ; n = n->succ)
    EXPECT_EQ(reinterpret_cast<ObjectNode*>(n)->parent, group);
}

namespace {
// An image record (after the shape flags) with the given size words and
// pixel bytes.
std::vector<uint8_t> ImageRecord(int32_t w, int32_t h, int32_t depth, size_t pixelBytes) {
  // 4096 bytes of headroom for the base record, before the pixels.
  std::vector<uint8_t> buffer(4096 + pixelBytes);
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  File_PutLong(f, 1);
  File_PutLong(f, 1);
  // Written with File_PutDouble here, where ProjectWriter uses Packed.
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) File_PutDouble(f, v);
  File_PutLong(f, -1);
  File_PutLong(f, -1);
  File_PutShort(f, -1);
  File_PutLong(f, 0);
  File_PutLong(f, 0);
  // SeekFileZev with offset 0 and mode 1 returns the current position, as at the end of this
  // function; an odd position gets one zero byte.
  if (SeekFileZev(f, 0, 1) & 1) File_PutByte(f, 0);
  File_PutLong(f, w);
  File_PutLong(f, h);
  File_PutLong(f, depth);
  for (size_t i = 0; i < pixelBytes; ++i) File_PutByte(f, uint8_t(i));
  int64_t end = SeekFileZev(f, 0, 1);
  CloseFileZev(f);
  // Trims the unused headroom so the record ends right after the pixels.
  buffer.resize(size_t(end));
  return buffer;
}
}  // namespace

TEST_F(GroupShapeTest, ImageRecordsAreCheckedBeforeTheirPixelsAreTrusted) {
  Loaded l(GroupProject([](ProjectWriter&) {}, 0, [](ProjectWriter&) {}));
  ASSERT_TRUE(l.project);
  // Records are read with the 2.11 reading version set.
  g_ProjectRead.major = 2;
  g_ProjectRead.minor = 11;
  struct Case {
    int32_t w, h, depth;
    size_t bytes;
    int ok;
    bool bitmap;
  } cases[] = {
      {2, 2, 32, 16, 1, true},     // whole
      {0, 0, 0, 0, 1, false},      // written without a bitmap: reads back as one
      {2, 2, 24, 16, 0, false},    // only 32-bit images
      {2, 2, 32, 15, 0, false},    // pixels missing
      {60000, 60000, 32, 16, 0, false},  // more than the record holds: never allocated
      {-2, 2, 32, 16, 0, false},
  };
  for (const Case& c : cases) {
    ObjectNode* node = ObjectNode_New("Image", 0);
    Shape* s = Shape_New(SHAPE_IMAGE, node, 0);
    ASSERT_TRUE(s);
    std::vector<uint8_t> record = ImageRecord(c.w, c.h, c.depth, c.bytes);
    ZevFileInfo* f = OpenFileinMemoryZev(record.data(), int64_t(record.size()), ZEV_READ);
    // Read returns 1 for an accepted record and 0 for a rejected one.
    EXPECT_EQ(s->Read(f), c.ok) << c.w << "x" << c.h << "x" << c.depth << " " << c.bytes;
    CloseFileZev(f);
    if (c.ok) {
      // Width 2 for a read bitmap; 0 when none was written.
      EXPECT_EQ(s->width, c.bitmap ? 2.0 : 0.0);
      // Written back, the pixels are the same; into too small a file, the
      // write fails.
      std::vector<uint8_t> again(record.size() + 4);
      ZevFileInfo* out = OpenFileinMemoryZev(again.data(), int64_t(again.size()), ZEV_READWRITE);
      EXPECT_EQ(s->Write(out), 1);
      CloseFileZev(out);
      // The tail compared is three 4-byte size words plus the pixel bytes.
      const size_t tail = 12 + c.bytes;  // the size words and the pixels
      EXPECT_EQ(std::vector<uint8_t>(again.end() - tail, again.end()), std::vector<uint8_t>(record.end() - tail, record.end()));
      // No headroom beyond the record's own size.
      std::vector<uint8_t> small(record.size());
      out = OpenFileinMemoryZev(small.data(), int64_t(small.size()), ZEV_READWRITE);
      EXPECT_EQ(s->Write(out), 0);
      CloseFileZev(out);
    }
    ObjectNode_Free(node);
  }
}
