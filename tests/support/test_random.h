// Reproducible numbers and byte hashes for tests that pin results by hash:
// the same state gives the same sequence on every machine and build.
#pragma once
#include <cstddef>
#include <cstdint>

// A 64-bit linear congruential sequence started from a given state.
struct TestLcg {
  uint64_t s;
  uint64_t Step() { return s = s * 6364136223846793005ull + 1442695040888963407ull; }
  uint32_t Next() { return uint32_t(Step() >> 33); }          // 31 bits
  double Unit() { return Next() / 2147483648.0; }              // [0, 1), 31 bits
  double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  double Unit53() { return double(Step() >> 11) / 9007199254740992.0; }  // [0, 1), 53 bits
};

// FNV-1a over bytes.
struct ByteHash {
  uint64_t h = 1469598103934665603ull;
  void Add(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
};
