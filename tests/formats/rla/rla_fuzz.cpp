// Feeds arbitrary bytes to the RLA reader as a file in memory: the header,
// the colour and matte scanlines, every G-buffer channel, and the channel
// coding both ways.
#include <cstring>
#include <vector>

#include "rla_codec.h"
#include "zev_bitmap.h"
#include "zev_file.h"
#include "zev_gbuffer.h"

namespace {
// Images larger than this are refused here only to keep each run short: the
// offset table may point every row at one scanline.
constexpr int64_t kMaxPixels = 1 << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  ZevFileInfo* f = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READ);
  if (!f) return 0;
  RlaHeader h;
  RlaImageInfo info;
  if (RLA_ReadHeader(f, &h, &info) && int64_t(info.width) * info.height <= kMaxPixels) {
    if (ZevBitmap* bm = AllocBitmapZev(info.width, info.height, 32)) {
      SeekFileZev(f, 0, 0);
      RLA_ReadImage(f, bm);
      FreeBitmapZev(bm);
    }
    ZevGBufferArray array = {};
    SeekFileZev(f, 0, 0);
    RLA_ReadGBuffers(f, info.gbufferChannels, 0xFF, &array);
    FreeGBufferArrayZev(&array);
  }
  CloseFileZev(f);

  // The data as one channel record, and as values to code.
  const int width = int(size % 4096) + 1;
  std::vector<uint8_t> values(static_cast<size_t>(width));
  RLA_DecodeChannel(bytes.data(), bytes.size(), values.data(), 1, width);
  if (size > 0 && size <= 4096) {
    std::vector<uint8_t> code(RLA_EncodedBound(int(size)));
    int n = RLA_EncodeChannel(bytes.data(), 1, int(size), code.data());
    std::vector<uint8_t> back(size);
    if (RLA_DecodeChannel(code.data(), size_t(n), back.data(), 1, int(size)) != int(size) ||
        std::memcmp(back.data(), bytes.data(), size) != 0)
      __builtin_trap();
  }
  return 0;
}
