/*
 * Tests object nodes in a blank current document: unique sibling names, ids from 1000, activity
 * ranges, depth-first walks, freeing, selection, duplication, undo steps, the render cache and
 * channel groups. The ObjectNodes fixture builds a 16x8, 30-frame document, makes it current, and
 * puts back in TearDown the engine globals the tests change. Add links a node into both the
 * document's object list and its root channel tree, and the walk and selection calls read that
 * tree. Walk starts ObjectNode_Next or ObjectNode_Prev from nullptr, so it covers the whole
 * current document from either end.
 */
#include "object_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document.h"
#include "engine.h"
#include "group_shape.h"
#include "project_fixtures.h"
#include "shape.h"
#include "stub_kinds.h"
#include "undo.h"
#include "zevlib.h"

namespace {

// A blank current document for each test; closed afterwards.
class ObjectNodes : public ::testing::Test {
 protected:
  // New objects take their activity range from newObjectFirst and newObjectLast, so
  // IdsCountFromAThousand expects a last frame of 10.
  void SetUp() override {
    DocumentCreateParams p{};
    p.width = 16;
    p.height = 8;
    p.frameCount = 30;
    p.frameRate = 30;
    p.name = "Objects";
    doc = Document_CreateBlank(&p);
    ASSERT_TRUE(doc);
    doc->newObjectFirst = 0;
    doc->newObjectLast = 10;
    // The ObjectNode and undo calls act on g_Engine.current, so the blank document must be current
    // before any node is added.
    Document_MakeCurrent(doc);
    // RenderCacheIsInertUnderTheRenderApi switches the render API, so the value is saved here and
    // restored in TearDown.
    savedApi = g_Engine.renderApi;
  }
  void TearDown() override {
    // Undo levels go back to 1, and the current document is cleared before Document_Close, so no
    // test's settings carry into the next one.
    g_Engine.renderApi = savedApi;
    g_Engine.undoLevels = 1;
    g_Engine.current = nullptr;
    Document_Close(doc);
  }

  // A top-level object, in the document's list and channel tree.
  ObjectNode* Add(const char* name, bool unique = true) {
    // With unique set, adding a second "Rect" also renames the first sibling, as
    // UniqueNamesNumberTheirSiblings checks.
    ObjectNode* n = ObjectNode_New(name, unique);
    EXPECT_TRUE(n);
    // The node is linked as both a child channel of the document root and an entry of the objects
    // list, because walks use the channel tree and lookups use the list.
    n->rootChannel.parent = &doc->rootChannel;
    AddTail(&doc->rootChannel.children, &n->rootChannel.node);
    AddTail(&doc->objects, &n->node);
    return n;
  }
  // Adds a top-level object with a path shape, which DuplicateKeepsOrRenewsIds casts to StubRect.
  ObjectNode* AddRect(const char* name) {
    ObjectNode* n = Add(name);
    EXPECT_TRUE(Shape_New(SHAPE_PATH, n, 0));
    return n;
  }
  // Adds a top-level object with a group shape, so AddChild has a group to hold its children.
  ObjectNode* AddGroup(const char* name) {
    ObjectNode* n = Add(name);
    EXPECT_TRUE(Shape_New(SHAPE_GROUP, n, 0));
    return n;
  }
  ObjectNode* AddChild(ObjectNode* group, const char* name) {
    // Children are not made unique and are not in doc->objects; only the group's shape holds them.
    ObjectNode* n = ObjectNode_New(name, 0);
    Shape_New(SHAPE_PATH, n, 0);
    // As the reader adds children: at the head, then moved to the tail.
    GroupShape_AddChild(group->shape, n);
    GroupShape_MoveToTail(group->shape, n);
    return n;
  }
  // Names in walk order: forward from the first object, or with reverse set from the last.
  std::vector<std::string> Walk(bool reverse = false) {
    std::vector<std::string> names;
    for (ObjectNode* n = reverse ? ObjectNode_Prev(nullptr) : ObjectNode_Next(nullptr); n;
         n = reverse ? ObjectNode_Prev(n) : ObjectNode_Next(n))
      names.push_back(ObjectNode_Name(n));
    return names;
  }

  Document* doc = nullptr;
  int32_t savedApi = 0;
};

// Worked names: "Rect" then "Rect" gives "Rect 1" and "Rect 2", and the root channel's name
// follows. "rect 7" loses its number and becomes "rect 3", counting the two "Rect" siblings, so
// the base match ignores case.
TEST_F(ObjectNodes, UniqueNamesNumberTheirSiblings) {
  ObjectNode* a = Add("Rect");
  EXPECT_STREQ(ObjectNode_Name(a), "Rect");
  ObjectNode* b = Add("Rect");
  EXPECT_STREQ(ObjectNode_Name(a), "Rect 1");
  EXPECT_STREQ(a->rootChannel.node.name, "Rect 1");
  EXPECT_STREQ(ObjectNode_Name(b), "Rect 2");
  ObjectNode* c = Add("rect 7");
  EXPECT_STREQ(ObjectNode_Name(c), "rect 3");
  // "Rect12" comes back as it stands, even though siblings with the base "Rect" exist.
  EXPECT_STREQ(ObjectName_Unique("Rect12"), "Rect12");
  EXPECT_STREQ(ObjectName_Unique("12"), "12");  // only digits: no base to cut
  EXPECT_STREQ(ObjectName_Unique(" 5"), " 5");
  std::string longName(400, 'x');
  // A 400-character name comes back cut to 255 characters.
  EXPECT_EQ(std::string(ObjectName_Unique(longName.c_str())).size(), 255u);
}

TEST_F(ObjectNodes, IdsCountFromAThousand) {
  // An id counter below 1000 is not used: the first id is still 1000.
  doc->nextObjectId = 5;
  ObjectNode* a = Add("A");
  ObjectNode* b = Add("B");
  EXPECT_EQ(a->rootChannel.id, 1000u);
  EXPECT_EQ(b->rootChannel.id, 1001u);
  b->rootChannel.id = 4000;
  // After a reset the next id is one past the largest id in use: 4000 + 1 = 4001.
  ObjectId_Reset();
  EXPECT_EQ(ObjectId_Next(), 4001u);
  EXPECT_EQ(a->flags & OBJ_NEW, uint32_t(OBJ_NEW));
  EXPECT_EQ(a->activity.lastFrame, 10);
}

// The range is in whole frames, first 2 and last 10, so a time is active from 2.0 up to but not
// including 11.0. Both 10.9 and 10.99999 are active, and 11.0 is not.
TEST_F(ObjectNodes, ActivityRangesAndEnabling) {
  ObjectNode* g = AddGroup("G");
  ObjectNode* inner = AddChild(g, "Inner");
  inner->activity.firstFrame = 2;
  inner->activity.lastFrame = 10;
  struct Case {
    double t;
    bool active;
  } cases[] = {{1.99, false}, {2.0, true}, {10.9, true}, {10.99999, true}, {11.0, false}};
  for (const Case& c : cases) EXPECT_EQ(ObjectNode_IsActive(inner, c.t), c.active) << c.t;
  // Disabling the parent group makes the child inactive, while ObjectNode_InRange still looks only
  // at the frames.
  g->flags &= ~uint32_t(OBJ_ENABLED);
  EXPECT_FALSE(ObjectNode_IsActive(inner, 5.0));
  EXPECT_TRUE(ObjectNode_InRange(inner, 5.0));
}

TEST_F(ObjectNodes, WalksAreDepthFirst) {
  AddRect("A");
  ObjectNode* g = AddGroup("G");
  AddChild(g, "G1");
  ObjectNode* g2 = AddChild(g, "G2");
  (void)g2;
  AddRect("B");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"A", "G", "G1", "G2", "B"}));
  // The reverse walk is not a mirror of the forward one: G still comes before its children, which
  // then run from last to first.
  EXPECT_EQ(Walk(true), (std::vector<std::string>{"B", "G", "G2", "G1", "A"}));
  g->flags |= OBJ_SELECTED;
  // Starting from nullptr, the search returns the first selected node in walk order, here the
  // group.
  ObjectNode* sel = ObjectNode_NextSelected(nullptr);
  ASSERT_TRUE(sel);
  EXPECT_STREQ(ObjectNode_Name(sel), "G");
}

// Freeing A leaves the group in place. Freeing B, its last child, frees G too and removes its root
// channel.
TEST_F(ObjectNodes, FreeingTheLastChildFreesTheGroup) {
  ObjectNode* g = AddGroup("G");
  ObjectNode* a = AddChild(g, "A");
  ObjectNode* b = AddChild(g, "B");
  ObjectNode_Free(a);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"G", "B"}));
  ObjectNode_Free(b);
  EXPECT_TRUE(Walk().empty());
  EXPECT_TRUE(List_Empty(&doc->rootChannel.children));
}

TEST_F(ObjectNodes, SelectionAndFreeingTheCurrentObject) {
  ObjectNode* a = Add("A");
  ObjectNode* b = Add("B");
  // Selecting an object makes it the document's current object and clears the selection flag of
  // the one selected before.
  ObjectNode_Select(a);
  EXPECT_EQ(Document_CurrentObject(doc), a);
  ObjectNode_Select(b);
  EXPECT_EQ(Document_CurrentObject(doc), b);
  EXPECT_FALSE(a->flags & OBJ_SELECTED);
  EXPECT_TRUE(b->flags & OBJ_SELECTED);
  // Without a current document (as while a project is freed) the node's own
  // document loses its current object.
  g_Engine.current = nullptr;
  ObjectNode_Free(b);
  EXPECT_EQ(Document_CurrentObject(doc), nullptr);
  g_Engine.current = doc;
}

// With the first flag set, the copy keeps the id, name, first frame, flags and shape colour, but
// not OBJ_SELECTED. With the flag cleared it gets a new id and loses OBJ_COPY_WITH_IDS.
TEST_F(ObjectNodes, DuplicateKeepsOrRenewsIds) {
  ObjectNode* src = AddRect("Box");
  src->flags |= OBJ_DROP_SHADOW | OBJ_COPY_WITH_IDS | OBJ_SELECTED;
  src->activity.firstFrame = 4;
  static_cast<StubRect*>(src->shape)->color = 0xFF123456;
  ObjectNode* same = ObjectNode_Duplicate(src, 1, 0);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->rootChannel.id, src->rootChannel.id);
  EXPECT_STREQ(ObjectNode_Name(same), "Box");
  EXPECT_EQ(same->activity.firstFrame, 4);
  EXPECT_TRUE(same->flags & OBJ_COPY_WITH_IDS);
  EXPECT_TRUE(same->flags & OBJ_DROP_SHADOW);
  EXPECT_FALSE(same->flags & OBJ_SELECTED);
  EXPECT_EQ(static_cast<StubRect*>(same->shape)->color, 0xFF123456u);
  ObjectNode* fresh = ObjectNode_Duplicate(src, 0, 0);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->rootChannel.id, src->rootChannel.id);
  EXPECT_FALSE(fresh->flags & OBJ_COPY_WITH_IDS);
  ObjectNode_Free(same);
  ObjectNode_Free(fresh);
  // A kind that has no constructor cannot be copied.
  src->shape->kind = SHAPE_KIND_COUNT;
  EXPECT_EQ(ObjectNode_Duplicate(src, 1, 0), nullptr);
  src->shape->kind = SHAPE_PATH;
}

TEST_F(ObjectNodes, UndoLevelsAndRedo) {
  ObjectNode* a = AddRect("A");
  // With one undo level, beginning the second step drops the first, so the list holds one step at
  // 371.
  g_Engine.undoLevels = 1;
  List* first = Undo_Begin("First", a, 0);
  ASSERT_TRUE(first);
  // A second snapshot of the same object in the same step is refused.
  EXPECT_EQ(UndoStep_AddSnapshot(first, a, 0), nullptr);  // one snapshot per object
  // A redo step that the next push frees.
  auto* redo = static_cast<UndoStep*>(AllocMemoryZev(sizeof(UndoStep), MEMF_CLEAR));
  NewList(&redo->entries);
  AddName(&redo->node, "Redo");
  AddHead(&doc->redoList, &redo->node);
  UndoStep_AddSnapshot(&redo->entries, a, 0);
  // Beginning a step by id 8100 names it "Position Change", as 373 checks.
  List* second = Undo_BeginById(8100, a, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(List_Entries(&doc->undoList), 1);
  EXPECT_TRUE(List_Empty(&doc->redoList));
  EXPECT_STREQ(doc->undoList.head->name, "Position Change");
  int cursor = 0;
  // Each find moves the cursor past the snapshot it returns, so after it reaches 1 a second search
  // for the same id returns nullptr.
  ObjectNode* snap = Undo_FindSnapshot(a->rootChannel.id, &cursor);
  ASSERT_TRUE(snap);
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(Undo_FindSnapshot(a->rootChannel.id, &cursor), nullptr);
  EXPECT_EQ(Snapshot_Find(second, a->rootChannel.id), snap);
  // With three levels, pushing three more steps keeps the count at 3.
  g_Engine.undoLevels = 3;
  Undo_Begin("Third", a, 0);
  Undo_Begin("Fourth", a, 0);
  Undo_Begin("Fifth", a, 0);
  EXPECT_EQ(List_Entries(&doc->undoList), 3);
  // No step is begun without an object.
  EXPECT_EQ(Undo_Begin("None", nullptr, 0), nullptr);
  UndoList_FreeAll(doc);
  EXPECT_TRUE(List_Empty(&doc->undoList));
}

TEST_F(ObjectNodes, RenderCacheIsInertUnderTheRenderApi) {
  ObjectNode* a = AddRect("A");
  ZevBitmap* source = AllocBitmapZev(16, 8, 32);
  FillBitmapZev(source, 0x00112233);
  doc->frameDirty = ZevRect{2, 1, 5, 3};
  // Under the render API, Store still returns 1 but keeps no bitmap.
  g_Engine.renderApi = 1;
  EXPECT_EQ(RenderCache_Store(a, source), 1);
  EXPECT_EQ(a->cacheBitmap, nullptr);
  EXPECT_FALSE(a->flags & OBJ_CACHE_VALID && a->cacheBitmap);
  g_Engine.renderApi = 0;
  // With the API off, the dirty rectangle {2,1,5,3} is copied: width 5, and 5 × 3 pixels × 4 bytes
  // = 60 bytes.
  EXPECT_EQ(RenderCache_Store(a, source), 1);
  ASSERT_TRUE(a->cacheBitmap);
  EXPECT_EQ(a->cacheRect.width, 5);
  EXPECT_EQ(RenderCache_Size(a), 5 * 3 * 4);
  // Restoring puts the rectangle back into the work bitmap.
  FrameBuffer* fb = doc->frameBuffer;
  FillBitmapZev(fb->work, 0);
  RenderCache_Restore(a);
  // Restore writes back only the cached rectangle: (2,1) lies inside it and gets 0x33 in byte 3,
  // while (1,1) lies outside and stays 0.
  EXPECT_EQ(ZevPixel(fb->work, 2, 1)[3], 0x33);
  EXPECT_EQ(ZevPixel(fb->work, 1, 1)[3], 0);
  // The selection's changed rectangle goes with the entry.
  doc->maskDirty = ZevRect{1, 1, 4, 3};
  EXPECT_EQ(RenderCache_Store(a, source), 1);
  EXPECT_TRUE(a->maskState.flags & MASK_STATE_PRESENT);
  EXPECT_EQ(a->maskState.rect.width, 4);
  // Over budget, the walk from the last object drops entries.
  g_Engine.renderCacheBudgetMB = 0;
  RenderCache_Trim();
  g_Engine.renderCacheBudgetMB = 2;
  RenderCache_InvalidateFrom(a);
  EXPECT_EQ(a->cacheBitmap, nullptr);
  EXPECT_EQ(a->maskState.rect.width, 0);
  FreeBitmapZev(source);
}

// "G" goes before "Value" because no group exists yet, and "H" goes right after "G", ahead of
// "Tail".
TEST_F(ObjectNodes, ChannelGroupsGoAfterTheLastGroup) {
  ObjectNode* a = Add("A");
  double value = 0;
  Channel_New(nullptr, a->root, "Value", &value, &g_ShapeRangeUnit, 1, 0);
  Channel* first = ChannelGroup_New(nullptr, nullptr, "G");
  Shape_InsertChannelGroup(a->root, first);
  EXPECT_EQ(Channel_FirstChild(a->root), first);  // no group yet: first
  Channel_New(nullptr, a->root, "Tail", &value, &g_ShapeRangeUnit, 1, 0);
  Channel* second = ChannelGroup_New(nullptr, nullptr, "H");
  Shape_InsertChannelGroup(a->root, second);
  EXPECT_EQ(Channel_NextSibling(first), second);
  EXPECT_EQ(second->parent, a->root);
  // Creating channels against the shared range units leaves the unit's maximum and the draw mode's
  // minimum as they were.
  EXPECT_EQ(g_ShapeRangeUnit.maximum, 1.0);
  EXPECT_EQ(g_ShapeRangeDrawMode.minimum, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The engine is started once, before any test runs.
  StartEngineForTests();
  return RUN_ALL_TESTS();
}
