// Hexaform SDK: host bitmaps of four 16-bit channels a pixel, with the
// host's filtered lookup (summed-area table or pyramid) for texture maps.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct BMM_Color_64 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
  BMM_Color_64() = default;
  BMM_Color_64(uint16_t r_, uint16_t g_, uint16_t b_, uint16_t a_) : r(r_), g(g_), b(b_), a(a_) {}
  bool operator==(const BMM_Color_64& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

enum BitmapType { BMM_TRUE_64 = 7 };
enum : uint32_t { MAP_HAS_ALPHA = 1 };
enum BitmapFilter { BMM_FILTER_NONE = 0, BMM_FILTER_SUM = 2, BMM_FILTER_PYRAMID = 3 };

struct BitmapInfo {
  int width = 0;
  int height = 0;
  int type = BMM_TRUE_64;
  uint32_t flags = 0;
  void SetWidth(int w) { width = w; }
  void SetHeight(int h) { height = h; }
  void SetType(int t) { type = t; }
  void SetFlags(uint32_t f) { flags |= f; }
};

class Bitmap {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool HasAlpha() const { return (flags_ & MAP_HAS_ALPHA) != 0; }
  // 1 on success.
  int Fill(const BMM_Color_64& c);
  // Copies up to count pixels into row y from column x; answers how many
  // were written (those that fall outside the bitmap are not).
  int PutPixels(int x, int y, int count, const BMM_Color_64* line);
  // Reads up to count pixels of row y from column x; answers how many.
  int GetPixels(int x, int y, int count, BMM_Color_64* line) const;
  // Selects the filter used by GetFiltered; 1 for a known filter.
  int SetFilter(int filter);
  int Filter() const { return filter_; }
  // The colour over the area of size du x dv (fractions of the bitmap)
  // centred at u, v; u and v run 0..1, v = 0 is the top row. Coordinates
  // outside the bitmap are clamped to its edge. 1 on success.
  int GetFiltered(float u, float v, float du, float dv, BMM_Color_64* out);
  void DeleteThis() { delete this; }

 private:
  friend class BitmapManager;
  Bitmap(int width, int height, uint32_t flags);
  void Changed() { filterReady_.store(false, std::memory_order_release); }
  void PrepareFilter();
  void BuildSums();
  void BuildPyramid();
  BMM_Color_64 Nearest(float u, float v) const;
  BMM_Color_64 BoxAverage(float u, float v, float du, float dv) const;
  void Bilinear(int level, float u, float v, double out[4]) const;

  int width_, height_;
  uint32_t flags_;
  std::vector<BMM_Color_64> pixels_;
  int filter_ = BMM_FILTER_NONE;
  // Filter data, built on first use after a change (shading may run on
  // several threads at once).
  std::atomic<bool> filterReady_{false};
  std::mutex filterLock_;
  std::vector<uint64_t> sums_;  // (w+1) x (h+1) x 4 summed-area table
  struct Level {
    int width, height;
    std::vector<BMM_Color_64> pixels;
  };
  std::vector<Level> pyramid_;  // level 0 is the bitmap itself (not copied)
};

class BitmapManager {
 public:
  // A new bitmap of the given size, cleared to (0, 0, 0, 0); null when the
  // size is not positive, too large, or memory runs out.
  Bitmap* Create(BitmapInfo* info);
  static constexpr int64_t kMaxPixels = int64_t(1) << 26;
};

extern BitmapManager* TheManager;
