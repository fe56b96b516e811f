/*
 * Builds font records for the scalable families that fontconfig lists, adds alias records pointing
 * at listed families, and turns glyphs into outline command blocks with FreeType. A shared
 * fontconfig configuration and a shared FreeType library are each made on first use and counted:
 * the configuration per font record and per list or match call, the library per open face. Each is
 * torn down when its count reaches zero. OpenFontZev matches and sizes a face for a style;
 * GetFontOutlineZev then decomposes a glyph into move, line and cubic commands, copies them into
 * the caller's pool and caches those drawn at pen (0, 0) per opened setting.
 */
#include "zev_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "zev_memory.h"

namespace {

// The fontconfig configuration lives while any font record does (and for
// the length of a list call), so that a freed list leaves nothing behind.
std::mutex g_configLock;
FcConfig* g_config = nullptr;
int g_configUsers = 0;

// Each non-null return must be matched by exactly one ReleaseConfig; a null return takes no use.
FcConfig* AcquireConfig() {
  std::lock_guard<std::mutex> lock(g_configLock);
  if (!g_config) g_config = FcInitLoadConfigAndFonts();
  if (g_config) ++g_configUsers;
  return g_config;
}

void ReleaseConfig() {
  std::lock_guard<std::mutex> lock(g_configLock);
  if (g_configUsers > 0 && --g_configUsers == 0) {
    FcConfigDestroy(g_config);
    g_config = nullptr;
    FcFini();
  }
}

// Holds one use for a scope, so list and match calls keep the configuration alive even when no
// font records exist.
struct ConfigUse {
  FcConfig* config = AcquireConfig();
  ~ConfigUse() {
    if (config) ReleaseConfig();
  }
};

std::mutex g_libraryLock;
FT_Library g_library = nullptr;
int g_openFaces = 0;

// A face of the shared library; the library lives while any face does.
FT_Face NewFace(const char* file, int index) {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  if (!g_library) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(g_library, file, index, &face) == 0) {
    ++g_openFaces;
    return face;
  }
  // A failed first face frees the library just made, so a failure with no open faces leaves
  // nothing behind.
  if (g_openFaces == 0) {
    FT_Done_FreeType(g_library);
    g_library = nullptr;
  }
  return nullptr;
}

// Called once for each face NewFace returned; the last call frees the shared library.
void ReleaseFace(FT_Face face) {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  FT_Done_Face(face);
  if (--g_openFaces == 0) {
    FT_Done_FreeType(g_library);
    g_library = nullptr;
  }
}

char* CopyString(const char* s) {
  size_t len = std::strlen(s);
  char* copy = static_cast<char*>(AllocMemoryZev(len + 1, 0));
  if (copy) std::memcpy(copy, s, len + 1);
  return copy;
}

// The configuration use taken here is given back by FreeFontListZev; any failure frees what was
// made and returns null.
ZevFont* NewFontRecord(const char* name, const char* family) {
  ZevFont* font = static_cast<ZevFont*>(AllocMemoryZev(sizeof(ZevFont), MEMF_CLEAR));
  if (!font) return nullptr;
  font->family = CopyString(family);
  if (!font->family || !AddName(&font->node, name) || !AcquireConfig()) {
    FreeName(&font->node);
    FreeMemoryZev(font->family);
    FreeMemoryZev(font);
    return nullptr;
  }
  return font;
}

// The outlines of one opened setting, by 8-bit code, each with the pen at
// (0, 0); an empty entry is not made yet.
struct OutlineCache {
  int32_t size, style, xRes, yRes;
  // Indexed by the low 8 bits of the character; a made entry is never empty, since it ends with an
  // end command.
  std::vector<uint8_t> outline[256];
  bool made[256] = {};
};

void DropOutlines(ZevFont* font) {
  delete static_cast<OutlineCache*>(font->outlines);
  font->outlines = nullptr;
}

// Clearing the size fields makes the next OpenFontZev size the new face; the outlines go with the
// face.
void DropFace(ZevFont* font) {
  if (font->face) ReleaseFace(static_cast<FT_Face>(font->face));
  font->face = nullptr;
  font->faceSize = font->faceXRes = font->faceYRes = 0;
  DropOutlines(font);
}

// The cache of the font's opened setting, made or emptied for it; null when
// memory runs out.
OutlineCache* OutlinesFor(ZevFont* font) {
  // Kept only when size, style and both resolutions match the font's last OpenFontZev; otherwise
  // an empty cache replaces it. A null return leaves callers working uncached.
  auto* cache = static_cast<OutlineCache*>(font->outlines);
  if (cache && cache->size == font->size && cache->style == font->style && cache->xRes == font->xRes &&
      cache->yRes == font->yRes)
    return cache;
  DropOutlines(font);
  cache = new (std::nothrow) OutlineCache;
  if (!cache) return nullptr;
  cache->size = font->size;
  cache->style = font->style;
  cache->xRes = font->xRes;
  cache->yRes = font->yRes;
  font->outlines = cache;
  return cache;
}


// The family names of every scalable font fontconfig knows.
std::vector<std::string> ScalableFamilies() {
  std::vector<std::string> names;
  ConfigUse use;
  FcConfig* config = use.config;
  if (!config) return names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SCALABLE, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcBool scalable = FcFalse;
    if (FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
    FcChar8* family = nullptr;
    // Every family name of a font is taken, so a font with several names adds each of them.
    for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k)
      names.emplace_back(reinterpret_cast<const char*>(family));
  }
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  // Sorted and made unique ignoring case, so "Sans" and "sans" give one entry; which spelling
  // stays is not fixed.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }),
              names.end());
  return names;
}

// The file and face index fontconfig matches for a family and style; the
// match must be of that family, so a missing family never falls back to
// another font.
bool MatchFace(const char* family, int32_t style, std::string* file, int* index) {
  ConfigUse use;
  FcConfig* config = use.config;
  if (!config) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  // Only bold and italic reach the match, as weight and slant; other style bits are not asked for.
  FcPatternAddInteger(pattern, FC_WEIGHT, (style & FONT_STYLE_BOLD) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, (style & FONT_STYLE_ITALIC) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  bool ok = false;
  FcChar8* matchedFamily = nullptr;
  // FcFontMatch returns its nearest font even for an unknown family, so the match's family names
  // are compared case blind with the request, and none being equal means failure.
  for (int k = 0; !ok && FcPatternGetString(match, FC_FAMILY, k, &matchedFamily) == FcResultMatch; ++k)
    ok = strcasecmp(reinterpret_cast<const char*>(matchedFamily), family) == 0;
  FcChar8* path = nullptr;
  int faceIndex = 0;
  if (ok && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex);
    *file = reinterpret_cast<const char*>(path);
    *index = faceIndex;
  } else {
    ok = false;
  }
  FcPatternDestroy(match);
  return ok;
}

// Collects the outline commands; points are 26.6 fixed point, y up.
struct OutlineWriter {
  std::vector<unsigned char> bytes;
  double penX, penY;
  double lastX = 0.0, lastY = 0.0;

  // Y is flipped so that output y grows down from the pen: point (128, 640) at pen (10, 100)
  // becomes (12, 90).
  double X(const FT_Vector* v) const { return penX + v->x / 64.0; }
  double Y(const FT_Vector* v) const { return penY - v->y / 64.0; }

  // Each command is an 8-byte header, holding the int32 command and four zero bytes from resize,
  // followed by its values as doubles, so each double lies at a multiple of 8 in the block.
  void Command(int32_t command, std::initializer_list<double> values) {
    size_t at = bytes.size();
    bytes.resize(at + 8 + values.size() * sizeof(double));
    std::memcpy(&bytes[at], &command, sizeof command);
    size_t off = at + 8;
    for (double v : values) {
      std::memcpy(&bytes[off], &v, sizeof v);
      off += sizeof v;
    }
  }

  // A cubic from the last point through control points c1, c2 to p, stored
  // with Hermite tangents (out = 3 (c1 - p0), in = 3 (p3 - c2)).
  void Cubic(double c1x, double c1y, double c2x, double c2y, double px, double py) {
    // Worked: from (0, 0) via (2, 2) and (4, 2) to (6, 0), the tangents are out (6, 6) and in (6,
    // -6).
    Command(FONT_OUTLINE_CURVE, {px, py, 3.0 * (c1x - lastX), 3.0 * (c1y - lastY), 3.0 * (px - c2x), 3.0 * (py - c2y)});
    lastX = px;
    lastY = py;
  }

  static int MoveTo(const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWriter*>(user);
    // The current point is kept for the tangents and the conic conversion of the next curve.
    w->lastX = w->X(to);
    w->lastY = w->Y(to);
    w->Command(FONT_OUTLINE_MOVE, {w->lastX, w->lastY});
    return 0;
  }
  static int LineTo(const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWriter*>(user);
    w->lastX = w->X(to);
    w->lastY = w->Y(to);
    w->Command(FONT_OUTLINE_LINE, {w->lastX, w->lastY});
    return 0;
  }
  // A conic is exactly the cubic whose control points lie two thirds of the
  // way from each end to the conic's control point.
  static int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWriter*>(user);
    double qx = w->X(control), qy = w->Y(control);
    double px = w->X(to), py = w->Y(to);
    // Worked: from (0, 0) with control (3, 3) to (6, 0), the cubic's controls are (2, 2) and (4,
    // 2).
    double c1x = w->lastX + 2.0 / 3.0 * (qx - w->lastX), c1y = w->lastY + 2.0 / 3.0 * (qy - w->lastY);
    double c2x = px + 2.0 / 3.0 * (qx - px), c2y = py + 2.0 / 3.0 * (qy - py);
    w->Cubic(c1x, c1y, c2x, c2y, px, py);
    return 0;
  }
  static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWriter*>(user);
    w->Cubic(w->X(c1), w->Y(c1), w->X(c2), w->Y(c2), w->X(to), w->Y(to));
    return 0;
  }
};

}  // namespace

uint32_t Cp1252ToUnicodeZev(uint8_t code) {
  static const uint16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // Codes 0x80 to 0x9F go through the table and every other code maps to itself; a 0 result gives
  // GetFontOutlineZev no glyph.
  if (code >= 0x80 && code < 0xA0) return kHigh[code - 0x80];
  return code;
}

int GetAvailableFontsZev(List* fonts) {
  if (!fonts) return 0;
  int added = 0;
  for (const std::string& family : ScalableFamilies()) {
    // Stops at the first record that cannot be made; the records already added stay in the list
    // and are counted.
    ZevFont* font = NewFontRecord(family.c_str(), family.c_str());
    if (!font) break;
    AddTail(fonts, &font->node);
    ++added;
  }
  return added;
}

void FreeFontListZev(List* fonts) {
  if (!fonts) return;
  // Every node is taken as a font record: its face, outlines, strings and memory are freed and its
  // configuration use is given back.
  while (Node* n = RemHead(fonts)) {
    ZevFont* font = reinterpret_cast<ZevFont*>(n);
    DropFace(font);
    FreeMemoryZev(font->family);
    FreeName(&font->node);
    FreeMemoryZev(font);
    ReleaseConfig();
  }
}

ZevFont* FindFontZev(const List* fonts, const char* name) {
  if (!fonts || !name) return nullptr;
  return reinterpret_cast<ZevFont*>(FindName(fonts, name));
}

ZevFont* AddFontAliasZev(List* fonts, const char* name) {
  if (!fonts || !name || !*name || FindFontZev(fonts, name)) return nullptr;
  ConfigUse use;
  FcConfig* config = use.config;
  if (!config) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  ZevFont* alias = nullptr;
  FcValue value;
  FcValueBinding binding;
  // Values from index 1 on are searched, with weak ones skipped, for the first family already in
  // the list; the alias copies that family, so opening the alias matches the target's fonts.
  for (int k = 1; !alias && FcPatternGetWithBinding(pattern, FC_FAMILY, k, &value, &binding) == FcResultMatch; ++k) {
    // A name bound "same" to the request takes the request's strong binding;
    // generic fallbacks stay weak.
    if (binding == FcValueBindingWeak || value.type != FcTypeString) continue;
    const char* family = reinterpret_cast<const char*>(value.u.s);
    ZevFont* target = FindFontZev(fonts, family);
    if (!target) continue;
    alias = NewFontRecord(name, target->family);
    if (alias) AddTail(fonts, &alias->node);
  }
  FcPatternDestroy(pattern);
  return alias;
}

int OpenFontZev(ZevFont* font, int32_t style, int32_t size, int32_t xRes, int32_t yRes) {
  if (!font || size <= 0 || xRes <= 0 || yRes <= 0) return 0;
  // A face is reused only for the same style; a new style drops the face, its size and its
  // outlines before matching again.
  if (!font->face || font->faceStyle != style) {
    DropFace(font);
    std::string file;
    int index = 0;
    if (!MatchFace(font->family, style, &file, &index)) return 0;
    FT_Face face = NewFace(file.c_str(), index);
    if (!face) return 0;
    if (!FT_IS_SCALABLE(face)) {
      ReleaseFace(face);
      return 0;
    }
    font->face = face;
    font->faceStyle = style;
  }
  // A face already at this size is left as it is: glyphs are set one by one.
  if (font->faceSize != size || font->faceXRes != xRes || font->faceYRes != yRes) {
    // Cleared first so that a failed FT_Set_Char_Size claims no size; size is in points, given as
    // 26.6 fixed point at xRes by yRes dpi, so 12 is passed as 768.
    font->faceSize = font->faceXRes = font->faceYRes = 0;
    if (FT_Set_Char_Size(static_cast<FT_Face>(font->face), 0, static_cast<FT_F26Dot6>(size) * 64, xRes, yRes) != 0)
      return 0;
    font->faceSize = size;
    font->faceXRes = xRes;
    font->faceYRes = yRes;
  }
  // These four values are the key that OutlinesFor checks its cache against.
  font->size = size;
  font->style = style;
  font->xRes = xRes;
  font->yRes = yRes;
  font->isOpen = 1;
  return 1;
}

namespace {

void* CopyBlock(const std::vector<uint8_t>& bytes, ZevPool* pool) {
  void* block = AllocPoolMemoryZev(pool, bytes.size(), 0);
  if (block) std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

}  // namespace

void* GetFontOutlineZev(int32_t character, ZevFont* font, double x, double y, ZevPool* pool) {
  if (!font || !font->isOpen || !font->face) return nullptr;
  // Outlines at the pen (0, 0) are made once per opened setting.
  OutlineCache* cache = x == 0.0 && y == 0.0 ? OutlinesFor(font) : nullptr;
  // Only the low 8 bits count: 0x141 and 0x41 give the same slot and the same character.
  const uint8_t slot = static_cast<uint8_t>(character);
  if (cache && cache->made[slot]) return cache->outline[slot].empty() ? nullptr : CopyBlock(cache->outline[slot], pool);
  FT_Face face = static_cast<FT_Face>(font->face);
  uint32_t code = Cp1252ToUnicodeZev(static_cast<uint8_t>(character));
  if (code == 0) return nullptr;
  FT_UInt index = FT_Get_Char_Index(face, code);
  if (index == 0) return nullptr;
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return nullptr;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
  OutlineWriter writer;
  // At any pen but (0, 0) the offset is built into every point, which is why only those outlines
  // are cached.
  writer.penX = x;
  writer.penY = y;
  FT_Outline_Funcs funcs{};
  funcs.move_to = OutlineWriter::MoveTo;
  funcs.line_to = OutlineWriter::LineTo;
  funcs.conic_to = OutlineWriter::ConicTo;
  funcs.cubic_to = OutlineWriter::CubicTo;
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &writer) != 0) return nullptr;
  writer.Command(FONT_OUTLINE_END, {});
  // A failed copy into the cache leaves the entry unmade for a later call; the caller still gets
  // its block.
  if (cache) {
    try {
      cache->outline[slot] = writer.bytes;
      cache->made[slot] = true;
    } catch (const std::bad_alloc&) {
      cache->outline[slot].clear();
    }
  }
  return CopyBlock(writer.bytes, pool);
}

// Only clears isOpen: the face, its size and the cache stay until a new style or FreeFontListZev,
// so reopening at the same setting loads nothing.
void CloseFontZev(ZevFont* font) {
  if (font) font->isOpen = 0;
}
