// Footage files and pixel buffers for the render tests, made in code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "zev_bitmap.h"

// A 32-bit image as the engine stores it: bytes A, R, G, B, rows top first.
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;
  uint8_t* At(int x, int y) { return &argb[(size_t(y) * width + x) * 4]; }
  const uint8_t* At(int x, int y) const { return &argb[(size_t(y) * width + x) * 4]; }
};

// A pattern with every channel varying; opaque unless withAlpha.
ArgbImage PatternImage(int width, int height, uint32_t seed, bool withAlpha);
// Writes an uncompressed 32-bit Targa file, top row first.
bool WriteTarga(const std::string& path, const ArgbImage& image);
// A ZevBitmap view of an image's bytes (not owned).
ZevBitmap BitmapView(ArgbImage& image);
// The folder of the built format modules.
std::string BuiltFormatsFolder();
