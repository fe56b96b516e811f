/*
 * Runs one effect adapter over one frame or one preview. Effect_Apply reads its tags, picks the
 * area to render, calls FrameSetup, then walks the adapter's pass path one letter at a time. Each
 * pass is rendered as one call over the whole area, band after band on this thread, or interleaved
 * across workers by Effect_BandWorker. Afterwards FrameSetdown always runs, a selection mask is
 * merged or a plain mask blends the source back in, and outside a preview the two bitmap pointers
 * are swapped. The band helpers cut the area into strips, and the mask helpers combine 8-bit
 * masks.
 */
#include "effect_driver.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "effect_operator.h"
#include "engine.h"
#include "fx_adapter.h"

namespace {

constexpr int kMaxTasks = 100000;

struct MaskOp {
  // q is the mask pixel after the run and r the copy kept from before it; each result is rounded
  // to the nearest value. Add with q = 128 and r = 128 gives 128 + 127 * 128 / 255 + 0.5 = 192.25,
  // so 192.
  static uint8_t Add(uint8_t q, uint8_t r) { return uint8_t(std::trunc(q + (255 - q) * r / 255.0 + 0.5)); }
  static uint8_t Subtract(uint8_t q, uint8_t r) { return uint8_t(std::trunc((255 - q) * r / 255.0 + 0.5)); }
  static uint8_t Intersect(uint8_t q, uint8_t r) { return uint8_t(std::trunc(q * r / 255.0 + 0.5)); }
};

// Only the overlap of the two bitmaps is touched, and mask is rewritten in place; a null bitmap
// (for example a copy whose allocation failed) leaves the mask as it is.
template <uint8_t (*Op)(uint8_t, uint8_t)>
void Combine(const ZevBitmap* kept, ZevBitmap* mask) {
  if (!kept || !mask) return;
  const int w = kept->width < mask->width ? kept->width : mask->width;
  const int h = kept->height < mask->height ? kept->height : mask->height;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = ZevPixel(kept, 0, y);
    uint8_t* q = ZevPixel(mask, 0, y);
    for (int x = 0; x < w; ++x) q[x * mask->pixelStep] = Op(q[x * mask->pixelStep], r[x * kept->pixelStep]);
  }
}

// Returns null when the allocation fails; callers must treat a null copy as "no copy".
ZevBitmap* CopyOf(const ZevBitmap* b) {
  ZevBitmap* c = AllocBitmapZev(b->width, b->height, b->depth);
  if (c) CopyBitmapZev(b, nullptr, c, 0, 0);
  return c;
}

void LogIllegalPath(const char* path) { HdcMessageRun("illegal path \"%s\"", path ? path : ""); }

}  // namespace

// Width 1920 gives 12800 / 1920 = 6 rows; width 8000 gives 1, which is raised to the floor of 2.
int32_t Effect_StripHeight(int32_t width) {
  int32_t s = width > 640 ? 12800 / width : 20;
  return s < 2 ? 2 : s;
}

// A strip larger than the area is cut to it. For 'c' the step equals the area's size, so any
// further move leaves the area and the pass has exactly one band.
bool Effect_FirstBand(char letter, const ZevRect& area, int32_t s, EffectBandContext* c) {
  c->area = area;
  switch (letter) {
    case 'h':
      c->dx = 0;
      c->dy = s;
      c->band = {area.x, area.y, area.width, s < area.height ? s : area.height};
      return true;
    case 'v':
      c->dx = s;
      c->dy = 0;
      c->band = {area.x, area.y, s < area.width ? s : area.width, area.height};
      return true;
    case 'c':
      c->dx = area.width;
      c->dy = area.height;
      c->band = area;
      return true;
    default:
      return false;
  }
}

// The sums are 64-bit, so a large step count cannot overflow. The band is clipped only at the
// right and bottom edges and is left untouched when false is returned. Example: area height 50,
// strip 20, band at y = 40: height 20 is cut to 10.
bool Effect_MoveBand(ZevRect* band, int32_t dx, int32_t dy, int64_t steps, const ZevRect& area) {
  int64_t x = band->x + int64_t(dx) * steps, y = band->y + int64_t(dy) * steps;
  int64_t w = band->width, h = band->height;
  const int64_t right = int64_t(area.x) + area.width, bottom = int64_t(area.y) + area.height;
  if (y + h > bottom) h = bottom - y;
  if (x + w > right) w = right - x;
  if (w <= 0 || h <= 0) return false;
  *band = {int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
  return true;
}

// Worker k first skips k - 1 bands, then advances n bands at a time, so with n = 4 worker 2
// renders bands 1, 5, 9 and so on. A worker whose first band falls outside the area renders
// nothing. The copy of the band keeps the shared context unchanged.
int Effect_BandWorker(int k, int n, void* context) {
  auto* c = static_cast<EffectBandContext*>(context);
  ZevRect band = c->band;
  if (!Effect_MoveBand(&band, c->dx, c->dy, k - 1, c->area)) return 1;
  do {
    if (!c->adapter->Render(&band)) EffectOperator_NoteRunFailure(c->adapter, nullptr);
  } while (Effect_MoveBand(&band, c->dx, c->dy, n, c->area));
  return 1;
}

// Gives the box around every nonzero mask pixel. A mask with no nonzero pixel gives its full size,
// and a null mask gives an empty rectangle. Example: nonzero pixels only at (3,5) and (7,9) give
// {3, 5, 5, 5}.
void MaskBitmap_Bounds(const ZevBitmap* mask, ZevRect* rect) {
  if (!rect) return;
  *rect = {0, 0, mask ? mask->width : 0, mask ? mask->height : 0};
  if (!mask) return;
  int minX = mask->width, minY = mask->height, maxX = -1, maxY = -1;
  for (int y = 0; y < mask->height; ++y) {
    const uint8_t* p = ZevPixel(mask, 0, y);
    for (int x = 0; x < mask->width; ++x)
      if (p[x * mask->pixelStep]) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        maxY = y;
      }
  }
  if (maxX >= 0) *rect = {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// Assumes 4 bytes per pixel in s and d. Mask 255 keeps the effect's pixel, 0 restores the source,
// and values between mix the two with a shift by 8 in place of a division by 255. Example: a =
// 128, d = 200, s = 0 gives (25600 + 255) >> 8 = 100.
void Effect_BlendByMask(const ZevBitmap* s, ZevBitmap* d, const ZevBitmap* m) {
  if (!s || !d || !m) return;
  const int w = std::min({s->width, d->width, m->width});
  const int h = std::min({s->height, d->height, m->height});
  for (int y = 0; y < h; ++y) {
    const uint8_t* sp = ZevPixel(s, 0, y);
    uint8_t* dp = ZevPixel(d, 0, y);
    const uint8_t* mp = ZevPixel(m, 0, y);
    for (int x = 0; x < w; ++x, sp += 4, dp += 4) {
      const unsigned a = mp[x * m->pixelStep];
      if (a == 255) continue;
      if (a == 0) {
        std::memcpy(dp, sp, 4);
        continue;
      }
      for (int i = 0; i < 4; ++i) dp[i] = uint8_t((dp[i] * a + sp[i] * (255 - a) + 255) >> 8);
    }
  }
}

void Mask_CombineAdd(const ZevBitmap* kept, ZevBitmap* mask) { Combine<MaskOp::Add>(kept, mask); }
void Mask_CombineSubtract(const ZevBitmap* kept, ZevBitmap* mask) { Combine<MaskOp::Subtract>(kept, mask); }
void Mask_CombineIntersect(const ZevBitmap* kept, ZevBitmap* mask) { Combine<MaskOp::Intersect>(kept, mask); }

int Effect_Apply(EffectAdapter* a, ZevBitmap** source, ZevBitmap** destination, const TagItem* tags) {
  if (!a || !source || !destination || !*source || !*destination) return 0;
  int (*abortFn)(void*) = nullptr;
  void* abortArg = nullptr;
  int* aborted = nullptr;
  double* progress = nullptr;
  bool keepSource = false, preview = false;
  ZevBitmap* mask = nullptr;
  ZevGBuffer** gbuffers = nullptr;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->tag) {
      case DTAG_ABORT: abortFn = reinterpret_cast<int (*)(void*)>(t->value); break;
      case DTAG_ABORT_ARG: abortArg = reinterpret_cast<void*>(t->value); break;
      case DTAG_ABORTED: aborted = reinterpret_cast<int*>(t->value); break;
      case DTAG_PROGRESS: progress = reinterpret_cast<double*>(t->value); break;
      case DTAG_KEEP_SOURCE: keepSource = true; break;
      case DTAG_PREVIEW: preview = true; break;
      case DTAG_MASK: mask = reinterpret_cast<ZevBitmap*>(t->value); break;
      case DTAG_GBUFFERS: gbuffers = reinterpret_cast<ZevGBuffer**>(t->value); break;
      default: break;
    }
  }
  // Cleared before any work, so a run that finishes reports 0.
  if (aborted) *aborted = 0;
  ZevBitmap* S = *source;
  ZevBitmap* D = *destination;
  FxAdapter* fx = a->kind == EFFECT_KIND_FX ? static_cast<FxAdapter*>(a) : nullptr;
  bool replacedD = false;

  ZevRect area;
  // With a mask only its box is rendered, and the record's source offsets are zeroed to match.
  if (mask) {
    MaskBitmap_Bounds(mask, &area);
    if (fx && fx->record) fx->record->sourceOffsetX = fx->record->sourceOffsetY = 0;
  } else if (!preview) {
    ZevRect wanted;
    Document_EffectArea(a->settings, a, &wanted);
    // The old destination is freed and *destination is updated at once, so the caller never holds
    // the freed pointer, even if a later allocation fails.
    if (wanted.width > 0 && wanted.height > 0 && (D->width != wanted.width || D->height != wanted.height)) {
      ZevBitmap* fresh = AllocBitmapZev(wanted.width, wanted.height, S->depth);
      if (!fresh) return 0;
      FreeBitmapZev(D);
      D = fresh;
      *destination = D;
      replacedD = true;
    }
    area = {0, 0, D->width, D->height};
  } else {
    area = {0, 0, D->width, D->height};
  }

  const bool selection = a->flags & ADAPTER_SELECTION;
  int32_t mode = 0;
  ZevBitmap* maskCopy = nullptr;
  // A selection effect always covers the whole destination. Its mode defaults to 1 unless Query
  // answers otherwise, and only modes 2 to 4 keep a copy of the mask for the merge after the run.
  if (selection) {
    area = {0, 0, D->width, D->height};
    mode = 1;
    a->Query(EFFECT_QUERY_VALUE, &mode);
    if (mask && mode >= 2 && mode <= 4) maskCopy = CopyOf(mask);
    if (fx) {
      fx->maskMode = mode;
      FreeBitmapZev(fx->maskCopy);
      fx->maskCopy = nullptr;
    }
  }
  auto freeMaskCopy = [&]() {
    FreeBitmapZev(maskCopy);
    maskCopy = nullptr;
  };

  const int32_t strip = Effect_StripHeight(area.width);
  const double areaPixels = double(area.width) * area.height;
  // Progress grows by 5 per band, scaled by how much of the destination the area covers. A 100x100
  // destination with a 50x100 area gives 5 * 2 = 10 per band.
  const double progressStep = areaPixels > 0 ? 5.0 * (double(D->width) * D->height / areaPixels) : 0.0;
  // A plain mask rules out rendering in place, because Effect_BlendByMask needs the untouched
  // source after the run.
  const bool inPlace = selection ? ((a->flags & ADAPTER_IN_PLACE) && !keepSource)
                                 : ((a->flags & ADAPTER_IN_PLACE) && !keepSource && !mask);

  // FrameSetup's answer is not checked. In place, the source is also the target.
  a->FrameSetup(S, inPlace ? S : D, mask, gbuffers, &area);
  a->passIndex = 0;
  a->flags |= ADAPTER_RENDERING;
  const char* path = a->passPath ? a->passPath : "h";
  bool stop = false;
  // Letters are read case-insensitively, and a letter followed by PASS_SERIAL is rendered band by
  // band on this thread. passIndex counts every pass, including empty and unknown ones, so the
  // module sees consistent indices.
  for (size_t i = 0; path[i] && !stop; ++i) {
    char letter = char(std::tolower(static_cast<unsigned char>(path[i])));
    if (letter == PASS_SERIAL) continue;
    const bool serial = path[i + 1] == PASS_SERIAL;
    if (serial) ++i;
    EffectBandContext c{a, {}, area, 0, 0};
    if (area.width <= 0 || area.height <= 0) {
      ++a->passIndex;
      continue;
    }
    if (!Effect_FirstBand(letter, area, strip, &c)) {
      // An unknown letter renders nothing; the pass still counts.
      LogIllegalPath(path);
      ++a->passIndex;
      continue;
    }
    // The plug-in's answers change nothing here; a failure is noted for
    // the host to report.
    if ((a->flags & ADAPTER_WHOLE_IMAGE) || letter == PASS_WHOLE) {
      if (!a->Render(&area)) EffectOperator_NoteRunFailure(a, nullptr);
    } else if (serial) {
      ZevRect band = c.band;
      do {
        if (!a->Render(&band)) EffectOperator_NoteRunFailure(a, nullptr);
        if (!preview) {
          if (progress) *progress += progressStep;
          if (abortFn && !abortFn(abortArg)) {
            stop = true;
            break;
          }
        }
      } while (Effect_MoveBand(&band, c.dx, c.dy, 1, area));
    } else {
      // Parallel passes cannot be aborted and add no progress.
      MPForkZev(Effect_BandWorker, &c, kMaxTasks);
    }
    ++a->passIndex;
  }
  // An aborted run still ends the frame, so the module frees what it holds.
  a->FrameSetdown(1);
  a->flags &= ~uint32_t(ADAPTER_RENDERING);
  // After an abort the pointers are not swapped: the caller's bitmaps stay where they were, but
  // their contents may be partly rendered.
  if (stop) {
    if (aborted) *aborted = 1;
    freeMaskCopy();
    return 1;
  }

  ZevBitmap* result = inPlace ? S : D;
  // A selection merges the copy of the old mask into the mask by mode; modes 1 and others leave
  // the mask as the run left it.
  if (selection) {
    if (maskCopy && mask) {
      if (mode == 2) Mask_CombineAdd(maskCopy, mask);
      if (mode == 3) Mask_CombineSubtract(maskCopy, mask);
      if (mode == 4) Mask_CombineIntersect(maskCopy, mask);
    }
  } else if (mask) {
    Effect_BlendByMask(S, result, mask);
  }

  // The plug-in's own open panel is told that the frame is done, except during previews or when
  // the host flag is set.
  if (fx && !preview && fx->panel && (a->flags & ADAPTER_OWN_PANEL) && IsPaletteOpenZev(fx->panel) &&
      !(a->settings && a->settings->hostFlags[1]) && fx->record && fx->record->uiEntry)
    fx->record->uiEntry(fx->record, EFFECT_PANEL_FRAME_DONE);

  // When the destination was resized, the source is replaced by a blank bitmap of the new size, so
  // after the swap both bitmaps match.
  if (replacedD && !inPlace) {
    ZevBitmap* fresh = AllocBitmapZev(D->width, D->height, D->depth);
    if (!fresh) {
      freeMaskCopy();
      return 0;
    }
    FreeBitmapZev(S);
    S = fresh;
  }
  // Afterwards *source always holds the result. In a preview the pointers stay as they are, and
  // the result is in the destination, or in the source when rendering in place.
  if (!preview) {
    if (inPlace) {
      *source = S;
      *destination = D;
    } else {
      *source = D;
      *destination = S;
    }
  }
  freeMaskCopy();
  return 1;
}

// Reads at most 64 tag/value pairs; any beyond that are ignored. The list is always ended with
// TAG_DONE.
int Effect_ApplyTags(EffectAdapter* adapter, ZevBitmap** source, ZevBitmap** destination, ...) {
  std::vector<TagItem> tags;
  va_list ap;
  va_start(ap, destination);
  for (int i = 0; i < 64; ++i) {
    uintptr_t tag = va_arg(ap, uintptr_t);
    if (!tag) break;
    tags.push_back({Tag(tag), va_arg(ap, uintptr_t)});
  }
  va_end(ap);
  tags.push_back({TAG_DONE, 0});
  return Effect_Apply(adapter, source, destination, tags.data());
}
