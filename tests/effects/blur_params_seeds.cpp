// Writes starting inputs for the blur parameter fuzzer into the folder named
// by the first argument: each module and entry with ordinary radii.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "blur_params_input.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int count = 0;
  for (int module = 0; module < 3; ++module)
    for (int entry = 0; entry < 2; ++entry) {
      BlurParamsInput in;
      in.module = module;
      in.entry = entry;
      in.width = 24 + module;
      in.height = 17 + entry;
      in.hostCaps = entry ? 4 : 0;
      double v[8] = {2.0, 5.0, 1.0, 3.0, 0.5, 0.25, 1.0, double(entry)};
      std::copy(v, v + 8, in.values);
      in.aspect = entry ? 2.0 : 1.0;
      for (int i = 0; i < in.width * in.height; ++i)
        in.pixels.insert(in.pixels.end(), {uint8_t(i % 3 ? 255 : i * 7), uint8_t(i * 13), uint8_t(i), uint8_t(90)});
      std::vector<uint8_t> bytes;
      BlurParamsInput_Write(in, &bytes);
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(count++);
      FILE* f = fopen(path.c_str(), "wb");
      if (!f) return 1;
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  return 0;
}
