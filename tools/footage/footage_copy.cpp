// Opens footage through the clip layer and writes its frames through the
// format module the output's extension names (or --format names), as the
// render tool does: every frame, into one file for a format that holds an
// animation (GIF), else one numbered file a frame (out.tga -> out0000.tga,
// out0001.tga, ...), as the render tool names a range; a stream (standard
// output, a FIFO, a device) takes the frames whole, one after another.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arguments.h"
#include "clip_failure.h"
#include "format_module.h"
#include "frame_output.h"
#include "output_file.h"
#include "printable_text.h"
#include "read_files.h"
#include "zevlib.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: footage_copy [options] <input> <output>\n"
               "Reads every frame of the input footage and writes it through a format module.\n"
               "The output's extension picks the format module that writes it (.tga, .gif, .rla, ...).\n"
               "Several frames go to numbered files, unless the format holds an animation (GIF): then\n"
               "every frame goes into the one file. The last run of digits in the name becomes the\n"
               "frame number (four frames to take3.tga are take0.tga ... take3.tga), else four digits\n"
               "go before the extension (out.tga -> out0000.tga, ...). Standard output, a FIFO or a\n"
               "device takes the frames whole, one after another.\n"
               "A name of an open descriptor (/dev/fd/N, /dev/stdout, ...) is written through it, never numbered;\n"
               "it has no extension, so --format names the module.\n"
               "  --format NAME   format module to write with (default: the one the extension names)\n"
               "  --options N     module option word (Targa: 0 uncompressed, 1 run-length encoded)\n"
               "  --alpha         store the alpha channel\n"
               "  --help          show this text\n");
}

std::string P(const std::string& text) { return PrintableText(text); }

struct Options {
  const char* format = nullptr;  // null: the output's extension chooses
  const char* input = nullptr;
  const char* output = nullptr;
  bool alpha = false, haveOptions = false;
  int32_t moduleOptions = 0;
};

// 0 ok, 1 help shown, 2 bad arguments (said on standard error).
int ParseArguments(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 1;
    } else if (a == "--format") {
      const char* expected = "the name of a format module (Targa, GIF, RLA, ...)";
      if (i + 1 >= argc) {
        PrintMissingValue("footage_copy", "--format", expected);
        return 2;
      }
      const char* value = argv[++i];
      if (!*value || IsOptionLike(value)) {
        PrintBadValue("footage_copy", "--format", value, expected);
        return 2;
      }
      o->format = value;
    } else if (a == "--options") {
      const char* expected = "a whole number";
      if (i + 1 >= argc) {
        PrintMissingValue("footage_copy", "--options", expected);
        return 2;
      }
      int64_t number = 0;
      if (!ParseWholeNumber(argv[++i], INT32_MIN, INT32_MAX, &number)) {
        PrintBadValue("footage_copy", "--options", argv[i], expected);
        return 2;
      }
      o->moduleOptions = int32_t(number);
      o->haveOptions = true;
    } else if (a == "--alpha") {
      o->alpha = true;
    } else if (IsOptionLike(argv[i])) {
      PrintUnknownOption("footage_copy", argv[i]);
      return 2;
    } else if (!o->input) {
      o->input = argv[i];
    } else if (!o->output) {
      o->output = argv[i];
    } else {
      std::fprintf(stderr, "footage_copy: too many arguments\n");
      return 2;
    }
  }
  if (!o->input || !o->output) {
    std::fprintf(stderr, "footage_copy: an input and an output are needed\n");
    return 2;
  }
  if (!*o->input || !*o->output) {
    PrintEmptyName("footage_copy", *o->input ? "output" : "input");
    return 2;
  }
  return 0;
}

// Why the input did not open as footage. A project is no footage: the
// render tool reads it.
std::string OpenFailure(const char* path, int32_t error) {
  char magic[4] = {};
  if (error == ZEV_ERR_UNKNOWN_FORMAT) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      if (read(fd, magic, 4) != 4) magic[0] = 0;
      close(fd);
    }
  }
  if (std::memcmp(magic, "KROB", 4) == 0) return "it is a project, not footage (vqrender renders projects)";
  return ClipOpenFailure(path, error);
}

// Writes every frame of the open clip; the exit status.
int Copy(const Options& o, ZevClip* in, FormatModuleDesc* module) {
  const char* moduleName = module->node.name ? module->node.name : "?";
  const int frames = in->frameCount;
  if (frames < 1 || in->width < 1 || in->height < 1) {
    std::fprintf(stderr, "footage_copy: %s holds no frame to copy\n", P(o.input).c_str());
    return 1;
  }
  // Several frames go to numbered files, unless the module writes an
  // animation into one file, or the output is a stream. The copy never
  // replaces the footage it reads, by any name: every name is checked
  // before the first frame.
  FrameClipSettings settings;
  settings.alphaMode = o.alpha ? 2 : 0;
  settings.rate = in->frameRate;
  settings.haveOptions = o.haveOptions;
  settings.options = o.moduleOptions;
  FrameOutput output("footage_copy", o.output, module, frames, settings);
  ReadFiles read;
  read.Add(o.input, "the footage being copied");
  if (!output.Check(read)) return 2;

  ZevBitmap* frame = AllocBitmapZev(in->width, in->height, 32);
  if (!frame) {
    std::fprintf(stderr, "footage_copy: out of memory for a %dx%d frame\n", in->width, in->height);
    return 1;
  }
  // Progress is an updating line on a terminal and nothing in a log.
  const bool progress = frames > 1 && isatty(STDERR_FILENO);
  const char* lead = progress ? "\n" : "";
  output.SetLead(lead);
  bool ok = true;
  for (int f = 0; ok && f < frames; ++f) {
    ok = output.Start(f);
    if (ok && !GetFrameZev(in, frame, ZevClipTime{double(f), in->frameRate}, ZevClipTime{1.0, in->frameRate})) {
      std::fprintf(stderr, "%sfootage_copy: cannot read frame %d of %s\n", lead, f, P(o.input).c_str());
      ok = false;
    }
    ok = ok && output.Write(f, *frame);
    if (ok && progress) std::fprintf(stderr, "\rframe %d of %d", f + 1, frames);
  }
  if (progress) std::fprintf(stderr, "\n");
  FreeBitmapZev(frame);
  ok = ok && output.Finish();
  if (!ok) return 1;
  // Standard output may be the image: then the tool's line goes to
  // standard error.
  const std::string where = output.Where();
  std::fprintf(output.stream() || OutputFile::IsStream(o.output) ? stderr : stdout,
               "%s: %dx%d, %d frame(s) written as %s to %s\n", P(o.input).c_str(), in->width, in->height, frames,
               P(moduleName).c_str(), where.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = ParseArguments(argc, argv, &o);
  if (parsed == 1) return 0;
  if (parsed == 2) {
    Usage(stderr);
    return 2;
  }
  // An output that names a closed or read-only descriptor is refused
  // before anything is read, so that nothing is made.
  std::string why;
  if (!OutputFile::CheckDescriptor(o.output, false, &why)) {
    std::fprintf(stderr, "footage_copy: cannot write %s: %s\n", P(o.output).c_str(), why.c_str());
    return 1;
  }

  ZevEnvironment* env = InitZev(nullptr, nullptr, nullptr, nullptr);
  if (!env) {
    std::fprintf(stderr, "footage_copy: the platform library did not start\n");
    return 1;
  }
  InitFormatModulesZev(nullptr);
  int status = 1;
  FormatModuleDesc* module = ChooseFormatModule("footage_copy", o.format, o.output);
  ZevFileSpec* spec = nullptr;
  ZevClip* in = nullptr;
  if (!module) {
    status = 2;
  } else if (!(spec = MakeFileSpecZev(o.input))) {
    std::fprintf(stderr, "footage_copy: cannot open %s: out of memory\n", P(o.input).c_str());
  } else if (!(in = OpenClipZev(spec, 0))) {
    std::fprintf(stderr, "footage_copy: cannot open %s: %s\n", P(o.input).c_str(),
                 P(OpenFailure(o.input, env->error)).c_str());
  } else {
    status = Copy(o, in, module);
  }
  FreeClipZev(in);
  FreeFileSpecZev(spec);
  CleanUpZev();
  return status;
}
