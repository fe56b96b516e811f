// The custom gadget classes of effect panels: the gradient bar, curve
// editor, colour swatch, hue wheel, histogram and level markers that own
// effect modules receive in their gadget class table, and the text-lines and
// spinner classes of the generic panel. Each class is one handler that the
// panel layer calls with a message and the gadget item (see zev_panel.h):
// 100 create, 101 sized (screen bitmap), 102 free the screen bitmap, 103
// destroy, 104 and 105 draw, 106 draw disabled, 107 release, 108 press, 109
// drag, 110 and 111 pointer in and out, 112 key, 114 size request, 116
// command, 117 set state. They answer 1, or 0 when the state cannot be
// allocated. Screen bitmaps are native bitmaps at the suggested depth.
#pragma once
#include <cstdint>

#include "zev_native.h"
#include "zev_panel.h"

int GradientBar_Gadget(void* item, int32_t message, void* argument);
int CurveEditor_Gadget(void* item, int32_t message, void* argument);
int ColorSwatch_Gadget(void* item, int32_t message, void* argument);
int HueWheel_Gadget(void* item, int32_t message, void* argument);
int Histogram_Gadget(void* item, int32_t message, void* argument);
int LevelMarkers_Gadget(void* item, int32_t message, void* argument);
int TextLines_Gadget(void* item, int32_t message, void* argument);
int Spinner_Gadget(void* item, int32_t message, void* argument);

// The argument of message 116.
struct GadgetCommand {
  int32_t code;
  double value;
};

// The screen bitmap a class draws into (null before 101 or when it could not
// be allocated).
ZevNativeBitmap* Gadget_Screen(ZevItem* item);

// Gradient bar. Flags: 1 vertical (runs from the bottom up), 2 no top
// border, 4 no bottom border. The lookup table (256 values on the 0..255
// scale, kept by the caller) maps each channel's level when set.
enum : uint32_t { GRADIENT_VERTICAL = 1, GRADIENT_NO_TOP = 2, GRADIENT_NO_BOTTOM = 4 };
void GradientBar_SetColors(ZevItem* item, uint32_t startRGB, uint32_t endRGB);
void GradientBar_SetFlags(ZevItem* item, uint32_t flags);
void GradientBar_SetTable(ZevItem* item, const double* table);

// Curve editor. Modes: 1 curve, 2 linear, 3 freehand. Commands (116): 1 the
// 8-point reset, 2 smooth the freehand curve by value percent, 3 take the
// table into the freehand buffer.
enum : int32_t { CURVE_MODE_CURVE = 1, CURVE_MODE_LINEAR = 2, CURVE_MODE_FREEHAND = 3 };
enum : int32_t { CURVE_MAX_POINTS = 64 };
// The curve through n points with strictly increasing x, at x = 0..255,
// before clamping: one point a constant, two a line, three the parabola
// through them, four or more the not-a-knot cubic spline; outside the first
// and last point their values.
void Curve_Evaluate(const double* x, const double* y, int n, double out[256]);
// The output table (0..255), or null.
const double* CurveEditor_Table(ZevItem* item);
int32_t CurveEditor_Mode(ZevItem* item);
// Points in x order (at most CURVE_MAX_POINTS), copied; the curve mode is
// set and the table rebuilt.
void CurveEditor_SetPoints(ZevItem* item, const double* x, const double* y, int n);
int CurveEditor_Points(ZevItem* item, double* x, double* y, int max);

// Colour swatch: 0xRRGGBB. State 117 takes three doubles (null: black).
void ColorSwatch_SetRGB(ZevItem* item, uint32_t rgb);
void ColorSwatch_SetColor(ZevItem* item, double red, double green, double blue);
uint32_t ColorSwatch_RGB(ZevItem* item);

// Hue wheel: state 117 takes the rotation angle (double*).
double HueWheel_Rotation(ZevItem* item);
// Where the wheel is drawn within a screen of w x h: the centre and the outer
// and ring radii.
void HueWheel_Geometry(int32_t w, int32_t h, double ringPercent, double* cx, double* cy, double* outer, double* inner);

// Histogram: state 117 takes the pointer to 256 counts (kept by the caller).
// The left margin of its plot.
enum : int32_t { HISTOGRAM_MARGIN = 7 };

// Level markers. Flags: 1 one marker, 2 two markers, 4 middle marker
// relative (gamma between black and white).
enum : uint32_t { LEVELS_ONE = 1, LEVELS_TWO = 2, LEVELS_RELATIVE = 4 };
void LevelMarkers_Set(ZevItem* item, double black, double gamma, double white);
void LevelMarkers_Get(ZevItem* item, double* black, double* gamma, double* white);
void LevelMarkers_SetFlags(ZevItem* item, uint32_t flags);
// The track's left end and width in the screen (width 0: too small).
void LevelMarkers_Track(ZevItem* item, int32_t* left, int32_t* width);

// Text lines: 40 lines of a text and flags (1 redraw, 2 full width, 4, 8,
// 0x10, 0x20 column start and end, 0x40 centred, 0x80 right-aligned).
enum : int32_t { TEXT_LINES = 40, TEXT_LINE_HEIGHT = 13 };
void TextLines_SetLine(ZevItem* item, int32_t line, uint32_t flags, const char* text);
const char* TextLines_Line(ZevItem* item, int32_t line, uint32_t* flags);
