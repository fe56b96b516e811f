// Starting inputs for the resource fuzzer: files with PiPL and PiMI
// resources and a bare PiPL.
#include <cstdio>
#include <string>
#include <vector>

#include "resource_fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<uint8_t> pipl = Pipl({{"kind", KindData("8BFM")},
                                    {"catg", PString("Stylize")},
                                    {"name", PString("Emboss")},
                                    {"prty", {3, 0}},
                                    {"fici", std::vector<uint8_t>(28, 1)},
                                    {"wx86", {'M', 'a', 'i', 'n'}}});
  std::vector<uint8_t> ae = Pipl({{"kind", KindData("eFKT")},
                                  {"catg", PString("Blur & Sharpen")},
                                  {"name", PString("Fast Blur")},
                                  {"eGLO", Le32Bytes(0x100)},
                                  {"ePVR", Le16Pair(2, 0)},
                                  {"eSVR", Le16Pair(11, 0)}});
  std::vector<std::vector<uint8_t>> seeds;
  std::vector<uint8_t> bare = {1};
  bare.insert(bare.end(), pipl.begin(), pipl.end());
  seeds.push_back(bare);
  std::vector<uint8_t> file = {0};
  std::vector<uint8_t> elf = ResourceElf({{"PiPL", 1, "", pipl}, {"PiPL", 2, "", ae}});
  file.insert(file.end(), elf.begin(), elf.end());
  seeds.push_back(file);
  std::vector<uint8_t> pimi = {0};
  elf = ResourceElf({{"PiMI", 1, "Distort", {0, 0}}, {"PiMI", 2, "", {}}, {"8BFM", 1, "&Twirl", {}}});
  pimi.insert(pimi.end(), elf.begin(), elf.end());
  seeds.push_back(pimi);
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    std::fclose(f);
  }
  return 0;
}
