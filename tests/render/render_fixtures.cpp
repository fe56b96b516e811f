/*
 * Builds test images in memory and writes them to disk. PatternImage fills an ArgbImage with a
 * pattern that depends only on its arguments. WriteTarga saves an ArgbImage as a Targa file.
 * BitmapView lends the same bytes to the engine as a ZevBitmap without copying them. That view
 * points into the vector's storage, so the image must outlive it and must not be resized while the
 * view is in use.
 */
#include "render_fixtures.h"

#include <cstdio>

#include "test_files.h"

ArgbImage PatternImage(int width, int height, uint32_t seed, bool withAlpha) {
  ArgbImage image;
  image.width = width;
  image.height = height;
  image.argb.resize(size_t(width) * height * 4);
  // The seed is scrambled once, then stepped by a linear congruential generator per pixel, so
  // equal seeds give equal images.
  uint32_t state = seed * 2654435761u + 12345u;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      uint8_t* p = image.At(x, y);
      p[0] = withAlpha ? uint8_t(state >> 24) : 255;
      // Red rises from 0 at the left edge to 255 at the right; e.g. width 256 gives x=255 → 255. A
      // width of 1 divides by 1 to avoid division by zero.
      p[1] = uint8_t((x * 255) / (width > 1 ? width - 1 : 1));
      p[2] = uint8_t((y * 255) / (height > 1 ? height - 1 : 1));
      p[3] = uint8_t(state >> 16);
    }
  return image;
}

bool WriteTarga(const std::string& path, const ArgbImage& image) {
  // Bytes 0 to 11 of the 18-byte header: image type 2 (uncompressed true colour), no colour map,
  // origin zero.
  std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(out, uint32_t(image.width));
  PutLE16(out, uint32_t(image.height));
  out.push_back(32);
  out.push_back(0x28);  // 8 alpha bits, top-left origin
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      // Targa stores B, G, R, A, the reverse of this image's A, R, G, B bytes.
      out.push_back(p[3]);
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
    }
  return WriteWholeFile(path, out);
}

ZevBitmap BitmapView(ArgbImage& image) {
  ZevBitmap bm{};
  bm.width = image.width;
  bm.height = image.height;
  bm.depth = 32;
  bm.rowBytes = image.width * 4;
  bm.pixelStep = 4;
  bm.data = image.argb.data();
  bm.byteSize = int32_t(image.argb.size());
  return bm;
}

std::string BuiltFormatsFolder() { return std::string(VQ_PROGRAM_DIR) + "/formats"; }
