// The frame every effect module is built on: the exported main entry, the
// render entry, the mapping of the hooks' results onto the protocol's 1/0
// answer, and the private block's release. A module supplies its hooks in
// one table named gEffectModuleHooks and exports its entry with
// EFFECT_FRAME_EXPORT_ENTRY(); the frame owns no effect logic.
#pragma once
#include <atomic>
#include <cstdint>

#include "effect_module.h"

// What every hook answers; the entries answer 1 for EFFECT_OK, else 0.
enum EffectResult : int32_t {
  EFFECT_OK = 0,
  EFFECT_ABORTED = 1,
  EFFECT_NO_MEMORY = 2,
  EFFECT_NOT_AVAILABLE = 3,  // Describe: needs a host capability not offered
  EFFECT_BAD_INDEX = 4,      // a pass or entry index the module has no case for
};

typedef int32_t (*EffectHookFn)(EffectRecord* record);
typedef int32_t (*EffectBlockHookFn)(EffectRecord* record, void* block);

// A null hook acts as EffectFrame_NoOp. Describe, Init and Render always
// exist in a real module.
struct EffectHooks {
  EffectHookFn Describe;
  EffectHookFn Init;
  EffectBlockHookFn Render;
  EffectBlockHookFn FrameSetdown;
  EffectHookFn Bounds;
  EffectHookFn NeedChannels;
  EffectHookFn QueryValue;
};

// Defined by the module.
extern const EffectHooks gEffectModuleHooks;

// The host table of the latest call. Every instance of a module gets the
// same table, and concurrent Render calls store the same value, so one
// module-wide pointer serves all; it is atomic only so those stores are
// not a data race.
extern std::atomic<EffectHostTable*> gEffectHost;
inline EffectHostTable* EffectHost() { return gEffectHost.load(std::memory_order_relaxed); }

int EffectFrame_Main(EffectRecord* record, int32_t selector);
int EffectFrame_RenderEntry(EffectRecord* record, int32_t selector);
int32_t EffectFrame_Free(EffectRecord* record);
int32_t EffectFrame_NoOp(EffectRecord* record);
// The Describe step of a module with several entries: checks the record's
// entry index against count and fills the entry count, the entry's menu
// name, the category and the version.
// Grows the record's output rectangle by h columns on each side and v rows
// above and below: what a filter reaching that far adds to the picture.
int32_t EffectFrame_GrowOutput(EffectRecord* record, int32_t h, int32_t v);
int32_t EffectFrame_DescribeEntry(EffectRecord* record, const char* const* names, int32_t count, const char* category,
                                  int32_t versionMajor, int32_t versionMinor);
int32_t EffectFrame_NoOpBlock(EffectRecord* record, void* block);
inline int EffectFrame_Answer(int32_t result) { return result == EFFECT_OK ? 1 : 0; }

// Host services through the module-wide pointer; safe when the host left
// the entry empty.
void* EffectFrame_Alloc(uint32_t size, uint32_t flags);
void EffectFrame_FreeMemory(void* block);
// Nonzero when the host asks to stop.
int EffectFrame_CheckAbort();
// AddParameter with the tag pairs given as a list ended by tag 0 (at most
// 16 pairs); null when the host has no AddParameter, refuses, or the list
// is longer.
Channel* EffectFrame_AddParameter(EffectRecord* record, int32_t type, void* value, const char* name,
                                  const uintptr_t* tagPairs);

#define EFFECT_FRAME_EXPORT_ENTRY()                                        \
  EFFECT_MODULE_EXPORT int ENTRYPOINT1(EffectRecord* record, int32_t selector) { \
    return EffectFrame_Main(record, selector);                             \
  }
