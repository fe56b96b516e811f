// Writes a sample Targa image (32-bit, uncompressed, top-left origin): a
// colour gradient with a soft disc of partial transparency, byte by byte.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: make_sample_footage <out.tga> [width height]\n");
    return 2;
  }
  int width = argc > 2 ? std::atoi(argv[2]) : 640;
  int height = argc > 3 ? std::atoi(argv[3]) : 360;
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    std::fprintf(stderr, "make_sample_footage: size must be 1..65535\n");
    return 2;
  }
  std::vector<unsigned char> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  out.push_back(width & 0xFF), out.push_back(width >> 8);
  out.push_back(height & 0xFF), out.push_back(height >> 8);
  out.push_back(32), out.push_back(0x28);
  double cx = width / 2.0, cy = height / 2.0, radius = (width < height ? width : height) / 3.0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
      int red = x * 255 / (width > 1 ? width - 1 : 1);
      int green = y * 255 / (height > 1 ? height - 1 : 1);
      int blue = d < 1 ? 255 - int(d * 200) : 40;
      int alpha = d < 1 ? 255 : (d < 1.2 ? int(255 - (d - 1) * 5 * 255) : 255);
      out.push_back((unsigned char)blue), out.push_back((unsigned char)green), out.push_back((unsigned char)red);
      out.push_back((unsigned char)alpha);
    }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
