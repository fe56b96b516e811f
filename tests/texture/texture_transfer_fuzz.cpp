// A frame transfer from a hostile paint application: the size, rate, times,
// background and the mapping's bytes all come from the input. The transfer
// must read nothing past the mapping and end cleanly whatever it is told.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "com.h"
#include "hexaform.h"
#include "link_ids.h"
#include "texture_link.h"
#include "vqtex.h"
#include "win32.h"

// The plug-in's class descriptor, used to create the texture the transfer writes into.
HX_LIB_EXPORT ClassDesc* LibClassDesc(int i);

namespace {

// Plays the paint application: every call slot answers from the fields filled from the input.
// QueryInterface hands back itself. The peer lives on the stack, so its AddRef and Release return
// fixed counts and free nothing.
struct Peer : IUnknown {
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CallSlot(uint32_t slot, const ComArgs& in, ComArgs* out) override {
    switch (slot) {
      case kSlotFrameCount: out->Int(count); return S_OK;
      case kSlotFrameRate: out->Double(rate); return S_OK;
      case kSlotCurrentTime: out->Double(now); return S_OK;
      case kSlotFrameMapping: out->Text(name); return S_OK;
      case kSlotUnused21: out->Int(0); return S_OK;
      case kSlotWidth: out->Int(w); return S_OK;
      case kSlotHeight: out->Int(h); return S_OK;
      case kSlotBackground: out->Double(bg[0]).Double(bg[1]).Double(bg[2]); return S_OK;
      // Slots not listed succeed without writing any output.
      default: return S_OK;
    }
  }
  int32_t count = 0, w = 0, h = 0;
  double rate = 0, now = 0, bg[3] = {0, 0, 0};
  std::string name;
};

// A host with no window and no folders that ignores exit callbacks. Its time comes from the input.
class Host : public Interface {
 public:
  HWND GetMAXHWnd() override { return nullptr; }
  void RegisterExitCallback(ExitCallback*) override {}
  void UnRegisterExitCallback(ExitCallback*) override {}
  const char* GetDir(int) override { return nullptr; }
  TimeValue GetTime() override { return time; }
  TimeValue time = 0;
};

// Reads a T from the front of the input when enough bytes remain. Otherwise it returns a zero
// value and consumes nothing, so a short input leaves the later fields zero.
template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T v{};
  if (size >= sizeof v) {
    std::memcpy(&v, data, sizeof v);
    data += sizeof v, size -= sizeof v;
  }
  return v;
}

}  // namespace

// Runs once before any input, so every run sees the same registry setting, one naming a path that
// does not exist.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VELMORA_REGISTRY", "/nonexistent/velmora-registry", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One host serves all runs; its time is overwritten from each input.
  static Host host;
  SetCOREInterface(&host);
  Peer peer;
  peer.count = Take<int32_t>(data, size);
  peer.rate = Take<double>(data, size);
  peer.now = Take<double>(data, size);
  peer.w = Take<int16_t>(data, size);
  peer.h = Take<int16_t>(data, size);
  for (double& c : peer.bg) c = Take<double>(data, size);
  host.time = Take<int32_t>(data, size);
  uint8_t rendering = Take<uint8_t>(data, size);
  // The process id keeps the mapping name apart from other fuzzing processes running at the same
  // time.
  peer.name = "fuzz-frame-" + std::to_string(getpid());
  // Whatever input remains becomes the mapping's contents. An empty remainder makes no mapping, so
  // the transfer also meets a name that names nothing.
  HANDLE mapping = size ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size),
                                             peer.name.c_str())
                        : nullptr;
  if (mapping) {
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) {
      std::memcpy(view, data, size);
      UnmapViewOfFile(view);
    }
  }
  VQTex* tex = static_cast<VQTex*>(LibClassDesc(0)->Create(false));
  IUnknown* callback = nullptr;
  // The transfer runs only when the callback object is created and bound to this texture.
  if (SUCCEEDED(CoCreateInstance(CLSID_CoVQTex, nullptr, CLSCTX_SERVER, IID_IUnknown,
                                 reinterpret_cast<void**>(&callback))) &&
      TexLink_Bind(callback, tex)) {
    tex->link.editor = &peer;
    tex->link.docId = 1;
    // The lowest bit of one input byte decides whether the transfer happens while the texture is
    // rendering.
    if (rendering & 1) tex->RenderBegin(0, 0);
    callback->CallSlot(kSlotDoTransfer, ComArgs(), nullptr);
    ShadeContext sc;
    sc.uvw = Point3(0.3f, 0.7f, 0.0f);
    tex->EvalColor(sc);
    // The peer is detached before it goes out of scope at the end of this run.
    tex->link.editor = nullptr;
  }
  // The callback is released even when binding failed.
  if (callback) callback->Release();
  tex->DeleteThis();
  if (mapping) CloseHandle(mapping);
  SetCOREInterface(nullptr);
  return 0;
}
