/*
 * Packs a fixed table of id and text pairs into one record of parallel id and offset arrays plus a
 * text pool. The record is built on first request and reused afterwards. The pool size is computed
 * at compile time with the same rounding the builder uses.
 */
#include "string_catalog.h"

#include <cstring>

namespace {

struct CatalogText {
  int32_t id;
  const char* text;
};

// Texts of the engine by id. Modules add the texts they show here.
constexpr CatalogText kTexts[] = {
    {17, "Untitled-"},
    {2402, "Translation"},
    {2403, "Scale"},
    {2404, "Rotation"},
    {2405, "Pivot Point"},
    {2406, "Color"},
    {2407, "Opacity"},
    {2408, "DrawMode"},
    {2409, "Gradient Direction"},
    {2410, "Gradient Tags"},
    {2411, "Clone Source"},
    {2412, "Effects"},
    {2413, "Bezier Control Points"},
    {2414, "Drop Shadow"},
    {7038,
     "Paint,Additive,Subtractive,Brightness,Contrast,Tint,Colorize,Negative,Sharpen,Smooth,Blur,Posterise,Emboss,"
     "Color Emboss,Gray,Mosaic,Luminance,Multiply,Screen,Dodge Shadows,Dodge MidTones,Dodge Highlights,Burn "
     "Shadows,Burn MidTones,Burn Highlights,Saturate,Desaturate,Lighten,Darken,Difference,Soft Light,Hard "
     "Light,Overlay,Erase,Revert,Smear,Smear In,Behind"},
    {8100, "Position Change"},
    {8124, "Delete"},
    {9000, "Transform"},
    {9001, "Pivot"},
    {9002, "Gradient"},
    {9003, "ForeColor"},
    {9004, "BackColor"},
    {9005, "X Position"},
    {9006, "Y Position"},
    {9007, "X Scale"},
    {9008, "Y Scale"},
    {9009, "Rotation"},
    {9010, "X Position"},
    {9011, "Y Position"},
    {9012, "Draw Mode"},
    {9013, "Draw Mode Pressure"},
    {9014, "Color"},
    {9015, "Red"},
    {9016, "Green"},
    {9017, "Blue"},
    {9018, "Opacity"},
    {9019, "Control Points"},
    {9020, "Point"},
    {9023, "Tan X1"},
    {9024, "Tan Y1"},
    {9025, "Tan X2"},
    {9026, "Tan Y2"},
    {9027, "Start X"},
    {9028, "Start Y"},
    {9029, "End X"},
    {9030, "End Y"},
    {9031, "Tolerance"},
    {9032, "Position"},
    {9033, "Tangent 1"},
    {9034, "Tangent 2"},
    {9040, "Rubthrough"},
    {9041, "Clone"},
    {9042, "Clone Aligned"},
    {9043, "Source X"},
    {9044, "Source Y"},
    {9045, "Drop Shadow"},
    {9046, "Color"},
    {9047, "Red"},
    {9048, "Green"},
    {9049, "Blue"},
    {9050, "Opacity"},
    {9051, "Distance"},
    {9052, "Direction"},
    {9053, "Softness"},
    {9054, "Scale"},
    {9055, "Effects"},
    {9500, "Not enough memory to %s"},
    {9501, "Open Document"},
    {9502, "Create Document"},
    {9503, "Build Brush"},
    {9505, "Create Selection"},
    {29990, "Reset"},
    {29991, "About"},
    {29992, "Dialog"},
    {29993, "Remove"},
    {29994, "Enabled"},
};
// Entry 7038 is one comma-separated list of 38 names; String_CountItems on it gives 38.
constexpr int kCount = int(sizeof kTexts / sizeof kTexts[0]);

// Each text takes its length plus the NUL, rounded up to even: "Red" (3) takes 4 bytes, and "Blue"
// (4) takes 6, the last byte a zero pad.
constexpr size_t PoolSize() {
  size_t size = 0;
  for (const CatalogText& t : kTexts) {
    size_t len = 0;
    while (t.text[len]) ++len;
    size += (len + 2) & ~size_t(1);  // every text starts at an even offset
  }
  return size;
}

struct Built {
  int32_t ids[kCount];
  int32_t offsets[kCount];
  char pool[PoolSize()];
  ZevStringCatalog record;

  // Must round exactly as PoolSize does, or the copies overrun pool. Padding bytes stay zero from
  // pool{}; equal texts under different ids, such as 9005 and 9010, each get their own copy.
  Built() : ids{}, offsets{}, pool{}, record{} {
    size_t at = 0;
    for (int i = 0; i < kCount; ++i) {
      size_t len = std::strlen(kTexts[i].text);
      ids[i] = kTexts[i].id;
      offsets[i] = int32_t(at);
      std::memcpy(pool + at, kTexts[i].text, len + 1);
      at += (len + 2) & ~size_t(1);
    }
    // The record points into this same object, so it stays valid only as long as built lives,
    // which for the static below is the whole run.
    record = ZevStringCatalog{kCount, ids, offsets, pool};
  }
};

}  // namespace

const ZevStringCatalog* StringCatalog_Get() {
  // Constructed once, on the first call; later calls return the same record.
  static const Built built;
  return &built.record;
}
