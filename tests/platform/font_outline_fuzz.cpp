// Font files of any bytes as the font service meets them: the only font of
// a fontconfig configuration of its own, listed, opened and turned into
// glyph outlines (whose commands are walked to their end).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zev_font.h"
#include "zev_list.h"
#include "zev_memory.h"

namespace {

std::string g_font;

// Walks an outline block to its end command; the commands' sizes are the
// font service's.
void Walk(const void* block) {
  const auto* p = static_cast<const uint8_t*>(block);
  double sum = 0;
  for (int n = 0; n < 100000; ++n) {
    int32_t command;
    std::memcpy(&command, p, 4);
    const int pairs = command == FONT_OUTLINE_CURVE ? 3 : command == FONT_OUTLINE_END ? 0 : 1;
    for (int i = 0; i < 2 * pairs; ++i) {
      double v;
      std::memcpy(&v, p + 8 + 8 * i, 8);
      sum += v;
    }
    if (command == FONT_OUTLINE_END) break;
    p += 8 + 16 * pairs;
  }
  if (sum == 12345.678) std::puts("");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/vq_font_fuzzXXXXXX";
  if (!mkdtemp(folder)) std::abort();
  const std::string base = folder;
  if (mkdir((base + "/fonts").c_str(), 0700) != 0 || mkdir((base + "/cache").c_str(), 0700) != 0) std::abort();
  g_font = base + "/fonts/input.ttf";
  const std::string conf = base + "/fonts.conf";
  FILE* f = std::fopen(conf.c_str(), "w");
  if (!f) std::abort();
  std::fprintf(f, "<?xml version=\"1.0\"?>\n<fontconfig><dir>%s/fonts</dir><cachedir>%s/cache</cachedir></fontconfig>\n",
               base.c_str(), base.c_str());
  std::fclose(f);
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_font.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  List fonts;
  NewList(&fonts);
  GetAvailableFontsZev(&fonts);
  int records = 0;
  for (Node* n = fonts.head; n->succ && records < 4; n = n->succ, ++records) {
    auto* font = reinterpret_cast<ZevFont*>(n);
    for (int32_t style : {0, FONT_STYLE_BOLD | FONT_STYLE_ITALIC}) {
      if (!OpenFontZev(font, style, 24, 72, 72)) continue;
      for (int32_t c = 32; c < 256; c += c < 127 ? 1 : 17)
        for (double pen : {0.0, 3.5})
          if (void* outline = GetFontOutlineZev(c, font, pen, pen)) {
            Walk(outline);
            FreeMemoryZev(outline);
          }
      CloseFontZev(font);
    }
  }
  FreeFontListZev(&fonts);
  unlink(g_font.c_str());
  return 0;
}
