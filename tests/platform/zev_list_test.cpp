#include <gtest/gtest.h>

#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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

// Blocks of a page or more start on a 64-byte line, whatever the system
// allocator hands back, and free through both calls.
TEST(MemoryTest, LargeBlocksStartOnALine) {
  const long live = LiveBlocksZev();
  std::vector<void*> blocks;
  for (size_t size : {size_t(4095), size_t(4096), size_t(4100), size_t(70000), size_t(1) << 23})
    for (uint32_t flags : {0u, uint32_t(MEMF_CLEAR)})
      for (int k = 0; k < 4; ++k) {
        // Small blocks between shift where the system allocator starts the next one.
        void* pad = AllocMemoryZev(16 * size_t(k + 1), 0);
        auto* p = static_cast<unsigned char*>(AllocMemoryZev(size, flags));
        ASSERT_NE(nullptr, p);
        if (size >= 4096) {
          EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64) << size;
        }
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16) << size;
        if (flags & MEMF_CLEAR) {
          EXPECT_EQ(0, p[0]);
          EXPECT_EQ(0, p[size - 1]);
        }
        std::memset(p, 0xab, size);  // the whole block is the caller's
        blocks.push_back(p);
        FreeMemoryZev(pad);
      }
  EXPECT_EQ(live + long(blocks.size()), LiveBlocksZev());
  // Half one by one, half in one call.
  const size_t half = blocks.size() / 2;
  for (size_t i = 0; i < half; ++i) FreeMemoryZev(blocks[i]);
  FreeMemoryBlocksZev(blocks.data() + half, blocks.size() - half);
  EXPECT_EQ(live, LiveBlocksZev());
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

// Blocks of different sizes made together, and many blocks freed in one
// call: runs of one group, blocks of their own and nulls mixed.
TEST(MemoryTest, MixedGroupsAndBatchedFrees) {
  const long before = LiveBlocksZev();
  const size_t sizes[4] = {100, 8, 0, 40};
  void* group[4] = {};
  ASSERT_EQ(1, AllocMemoryGroupZev(sizes, MEMF_CLEAR, 4, group));
  void* blocks[3] = {};
  ASSERT_EQ(1, AllocMemoryBlocksZev(24, 0, 3, blocks));
  void* own[2] = {AllocMemoryZev(16, 0), AllocMemoryZev(300, MEMF_CLEAR)};
  ASSERT_TRUE(own[0] && own[1]);
  EXPECT_EQ(before + 9, LiveBlocksZev());
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(nullptr, group[i]);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(group[i]) % 16) << "block " << i;
    auto* bytes = static_cast<unsigned char*>(group[i]);
    for (size_t b = 0; b < sizes[i]; ++b) ASSERT_EQ(0, bytes[b]) << "block " << i << " byte " << b;
    std::memset(bytes, 0xB0 + i, sizes[i]);
  }
  for (int i : {0, 1, 3})
    EXPECT_EQ(0xB0 + i, static_cast<unsigned char*>(group[i])[sizes[i] - 1]) << "block " << i << " kept its last byte";

  void* batch[] = {group[1], nullptr, own[0], blocks[0], blocks[1], group[3], own[1]};
  FreeMemoryBlocksZev(batch, sizeof batch / sizeof batch[0]);
  EXPECT_EQ(before + 3, LiveBlocksZev());
  // The blocks left of both groups are still theirs.
  EXPECT_EQ(0xB0, static_cast<unsigned char*>(group[0])[99]);
  std::memset(blocks[2], 0x5A, 24);
  std::memset(group[0], 0x33, 100);
  void* rest[] = {group[0], blocks[2], group[2]};
  FreeMemoryBlocksZev(rest, 3);
  EXPECT_EQ(before, LiveBlocksZev());
  FreeMemoryBlocksZev(nullptr, 3);
  FreeMemoryBlocksZev(rest, 0);
  EXPECT_EQ(before, LiveBlocksZev());

  SetAllocFailureZev(0);
  void* none[2] = {};
  EXPECT_EQ(0, AllocMemoryGroupZev(sizes, 0, 2, none));
  SetAllocFailureZev(-1);
  EXPECT_TRUE(!none[0] && !none[1]);
  const size_t huge[2] = {8, size_t(1) << 41};
  EXPECT_EQ(0, AllocMemoryGroupZev(huge, 0, 2, none));
  EXPECT_EQ(0, AllocMemoryGroupZev(nullptr, 0, 2, none));
  EXPECT_EQ(before, LiveBlocksZev());
}

// Blocks from a pool: cleared when asked, aligned, apart from each other,
// across several chunks; freed one by one in any order, before and after
// the pool is closed and on another thread; large ones and a null pool go
// to the heap; failure injection counts one call as one allocation.
TEST(MemoryTest, PoolBlocksAreOrdinaryBlocks) {
  const long before = LiveBlocksZev();
  ZevPool* pool = OpenPoolZev();
  ASSERT_NE(nullptr, pool);
  std::vector<unsigned char*> made;
  // Enough for several chunks.
  for (size_t i = 0; made.size() < 3 * ZEV_POOL_CHUNK_BYTES / 400; ++i) {
    const size_t size = 1 + i * 37 % 700;
    auto* b = static_cast<unsigned char*>(AllocPoolMemoryZev(pool, size, MEMF_CLEAR));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 16);
    for (size_t k = 0; k < size; ++k) ASSERT_EQ(0, b[k]) << "block " << i << " byte " << k;
    std::memset(b, int(i & 0xFF), size);
    made.push_back(b);
  }
  for (size_t i = 0; i < made.size(); ++i)
    ASSERT_EQ(int(i & 0xFF), made[i][0]) << "block " << i << " kept its bytes";
  const size_t sizes[3] = {3000, 176, 0};
  void* group[3] = {};
  ASSERT_EQ(1, AllocPoolGroupZev(pool, sizes, MEMF_CLEAR, 3, group));
  for (int i = 0; i < 2; ++i)
    for (size_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(0, static_cast<unsigned char*>(group[i])[k]);
  std::memset(group[0], 1, 3000);
  EXPECT_EQ(0, static_cast<unsigned char*>(group[1])[0]);
  void* large = AllocPoolMemoryZev(pool, ZEV_POOL_CHUNK_BYTES, 0);
  void* plain = AllocPoolMemoryZev(nullptr, 64, 0);
  ASSERT_TRUE(large && plain);
  EXPECT_EQ(before + long(made.size()) + 5, LiveBlocksZev());

  SetAllocFailureZev(0);
  EXPECT_EQ(nullptr, AllocPoolMemoryZev(pool, 8, 0));
  SetAllocFailureZev(0);
  void* none[3] = {};
  EXPECT_EQ(0, AllocPoolGroupZev(pool, sizes, 0, 3, none));
  SetAllocFailureZev(-1);

  // Every other block before the pool closes, the rest after, half of them
  // on another thread.
  for (size_t i = 0; i < made.size(); i += 2) FreeMemoryZev(made[i]);
  FreeMemoryBlocksZev(group, 3);
  ClosePoolZev(pool);
  std::thread freer([&] {
    for (size_t i = 1; i < made.size(); i += 4) FreeMemoryZev(made[i]);
  });
  freer.join();
  for (size_t i = 3; i < made.size(); i += 4) FreeMemoryZev(made[i]);
  FreeMemoryZev(large);
  FreeMemoryZev(plain);
  EXPECT_EQ(before, LiveBlocksZev());
  ClosePoolZev(nullptr);

  // A later pool takes chunks that came back and hands out clean blocks.
  ZevPool* again = OpenPoolZev();
  auto* b = static_cast<unsigned char*>(AllocPoolMemoryZev(again, 500, MEMF_CLEAR));
  ASSERT_NE(nullptr, b);
  for (size_t k = 0; k < 500; ++k) ASSERT_EQ(0, b[k]);
  ClosePoolZev(again);
  FreeMemoryZev(b);
  EXPECT_EQ(before, LiveBlocksZev());

  // The chunks that came back go to the system at the end, and a pool made
  // after that still works.
  EXPECT_GE(ReleaseKeptPoolChunksZev(), 3u);
  EXPECT_EQ(0u, ReleaseKeptPoolChunksZev());
  ZevPool* last = OpenPoolZev();
  void* c = AllocPoolMemoryZev(last, 64, 0);
  ASSERT_NE(nullptr, c);
  ClosePoolZev(last);
  FreeMemoryZev(c);
  EXPECT_EQ(1u, ReleaseKeptPoolChunksZev());
}

// Blocks are counted per thread: blocks made on one thread and freed on
// another, and blocks of a thread that is still running or has ended, all
// count.
TEST(MemoryTest, BlocksOfEveryThreadAreCounted) {
  const long before = LiveBlocksZev();
  void* made[4] = {};
  std::thread maker([&] {
    for (void*& b : made) b = AllocMemoryZev(32, 0);
  });
  maker.join();
  EXPECT_EQ(before + 4, LiveBlocksZev());
  std::thread freer([&] {
    FreeMemoryZev(made[0]);
    void* two[] = {made[1], made[2]};
    FreeMemoryBlocksZev(two, 2);
  });
  freer.join();
  EXPECT_EQ(before + 1, LiveBlocksZev());
  FreeMemoryZev(made[3]);
  EXPECT_EQ(before, LiveBlocksZev());

  // A thread that is still running.
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;
  void* blocks[3] = {};
  std::thread worker([&] {
    AllocMemoryBlocksZev(16, 0, 3, blocks);
    std::unique_lock<std::mutex> lock(m);
    stage = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return stage == 2; });
    FreeMemoryZev(blocks[1]);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage == 1; });
    EXPECT_EQ(before + 3, LiveBlocksZev());
    stage = 2;
    cv.notify_all();
  }
  worker.join();
  EXPECT_EQ(before + 2, LiveBlocksZev());
  FreeMemoryZev(blocks[0]);
  FreeMemoryZev(blocks[2]);
  EXPECT_EQ(before, LiveBlocksZev());
}

}  // namespace
