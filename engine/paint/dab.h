// Dabs: copies of the current brush tip's stamp put down along a stroke.
// Buffered dabs (Dab_Stamp) merge into the document's 8-bit stroke buffer,
// which Stroke_ApplyMP then applies through the current plot function in
// parallel bands, so overlapping dabs never paint a pixel twice; immediate
// dabs (Dab_Paint) plot at once, for the draw modes that keep state from
// dab to dab. The line walkers put dabs one pixel apart between two points.
#pragma once
#include <cstdint>

#include "brush_record.h"
#include "zev_timer.h"

enum PressureUse : uint32_t {
  PRESSURE_COLOR = 0x1,
  PRESSURE_OPACITY = 0x2,
  PRESSURE_STRENGTH = 0x4,
  PRESSURE_SIZE = 0x8,
};

// Which stroke attributes follow pen pressure, and the current pressure
// (0..1) the stroke renderers set per sample.
extern uint32_t g_PressureUse;
extern double g_Pressure;

void Dab_Stamp(double x, double y);
void Dab_Paint(double x, double y);
// The line walkers (1 done, 0 interrupted) and the apply of the stroke
// buffer.
int Line_DabStamp(double x0, double y0, double x1, double y1, int32_t budgetMs);
int Line_DabPaint(double x0, double y0, double x1, double y1, int32_t budgetMs);
int Stroke_ApplyMP(int clear);

// The time slicing of the stroke walkers, checked every 20 dabs. A budget
// is positive (the milliseconds a walk may take before it gives up to
// waiting input), 0 (no limit) or negative (already spent: the walk gives
// up at its first check when input waits). Walk_RemainingBudget is what a
// caller walking several segments hands the next one.
int Walk_BudgetSpent(int32_t budgetMs, ZevTimeStamp start);
int32_t Walk_RemainingBudget(int32_t budgetMs, ZevTimeStamp start);
// The worker of Stroke_ApplyMP: task (1..taskCount) applies its band of
// the frame dirty rectangle's rows.
int Stroke_ApplyBand(int task, int taskCount, void* clear);

// The merge kernels of one buffered dab over the clipped rectangle: the
// stamp (stride in bytes; sx0, sy0 the stamp column and row of the first
// pixel), the stroke and pressure buffers at the first pixel (one stride),
// the pressure byte P and, for the Sub forms, the 16.16 sub-pixel weights.
struct DabMerge {
  const uint8_t* stamp;
  int32_t stampStride;
  int32_t sx0, sy0;
  uint8_t* stroke;
  uint8_t* pressure;
  int64_t bufferStride;
  int32_t width, height;
  int32_t P;
  int64_t w00, w10, w01, w11;
};
void DabKernel_Screen(const DabMerge* m);
void DabKernel_ScreenAverage(const DabMerge* m);
void DabKernel_ScreenPressure(const DabMerge* m);
void DabKernel_ScreenSub(const DabMerge* m);
void DabKernel_ScreenAverageSub(const DabMerge* m);
void DabKernel_ScreenPressureSub(const DabMerge* m);
