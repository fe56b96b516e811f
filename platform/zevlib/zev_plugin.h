// Plug-in files: walking a folder with file type codes, loading plug-in
// libraries by export name, reading their resources without running them,
// and the headless menus that effect registration fills.
//
// Choices of this platform (the Parts leave them open):
// - File types come from the name's extension, compared without regard to
//   case: ".tfx" 'TFX ', ".tfm" 'TFM ', ".8bf" '8BF ', ".8bfm" '8BFM',
//   ".aex" 'AEX ', ".eff" 'eFKT'; every other file has type 0. Codes are the
//   four characters as a 32-bit little-endian value (ZevTypeCode).
// - EnumFilesZev visits the files of a folder in name order (byte order),
//   then, when recursing, its subfolders in name order; symbolic links to
//   folders and "." entries are not followed; at most 16 levels deep.
// - Resources live in an ELF section named ".zevrsrc" holding a table:
//   "ZRSC", u32 count, then count entries of {type 4 chars, i32 id,
//   u32 name offset, u32 name length, u32 data offset, u32 data size}, all
//   little-endian, offsets from the start of the section. The file is read,
//   never loaded or run; anything out of bounds makes the whole table
//   unreadable (no resources).
// - Menus are kept as data: menu ids hold submenus by name, submenus hold
//   items with a command id, text and user data.
#pragma once
#include <cstdint>

#include "zev_filespec.h"
#include "zev_layout.h"
#include "zev_list.h"

constexpr uint32_t ZevTypeCode(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

// The type code of a file name by its extension; 0 when unknown.
uint32_t FileTypeOfNameZev(const char* name);

// Calls fn(path, type, user) for every file; a 0 answer stops the walk.
// recurse 1 walks subfolders too. Answers 0 when the folder cannot be read.
typedef int (*ZevEnumFilesFn)(const char* path, uint32_t type, void* user);
int EnumFilesZev(const char* folder, ZevEnumFilesFn fn, void* user, int recurse);

// A plug-in library's load descriptor (36 bytes on 32-bit targets).
struct ZevPlugin {
  ZevFileSpec* spec;   // the library file
  uint32_t flags;      // the registering caller's bits; ZevLib reads none
  char* exportName;    // null: "ENTRYPOINT1"
  void* handle;        // while loaded
  void* entry;         // the export found
  int32_t loadCount;   // LoadPluginZev calls not yet idled
  uint32_t reserved[3];
};
ZEV_LAYOUT(ZevPlugin, flags, 4, 8);
ZEV_LAYOUT(ZevPlugin, exportName, 8, 16);
ZEV_LAYOUT(ZevPlugin, loadCount, 20, 40);
ZEV_SIZE(ZevPlugin, 36, 56);

// Loads the library (once, counting calls) and answers its export; null
// when the file does not load or lacks the export.
void* LoadPluginZev(ZevPlugin* plugin, int32_t flags);
// Why the calling thread's last LoadPluginZev that answered null failed (not
// a shared library, does not load, no such export), for the log.
const char* PluginLoadProblemZev();
// Undoes one LoadPluginZev; the library is unloaded at the last.
void PluginIdleZev(ZevPlugin* plugin, int32_t flags);
// Clears the runtime fields of a descriptor copied from a loaded one, so
// that the copy loads the library on its own.
void PluginForgetLoadZev(ZevPlugin* plugin);

// Resources of a plug-in file.
struct ZevResource {
  uint32_t type;        // ZevTypeCode
  int32_t id;
  const char* name;     // NUL-terminated, "" when none
  const uint8_t* data;
  int32_t size;
};
struct ZevResourceFile;
// Null when the file cannot be read; a file without a readable table gives
// an empty resource set.
ZevResourceFile* BeginResourceAccessZev(const char* path);
// The same over bytes in memory (the bytes of a whole file).
ZevResourceFile* BeginResourceAccessMemoryZev(const uint8_t* data, int64_t size);
void EndResourceAccessZev(ZevResourceFile* file);
// Why the file has no resource table (not a shared library, no .zevrsrc
// section, a malformed table), for the log; null when its table was read.
const char* ResourceFileProblemZev(ZevResourceFile* file);
int NumResourceIDZev(ZevResourceFile* file, uint32_t type);
// The resource of that type and id, or null.
const ZevResource* GetResourceZev(ZevResourceFile* file, uint32_t type, int32_t id);
// Calls fn for every resource of the type in table order; stops at a 0.
typedef int (*ZevResourceFn)(const ZevResource* resource, void* user);
int EnumResourceIDZev(ZevResourceFile* file, uint32_t type, ZevResourceFn fn, void* user);

// Headless menus.
struct ZevMenu {
  Node node;         // node.name: the text (owned)
  int32_t menuId;    // the menu bar id it belongs to
  int32_t command;   // items: the command id
  void* userData;
  ZevMenu* parent;   // items: their submenu
  List items;        // submenus: their items
};
ZevMenu* FindSubMenuZev(int32_t menuId, const char* name);  // case-insensitive
ZevMenu* InsertSubMenuZev(int32_t menuId, const char* name);
ZevMenu* InsertMenuItemZev(ZevMenu* subMenu, const char* text, int32_t command);
int SetMenuItemTextZev(ZevMenu* item, const char* text);
// Frees every submenu and item of the menu id.
void ClearMenuZev(int32_t menuId);
int MenuCountZev(int32_t menuId);

// A file met by a plug-in walk: a format module ('TFM ') is loaded into
// ZevLib's module list unless a module of that file name is loaded already.
// Answers 1 when a module was added.
int FormatModule_CheckFile(const char* path, uint32_t type, void* target);
