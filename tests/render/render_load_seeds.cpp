// Starting inputs for the render-load fuzzer: small Targa images of the
// kinds the Targa module reads, and the start of a project file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Targa(int w, int h, int type, int depth, int descriptor) {
  std::vector<uint8_t> out = {0, 0, uint8_t(type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  out.push_back(uint8_t(w)), out.push_back(uint8_t(w >> 8));
  out.push_back(uint8_t(h)), out.push_back(uint8_t(h >> 8));
  out.push_back(uint8_t(depth)), out.push_back(uint8_t(descriptor));
  int bytes = depth / 8;
  for (int y = 0; y < h; ++y) {
    if (type == 10) {  // one run packet a row
      out.push_back(uint8_t(0x80 | (w - 1)));
      for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(y * 40 + b));
      continue;
    }
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(x * 17 + y * 5 + b * 60));
  }
  return out;
}

void Write(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
  std::string path = folder + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_load_seeds <folder>\n");
    return 2;
  }
  std::string folder = argv[1];
  Write(folder, "rgba32.tga", Targa(6, 4, 2, 32, 0x28));
  Write(folder, "rgb24.tga", Targa(5, 3, 2, 24, 0x00));
  Write(folder, "rle32.tga", Targa(7, 5, 10, 32, 0x28));
  Write(folder, "wide.tga", Targa(40, 1, 2, 32, 0x28));
  Write(folder, "project.vqp", {'K', 'R', 'O', 'B', 0, 0, 0, 16, 'D', 'H', 'D', 'R', 0, 0, 0, 4, 0, 0, 0, 0});
  return 0;
}
