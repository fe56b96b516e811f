// Writes starting inputs for the filter parameter fuzzer into the folder
// named by the first argument: each module and entry with working values.
#include <cstdio>
#include <string>
#include <vector>

#include "filter_params_input.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Per module, values in registration order that make it do something.
  const double kValues[kFilterModuleCount][10] = {
      {1, 4, 2, 1},         // drimble: layer, radius, channel, blur type
      {0.1, 0.2, 3},        // minimax
      {3},                  // mosaic
      {0.5},                // sharpen
      {1},                  // ridgel
      {0.7, 2, 0.5},        // emboss: amount, radius, light
      {2, 10},              // median: radius, tolerance
      {2},                  // gessora
      {1, 2, 20, 14, 1},    // resize: corners, method
      {3.5, -2.25, 2, 2},   // offset: point, then invert or mode
      {1, 1},               // flip
  };
  int count = 0;
  for (int module = 0; module < kFilterModuleCount; ++module)
    for (int entry = 0; entry < 2; ++entry) {
      FilterParamsInput in;
      in.module = module;
      in.entry = entry;
      in.width = 19 + module;
      in.height = 13 + entry;
      in.hostCaps = 4;
      in.quality = 1 + entry;
      for (int i = 0; i < 10; ++i) in.values[i] = kValues[module][i];
      in.aspect = entry ? 1.5 : 1.0;
      for (int i = 0; i < in.width * in.height; ++i)
        in.pixels.insert(in.pixels.end(), {uint8_t(i % 5 ? 255 : i * 7), uint8_t(i * 13), uint8_t(i), uint8_t(90)});
      std::vector<uint8_t> bytes;
      FilterParamsInput_Write(in, &bytes);
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(count++);
      FILE* f = fopen(path.c_str(), "wb");
      if (!f) return 1;
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  return 0;
}
