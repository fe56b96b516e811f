// Windows global memory as the filter host uses it: moveable, zero-filled
// blocks reached through a handle, locked to get their bytes.
//
// Choices of this stand-in: a handle is an opaque record, never the data
// address; every live handle and data address is known, so a handle or
// pointer this layer did not make (or already freed) answers 0 / null
// instead of being followed. A block's data stays where it is while it
// lives, except across GlobalReAlloc, which may move it (growth is zero-
// filled). Thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>

typedef void* HGLOBAL;
enum : uint32_t { GMEM_FIXED = 0, GMEM_MOVEABLE = 2, GMEM_ZEROINIT = 0x40 };

// Null when bytes exceed the stand-in's limit or memory is exhausted.
HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
void* GlobalLock(HGLOBAL block);
// Answers the lock count left (0 when unlocked or unknown).
int GlobalUnlock(HGLOBAL block);
// Answers null on success, the handle when it is unknown.
HGLOBAL GlobalFree(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
// Resizes; answers the handle (the same one) or null, leaving the block as
// it was, when it fails.
HGLOBAL GlobalReAlloc(HGLOBAL block, size_t bytes, uint32_t flags);
// The handle of a block's data address; null when it is none.
HGLOBAL GlobalHandle(const void* data);
// Live blocks (tests).
size_t GlobalCountW32();
