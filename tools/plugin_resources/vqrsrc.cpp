// Makes a plug-in's resource section from its resource description: a
// source file to compile into the plug-in (the table in ".zevrsrc"), the
// table's bytes alone (for objcopy --add-section), and the psinfo.ini of
// the Photoshop filters it describes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "output_file.h"
#include "plugin_description.h"
#include "printable_text.h"
#include "read_files.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: vqrsrc [--source FILE] [--table FILE] [--psinfo FILE] DESCRIPTION...\n"
               "Makes the resource section of a Velmora plug-in (Photoshop filter or After Effects\n"
               "effect) from its resource description. Every description's resources go into one table.\n"
               "  --source FILE   a C/C++ source holding the table in the \".zevrsrc\" section\n"
               "  --table FILE    the table's bytes alone (objcopy --add-section .zevrsrc=FILE)\n"
               "  --psinfo FILE   a psinfo.ini with the [psinfo] sections of the descriptions\n"
               "  --help          show this text\n");
}

// The whole file; false with the reason in *why when it is no regular file
// or cannot be read (a folder opens as a stream and reads as nothing).
bool ReadText(const std::string& path, std::string* text, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  if (in.bad()) *why = "a read failed";
  return !in.bad();
}

// Writes text whole into the output's private file; false with the reason
// in *why.
bool WriteText(const std::string& path, const std::string& text, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  int error = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) *why = std::strerror(error);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, table, psinfo;
  std::vector<std::string> descriptions;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string* target = a == "--source" ? &source : a == "--table" ? &table : a == "--psinfo" ? &psinfo : nullptr;
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (target) {
      if (i + 1 >= argc) {
        PrintMissingValue("vqrsrc", a.c_str(), "a file name");
        Usage(stderr);
        return 2;
      }
      *target = argv[++i];
      if (target->empty()) {
        PrintEmptyFileOption("vqrsrc", a.c_str());
        Usage(stderr);
        return 2;
      }
      if (IsOptionLike(argv[i])) {
        PrintBadValue("vqrsrc", a.c_str(), argv[i], "a file name, not an option");
        Usage(stderr);
        return 2;
      }
    } else if (IsOptionLike(argv[i])) {
      PrintUnknownOption("vqrsrc", argv[i]);
      Usage(stderr);
      return 2;
    } else {
      descriptions.push_back(a);
    }
  }
  // What is missing is said before the usage: a description to read, an
  // output to write, or both.
  const bool noOutput = source.empty() && table.empty() && psinfo.empty();
  if (descriptions.empty() || noOutput) {
    std::fprintf(stderr, "vqrsrc: %s\n",
                 descriptions.empty() && noOutput ? "a resource description and an output (--source, --table or "
                                                    "--psinfo) are needed"
                 : descriptions.empty()           ? "a resource description is needed"
                                                  : "an output is needed (--source, --table or --psinfo)");
    Usage(stderr);
    return 2;
  }
  // No output replaces a description it is made from, by any name.
  ReadFiles read;
  for (const std::string& path : descriptions) read.Add(path, "a resource description being read");
  for (const std::string* output : {&source, &table, &psinfo})
    if (read.Refuses("vqrsrc", *output)) return 2;
  PluginDescription description;
  for (const std::string& path : descriptions) {
    std::string text, error;
    if (!ReadText(path, &text, &error)) {
      std::fprintf(stderr, "vqrsrc: cannot read %s: %s\n", PrintableText(path).c_str(), error.c_str());
      return 1;
    }
    if (!ParsePluginDescription(text, &description, &error)) {
      // The reason may quote the description's names.
      std::fprintf(stderr, "vqrsrc: %s: %s\n", PrintableText(path).c_str(), PrintableText(error).c_str());
      return 1;
    }
  }
  std::vector<uint8_t> bytes = ResourceTableBytes(description.resources);
  struct Output {
    const std::string& path;
    std::string text;
  } outputs[] = {
      {source, source.empty() ? "" : ResourceTableSource(bytes, descriptions.size() == 1 ? descriptions[0] : "several descriptions")},
      {table, std::string(bytes.begin(), bytes.end())},
      {psinfo, PsInfoText(description.psinfo)},
  };
  // Every output is written whole first, and all are put in place only
  // then: one that cannot be written leaves every earlier file as it was.
  OutputFile files[3];
  for (size_t i = 0; i < 3; ++i) {
    const Output& o = outputs[i];
    if (o.path.empty()) continue;
    std::string why;
    if (!files[i].Prepare(o.path, &why) || !WriteText(files[i].WritePath(), o.text, &why)) {
      std::fprintf(stderr, "vqrsrc: cannot write %s: %s\n", PrintableText(o.path).c_str(), why.c_str());
      return 1;
    }
  }
  for (size_t i = 0; i < 3; ++i) {
    std::string why;
    if (!outputs[i].path.empty() && !files[i].Commit(&why)) {
      std::fprintf(stderr, "vqrsrc: cannot write %s: %s\n", PrintableText(outputs[i].path).c_str(), why.c_str());
      return 1;
    }
  }
  return 0;
}
