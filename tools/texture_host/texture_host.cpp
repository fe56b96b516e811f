// A small Hexaform host: loads a texture plug-in library, creates its
// texture, gives it its settings through a scene (as a saved scene would),
// advances host time, shades the map over a grid of points and writes what
// it sees as a 16-bit PAM image, and saves and reloads scenes. With --edit it
// opens the texture's rollup and presses "Edit..." (the live link to the
// paint application); --paint then strokes across a built-in plane in a
// viewport and --layout sends the plane's texture layout ("Unwrap
// Selected"). Between its steps it serves the calls that have come in, as a
// host's message loop would (the paint application may end the link by
// itself). At the end it shuts down as the host does: the link is ended,
// exit callbacks run, then the textures go.
//
// The host's folder (the one the texture looks in for the engine when the
// registry names none that holds it) is the folder of this program unless
// --root names another. A texture that would show only its placeholder,
// for want of its engine or of its project, is reported as a failure and
// nothing is written.
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "com.h"
#include "effect_operator.h"
#include "effect_registry.h"
#include "engine_binding.h"
#include "engine_messages.h"
#include "hexaform.h"
#include "output_file.h"
#include "printable_text.h"
#include "read_files.h"
#include "vqtex_chunks.h"
#include "win32.h"
#include "zevlib.h"

namespace {

// The host's own scene chunks around each object.
enum : uint16_t { kObjectChunk = 0x2000, kClassChunk = 0x2010, kDataChunk = 0x2020, kCoordsChunk = 0x2030 };

class Host : public HxHost {
 public:
  HWND GetMAXHWnd() override { return nullptr; }
  void RegisterExitCallback(ExitCallback* cb) override { exits.push_back(cb); }
  void UnRegisterExitCallback(ExitCallback* cb) override {
    for (auto it = exits.begin(); it != exits.end(); ++it)
      if (*it == cb) {
        exits.erase(it);
        return;
      }
  }
  // The texture appends the engine's file name to the folder as it is:
  // root always ends in '/'.
  const char* GetDir(int which) override { return which == APP_ROOT_DIR && !root.empty() ? root.c_str() : nullptr; }
  TimeValue GetTime() override { return time; }

  std::string root;
  std::vector<ExitCallback*> exits;
};

class EditorParams : public IMtlParams {
 public:
  explicit EditorParams(Host* host) : host_(host) {}
  TimeValue GetTime() override { return host_->time; }

 private:
  Host* host_;
};

// The rollup's controls by id (as the plug-in's dialog table has them).
enum : int { kEditButton = 1034, kUnwrapButton = 1267, kPaintButton = 1269 };

struct Options {
  std::string plugin, project, save, load;
  std::vector<std::pair<TimeValue, std::string>> renders;
  bool haveSettings = false;
  int32_t end = 0, start = 0, duration = 0, filter = 0, customSize = 0, customWidth = 0, customHeight = 0;
  int width = 0, height = 0;
  bool edit = false, paint = false, layout = false;
};

void Usage(FILE* to = stderr) {
  std::fprintf(
      to,
      "usage: texture_host [options] [--time ticks --out image.pam]...\n"
      "Loads the texture plug-in as the 3D host does, gives its texture a project and settings (or loads\n"
      "them from a scene), and shades the map at host times into 16-bit PAM images (RGB_ALPHA).\n"
      "  --plugin lib.so    the texture plug-in library (default: hexaform/vqtex.so beside this program)\n"
      "  --root folder      the host's folder, where the texture looks for the engine when the registry's\n"
      "                     Location holds none (default: the folder of this program)\n"
      "  --project file     the texture's project: a Velmora project, or footage the engine reads\n"
      "  --end n            end condition, what host times past the frames played show: 0 Loop (default),\n"
      "                     1 Ping Pong, 2 Hold (the last frame)\n"
      "  --start n          start frame: the document's frame shown at host time 0 (default 0)\n"
      "  --duration n       how many frames from the start frame are played; 0 (default): to the end\n"
      "                     of the document\n"
      "  --filter n         filtering of the shaded map: 0 Pyramidal (default), 1 Summed Area, 2 None\n"
      "  --custom WxH       custom size: the engine renders the document at WxH pixels instead of its\n"
      "                     own size (default: off)\n"
      "  --size WxH         the grid of points shaded into each image (default: the size of the\n"
      "                     texture's frame); sizes take each side from 1 to 16384\n"
      "  --load scene       load the textures and their settings from a scene that --save wrote,\n"
      "                     in place of --project and the settings above\n"
      "  --time ticks       host time of the images that follow, in ticks (4800 a second); each --time\n"
      "                     needs an --out after it\n"
      "  --out image.pam    shade the first texture at the last --time given and write the image\n"
      "  --save scene       save the scene (every texture and its settings) once the images are written\n"
      "  --edit             press the rollup's \"Edit...\": the live link to the paint application the\n"
      "                     registry names; a texture with no project asks it for a new document\n"
      "  --paint            with --edit: paint a stroke across a plane in a 640x480 viewport\n"
      "  --layout           with --edit: send the plane's texture layout (\"Unwrap Selected\")\n"
      "  --help             show this text\n"
      "Each image written is reported as \"rendered <image> at <ticks>: WxH, valid a..b\": from host time a\n"
      "to b, in ticks, the texture keeps the frame it shaded (for any other time it renders again);\n"
      "-2147483648..2147483647 is every time. A texture that would show only its placeholder (no engine,\n"
      "no project that loads) is a failure: nothing is written.\n");
}

// The largest side of a map the host shades.
constexpr int kMostSide = 16384;

// The whole file; false with the reason in *why. Only a regular file is
// read: a FIFO or a device could block or never end.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) *why = "a read failed";
  return ok;
}

// Writes an output whole (the earlier file stays until the new one is
// complete); false after saying why.
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string why;
  if (WriteWholeFile(path, bytes.data(), bytes.size(), &why)) return true;
  std::fprintf(stderr, "texture_host: cannot write %s: %s\n", PrintableText(path).c_str(),
               PrintableText(why).c_str());
  return false;
}

uint16_t ToSample(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 65535;
  return uint16_t(c * 65535.0f + 0.5f);
}

// Shades the centres of a grid of w x h cells over the map (the top row
// near v = 1) and writes them as RGB_ALPHA with 16-bit samples.
bool Render(Texmap* tex, int w, int h, const std::string& path) {
  std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.reserve(out.size() + size_t(w) * h * 8);
  ShadeContext sc;
  sc.duvw = Point3(1.0f / float(w), 1.0f / float(h), 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float u = (float(x) + 0.5f) / float(w);
      float v = 1.0f - (float(y) + 0.5f) / float(h);
      sc.uvw = Point3(u, v, 0.0f);
      AColor c = tex->EvalColor(sc);
      for (float channel : {c.r, c.g, c.b, c.a}) {
        uint16_t s = ToSample(channel);
        out.push_back(uint8_t(s >> 8));
        out.push_back(uint8_t(s));
      }
    }
  return WriteOutput(path, out);
}

ClassDesc* FindClass(LibNumberClassesProc count, LibClassDescProc desc, Class_ID id) {
  for (int i = 0; i < count(); ++i)
    if (ClassDesc* cd = desc(i))
      if (cd->ClassID() == id) return cd;
  return nullptr;
}

// Loads the objects of a scene; false when it is damaged.
bool LoadScene(const std::vector<uint8_t>& bytes, LibNumberClassesProc count, LibClassDescProc desc,
               std::vector<Texmap*>* textures) {
  SceneReader reader(bytes.data(), bytes.size());
  IOResult r;
  bool ok = true;
  while (ok && (r = reader.OpenChunk()) == IO_OK) {
    if (reader.CurChunkID() == kObjectChunk) {
      Texmap* tex = nullptr;
      while (ok && (r = reader.OpenChunk()) == IO_OK) {
        switch (reader.CurChunkID()) {
          case kClassChunk: {
            int32_t a = 0, b = 0;
            ClassDesc* cd = nullptr;
            ok = ReadInt32LE(&reader, &a) == IO_OK && ReadInt32LE(&reader, &b) == IO_OK && !tex &&
                 (cd = FindClass(count, desc, Class_ID(uint32_t(a), uint32_t(b)))) != nullptr &&
                 cd->SuperClassID() == TEXMAP_CLASS_ID;
            if (ok) {
              tex = static_cast<Texmap*>(cd->Create(true));
              textures->push_back(tex);
            }
            break;
          }
          case kDataChunk:
            ok = tex && tex->Load(&reader) == IO_OK;
            break;
          case kCoordsChunk: {
            ok = tex != nullptr;
            if (!ok) break;
            UVGen* gen = GetNewDefaultUVGen();
            if (gen->Load(&reader) != IO_OK) {
              gen->DeleteThis();
              ok = false;
            } else {
              tex->ReplaceReference(0, gen);
            }
            break;
          }
          default:
            break;
        }
        reader.CloseChunk();
      }
      if (r == IO_ERROR) ok = false;
    }
    reader.CloseChunk();
  }
  if (r == IO_ERROR) ok = false;
  if (ok) reader.RunPostLoadCallbacks();
  return ok;
}

std::vector<uint8_t> SaveScene(const std::vector<Texmap*>& textures) {
  SceneWriter w;
  for (Texmap* tex : textures) {
    w.BeginChunk(kObjectChunk);
    w.BeginChunk(kClassChunk);
    Class_ID id = tex->ClassID();
    WriteInt32LE(&w, int32_t(id.a));
    WriteInt32LE(&w, int32_t(id.b));
    w.EndChunk();
    w.BeginChunk(kDataChunk);
    tex->Save(&w);
    w.EndChunk();
    if (ReferenceTarget* coords = tex->GetReference(0)) {
      w.BeginChunk(kCoordsChunk);
      coords->Save(&w);
      w.EndChunk();
    }
    w.EndChunk();
  }
  return w.Bytes();
}

// The texture's settings as a saved scene holds them.
std::vector<uint8_t> SettingsScene(const Options& o) {
  SceneWriter w;
  w.BeginChunk(ProjectPathChunk);
  w.WriteCString(o.project.c_str());
  w.EndChunk();
  const std::pair<uint16_t, int32_t> values[] = {
      {CustomSizeChunk, o.customSize}, {CustomWidthChunk, o.customWidth}, {CustomHeightChunk, o.customHeight},
      {EndConditionChunk, o.end},      {FilteringChunk, o.filter},        {StartFrameChunk, o.start},
      {DurationChunk, o.duration}};
  for (const auto& v : values) {
    w.BeginChunk(v.first);
    WriteInt32LE(&w, v.second);
    w.EndChunk();
  }
  return w.Bytes();
}

// Serves the calls from outside (the paint application's, over COM) that
// have come in.
void ServeArrivedCalls() {
  while (ComPumpW32(0) > 0) {
  }
}

// The projects the textures of a saved scene name.
std::vector<std::string> SceneProjects(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> projects;
  SceneReader reader(bytes.data(), bytes.size());
  while (reader.OpenChunk() == IO_OK) {
    if (reader.CurChunkID() == kObjectChunk)
      while (reader.OpenChunk() == IO_OK) {
        if (reader.CurChunkID() == kDataChunk)
          while (reader.OpenChunk() == IO_OK) {
            char* text = nullptr;
            if (reader.CurChunkID() == ProjectPathChunk && reader.ReadCStringChunk(&text) == IO_OK && text && *text)
              projects.push_back(text);
            reader.CloseChunk();
          }
        reader.CloseChunk();
      }
    reader.CloseChunk();
  }
  return projects;
}

// The engine library as loaded in this process (empty when it is not).
std::string LoadedEngine() {
  std::string loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const char* name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
        if (!name || std::strcmp(name + 1, kEngineFile) != 0) return 0;
        *static_cast<std::string*>(out) = info->dlpi_name;
        return 1;
      },
      &loaded);
  return loaded;
}

// The engine the plug-in bound, as loaded in this process: what the
// host asks which files a project reads. The plug-in exports only the
// render API, which does not tell; the engine's own entries do, under
// the names the compiler gives their signatures. They are called before
// the live link starts, while nothing else enters the engine.
class EngineFiles {
 public:
  EngineFiles() {
    const std::string loaded = LoadedEngine();
    if (!loaded.empty()) engine_ = dlopen(loaded.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!engine_) return;
    load_ = reinterpret_cast<LoadFn>(dlsym(engine_, "_Z14VQ_LoadProjectPc"));
    free_ = reinterpret_cast<FreeFn>(dlsym(engine_, "_Z15VQ_FreeDocumentPv"));
    each_ = reinterpret_cast<EachFn>(
        dlsym(engine_, "_Z29LoadedProject_ForEachReadFilePK13LoadedProjectPFvPKciPvES4_"));
    takeMissing_ = reinterpret_cast<TakeMissingFn>(dlsym(engine_, "_Z26EffectOperator_TakeMissingB5cxx11v"));
    skippedFiles_ = reinterpret_cast<SkippedFilesFn>(dlsym(engine_, "_Z27EffectRegistry_SkippedFilesv"));
    takeUnusable_ = reinterpret_cast<TakeUnusableFn>(dlsym(engine_, "_Z27EffectOperator_TakeUnusablev"));
  }
  ~EngineFiles() {
    if (engine_) dlclose(engine_);
  }
  EngineFiles(const EngineFiles&) = delete;
  EngineFiles& operator=(const EngineFiles&) = delete;

  // Notes the footage of the project at path, and that of the documents it
  // reopens for its clone sources; nothing while no engine is bound.
  void AddProjectFiles(const std::string& path, ReadFiles* read) {
    if (!load_ || !free_ || !each_) return;
    std::string copy = path;
    auto* project = static_cast<LoadedProject*>(load_(&copy[0]));
    if (!project) return;
    each_(
        project,
        [](const char* file, int, void* context) {
          static_cast<ReadFiles*>(context)->Add(file, "a file the project reads");
        },
        read);
    free_(project);
  }

  // Warns of the effects that the projects loaded so far named and the
  // engine left out, as vqrender warns; nothing while no engine is bound.
  void WarnOfLeftOutEffects() {
    if (takeMissing_ && skippedFiles_ && takeUnusable_)
      PrintLeftOutEffects("texture_host", takeMissing_(), skippedFiles_(), takeUnusable_());
  }

 private:
  typedef void* (*LoadFn)(char*);
  typedef void (*FreeFn)(void*);
  typedef void (*EachFn)(const LoadedProject*, void (*)(const char*, int, void*), void*);
  typedef std::vector<std::string> (*TakeMissingFn)();
  typedef std::vector<SkippedPluginFile> (*SkippedFilesFn)();
  typedef std::vector<UnusableEffect> (*TakeUnusableFn)();
  void* engine_ = nullptr;
  LoadFn load_ = nullptr;
  FreeFn free_ = nullptr;
  EachFn each_ = nullptr;
  TakeMissingFn takeMissing_ = nullptr;
  SkippedFilesFn skippedFiles_ = nullptr;
  TakeUnusableFn takeUnusable_ = nullptr;
};

// The words that end every report of a texture left with its placeholder.
constexpr char kPlaceholder[] = "; the texture would show only its placeholder";

// The engine's file in a folder, as the texture joins them.
std::string EngineFileIn(const std::string& folder) {
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + kEngineFile;
}

// The engine's folder the registry names, as the texture reads it.
std::string RegistryLocation() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLocationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char folder[PATH_MAX] = "";
  DWORD type = 0, size = sizeof folder;
  if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) != ERROR_SUCCESS)
    folder[0] = 0;
  folder[sizeof folder - 1] = 0;
  RegCloseKey(key);
  return folder;
}

// Why the textures have no engine, as words; empty when it answers. The
// plug-in's forwarders answer 0 while no engine is bound; then the engine
// is either loaded and did not start, or it could not be loaded from the
// folders the texture looks in: the registry's, then the host's.
std::string MissingEngine(void* lib, const std::string& root) {
  auto formats = reinterpret_cast<long (*)()>(dlsym(lib, "_Z21VQ_GetLoadFormatsSizev"));
  if (formats && formats() > 0) return "";
  const std::string loaded = LoadedEngine();
  if (!loaded.empty()) return "the engine " + loaded + " did not start";
  std::vector<std::pair<std::string, const char*>> folders;
  const std::string location = RegistryLocation();
  if (!location.empty()) folders.push_back({location, "the registry's Location"});
  if (!root.empty()) folders.push_back({root, "the host's folder"});
  std::string looked;
  for (const auto& folder : folders) {
    const std::string file = EngineFileIn(folder.first);
    struct stat st;
    if (stat(file.c_str(), &st) == 0) {
      // There, yet not loaded: the loader says why.
      void* engine = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      const std::string why = engine ? " did not start" : std::string(" cannot be loaded: ") + dlerror();
      if (engine) dlclose(engine);
      return "the engine " + file + why;
    }
    looked += (looked.empty() ? " in " : " or in ") + folder.first + " (" + folder.second + ")";
  }
  if (looked.empty()) looked = " (no folder to look in)";
  return std::string("the engine ") + kEngineFile + " is not found" + looked;
}

// Why a texture's project cannot give its picture, judged before anything
// opens it (a FIFO would keep its reader waiting); empty when it is a
// regular file.
std::string UnusableProject(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "cannot be read: " + std::string(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  return "";
}

// Why the bound engine does not load a project, asked through the
// plug-in's forwarders as the texture asks; empty when it loads. The engine
// shares ZevLib with the host, whose notes of the load tell why.
std::string EngineLoadFailure(void* lib, const std::string& path) {
  auto load = reinterpret_cast<void* (*)(char*)>(dlsym(lib, "_Z14VQ_LoadProjectPc"));
  auto free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "_Z15VQ_FreeDocumentPv"));
  if (!load || !free) return "the plug-in does not forward the engine's loading";
  ZevEnvironment* env = GetEnvironmentZev();
  if (env) env->error = -1;
  ClearRefusalZev();
  std::string copy = path;
  void* project = load(&copy[0]);
  if (project) {
    free(project);
    return "";
  }
  return LoadFailure(path.c_str(), env ? env->error : -1);
}

// Prints a texture's cause for its placeholder.
void PrintPlaceholder(const std::string& cause) {
  std::fprintf(stderr, "texture_host: %s%s\n", PrintableText(cause).c_str(), kPlaceholder);
}

// Whether an output is a file the host reads: the plug-in, the scene it
// loads, the textures' projects and the files those read. Printed when it
// is.
bool OutputIsInput(const Options& o, const std::vector<Texmap*>& textures) {
  ReadFiles read;
  read.Add(o.plugin, "the plug-in library");
  read.Add(o.load, "the scene being loaded");
  std::vector<std::string> projects = SceneProjects(SaveScene(textures));
  if (!o.project.empty()) projects.push_back(o.project);
  EngineFiles engine;
  for (const std::string& project : projects) {
    read.Add(project, "the texture's project");
    engine.AddProjectFiles(project, &read);
  }
  bool refused = read.Refuses("texture_host", o.save);
  for (const auto& render : o.renders) refused = read.Refuses("texture_host", render.second) || refused;
  return refused;
}

// The page the rollup added last (the only top-level dialog here).
HWND FindRollupPage() { return FindWindowA("#32770", nullptr); }

// The folder of this program, ending in '/' (empty when unknown).
std::string ProgramFolder() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  std::string folder(self);
  folder.erase(folder.rfind('/') + 1);
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  Host host;
  const std::string programFolder = ProgramFolder();
  o.plugin = programFolder.empty() ? "vqtex.so" : programFolder + "hexaform/vqtex.so";
  host.root = programFolder;
  TimeValue time = 0;
  // Each --time is followed by the --out it renders, and each --out comes
  // after a --time: a time with no image, or an image with no time, is a
  // command line that does not say what the user meant.
  const char* timeText = nullptr;  // the last --time's value
  bool timeRendered = true;        // whether an --out followed it
  auto unpaired = [](const char* what) {
    std::fprintf(stderr, "texture_host: %s\n", what);
    Usage();
    return 2;
  };
  auto refuse = [](const char* option, const char* value, const char* expected) {
    PrintBadValue("texture_host", option, value, expected);
    Usage();
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--edit" || a == "--paint" || a == "--layout") {
      (a == "--edit" ? o.edit : a == "--paint" ? o.paint : o.layout) = true;
      continue;
    }
    bool known = false;
    for (const char* name : {"--plugin", "--root", "--project", "--end", "--start", "--duration", "--filter",
                             "--custom", "--size", "--time", "--out", "--save", "--load"})
      known = known || a == name;
    if (!known) {
      PrintUnknownOption("texture_host", a.c_str());
      Usage();
      return 2;
    }
    const bool names = a == "--plugin" || a == "--root" || a == "--project" || a == "--out" || a == "--save" ||
                       a == "--load";
    const bool sized = a == "--custom" || a == "--size";
    const char* expected = names ? (a == "--root" ? "a folder" : "a file name")
                           : sized ? "WxH, each side a whole number from 1 to 16384"
                           : a == "--time" ? "a whole number of ticks"
                                           : "a whole number";
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      PrintMissingValue("texture_host", a.c_str(), expected);
      Usage();
      return 2;
    }
    ++i;
    // The number switches take whole numbers only.
    int32_t* number = a == "--end"        ? &o.end
                      : a == "--start"    ? &o.start
                      : a == "--duration" ? &o.duration
                      : a == "--filter"   ? &o.filter
                      : a == "--time"     ? &time
                                          : nullptr;
    if (number) {
      int64_t parsed = 0;
      if (!ParseWholeNumber(v, INT32_MIN, INT32_MAX, &parsed)) return refuse(a.c_str(), v, expected);
      *number = int32_t(parsed);
      if (a != "--time") {
        o.haveSettings = true;
      } else {
        if (!timeRendered)
          return unpaired(("--time " + PrintableText(timeText) + " has no --out after it to write its image").c_str());
        timeText = v, timeRendered = false;
      }
      continue;
    }
    if (names && a != "--project" && !*v) {
      PrintEmptyFileOption("texture_host", a.c_str());
      Usage();
      return 2;
    }
    // A word that reads as an option is never taken for a file name.
    if (names && IsOptionLike(v)) return refuse(a.c_str(), v, "a file name, not an option");
    if (a == "--plugin") {
      o.plugin = v;
    } else if (a == "--root") {
      host.root = v;
      if (host.root.back() != '/') host.root += '/';
    } else if (a == "--project") {
      o.project = v, o.haveSettings = true;
    } else if (sized) {
      const bool custom = a == "--custom";
      if (!ParseSizeArgument(v, kMostSide, custom ? &o.customWidth : &o.width, custom ? &o.customHeight : &o.height))
        return refuse(a.c_str(), v, expected);
      if (custom) o.customSize = 1, o.haveSettings = true;
    } else if (a == "--out") {
      if (!timeText)
        return unpaired(
            ("--out " + PrintableText(v) + " has no --time before it to say the host time to render").c_str());
      o.renders.push_back({time, v});
      timeRendered = true;
    } else if (a == "--save") {
      o.save = v;
    } else {
      o.load = v;
    }
  }
  if (!timeRendered)
    return unpaired(("--time " + PrintableText(timeText) + " has no --out after it to write its image").c_str());

  // The host's own lines go to standard error when an output is standard
  // output, by whatever name: that output holds the image or the scene alone.
  bool outputIsStandard = OutputFile::ReachesStandardOutput(o.save);
  for (const auto& render : o.renders)
    outputIsStandard = outputIsStandard || OutputFile::ReachesStandardOutput(render.second);
  FILE* const say = outputIsStandard ? stderr : stdout;

  SetCOREInterface(&host);
  void* lib = dlopen(o.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "texture_host: %s\n", PrintableText(dlerror()).c_str());
    return 1;
  }
  auto description = reinterpret_cast<LibDescriptionProc>(dlsym(lib, "LibDescription"));
  auto count = reinterpret_cast<LibNumberClassesProc>(dlsym(lib, "LibNumberClasses"));
  auto classDesc = reinterpret_cast<LibClassDescProc>(dlsym(lib, "LibClassDesc"));
  auto version = reinterpret_cast<LibVersionProc>(dlsym(lib, "LibVersion"));
  if (!description || !count || !classDesc || !version || version() != HEXAFORM_SDK_VERSION) {
    std::fprintf(stderr, "texture_host: %s is not a plug-in library of this host\n", PrintableText(o.plugin).c_str());
    return 1;
  }
  std::fprintf(say, "library: %s\n", PrintableText(description()).c_str());
  // The plug-in registers its classes in the registry file as it is
  // loaded. The file stays whole when that cannot be stored; the user hears
  // why, and the host goes on.
  std::string registryFile, registryCause;
  if (RegTakeWriteFailureW32(&registryFile, &registryCause))
    std::fprintf(stderr, "texture_host: warning: cannot register the texture's classes in %s: %s\n",
                 PrintableText(registryFile).c_str(), PrintableText(registryCause).c_str());

  int status = 0;
  std::vector<Texmap*> textures;
  // A texture without its project or its engine shows only its
  // placeholder: then nothing is written. A project is judged before the
  // texture opens it.
  bool placeholder = false;
  auto unusableProjects = [&](const std::vector<std::string>& projects) {
    for (const std::string& project : projects) {
      const std::string why = UnusableProject(project);
      if (!why.empty()) PrintPlaceholder("the project " + project + " " + why), placeholder = true;
    }
    return placeholder;
  };
  if (!o.load.empty()) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadFile(o.load, &bytes, &why))
      ;
    else if (bytes.empty())
      why = "the file is empty";
    else if (unusableProjects(SceneProjects(bytes)))
      ;
    else if (!LoadScene(bytes, count, classDesc, &textures))
      why = "it is damaged, or holds an object of a class the library does not have";
    else if (textures.empty())
      why = "it holds no texture map";
    if (!why.empty()) {
      std::fprintf(stderr, "texture_host: cannot load scene %s: %s\n", PrintableText(o.load).c_str(), why.c_str());
      status = 1;
    }
  } else {
    ClassDesc* cd = count() > 0 ? classDesc(0) : nullptr;
    if (!cd || cd->SuperClassID() != TEXMAP_CLASS_ID) {
      std::fprintf(stderr, "texture_host: the library has no texture map\n");
      return 1;
    }
    std::fprintf(say, "class: %s\n", PrintableText(cd->ClassName()).c_str());
    Texmap* tex = static_cast<Texmap*>(cd->Create(false));
    textures.push_back(tex);
    std::vector<std::string> projects;
    if (!o.project.empty()) projects.push_back(o.project);
    if (o.haveSettings && !unusableProjects(projects)) {
      std::vector<uint8_t> settings = SettingsScene(o);
      SceneReader reader(settings.data(), settings.size());
      if (tex->Load(&reader) == IO_OK)
        reader.RunPostLoadCallbacks();
      else
        status = 1;
    }
  }

  // Creating a texture bound the engine, or tried to; only a bound engine
  // loads the projects.
  if (!placeholder && !textures.empty()) {
    const std::string engine = MissingEngine(lib, host.root);
    if (!engine.empty()) {
      PrintPlaceholder(engine);
      placeholder = true;
    }
  }
  // A texture with no project that is to be shaded has only its
  // placeholder, unless the live link gives it the paint application's new
  // document: with --edit that is judged once Edit has run or failed.
  bool noProject = false;
  if (!placeholder)
    for (Texmap* tex : textures) {
      const std::vector<std::string> projects = SceneProjects(SaveScene({tex}));
      if (projects.empty() && !o.renders.empty() && tex == textures.front()) {
        noProject = true;
        if (!o.edit) {
          PrintPlaceholder("no project is named");
          placeholder = true;
        }
      }
      for (const std::string& project : projects) {
        const std::string why = EngineLoadFailure(lib, project);
        if (!why.empty()) {
          PrintPlaceholder("the project " + project + " cannot be loaded: " + why);
          placeholder = true;
        }
      }
    }
  // The projects render without the effects they name that are not
  // installed, or whose plug-in cannot be set up; the user hears which.
  if (!placeholder && !textures.empty()) EngineFiles().WarnOfLeftOutEffects();
  if (placeholder) status = 1;

  // Nothing is written over a file the host reads, by any name.
  const bool refused = !placeholder && OutputIsInput(o, textures);
  if (refused) status = 2;

  // The live link, painting and the layout, through the rollup as a user
  // would work it.
  EditorParams params(&host);
  ParamDlg* rollup = nullptr;
  HWND page = nullptr;
  HWND viewWindow = nullptr;
  // Whether the texture with no project shows only its placeholder: it has
  // neither a live link nor a project the link saved for it. Said once.
  auto placeholderWithoutProject = [&]() {
    if (!noProject || placeholder || refused) return placeholder;
    ICustButton* edit = page ? GetICustButton(GetDlgItem(page, kEditButton)) : nullptr;
    if ((edit && edit->IsChecked()) || !SceneProjects(SaveScene({textures.front()})).empty()) return false;
    PrintPlaceholder("no project is named");
    placeholder = true;
    status = 1;
    return true;
  };
  if (o.edit && !textures.empty() && !refused && !placeholder) {
    rollup = textures.front()->CreateParamDlg(nullptr, &params);
    page = rollup ? GetParent(GetDlgItem(FindRollupPage(), kEditButton)) : nullptr;
    if (!page) {
      std::fprintf(stderr, "texture_host: the texture has no rollup\n");
      status = 1;
    } else {
      const size_t boxesBefore = MessageBoxesW32().size();
      HxClickButton(GetDlgItem(page, kEditButton));
      ICustButton* edit = GetICustButton(GetDlgItem(page, kEditButton));
      bool live = edit && edit->IsChecked();
      std::fprintf(say, "edit: %s\n", live ? "live" : "not connected");
      if (!live) {
        status = 1;
        std::string folder;
        std::string refusal = ComRuntimeFolderRefusalW32(&folder);
        if (!refusal.empty()) {
          std::fprintf(stderr, "texture_host: the live link cannot start: the COM folder %s %s\n",
                       PrintableText(folder).c_str(), refusal.c_str());
        } else {
          // What COM knows of the failure, else what the texture told the
          // user.
          std::string cause = ComLastFailureW32();
          if (cause.empty() && boxesBefore < MessageBoxesW32().size()) cause = MessageBoxesW32().back().second;
          if (cause.empty()) cause = "the paint application gave no document";
          std::fprintf(stderr, "texture_host: the live link did not start: %s\n", PrintableText(cause).c_str());
        }
      }
      // A plane over the world square [0, 1]^2, selected, in a 640 x 480
      // viewport; its texture coordinates are its position.
      viewWindow = CreateWindowW32("Viewport", "", nullptr, 1);
      HxViewport* vp = host.AddViewport(new HxViewport(viewWindow, 640, 480, 0.0f, 0.0f, 1.0f, 1.0f));
      auto* plane = new TriObject();
      BuildPlaneMesh(plane->mesh, 0.0f, 0.0f, 1.0f, 1.0f, 8, 8);
      host.selection.push_back(host.AddNode(new HxNode(plane)));
      if (live && o.paint) {
        HxClickButton(GetDlgItem(page, kPaintButton));
        int strokes = 0;
        // Small steps: each stays on its face or moves to a neighbour.
        strokes += host.Mouse(viewWindow, MOUSE_POINT, 0, MOUSE_LBUTTON, vp->ScreenOf(Point3(0.2f, 0.45f, 0.0f)));
        for (int step = 1; step < 5; ++step)
          strokes += host.Mouse(viewWindow, MOUSE_MOVE, 0, MOUSE_LBUTTON,
                                vp->ScreenOf(Point3(0.2f + 0.02f * float(step), 0.45f, 0.0f)));
        strokes += host.Mouse(viewWindow, MOUSE_POINT, 1, 0, vp->ScreenOf(Point3(0.3f, 0.45f, 0.0f)));
        std::fprintf(say, "paint: %d mouse events\n", strokes);
        host.SetStdCommandMode(CID_OBJSELECT);
      }
      if (live && o.layout) {
        HxClickButton(GetDlgItem(page, kUnwrapButton));
        ICustButton* unwrap = GetICustButton(GetDlgItem(page, kUnwrapButton));
        std::fprintf(say, "layout: %s\n", unwrap && unwrap->IsChecked() ? "sent" : "not sent");
        if (!unwrap || !unwrap->IsChecked()) status = 1;
      }
    }
  }

  for (const auto& render : o.renders) {
    if (textures.empty() || refused || placeholder) break;
    ServeArrivedCalls();
    // Judged before each image: the link may have ended meanwhile.
    if (placeholderWithoutProject()) break;
    host.time = render.first;
    Texmap* tex = textures.front();
    Interval valid = FOREVER();
    tex->Update(render.first, valid);
    // The size of the map unless asked otherwise: a handle maker sees it.
    int w = o.width, h = o.height;
    if (!w) {
      struct SizeMaker : TexHandleMaker {
        TexHandle* CreateHandle(Bitmap* bm, int, int) override {
          if (bm) width = bm->Width(), height = bm->Height();
          return nullptr;
        }
        int width = 1, height = 1;
      } maker;
      tex->GetActiveTexHandle(render.first, maker);
      tex->ActivateTexDisplay(false);
      w = maker.width, h = maker.height;
    }
    if (!Render(tex, w, h, render.second)) {
      status = 1;
      continue;
    }
    std::fprintf(say, "rendered %s at %d: %dx%d, valid %d..%d\n", PrintableText(render.second).c_str(), render.first, w,
                 h, valid.Start(), valid.End());
  }

  ServeArrivedCalls();
  if (!refused && !placeholder && !o.save.empty() && !WriteOutput(o.save, SaveScene(textures))) status = 1;

  // Shutdown: the link ends as the user ends it, the rollup closes; then
  // the exit callbacks, then the scene's objects.
  ServeArrivedCalls();
  if (page) {
    ICustButton* edit = GetICustButton(GetDlgItem(page, kEditButton));
    if (edit && edit->IsChecked()) HxClickButton(GetDlgItem(page, kEditButton));
  }
  if (rollup) rollup->DeleteThis();
  if (viewWindow) DestroyWindow(viewWindow);
  std::vector<ExitCallback*> exits;
  exits.swap(host.exits);
  for (ExitCallback* cb : exits) cb->Exit(host.GetMAXHWnd());
  for (Texmap* tex : textures) tex->DeleteThis();
  SetCOREInterface(nullptr);
  return status;
}
