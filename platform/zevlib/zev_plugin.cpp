/*
 * Finds, loads and inspects plug-in files. A folder walk reports each file with a type code taken
 * from its extension. LoadPluginZev opens a shared library under one process-wide lock and counts
 * loads, so PluginIdleZev closes it only at the last. Resource access reads a whole file into
 * memory, finds an ELF section and parses its table once, so every ZevResource points into bytes
 * owned by its ZevResourceFile until EndResourceAccessZev. Headless menus live in a global list of
 * bars, each holding submenus whose items are freed recursively when the bar is cleared.
 */
#include "zev_plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "format_module.h"
#include "zev_init.h"
#include "zev_memory.h"
#include "zev_module_file.h"
#include "zev_strings.h"

namespace {

struct ExtensionType {
  const char* extension;
  uint32_t type;
};
// FileTypeOfNameZev tries these in order and takes the first suffix match; ".8bf" cannot shadow
// ".8bfm" because a name ending in ".8bfm" does not end in ".8bf".
const ExtensionType kExtensionTypes[] = {
    {".tfx", ZevTypeCode("TFX ")}, {".tfm", ZevTypeCode("TFM ")}, {".8bf", ZevTypeCode("8BF ")},
    {".8bfm", ZevTypeCode("8BFM")}, {".aex", ZevTypeCode("AEX ")}, {".eff", ZevTypeCode("eFKT")},
};

// The top folder is depth 0, so subfolders down to depth 16 are walked and deeper ones are skipped
// without notice.
constexpr int kMaxDepth = 16;

// Answers 0 when the folder cannot be opened, -1 when fn answered 0 (which also ends every
// enclosing walk) and 1 otherwise; an unreadable subfolder answers 0 and the walk goes on.
int WalkFolder(const std::string& folder, ZevEnumFilesFn fn, void* user, int recurse, int depth) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> files, folders;
  while (dirent* e = readdir(dir)) {
    // Skips ".", ".." and every other name beginning with a dot.
    if (e->d_name[0] == '.') continue;
    std::string path = folder + "/" + e->d_name;
    struct stat st;
    // lstat does not follow links, so a symbolic link, even one to a folder, is reported to fn as
    // a file and never descended into; an entry that vanishes between readdir and lstat is
    // dropped.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      folders.push_back(path);
    else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
      files.push_back(path);
  }
  closedir(dir);
  // Sorting by std::string's byte comparison makes the order independent of readdir's; all files
  // of a folder come before any of its subfolders.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::string& f : files)
    if (!fn(f.c_str(), FileTypeOfNameZev(GetFileNameZev(f.c_str())), user)) return -1;
  if (recurse && depth < kMaxDepth)
    for (const std::string& f : folders)
      if (WalkFolder(f, fn, user, recurse, depth + 1) < 0) return -1;
  return 1;
}

// Guards every ZevPlugin's handle, entry and loadCount in LoadPluginZev and PluginIdleZev.
std::mutex g_PluginLock;
// Why the calling thread's last LoadPluginZev failed.
thread_local std::string t_LoadProblem;

// Resource tables.
constexpr char kSectionName[] = ".zevrsrc";
// 256 << 20 bytes is 256 MB; larger files read from disk are left empty, and larger memory buffers
// are refused outright.
constexpr int64_t kMaxResourceFile = int64_t(256) << 20;
constexpr uint32_t kMaxResources = 65536;

// Reads little-endian whatever the host's byte order; callers must already have checked that the
// bytes lie inside the buffer.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Tests offset first so total - offset cannot wrap; with total 12, offset 10 and size 5 it answers
// false because 5 > 2.
bool InBounds(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

// Finds the resource section of an ELF image; the reason when there is
// none or the headers do not fit the file.
const char* FindSection(const uint8_t* d, uint64_t n, uint64_t* offset, uint64_t* size) {
  // 52 and 64 bytes are the smallest 32-bit and 64-bit ELF headers, and byte 5 must mark
  // little-endian data because every field below is read with Le16, Le32 or Le64.
  if (n < 52 || std::memcmp(d, "\x7f" "ELF", 4) != 0 || d[5] != 1) return "not a shared library";
  const bool is64 = d[4] == 2;
  if ((!is64 && d[4] != 1) || (is64 && n < 64)) return "not a shared library";
  uint64_t shoff = is64 ? Le64(d + 0x28) : Le32(d + 0x20);
  uint16_t shentsize = Le16(d + (is64 ? 0x3A : 0x2E));
  uint16_t shnum = Le16(d + (is64 ? 0x3C : 0x30));
  uint16_t shstrndx = Le16(d + (is64 ? 0x3E : 0x32));
  const uint16_t want = is64 ? 64 : 40;
  // The entry size times the count is computed in 64 bits so it cannot wrap before the bounds
  // check; entries shorter than the class's section header size are refused because the offset and
  // size fields are read from each.
  if (shentsize < want || shnum == 0 || shstrndx >= shnum || !InBounds(shoff, uint64_t(shentsize) * shnum, n))
    return "no readable ELF section headers";
  auto header = [&](uint16_t i) { return d + shoff + uint64_t(i) * shentsize; };
  auto secOffset = [&](const uint8_t* h) { return is64 ? Le64(h + 0x18) : uint64_t(Le32(h + 0x10)); };
  auto secSize = [&](const uint8_t* h) { return is64 ? Le64(h + 0x20) : uint64_t(Le32(h + 0x14)); };
  const uint8_t* strHeader = header(shstrndx);
  uint64_t strOff = secOffset(strHeader), strSize = secSize(strHeader);
  if (!InBounds(strOff, strSize, n)) return "no readable ELF section headers";
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint8_t* h = header(i);
    uint32_t nameOff = Le32(h);
    // sizeof kSectionName counts the terminating NUL, so the name must end exactly there and
    // ".zevrsrc2" does not match; the first matching header wins.
    if (nameOff >= strSize || strSize - nameOff < sizeof kSectionName) continue;
    if (std::memcmp(d + strOff + nameOff, kSectionName, sizeof kSectionName) != 0) continue;
    uint32_t type = Le32(h + 4);
    uint64_t off = secOffset(h), sz = secSize(h);
    if (type == 8 /* no bits in the file */ || !InBounds(off, sz, n)) return "the .zevrsrc section lies outside the file";
    *offset = off;
    *size = sz;
    return nullptr;
  }
  return "no resource table (no .zevrsrc section)";
}

}  // namespace

// Owns the whole file image; each resource's data and name point into bytes and names, so they
// stay valid only until EndResourceAccessZev deletes it.
struct ZevResourceFile {
  std::vector<uint8_t> bytes;
  std::vector<std::string> names;
  std::vector<ZevResource> resources;
  std::string problem;  // why no table was read; empty when one was
};

namespace {

// Reads the table, or leaves the file without resources and says why.
const char* ReadTableOrWhy(ZevResourceFile* f, char* why, size_t whySize) {
  uint64_t off = 0, size = 0;
  const uint8_t* d = f->bytes.data();
  if (f->bytes.empty()) return "empty, unreadable or larger than 256 MB";
  if (const char* problem = FindSection(d, f->bytes.size(), &off, &size)) return problem;
  const uint8_t* t = d + off;
  if (size < 8 || std::memcmp(t, "ZRSC", 4) != 0) return "the .zevrsrc section does not start with \"ZRSC\"";
  uint32_t count = Le32(t + 4);
  constexpr uint64_t kEntry = 24;
  // Dividing rather than multiplying avoids overflow: a 56-byte section leaves 48 bytes after the
  // header, room for 48 / 24 = 2 entries, so a count of 3 is refused.
  if (count > kMaxResources || (size - 8) / kEntry < count) {
    std::snprintf(why, whySize, "the resource table's count %u does not fit its section", count);
    return why;
  }
  std::vector<ZevResource> out;
  std::vector<std::string> names;
  // Entries are built in locals and moved into f only after all of them pass, so one bad entry
  // leaves the file with no resources rather than a partial set.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = t + 8 + uint64_t(i) * kEntry;
    ZevResource r;
    r.type = Le32(e);
    r.id = int32_t(Le32(e + 4));
    uint32_t nameOff = Le32(e + 8), nameLen = Le32(e + 12), dataOff = Le32(e + 16), dataSize = Le32(e + 20);
    // Offsets are relative to the section start and checked against the section size, not the
    // file's; data sizes above INT32_MAX are refused because ZevResource::size is int32_t.
    if (!InBounds(nameOff, nameLen, size) || !InBounds(dataOff, dataSize, size) || dataSize > INT32_MAX) {
      std::snprintf(why, whySize, "resource table entry %u ('%.4s' %d) lies outside its section", i,
                    reinterpret_cast<const char*>(e), r.id);
      return why;
    }
    std::string name(reinterpret_cast<const char*>(t + nameOff), nameLen);
    // Cuts the name at its first NUL, so a zero-padded name field reads as its text alone.
    name.resize(std::strlen(name.c_str()));
    names.push_back(name);
    r.data = t + dataOff;
    r.size = int32_t(dataSize);
    r.name = nullptr;
    out.push_back(r);
  }
  f->names = std::move(names);
  f->resources = std::move(out);
  // Name pointers are set only after the move, because pushing into or moving a vector of strings
  // can relocate short strings' characters and leave earlier c_str() pointers dangling.
  for (size_t i = 0; i < f->resources.size(); ++i) f->resources[i].name = f->names[i].c_str();
  return nullptr;
}

// Leaves problem empty on success; ResourceFileProblemZev relies on that emptiness to answer null.
void ReadTable(ZevResourceFile* f) {
  char why[128];
  if (const char* problem = ReadTableOrWhy(f, why, sizeof why)) f->problem = problem;
}

}  // namespace

uint32_t FileTypeOfNameZev(const char* name) {
  if (!name) return 0;
  size_t n = std::strlen(name);
  for (const ExtensionType& e : kExtensionTypes) {
    size_t m = std::strlen(e.extension);
    // n > m requires at least one character before the extension, so a bare ".tfx" gets type 0.
    if (n > m && strcasecmp(name + n - m, e.extension) == 0) return e.type;
  }
  return 0;
}

// Only a null or empty argument or an unreadable top folder answers 0; a walk stopped by fn still
// answers 1, since WalkFolder's -1 is nonzero.
int EnumFilesZev(const char* folder, ZevEnumFilesFn fn, void* user, int recurse) {
  if (!folder || !*folder || !fn) return 0;
  std::string f(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return WalkFolder(f, fn, user, recurse, 0) != 0;
}

// The flags argument is ignored. t_LoadProblem is written only on failure, so after a success it
// still holds an older reason.
void* LoadPluginZev(ZevPlugin* plugin, int32_t) {
  if (!plugin || !plugin->spec || !plugin->spec->path) {
    t_LoadProblem = "no file is named";
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_PluginLock);
  // An already loaded descriptor answers its cached entry without rechecking the file; each such
  // call needs its own PluginIdleZev.
  if (plugin->handle && plugin->loadCount > 0) {
    ++plugin->loadCount;
    return plugin->entry;
  }
  bool notElf = false;
  // The file is checked before dlopen, so a file that is not a shared library never reaches the
  // loader; such files get one fixed reason rather than the checker's detail.
  if (const char* why = CheckModuleFileZev(plugin->spec->path, &notElf)) {
    HdcMessageRun("plug-in %s: skipped: %s", plugin->spec->path, why);
    t_LoadProblem = notElf ? "not a shared library" : why;
    return nullptr;
  }
  void* handle = dlopen(plugin->spec->path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror can answer null, hence the guard when building the reason.
    const char* error = dlerror();
    HdcMessageRun("plug-in %s: %s", plugin->spec->path, error);
    t_LoadProblem = std::string("does not load: ") + (error ? error : "");
    return nullptr;
  }
  NoteLoadedModuleZev(plugin->spec->path, ZEV_MODULE_PLUGIN);
  const char* exportName = plugin->exportName ? plugin->exportName : "ENTRYPOINT1";
  void* entry = dlsym(handle, exportName);
  if (!entry) {
    HdcMessageRun("plug-in %s: no %s", plugin->spec->path, exportName);
    t_LoadProblem = std::string("it does not export ") + exportName + " (C linkage, default visibility)";
    // Closing here leaves the descriptor untouched and nothing open when the export is missing.
    dlclose(handle);
    return nullptr;
  }
  plugin->handle = handle;
  plugin->entry = entry;
  plugin->loadCount = 1;
  return entry;
}

const char* PluginLoadProblemZev() { return t_LoadProblem.c_str(); }

// Unbalanced calls, or calls on a descriptor never loaded, change nothing; the library is closed
// only when the count reaches 0.
void PluginIdleZev(ZevPlugin* plugin, int32_t) {
  if (!plugin) return;
  std::lock_guard<std::mutex> lock(g_PluginLock);
  if (!plugin->handle || plugin->loadCount <= 0) return;
  if (--plugin->loadCount > 0) return;
  dlclose(plugin->handle);
  plugin->handle = nullptr;
  plugin->entry = nullptr;
}

// Takes no lock and closes nothing: the library stays open for the descriptor this one was copied
// from.
void PluginForgetLoadZev(ZevPlugin* plugin) {
  if (!plugin) return;
  plugin->handle = nullptr;
  plugin->entry = nullptr;
  plugin->loadCount = 0;
}

ZevResourceFile* BeginResourceAccessZev(const char* path) {
  if (!path) return nullptr;
  FILE* fp = std::fopen(path, "rb");
  if (!fp) return nullptr;
  auto* f = new (std::nothrow) ZevResourceFile;
  if (!f) {
    std::fclose(fp);
    return nullptr;
  }
  // Any failure to size or read leaves bytes empty, which ReadTable reports as a problem; the
  // object is still returned, so null means only no path, no open or no memory.
  if (std::fseek(fp, 0, SEEK_END) == 0) {
    long n = std::ftell(fp);
    // A failing ftell answers -1, which n > 0 turns away.
    if (n > 0 && n <= kMaxResourceFile && std::fseek(fp, 0, SEEK_SET) == 0) {
      f->bytes.resize(size_t(n));
      if (std::fread(f->bytes.data(), 1, size_t(n), fp) != size_t(n)) f->bytes.clear();
    }
  }
  std::fclose(fp);
  ReadTable(f);
  return f;
}

ZevResourceFile* BeginResourceAccessMemoryZev(const uint8_t* data, int64_t size) {
  // Null data is accepted only with size 0, giving a file with no resources and a problem; the
  // bytes are copied, so the caller may free its buffer right after.
  if ((!data && size) || size < 0 || size > kMaxResourceFile) return nullptr;
  auto* f = new (std::nothrow) ZevResourceFile;
  if (!f) return nullptr;
  if (size) f->bytes.assign(data, data + size);
  ReadTable(f);
  return f;
}

void EndResourceAccessZev(ZevResourceFile* file) { delete file; }

const char* ResourceFileProblemZev(ZevResourceFile* file) {
  if (!file) return "cannot be read";
  return file->problem.empty() ? nullptr : file->problem.c_str();
}

int NumResourceIDZev(ZevResourceFile* file, uint32_t type) {
  if (!file) return 0;
  return int(std::count_if(file->resources.begin(), file->resources.end(),
                           [type](const ZevResource& r) { return r.type == type; }));
}

// The table may repeat a type and id; the first in table order is answered, while NumResourceIDZev
// counts every one.
const ZevResource* GetResourceZev(ZevResourceFile* file, uint32_t type, int32_t id) {
  if (!file) return nullptr;
  for (const ZevResource& r : file->resources)
    if (r.type == type && r.id == id) return &r;
  return nullptr;
}

// Answers 0 when fn stops the walk and 1 when every match was visited, including when none match.
int EnumResourceIDZev(ZevResourceFile* file, uint32_t type, ZevResourceFn fn, void* user) {
  if (!file || !fn) return 0;
  for (const ZevResource& r : file->resources)
    if (r.type == type && !fn(&r, user)) return 0;
  return 1;
}

// Menus.
namespace {

// A menu bar id with its submenus; bars are made on first insert and removed only by ClearMenuZev.
struct MenuBar {
  int32_t id;
  List subMenus;
};
// Shared by all menu calls without any lock.
std::vector<MenuBar*> g_Menus;

// Linear search; with make, an unknown id gets a new empty bar appended, otherwise null.
MenuBar* Bar(int32_t id, bool make) {
  for (MenuBar* b : g_Menus)
    if (b->id == id) return b;
  if (!make) return nullptr;
  auto* b = new (std::nothrow) MenuBar;
  if (!b) return nullptr;
  b->id = id;
  NewList(&b->subMenus);
  g_Menus.push_back(b);
  return b;
}

ZevMenu* NewMenu(const char* text, int32_t menuId) {
  auto* m = static_cast<ZevMenu*>(AllocMemoryZev(sizeof(ZevMenu), MEMF_CLEAR));
  if (!m) return nullptr;
  if (!AddName(&m->node, text ? text : "")) {
    FreeMemoryZev(m);
    return nullptr;
  }
  m->menuId = menuId;
  NewList(&m->items);
  return m;
}

// The casts rely on node being ZevMenu's first member, as the header declares; recursion frees
// nested items at any depth before the menu itself.
void FreeMenu(ZevMenu* m) {
  while (Node* n = RemHead(&m->items)) FreeMenu(reinterpret_cast<ZevMenu*>(n));
  FreeName(&m->node);
  FreeMemoryZev(m);
}

}  // namespace

ZevMenu* FindSubMenuZev(int32_t menuId, const char* name) {
  MenuBar* b = Bar(menuId, false);
  if (!b || !name) return nullptr;
  return reinterpret_cast<ZevMenu*>(FindName(&b->subMenus, name));
}

// Does not look for an existing submenu of the name, so inserting the same name twice keeps both.
ZevMenu* InsertSubMenuZev(int32_t menuId, const char* name) {
  if (!name) return nullptr;
  MenuBar* b = Bar(menuId, true);
  if (!b) return nullptr;
  ZevMenu* m = NewMenu(name, menuId);
  if (m) AddTail(&b->subMenus, &m->node);
  return m;
}

ZevMenu* InsertMenuItemZev(ZevMenu* subMenu, const char* text, int32_t command) {
  if (!subMenu || !text) return nullptr;
  ZevMenu* m = NewMenu(text, subMenu->menuId);
  if (!m) return nullptr;
  m->command = command;
  m->parent = subMenu;
  AddTail(&subMenu->items, &m->node);
  return m;
}

// The new text is allocated in a scratch node first, so on failure the item keeps its old text.
int SetMenuItemTextZev(ZevMenu* item, const char* text) {
  if (!item || !text) return 0;
  Node fresh{};
  if (!AddName(&fresh, text)) return 0;
  FreeName(&item->node);
  item->node.name = fresh.name;
  return 1;
}

// An unknown id does nothing; the bar is erased from g_Menus after deletion so no freed pointer
// stays listed.
void ClearMenuZev(int32_t menuId) {
  for (size_t i = 0; i < g_Menus.size(); ++i) {
    MenuBar* b = g_Menus[i];
    if (b->id != menuId) continue;
    while (Node* n = RemHead(&b->subMenus)) FreeMenu(reinterpret_cast<ZevMenu*>(n));
    delete b;
    g_Menus.erase(g_Menus.begin() + long(i));
    return;
  }
}

// Counts the bar's submenus, not their items.
int MenuCountZev(int32_t menuId) {
  MenuBar* b = Bar(menuId, false);
  return b ? List_Entries(&b->subMenus) : 0;
}

// The name is remembered before loading and compared without regard to case, so a file whose load
// fails is not retried and a later file of the same name is skipped; a name also present in the
// formats folder is skipped too.
int FormatModule_CheckFile(const char* path, uint32_t type, void*) {
  if (!path || type != ZevTypeCode("TFM ")) return 0;
  static std::vector<std::string> checked;
  std::string name = GetFileNameZev(path);
  char folder[4096];
  const std::string formats = GetFormatsFolderZev(folder, sizeof folder) ? folder : "";
  struct stat st;
  if (!formats.empty() && stat((formats + "/" + name).c_str(), &st) == 0) return 0;
  for (const std::string& c : checked)
    if (strcasecmp(c.c_str(), name.c_str()) == 0) return 0;
  checked.push_back(name);
  return LoadFormatModuleZev(path) != nullptr;
}
