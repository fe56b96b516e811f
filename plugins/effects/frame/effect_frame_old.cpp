/*
 * Shared steps of the older frame's modules, reading the host through the record on each call:
 * Describe fills the record, Init stores the entries and allocates the private block, Free
 * releases it, and the render entry passes Render calls on with that block.
 */
#include "effect_frame_old.h"

int EffectOldFrame_Describe(EffectRecord* record, const char* category, const char* menuName, int32_t entryCount) {
  if (!record) return 0;
  record->interfaceMajor = EFFECT_INTERFACE_MAJOR;
  record->interfaceMinor = EFFECT_INTERFACE_MINOR;
  record->category = category;
  record->menuName = menuName;
  record->versionMajor = 1;
  record->versionMinor = 0;
  // A count of 0 or 1 leaves the record's entry count as it was.
  if (entryCount > 1) record->entryCount = entryCount;
  return 1;
}

void* EffectOldFrame_Init(EffectRecord* record, EffectEntryFn mainEntry, EffectEntryFn renderEntry,
                          uint32_t blockSize) {
  if (!record || !record->host || !record->host->Alloc) return nullptr;
  record->mainEntry = mainEntry;
  record->renderEntry = renderEntry;
  record->weight = 1.0;
  void* block = record->host->Alloc(blockSize, EFFECT_ALLOC_CLEAR);
  record->privateBlock = block;
  return block;
}

int EffectOldFrame_Free(EffectRecord* record) {
  if (!record) return 1;
  void* block = record->privateBlock;
  // The record's pointer is cleared before the host's Free runs.
  record->privateBlock = nullptr;
  if (record->host && record->host->Free) record->host->Free(block);
  return 1;
}

int EffectOldFrame_RenderEntry(EffectRecord* record, int32_t selector, EffectOldRenderFn render) {
  if (selector == EFFECT_RENDER && record && record->privateBlock && render) render(record, record->privateBlock);
  return 1;
}
