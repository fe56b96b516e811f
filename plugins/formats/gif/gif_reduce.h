// Colour reduction: 32-bit pixels to one palette index a pixel.
#pragma once
#include <cstdint>
#include <vector>

#include "gif_color_table.h"

enum GifReduceScheme : int {
  GIF_REDUCE_SLOW = 0,    // ppmquant's median cut by pixel count, nearest colour, no dither
  GIF_REDUCE_MEDIUM = 1,  // the IJG two-pass quantizer with error-limited serpentine dithering
  GIF_REDUCE_FAST = 2,    // a fixed 3-3-2 palette with Floyd-Steinberg diffusion
};

// pixels: width x height pixels of 4 bytes (alpha, red, green, blue; alpha
// is ignored), rows rowBytes apart. With fixed false the table's entries
// are replaced by the palette found (frames with no more colours than the
// table has entries take the exact path first); with fixed true the table
// is the palette. Fills indices (width x height bytes); false when the
// table is empty, the pixels are missing or memory runs out.
bool GifReduce(int scheme, const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table,
               bool fixed, std::vector<uint8_t>* indices);

// The steps on their own, for tests.
bool GifReduceExact(const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table,
                    std::vector<uint8_t>* indices);
void GifReduceFast(const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table,
                   std::vector<uint8_t>* indices);
void GifReduceSlow(const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table, bool fixed,
                   std::vector<uint8_t>* indices);
void GifReduceMedium(const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table, bool fixed,
                     std::vector<uint8_t>* indices);
