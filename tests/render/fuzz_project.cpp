/*
 * Writes project files for the fuzz targets in three steps. FuzzProject_Begin comes first and
 * writes the magic, a zero container length and a filled-in DHDR chunk. FuzzProject_Chunk opens
 * each further chunk, and its returned position goes to Chunk_End. FuzzProject_End comes last and
 * patches the container length at byte 4.
 */
#include "fuzz_project.h"

#include <cstring>
#include <utility>

#include "project_elements.h"

// The tag's four bytes go out as they lie in memory, through the raw writer. The position read
// from the current place, before the zero length is written, is where Chunk_End later puts the
// real length.
int64_t FuzzProject_Chunk(ZevFileInfo* file, const char* tag) {
  uint32_t raw;
  std::memcpy(&raw, tag, 4);
  File_PutRawLong(file, raw);
  int64_t at = SeekFileZev(file, 0, 1);
  File_PutLong(file, 0);
  return at;
}

void FuzzProject_Begin(ZevFileInfo* file) {
  uint32_t magic;
  std::memcpy(&magic, "KROB", 4);
  File_PutRawLong(file, magic);
  File_PutLong(file, 0);
  int64_t at = FuzzProject_Chunk(file, "DHDR");
  // Each pair writes a 32-bit word most significant byte first into a zeroed 392-byte block. For
  // example, 30 << 16 at offset 132 becomes bytes 00 1E 00 00 at 132..135.
  uint8_t header[392] = {};
  const std::pair<int, uint32_t> words[] = {{0, 2},          {4, 11},       {76, 24},       {80, 16},
                                            {84, 10},        {104, 9},      {128, 9},       {132, 30 << 16},
                                            {136, 30 << 16}, {164, 1 << 16}, {188, 9},      {220, 1 << 16},
                                            {268, 9}};
  for (const auto& [offset, word] : words)
    for (int b = 0; b < 4; ++b) header[offset + b] = uint8_t(word >> (24 - 8 * b));
  WriteFileZev(file, header, sizeof header);
  Chunk_End(file, at);
}

// The container length leaves out the first 8 bytes (magic and length), so a 500-byte file records
// 492. The final seek restores the end so later writes append.
int64_t FuzzProject_End(ZevFileInfo* file) {
  const int64_t end = SeekFileZev(file, 0, 1);
  SeekFileZev(file, 4, 0);
  File_PutLong(file, int32_t(end - 8));
  SeekFileZev(file, end, 0);
  return end;
}
