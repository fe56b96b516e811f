/*
 * Thin wrappers over ZevLib's font calls: load, free, and find by name with alias fallback.
 */
#include "font_list.h"

void Fonts_Load(List* fonts) { GetAvailableFontsZev(fonts); }

void Fonts_Free(List* fonts) { FreeFontListZev(fonts); }

ZevFont* Fonts_Find(List* fonts, const char* name) {
  if (ZevFont* font = FindFontZev(fonts, name)) return font;
  return AddFontAliasZev(fonts, name);
}
