/*
 * Writes and reads the primitive elements of project records through ZevFile calls. Doubles are
 * always stored as PackedDecimal text, never as raw floating point. Chunks are closed by seeking
 * back to patch their length, so writers need a seekable file. The readers here are the paths the
 * header's inline readers fall back on for disk files and short memory files.
 */
#include "project_elements.h"

#include <cstring>

#include "packed_decimal.h"

int File_PutRawLong(ZevFileInfo* file, uint32_t tag) { return WriteFileZev(file, &tag, 4); }

int File_PutLong(ZevFileInfo* file, int32_t value) { return PutLongZev(file, value); }

int File_PutShort(ZevFileInfo* file, int16_t value) { return PutShortZev(file, value); }

int File_PutByte(ZevFileInfo* file, uint8_t value) { return WriteFileZev(file, &value, 1); }

int File_PutString(ZevFileInfo* file, const char* text) {
  if (!text) return 1;
  return WriteFileZev(file, text, static_cast<int64_t>(std::strlen(text)) + 1);
}

int File_PutPacked(ZevFileInfo* file, double value) {
  uint8_t bytes[PACKED_DECIMAL_MAX_BYTES];
  size_t n = PackedDecimal_Encode(bytes, value);
  // A value that cannot be encoded writes nothing and reports failure.
  if (n == 0) return 0;
  return WriteFileZev(file, bytes, static_cast<int64_t>(n));
}

int File_PutDouble(ZevFileInfo* file, double value) { return File_PutPacked(file, value); }

// Example: with the length placeholder at 100 and the data ending at 111, the length is 7, one pad
// byte is written, the length goes in at 100, and the file is left at 112.
int Chunk_End(ZevFileInfo* file, int64_t lengthPosition) {
  int64_t end = SeekFileZev(file, 0, 1);
  if (end < 0 || lengthPosition < 0 || end - lengthPosition - 4 < 0) return 0;
  int64_t length = end - lengthPosition - 4;
  if (length > INT32_MAX) return 0;
  int64_t pad = end & 1;
  if (pad && !File_PutByte(file, 0)) return 0;
  if (SeekFileZev(file, lengthPosition, 0) != lengthPosition) return 0;
  int result = PutLongZev(file, static_cast<int32_t>(length));
  if (SeekFileZev(file, end + pad, 0) != end + pad) return 0;
  return result;
}

int File_GetRawLongFromFile(ZevFileInfo* file, void* value) { return ReadFileZev(file, value, 4) ? 4 : 0; }

int File_GetShortFromFile(ZevFileInfo* file, int16_t* value) { return GetShortZev(file, value) ? 2 : -1; }

int File_GetLongFromFile(ZevFileInfo* file, int32_t* value) { return GetLongZev(file, value) ? 4 : 0; }

int File_GetString(ZevFileInfo* file, char* buffer, int bufferSize) {
  if (!buffer || bufferSize < 1) return 0;
  // A memory file's text is taken in place, a disk file's byte by byte.
  if (const uint8_t* at = project_elements_detail::MemoryBytes(file, 0)) {
    // At most bufferSize bytes are searched for the NUL. Without one they are still consumed, and
    // 0 is returned.
    const size_t ahead = size_t(file->size - file->position);
    const size_t limit = ahead < size_t(bufferSize) ? ahead : size_t(bufferSize);
    const void* end = std::memchr(at, 0, limit);
    const size_t n = end ? size_t(static_cast<const uint8_t*>(end) - at) + 1 : limit;
    std::memcpy(buffer, at, n);
    file->position += int64_t(n);
    if (end) return int(n);
    buffer[0] = 0;
    return 0;
  }
  for (int n = 0; n < bufferSize; ++n) {
    char c;
    if (!ReadFileZev(file, &c, 1)) break;
    buffer[n] = c;
    if (c == 0) return n + 1;
  }
  buffer[0] = 0;
  return 0;
}

int File_GetPackedFromFile(ZevFileInfo* file, double* value) {
  uint8_t bytes[PACKED_DECIMAL_MAX_BYTES];
  *value = 0.0;
  // Reads one byte at a time until a byte whose low half is the end code 0xA, taking at most
  // PACKED_DECIMAL_MAX_BYTES bytes.
  for (size_t n = 0; n < PACKED_DECIMAL_MAX_BYTES; ++n) {
    if (!ReadFileZev(file, &bytes[n], 1)) return 0;
    if ((bytes[n] & 0x0F) == 0x0A) {
      *value = PackedDecimal_Decode(bytes, n + 1);
      return static_cast<int>(n + 1);
    }
  }
  return 0;
}

int Chunk_SkipPad(ZevFileInfo* file, int32_t length) {
  if ((length & 1) == 0) return 1;
  uint8_t pad;
  return ReadFileZev(file, &pad, 1);
}
