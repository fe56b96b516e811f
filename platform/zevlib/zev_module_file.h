// Checking a module file (effect module, format module, plug-in library)
// before it is loaded: the dynamic loader maps the file's segments as they
// are declared, and touching a page that lies past the end of a file cut
// short kills the process with SIGBUS. A file whose headers do not fit it is
// therefore never handed to the loader.
#pragma once
#include <cstdint>

// Null when the file is a shared object for this machine whose program
// headers, segments and sections all lie within it; else why not, in a
// buffer of the calling thread that lives until its next call. *notElf,
// when given, tells whether the file failed for not starting as an ELF file
// at all.
const char* CheckModuleFileZev(const char* path, bool* notElf = nullptr);

// The module files loaded in this run, kept after they are unloaded (an
// effect plug-in is unloaded whenever it is idle), so that a tool never
// writes over one of them by any name.
enum ZevModuleKind {
  ZEV_MODULE_FORMAT = 1,  // a format module (.tfm)
  ZEV_MODULE_PLUGIN = 2,  // an effect plug-in library
};
// Notes the file at path as loaded, by its device and inode now; called
// once the loader has mapped it.
void NoteLoadedModuleZev(const char* path, int kind);
// Calls fn for every module file noted, in the order they were loaded,
// with its device and inode as they were when it was loaded.
typedef void (*ZevLoadedModuleFn)(const char* path, int kind, uint64_t device, uint64_t inode, void* user);
void ForEachLoadedModuleZev(ZevLoadedModuleFn fn, void* user);
