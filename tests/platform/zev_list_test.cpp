#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zev_list.h"
#include "zev_memory.h"

namespace {

struct Item {
  Node node;
  int value;
};

std::vector<int> Values(const List& list) {
  std::vector<int> out;
  for (Node* n = list.head; n->succ; n = n->succ) out.push_back(reinterpret_cast<Item*>(n)->value);
  return out;
}

Item* NewItem(int value) {
  auto* item = static_cast<Item*>(AllocMemoryZev(sizeof(Item), MEMF_CLEAR));
  item->value = value;
  return item;
}

TEST(ListTest, AddInsertRemoveKeepOrder) {
  List list;
  NewList(&list);
  EXPECT_TRUE(List_Empty(&list));
  EXPECT_EQ(nullptr, RemHead(&list));
  EXPECT_EQ(nullptr, RemTail(&list));
  Item* a = NewItem(1);
  Item* b = NewItem(2);
  Item* c = NewItem(3);
  Item* d = NewItem(4);
  AddTail(&list, &b->node);
  AddHead(&list, &a->node);
  AddTail(&list, &d->node);
  Insert(&list, &c->node, &b->node);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Values(list));
  EXPECT_EQ(4, List_Entries(&list));
  EXPECT_EQ(&c->node, List_Entry(&list, 2));
  EXPECT_EQ(nullptr, List_Entry(&list, 4));
  EXPECT_EQ(nullptr, List_Entry(&list, -1));

  Remove(&b->node);
  EXPECT_EQ((std::vector<int>{1, 3, 4}), Values(list));
  InsertBefore(&b->node, &a->node);
  EXPECT_EQ((std::vector<int>{2, 1, 3, 4}), Values(list));
  Insert(&list, &b->node == RemHead(&list) ? &b->node : nullptr, nullptr);
  EXPECT_EQ((std::vector<int>{2, 1, 3, 4}), Values(list));
  EXPECT_EQ(&d->node, RemTail(&list));
  FreeMemoryZev(d);
  EXPECT_FALSE(List_Empty(&list));
  Free_List(&list);
  EXPECT_TRUE(List_Empty(&list));
  EXPECT_EQ(0, List_Entries(&list));
}

TEST(ListTest, NamesAreOwnedCopiesFoundWithoutCase) {
  long before = LiveBlocksZev();
  List list;
  NewList(&list);
  Item* a = NewItem(1);
  char name[] = "Targa";
  ASSERT_EQ(1, AddName(&a->node, name));
  name[0] = 'X';
  EXPECT_STREQ("Targa", a->node.name);
  AddTail(&list, &a->node);
  EXPECT_EQ(&a->node, FindName(&list, "TARGA"));
  EXPECT_EQ(nullptr, FindName(&list, "Targ"));
  ASSERT_EQ(1, AddName(&a->node, "GIF"));
  EXPECT_STREQ("GIF", a->node.name);
  Free_List(&list);
  EXPECT_EQ(before, LiveBlocksZev());
}

TEST(MemoryTest, ZeroFillAndInjectedFailure) {
  auto* p = static_cast<unsigned char*>(AllocMemoryZev(64, MEMF_CLEAR));
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(0, p[i]);
  FreeMemoryZev(p);
  FreeMemoryZev(nullptr);
  SetAllocFailureZev(1);
  void* first = AllocMemoryZev(8, 0);
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, AllocMemoryZev(8, 0));
  void* third = AllocMemoryZev(8, 0);
  EXPECT_NE(nullptr, third);
  FreeMemoryZev(first);
  FreeMemoryZev(third);
  SetAllocFailureZev(-1);
  EXPECT_EQ(nullptr, AllocMemoryZev(size_t(1) << 50, 0));
  EXPECT_GT(AvailableMemoryZev(0), 0u);
}

TEST(MemoryTest, BlocksMadeTogetherAreFreedOneByOneInAnyOrder) {
  const long before = LiveBlocksZev();
  void* blocks[5] = {};
  ASSERT_EQ(1, AllocMemoryBlocksZev(40, MEMF_CLEAR, 5, blocks));
  EXPECT_EQ(before + 5, LiveBlocksZev());
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(nullptr, blocks[i]);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(blocks[i]) % 16) << "block " << i;
    auto* bytes = static_cast<unsigned char*>(blocks[i]);
    for (int b = 0; b < 40; ++b) EXPECT_EQ(0, bytes[b]);
    // Each block holds its own bytes: filling one leaves the next alone.
    std::memset(bytes, 0xA0 + i, 40);
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(0xA0 + i, static_cast<unsigned char*>(blocks[i])[39]) << "block " << i << " kept its last byte";
  for (int i : {3, 0, 4}) FreeMemoryZev(blocks[i]);
  EXPECT_EQ(before + 2, LiveBlocksZev());
  EXPECT_EQ(0xA1, static_cast<unsigned char*>(blocks[1])[0]) << "the live blocks stay usable";
  FreeMemoryZev(blocks[1]);
  FreeMemoryZev(blocks[2]);
  EXPECT_EQ(before, LiveBlocksZev());

  // One allocation as failure injection counts, all or nothing.
  SetAllocFailureZev(0);
  void* none[3] = {};
  EXPECT_EQ(0, AllocMemoryBlocksZev(8, 0, 3, none));
  SetAllocFailureZev(-1);
  for (void* b : none) EXPECT_EQ(nullptr, b);
  EXPECT_EQ(before, LiveBlocksZev());
  EXPECT_EQ(0, AllocMemoryBlocksZev(8, 0, 0, none));
  EXPECT_EQ(0, AllocMemoryBlocksZev(size_t(1) << 39, 0, 4, none));
}

}  // namespace
