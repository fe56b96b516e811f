// A live-link frame transfer of 1920 x 1080 (DoTransfer: the paint
// application's answers, the mapping opened by name and laid over the
// background into the texture's bitmap) against a plain memcpy of the same
// mapping, in one run. The paint application here is an in-process object
// answering the same slots, so that the transfer itself is measured.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "com.h"
#include "hexaform.h"
#include "link_ids.h"
#include "texture_link.h"
#include "vqtex.h"
#include "win32.h"

HX_LIB_EXPORT ClassDesc* LibClassDesc(int i);

namespace {

// Sizes the mapping, the editor's width and height answers and the byte rates: 1920 * 1080 * 4 =
// 8,294,400 bytes, which fits the DWORD passed to CreateFileMappingA.
constexpr int kWidth = 1920, kHeight = 1080;

class BenchHost : public Interface {
 public:
  HWND GetMAXHWnd() override { return nullptr; }
  void RegisterExitCallback(ExitCallback*) override {}
  void UnRegisterExitCallback(ExitCallback*) override {}
  const char* GetDir(int) override { return nullptr; }
  TimeValue GetTime() override { return 0; }
};

// QueryInterface hands back this object for any interface id, and AddRef and Release return fixed
// counts, so the fixture's member lives exactly as long as the fixture whatever the texture does
// with references.
class FakeEditor : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Each slot answers constants except the frame mapping, which answers the name the fixture
  // created its mapping under; the background answers three chained doubles, and any other slot
  // succeeds without writing to out.
  HRESULT CallSlot(uint32_t slot, const ComArgs& in, ComArgs* out) override {
    switch (slot) {
      case kSlotFrameCount: out->Int(30); return S_OK;
      case kSlotFrameRate: out->Double(30.0); return S_OK;
      case kSlotCurrentTime: out->Double(0.0); return S_OK;
      case kSlotFrameMapping: out->Text(name); return S_OK;
      case kSlotUnused21: out->Int(0); return S_OK;
      case kSlotWidth: out->Int(kWidth); return S_OK;
      case kSlotHeight: out->Int(kHeight); return S_OK;
      case kSlotBackground: out->Double(0.25).Double(0.5).Double(0.75); return S_OK;
      default: return S_OK;
    }
  }
  std::string name;
};

struct Fixture {
  Fixture() {
    SetCOREInterface(&host);
    // The process id in the name keeps two runs at the same time from opening each other's
    // mapping.
    editor.name = "bench-frame-" + std::to_string(getpid());
    size_t bytes = size_t(kWidth) * kHeight * 4;
    // With INVALID_HANDLE_VALUE the mapping is backed by the paging file, not a disk file; its
    // name is what the texture learns through kSlotFrameMapping.
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(bytes), editor.name.c_str());
    view = mapping ? static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    // Leaving here keeps callback null and view null, so both benchmarks skip with an error
    // instead of timing nothing.
    if (!view) return;
    // A frame as a paint application shows one: colour gradients under a
    // soft disc of partial transparency.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = view + (size_t(y) * kWidth + x) * 4;
        // d is the distance from the centre in half-heights, so the disc has a radius of 540
        // pixels and channel 0 runs from 128 at the centre (255 - 127) to 255 at the rim and
        // beyond.
        double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0, d = std::sqrt(dx * dx + dy * dy) / (kHeight / 2.0);
        p[0] = uint8_t(d < 1.0 ? 255 - 127 * (1.0 - d) : 255);
        // Integer ramps reach exactly 255 at the last column and row, for example 1919 * 255 /
        // 1919.
        p[1] = uint8_t(x * 255 / (kWidth - 1));
        p[2] = uint8_t(y * 255 / (kHeight - 1));
        p[3] = uint8_t((x + y) & 0xFF);
      }
    copy.resize(bytes);
    tex = static_cast<VQTex*>(LibClassDesc(0)->Create(false));
    // The editor is attached to the texture's link only when both the callback object is created
    // and TexLink_Bind succeeds.
    if (FAILED(CoCreateInstance(CLSID_CoVQTex, nullptr, CLSCTX_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&callback))) ||
        !TexLink_Bind(callback, tex))
      return;
    tex->link.editor = &editor;
    tex->link.docId = 1;
  }
  ~Fixture() {
    if (tex) {
      // The link's editor pointer is cleared so the texture is deleted holding no pointer to the
      // fixture's own editor member.
      tex->link.editor = nullptr;
      tex->DeleteThis();
    }
    // Drops the reference CoCreateInstance returned.
    if (callback) callback->Release();
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
  }
  BenchHost host;
  FakeEditor editor;
  HANDLE mapping = nullptr;
  uint8_t* view = nullptr;
  std::vector<uint8_t> copy;
  VQTex* tex = nullptr;
  IUnknown* callback = nullptr;
};

Fixture& F() {
  static Fixture fixture;
  return fixture;
}

void BM_DoTransfer1080p(benchmark::State& state) {
  Fixture& f = F();
  if (!f.callback) return state.SkipWithError("no callback object");
  // Each pass sends the transfer slot with empty arguments and no reply; the outcome is checked
  // once after the loop, not per pass.
  for (auto _ : state) f.callback->CallSlot(kSlotDoTransfer, ComArgs(), nullptr);
  // A texture bitmap that is missing or not 1920 wide turns the timed run into an error rather
  // than a rate.
  if (!f.tex->Cache().bitmap || f.tex->Cache().bitmap->Width() != kWidth) state.SkipWithError("no frame taken");
  // Bytes per pass are the whole frame, matching the memcpy benchmark below so the two rates
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_MemcpyOfTheMapping(benchmark::State& state) {
  Fixture& f = F();
  if (!f.view) return state.SkipWithError("no mapping");
  for (auto _ : state) {
    std::memcpy(f.copy.data(), f.view, f.copy.size());
    benchmark::DoNotOptimize(f.copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.copy.size()));
}

BENCHMARK(BM_DoTransfer1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOfTheMapping)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
