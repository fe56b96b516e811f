// Starting inputs for the render-load fuzzer: small Targa images of the
// kinds the Targa module reads, the start of a project file, and blank
// projects with filled, stroked and selection paths.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brush_record.h"
#include "clone_source_record.h"
#include "fuzz_project.h"
#include "gradient_record.h"
#include "object_shadow_record.h"
#include "project_elements.h"
#include "seed_file.h"
#include "zevlib.h"

namespace {

// Builds a Targa with the given type, depth and descriptor. Type 10 writes each row as one run
// packet: 0x80 | (w-1) repeats one pixel w times, so a single packet works only for w from 1 to
// 128. For example, Targa(7,5,10,32,…) writes 0x86 and then 4 bytes per row.
std::vector<uint8_t> Targa(int w, int h, int type, int depth, int descriptor) {
  std::vector<uint8_t> out = {0, 0, uint8_t(type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  out.push_back(uint8_t(w)), out.push_back(uint8_t(w >> 8));
  out.push_back(uint8_t(h)), out.push_back(uint8_t(h >> 8));
  out.push_back(uint8_t(depth)), out.push_back(uint8_t(descriptor));
  // 32 gives 4 bytes per pixel and 24 gives 3.
  int bytes = depth / 8;
  for (int y = 0; y < h; ++y) {
    if (type == 10) {  // one run packet a row
      out.push_back(uint8_t(0x80 | (w - 1)));
      for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(y * 40 + b));
      continue;
    }
    // Raw bytes vary with x, y and channel; e.g. x=1, y=0, b=2 gives 17+120=137.
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(x * 17 + y * 5 + b * 60));
  }
  return out;
}

// A blank 24 x 16 project with one path object of the given shape flags:
// five points in two sub-paths (one a curve), their X and Y channels keyed
// at frames 0 and 8, and a rotation. With effects, two whole-frame effect
// objects of bundled modules follow, the first one's parameter record after
// the second object's.
std::vector<uint8_t> PathProject(int32_t shapeFlags, int32_t objectFlags, bool effects = false) {
  // The project is built in place in a fixed 64 KiB buffer and must fit there. The returned vector
  // is trimmed to the end offset that FuzzProject_End reports.
  std::vector<uint8_t> buffer(1 << 16);
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  auto begin = [&](const char* tag) { return FuzzProject_Chunk(f, tag); };
  FuzzProject_Begin(f);
  const int32_t id = 1000;
  int64_t object = begin("OBJT");
  File_PutString(f, "Path");
  File_PutByte(f, 0);
  File_PutLong(f, objectFlags);
  File_PutLong(f, id);
  int64_t shap = begin("SHAP");
  File_PutLong(f, 0);
  File_PutLong(f, shapeFlags);
  File_PutLong(f, 1);
  File_PutLong(f, 1);
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) File_PutPacked(f, v);
  Gradient_Write(f, nullptr);
  CloneSource_Write(f, nullptr);
  Brush_Write(f, nullptr);
  ObjectShadow_Write(f, 0);
  File_PutLong(f, 0);
  // Writes one zero byte when the position that SeekFileZev returns is odd, so the point table
  // starts on an even offset.
  if (SeekFileZev(f, 0, 1) & 1) File_PutByte(f, 0);
  // Points 1 and 4 have type 6, and only they get the four extra channels 9 to 12 below. Point 3
  // alone has flag 2.
  const int16_t flags[5] = {0, 0, 0, 2, 0}, types[5] = {1, 6, 1, 1, 6};
  File_PutLong(f, 5);
  for (int i = 0; i < 5; ++i) {
    File_PutShort(f, flags[i]);
    File_PutShort(f, types[i]);
    File_PutLong(f, 5000 + i);
  }
  Chunk_End(f, shap);
  Chunk_End(f, object);
  const double xs[5] = {2, 20, 12, 4, 22}, ys[5] = {2, 3, 14, 8, 12};
  auto channel = [&](const std::vector<uint32_t>& ids, double v0, double v8) {
    int64_t c = begin("CHNL");
    // The path names the object by id and then each id in turn. For example, {6,5001,7} gives
    // ":\x011000/\x016/\x015001/\x017".
    std::string path = ":\x01" + std::to_string(id);
    for (uint32_t i : ids) path += "/\x01" + std::to_string(i);
    File_PutString(f, path.c_str());
    File_PutLong(f, 1);
    File_PutLong(f, 0);
    File_PutPacked(f, v0);
    File_PutLong(f, 8);
    File_PutPacked(f, v8);
    Chunk_End(f, c);
  };
  for (uint32_t i = 0; i < 5; ++i) {
    // Point 0 moves from X 2 to 3.5 and from Y 2 to 1.25 between frames 0 and 8.
    channel({6, 5000 + i, 7}, xs[i], xs[i] + 1.5);
    channel({6, 5000 + i, 8}, ys[i], ys[i] - 0.75);
    // For each type-6 point, channels 9 and 11 start at -9 and 10 and 12 at 12, and all four reach
    // 4 at frame 8.
    if (types[i] == 6)
      for (uint32_t k = 0; k < 4; ++k) channel({6, 5000 + i, 9 + k}, k & 1 ? 12.0 : -9.0, 4.0);
  }
  // Keys 0 at frame 0 and 0.3 at frame 8 on the object's own channel 17, outside any point.
  channel({3, 17}, 0.0, 0.3);
  auto effectObject = [&](int32_t objectId, const char* category, const char* name) {
    int64_t o = begin("OBJT");
    File_PutString(f, "Effect");
    File_PutByte(f, 0);
    File_PutLong(f, 0x100);
    File_PutLong(f, objectId);
    int64_t oper = begin("OPER");
    File_PutLong(f, 6);  // the effect operator
    File_PutString(f, category);
    File_PutString(f, name);
    // Seven longs follow the category and name in every effect's OPER chunk.
    for (int32_t v : {1, 0, 1, 0, 0, 0, 0}) File_PutLong(f, v);
    Chunk_End(f, oper);
    Chunk_End(f, o);
  };
  auto parameter = [&](int32_t objectId, const char* path, double v) {
    int64_t c = begin("CHNL");
    File_PutString(f, (":\x01" + std::to_string(objectId) + "/" + path).c_str());
    File_PutLong(f, 1);
    File_PutLong(f, 0);
    File_PutPacked(f, v);
    Chunk_End(f, c);
  };
  if (effects) {
    effectObject(1001, "Distort", "Shift...");
    effectObject(1002, "Noise", "Median...");
    // Both parameter channels come after both effect objects and in reverse object order, so a
    // loader cannot assume a channel belongs to the object read just before it.
    parameter(1002, "radius", 2);
    parameter(1001, "Shift Amount/X", 3);
  }
  const int64_t end = FuzzProject_End(f);
  CloseFileZev(f);
  return std::vector<uint8_t>(buffer.begin(), buffer.begin() + end);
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
  // Only the start of a project: an outer chunk and a header chunk whose body is four zero bytes,
  // with nothing after them.
  Write(folder, "project.vqp", {'K', 'R', 'O', 'B', 0, 0, 0, 16, 'D', 'H', 'D', 'R', 0, 0, 0, 4, 0, 0, 0, 0});
  Write(folder, "path-filled.vqp", PathProject(0x7, 0x100));
  Write(folder, "path-plain.vqp", PathProject(0x2, 0x100));
  Write(folder, "path-stroked.vqp", PathProject(0x4, 0x100));
  // The selection case differs from the filled one only in both flag words.
  Write(folder, "path-selection.vqp", PathProject(0x203, 0x104));
  Write(folder, "path-effects.vqp", PathProject(0x7, 0x100, true));
  return 0;
}
