// The elements every project record is built from: big-endian integers, raw
// 4-byte tags, bytes, NUL-terminated strings and PackedDecimal numbers, and
// chunks (tag, big-endian length, data, a pad byte when the length is odd).
//
// Writers return nonzero on success and 0 on failure. Readers return the
// bytes they consumed, and a failure value when the file ends early or the
// element does not fit; callers count bytes by these results.
#pragma once
#include <cstdint>

#include "packed_decimal.h"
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

// Readers of a memory file take their bytes in place, inline; a disk file,
// or a memory file too short for the element, goes through the file calls.
int File_GetLongFromFile(ZevFileInfo* file, int32_t* value);
int File_GetRawLongFromFile(ZevFileInfo* file, void* value);
int File_GetShortFromFile(ZevFileInfo* file, int16_t* value);
namespace project_elements_detail {
// The next n bytes of a memory file, null when it has fewer or is a disk file.
inline const uint8_t* MemoryBytes(const ZevFileInfo* file, int64_t n) {
  if (!file || !file->data || file->position < 0 || file->position > file->size || file->size - file->position < n)
    return nullptr;
  return file->data + file->position;
}
}  // namespace project_elements_detail
// SeekFileZev (file, 0, 1) and SeekFileZev (file, position, 0), in place for a
// memory file.
inline int64_t File_Position(ZevFileInfo* file) {
  return file && file->data ? file->position : SeekFileZev(file, 0, 1);
}
inline int64_t File_SeekTo(ZevFileInfo* file, int64_t position) {
  if (!file || !file->data) return SeekFileZev(file, position, 0);
  if (position < 0 || position > file->size) return -1;
  return file->position = position;
}
inline int File_GetLong(ZevFileInfo* file, int32_t* value) {  // 4, or 0 on failure
  if (const uint8_t* at = project_elements_detail::MemoryBytes(file, 4)) {
    *value = int32_t(uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3]);
    file->position += 4;
    return 4;
  }
  return File_GetLongFromFile(file, value);
}
inline int File_GetRawLong(ZevFileInfo* file, void* value) {  // 4, or 0 on failure
  if (const uint8_t* at = project_elements_detail::MemoryBytes(file, 4)) {
    __builtin_memcpy(value, at, 4);
    file->position += 4;
    return 4;
  }
  return File_GetRawLongFromFile(file, value);
}
inline int File_GetShort(ZevFileInfo* file, int16_t* value) {  // 2, or -1 on failure
  if (const uint8_t* at = project_elements_detail::MemoryBytes(file, 2)) {
    *value = int16_t(uint16_t(at[0] << 8 | at[1]));
    file->position += 2;
    return 2;
  }
  return File_GetShortFromFile(file, value);
}
// Reads up to and including the NUL into buffer (bufferSize bytes, at least
// 1) and returns the count including the NUL. Returns 0 when the file ends
// first or the text does not fit; buffer then holds an empty text.
int File_GetString(ZevFileInfo* file, char* buffer, int bufferSize);
// Reads a PackedDecimal; returns its byte count, or 0 (value 0.0) when the
// file ends first or it is longer than PACKED_DECIMAL_MAX_BYTES.
int File_GetPackedFromFile(ZevFileInfo* file, double* value);
inline int File_GetPacked(ZevFileInfo* file, double* value) {
  const uint8_t* at = project_elements_detail::MemoryBytes(file, 0);
  if (!at) return File_GetPackedFromFile(file, value);
  const size_t ahead = size_t(file->size - file->position);
  const size_t limit = ahead < PACKED_DECIMAL_MAX_BYTES ? ahead : PACKED_DECIMAL_MAX_BYTES;
  for (size_t n = 0; n < limit; ++n) {
    if ((at[n] & 0x0F) == 0x0A) {
      *value = PackedDecimal_Decode(at, n + 1);
      file->position += int64_t(n + 1);
      return static_cast<int>(n + 1);
    }
  }
  *value = 0.0;
  file->position += int64_t(limit);
  return 0;
}
inline int File_GetDouble(ZevFileInfo* file, double* value) { return File_GetPacked(file, value); }
// Skips the pad byte after a chunk of odd length; 1 on success, 0 on failure.
int Chunk_SkipPad(ZevFileInfo* file, int32_t length);
