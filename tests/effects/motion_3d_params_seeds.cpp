// Writes starting inputs for the motion and 3D effect parameter fuzzer into
// the folder named by the first argument: each module and entry with
// ordinary values and every channel present.
#include <cstdio>
#include <string>
#include <vector>

#include "motion_3d_params_input.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Ordinary values per module, in the order each registers its parameters.
  const std::vector<double> values[kMotion3dModules] = {
      {0.4, 12, 8, 0.8, 1},                                           // amount, centre or angle, quality, resize
      {0.6, 10, 8, 15, 12, 1, 0.8, 0.6, 0.3, -50, 2, 1, 2, 0, 1},     // flare
      {-20, 8, 1},                                                    // focused plane, radius, type
      {3, 0.4, 1, 1, 7, 2, 0.1, 0.5, 1},                              // glow
      {4, -2, 30, 1, 0.5, 0, 0.9, 0, 0, 1, 0.7, 1, 1, 1, 1},          // fog
  };
  int count = 0;
  for (int module = 0; module < kMotion3dModules; ++module)
    for (int entry = 0; entry < (module == 0 ? 3 : 1); ++entry) {
      Motion3dInput in;
      in.module = module;
      in.entry = entry;
      in.width = 24 + module;
      in.height = 17 + entry;
      in.hostCaps = 0x17;
      in.channels = 1 | 2 | 4 | 64;
      in.aspect = entry == 1 ? 1.5 : 1.0;
      for (size_t i = 0; i < values[module].size() && i < size_t(kMotion3dValues); ++i) in.values[i] = values[module][i];
      for (int i = 0; i < 4000; ++i) in.bytes.push_back(uint8_t(i % 5 ? 255 : i * 7 + module));
      std::vector<uint8_t> bytes;
      Motion3dInput_Write(in, &bytes);
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(count++);
      FILE* f = fopen(path.c_str(), "wb");
      if (!f) return 1;
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  return 0;
}
