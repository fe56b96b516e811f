// The sample project of the main job: written by make_sample_project over
// the sample footage, loaded and rendered through the render API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document.h"
#include "external_tools.h"
#include "format_module.h"
#include "render_api.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Loads a project or footage file through the render API and renders time 0 at full quality into a
// w x h buffer of 32-bit pixels with w * 4 bytes a row. On a failed load it returns an empty
// vector, so the final comparison fails instead of reading a missing project.
std::vector<uint8_t> RenderFile(const std::string& path, int w, int h) {
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  void* project = VQ_LoadProject(const_cast<char*>(path.c_str()));
  EXPECT_TRUE(project) << path;
  if (!project) return {};
  VQBitmapDesc desc{w, h, 32, w * 4, pixels.data()};
  EXPECT_EQ(VQ_GetFrame(project, 0.0, &desc, VQ_QUALITY_FULL), 1);
  VQ_FreeDocument(project);
  return pixels;
}

TEST(SampleProject, LoadsOverItsFootageAndRendersIt) {
  ASSERT_EQ(VQ_Initialize(), 1);
  TempDir dir;
  std::string bin = VQ_PROGRAM_DIR;
  ASSERT_TRUE(RunCommand(ShellQuote(bin + "/make_sample_footage") + " " + ShellQuote(dir.File("sample.tga")) + " 48 30"));
  // The project names its footage as the bare "sample.tga", so loading it depends on the footage
  // sitting in the same temporary folder.
  ASSERT_TRUE(RunCommand(ShellQuote(bin + "/make_sample_project") + " " + ShellQuote(dir.File("sample.vqp")) +
                         " sample.tga 48 30"));

  // The handle from VQ_LoadProject is looked into as a LoadedProject to check its main document,
  // then freed, so each RenderFile below loads its own copy.
  auto* project = static_cast<LoadedProject*>(VQ_LoadProject(const_cast<char*>(dir.File("sample.vqp").c_str())));
  ASSERT_TRUE(project);
  Document* doc = project->main;
  EXPECT_STREQ(Document_Name(doc), "sample.vqp");
  EXPECT_EQ(doc->width, 48);
  EXPECT_EQ(doc->height, 30);
  VQDocumentInfo info{};
  VQ_GetDocInfo(project, &info);
  EXPECT_EQ(info.frameCount, 30);
  EXPECT_DOUBLE_EQ(info.framesPerSecond, 30.0);
  ASSERT_TRUE(doc->outputClip->module);
  EXPECT_STREQ(doc->outputClip->module->node.name, "Targa");
  ASSERT_TRUE(doc->outputClip->options);
  EXPECT_EQ(doc->outputClip->options->bytes[3], 1);  // run-length encoded
  VQ_FreeDocument(project);

  // No objects: the frame is the footage frame.
  std::vector<uint8_t> viaProject = RenderFile(dir.File("sample.vqp"), 24, 15);
  // The footage file goes through the same loader as the project, and both render at half size (24
  // x 15), so any resampling is the same on both sides.
  std::vector<uint8_t> viaFootage = RenderFile(dir.File("sample.tga"), 24, 15);
  EXPECT_EQ(viaProject, viaFootage);
  // Pairs with the VQ_Initialize at the top of the test.
  VQ_Cleanup();
}

}  // namespace
