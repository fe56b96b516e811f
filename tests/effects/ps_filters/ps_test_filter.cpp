// Photoshop filters the tests build: each is this file compiled with a
// FILTER_KIND, its resources (made by the kit's packaging helper from the
// description in CMakeLists.txt) in the ".zevrsrc" section. Every filter appends
// what it sees to the file named by VQ_PS_FILTER_LOG, one line an event.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ps_filter.h"

// Builds one of several test filters chosen at compile time by FILTER_KIND, all sharing the single
// entry point that dispatches on the selector. The parameters call stores a handle in
// r->parameters that prepare and continue read back later. Start sets the first input and output
// request in the FilterRecord, and continue processes that request and, for the tiled and
// oversized kinds, issues further requests through advanceState. Each branch that hands control
// back ends with Clear so no request stays pending, and the failure kinds differ only in the
// result code they set.
#define KIND_INVERT 1
#define KIND_TILED 2
#define KIND_OVERSIZED 3
#define KIND_FAIL_PARAMETERS 4
#define KIND_FAIL_PREPARE 5
#define KIND_FAIL_CONTINUE 6
#define KIND_BLOCK 7
#define KIND_PIMI 8

#ifndef FILTER_CASES
// Only checked at the start selector, where the invert kind logs host properties just when this is
// 4.
#define FILTER_CASES 4
#endif

namespace {

// Lets the compiler check each Log call's arguments against its printf format.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The log file is opened in append mode and closed on every call, so each event is a complete line
// prefixed by FILTER_NAME; nothing is written when the variable is unset or the file cannot be
// opened.
void Log(const char* format, ...) {
  const char* path = std::getenv("VQ_PS_FILTER_LOG");
  if (!path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  std::fprintf(f, "%s ", FILTER_NAME);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(f, format, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}


// Input and output always get the same rectangle and plane range, with planes lo..hi inclusive and
// narrowed to int16_t.
void Request(FilterRecord* r, const PsRect& rect, int lo, int hi) {
  r->inRect = r->outRect = rect;
  r->inLoPlane = r->outLoPlane = int16_t(lo);
  r->inHiPlane = r->outHiPlane = int16_t(hi);
}

// Empties both rectangles and leaves the plane fields as they were.
void Clear(FilterRecord* r) { r->inRect = r->outRect = PsRect{0, 0, 0, 0}; }

// Writes 255 - input into the output over the current request.
void Invert(FilterRecord* r) {
  // Also covers an empty request or a Clear, where no buffers may be present.
  if (!r->inData || !r->outData) return;
  // Sizes come from outRect alone, and input is addressed with the same offsets, so this relies on
  // Request giving both sides one rectangle; e.g. rect {0,0,16,16} with planes 0..2 visits 16*16
  // pixels of 3 bytes each.
  const int rows = r->outRect.bottom - r->outRect.top, cols = r->outRect.right - r->outRect.left;
  const int planes = r->outHiPlane - r->outLoPlane + 1;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int p = 0; p < planes; ++p) {
        // Plane p is byte p within a pixel, and the column and row strides step pixels and rows.
        const uint8_t* in = static_cast<uint8_t*>(r->inData) + y * r->inRowBytes + x * r->inColumnBytes + p;
        uint8_t* out = static_cast<uint8_t*>(r->outData) + y * r->outRowBytes + x * r->outColumnBytes + p;
        *out = uint8_t(255 - *in);
      }
}

// Writes the whole record on one line so tests can compare fields; hostSig is printed as eight hex
// digits.
void LogFields(FilterRecord* r) {
  Log("fields case=%d planes=%d inLayer=%d inTrans=%d inNon=%d outLayer=%d outTrans=%d outNon=%d absLayer=%d "
      "absTrans=%d absNon=%d size=%d,%d whole=%d,%d rect=%d,%d,%d,%d back=%d,%d,%d,%d fore=%d,%d,%d,%d "
      "back16=%d,%d,%d sig=%08x mode=%d hres=%d max=%d rate=%d gamma=%d ambient=%d padding=%d sampling=%d "
      "absolute=%d dummies=%d automask=%d",
      r->filterCase, r->planes, r->inLayerPlanes, r->inTransparencyMask, r->inNonLayerPlanes, r->outLayerPlanes,
      r->outTransparencyMask, r->outNonLayerPlanes, r->absLayerPlanes, r->absTransparencyMask, r->absNonLayerPlanes,
      r->imageSize.v, r->imageSize.h, r->wholeSize.v, r->wholeSize.h, r->filterRect.top, r->filterRect.left,
      r->filterRect.bottom, r->filterRect.right, r->backColor[0], r->backColor[1], r->backColor[2], r->backColor[3],
      r->foreColor[0], r->foreColor[1], r->foreColor[2], r->foreColor[3], r->background.red, r->background.green,
      r->background.blue, unsigned(r->hostSig), r->imageMode, r->imageHRes, r->maxSpace, r->inputRate,
      r->monitor.gamma, r->monitor.ambient, r->supportsPadding, r->samplingSupport, r->supportsAbsolute,
      r->supportsDummyChannels, r->autoMask);
}

void LogProperties(FilterRecord* r) {
  const char keys[][5] = {"bndH", "bndV", "clpa", "tgpa", "wkpa", "mode", "nuch", "nupa", "intp", "zzzz"};
  for (const auto& k : keys) {
    // Preset so a key the host leaves unset logs 12345.
    intptr_t v = 12345;
    r->propertyProcs->getProperty(PsKey("8BIM"), PsKey(k), 0, &v, nullptr);
    Log("property %s %ld", k, long(v));
  }
  // Indices 0..16 are asked for; v starts at 7 and h at null, size is -1 when no handle comes
  // back, and words keep 0xDEAD unless the handle holds exactly 8 bytes.
  for (int i = 0; i <= 16; ++i) {
    intptr_t v = 7;
    PsHandle h = nullptr;
    r->propertyProcs->getProperty(PsKey("8BIM"), PsKey("iclr"), i, &v, &h);
    uint32_t words[2] = {0xDEAD, 0xDEAD};
    int32_t size = h ? r->handleProcs->getSize(h) : -1;
    if (h && size == 8) std::memcpy(words, r->handleProcs->lock(h, 0), 8);
    Log("iclr %d simple=%ld size=%d %06x %06x", i, long(v), size, words[0], words[1]);
    // The filter disposes each returned handle itself.
    if (h) r->handleProcs->dispose(h);
  }
}

// Runs at continue and logs whether buffers arrive for requests outside the image, odd plane
// ranges and the widest rectangle, then how the handle and buffer procs answer bad arguments.
void Oversized(FilterRecord* r) {
  const PsRect& f = r->filterRect;
  // Requests outside the image on every side, all four planes.
  Request(r, PsRect{int16_t(f.top - 10), int16_t(f.left - 10), int16_t(f.bottom + 10), int16_t(f.right + 10)}, 0, 3);
  // advanceState answers the request at once, so the pointers logged next reflect it.
  r->advanceState();
  Log("outside in=%d out=%d", r->inData != nullptr, r->outData != nullptr);
  Invert(r);
  const PsRect whole{0, 0, 16, 16};
  // Pairs include a reversed range (3..1), a negative low plane and a high plane of 4, beyond the
  // 0..3 asked for above.
  const int planes[][2] = {{2, 5}, {3, 1}, {-1, 0}, {0, 4}};
  for (auto& p : planes) {
    Request(r, whole, p[0], p[1]);
    r->advanceState();
    Log("planes %d..%d in=%d out=%d", p[0], p[1], r->inData != nullptr, r->outData != nullptr);
  }
  // The full int16_t range on every side.
  Request(r, PsRect{-32768, -32768, 32767, 32767}, 0, 3);
  r->advanceState();
  Log("huge in=%d out=%d", r->inData != nullptr, r->outData != nullptr);
  // Handles and buffers given what no filter should give.
  int local = 0;
  // A stack address passed as a handle; each call's result is logged.
  PsHandle bad = reinterpret_cast<PsHandle>(&local);
  Log("handles new=%d size=%d lock=%d setsize=%d", r->handleProcs->newHandle(-5) != nullptr,
      r->handleProcs->getSize(bad), r->handleProcs->lock(bad, 0) != nullptr, r->handleProcs->setSize(bad, 4));
  r->handleProcs->dispose(bad);
  r->handleProcs->dispose(nullptr);
  PsBufferId id = nullptr;
  Log("buffer negative=%d", r->bufferProcs->allocate(-1, &id));
  // Leaves no request pending on return.
  Clear(r);
}

}  // namespace

// Logs the selector and *data on every call, so data must not be null; *result is only written by
// the failure kinds.
PS_FILTER_EXPORT void FILTER_EXPORT(int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result) {
  Log("selector %d data=%ld", selector, long(*data));
  switch (selector) {
    case PS_SELECTOR_ABOUT:
      return;
    case PS_SELECTOR_PARAMETERS: {
      // Fails before any block is made, so r->parameters is left untouched.
      if (FILTER_KIND == KIND_FAIL_PARAMETERS) {
        *result = -30;
        return;
      }
      // A small block grown through setSize and filled to its new size.
      PsHandle h = r->handleProcs->newHandle(2);
      // grown is -1 when newHandle fails; the 0x5A fill happens only after a successful resize,
      // but h is stored in r->parameters either way.
      int16_t grown = h ? r->handleProcs->setSize(h, 8) : -1;
      Log("block grown=%d size=%d", grown, h ? r->handleProcs->getSize(h) : -1);
      if (h && grown == 0) std::memset(r->handleProcs->lock(h, 0), 0x5A, 8);
      r->parameters = h;
      return;
    }
    case PS_SELECTOR_PREPARE: {
      *data += 1;
      // Three rand values are logged so runs can be compared.
      const int a = std::rand(), b = std::rand(), c = std::rand();
      Log("rand %d %d %d", a, b, c);
      if (FILTER_KIND == KIND_BLOCK && r->parameters) {
        const auto* s = static_cast<const int16_t*>(r->parameters->data);
        const int32_t size = r->handleProcs->getSize(r->parameters);
        int v[4] = {};
        // Value i is read only when the block holds 2*(i+1) bytes; e.g. a 4-byte block gives its
        // first two values and 99999 for the last two.
        for (int i = 0; i < 4; ++i) v[i] = 2 * (i + 1) <= size ? s[i] : 99999;
        Log("block %d %d %d %d size=%d", v[0], v[1], v[2], v[3], size);
      }
      // Set after logging, so the rand and block lines still appear.
      if (FILTER_KIND == KIND_FAIL_PREPARE) *result = -1;
      return;
    }
    case PS_SELECTOR_START:
      LogFields(r);
      if (FILTER_KIND == KIND_INVERT && FILTER_CASES == 4) LogProperties(r);
      if (FILTER_KIND == KIND_TILED) {
        const PsRect& f = r->filterRect;
        // The first tile is the top-left 64x64 of filterRect, clipped; e.g. filterRect
        // {0,0,100,150} gives {0,0,64,64}.
        Request(r, PsRect{f.top, f.left, int16_t(f.top + 64 < f.bottom ? f.top + 64 : f.bottom),
                          int16_t(f.left + 64 < f.right ? f.left + 64 : f.right)},
                0, r->planes - 1);
      } else if (FILTER_KIND == KIND_OVERSIZED) {
        // The oversized kind starts with a single pixel of plane 0 only.
        Request(r, PsRect{0, 0, 1, 1}, 0, 0);
      } else if (getenv("VQ_PS_FILTER_EMPTY")) {
        Clear(r);
      } else {
        Request(r, r->filterRect, 0, r->planes - 1);
      }
      return;
    case PS_SELECTOR_CONTINUE:
      Log("continue");
      if (FILTER_KIND == KIND_OVERSIZED) {
        Oversized(r);
        return;
      }
      if (FILTER_KIND == KIND_TILED) {
        const PsRect f = r->filterRect;
        // Tiles go row by row in steps of 64; for filterRect {0,0,100,150} they are six, the last
        // being {64,128,100,150}.
        for (int top = f.top; top < f.bottom; top += 64)
          for (int left = f.left; left < f.right; left += 64) {
            const PsRect tile{int16_t(top), int16_t(left), int16_t(top + 64 < f.bottom ? top + 64 : f.bottom),
                              int16_t(left + 64 < f.right ? left + 64 : f.right)};
            // The first tile was already requested at start, so only later tiles need Request and
            // advanceState.
            if (top != f.top || left != f.left) {
              Request(r, tile, 0, r->planes - 1);
              r->advanceState();
            }
            Invert(r);
            Log("tile %d %d %d %d", tile.top, tile.left, tile.bottom, tile.right);
          }
        Clear(r);
        return;
      }
      if (FILTER_KIND == KIND_BLOCK && r->parameters && r->outData) {
        // Red follows the slider: inverted, then the slider added.
        Invert(r);
        // The slider is the block's second int16_t, read only when the block has at least 4 bytes,
        // otherwise 0.
        const int16_t slider =
            r->handleProcs->getSize(r->parameters) >= 4 ? static_cast<const int16_t*>(r->parameters->data)[1] : 0;
        const int rows = r->outRect.bottom - r->outRect.top, cols = r->outRect.right - r->outRect.left;
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < cols; ++x) {
            // Only byte 0 of each pixel changes, clamped to 0..255; e.g. an inverted 200 plus
            // slider 80 gives 255, and 30 with slider -50 gives 0.
            uint8_t* out = static_cast<uint8_t*>(r->outData) + y * r->outRowBytes + x * r->outColumnBytes;
            int v = *out + slider;
            *out = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
          }
        Clear(r);
        return;
      }
      Invert(r);
      Clear(r);
      // The failure kind still inverts and clears before reporting -2.
      if (FILTER_KIND == KIND_FAIL_CONTINUE) *result = -2;
      return;
    case PS_SELECTOR_FINISH:
      return;
    default:
      return;
  }
}
