// A stand-in for the paint application on the other side of the live link.
// It serves EditorApp by slot number: opens projects through the render
// API, renders the frame at its current time into a frame mapping and calls
// the texture's DoTransfer, takes strokes and UV layouts, and writes what
// it was asked to a log, one line a call. Switches make it misbehave the
// ways a peer can:
//
//   --fail-slot N     slot N answers E_FAIL (repeatable)
//   --hang-slot N     slot N never answers
//   --busy            slots 22 and 23 always answer busy
//   --shrink          the frame mapping holds half a frame
//   --truncate-frame  the frame mapping is cut to nothing as the texture
//                     asks for the background, its last question before it
//                     takes the frame
//   --time-offset S   its current time is the last time it was sent + S
//   --save-as FILE    after the first transfer: copy the project to FILE,
//                     then SaveEvent(FILE) and Disconnect(); a FILE that the
//                     project reads is refused (no copy, no SaveEvent); a
//                     copy that cannot be made is named on standard error
//   --disconnect-in N while the texture's first call of slot N that names a
//                     document waits for its answer: save as --save-as says
//                     (when given), then Disconnect(), then answer. Slots 11
//                     and 12 do so once the document is made, slot 26 after
//                     its transfer. The order is the calls' own, not timed.
//   --log FILE        the calls it served, appended one line a call; a
//                     log that cannot be opened stops it at start, and
//                     one that stops taking lines is named once and makes
//                     its exit status 1
//   --layout-out FILE the bytes of the last UV layout it took
//   --pid-file FILE   its process id
//   --idle-exit MS    leaves when no client held it for this long (20000)
//
// It is started by COM with "-Embedding" appended. The files it writes
// (--save-as, --layout-out, --pid-file) are replaced only once whole; the
// log is appended to. Names and texts go into the log escaped, as on
// standard error, so that a line of the log is always one line.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com.h"
#include "document.h"
#include "link_ids.h"
#include "arguments.h"
#include "output_file.h"
#include "printable_text.h"
#include "read_files.h"
#include "render_api.h"
#include "win32.h"

namespace {

struct Options {
  std::set<uint32_t> failSlots;
  uint32_t hangSlot = 0;
  bool busy = false, shrink = false, truncateFrame = false;
  double timeOffset = 0.0;
  uint32_t disconnectIn = 0;
  std::string saveAs, log, layoutOut, pidFile;
  int idleExitMs = 20000;
} g_Options;

struct Doc {
  std::string path;
  void* project = nullptr;
  int32_t width = 640, height = 480, frames = 30;
  double rate = 30.0;
  double bg[3] = {1.0, 1.0, 1.0};
  double time = 0.0;
  IUnknown* callback = nullptr;
  std::string mappingName;
  HANDLE mapping = nullptr;
  uint8_t* view = nullptr;
  size_t viewSize = 0;
  bool transferred = false, saved = false;
  ReadFiles read;  // the files the project reads: never written over
};

std::map<int32_t, Doc> g_Docs;
int32_t g_NextDoc = 1;
int g_Objects = 0;
bool g_EverUsed = false;
bool g_DisconnectDone = false;

// The log, opened at start; it takes no more lines once one is lost, so
// that it never holds a gap, and the loss is named once.
LogFile g_Log;
bool g_LogLost = false;

void Log(const std::string& line) {
  if (!g_Log.IsOpen() || g_LogLost) return;
  std::string why;
  if (g_Log.Append(PrintableText(line), &why)) return;
  g_LogLost = true;
  std::fprintf(stderr, "paint_app: cannot write %s: %s\n", PrintableText(g_Options.log).c_str(), why.c_str());
}

std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

bool MakeMapping(int32_t id, Doc& d) {
  size_t bytes = size_t(d.width) * size_t(d.height) * 4;
  if (g_Options.shrink) bytes /= 2;
  // Unpredictable and made exclusively, so that no other user can take the
  // name first; the process and document only label it.
  std::string label = "paint-frame-" + std::to_string(getpid()) + "-" + std::to_string(id);
  d.mapping = CreateUniqueFileMappingW32(PAGE_READWRITE, DWORD(bytes), label.c_str(), &d.mappingName);
  if (!d.mapping) return false;
  d.view = static_cast<uint8_t*>(MapViewOfFile(d.mapping, FILE_MAP_WRITE, 0, 0, 0));
  d.viewSize = bytes;
  return d.view != nullptr;
}

// Writes a file whole through the tools' one write path; a failure is
// named on standard error and in the log.
bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::string why;
  if (WriteWholeFile(path, data, size, &why)) return true;
  std::fprintf(stderr, "paint_app: cannot write %s: %s\n", PrintableText(path).c_str(), why.c_str());
  Log("cannot write " + path + ": " + why);
  return false;
}

// Copies the project to its new name; false, with the cause named, when it
// cannot be read or the copy cannot be written.
bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  FILE* in = std::fopen(from.c_str(), "rb");
  bool read = in != nullptr;
  int error = errno;
  if (in) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
    read = !std::ferror(in);
    error = errno;
    std::fclose(in);
  }
  if (!read) {
    const std::string why = std::strerror(error);
    std::fprintf(stderr, "paint_app: cannot read %s: %s\n", PrintableText(from).c_str(), why.c_str());
    Log("cannot read " + from + ": " + why);
    return false;
  }
  return WriteFile(to, bytes.data(), bytes.size());
}

void NoteProjectFile(const char* file, int, void* read) {
  static_cast<ReadFiles*>(read)->Add(file, "a file the project reads");
}

// The project file and the footage of every document the load produced
// (the project's and its clone sources').
ReadFiles FilesRead(const std::string& path, void* project) {
  ReadFiles read;
  read.Add(path, "the project being edited");
  LoadedProject_ForEachReadFile(static_cast<const LoadedProject*>(project), NoteProjectFile, &read);
  return read;
}

// Whether output is a file an open project reads; printed, and logged,
// when it is.
bool Refused(const std::string& output) {
  for (auto& entry : g_Docs)
    if (entry.second.read.Refuses("paint_app", output)) {
      Log("refused " + output);
      return true;
    }
  return false;
}

void CloseDoc(Doc& d) {
  if (d.project) VQ_FreeDocument(d.project);
  if (d.view) UnmapViewOfFile(d.view);
  if (d.mapping) CloseHandle(d.mapping);
  if (d.callback) d.callback->Release();
  d = Doc();
}

// Whether this call of slot is the one --disconnect-in names (once).
bool DisconnectNow(uint32_t slot) {
  if (!g_Options.disconnectIn || slot != g_Options.disconnectIn || g_DisconnectDone) return false;
  g_DisconnectDone = true;
  return true;
}

// Saves the document under --save-as (when given), tells the texture, ends
// the link from this side and gives the document up. The texture's calls
// are served while each call to it waits, and may close the document: no
// reference into g_Docs is held across a call to the texture.
void SaveAndDisconnect(int32_t id) {
  auto it = g_Docs.find(id);
  if (it == g_Docs.end() || it->second.saved || !it->second.callback) return;
  it->second.saved = true;
  IUnknown* callback = it->second.callback;
  callback->AddRef();
  // A copy that cannot be made is named, and the texture is told of the
  // name all the same: it is the texture's to refuse a name it cannot use.
  if (!g_Options.saveAs.empty() && !Refused(g_Options.saveAs)) {
    CopyFile(it->second.path, g_Options.saveAs);
    Log("save " + g_Options.saveAs);
    callback->CallSlot(kSlotSaveEvent, ComArgs().Text(g_Options.saveAs), nullptr);
  }
  Log("disconnect " + std::to_string(id));
  callback->CallSlot(kSlotDisconnect, ComArgs(), nullptr);
  callback->Release();
  it = g_Docs.find(id);
  if (it != g_Docs.end()) {
    CloseDoc(it->second);
    g_Docs.erase(it);
  }
}

// The frame at the document's time into the mapping (as much as fits).
void Render(Doc& d) {
  std::vector<uint8_t> frame(size_t(d.width) * size_t(d.height) * 4, 0);
  if (d.project) {
    VQBitmapDesc desc{d.width, d.height, 32, d.width * 4, frame.data()};
    VQ_GetFrame(d.project, d.time, &desc, VQ_QUALITY_FULL);
  } else {
    for (size_t i = 0; i < frame.size(); i += 4) frame[i] = 255, frame[i + 1] = 200, frame[i + 2] = 100, frame[i + 3] = 50;
  }
  std::memcpy(d.view, frame.data(), std::min(frame.size(), d.viewSize));
}

class EditorApp : public IUnknown {
 public:
  EditorApp() { ++g_Objects, g_EverUsed = true; }
  ~EditorApp() { --g_Objects; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_EditorApp && iid != IID_IDispatch) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT CallSlot(uint32_t slot, const ComArgs& in, ComArgs* out) override {
    int32_t named = 0;
    if (slot != kSlotOpenProject && slot != kSlotNewDocument && slot != kSlotGoToTime && in.GetInt(0, &named) &&
        DisconnectNow(slot))
      SaveAndDisconnect(named);
    if (slot == g_Options.hangSlot)
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (g_Options.failSlots.count(slot)) {
      Log(std::to_string(slot) + " fail");
      return E_FAIL;
    }
    int32_t id = 0;
    Doc* d = nullptr;
    auto doc = [&](size_t i) {
      if (!in.GetInt(i, &id)) return false;
      auto it = g_Docs.find(id);
      d = it == g_Docs.end() ? nullptr : &it->second;
      return d != nullptr;
    };
    switch (slot) {
      case kSlotCloseDocument: {
        bool known = doc(0);
        Log("10 " + std::to_string(id) + (known ? "" : " unknown"));
        if (!known) return E_INVALIDARG;
        CloseDoc(*d);
        g_Docs.erase(id);
        return S_OK;
      }
      case kSlotOpenProject:
      case kSlotNewDocument: {
        IUnknown* callback = nullptr;
        std::string path;
        if (!in.GetObject(0, &callback) || (slot == kSlotOpenProject && !in.GetText(1, &path))) return E_INVALIDARG;
        Doc nd;
        if (slot == kSlotOpenProject) {
          nd.project = VQ_LoadProject(const_cast<char*>(path.c_str()));
          if (!nd.project) return E_FAIL;
          VQDocumentInfo info{};
          VQ_GetDocInfo(nd.project, &info);
          VQ_GetBackgroundColor(nd.project, &nd.bg[0], &nd.bg[1], &nd.bg[2]);
          nd.width = info.width, nd.height = info.height, nd.frames = info.frameCount, nd.rate = info.framesPerSecond;
          nd.path = path;
          nd.read = FilesRead(path, nd.project);
        }
        int32_t newId = g_NextDoc++;
        if (!MakeMapping(newId, nd)) {
          CloseDoc(nd);
          return E_FAIL;
        }
        nd.callback = callback;
        if (callback) callback->AddRef();
        g_Docs[newId] = nd;
        Log(std::to_string(slot) + (slot == kSlotOpenProject ? " " + path : std::string()));
        out->Int(newId);
        if (DisconnectNow(slot)) SaveAndDisconnect(newId);
        return S_OK;
      }
      case kSlotWidth:
        if (!doc(0)) return E_INVALIDARG;
        out->Int(d->width);
        return S_OK;
      case kSlotHeight:
        if (!doc(0)) return E_INVALIDARG;
        out->Int(d->height);
        return S_OK;
      case kSlotFrameCount:
        if (!doc(0)) return E_INVALIDARG;
        out->Int(d->frames);
        return S_OK;
      case kSlotFrameRate:
        if (!doc(0)) return E_INVALIDARG;
        out->Double(d->rate);
        return S_OK;
      case kSlotBackground:
        if (!doc(0)) return E_INVALIDARG;
        if (g_Options.truncateFrame) {
          int fd = shm_open(MappingObjectNameW32(d->mappingName.c_str()).c_str(), O_RDWR | O_CLOEXEC, 0);
          if (fd >= 0) {
            if (ftruncate(fd, 0) != 0) Log("truncate failed");
            close(fd);
          }
        }
        out->Double(d->bg[0]).Double(d->bg[1]).Double(d->bg[2]);
        return S_OK;
      case kSlotFrameMapping:
        if (!doc(0)) return E_INVALIDARG;
        out->Text(d->mappingName);
        return S_OK;
      case kSlotUnused21:
        if (!doc(0)) return E_INVALIDARG;
        out->Int(0);
        return S_OK;
      case kSlotBusy:
      case kSlotBusyAgain:
        Log(std::to_string(slot));
        out->Int(g_Options.busy ? 1 : 0);
        return S_OK;
      case kSlotCurrentTime:
        if (!doc(0)) return E_INVALIDARG;
        out->Double(d->time + g_Options.timeOffset);
        return S_OK;
      case kSlotGoToTime: {
        double seconds = 0.0;
        int32_t flag = 0;
        if (!doc(0) || !in.GetDouble(1, &seconds) || !in.GetInt(2, &flag)) return E_INVALIDARG;
        Log("26 " + Num(seconds) + " " + std::to_string(flag));
        d->time = seconds;
        Render(*d);
        // The texture takes the frame while this call is still open.
        if (IUnknown* callback = d->callback) {
          callback->AddRef();
          callback->CallSlot(kSlotDoTransfer, ComArgs(), nullptr);
          callback->Release();
          auto it = g_Docs.find(id);
          if (it != g_Docs.end()) it->second.transferred = true;
        }
        if (DisconnectNow(slot)) SaveAndDisconnect(id);
        return S_OK;
      }
      case kSlotClearLayout:
      case kSlotShowLayout:
        if (!doc(0)) return E_INVALIDARG;
        Log(std::to_string(slot));
        return S_OK;
      case kSlotTakeLayout: {
        int32_t faces = 0;
        std::string name;
        if (!doc(0) || !in.GetInt(1, &faces) || !in.GetText(2, &name) || faces < 0 || faces > (1 << 24))
          return E_INVALIDARG;
        HANDLE m = OpenFileMappingA(FILE_MAP_READ, 0, name.c_str());
        const uint8_t* view = m ? static_cast<const uint8_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) : nullptr;
        size_t need = size_t(faces) * kLayoutBytesPerFace;
        bool ok = view && MappedSizeW32(view) >= need;
        if (ok && !g_Options.layoutOut.empty() && !Refused(g_Options.layoutOut))
          WriteFile(g_Options.layoutOut, view, need);
        if (view) UnmapViewOfFile(view);
        if (m) CloseHandle(m);
        Log("30 " + std::to_string(faces) + " " + name + (ok ? "" : " unreadable"));
        return ok ? S_OK : E_FAIL;
      }
      case kSlotStrokeBegin:
      case kSlotStrokeContinue:
      case kSlotStrokeEnd: {
        double x = 0, y = 0;
        if (!doc(0) || !in.GetDouble(1, &x) || !in.GetDouble(2, &y)) return E_INVALIDARG;
        Log(std::to_string(slot) + " " + Num(x) + " " + Num(y));
        return S_OK;
      }
      default:
        return E_NOTIMPL;
    }
  }

 private:
  ULONG refs_ = 0;
};

class Factory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* app = new EditorApp();
    app->AddRef();
    HRESULT hr = app->QueryInterface(iid, out);
    app->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// After the first transfer: save and disconnect every document that has
// had one.
void SaveAndDisconnectTransferred() {
  std::vector<int32_t> ids;
  for (auto& entry : g_Docs)
    if (entry.second.transferred && !entry.second.saved && entry.second.callback) ids.push_back(entry.first);
  for (int32_t id : ids) SaveAndDisconnect(id);
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: paint_app [--fail-slot N]... [--hang-slot N] [--disconnect-in N] [--busy] [--shrink]\n"
               "         [--truncate-frame]\n"
               "         [--time-offset SECONDS] [--save-as FILE] [--log FILE] [--layout-out FILE]\n"
               "         [--pid-file FILE] [--idle-exit MS] [-Embedding]\n"
               "The paint application's stand-in, a COM local server of the live link.\n");
}

// A switch that needs a value, given none or one it cannot take; the value
// expected in words.
int BadValue(const std::string& option, const char* value, const char* wanted) {
  if (value)
    PrintBadValue("paint_app", option.c_str(), value, wanted);
  else
    PrintMissingValue("paint_app", option.c_str(), wanted);
  Usage(stderr);
  return 2;
}

const char kSlotWords[] = "a slot number, a whole number from 0 to 2147483647";
const char kFileWords[] = "a file name";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "-Embedding") continue;
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--busy") {
      g_Options.busy = true;
      continue;
    }
    if (a == "--shrink") {
      g_Options.shrink = true;
      continue;
    }
    if (a == "--truncate-frame") {
      g_Options.truncateFrame = true;
      continue;
    }
    const bool slotOption = a == "--fail-slot" || a == "--hang-slot" || a == "--disconnect-in";
    const bool fileOption = a == "--save-as" || a == "--log" || a == "--layout-out" || a == "--pid-file";
    if (!slotOption && !fileOption && a != "--time-offset" && a != "--idle-exit") {
      if (IsOptionLike(a.c_str()))
        PrintUnknownOption("paint_app", a.c_str());
      else
        std::fprintf(stderr, "paint_app: unexpected argument \"%s\" (a file is named by its switch)\n",
                     PrintableText(a).c_str());
      Usage(stderr);
      return 2;
    }
    const char* wanted = slotOption              ? kSlotWords
                         : fileOption            ? kFileWords
                         : a == "--time-offset" ? "a number of seconds"
                                                 : "milliseconds, a whole number from 0 to 2147483647";
    if (!v) return BadValue(a, v, wanted);
    ++i;
    // A file switch takes a name: not nothing, and not the next switch.
    if (fileOption && (!*v || IsOptionLike(v))) return BadValue(a, v, kFileWords);
    int number = 0;
    if (slotOption) {
      if (!ParseWholeNumber(v, 0, INT32_MAX, &number)) return BadValue(a, v, wanted);
      if (a == "--fail-slot")
        g_Options.failSlots.insert(uint32_t(number));
      else if (a == "--hang-slot")
        g_Options.hangSlot = uint32_t(number);
      else
        g_Options.disconnectIn = uint32_t(number);
    } else if (a == "--time-offset") {
      if (!ParseDecimalNumber(v, DecimalSign::kMinusAllowed, &g_Options.timeOffset)) return BadValue(a, v, wanted);
    } else if (a == "--idle-exit") {
      if (!ParseWholeNumber(v, 0, INT32_MAX, &g_Options.idleExitMs)) return BadValue(a, v, wanted);
    } else if (a == "--save-as")
      g_Options.saveAs = v;
    else if (a == "--log")
      g_Options.log = v;
    else if (a == "--layout-out")
      g_Options.layoutOut = v;
    else if (a == "--pid-file")
      g_Options.pidFile = v;
  }
  // No file it writes is one it has loaded (the registry, its program, a
  // library), by any name.
  for (const std::string* file : {&g_Options.log, &g_Options.pidFile, &g_Options.saveAs, &g_Options.layoutOut})
    if (ReadFiles().Refuses("paint_app", *file)) return 2;
  if (!g_Options.log.empty()) {
    std::string why;
    if (!g_Log.Open(g_Options.log, &why)) {
      std::fprintf(stderr, "paint_app: cannot write %s: %s\n", PrintableText(g_Options.log).c_str(), why.c_str());
      return 1;
    }
  }
  if (!g_Options.pidFile.empty()) {
    const std::string pid = std::to_string(getpid()) + "\n";
    if (!WriteFile(g_Options.pidFile, pid.data(), pid.size())) return 1;
  }
  // Frame mappings of paint applications that were killed.
  RemoveMappingsOfGoneProcessesW32("paint-frame-");
  if (!VQ_Initialize()) {
    std::fprintf(stderr, "paint_app: the engine did not start\n");
    return 1;
  }
  if (FAILED(CoInitialize(nullptr))) {
    std::fprintf(stderr, "paint_app: COM refused\n");
    return 1;
  }
  static Factory factory;
  uint32_t cookie = 0;
  CoRegisterClassObject(CLSID_EditorApp, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  Log("ready");
  auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    ComPumpW32(50);
    if (!g_Options.saveAs.empty() && !g_Options.disconnectIn) SaveAndDisconnectTransferred();
    if (g_Objects > 0) {
      idleSince = std::chrono::steady_clock::now();
    } else if (g_EverUsed ||
               std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(g_Options.idleExitMs)) {
      break;
    }
  }
  for (auto& entry : g_Docs) CloseDoc(entry.second);
  g_Docs.clear();
  CoRevokeClassObject(cookie);
  CoUninitialize();
  VQ_Cleanup();
  Log("exit");
  return g_LogLost ? 1 : 0;
}
