// The font service: scalable fonts found through fontconfig, opened and
// turned into outlines with FreeType.
//
// Choices of this platform:
// - The font list holds one record per family name fontconfig reports for a
//   scalable font (a font with several family names gives a record for each
//   name), sorted by name without regard to case, duplicates dropped.
// - Style bits: FONT_STYLE_BOLD asks for a bold weight, FONT_STYLE_ITALIC for
//   an italic slant; other bits are kept in the record but ask for nothing.
//   The face is the one fontconfig matches for the record's family and the
//   style; a face is opened once per record and style and kept until the
//   record is freed, so outlines are not reopened per glyph. The outlines a
//   record made at its opened size, style and resolutions are kept too (text
//   repeats its letters); opening it at others forgets them.
// - Sizes are in points at the given resolutions (dots per inch), so one
//   point is one pixel at 72 dpi.
// - Outlines are unhinted, in pixels, y down, with the pen on the baseline at
//   (x, y); character codes are Windows-1252 and are mapped to Unicode first.
// - Aliases: a name that no record has may still name a family fontconfig
//   binds as "same" to it in its substitution rules (metric-compatible
//   aliases such as Arial for Liberation Sans). Generic fallbacks, which
//   fontconfig binds weakly, are never taken.
#pragma once
#include <cstdint>

#include "zev_layout.h"
#include "zev_list.h"

enum : int32_t {
  FONT_STYLE_BOLD = 1,
  FONT_STYLE_ITALIC = 2,
};

// Outline commands: records of a 32-bit command, then (from 8 bytes into the
// record) pairs of doubles.
enum : int32_t {
  FONT_OUTLINE_END = 0,     // 8 bytes
  FONT_OUTLINE_MOVE = 1,    // 24 bytes: point
  FONT_OUTLINE_LINE = 2,    // 24 bytes: point
  FONT_OUTLINE_CURVE = 3,   // 56 bytes: end point, outgoing tangent of the previous
                            // point, incoming tangent of the end point
};

struct ZevFont {
  Node node;       // node.name: the name the list knows the font by
  char* family;    // owned: the fontconfig family the name opens
  int32_t size;    // the opened size in points
  int32_t style;   // the opened style bits
  int32_t xRes;    // the opened resolutions in dots per inch
  int32_t yRes;
  int32_t isOpen;
  int32_t faceStyle;  // style the cached face was matched for
  void* face;         // the cached FreeType face, or null
  void* outlines;     // outlines made at the opened size, style and resolutions (owned)
  // The size and resolutions the cached face is set to; 0 when it is not.
  int32_t faceSize, faceXRes, faceYRes;
};

// Appends one record per scalable family to fonts; answers the number added.
int GetAvailableFontsZev(List* fonts);
// Frees every record of the list (and its cached face).
void FreeFontListZev(List* fonts);
// The record whose name equals name without regard to case, or null.
ZevFont* FindFontZev(const List* fonts, const char* name);
// For a name no record has: when fontconfig binds a listed family as "same"
// to it, a new record named name for that family is appended and answered;
// else null.
ZevFont* AddFontAliasZev(List* fonts, const char* name);

// Opens the font at a style, size and resolution; 1 done, 0 when no face
// matches or the size is not positive.
int OpenFontZev(ZevFont* font, int32_t style, int32_t size, int32_t xRes, int32_t yRes);
// The outline of an 8-bit character of an open font, as a block of the
// commands above ending with FONT_OUTLINE_END (free with FreeMemoryZev), its
// pen at (x, y); null when the font is not open, the face has no such glyph,
// or memory runs out. A character with an empty outline answers the end
// command alone. With a pool the block comes from it.
void* GetFontOutlineZev(int32_t character, ZevFont* font, double x, double y, struct ZevPool* pool = nullptr);
void CloseFontZev(ZevFont* font);

// The Unicode code point of a Windows-1252 code; 0 for the five unassigned
// codes.
uint32_t Cp1252ToUnicodeZev(uint8_t code);
