// Starting inputs for the project-footage fuzzer: small images written by
// the format modules themselves (an animated GIF among them), each after the
// byte that picks its format.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zevlib.h"

namespace {

// Reads the whole file a byte at a time; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    std::fclose(f);
  }
  return bytes;
}

// Frames of a pattern written through a module into path.
bool WriteFrames(const char* module, const std::string& path, int w, int h, int frames) {
  FormatModuleDesc* desc = FindFormatModuleZev(module);
  ZevClip* clip = desc ? CreateClipZev(path.c_str(), desc) : nullptr;
  // There is no clip when the module is not found or cannot create one, and the caller then skips
  // that seed.
  if (!clip) return false;
  int32_t options = 1;  // Targa: run-length encoded
  SetClipOptionBytesZev(clip, &options, 4);
  clip->width = w;
  clip->height = h;
  clip->frameRate = clip->ownRate = 10;
  clip->alphaMode = 2;
  ZevBitmap* frame = AllocBitmapZev(w, h, 32);
  // ok chains every step: without a frame nothing is begun, and a failed frame stops the loop and
  // skips EndClipWriteZev.
  bool ok = frame && BeginClipWriteZev(clip);
  for (int i = 0; ok && i < frames; ++i) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = ZevPixel(frame, x, y);
        // The first byte makes a flat left half and a right half shaded by row; the second shifts
        // by 60 each frame, so the frames of an animated seed differ.
        p[0] = uint8_t(x < w / 2 ? 255 : 40 * y);
        p[1] = uint8_t(x * 20 + i * 60);
        p[2] = uint8_t(y * 30);
        p[3] = uint8_t((x + y + i) % 3 * 100);
      }
    ok = WriteClipFrameZev(clip, frame, i);
  }
  if (ok) ok = EndClipWriteZev(clip);
  FreeBitmapZev(frame);
  FreeClipZev(clip);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The one argument is the output folder; the program returns 2 on misuse and 1 when the library
  // or the format modules fail to start.
  if (argc != 2) {
    std::fprintf(stderr, "usage: project_footage_seeds <folder>\n");
    return 2;
  }
  setenv("ZEV_FORMATS_DIR", VQ_FORMATS_DIR, 0);
  if (!InitZev(nullptr, nullptr, nullptr, nullptr) || !InitFormatModulesZev(nullptr)) return 1;
  const std::string folder = argv[1];
  struct Seed {
    const char* module;
    const char* name;
    uint8_t pick;  // the input's first byte: 0 Targa, 1 GIF, 2 RLA
    int w, h, frames;
  } seeds[] = {{"Targa", "still.tga", 0, 9, 6, 1}, {"GIF", "still.gif", 1, 10, 7, 1},
               {"GIF", "animated.gif", 1, 8, 6, 3}, {"RLA", "still.rla", 2, 9, 5, 1}};
  for (const Seed& s : seeds) {
    // The module writes to name.image; the seed itself, named name, is those bytes after the pick
    // byte, so still.gif starts with 1.
    const std::string path = folder + "/" + s.name + ".image";
    if (!WriteFrames(s.module, path, s.w, s.h, s.frames)) {
      std::fprintf(stderr, "project_footage_seeds: %s could not write %s\n", s.module, s.name);
      continue;
    }
    std::vector<uint8_t> bytes = ReadAll(path);
    std::remove(path.c_str());
    bytes.insert(bytes.begin(), s.pick);
    if (FILE* f = std::fopen((folder + "/" + s.name).c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  UnloadFormatModulesZev();
  CleanUpZev();
  return 0;
}
