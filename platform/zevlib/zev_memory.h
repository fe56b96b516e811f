// The engine's heap. Blocks carry their size so that the count of live
// blocks and bytes can be checked by tests.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t { MEMF_CLEAR = 1 };

// A block of size bytes (16-byte aligned), zero-filled with MEMF_CLEAR;
// null when memory is exhausted or the request is absurd (over 2^40 bytes).
void* AllocMemoryZev(size_t size, uint32_t flags);
void FreeMemoryZev(void* block);  // null is ignored
// FreeMemoryZev of each block in turn (null entries are ignored), for
// callers that free many blocks at once: the counts are updated once per
// call and once per run of blocks made together, not once per block.
void FreeMemoryBlocksZev(void* const* blocks, size_t count);
// count blocks of size bytes made by one allocation, for records that are
// made together and freed one by one: each is a block like AllocMemoryZev's
// (16-byte aligned, its own FreeMemoryZev, one live block), and the memory
// returns when the last of them is freed. Fills blocks[0..count); 0 and no
// blocks when memory is exhausted (one allocation as failure injection
// counts).
int AllocMemoryBlocksZev(size_t size, uint32_t flags, size_t count, void** blocks);
// The same for blocks of different sizes: block i holds sizes[i] bytes.
int AllocMemoryGroupZev(const size_t* sizes, uint32_t flags, size_t count, void** blocks);
// Bytes the system could still hand out; flags are ignored here.
uint64_t AvailableMemoryZev(uint32_t flags);

// Test support: make the allocation `count` calls from now fail (0 is the
// very next one); a negative count switches failure injection off.
void SetAllocFailureZev(long count);
// Live blocks handed out by AllocMemoryZev and not yet freed.
long LiveBlocksZev();
