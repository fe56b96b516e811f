// The colour table used throughout the GIF module, and the built-in
// palettes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class ColorTableRGB {
 public:
  enum Format : int { kQuads = 1, kTriples = 2 };

  ColorTableRGB() = default;
  // From packed bytes: quads read four bytes an entry, triples three (each
  // alpha then becomes the given value).
  ColorTableRGB(const uint8_t* data, int n, int format, uint8_t alpha);
  // n entries with every byte of all four planes set to value.
  ColorTableRGB(int n, uint8_t value, int format);
  // From three planes of n bytes; triples.
  ColorTableRGB(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int n, uint8_t alpha);

  bool Valid() const { return valid_; }
  int Count() const { return n_; }
  int Format() const { return format_; }
  int ByteCount() const { return byteCount_; }

  // Entries beyond the table read as 0; writes to them are ignored.
  uint8_t Red(int i) const { return Inside(i) ? red_[size_t(i)] : 0; }
  uint8_t Green(int i) const { return Inside(i) ? green_[size_t(i)] : 0; }
  uint8_t Blue(int i) const { return Inside(i) ? blue_[size_t(i)] : 0; }
  uint8_t Alpha(int i) const { return Inside(i) ? alpha_[size_t(i)] : 0; }
  void SetRGB(int i, uint8_t r, uint8_t g, uint8_t b);
  void SetAlpha(int i, uint8_t a);
  // 0x00RRGGBB of an entry (0 beyond the table).
  uint32_t Rgb(int i) const { return uint32_t(Red(i)) << 16 | uint32_t(Green(i)) << 8 | Blue(i); }

  // Writes quads (1) or triples (2), or the table's own format for 0;
  // answers the bytes written, 0 for an empty or invalid table.
  int Write(uint8_t* out, int format = 0) const;

 private:
  bool Inside(int i) const { return i >= 0 && i < n_; }

  bool valid_ = false;
  int format_ = kTriples;
  int byteCount_ = 0;
  int n_ = 0;
  std::vector<uint8_t> red_, green_, blue_, alpha_;
};

// Palettes built once for the module's lifetime (triples, alpha 255).
const ColorTableRGB& GifDefaultPalette();   // 16 entries: images without any table
const ColorTableRGB& GifNetscapePalette();  // 256
const ColorTableRGB& GifWindowsPalette();   // 256
const ColorTableRGB& GifMacPalette();       // 256
