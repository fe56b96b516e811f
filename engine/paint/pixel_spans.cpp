/*
 * Picks the instruction set for the span row paths once at start-up, then hands out row functions
 * and byte scans for whichever set is in use. g_Best comes from the processor, and g_Isa, which
 * PixelSpans_Find and PixelSpans_AnyByte read, may be forced to any level up to it. AVX-512 swaps
 * in its own table and scan only at the AVX2 level.
 */
#include "pixel_spans.h"

#include <cstring>

namespace {

SpanIsa DetectIsa() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SPAN_ISA_AVX2;
  if (__builtin_cpu_supports("sse2")) return SPAN_ISA_SSE2;
  return SPAN_ISA_NONE;
#else
  return SPAN_ISA_SSE2;  // the baseline table is plain vector code
#endif
}

SpanIsa g_Best = DetectIsa();
// Defined after g_Best in the same file, so it is initialised from the value already detected.
SpanIsa g_Isa = g_Best;

bool DetectAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

const bool g_HasAvx512 = DetectAvx512();
bool g_AllowAvx512 = true;

int ModeIndex(int mode) {
  switch (mode) {
    case DRAW_PAINT: return 0;
    case DRAW_MULTIPLY: return 1;
    case DRAW_SCREEN: return 2;
    default: return -1;
  }
}

}  // namespace

SpanRowFn PixelSpans_Find(int mode, EditChannelSet set, SpanSource source, bool masked) {
  const int m = ModeIndex(mode);
  if (m < 0 || source < 0 || source >= SPAN_SOURCE_COUNT) return nullptr;
  if (set != EDITSET_RGBA && set != EDITSET_RGB) return nullptr;
  const int s = set == EDITSET_RGBA ? 0 : 1;
  switch (g_Isa) {
    case SPAN_ISA_AVX2:
      return (PixelSpans_Avx512() ? g_SpanTableAvx512 : g_SpanTableAvx2)[source][m][s][masked ? 1 : 0];
    case SPAN_ISA_SSE2: return g_SpanTableSse2[source][m][s][masked ? 1 : 0];
    default: return nullptr;
  }
}

SpanIsa PixelSpans_Isa() { return g_Isa; }
SpanIsa PixelSpans_BestIsa() { return g_Best; }

int PixelSpans_ForceIsa(SpanIsa isa) {
  // Only levels up to the detected one can be forced: SSE2 on an AVX2 processor gives 1, AVX2 on
  // an SSE2-only one gives 0.
  if (isa < SPAN_ISA_NONE || isa > g_Best) return 0;
  g_Isa = isa;
  return 1;
}

void PixelSpans_ResetIsa() {
  g_Isa = g_Best;
  g_AllowAvx512 = true;
}

void PixelSpans_AllowAvx512(bool allowed) { g_AllowAvx512 = allowed; }

bool PixelSpans_Avx512() { return g_AllowAvx512 && g_HasAvx512 && g_Isa == SPAN_ISA_AVX2; }

bool PixelSpans_AnyByte(const uint8_t* p, size_t n) {
  if (g_Isa == SPAN_ISA_AVX2) return PixelSpans_Avx512() ? PixelSpans_AnyByteAvx512(p, n) : PixelSpans_AnyByteAvx2(p, n);
  typedef uint64_t Chunk __attribute__((vector_size(16)));
  size_t i = 0;
  // Each step ORs 128 bytes as eight 16-byte vectors in a tree and tests the two 64-bit halves;
  // memcpy lets p have any alignment.
  for (; i + 128 <= n; i += 128) {
    Chunk c[8];
    std::memcpy(c, p + i, 128);
    const Chunk o = ((c[0] | c[1]) | (c[2] | c[3])) | ((c[4] | c[5]) | (c[6] | c[7]));
    if (o[0] | o[1]) return true;
  }
  uint8_t tail = 0;
  for (; i < n; ++i) tail |= p[i];
  return tail != 0;
}

bool PixelSpans_AllBytes(const uint8_t* p, size_t n, uint8_t v) {
  typedef uint8_t Chunk __attribute__((vector_size(16)));
  // Adding v to a zero vector puts v in all 16 lanes; XOR with it leaves a nonzero lane wherever a
  // byte differs.
  const Chunk all = Chunk{} + v;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Chunk c;
    std::memcpy(&c, p + i, 16);
    typedef uint64_t Halves __attribute__((vector_size(16)));
    const Halves d = (Halves)(c ^ all);
    if (d[0] | d[1]) return false;
  }
  for (; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}
