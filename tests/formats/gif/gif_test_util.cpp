/*
 * Builds GIF89a byte streams for tests from the plain fields of TestGif and TestGifFrame.
 * TestGif::Bytes writes the screen descriptor and global table, an optional NETSCAPE2.0 loop
 * block, then for each frame an optional graphic control block, any raw blocks, the image
 * descriptor, the local table and the LZW data, and ends with the trailer when asked.
 * TestTableField gives the table size fields, TestLzwBlocks gives the coded data, and interlaced
 * frames are put in pass order by TestInterlacedRows before coding, because frame indices are kept
 * in display order.
 */
#include "gif_test_util.h"

#include "test_files.h"

int TestTableField(size_t entries) {
  int n = 0;
  while ((size_t(2) << n) < entries) ++n;
  return n;
}

std::vector<uint8_t> TestLzwBlocks(int minCodeSize, const std::vector<uint8_t>& indices) {
  uint8_t map[256];
  // An identity map, so each index is coded as itself.
  for (int i = 0; i < 256; ++i) map[i] = uint8_t(i);
  DataSubBlockChain chain;
  LZW_Encode(minCodeSize + 1, map, indices.data(), indices.size(), &chain);
  // One byte more than the chain, for the zero-length sub-block that ends the data.
  std::vector<uint8_t> out(chain.Size() + 1);
  uint8_t* end = chain.Write(out.data());
  *end = 0;
  return out;
}

std::vector<int> TestInterlacedRows(int height) {
  std::vector<int> rows;
  // The four GIF interlace passes are every 8th row from 0, every 8th from 4, every 4th from 2 and
  // every 2nd from 1; height 5 gives 0, 4, 2, 1, 3.
  for (int r = 0; r < height; r += 8) rows.push_back(r);
  for (int r = 4; r < height; r += 8) rows.push_back(r);
  for (int r = 2; r < height; r += 4) rows.push_back(r);
  for (int r = 1; r < height; r += 2) rows.push_back(r);
  return rows;
}

std::vector<uint8_t> TestGif::Bytes() const {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  PutLE16(b, uint32_t(width));
  PutLE16(b, uint32_t(height));
  size_t globalEntries = globalTable.size() / 3;
  // Bit 7 flags a global table and the low bits hold its size field; with no table the byte is 0.
  b.push_back(globalEntries ? uint8_t(0x80 | TestTableField(globalEntries)) : 0);
  b.push_back(uint8_t(background));
  b.push_back(uint8_t(aspect));
  b.insert(b.end(), globalTable.begin(), globalTable.end());
  if (loop) {
    const char* id = "NETSCAPE2.0";
    b.push_back(0x21);
    b.push_back(0xFF);
    b.push_back(0x0B);
    b.insert(b.end(), id, id + 11);
    // Application extension: the 11-byte identifier, then a 3-byte sub-block holding 1 and the
    // loop count, little-endian, then the terminator.
    b.push_back(3);
    b.push_back(1);
    PutLE16(b, uint32_t(loops));
    b.push_back(0);
  }
  for (const TestGifFrame& f : frames) {
    if (f.control) {
      b.push_back(0x21);
      b.push_back(0xF9);
      b.push_back(4);
      // Disposal goes in bits 2 and up, and bit 0 says whether the transparent index byte counts;
      // with no transparency that byte is written as 0.
      b.push_back(uint8_t((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
      PutLE16(b, uint32_t(f.delay));
      b.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
      b.push_back(0);
    }
    for (const auto& raw : f.before) b.insert(b.end(), raw.begin(), raw.end());
    b.push_back(0x2C);
    PutLE16(b, uint32_t(f.left));
    PutLE16(b, uint32_t(f.top));
    PutLE16(b, uint32_t(f.width));
    PutLE16(b, uint32_t(f.height));
    size_t localEntries = f.localTable.size() / 3;
    b.push_back(uint8_t((localEntries ? 0x80 | TestTableField(localEntries) : 0) | (f.interlaced ? 0x40 : 0)));
    b.insert(b.end(), f.localTable.begin(), f.localTable.end());
    size_t entries = localEntries ? localEntries : globalEntries;
    // The code size follows the table the frame uses, its local one or else the global one: 16
    // entries give field 3 and code size 4; with no table at all the field is 0, so the floor of 2
    // applies.
    int m = f.minCodeSize ? f.minCodeSize : TestTableField(entries) + 1;
    if (m < 2) m = 2;
    b.push_back(uint8_t(m));
    // Stored in file order: interlaced images keep their rows in pass order.
    std::vector<uint8_t> stored;
    if (f.interlaced) {
      for (int r : TestInterlacedRows(f.height))
        stored.insert(stored.end(), f.indices.begin() + r * f.width, f.indices.begin() + (r + 1) * f.width);
    } else {
      stored = f.indices;
    }
    std::vector<uint8_t> data = TestLzwBlocks(m, stored);
    b.insert(b.end(), data.begin(), data.end());
  }
  if (trailer) b.push_back(0x3B);
  return b;
}
