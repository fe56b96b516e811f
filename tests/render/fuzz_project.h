// Project files for the fuzz targets and their seed generators, which are
// built without the test project writer: the container, a blank header and
// chunks, with the engine's element writers.
#pragma once
#include <cstdint>

#include "zev_file.h"

// Writes a chunk's tag and a placeholder length; answers the length's
// position for Chunk_End.
int64_t FuzzProject_Chunk(ZevFileInfo* file, const char* tag);
// The magic, a container length for FuzzProject_End and the header chunk of
// a 24 x 16 project of ten frames at 30 per second.
void FuzzProject_Begin(ZevFileInfo* file);
// Sets the container length; answers the bytes written.
int64_t FuzzProject_End(ZevFileInfo* file);
