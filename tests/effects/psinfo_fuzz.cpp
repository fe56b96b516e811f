// psinfo.ini text against a registry holding two Photoshop filters.
#include <cstddef>
#include <cstdint>

#include "effect_registry.h"

namespace {

// Makes a zeroed Photoshop entry with an empty params list; if either allocation fails both are
// freed, and an entry the registry rejects is freed here.
void AddFilter(EffectScanContext* context, const char* category, const char* name) {
  auto* e = static_cast<EffectEntry*>(AllocMemoryZev(sizeof(EffectEntry), MEMF_CLEAR));
  auto* ps = static_cast<PsFilterInfo*>(AllocMemoryZev(sizeof(PsFilterInfo), MEMF_CLEAR));
  if (!e || !ps) {
    FreeMemoryZev(e);
    FreeMemoryZev(ps);
    return;
  }
  NewList(&ps->params);
  e->kind = EFFECT_KIND_PS;
  e->kindRecord = ps;
  if (!EffectRegistry_AddEntry(context, e, category, name)) EffectEntry_Free(e);
}

}  // namespace

// Each input gets a fresh list holding two filters under menu 97; after the text is read, the list
// is freed and menu 97 cleared so nothing carries over between runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  List list;
  NewList(&list);
  EffectScanContext context;
  EffectScan_InitContext(&context, &list);
  context.menuId = 97;
  AddFilter(&context, "Stylize", "PS Emboss");
  AddFilter(&context, "Distort", "PS Twirl");
  PsInfo_ReadText(&list, reinterpret_cast<const char*>(data), size);
  EffectRegistry_FreeList(&list);
  ClearMenuZev(97);
  return 0;
}
