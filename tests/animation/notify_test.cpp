/*
 * Tests for the notifier, where flags posted by Notify_Post are merged until Notify_Dispatch hands
 * them to listeners in one call. Each test registers callbacks, posts flags, dispatches and then
 * checks the calls recorded in g_Calls. Record tags each call with the C string given as the
 * listener's argument. The fixture's Reset clears listeners, suspension, pending flags and g_Calls
 * before and after each test, so no state carries over between tests.
 */
#include "notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zev_memory.h"

namespace {

struct Call {
  std::string who;
  ChangeFlags flags;
};
// Shared by every callback in this file. Reset empties it and so do the tests between phases, so
// Order only shows calls from the phase under check.
std::vector<Call> g_Calls;

// The argument must be a NUL-terminated string. Listeners added with a null argument use the other
// callbacks, which never cast it.
void Record(ChangeFlags flags, void* arg) { g_Calls.push_back({static_cast<const char*>(arg), flags}); }

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The order matters: listeners are freed first, so the Dispatch below can only drop leftover
  // flags and never reaches a callback.
  static void Reset() {
    Notify_FreeListeners();
    while (Notify_SuspendCount() > 0) Notify_Resume();
    Notify_Dispatch();  // nobody listens: just clears what is pending
    g_Calls.clear();
  }
  static std::vector<std::string> Order() {
    std::vector<std::string> who;
    for (const Call& c : g_Calls) who.push_back(c.who);
    return who;
  }
};

TEST_F(NotifyTest, DispatchHandsThePendingFlagsOnceAndClearsThem) {
  ASSERT_NE(Notify_AddListener(Record, (void*)"a", 0), nullptr);
  Notify_Post(0x4);
  Notify_Post(0x10000);
  // Posts OR together: 0x4 | 0x10000 gives 0x10004.
  EXPECT_EQ(Notify_Pending(), 0x10004u);
  Notify_Dispatch();
  ASSERT_EQ(g_Calls.size(), 1u);
  EXPECT_EQ(g_Calls[0].flags, 0x10004u);
  EXPECT_EQ(Notify_Pending(), 0u);
  Notify_Dispatch();  // nothing pending: nobody is called
  EXPECT_EQ(g_Calls.size(), 1u);
}

TEST_F(NotifyTest, ListenersRunByPriorityThenInTheOrderAdded) {
  Notify_AddListener(Record, (void*)"first0", 0);
  Notify_AddListener(Record, (void*)"second0", 0);
  Notify_AddListener(Record, (void*)"high10", 10);
  Notify_AddListener(Record, (void*)"low-10", -10);
  Notify_AddListener(Record, (void*)"mid5", 5);
  Notify_AddListener(Record, (void*)"third0", 0);
  Notify_Post(1);
  Notify_Dispatch();
  // Higher priority runs first, so the order goes 10, 5, then the three at 0 in the order they
  // were added, then -10.
  EXPECT_EQ(Order(), (std::vector<std::string>{"high10", "mid5", "first0", "second0", "third0", "low-10"}));
}

TEST_F(NotifyTest, MutedListenersAreSkippedUnlessExclusive) {
  Listener* a = Notify_AddListener(Record, (void*)"a", 0);
  Listener* b = Notify_AddListener(Record, (void*)"b", 0);
  // Mutes are counted, so two mutes need two unmutes before a is called again.
  Listener_Mute(a);
  Listener_Mute(a);
  Notify_Post(2);
  Notify_Dispatch();
  EXPECT_EQ(Order(), (std::vector<std::string>{"b"}));

  g_Calls.clear();
  Listener_Unmute(a);  // still muted once
  Notify_Post(2);
  Notify_Dispatch();
  EXPECT_EQ(Order(), (std::vector<std::string>{"b"}));

  g_Calls.clear();
  Notify_SetExclusive(a);  // the exclusive listener's mute count is not looked at
  Notify_Post(2);
  Notify_Dispatch();
  EXPECT_EQ(Order(), (std::vector<std::string>{"a"}));

  g_Calls.clear();
  // Passing nullptr ends exclusive mode and brings back the usual walk over all listeners.
  Notify_SetExclusive(nullptr);
  Listener_Unmute(a);
  Listener_Unmute(a);  // an extra unmute must not mute it again
  // Null listeners are accepted, and muting or unmuting one changes no listener.
  Listener_Mute(nullptr);
  Listener_Unmute(nullptr);
  Notify_Post(2);
  Notify_Dispatch();
  EXPECT_EQ(Order(), (std::vector<std::string>{"a", "b"}));
  (void)b;
}

// Suspensions nest, and flags posted while suspended are discarded, not held. 0x2, 0x4 and 0x8 all
// fall inside a suspension, so the final Dispatch finds nothing and calls nobody.
TEST_F(NotifyTest, PostsWhileSuspendedAreLostAndSuspendingClearsPending) {
  Notify_AddListener(Record, (void*)"a", 0);
  Notify_Post(0x1);
  Notify_Suspend();  // drops what was pending
  EXPECT_EQ(Notify_Pending(), 0u);
  Notify_Post(0x2);
  Notify_Suspend();
  Notify_Post(0x4);
  Notify_Resume();
  Notify_Post(0x8);  // still suspended once
  Notify_Resume();
  Notify_Dispatch();
  EXPECT_TRUE(g_Calls.empty());

  Notify_Resume();  // unmatched: must not leave the notifier suspended for good
  EXPECT_EQ(Notify_SuspendCount(), 0);
  Notify_Post(0x10);
  Notify_Dispatch();
  ASSERT_EQ(g_Calls.size(), 1u);
  EXPECT_EQ(g_Calls[0].flags, 0x10u);
}

// It posts again only when bit 1 is set. The 0x100 delivery therefore posts nothing, and the test
// stays at two dispatches.
void PostAgain(ChangeFlags flags, void*) {
  g_Calls.push_back({"again", flags});
  if (flags & 1) Notify_Post(0x100);
}

TEST_F(NotifyTest, FlagsPostedByACallbackWaitForTheNextDispatch) {
  Notify_AddListener(PostAgain, nullptr, 5);
  Notify_AddListener(Record, (void*)"b", 0);
  Notify_Post(1);
  Notify_Dispatch();
  ASSERT_EQ(g_Calls.size(), 2u);
  EXPECT_EQ(g_Calls[1].flags, 1u);  // b sees the taken set only
  // The flags posted during the callback stay pending after Dispatch returns.
  EXPECT_EQ(Notify_Pending(), 0x100u);
  Notify_Dispatch();
  // The second dispatch delivers 0x100 to both listeners, in priority order.
  ASSERT_EQ(g_Calls.size(), 4u);
  EXPECT_EQ(g_Calls[2].flags, 0x100u);
  EXPECT_EQ(g_Calls[3].flags, 0x100u);
}

// It dispatches again only for bit 1, so the inner dispatch, which carries 0x200, does not
// recurse.
void DispatchInside(ChangeFlags flags, void*) {
  g_Calls.push_back({"outer", flags});
  if (flags & 1) {
    Notify_Post(0x200);
    Notify_Dispatch();
  }
}

TEST_F(NotifyTest, ACallbackMayDispatchAgain) {
  Notify_AddListener(DispatchInside, nullptr, 5);
  Notify_AddListener(Record, (void*)"b", 0);
  Notify_Post(1);
  Notify_Dispatch();
  // outer(1) -> [outer(0x200), b(0x200)] -> b(1)
  ASSERT_EQ(g_Calls.size(), 4u);
  // The outer call runs first with 1. The nested dispatch then runs both listeners with 0x200, and
  // the outer walk goes on to b with the original 1.
  EXPECT_EQ(g_Calls[0].flags, 1u);
  EXPECT_EQ(g_Calls[1].who, "outer");
  EXPECT_EQ(g_Calls[1].flags, 0x200u);
  EXPECT_EQ(g_Calls[2].who, "b");
  EXPECT_EQ(g_Calls[2].flags, 0x200u);
  EXPECT_EQ(g_Calls[3].who, "b");
  EXPECT_EQ(g_Calls[3].flags, 1u);
}

// It frees every listener, itself included, while the dispatch is still walking the list.
void FreeAllInside(ChangeFlags flags, void*) {
  g_Calls.push_back({"free", flags});
  Notify_FreeListeners();
}

TEST_F(NotifyTest, FreeingEveryListenerFromACallbackEndsTheDispatch) {
  Notify_AddListener(FreeAllInside, nullptr, 5);
  Notify_AddListener(Record, (void*)"b", 0);
  Notify_Post(1);
  Notify_Dispatch();  // under ASan a walk over freed listeners would fail here
  EXPECT_EQ(Order(), (std::vector<std::string>{"free"}));
}

// LiveBlocksZev counts live blocks in the engine heap, and each added listener accounts for
// exactly one.
TEST_F(NotifyTest, ListenersLiveInTheEngineHeapAndAreAllFreed) {
  long before = LiveBlocksZev();
  for (int i = 0; i < 5; ++i) ASSERT_NE(Notify_AddListener(Record, (void*)"x", i), nullptr);
  EXPECT_EQ(LiveBlocksZev(), before + 5);
  Notify_FreeListeners();
  EXPECT_EQ(LiveBlocksZev(), before);

  // With SetAllocFailureZev(0) in force, adding fails and returns nullptr. The value -1 is set
  // back before the next check.
  SetAllocFailureZev(0);
  EXPECT_EQ(Notify_AddListener(Record, (void*)"x", 0), nullptr);
  SetAllocFailureZev(-1);
  // A null callback is refused with nullptr.
  EXPECT_EQ(Notify_AddListener(nullptr, nullptr, 0), nullptr);
}

}  // namespace
