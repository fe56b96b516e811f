/*
 * Runs a live link between a texture and an external paint application over COM. The process
 * registers a class factory whose TextureApp objects serve as callbacks. A texture makes one and
 * binds it with a random token that comes back through SetThis, then creates the application's
 * editor object and opens its project or a new document. After that the application calls back to
 * transfer frames, save, or disconnect. A mutex-guarded registry of live textures and callbacks
 * makes a late callback find nothing instead of a destroyed texture, and each cleanup bumps the
 * texture's link.ends so callers can compare it with a mark taken before a call.
 */
#include "texture_link.h"

#include <limits.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "hexaform.h"
#include "tex_strings.h"
#include "viewport_paint.h"
#include "vqtex.h"
#include "win32.h"

namespace {

// Counts the factory's references and locks, each living TextureApp, and the registration made in
// TexLink_ComStart; TexLink_LockCount reports it.
std::atomic<int> g_LockCount{0};
// Loaded by TexLink_ComStart. Without it no class object is registered, and TextureApp answers
// only IUnknown.
ITypeLib* g_TypeLib = nullptr;
// The cookie from CoRegisterClassObject, needed to revoke the registration in TexLink_ComStop.
uint32_t g_Cookie = 0;
// Set only after CoInitialize succeeds, so TexLink_ComStop uninitializes only for a start that
// succeeded.
bool g_ComStarted = false;
// Source of tray icon ids. Pre-increment makes the first id 1, so 0 can mean no icon in
// TrayRemove.
std::atomic<UINT> g_TrayCounter{0};

// Textures alive and callback objects alive, so that a late call from the
// paint application never reaches a texture that is gone.
// Made on first use and never destroyed: the library's detach may release
// callback objects after this file's statics are gone.
struct Registry {
  std::mutex lock;
  std::set<VQTex*> textures;
  std::set<class TextureApp*> apps;
};
Registry& Reg() {
  static Registry* r = new Registry();
  return *r;
}
// These read like globals, but each use goes through Reg(), so the registry exists before it is
// first touched.
#define g_Lock (Reg().lock)
#define g_Textures (Reg().textures)
#define g_Apps (Reg().apps)

// Zero is excluded because an expected_ of zero means no bind is pending in SetThis. If getrandom
// fails, the steady clock's count is used instead, repeating until the value is nonzero.
uint32_t RandomToken() {
  uint32_t v = 0;
  while (v == 0)
    if (getrandom(&v, sizeof v, 0) != sizeof v) v = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  return v;
}


// The COM callback object handed to the paint application. It keeps its texture only as a raw
// pointer, which Bound checks against the registry on each use.
class TextureApp : public ICTextureApp {
 public:
  // Registered in g_Apps so that TexLink_Bind can map a callback IUnknown back to this object. The
  // type info is fetched only when the type library is loaded.
  TextureApp() {
    ++g_LockCount;
    if (g_TypeLib) g_TypeLib->GetTypeInfoOfGuid(IID_ICTextureApp, &typeInfo_);
    std::lock_guard<std::mutex> hold(g_Lock);
    g_Apps.insert(this);
  }
  ~TextureApp() override {
    if (typeInfo_) typeInfo_->Release();
    --g_LockCount;
    std::lock_guard<std::mutex> hold(g_Lock);
    g_Apps.erase(this);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IDispatch and ICTextureApp are offered only when the type info loaded; otherwise only
    // IUnknown is.
    if (iid == IID_IUnknown || (typeInfo_ && (iid == IID_IDispatch || iid == IID_ICTextureApp))) {
      AddRef();
      *out = static_cast<ICTextureApp*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // Deletes itself at zero. refs_ starts at 0, so CreateInstance's AddRef is what keeps a new
  // object alive through its query.
  ULONG Release() override {
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  // Decodes arguments by position for each slot. A missing or mistyped argument returns
  // E_INVALIDARG before the method runs, and an unknown slot returns E_NOTIMPL. Only GetTime
  // writes a result, and only when out is given.
  HRESULT CallSlot(uint32_t slot, const ComArgs& in, ComArgs* out) override {
    int32_t a = 0, b = 0;
    double d = 0.0;
    std::string text;
    switch (slot) {
      case kSlotBeep:
        if (!in.GetInt(0, &a) || !in.GetInt(1, &b)) return E_INVALIDARG;
        return Beep(a, b);
      case kSlotDisconnect: return Disconnect();
      case kSlotDoTransfer: return DoTransfer();
      case kSlotSaveEvent: {
        if (!in.GetText(0, &text)) return E_INVALIDARG;
        // The BSTR is freed after SaveEvent whatever SaveEvent returns.
        BSTR name = BstrFromAnsiW32(text);
        HRESULT hr = SaveEvent(name);
        SysFreeString(name);
        return hr;
      }
      case kSlotGetTime: {
        HRESULT hr = GetTime(&d);
        if (out) out->Double(d);
        return hr;
      }
      case kSlotSetTime:
        if (!in.GetDouble(0, &d)) return E_INVALIDARG;
        return SetTime(d);
      case kSlotSetThis:
        if (!in.GetInt(0, &a)) return E_INVALIDARG;
        return SetThis(a);
      default: return E_NOTIMPL;
    }
  }

  HRESULT Beep(int32_t frequency, int32_t duration) override {
    ::Beep(DWORD(frequency), DWORD(duration));
    return S_OK;
  }
  HRESULT Disconnect() override {
    if (VQTex* tex = Bound()) TexLink_Cleanup(tex);
    return S_OK;
  }
  HRESULT DoTransfer() override;
  HRESULT SaveEvent(BSTR filename) override {
    // Names up to the system's path limit. A name that does not fit (or an
    // empty one) would lose the project: the texture keeps its path and
    // says so.
    char name[PATH_MAX];
    // A length of -1 converts the terminator as well, so a name that converts is always
    // terminated.
    if (!filename || !WideCharToMultiByte(CP_ACP, 0, filename, -1, name, sizeof name, nullptr, nullptr))
      name[0] = 0;
    if (VQTex* tex = Bound()) {
      if (!name[0]) {
        TexStrings_MessageBox(IDS_FILE_NOT_FOUND, IDS_TEXTURE_ERROR, tex->Rendering());
        return S_OK;
      }
      tex->SetPath(name);
      if (tex->Rollup() && !tex->Rendering()) tex->Rollup()->PostRefresh();
    }
    return S_OK;
  }
  HRESULT GetTime(double* time) override {
    if (!time) return S_OK;
    Interface* ip = GetCOREInterface();
    // Host ticks become seconds: a host time of 2 * TICKS_PER_SECOND yields 2.0. An unbound object
    // or a missing interface leaves *time untouched.
    if (Bound() && ip) *time = ip->GetTime() / double(TICKS_PER_SECOND);
    return S_OK;
  }
  // Accepts the value and ignores it.
  HRESULT SetTime(double) override { return S_OK; }
  HRESULT SetThis(int32_t pApp) override {
    // A bind happens only when the token matches the one issued by Expect. Zero never matches, and
    // a match clears the token, so a second call with the same token does nothing.
    if (expected_ != 0 && uint32_t(pApp) == expected_) {
      tex_ = pending_;
      expected_ = 0, pending_ = nullptr;
    }
    return S_OK;
  }

  // The texture, when it is still alive.
  VQTex* Bound() {
    std::lock_guard<std::mutex> hold(g_Lock);
    // Checked under the registry lock, so a texture that TexLink_TextureGone has erased is never
    // returned.
    return tex_ && g_Textures.count(tex_) ? tex_ : nullptr;
  }
  // Issues a fresh token and remembers the texture until SetThis presents that token.
  uint32_t Expect(VQTex* tex) {
    expected_ = RandomToken();
    pending_ = tex;
    return expected_;
  }
  // Called under the registry lock by TexLink_TextureGone. It drops both the bound texture and a
  // pending one.
  void Unbind(VQTex* tex) {
    if (tex_ == tex) tex_ = nullptr;
    if (pending_ == tex) pending_ = nullptr, expected_ = 0;
  }

 private:
  std::atomic<ULONG> refs_{0};
  ITypeInfo* typeInfo_ = nullptr;
  VQTex* tex_ = nullptr;
  VQTex* pending_ = nullptr;
  uint32_t expected_ = 0;
};

// One process-wide factory. Its count is the shared g_LockCount, so Release never deletes it.
class ClassFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++g_LockCount); }
  ULONG Release() override { return ULONG(--g_LockCount); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // nothrow turns an allocation failure into E_OUTOFMEMORY instead of an exception.
    auto* app = new (std::nothrow) TextureApp();
    if (!app) return E_OUTOFMEMORY;
    // A temporary reference: once the query holds its own reference, the Release below leaves only
    // the caller's.
    app->AddRef();
    HRESULT hr = app->QueryInterface(iid, out);
    app->Release();  // a failed query deletes it
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++g_LockCount;
    else
      --g_LockCount;
    return S_OK;
  }
};
// Made on first use and kept: the library's attach may run before this
// file's statics are built, and its detach after they are gone.
ClassFactory* Factory() {
  static ClassFactory* factory = new ClassFactory();
  return factory;
}

// Writes a key's default value, creating the key if needed. The length counts the terminator.
// Failures are ignored.
void SetKey(const char* key, const char* value) {
  HKEY h = nullptr;
  if (RegCreateKeyA(HKEY_CLASSES_ROOT, key, &h) == ERROR_SUCCESS) {
    RegSetValueA(h, nullptr, REG_SZ, value, DWORD(std::strlen(value) + 1));
    RegCloseKey(h);
  }
}

// Writes the ProgIDs, type library, interface and class entries under HKEY_CLASSES_ROOT. The type
// library entries point at ownPath, while LocalServer points at the running executable.
void Register(const char* ownPath) {
  const std::string clsid = GuidToStringW32(CLSID_CoVQTex), libid = GuidToStringW32(LIBID_VQTex),
                    iid = GuidToStringW32(IID_ICTextureApp);
  const char* kServer = "Hexaform VQTex Server";
  char exe[4096];
  // A null module handle gives the executable's path, not the library's.
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  char key[1024];
  auto k2 = [&](const char* a, const char* b) { std::snprintf(key, sizeof key, "%s\\%s", a, b); };
  SetKey("Qovrin.VQTex", kServer);
  k2("Qovrin.VQTex", "Clsid"), SetKey(key, clsid.c_str());
  SetKey("Qovrin.VQTex.1", kServer);
  k2("Qovrin.VQTex.1", "Clsid"), SetKey(key, clsid.c_str());
  k2("TypeLib", libid.c_str()), SetKey(key, "");
  std::snprintf(key, sizeof key, "%s\\%s\\%s", "TypeLib", libid.c_str(), "1.0");
  SetKey(key, "Hexaform VQTex Type Library");
  std::snprintf(key, sizeof key, "%s\\%s\\%s\\%s", "TypeLib", libid.c_str(), "1.0", "HELPDIR");
  SetKey(key, "");
  std::snprintf(key, sizeof key, "%s\\%s\\%s\\%s\\%s", "TypeLib", libid.c_str(), "1.0", "9", "win32");
  SetKey(key, ownPath);
  std::snprintf(key, sizeof key, "%s\\%s\\%s\\%s\\%s", "TypeLib", libid.c_str(), "1.0", "0", "win32");
  SetKey(key, ownPath);
  k2("Interface", iid.c_str()), SetKey(key, "ICTextureApp");
  std::snprintf(key, sizeof key, "%s\\%s\\%s", "Interface", iid.c_str(), "TypeLib");
  SetKey(key, libid.c_str());
  std::snprintf(key, sizeof key, "%s\\%s\\%s", "Interface", iid.c_str(), "ProxyStubClsid32");
  SetKey(key, "{00020424-0000-0000-C000-000000000046}");
  std::snprintf(key, sizeof key, "CLSID\\%s", clsid.c_str());
  SetKey(key, kServer);
  std::snprintf(key, sizeof key, "CLSID\\%s\\%s", clsid.c_str(), "ProgID");
  SetKey(key, "Qovrin.VQTex.1");
  std::snprintf(key, sizeof key, "CLSID\\%s\\%s", clsid.c_str(), "VersionIndependentProgID");
  SetKey(key, "Qovrin.VQTex");
  std::snprintf(key, sizeof key, "CLSID\\%s\\%s", clsid.c_str(), "LocalServer");
  SetKey(key, exe);
}

Interface* Core() { return GetCOREInterface(); }
TimeValue HostTime() { return Core() ? Core()->GetTime() : 0; }

// The id is stored in the link so that TrayRemove deletes exactly this icon.
void TrayAdd(VQTex* tex) {
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.uFlags = NIF_ICON | NIF_TIP;
  data.hIcon = LoadIconA(TexStrings_Instance(), 115);
  data.uID = ++g_TrayCounter;
  if (const char* tip = TexStrings_Get(IDS_LIVE_CONNECTION_TIP)) std::snprintf(data.szTip, sizeof data.szTip, "%s", tip);
  Shell_NotifyIconA(NIM_ADD, &data);
  tex->link.trayId = data.uID;
}

void TrayRemove(VQTex* tex) {
  // Zero means no icon, so a second removal does nothing.
  if (!tex->link.trayId) return;
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.uID = tex->link.trayId;
  Shell_NotifyIconA(NIM_DELETE, &data);
  tex->link.trayId = 0;
}

// Wait until ready: slot 22, then slot 23 while busy, for a bounded time.
bool WaitUntilReady(VQTex* tex) {
  // Taken first, so a link that a callback ends during polling is told apart from a real failure.
  const uint32_t mark = TexLink_Mark(tex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMs);
  ComArgs out;
  HRESULT hr = TexLink_Call(tex, kSlotBusy, ComArgs(), &out);
  int32_t busy = 0;
  // Loops while the answer is nonzero, and a failed call or missing result also ends the loop. It
  // polls every 10 ms until kReadyWaitMs passes, then fails with RPC_E_TIMEOUT.
  while (SUCCEEDED(hr) && out.GetInt(0, &busy) && busy != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      hr = RPC_E_TIMEOUT;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out.Clear();
    hr = TexLink_Call(tex, kSlotBusyAgain, ComArgs(), &out);
  }
  if (FAILED(hr)) {
    // A failure is reported only when the link had not already ended. This function does not clean
    // up the link.
    if (!TexLink_EndedSince(tex, mark)) TexLink_ReportFailure(tex, tex->Rendering());
    return false;
  }
  // Even a wait that succeeds returns false when the link ended meanwhile.
  return !TexLink_EndedSince(tex, mark);
}

bool ReadDocument(VQTex* tex) {
  ComArgs count, rate;
  int32_t frames = 0;
  double fps = 0.0;
  // Both the frame count and the rate must come back with a value; otherwise the mapper keeps its
  // previous document.
  if (FAILED(TexLink_Call(tex, kSlotFrameCount, ComArgs().Int(tex->link.docId), &count)) || !count.GetInt(0, &frames) ||
      FAILED(TexLink_Call(tex, kSlotFrameRate, ComArgs().Int(tex->link.docId), &rate)) || !rate.GetDouble(0, &fps))
    return false;
  tex->MapperRef().SetDocument(frames, fps);
  return true;
}

// Open: hands the project (or a new document) to the paint application.
bool Open(VQTex* tex, IUnknown* callback) {
  const uint32_t mark = TexLink_Mark(tex);
  auto fail = [&]() {
    if (!TexLink_EndedSince(tex, mark)) TexLink_ReportFailure(tex, tex->Rendering());
    return false;
  };
  // Brings any top-level window of that class to the front before the call.
  if (HWND main = FindWindowA("ZevMDIFrameClass", nullptr)) BringWindowToTop(main);
  ComArgs out;
  HRESULT hr;
  // A loaded project is freed locally first, and is handed over only after the application reports
  // it is not busy.
  if (tex->Doc().Loaded()) {
    std::string path = tex->Doc().Path();
    tex->Doc().Free();
    if (!WaitUntilReady(tex)) return false;
    hr = TexLink_Call(tex, kSlotOpenProject, ComArgs().Object(callback).Text(path), &out);
  } else {
    hr = TexLink_Call(tex, kSlotNewDocument, ComArgs().Object(callback), &out);
  }
  int32_t doc = 0;
  // A success that gives no document id counts as a failure.
  if (SUCCEEDED(hr) && !out.GetInt(0, &doc)) hr = RPC_E_INVALID_DATA;
  if (FAILED(hr)) return fail();
  // A document given up as it was opened is not this texture's.
  if (TexLink_EndedSince(tex, mark)) return false;
  tex->link.docId = doc;
  // A zero id means no document. It is neither reported nor cleaned up here, so TexLink_Connect
  // cleans up because the link has not ended.
  if (doc == 0) return false;
  if (!ReadDocument(tex)) return fail();
  // Forced, so the new document starts at the frame that the host's current time maps to, even
  // with trackTime off.
  TexLink_GoToTime(tex, tex->MapperRef().Map(HostTime()), 0, 1);
  // A failed go-to-time, or the paint application's Disconnect meanwhile,
  // has ended the link.
  return !TexLink_EndedSince(tex, mark);
}

}  // namespace

// Called back to push the application's current frame. It re-reads the document, and outside a
// render it skips a frame whose time is at least one frame period away from the host's mapped
// time. It then copies the frame from a named file mapping into the texture's cache.
HRESULT TextureApp::DoTransfer() {
  VQTex* tex = Bound();
  if (!tex) return S_OK;
  const int quiet = tex->Rendering();
  const int32_t doc = tex->link.docId;
  const uint32_t mark = TexLink_Mark(tex);
  // A failed call ends the link, unless the paint application ended it
  // while the call waited.
  auto fail = [&]() {
    if (!TexLink_EndedSince(tex, mark)) {
      TexLink_ReportFailure(tex, quiet);
      TexLink_Cleanup(tex);
    }
    return S_OK;
  };
  ComArgs now, name, unused, width, height, bg;
  double appTime = 0.0;
  if (!ReadDocument(tex) || FAILED(TexLink_Call(tex, kSlotCurrentTime, ComArgs().Int(doc), &now)) ||
      !now.GetDouble(0, &appTime))
    return fail();
  if (!tex->Rendering()) {
    double s = tex->MapperRef().Map(HostTime()) / double(TICKS_PER_SECOND);
    double rate = tex->MapperRef().rate;
    // Compares the gap with one frame period. At rate 30, a mapped 2.00 s accepts an application
    // time of 2.02 s (gap 0.02 < 0.033) and drops 2.05 s. The negated form also drops the frame
    // when the rate or the gap is NaN.
    if (!(1.0 / rate > std::fabs(s - appTime))) return S_OK;
  }
  std::string mappingName;
  // value21 is read only so that the call and its result are checked.
  int32_t w = 0, h = 0, value21 = 0;
  double r = 0, g = 0, b = 0;
  if (FAILED(TexLink_Call(tex, kSlotFrameMapping, ComArgs().Int(doc), &name)) || !name.GetText(0, &mappingName) ||
      FAILED(TexLink_Call(tex, kSlotUnused21, ComArgs().Int(doc), &unused)) || !unused.GetInt(0, &value21) ||
      FAILED(TexLink_Call(tex, kSlotWidth, ComArgs().Int(doc), &width)) || !width.GetInt(0, &w) ||
      FAILED(TexLink_Call(tex, kSlotHeight, ComArgs().Int(doc), &height)) || !height.GetInt(0, &h) ||
      FAILED(TexLink_Call(tex, kSlotBackground, ComArgs().Int(doc), &bg)) || !bg.GetDouble(0, &r) ||
      !bg.GetDouble(1, &g) || !bg.GetDouble(2, &b))
    return fail();
  // Ended meanwhile: the engine renders the texture's frames again, and a
  // frame of the given-up document must not replace them.
  if (TexLink_EndedSince(tex, mark)) return S_OK;
  // The name as ANSI in 256 bytes.
  if (mappingName.size() > 255) mappingName.resize(255);
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, 0, mappingName.c_str());
  // A frame of a size no frame has, or a mapping smaller than the frame, is
  // a missing mapping. The frame is copied out with reads of the object, not
  // read through a view: a peer that shrinks its mapping meanwhile makes the
  // copy fail instead of faulting this process.
  bool usable = mapping && w >= 1 && h >= 1 && w <= kMaxTransferSide && h <= kMaxTransferSide;
  std::vector<uint8_t> frame;
  if (usable) {
    try {
      // Four bytes per pixel: a 640 x 480 frame needs 1,228,800 bytes. kMaxTransferSide bounds the
      // product.
      frame.resize(size_t(w) * size_t(h) * 4);
    } catch (const std::bad_alloc&) {
      usable = false;
    }
  }
  // The read must fill the whole buffer for the frame to be used. An earlier failure skips the
  // read.
  usable = usable && ReadFileMappingW32(mapping, frame.data(), frame.size());
  if (usable) {
    EnterCriticalSection(tex->Lock());
    // Build replaces the cache contents. The cache's earlier validity interval is restored only
    // when Build succeeds.
    Interval keep = tex->CacheRef().validity;
    if (tex->CacheRef().Build(w, h, frame.data(), r, g, b)) tex->CacheRef().validity = keep;
    tex->RefreshSampler();
    LeaveCriticalSection(tex->Lock());
    // With an open rollup, a refresh is posted unless a render is running. Without a rollup,
    // NotifyChanged is called instead.
    if (tex->Rollup()) {
      if (!tex->Rendering()) tex->Rollup()->PostRefresh();
    } else {
      tex->NotifyChanged();
    }
  } else {
    // Every unusable case shows the same message: no mapping, bad size, failed allocation or
    // failed read. The link stays open.
    TexStrings_MessageBox(IDS_NO_SHARED_MEMORY, IDS_TRANSFER_ERROR, quiet);
  }
  if (mapping) CloseHandle(mapping);
  return S_OK;
}

// Registration runs even when COM fails to start. The type library is looked up in the registry
// first and then loaded from ownPath. Without it no class object is registered, and the added lock
// is released by TexLink_ComStop.
void TexLink_ComStart(HINSTANCE instance, const char* ownPath) {
  Register(ownPath);
  if (FAILED(CoInitialize(nullptr))) return;
  g_ComStarted = true;
  if (!g_TypeLib && FAILED(LoadRegTypeLib(LIBID_VQTex, 1, 0, 9, &g_TypeLib))) {
    BSTR wide = BstrFromAnsiW32(ownPath);
    if (FAILED(LoadTypeLib(wide, &g_TypeLib))) g_TypeLib = nullptr;
    SysFreeString(wide);
  }
  if (!g_TypeLib) return;
  ++g_LockCount;
  CoRegisterClassObject(CLSID_CoVQTex, Factory(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &g_Cookie);
}

// Undoes only what TexLink_ComStart set up.
void TexLink_ComStop() {
  if (!g_ComStarted) return;
  if (g_TypeLib) {
    g_TypeLib->Release();
    g_TypeLib = nullptr;
    CoRevokeClassObject(g_Cookie);
    --g_LockCount;
  }
  CoUninitialize();
  g_ComStarted = false;
}

int TexLink_LockCount() { return g_LockCount; }

// Finds the TextureApp behind callback by comparing IUnknown pointers. It then has the callback
// present a fresh token to SetThis, and success means the texture is now bound. A callback not in
// g_Apps gives false.
bool TexLink_Bind(IUnknown* callback, VQTex* tex) {
  TextureApp* app = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_Lock);
    for (TextureApp* a : g_Apps)
      if (static_cast<IUnknown*>(static_cast<ICTextureApp*>(a)) == callback) app = a;
  }
  if (!app) return false;
  ICTextureApp* itf = nullptr;
  if (FAILED(callback->QueryInterface(IID_ICTextureApp, reinterpret_cast<void**>(&itf)))) return false;
  // Expect must run before SetThis so that the token is waiting when SetThis checks it.
  itf->SetThis(int32_t(app->Expect(tex)));
  itf->Release();
  return app->Bound() == tex;
}

VQTex* TexLink_BoundTexture(IUnknown* callback) {
  TextureApp* app = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_Lock);
    for (TextureApp* a : g_Apps)
      if (static_cast<IUnknown*>(static_cast<ICTextureApp*>(a)) == callback) app = a;
  }
  return app ? app->Bound() : nullptr;
}

void TexLink_TextureMade(VQTex* tex) {
  std::lock_guard<std::mutex> hold(g_Lock);
  g_Textures.insert(tex);
}

// A live link is ended while the texture is still registered. The texture is then removed and
// every callback unbound in one locked step, so no later Bound returns it.
void TexLink_TextureGone(VQTex* tex) {
  if (tex->Live()) TexLink_UserDisconnect(tex);
  ViewportPaint_TextureGone(tex);
  std::lock_guard<std::mutex> hold(g_Lock);
  g_Textures.erase(tex);
  for (TextureApp* a : g_Apps) a->Unbind(tex);
}

// The beep sounds even when quiet suppresses the box.
void TexLink_ReportFailure(VQTex* tex, int quiet) {
  Beep(2000, 200);
  TexStrings_MessageBox(IDS_CONNECTION_TERMINATED, IDS_COMMUNICATION_ERROR, quiet);
}

uint32_t TexLink_Mark(const VQTex* tex) { return tex->link.ends; }

// Each cleanup bumps ends, so inequality means the link ended. For example, with a mark of 3, one
// Cleanup makes ends 4.
bool TexLink_EndedSince(const VQTex* tex, uint32_t mark) { return tex->link.ends != mark; }

HRESULT TexLink_Call(VQTex* tex, uint32_t slot, const ComArgs& in, ComArgs* out) {
  // Held for the call: the link may end (and let go of it) before the
  // answer comes.
  IUnknown* editor = tex->link.editor;
  if (!editor) return E_POINTER;
  editor->AddRef();
  ComArgs local;
  // A caller that wants no results still gives the editor somewhere to write them.
  HRESULT hr = editor->CallSlot(slot, in, out ? out : &local);
  editor->Release();
  return hr;
}

void TexLink_Toggle(VQTex* tex, bool pressed) {
  if (pressed) {
    TexLink_Connect(tex);
  } else {
    // When released, the UV display is turned off and its checkbox cleared before painting stops
    // and the document closes.
    if (tex->link.uvDisplay) {
      if (tex->Rollup()) tex->Rollup()->SetUnwrapChecked(false);
      ViewportPaint_UvTransfer(tex, false);
    }
    ViewportPaint_SetPainting(tex, false);
    TexLink_UserDisconnect(tex);
  }
  // The rollup's controls follow the final live state, whether or not the connect succeeded.
  if (tex->Rollup()) tex->Rollup()->EnableForLive(tex->Live() != 0);
}

bool TexLink_Connect(VQTex* tex) {
  const int quiet = tex->Rendering();
  // Each attempt starts with no interfaces.
  tex->link.app = tex->link.editor = nullptr;
  IUnknown* callback = nullptr;
  if (FAILED(CoCreateInstance(CLSID_CoVQTex, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&callback))))
    return false;
  // The callback is bound before the editor is created, so calls that arrive during the open find
  // the texture.
  if (!TexLink_Bind(callback, tex)) {
    callback->Release();
    return false;
  }
  if (FAILED(CoCreateInstance(CLSID_EditorApp, nullptr, CLSCTX_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&tex->link.app)))) {
    tex->link.app = nullptr;
    TexStrings_MessageBox(IDS_CANNOT_START_APP, IDS_ERROR, quiet);
    callback->Release();
    return false;
  }
  if (FAILED(tex->link.app->QueryInterface(IID_EditorApp, reinterpret_cast<void**>(&tex->link.editor)))) {
    tex->link.editor = nullptr;
    TexStrings_MessageBox(IDS_NO_APP_INTERFACE, IDS_ERROR, quiet);
    tex->link.app->Release();
    tex->link.app = nullptr;
    callback->Release();
    return false;
  }
  // The icon is added before the open. If the open fails, Cleanup removes it.
  TrayAdd(tex);
  const uint32_t mark = TexLink_Mark(tex);
  bool ok = Open(tex, callback);
  // The texture goes live only after a successful open. On failure, cleanup runs unless a callback
  // already ended the link.
  if (ok)
    tex->SetLive(1);
  else if (!TexLink_EndedSince(tex, mark))
    TexLink_Cleanup(tex);
  // Only this function's reference to the callback is released here.
  callback->Release();
  return ok;
}

// Closes the application's document and reports a failure, then ends the link. Each step is
// skipped if the link already ended meanwhile.
void TexLink_UserDisconnect(VQTex* tex) {
  ViewportPaint_SetPainting(tex, false);
  const uint32_t mark = TexLink_Mark(tex);
  if (tex->link.editor && FAILED(TexLink_Call(tex, kSlotCloseDocument, ComArgs().Int(tex->link.docId))) &&
      !TexLink_EndedSince(tex, mark))
    TexLink_ReportFailure(tex, tex->Rendering());
  if (!TexLink_EndedSince(tex, mark)) TexLink_Cleanup(tex);
}

// Bumps ends first, so any call that resumes later sees the link as ended. The interfaces are
// taken and cleared before they are released, so anything reached during a release finds no
// editor. Finally the texture reloads at the host time.
void TexLink_Cleanup(VQTex* tex) {
  ++tex->link.ends;
  if (tex->link.paint) ViewportPaint_SetPainting(tex, false);
  tex->SetLive(0);
  TrayRemove(tex);
  IUnknown* editor = tex->link.editor;
  IUnknown* app = tex->link.app;
  tex->link.editor = tex->link.app = nullptr;
  if (editor) editor->Release();
  if (app) app->Release();
  tex->link.uvDisplay = 0;
  if (TexRollup* rollup = tex->Rollup()) {
    rollup->SetUnwrapChecked(false);
    rollup->EnableForLive(false);
  }
  tex->ReloadAt(HostTime());
}

void TexLink_GoToTime(VQTex* tex, TimeValue mapped, int32_t flag, int forced) {
  // With trackTime off, only forced calls get through.
  if (!tex->link.trackTime && !forced) return;
  if (!tex->link.editor) return;
  const uint32_t mark = TexLink_Mark(tex);
  HRESULT hr = TexLink_Call(
      tex, kSlotGoToTime, ComArgs().Int(tex->link.docId).Double(mapped / double(TICKS_PER_SECOND)).Int(flag));
  if (FAILED(hr) && !TexLink_EndedSince(tex, mark)) {
    TexLink_ReportFailure(tex, tex->Rendering());
    TexLink_Cleanup(tex);
  }
}

// Fails if either call fails or gives no value. *width may already be written when the height
// fails.
bool TexLink_AppSize(VQTex* tex, int32_t* width, int32_t* height) {
  ComArgs w, h;
  return SUCCEEDED(TexLink_Call(tex, kSlotWidth, ComArgs().Int(tex->link.docId), &w)) && w.GetInt(0, width) &&
         SUCCEEDED(TexLink_Call(tex, kSlotHeight, ComArgs().Int(tex->link.docId), &h)) && h.GetInt(0, height);
}
