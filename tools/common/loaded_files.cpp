#include "loaded_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "printable_text.h"
#include "registry.h"
#include "zev_module_file.h"

namespace {

bool Same(const struct stat& st, uint64_t device, uint64_t inode) {
  return uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}

bool SameFile(const struct stat& st, const std::string& path) {
  struct stat other;
  return !path.empty() && stat(path.c_str(), &other) == 0 && Same(st, other.st_dev, other.st_ino);
}

struct ModuleSearch {
  const struct stat* st;
  std::string what;
};

// The file the program was started from, as the kernel names it.
std::string ProgramPath() {
  std::vector<char> self(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", self.data(), PATH_MAX);
  return n > 0 ? std::string(self.data(), size_t(n)) : std::string();
}

// What a mapping of /proc/self/maps is, when it maps the file st is: a
// library when its pages run, else a file mapped. The line reads
// "start-end perms offset major:minor inode path".
std::string MappedAs(const struct stat& st, const std::string& line) {
  std::istringstream fields(line);
  std::string range, perms, offset, device, path;
  uint64_t inode = 0;
  if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0) return "";
  std::getline(fields >> std::ws, path);
  unsigned major = 0, minor = 0;
  const bool haveDevice = std::sscanf(device.c_str(), "%x:%x", &major, &minor) == 2;
  // The device the kernel names may differ from the one stat gives (a
  // stacked file system), so the file is also looked up by its name.
  const bool same = (haveDevice && Same(st, makedev(major, minor), inode)) || (path[0] == '/' && SameFile(st, path));
  if (!same || path.empty() || path[0] != '/') return "";
  return (perms.find('x') != std::string::npos ? "the library " : "the file ") + PrintableText(path);
}

}  // namespace

std::string LoadedFileAt(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const std::string registry = Registry_FilePath();
  if (SameFile(st, registry)) return "the registry file " + PrintableText(registry);
  const std::string program = ProgramPath();
  if (SameFile(st, program)) return "the program " + PrintableText(program);
  ModuleSearch search{&st, ""};
  ForEachLoadedModuleZev(
      [](const char* file, int kind, uint64_t device, uint64_t inode, void* user) {
        auto* s = static_cast<ModuleSearch*>(user);
        if (!s->what.empty() || !Same(*s->st, device, inode)) return;
        s->what = (kind == ZEV_MODULE_FORMAT ? "the format module " : "the plug-in ") + PrintableText(file);
      },
      &search);
  if (!search.what.empty()) return search.what;
  std::ifstream maps("/proc/self/maps");
  std::string line, what;
  // A library's first mapping may be its read-only part: every mapping of
  // the file is read, and one that runs makes it a library.
  while (std::getline(maps, line)) {
    const std::string as = MappedAs(st, line);
    if (as.empty()) continue;
    if (as.compare(0, 12, "the library ") == 0) return as;
    if (what.empty()) what = as;
  }
  return what;
}

std::string LoadedFileRefusal(const std::string& path, const char* tool) {
  const std::string what = LoadedFileAt(path);
  return what.empty() ? "" : "it is " + what + ", which " + tool + " has loaded";
}
