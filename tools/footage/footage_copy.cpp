// Opens footage through the clip layer and writes its frames through a
// format module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format_module.h"
#include "arguments.h"
#include "printable_text.h"
#include "read_files.h"
#include "zevlib.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: footage_copy [options] <input> <output>\n"
               "Reads every frame of the input footage and writes it through a format module.\n"
               "  --format NAME   format module to write with (default: Targa)\n"
               "  --options N     module option word (Targa: 0 uncompressed, 1 run-length encoded)\n"
               "  --alpha         store the alpha channel\n"
               "  --help          show this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* format = "Targa";
  const char* input = nullptr;
  const char* output = nullptr;
  bool alpha = false, haveOptions = false;
  int32_t options = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--format" || a == "--options") {
      const char* value = i + 1 < argc ? argv[++i] : nullptr;
      int64_t number = 0;
      if (a == "--format" && value && *value) {
        format = value;
      } else if (a == "--options" && ParseWholeNumber(value, INT32_MIN, INT32_MAX, &number)) {
        options = int32_t(number);
        haveOptions = true;
      } else {
        std::fprintf(stderr, "footage_copy: bad or missing value for %s: %s\n", a.c_str(),
                     a == "--format" ? "the name of a format module" : "a whole number");
        Usage(stderr);
        return 2;
      }
    } else if (a == "--alpha") {
      alpha = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "footage_copy: unknown option %s\n", PrintableText(a).c_str());
      Usage(stderr);
      return 2;
    } else if (!input) {
      input = argv[i];
    } else if (!output) {
      output = argv[i];
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (!input || !output || !*input || !*output) {
    if (input && output) std::fprintf(stderr, "footage_copy: the %s is an empty name\n", *input ? "output" : "input");
    Usage(stderr);
    return 2;
  }

  // The copy never replaces the footage it reads, by any name.
  ReadFiles read;
  read.Add(input, "the footage being copied");
  if (read.Refuses("footage_copy", output)) return 2;

  ZevEnvironment* env = InitZev(nullptr, nullptr, nullptr, nullptr);
  if (!env) {
    std::fprintf(stderr, "footage_copy: the platform library did not start\n");
    return 1;
  }
  InitFormatModulesZev(nullptr);
  int status = 1;
  ZevFileSpec* spec = MakeFileSpecZev(input);
  ZevClip* in = OpenClipZev(spec, 0);
  FormatModuleDesc* module = FindFormatModuleZev(format);
  ZevClip* out = module ? CreateClipZev(output, module) : nullptr;
  ZevBitmap* frame = in ? AllocBitmapZev(in->width, in->height, 32) : nullptr;
  if (!in) {
    char refusal[512];
    LastRefusalZev(refusal, sizeof refusal);
    if (*refusal)
      std::fprintf(stderr, "footage_copy: cannot open %s: %s\n", PrintableText(input).c_str(),
                   PrintableText(refusal).c_str());
    else
      std::fprintf(stderr, "footage_copy: cannot open %s (error %d)\n", PrintableText(input).c_str(), env->error);
  } else if (!module) {
    std::fprintf(stderr, "footage_copy: no format module named %s\n", PrintableText(format).c_str());
  } else if (!out || !frame) {
    std::fprintf(stderr, "footage_copy: out of memory\n");
  } else {
    out->alphaMode = alpha ? 2 : 0;
    out->frameRate = out->ownRate = in->frameRate;
    if (haveOptions) SetClipOptionBytesZev(out, &options, sizeof options);
    bool ok = BeginClipWriteZev(out) != 0;
    for (int f = 0; ok && f < in->frameCount; ++f) {
      ZevClipTime t{double(f), in->frameRate};
      ok = GetFrameZev(in, frame, t, ZevClipTime{1.0, in->frameRate}) && WriteClipFrameZev(out, frame, f);
      if (in->frameCount > 1) std::fprintf(stderr, "\rframe %d of %d", f + 1, in->frameCount);
    }
    if (in->frameCount > 1) std::fprintf(stderr, "\n");
    ok = EndClipWriteZev(out) && ok;
    if (ok) {
      std::printf("%s: %dx%d, %d frame(s) written as %s to %s\n", PrintableText(input).c_str(), in->width, in->height,
                  in->frameCount, PrintableText(format).c_str(), PrintableText(output).c_str());
      status = 0;
    } else {
      std::fprintf(stderr, "footage_copy: writing %s failed\n", PrintableText(output).c_str());
    }
  }
  FreeBitmapZev(frame);
  FreeClipZev(out);
  FreeClipZev(in);
  FreeFileSpecZev(spec);
  CleanUpZev();
  return status;
}
