#include "targa_codec.h"

#include <atomic>
#include <cstring>

#include "zev_layout.h"
#include "zev_memory.h"
#include "zev_mp.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARGA_X86 1
#endif

namespace {

TargaIsa BestIsa() {
#if TARGA_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return TARGA_ISA_AVX2;
#endif
  return TARGA_ISA_BASELINE;
}

const TargaIsa g_BestIsa = BestIsa();
TargaIsa g_Isa = g_BestIsa;

constexpr int64_t kMaxDimension = 65535;

// The header at the start of a file, as it lies there (16-bit values
// little-endian); read in one piece.
struct TargaFileHeader {
  uint8_t idLength;
  uint8_t mapType;
  uint8_t imageType;
  uint8_t mapFirst[2];
  uint8_t mapLength[2];
  uint8_t mapEntrySize;
  uint8_t xOrigin[2];
  uint8_t yOrigin[2];
  uint8_t width[2];
  uint8_t height[2];
  uint8_t pixelDepth;
  uint8_t descriptor;
};
ZEV_LAYOUT(TargaFileHeader, mapFirst, 3, 3);
ZEV_LAYOUT(TargaFileHeader, mapEntrySize, 7, 7);
ZEV_LAYOUT(TargaFileHeader, width, 12, 12);
ZEV_LAYOUT(TargaFileHeader, descriptor, 17, 17);
ZEV_SIZE(TargaFileHeader, 18, 18);

uint16_t LE16(const uint8_t b[2]) { return uint16_t(b[0] | b[1] << 8); }

bool WriteU8(ZevFileInfo* f, uint8_t v) { return WriteFileZev(f, &v, 1) != 0; }

bool WriteLE16(ZevFileInfo* f, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return WriteFileZev(f, b, 2) != 0;
}

bool ValidImageType(uint8_t t) { return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11; }

// Converts one colour-map entry to red, green, blue, alpha.
void MapEntry(const uint8_t* e, int entryBits, const TargaHeader& h, uint8_t out[4]) {
  if (entryBits == 15 || entryBits == 16) {
    unsigned v = unsigned(e[0] | e[1] << 8);
    if ((h.descriptor & TGA_ATTRIBUTE_BITS) && h.pixelDepth == 16 && !(v & 0x8000)) {
      out[0] = out[1] = out[2] = out[3] = 0;
      return;
    }
    out[0] = uint8_t(((v >> 10) & 31) << 3);
    out[1] = uint8_t(((v >> 5) & 31) << 3);
    out[2] = uint8_t((v & 31) << 3);
    out[3] = 255;
  } else {
    out[0] = e[2];
    out[1] = e[1];
    out[2] = e[0];
    out[3] = entryBits == 32 ? e[3] : 255;
  }
}

// Where the pixel data come from: the rest of the file in memory, or a
// window over the file that is refilled from the first unconsumed byte.
// With deferRead the rest of a disk file is not read here: its users read
// the ranges they need through ReadRange into memory of their own, each on
// its own processor, and End then moves the file's position past the data.
class PixelSource {
 public:
  ~PixelSource() { FreeMemoryZev(buffer_); }

  bool Init(ZevFileInfo* file, int64_t bytesPerRow, int p, bool deferRead) {
    file_ = file;
    int64_t pos = SeekFileZev(file, 0, 1);
    int64_t length = GetFileLengthZev(file);
    if (pos < 0 || length < pos) return false;
    fileRest_ = length - pos;
    if (file->data) {  // a file in memory: read its bytes where they are
      view_ = file->data + pos;
      fill_ = fileRest_;
      inMemory_ = true;
      return true;
    }
    if (deferRead) {
      base_ = pos;
      fill_ = fileRest_;
      deferred_ = true;
      return true;
    }
    if (AvailableMemoryZev(80) > uint64_t(length + bytesPerRow)) {
      buffer_ = static_cast<uint8_t*>(AllocMemoryZev(size_t(fileRest_ ? fileRest_ : 1), 0));
      if (buffer_) {
        if (!ReadFileZev(file, buffer_, fileRest_)) return false;
        view_ = buffer_;
        fill_ = fileRest_;
        inMemory_ = true;
        return true;
      }
    }
    // A window of five rows, and never less than the largest packet.
    window_ = 5 * bytesPerRow;
    if (window_ < 1 + 128 * int64_t(p)) window_ = 1 + 128 * int64_t(p);
    buffer_ = static_cast<uint8_t*>(AllocMemoryZev(size_t(window_), 0));
    view_ = buffer_;
    return buffer_ && Refill();
  }

  // Whether the rest of the pixel data is all in memory (or waits for
  // ReadRange).
  bool InMemory() const { return inMemory_ || deferred_; }
  bool Deferred() const { return deferred_; }
  // Bytes from .. to - 1 of the pixel data into out.
  bool ReadRange(int64_t from, int64_t to, uint8_t* out) const {
    return ReadFileAtZev(file_, base_ + from, out, to - from) != 0;
  }
  // The file's position after the pixel data, as a whole read leaves it.
  bool End() const { return SeekFileZev(file_, base_ + fileRest_, 0) >= 0; }
  // Bytes of it not yet taken (all of them when in memory).
  int64_t Left() const { return fill_ - pos_; }

  // The next n bytes, or null when the data end first or a read fails.
  const uint8_t* Need(int64_t n) {
    if (fill_ - pos_ < n) {
      if (inMemory_ || !Refill() || fill_ - pos_ < n) return nullptr;
    }
    const uint8_t* at = view_ + pos_;
    pos_ += n;
    return at;
  }

 private:
  bool Refill() {
    int64_t unread = fill_ - pos_;
    if (unread > 0 && SeekFileZev(file_, -unread, 1) < 0) return false;
    consumed_ += pos_;
    int64_t left = fileRest_ - consumed_;
    int64_t count = left < window_ ? left : window_;
    if (count <= 0 || !ReadFileZev(file_, buffer_, count)) return false;
    fill_ = count;
    pos_ = 0;
    return true;
  }

  ZevFileInfo* file_ = nullptr;
  uint8_t* buffer_ = nullptr;      // owned: the file's rest, or the window
  const uint8_t* view_ = nullptr;  // where the pixel data are read from
  bool inMemory_ = false;
  bool deferred_ = false;
  int64_t base_ = 0;  // file offset of the pixel data when deferred
  int64_t window_ = 0;
  int64_t fileRest_ = 0;
  int64_t consumed_ = 0;  // bytes of the pixel data before the window
  int64_t fill_ = 0;
  int64_t pos_ = 0;
};

// Unmapped 24- and 32-bit pixels (B, G, R and A) left to right: the usual
// case, in loops without a branch per pixel.
template <int P>
void ConvertPlain(const uint8_t* src, int count, uint8_t* dest) {
  for (int i = 0; i < count; ++i, dest += 4, src += P) {
    dest[0] = P == 4 ? src[3] : 255;
    dest[1] = src[2];
    dest[2] = src[1];
    dest[3] = src[0];
  }
}

#if TARGA_X86
// Unmapped pixels of every depth left to right, eight to sixteen at a time
// in AVX2 lanes, the rest as the reference does them; the same bytes as
// the reference.
__attribute__((target("avx2"))) void ConvertUnmappedAvx2(const uint8_t* src, int count, int depth, uint8_t* dest) {
  int i = 0;
  const __m256i alpha = _mm256_set1_epi32(0xFF);
  switch (depth) {
    case 8: {
      // Grey: 255, v, v, v.
      const __m256i spread = _mm256_setr_epi8(-128, 0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12,  //
                                              -128, 0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12);
      for (; i + 8 <= count; i += 8) {
        const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + 4 * size_t(i)),
                            _mm256_or_si256(_mm256_shuffle_epi8(wide, spread), alpha));
      }
      for (; i < count; ++i) {
        uint8_t* d = dest + 4 * size_t(i);
        d[0] = 255, d[1] = d[2] = d[3] = src[i];
      }
      return;
    }
    case 15:
    case 16: {
      // 0rrrrrgg gggbbbbb little-endian: 255, r << 3, g << 3, b << 3.
      const __m256i top5 = _mm256_set1_epi16(0xF8);
      const __m256i alphaLow = _mm256_set1_epi16(0xFF);
      for (; i + 16 <= count; i += 16) {
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * size_t(i)));
        const __m256i r = _mm256_and_si256(_mm256_srli_epi16(e, 7), top5);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi16(e, 2), top5);
        const __m256i b = _mm256_and_si256(_mm256_slli_epi16(e, 3), top5);
        const __m256i ar = _mm256_or_si256(_mm256_slli_epi16(r, 8), alphaLow);  // bytes 255, r
        const __m256i gb = _mm256_or_si256(g, _mm256_slli_epi16(b, 8));         // bytes g, b
        const __m256i lo = _mm256_unpacklo_epi16(ar, gb);  // pixels 0-3 and 8-11
        const __m256i hi = _mm256_unpackhi_epi16(ar, gb);  // pixels 4-7 and 12-15
        uint8_t* d = dest + 4 * size_t(i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
      }
      for (; i < count; ++i) {
        const unsigned e = unsigned(src[2 * i] | src[2 * i + 1] << 8);
        uint8_t* d = dest + 4 * size_t(i);
        d[0] = 255, d[1] = uint8_t(((e >> 10) & 31) << 3), d[2] = uint8_t(((e >> 5) & 31) << 3),
        d[3] = uint8_t((e & 31) << 3);
      }
      return;
    }
    case 24: {
      // B, G, R: 255, R, G, B. Four pixels from each sixteen bytes read;
      // the last reads stop at the row's end.
      const __m256i order = _mm256_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9,  //
                                             -128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9);
      for (; count - i >= 10; i += 8) {
        const uint8_t* s = src + 3 * size_t(i);
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + 4 * size_t(i)),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha));
      }
      return ConvertPlain<3>(src + 3 * size_t(i), count - i, dest + 4 * size_t(i));
    }
    default: {  // 32: B, G, R, A: A, R, G, B
      const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                             3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
      for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * size_t(i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + 4 * size_t(i)), _mm256_shuffle_epi8(v, order));
      }
      return ConvertPlain<4>(src + 4 * size_t(i), count - i, dest + 4 * size_t(i));
    }
  }
}
#endif

// Converts count pixels of the file's format into A, R, G, B at dest, each
// dest pixel step bytes after the last (negative for right-to-left rows).
// The per-pixel loops below are the reference the faster forms match.
void ConvertRow(const uint8_t* src, int count, const TargaHeader& h, const TargaColorMap& map, uint8_t* dest,
                ptrdiff_t step) {
  const bool mapped = h.mapType == 1 && map.table[0];
  if (!mapped && step == 4) {
#if TARGA_X86
    if (g_Isa == TARGA_ISA_AVX2) return ConvertUnmappedAvx2(src, count, h.pixelDepth, dest);
#endif
    if (g_Isa == TARGA_ISA_BASELINE && h.pixelDepth == 24) return ConvertPlain<3>(src, count, dest);
    if (g_Isa == TARGA_ISA_BASELINE && h.pixelDepth == 32) return ConvertPlain<4>(src, count, dest);
  }
  const int32_t first = map.first, length = map.length;
  auto look = [&](int channel, unsigned v) -> uint8_t {
    int64_t i = int64_t(v) - first;
    return (i >= 0 && i < length) ? map.table[channel][i] : 0;
  };
  switch (h.pixelDepth) {
    case 8:
      for (int i = 0; i < count; ++i, dest += step) {
        unsigned v = src[i];
        if (mapped) {
          dest[0] = look(3, v), dest[1] = look(0, v), dest[2] = look(1, v), dest[3] = look(2, v);
        } else {
          dest[0] = 255, dest[1] = dest[2] = dest[3] = uint8_t(v);
        }
      }
      break;
    case 15:
    case 16:
      for (int i = 0; i < count; ++i, dest += step, src += 2) {
        unsigned e = unsigned(src[0] | src[1] << 8);
        unsigned r = (e >> 10) & 31, g = (e >> 5) & 31, b = e & 31;
        dest[0] = 255;
        if (mapped) {
          dest[1] = look(0, r), dest[2] = look(1, g), dest[3] = look(2, b);
        } else {
          dest[1] = uint8_t(r << 3), dest[2] = uint8_t(g << 3), dest[3] = uint8_t(b << 3);
        }
      }
      break;
    case 24:
      for (int i = 0; i < count; ++i, dest += step, src += 3) {
        dest[0] = 255;
        if (mapped) {
          dest[1] = look(0, src[2]), dest[2] = look(1, src[1]), dest[3] = look(2, src[0]);
        } else {
          dest[1] = src[2], dest[2] = src[1], dest[3] = src[0];
        }
      }
      break;
    default:  // 32
      for (int i = 0; i < count; ++i, dest += step, src += 4) {
        if (mapped) {
          dest[0] = look(3, src[3]), dest[1] = look(0, src[2]), dest[2] = look(1, src[1]), dest[3] = look(2, src[0]);
        } else {
          dest[0] = src[3], dest[1] = src[2], dest[2] = src[1], dest[3] = src[0];
        }
      }
      break;
  }
}

// Raw rows held in memory, converted in parallel bands of file rows; with a
// deferred source each band reads its own rows first, a few at a time.
struct RawRowsJob {
  const PixelSource* source;  // null when the rows are in memory already
  const uint8_t* pixels;      // file row 0 in memory
  int rows;                   // file rows present
  int64_t rowBytes;
  const TargaHeader* h;
  const TargaColorMap* map;
  ZevBitmap* dest;
  int p;
  int visible;  // columns that land in the destination
  std::atomic<int> next{0};  // the first file row no task has taken yet
};

// Destination row of a file row, or -1 when it lies below the destination.
int DestRow(const TargaHeader& h, const ZevBitmap* dest, int fileRow) {
  int y = (h.descriptor & TGA_TOP_ORIGIN) ? fileRow : h.height - 1 - fileRow;
  return y < dest->height ? y : -1;
}

void ConvertFileRow(const TargaHeader& h, const TargaColorMap& map, const uint8_t* pixels, int p, int visible,
                    ZevBitmap* dest, int y) {
  if (h.descriptor & TGA_RIGHT_TO_LEFT) {
    // The file's first pixel lands in the last column.
    int skip = h.width - visible;
    ConvertRow(pixels + size_t(skip) * size_t(p), visible, h, map, ZevPixel(dest, visible - 1, y), -4);
  } else {
    ConvertRow(pixels, visible, h, map, ZevPixel(dest, 0, y), 4);
  }
}

// Rows to a task of the pool.
constexpr int kRowsPerTask = 32;
// What a band of a disk file reads at a time before it converts it, while
// it is still in the processor's cache, into memory of its own or in
// place; a row longer than this is read alone.
constexpr int64_t kReadBytes = 64 * 1024;
constexpr int64_t kInPlaceBytes = 256 * 1024;

// Reads in place: unmapped 32-bit left-to-right rows as long as the
// destination's rows, which follow one another without a gap, are read
// straight into the destination and converted there (the same bytes as
// ConvertRow).
bool ReadsInPlace(const RawRowsJob& job) {
  const TargaHeader& h = *job.h;
  const bool mapped = h.mapType == 1 && job.map->table[0];
  return job.source && g_Isa != TARGA_ISA_REFERENCE && h.pixelDepth == 32 && !mapped &&
         !(h.descriptor & TGA_RIGHT_TO_LEFT) && job.visible == h.width && int64_t(job.dest->rowBytes) == job.rowBytes;
}

uint32_t ReversedBytes(uint32_t v) { return __builtin_bswap32(v); }

// B, G, R, A pixels of row a into A, R, G, B in row b and those of b into
// a (a may be b).
void SwapReversingPixelsPlain(uint8_t* a, uint8_t* b, int from, int count) {
  for (int i = from; i < count; ++i) {
    uint32_t x, y;
    std::memcpy(&x, a + 4 * size_t(i), 4);
    std::memcpy(&y, b + 4 * size_t(i), 4);
    x = ReversedBytes(x), y = ReversedBytes(y);
    std::memcpy(a + 4 * size_t(i), &y, 4);
    std::memcpy(b + 4 * size_t(i), &x, 4);
  }
}

#if TARGA_X86
__attribute__((target("avx2"))) void SwapReversingPixelsAvx2(uint8_t* a, uint8_t* b, int count) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  int i = 0;
  if (a == b) {
    for (; i + 16 <= count; i += 16) {
      auto* p = reinterpret_cast<__m256i*>(a + 4 * size_t(i));
      const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
      _mm256_storeu_si256(p, _mm256_shuffle_epi8(v0, order));
      _mm256_storeu_si256(p + 1, _mm256_shuffle_epi8(v1, order));
    }
  }
  for (; i + 8 <= count; i += 8) {
    auto* pa = reinterpret_cast<__m256i*>(a + 4 * size_t(i));
    auto* pb = reinterpret_cast<__m256i*>(b + 4 * size_t(i));
    const __m256i va = _mm256_loadu_si256(pa), vb = _mm256_loadu_si256(pb);
    _mm256_storeu_si256(pa, _mm256_shuffle_epi8(vb, order));
    _mm256_storeu_si256(pb, _mm256_shuffle_epi8(va, order));
  }
  SwapReversingPixelsPlain(a, b, i, count);
}
#endif

#if defined(__SSE2__)
__m128i ReversedBytesSse2(__m128i v) {
  const __m128i outer = _mm_or_si128(_mm_slli_epi32(v, 24), _mm_srli_epi32(v, 24));
  const __m128i inner = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(v, 8), _mm_set1_epi32(0x00FF0000)),
                                     _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0x0000FF00)));
  return _mm_or_si128(outer, inner);
}

void SwapReversingPixelsSse2(uint8_t* a, uint8_t* b, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    auto* pa = reinterpret_cast<__m128i*>(a + 4 * size_t(i));
    auto* pb = reinterpret_cast<__m128i*>(b + 4 * size_t(i));
    const __m128i va = _mm_loadu_si128(pa), vb = _mm_loadu_si128(pb);
    _mm_storeu_si128(pa, ReversedBytesSse2(vb));
    _mm_storeu_si128(pb, ReversedBytesSse2(va));
  }
  SwapReversingPixelsPlain(a, b, i, count);
}
#endif

void SwapReversingPixels(uint8_t* a, uint8_t* b, int count) {
#if TARGA_X86
  if (g_Isa == TARGA_ISA_AVX2) return SwapReversingPixelsAvx2(a, b, count);
#endif
#if defined(__SSE2__)
  SwapReversingPixelsSse2(a, b, count);
#else
  SwapReversingPixelsPlain(a, b, 0, count);
#endif
}

// File rows read into place as a block of destination rows: converted,
// and put in reverse order when the file's rows run bottom up.
void ConvertInPlace(uint8_t* block, int64_t rowBytes, int rows, int width, bool reversed) {
  for (int j = 0; j < rows; ++j) {
    const int k = reversed ? rows - 1 - j : j;
    if (k < j) break;
    SwapReversingPixels(block + j * rowBytes, block + k * rowBytes, width);
  }
}

// Every task takes blocks of file rows, the next not taken yet, until none
// are left: a task that starts late or is held up leaves the rest to the
// others instead of holding a fixed share back. Each row is converted the
// same way whichever task takes it.
int RawRowsWorker(int, int, void* context) {
  auto* job = static_cast<RawRowsJob*>(context);
  const TargaHeader& h = *job->h;
  const int64_t rowBytes = job->rowBytes;
  const bool inPlace = ReadsInPlace(*job);
  auto rowsOf = [rowBytes](int64_t bytes) { return bytes < rowBytes ? 1 : bytes / rowBytes; };
  const int64_t step = job->source ? rowsOf(kReadBytes) : kRowsPerTask;
  const int taken = int(inPlace ? rowsOf(kInPlaceBytes) : step);  // rows a task takes at a time
  uint8_t chunk[kReadBytes];
  uint8_t* wide = nullptr;  // a row longer than the chunk
  int ok = 1;
  for (int first; ok && (first = job->next.fetch_add(taken, std::memory_order_relaxed)) < job->rows;) {
    const int end = job->rows - first < taken ? job->rows : first + taken;
    for (int from = first, to; from < end && ok; from = to) {
      if (inPlace) {
        to = end - from < rowsOf(kInPlaceBytes) ? end : from + int(rowsOf(kInPlaceBytes));
        const int yFrom = DestRow(h, job->dest, from), yLast = DestRow(h, job->dest, to - 1);
        if (yFrom >= 0 && yLast >= 0) {
          uint8_t* block = ZevPixel(job->dest, 0, yFrom < yLast ? yFrom : yLast);
          ok = job->source->ReadRange(from * rowBytes, to * rowBytes, block);
          if (ok) ConvertInPlace(block, rowBytes, to - from, h.width, yFrom > yLast);
          continue;
        }
      }
      to = end - from < step ? end : from + int(step);
      const uint8_t* pixels;
      if (job->source) {
        uint8_t* rows = chunk;
        if (rowBytes > kReadBytes) {
          if (!wide) wide = static_cast<uint8_t*>(AllocMemoryZev(size_t(rowBytes), 0));
          if (!wide) return 0;
          rows = wide;
        }
        ok = job->source->ReadRange(from * rowBytes, to * rowBytes, rows);
        pixels = rows;
      } else {
        pixels = job->pixels + from * rowBytes;
      }
      for (int fileRow = from; fileRow < to && ok; ++fileRow, pixels += rowBytes) {
        int y = DestRow(h, job->dest, fileRow);
        if (y >= 0) ConvertFileRow(h, *job->map, pixels, job->p, job->visible, job->dest, y);
      }
    }
  }
  FreeMemoryZev(wide);
  return ok;
}

}  // namespace

TargaIsa Targa_Isa() { return g_Isa; }

int Targa_ForceIsa(TargaIsa isa) {
  if (isa < TARGA_ISA_REFERENCE || isa > g_BestIsa) return 0;
  g_Isa = isa;
  return 1;
}

void Targa_ResetIsa() { g_Isa = g_BestIsa; }

int64_t Targa_LeastPixelBytes(const TargaHeader& header) {
  const int64_t pixels = int64_t(header.width) * header.height, p = Targa_BytesPerPixel(header.pixelDepth);
  if (header.imageType & TGA_RLE) return (pixels + 127) / 128 * (1 + p);
  return pixels * p;
}

int Targa_BytesPerPixel(int pixelDepth) {
  switch (pixelDepth) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

void Targa_FreeColorMap(TargaColorMap* map) {
  for (uint8_t*& t : map->table) {
    FreeMemoryZev(t);
    t = nullptr;
  }
  map->first = map->length = 0;
}

int Targa_ReadHeader(ZevFileInfo* file, TargaHeader* h, TargaColorMap* map) {
  *map = TargaColorMap();
  TargaFileHeader fixed;
  if (!ReadFileZev(file, &fixed, sizeof fixed)) return 0;
  h->idLength = fixed.idLength;
  h->mapType = fixed.mapType;
  h->imageType = fixed.imageType;
  h->mapFirst = LE16(fixed.mapFirst);
  h->mapLength = LE16(fixed.mapLength);
  h->mapEntrySize = fixed.mapEntrySize;
  h->xOrigin = LE16(fixed.xOrigin);
  h->yOrigin = LE16(fixed.yOrigin);
  h->width = LE16(fixed.width);
  h->height = LE16(fixed.height);
  h->pixelDepth = fixed.pixelDepth;
  h->descriptor = fixed.descriptor;
  if (h->mapType > 1 || !ValidImageType(h->imageType) || !Targa_BytesPerPixel(h->pixelDepth)) return 0;
  if (h->idLength && SeekFileZev(file, h->idLength, 1) < 0) return 0;
  if (h->mapType != 1) return 1;

  int entryBytes = h->mapEntrySize == 15 ? 2 : Targa_BytesPerPixel(h->mapEntrySize);
  if (entryBytes < 2) return 0;
  size_t rawSize = size_t(h->mapLength) * size_t(entryBytes);
  uint8_t* raw = static_cast<uint8_t*>(AllocMemoryZev(rawSize ? rawSize : 1, 0));
  if (!raw) return 0;
  bool ok = true;
  for (uint8_t*& t : map->table) {
    t = static_cast<uint8_t*>(AllocMemoryZev(h->mapLength ? h->mapLength : 1, MEMF_CLEAR));
    ok = ok && t;
  }
  ok = ok && ReadFileZev(file, raw, int64_t(rawSize));
  if (ok) {
    map->first = h->mapFirst;
    map->length = h->mapLength;
    for (int i = 0; i < h->mapLength; ++i) {
      uint8_t rgba[4];
      MapEntry(raw + size_t(i) * size_t(entryBytes), h->mapEntrySize, *h, rgba);
      for (int c = 0; c < 4; ++c) map->table[c][i] = rgba[c];
    }
  }
  FreeMemoryZev(raw);
  if (!ok) Targa_FreeColorMap(map);
  return ok ? 1 : 0;
}

int Targa_DecodePixels(ZevFileInfo* file, const TargaHeader& h, const TargaColorMap& map, ZevBitmap* dest) {
  if (!dest || dest->pixelStep != 4) return 0;
  const int width = h.width, height = h.height;
  if (height == 0 || width == 0) return 1;
  const int p = Targa_BytesPerPixel(h.pixelDepth);
  const int64_t rowBytes = int64_t(width) * p;
  const bool rle = (h.imageType & TGA_RLE) != 0;
  PixelSource source;
  if (!source.Init(file, rowBytes, p, !rle)) return 0;

  const int visible = width < dest->width ? width : dest->width;
  if (!rle && source.InMemory()) {
    // Raw rows in memory do not depend on one another. Data that end early
    // fill the rows they hold, as the row-by-row reading below does.
    int64_t present = source.Left() / rowBytes;
    RawRowsJob job{source.Deferred() ? &source : nullptr, source.Deferred() ? nullptr : source.Need(0),
                   int(present < height ? present : height), rowBytes, &h, &map, dest, p, visible};
    const int read = MPForkZev(RawRowsWorker, &job, job.rows / kRowsPerTask + 1);
    if (source.Deferred() && !source.End()) return 0;
    return read && job.rows == height ? 1 : 0;
  }

  // One decoded row plus what a packet may produce beyond its end.
  uint8_t* row = static_cast<uint8_t*>(AllocMemoryZev(size_t(width + 128) * size_t(p), 0));
  if (!row) return 0;
  int carry = 0;  // pixels already at the start of the row
  int ok = 1;
  for (int fileRow = 0; fileRow < height && ok; ++fileRow) {
    const uint8_t* pixels;
    if (rle) {
      int filled = carry;
      while (filled < width) {
        const uint8_t* head = source.Need(1);
        if (!head) break;
        int n = (head[0] & 0x7F) + 1;
        uint8_t* at = row + size_t(filled) * size_t(p);
        if (head[0] & 0x80) {
          const uint8_t* value = source.Need(p);
          if (!value) break;
          for (int i = 0; i < n; ++i) std::memcpy(at + size_t(i) * size_t(p), value, size_t(p));
        } else {
          const uint8_t* values = source.Need(int64_t(n) * p);
          if (!values) break;
          std::memcpy(at, values, size_t(n) * size_t(p));
        }
        filled += n;
      }
      if (filled < width) {
        ok = 0;
        break;
      }
      pixels = row;
      carry = filled - width;
    } else {
      pixels = source.Need(rowBytes);
      if (!pixels) {
        ok = 0;
        break;
      }
    }
    int y = DestRow(h, dest, fileRow);
    if (y >= 0) ConvertFileRow(h, map, pixels, p, visible, dest, y);
    if (rle && carry) std::memmove(row, row + rowBytes, size_t(carry) * size_t(p));
  }
  FreeMemoryZev(row);
  return ok;
}

namespace {
template <int P>
int EncodeRow(const uint8_t* row, int width, uint8_t* out) {
  uint8_t* o = out;
  uint8_t* rawHead = nullptr;  // header byte of the open raw packet
  int rawCount = 0;
  auto same = [&](int a, int b) { return std::memcmp(row + size_t(a) * P, row + size_t(b) * P, P) == 0; };
  auto closeRaw = [&] {
    if (rawHead) *rawHead = uint8_t(rawCount - 1);
    rawHead = nullptr;
    rawCount = 0;
  };
  int i = 0;
  while (i < width) {
    if (i + 1 < width && same(i, i + 1)) {
      closeRaw();
      int n = 1;
      while (n < 128 && i + n < width && same(i + n, i + n - 1)) ++n;
      *o++ = uint8_t(0x80 | (n - 1));
      std::memcpy(o, row + size_t(i) * P, P);
      o += P;
      i += n;
      continue;
    }
    if (rawHead && rawCount == 128) closeRaw();
    if (!rawHead) rawHead = o++;
    std::memcpy(o, row + size_t(i) * P, P);
    o += P;
    ++rawCount;
    ++i;
  }
  closeRaw();
  return int(o - out);
}
}  // namespace

int Targa_EncodeRow(const uint8_t* row, int width, int p, uint8_t* out) {
  switch (p) {
    case 1: return EncodeRow<1>(row, width, out);
    case 2: return EncodeRow<2>(row, width, out);
    case 3: return EncodeRow<3>(row, width, out);
    case 4: return EncodeRow<4>(row, width, out);
    default: return 0;
  }
}

int Targa_WriteImage(ZevFileInfo* file, const ZevBitmap* bm, int p, int compress) {
  if (!file || !bm || bm->pixelStep != 4 || (p != 3 && p != 4)) return 0;
  if (bm->width < 0 || bm->height < 0 || bm->width > kMaxDimension || bm->height > kMaxDimension) return 0;
  const int width = bm->width;
  uint8_t* row = static_cast<uint8_t*>(AllocMemoryZev(size_t(width) * p + 1, 0));
  uint8_t* packets = compress ? static_cast<uint8_t*>(AllocMemoryZev(2 * size_t(width) * p + 1, 0)) : nullptr;
  bool ok = row && (!compress || packets);
  ok = ok && WriteU8(file, 0) && WriteU8(file, 0) && WriteU8(file, compress ? 10 : 2) && WriteLE16(file, 0) &&
       WriteLE16(file, 0) && WriteU8(file, 0) && WriteLE16(file, 0) && WriteLE16(file, 0) &&
       WriteLE16(file, uint16_t(width)) && WriteLE16(file, uint16_t(bm->height)) && WriteU8(file, p == 4 ? 32 : 24) &&
       WriteU8(file, p == 4 ? 0x28 : 0x20);
  for (int y = 0; ok && y < bm->height; ++y) {
    const uint8_t* s = ZevPixel(bm, 0, y);
    uint8_t* d = row;
    for (int x = 0; x < width; ++x, s += 4, d += p) {
      d[0] = s[3];
      d[1] = s[2];
      d[2] = s[1];
      if (p == 4) d[3] = s[0];
    }
    if (compress) {
      int n = Targa_EncodeRow(row, width, p, packets);
      ok = WriteFileZev(file, packets, n) != 0;
    } else {
      ok = WriteFileZev(file, row, int64_t(width) * p) != 0;
    }
  }
  FreeMemoryZev(row);
  FreeMemoryZev(packets);
  return ok ? 1 : 0;
}
