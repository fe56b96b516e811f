// The flood fill's byte-table colour test against the test through the
// edit channel's ReadPixel16, for every accessor set: every value of every
// byte (the others random) and random pixels, over random seeds and
// tolerances, transparent seeds included.
#include <gtest/gtest.h>

#include "edit_channel.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "pixel_match.h"

namespace {

bool ThroughReader(ReadPixel16Fn read, const uint8_t* px, const uint16_t lo[3], const uint16_t hi[3],
                   bool transparentSeed) {
  ZevBitmap bm = {};
  uint8_t copy[4] = {px[0], px[1], px[2], px[3]};
  bm.width = bm.height = 1;
  bm.depth = 32;
  bm.rowBytes = bm.pixelStep = 4;
  bm.data = copy;
  uint16_t p[4];
  read(&bm, 0, 0, p);
  if (transparentSeed) return p[3] == 0;
  return p[3] != 0 && p[0] >= lo[0] && p[0] <= hi[0] && p[1] >= lo[1] && p[1] <= hi[1] && p[2] >= lo[2] &&
         p[2] <= hi[2];
}

TEST(PixelMatchTest, TablesAgreeWithTheReaderOfEverySet) {
  uint32_t s = 99;
  for (int channel = EDIT_RGBA; channel <= EDIT_MATTE; ++channel)
    for (int preserve : {0, 1}) {
      ResetPaintState(DRAW_PAINT, 1, channel, preserve);
      const ReadPixel16Fn read = ReadPixel16;
      for (int trial = 0; trial < 12; ++trial) {
        uint16_t lo[3], hi[3];
        for (int c = 0; c < 3; ++c) {
          uint16_t a = uint16_t(NextRandom(&s)), b = uint16_t(NextRandom(&s));
          if (trial % 4 == 0) b = a;  // no tolerance
          lo[c] = a < b ? a : b;
          hi[c] = a < b ? b : a;
        }
        const bool transparent = trial % 3 == 0;
        PixelMatch m;
        ASSERT_TRUE(PixelMatch_Build(read, lo, hi, transparent, &m)) << channel;
        for (int b = 0; b < 4; ++b)
          for (int v = 0; v < 256; ++v) {
            uint8_t px[4];
            for (uint8_t& x : px) x = uint8_t(NextRandom(&s));
            px[b] = uint8_t(v);
            ASSERT_EQ(PixelMatch_Test(m, px), ThroughReader(read, px, lo, hi, transparent))
                << "channel " << channel << " byte " << b << " value " << v;
          }
        for (int i = 0; i < 4000; ++i) {
          uint32_t r = NextRandom(&s);
          uint8_t px[4] = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24)};
          if (i % 5 == 0) px[0] = 0;
          ASSERT_EQ(PixelMatch_Test(m, px), ThroughReader(read, px, lo, hi, transparent));
        }
      }
    }
}

// A reader whose channel mixes two bytes cannot be put in tables.
void MixedReader(const ZevBitmap* bm, int x, int y, uint16_t out[4]) {
  const uint8_t* p = ZevPixel(bm, x, y);
  out[0] = uint16_t((p[1] + p[2]) * 128);
  out[1] = out[2] = 0;
  out[3] = 65535;
}

TEST(PixelMatchTest, AReaderMixingBytesIsRefused) {
  const uint16_t lo[3] = {0, 0, 0}, hi[3] = {65535, 65535, 65535};
  PixelMatch m;
  EXPECT_FALSE(PixelMatch_Build(MixedReader, lo, hi, false, &m));
}

}  // namespace
