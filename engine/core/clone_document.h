// Documents that clone sources paint from: each "CDOC" chunk of a project
// reopens one and gives it the serial that clone-source records name.
#pragma once
#include "zev_file.h"
#include "zev_filespec.h"

// Reads one "CDOC" chunk at the file's position and opens its document. The
// base spec (the project file at first) gives the folder where a file that
// has moved is searched for; when it is found there, the base spec becomes
// that file's spec, so that later chunks search there too. 1 when the
// document opened.
int Project_ReadCDOC(ZevFileInfo* file, ZevFileSpec** baseSpec);
