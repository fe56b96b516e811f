// Renders frames of a Velmora project (or of plain footage) through the
// engine's render API, as a host does, and writes them through a format
// module.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "arguments.h"
#include "document.h"
#include "effect_operator.h"
#include "effect_registry.h"
#include "engine_messages.h"
#include "format_module.h"
#include "frame_output.h"
#include "output_file.h"
#include "plugin_folder_check.h"
#include "printable_text.h"
#include "read_files.h"
#include "render_api.h"
#include "zevlib.h"

namespace {

// Names, paths and texts from files and from the command line are printed
// with their control characters escaped.
std::string P(const char* text) { return PrintableText(text); }
std::string P(const std::string& text) { return PrintableText(text); }

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: vqrender [options] <project-or-footage> <output>\n"
               "Renders frames through the engine and writes them through a format module.\n"
               "The output's extension picks the format module that writes it (.tga, .gif, .rla, ...).\n"
               "With more than one frame the output names are numbered, unless the format holds an\n"
               "animation (GIF): then every frame goes into the one file. The last run of digits in the\n"
               "name becomes the frame number (four frames to take3.tga are take0.tga ... take3.tga),\n"
               "else four digits go before the extension (out.tga -> out0000.tga, ...). Standard output,\n"
               "a FIFO or a device takes the frames whole, one after another.\n"
               "A name of an open descriptor (/dev/fd/N, /dev/stdout, ...) is written through it, never numbered;\n"
               "it has no extension, so --format names the module.\n"
               "  --size WxH       output size in pixels (default: the document's size)\n"
               "  --time SECONDS   render the frame at this time (default 0)\n"
               "  --to SECONDS     render every frame from --time up to this time\n"
               "  --fps RATE       frames per second of the range (default: the document's rate)\n"
               "  --draft          draft quality\n"
               "  --format NAME    format module to write with (default: the one the extension names)\n"
               "  --options N      module option word (Targa: 0 uncompressed, 1 run-length encoded)\n"
               "  --alpha          store the alpha channel\n"
               "  --list-effects   list the effects the engine registered (category, name, kind, file)\n"
               "  --help           show this text\n");
}

struct Options {
  const char* input = nullptr;
  const char* output = nullptr;
  const char* format = nullptr;
  int width = 0, height = 0;
  double from = 0, to = 0, fps = 0;
  bool range = false, draft = false, alpha = false, haveOptions = false, listEffects = false;
  int32_t moduleOptions = 0;
};

// 0 ok, 1 help shown, 2 bad arguments (the refusal printed).
int ParseArguments(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The value of an option that takes one; null, with the refusal
    // printed, when the command line ends without it.
    auto valueOf = [&](const char* expected) -> const char* {
      if (i + 1 >= argc) {
        PrintMissingValue("vqrender", argv[i], expected);
        return nullptr;
      }
      return argv[++i];
    };
    auto bad = [&](const char* value, const char* expected) {
      PrintBadValue("vqrender", a.c_str(), value, expected);
      return 2;
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 1;
    } else if (a == "--size") {
      const char* expected = "WxH, each side from 1 to 32768 pixels";
      const char* value = valueOf(expected);
      if (!value) return 2;
      if (!ParseSizeArgument(value, 32768, &o->width, &o->height)) return bad(value, expected);
    } else if (a == "--time" || a == "--to") {
      const char* expected = "a number of seconds";
      const char* value = valueOf(expected);
      if (!value) return 2;
      if (!ParseDecimalNumber(value, DecimalSign::kNone, a == "--time" ? &o->from : &o->to))
        return bad(value, expected);
      if (a == "--to") o->range = true;
    } else if (a == "--fps") {
      const char* expected = "frames per second, more than 0 and at most 1000";
      const char* value = valueOf(expected);
      if (!value) return 2;
      if (!ParseDecimalNumber(value, DecimalSign::kNone, &o->fps) || !(o->fps > 0 && o->fps <= 1000))
        return bad(value, expected);
    } else if (a == "--format") {
      const char* expected = "the name of a format module (Targa, GIF, RLA, ...)";
      const char* value = valueOf(expected);
      if (!value) return 2;
      if (!*value || IsOptionLike(value)) return bad(value, expected);
      o->format = value;
    } else if (a == "--options") {
      const char* expected = "a whole number";
      const char* value = valueOf(expected);
      if (!value) return 2;
      int word = 0;
      if (!ParseWholeNumber(value, INT32_MIN, INT32_MAX, &word)) return bad(value, expected);
      o->moduleOptions = int32_t(word);
      o->haveOptions = true;
    } else if (a == "--draft") {
      o->draft = true;
    } else if (a == "--alpha") {
      o->alpha = true;
    } else if (a == "--list-effects") {
      o->listEffects = true;
    } else if (IsOptionLike(argv[i])) {
      // Also where a file name belongs: a file whose name starts with '-'
      // is given as ./-name.
      PrintUnknownOption("vqrender", argv[i]);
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
  if ((o->input && !*o->input) || (o->output && !*o->output)) {
    PrintEmptyName("vqrender", o->input && !*o->input ? "input" : "output");
    return 2;
  }
  if (o->listEffects && !o->input) return 0;
  if (!o->input || !o->output) {
    std::fprintf(stderr, "vqrender: an input and an output are needed\n");
    return 2;
  }
  return 0;
}

bool FrameSizeAllowed(int width, int height) {
  std::string refusal = FrameSizeRefusal(width, height);
  if (!refusal.empty()) std::fprintf(stderr, "vqrender: %s\n", refusal.c_str());
  return refusal.empty();
}

// Seconds as a line shows them: to so many decimals, without trailing
// zeros (2, 1.967).
std::string SecondsText(double seconds, int decimals) {
  char text[512];  // the largest finite number, in full
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  std::string shown = text;
  while (shown.find('.') != std::string::npos && shown.back() == '0') shown.pop_back();
  if (shown.back() == '.') shown.pop_back();
  return shown == "-0" ? "0" : shown;
}

// Past the project's last frame the engine draws no footage, and soon no
// object either: the background alone. A render that reaches such a time
// (the frames come in order, so the last one says) is told so once; the
// frames are written as the engine makes them. A time a rounding error
// beyond the last frame is the last frame.
void WarnPastTheEnd(const VQDocumentInfo& info, double lastSeconds) {
  const double rate = info.framesPerSecond;
  if (info.frameCount < 1 || !(rate > 0)) return;
  if (!(lastSeconds * rate > info.frameCount - 1 + 1e-6)) return;
  // To the thousandth, or finer where that would show the two times alike.
  const double end = (info.frameCount - 1) / rate;
  int decimals = 3;
  while (decimals < 9 && SecondsText(lastSeconds, decimals) == SecondsText(end, decimals)) ++decimals;
  std::fprintf(stderr, "vqrender: warning: %s s is past the project's last frame (%s s)\n",
               SecondsText(lastSeconds, decimals).c_str(), SecondsText(end, decimals).c_str());
}

// True when the input is a regular file; else prints why not. Checked
// before anything opens it, so that a FIFO cannot block the tool.
bool InputUsable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    std::fprintf(stderr, "vqrender: cannot load %s: %s\n", P(path).c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "vqrender: cannot load %s: %s\n", P(path).c_str(),
                 S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file");
    return false;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    std::fprintf(stderr, "vqrender: cannot load %s: %s\n", P(path).c_str(), std::strerror(errno));
    return false;
  }
  close(fd);
  return true;
}

// Every file the render reads: the input, and for a project the footage
// of its document and the documents it reopened for its clone sources.
ReadFiles FilesRead(const Options& o, void* project) {
  ReadFiles read;
  auto* loaded = static_cast<LoadedProject*>(project);
  const bool isProject = loaded->main && loaded->main->spec;
  read.Add(o.input, isProject ? "the project being rendered" : "the footage being rendered");
  LoadedProject_ForEachReadFile(
      loaded,
      [](const char* path, int mainDocument, void* context) {
        static_cast<ReadFiles*>(context)->Add(
            path, mainDocument ? "footage the project reads"
                               : "footage of a document the project reopens for its clone sources");
      },
      &read);
  return read;
}

int Render(const Options& o) {
  if (o.width && !FrameSizeAllowed(o.width, o.height)) return 2;
  FormatModuleDesc* module = ChooseFormatModule("vqrender", o.format, o.output);
  if (!module) return 2;
  const char* moduleName = module->node.name ? module->node.name : "?";
  if (!InputUsable(o.input)) return 1;

  std::string input = o.input;
  if (ZevEnvironment* env = GetEnvironmentZev()) env->error = -1;
  ClearRefusalZev();
  EffectOperator_TakeMissing();
  void* project = VQ_LoadProject(&input[0]);
  if (!project) {
    ZevEnvironment* env = GetEnvironmentZev();
    std::string why = LoadFailure(o.input, env ? env->error : -1);
    std::fprintf(stderr, "vqrender: cannot load %s: %s\n", P(o.input).c_str(), P(why).c_str());
    return 1;
  }
  // The project renders without the effects it names that are not
  // installed, or whose plug-in cannot be set up; the user hears which.
  PrintLeftOutEffects("vqrender", EffectOperator_TakeMissing(), EffectRegistry_SkippedFiles(),
                      EffectOperator_TakeUnusable());
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  int width = o.width ? o.width : info.width, height = o.height ? o.height : info.height;
  if (width < 1 || height < 1 || !FrameSizeAllowed(width, height)) {
    if (width < 1 || height < 1) std::fprintf(stderr, "vqrender: %s has no size to render at\n", P(o.input).c_str());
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

  // Several frames go to numbered files, unless the module writes an
  // animation into one file, or the output is a stream. Nothing is written
  // over a file the render reads, by any name: every name is checked
  // before the first frame.
  FrameClipSettings settings;
  settings.alphaMode = o.alpha ? 2 : 0;
  settings.rate = fps > 0 ? fps : 30.0;
  settings.haveOptions = o.haveOptions;
  settings.options = o.moduleOptions;
  FrameOutput output("vqrender", o.output, module, frames, settings);
  if (!output.Check(FilesRead(o, project))) {
    VQ_FreeDocument(project);
    return 2;
  }
  WarnPastTheEnd(info, o.from + (frames > 1 ? (frames - 1) / fps : 0.0));

  size_t bytes = size_t(width) * size_t(height) * 4;
  auto* pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!pixels) {
    std::fprintf(stderr, "vqrender: out of memory for a %dx%d frame (%zu bytes)\n", width, height, bytes);
    VQ_FreeDocument(project);
    return 1;
  }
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
  const char* lead = progress ? "\n" : "";
  output.SetLead(lead);
  bool ok = true;
  // The engine's rendering alone is timed, not the writing.
  std::chrono::steady_clock::duration rendering{};
  std::set<std::string> failedEffects;
  EffectOperator_TakeRunFailures();
  for (int f = 0; ok && f < frames; ++f) {
    if (!output.Start(f)) {
      ok = false;
      break;
    }
    double seconds = o.from + (frames > 1 ? f / fps : 0.0);
    const auto started = std::chrono::steady_clock::now();
    const long rendered = VQ_GetFrame(project, seconds, &desc, o.draft ? VQ_QUALITY_DRAFT : VQ_QUALITY_FULL);
    rendering += std::chrono::steady_clock::now() - started;
    // The engine renders on without a plug-in that failed; the user hears
    // of each such effect once.
    for (const UnusableEffect& effect : EffectOperator_TakeRunFailures())
      if (failedEffects.insert(effect.effect).second)
        std::fprintf(stderr, "%svqrender: warning: the effect %s%s%s failed while rendering the frame at %g s: %s\n",
                     lead, P(effect.effect).c_str(), effect.file.empty() ? "" : " in ", P(effect.file).c_str(), seconds,
                     P(effect.why).c_str());
    if (!rendered) {
      std::fprintf(stderr, "%svqrender: rendering the frame at %g s failed (out of memory, or the project could not "
                   "be drawn)\n", lead, seconds);
      ok = false;
      break;
    }
    if (!output.Write(f, frame)) {
      ok = false;
      break;
    }
    if (progress) std::fprintf(stderr, "\rframe %d of %d", f + 1, frames);
  }
  if (progress) std::fprintf(stderr, "\n");
  ok = ok && output.Finish();
  // The tool's own lines go to standard error: standard output may be the
  // image.
  if (ok) {
    const double msPerFrame = std::chrono::duration<double, std::milli>(rendering).count() / frames;
    std::fprintf(stderr, "%s: %s %dx%d, %d frame(s) rendered at %dx%d in %.1f ms a frame and written as %s to %s\n",
                 P(o.input).c_str(), P(info.name).c_str(), info.width, info.height, frames, width, height, msPerFrame,
                 P(moduleName).c_str(), output.Where().c_str());
  }
  std::free(pixels);
  VQ_FreeDocument(project);
  return ok ? 0 : 1;
}

// One line an effect of the registry, tab-separated: category, name, the
// kind of host that runs it, and its file.
void ListEffects() {
  List* registry = EffectRegistry_List();
  for (Node* n = registry->head; n->succ; n = n->succ) {
    auto* e = reinterpret_cast<const EffectEntry*>(n);
    const char* kind = e->kind == EFFECT_KIND_PS   ? "Photoshop filter"
                       : e->kind == EFFECT_KIND_AE ? "After Effects plug-in"
                       : e->builtIn                ? "built-in module"
                                                   : "effect module";
    const char* file = e->load.spec && e->load.spec->path ? e->load.spec->path : "-";
    std::printf("%s\t%s\t%s\t%s\n", P(e->category).c_str(), P(e->name).c_str(), kind, P(file).c_str());
  }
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
  // An output that names a closed or read-only descriptor is refused
  // before the engine starts, so that nothing is made.
  std::string why;
  if (o.output && !OutputFile::CheckDescriptor(o.output, false, &why)) {
    std::fprintf(stderr, "vqrender: cannot write %s: %s\n", P(o.output).c_str(), why.c_str());
    return 1;
  }
  if (!VQ_Initialize()) {
    std::fprintf(stderr, "vqrender: the engine did not start\n");
    return 1;
  }
  // A plug-in folder the engine could not scan, and registry lines no one
  // reads, leave effects out without a word from the engine.
  for (const std::string& warning : PluginFolderWarnings())
    std::fprintf(stderr, "vqrender: warning: %s\n", P(warning).c_str());
  int status = 1;
  try {
    if (o.listEffects) ListEffects();
    status = o.input ? Render(o) : 0;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vqrender: out of memory\n");
    status = 1;
  }
  VQ_Cleanup();
  return status;
}
