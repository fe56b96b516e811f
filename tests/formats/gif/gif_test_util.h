// Builders for GIF files in tests: every fixture is made in code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gif_lzw.h"

struct TestGifFrame {
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<uint8_t> indices;           // width x height
  std::vector<uint8_t> localTable;        // rgb triples; empty: none
  int minCodeSize = 0;                    // 0: from the table size (at least 2)
  bool interlaced = false;
  bool control = true;                    // write a graphic control block
  int disposal = 1;
  int delay = 0;
  int transparent = -1;                   // index, or -1
  std::vector<std::vector<uint8_t>> before;  // raw blocks written between control and image
};

struct TestGif {
  int width = 1, height = 1;
  std::vector<uint8_t> globalTable;  // rgb triples; empty: none
  int background = 0;
  int aspect = 0;
  bool loop = false;
  int loops = 0;
  std::vector<TestGifFrame> frames;
  bool trailer = true;
  std::vector<uint8_t> Bytes() const;
};

// The LZW data of indices as sub-blocks (count-prefixed, with terminator).
std::vector<uint8_t> TestLzwBlocks(int minCodeSize, const std::vector<uint8_t>& indices);
// The bits of a table of n entries' size field (n a power of two, 2..256).
int TestTableField(size_t entries);
// Rows of an interlaced image in storage order.
std::vector<int> TestInterlacedRows(int height);
