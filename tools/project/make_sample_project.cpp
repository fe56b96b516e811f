// Writes a sample project over a footage file with the engine's own record
// writers: the header chunk (the given size as the project's and its
// output's, which a project with footage does not render at: its document
// takes the footage's size; 30 frames at 30 per second, a dark blue
// background), the footage reference (relative
// to the project's folder) and the output format (Targa, run-length
// encoded).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "output_file.h"
#include "printable_text.h"
#include "project_elements.h"
#include "project_file.h"
#include "read_files.h"
#include "zevlib.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: make_sample_project <out.vqp> <footage file> <width> <height>\n"
               "Writes a sample project over the footage, named relative to the project's folder.\n"
               "The width and height (each from 1 to 32768 pixels) are stored in the project as its\n"
               "size and its output size. They do not size a render: a project takes its footage's\n"
               "size, so vqrender renders it at the footage's size unless --size names another.\n"
               "  --help   show this text\n");
}

int32_t Fixed(double v) { return int32_t(v * 65536.0); }

bool WriteProject(ZevFileInfo* file, const char* footage, int width, int height) {
  ProjectHeader h{};
  h.major = PROJECT_NEWEST_MAJOR;
  h.minor = PROJECT_NEWEST_MINOR;
  h.optionsFlag = 1;
  h.width = width;
  h.height = height;
  h.frameCount = 30;
  h.newObjectLast = 29;
  h.background[2] = 0x4000;
  h.background[3] = 0xFFFF;
  h.footageEnd = 29;
  h.frameRate = h.footageRate = Fixed(30.0);
  h.alphaMode = 2;
  h.pixelAspect = Fixed(1.0);
  h.footageFrameCount = 1;
  h.outputLast = 29;
  h.outputAlphaMode = 2;
  h.outputPixelAspect = Fixed(1.0);
  h.outputWidth = width;
  h.outputHeight = height;
  h.footageLastFrame = 29;
  ProjectHeader_ToFile(&h);

  bool ok = File_PutRawLong(file, MakeTag("KROB")) && File_PutLong(file, 0);
  int64_t at = SeekFileZev(file, 0, 1) + 4;
  ok = ok && File_PutRawLong(file, MakeTag("DHDR")) && File_PutLong(file, 0) && WriteFileZev(file, &h, sizeof h) &&
       Chunk_End(file, at);
  ZevFileSpec spec{const_cast<char*>(footage)};
  at = SeekFileZev(file, 0, 1) + 4;
  ok = ok && File_PutRawLong(file, MakeTag("CLIP")) && File_PutLong(file, 0) && WriteFileSpecZev(file, &spec, 0) &&
       Chunk_End(file, at);
  const char module[] = "Targa";
  at = SeekFileZev(file, 0, 1) + 4;
  ok = ok && File_PutRawLong(file, MakeTag("OPFT")) && File_PutLong(file, 0) && File_PutLong(file, sizeof module) &&
       File_PutString(file, module) && File_PutLong(file, 4) && File_PutLong(file, 1) && File_PutLong(file, 0) &&
       Chunk_End(file, at);
  int64_t end = SeekFileZev(file, 0, 1);
  ok = ok && SeekFileZev(file, 4, 0) == 4 && File_PutLong(file, int32_t(end - 8));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // In the places of the width and height "-1" is a bad size, not an
  // option.
  std::vector<const char*> args;
  const int read = ReadPlacedArguments("make_sample_project", argc, argv, Usage, 4, 4, 2,
                                       "an output, a footage file, a width and a height are needed", &args);
  if (read) return read == 1 ? 0 : 2;
  const char* output = args[0];
  const char* footage = args[1];
  if (!*output || !*footage) {
    PrintEmptyName("make_sample_project", *output ? "footage" : "output");
    return 2;
  }
  int width = 0, height = 0;
  const char* expected = "a whole number from 1 to 32768";
  if (!ParseWholeNumber(args[2], 1, 32768, &width)) {
    PrintBadValue("make_sample_project", "the width", args[2], expected);
    return 2;
  }
  if (!ParseWholeNumber(args[3], 1, 32768, &height)) {
    PrintBadValue("make_sample_project", "the height", args[3], expected);
    return 2;
  }
  // The project never replaces the footage it names.
  ReadFiles inputs;
  inputs.AddNamedFootage(output, footage, "the footage the project names");
  if (inputs.Refuses("make_sample_project", output)) return 2;
  // Written whole into the output's private file (the writer seeks back to
  // fill in lengths), then put in place.
  OutputFile out;
  std::string why;
  if (!out.Prepare(output, &why)) {
    std::fprintf(stderr, "make_sample_project: cannot write %s: %s\n", PrintableText(output).c_str(), why.c_str());
    return 1;
  }
  errno = 0;
  ZevFileInfo* file = CreateFileZev(out.WritePath().c_str(), ZEV_READWRITE, 0x20202020, 0x20202020);
  bool ok = file && WriteProject(file, footage, width, height) && FlushFileZev(file);
  const int error = errno;
  CloseFileZev(file);
  if (!ok) why = error ? std::strerror(error) : "the project's records could not be written";
  if (!ok || !out.Commit(&why)) {
    std::fprintf(stderr, "make_sample_project: cannot write %s: %s\n", PrintableText(output).c_str(), why.c_str());
    return 1;
  }
  return 0;
}
