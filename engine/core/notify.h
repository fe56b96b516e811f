// Change notification: whoever changes something posts ChangeFlags bits;
// whoever finishes a larger operation dispatches the collected bits to the
// registered listeners. Posting can be suspended for a batch (a project load,
// a document close), and posts made while suspended are dropped, not kept.
//
// Everything here runs on the caller's thread; MPForkZev workers never post.
#pragma once
#include <cstdint>

#include "zev_layout.h"
#include "zev_list.h"

typedef uint32_t ChangeFlags;
enum : ChangeFlags {
  CHANGE_SELECTION = 0x1,          // current object or selection changed
  CHANGE_FULL_FRAME = 0x2,         // full frame update
  CHANGE_TIME = 0x4,               // time changed
  CHANGE_PANEL_8 = 0x8,            // effect panel notice
  CHANGE_DRAW_MODE = 0x10,         // draw mode changed
  CHANGE_PIPELINE = 0x40,          // colour source or pixel pipeline changed
  CHANGE_BRUSH_TIPS = 0x80,        // brush tips changed
  CHANGE_PANEL_100 = 0x100,        // effect panel notice
  CHANGE_PANEL_400 = 0x400,        // effect panel notice
  CHANGE_OBJECT_EDITED = 0x2000,   // an object was edited (incremental re-render)
  CHANGE_OUTLINES = 0x4000,        // outlines changed
  CHANGE_RERENDER = 0x8000,        // full re-render without reloading footage
  CHANGE_STRUCTURE = 0x10000,      // frame ranges or object structure changed
  CHANGE_DOCUMENT_CLOSED = 0x40000, // the current document was closed
  CHANGE_UNDO_LISTS = 0x100000,    // undo or redo lists changed
  CHANGE_ALL = 0xFFFFFFFFu,
};

typedef void (*ListenerFn)(ChangeFlags flags, void* arg);

// One registered listener, allocated zero-filled in the engine's heap.
struct Listener {
  MinNode node;
  int32_t priority;   // higher is called first
  int32_t muteCount;  // nonzero: skipped (unless it is the exclusive listener)
  ListenerFn fn;
  void* arg;
};
ZEV_LAYOUT(Listener, priority, 8, 16);
ZEV_LAYOUT(Listener, muteCount, 12, 20);
ZEV_LAYOUT(Listener, fn, 16, 24);
ZEV_LAYOUT(Listener, arg, 20, 32);
ZEV_SIZE(Listener, 24, 40);

// pending |= flags, unless notification is suspended (then the flags are lost).
void Notify_Post(ChangeFlags flags);
// Takes and clears the pending set and hands it to the listeners in list
// order (only to the exclusive listener when one is set; otherwise to every
// listener whose mute count is 0). Nothing happens when nothing is pending.
// Flags posted by a callback wait for the next dispatch; a callback may
// itself dispatch.
void Notify_Dispatch();
// Inserted before the first listener of strictly lower priority. Null when
// fn is null or memory is exhausted.
Listener* Notify_AddListener(ListenerFn fn, void* arg, int32_t priority);
// Frees every listener and forgets the exclusive one (engine stop).
void Notify_FreeListeners();
// Suspension nests; suspending also clears what was pending. Resuming
// dispatches nothing.
void Notify_Suspend();
void Notify_Resume();
void Listener_Mute(Listener* listener);
void Listener_Unmute(Listener* listener);
void Notify_SetExclusive(Listener* listener);

// The pending set and the suspension depth, for checks and tests.
ChangeFlags Notify_Pending();
int32_t Notify_SuspendCount();
