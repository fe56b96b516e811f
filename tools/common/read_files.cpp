/*
 * Notes each file a tool reads by device and inode, so that any output can be checked against them
 * before writing. Add and AddNamedFootage fill the map, Find looks an output up the same way, and
 * Refuses prints the reason, asking the loaded-files check only when no input matches.
 */
#include "read_files.h"

#include <sys/stat.h>

#include <cstdio>

#include "loaded_files.h"
#include "printable_text.h"

void ReadFiles::Add(const std::string& path, const std::string& what) {
  struct stat st;
  // stat follows links, so a symbolic link is keyed by its target; emplace keeps the first path
  // and description when the same file is added twice.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  files_.emplace(std::make_pair(st.st_dev, st.st_ino), std::make_pair(path, what));
}

void ReadFiles::AddNamedFootage(const std::string& project, const std::string& footage, const std::string& what) {
  if (footage.empty()) return;
  Add(footage, what);
  // With project "a/p.prj" and footage "x/f.mov" this adds "x/f.mov", "a/x/f.mov" and "a/f.mov"; a
  // footage name without a slash gives npos + 1 = 0, the whole name.
  const size_t slash = project.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : project.substr(0, slash + 1);
  if (footage[0] != '/') Add(folder + footage, what);
  Add(folder + footage.substr(footage.rfind('/') + 1), what);
}

const std::pair<std::string, std::string>* ReadFiles::Find(const std::string& output) const {
  struct stat st;
  // An output that does not exist yet fails stat, so it is never an input.
  if (files_.empty() || output.empty() || stat(output.c_str(), &st) != 0) return nullptr;
  auto it = files_.find(std::make_pair(st.st_dev, st.st_ino));
  return it == files_.end() ? nullptr : &it->second;
}

bool ReadFiles::Refuses(const char* tool, const std::string& output) const {
  const auto* input = Find(output);
  if (!input) {
    const std::string loaded = LoadedFileRefusal(output, tool);
    if (loaded.empty()) return false;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, PrintableText(output).c_str(), loaded.c_str());
    return true;
  }
  std::fprintf(stderr, "%s: cannot write %s: it is %s (%s)\n", tool, PrintableText(output).c_str(),
               input->second.c_str(), PrintableText(input->first).c_str());
  return true;
}
