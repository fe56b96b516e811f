// Renders frames of a Velmora project (or of plain footage) through the
// engine's render API, as a host does, and writes them through a format
// module.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "format_module.h"
#include "render_api.h"
#include "zevlib.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: vqrender [options] <project-or-footage> <output>\n"
               "Renders frames through the engine and writes them through a format module.\n"
               "The output's extension picks the format module that writes it (.tga, .gif, .rla, ...).\n"
               "With more than one frame the output names are numbered (out.tga -> out0000.tga, ...),\n"
               "unless the format holds an animation (GIF): then every frame goes into the one file.\n"
               "  --size WxH       output size in pixels (default: the document's size)\n"
               "  --time SECONDS   render the frame at this time (default 0)\n"
               "  --to SECONDS     render every frame from --time up to this time\n"
               "  --fps RATE       frames per second of the range (default: the document's rate)\n"
               "  --draft          draft quality\n"
               "  --format NAME    format module to write with (default: the one the extension names)\n"
               "  --options N      module option word (Targa: 0 uncompressed, 1 run-length encoded)\n"
               "  --alpha          store the alpha channel\n"
               "  --help           show this text\n");
}

bool ParseDouble(const char* s, double* out) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  if (!*s || *end || errno || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseSize(const char* s, int* w, int* h) {
  char* end = nullptr;
  long a = std::strtol(s, &end, 10);
  if (end == s || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  long b = std::strtol(rest, &end, 10);
  if (end == rest || *end || a < 1 || b < 1 || a > 32768 || b > 32768) return false;
  *w = int(a);
  *h = int(b);
  return true;
}

struct Options {
  const char* input = nullptr;
  const char* output = nullptr;
  const char* format = nullptr;
  int width = 0, height = 0;
  double from = 0, to = 0, fps = 0;
  bool range = false, draft = false, alpha = false, haveOptions = false;
  int32_t moduleOptions = 0;
};

// 0 ok, 1 help shown, 2 bad arguments.
int ParseArguments(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto need = [&](bool ok) {
      if (!ok) std::fprintf(stderr, "vqrender: bad or missing value for %s\n", a.c_str());
      return ok;
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 1;
    } else if (a == "--size") {
      if (!need(value && ParseSize(value, &o->width, &o->height))) return 2;
      ++i;
    } else if (a == "--time") {
      if (!need(value && ParseDouble(value, &o->from))) return 2;
      ++i;
    } else if (a == "--to") {
      if (!need(value && ParseDouble(value, &o->to))) return 2;
      o->range = true;
      ++i;
    } else if (a == "--fps") {
      if (!need(value && ParseDouble(value, &o->fps) && o->fps > 0 && o->fps <= 1000)) return 2;
      ++i;
    } else if (a == "--format") {
      if (!need(value != nullptr)) return 2;
      o->format = argv[++i];
    } else if (a == "--options") {
      double v;
      if (!need(value && ParseDouble(value, &v) && v == std::floor(v) && std::fabs(v) < 2147483647.0)) return 2;
      o->moduleOptions = int32_t(v);
      o->haveOptions = true;
      ++i;
    } else if (a == "--draft") {
      o->draft = true;
    } else if (a == "--alpha") {
      o->alpha = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "vqrender: unknown option %s\n", a.c_str());
      return 2;
    } else if (!o->input) {
      o->input = argv[i];
    } else if (!o->output) {
      o->output = argv[i];
    } else {
      std::fprintf(stderr, "vqrender: too many arguments\n");
      return 2;
    }
  }
  if (!o->input || !o->output) {
    std::fprintf(stderr, "vqrender: an input and an output are needed\n");
    return 2;
  }
  return 0;
}

// Frames beyond this many bytes are refused by the engine (its bitmaps
// count bytes in 32 bits).
constexpr int64_t kMaxFrameBytes = INT32_MAX;

bool FrameSizeAllowed(int width, int height) {
  int64_t bytes = int64_t(width) * height * 4;
  if (bytes <= kMaxFrameBytes) return true;
  std::fprintf(stderr, "vqrender: a %dx%d frame needs %lld bytes, beyond the engine's limit of %lld bytes\n", width,
               height, static_cast<long long>(bytes), static_cast<long long>(kMaxFrameBytes));
  return false;
}

// The module named by --format, or the one whose extension list holds the
// output's extension. Null (with the reason printed) when none can write.
FormatModuleDesc* ChooseModule(const Options& o) {
  if (o.format) {
    FormatModuleDesc* module = FindFormatModuleZev(o.format);
    if (!module || !module->WriteFrame) {
      std::fprintf(stderr, "vqrender: no format module named %s can write\n", o.format);
      return nullptr;
    }
    return module;
  }
  uint32_t extension = ExtensionCodeOfNameZev(o.output);
  ZevEnvironment* env = GetEnvironmentZev();
  if (extension && env) {
    for (Node* n = env->formatModules.head; n->succ; n = n->succ) {
      auto* module = reinterpret_cast<FormatModuleDesc*>(n);
      if (!module->WriteFrame) continue;
      for (int32_t i = 0; i < module->ExtensionCount; ++i)
        if (module->Extensions[i] == extension) return module;
    }
  }
  const char* dot = std::strrchr(o.output, '.');
  const char* slash = std::strrchr(o.output, '/');
  if (dot && (!slash || dot > slash))
    std::fprintf(stderr, "vqrender: no format module writes %s files; name one with --format\n", dot);
  else
    std::fprintf(stderr, "vqrender: %s has no extension to choose a format by; name one with --format\n", o.output);
  return nullptr;
}

// Why a regular file did not load: a project (it starts with the project
// magic) whose reading failed, or footage the clip layer could not open.
std::string LoadFailure(const char* path, int32_t error) {
  char magic[4] = {};
  if (FILE* f = std::fopen(path, "rb")) {
    if (std::fread(magic, 1, 4, f) != 4) magic[0] = 0;
    std::fclose(f);
  }
  if (std::memcmp(magic, "KROB", 4) == 0)
    return error == ZEV_ERR_MEMORY ? "out of memory while reading the project"
                                   : "the project could not be read (damaged, of an unknown version, or naming "
                                     "footage that cannot be opened)";
  switch (error) {
    // The clip opened, and the document of its size could not be made.
    case ZEV_ERR_NONE: return "out of memory for a document of its size";
    case ZEV_ERR_MEMORY: return "out of memory";
    case ZEV_ERR_NOT_FOUND: return "the file went away";
    case ZEV_ERR_REFUSED: return "the format module for its extension could not read it";
    default: return "not a project, and no format module knows the file";
  }
}

// True when the input is a regular file; else prints why not. Checked
// before anything opens it, so that a FIFO cannot block the tool.
bool InputUsable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    std::fprintf(stderr, "vqrender: cannot load %s: %s\n", path, std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "vqrender: cannot load %s: %s\n", path,
                 S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file");
    return false;
  }
  return true;
}

// The file that frame f of the output goes to.
std::string OutputName(const Options& o, const ZevClip* clip, int frame) {
  if (!(clip->flags & ZEV_CLIP_SEQUENCE)) return o.output;
  char name[4200];
  return SequenceNumber_to_Name(o.output, clip->sequenceFirst + frame, name, sizeof name) ? name : "";
}

const char* Reason(int error) { return error ? std::strerror(error) : "the format module refused the frame"; }

int Render(const Options& o) {
  if (o.width && !FrameSizeAllowed(o.width, o.height)) return 2;
  FormatModuleDesc* module = ChooseModule(o);
  if (!module) return 2;
  const char* moduleName = module->node.name ? module->node.name : "?";
  if (!InputUsable(o.input)) return 1;

  std::string input = o.input;
  if (ZevEnvironment* env = GetEnvironmentZev()) env->error = -1;
  void* project = VQ_LoadProject(&input[0]);
  if (!project) {
    ZevEnvironment* env = GetEnvironmentZev();
    std::string why = LoadFailure(o.input, env ? env->error : -1);
    std::fprintf(stderr, "vqrender: cannot load %s: %s\n", o.input, why.c_str());
    return 1;
  }
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  int width = o.width ? o.width : info.width, height = o.height ? o.height : info.height;
  if (width < 1 || height < 1 || !FrameSizeAllowed(width, height)) {
    if (width < 1 || height < 1) std::fprintf(stderr, "vqrender: %s has no size to render at\n", o.input);
    VQ_FreeDocument(project);
    return 2;
  }
  double fps = o.fps > 0 ? o.fps : info.framesPerSecond;
  int frames = 1;
  if (o.range) {
    if (o.to < o.from) {
      std::fprintf(stderr, "vqrender: --to lies before --time\n");
      VQ_FreeDocument(project);
      return 2;
    }
    if (!(fps > 0)) fps = 30.0;
    double count = std::floor((o.to - o.from) * fps + 1e-9) + 1;
    if (count > 1000000) {
      std::fprintf(stderr, "vqrender: the range holds too many frames\n");
      VQ_FreeDocument(project);
      return 2;
    }
    frames = int(count);
  }

  size_t bytes = size_t(width) * size_t(height) * 4;
  auto* pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!pixels) {
    std::fprintf(stderr, "vqrender: out of memory for a %dx%d frame (%zu bytes)\n", width, height, bytes);
    VQ_FreeDocument(project);
    return 1;
  }
  ZevClip* out = CreateClipZev(o.output, module);
  int status = 1;
  if (!out) {
    std::fprintf(stderr, "vqrender: cannot create %s: out of memory\n", o.output);
  } else {
    out->alphaMode = o.alpha ? 2 : 0;
    out->frameRate = out->ownRate = fps > 0 ? fps : 30.0;
    // Several frames go to numbered files, unless the module writes an
    // animation into one file.
    const bool oneFile = module->Capabilities && (module->Capabilities(module) & FORMAT_CAP_MANY_FRAMES);
    if (frames > 1 && !oneFile) out->flags |= ZEV_CLIP_SEQUENCE;
    if (o.haveOptions) SetClipOptionBytesZev(out, &o.moduleOptions, sizeof o.moduleOptions);
    VQBitmapDesc desc{width, height, 32, width * 4, pixels};
    ZevBitmap frame{};
    frame.width = width;
    frame.height = height;
    frame.depth = 32;
    frame.rowBytes = width * 4;
    frame.pixelStep = 4;
    frame.data = pixels;
    frame.byteSize = int32_t(bytes);
    // Progress is an updating line on a terminal and nothing in a log.
    const bool progress = frames > 1 && isatty(STDERR_FILENO);
    errno = 0;
    bool begun = BeginClipWriteZev(out) != 0;
    bool ok = begun;
    if (!ok) std::fprintf(stderr, "vqrender: the %s module cannot write %s: %s\n", moduleName, o.output, Reason(errno));
    int attempted = 0;
    // The engine's rendering alone is timed, not the writing.
    std::chrono::steady_clock::duration rendering{};
    for (int f = 0; ok && f < frames; ++f) {
      double seconds = o.from + (frames > 1 ? f / fps : 0.0);
      const auto started = std::chrono::steady_clock::now();
      const long rendered = VQ_GetFrame(project, seconds, &desc, o.draft ? VQ_QUALITY_DRAFT : VQ_QUALITY_FULL);
      rendering += std::chrono::steady_clock::now() - started;
      if (!rendered) {
        std::fprintf(stderr, "%svqrender: rendering the frame at %g s failed (out of memory, or the project could not "
                     "be drawn)\n", progress ? "\n" : "", seconds);
        ok = false;
        break;
      }
      attempted = f + 1;
      errno = 0;
      if (!WriteClipFrameZev(out, &frame, f)) {
        int error = errno;
        std::fprintf(stderr, "%svqrender: writing frame %d to %s failed: %s\n", progress ? "\n" : "", f,
                     OutputName(o, out, f).c_str(), Reason(error));
        ok = false;
      }
      if (progress) std::fprintf(stderr, "\rframe %d of %d", f + 1, frames);
    }
    if (progress) std::fprintf(stderr, "\n");
    if (begun) {
      errno = 0;
      bool closed = EndClipWriteZev(out) != 0;
      if (!closed && ok) {
        int error = errno;
        std::fprintf(stderr, "vqrender: writing %s failed: %s\n", o.output,
                     error ? std::strerror(error) : "the format module wrote no file");
      }
      ok = ok && closed;
    }
    if (ok) {
      const double msPerFrame = std::chrono::duration<double, std::milli>(rendering).count() / frames;
      std::printf("%s: %s %dx%d, %d frame(s) rendered at %dx%d in %.1f ms a frame and written as %s to %s\n", o.input,
                  info.name, info.width, info.height, frames, width, height, msPerFrame, moduleName, o.output);
      status = 0;
    } else if (begun) {
      // Nothing half written stays behind: the one file, or every numbered
      // file this run wrote.
      if (out->flags & ZEV_CLIP_SEQUENCE) {
        for (int f = 0; f < attempted; ++f) {
          std::string name = OutputName(o, out, f);
          if (!name.empty()) unlink(name.c_str());
        }
      } else {
        unlink(o.output);
      }
    }
  }
  FreeClipZev(out);
  std::free(pixels);
  VQ_FreeDocument(project);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int parsed = ParseArguments(argc, argv, &o);
  if (parsed == 1) return 0;
  if (parsed == 2) {
    Usage(stderr);
    return 2;
  }
  if (!VQ_Initialize()) {
    std::fprintf(stderr, "vqrender: the engine did not start\n");
    return 1;
  }
  int status = 1;
  try {
    status = Render(o);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vqrender: out of memory\n");
    status = 1;
  }
  VQ_Cleanup();
  return status;
}
