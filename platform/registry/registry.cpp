#include "registry.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The last failed write (see Registry_TakeWriteFailure).
std::mutex g_FailureLock;
std::string g_FailedFile, g_FailureCause;

void NoteWriteFailure(const std::string& cause) {
  std::lock_guard<std::mutex> hold(g_FailureLock);
  g_FailedFile = Registry_FilePath();
  g_FailureCause = cause;
}

const char* RootName(RegistryRoot root) {
  switch (root) {
    case REG_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case REG_CURRENT_USER: return "HKEY_CURRENT_USER";
    default: return "HKEY_LOCAL_MACHINE";
  }
}

std::string FullKey(RegistryRoot root, const std::string& key) {
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  return std::string(RootName(root)) + "\\" + k;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string ValueName(const std::string& name) { return name.empty() ? "@" : name; }

// Whether section is key or a key under it.
bool IsUnder(const std::string& section, const std::string& key) {
  return SameName(section, key) || (section.size() > key.size() && section[key.size()] == '\\' &&
                                    SameName(section.substr(0, key.size()), key));
}

// One line of the file as it is stored: its bytes without the line feed
// (a carriage return before it stays in raw), whether a line feed ended
// it, and how the readers take it.
struct StoredLine {
  std::string raw;
  bool ended = true;
  bool blankOrComment = false;
  RegistryFileLine line;
};

bool IsCrLf(const StoredLine& l) { return !l.raw.empty() && l.raw.back() == '\r'; }

// The most the file may hold: beyond it, it is no registry file.
constexpr off_t kLargestFile = off_t(64) << 20;

// The lines of the file. A file that is not there (nor its folder) has
// none; false, with errno set, when it is there and cannot be read, or is
// no regular file (a FIFO, a device: never waited on).
bool ReadStored(std::vector<StoredLine>* lines) {
  lines->clear();
  const int fd = open(Registry_FilePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat st;
  std::string bytes;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_size > kLargestFile) {
    error = EFBIG;
  } else {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      bytes.append(buffer, size_t(n));
      if (off_t(bytes.size()) > kLargestFile) {
        error = EFBIG;
        break;
      }
    }
  }
  close(fd);
  if (error) {
    errno = error;
    return false;
  }
  std::string section;
  bool inSection = false;
  for (size_t start = 0; start < bytes.size();) {
    size_t feed = bytes.find('\n', start);
    StoredLine s;
    s.ended = feed != std::string::npos;
    s.raw = bytes.substr(start, s.ended ? feed - start : std::string::npos);
    start = s.ended ? feed + 1 : bytes.size();
    std::string text = s.raw;
    if (IsCrLf(s)) text.pop_back();
    RegistryFileLine& l = s.line;
    l.number = int(lines->size()) + 1;
    l.text = text;
    if (text.empty() || text[0] == ';' || text[0] == '#') {
      s.blankOrComment = true;
    } else if (text.front() == '[' && text.back() == ']') {
      section = text.substr(1, text.size() - 2);
      inSection = true;
      l.kind = RegistryFileLine::SECTION;
    } else if (size_t eq = text.find('='); eq != std::string::npos && inSection) {
      l.kind = RegistryFileLine::VALUE;
      l.name = text.substr(0, eq);
      l.value = text.substr(eq + 1);
    }
    l.section = inSection ? section : std::string();
    lines->push_back(std::move(s));
  }
  return true;
}

// Notes why a write could not start: ReadStored failed with errno set.
void NoteReadFailure() {
  const int error = errno;
  NoteWriteFailure(error == EISDIR   ? std::string("it is a folder")
                   : error == EINVAL ? std::string("it is not a regular file")
                   : error == EFBIG  ? std::string("it is larger than a registry file may be")
                                     : std::string("it cannot be read: ") + std::strerror(error));
}

// Follows symbolic links from path to the file they name (which may not
// exist yet); empty when they go on too long.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4095) + 1);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || size_t(n) >= target.size()) return std::string();
    std::string to(target.data(), size_t(n));
    if (to[0] != '/') {
      size_t slash = path.rfind('/');
      to = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + to;
    }
    path = to;
  }
  return std::string();
}

void MakeFolders(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
    mkdir(file.substr(0, slash).c_str(), 0700);
}

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Replaces the file with lines, once they are all written beside it: a
// failed write leaves the file as it was. The file keeps its permissions
// (and owner, where the process may give it); a symbolic link keeps being
// a link and the file it names is replaced.
bool Save(const std::vector<StoredLine>& lines) {
  const std::string path = Registry_FilePath();
  MakeFolders(path);
  const std::string target = ResolveLinks(path);
  if (target.empty()) {
    NoteWriteFailure("its symbolic links lead nowhere or go on too long");
    return false;
  }
  struct stat old;
  const bool existed = lstat(target.c_str(), &old) == 0;
  if (existed && !S_ISREG(old.st_mode)) {
    // A folder, a device, a FIFO: not ours to replace.
    NoteWriteFailure(S_ISDIR(old.st_mode) ? "it is a folder" : "it is not a regular file");
    return false;
  }
  std::string bytes;
  for (const StoredLine& l : lines) bytes += l.ended ? l.raw + '\n' : l.raw;
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(serial++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? (old.st_mode & 07777) : 0666);
    if (fd < 0 && errno != EEXIST) {
      NoteWriteFailure(std::strerror(errno));
      return false;
    }
  }
  if (fd < 0) {
    NoteWriteFailure("no new file can be made beside it");
    return false;
  }
  bool ok = WriteAll(fd, bytes);
  if (ok && existed) {
    struct stat made;
    // Another user's file stays that user's where the process may give it
    // away (as root); else the rewrite is this user's.
    if (fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
      [[maybe_unused]] int given = fchown(fd, old.st_uid, old.st_gid);
    // After the owner: a change of owner clears the set-id bits.
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0) return true;
  const int error = errno;
  unlink(temp.c_str());
  NoteWriteFailure(std::strerror(error));
  errno = error;
  return false;
}

// The line break a line added next to near takes: the file's own.
void EndLike(StoredLine* added, const StoredLine* near) {
  if (near && IsCrLf(*near)) added->raw += '\r';
}

StoredLine ValueLine(const std::string& name, const std::string& value, const StoredLine* near) {
  StoredLine l;
  l.raw = name + "=" + value;
  EndLike(&l, near);
  return l;
}

}  // namespace

std::string Registry_FilePath() {
  if (const char* env = std::getenv("VELMORA_REGISTRY"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/velmora/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/velmora/registry";
}

std::string Registry_ReadProblem() {
  std::vector<StoredLine> lines;
  if (ReadStored(&lines)) return "";
  return errno == EINVAL ? "not a regular file" : std::strerror(errno);
}

bool Registry_GetValue(RegistryRoot root, const std::string& key, const std::string& valueName, std::string* value) {
  std::string full = FullKey(root, key), name = ValueName(valueName);
  std::vector<StoredLine> lines;
  if (!ReadStored(&lines)) return false;
  for (const StoredLine& s : lines)
    if (s.line.kind == RegistryFileLine::VALUE && SameName(s.line.section, full) && SameName(s.line.name, name)) {
      if (value) *value = s.line.value;
      return true;
    }
  return false;
}

bool Registry_SetValue(RegistryRoot root, const std::string& key, const std::string& valueName,
                       const std::string& value) {
  std::string name = ValueName(valueName);
  if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("=\r\n") != std::string::npos)
    return false;
  std::vector<StoredLine> lines;
  if (!ReadStored(&lines)) {
    NoteReadFailure();
    return false;
  }
  const std::string full = FullKey(root, key);
  // The line the readers take (the first of that key and name) is the one
  // changed; its name keeps its spelling and its line break.
  for (StoredLine& s : lines) {
    const RegistryFileLine& l = s.line;
    if (l.kind != RegistryFileLine::VALUE || !SameName(l.section, full) || !SameName(l.name, name)) continue;
    if (l.value == value) return true;
    s.raw = ValueLine(l.name, value, &s).raw;
    return Save(lines);
  }
  // A new value ends its key's first section: after its last line that is
  // neither blank nor a comment, so that the comments and blank lines
  // before the next section stay with it. A new key ends the file.
  size_t after = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].line.kind != RegistryFileLine::SECTION || !SameName(lines[i].line.section, full)) continue;
    after = i;
    for (size_t j = i + 1; j < lines.size() && lines[j].line.kind != RegistryFileLine::SECTION; ++j)
      if (!lines[j].blankOrComment) after = j;
    break;
  }
  std::vector<StoredLine> added;
  const StoredLine* near = nullptr;
  if (after < lines.size()) {
    near = &lines[after];
  } else {
    near = lines.empty() ? nullptr : &lines.back();
    StoredLine section;
    section.raw = "[" + full + "]";
    EndLike(&section, near);
    added.push_back(section);
    after = lines.empty() ? 0 : lines.size() - 1;
  }
  added.push_back(ValueLine(name, value, near));
  if (lines.empty()) {
    lines = std::move(added);
  } else {
    lines[after].ended = true;  // a last line without its line break gets one
    lines.insert(lines.begin() + long(after) + 1, added.begin(), added.end());
  }
  return Save(lines);
}

bool Registry_DeleteKey(RegistryRoot root, const std::string& key) {
  std::vector<StoredLine> lines;
  if (!ReadStored(&lines)) {
    NoteReadFailure();
    return false;
  }
  const std::string full = FullKey(root, key);
  // The key's sections go with their values and the lines no one reads in
  // them; comments and blank lines stay.
  std::vector<StoredLine> kept;
  for (StoredLine& s : lines)
    if (s.blankOrComment || s.line.section.empty() || !IsUnder(s.line.section, full)) kept.push_back(std::move(s));
  if (kept.size() == lines.size()) return true;
  return Save(kept);
}

bool Registry_TakeWriteFailure(std::string* file, std::string* cause) {
  std::lock_guard<std::mutex> hold(g_FailureLock);
  if (g_FailureCause.empty()) return false;
  *file = g_FailedFile;
  *cause = g_FailureCause;
  g_FailedFile.clear();
  g_FailureCause.clear();
  return true;
}

std::vector<RegistryFileLine> Registry_FileLines() {
  std::vector<StoredLine> stored;
  std::vector<RegistryFileLine> lines;
  if (!ReadStored(&stored)) return lines;
  for (StoredLine& s : stored)
    if (!s.blankOrComment) lines.push_back(std::move(s.line));
  return lines;
}
