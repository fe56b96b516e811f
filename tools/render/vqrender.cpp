// Renders frames of a Velmora project (or of plain footage) through the
// engine's render API, as a host does, and writes them through a format
// module.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
               "With more than one frame the output names are numbered (out.tga -> out0000.tga, ...),\n"
               "unless the format holds an animation (GIF): then every frame goes into the one file.\n"
               "  --size WxH       output size in pixels (default: the document's size)\n"
               "  --time SECONDS   render the frame at this time (default 0)\n"
               "  --to SECONDS     render every frame from --time up to this time\n"
               "  --fps RATE       frames per second of the range (default: the document's rate)\n"
               "  --draft          draft quality\n"
               "  --format NAME    format module to write with (default: Targa)\n"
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
  const char* format = "Targa";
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

int Render(const Options& o) {
  std::string input = o.input;
  void* project = VQ_LoadProject(&input[0]);
  if (!project) {
    std::fprintf(stderr, "vqrender: cannot load %s (not a project, and no format module opens it)\n", o.input);
    return 1;
  }
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  int width = o.width ? o.width : info.width, height = o.height ? o.height : info.height;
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

  FormatModuleDesc* module = FindFormatModuleZev(o.format);
  if (!module || !module->WriteFrame) {
    std::fprintf(stderr, "vqrender: no format module named %s can write\n", o.format);
    VQ_FreeDocument(project);
    return 1;
  }
  ZevClip* out = CreateClipZev(o.output, module);
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  int status = 1;
  if (!out) {
    std::fprintf(stderr, "vqrender: cannot create %s\n", o.output);
  } else {
    out->alphaMode = o.alpha ? 2 : 0;
    out->frameRate = out->ownRate = fps > 0 ? fps : 30.0;
    // Several frames go to numbered files, unless the module writes an
    // animation into one file.
    const bool oneFile = module->Capabilities && (module->Capabilities(module) & FORMAT_CAP_MANY_FRAMES);
    if (frames > 1 && !oneFile) out->flags |= ZEV_CLIP_SEQUENCE;
    if (o.haveOptions) SetClipOptionBytesZev(out, &o.moduleOptions, sizeof o.moduleOptions);
    VQBitmapDesc desc{width, height, 32, width * 4, pixels.data()};
    ZevBitmap frame{};
    frame.width = width;
    frame.height = height;
    frame.depth = 32;
    frame.rowBytes = width * 4;
    frame.pixelStep = 4;
    frame.data = pixels.data();
    frame.byteSize = int32_t(pixels.size());
    bool ok = BeginClipWriteZev(out) != 0;
    if (!ok) std::fprintf(stderr, "vqrender: the %s module cannot write %s\n", o.format, o.output);
    for (int f = 0; ok && f < frames; ++f) {
      double seconds = o.from + (frames > 1 ? f / fps : 0.0);
      if (!VQ_GetFrame(project, seconds, &desc, o.draft ? VQ_QUALITY_DRAFT : VQ_QUALITY_FULL)) {
        std::fprintf(stderr, "\nvqrender: rendering the frame at %g s failed\n", seconds);
        ok = false;
      } else if (!WriteClipFrameZev(out, &frame, f)) {
        std::fprintf(stderr, "\nvqrender: writing frame %d to %s failed\n", f, o.output);
        ok = false;
      }
      if (frames > 1) std::fprintf(stderr, "\rframe %d of %d", f + 1, frames);
    }
    if (frames > 1) std::fprintf(stderr, "\n");
    ok = EndClipWriteZev(out) && ok;
    // A module that writes its file when the clip closes cannot report a
    // failure then: the file must be there.
    struct stat written;
    if (ok && oneFile && (stat(o.output, &written) != 0 || written.st_size == 0)) {
      std::fprintf(stderr, "vqrender: writing %s failed\n", o.output);
      ok = false;
    }
    if (ok) {
      std::printf("%s: %s %dx%d, %d frame(s) rendered at %dx%d and written as %s to %s\n", o.input, info.name,
                  info.width, info.height, frames, width, height, o.format, o.output);
      status = 0;
    }
  }
  FreeClipZev(out);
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
  int status = Render(o);
  VQ_Cleanup();
  return status;
}
