// The painting kernels: single pixels worked from the formulas, neighbour
// modes on small frames, the Smear modes, and agreement of the kernels
// bound to each accessor set with the slot forms of the table.
#include <gtest/gtest.h>

#include <cmath>

#include "draw_kernels.h"
#include "draw_mode.h"
#include "edit_channel.h"
#include "paint_fixture.h"
#include "paint_state.h"
#include "selection_mask.h"

namespace {

// One row of the single-pixel table: the mode number, the packed pixel before painting, the brush
// colour in 0..1, the coverage and strength carried in the PlotColor, the value PaintOne assigns
// to g_Paint.strength, and the packed pixel expected afterwards.
struct PixelCase {
  int mode;
  uint32_t before;
  double brush[3];
  // coverage and strength travel inside the plotted PlotColor. paintStrength is not part of the
  // colour; it is written to g_Paint.strength instead.
  double coverage, strength, paintStrength;
  uint32_t expected;
};

// Opaque, half-transparent and transparent destinations, each at full
// coverage with strength 0.75 (painting strength 0.6) and at half coverage
// with strength 0.
const PixelCase kPixelCases[] = {
      {1, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffe64d99},
      {1, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff9366ad},
      {1, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0xff33b373},
      {1, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0xc0629757},
      {1, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffe64d99},
      {1, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x80e64d99},
      {2, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffecb9ff},
      {2, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {2, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80e6e676},
      {2, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {2, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {2, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {3, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff00474d},
      {3, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {3, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x809a0000},
      {3, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {3, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {3, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {4, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff80c0ff},
      {4, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff204080},
      {4, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80ffa060},
      {4, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x806b200b},
      {4, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {4, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {5, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff60c0ff},
      {5, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff306090},
      {5, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80ff9030},
      {5, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80804015},
      {5, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {5, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {6, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffc04080},
      {6, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff8060a0},
      {6, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x8020c070},
      {6, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x8055a055},
      {6, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {6, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {7, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffc04080},
      {7, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff8060a0},
      {7, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x8037c07b},
      {7, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x8065a05d},
      {7, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {7, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {8, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffbf7f3f},
      {8, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff808080},
      {8, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x803f9fdf},
      {8, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x806a8a9f},
      {8, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {8, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {12, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff0060bf},
      {12, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {12, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80bf6000},
      {12, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {12, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {12, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {15, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff747474},
      {15, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff5a7a9a},
      {15, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80757575},
      {15, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x808e6e59},
      {15, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {15, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {17, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff4d99e6},
      {17, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff468dd3},
      {17, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80b3591e},
      {17, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80b75c1f},
      {17, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {17, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {18, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff3a2673},
      {18, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff3d539a},
      {18, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x8026430e},
      {18, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x805a4d14},
      {18, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {18, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {19, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffeca6e6},
      {19, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff9693d3},
      {19, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80cdcf84},
      {19, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c8aa63},
      {19, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {19, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {20, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff79a6d3},
      {20, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {20, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80d39063},
      {20, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {20, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {20, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {21, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff629ad2},
      {21, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {21, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80d27334},
      {21, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {21, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {21, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {22, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff7bbdff},
      {22, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {22, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80ff8b3e},
      {22, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {22, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {22, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {23, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff00349a},
      {23, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {23, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x809a0100},
      {23, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {23, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {23, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {24, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff2162a4},
      {24, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {24, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80a44a0e},
      {24, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {24, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {24, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {25, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff2d5a86},
      {25, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {25, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80864316},
      {25, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {25, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {25, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {26, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff428dd7},
      {26, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {26, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80ca611b},
      {26, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {26, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {26, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {27, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff4876a5},
      {27, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {27, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x809e5b2e},
      {27, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c06020},
      {27, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {27, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {28, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffe680c0},
      {28, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff9380c0},
      {28, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80c0b373},
      {28, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80c09757},
      {28, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {28, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {29, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff404d99},
      {29, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4066ad},
      {29, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80336020},
      {29, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80626020},
      {29, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {29, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {30, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffa63427},
      {30, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff735a74},
      {30, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x808d5253},
      {30, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x809e5742},
      {30, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {30, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {31, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff7367c6},
      {31, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff5973c3},
      {31, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x80a4781d},
      {31, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80ad701e},
      {31, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {31, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {32, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffd94dcd},
      {32, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff8c66c6},
      {32, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x804da01d},
      {32, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80738a1e},
      {32, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {32, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {33, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff734dcd},
      {33, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff5a67c6},
      {33, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x809a861d},
      {33, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x80a77a1e},
      {33, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {33, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {34, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x004080c0},
      {34, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x804080c0},
      {34, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0x00c06020},
      {34, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0x40c06020},
      {34, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0x00ffffff},
      {34, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x00ffffff},
      {38, 0xff4080c0, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xff4080c0},
      {38, 0xff4080c0, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0xff4080c0},
      {38, 0x80c06020, {0.2, 0.7, 0.45}, 1.0, 0.75, 0.6, 0xff7a8949},
      {38, 0x80c06020, {0.2, 0.7, 0.45}, 0.5, 0.0, 0.0, 0xc0917b3b},
      {38, 0x00ffffff, {0.9, 0.3, 0.6}, 1.0, 0.75, 0.6, 0xffe64d99},
      {38, 0x00ffffff, {0.9, 0.3, 0.6}, 0.5, 0.0, 0.0, 0x80e64d99},
};

// Runs one kernel call on a fresh 1x1 document and returns the work pixel, so each table row
// starts from its own document and no row can affect another. PlotFunction receives only
// coordinates and a colour, so the mode, channel set and strength it acts on come from the global
// paint state set up here.
uint32_t PaintOne(int mode, int channel, uint32_t before, const double brush[3], double coverage, double strength,
                  double paintStrength) {
  PaintDocument pd(1, 1);
  pd.SetPixel(0, 0, before);
  // ResetPaintState runs first and g_Paint.strength is assigned after it. That way the caller's
  // paint strength is the one in force at the plot, not whatever the reset leaves.
  ResetPaintState(mode, 1, channel);
  g_Paint.strength = paintStrength;
  // Field order is red, green, blue, coverage, strength, the same order PlotAt and the other tests
  // use when filling a PlotColor.
  PlotColor c = {brush[0], brush[1], brush[2], coverage, strength};
  PlotFunction(0, 0, &c);
  return pd.Work(0, 0);
}

// Every row is painted in the RGBA set. On a mismatch the message prints the mode in decimal and
// the before pixel in hex, which is why the stream switches between std::hex and std::dec.
TEST(DrawKernels, SinglePixelTable) {
  for (const PixelCase& c : kPixelCases) {
    EXPECT_EQ(c.expected, PaintOne(c.mode, EDIT_RGBA, c.before, c.brush, c.coverage, c.strength, c.paintStrength))
        << std::hex << "mode " << std::dec << c.mode << " before " << std::hex << c.before << " coverage "
        << c.coverage;
  }
}

// Runs channel sets other than RGBA on one pixel each, where only part of the pixel is read or
// written.
TEST(DrawKernels, SinglePixelOtherChannels) {
  const double brush[3] = {0.9, 0.3, 0.6};
  const struct {
    int mode, channel;
    uint32_t before, expected;
  } cases[] = {
      // Negative of the red byte only.
      {8, EDIT_RED, 0x80402010, 0x80bf2010},
      // Gray in the Alpha set sees alpha as grey (Y of a grey is the grey).
      {15, EDIT_ALPHA, 0x40ffffff, 0x40ffffff},
      // Screen on the alpha seen as grey; the new alpha is the mean of the three.
      {19, EDIT_ALPHA, 0x40000000, 0xb3000000},
      // Paint white in the matte clears the alpha, colour bytes untouched.
      {1, EDIT_MATTE, 0xff123456, 0x80123456},
      // Multiply in the RGB set: alpha reads as 1, so a transparent pixel
      // is multiplied too and keeps its alpha.
      {18, EDIT_RGB, 0x00808080, 0x0073264d},
  };
  // Mode 1 rows paint pure white at half coverage. Every other row paints the shared brush at full
  // coverage. Both strength arguments are 1.0 throughout.
  for (const auto& c : cases) {
    const double* b = brush;
    double white[3] = {1.0, 1.0, 1.0};
    // white is rebuilt in each iteration, and b points at it only for that iteration's PaintOne
    // call.
    if (c.mode == 1) b = white;
    double coverage = c.mode == 1 ? 0.5 : 1.0;
    EXPECT_EQ(c.expected, PaintOne(c.mode, c.channel, c.before, b, coverage, 1.0, 1.0))
        << "mode " << c.mode << " channel " << c.channel;
  }
}

// Fills a frame, plots one pixel with the given mode and strength.
void PlotAt(int x, int y, double strength, double coverage = 1.0) {
  // The brush is mid-grey, 0.5 in each channel. The mode is whatever the last ResetPaintState
  // selected, so each test resets before calling this.
  PlotColor c = {0.5, 0.5, 0.5, coverage, strength};
  PlotFunction(x, y, &c);
}

// Only (1,0) and (0,1) lie inside the frame next to the corner. The corner's result therefore
// depends on those two and its own value; the blue fill elsewhere never enters.
TEST(DrawKernels, SharpenAndSmoothAtACornerUseTwoNeighbours) {
  PaintDocument pd(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) pd.SetPixel(x, y, 0xff0000ff);
  pd.SetPixel(0, 0, 0xff808080);
  pd.SetPixel(1, 0, 0xffffffff);
  pd.SetPixel(0, 1, 0xff333333);
  ResetPaintState(DRAW_SHARPEN);
  // Worked through the formula below: C = 0x80/255 ≈ 0.502 and S − 2C ≈ 1.2 − 1.004 = 0.196. Times
  // s = 0.5 that is ≈ 0.098, and 0.502 − 0.098 ≈ 0.404, which times 255 is about 103, or 0x67.
  PlotAt(0, 0, 0.5);
  // C - s (S - k C) with S = 1 + 0.2 over k = 2 neighbours; alpha unchanged.
  EXPECT_EQ(0xff676767u, pd.Work(0, 0));

  // The corner is set again because the sharpen plot changed it. The two neighbours still hold
  // white and 0x33 grey, since only (0,0) was plotted.
  pd.SetPixel(0, 0, 0xff202020);
  ResetPaintState(DRAW_SMOOTH);
  // 0.6 of 255 is 153, the 0x99 expected in each colour byte.
  PlotAt(0, 0, 1.0);
  // The mean of the two neighbours: (1 + 0.2) / 2 = 0.6.
  EXPECT_EQ(0xff999999u, pd.Work(0, 0));
}

// Only (0,0) is set; its neighbours keep the values PaintDocument gave them. Smoothing must then
// write 0x00000000 rather than keep the corner's own grey.
TEST(DrawKernels, SmoothWithoutOpaqueNeighboursWritesTransparentBlack) {
  PaintDocument pd(3, 3);
  pd.SetPixel(0, 0, 0xff808080);
  ResetPaintState(DRAW_SMOOTH);
  PlotAt(0, 0, 1.0);
  EXPECT_EQ(0x00000000u, pd.Work(0, 0));
}

// The first half plots every border pixel and expects plain grey there. The second half varies the
// centre's two diagonal neighbours (0,0) and (2,2) and checks that the relief clamps at both ends.
TEST(DrawKernels, EmbossBorderIsGreyAndSteepReliefSaturates) {
  PaintDocument pd(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) pd.SetPixel(x, y, 0xff102030);
  ResetPaintState(DRAW_EMBOSS);
  // The centre is skipped in this pass so it keeps its fill colour for the cases below.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      if (x != 1 || y != 1) PlotAt(x, y, 1.0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      if (x != 1 || y != 1) {
        // 0.5 of 255 is 127.5; the expected border byte is 0x80.
        EXPECT_EQ(0xff808080u, pd.Work(x, y)) << x << "," << y;
      }

  const struct {
    uint32_t upperLeft, lowerRight, expected;
  } cases[] = {
      {0xffffffff, 0xff000000, 0xffffffff},  // 0.5 (1 - 0) + 0.5 = 1
      {0xff000000, 0xffffffff, 0xff000000},  // 0.5 (0 - 1) + 0.5 = 0
      {0xffffffff, 0x33000000, 0xffffffff},  // 1 / 1.2 + 0.5: saturates, never wraps
      {0x33000000, 0xffffffff, 0xff000000},  // -1 / 1.2 + 0.5: saturates at 0
      {0x00ffffff, 0x00000000, 0xff808080},  // no alpha on either side: grey
  };
  for (const auto& c : cases) {
    // The centre is restored each time because the previous case wrote its result there. The other
    // border pixels still hold the grey from the first pass.
    pd.SetPixel(1, 1, 0xff102030);
    pd.SetPixel(0, 0, c.upperLeft);
    pd.SetPixel(2, 2, c.lowerRight);
    PlotAt(1, 1, 1.0);
    EXPECT_EQ(c.expected, pd.Work(1, 1)) << std::hex << c.upperLeft << " " << c.lowerRight;
  }
}

// The border pass must leave every byte as FillPattern made it, compared through the copy kept in
// start. After that, one interior plot is checked.
TEST(DrawKernels, ColorEmbossLeavesTheBorder) {
  PaintDocument pd(3, 3);
  pd.FillPattern(5, false);
  std::vector<uint8_t> start = pd.WorkBytes();
  ResetPaintState(DRAW_COLOR_EMBOSS);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      if (x != 1 || y != 1) PlotAt(x, y, 1.0);
  EXPECT_EQ(start, pd.WorkBytes());
  // Inside: value V + (a + a2)(a V1 - a2 V2), here 0.2 + 2 (1 - 0) clamped.
  pd.SetPixel(1, 1, 0xff330000);
  // The white upper-left and black lower-right neighbours supply the two sides of the difference
  // in the formula above.
  pd.SetPixel(0, 0, 0xffffffff);
  pd.SetPixel(2, 2, 0xff000000);
  PlotAt(1, 1, 1.0);
  EXPECT_EQ(0xffff0000u, pd.Work(1, 1));
}

// Plots the whole 4x4 frame twice. Strength 0 must leave it unchanged. Strength 0.1 must give
// cells in which every pixel copies one source pixel of the pre-stroke bitmap.
TEST(DrawKernels, MosaicCells) {
  PaintDocument pd(4, 4);
  pd.FillPattern(7, false);
  std::vector<uint8_t> start = pd.WorkBytes();
  ResetPaintState(DRAW_MOSAIC);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) PlotAt(x, y, 0.0);  // cell 1: every pixel itself
  EXPECT_EQ(start, pd.WorkBytes());
  // With cells three wide, x = 0..2 take their colour from x = 1. x = 3 takes it from the next
  // centre, 4, which lies past the 4-pixel frame and is clamped to 3; rows split the same way. So
  // (0,0) and (2,2) read (1,1), (3,3) reads (3,3) and (3,0) reads (3,1).
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) PlotAt(x, y, 0.1);  // cell 3, centres 1 and 4 -> clamped to 3
  // Expected values come from pd.before(), not from the work bitmap that this same pass is
  // overwriting.
  const uint32_t c11 = PixelValue(pd.before(), 1, 1), c33 = PixelValue(pd.before(), 3, 3),
                 c31 = PixelValue(pd.before(), 3, 1);
  EXPECT_EQ(c11, pd.Work(0, 0));
  EXPECT_EQ(c11, pd.Work(2, 2));
  EXPECT_EQ(c33, pd.Work(3, 3));
  EXPECT_EQ(c31, pd.Work(3, 0));
  // A hostile strength gives a cell, not an overflow.
  PlotAt(1, 1, 1e300);
  PlotAt(1, 1, -5.0);
  PlotAt(1, 1, NAN);
}

// Only (0,0) is opaque; every other pixel is left as the document was created.
TEST(DrawKernels, BlurAveragesTheClippedWindowOfTheWorkBitmap) {
  PaintDocument pd(6, 6);
  pd.SetPixel(0, 0, 0xffff0000);
  ResetPaintState(DRAW_BLUR);
  // 1/16 of 255 is about 15.9, which becomes the 0x10 alpha byte in the expected pixel.
  PlotAt(1, 1, 1.0);
  // 16 window pixels, one opaque red: colour red, alpha 1/16.
  EXPECT_EQ(0x10ff0000u, pd.Work(1, 1));
}

TEST(DrawKernels, RevertTakesFootageOrBackground) {
  PaintDocument pd(2, 1);
  pd.SetPixel(0, 0, 0xff000000);
  pd.SetPixel(1, 0, 0xff000000);
  ResetPaintState(DRAW_REVERT);
  // Background red 1.0 gives the 0xff red byte. The expected pixel shows that revert writes it
  // with alpha 0.
  pd.doc()->background[0] = 1.0;  // no footage bitmap: the background colour (alpha 0)
  PlotAt(0, 0, 1.0);
  EXPECT_EQ(0x00ff0000u, pd.Work(0, 0));
  // The footage bitmap is attached only after the first plot. So (0,0) took the background path,
  // and (1,0) now takes its colour from the footage pixel at the same position.
  pd.doc()->frameBuffer->footage = AllocBitmapZev(2, 1, 32);
  PutPixelValue(pd.doc()->frameBuffer->footage, 1, 0, 0xff00ff00);
  PlotAt(1, 0, 1.0);
  EXPECT_EQ(0xff00ff00u, pd.Work(1, 0));
}

TEST(DrawKernels, EraseAndBehindApplyOpacityAndMask) {
  PaintDocument pd(2, 1);
  pd.SetPixel(0, 0, 0xff4080c0);
  pd.SetPixel(1, 0, 0xff4080c0);
  ResetPaintState(DRAW_ERASE);
  // The mask is created after ResetPaintState. Only the byte for (0,0) is set to 255, so the erase
  // reaches (0,0) and leaves (1,0) at full alpha.
  ASSERT_NE(nullptr, Mask_New());
  *ZevPixel(pd.doc()->activeMask->bitmap, 0, 0) = 255;  // (1, 0) is outside the selection
  // Opacity 0.5 halves the erase at (0,0): alpha 0xff becomes 0x80 and the colour bytes are kept.
  g_Paint.opacity = 0.5;
  PlotAt(0, 0, 1.0);
  PlotAt(1, 0, 1.0);
  EXPECT_EQ(0x804080c0u, pd.Work(0, 0));
  EXPECT_EQ(0xff4080c0u, pd.Work(1, 0));

  pd.SetPixel(0, 0, 0x00000000);
  ResetPaintState(DRAW_BEHIND);
  // Opacity is assigned again after the second reset rather than assumed to carry over. On a fully
  // transparent pixel the brush lands at half alpha; 0.2 of 255 is 51, the 0x33 blue byte.
  g_Paint.opacity = 0.5;
  PlotColor c = {1.0, 0.0, 0.2, 1.0, 1.0};
  PlotFunction(0, 0, &c);
  EXPECT_EQ(0x80ff0033u, pd.Work(0, 0));
}

// Dab positions handed back by TestDabPositions, in the order x, y, lastX, lastY.
int32_t g_Dab[4];
// When false, TestDabPositions reports no tip and writes none of its outputs.
bool g_HaveTip;
// Callback registered through DrawMode_SetDabPositions. It returns 0 with the outputs untouched
// when there is no tip; otherwise it copies g_Dab and returns 1.
int TestDabPositions(int32_t* x, int32_t* y, int32_t* lastX, int32_t* lastY) {
  if (!g_HaveTip) return 0;
  *x = g_Dab[0];
  *y = g_Dab[1];
  *lastX = g_Dab[2];
  *lastY = g_Dab[3];
  return 1;
}

// Installs the dab callback before each Smear test and removes it afterwards with nullptr, so
// tests outside this fixture run with no callback.
class SmearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DrawMode_SetDabPositions(TestDabPositions);
    g_HaveTip = true;
  }
  void TearDown() override { DrawMode_SetDabPositions(nullptr); }
  // Only stores the four values. They take effect at the next PlotFunction, which asks the
  // callback for them.
  void Dab(int x, int y, int lastX, int lastY) {
    g_Dab[0] = x;
    g_Dab[1] = y;
    g_Dab[2] = lastX;
    g_Dab[3] = lastY;
  }
};

TEST_F(SmearTest, SmearPullsThePreviousDabsPixels) {
  PaintDocument pd(4, 1);
  pd.SetPixel(0, 0, 0xffff0000);
  ResetPaintState(DRAW_SMEAR);
  // INT32_MIN as the last position marks a first dab, and the plot that follows must leave the
  // pixel at 0.
  Dab(1, 0, INT32_MIN, INT32_MIN);  // first dab: nothing
  PlotColor c = {0, 0, 0, 1.0, 1.0};
  PlotFunction(1, 0, &c);
  EXPECT_EQ(0x00000000u, pd.Work(1, 0));
  g_HaveTip = false;  // no tip: nothing
  Dab(1, 0, 0, 0);
  // With the callback returning 0, the plot leaves the pixel untouched even though a previous dab
  // is now given.
  PlotFunction(1, 0, &c);
  EXPECT_EQ(0x00000000u, pd.Work(1, 0));
  g_HaveTip = true;
  // Over a transparent pixel: the source pixel at half the coverage (s / 2).
  PlotFunction(1, 0, &c);
  // PlotFunction writes the halved coverage back into c, so the caller's PlotColor changes.
  EXPECT_EQ(0.5, c.coverage);
  EXPECT_EQ(0x80ff0000u, pd.Work(1, 0));
  // A source outside the frame: nothing.
  Dab(0, 0, 3, 0);
  // Coverage is restored because the previous call halved it.
  c.coverage = 1.0;
  PlotFunction(1, 0, &c);
  // The pixel keeps the value from the earlier plot.
  EXPECT_EQ(0x80ff0000u, pd.Work(1, 0));
}

TEST_F(SmearTest, SmearInShareFallsPerDabAndStopsAtZero) {
  // The row is 40 pixels wide, so every dab up to x = 29 lies inside it.
  PaintDocument pd(40, 1);
  pd.FillPattern(11, false);
  ResetPaintState(DRAW_SMEAR_IN);
  PlotColor c = {1, 1, 1, 1.0, 1.0};
  Dab(0, 0, INT32_MIN, INT32_MIN);
  PlotFunction(0, 0, &c);
  // The first dab starts the weight at exactly 1.0.
  EXPECT_EQ(1.0, DrawMode_SmearInWeight());
  double expected = 1.0;
  for (int i = 1; i < 30; ++i) {
    Dab(i, 0, i - 1, 0);
    // Coverage is restored before each plot, since a Smear kernel may write into it, as
    // SmearPullsThePreviousDabsPixels shows.
    c.coverage = 1.0;
    PlotFunction(i, 0, &c);
    PlotFunction(i, 0, &c);  // the same dab again: no further fall
    // The expected weight falls by 0.05 per new dab: 1 − 20 × 0.05 reaches zero around i = 20, and
    // the clamp keeps it at 0 for the last nine dabs. EXPECT_NEAR absorbs the rounding of repeated
    // subtraction.
    expected = expected - 0.05 > 0.0 ? expected - 0.05 : 0.0;
    EXPECT_NEAR(expected, DrawMode_SmearInWeight(), 1e-9) << i;
  }
  EXPECT_EQ(0.0, DrawMode_SmearInWeight());
}

TEST(DrawKernels, FieldRuleWritesOnlyOneField) {
  for (int field = 0; field <= 1; ++field) {
    PaintDocument pd(3, 4);
    ResetPaintState(DRAW_PAINT);
    // The fields flag is set on each fresh document after ResetPaintState, just before the plots.
    pd.doc()->flags |= DOC_RENDERING_FIELDS;
    CurrentField = field;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 3; ++x) PlotAt(x, y, 1.0);
    for (int y = 0; y < 4; ++y) {
      // Field 0 writes rows 1 and 3, and field 1 writes rows 0 and 2. Written pixels hold the
      // mid-grey with full alpha; the other rows stay 0 as created.
      bool written = ((y ^ field) & 1) != 0;
      EXPECT_EQ(written ? 0xff808080u : 0u, pd.Work(1, y)) << "field " << field << " row " << y;
    }
    // CurrentField is a global, so it is put back to 0 and later tests do not run with field 1.
    CurrentField = 0;
  }
}

// Every kernel bound to an accessor set gives the bytes its slot form gives.
TEST(DrawKernels, BoundKernelsMatchTheSlotForms) {
  // Modes 1 to 38, channel sets 1 to 7 and both preserve flags are each run twice on identical 7x5
  // documents. The two resulting byte arrays must match exactly.
  for (int mode = 1; mode <= 38; ++mode) {
    if (mode == DRAW_SMEAR || mode == DRAW_SMEAR_IN) continue;  // no tip here; see SmearTest
    for (int channel = 1; channel <= 7; ++channel) {
      for (int preserve = 0; preserve <= 1; ++preserve) {
        std::vector<uint8_t> results[2];
        for (int form = 0; form < 2; ++form) {
          PaintDocument pd(7, 5);
          // The fill seed depends on mode and channel, so each combination sees its own pixels,
          // and both forms see the same ones.
          pd.FillPattern(uint32_t(mode * 31 + channel), true);
          ResetPaintState(mode, 1, channel, preserve);
          // Strength and opacity are set after the reset so both forms run with the same values.
          g_Paint.strength = 0.7;
          g_Paint.opacity = 0.9;
          // Form 0 goes through PlotFunction; form 1 calls the mode's table kernel directly.
          DrawModeKernel kernel = form == 0 ? PlotFunction : DrawModeTable[mode].kernel;
          // The state restarts at 77 for each form, so NextRandom yields the same colour sequence
          // in both runs.
          uint32_t state = 77;
          for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
              uint32_t r = NextRandom(&state);
              // The low three bytes of r give red, green and blue, and the top byte gives
              // coverage. Strength cycles 0.3, 0.7, 1.1 with x, so x = 2 gives 1.1, above 1.
              PlotColor c = {(r & 255) / 255.0, (r >> 8 & 255) / 255.0, (r >> 16 & 255) / 255.0,
                             (r >> 24) / 255.0, 0.3 + (x % 3) * 0.4};
              kernel(x, y, &c);
            }
          results[form] = pd.WorkBytes();
        }
        // results[1], from the table kernel, is the expected side of the comparison.
        EXPECT_EQ(results[1], results[0]) << "mode " << mode << " channel " << channel << " preserve " << preserve;
      }
    }
  }
}

}  // namespace

namespace {

// Values outside 0..1 (from a damaged project, say) never reach an integer
// conversion unclamped and never write outside the frame.
TEST(DrawKernels, HostileValuesStayInBounds) {
  // Each value is used at once as strength, opacity, red, blue, coverage and plot strength. The
  // test has no expectation and fails only if a call crashes or aborts.
  const double hostile[] = {NAN, -1e300, 1e300, -0.5, 3.0, INFINITY};
  for (int mode = 1; mode <= 41; ++mode) {
    for (int channel = 1; channel <= 7; ++channel) {
      PaintDocument pd(3, 3);
      pd.FillPattern(uint32_t(mode), true);
      // Modes 39 to 41 run with a selection mask created first, and Mask_New must succeed.
      if (mode >= 39) {
        ASSERT_NE(nullptr, Mask_New());
      }
      ResetPaintState(mode, 1, channel);
      for (double v : hostile) {
        g_Paint.strength = v;
        // Negative values are replaced by 0.5 for opacity. NaN fails v < 0 and so passes through
        // as the opacity.
        g_Paint.opacity = v < 0 ? 0.5 : v;
        PlotColor c = {v, 0.5, v, v, v};
        // Coordinates −1..3 reach one pixel past every edge of the 3x3 frame.
        for (int y = -1; y <= 3; ++y)
          for (int x = -1; x <= 3; ++x) {
            // Each position is plotted twice: first with coverage and strength both hostile, then
            // with both at 0.5. Strength is then set back to v for the next position.
            c.coverage = v;
            PlotFunction(x, y, &c);
            c.coverage = 0.5;
            c.strength = 0.5;
            PlotFunction(x, y, &c);
            c.strength = v;
          }
      }
    }
  }
}

}  // namespace
