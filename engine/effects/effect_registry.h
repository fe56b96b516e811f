// The effect registry: every effect the engine can instantiate (own
// modules, built-in modules, Photoshop filters, After Effects plug-ins),
// built at engine start by a scan of the plug-in folder and by psinfo.ini,
// and looked up by category and name when a project names an effect.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "effect_module.h"
#include "zevlib.h"

enum EffectKind : int32_t {
  EFFECT_KIND_FX = 1,  // own module (.tfx or built in)
  EFFECT_KIND_PS = 2,  // Photoshop filter
  EFFECT_KIND_AE = 5,  // After Effects plug-in
};

// Load descriptor flags.
enum : uint32_t {
  PLUGIN_TFX = 9,
  PLUGIN_X86_ENTRY = 8,
  PLUGIN_PS = 0x10,
  PLUGIN_AE = 0x20,
};

enum PsParamType : int32_t {
  PSPARAM_OTHER = 0,
  PSPARAM_ANGLE = 1,
  PSPARAM_SLIDER = 4,
  PSPARAM_CHECK = 7,
  PSPARAM_CYCLE = 8,
};

// One parameter of a Photoshop filter's block, from psinfo.ini.
struct PsParamInfo {
  Node node;
  int32_t type;       // PsParamType
  int32_t width;      // 1
  int32_t offset;     // byte offset in the parameter block
  char* label;        // owned
  char* cycleLabels;  // owned, Cycle only
  double defaultValue, minimum, maximum;
};

enum : uint32_t {
  PSINFO_INTERPRETED = 1,
  PSINFO_BG_COLOR = 2,
  PSINFO_FG_COLOR = 4,
};

struct PsFilterInfo {
  uint32_t modes;           // 'mode', or 0xFFFF
  uint32_t filterCases[7];  // 'fici'
  uint32_t interpretFlags;  // PSINFO_*
  int32_t blockSize;
  List params;              // PsParamInfo
};

struct AeEffectInfo {
  uint32_t version;         // 'eVER'
  uint32_t aeFlags;         // 'aeFL'
  uint32_t globalOutFlags;  // 'eGLO'
  uint16_t info;            // 'eINF'
};

struct EffectEntry {
  Node node;
  int32_t kind;             // EffectKind
  const char* category;     // the submenu's text
  const char* name;         // the menu item's text, or nameCopy
  char* displayName;        // psinfo.ini's "PS+ " name, owned
  ZevMenu* menuItem;
  void* kindRecord;         // PsFilterInfo* or AeEffectInfo*, owned
  int32_t versionMajor, versionMinor;
  int32_t priority;
  ZevPlugin load;           // spec and export name owned
  EffectEntryFn builtIn;    // built-in modules only
  int32_t entryIndex;
  char* nameCopy;           // owned copy of the name (psinfo.ini)
};

// A plug-in file the scan registered nothing from because of a fault of the
// file: it does not load (not a shared library, cut short, no entry export),
// its resources are damaged, or its module describes itself wrongly or for
// an interface this engine does not take. A module that declines (Describe
// answers 0, as one does without a host capability it needs), an entry
// registered already by another file and a plug-in that marks itself as one
// this host does not take are no faults and are not kept.
struct SkippedPluginFile {
  std::string path;
  std::string why;
};

struct EffectScanContext {
  List* registry;
  void* target;             // progress drawing target; none at engine start
  ZevRect rect;
  int32_t menuId;           // 7
  int32_t command;          // 167
  char* path;               // the file being scanned (not owned)
  char* name8bfm;           // owned while a PiMI is read
  char leftOut[256];        // why the first of its resources or entries was left out
  char fault[256];          // the first of those reasons that is a fault of the file
  std::vector<SkippedPluginFile>* skipped;  // where faulty files go; null: nowhere
};

enum : int32_t {
  EFFECTS_MENU_ID = 7,
  EFFECTS_MENU_COMMAND = 167,
};

List* EffectRegistry_List();  // the process's registry
void EffectScan_InitContext(EffectScanContext* context, List* registry);

void EffectModule_Register(EffectEntryFn mainEntry, EffectScanContext* context, const ZevPlugin* descriptor);
// A built-in module's entries (no file).
void EffectModule_RegisterBuiltIn(EffectEntryFn mainEntry);
// Logs, once for the file, each plug-in file it registers nothing from and
// why, and for a file that registered some entries, why the first of the
// others was left out. A plug-in file that registers nothing for a fault is
// added to the context's skipped list.
int EffectScan_File(const char* path, uint32_t type, void* context);
void EffectScan_LoadTfx(EffectScanContext* context);
int EffectScan_PiPL(const ZevResource* resource, void* context);
int EffectScan_PiMI(const ZevResource* resource, void* context);
int EffectScan_8bfmName(const ZevResource* resource, void* context);
// Scans a resource file (PiPL, else PiMI with 8BFM names).
void EffectScan_Resources(ZevResourceFile* file, EffectScanContext* context);
int EffectRegistry_AddEntry(EffectScanContext* context, EffectEntry* entry, const char* category, const char* name);
int EffectRegistry_Contains(const List* list, const char* category, const char* name);
EffectEntry* EffectRegistry_Find(const List* list, const char* category, const char* name);
void EffectRegistry_ShowProgress(EffectEntry* entry, EffectScanContext* context);
void EffectRegistry_FreeList(List* list);
void EffectEntry_Free(EffectEntry* entry);

// psinfo.ini from a file or from text in memory.
void PsInfo_ReadFile(List* list, const char* path);
void PsInfo_ReadText(List* list, const char* text, size_t size);

// Engine start and stop: the plug-in folder's scan, psinfo.ini from the
// program folder, and the registry's release.
void Plugins_ScanFolder(const char* folder);
// The plug-in files the engine's scan skipped for a fault, in the order
// met, each once; kept until the registry is freed. A host that finds an
// effect missing names them: one of them may be the file that provides it.
std::vector<SkippedPluginFile> EffectRegistry_SkippedFiles();
void PsInfo_Read();
void EffectRegistry_Free();
