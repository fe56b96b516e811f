// The flood fill's colour test as byte tables: whether a 32-bit pixel lies
// within a seed's tolerance, as the edit channel's ReadPixel16 sees it,
// decided from the pixel's four bytes directly instead of through a reader
// call per pixel.
#pragma once
#include <cstdint>

#include "edit_channel.h"

struct PixelMatch {
  uint8_t ok[4][256];  // by byte (A, R, G, B) and value: passes every channel read from that byte
  bool constantOk;     // channels the reader gives as constants pass
};

// The test "alpha 0" when transparentSeed, else "alpha not 0 and R, G, B
// within lo..hi", over what read returns. Built by probing read with every
// value of every byte; false when some channel of read depends on more than
// one byte, in which case the caller tests through read itself.
bool PixelMatch_Build(ReadPixel16Fn read, const uint16_t lo[3], const uint16_t hi[3], bool transparentSeed,
                      PixelMatch* out);

inline bool PixelMatch_Test(const PixelMatch& m, const uint8_t* px) {
  return m.constantOk && m.ok[0][px[0]] && m.ok[1][px[1]] && m.ok[2][px[2]] && m.ok[3][px[3]];
}
