/*
 * Starts the engine for render tests and turns an in-memory project into pixels.
 * StartEngineForTest must succeed before RenderProjectFrame is used. RenderProjectFrame parses a
 * copy of the project bytes, renders one frame into a caller-sized 32-bit buffer and frees the
 * parsed document. BeginFootageProject writes the header and clip chunk that a project over one
 * footage file starts with.
 */
#include "engine_render.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "registry.h"

bool StartEngineForTest(const TempDir& dir, const std::vector<std::string>& moduleFiles) {
  // The third argument 1 overwrites any earlier value, so each test points at its own dir.
  if (setenv("VELMORA_REGISTRY", dir.File("registry").c_str(), 1) != 0) return false;
  const std::string folder = dir.File("plugins");
  // mkdir fails when the folder already exists, so a second call with the same dir returns false.
  if (mkdir(folder.c_str(), 0700) != 0) return false;
  for (const std::string& file : moduleFiles) {
    // Each link keeps the module's file name: "/a/b/mod.so" becomes plugins/mod.so.
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (symlink(file.c_str(), (folder + "/" + name).c_str()) != 0) return false;
  }
  if (!Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", folder)) return false;
  return VQ_Initialize() == 1;
}

void BeginFootageProject(ProjectWriter& w, int width, int height, const std::string& footage,
                         const std::vector<int32_t>& sequenceTable) {
  ProjectHeaderSpec h;
  h.width = width;
  h.height = height;
  h.footageFrameCount = int32_t(sequenceTable.size());
  w.Header(h);
  w.Footage(footage, sequenceTable);
}

std::vector<uint8_t> RenderProjectFrame(const std::vector<uint8_t>& project, int width, int height, double frame,
                                        VQQuality quality, long* answer) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0xAB);
  // Parsing works on a copy, so the caller's bytes stay unchanged.
  std::vector<uint8_t> bytes = project;
  void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
  EXPECT_TRUE(loaded);
  if (!loaded) return pixels;
  VQBitmapDesc desc = {width, height, 32, width * 4, pixels.data()};
  // The frame number is divided by 30 to get seconds: frame 45 asks for 1.5 s.
  const long got = VQ_GetFrame(loaded, frame / 30.0, &desc, quality);
  if (answer)
    *answer = got;
  else
    EXPECT_EQ(got, 1L);
  VQ_FreeDocument(loaded);
  return pixels;
}
