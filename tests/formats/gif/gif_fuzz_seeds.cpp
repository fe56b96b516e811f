// Writes starting inputs for the GIF reader's fuzz target into a folder:
// still, interlaced, transparent and animated files with every disposal,
// extensions of each kind and a raw frame.
#include <cstdio>
#include <string>
#include <vector>

#include "gif_test_util.h"

namespace {

// Writes the bytes to folder/name; if the file cannot be opened, nothing is written and no error
// is reported.
void Save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = folder + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

TestGifFrame Pattern(int left, int top, int w, int h, int colours, int disposal, int delay) {
  TestGifFrame f;
  f.left = left;
  f.top = top;
  f.width = w;
  f.height = h;
  f.disposal = disposal;
  f.delay = delay;
  // Each pixel gets index (7i + i/w) mod colours, where the row term shifts each row by one; e.g.
  // with w = 16 and 16 colours, pixel 16 gets (112 + 1) mod 16 = 1.
  for (int i = 0; i < w * h; ++i) f.indices.push_back(uint8_t((i * 7 + i / w) % colours));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // The output folder is the only argument, and without it nothing is written and the exit status
  // is 1.
  if (argc < 2) return 1;
  std::string folder = argv[1];
  std::vector<uint8_t> table;
  for (int i = 0; i < 16; ++i) table.insert(table.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)});

  TestGif still;
  still.width = 16;
  still.height = 12;
  still.globalTable = table;
  still.frames = {Pattern(0, 0, 16, 12, 16, 1, 0)};
  Save(folder, "still.gif", still.Bytes());

  TestGif interlaced = still;
  interlaced.frames[0].interlaced = true;
  interlaced.frames[0].transparent = 3;
  Save(folder, "interlaced.gif", interlaced.Bytes());

  TestGif anim;
  anim.width = 20;
  anim.height = 15;
  anim.globalTable = table;
  anim.loop = true;
  anim.loops = 3;
  anim.frames = {Pattern(0, 0, 20, 15, 16, 1, 10), Pattern(2, 3, 8, 6, 4, 2, 20), Pattern(5, 5, 10, 9, 8, 3, 30),
                 Pattern(0, 0, 4, 4, 2, 0, 10)};
  anim.frames[1].before.push_back({0x21, 0xFE, 2, 'h', 'i', 0});
  // The first 24 bytes are 8 entries, matching the 8 colours this frame's pattern uses.
  anim.frames[2].localTable = std::vector<uint8_t>(table.begin(), table.begin() + 24);
  Save(folder, "animated.gif", anim.Bytes());

  // Takes the still file with its trailer dropped and appends a plain-text block, then a raw block
  // whose bytes end with a trailer.
  std::vector<uint8_t> text = still.Bytes();
  text.pop_back();
  const uint8_t block[] = {0x21, 0x01, 0x0C, 0, 0, 0, 0, 8, 0, 8, 0, 4, 4, 1, 0, 3, 'a', 'b', 'c', 0};
  text.insert(text.end(), block, block + sizeof block);
  const uint8_t raw[] = {0x66, 0, 0, 0, 8, 255, 1, 2, 3, 255, 4, 5, 6, 0x3B};
  text.insert(text.end(), raw, raw + sizeof raw);
  Save(folder, "text_and_raw.gif", text);

  // Gives a 1x1 file with no tables, no control block and no trailer, so only the reader's
  // defaults and its end-of-data handling apply.
  TestGif bare;
  bare.frames = {Pattern(0, 0, 1, 1, 2, 0, 0)};
  bare.frames[0].control = false;
  bare.frames[0].minCodeSize = 4;
  bare.trailer = false;
  Save(folder, "bare.gif", bare.Bytes());
  return 0;
}
