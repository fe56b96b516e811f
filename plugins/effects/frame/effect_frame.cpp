#include "effect_frame.h"

std::atomic<EffectHostTable*> gEffectHost{nullptr};

namespace {

// Every call brings the record, and the record its host table; a call
// without them has nothing to work with and fails. The table is stored only
// when it changes: band calls run on every processor at once, and a store
// of the same pointer would still pass the cache line from one to the next.
bool TakeHost(EffectRecord* record) {
  if (!record || !record->host) return false;
  if (gEffectHost.load(std::memory_order_relaxed) != record->host)
    gEffectHost.store(record->host, std::memory_order_relaxed);
  return true;
}

int32_t Call(EffectHookFn hook, EffectRecord* record) { return hook ? hook(record) : EFFECT_OK; }

int32_t CallBlock(EffectBlockHookFn hook, EffectRecord* record) {
  return hook ? hook(record, record->privateBlock) : EFFECT_OK;
}

}  // namespace

int EffectFrame_Main(EffectRecord* record, int32_t selector) {
  if (!TakeHost(record)) return 0;
  const EffectHooks& hooks = gEffectModuleHooks;
  switch (selector) {
    case EFFECT_DESCRIBE:
      record->interfaceMajor = EFFECT_INTERFACE_MAJOR;
      record->interfaceMinor = EFFECT_INTERFACE_MINOR;
      return EffectFrame_Answer(Call(hooks.Describe, record));
    case EFFECT_INIT:
      record->mainEntry = EffectFrame_Main;
      record->renderEntry = EffectFrame_RenderEntry;
      return EffectFrame_Answer(Call(hooks.Init, record));
    case EFFECT_FREE:
      return EffectFrame_Answer(EffectFrame_Free(record));
    default:
      return 1;
  }
}

int EffectFrame_RenderEntry(EffectRecord* record, int32_t selector) {
  if (!TakeHost(record)) return 0;
  const EffectHooks& hooks = gEffectModuleHooks;
  switch (selector) {
    case EFFECT_RENDER:
      return EffectFrame_Answer(CallBlock(hooks.Render, record));
    case EFFECT_FRAME_SETDOWN:
      return EffectFrame_Answer(CallBlock(hooks.FrameSetdown, record));
    case EFFECT_BOUNDS:
      return EffectFrame_Answer(Call(hooks.Bounds, record));
    case EFFECT_QUERY:
      // A query without a value to answer into has nothing to be done.
      if (!record->queryValue) return 1;
      if (record->queryCode == EFFECT_QUERY_GBUFFERS) return EffectFrame_Answer(Call(hooks.NeedChannels, record));
      if (record->queryCode == EFFECT_QUERY_VALUE) return EffectFrame_Answer(Call(hooks.QueryValue, record));
      return 1;
    default:
      return 1;
  }
}

int32_t EffectFrame_Free(EffectRecord* record) {
  void* block = record->privateBlock;
  record->privateBlock = nullptr;
  EffectFrame_FreeMemory(block);
  return EFFECT_OK;
}

int32_t EffectFrame_NoOp(EffectRecord*) { return EFFECT_OK; }
int32_t EffectFrame_NoOpBlock(EffectRecord*, void*) { return EFFECT_OK; }

void* EffectFrame_Alloc(uint32_t size, uint32_t flags) {
  EffectHostTable* host = EffectHost();
  return host && host->Alloc ? host->Alloc(size, flags) : nullptr;
}

void EffectFrame_FreeMemory(void* block) {
  EffectHostTable* host = EffectHost();
  if (host && host->Free) host->Free(block);
}

int EffectFrame_CheckAbort() {
  EffectHostTable* host = EffectHost();
  return host && host->CheckAbort ? host->CheckAbort() : 0;
}

Channel* EffectFrame_AddParameter(EffectRecord* record, int32_t type, void* value, const char* name,
                                  const uintptr_t* p) {
  EffectHostTable* host = EffectHost();
  if (!host || !host->AddParameter) return nullptr;
  // The host reads pairs through "...", so the list is spelled out pair by
  // pair; a list longer than the frame passes on is refused, not cut short.
  constexpr int kMaxPairs = 16;
  uintptr_t t[2 * kMaxPairs + 1] = {};
  int n = 0;
  while (p && p[0] != 0) {
    if (n == 2 * kMaxPairs) return nullptr;
    t[n] = p[0];
    t[n + 1] = p[1];
    n += 2;
    p += 2;
  }
  return host->AddParameter(record, type, value, name, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                            t[10], t[11], t[12], t[13], t[14], t[15], t[16], t[17], t[18], t[19], t[20], t[21],
                            t[22], t[23], t[24], t[25], t[26], t[27], t[28], t[29], t[30], t[31], t[32]);
}

int32_t EffectFrame_DescribeEntry(EffectRecord* record, const char* const* names, int32_t count, const char* category,
                                  int32_t versionMajor, int32_t versionMinor) {
  int32_t index = record->entryIndex;
  if (index < 0 || index >= count) return EFFECT_BAD_INDEX;
  record->entryCount = count;
  record->menuName = names[index];
  record->category = category;
  record->versionMajor = versionMajor;
  record->versionMinor = versionMinor;
  return EFFECT_OK;
}

int32_t EffectFrame_GrowOutput(EffectRecord* record, int32_t h, int32_t v) {
  ZevRect& o = record->outputRect;
  o.x -= h;
  o.width += 2 * h;
  o.y -= v;
  o.height += 2 * v;
  return EFFECT_OK;
}
