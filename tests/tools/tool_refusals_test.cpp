// The small tools refuse what they cannot use: bad arguments get the usage
// text and exit 2, inputs that are no usable file exit 1; each names its
// cause, writes no file, and prints names from the command line or from
// files with their control characters escaped. None writes over the
// registry, and a folder that takes no new file is named as the cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "external_tools.h"
#include "test_files.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Runs a command in folder; its exit status, and its standard error and
// output in *err and *out.
int RunIn(const std::string& folder, const std::string& command, std::string* err, std::string* out) {
  TempDir logs;
  std::string status;
  RunCommand("cd " + ShellQuote(folder) + " && timeout 60 " + command + " >" + ShellQuote(logs.File("out")) + " 2>" +
                 ShellQuote(logs.File("err")) + "; echo $?",
             &status);
  std::vector<uint8_t> e = ReadWholeFile(logs.File("err")), o = ReadWholeFile(logs.File("out"));
  err->assign(e.begin(), e.end());
  out->assign(o.begin(), o.end());
  return status.empty() ? -1 : std::atoi(status.c_str());
}

// Where text holds a byte that is not printable ASCII, other than the line
// feeds that end its lines; npos when none.
size_t FirstUnprintable(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c >= 0x7F) return i;
  }
  return std::string::npos;
}

std::string Bin(const std::string& tool) { return ShellQuote(std::string(VQ_PROGRAM_DIR) + "/" + tool); }

std::string ReadFileText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(ToolRefusals, EachRefusalNamesItsCauseAndWritesNothing) {
  TempDir dir;
  const std::string& d = dir.path();
  ASSERT_TRUE(RunCommand(Bin("make_sample_footage") + " " + ShellQuote(dir.File("in.tga")) + " 8 6"));
  ASSERT_EQ(0, mkdir(dir.File("description").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.File("d.gif").c_str(), 0755));
  // A project's first bytes, and files no module reads.
  ASSERT_TRUE(WriteWholeFile(dir.File("project.vqp"), {'K', 'R', 'O', 'B', 0, 0, 0, 1, 0, 0, 0, 0}));
  ASSERT_TRUE(WriteWholeFile(dir.File("noise.bin"), {1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(WriteWholeFile(dir.File("noise.tga"), {1, 2, 3, 4, 5, 6, 7, 8}));
  std::vector<uint8_t> footage = ReadWholeFile(dir.File("in.tga"));
  ASSERT_GT(footage.size(), 30u);
  ASSERT_TRUE(WriteWholeFile(dir.File("cut.tga"), std::vector<uint8_t>(footage.begin(), footage.begin() + 30)));
  const std::string usage = "usage: ";
  struct Case {
    std::string command;
    int status;
    std::string says;     // the start of standard error
    std::string written;  // a file that must not appear, in the folder
  };
  std::vector<Case> cases = {
      {Bin("footage_copy") + " --options abc in.tga out.tga", 2,
       "footage_copy: bad value for --options: \"abc\" (a whole number)\n" + usage, "out.tga"},
      {Bin("footage_copy") + " --options 1x in.tga out.tga", 2,
       "footage_copy: bad value for --options: \"1x\" (a whole number)\n" + usage, "out.tga"},
      {Bin("footage_copy") + " --options 0x10 in.tga out.tga", 2,
       "footage_copy: bad value for --options: \"0x10\" (a whole number)\n" + usage, "out.tga"},
      {Bin("footage_copy") + " --options 4294967296 in.tga out.tga", 2,
       "footage_copy: bad value for --options: \"4294967296\" (a whole number)\n" + usage, "out.tga"},
      {Bin("footage_copy") + " in.tga out.tga --options", 2,
       "footage_copy: --options needs a value (a whole number)\n" + usage, "out.tga"},
      {Bin("footage_copy") + " --format '' in.tga out.tga", 2,
       "footage_copy: bad value for --format: \"\" (the name of a format module (Targa, GIF, RLA, ...))\n" + usage,
       "out.tga"},
      {Bin("footage_copy") + " --format --alpha in.tga out.tga", 2,
       "footage_copy: bad value for --format: \"--alpha\" (the name of a format module (Targa, GIF, RLA, ...))\n" +
           usage,
       "out.tga"},
      {Bin("footage_copy") + " --format Nothing in.tga out.tga", 2,
       "footage_copy: no format module named Nothing can write\n", "out.tga"},
      {Bin("footage_copy") + " -x in.tga out.tga", 2, "footage_copy: unknown option -x\n" + usage, "out.tga"},
      {Bin("footage_copy") + " in.tga --out.tga", 2, "footage_copy: unknown option --out.tga\n" + usage, "--out.tga"},
      {Bin("footage_copy") + " in.tga out.tga more.tga", 2, "footage_copy: too many arguments\n" + usage, "out.tga"},
      {Bin("footage_copy") + " in.tga", 2, "footage_copy: an input and an output are needed\n" + usage, ""},
      {Bin("footage_copy") + " in.tga ''", 2, "footage_copy: the output is an empty name\n" + usage, ""},
      {Bin("footage_copy") + " " + ShellQuote("gone\x1b[2J.tga") + " out.tga", 1,
       "footage_copy: cannot open gone\\e[2J.tga: gone\\e[2J.tga was not found\n", "out.tga"},
      // The output's extension chooses the format module; a name without
      // one (a stream's, a descriptor's) needs --format.
      {Bin("footage_copy") + " in.tga out.xyz", 2,
       "footage_copy: no format module writes .xyz files; name one with --format\n", "out.xyz"},
      {Bin("footage_copy") + " in.tga out.jpeg", 2,
       "footage_copy: no format module writes .jpeg files; name one with --format\n", "out.jpeg"},
      {Bin("footage_copy") + " in.tga out", 2,
       "footage_copy: out has no extension to choose a format by; name one with --format\n", "out"},
      {Bin("footage_copy") + " in.tga out.", 2,
       "footage_copy: out. has no extension to choose a format by; name one with --format\n", "out."},
      {Bin("footage_copy") + " in.tga d.gif/out", 2,
       "footage_copy: d.gif/out has no extension to choose a format by; name one with --format\n", ""},
      {Bin("footage_copy") + " in.tga /dev/stdout", 2,
       "footage_copy: /dev/stdout has no extension to choose a format by; name one with --format\n", ""},
      // Footage that does not open is refused with its cause in words.
      {Bin("footage_copy") + " project.vqp out.tga", 1,
       "footage_copy: cannot open project.vqp: it is a project, not footage (vqrender renders projects)\n", "out.tga"},
      {Bin("footage_copy") + " noise.bin out.tga", 1,
       "footage_copy: cannot open noise.bin: no format module knows the file\n", "out.tga"},
      {Bin("footage_copy") + " noise.tga out.tga", 1,
       "footage_copy: cannot open noise.tga: the format module for its extension could not read it\n", "out.tga"},
      {Bin("footage_copy") + " cut.tga out.tga", 1, "footage_copy: cannot open cut.tga: the file is damaged: ",
       "out.tga"},
      // With no format module loaded, the folder searched is named.
      {"env ZEV_FORMATS_DIR=nowhere " + Bin("footage_copy") + " in.tga out.tga", 2,
       "footage_copy: cannot write out.tga: the folder nowhere, named by ZEV_FORMATS_DIR, holds no format modules "
       "(No such file or directory)\n",
       "out.tga"},
      {"env ZEV_FORMATS_DIR=description " + Bin("footage_copy") + " --format Targa in.tga out.tga", 2,
       "footage_copy: cannot write out.tga: the folder description, named by ZEV_FORMATS_DIR, holds no format "
       "modules\n",
       "out.tga"},
      {"env ZEV_FORMATS_DIR=in.tga " + Bin("footage_copy") + " in.tga out.gif", 2,
       "footage_copy: cannot write out.gif: the folder in.tga, named by ZEV_FORMATS_DIR, holds no format modules (it "
       "is not a folder)\n",
       "out.gif"},
      {"env ZEV_FORMATS_DIR=nowhere VELMORA_REGISTRY=registry " + Bin("vqrender") + " in.tga out.tga", 2,
       "vqrender: cannot write out.tga: the folder nowhere, named by ZEV_FORMATS_DIR, holds no format modules (No "
       "such file or directory)\n",
       "out.tga"},
      {"env ZEV_FORMATS_DIR=description VELMORA_REGISTRY=registry " + Bin("vqrender") +
           " --format Targa in.tga out.tga",
       2, "vqrender: cannot write out.tga: the folder description, named by ZEV_FORMATS_DIR, holds no format modules\n",
       "out.tga"},
      {"env VELMORA_REGISTRY=registry " + Bin("vqrender") + " in.tga out.xyz", 2,
       "vqrender: no format module writes .xyz files; name one with --format\n", "out.xyz"},
      {Bin("make_sample_footage") + " out.tga 10", 2, "make_sample_footage: a width needs a height\n" + usage,
       "out.tga"},
      {Bin("make_sample_footage") + " out.tga 10 6x", 2,
       "make_sample_footage: bad value for the height: \"6x\" (a whole number from 1 to 65535)\n" + usage,
       "out.tga"},
      {Bin("make_sample_footage") + " out.tga -1 5", 2,
       "make_sample_footage: bad value for the width: \"-1\" (a whole number from 1 to 65535)\n" + usage, "out.tga"},
      {Bin("make_sample_footage") + " out.tga 65536 5", 2,
       "make_sample_footage: bad value for the width: \"65536\" (a whole number from 1 to 65535)\n" + usage,
       "out.tga"},
      {Bin("make_sample_footage") + " out.tga ' 8' 5", 2,
       "make_sample_footage: bad value for the width: \" 8\" (a whole number from 1 to 65535)\n" + usage, "out.tga"},
      {Bin("make_sample_footage") + " out.tga 8 -x", 2, "make_sample_footage: unknown option -x\n" + usage, "out.tga"},
      {Bin("make_sample_footage") + " out.tga 8 6 7", 2, "make_sample_footage: too many arguments\n" + usage,
       "out.tga"},
      {Bin("make_sample_footage") + " --size 8 out.tga", 2,
       "make_sample_footage: unknown option --size\n" + usage, "out.tga"},
      {Bin("make_sample_footage") + " " + ShellQuote("-\r\x1b[31m"), 2,
       "make_sample_footage: unknown option -\\r\\e[31m\n" + usage, ""},
      {Bin("make_sample_project") + " p.vqp in.tga 8 6x", 2,
       "make_sample_project: bad value for the height: \"6x\" (a whole number from 1 to 32768)\n", "p.vqp"},
      {Bin("make_sample_project") + " p.vqp in.tga -1 6", 2,
       "make_sample_project: bad value for the width: \"-1\" (a whole number from 1 to 32768)\n", "p.vqp"},
      {Bin("make_sample_project") + " p.vqp in.tga 0x10 6", 2,
       "make_sample_project: bad value for the width: \"0x10\" (a whole number from 1 to 32768)\n", "p.vqp"},
      {Bin("make_sample_project") + " --size 8 p.vqp in.tga 8 6", 2,
       "make_sample_project: unknown option --size\n" + usage, "p.vqp"},
      {Bin("make_sample_project") + " p.vqp -x 8 6", 2, "make_sample_project: unknown option -x\n" + usage, "p.vqp"},
      {Bin("make_sample_project") + " p.vqp in.tga 8", 2,
       "make_sample_project: an output, a footage file, a width and a height are needed\n" + usage, "p.vqp"},
      {Bin("make_demo_project") + " -x in.tga", 2, "make_demo_project: unknown option -x\n" + usage, "-x"},
      {Bin("make_demo_project") + " d.vqp --footage", 2, "make_demo_project: unknown option --footage\n" + usage,
       "d.vqp"},
      {Bin("make_demo_project") + " d.vqp", 2,
       "make_demo_project: an output and a footage file are needed\n" + usage, "d.vqp"},
      {Bin("make_demo_project") + " d.vqp in.tga more", 2, "make_demo_project: too many arguments\n" + usage,
       "d.vqp"},
      {Bin("make_demo_project") + " '' in.tga", 2, "make_demo_project: the output is an empty name\n", ""},
      {Bin("vqrsrc") + " --table t.bin description", 1, "vqrsrc: cannot read description: it is a folder\n", "t.bin"},
      {Bin("vqrsrc") + " --table t.bin missing", 1, "vqrsrc: cannot read missing: No such file or directory\n",
       "t.bin"},
      {Bin("vqrsrc") + " --table '' in.tga", 2, "vqrsrc: --table names no file (an empty name)\n" + usage, ""},
      {Bin("vqrsrc") + " desc.r --table", 2, "vqrsrc: --table needs a value (a file name)\n" + usage, ""},
      {Bin("vqrsrc") + " --table --psinfo desc.r", 2,
       "vqrsrc: bad value for --table: \"--psinfo\" (a file name, not an option)\n" + usage, "--psinfo"},
      {Bin("vqrsrc") + " -x --table t.bin desc.r", 2, "vqrsrc: unknown option -x\n" + usage, "t.bin"},
      {Bin("texture_host") + " --end abc --time 0 --out a.pam", 2,
       "texture_host: bad value for --end: \"abc\" (a whole number)\n" + usage, "a.pam"},
      {Bin("texture_host") + " --end 2147483648 --time 0 --out a.pam", 2,
       "texture_host: bad value for --end: \"2147483648\" (a whole number)\n" + usage, "a.pam"},
      {Bin("texture_host") + " --time 1.5 --out a.pam", 2,
       "texture_host: bad value for --time: \"1.5\" (a whole number of ticks)\n" + usage, "a.pam"},
      {Bin("texture_host") + " --time 0x10 --out a.pam", 2,
       "texture_host: bad value for --time: \"0x10\" (a whole number of ticks)\n" + usage, "a.pam"},
      {Bin("texture_host") + " --out", 2, "texture_host: --out needs a value (a file name)\n" + usage, ""},
      {Bin("texture_host") + " --time 0 --out ''", 2, "texture_host: --out names no file (an empty name)\n" + usage, ""},
      {Bin("make_sample_project") + " '' in.tga 8 6", 2, "make_sample_project: the output is an empty name\n", ""},
      {Bin("texture_host") + " " + ShellQuote("--\x1b]0;x\a"), 2,
       "texture_host: unknown option --\\e]0;x\\x07\n" + usage, ""},
      {Bin("texture_host") + " --time 0 --out --save", 2,
       "texture_host: bad value for --out: \"--save\" (a file name, not an option)\n" + usage, "--save"},
      {Bin("texture_host") + " --save -x", 2,
       "texture_host: bad value for --save: \"-x\" (a file name, not an option)\n" + usage, "-x"},
      {Bin("texture_host") + " --project --time --out a.pam", 2,
       "texture_host: bad value for --project: \"--time\" (a file name, not an option)\n" + usage, "a.pam"},
      {Bin("texture_host") + " --load -h", 2,
       "texture_host: bad value for --load: \"-h\" (a file name, not an option)\n" + usage, ""},
      {Bin("texture_host") + " --root --project in.tga --time 0 --out a.pam", 2,
       "texture_host: bad value for --root: \"--project\" (a file name, not an option)\n" + usage, "a.pam"},
      {Bin("texture_host") + " in.tga --time 0 --out a.pam", 2, "texture_host: unknown option in.tga\n" + usage,
       "a.pam"},
      // Each --time renders into the --out after it; an --out renders at the
      // last --time before it.
      {Bin("texture_host") + " --project in.tga --time 0", 2,
       "texture_host: --time 0 has no --out after it to write its image\n" + usage, ""},
      {Bin("texture_host") + " --project in.tga --out a.pam", 2,
       "texture_host: --out a.pam has no --time before it to say the host time to render\n" + usage, "a.pam"},
      {Bin("texture_host") + " --project in.tga --out a.pam --time 0", 2,
       "texture_host: --out a.pam has no --time before it to say the host time to render\n" + usage, "a.pam"},
      {Bin("texture_host") + " --project in.tga --time 0 --time 4800 --out a.pam", 2,
       "texture_host: --time 0 has no --out after it to write its image\n" + usage, "a.pam"},
      {Bin("texture_host") + " --project in.tga --time 0 --out a.pam --time 4800 --save s.scene", 2,
       "texture_host: --time 4800 has no --out after it to write its image\n" + usage, "a.pam"},
      {Bin("texture_host") + " --project in.tga --out " + ShellQuote("a\x1b[2J.pam"), 2,
       "texture_host: --out a\\e[2J.pam has no --time before it to say the host time to render\n" + usage,
       "a\x1b[2J.pam"},
      // What is missing is said before the usage.
      {Bin("vqrsrc") + " desc.r", 2, "vqrsrc: an output is needed (--source, --table or --psinfo)\n" + usage, ""},
      {Bin("vqrsrc") + " --source s.c", 2, "vqrsrc: a resource description is needed\n" + usage, "s.c"},
      {Bin("vqrsrc") + " --table t.bin --psinfo p.ini", 2, "vqrsrc: a resource description is needed\n" + usage,
       "t.bin"},
      {Bin("vqrsrc"), 2,
       "vqrsrc: a resource description and an output (--source, --table or --psinfo) are needed\n" + usage, ""},
  };
  // A file whose folder takes no new entry is not a missing file: the
  // step that failed is named. (A user who is not root may not write
  // /proc/version at all.)
  const std::string procCause = geteuid() == 0
                                    ? "its folder does not take new files (No such file or directory)\n"
                                    : "Permission denied\n";
  cases.push_back({Bin("footage_copy") + " --format Targa in.tga /proc/version", 1,
                   "footage_copy: cannot write /proc/version: " + procCause, ""});
  cases.push_back({Bin("make_sample_footage") + " /proc/version 8 6", 1,
                   "make_sample_footage: cannot write /proc/version: " + procCause, ""});
  cases.push_back({Bin("make_demo_project") + " /proc/version in.tga", 1,
                   "make_demo_project: cannot write /proc/version: " + procCause, ""});
  // The registry is never written over, by a tool that reads no file
  // either; the refusal comes before any input is read.
  const std::vector<uint8_t> registry = {';', ' ', 'k', 'e', 'p', 't', '\n'};
  ASSERT_TRUE(WriteWholeFile(dir.File("reg"), registry));
  const std::string withRegistry = "env VELMORA_REGISTRY=" + ShellQuote(dir.File("reg")) + " ";
  const std::string loaded = ": it is the registry file " + dir.File("reg") + ", which ";
  cases.push_back({withRegistry + Bin("make_sample_footage") + " ./reg 8 6", 2,
                   "make_sample_footage: cannot write ./reg" + loaded + "make_sample_footage has loaded\n", ""});
  cases.push_back({withRegistry + Bin("make_demo_project") + " reg in.tga", 2,
                   "make_demo_project: cannot write reg" + loaded + "make_demo_project has loaded\n", ""});
  cases.push_back({withRegistry + Bin("make_sample_project") + " reg in.tga 8 6", 2,
                   "make_sample_project: cannot write reg" + loaded + "make_sample_project has loaded\n", ""});
  cases.push_back({withRegistry + Bin("vqrsrc") + " --psinfo reg missing.r", 2,
                   "vqrsrc: cannot write reg" + loaded + "vqrsrc has loaded\n", ""});
  cases.push_back({withRegistry + Bin("footage_copy") + " --format Targa in.tga " + ShellQuote(dir.File("./reg")),
                   2,
                   "footage_copy: cannot write " + dir.File("./reg") + loaded + "footage_copy has loaded\n", ""});
  // A '+' is never a sign, and a '-' is one only where a negative value
  // means something: every tool that reads numbers refuses them alike.
  const std::string whole = " (a whole number)\n" + usage;
  const std::string seconds = " (a number of seconds)\n" + usage;
  const std::string rate = " (frames per second, more than 0 and at most 1000)\n" + usage;
  const std::string side = " (a whole number from 1 to 65535)\n" + usage;
  const std::string projectSide = " (a whole number from 1 to 32768)\n";
  const std::vector<Case> signs = {
      {Bin("vqrender") + " --fps +30 in.tga out.tga", 2, "vqrender: bad value for --fps: \"+30\"" + rate, "out.tga"},
      {Bin("vqrender") + " --fps -30 in.tga out.tga", 2, "vqrender: bad value for --fps: \"-30\"" + rate, "out.tga"},
      {Bin("vqrender") + " --fps +.5 in.tga out.tga", 2, "vqrender: bad value for --fps: \"+.5\"" + rate, "out.tga"},
      {Bin("vqrender") + " --options +1 in.tga out.tga", 2, "vqrender: bad value for --options: \"+1\"" + whole,
       "out.tga"},
      {Bin("vqrender") + " --time +1 in.tga out.tga", 2, "vqrender: bad value for --time: \"+1\"" + seconds,
       "out.tga"},
      {Bin("vqrender") + " --time -1 in.tga out.tga", 2, "vqrender: bad value for --time: \"-1\"" + seconds,
       "out.tga"},
      {Bin("vqrender") + " --to +2 in.tga out.tga", 2, "vqrender: bad value for --to: \"+2\"" + seconds, "out.tga"},
      {Bin("vqrender") + " --to -0.5 in.tga out.tga", 2, "vqrender: bad value for --to: \"-0.5\"" + seconds,
       "out.tga"},
      {Bin("footage_copy") + " --options +1 in.tga out.tga", 2, "footage_copy: bad value for --options: \"+1\"" + whole,
       "out.tga"},
      {Bin("make_sample_footage") + " out.tga +8 6", 2, "make_sample_footage: bad value for the width: \"+8\"" + side,
       "out.tga"},
      {Bin("make_sample_footage") + " out.tga 8 +6", 2, "make_sample_footage: bad value for the height: \"+6\"" + side,
       "out.tga"},
      {Bin("make_sample_project") + " p.vqp in.tga +8 6", 2,
       "make_sample_project: bad value for the width: \"+8\"" + projectSide, "p.vqp"},
      {Bin("make_sample_project") + " p.vqp in.tga 8 +6", 2,
       "make_sample_project: bad value for the height: \"+6\"" + projectSide, "p.vqp"},
      {Bin("texture_host") + " --time +0 --out a.pam", 2,
       "texture_host: bad value for --time: \"+0\" (a whole number of ticks)\n" + usage, "a.pam"},
  };
  cases.insert(cases.end(), signs.begin(), signs.end());
  for (const char* option : {"--end", "--start", "--duration", "--filter"})
    cases.push_back({Bin("texture_host") + " " + option + " +1 --time 0 --out a.pam", 2,
                     std::string("texture_host: bad value for ") + option + ": \"+1\"" + whole, "a.pam"});
  // The texture host reads both of its sizes the same way.
  for (const char* option : {"--size", "--custom"})
    for (const char* value : {"0x5", "4294967297x4294967298", " 10x10", "+10x+10", "10x 10", "16385x1"})
      cases.push_back({Bin("texture_host") + " " + option + " " + ShellQuote(value) + " --time 0 --out a.pam", 2,
                       std::string("texture_host: bad value for ") + option + ": \"" + value +
                           "\" (WxH, each side a whole number from 1 to 16384)\n" + usage,
                       "a.pam"});
  for (const Case& c : cases) {
    std::string err, out;
    EXPECT_EQ(c.status, RunIn(d, c.command, &err, &out)) << c.command << "\n" << err;
    EXPECT_EQ(c.says, err.substr(0, c.says.size())) << c.command;
    EXPECT_EQ(std::string::npos, FirstUnprintable(err)) << c.command << "\n" << err;
    if (!c.written.empty()) {
      EXPECT_FALSE(Exists(dir.File(c.written))) << c.command;
    }
    EXPECT_EQ(registry, ReadWholeFile(dir.File("reg"))) << c.command;
  }
}

// A bad setting does not stop a tool: it is named in one warning, in the
// tool's name, and the default is used in its place.
TEST(ToolRefusals, ABadSettingIsNamedAndTheDefaultUsed) {
  TempDir dir;
  ASSERT_TRUE(RunCommand(Bin("make_sample_footage") + " " + ShellQuote(dir.File("in.tga")) + " 8 6"));
  ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0755));
  const unsigned hw = std::thread::hardware_concurrency();
  const int counted = hw == 0 ? 1 : hw < 256 ? int(hw) : 256;
  const std::string processors =
      "; using " + std::to_string(counted) + (counted == 1 ? " processor\n" : " processors\n");
  const std::string registry = "VELMORA_REGISTRY=" + ShellQuote(dir.File("registry")) + " ";
  struct Case {
    std::string settings;
    std::string command;
    std::string says;  // the warnings that start standard error, and no other
  } cases[] = {
      {registry + "ZEV_PROCESSORS=abc", Bin("vqrender") + " in.tga out.tga",
       "vqrender: warning: ZEV_PROCESSORS=\"abc\" is not a whole number from 1 to 256" + processors},
      {registry + "ZEV_PROCESSORS=+2", Bin("vqrender") + " in.tga out.tga",
       "vqrender: warning: ZEV_PROCESSORS=\"+2\" is not a whole number from 1 to 256" + processors},
      {registry + "ZEV_PROCESSORS=0", Bin("vqrender") + " in.tga out.tga",
       "vqrender: warning: ZEV_PROCESSORS=\"0\" is not a whole number from 1 to 256" + processors},
      {registry + "ZEV_PROCESSORS=3", Bin("vqrender") + " in.tga out.tga", ""},
      {registry + "ZEV_LOG=missing/log.txt", Bin("vqrender") + " in.tga out.tga",
       "vqrender: warning: ZEV_LOG=\"missing/log.txt\" cannot be written (No such file or directory); writing no "
       "debug log\n"},
      {registry + "ZEV_LOG=folder", Bin("vqrender") + " in.tga out.tga",
       "vqrender: warning: ZEV_LOG=\"folder\" cannot be written (Is a directory); writing no debug log\n"},
      {"VELMORA_REGISTRY=folder", Bin("vqrender") + " in.tga out.tga",
       "vqrender: warning: VELMORA_REGISTRY=\"folder\" cannot be read (Is a directory); reading no registry "
       "values\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    std::string err, out;
    EXPECT_EQ(0, RunIn(dir.path(), "env " + c.settings + " " + c.command, &err, &out)) << err;
    EXPECT_EQ(c.says, err.substr(0, c.says.size()));
    EXPECT_EQ(std::string::npos, err.find("warning", c.says.size())) << err;
    EXPECT_TRUE(Exists(dir.File("out.tga")));
    unlink(dir.File("out.tga").c_str());
  }
}

// The stand-in paint application reads its switches whole before it starts
// anything, names the value it refuses in the tools' own words, and takes
// no switch or empty word for a file name.
TEST(ToolRefusals, ThePaintApplicationRefusesSwitchesItCannotRead) {
#ifndef VQ_HAVE_PAINT_APP
  GTEST_SKIP() << "the paint application is not built";
#else
  TempDir dir;
  const std::string slot = " (a slot number, a whole number from 0 to 2147483647)\n";
  const std::string ms = " (milliseconds, a whole number from 0 to 2147483647)\n";
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"--idle-exit abc", "paint_app: bad value for --idle-exit: \"abc\"" + ms},
      {"--idle-exit -5", "paint_app: bad value for --idle-exit: \"-5\"" + ms},
      {"--idle-exit 2147483648", "paint_app: bad value for --idle-exit: \"2147483648\"" + ms},
      {"--fail-slot 3x", "paint_app: bad value for --fail-slot: \"3x\"" + slot},
      {"--fail-slot ' 3'", "paint_app: bad value for --fail-slot: \" 3\"" + slot},
      {"--fail-slot +3", "paint_app: bad value for --fail-slot: \"+3\"" + slot},
      {"--disconnect-in 0x1a", "paint_app: bad value for --disconnect-in: \"0x1a\"" + slot},
      {"--hang-slot 4294967322", "paint_app: bad value for --hang-slot: \"4294967322\"" + slot},
      {"--hang-slot ''", "paint_app: bad value for --hang-slot: \"\"" + slot},
      {"--time-offset 1s", "paint_app: bad value for --time-offset: \"1s\" (a number of seconds)\n"},
      {"--time-offset nan", "paint_app: bad value for --time-offset: \"nan\" (a number of seconds)\n"},
      {"--time-offset 1e999", "paint_app: bad value for --time-offset: \"1e999\" (a number of seconds)\n"},
      {"--time-offset +1", "paint_app: bad value for --time-offset: \"+1\" (a number of seconds)\n"},
      {"--idle-exit +5", "paint_app: bad value for --idle-exit: \"+5\"" + ms},
      {"--fail-slot", "paint_app: --fail-slot needs a value" + slot},
      {"--log", "paint_app: --log needs a value (a file name)\n"},
      {"--log --busy", "paint_app: bad value for --log: \"--busy\" (a file name)\n"},
      {"--save-as ''", "paint_app: bad value for --save-as: \"\" (a file name)\n"},
      {"--layout-out -x", "paint_app: bad value for --layout-out: \"-x\" (a file name)\n"},
      {ShellQuote("--\x1b[2J"), "paint_app: unknown option --\\e[2J\n"},
      {ShellQuote("stray\r"), "paint_app: unexpected argument \"stray\\r\" (a file is named by its switch)\n"},
  };
  for (const Case& c : cases) {
    std::string err, out;
    EXPECT_EQ(2, RunIn(dir.path(), Bin("paint_app") + " --pid-file pid " + c.args, &err, &out)) << c.args;
    EXPECT_EQ(c.says + "usage: paint_app", err.substr(0, c.says.size() + 16)) << c.args;
    EXPECT_EQ(std::string::npos, FirstUnprintable(err)) << c.args;
    EXPECT_FALSE(Exists(dir.File("pid"))) << c.args;
  }
  // A file it cannot write is named with its cause, and it starts nothing.
  ASSERT_EQ(0, mkdir(dir.File("adir").c_str(), 0755));
  std::string err, out;
  EXPECT_EQ(1, RunIn(dir.path(), Bin("paint_app") + " --pid-file adir --idle-exit 0", &err, &out));
  EXPECT_EQ(0u, err.find("paint_app: cannot write adir: ")) << err;
  EXPECT_GT(err.size(), std::string("paint_app: cannot write adir: \n").size()) << err;
  EXPECT_EQ(std::vector<std::string>{}, FolderEntries(dir.File("adir")));
  // Nor does it write over a file it has loaded, by any of its file
  // switches: refused before it starts anything.
  const std::vector<uint8_t> registry = {';', '\n'};
  ASSERT_TRUE(WriteWholeFile(dir.File("reg"), registry));
  ASSERT_EQ(0, mkdir(dir.File("sub").c_str(), 0755));
  for (const char* option : {"--pid-file", "--save-as", "--layout-out"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(2, RunIn(dir.path(),
                       "env VELMORA_REGISTRY=" + ShellQuote(dir.File("reg")) + " " + Bin("paint_app") + " " + option +
                           " sub/../reg --idle-exit 0",
                       &err, &out));
    EXPECT_EQ("paint_app: cannot write sub/../reg: it is the registry file " + dir.File("reg") +
                  ", which paint_app has loaded\n",
              err);
    EXPECT_EQ(registry, ReadWholeFile(dir.File("reg")));
  }
#endif
}

// The paint application opens its log at start: a log that cannot be
// opened stops it there, named with its cause, before it writes its process
// id; one that opens but then takes no line is named once, and the run ends
// with 1. A log is appended to, and each of its lines stays one line: names
// go into it escaped, as on standard error.
TEST(ToolRefusals, ThePaintApplicationsLogIsWrittenOrItsFailureNamed) {
#ifndef VQ_HAVE_PAINT_APP
  GTEST_SKIP() << "the paint application is not built";
#else
  TempDir dir;
  // COM and the registry in folders of the test's own.
  const std::string env = "env VELMORA_COM_DIR=" + ShellQuote(dir.File("com")) +
                          " VELMORA_REGISTRY=" + ShellQuote(dir.File("registry")) + " ";
  ASSERT_EQ(0, mkdir(dir.File("adir").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(dir.File("fifo").c_str(), 0600));
  const std::string earlier = "earlier line\n";
  ASSERT_TRUE(WriteWholeFile(dir.File("keep.txt"), std::vector<uint8_t>(earlier.begin(), earlier.end())));
  const std::string odd = "no\x1b[31mdir\n/p.pid", oddSaid = "no\\e[31mdir\\n/p.pid";
  struct Case {
    std::string args;  // after its switches --pid-file pid --idle-exit 0
    int status;
    std::string says;  // all of standard error
    std::string log;   // what L.txt holds after the run, which held the earlier line
    bool started;      // whether it wrote its process id
  } cases[] = {
      {"--log L.txt", 0, "", earlier + "ready\nexit\n", true},
      {"--log /dev/fd/3 3>>L.txt", 0, "", earlier + "ready\nexit\n", true},
      {"--log /nonexistent/L.txt", 1, "paint_app: cannot write /nonexistent/L.txt: No such file or directory\n",
       earlier, false},
      {"--log adir", 1, "paint_app: cannot write adir: it is a folder\n", earlier, false},
      {"--log adir/", 1, "paint_app: cannot write adir/: it names no file\n", earlier, false},
      {"--log L.txt/x", 1, "paint_app: cannot write L.txt/x: Not a directory\n", earlier, false},
      {"--log fifo", 1, "paint_app: cannot write fifo: no process has the FIFO open for reading\n", earlier, false},
      {"--log /dev/fd/7", 1, "paint_app: cannot write /dev/fd/7: descriptor 7 is not open\n", earlier, false},
      {"--log /dev/stdin <keep.txt", 1,
       "paint_app: cannot write /dev/stdin: standard input is open only for reading\n", earlier, false},
      {"--log " + ShellQuote("no\x1b[31mdir\n/L.txt"), 1,
       "paint_app: cannot write no\\e[31mdir\\n/L.txt: No such file or directory\n", earlier, false},
      // Opened, but every line refused: said once.
      {"--log /dev/full", 1, "paint_app: cannot write /dev/full: No space left on device\n", earlier, true},
      // The process id it cannot write, in the log as on standard error.
      {"--log L.txt --pid-file " + ShellQuote(odd), 1,
       "paint_app: cannot write " + oddSaid + ": No such file or directory\n",
       earlier + "cannot write " + oddSaid + ": No such file or directory\n", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteWholeFile(dir.File("L.txt"), std::vector<uint8_t>(earlier.begin(), earlier.end())));
    unlink(dir.File("pid").c_str());
    std::string err, out;
    EXPECT_EQ(c.status, RunIn(dir.path(), env + Bin("paint_app") + " --pid-file pid --idle-exit 0 " + c.args, &err,
                              &out))
        << c.args;
    EXPECT_EQ(c.says, err) << c.args;
    EXPECT_EQ(c.log, ReadFileText(dir.File("L.txt"))) << c.args;
    EXPECT_EQ(c.started, Exists(dir.File("pid"))) << c.args;
  }
  EXPECT_EQ(std::vector<std::string>{}, FolderEntries(dir.File("adir")));
  EXPECT_EQ(earlier, ReadFileText(dir.File("keep.txt")));

  // A log on a pipe whose reader is gone: a write that fails like any
  // other, not the end of the process by SIGPIPE.
  {
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    close(ends[0]);
    setenv("VELMORA_COM_DIR", dir.File("com").c_str(), 1);
    setenv("VELMORA_REGISTRY", dir.File("registry").c_str(), 1);
    const std::string errFile = dir.File("pipe.err");
    const pid_t pid = fork();
    if (pid == 0) {
      ResetChildForTool();
      const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (errFd < 0 || dup2(errFd, STDERR_FILENO) < 0 || dup2(ends[1], 3) < 0) _exit(126);
      ExecTool(std::string(VQ_PROGRAM_DIR) + "/paint_app", {"--log", "/dev/fd/3", "--idle-exit", "0"});
    }
    close(ends[1]);
    unsetenv("VELMORA_COM_DIR");
    unsetenv("VELMORA_REGISTRY");
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 60000 && !ended; ++i) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) usleep(1000);
    }
    if (!ended) status = SignalAndWait(pid, SIGKILL);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ("paint_app: cannot write /dev/fd/3: Broken pipe\n", ReadFileText(errFile));
  }

  // On a full disk the log is made, then takes no line.
  SmallDisk disk(dir.File("disk"), "64k");
  if (!disk.mounted()) return;
  const std::string full = dir.File("disk/L.txt");
  RunCommand("cat /dev/zero >" + ShellQuote(dir.File("disk/filler")) + " 2>/dev/null || true");
  struct statvfs room;
  ASSERT_EQ(0, statvfs(dir.File("disk").c_str(), &room));
  ASSERT_EQ(0u, room.f_bavail) << "the disk is not full";
  std::string err, out;
  EXPECT_EQ(1, RunIn(dir.path(), env + Bin("paint_app") + " --idle-exit 0 --log " + ShellQuote(full), &err, &out));
  EXPECT_EQ("paint_app: cannot write " + full + ": No space left on device\n", err);
  EXPECT_EQ("", ReadFileText(full));
#endif
}

// --help shows the usage on standard output and writes nothing.
TEST(ToolRefusals, HelpShowsTheUsageAndWritesNothing) {
  TempDir dir;
  std::vector<std::string> tools = {"make_sample_footage", "footage_copy", "vqrsrc", "texture_host",
                                    "make_demo_project", "make_sample_project"};
#ifdef VQ_HAVE_PAINT_APP
  tools.push_back("paint_app");
#endif
  for (const std::string& tool : tools) {
    std::string err, out;
    EXPECT_EQ(0, RunIn(dir.path(), Bin(tool) + " --help", &err, &out)) << tool;
    EXPECT_EQ("usage: " + tool, out.substr(0, 7 + tool.size())) << tool;
    EXPECT_EQ("", err) << tool;
  }
  // Where the positional tools take a file name, --help is still the help,
  // never a file of that name.
  for (const std::string& command : {"make_demo_project --help S.tga", "make_sample_project --help S.tga 8 6",
                                     "make_sample_footage --help 8 6", "footage_copy S.tga --help"}) {
    std::string err, out;
    EXPECT_EQ(0, RunIn(dir.path(), std::string(VQ_PROGRAM_DIR) + "/" + command, &err, &out)) << command;
    EXPECT_EQ("usage: ", out.substr(0, 7)) << command;
  }
  EXPECT_FALSE(Exists(dir.File("--help")));
}
