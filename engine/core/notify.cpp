#include "notify.h"

#include "zev_memory.h"

namespace {

struct NotifyState {
  List listeners;
  bool listInitialised = false;
  ChangeFlags pending = 0;
  int32_t suspendCount = 0;
  Listener* exclusive = nullptr;
  // Bumped whenever listeners are freed, so that a dispatch in progress
  // stops instead of walking freed records.
  uint32_t generation = 0;
};

NotifyState g_Notify;

List* Listeners() {
  if (!g_Notify.listInitialised) {
    NewList(&g_Notify.listeners);
    g_Notify.listInitialised = true;
  }
  return &g_Notify.listeners;
}

Listener* FirstListener() {
  Node* n = Listeners()->head;
  return n->succ ? reinterpret_cast<Listener*>(n) : nullptr;
}

Listener* NextListener(Listener* l) {
  MinNode* n = l->node.succ;
  return n && n->succ ? reinterpret_cast<Listener*>(n) : nullptr;
}

}  // namespace

void Notify_Post(ChangeFlags flags) {
  if (g_Notify.suspendCount != 0) return;
  g_Notify.pending |= flags;
}

void Notify_Dispatch() {
  if (g_Notify.pending == 0) return;
  ChangeFlags flags = g_Notify.pending;
  g_Notify.pending = 0;
  uint32_t generation = g_Notify.generation;
  if (Listener* only = g_Notify.exclusive) {
    if (only->fn) only->fn(flags, only->arg);
    return;
  }
  for (Listener* l = FirstListener(); l;) {
    if (l->muteCount == 0 && l->fn) l->fn(flags, l->arg);
    // A callback may have freed every listener (engine stop); stop then.
    if (generation != g_Notify.generation) return;
    l = NextListener(l);
  }
}

Listener* Notify_AddListener(ListenerFn fn, void* arg, int32_t priority) {
  if (!fn) return nullptr;
  auto* l = static_cast<Listener*>(AllocMemoryZev(sizeof(Listener), MEMF_CLEAR));
  if (!l) return nullptr;
  l->priority = priority;
  l->fn = fn;
  l->arg = arg;
  Listener* before = FirstListener();
  while (before && before->priority >= priority) before = NextListener(before);
  if (before)
    InsertBefore(reinterpret_cast<Node*>(&l->node), reinterpret_cast<Node*>(&before->node));
  else
    AddTail(Listeners(), reinterpret_cast<Node*>(&l->node));
  return l;
}

void Notify_FreeListeners() {
  List* list = Listeners();
  while (Node* n = RemHead(list)) FreeMemoryZev(n);
  g_Notify.exclusive = nullptr;
  ++g_Notify.generation;
}

void Notify_Suspend() {
  ++g_Notify.suspendCount;
  g_Notify.pending = 0;
}

void Notify_Resume() {
  // An unmatched resume must not leave a negative count, which would drop
  // every later post.
  if (g_Notify.suspendCount > 0) --g_Notify.suspendCount;
}

void Listener_Mute(Listener* listener) {
  if (listener) ++listener->muteCount;
}

void Listener_Unmute(Listener* listener) {
  // Never below 0: a negative count would mute the listener for good.
  if (listener && listener->muteCount > 0) --listener->muteCount;
}

void Notify_SetExclusive(Listener* listener) { g_Notify.exclusive = listener; }

ChangeFlags Notify_Pending() { return g_Notify.pending; }
int32_t Notify_SuspendCount() { return g_Notify.suspendCount; }
