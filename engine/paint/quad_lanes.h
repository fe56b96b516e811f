// Four lanes of doubles for loops that keep exact results: GCC and Clang
// vector types whose lanes do the same IEEE double operations, in the same
// order, as the plain per-value code they stand for (the build never
// contracts or reassociates). Functions using them are built twice,
// `target_clones("avx2", "default")`, and helpers take and give lanes by
// reference and are always inlined: AVX-width vectors may not travel by
// value into the default clone.
#pragma once
#include <cstdint>

typedef double Quad __attribute__((vector_size(32)));
typedef int64_t QuadBits __attribute__((vector_size(32)));  // comparison results: all ones or 0
typedef uint64_t QuadWide __attribute__((vector_size(32)));
typedef int32_t QuadInt __attribute__((vector_size(16)));
typedef uint32_t QuadWord __attribute__((vector_size(16)));

#define LANES inline __attribute__((always_inline))

// m ? a : b, lane by lane.
#define Select(m, a, b) ((Quad)(((m) & (QuadBits)(a)) | (~(m) & (QuadBits)(b))))

// True when any lane of a comparison result is set.
#define AnyLane(m) (((m)[0] | (m)[1] | (m)[2] | (m)[3]) != 0)
