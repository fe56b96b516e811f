// Writes starting inputs for the pixel-effect parameter fuzzer into the
// folder named by the first argument: every module and entry with ordinary
// values.
#include <cstdio>
#include <string>
#include <vector>

#include "pixel_effect_params_input.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Entries to seed per module, in the order of PixelEffectModuleNames; 15 seeds in all, written
  // as seed0 .. seed14.
  const int entries[kPixelEffectModules] = {1, 2, 1, 1, 1, 1, 3, 2, 1, 1, 1};
  int count = 0;
  for (int module = 0; module < kPixelEffectModules; ++module)
    for (int entry = 0; entry < entries[module]; ++entry) {
      PixelEffectParamsInput in;
      in.module = module;
      in.entry = entry;
      // Sizes stay within 48 so Write and Read round-trip them: widths 20 .. 30, heights 9 .. 11.
      in.width = 20 + module;
      in.height = 9 + entry;
      in.hostCaps = module == 0 && entry == 0 ? 4 : 0;
      const double v[kPixelEffectValues] = {0.6, 12.0, 7.0, 0.3, 0.2, 0.8, 2.0, 1.0, 1.0, 0.5, 0.25, 1.0};
      for (int i = 0; i < kPixelEffectValues; ++i) in.values[i] = v[i];
      in.aspect = 1.0;
      // Every pixel is written, so Read repeats nothing; the first byte is 255 except on every
      // fourth pixel, where it is i * 5 cut to a byte, and the last is always 90.
      for (int i = 0; i < in.width * in.height; ++i)
        in.pixels.insert(in.pixels.end(), {uint8_t(i % 4 ? 255 : i * 5), uint8_t(i * 13), uint8_t(i * 7), uint8_t(90)});
      std::vector<uint8_t> bytes;
      PixelEffectParamsInput_Write(in, &bytes);
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(count++);
      FILE* f = fopen(path.c_str(), "wb");
      // Seeds written before a failed open stay in the folder.
      if (!f) return 1;
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  return 0;
}
