#include "channel_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "notify.h"
#include "packed_decimal.h"
#include "project_elements.h"
#include "project_writer.h"
#include "zev_memory.h"

namespace {

ChannelRange g_Open = {0, {}, -1e30, 1e30, 2, 0, {}, 0, 0, 1, 1, 1, 10, nullptr};

Channel* g_Root = nullptr;
int g_Reading = 1;
Channel* CurrentRoot() { return g_Root; }
int Reading() { return g_Reading; }

std::vector<std::string> g_Visible;
void ClipVisible(Channel*, int visible) { g_Visible.push_back("clip " + std::to_string(visible)); }
void ObjectVisible(void*, int visible) { g_Visible.push_back("object " + std::to_string(visible)); }

// A document tree:
//   Doc (1)
//     clip.tga (2, visibility switch, clip activity block)
//     Star (1000, object, visibility switch, activity block)
//       Transform (3)
//         X Position (13), Y Position (14)
//       Hidden (15, hidden from paths)
//       Hidden (16)
//     Moon (1001, object)
//       Transform (3) / X Position (13)
//       Deep (70)
class ChannelRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = LiveBlocksZev();
    ChannelHooks hooks{};
    hooks.currentRoot = CurrentRoot;
    hooks.projectReading = Reading;
    hooks.setClipVisible = ClipVisible;
    hooks.setObjectVisible = ObjectVisible;
    Channel_SetHooks(&hooks);
    g_Reading = 1;
    g_Visible.clear();
    doc_ = Group(nullptr, "Doc", 1, OWNER_DOCUMENT);
    g_Root = doc_;
    clip_ = Group(doc_, "clip.tga", 2, OWNER_CLIP);
    clip_->flags |= CHANNEL_VISIBILITY;
    clip_->extra = &clipBlock_;
    star_ = Group(doc_, "Star", 1000, OWNER_OBJECT);
    star_->flags |= CHANNEL_VISIBILITY;
    star_->extra = &starBlock_;
    Channel* transform = Group(star_, "Transform", 3, OWNER_OBJECT_PARAMETER);
    x_ = Value(transform, "X Position", 13, &xv_);
    y_ = Value(transform, "Y Position", 14, &yv_);
    hidden_ = Value(star_, "Hidden", 15, &hv_);
    hidden_->flags |= CHANNEL_HIDDEN_LOOKUP;
    visibleTwin_ = Value(star_, "Hidden", 16, &tv_);
    moon_ = Group(doc_, "Moon", 1001, OWNER_OBJECT);
    moon_->extra = &moonBlock_;
    Channel* moonTransform = Group(moon_, "Transform", 3, OWNER_OBJECT_PARAMETER);
    moonX_ = Value(moonTransform, "X Position", 13, &mxv_);
    deep_ = Value(moonTransform, "Deep", 70, &dv_);
  }
  void TearDown() override {
    Channel_FreeTree(doc_);
    g_Root = nullptr;
    Channel_SetHooks(nullptr);
    EXPECT_EQ(LiveBlocksZev(), baseline_);
    Notify_Dispatch();
  }
  Channel* Group(Channel* parent, const char* name, uint32_t id, uint16_t kind) {
    Channel* c = ChannelGroup_New(nullptr, parent, name);
    c->id = id;
    Channel_SetOwner(c, c, kind);
    return c;
  }
  Channel* Value(Channel* parent, const char* name, uint32_t id, double* v) {
    Channel* c = Channel_New(nullptr, parent, name, v, &g_Open, 1, 0);
    c->id = id;
    Channel_SetOwner(c, star_, OWNER_OBJECT_PARAMETER);
    return c;
  }

  // The records written by a ProjectWriter, after the container header.
  std::vector<uint8_t> Records(ProjectWriter& w) {
    std::vector<uint8_t> all = w.Finish();
    EXPECT_TRUE(w.ok());
    return std::vector<uint8_t>(all.begin() + 8, all.end());
  }

  // Reads every record of bytes as the project reader's third pass does.
  std::vector<Channel*> ReadAll(const std::vector<uint8_t>& bytes, Channel* start = nullptr,
                                const char* const* aliases = nullptr) {
    std::vector<Channel*> found;
    std::vector<uint8_t> copy = bytes;
    ZevFileInfo* f = OpenFileinMemoryZev(copy.data(), int64_t(copy.size()), ZEV_READ);
    Channel* context = start ? start : doc_;
    for (;;) {
      uint32_t tag;
      int32_t length;
      if (!File_GetRawLong(f, &tag) || !File_GetLong(f, &length) || length < 0) break;
      int64_t data = SeekFileZev(f, 0, 1);
      if (tag == MakeTag("CHHD")) {
        found.push_back(ChannelState_Read(f, length, &context, aliases));
      } else if (tag == MakeTag("CHNL")) {
        found.push_back(ChannelRecord_Read(f, length, &context, aliases));
        // The trailing chunks of a record whose channel was not found are
        // skipped as unknown chunks below.
      } else {
        if (SeekFileZev(f, data + length + (length & 1), 0) < 0) break;
        continue;
      }
      // A record reader leaves the file after the record's pad, and the
      // trailing chunks it read; a damaged record stops the pass.
      if (!found.back() && SeekFileZev(f, 0, 1) < data + length) break;
    }
    CloseFileZev(f);
    return found;
  }

  Channel *doc_, *clip_, *star_, *x_, *y_, *hidden_, *visibleTwin_, *moon_, *moonX_, *deep_;
  double xv_ = 0, yv_ = 0, hv_ = 0, tv_ = 0, mxv_ = 0, dv_ = 0;
  ActivityBlock clipBlock_{}, starBlock_{}, moonBlock_{};
  long baseline_ = 0;
};

TEST_F(ChannelRecordsTest, PathsWalkNamesIdsParentsAndTheRoot) {
  const std::string id = ChannelPathId(13);
  struct Case {
    Channel* start;
    std::string path;
    Channel* expected;
  } cases[] = {
      {doc_, "Star/Transform/X Position", x_},
      {doc_, "star\\TRANSFORM\\x position", x_},  // case and either separator
      {doc_, "Star/" + ChannelPathId(3) + "/" + id, x_},
      {x_, "/Y Position", y_},                     // '/' goes to the parent
      {x_, "\\\\Hidden", visibleTwin_},             // hidden from lookup is skipped
      {x_, "//" + ChannelPathId(15), nullptr},      // also by id
      {x_, "//" + ChannelPathId(16), visibleTwin_},
      {x_, ":Moon/Transform/X Position", moonX_},   // ':' goes to the document root
      {x_, "/:Moon", moon_},
      {doc_, "////Star", star_},                    // the root has no parent: stays
      {doc_, "Star//Transform/", y_->parent},       // empty components are passed over
      {doc_, "Star/Nothing", nullptr},
      {doc_, "", nullptr},
      {doc_, "/", nullptr},
      {nullptr, "Star", nullptr},
      {nullptr, ":Star", star_},
      {doc_, "Star/" + std::string("\x01") + "1x", nullptr},  // not an id
      {doc_, "Star/" + std::string("\x01"), nullptr},
      {doc_, "Star/" + std::string("\x01") + "99999999999999", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelPath_Find(c.start, c.path.c_str(), nullptr), c.expected) << c.path;
  EXPECT_EQ(ChannelPath_Find(doc_, nullptr, nullptr), nullptr);
}

TEST_F(ChannelRecordsTest, IdsFromSixtyOneOnAreSearchedInTheWholeDocument) {
  // Id 70 lives under Moon/Transform, not under Star.
  EXPECT_EQ(ChannelPath_Find(star_, ChannelPathId(70).c_str(), nullptr), deep_);
  deep_->id = 60;  // below 61 only the children are searched
  EXPECT_EQ(ChannelPath_Find(star_, ChannelPathId(60).c_str(), nullptr), nullptr);
  deep_->id = 61;
  EXPECT_EQ(ChannelPath_Find(star_, ChannelPathId(61).c_str(), nullptr), deep_);
  g_Root = nullptr;
  EXPECT_EQ(ChannelPath_Find(star_, ChannelPathId(61).c_str(), nullptr), nullptr);
}

TEST_F(ChannelRecordsTest, AliasesTranslateOldNames) {
  const char* aliases[] = {"Position X", "X Position", "Turn", "Rotation", nullptr};
  EXPECT_EQ(ChannelPath_Find(doc_, "Star/Transform/position x", aliases), x_);
  EXPECT_EQ(ChannelPath_Find(doc_, "Star/Transform/X Position", aliases), x_);
  EXPECT_EQ(ChannelPath_Find(doc_, "Star/Transform/Turn", aliases), nullptr);
  const char* odd[] = {"Position X", nullptr};  // a pair without its new name ends the table
  EXPECT_EQ(ChannelPath_Find(doc_, "Star/Transform/Position X", odd), nullptr);
}

TEST_F(ChannelRecordsTest, KeysAreRestoredWithTheirKindsTangentsAndFlags) {
  ProjectWriter w;
  ChannelRecordSpec rec;
  rec.path = "Star/Transform/X Position";
  rec.flags = 0x1 | 0x4 | 0x20 | 0x40 | 0x100;
  rec.keys = {{0, 10}, {12, 20}, {30, -4}};
  rec.keys[1].outWeight = 2.5;
  rec.keys[1].inSlopeOffset = 0.25;
  rec.keys[0].kind = 6;
  rec.keys[1].kind = 4;
  rec.keys[2].kind = 1;
  w.ChannelRecord(rec);
  std::vector<Channel*> got = ReadAll(Records(w));
  ASSERT_EQ(got, std::vector<Channel*>{x_});
  std::vector<int32_t> frames;
  for (Key* k = Key_First(x_); k; k = Key_Next(k)) frames.push_back(k->frame);
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 12, 30}));
  Key* k1 = Channel_FindKey(x_, 12);
  EXPECT_EQ(k1->value, 20.0);
  EXPECT_EQ(k1->outWeight, 2.5);
  EXPECT_EQ(k1->inSlopeOffset, 0.25);
  EXPECT_EQ(k1->inWeight, 1.0);
  EXPECT_EQ(Channel_FindKey(x_, 0)->kind, KEY_BEZIER);  // the kind chunk wins
  EXPECT_EQ(k1->kind, KEY_HOLD);
  EXPECT_EQ(Channel_FindKey(x_, 30)->kind, KEY_LINEAR);
  EXPECT_TRUE(x_->flags & CHANNEL_EXTRAPOLATE);
  EXPECT_FALSE(x_->flags & CHANNEL_STATIC);
  EXPECT_EQ(xv_, -4.0);  // the last key's value was the last one stored
  // The curves were recomputed after the trailing chunks.
  EXPECT_EQ(Channel_ValueAt(x_, 20), 20.0);  // hold
  EXPECT_DOUBLE_EQ(Channel_ValueAt(x_, 40), -4 + (-24.0) * 10 / 18);  // extrapolated
}

TEST_F(ChannelRecordsTest, RecordFlagsPickTheKeyKind) {
  struct Case {
    uint32_t flags;
    int32_t kind;
  } cases[] = {{0x1 | 0x2 | 0x4, KEY_HOLD}, {0x1 | 0x4 | 0x8, KEY_LINEAR}, {0x1 | 0x8 | 0x10, KEY_SMOOTH},
               {0x1 | 0x10, KEY_BEZIER}, {0x1, KEY_BEZIER}};  // none named: the channel's default
  for (const Case& c : cases) {
    ProjectWriter w;
    w.ChannelRecord({"Star/Transform/Y Position", c.flags, 0, {{1, 1}, {5, 2}}});
    ASSERT_EQ(ReadAll(Records(w)), std::vector<Channel*>{y_});
    for (Key* k = Key_First(y_); k; k = Key_Next(k)) EXPECT_EQ(k->kind, c.kind) << c.flags;
  }
}

TEST_F(ChannelRecordsTest, PackedTimesAreTruncatedToFrames) {
  ProjectWriter w;
  w.ChannelRecord({"Star/Transform/X Position", 0x1 | 0x4 | 0x80, 0, {{2.9999999, 1}, {7.5, 2}, {-3.2, 4}}});
  ASSERT_EQ(ReadAll(Records(w)), std::vector<Channel*>{x_});
  std::vector<int32_t> frames;
  for (Key* k = Key_First(x_); k; k = Key_Next(k)) frames.push_back(k->frame);
  EXPECT_EQ(frames, (std::vector<int32_t>{-3, 3, 7}));
}

TEST_F(ChannelRecordsTest, ARecordWithoutKeysLeavesTheChannelStatic) {
  ProjectWriter w;
  w.ChannelRecord({"Star/Transform/X Position", 0x4, 0.125, {}});
  ASSERT_EQ(ReadAll(Records(w)), std::vector<Channel*>{x_});
  EXPECT_TRUE(x_->flags & CHANNEL_STATIC);
  EXPECT_EQ(xv_, 0.125);
  EXPECT_EQ(Key_First(x_), nullptr);
  EXPECT_EQ(Channel_ValueAt(x_, 100), 0.125);
}

TEST_F(ChannelRecordsTest, RelativePathsFollowTheContext) {
  ProjectWriter w;
  w.ChannelRecord({":Star/Transform/X Position", 0x5, 0, {{0, 1}, {4, 2}}});
  w.ChannelRecord({"/Y Position", 0x5, 0, {{0, 3}, {4, 4}}});
  w.ChannelRecord({":Nowhere", 0x5, 0, {{0, 3}}});   // not found: clears the context
  w.ChannelRecord({"/Y Position", 0x5, 0, {{0, 9}}});  // so this finds nothing
  w.ChannelRecord({":Moon/Transform/X Position", 0x5, 0, {{0, 5}, {2, 6}}});
  std::vector<Channel*> got = ReadAll(Records(w));
  EXPECT_EQ(got, (std::vector<Channel*>{x_, y_, nullptr, nullptr, moonX_}));
  EXPECT_EQ(Channel_FindKey(y_, 4)->value, 4.0);
  EXPECT_EQ(Channel_FindKey(y_, 0)->value, 3.0);
  EXPECT_EQ(Channel_FindKey(moonX_, 2)->value, 6.0);
}

TEST_F(ChannelRecordsTest, StateRecordsRestoreActivityAndVisibility) {
  ProjectWriter w;
  const int32_t words[4] = {5, 25, -1, 77};
  w.ChannelState(":Star", 0x4 | 0x2, words);
  w.ChannelState(":" + ChannelPathId(2), 0x2, nullptr);  // the clip's footage hidden
  w.ChannelState(":Moon", 0x4, words);                   // no visibility switch
  starBlock_.flags = 0x99;
  std::vector<Channel*> got = ReadAll(Records(w));
  EXPECT_EQ(got, (std::vector<Channel*>{star_, clip_, moon_}));
  EXPECT_EQ(starBlock_.flags, 0x99u);  // the first word stays
  EXPECT_EQ(starBlock_.firstFrame, 5);
  EXPECT_EQ(starBlock_.lastFrame, 25);
  EXPECT_EQ(starBlock_.word3, -1);
  EXPECT_EQ(starBlock_.word4, 77);
  EXPECT_EQ(moonBlock_.lastFrame, 25);
  EXPECT_EQ(g_Visible, (std::vector<std::string>{"object 0", "clip 0"}));
}

TEST_F(ChannelRecordsTest, AChannelWithoutLiveValueSkipsItsKeys) {
  Channel* group = ChannelGroup_New(nullptr, star_, "Group");
  group->range = &g_Open;
  ProjectWriter w;
  w.ChannelRecord({"Star/Group", 0x5, 0, {{0, 1}, {3, 2}}});
  w.ChannelRecord({":Star/Transform/X Position", 0x5, 0, {{0, 1}, {6, 2}}});
  std::vector<Channel*> got = ReadAll(Records(w));
  EXPECT_EQ(got, (std::vector<Channel*>{nullptr, x_}));
  EXPECT_EQ(Key_First(group), nullptr);
}

// Every prefix of a valid run of records, and every corrupted length, must
// be read without reading past the data, looping or leaking.
TEST_F(ChannelRecordsTest, TruncatedOrHostileRecordsFailCleanly) {
  ProjectWriter w;
  const int32_t words[4] = {1, 2, 3, 4};
  w.ChannelState(":Star", 0x6, words);
  ChannelRecordSpec rec{"Transform/X Position", 0x1 | 0x8 | 0x20 | 0x40 | 0x80, 0, {}};
  for (int i = 0; i < 6; ++i) rec.keys.push_back({i * 2.5, i * 1.5, 0.1, 0.2, 1.5, 0.5, 2});
  w.ChannelRecord(rec);
  w.ChannelRecord({"/Y Position", 0x4, 3.25, {}});
  std::vector<uint8_t> bytes = Records(w);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    // An exactly sized heap copy: ASan reports a read past the end.
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
    ReadAll(prefix);
  }
  // Lengths and counts replaced by hostile values.
  for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
    for (uint32_t v : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0u, 1u}) {
      std::vector<uint8_t> bad = bytes;
      bad[at] = uint8_t(v >> 24);
      bad[at + 1] = uint8_t(v >> 16);
      bad[at + 2] = uint8_t(v >> 8);
      bad[at + 3] = uint8_t(v);
      ReadAll(bad);
    }
  }
  // The records still read whole afterwards.
  EXPECT_EQ(ReadAll(bytes), (std::vector<Channel*>{star_, x_, y_}));
  EXPECT_EQ(Channel_FindKey(x_, 12)->value, 7.5);
}

TEST_F(ChannelRecordsTest, LongRecordsReadInOnePassAndScrambledOnesAreRefused) {
  ChannelRecordSpec rec{":Star/Transform/X Position", 0x1 | 0x10 | 0x20 | 0x40, 0, {}};
  const int n = 30000;
  for (int i = 0; i < n; ++i) rec.keys.push_back({double(i), i * 0.5, 0, 0, 1, 1, i % 2 ? 1 : 6});
  {
    ProjectWriter w;
    w.ChannelRecord(rec);
    ASSERT_EQ(ReadAll(Records(w)), std::vector<Channel*>{x_});
    EXPECT_EQ(List_Entries(&x_->keys), n);
    EXPECT_EQ(Channel_FindKey(x_, 77)->kind, KEY_LINEAR);
    EXPECT_EQ(Channel_FindKey(x_, 78)->kind, KEY_BEZIER);
    EXPECT_DOUBLE_EQ(Channel_ValueAt(x_, n - 1.5), (n - 1.5) * 0.5);
  }
  // The same keys backwards would make every insertion walk the whole list.
  std::reverse(rec.keys.begin(), rec.keys.end());
  rec.flags = 0x1 | 0x4;
  ProjectWriter w;
  w.ChannelRecord(rec);
  EXPECT_EQ(ReadAll(Records(w)), std::vector<Channel*>{nullptr});
  // A few keys out of order are still read.
  ProjectWriter few;
  few.ChannelRecord({":Star/Transform/X Position", 0x5, 0, {{5, 1}, {2, 2}, {9, 3}, {2, 4}}});
  ASSERT_EQ(ReadAll(Records(few)), std::vector<Channel*>{x_});
  std::vector<int32_t> frames;
  for (Key* k = Key_First(x_); k; k = Key_Next(k)) frames.push_back(k->frame);
  EXPECT_EQ(frames, (std::vector<int32_t>{2, 5, 9}));
  EXPECT_EQ(Channel_FindKey(x_, 2)->value, 4.0);
}

TEST_F(ChannelRecordsTest, ReadersRefuseNegativeLengthsAndMissingFiles) {
  Channel* context = doc_;
  EXPECT_EQ(ChannelState_Read(nullptr, 4, &context, nullptr), nullptr);
  std::vector<uint8_t> data = {'S', 't', 'a', 'r', 0, 0, 0, 0, 0};
  ZevFileInfo* f = OpenFileinMemoryZev(data.data(), int64_t(data.size()), ZEV_READ);
  EXPECT_EQ(ChannelRecord_Read(f, -5, &context, nullptr), nullptr);
  // A path longer than the record.
  EXPECT_EQ(ChannelState_Read(f, 3, &context, nullptr), nullptr);
  CloseFileZev(f);
  // A path longer than any written.
  std::vector<uint8_t> longPath(5000, 'a');
  longPath.push_back(0);
  f = OpenFileinMemoryZev(longPath.data(), int64_t(longPath.size()), ZEV_READ);
  EXPECT_EQ(ChannelRecord_Read(f, int32_t(longPath.size()), &context, nullptr), nullptr);
  CloseFileZev(f);
  EXPECT_EQ(context, doc_);
}

}  // namespace
