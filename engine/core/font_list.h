// The engine's font list: every scalable font the platform reports, filled
// at engine start, and the lookup glyphs use, which also takes a family's
// metric-compatible alias under the stored name.
#pragma once
#include "zevlib.h"

void Fonts_Load(List* fonts);
void Fonts_Free(List* fonts);
// The record named name (without regard to case); else, when the platform
// knows a metric-compatible family for the name, a new record under that
// name; else null.
ZevFont* Fonts_Find(List* fonts, const char* name);
