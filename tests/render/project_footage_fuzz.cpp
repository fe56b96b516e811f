// Footage of any bytes, named by a project: the first byte picks the
// format (Targa, GIF or RLA), the rest is the footage file. The file is
// opened through the clip layer and each format module's reader, then
// through a project that names it, and rendered at a small size and at its
// own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_project.h"
#include "project_elements.h"
#include "render_api.h"
#include "zevlib.h"

namespace {

const char* const kExtensions[] = {"tga", "gif", "rla"};
std::string g_folder;

// A 24 x 16 project whose footage is named by a folder that does not exist:
// the reader finds it beside the project.
void WriteProject(const std::string& path, const std::string& footageName) {
  std::vector<uint8_t> buffer(1 << 14);
  ZevFileInfo* f = OpenFileinMemoryZev(buffer.data(), int64_t(buffer.size()), ZEV_READWRITE);
  FuzzProject_Begin(f);
  int64_t at = FuzzProject_Chunk(f, "CLIP");
  ZevFileSpec* spec = MakeFileSpecZev(("/nonexistent-velmora-fuzz/" + footageName).c_str());
  if (!spec || !WriteFileSpecZev(f, spec, 0)) std::abort();
  FreeFileSpecZev(spec);
  Chunk_End(f, at);
  const int64_t end = FuzzProject_End(f);
  CloseFileZev(f);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  std::fwrite(buffer.data(), 1, size_t(end), out);
  std::fclose(out);
}

// Frames of the clip through the module, at the clip's size and at a small
// one; false when the clip is too large to read here.
bool ReadClip(const std::string& path) {
  ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
  ZevClip* clip = spec ? OpenClipZev(spec, 0) : nullptr;
  FreeFileSpecZev(spec);
  if (!clip) return true;
  const bool small = int64_t(clip->width) * clip->height <= (int64_t(1) << 22);
  if (small) {
    ZevBitmap* whole = AllocBitmapZev(clip->width, clip->height, 32);
    ZevBitmap* part = AllocBitmapZev(7, 5, 32);
    const int frames = clip->frameCount < 4 ? clip->frameCount : 4;
    for (int i = 0; i < frames; ++i) {
      const ZevClipTime time{double(i), clip->frameRate}, one{1.0, clip->frameRate};
      if (whole) GetFrameZev(clip, whole, time, one);
      if (part) GetFrameZev(clip, part, time, one);
    }
    FreeBitmapZev(whole);
    FreeBitmapZev(part);
  }
  FreeClipZev(clip);
  return small;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZEV_FORMATS_DIR", VQ_FORMATS_DIR, 0);
  char folder[] = "/tmp/vq_footage_fuzzXXXXXX";
  if (!mkdtemp(folder)) std::abort();
  g_folder = folder;
  // An empty plug-in folder of its own: effect modules the engine loaded and
  // unloaded would take their coverage counters with them.
  const std::string plugins = g_folder + "/plugins", registry = g_folder + "/registry";
  if (mkdir(plugins.c_str(), 0700) != 0) std::abort();
  if (FILE* f = std::fopen(registry.c_str(), "w")) {
    std::fprintf(f, "[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora]\nPluginDir=%s\n", plugins.c_str());
    std::fclose(f);
  }
  setenv("VELMORA_REGISTRY", registry.c_str(), 1);
  if (!VQ_Initialize()) std::abort();
  for (const char* ext : kExtensions)
    WriteProject(g_folder + "/project-" + ext + ".vqp", std::string("footage.") + ext);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* ext = kExtensions[data[0] % 3];
  const std::string footage = g_folder + "/footage." + ext;
  FILE* f = std::fopen(footage.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  if (ReadClip(footage)) {
    std::string project = g_folder + "/project-" + ext + ".vqp";
    if (void* handle = VQ_LoadProject(&project[0])) {
      VQDocumentInfo info{};
      VQ_GetDocInfo(handle, &info);
      std::vector<uint8_t> pixels(size_t(32) * 24 * 4);
      VQBitmapDesc small{32, 24, 32, 32 * 4, pixels.data()};
      VQ_GetFrame(handle, 0.0, &small, VQ_QUALITY_FULL);
      if (info.width > 0 && info.height > 0 && int64_t(info.width) * info.height <= (int64_t(1) << 22)) {
        std::vector<uint8_t> full(size_t(info.width) * info.height * 4);
        VQBitmapDesc same{info.width, info.height, 32, info.width * 4, full.data()};
        VQ_GetFrame(handle, 0.1, &same, VQ_QUALITY_DRAFT);
      }
      VQ_FreeDocument(handle);
    }
  }
  unlink(footage.c_str());
  return 0;
}
