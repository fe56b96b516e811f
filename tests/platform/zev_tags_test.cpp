/*
 * Checks walking tag lists: lookups and NextTagItem skip TAG_IGNORE items and the item a TAG_SKIP
 * passes over, follow TAG_MORE into another array, and stop at TAG_DONE or on a loop;
 * CloneTagItems copies the chain into one flat list.
 */
#include <gtest/gtest.h>

#include "zev_tags.h"

namespace {

TEST(TagsTest, FindFollowsMoreAndSkipsIgnoredItems) {
  TagItem tail[] = {{0x3002, 480}, {TAG_DONE, 0}};
  // TAG_SKIP with 1 passes over {0x3002, 1}, and TAG_MORE jumps to tail, so {0x3002, 2} is never
  // read and 0x3002 is found as 480.
  TagItem list[] = {{TAG_IGNORE, 0x3002}, {0x3001, 640}, {TAG_SKIP, 1}, {0x3002, 1},
                    {TAG_MORE, reinterpret_cast<uintptr_t>(tail)}, {0x3002, 2}};
  EXPECT_EQ(640u, FindTagItem(0x3001, list)->value);
  EXPECT_EQ(480u, FindTagItem(0x3002, list)->value);
  EXPECT_EQ(nullptr, FindTagItem(0x3003, list));
  EXPECT_EQ(7u, GetTagData(0x3003, 7, list));
  EXPECT_EQ(nullptr, FindTagItem(0x3001, nullptr));

  const TagItem* cursor = list;
  int seen = 0;
  while (NextTagItem(&cursor)) ++seen;
  // Only 0x3001 and tail's 0x3002 are counted.
  EXPECT_EQ(2, seen);
}

TEST(TagsTest, CloneIsFlat) {
  TagItem tail[] = {{0x11000, 5}, {TAG_DONE, 0}};
  TagItem list[] = {{0x11001, 1}, {TAG_IGNORE, 0}, {TAG_MORE, reinterpret_cast<uintptr_t>(tail)}};
  TagItem* copy = CloneTagItems(list);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(0x11001u, copy[0].tag);
  EXPECT_EQ(0x11000u, copy[1].tag);
  EXPECT_EQ(5u, copy[1].value);
  EXPECT_EQ(unsigned(TAG_DONE), copy[2].tag);
  FreeTagItems(copy);
}

TEST(TagsTest, ChainedCycleEnds) {
  TagItem a[2], b[2];
  a[0] = {TAG_MORE, reinterpret_cast<uintptr_t>(b)};
  b[0] = {TAG_MORE, reinterpret_cast<uintptr_t>(a)};
  EXPECT_EQ(nullptr, FindTagItem(0x20000, a));
}

}  // namespace
