// The elements every project record is built from: big-endian integers, raw
// 4-byte tags, bytes, NUL-terminated strings and PackedDecimal numbers, and
// chunks (tag, big-endian length, data, a pad byte when the length is odd).
//
// Writers return nonzero on success and 0 on failure. Readers return the
// bytes they consumed, and a failure value when the file ends early or the
// element does not fit; callers count bytes by these results.
#pragma once
#include <cstdint>

#include "zev_file.h"

// Tags are the four bytes in file order: MakeTag("CHNL") compares equal to
// the value File_GetRawLong reads from the bytes 'C' 'H' 'N' 'L'.
constexpr uint32_t MakeTag(const char (&s)[5]) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
#else
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
#endif
}

int File_PutRawLong(ZevFileInfo* file, uint32_t tag);  // the 4 bytes as in memory
int File_PutLong(ZevFileInfo* file, int32_t value);    // big-endian
int File_PutShort(ZevFileInfo* file, int16_t value);   // big-endian
int File_PutByte(ZevFileInfo* file, uint8_t value);
// The characters and the NUL; a null string writes nothing and returns 1.
int File_PutString(ZevFileInfo* file, const char* text);
// A PackedDecimal; 0 for a value too large to be read back.
int File_PutPacked(ZevFileInfo* file, double value);
int File_PutDouble(ZevFileInfo* file, double value);
// Closes a chunk opened by writing its tag and a placeholder length at
// lengthPosition: pads an odd end with one 0 byte and back-patches the length
// (which excludes the pad). Returns the result of the length write.
int Chunk_End(ZevFileInfo* file, int64_t lengthPosition);

int File_GetLong(ZevFileInfo* file, int32_t* value);  // 4, or 0 on failure
int File_GetRawLong(ZevFileInfo* file, void* value);  // 4, or 0 on failure
int File_GetShort(ZevFileInfo* file, int16_t* value); // 2, or -1 on failure
// Reads up to and including the NUL into buffer (bufferSize bytes, at least
// 1) and returns the count including the NUL. Returns 0 when the file ends
// first or the text does not fit; buffer then holds an empty text.
int File_GetString(ZevFileInfo* file, char* buffer, int bufferSize);
// Reads a PackedDecimal; returns its byte count, or 0 (value 0.0) when the
// file ends first or it is longer than PACKED_DECIMAL_MAX_BYTES.
int File_GetPacked(ZevFileInfo* file, double* value);
int File_GetDouble(ZevFileInfo* file, double* value);
// Skips the pad byte after a chunk of odd length; 1 on success, 0 on failure.
int Chunk_SkipPad(ZevFileInfo* file, int32_t length);
