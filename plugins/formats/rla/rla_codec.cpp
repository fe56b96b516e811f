/*
 * Reads and writes RLA images: a header, a table of big-endian 32-bit file offsets with one per
 * scanline counted from the bottom, then scanlines of records that each begin with a big-endian
 * 16-bit length and hold one run-length coded byte channel. RLA_ReadImage decodes red, green, blue
 * and an optional matte into a 4-byte-per-pixel bitmap. RLA_ReadGBuffers steps over those records
 * and decodes the G-buffer planes named by the header's letter list. RLA_WriteImage encodes rows
 * and then goes back to fill in the offset table. The packet format is shared by RLA_EncodeChannel
 * and RLA_DecodeChannel: a count byte c >= 0 repeats the next byte c + 1 times, and c < 0 is
 * followed by -c literal bytes.
 */
#include "rla_codec.h"

#include <cstring>

#include "zev_memory.h"
#include "zev_strings.h"

namespace {

// Colour records are never longer than this many bytes a value; G-buffer
// records get more room.
constexpr int64_t kColorRecordFactor = 5;
constexpr int64_t kPlaneRecordFactor = 16;

// Blocks from AllocMemoryZev, freed when the holder goes.
class Block {
 public:
  // Requests at least one byte; callers test the Block with operator bool before use.
  explicit Block(size_t size, uint32_t flags = 0) : p_(static_cast<uint8_t*>(AllocMemoryZev(size ? size : 1, flags))) {}
  ~Block() { FreeMemoryZev(p_); }
  // Not copyable, since two holders would free the same block.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  uint8_t* p_;
};

// Big-endian 16-bit value, the form record lengths take.
bool ReadU16(ZevFileInfo* f, uint32_t* v) {
  uint8_t b[2];
  if (!ReadFileZev(f, b, 2)) return false;
  *v = uint32_t(b[0]) << 8 | b[1];
  return true;
}

// Reads the offset table that follows the header; entry i is scanline i
// counted from the bottom.
bool ReadOffsetTable(ZevFileInfo* f, int32_t height, uint8_t* raw, uint32_t* table) {
  // raw receives height * 4 bytes, and each group of four is decoded as a big-endian offset.
  if (!ReadFileZev(f, raw, int64_t(height) * 4)) return false;
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* e = raw + size_t(i) * 4;
    table[i] = uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3];
  }
  return true;
}

// Position of the highest set bit: 8 gives 3, and both 0 and 1 give 0; turns a one-bit channel
// mask into an array slot.
int BitIndex(uint32_t bit) {
  int i = 0;
  while (bit > 1) bit >>= 1, ++i;
  return i;
}

}  // namespace

// Encodes width values read step bytes apart and returns the bytes written. Values go into an open
// literal packet whose count byte is filled in when it closes, and a third equal value in a row
// pulls the two before it into a run. Example: A B B B B C becomes FF A 03 B FF C.
int RLA_EncodeChannel(const uint8_t* v, ptrdiff_t step, int width, uint8_t* out) {
  if (width <= 0) return 0;
  uint8_t* o = out;
  uint8_t* head = o++;  // count byte of the open literal packet
  int literals = 0;
  int equal = 0;        // equal values ending with the last literal
  uint8_t last = 0;
  int i = 0;
  while (i < width) {
    const uint8_t x = v[ptrdiff_t(i) * step];
    // equal counts the equal values ending the open packet; it restarts after every run and every
    // full packet, so a run never reaches into a closed packet.
    equal = (equal > 0 && x == last) ? equal + 1 : 1;
    if (equal == 3) {
      // The two values before this one are the packet's last literals: they
      // join the run instead.
      literals -= 2;
      o -= 2;
      // A packet left with no literals is dropped and its count byte reused for the run.
      if (literals > 0) {
        *head = uint8_t(-literals);
      } else {
        o = head;
      }
      int n = 3;
      ++i;
      while (i < width && v[ptrdiff_t(i) * step] == x) ++n, ++i;
      // Runs longer than 128 are split, so 130 equal values give a packet of 128 and one of 2.
      while (n > 0) {
        int k = n < 128 ? n : 128;
        *o++ = uint8_t(k - 1);
        *o++ = x;
        n -= k;
      }
      // A fresh literal packet opens after the run.
      head = o++;
      literals = 0;
      equal = 0;
      continue;
    }
    *o++ = x;
    last = x;
    ++literals;
    ++i;
    // A literal packet holds at most 128 values, count byte -128.
    if (literals == 128) {
      *head = uint8_t(-128);
      head = o++;
      literals = 0;
      equal = 0;
    }
  }
  // An empty trailing packet is removed, so no zero-length literal is written.
  if (literals > 0) {
    *head = uint8_t(-literals);
  } else {
    o = head;
  }
  return int(o - out);
}

// Decodes into width values step bytes apart and returns how many came from the record; the rest
// of the row is set to 0. Counts are clipped to the row and to the bytes left, and decoding stops
// once fewer than two bytes remain.
int RLA_DecodeChannel(const uint8_t* record, size_t length, uint8_t* dest, ptrdiff_t step, int width) {
  const uint8_t* p = record;
  const uint8_t* end = record + length;
  int x = 0;
  while (x < width && end - p >= 2) {
    int c = int8_t(*p++);
    if (c >= 0) {
      int n = c + 1;
      if (n > width - x) n = width - x;
      const uint8_t value = *p++;
      for (int i = 0; i < n; ++i, ++x) dest[ptrdiff_t(x) * step] = value;
    } else {
      int n = -c;
      if (n > end - p) n = int(end - p);
      if (n > width - x) n = width - x;
      for (int i = 0; i < n; ++i, ++x) dest[ptrdiff_t(x) * step] = *p++;
    }
  }
  const int produced = x;
  for (; x < width; ++x) dest[ptrdiff_t(x) * step] = 0;
  return produced;
}

// Returns 0 when the header cannot be read or parsed, otherwise whatever RLA_CheckHeader returns.
int RLA_ReadHeader(ZevFileInfo* file, RlaHeader* header, RlaImageInfo* info) {
  uint8_t bytes[kRlaHeaderSize];
  if (!ReadFileZev(file, bytes, sizeof bytes)) {
    HdcMessageRun("RLA: file shorter than its header");
    return 0;
  }
  if (!RLA_ParseHeader(bytes, sizeof bytes, header)) return 0;
  return RLA_CheckHeader(*header, info);
}

int RLA_ReadImage(ZevFileInfo* f, ZevBitmap* dest) {
  // pixelStep must cover four bytes, since bytes 0 to 3 of each pixel are written.
  if (!f || !dest || !dest->data || dest->pixelStep < 4) return 0;
  RlaHeader h;
  RlaImageInfo info;
  if (!RLA_ReadHeader(f, &h, &info)) return 0;
  const int32_t width = info.width, height = info.height;
  const int64_t length = GetFileLengthZev(f);
  // The offset table must lie inside the file.
  if (length < kRlaHeaderSize + int64_t(height) * 4) {
    HdcMessageRun("RLA: file too short for the offsets of %d rows", height);
    return 0;
  }

  // Colour records longer than kColorRecordFactor bytes a pixel are rejected below, so record is
  // sized to that.
  Block raw(size_t(height) * 4), tableBlock(size_t(height) * 4), record(size_t(kColorRecordFactor * width));
  // A destination narrower than the image takes its rows through a scratch row.
  const bool narrow = dest->width < width;
  Block scratch(narrow ? size_t(width) : 1);
  if (!raw || !tableBlock || !record || !scratch) return 0;
  auto* table = reinterpret_cast<uint32_t*>(tableBlock.get());
  if (!ReadOffsetTable(f, height, raw.get(), table)) return 0;

  // At most one matte record is read, into byte 0; without one, byte 0 is set to 255 below.
  const int records = info.matteChannels > 0 ? 4 : 3;
  static const int kByteOf[4] = {1, 2, 3, 0};  // red, green, blue, matte -> A R G B byte
  const int visible = narrow ? dest->width : width;
  int64_t position = kRlaHeaderSize + int64_t(height) * 4;
  // Rows are read top-down, and row r's offset is table[height - 1 - r] because the table starts
  // at the bottom row. position tracks the file offset, so a row following the previous one needs
  // no seek.
  for (int32_t r = 0; r < height; ++r) {
    const int64_t entry = table[height - 1 - r];
    if (entry != position) {
      if (entry >= length || SeekFileZev(f, entry, 0) < 0) {
        HdcMessageRun("RLA: row %d starts at %lld, outside the file", r, static_cast<long long>(entry));
        return 0;
      }
      position = entry;
    }
    // Rows below the destination's height are still read and checked but not stored.
    uint8_t* row = r < dest->height ? ZevPixel(dest, 0, r) : nullptr;
    for (int c = 0; c < records; ++c) {
      uint32_t L;
      if (!ReadU16(f, &L) || L > kColorRecordFactor * width || !ReadFileZev(f, record.get(), L)) {
        HdcMessageRun("RLA: channel %d of row %d is cut short or too long", c, r);
        return 0;
      }
      position += L + 2;
      if (!row) continue;
      // A narrow destination decodes the whole row into scratch and copies its first dest->width
      // values. Otherwise the record decodes straight into the bitmap at pixelStep stride, leaving
      // any columns past width as they were.
      if (narrow) {
        RLA_DecodeChannel(record.get(), L, scratch.get(), 1, width);
        uint8_t* d = row + kByteOf[c];
        for (int x = 0; x < visible; ++x, d += dest->pixelStep) *d = scratch.get()[x];
      } else {
        RLA_DecodeChannel(record.get(), L, row + kByteOf[c], dest->pixelStep, width);
      }
    }
    // Without a matte the image is opaque, as every 24-bit bitmap is.
    if (row && records == 3) {
      uint8_t* d = row;
      for (int x = 0; x < visible; ++x, d += dest->pixelStep) *d = 255;
    }
  }
  return 1;
}

// Reads the G-buffer planes named by the header's letters into array, reallocating only requested
// slots whose size or format differs. An early failure frees the buffers this call made and leaves
// matching slots alone. A bad record inside a row only stops that channel for that row, and 1 is
// still returned.
int RLA_ReadGBuffers(ZevFileInfo* f, uint32_t clipChannels, uint32_t requested, ZevGBufferArray* array) {
  if (!f || !array) return 0;
  RlaHeader h;
  RlaImageInfo info;
  if (!RLA_ReadHeader(f, &h, &info)) return 0;
  const int32_t width = info.width, height = info.height;
  const int64_t length = GetFileLengthZev(f);
  if (length < kRlaHeaderSize + int64_t(height) * 4) {
    HdcMessageRun("RLA: file too short for the offsets of %d rows", height);
    return 0;
  }
  Block raw(size_t(height) * 4), tableBlock(size_t(height) * 4), record(size_t(kPlaneRecordFactor * width));
  if (!raw || !tableBlock || !record) return 0;
  auto* table = reinterpret_cast<uint32_t*>(tableBlock.get());
  if (!ReadOffsetTable(f, height, raw.get(), table)) return 0;

  uint32_t made = 0;  // channels given a new buffer by this call
  // Frees each slot in made and sets it to null.
  auto fail = [&] {
    for (const RlaGBufferLetter& l : kRlaLetters) {
      if (!(made & l.channel)) continue;
      ZevGBuffer*& slot = array->channel[BitIndex(l.channel)];
      FreeGBufferZev(slot);
      slot = nullptr;
    }
    return 0;
  };
  for (const RlaGBufferLetter& l : kRlaLetters) {
    if (!(requested & l.channel)) continue;
    ZevGBuffer*& slot = array->channel[BitIndex(l.channel)];
    if (slot && slot->width == width && slot->height == height && slot->format == l.format) continue;
    FreeGBufferZev(slot);
    slot = AllocGBufferZev(width, height, l.format);
    made |= l.channel;
    if (!slot) return fail();
  }
  if (!info.hasLetterList) {
    HdcMessageRun("RLA: the program text names no G-buffer channels");
    return fail();
  }

  // The colour records and every matte record come before the G-buffer records in each row.
  const int colorRecords = 3 + (info.matteChannels > 0 ? info.matteChannels : 0);
  const int64_t planeLimit = kPlaneRecordFactor * width;
  for (int32_t r = 0; r < height; ++r) {
    const int64_t entry = table[height - 1 - r];
    // Every row is seeked to, whether or not it follows the previous one.
    if (entry >= length || SeekFileZev(f, entry, 0) < 0) {
      HdcMessageRun("RLA: row %d starts at %lld, outside the file", r, static_cast<long long>(entry));
      return fail();
    }
    int64_t position = entry;
    // Step over colour and matte; a record reaching past the end stops that.
    for (int c = 0; c < colorRecords; ++c) {
      uint32_t L;
      if (!ReadU16(f, &L)) break;
      if (position + 2 + L > length || SeekFileZev(f, L, 1) < 0) break;
      position += 2 + L;
    }
    // Letters are taken in the header's order; one not found or outside clipChannels is passed
    // over without reading any bytes.
    for (const char* p = info.letters; *p; ++p) {
      const RlaGBufferLetter* l = RLA_FindLetter(*p);
      if (!l || !(clipChannels & l->channel)) continue;
      ZevGBuffer* gb = array->channel[BitIndex(l->channel)];
      if (gb && (requested & l->channel)) {
        const int es = gb->elementSize;
        uint8_t* rowData = gb->data + ptrdiff_t(r) * gb->rowBytes;
        // Reads es planes, each decoded at element stride into one byte of the element, the first
        // plane into the last byte.
        for (int k = 0; k < es; ++k) {
          uint32_t L;
          if (!ReadU16(f, &L) || L > planeLimit || !ReadFileZev(f, record.get(), L)) break;
          RLA_DecodeChannel(record.get(), L, rowData + (es - 1 - k), es, width);
        }
      } else {
        // Channels not requested or without a buffer are stepped over plane by plane.
        for (int k = 0; k < l->planes; ++k) {
          uint32_t L;
          if (!ReadU16(f, &L) || SeekFileZev(f, L, 1) < 0) break;
        }
      }
    }
  }
  return 1;
}

// Writes the header, a placeholder offset table and every row top-down, then seeks back to store
// the real offsets. Each row holds three or four records (red, green, blue, then alpha when
// params.matte), each a 16-bit big-endian length followed by the encoded bytes.
int RLA_WriteImage(ZevFileInfo* f, const ZevBitmap* bm, const RlaWriteParams& params) {
  if (!f || !bm || !bm->data || bm->pixelStep < 4) return 0;
  const int32_t width = bm->width, height = bm->height;
  if (width < 1 || height < 1 || width > kRlaMaxDimension || height > kRlaMaxDimension) return 0;

  RlaHeader h;
  RLA_MakeHeader(&h, width, height, params.matte, params.pixelAspect, params.name, params.when);
  uint8_t headerBytes[kRlaHeaderSize];
  RLA_FormatHeader(h, headerBytes);

  const int channels = params.matte ? 4 : 3;
  const size_t recordBound = 2 + RLA_EncodedBound(width);
  // The first table write only reserves space; all entries are rewritten at the end.
  Block table(size_t(height) * 4, MEMF_CLEAR), rowBuffer(size_t(channels) * recordBound);
  if (!table || !rowBuffer) return 0;
  if (!WriteFileZev(f, headerBytes, sizeof headerBytes)) return 0;
  if (!WriteFileZev(f, table.get(), int64_t(height) * 4)) return 0;

  static const int kByteOf[4] = {1, 2, 3, 0};  // red, green, blue, alpha
  int64_t position = kRlaHeaderSize + int64_t(height) * 4;
  for (int32_t r = 0; r < height; ++r) {
    // Offsets are 32-bit: a file that would grow past them cannot be stored.
    if (position > int64_t(UINT32_MAX)) return 0;
    // The table runs bottom-up, so top row r fills entry height - 1 - r.
    uint8_t* e = table.get() + size_t(height - 1 - r) * 4;
    const uint32_t at = uint32_t(position);
    e[0] = uint8_t(at >> 24), e[1] = uint8_t(at >> 16), e[2] = uint8_t(at >> 8), e[3] = uint8_t(at);
    const uint8_t* row = ZevPixel(bm, 0, r);
    uint8_t* o = rowBuffer.get();
    for (int c = 0; c < channels; ++c) {
      // Encoded data goes after a two-byte gap, which then receives its length.
      int n = RLA_EncodeChannel(row + kByteOf[c], bm->pixelStep, width, o + 2);
      o[0] = uint8_t(n >> 8);
      o[1] = uint8_t(n);
      o += 2 + n;
    }
    const int64_t bytes = o - rowBuffer.get();
    if (!WriteFileZev(f, rowBuffer.get(), bytes)) return 0;
    position += bytes;
  }
  // Returns to just after the header, where the table was reserved, and rewrites it in place.
  if (SeekFileZev(f, kRlaHeaderSize, 0) != kRlaHeaderSize) return 0;
  if (!WriteFileZev(f, table.get(), int64_t(height) * 4)) return 0;
  return 1;
}
