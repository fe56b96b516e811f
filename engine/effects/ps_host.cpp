// The host side of the Photoshop filter interface: handles on global
// memory, the callback suites, properties, sampling and pixel display.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine.h"
#include "global_memory.h"
#include "ps_adapter.h"
#include "zev_native.h"

namespace {

// The tag written into master blocks made by PsParamHandle_New; plain suite handles from
// Handle_New carry no tag.
constexpr char kHostTag[4] = {'O', 'T', 'O', 'F'};
// Upper bound on a handle's data size. NewHandle and Handle_SetSize refuse larger sizes, and
// PsParamHandle_Size clamps what it reports to it.
constexpr int32_t kMaxHandle = int32_t(1) << 30;

// The last text written to the debug log (tests read it).
const char* g_DebugLog = "";

// Allocates a movable zero-filled global block and keeps it locked for its life, so the address
// stays fixed until FreeBlock or a resize. The handle goes back through the out parameter, and
// null comes back when the allocation fails.
void* LockedBlock(size_t bytes, HGLOBAL* handle) {
  *handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!*handle) return nullptr;
  return GlobalLock(*handle);
}

// Takes the locked address back to its global handle, then unlocks and frees it. A pointer with no
// global handle is left alone.
void FreeBlock(const void* data) {
  HGLOBAL h = GlobalHandle(data);
  if (!h) return;
  GlobalUnlock(h);
  GlobalFree(h);
}

// A handle with a master block of masterBytes.
PsHandle NewHandle(int32_t size, size_t masterBytes, bool tagged) {
  // Sizes outside 0..kMaxHandle are refused before any allocation. The data block is allocated
  // only after the master succeeded, and a failed data block frees the master, so a failed call
  // leaves nothing allocated.
  if (size < 0 || size > kMaxHandle) return nullptr;
  HGLOBAL mh = nullptr, dh = nullptr;
  auto* master = static_cast<PsMasterBlock*>(LockedBlock(masterBytes, &mh));
  void* data = master ? LockedBlock(size_t(size), &dh) : nullptr;
  if (!master || !data) {
    if (master) FreeBlock(master);
    return nullptr;
  }
  // The first word of every master block points at its data block; IsMaster and PsHandle_Data rely
  // on this.
  master->data = data;
  if (tagged) std::memcpy(master->tag, kHostTag, sizeof kHostTag);
  return master;
}

// A master block this layer made: a live block whose first word is a live
// block's data.
bool IsMaster(const void* p) {
  // Checks that the pointer's own block is live and can hold one pointer word, then that the word
  // it holds is itself a live global block. Both plain and tagged masters pass; null, foreign or
  // freed pointers fail.
  if (!p || !GlobalHandle(p) || GlobalSize(GlobalHandle(p)) < sizeof(void*)) return false;
  const void* data = static_cast<const PsMasterBlock*>(p)->data;
  return data && GlobalHandle(data);
}

// Suite procedures.
int16_t Buffer_Allocate(int32_t size, PsBufferId* id) {
  // Buffer suite memory comes from the engine allocator, not global memory. A negative size or a
  // failed allocation sets the id to null and answers PS_ERR_MEMORY.
  if (!id) return PS_ERR_MEMORY;
  *id = size >= 0 ? AllocMemoryZev(size_t(size), 0) : nullptr;
  return *id ? 0 : PS_ERR_MEMORY;
}
// Engine memory does not move, so locking answers the id itself and unlocking does nothing.
void* Buffer_Lock(PsBufferId id, uint8_t) { return id; }
void Buffer_Unlock(PsBufferId) {}
void Buffer_Free(PsBufferId id) { FreeMemoryZev(id); }
// Reports a fixed amount of free buffer space, whatever is actually available.
int32_t Buffer_Space() { return 16000000; }

// Plain handles have a master of one pointer word and no tag; PsParamHandle_New makes the tagged
// kind.
PsHandle Handle_New(int32_t size) { return NewHandle(size, sizeof(void*), false); }
int32_t Handle_GetSize(PsHandle h) { return IsMaster(h) ? PsParamHandle_Size(h) : 0; }
// Resizes the data block (growth zero-filled); -108 when it cannot.
int16_t Handle_SetSize(PsHandle h, int32_t size) {
  // Refuses foreign handles and out-of-range sizes. The data block is unlocked so the reallocation
  // may move it. On failure it is locked again with its old size; on success the freshly locked
  // address replaces master->data.
  if (!IsMaster(h) || size < 0 || size > kMaxHandle) return PS_ERR_MEMORY;
  HGLOBAL dh = GlobalHandle(h->data);
  GlobalUnlock(dh);
  if (!GlobalReAlloc(dh, size_t(size), GMEM_MOVEABLE | GMEM_ZEROINIT)) {
    GlobalLock(dh);
    return PS_ERR_MEMORY;
  }
  h->data = GlobalLock(dh);
  return 0;
}
// Data blocks stay locked for their life, so locking only answers the data pointer (null for a
// handle this layer did not make) and unlocking is a no-op.
void* Handle_Lock(PsHandle h, uint8_t) { return PsHandle_Data(h); }
void Handle_Unlock(PsHandle) {}
void Handle_RecoverSpace(int32_t) {}

// The resource suite keeps nothing: counts are zero, lookups null, and adds and deletes succeed
// without effect.
int16_t Resource_Count(uint32_t) { return 0; }
PsHandle Resource_Get(uint32_t, int16_t) { return nullptr; }
void Resource_Delete(uint32_t, int16_t) {}
int16_t Resource_Add(uint32_t, PsHandle) { return 0; }

// Property writes are accepted and dropped.
int16_t Property_Set(uint32_t, uint32_t, int32_t, intptr_t, PsHandle) { return 0; }

// The filter is never asked to abort, and progress reports are ignored.
int16_t NeverAbort() { return 0; }
void NoProgress(int32_t, int32_t) {}
// Records the call in the debug log for tests and reports success.
int16_t ProcessEvent(void*) {
  g_DebugLog = "ProcessEvent";
  return 0;
}
int16_t NoObsoleteProperty(uint32_t, uint32_t, int32_t, intptr_t*, PsHandle*) { return 0; }
int16_t ColorServices(void*) {
  g_DebugLog = "ColorServices";
  return 0;
}

template <typename T>
T* NewSuite(int16_t version, int16_t count) {
  // Zero-filled, so any procedure the caller does not fill stays null. Version and count are set
  // here; null comes back when allocation fails.
  auto* s = static_cast<T*>(AllocMemoryZev(sizeof(T), MEMF_CLEAR));
  if (s) {
    s->version = version;
    s->count = count;
  }
  return s;
}

// One sample run: 2D reads (y, x) pairs, 1D an x per sample on its own row.
int16_t Sample(PsImagePlane* src, PsImagePlane* dst, PsRect* area, int32_t* coords, bool twoD) {
  // Missing planes, area or coordinates make this a no-op, and the answer is always 0. The 16.16
  // coordinates are consumed for every area sample, skipped ones included, so the array stays in
  // step with the area.
  if (!src || !dst || !area || !coords || !src->data || !dst->data) return 0;
  const PsRect& sb = src->bounds;
  const PsRect& db = dst->bounds;
  auto* s = static_cast<const uint8_t*>(src->data);
  auto* d = static_cast<uint8_t*>(dst->data);
  const int32_t* c = coords;
  for (int32_t row = area->top; row < area->bottom; ++row)
    for (int32_t col = area->left; col < area->right; ++col) {
      double y = row;
      if (twoD) y = *c++ / 65536.0;
      const double x = *c++ / 65536.0;
      // The destination sample must lie in its plane.
      if (row < db.top || row >= db.bottom || col < db.left || col >= db.right) continue;
      // Sources outside the source plane leave the destination byte as it was. Sampling is
      // nearest: x = 0x18000 gives 1.5, and 1.5 + 0.5 truncates to column 2. In 1D the source row
      // is the destination row.
      if (x < sb.left || x > sb.right - 1 || y < sb.top || y > sb.bottom - 1) continue;
      const int64_t sx = int64_t(x + 0.5), sy = twoD ? int64_t(y + 0.5) : row;
      d[int64_t(row - db.top) * dst->rowBytes + int64_t(col - db.left) * dst->colBytes] =
          s[(sy - sb.top) * src->rowBytes + (sx - sb.left) * src->colBytes];
    }
  return 0;
}

}  // namespace

const char* PsHost_LastDebugLog() { return g_DebugLog; }

// Parameter handles get a full PsMasterBlock and carry the host tag.
PsHandle PsParamHandle_New(int32_t size) { return NewHandle(size, sizeof(PsMasterBlock), true); }

// Handles this layer did not make are ignored. The data block is freed before the master that
// points to it.
void PsHandle_Dispose(PsHandle h) {
  if (!IsMaster(h)) return;
  FreeBlock(h->data);
  FreeBlock(h);
}

int32_t PsParamHandle_Size(const void* p) {
  if (!p) return 0;
  // A master block is replaced by its data block, so the size can be asked of either. A block
  // larger than kMaxHandle reports kMaxHandle.
  if (IsMaster(p)) p = static_cast<const PsMasterBlock*>(p)->data;
  HGLOBAL h = GlobalHandle(p);
  const size_t size = h ? GlobalSize(h) : 0;
  return size > size_t(kMaxHandle) ? kMaxHandle : int32_t(size);
}

void* PsHandle_Data(PsHandle h) { return IsMaster(h) ? h->data : nullptr; }
bool PsHandle_IsLive(PsHandle h) { return IsMaster(h); }

// Every suite pointer is stored in the record before the null check, so PsSuites_Free can later
// release whichever were allocated. If any allocation failed, false is returned and no procedure
// is filled in.
bool PsSuites_Init(FilterRecord* r) {
  auto* b = NewSuite<PsBufferProcs>(2, 5);
  auto* h = NewSuite<PsHandleProcs>(1, 7);
  auto* res = NewSuite<PsResourceProcs>(3, 4);
  auto* p = NewSuite<PsPropertyProcs>(1, 2);
  auto* i = NewSuite<PsImageServicesProcs>(1, 2);
  r->bufferProcs = b;
  r->handleProcs = h;
  r->resourceProcs = res;
  r->propertyProcs = p;
  r->imageServicesProcs = i;
  if (!b || !h || !res || !p || !i) return false;
  b->allocate = Buffer_Allocate;
  b->lock = Buffer_Lock;
  b->unlock = Buffer_Unlock;
  b->free = Buffer_Free;
  b->space = Buffer_Space;
  h->newHandle = Handle_New;
  h->dispose = PsHandle_Dispose;
  h->getSize = Handle_GetSize;
  h->setSize = Handle_SetSize;
  h->lock = Handle_Lock;
  h->unlock = Handle_Unlock;
  h->recoverSpace = Handle_RecoverSpace;
  res->countResources = Resource_Count;
  res->getResource = Resource_Get;
  res->deleteResource = Resource_Delete;
  res->addResource = Resource_Add;
  p->getProperty = PsProperty_Get;
  p->setProperty = Property_Set;
  i->interpolate1D = PsHost_Interpolate1D;
  i->interpolate2D = PsHost_Interpolate2D;
  return true;
}

// Pointers are cleared after freeing, so later readers of the record see null.
void PsSuites_Free(FilterRecord* r) {
  FreeMemoryZev(r->bufferProcs);
  FreeMemoryZev(r->handleProcs);
  FreeMemoryZev(r->resourceProcs);
  FreeMemoryZev(r->propertyProcs);
  FreeMemoryZev(r->imageServicesProcs);
  r->bufferProcs = nullptr;
  r->handleProcs = nullptr;
  r->resourceProcs = nullptr;
  r->propertyProcs = nullptr;
  r->imageServicesProcs = nullptr;
}

// Zeroes the whole record, then sets the host's defaults; the explicit zero assignments restate
// what the memset cleared. The record must already exist; only the platform data and the suites
// are allocated here, and FilterRecord_Free releases them.
void FilterRecord_Init(FilterRecord* r) {
  std::memset(r, 0, sizeof *r);
  r->serialNumber = 0;
  r->abortProc = NeverAbort;
  r->progressProc = NoProgress;
  r->parameters = nullptr;
  r->maxSpace = 0x1400000;
  r->bufferSpace = 0;
  r->imageHRes = r->imageVRes = 0x480000;
  r->isFloating = 0;
  r->haveMask = 0;
  r->autoMask = 1;
  r->hostSig = 0x4D494238u;
  r->hostProc = PsHost_HostProc;
  r->imageMode = PS_MODE_RGB;
  r->monitor = {117964, 40960, 22282, 18350, 39002, 10158, 4587, 20493, 21561, 0x8000};
  r->platformData = AllocMemoryZev(sizeof(PsPlatformData), MEMF_CLEAR);
  PsSuites_Init(r);
  r->processEvent = ProcessEvent;
  r->displayPixels = PsHost_DisplayPixels;
  r->supportsDummyChannels = r->supportsAlternateLayouts = 1;
  r->wantLayout = r->dummyPlaneValue = 0;
  r->premiereHook = nullptr;
  r->advanceState = PsHost_AdvanceState;
  r->supportsAbsolute = 1;
  r->wantsAbsolute = 0;
  r->getPropertyObsolete = NoObsoleteProperty;
  r->cannotUndo = 0;
  r->supportsPadding = 1;
  r->samplingSupport = 1;
  // Rates are 16.16, so 0x10000 asks for one source pixel per buffer pixel.
  r->inputRate = r->maskRate = 0x10000;
  r->colorServices = ColorServices;
  r->inPreDummyPlanes = r->inPostDummyPlanes = r->outPreDummyPlanes = r->outPostDummyPlanes = 0;
}

// Null is ignored. Suites and platform data are freed before the record that holds their pointers.
// The record itself goes back to the engine allocator, so it must have come from there.
void FilterRecord_Free(FilterRecord* r) {
  if (!r) return;
  PsSuites_Free(r);
  FreeMemoryZev(r->platformData);
  FreeMemoryZev(r);
}

void PsInterfaceColors_Scheme(uint32_t out[7]) {
  // The panel colour scheme of this application: greys of its panels,
  // frames and text.
  static const uint32_t kScheme[7] = {0xC0C0C0, 0x808080, 0x404040, 0xE0E0E0, 0x000000, 0xA0A0A0, 0x303030};
  // Copies the seven scheme words; PsProperty_Get places them in the interface colour table.
  std::memcpy(out, kScheme, sizeof kScheme);
}

// Every key answers success, and unknown keys give 0 and a null handle. The signature is not
// consulted. Each request for the colour table's complex value makes a fresh handle, which the
// caller then owns.
int16_t PsProperty_Get(uint32_t, uint32_t key, int32_t index, intptr_t* simple, PsHandle* complex) {
  intptr_t value = 0;
  PsHandle handle = nullptr;
  switch (key) {
    case PsKey("bndH"):
    case PsKey("bndV"): value = 0xA0000; break;
    case PsKey("clpa"):
    case PsKey("tgpa"):
    case PsKey("wkpa"): value = -1; break;
    case PsKey("mode"): value = 3; break;
    case PsKey("nuch"): value = 4; break;
    case PsKey("nupa"): value = 0; break;
    case PsKey("intp"): {
      Document* doc = g_Engine.current;
      // The interpolation setting follows the current document's quality: 2 when there is no
      // document or quality is full, otherwise 1.
      value = !doc || doc->settings.quality == QUALITY_FULL ? 2 : 1;
      break;
    }
    case PsKey("iclr"): {
      // Builds 16 entries of two words each. The scheme fills entries 0, 1, 2, 5, 8, 9 and 14;
      // entry 3 is white and 15 is red. Entries 2, 3 and 5 also get white in their second word.
      uint32_t table[16][2] = {};
      uint32_t scheme[7];
      PsInterfaceColors_Scheme(scheme);
      const int schemed[7] = {0, 1, 2, 5, 8, 9, 14};
      for (int i = 0; i < 7; ++i) table[schemed[i]][0] = scheme[i];
      table[3][0] = 0xFFFFFF;
      table[15][0] = 0xFF0000;
      table[2][1] = table[3][1] = table[5][1] = 0xFFFFFF;
      if (complex) {
        handle = PsParamHandle_New(8);
        // The handle holds the 8 bytes of the requested entry; an index outside 0..15 still yields
        // a handle, left zero-filled.
        if (handle && index >= 0 && index < 16) std::memcpy(handle->data, table[index], 8);
      }
      break;
    }
    default: break;
  }
  if (simple) *simple = value;
  if (complex) *complex = handle;
  return 0;
}

int16_t PsHost_DisplayPixels(const PsPixelMap* map, const PsRect* rect, int32_t dstRow, int32_t dstCol,
                             void* context) {
  // Answers 0 in every case, including nothing to draw or a failed bitmap allocation.
  if (!map || !rect || !map->baseAddr) return 0;
  // The rectangle within the pixel map's bounds.
  const int32_t top = std::max<int32_t>(rect->top, map->bounds.top);
  const int32_t left = std::max<int32_t>(rect->left, map->bounds.left);
  const int32_t bottom = std::min<int32_t>(rect->bottom, map->bounds.bottom);
  const int32_t right = std::min<int32_t>(rect->right, map->bounds.right);
  if (top >= bottom || left >= right) return 0;
  // A temporary native bitmap of the clipped size, at the suggested depth, receives the pixels and
  // is freed after drawing.
  ZevNativeBitmap* bm = AllocNativeBitmapZev(right - left, bottom - top, SuggestedDepthZev());
  if (!bm) return 0;
  auto* base = static_cast<const uint8_t*>(map->baseAddr);
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x) {
      // Reads the first three bytes of each pixel at the map's row and column strides.
      const uint8_t* p =
          base + int64_t(y - map->bounds.top) * map->rowBytes + int64_t(x - map->bounds.left) * map->colBytes;
      uint8_t* o = bm->data + int64_t(y - top) * bm->rowBytes;
      const int32_t c = x - left;
      if (bm->depth == 16) {
        // 16-bit output packs five bits per channel: (255, 128, 0) gives 31 << 10 | 16 << 5 | 0 =
        // 0x7E00.
        const uint16_t v = uint16_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
        std::memcpy(o + c * 2, &v, 2);
      } else {
        const int step = bm->depth == 24 ? 3 : 4;
        // Deeper bitmaps get the three bytes in reverse order, stepping 3 bytes at depth 24 and 4
        // otherwise; the fourth byte is left untouched.
        o[c * step] = p[2];
        o[c * step + 1] = p[1];
        o[c * step + 2] = p[0];
      }
    }
  // Drawn at (column, row).
  DrawBitmapZev(context, bm, dstCol, dstRow);
  FreeNativeBitmapZev(bm);
  return 0;
}

// The method argument is ignored; both forms use nearest sampling.
int16_t PsHost_Interpolate1D(PsImagePlane* src, PsImagePlane* dst, PsRect* area, int32_t* coords, int16_t) {
  return Sample(src, dst, area, coords, false);
}

int16_t PsHost_Interpolate2D(PsImagePlane* src, PsImagePlane* dst, PsRect* area, int32_t* coords, int16_t) {
  return Sample(src, dst, area, coords, true);
}

void PsHost_HostSample(int16_t selector, PsSampleBlock* b) {
  if (!b) return;
  // Turns the block into plane descriptions. The destination's bounds equal the sampled area
  // starting at (0, 0), so every destination sample lies inside its plane.
  PsImagePlane src{b->source, {}, b->srcRowBytes, b->srcColBytes};
  if (selector == PS_HOST_SAMPLE_1D)
    src.bounds = {0, 0, b->srcBottom1D, b->srcBottom};
  else
    src.bounds = {b->srcTop, b->srcLeft, b->srcBottom, b->srcRight};
  PsRect area{0, 0, b->destRows, b->destCols};
  PsImagePlane dst{b->destination, area, b->destRowBytes, b->destColBytes};
  if (selector == PS_HOST_SAMPLE_1D)
    PsHost_Interpolate1D(&src, &dst, &area, b->coords, 0);
  else
    PsHost_Interpolate2D(&src, &dst, &area, b->coords, 0);
}

// Only the two sampling selectors are served; any other selector is ignored.
void PsHost_HostProc(int16_t selector, void* data) {
  if (selector == PS_HOST_SAMPLE_1D || selector == PS_HOST_SAMPLE_2D)
    PsHost_HostSample(selector, static_cast<PsSampleBlock*>(data));
}
