// Clone-source painting: the engine-wide clone cache (one 32-bit bitmap
// holding a frame of the source document) with its key, the fetch and
// refresh that fill it, the anchor rule, the alpha-weighted bilinear sampler
// and the plot functions of RubThrough, Clone and Clone Aligned (colour
// sources 3 to 5). Fetches and anchors run on the calling thread; the plot
// functions run on band workers and only read the cache and the record
// that the calling thread set.
#pragma once
#include <cstdint>

#include "clone_source_record.h"
#include "draw_mode.h"
#include "notify.h"

void CloneSource_Fetch(CloneSourceRecord* record);
void CloneSource_Anchor(double x, double y);
// The painting state's clone settings, which a shape's update loads.
CloneSourceRecord* CloneSource_Current();
void CloneSource_Refresh(CloneSourceRecord* record);
// The change listener (priority -10), registered by the first fetch.
void CloneSource_OnChange(ChangeFlags flags, void* arg);
// Alpha-weighted bilinear read of the cache; colour 0..1 in R, G, B, A order.
void CloneSource_Sample(double x, double y, double out[4]);

void ClonePlot_RubThrough(int x, int y, PlotColor* c);
void ClonePlot_Clone(int x, int y, PlotColor* c);
void ClonePlot_CloneAligned(int x, int y, PlotColor* c);
// Their row forms (ColorRowFn).
int ClonePlot_RubThroughRow(int x, int y, int count, uint8_t* bytes, double* doubles);
int ClonePlot_CloneRow(int x, int y, int count, uint8_t* bytes, double* doubles);
int ClonePlot_CloneAlignedRow(int x, int y, int count, uint8_t* bytes, double* doubles);
// Their one-pass forms (ColorSpanFn): RubThrough's over rows inside the
// cache, the clones' for rows of one pair of fractions.
struct SpanArgs;
bool ClonePlot_RubThroughSpan(const SpanArgs& a, int mode, int set, double factor);
bool ClonePlot_CloneSpan(const SpanArgs& a, int mode, int set, double factor);
bool ClonePlot_CloneAlignedSpan(const SpanArgs& a, int mode, int set, double factor);

// The cache and its key, for checks.
const ZevBitmap* CloneSource_Cache();
const Document* CloneSource_CacheDocument();
double CloneSource_CacheTime();
// The record the last fetch made current (null when none).
CloneSourceRecord* CloneSource_CurrentRecord();
// A record being freed stops being the current one.
void CloneSource_ForgetRecord(CloneSourceRecord* record);
// Frees the cached source bitmap; a closing document stops being the
// cache's or the painting state's source.
void CloneSource_FreeCache();
void CloneSource_ForgetDocument(Document* doc);
