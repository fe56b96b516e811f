// Fuzz target: the GIF reader on any bytes. Parses, then composes the first
// frames, the last one and a few time slots, in and out of order.
#include <cstddef>
#include <cstdint>

#include "gif_file.h"
#include "zev_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GIF gif;
  if (!gif.LoadFromMemory(data, size)) return 0;
  const LogicalScreen& s = gif.Screen();
  // Keep each input quick: the reader accepts larger screens than a fuzzer
  // wants to paint over and over.
  if (uint64_t(s.width) * s.height > (uint64_t(1) << 20)) return 0;
  ZevBitmap* bm = AllocBitmapZev(s.width, s.height, 32);
  if (!bm) return 0;
  int frames = gif.FrameCount();
  for (int n = 1; n <= frames && n <= 8; ++n) gif.GetFrameByID(n, nullptr, bm);
  if (frames > 0) gif.GetFrameByID(frames, nullptr, bm);
  gif.GetFrameByID(1, nullptr, bm);
  for (int slot = 0; slot < gif.TimeSlots() && slot < 4; ++slot) gif.GetFrame(slot, nullptr, bm);
  ZevRect area{1, 1, s.width / 2, s.height / 2};
  gif.GetFrameByID(1, &area, bm);
  std::vector<uint8_t> again = gif.Serialise();
  (void)again;
  FreeBitmapZev(bm);
  return 0;
}
