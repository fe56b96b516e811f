// Eight-lane float helpers of the one-pass clone composites for the
// instruction sets without fused multiply-adds: the plain forms, each
// rounding once per operation.
#pragma once

typedef float CsFloats8 __attribute__((vector_size(32)));
inline CsFloats8 CsOneOn(const CsFloats8& a, const CsFloats8& b) {
  return __builtin_shufflevector(a, b, 1, 2, 3, 4, 5, 6, 7, 8);
}
inline CsFloats8 CsMulAdd(const CsFloats8& a, const CsFloats8& b, const CsFloats8& c) { return a * b + c; }
inline CsFloats8 CsMulSub(const CsFloats8& c, const CsFloats8& a, const CsFloats8& b) { return c - a * b; }
