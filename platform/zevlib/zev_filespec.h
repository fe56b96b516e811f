// File specs: a file named by its full path. The folder and name parts are
// split at the last '/'.
#pragma once
#include "zev_layout.h"

struct ZevFileSpec {
  char* path;  // owned
};

ZevFileSpec* MakeFileSpecZev(const char* path);  // null for null or empty path
ZevFileSpec* CopyFileSpecZev(const ZevFileSpec* spec);
void FreeFileSpecZev(ZevFileSpec* spec);
// The name part of a path (after its last '/'); the whole path when it has
// no folder. Points into the given string.
const char* GetFileNameZev(const char* path);
const char* GetFileNameZev(const ZevFileSpec* spec);
// Writes the folder part of the spec (no trailing '/'; "/" for the root, ""
// when there is none) into out; 0 when it does not fit.
int GetPathZev(const ZevFileSpec* spec, char* out, int outSize);
