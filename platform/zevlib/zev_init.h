// Starting and stopping ZevLib, and its environment record.
#pragma once
#include "zev_filespec.h"
#include "zev_list.h"
#include "zev_strings.h"
#include "zev_tags.h"

enum : Tag {
  ZEV_INIT_CATALOG = 0xA04,  // value: const ZevStringCatalog*
  ZEV_INIT_DISPLAY = 0xA06,  // accepted and ignored: there is no display
};

struct ZevEnvironment {
  ZevFileSpec* programPath;  // the ZevLib library file; its folder is the program folder
  List formatModules;        // FormatModuleDesc nodes, in load order
  int32_t error;             // reason for the last failed clip open (ZevClipError)
  char* scratchDir;          // owned: where temporary files go
  const ZevStringCatalog* catalog;
};

// Starts ZevLib (a second call answers the same environment). The handler,
// names and instance belong to a windowing system this platform does not
// have and are ignored. Null when memory runs out.
ZevEnvironment* InitZev(void* eventHandler, const char* names, void* instance, const TagItem* tags);
ZevEnvironment* GetEnvironmentZev();  // null while ZevLib is not started
// Closes every panel; ZevLib keeps running.
void CleanUpWindowsZev();
// Unloads the format modules, frees the environment and stops ZevLib.
void CleanUpZev();
int SetScratchDirZev(const char* folder);

// The program folder (the folder of the ZevLib library) into out; 0 when it
// does not fit.
int GetProgramFolderZev(char* out, int outSize);

// Format modules. The folder is $ZEV_FORMATS_DIR when set, else "formats" in
// the program folder; every file ending in ".tfm" there is loaded, in name
// order. A non-null builtIn is a descriptor already filled by a module linked
// into the program; it is added after the loaded ones. Answers the number of
// modules in the list.
struct FormatModuleDesc;
int InitFormatModulesZev(FormatModuleDesc* builtIn);
// The folder the format modules are loaded from (as above) into out; 0 when
// it is unknown or does not fit. A tool names it when no module is there.
int GetFormatsFolderZev(char* out, int outSize);
// Loads one module file and appends its descriptor; null when the file does
// not load, has no ENTRYPOINT1, answers 0, or fills a malformed descriptor.
FormatModuleDesc* LoadFormatModuleZev(const char* path);
// The last module in the list whose name equals name (without regard to case).
FormatModuleDesc* FindFormatModuleZev(const char* name);
void UnloadFormatModulesZev();
