// The GIF format module: still and animated GIF87a/GIF89a files as footage
// clips, and animated GIF89a output with colour reduction, a palette of the
// user's choice, transparency, size optimisation and a loop count.
//
// A read clip's frames are time slots of equal length (the greatest common
// divisor of the frame delays). A written file is built in memory frame by
// frame and reaches the disk in one piece when the clip is closed.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "format_module.h"
#include "gif_file.h"
#include "gif_reduce.h"
#include "zev_cursor.h"
#include "zev_memory.h"
#include "zev_panel.h"
#include "zev_strings.h"

namespace {

// One set of options for the whole module, changed only by its panel.
struct GifOptions {
  // AppendFrame clamps this to 1 to 8. With transparency on, one of the 2^bits entries goes to the
  // transparent colour.
  int32_t colourBits = 8;   // adaptive palettes have 2^bits entries
  uint8_t transparency = 1; // fully transparent pixels become entry 0 (adaptive only)
  // FixedPalette maps 2 to 4 to fixed tables. Only 1 builds a palette from each frame.
  int32_t paletteType = 1;  // 1 Adaptive, 2 Netscape, 3 Windows, 4 Mac
  // A merged frame adds its delay to the image already stored. This needs a copy of the last frame
  // to be kept.
  uint8_t optimise = 1;     // a frame equal to the last one lengthens its delay
  // Goes into the looping extension when the clip begins writing. The panel allows 1 to 65535.
  uint16_t loops = 1;
  int32_t scheme = GIF_REDUCE_MEDIUM;
  // When set, a loop count of 0 is written instead of loops.
  uint8_t infinite = 0;
};
// BeginWrite reads this for the screen palette and loop count. Each WriteFrame copies it, so panel
// changes during a write reach later frames but not the file's header.
GifOptions g_options;

// Allocated cleared. Its address lives in the clip's moduleState from a successful Open or
// BeginWrite until Close.
struct GifClipState {
  GIF* gif;
  // Only the frame number just after the last one stored or merged may be merged, so a gap or a
  // repeat forces a new image.
  int32_t nextFrame;        // the frame that may repeat the last one written
  ZevBitmap* previous;      // a copy of the last frame written
  // Zero when the copy could not be allocated or made. That turns merging off until a later frame
  // is copied.
  int32_t havePrevious;     // previous holds a frame that was stored
};

enum : int32_t {
  kPanelAbout = 601,
  kPanelOptions = 602,
  kItemFast = 700,
  kItemMedium = 701,
  kItemSlow = 702,
  kItemInfinite = 710,
  kItemInfiniteText = 711,
  kItemLoops = 712,
  kItemClose = 713,
  kItemPalette = 756,
  kItemColours = 757,
  kItemTransparency = 758,
  kItemTransparencyText = 759,
  kItemOptimise = 760,
  kItemOptimiseText = 761,
  kItemAbout = 798,
  kItemAboutClose = 799,
};

// moduleState holds the pointer as an integer. It is 0 before Open or BeginWrite and after Close,
// which gives a null state here.
GifClipState* StateOf(const ZevClip* clip) { return reinterpret_cast<GifClipState*>(clip->moduleState); }

// Called on every failure path, so it must accept a state whose gif or previous was never set.
// MEMF_CLEAR leaves those null.
void FreeState(GifClipState* state) {
  if (!state) return;
  delete state->gif;
  FreeBitmapZev(state->previous);
  FreeMemoryZev(state);
}

// Adaptive (1) and unknown types answer null. In that case the screen gets no fixed palette, and
// each frame carries its own.
const ColorTableRGB* FixedPalette(int type) {
  switch (type) {
    case 2: return &GifNetscapePalette();
    case 3: return &GifWindowsPalette();
    case 4: return &GifMacPalette();
    default: return nullptr;
  }
}

// Hundredths of a second a frame lasts at the clip's rate; rates below 1
// have no delay of their own.
int DelayOf(const ZevClip* clip) {
  // The clip's requested rate comes first. The file's own rate is used when none is set.
  double rate = clip->frameRate > 0 ? clip->frameRate : clip->ownRate;
  // Written this way so that a NaN rate also gives 0.
  if (!(rate >= 1.0)) return 0;
  int whole = rate >= 65535.0 ? 65535 : int(rate);
  // Integer division on the whole rate. For example, 25 gives 4, 30 gives 3 (not 3.33), and any
  // rate above 100 gives 0.
  return 100 / whole;
}

bool SamePixels(const ZevBitmap* a, const ZevBitmap* b) {
  // Only 4-byte pixels of equal size are compared. Anything else counts as different, so no merge
  // happens.
  if (a->width != b->width || a->height != b->height || a->pixelStep != 4 || b->pixelStep != 4) return false;
  for (int y = 0; y < a->height; ++y)
    if (std::memcmp(ZevPixel(a, 0, y), ZevPixel(b, 0, y), size_t(a->width) * 4) != 0) return false;
  return true;
}

int Gif_Open(ZevClip* clip) {
  // A clip already open is reported as success without loading again.
  if (clip->moduleState) return 1;
  // Cleared so that FreeState sees null members if loading fails partway.
  auto* state = static_cast<GifClipState*>(AllocMemoryZev(sizeof(GifClipState), MEMF_CLEAR));
  if (!state) return 0;
  state->gif = new (std::nothrow) GIF;
  if (!state->gif || !state->gif->Load(clip)) {
    FreeState(state);
    return 0;
  }
  GIF* gif = state->gif;
  clip->width = gif->Screen().width;
  clip->height = gif->Screen().height;
  clip->pixelAspect = gif->Screen().PixelAspect();
  clip->ownFrameCount = gif->TimeSlots();
  // The rate comes from the delay GCD in hundredths of a second. For example, a GCD of 5 gives 20
  // slots per second, and a GCD of 0 gives 100.
  clip->ownRate = gif->DelayGcd() ? 100.0 / gif->DelayGcd() : 100.0;
  clip->depth = 32;
  clip->packedBackground = gif->BackgroundColour();
  // The state is published only once loading has fully succeeded.
  clip->moduleState = reinterpret_cast<uintptr_t>(state);
  return 1;
}

void Gif_Close(ZevClip* clip) {
  GifClipState* state = StateOf(clip);
  if (!state) return;
  // Only a clip opened for writing, whose built file is still valid, is written at Close.
  if ((clip->openMode & ZEV_CLIP_WRITING) && state->gif && state->gif->Valid()) {
    size_t written = state->gif->WriteToClip(clip, clip->creator);
    if (written)
      HdcMessageRun("GIF::writeToClip( ZevClip* clip ): NOT IMPLEMENTED YET\n");
    else
      HdcMessageRun("GIF: could not write %s", clip->fileName ? clip->fileName : "(no name)");
  }
  // Saved before freeing, because freeing could change errno, which the caller reads.
  int error = errno;  // why a write failed, for the caller
  FreeState(state);
  clip->moduleState = 0;
  errno = error;
}

int Gif_BeginWrite(ZevClip* clip) {
  auto* state = static_cast<GifClipState*>(AllocMemoryZev(sizeof(GifClipState), MEMF_CLEAR));
  if (!state) return 0;
  Header header;
  // Version 89a is needed for the looping extension and for per-frame delays.
  header.Build("89a");
  LogicalScreen screen;
  // Sizes outside 1 to 65535 start as 0. AppendFrame then grows the screen to the largest frame.
  int width = clip->width > 0 && clip->width <= 65535 ? clip->width : 0;
  int height = clip->height > 0 && clip->height <= 65535 ? clip->height : 0;
  screen.Build(width, height, 0, 0, 0, FixedPalette(g_options.paletteType));
  // A count of 0 stands for endless looping.
  uint16_t loops = g_options.infinite ? 0 : g_options.loops;
  // A complete application extension holding the loop count, low byte first. It is parsed through
  // the usual reader instead of being built field by field.
  const uint8_t looping[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                               0x03, 0x01, uint8_t(loops), uint8_t(loops >> 8), 0x00};
  // The new expressions here throw on failure. Catching that lets the module answer 0 and release
  // the state.
  try {
    Data blocks;
    std::unique_ptr<ApplicationExtension> app(new ApplicationExtension);
    ByteCursor cursor(looping, sizeof looping);
    app->Parse(cursor, 0);
    blocks.Append(std::move(app));
    state->gif = new GIF(header, screen, std::move(blocks));
  } catch (const std::bad_alloc&) {
    FreeState(state);
    return 0;
  }
  if (!state->gif->Valid()) {
    FreeState(state);
    return 0;
  }
  // Published only after the file object is known to be valid.
  clip->moduleState = reinterpret_cast<uintptr_t>(state);
  return 1;
}

int Gif_Ready(ZevClip*) { return 1; }

int Gif_ReadFrame(ZevClip* clip, ZevBitmap* bitmap, int32_t frame, ZevRect* area) {
  GifClipState* state = StateOf(clip);
  if (!state || !state->gif || !state->gif->Valid()) return 0;
  // Refreshed on each read, from the file's background colour.
  clip->packedBackground = state->gif->BackgroundColour();
  return state->gif->GetFrame(frame, area, bitmap) != 0;
}

// Reduces, maps and encodes one frame and appends it; false on failure.
bool AppendFrame(ZevClip* clip, GifClipState* state, const ZevBitmap* bitmap, int32_t frame, ZevRect* area,
                 const GifOptions& o, int delay) {
  bool adaptive = o.paletteType == 1;
  bool transparency = o.transparency && adaptive;
  // Out-of-range panel values are pulled back to 1 to 8 bits.
  int bits = o.colourBits < 1 ? 1 : o.colourBits > 8 ? 8 : o.colourBits;
  int w = bitmap->width, h = bitmap->height;

  ColorTableRGB table;
  if (adaptive) {
    // Entry 0 is kept for transparency. For example, 8 bits with transparency gives 255 reduced
    // colours plus the transparent entry.
    int n = (1 << bits) - (transparency ? 1 : 0);
    if (n < 1) n = 1;
    table = ColorTableRGB(n, 0, ColorTableRGB::kTriples);
  } else {
    // Only the fixed table is used. GifReduce is told, through !adaptive, to keep this palette as
    // it is.
    table = *FixedPalette(o.paletteType);
  }

  ZevBitmap* work = AllocBitmapZev(w, h, 32);
  if (!work) return false;
  // Frees work on every return, including when GifReduce or the encoder throws bad_alloc.
  struct Free {
    ZevBitmap* b;
    ~Free() { FreeBitmapZev(b); }
  } freeWork{work};
  // work receives the source pixels after alpha handling. All later colour work reads from work,
  // not from bitmap.
  if (!Interpret_Alpha(clip, bitmap, work, area)) return false;

  uint8_t transparent[3] = {0, 0, 0};
  if (transparency) {
    bool first = true;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = ZevPixel(bitmap, 0, y);
      uint8_t* d = ZevPixel(work, 0, y);
      for (int x = 0; x < w; ++x, s += 4, d += 4) {
        // The source's first byte decides transparency. Pixels with it at 0 are zeroed in work.
        if (s[0] != 0) continue;
        if (first) {
          // The colour of the first transparent pixel, taken from work, becomes entry 0 of the
          // output palette.
          std::memcpy(transparent, d + 1, 3);
          first = false;
        }
        std::memset(d, 0, 4);
      }
    }
  }

  std::vector<uint8_t> indices;
  // One index per pixel, in row order. The transparency pass below walks them in that same order.
  if (!GifReduce(o.scheme, ZevPixel(work, 0, 0), w, h, work->rowBytes, &table, !adaptive, &indices)) return false;

  // The output palette drops repeated colours; the map takes reduced
  // indices (raised by one under transparency) to output entries.
  uint8_t map[256] = {};
  ColorTableRGB out(256, 0, ColorTableRGB::kTriples);
  int p = 0;
  if (adaptive) {
    int shift = transparency ? 1 : 0;
    if (transparency) out.SetRGB(p++, transparent[0], transparent[1], transparent[2]);
    // Quadratic over at most 256 entries. Each repeated colour reuses the output entry of its
    // first occurrence.
    for (int i = 0; i < table.Count(); ++i) {
      int same = -1;
      for (int j = 0; j < i && same < 0; ++j)
        if (table.Rgb(j) == table.Rgb(i)) same = j;
      if (same >= 0) {
        // Example with transparency: reduced colours red, blue, red give map[1]=1, map[2]=2 and
        // map[3]=map[1]=1, with out[0] transparent.
        map[i + shift] = map[same + shift];
      } else {
        map[i + shift] = uint8_t(p);
        out.SetRGB(p, table.Red(i), table.Green(i), table.Blue(i));
        ++p;
      }
    }
  } else {
    // Fixed palettes keep the reduced indices as they are and all 256 entries.
    for (int i = 0; i < 256; ++i) map[i] = uint8_t(i);
    out = *FixedPalette(o.paletteType);
    p = 256;
  }
  int b = 1;
  while (b < 8 && (1 << b) < p) ++b;
  // Raised to at least 2 because the LZW minimum code size cannot go lower. So p=2 still encodes
  // with size 2.
  int codeSize = b < 2 ? 2 : b;

  ColorTableRGB local;
  if (adaptive) {
    // The local table is padded to 2^b entries from out, since a GIF colour table has a
    // power-of-two size.
    std::vector<uint8_t> rgb(size_t(3) << b);
    for (int i = 0; i < (1 << b); ++i) {
      rgb[size_t(i) * 3] = out.Red(i);
      rgb[size_t(i) * 3 + 1] = out.Green(i);
      rgb[size_t(i) * 3 + 2] = out.Blue(i);
    }
    local = ColorTableRGB(rgb.data(), 1 << b, ColorTableRGB::kTriples, 255);
  }
  GraphicControlExtension control;
  // Flags and delay go into each frame's control extension. A transparent frame uses different
  // flags, and the last argument gives the transparent index 0.
  control.Build(transparency ? 0x09 : 0x04, uint16_t(delay), 0);

  // Reduced indices move up by one to leave 0 free. A pixel whose first byte in work is 0, as the
  // zeroed ones are, gets 0.
  if (transparency) {
    size_t k = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* d = ZevPixel(work, 0, y);
      for (int x = 0; x < w; ++x, d += 4, ++k) indices[k] = d[0] ? uint8_t(indices[k] + 1) : 0;
    }
  }
  DataSubBlockChain chain;
  // The encoder is given the initial code width, one bit more than the minimum code size. It sends
  // each index through map on the way.
  if (!LZW_Encode(codeSize + 1, map, indices.data(), indices.size(), &chain)) return false;

  ImageDescriptor descriptor;
  // Each frame covers the whole image from the origin. Only an adaptive frame carries its own
  // palette.
  descriptor.Build(0, 0, w, h, 0, adaptive ? &local : nullptr);
  GIF* gif = state->gif;
  gif->Blocks().Append(std::unique_ptr<Extension>(
      new ImageExtension(control, std::move(descriptor), codeSize, std::move(chain), frame + 1)));
  // A clip begun without a size takes the size of its frames.
  LogicalScreen& screen = gif->Screen();
  // This is how a clip started at size 0 gets its screen size.
  if (screen.width < w) screen.width = uint16_t(w);
  if (screen.height < h) screen.height = uint16_t(h);
  return true;
}

int Gif_WriteFrame(ZevClip* clip, ZevBitmap* bitmap, int32_t frame, ZevRect* area) {
  GifClipState* state = StateOf(clip);
  if (!state || !state->gif) return 0;
  // Only 4-byte pixels are accepted, and only sizes that fit GIF's 16-bit fields.
  if (!bitmap || bitmap->pixelStep != 4 || bitmap->width > 65535 || bitmap->height > 65535) return 0;
  // Copied so the Fast overrides below apply to this frame only and leave the panel settings
  // alone.
  GifOptions o = g_options;
  if (o.scheme == GIF_REDUCE_FAST) {
    // Fast writes its own 256-colour palette (the panel enforces the same).
    o.paletteType = 1;
    o.colourBits = 8;
    o.transparency = 0;
  }
  int delay = DelayOf(clip);
  // Example: three identical frames 0, 1, 2 at 25 per second give one image lasting 4+4+4
  // hundredths. The clip's frame count still rises for each frame.
  if (o.optimise && state->havePrevious && frame == state->nextFrame && SamePixels(bitmap, state->previous)) {
    state->nextFrame = frame + 1;
    clip->ownFrameCount += 1;
    state->gif->Blocks().AddDelayToLast(delay);
    return 1;
  }
  try {
    // bad_alloc from palette, reduction or encoding work ends up as a failed write here.
    if (!AppendFrame(clip, state, bitmap, frame, area, o, delay)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (o.optimise) {
    // A copy of a different size is replaced, because SamePixels would never match it.
    if (state->previous &&
        (state->previous->width != bitmap->width || state->previous->height != bitmap->height)) {
      FreeBitmapZev(state->previous);
      state->previous = nullptr;
    }
    if (!state->previous) state->previous = AllocBitmapZev(bitmap->width, bitmap->height, 32);
    // If allocating or copying fails, havePrevious is cleared, so the next frame is stored and not
    // merged.
    state->havePrevious = state->previous && CopyBitmapZev(bitmap, nullptr, state->previous, 0, 0);
    state->nextFrame = frame + 1;
  }
  clip->ownFrameCount += 1;
  return 1;
}

// ---------------------------------------------------------------------------
// Panels

int AboutHandler(ZevPanel* panel, ZevPanelEvent* event, void*) {
  // Only the Close button acts. Any other event is simply accepted.
  if (event->kind == ZEV_EVENT_GADGET && event->item == kItemAboutClose) ClosePaletteZev(panel);
  return 1;
}

void ShowAbout() {
  ZevPanel* panel = InitPaletteZev(kPanelAbout, "GIF About", AboutHandler, nullptr);
  if (!panel) return;
  static const char* const kLines[7] = {"CompuServe GIF Loader (87a,89a) v1.0", "", "Graphics Interchange Format", "",
                                        "", "", ""};
  InitGroupZev(panel, nullptr);
  // Each line gets its own text item, numbered 1 to 7, so the blank strings space out the panel.
  for (int i = 0; i < 7; ++i) AddTextZev(panel, i + 1, kLines[i]);
  EndGroupZev(panel);
  InitGroupZev(panel, nullptr);
  AddGadgetZev(panel, GADGET_BUTTON, kItemAboutClose, "Close", nullptr, 0, 0);
  EndGroupZev(panel);
  EndPaletteZev(panel);
  DisplayPaletteZev(panel);
}

int OptionsHandler(ZevPanel* panel, ZevPanelEvent* event, void*) {
  // Only gadget events change options. Any other event is accepted unchanged.
  if (event->kind != ZEV_EVENT_GADGET) return 1;
  int32_t v = event->value;
  switch (event->item) {
    // Fast forces an 8-bit adaptive palette without transparency, and updates the gadgets to
    // match. WriteFrame applies the same override.
    case kItemFast:
      g_options.scheme = GIF_REDUCE_FAST;
      g_options.paletteType = 1;
      SetGadgetStateZev(panel, kItemPalette, 1);
      g_options.colourBits = 8;
      SetGadgetStateZev(panel, kItemColours, 8);
      g_options.transparency = 0;
      SetGadgetStateZev(panel, kItemTransparency, 0);
      break;
    case kItemMedium: g_options.scheme = GIF_REDUCE_MEDIUM; break;
    case kItemSlow: g_options.scheme = GIF_REDUCE_SLOW; break;
    case kItemInfinite: g_options.infinite = v > 0; break;
    // Only the low 16 bits are kept, to match the loop field's width.
    case kItemLoops: g_options.loops = uint16_t(v & 0xFFFF); break;
    case kItemClose: ClosePaletteZev(panel); break;
    case kItemPalette:
      g_options.paletteType = v;
      // A fixed palette always has 256 entries and offers no transparent entry, so both options
      // are reset.
      if (v != 1) {
        g_options.colourBits = 8;
        SetGadgetStateZev(panel, kItemColours, 8);
        g_options.transparency = 0;
        SetGadgetStateZev(panel, kItemTransparency, 0);
      }
      break;
    // The popup's value is stored as given. AppendFrame clamps it when it is used.
    case kItemColours: g_options.colourBits = v; break;
    case kItemTransparency: g_options.transparency = v > 0; break;
    case kItemOptimise: g_options.optimise = v > 0; break;
    case kItemAbout: ShowAbout(); break;
    default: break;
  }
  return 1;
}

int Gif_Options(ZevClip*) {
  ZevPanel* panel = InitPaletteZev(kPanelOptions, "GIF Options", OptionsHandler, nullptr);
  if (!panel) return 0;
  InitGroupZev(panel, "Optimisation");
  AddGadgetZev(panel, GADGET_CHECKBOX, kItemOptimise, nullptr, nullptr, 0, 0);
  AddTextZev(panel, kItemOptimiseText, "Optimise images for size");
  EndGroupZev(panel);
  InitGroupZev(panel, "Palette");
  AddGadgetZev(panel, GADGET_POPUP, kItemPalette, "Palette type", "Adaptive,Netscape,Windows,Mac", 0, 0);
  AddGadgetZev(panel, GADGET_POPUP, kItemColours, "Colors", "2,4,8,16,32,64,128,256", 0, 0);
  AddGadgetZev(panel, GADGET_CHECKBOX, kItemTransparency, nullptr, nullptr, 0, 0);
  AddTextZev(panel, kItemTransparencyText, "Use Transparency");
  EndGroupZev(panel);
  InitGroupZev(panel, "Color Reduction Scheme");
  AddGadgetZev(panel, GADGET_CHOICE, kItemFast, "Fast", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_CHOICE, kItemMedium, "Medium", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_CHOICE, kItemSlow, "Slow", nullptr, 0, 0);
  const int32_t schemes[] = {kItemFast, kItemMedium, kItemSlow};
  // Makes the three reduction schemes act as one choice, so only one can be selected at a time.
  SetItemExclusionZev(panel, schemes, 3);
  EndGroupZev(panel);
  InitGroupZev(panel, "Looping Options");
  AddGadgetZev(panel, GADGET_CHECKBOX, kItemInfinite, nullptr, nullptr, 0, 0);
  AddTextZev(panel, kItemInfiniteText, "Infinite Looping");
  AddGadgetZev(panel, GADGET_NUMBER, kItemLoops, "Loops", nullptr, 1, 65535);
  EndGroupZev(panel);
  InitGroupZev(panel, nullptr);
  AddGadgetZev(panel, GADGET_BUTTON, kItemAbout, "About GIF", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_BUTTON, kItemClose, "Close", nullptr, 0, 0);
  EndGroupZev(panel);
  EndPaletteZev(panel);
  // Loops only without infinite looping; colours and transparency only with
  // the adaptive palette; palette, colours and transparency not with Fast.
  AddGadgetDependencyZev(panel, kItemInfinite, 1024, 0, 1040, kItemLoops, 0);
  AddGadgetDependencyZev(panel, kItemInfinite, 1025, 0, 1041, kItemLoops, 0);
  AddGadgetDependencyZev(panel, kItemPalette, 1028, 1, 1041, kItemColours, 1041, kItemTransparency, 0);
  AddGadgetDependencyZev(panel, kItemPalette, 1029, 1, 1040, kItemColours, 1040, kItemTransparency, 0);
  AddGadgetDependencyZev(panel, kItemFast, 1028, 1, 1040, kItemColours, 1040, kItemPalette, 1040,
                         kItemTransparency, 0);
  AddGadgetDependencyZev(panel, kItemFast, 1029, 1, 1041, kItemColours, 1041, kItemPalette, 1041,
                         kItemTransparency, 0);
  // After the panel is built, every gadget is set from the current options.
  SetGadgetStateZev(panel, kItemPalette, g_options.paletteType);
  SetGadgetStateZev(panel, kItemColours, g_options.colourBits);
  SetGadgetStateZev(panel, kItemTransparency, g_options.transparency);
  SetGadgetStateZev(panel, kItemFast, g_options.scheme == GIF_REDUCE_FAST);
  SetGadgetStateZev(panel, kItemMedium, g_options.scheme == GIF_REDUCE_MEDIUM);
  SetGadgetStateZev(panel, kItemSlow, g_options.scheme == GIF_REDUCE_SLOW);
  SetGadgetStateZev(panel, kItemInfinite, g_options.infinite);
  SetGadgetStateZev(panel, kItemLoops, g_options.loops);
  SetGadgetStateZev(panel, kItemOptimise, g_options.optimise);
  DisplayPaletteZev(panel);
  return 0;
}

uint32_t Gif_Capabilities(FormatModuleDesc*) { return 15; }
uint32_t Gif_Capabilities2(FormatModuleDesc*) { return 14; }

}  // namespace

FORMAT_MODULE_EXPORT int ENTRYPOINT1(FormatModuleDesc* desc) {
  const FormatTypePair pairs[] = {{FourCC('G', 'I', 'F', 'f'), kAnyCode}, {FourCC('G', 'I', 'F', ' '), kAnyCode}};
  const uint32_t extensions[] = {ExtensionCode('g', 'i', 'f')};
  if (!FormatModule_Describe(desc, "GIF", FourCC('G', 'I', 'F', 'f'), pairs, 2, extensions, 1)) return 0;
  // Only the read and write hooks are set. Ready and Ready2 share one handler that always
  // succeeds, and no G-buffer reader is given.
  desc->Open = Gif_Open;
  desc->Close = Gif_Close;
  desc->BeginWrite = Gif_BeginWrite;
  desc->Ready = Gif_Ready;
  desc->Ready2 = Gif_Ready;
  desc->ReadFrame = Gif_ReadFrame;
  desc->WriteFrame = Gif_WriteFrame;
  desc->ReadGBuffers = nullptr;
  desc->Options = Gif_Options;
  desc->MatchFile = FormatModule_MatchFile;
  desc->Capabilities = Gif_Capabilities;
  desc->Capabilities2 = Gif_Capabilities2;
  return 1;
}
