// Feeds arbitrary bytes to the Targa reader, both through memory (the header
// and decoder) and with the destination smaller than the image claims.
#include <cstddef>
#include <cstdint>

#include "targa_codec.h"
#include "zev_bitmap.h"
#include "zev_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZevFileInfo* f = OpenFileinMemoryZev(const_cast<uint8_t*>(data), int64_t(size), ZEV_READ);
  if (!f) return 0;
  TargaHeader h;
  TargaColorMap map;
  if (Targa_ReadHeader(f, &h, &map)) {
    // Keep allocations small: decode into at most 256 x 256 pixels.
    int w = h.width < 256 ? (h.width ? h.width : 1) : 256;
    int hgt = h.height < 256 ? (h.height ? h.height : 1) : 256;
    if (ZevBitmap* bm = AllocBitmapZev(w, hgt, 32)) {
      Targa_DecodePixels(f, h, map, bm);
      FreeBitmapZev(bm);
    }
    Targa_FreeColorMap(&map);
  }
  CloseFileZev(f);
  return 0;
}
