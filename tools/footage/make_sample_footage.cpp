// Writes a sample Targa image (32-bit, uncompressed, top-left origin): a
// colour gradient with a soft disc of partial transparency, byte by byte.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "output_file.h"
#include "printable_text.h"
#include "read_files.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: make_sample_footage <out.tga> [width height]\n"
               "Writes a sample 32-bit Targa image (640 x 360 unless a size is given).\n"
               "  --help   show this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  // After the output come the width and height: there "-1" is a bad size,
  // not an option.
  std::vector<const char*> args;
  const int read = ReadPlacedArguments("make_sample_footage", argc, argv, Usage, 1, 3, 1, "an output file is needed",
                                       &args);
  // A nonzero result ends the program here: 1 with status 0, anything else with status 2.
  if (read) return read == 1 ? 0 : 2;
  // Width and height come as a pair, so a width alone is refused.
  if (args.size() == 2) {
    std::fprintf(stderr, "make_sample_footage: a width needs a height\n");
    Usage(stderr);
    return 2;
  }
  if (!*args[0]) {
    PrintEmptyName("make_sample_footage", "output");
    Usage(stderr);
    return 2;
  }
  int width = 640, height = 360;
  if (args.size() == 3) {
    const char* expected = "a whole number from 1 to 65535";
    // Both sizes must fit the header's 16-bit fields, hence 1 to 65535.
    if (!ParseWholeNumber(args[1], 1, 65535, &width)) {
      PrintBadValue("make_sample_footage", "the width", args[1], expected);
      Usage(stderr);
      return 2;
    }
    if (!ParseWholeNumber(args[2], 1, 65535, &height)) {
      PrintBadValue("make_sample_footage", "the height", args[2], expected);
      Usage(stderr);
      return 2;
    }
  }
  // It reads no file, yet never writes over one it has loaded.
  if (ReadFiles().Refuses("make_sample_footage", args[0])) return 2;
  // Twelve fixed header bytes, then width and height low byte first (640 gives 0x80, 0x02), then
  // two more bytes: 18 in all before the pixels.
  std::vector<unsigned char> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  out.push_back(width & 0xFF), out.push_back(width >> 8);
  out.push_back(height & 0xFF), out.push_back(height >> 8);
  out.push_back(32), out.push_back(0x28);
  // The disc's radius is a third of the shorter side: 640 x 360 gives 120, centred at (320, 180).
  double cx = width / 2.0, cy = height / 2.0, radius = (width < height ? width : height) / 3.0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
      // Red runs from 0 at the left to 255 at the last column (639 * 255 / 639); the guard avoids
      // dividing by zero when the width is 1.
      int red = x * 255 / (width > 1 ? width - 1 : 1);
      int green = y * 255 / (height > 1 ? height - 1 : 1);
      int blue = d < 1 ? 255 - int(d * 200) : 40;
      // Opaque inside the disc and beyond d = 1.2; in the ring between, alpha falls toward 0, so d
      // = 1.1 gives about 127.
      int alpha = d < 1 ? 255 : (d < 1.2 ? int(255 - (d - 1) * 5 * 255) : 255);
      // Targa stores each pixel as blue, green, red, then alpha.
      out.push_back((unsigned char)blue), out.push_back((unsigned char)green), out.push_back((unsigned char)red);
      out.push_back((unsigned char)alpha);
    }
  std::string why;
  // A failed write exits with status 1, distinct from the 2 of a bad command line.
  if (!WriteWholeFile(args[0], out.data(), out.size(), &why)) {
    std::fprintf(stderr, "make_sample_footage: cannot write %s: %s\n", PrintableText(args[0]).c_str(), why.c_str());
    return 1;
  }
  return 0;
}
