// Writes starting inputs for the Targa fuzzer: one small file of every
// image type and depth, raw and run-length encoded, with and without maps.
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Writes little-endian, low byte first, as the Targa header stores its 16-bit fields.
void Put16(std::vector<unsigned char>& b, int v) {
  b.push_back((unsigned char)(v & 0xFF));
  b.push_back((unsigned char)(v >> 8));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int n = 0;
  // 6 types × 5 depths × 4 descriptors give 120 seeds, named seed0 to seed119, in the folder given
  // by the only argument.
  for (int type : {1, 2, 3, 9, 10, 11})
    for (int depth : {8, 15, 16, 24, 32})
      for (int descriptor : {0x00, 0x20, 0x30, 0x28}) {
        bool mapped = type == 1 || type == 9;
        // Bytes per pixel: 1 for 8 bits, 2 for 15 or 16, 3 for 24 and 4 for 32.
        int bpp = depth == 8 ? 1 : depth <= 16 ? 2 : depth / 8;
        // ID length 3 matches the 'i', 'd', '!' written after the header; mapped types get
        // colour-map type 1 and a four-entry 24-bit map, which is 12 bytes.
        std::vector<unsigned char> b = {3, (unsigned char)(mapped ? 1 : 0), (unsigned char)type};
        Put16(b, 0);
        Put16(b, mapped ? 4 : 0);
        b.push_back(mapped ? 24 : 0);
        Put16(b, 0), Put16(b, 0), Put16(b, 5), Put16(b, 3);
        b.push_back((unsigned char)depth);
        b.push_back((unsigned char)descriptor);
        b.insert(b.end(), {'i', 'd', '!'});
        if (mapped)
          for (int i = 0; i < 12; ++i) b.push_back((unsigned char)(i * 20));
        // 0x84 is a run of 5 pixels of one value and 0x09 a raw packet of 10, so both branches
        // give 5 * 3 = 15 pixels.
        if (type & 8) {
          b.push_back(0x84);
          for (int i = 0; i < bpp; ++i) b.push_back(1);
          b.push_back(0x09);
          for (int i = 0; i < 10 * bpp; ++i) b.push_back((unsigned char)i);
        } else {
          for (int i = 0; i < 15 * bpp; ++i) b.push_back((unsigned char)(i * 3));
        }
        std::string name = std::string(argv[1]) + "/seed" + std::to_string(n++) + ".tga";
        FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
      }
  return 0;
}
