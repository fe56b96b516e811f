// A tool never writes over a file it reads. Each file it reads (a project,
// footage given directly or named by a project, the documents a project
// reopens for its clone sources, a description, a scene) is noted by
// device and inode, and every output is looked up among them before the
// tool writes anything: a symbolic link, a hard link or another spelling
// of an input's path is that input. Nor does it write over a file it has
// loaded (see loaded_files.h).
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

class ReadFiles {
 public:
  // Notes the regular file at path (links followed) as read; `what` says
  // what it is to the tool ("the project", "footage the project reads").
  // A path that names no regular file is left out: nothing there can be
  // lost (a device or a pipe read is not overwritten by writing it).
  void Add(const std::string& path, const std::string& what);
  // Notes the footage a project written at project reads when it names
  // footage as given: a relative name is found from the project's folder,
  // and a name not found there by its last part in that folder; and the
  // file the name gives from the working folder, the one the user may have
  // meant.
  void AddNamedFootage(const std::string& project, const std::string& footage, const std::string& what);

  // The input that output is: its path as noted and what it is; null when
  // output is none of them (or names no file yet).
  const std::pair<std::string, std::string>* Find(const std::string& output) const;

  // Whether output is an input or a file the tool has loaded; when it is,
  // prints on standard error "<tool>: cannot write <output>: it is <what>
  // (<input>)", or "...: it is <what loaded>, which <tool> has loaded",
  // the paths through PrintableText. Every tool asks this of each output
  // before any work, also one that reads no file.
  bool Refuses(const char* tool, const std::string& output) const;

  bool empty() const { return files_.empty(); }

 private:
  std::map<std::pair<dev_t, ino_t>, std::pair<std::string, std::string>> files_;
};
