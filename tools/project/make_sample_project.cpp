// Writes a sample project over a footage file with the engine's own record
// writers: the header chunk (document of the footage's size, 30 frames at
// 30 per second, a dark blue background), the footage reference (relative
// to the project's folder) and the output format (Targa, run-length
// encoded).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "printable_text.h"
#include "project_elements.h"
#include "project_file.h"
#include "read_files.h"
#include "zevlib.h"

namespace {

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
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_sample_project <out.vqp> <footage file> <width> <height>\n");
    return 2;
  }
  if (!*argv[1] || !*argv[2]) {
    std::fprintf(stderr, "make_sample_project: the %s is an empty name\n", *argv[1] ? "footage" : "output");
    return 2;
  }
  int width = 0, height = 0;
  if (!ParseWholeNumber(argv[3], 1, 32768, &width) || !ParseWholeNumber(argv[4], 1, 32768, &height)) {
    std::fprintf(stderr, "make_sample_project: the width and height are whole numbers from 1 to 32768\n");
    return 2;
  }
  // The project never replaces the footage it names.
  ReadFiles read;
  read.AddNamedFootage(argv[1], argv[2], "the footage the project names");
  if (read.Refuses("make_sample_project", argv[1])) return 2;
  ZevFileInfo* file = CreateFileZev(argv[1], ZEV_READWRITE, 0x20202020, 0x20202020);
  if (!file) {
    std::fprintf(stderr, "make_sample_project: cannot create %s\n", PrintableText(argv[1]).c_str());
    return 1;
  }
  bool ok = WriteProject(file, argv[2], width, height) && FlushFileZev(file);
  CloseFileZev(file);
  if (!ok) {
    std::fprintf(stderr, "make_sample_project: cannot write %s\n", PrintableText(argv[1]).c_str());
    return 1;
  }
  return 0;
}
