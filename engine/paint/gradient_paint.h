// Gradient painting: the engine-wide ramps and geometry coefficients that
// Gradient_BuildRamp fills from a gradient's keys and end points, the four
// samplers that turn a pixel position into a ramp entry, and the fit of a
// gradient's end points to its shape's bounds. The sampler of the ramp's
// type is chosen on the calling thread when the ramp is built and
// registered as the Gradient colour source's plot function; band workers
// only read the ramp.
#pragma once
#include <cstdint>

#include "draw_mode.h"
#include "gradient_record.h"

enum : int32_t {
  GRADIENT_RAMP_SIZE = 1024,
};

struct GradientRamp {
  uint8_t alpha[GRADIENT_RAMP_SIZE];
  uint8_t blue[GRADIENT_RAMP_SIZE];
  uint8_t green[GRADIENT_RAMP_SIZE];
  uint8_t red[GRADIENT_RAMP_SIZE];
  // Linear: index = (x cx + y cy + c0 + 32) >> 6, 16.16 fixed point.
  int32_t cx, cy, c0;
  // The others: X = ax x + bx y + kx, Y = ay x + by y + ky.
  double ax, bx, kx;
  double ay, by, ky;
  double scale;
  double aspect;  // the clip's pixel aspect when the ramp was built
  // For the row forms (ColorRows_PrepareRamp): where X and Y are both 0
  // (not finite where the forms do not meet), and the radial float lanes'
  // edge (0 where they do not run).
  double centreX, centreY;
  double radialEdge;
  int32_t type;   // GradientType; another value paints nothing
  int32_t opaque;  // every entry's alpha is 255
  // Entry i as a layer pixel (bytes alpha, red, green, blue), for the row form.
  uint32_t pixels[GRADIENT_RAMP_SIZE];
};

extern GradientRamp g_GradientRamp;

// The painting state's gradient, which new shapes start from; it has no
// channels.
Gradient* Gradient_Current();
void Gradient_BuildRamp(Gradient* gradient, double startX, double startY, double endX, double endY, double angle);
void Gradient_FitToBounds(ObjectNode* node);

void GradientSample_Linear(int x, int y, PlotColor* c);
void GradientSample_Radial(int x, int y, PlotColor* c);
void GradientSample_Angular(int x, int y, PlotColor* c);
void GradientSample_Spiral(int x, int y, PlotColor* c);
// Samples by the current ramp's type without installing anything (a type
// outside 0..3 paints nothing).
void GradientSample_ByType(int x, int y, PlotColor* c);
// The sampler for the gradient's type; null gradient or another type: the
// by-type sampler.
DrawModeKernel Gradient_GetSampler(const Gradient* gradient);

// The ramp index a sampler computes for a pixel (tests and benches).
int32_t GradientRamp_Index(int x, int y);
// The samplers' row form (ColorRowFn): the ramp entries of count pixels as
// layer pixels.
int GradientSample_Row(int x, int y, int count, uint8_t* bytes, double* doubles);
// Its one-pass form (ColorSpanFn): an opaque ramp painted over RGBA at whole
// coverage and full opacity, unmasked, leaves nothing of what lay below, so
// the ramp pixels go straight into the frame; false otherwise.
bool GradientSample_Span(const SpanArgs& a, int mode, int set, double factor);
