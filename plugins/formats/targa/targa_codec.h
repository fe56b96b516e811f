// Truevision Targa: the header, colour maps, the pixel decoder and the
// writer, as plain functions over ZevLib files and bitmaps.
#pragma once
#include <cstdint>

#include "zev_bitmap.h"
#include "zev_file.h"

struct TargaHeader {
  uint8_t idLength;
  uint8_t mapType;
  uint8_t imageType;     // 1, 2, 3 raw; 9, 10, 11 run-length encoded
  uint16_t mapFirst;
  uint16_t mapLength;
  uint8_t mapEntrySize;  // bits
  uint16_t xOrigin;
  uint16_t yOrigin;
  uint16_t width;
  uint16_t height;
  uint8_t pixelDepth;    // bits
  uint8_t descriptor;    // 0x20 top-left origin, 0x10 right-to-left rows, 0x0F attribute bits
};

enum : uint8_t {
  TGA_RLE = 8,
  TGA_TOP_ORIGIN = 0x20,
  TGA_RIGHT_TO_LEFT = 0x10,
  TGA_ATTRIBUTE_BITS = 0x0F,
};

// The colour map as four channel tables indexed by value - first.
struct TargaColorMap {
  uint8_t* table[4] = {nullptr, nullptr, nullptr, nullptr};  // red, green, blue, alpha
  int32_t first = 0;
  int32_t length = 0;
};

// How rows of pixels are converted: the per-pixel reference, the baseline
// vector form of the plain 24- and 32-bit rows, or AVX2 for every unmapped
// depth (chosen at start when the processor has it). All give the same
// bytes.
enum TargaIsa : int32_t {
  TARGA_ISA_REFERENCE = 0,
  TARGA_ISA_BASELINE = 1,
  TARGA_ISA_AVX2 = 2,
};
TargaIsa Targa_Isa();
// Test support: 0 when the processor lacks the instruction set.
int Targa_ForceIsa(TargaIsa isa);
void Targa_ResetIsa();

int Targa_BytesPerPixel(int pixelDepth);
// The fewest bytes of pixel data that can hold the image the header
// describes: every pixel for raw data; for run-length data one run packet
// (a header byte and one pixel) for every 128 pixels.
int64_t Targa_LeastPixelBytes(const TargaHeader& header);

// Reads and checks the header, skips the ID field and reads the colour map
// (when the map type is 1) into tables allocated with AllocMemoryZev. The
// file is left at the pixel data. 0 refuses the file (nothing allocated).
int Targa_ReadHeader(ZevFileInfo* file, TargaHeader* header, TargaColorMap* map);
void Targa_FreeColorMap(TargaColorMap* map);

// Decodes the pixel data that follows the header into the 32-bit
// destination. Pixels beyond the destination's size are decoded and dropped.
int Targa_DecodePixels(ZevFileInfo* file, const TargaHeader& header, const TargaColorMap& map, ZevBitmap* dest);

// Run-length encodes one row of width pixels of p bytes; answers the bytes
// put into out, which must hold 2 x p x width bytes.
int Targa_EncodeRow(const uint8_t* row, int width, int p, uint8_t* out);

// Writes bitmap (32-bit) as a complete Targa file: p = 4 stores alpha, 3 does
// not; compress selects run-length encoding. 0 when the image is larger than
// 65535 in either direction, memory runs out or a write fails.
int Targa_WriteImage(ZevFileInfo* file, const ZevBitmap* bitmap, int p, int compress);
