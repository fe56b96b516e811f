// Writes starting inputs for the RLA fuzz target into the folder named by
// the first argument: small images with and without matte, run packets and
// G-buffer planes.
#include <cstdio>
#include <string>
#include <vector>

#include "rla_test_files.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rla_seeds <folder>\n");
    return 2;
  }
  struct Seed {
    const char* name;
    int width, height, matte;
    const char* letters;
    bool runs;
  } seeds[] = {
      {"plain.rla", 3, 2, 0, "", false},       {"matte.rla", 5, 3, 1, "", true},
      {"zeo.rla", 4, 4, 1, "ZEO", false},      {"all.rla", 6, 2, 0, "ZEOUNRCB", true},
      {"order.rla", 2, 3, 2, "BCUZ", false},
  };
  for (const Seed& s : seeds) {
    RlaTestImage im = MakeRlaTestImage(s.width, s.height, s.matte, s.letters);
    im.useRuns = s.runs;
    im.aspectRatio = "1.33333";
    std::vector<uint8_t> bytes = BuildRla(im);
    std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
