// What a Photoshop filter hands the host: requests of any rectangle, plane
// range and sampling rate through advanceState, handle calls, and sampling
// blocks for host selectors 15 and 16.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ps_adapter.h"

namespace {

// Cursor over the fuzz input. Each Get takes at most sizeof(T) bytes: a value cut short by the end
// of the input keeps its remaining bytes zero, and once the input is used up Get returns T{}
// without moving.
struct Reader {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T Get() {
    T v{};
    size_t k = n < sizeof v ? n : sizeof v;
    if (!k) return v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

}  // namespace

// The first two bytes set the frame size, 1 to 48 pixels each way; for example, 15 gives 1 + 15 %
// 48 = 16. Then up to 64 steps run while input remains, and each step picks one of five exchanges
// with the record from a byte modulo 5.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const int w = 1 + in.Get<uint8_t>() % 48, h = 1 + in.Get<uint8_t>() % 48;
  ZevBitmap* src = AllocBitmapZev(w, h, 32);
  ZevBitmap* dst = AllocBitmapZev(w, h, 32);
  auto* a = static_cast<PsAdapter*>(PsAdapter_New());
  // The record is zeroed before FilterRecord_Init. If any of the three allocations fails, the
  // steps are skipped and the else branch releases only this block.
  a->record = static_cast<FilterRecord*>(AllocMemoryZev(sizeof(FilterRecord), MEMF_CLEAR));
  if (src && dst && a->record) {
    FilterRecord_Init(a->record);
    a->source = src;
    a->destination = dst;
    a->area = {0, 0, w, h};
    FilterRecord_FrameFields(a);
    PsCurrentAdapter = a;
    FilterRecord* r = a->record;
    std::vector<PsHandle> handles;
    for (int step = 0; step < 64 && in.n > 0; ++step) {
      switch (in.Get<uint8_t>() % 5) {
        case 0: {
          r->inRect = in.Get<PsRect>();
          r->outRect = in.Get<PsRect>();
          r->inLoPlane = in.Get<int8_t>();
          r->inHiPlane = in.Get<int8_t>();
          r->outLoPlane = in.Get<int8_t>();
          r->outHiPlane = in.Get<int8_t>();
          // Small rectangles mostly, so that runs stay quick.
          for (PsRect* q : {&r->inRect, &r->outRect}) {
            // Limits each rectangle to at most 63 rows and columns past its top-left corner; for
            // example, top 10 and bottom 200 give bottom 10 + (200 & 63) = 18. The plane range and
            // the input rate are left as read.
            q->bottom = int16_t(q->top + (q->bottom & 63));
            q->right = int16_t(q->left + (q->right & 63));
          }
          r->inputRate = in.Get<int32_t>();
          r->advanceState();
          break;
        }
        case 1: {
          // Sizes run from 0 to 255. A null result is not kept, so the resize case and the final
          // loop only see handles the suite returned.
          PsHandle hd = r->handleProcs->newHandle(in.Get<uint16_t>() % 256);
          if (hd) handles.push_back(hd);
          break;
        }
        case 2:
          if (!handles.empty()) {
            PsHandle hd = handles[in.Get<uint8_t>() % handles.size()];
            int32_t s = in.Get<uint16_t>() % 512;
            // The handle is filled with exactly s bytes, and only when setSize reports 0.
            if (r->handleProcs->setSize(hd, s) == 0) std::memset(r->handleProcs->lock(hd, 0), 1, size_t(s));
          }
          break;
        case 3: {
          // Sampling within buffers the block describes truthfully.
          PsSampleBlock b{};
          // Row, column and bound counts are each capped at 16 by % 17, and both row strides are
          // 16 bytes, so the block never describes more than these 16x16 arrays. coords holds two
          // words per destination pixel for the 2D case, and % keeps the sign, so negative
          // coordinates reach the sampler.
          uint8_t source[16 * 16], dest[16 * 16];
          int32_t coords[2 * 16 * 16];
          std::memset(source, 7, sizeof source);
          std::memset(dest, 0, sizeof dest);
          for (int32_t& c : coords) c = in.Get<int32_t>() % (20 << 16);
          b.coords = coords;
          b.source = source;
          b.destination = dest;
          b.destRows = int16_t(in.Get<uint8_t>() % 17);
          b.destCols = int16_t(in.Get<uint8_t>() % 17);
          b.srcRowBytes = 16;
          b.srcColBytes = 1;
          b.destRowBytes = 16;
          b.destColBytes = 1;
          b.srcTop = 0;
          b.srcLeft = 0;
          b.srcBottom = int16_t(in.Get<uint8_t>() % 17);
          b.srcRight = int16_t(in.Get<uint8_t>() % 17);
          b.srcBottom1D = int16_t(in.Get<uint8_t>() % 17);
          // The low bit of one more byte chooses between the 1D and 2D sampling selectors.
          r->hostProc(int16_t(in.Get<uint8_t>() & 1 ? PS_HOST_SAMPLE_1D : PS_HOST_SAMPLE_2D), &b);
          break;
        }
        case 4: {
          intptr_t simple = 0;
          PsHandle complex = nullptr;
          r->propertyProcs->getProperty(0, in.Get<uint32_t>(), in.Get<int32_t>(), &simple, &complex);
          // Any complex answer is given back through the same handle suite.
          if (complex) r->handleProcs->dispose(complex);
          break;
        }
      }
    }
    // A last advanceState with both rectangles empty runs before the adapter's buffers are freed
    // and the kept handles are disposed. After that, the global adapter is cleared ahead of
    // FilterRecord_Free.
    r->inRect = r->outRect = PsRect{};
    r->advanceState();
    PsAdapter_FreeBuffers(a);
    for (PsHandle hd : handles) r->handleProcs->dispose(hd);
    PsCurrentAdapter = nullptr;
    FilterRecord_Free(r);
  } else {
    FreeMemoryZev(a->record);
  }
  // One of the two branches above has already released the record, so the pointer is cleared
  // before the adapter itself is deleted.
  a->record = nullptr;
  delete a;
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  return 0;
}
