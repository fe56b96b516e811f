// Every tool that writes refuses an output that is a file it reads, by any
// name: the same path, a symbolic link, a hard link, the footage a project
// names or reopens. The refusal comes before any work, names the file, and
// leaves every input as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "clone_doc_writer.h"
#include "external_tools.h"
#include "project_writer.h"
#include "test_files.h"

namespace {

const std::string kProgramDir = VQ_PROGRAM_DIR;

// Runs a command in the folder; its exit status, with standard output and
// error in *output.
int RunIn(const std::string& folder, const std::string& command, std::string* output) {
  std::string out;
  RunCommand("cd " + ShellQuote(folder) + " && " + command + " 2>&1; echo \"exit=$?\"", &out);
  size_t at = out.rfind("exit=");
  *output = out.substr(0, at == std::string::npos ? out.size() : at);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 5);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Tool("make_sample_footage", "sample.tga 16 12"));
    ASSERT_TRUE(Tool("make_sample_footage", "clone.tga 8 6"));
    ASSERT_TRUE(Tool("make_sample_project", "p.vqp sample.tga 16 12"));
    ASSERT_EQ(0, mkdir(dir_.File("sub").c_str(), 0755));
    ASSERT_TRUE(Tool("make_sample_footage", "sub/own.tga 8 6"));
    // A project whose clone sources paint from a document of their own.
    ProjectHeaderSpec header;
    header.width = 16, header.height = 12;
    ProjectWriter w;
    w.Header(header);
    w.Footage(dir_.File("sample.tga"));
    CloneDocSpec clone;
    clone.path = dir_.File("clone.tga");
    ASSERT_TRUE(WriteCloneDoc(w, clone));
    std::vector<uint8_t> bytes = w.Finish();
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(WriteWholeFile(dir_.File("c.vqp"), bytes));
    // A project over a numbered sequence: every frame's file is read.
    for (const char* frame : {"seq0000.tga", "seq0001.tga", "seq0002.tga"})
      ASSERT_TRUE(Tool("make_sample_footage", std::string(frame) + " 16 12"));
    header.footageFrameCount = 3;
    ProjectWriter sequence;
    sequence.Header(header);
    sequence.Footage(dir_.File("seq0000.tga"), {0, 1, 2});
    bytes = sequence.Finish();
    ASSERT_TRUE(sequence.ok());
    ASSERT_TRUE(WriteWholeFile(dir_.File("s.vqp"), bytes));
    ASSERT_TRUE(WriteWholeFile(dir_.File("desc.r"), {'#', '\n'}));
    // A scene whose texture holds the project (written while the engine is
    // bound, from the program folder).
    ASSERT_TRUE(Tool("texture_host", "--root " + ShellQuote(kProgramDir) + " --project p.vqp --save scene.hx"));
    for (const char* input : {"p.vqp", "sample.tga", "clone.tga", "desc.r", "scene.hx"}) {
      const std::string name = input;
      const std::string stem = name.substr(0, name.find('.')), ext = name.substr(name.find('.'));
      ASSERT_EQ(0, symlink(input, dir_.File(stem + "-link" + ext).c_str()));
      ASSERT_EQ(0, link(dir_.File(input).c_str(), dir_.File(stem + "-hard" + ext).c_str()));
    }
    // A numbered output name that is the footage.
    ASSERT_EQ(0, link(dir_.File("sample.tga").c_str(), dir_.File("f0001.tga").c_str()));
    for (const char* input :
         {"p.vqp", "sample.tga", "clone.tga", "c.vqp", "desc.r", "scene.hx", "sub/own.tga", "seq0001.tga"})
      inputs_[input] = ReadWholeFile(dir_.File(input));
  }
  bool Tool(const std::string& tool, const std::string& args) {
    std::string output;
    int status = RunIn(dir_.path(), ShellQuote(kProgramDir + "/" + tool) + " " + args, &output);
    if (status != 0) ADD_FAILURE() << tool << " " << args << ": " << output;
    return status == 0;
  }

  TempDir dir_;
  std::map<std::string, std::vector<uint8_t>> inputs_;
};

TEST_F(SameFileTest, EveryToolRefusesToWriteOverAFileItReads) {
  const std::string root = "--root " + ShellQuote(kProgramDir);
  struct Case {
    const char* tool;
    std::string args;
    const char* output;  // the name the message gives
  } cases[] = {
      {"vqrender", "--format Targa p.vqp p.vqp", "p.vqp"},
      {"vqrender", "--format Targa p.vqp p-link.vqp", "p-link.vqp"},
      {"vqrender", "--format Targa p.vqp p-hard.vqp", "p-hard.vqp"},
      {"vqrender", "--size 64x36 p.vqp sample.tga", "sample.tga"},
      {"vqrender", "p.vqp sample-link.tga", "sample-link.tga"},
      {"vqrender", "sample.tga sample-hard.tga", "sample-hard.tga"},
      {"vqrender", "--time 0 --to 0.1 --fps 20 p.vqp f.tga", "f0001.tga"},
      {"vqrender", "c.vqp clone-link.tga", "clone-link.tga"},
      {"vqrender", "s.vqp seq0001.tga", "seq0001.tga"},
      {"make_demo_project", "sample.tga sample.tga", "sample.tga"},
      {"make_demo_project", "sample-link.tga sample.tga", "sample-link.tga"},
      {"make_demo_project", "sample-hard.tga sample.tga", "sample-hard.tga"},
      {"make_demo_project", "sub/own.tga own.tga", "sub/own.tga"},
      {"make_sample_project", "sample.tga sample.tga 16 12", "sample.tga"},
      {"make_sample_project", "sample-link.tga sample.tga 16 12", "sample-link.tga"},
      {"make_sample_project", "sample-hard.tga sample.tga 16 12", "sample-hard.tga"},
      {"make_sample_project", "sub/own.tga own.tga 16 12", "sub/own.tga"},
      {"footage_copy", "sample.tga sample.tga", "sample.tga"},
      {"footage_copy", "sample.tga sample-link.tga", "sample-link.tga"},
      {"footage_copy", "sample.tga sample-hard.tga", "sample-hard.tga"},
      {"texture_host", root + " --project p.vqp --time 0 --out p.vqp", "p.vqp"},
      {"texture_host", root + " --project p.vqp --time 0 --out p-link.vqp", "p-link.vqp"},
      {"texture_host", root + " --load scene.hx --save scene-hard.hx", "scene-hard.hx"},
      {"texture_host", root + " --load scene.hx --time 0 --out sample-link.tga", "sample-link.tga"},
      {"texture_host", root + " --project c.vqp --time 0 --out clone-hard.tga", "clone-hard.tga"},
      {"vqrsrc", "--table desc.r desc.r", "desc.r"},
      {"vqrsrc", "--source desc-link.r desc.r", "desc-link.r"},
      {"vqrsrc", "--psinfo desc-hard.r desc.r", "desc-hard.r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    std::string output;
    int status = RunIn(dir_.path(), ShellQuote(kProgramDir + "/" + c.tool) + " " + c.args, &output);
    EXPECT_NE(0, status) << output;
    EXPECT_NE(std::string::npos, output.find(std::string(c.tool) + ": cannot write " + c.output + ": it is "))
        << output;
    for (const auto& input : inputs_)
      EXPECT_TRUE(input.second == ReadWholeFile(dir_.File(input.first))) << input.first << " changed";
    for (const char* link : {"p-link.vqp", "sample-link.tga", "clone-link.tga", "desc-link.r"})
      EXPECT_TRUE(IsLink(dir_.File(link))) << link;
  }
  // The same tools write where nothing they read is.
  std::string output;
  EXPECT_EQ(0, RunIn(dir_.path(), ShellQuote(kProgramDir + "/vqrender") + " c.vqp out.tga", &output)) << output;
  EXPECT_EQ(0, RunIn(dir_.path(), ShellQuote(kProgramDir + "/footage_copy") + " sample.tga copy.tga", &output))
      << output;
  EXPECT_EQ(0, RunIn(dir_.path(), ShellQuote(kProgramDir + "/make_demo_project") + " sub/demo.vqp own.tga", &output))
      << output;
}

}  // namespace
