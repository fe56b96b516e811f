// Seeds for the texture scene fuzzer: saved textures with various settings.
#include <cstdio>
#include <string>

#include "hexaform.h"
#include "vqtex.h"

// Writes four seed files named seed0 to seed3 into the folder given as the only argument, each
// holding one saved texture whose settings vary with the index: index 0 gets an empty path, i & 1
// is passed with sizes 64*i by 48*i (192 by 48*3=144 at index 3), and end condition and filter
// cycle through i % 3. Returns 2 on a wrong argument count and 1 when a file cannot be opened.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: texture_scene_seeds <folder>\n");
    return 2;
  }
  setenv("VELMORA_REGISTRY", "/nonexistent/velmora-registry", 1);
  for (int i = 0; i < 4; ++i) {
    VQTex* tex = new VQTex();
    tex->name = "Map #" + std::to_string(i);
    tex->SetPath(i ? "/tmp/project.vqp" : "");
    tex->SetCustomSize(i & 1, 64 * i, 48 * i);
    tex->SetEndCondition(i % 3);
    tex->SetFilter(i % 3);
    tex->SetStartFrame(i * 5);
    tex->SetDuration(i * 7);
    SceneWriter writer;
    tex->Save(&writer);
    tex->DeleteThis();
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(writer.Bytes().data(), 1, writer.Bytes().size(), f);
    std::fclose(f);
  }
  return 0;
}
