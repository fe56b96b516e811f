// The built-in colour correction module: "Color Shift..." (hue, saturation
// and lightness moved per colour sector) and "Levels..." (input and output
// levels with gamma, per channel). It speaks the effect-module protocol as a
// .tfx does and is handed to the effect registry when the engine starts.
#pragma once
#include <cstdint>

#include "effect_module.h"

enum : int32_t {
  COLOR_SHIFT_ENTRY = 0,
  LEVELS_ENTRY = 1,
};

// Color Shift colours in block order.
enum : int32_t {
  SHIFT_MASTER = 0,
  SHIFT_RED,
  SHIFT_YELLOW,
  SHIFT_GREEN,
  SHIFT_CYAN,
  SHIFT_BLUE,
  SHIFT_MAGENTA,
  SHIFT_COLOURS
};

// Levels values of one channel, in block order.
enum : int32_t { LEVEL_BLACK_IN = 0, LEVEL_GAMMA, LEVEL_WHITE_IN, LEVEL_BLACK_OUT, LEVEL_WHITE_OUT, LEVEL_VALUES };

// The module's private block, one per instance; the engine writes the
// animated values into the doubles before each frame.
struct ColorCorrectionBlock {
  double shift[SHIFT_COLOURS][3];  // hue (radians), saturation, lightness
  double* newHue;                  // 360 each, by whole-degree hue
  double* saturationShift;
  double* darkening;
  double* lightening;
  int32_t activeColour;            // 1 Master, 2 Red, 4 Cyan, 8 Green, 0x10 Magenta, 0x20 Blue, 0x40 Yellow
  double levels[5][LEVEL_VALUES];  // RGB, Red, Green, Blue, Alpha
  uint32_t* histogram[5];          // 256 counts each: RGB, red, green, blue, alpha
  uint8_t* levelTable[4];          // red, green, blue, alpha
  int32_t activeChannel;           // 1 RGB .. 5 Alpha
  void* gadgets[14];
};

int ColorCorrection_Entry(EffectRecord* record, int32_t selector);
int ColorCorrection_Main(EffectRecord* record, int32_t selector);
int ColorCorrection_RenderEntry(EffectRecord* record, int32_t selector);
int ColorCorrection_UiEntry(EffectRecord* record, int32_t selector);

// Tables of 360 doubles each; values that are not finite count as 0.
void ColorShift_BuildTables(const double shift[SHIFT_COLOURS][3], double* newHue, double* saturationShift,
                            double* darkening, double* lightening);
// One pixel (A, R, G, B) through the tables; alpha is copied.
void ColorShift_ApplyPixel(const ColorCorrectionBlock* b, const uint8_t* in, uint8_t* out);
void ColorShift_Apply(const ColorCorrectionBlock* b, const ZevBitmap* source, ZevBitmap* destination,
                      const ZevRect& band);
// The pure colour of a hue (degrees) with its hue moved through the table,
// as 0xRRGGBB.
uint32_t ColorShift_SwatchColor(const double* newHue, int32_t hue);

double Levels_GammaExponent(double gamma);
double Levels_GammaDisplay(double exponent);
// levels[0] the RGB (master) values, 1..4 red, green, blue, alpha.
void Levels_BuildTables(const double levels[5][LEVEL_VALUES], uint8_t* const tables[4]);
void Levels_Apply(uint8_t* const tables[4], const ZevBitmap* source, ZevBitmap* destination, const ZevRect& band);

// The own panels: built (21), refreshed (22) and driven by their events
// (which then go on to the host's panel handler).
int ColorCorrection_BuildPanel(EffectRecord* record);
void ColorCorrection_RefreshPanel(EffectRecord* record);
void ColorCorrection_RedrawHistogram(EffectRecord* record);
int ColorCorrection_PanelEvent(EffectRecord* record, ZevPanelEvent* event);

void ColorCorrection_Histogram(const ZevBitmap* bitmap, uint32_t* rgb, uint32_t* red, uint32_t* green,
                               uint32_t* blue, uint32_t* alpha);
