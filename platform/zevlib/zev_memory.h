// The engine's heap. Blocks carry their size so that the count of live
// blocks and bytes can be checked by tests.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t { MEMF_CLEAR = 1 };

// A block of size bytes (16-byte aligned; from 4096 bytes up, 64-byte
// aligned, so that rows of pixels start on a cache line), zero-filled with
// MEMF_CLEAR;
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

// A pool hands out blocks like AllocMemoryZev's (16-byte aligned, each its
// own FreeMemoryZev, counted as live blocks) one after another from chunks
// of memory it shares among them, for a reader that makes many records at
// once: no call into the system's allocator per block. A chunk's memory
// returns when the pool has moved on from it (or was closed) and its last
// block is freed. Returned chunks are kept for later pools, at most
// ZEV_POOL_KEPT_CHUNKS of them, instead of going back to the system, so
// that reading a project after another reuses memory already mapped.
enum : size_t {
  ZEV_POOL_CHUNK_BYTES = 64 * 1024 - 64,  // a chunk, its headers included
  ZEV_POOL_KEPT_CHUNKS = 256,
};
struct ZevPool;
ZevPool* OpenPoolZev();            // null when memory is exhausted
void ClosePoolZev(ZevPool* pool);  // its blocks stay valid; null is ignored
// AllocMemoryZev from the pool; a null pool, or a block too large to share a
// chunk, is made by AllocMemoryZev.
void* AllocPoolMemoryZev(ZevPool* pool, size_t size, uint32_t flags);
// AllocMemoryGroupZev from the pool, the blocks side by side in one chunk
// (a group too large for one is made by AllocMemoryGroupZev).
int AllocPoolGroupZev(ZevPool* pool, const size_t* sizes, uint32_t flags, size_t count, void** blocks);
// Gives the chunks kept for later pools back to the system; answers how many.
size_t ReleaseKeptPoolChunksZev();

// Bytes the system could still hand out; flags are ignored here.
uint64_t AvailableMemoryZev(uint32_t flags);

// Test support: make the allocation `count` calls from now fail (0 is the
// very next one); a negative count switches failure injection off.
void SetAllocFailureZev(long count);
// Live blocks handed out by AllocMemoryZev and not yet freed.
long LiveBlocksZev();
