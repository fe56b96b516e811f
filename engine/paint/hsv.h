// The hexcone colour model of the painting kernels, and the small tables
// the kernels share.
#pragma once

// Hue, saturation and value 0..1; hue 0 for greys.
void RGB_to_HSV(const double rgb[3], double* h, double* s, double* v);
// Saturation and value alone; either output may be null.
void RGB_to_SV(const double rgb[3], double* s, double* v);
// Hue wraps once above 1 and stops at 359 degrees, so a hue of 1 is not red.
void HSV_to_RGB(double h, double s, double v, double rgb[3]);

// Entry i = sqrt(i / 255); filled once at engine start.
extern double SqrtTable[256];
void SqrtTable_Init();
// 0, 1, 1/2 ... 1/9, indexed by a neighbour count.
extern const double ReciprocalTable[10];
