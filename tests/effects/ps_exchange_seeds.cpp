// Starting inputs for the filter exchange fuzzer.
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<std::vector<unsigned char>> seeds = {
      // 16x16, one request of 8x8 planes 0..3, rate 1, then write-back.
      {15, 15, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 3, 0, 3, 0, 0, 1, 0, 0},
      // A handle grown, a 2D sample, a property.
      {7, 7, 1, 16, 0, 2, 0, 64, 0, 3, 0, 0, 1, 0, 0, 0, 2, 0, 4, 4, 4, 4, 4, 0, 'r', 'l', 'c', 'i', 3, 0, 0, 0},
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    std::fclose(f);
  }
  return 0;
}
