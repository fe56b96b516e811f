// Layout checks for records whose byte offsets are shared with separately
// built modules. On a 32-bit target the offsets are the ones the module
// protocols fix; on 64-bit targets pointers grow and the 64-bit offsets are
// checked as well so that neither layout can drift.
#pragma once
#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFu
#define ZEV_PTR32 1
#define ZEV_LAYOUT(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (off32), #type "." #field " offset")
#define ZEV_SIZE(type, size32, size64) static_assert(sizeof(type) == (size32), #type " size")
#else
#define ZEV_PTR32 0
#define ZEV_LAYOUT(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (off64), #type "." #field " offset")
#define ZEV_SIZE(type, size32, size64) static_assert(sizeof(type) == (size64), #type " size")
#endif

// Padding that exists only where a 32-bit i386 layout needs it to put a
// double on the 8-byte offset the protocol names.
#if ZEV_PTR32
#define ZEV_PAD32(name, bytes) uint8_t name[bytes];
#else
#define ZEV_PAD32(name, bytes)
#endif
