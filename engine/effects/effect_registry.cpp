/*
 * Builds and keeps the list of effects the engine offers, one EffectEntry per menu item, by
 * scanning a plug-in folder file by file and by registering built-in modules. EffectScan_File
 * chooses the path by file type. TFX modules are loaded and asked to describe each entry. Other
 * plug-in files have their PiPL resources parsed, or, if they have none, their PiMI and 8BFM name
 * resources are paired by index. Every accepted entry goes through EffectRegistry_AddEntry, which
 * makes its menu item and appends it to the context's registry. An EffectScanContext carries the
 * current path, the first left-out reason and first fault for the file's one log line, and the
 * list that collects skipped files.
 */
#include "effect_registry.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fx_adapter.h"
#include "utilities.h"

namespace {

List g_Registry;
// The plug-in files the engine's scan skipped for a fault.
std::vector<SkippedPluginFile> g_Skipped;
// Entries one module may offer; a larger count is cut here.
constexpr int32_t kMaxEntries = 4096;
// g_Registry is usable only after EffectRegistry_List has run NewList on it; this flag records
// that, so the list head never depends on static initialisation order.
bool g_RegistryReady = false;

// A property key or kind as the multi-character constant of its text.
constexpr uint32_t Key4(const char (&t)[5]) {
  // The first character goes in the high byte, so each key is one 32-bit value. The function is
  // constexpr so it can serve as a case label in EffectScan_PiPL.
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// The PiPL header, lengths and most property values are read little-endian. Be32 is used only for
// the 'kind' value, which is compared with Key4 constants.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

// Frees each parameter node on the list with its label and cycle-label strings, then the info
// itself; null is ignored.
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

// The parameter list is initialised at once, so FreePsInfo can walk it even when nothing was ever
// added.
PsFilterInfo* NewPsInfo() {
  auto* info = static_cast<PsFilterInfo*>(AllocMemoryZev(sizeof(PsFilterInfo), MEMF_CLEAR));
  if (!info) return nullptr;
  NewList(&info->params);
  return info;
}

// These defaults go to entries found through PiMI, which carry no 'fici' property; only three of
// the slots that 'fici' can fill are set.
void DefaultFilterCases(PsFilterInfo* info) {
  info->filterCases[0] = info->filterCases[1] = info->filterCases[2] = 0x01010000u;
}

// Entries start zeroed, so every owned pointer is null and EffectEntry_Free can run on an entry
// that was only partly built.
EffectEntry* NewEntry() { return static_cast<EffectEntry*>(AllocMemoryZev(sizeof(EffectEntry), MEMF_CLEAR)); }

// A length-prefixed string within [p, end): at most the bytes there are.
std::string PString(const uint8_t* p, const uint8_t* end) {
  // The length byte is clamped to the bytes present: a length of 10 with 4 data bytes left gives 4
  // characters. The resize then cuts at the first embedded NUL.
  if (p >= end) return std::string();
  size_t n = p[0];
  size_t avail = size_t(end - p - 1);
  if (n > avail) n = avail;
  std::string s(reinterpret_cast<const char*>(p + 1), n);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// Whether a reason a resource or an entry was left out is a fault of the
// file, or what a sound file may meet (it declines, another file offers the
// entry already, memory ran out).
enum LeftOutKind { NOT_A_FAULT, FAULT };

// Keeps the first reason a resource or an entry of the file being scanned
// was left out, for the one log line of the file, and the first that is a
// fault of the file.
void LeftOutV(EffectScanContext* context, LeftOutKind kind, const char* format, va_list args) {
  // Nothing is kept when no file is being scanned. Once a reason is kept, only a fault can still
  // get through, and only while no fault is kept, so a fault that follows a plain reason still
  // fills context->fault.
  if (!context->path || (context->leftOut[0] && (kind != FAULT || context->fault[0]))) return;
  char text[sizeof context->leftOut];
  std::vsnprintf(text, sizeof text, format, args);
  if (!context->leftOut[0]) std::memcpy(context->leftOut, text, sizeof text);
  if (kind == FAULT && !context->fault[0]) std::memcpy(context->fault, text, sizeof text);
}

void LeftOut(EffectScanContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
// LeftOut keeps a reason that does not count against the file; Faulty below keeps one that also
// decides whether the file goes on the skipped list.
void LeftOut(EffectScanContext* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LeftOutV(context, NOT_A_FAULT, format, args);
  va_end(args);
}

void Faulty(EffectScanContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Faulty(EffectScanContext* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LeftOutV(context, FAULT, format, args);
  va_end(args);
}

// The four bytes of a key or kind value as text, high byte first.
std::string KeyText(uint32_t v) {
  // A byte that is not printable becomes '?', so a key of binary bytes still gives four characters
  // for a log line.
  std::string t;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = char(v >> shift);
    t += std::isprint(uint8_t(c)) ? c : '?';
  }
  return t;
}

// Swaps the byte order, e.g. 0x11223344 becomes 0x44332211; used to spot keys and kinds stored in
// the other order.
uint32_t Reversed(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | v << 24; }

// A PiPL key this scan reads.
bool KnownKey(uint32_t key) {
  // The keys the switch in EffectScan_PiPL handles, plus 'vers'. A key missing from this set whose
  // byte-reversed form is in it triggers the text-order hint.
  for (uint32_t k : {Key4("kind"), Key4("catg"), Key4("name"), Key4("prty"), Key4("mode"), Key4("fici"), Key4("wx86"),
                     Key4("eVER"), Key4("aeFL"), Key4("eINF"), Key4("eGLO"), Key4("ePVR"), Key4("eSVR"), Key4("vers")})
    if (key == k) return true;
  return false;
}

// Why a version pair property refuses the plug-in, or "".
std::string VersionRefusal(const char* key, const uint8_t* data, uint32_t length, uint16_t major) {
  // The property passes only if it is at least 4 bytes long, its first 16-bit value equals major
  // and its second is 0. With major 2, the values 2,0 give ""; 2,1 or 3,0 give a refusal.
  char text[128];
  if (length < 4)
    std::snprintf(text, sizeof text, "'%s' is shorter than its two 16-bit values", key);
  else if (Le16(data) != major || Le16(data + 2) != 0)
    std::snprintf(text, sizeof text, "'%s' %u.%u is a version this host does not take (%u.0)", key, Le16(data),
                  Le16(data + 2), major);
  else
    return std::string();
  return text;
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
  // Walks the list until the node whose succ is null, so the list must have been initialised. Both
  // category and name are compared without regard to case, and entries that lack either are passed
  // over.
  for (Node* n = list->head; n->succ; n = n->succ) {
    auto* e = reinterpret_cast<EffectEntry*>(n);
    if (e->category && e->name && strcasecmp(e->category, category) == 0 && strcasecmp(e->name, name) == 0) return 1;
  }
  return 0;
}

EffectEntry* EffectRegistry_Find(const List* list, const char* category, const char* name) {
  if (!list || !category || !name) return nullptr;
  const size_t n = std::strlen(name);
  // Besides an exact match, an entry whose name is the given name followed by "..." also matches:
  // "Blur" finds "Blur...", but "Blur..." does not find "Blur".
  for (Node* node = list->head; node->succ; node = node->succ) {
    auto* e = reinterpret_cast<EffectEntry*>(node);
    if (!e->category || !e->name || strcasecmp(e->category, category) != 0) continue;
    if (strcasecmp(e->name, name) == 0) return e;
    if (std::strlen(e->name) == n + 3 && strncasecmp(e->name, name, n) == 0 && std::strcmp(e->name + n, "...") == 0)
      return e;
  }
  // For this one category, a name that found nothing is mapped through kMap, also in its "..."
  // form, and searched again under "3D Post". An unmapped name is searched there unchanged. The
  // recursion stops because "3D Post" never takes this branch.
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
  // An existing category submenu is reused; otherwise one is inserted. The item sends
  // context->command.
  ZevMenu* sub = FindSubMenuZev(context->menuId, category);
  if (!sub) sub = InsertSubMenuZev(context->menuId, category);
  if (!sub) return 0;
  ZevMenu* item = InsertMenuItemZev(sub, name, context->command);
  if (!item) return 0;
  // Only entries from a scanned file get a file spec for that path, and it replaces any spec the
  // entry already had. Built-in entries keep none.
  if (context->path) {
    FreeFileSpecZev(entry->load.spec);
    entry->load.spec = MakeFileSpecZev(context->path);
  }
  // Category and name point at the menu nodes' own strings, not copies. EffectEntry_Free never
  // frees them, and they stay valid only while the menu items exist.
  entry->category = sub->node.name;
  entry->name = item->node.name;
  entry->menuItem = item;
  // The entry is linked both ways, into the registry list and through the item's userData, so a
  // menu command can reach its entry.
  AddTail(context->registry, &entry->node);
  item->userData = entry;
  return 1;
}

void EffectEntry_Free(EffectEntry* e) {
  if (!e) return;
  // The type of kindRecord follows kind: PS entries own a PsFilterInfo with its parameter list,
  // and other kinds own a single block.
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
  // A list that was never initialised (null head) is left alone.
  if (!list || !list->head) return;
  while (Node* n = RemHead(list)) EffectEntry_Free(reinterpret_cast<EffectEntry*>(n));
}

void EffectModule_Register(EffectEntryFn mainEntry, EffectScanContext* context, const ZevPlugin* descriptor) {
  if (!mainEntry || !context) return;
  EffectRecord* record = FxRecord_New();
  if (!record) return;
  record->entryCount = 1;
  int32_t count = 1;
  // count starts at 1 and is reset from entry 0's answer. The preset values are written again
  // before each Describe call, so a module that leaves the version unwritten is detected every
  // time.
  for (int32_t i = 0; i < count; ++i) {
    record->interfaceMajor = EFFECT_INTERFACE_PRESET;
    record->interfaceMinor = EFFECT_INTERFACE_PRESET;
    record->entryIndex = i;
    record->priority = 0;
    int answer = mainEntry(record, EFFECT_DESCRIBE);
    // The unsigned cast makes negative majors count as too large, so only majors 0 and 1 pass. If
    // entry 0 fails here, count stays 1 and no further entries are asked for.
    if (uint32_t(record->interfaceMajor) > 1) {
      if (i == 0) record->entryCount = 1;
      if (record->interfaceMajor == EFFECT_INTERFACE_PRESET)
        Faulty(context, "entry %d: Describe wrote no interface version", i);
      else
        Faulty(context, "entry %d: interface version %d.%d, this engine takes %d.x", i, record->interfaceMajor,
                record->interfaceMinor, EFFECT_INTERFACE_MAJOR);
      continue;
    }
    // For example, an entryCount of 10000 becomes 4096. A count of 0 or below ends the loop after
    // entry 0, which is still registered if Describe answered.
    if (i == 0) count = record->entryCount < kMaxEntries ? record->entryCount : kMaxEntries;
    if (!answer) {
      LeftOut(context, "entry %d: Describe answered 0 (it failed, or needs a host capability this engine lacks)", i);
      continue;
    }
    const char* category = record->category;
    const char* name = record->menuName;
    // A module that names no category or item offers nothing to register.
    if (!category || !name) {
      Faulty(context, "entry %d: Describe named no category or no item", i);
      continue;
    }
    // The first registration of a category and name wins. A later duplicate is logged as left out,
    // not as a fault.
    if (EffectRegistry_Contains(context->registry, category, name)) {
      LeftOut(context, "entry %d: '%s' in '%s' is registered already", i, name, category);
      continue;
    }
    EffectEntry* e = NewEntry();
    if (!e) {
      LeftOut(context, "entry %d: out of memory", i);
      continue;
    }
    e->kind = EFFECT_KIND_FX;
    e->entryIndex = i;
    e->versionMajor = record->versionMajor;
    e->versionMinor = record->versionMinor;
    // A module that reports version 0.0 is recorded as 1.0.
    if (!e->versionMajor && !e->versionMinor) e->versionMajor = 1;
    e->priority = record->priority;
    // A loaded module's entry keeps a copy of the load descriptor with its live load state and
    // spec dropped. AddEntry then gives it a spec for context->path, and the export name is
    // duplicated so the entry owns it. A built-in entry keeps only the function pointer.
    if (descriptor) {
      e->load = *descriptor;
      PluginForgetLoadZev(&e->load);
      e->load.spec = nullptr;
      e->load.exportName = descriptor->exportName ? String_Dup(descriptor->exportName) : nullptr;
    } else {
      e->builtIn = mainEntry;
    }
    if (!EffectRegistry_AddEntry(context, e, category, name)) {
      LeftOut(context, "entry %d: its menu item could not be made", i);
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
  // The descriptor is local: after registering, the module is set idle and the spec freed, while
  // each registered entry holds its own spec and export name.
  ZevPlugin descriptor;
  std::memset(&descriptor, 0, sizeof descriptor);
  descriptor.flags = PLUGIN_TFX;
  descriptor.spec = MakeFileSpecZev(context->path);
  if (!descriptor.spec) return;
  auto main = reinterpret_cast<EffectEntryFn>(LoadPluginZev(&descriptor, 0));
  if (main) {
    EffectModule_Register(main, context, &descriptor);
    PluginIdleZev(&descriptor, 1);
  } else {
    Faulty(context, "%s", PluginLoadProblemZev());
  }
  FreeFileSpecZev(descriptor.spec);
}

int EffectScan_PiPL(const ZevResource* resource, void* ctx) {
  auto* context = static_cast<EffectScanContext*>(ctx);
  if (!resource || !context) return 1;
  // A PiPL has an 8-byte header whose second 32-bit little-endian value is the property count.
  // Each property has a 16-byte header, with its key at offset 4 and its data length at offset 12,
  // and its data is padded to 4 bytes.
  if (!resource->data || resource->size < 8) {
    Faulty(context, "malformed PiPL %d: shorter than its 8-byte header", resource->id);
    return 1;
  }
  // All three records are allocated before parsing. Whichever of ps and ae the kind does not claim
  // is freed after the loop.
  EffectEntry* e = NewEntry();
  PsFilterInfo* ps = NewPsInfo();
  auto* ae = static_cast<AeEffectInfo*>(AllocMemoryZev(sizeof(AeEffectInfo), MEMF_CLEAR));
  if (!e || !ps || !ae) {
    FreeMemoryZev(e);
    FreePsInfo(ps);
    FreeMemoryZev(ae);
    LeftOut(context, "PiPL %d: out of memory", resource->id);
    return 1;
  }
  ps->modes = 0xFFFF;
  std::string category = "Other", name;
  bool haveName = false, rejected = false;
  uint32_t kind = 0;
  // Why the plug-in is refused or what is wrong with the resource, and the
  // first key that is a known one with its bytes in text order.
  std::string refusal, malformed;
  // A plug-in made for another version of the interface is faulty here; one
  // that marks itself with a flag this host does not take declines.
  bool refusalIsFault = false;
  uint32_t textOrderKey = 0;
  const uint8_t* d = resource->data;
  const uint8_t* end = d + resource->size;
  uint32_t count = Le32(d + 4);
  const uint8_t* p = d + 8;
  // Parsing stops at the first refusal, so later properties are never read. Properties read before
  // a malformed one still count.
  for (uint32_t i = 0; i < count && !rejected; ++i) {
    char text[128];
    // Each bound is checked against the bytes left, so a count larger than the data stops the loop
    // with a malformed note instead of reading past the end.
    if (end - p < 16) {
      std::snprintf(text, sizeof text, "its count is %u, and property %u runs past its end", count, i);
      malformed = text;
      break;
    }
    uint32_t key = Le32(p + 4);
    uint32_t length = Le32(p + 12);
    const uint8_t* data = p + 16;
    if (length > uint32_t(end - data)) {
      std::snprintf(text, sizeof text, "the data of property %u ('%s') runs past its end", i, KeyText(key).c_str());
      malformed = text;
      break;
    }
    // Only the first key found in reversed byte order is remembered, for the hint in the log line.
    if (!textOrderKey && !KnownKey(key) && KnownKey(Reversed(key))) textOrderKey = Reversed(key);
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
        // Takes up to seven 32-bit cases, one for each whole 4-byte group of data; a shorter
        // property leaves the remaining slots as they were.
        for (uint32_t k = 0; k < 7 && 4 * (k + 1) <= length; ++k) ps->filterCases[k] = Le32(data + 4 * k);
        break;
      // The data, when longer than one byte, is an export name cut at its first NUL. A name equal
      // to EFFECT_MODULE_ENTRY_NAME is not stored, and a later 'wx86' replaces an earlier one.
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
        // A plug-in that sets this flag declines; refusalIsFault stays false, so it is logged as
        // left out rather than as a fault.
        if (ae->globalOutFlags & 0x200000u) {
          rejected = true;
          refusal = "'eGLO' sets flag 0x200000, which this host does not take";
        }
        break;
      case Key4("ePVR"):
        refusal = VersionRefusal("ePVR", data, length, 2);
        rejected = refusalIsFault = !refusal.empty();
        break;
      case Key4("eSVR"):
        refusal = VersionRefusal("eSVR", data, length, 11);
        rejected = refusalIsFault = !refusal.empty();
        break;
      default:
        break;
    }
    // Data is padded to a multiple of 4, so a length of 5 advances 8 bytes. The padded < length
    // test catches wraparound for lengths near 2^32. Padding that runs past the end is noted as
    // malformed only when more properties should follow.
    uint32_t padded = (length + 3u) & ~3u;
    if (padded < length || padded > uint32_t(end - data)) {
      if (i + 1 < count) {
        std::snprintf(text, sizeof text, "the padding of property %u ('%s') runs past its end", i, KeyText(key).c_str());
        malformed = text;
      }
      break;
    }
    p = data + padded;
  }
  bool registered = false;
  // An entry is registered only with no refusal, a non-empty name and kind 8BFM or eFKT. The "PS "
  // and "AE " prefixes keep the two kinds apart in the menu.
  if (!rejected && haveName && !name.empty()) {
    if (kind == Key4("8BFM")) {
      std::string menu = "PS " + name;
      if (!EffectRegistry_Contains(context->registry, category.c_str(), menu.c_str()) &&
          EffectRegistry_AddEntry(context, e, category.c_str(), menu.c_str())) {
        // Ownership of ps moves to the entry; nulling the local pointer turns the FreePsInfo below
        // into a no-op.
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
  // One reason is chosen in order: the refusal, a missing or empty name, an unknown kind, and
  // otherwise a duplicate or a failed menu item. The text-order hint and any malformed note are
  // then appended. A fault is a fault refusal, a malformed resource, or a missing name or kind.
  if (!registered) {
    std::string why = refusal;
    bool fault = refusalIsFault || !malformed.empty();
    if (why.empty() && (!haveName || name.empty())) {
      why = haveName ? "its 'name' is empty" : "it has no 'name'";
      fault = true;
    }
    if (why.empty() && kind != Key4("8BFM") && kind != Key4("eFKT")) {
      fault = true;
      why = kind ? "its 'kind' '" + KeyText(kind) + "' is neither 8BFM (Photoshop filter) nor eFKT (After Effects)"
                 : "it has no 'kind'";
      if (Reversed(kind) == Key4("8BFM") || Reversed(kind) == Key4("eFKT"))
        why += " (its four bytes are reversed: the kind is stored high byte first)";
    }
    if (why.empty()) why = "'" + category + "' '" + (kind == Key4("eFKT") ? "AE " : "PS ") + name +
                           "' is registered already, or its menu item could not be made";
    if (textOrderKey)
      why += " (its keys are in text order: '" + KeyText(textOrderKey) + "' is stored as the bytes '" +
             KeyText(Reversed(textOrderKey)) + "')";
    if (!malformed.empty()) why += "; malformed: " + malformed;
    if (fault)
      Faulty(context, "PiPL %d: %s", resource->id, why.c_str());
    else
      LeftOut(context, "PiPL %d: %s", resource->id, why.c_str());
  }
  // Returns 1 in every case, whatever became of this resource.
  return 1;
}

// Keeps this 8BFM resource's name for the next PiMI, replacing any name still held; a nameless
// resource gives "".
int EffectScan_8bfmName(const ZevResource* resource, void* ctx) {
  auto* context = static_cast<EffectScanContext*>(ctx);
  if (!resource || !context) return 1;
  FreeMemoryZev(context->name8bfm);
  context->name8bfm = String_Dup(resource->name ? resource->name : "");
  return 1;
}

// Uses up the pending 8BFM name for this PiMI. It returns 0 when no name is pending or no entry
// could be made. A leading '&' is dropped, so "&Blur" becomes "PS Blur", and the category comes
// from the PiMI's name or is "Other".
int EffectScan_PiMI(const ZevResource* resource, void* ctx) {
  auto* context = static_cast<EffectScanContext*>(ctx);
  if (!resource || !context) return 0;
  if (!context->name8bfm) {
    Faulty(context, "PiMI %d: no 8BFM name resource", resource->id);
    return 0;
  }
  std::string category = resource->name && *resource->name ? resource->name : "Other";
  const char* filter = context->name8bfm;
  if (*filter == '&') ++filter;
  std::string menu = std::string("PS ") + filter;
  FreeMemoryZev(context->name8bfm);
  context->name8bfm = nullptr;
  if (EffectRegistry_Contains(context->registry, category.c_str(), menu.c_str())) {
    LeftOut(context, "PiMI %d: '%s' in '%s' is registered already", resource->id, menu.c_str(), category.c_str());
    return 1;
  }
  EffectEntry* e = NewEntry();
  PsFilterInfo* ps = e ? NewPsInfo() : nullptr;
  // A failure in AddEntry is reported with the same out-of-memory text as a failed allocation.
  if (!e || !ps || !EffectRegistry_AddEntry(context, e, category.c_str(), menu.c_str())) {
    LeftOut(context, "PiMI %d: out of memory", resource->id);
    FreePsInfo(ps);
    EffectEntry_Free(e);
    return 0;
  }
  e->load.flags |= PLUGIN_PS | PLUGIN_X86_ENTRY;
  // Resource 1 stores no export name; any other id gets "ENTRYPOINT" plus the id, e.g. ENTRYPOINT3
  // for id 3.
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
  // A file with neither resource type is a fault. When PiPL resources exist they alone are read
  // and any PiMI is ignored.
  if (piplCount <= 0 && pimiCount <= 0) {
    const char* problem = ResourceFileProblemZev(file);
    Faulty(context, "%s", problem ? problem : "no PiPL or PiMI resource");
  }
  if (piplCount > 0) {
    EnumResourceIDZev(file, pipl, EffectScan_PiPL, context);
    return;
  }
  // PiMI ids are taken as 1 to count, each paired with the name of the same index or the last name
  // when names run out. With 3 PiMI and 2 names, PiMI 1 takes name 1, and PiMI 2 and 3 take name
  // 2. Clearing the name around each pair keeps a stale name from pairing with another PiMI.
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
  // The reasons are reset for each file. The entries added are counted as the difference in list
  // size, so one log line can report them.
  context->leftOut[0] = 0;
  context->fault[0] = 0;
  const int before = List_Entries(context->registry);
  bool plugin = true;
  if (type == ZevTypeCode("TFX ")) {
    EffectScan_LoadTfx(context);
  } else if (type == ZevTypeCode("8BF ") || type == ZevTypeCode("8BFM") || type == ZevTypeCode("AEX ") ||
             type == ZevTypeCode("eFKT")) {
    if (ZevResourceFile* file = BeginResourceAccessZev(path)) {
      EffectScan_Resources(file, context);
      EndResourceAccessZev(file);
    } else {
      Faulty(context, "cannot be read");
    }
  } else {
    plugin = false;
  }
  const int registered = List_Entries(context->registry) - before;
  if (plugin && !registered)
    HdcMessageRun("plug-in scan: skipped %s: %s", path, context->leftOut[0] ? context->leftOut : "nothing to register");
  else if (plugin && context->leftOut[0])
    HdcMessageRun("plug-in scan: %s: registered %d, left out: %s", path, registered, context->leftOut);
  else if (!plugin && type != ZevTypeCode("TFM "))
    HdcMessageRun("plug-in scan: skipped %s: not a plug-in file name (.tfx, .8bf, .8bfm, .aex, .eff)", path);
  // A file joins the skipped list only if it is a plug-in, registered nothing, and recorded at
  // least one fault; a file that merely declined is not listed.
  if (plugin && !registered && context->fault[0] && context->skipped)
    context->skipped->push_back(SkippedPluginFile{path, context->fault});
  // Each enumerated file, plug-in or not, is also passed to FormatModule_CheckFile.
  FormatModule_CheckFile(path, type, &context->target);
  // With path cleared, LeftOut and Faulty record nothing until the next file starts.
  context->path = nullptr;
  return 1;
}

// Engine start and stop.
void Plugins_ScanFolder(const char* folder) {
  EffectScanContext context;
  EffectScan_InitContext(&context, EffectRegistry_List());
  context.skipped = &g_Skipped;
  EnumFilesZev(folder, EffectScan_File, &context, 1);
  // The scan can end with a pending 8BFM name still held in the local context; it is freed here.
  FreeMemoryZev(context.name8bfm);
}

// Returns a copy, so a caller keeps its list after EffectRegistry_Free clears the original.
std::vector<SkippedPluginFile> EffectRegistry_SkippedFiles() { return g_Skipped; }

void EffectRegistry_Free() {
  // The entries are freed before the menu is cleared, while the menu-owned category and name
  // strings they point at still exist.
  EffectRegistry_FreeList(EffectRegistry_List());
  g_Skipped.clear();
  ClearMenuZev(EFFECTS_MENU_ID);
}

void PsInfo_Read() {
  char folder[4096];
  // Leaves 16 bytes of room so appending "/psinfo.ini" and its NUL cannot overflow the buffer.
  if (!GetProgramFolderZev(folder, sizeof folder - 16)) return;
  std::strcat(folder, "/psinfo.ini");
  PsInfo_ReadFile(EffectRegistry_List(), folder);
}
