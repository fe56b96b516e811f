// RLA files built in code for tests, seeds and benchmarks. The builder
// writes the header at its byte offsets and codes every plane itself, so
// that it checks the module's reader rather than repeating it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RlaTestImage {
  int width = 1;
  int height = 1;
  int16_t storageType = 0;
  int16_t matteType = 0;
  int matteCount = 1;
  std::string channel = "rgb";
  std::string program = "Tessaly";
  std::string aspectRatio;     // at most 8 characters, no NUL needed
  bool activeTopBelow = false; // active top stored below active bottom
  bool useRuns = false;        // code repeats as run packets
  // planes[y][p]: row y from the top; planes red, green, blue, the matte
  // channels, then the G-buffer planes in letter order, width bytes each.
  std::vector<std::vector<std::vector<uint8_t>>> planes;
};

// Header, offset table (entry 0 the bottom row) and scanlines stored bottom
// row first.
std::vector<uint8_t> BuildRla(const RlaTestImage& image);

// Planes of one channel, most significant byte first.
int RlaTestPlanes(char letter);

// A deterministic value for plane p of pixel (x, y).
inline uint8_t RlaTestValue(int x, int y, int p) { return uint8_t((x * 7 + y * 13 + p * 29 + (x * y) % 5) & 0xFF); }

// An image whose every plane holds RlaTestValue, with the G-buffer letters
// (upper case channel letters) in the program text "Tessaly (letters)".
RlaTestImage MakeRlaTestImage(int width, int height, int matteCount, const std::string& letters);
