#include "effect_registry.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fx_adapter.h"
#include "utilities.h"

namespace {

List g_Registry;
// Entries one module may offer; a larger count is cut here.
constexpr int32_t kMaxEntries = 4096;
bool g_RegistryReady = false;

// A property key or kind as the multi-character constant of its text.
constexpr uint32_t Key4(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

void FreePsInfo(PsFilterInfo* info) {
  if (!info) return;
  while (Node* n = RemHead(&info->params)) {
    auto* p = reinterpret_cast<PsParamInfo*>(n);
    FreeMemoryZev(p->label);
    FreeMemoryZev(p->cycleLabels);
    FreeMemoryZev(p);
  }
  FreeMemoryZev(info);
}

PsFilterInfo* NewPsInfo() {
  auto* info = static_cast<PsFilterInfo*>(AllocMemoryZev(sizeof(PsFilterInfo), MEMF_CLEAR));
  if (!info) return nullptr;
  NewList(&info->params);
  return info;
}

void DefaultFilterCases(PsFilterInfo* info) {
  info->filterCases[0] = info->filterCases[1] = info->filterCases[2] = 0x01010000u;
}

EffectEntry* NewEntry() { return static_cast<EffectEntry*>(AllocMemoryZev(sizeof(EffectEntry), MEMF_CLEAR)); }

// A length-prefixed string within [p, end): at most the bytes there are.
std::string PString(const uint8_t* p, const uint8_t* end) {
  if (p >= end) return std::string();
  size_t n = p[0];
  size_t avail = size_t(end - p - 1);
  if (n > avail) n = avail;
  std::string s(reinterpret_cast<const char*>(p + 1), n);
  s.resize(std::strlen(s.c_str()));
  return s;
}

}  // namespace

List* EffectRegistry_List() {
  if (!g_RegistryReady) {
    NewList(&g_Registry);
    g_RegistryReady = true;
  }
  return &g_Registry;
}

void EffectScan_InitContext(EffectScanContext* context, List* registry) {
  std::memset(context, 0, sizeof *context);
  context->registry = registry;
  context->menuId = EFFECTS_MENU_ID;
  context->command = EFFECTS_MENU_COMMAND;
}

int EffectRegistry_Contains(const List* list, const char* category, const char* name) {
  if (!list || !category || !name) return 0;
  for (Node* n = list->head; n->succ; n = n->succ) {
    auto* e = reinterpret_cast<EffectEntry*>(n);
    if (e->category && e->name && strcasecmp(e->category, category) == 0 && strcasecmp(e->name, name) == 0) return 1;
  }
  return 0;
}

EffectEntry* EffectRegistry_Find(const List* list, const char* category, const char* name) {
  if (!list || !category || !name) return nullptr;
  const size_t n = std::strlen(name);
  for (Node* node = list->head; node->succ; node = node->succ) {
    auto* e = reinterpret_cast<EffectEntry*>(node);
    if (!e->category || !e->name || strcasecmp(e->category, category) != 0) continue;
    if (strcasecmp(e->name, name) == 0) return e;
    if (std::strlen(e->name) == n + 3 && strncasecmp(e->name, name, n) == 0 && std::strcmp(e->name + n, "...") == 0)
      return e;
  }
  if (strcasecmp(category, "Hexaform Filters") == 0) {
    static const char* const kMap[][2] = {{"Hexaform Fog", "3D Fog"},
                                          {"Hexaform Depth of Field", "3D Depth of Field"},
                                          {"Hexaform Glow", "3D Glow"},
                                          {"Hexaform Lens Flare", "3D Lens Flare"}};
    const char* mapped = name;
    for (const auto& m : kMap) {
      size_t k = std::strlen(m[0]);
      if (strcasecmp(name, m[0]) == 0 || (n == k + 3 && strncasecmp(name, m[0], k) == 0 && std::strcmp(name + k, "...") == 0))
        mapped = m[1];
    }
    return EffectRegistry_Find(list, "3D Post", mapped);
  }
  return nullptr;
}

void EffectRegistry_ShowProgress(EffectEntry* entry, EffectScanContext* context) {
  // No drawing target exists in this engine; the text is only built.
  if (!entry || !context || !context->target) return;
  char text[512];
  std::snprintf(text, sizeof text, "%s/%s", entry->category, entry->name);
}

int EffectRegistry_AddEntry(EffectScanContext* context, EffectEntry* entry, const char* category, const char* name) {
  if (!context || !entry || !category || !name) return 0;
  ZevMenu* sub = FindSubMenuZev(context->menuId, category);
  if (!sub) sub = InsertSubMenuZev(context->menuId, category);
  if (!sub) return 0;
  ZevMenu* item = InsertMenuItemZev(sub, name, context->command);
  if (!item) return 0;
  if (context->path) {
    FreeFileSpecZev(entry->load.spec);
    entry->load.spec = MakeFileSpecZev(context->path);
  }
  entry->category = sub->node.name;
  entry->name = item->node.name;
  entry->menuItem = item;
  AddTail(context->registry, &entry->node);
  item->userData = entry;
  return 1;
}

void EffectEntry_Free(EffectEntry* e) {
  if (!e) return;
  if (e->kindRecord) {
    if (e->kind == EFFECT_KIND_PS)
      FreePsInfo(static_cast<PsFilterInfo*>(e->kindRecord));
    else
      FreeMemoryZev(e->kindRecord);
  }
  FreeMemoryZev(e->displayName);
  FreeMemoryZev(e->nameCopy);
  FreeFileSpecZev(e->load.spec);
  FreeMemoryZev(e->load.exportName);
  FreeMemoryZev(e);
}

void EffectRegistry_FreeList(List* list) {
  if (!list || !list->head) return;
  while (Node* n = RemHead(list)) EffectEntry_Free(reinterpret_cast<EffectEntry*>(n));
}

void EffectModule_Register(EffectEntryFn mainEntry, EffectScanContext* context, const ZevPlugin* descriptor) {
  if (!mainEntry || !context) return;
  EffectRecord* record = FxRecord_New();
  if (!record) return;
  record->entryCount = 1;
  int32_t count = 1;
  for (int32_t i = 0; i < count; ++i) {
    record->interfaceMajor = EFFECT_INTERFACE_PRESET;
    record->interfaceMinor = EFFECT_INTERFACE_PRESET;
    record->entryIndex = i;
    record->priority = 0;
    int answer = mainEntry(record, EFFECT_DESCRIBE);
    if (uint32_t(record->interfaceMajor) > 1) {
      if (i == 0) record->entryCount = 1;
      continue;
    }
    if (i == 0) count = record->entryCount < kMaxEntries ? record->entryCount : kMaxEntries;
    if (!answer) continue;
    const char* category = record->category;
    const char* name = record->menuName;
    // A module that names no category or item offers nothing to register.
    if (!category || !name || EffectRegistry_Contains(context->registry, category, name)) continue;
    EffectEntry* e = NewEntry();
    if (!e) continue;
    e->kind = EFFECT_KIND_FX;
    e->entryIndex = i;
    e->versionMajor = record->versionMajor;
    e->versionMinor = record->versionMinor;
    if (!e->versionMajor && !e->versionMinor) e->versionMajor = 1;
    e->priority = record->priority;
    if (descriptor) {
      e->load = *descriptor;
      PluginForgetLoadZev(&e->load);
      e->load.spec = nullptr;
      e->load.exportName = descriptor->exportName ? String_Dup(descriptor->exportName) : nullptr;
    } else {
      e->builtIn = mainEntry;
    }
    if (!EffectRegistry_AddEntry(context, e, category, name)) {
      EffectEntry_Free(e);
      continue;
    }
    EffectRegistry_ShowProgress(e, context);
  }
  FxRecord_Free(record);
}

void EffectModule_RegisterBuiltIn(EffectEntryFn mainEntry) {
  EffectScanContext context;
  EffectScan_InitContext(&context, EffectRegistry_List());
  EffectModule_Register(mainEntry, &context, nullptr);
}

void EffectScan_LoadTfx(EffectScanContext* context) {
  ZevPlugin descriptor;
  std::memset(&descriptor, 0, sizeof descriptor);
  descriptor.flags = PLUGIN_TFX;
  descriptor.spec = MakeFileSpecZev(context->path);
  if (!descriptor.spec) return;
  auto main = reinterpret_cast<EffectEntryFn>(LoadPluginZev(&descriptor, 0));
  if (main) {
    EffectModule_Register(main, context, &descriptor);
    PluginIdleZev(&descriptor, 1);
  }
  FreeFileSpecZev(descriptor.spec);
}

int EffectScan_PiPL(const ZevResource* resource, void* ctx) {
  auto* context = static_cast<EffectScanContext*>(ctx);
  if (!resource || !context || !resource->data || resource->size < 8) return 1;
  EffectEntry* e = NewEntry();
  PsFilterInfo* ps = NewPsInfo();
  auto* ae = static_cast<AeEffectInfo*>(AllocMemoryZev(sizeof(AeEffectInfo), MEMF_CLEAR));
  if (!e || !ps || !ae) {
    FreeMemoryZev(e);
    FreePsInfo(ps);
    FreeMemoryZev(ae);
    return 1;
  }
  ps->modes = 0xFFFF;
  std::string category = "Other", name;
  bool haveName = false, rejected = false;
  uint32_t kind = 0;
  const uint8_t* d = resource->data;
  const uint8_t* end = d + resource->size;
  uint32_t count = Le32(d + 4);
  const uint8_t* p = d + 8;
  for (uint32_t i = 0; i < count && !rejected; ++i) {
    if (end - p < 16) break;
    uint32_t key = Le32(p + 4);
    uint32_t length = Le32(p + 12);
    const uint8_t* data = p + 16;
    if (length > uint32_t(end - data)) break;
    const uint8_t* dataEnd = data + length;
    switch (key) {
      case Key4("kind"):
        if (length >= 4) kind = Be32(data);
        break;
      case Key4("catg"):
        category = PString(data, dataEnd);
        break;
      case Key4("name"):
        name = PString(data, dataEnd);
        haveName = true;
        break;
      case Key4("prty"):
        if (length >= 2) e->priority = int16_t(Le16(data));
        break;
      case Key4("mode"):
        if (length >= 4)
          ps->modes = Le32(data);
        else if (length >= 2)
          ps->modes = Le16(data);
        break;
      case Key4("fici"):
        for (uint32_t k = 0; k < 7 && 4 * (k + 1) <= length; ++k) ps->filterCases[k] = Le32(data + 4 * k);
        break;
      case Key4("wx86"): {
        e->load.flags |= PLUGIN_X86_ENTRY;
        if (length > 1) {
          std::string exportName(reinterpret_cast<const char*>(data), length);
          exportName.resize(std::strlen(exportName.c_str()));
          if (!exportName.empty() && exportName != EFFECT_MODULE_ENTRY_NAME) {
            FreeMemoryZev(e->load.exportName);
            e->load.exportName = String_Dup(exportName.c_str());
          }
        }
        break;
      }
      case Key4("eVER"):
        if (length >= 4) ae->version = Le32(data);
        break;
      case Key4("aeFL"):
        if (length >= 4) ae->aeFlags = Le32(data);
        break;
      case Key4("eINF"):
        if (length >= 2) ae->info = Le16(data);
        break;
      case Key4("eGLO"):
        if (length >= 4) ae->globalOutFlags = Le32(data);
        if (ae->globalOutFlags & 0x200000u) rejected = true;
        break;
      case Key4("ePVR"):
        if (length < 4 || Le16(data) != 2 || Le16(data + 2) != 0) rejected = true;
        break;
      case Key4("eSVR"):
        if (length < 4 || Le16(data) != 11 || Le16(data + 2) != 0) rejected = true;
        break;
      default:
        break;
    }
    uint32_t padded = (length + 3u) & ~3u;
    if (padded < length || padded > uint32_t(end - data)) break;
    p = data + padded;
  }
  bool registered = false;
  if (!rejected && haveName && !name.empty()) {
    if (kind == Key4("8BFM")) {
      std::string menu = "PS " + name;
      if (!EffectRegistry_Contains(context->registry, category.c_str(), menu.c_str()) &&
          EffectRegistry_AddEntry(context, e, category.c_str(), menu.c_str())) {
        e->kind = EFFECT_KIND_PS;
        e->load.flags |= PLUGIN_PS;
        e->kindRecord = ps;
        ps = nullptr;
        registered = true;
      }
    } else if (kind == Key4("eFKT")) {
      std::string menu = "AE " + name;
      if (strcasecmp(category.c_str(), "blur & sharpen") == 0) category = "Blur/Sharpen";
      if (!EffectRegistry_Contains(context->registry, category.c_str(), menu.c_str()) &&
          EffectRegistry_AddEntry(context, e, category.c_str(), menu.c_str())) {
        e->kind = EFFECT_KIND_AE;
        e->load.flags |= PLUGIN_AE;
        e->kindRecord = ae;
        ae = nullptr;
        registered = true;
      }
    }
  }
  FreePsInfo(ps);
  FreeMemoryZev(ae);
  if (registered)
    EffectRegistry_ShowProgress(e, context);
  else
    EffectEntry_Free(e);
  return 1;
}

int EffectScan_8bfmName(const ZevResource* resource, void* ctx) {
  auto* context = static_cast<EffectScanContext*>(ctx);
  if (!resource || !context) return 1;
  FreeMemoryZev(context->name8bfm);
  context->name8bfm = String_Dup(resource->name ? resource->name : "");
  return 1;
}

int EffectScan_PiMI(const ZevResource* resource, void* ctx) {
  auto* context = static_cast<EffectScanContext*>(ctx);
  if (!resource || !context || !context->name8bfm) return 0;
  std::string category = resource->name && *resource->name ? resource->name : "Other";
  const char* filter = context->name8bfm;
  if (*filter == '&') ++filter;
  std::string menu = std::string("PS ") + filter;
  FreeMemoryZev(context->name8bfm);
  context->name8bfm = nullptr;
  if (EffectRegistry_Contains(context->registry, category.c_str(), menu.c_str())) return 1;
  EffectEntry* e = NewEntry();
  PsFilterInfo* ps = e ? NewPsInfo() : nullptr;
  if (!e || !ps || !EffectRegistry_AddEntry(context, e, category.c_str(), menu.c_str())) {
    FreePsInfo(ps);
    EffectEntry_Free(e);
    return 0;
  }
  e->load.flags |= PLUGIN_PS | PLUGIN_X86_ENTRY;
  if (resource->id != 1) {
    char exportName[32];
    std::snprintf(exportName, sizeof exportName, "ENTRYPOINT%d", resource->id);
    e->load.exportName = String_Dup(exportName);
  }
  e->kind = EFFECT_KIND_PS;
  ps->modes = 0xFFFF;
  DefaultFilterCases(ps);
  e->kindRecord = ps;
  EffectRegistry_ShowProgress(e, context);
  return 1;
}

void EffectScan_Resources(ZevResourceFile* file, EffectScanContext* context) {
  const uint32_t pipl = ZevTypeCode("PiPL"), pimi = ZevTypeCode("PiMI"), bfm = ZevTypeCode("8BFM");
  int piplCount = NumResourceIDZev(file, pipl);
  int pimiCount = NumResourceIDZev(file, pimi);
  int nameCount = NumResourceIDZev(file, bfm);
  if (piplCount > 0) {
    EnumResourceIDZev(file, pipl, EffectScan_PiPL, context);
    return;
  }
  for (int i = 1; i <= pimiCount; ++i) {
    FreeMemoryZev(context->name8bfm);
    context->name8bfm = nullptr;
    if (const ZevResource* r = GetResourceZev(file, bfm, i < nameCount ? i : nameCount)) EffectScan_8bfmName(r, context);
    if (const ZevResource* r = GetResourceZev(file, pimi, i)) EffectScan_PiMI(r, context);
    FreeMemoryZev(context->name8bfm);
    context->name8bfm = nullptr;
  }
}

int EffectScan_File(const char* path, uint32_t type, void* ctx) {
  auto* context = static_cast<EffectScanContext*>(ctx);
  context->path = const_cast<char*>(path);
  if (type == ZevTypeCode("TFX ")) {
    EffectScan_LoadTfx(context);
  } else if (type == ZevTypeCode("8BF ") || type == ZevTypeCode("8BFM") || type == ZevTypeCode("AEX ") ||
             type == ZevTypeCode("eFKT")) {
    if (ZevResourceFile* file = BeginResourceAccessZev(path)) {
      EffectScan_Resources(file, context);
      EndResourceAccessZev(file);
    }
  }
  FormatModule_CheckFile(path, type, &context->target);
  context->path = nullptr;
  return 1;
}

// Engine start and stop.
void Plugins_ScanFolder(const char* folder) {
  EffectScanContext context;
  EffectScan_InitContext(&context, EffectRegistry_List());
  EnumFilesZev(folder, EffectScan_File, &context, 1);
  FreeMemoryZev(context.name8bfm);
}

void EffectRegistry_Free() {
  EffectRegistry_FreeList(EffectRegistry_List());
  ClearMenuZev(EFFECTS_MENU_ID);
}

void PsInfo_Read() {
  char folder[4096];
  if (!GetProgramFolderZev(folder, sizeof folder - 16)) return;
  std::strcat(folder, "/psinfo.ini");
  PsInfo_ReadFile(EffectRegistry_List(), folder);
}
