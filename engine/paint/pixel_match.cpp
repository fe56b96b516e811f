/*
 * Turns the seed test into per-byte tables by feeding the reader one-pixel bitmaps. Build finds
 * the one byte that moves each read channel, and gives up on readers whose channels mix bytes or
 * vary with no single byte. It then clears each byte value that fails a channel that byte drives.
 */
#include "pixel_match.h"

#include <cstring>

namespace {

void Probe(ReadPixel16Fn read, const uint8_t bytes[4], uint16_t out[4]) {
  uint8_t px[4];
  std::memcpy(px, bytes, 4);
  ZevBitmap bm = {};
  bm.width = bm.height = 1;
  bm.depth = 32;
  bm.rowBytes = 4;
  bm.pixelStep = 4;
  bm.data = px;
  bm.byteSize = 4;
  read(&bm, 0, 0, out);
}

// Channel 3 is the alpha test; with a transparent seed the colour channels always pass.
bool Passes(int channel, uint16_t v, const uint16_t lo[3], const uint16_t hi[3], bool transparentSeed) {
  if (channel == 3) return transparentSeed ? v == 0 : v != 0;
  return transparentSeed || (v >= lo[channel] && v <= hi[channel]);
}

}  // namespace

bool PixelMatch_Build(ReadPixel16Fn read, const uint16_t lo[3], const uint16_t hi[3], bool transparentSeed,
                      PixelMatch* out) {
  if (!read || !out) return false;
  // What every channel reads as each byte runs through 0..255, the other
  // bytes held at 0 and at 255.
  static const uint8_t kZero[4] = {0, 0, 0, 0}, kFull[4] = {255, 255, 255, 255};
  uint16_t base[2][4];
  Probe(read, kZero, base[0]);
  Probe(read, kFull, base[1]);
  uint16_t value[4][256][4];  // [byte][v][channel], others 0
  int source[4] = {-1, -1, -1, -1};
  for (int b = 0; b < 4; ++b)
    for (int v = 0; v < 256; ++v) {
      uint8_t px[4] = {0, 0, 0, 0};
      px[b] = uint8_t(v);
      Probe(read, px, value[b][v]);
      uint16_t high[4];
      uint8_t pxHigh[4] = {255, 255, 255, 255};
      pxHigh[b] = uint8_t(v);
      Probe(read, pxHigh, high);
      for (int c = 0; c < 4; ++c) {
        const bool moves = value[b][v][c] != base[0][c] || high[c] != base[1][c];
        if (!moves) continue;
        // Byte b drives channel c alone only if c reads the same with the other bytes at 0 and at
        // 255.
        if (high[c] != value[b][v][c]) return false;  // depends on another byte too
        if (source[c] >= 0 && source[c] != b) return false;
        source[c] = b;
      }
    }
  std::memset(out->ok, 1, sizeof out->ok);
  out->constantOk = true;
  for (int c = 0; c < 4; ++c) {
    if (source[c] < 0) {
      if (base[0][c] != base[1][c]) return false;
      out->constantOk = out->constantOk && Passes(c, base[0][c], lo, hi, transparentSeed);
      continue;
    }
    // Several channels may share a source byte, so ok[b][v] stays 1 only if v passes every one of
    // them.
    for (int v = 0; v < 256; ++v)
      if (!Passes(c, value[source[c]][v][c], lo, hi, transparentSeed)) out->ok[source[c]][v] = 0;
  }
  return true;
}
