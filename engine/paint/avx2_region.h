// Marks a stretch of a source file to be compiled for AVX2:
//   VQ_AVX2_BEGIN  ...functions with internal linkage...  VQ_AVX2_END
// The code between runs only when the processor reports AVX2, so nothing in
// it may be shared with the rest of the library. GCC takes a target for the
// functions that follow; Clang takes the same as an attribute pushed onto
// every function up to the end mark.
#pragma once

#if defined(__clang__)
#define VQ_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VQ_AVX2_END _Pragma("clang attribute pop")
#else
#define VQ_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VQ_AVX2_END _Pragma("GCC pop_options")
#endif

// The same for AVX-512 (foundation instructions, with AVX2):
//   VQ_AVX512_BEGIN  ...  VQ_AVX512_END
// for code that runs only when the processor reports AVX512F.
#if defined(__clang__)
#define VQ_AVX512_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx2\"))), apply_to = function)")
#define VQ_AVX512_END _Pragma("clang attribute pop")
#else
// GCC 12 takes the undefined vectors its AVX-512 headers start some
// results from for uninitialised values, so that warning is off between
// the marks.
#define VQ_AVX512_BEGIN                                                                          \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx2\")") _Pragma("GCC diagnostic push") \
      _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define VQ_AVX512_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#endif

// The same with the extensions every AVX-512 server processor has beside
// the foundation (doubleword and quadword, byte and word, vector length):
//   VQ_AVX512DQ_BEGIN  ...  VQ_AVX512DQ_END
// for code that runs only when the processor reports all four.
#if defined(__clang__)
#define VQ_AVX512DQ_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512dq,avx512bw,avx512vl,avx2\"))), apply_to = function)")
#define VQ_AVX512DQ_END _Pragma("clang attribute pop")
#else
#define VQ_AVX512DQ_BEGIN                                                                       \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512dq,avx512bw,avx512vl,avx2\")") \
      _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define VQ_AVX512DQ_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#endif
