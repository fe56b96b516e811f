// The older, smaller frame of a few modules: ENTRYPOINT1 forwards to the
// module's own main function, which answers 1 for every selector except an
// Init whose block cannot be allocated. The host table is read from the
// record on every call; there is no module-wide pointer and no result
// mapping. These helpers hold the parts every such module shares.
#pragma once
#include <cstdint>

#include "effect_module.h"

// Describe: interface version 1/2, category, menu name, version 1.0 and,
// when the module has several entries, the entry count.
int EffectOldFrame_Describe(EffectRecord* record, const char* category, const char* menuName, int32_t entryCount);

// Init: stores the main and render entries, weight 1.0, and allocates the
// zero-filled private block of blockSize bytes. Null when the record has no
// usable host or Alloc fails; the module's Init then answers 0.
void* EffectOldFrame_Init(EffectRecord* record, EffectEntryFn mainEntry, EffectEntryFn renderEntry,
                          uint32_t blockSize);

// Free: hands the block to the host's Free; answers 1.
int EffectOldFrame_Free(EffectRecord* record);

// The render entry's body: Render (11) calls render with the record and its
// block; every selector answers 1.
typedef void (*EffectOldRenderFn)(EffectRecord* record, void* block);
int EffectOldFrame_RenderEntry(EffectRecord* record, int32_t selector, EffectOldRenderFn render);
