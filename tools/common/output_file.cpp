#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "loaded_files.h"
#include "printable_text.h"
#include "zev_filespec.h"

// A private folder and the one file the format module writes in it, as a
// signal handler removes them: plain strings made before any signal can
// want them.
struct OutputScratch {
  char* folder;
  char* file;
  OutputScratch* next;
};

namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The folders alive. The list is changed only by the thread that renders,
// with the cleanup signals blocked there, and only in state kChanging; a
// handler (which may run on another thread, such as a worker of the
// engine's) walks it only in state kCleaning. Each side waits for the
// other to finish.
enum : int { kIdle = 0, kChanging = 1, kCleaning = 2 };
std::atomic<int> g_scratchState{kIdle};
OutputScratch* g_scratchList = nullptr;
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free state");

void PauseBriefly() {
  timespec t{0, 1000000};
  nanosleep(&t, nullptr);
}

// Holds the list for a change: the cleanup signals are blocked on this
// thread, and a handler running on another one finishes first (it then
// ends the process, so the wait ends with it).
class ScratchChange {
 public:
  ScratchChange() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    for (int idle = kIdle; !g_scratchState.compare_exchange_weak(idle, kChanging); idle = kIdle) PauseBriefly();
  }
  ~ScratchChange() {
    g_scratchState.store(kIdle);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  ScratchChange(const ScratchChange&) = delete;
  ScratchChange& operator=(const ScratchChange&) = delete;

 private:
  sigset_t old_;
};

// Async-signal-safe throughout: atomics that take no lock, nanosleep,
// unlink, rmdir, sigaction and raise.
void RemoveScratchAndDie(int signal) {
  // The thread it interrupted finds errno as it left it.
  const int savedErrno = errno;
  for (int idle = kIdle; !g_scratchState.compare_exchange_weak(idle, kCleaning); idle = kIdle) {
    // Another handler is cleaning and ends the process; a change on the
    // rendering thread ends soon.
    PauseBriefly();
  }
  for (OutputScratch* s = g_scratchList; s; s = s->next) {
    unlink(s->file);
    rmdir(s->folder);
  }
  // The signal once more, with its default action: it is blocked while
  // this handler runs, and ends the process as the handler returns.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  errno = savedErrno;
}

char* CopyOf(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Moves *path one symbolic link on, to what the link names (from the
// link's folder when relative); false when *path is no link.
bool FollowLink(std::string* path) {
  std::vector<char> to(PATH_MAX + 1);
  ssize_t n = readlink(path->c_str(), to.data(), PATH_MAX);
  if (n <= 0) return false;
  std::string next(to.data(), size_t(n));
  *path = next[0] == '/' ? next : FolderOf(*path) + "/" + next;
  return true;
}

// The file a chain of symbolic links ends at (which need not exist yet).
// The caller has checked that stat does not loop.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40 && FollowLink(&path); ++hops) {
  }
  return path;
}

// Where the whole file waits before an output written in place takes it.
std::string ScratchFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir == '/' ? dir : "/tmp";
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor shared with another process may be non-blocking.
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Copies the file at path to fd; errno holds the reason on failure.
bool CopyInto(const std::string& path, int fd) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<uint8_t> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(fd, buffer.data(), size_t(n))) {
      ok = false;
      break;
    }
  }
  int error = errno;
  close(in);
  errno = error;
  return ok;
}

// Opens what is not a regular file (a FIFO, a device, a file another
// process's descriptor names) for writing without waiting: a FIFO that no
// process reads is refused now, not waited on; writes then block as usual.
// -1 with the reason in *why.
int OpenWithoutWaiting(const std::string& path, bool isFifo, int moreFlags, std::string* why) {
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | moreFlags, 0666);
  if (fd < 0) {
    *why = errno == ENXIO && isFifo ? "no process has the FIFO open for reading" : std::strerror(errno);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// The descriptors open when the process started, as they were then.
struct StartDescriptor {
  int fd;
  dev_t dev;
  ino_t ino;
};

std::vector<StartDescriptor>& StartDescriptors() {
  static std::vector<StartDescriptor> list;
  return list;
}

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Notes the descriptors open now, then opens /dev/null on each standard
// stream found closed, so that no file the process opens later takes its
// number (and output meant for the stream goes nowhere, not into it).
void NoteStartDescriptors() {
  std::vector<StartDescriptor>& list = StartDescriptors();
  auto note = [&list](int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) list.push_back({fd, st.st_dev, st.st_ino});
  };
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent* e = readdir(d))
      if (AllDigits(e->d_name) && std::atoi(e->d_name) != own) note(std::atoi(e->d_name));
    closedir(d);
  } else {
    for (int fd = 0; fd < 1024; ++fd)
      if (fcntl(fd, F_GETFD) != -1) note(fd);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // Inherited by child processes, as a standard stream is.
    int null = open("/dev/null", O_RDWR);
    if (null < 0) break;
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

struct StartNote {
  StartNote() {
    NoteStartDescriptors();
    // A reader that goes away, or a file grown past the size limit, fails
    // the write with its cause (EPIPE, EFBIG) instead of ending the tool
    // without a word and with its private folder left behind.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
  }
};
// Before the other initializers, which may open files or write.
StartNote g_startNote __attribute__((init_priority(101)));

// Whether fd was open when the process started and still is on the same
// file; its stat in *st.
bool OpenSinceStart(int fd, struct stat* st) {
  for (const StartDescriptor& d : StartDescriptors())
    if (d.fd == fd) return fstat(fd, st) == 0 && st->st_dev == d.dev && st->st_ino == d.ino;
  return false;
}

// Whether the path names standard output, whatever that is. Standard
// output closed at start is none, whatever took its number since.
bool IsStandardOutput(const struct stat& st) {
  struct stat out;
  return OpenSinceStart(STDOUT_FILENO, &out) && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

// The parts of an absolute path, without empty ones and ".".
std::vector<std::string> PartsOf(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

// A descriptor a name reaches: its number, the process that holds it (0
// for this one), and the name of it that the chain of links came to.
struct DescriptorName {
  int fd = -1;
  pid_t pid = 0;
  std::string path;
};

// Whether the parts of a folder are those of a folder of descriptors
// (/dev/fd, /proc/<who>/fd, /proc/<who>/task/<thread>/fd); its process in
// *pid (0 for this one).
bool IsDescriptorFolder(const std::vector<std::string>& parts, pid_t* pid) {
  if (parts.size() == 2 && parts[0] == "dev" && parts[1] == "fd") {
    *pid = 0;
    return true;
  }
  if (parts.size() < 3 || parts[0] != "proc" || parts.back() != "fd") return false;
  if (parts.size() != 3 && !(parts.size() == 5 && parts[2] == "task" && AllDigits(parts[3]))) return false;
  const std::string& who = parts[1];
  if (who == "self" || (who == "thread-self" && parts.size() == 3)) {
    *pid = 0;
    return true;
  }
  if (!AllDigits(who)) return false;
  const pid_t p = pid_t(std::atoi(who.c_str()));
  *pid = p == getpid() ? 0 : p;
  return true;
}

// Whether path itself (its last part not followed) names a descriptor:
// by its spelling, or by where its folder really is.
bool NamesDescriptor(const std::string& path, DescriptorName* d) {
  const std::string name = NamePart(path), folder = FolderOf(path);
  int standard = name == "stdin" ? 0 : name == "stdout" ? 1 : name == "stderr" ? 2 : -1;
  if (standard < 0 && !AllDigits(name)) return false;
  std::vector<std::vector<std::string>> spellings;
  if (!folder.empty() && folder[0] == '/') spellings.push_back(PartsOf(folder));
  std::vector<char> real(PATH_MAX + 1);
  if (realpath(folder.c_str(), real.data())) spellings.push_back(PartsOf(real.data()));
  for (const std::vector<std::string>& parts : spellings) {
    if (standard >= 0) {
      if (parts.size() == 1 && parts[0] == "dev") {
        d->fd = standard;
        d->pid = 0;
        return true;
      }
    } else if (IsDescriptorFolder(parts, &d->pid)) {
      d->fd = std::atoi(name.c_str());
      return true;
    }
  }
  return false;
}

// Whether path, or a symbolic link on the way from it, names a descriptor.
bool ReachesDescriptor(std::string path, DescriptorName* d) {
  for (int hops = 0; hops < 40 && !path.empty(); ++hops) {
    if (NamesDescriptor(path, d)) {
      d->path = path;
      return true;
    }
    if (!FollowLink(&path)) return false;
  }
  return false;
}

std::string Describe(const DescriptorName& d) {
  if (d.pid == 0 && d.fd >= 0 && d.fd <= 2) {
    static const char* const kStandard[] = {"standard input", "standard output", "standard error"};
    return kStandard[d.fd];
  }
  std::string text = "descriptor " + std::to_string(d.fd);
  if (d.pid) text += " of process " + std::to_string(d.pid);
  return text;
}

// The status flags of another process's descriptor, from its fdinfo; -1
// when they cannot be read.
int FlagsOfOther(const DescriptorName& d) {
  std::ifstream info("/proc/" + std::to_string(d.pid) + "/fdinfo/" + std::to_string(d.fd));
  std::string key;
  while (info >> key) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      return int(std::strtol(octal.c_str(), nullptr, 8));
    }
  }
  return -1;
}

// Whether the descriptor can take output: open (for this process's own,
// since the process started) and not only for reading. Its status flags
// in *flags and what it is open on in *st; else the reason.
bool InspectDescriptor(const DescriptorName& d, int* flags, struct stat* st, std::string* why) {
  if (d.pid == 0) {
    *flags = OpenSinceStart(d.fd, st) ? fcntl(d.fd, F_GETFL) : -1;
    if (*flags < 0) {
      *why = Describe(d) + (d.fd <= 2 ? " is closed" : " is not open");
      return false;
    }
  } else {
    if (stat(d.path.c_str(), st) != 0) {
      *why = errno == ENOENT ? Describe(d) + " is not open" : std::strerror(errno);
      return false;
    }
    // Unknown flags could hide a descriptor open only for reading.
    *flags = FlagsOfOther(d);
    if (*flags < 0) {
      *why = "how " + Describe(d) + " is open cannot be read";
      return false;
    }
  }
  if ((*flags & O_ACCMODE) == O_RDONLY) {
    *why = Describe(d) + (S_ISDIR(st->st_mode) ? " is open on a folder" : " is open only for reading");
    return false;
  }
  return true;
}

// Opens the descriptor a name reaches for writing: this process's own is
// taken as it is open (where it stands, appending if it appends); another
// process's is opened anew by its name, at the end of a regular file when
// appendRegular or when that descriptor appends, as a shell's ">>" would,
// else as ">" would (the caller empties the file). -1 with the reason in
// *why; its status flags in *flags and what it is open on in *st.
int OpenDescriptor(const DescriptorName& d, bool appendRegular, int* flags, struct stat* st, std::string* why) {
  if (!InspectDescriptor(d, flags, st, why)) return -1;
  if (d.pid == 0) {
    const int fd = fcntl(d.fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) *why = std::strerror(errno);
    return fd;
  }
  const bool append = S_ISREG(st->st_mode) && (appendRegular || (*flags & O_APPEND));
  return OpenWithoutWaiting(d.path, S_ISFIFO(st->st_mode), append ? O_APPEND : 0, why);
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::IsDescriptorName(const std::string& path) {
  DescriptorName d;
  return !path.empty() && ReachesDescriptor(path, &d);
}

bool OutputFile::CheckDescriptor(const std::string& path, bool severalImages, std::string* why) {
  DescriptorName d;
  if (path.empty() || !ReachesDescriptor(path, &d)) return true;
  int flags = -1;
  struct stat st;
  if (!InspectDescriptor(d, &flags, &st, why)) return false;
  if (severalImages && S_ISREG(st.st_mode)) {
    *why = Describe(d) + " is open on a regular file, which keeps one image";
    return false;
  }
  return true;
}

bool OutputFile::IsStream(const std::string& path) {
  if (IsDescriptorName(path)) return true;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return !S_ISREG(st.st_mode) || IsStandardOutput(st);
}

bool OutputFile::ReachesStandardOutput(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && IsStandardOutput(st);
}

namespace {

// Installs the cleanup for each signal still at its default action.
void InstallCleanup() {
  for (int s : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveScratchAndDie;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
}

}  // namespace

void OutputFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!folder_.empty()) {
    ScratchChange change;
    // Only this folder's own entries: the module's file and nothing else.
    if (DIR* d = opendir(folder_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlinkat(dirfd(d), e->d_name, 0);
      closedir(d);
    }
    rmdir(folder_.c_str());
    for (OutputScratch** at = &g_scratchList; *at; at = &(*at)->next)
      if (*at == scratch_) {
        *at = scratch_->next;
        break;
      }
  }
  if (scratch_) {
    delete[] scratch_->folder;
    delete[] scratch_->file;
    delete scratch_;
    scratch_ = nullptr;
  }
  if (folderFd_ >= 0) close(folderFd_);
  folderFd_ = -1;
  folder_.clear();
  written_.clear();
  target_.clear();
  keepMode_ = false;
  delivered_ = false;
  truncate_ = false;
}

bool OutputFile::Prepare(const std::string& path, std::string* why) {
  Abandon();
  std::string name = NamePart(path);
  if (name.empty() || name == "." || name == "..") {
    *why = "it names no file";
    return false;
  }
  // A file this process has loaded (the registry, the program, a library,
  // a module) is never written over, whatever the tool checked before.
  const std::string loaded = LoadedFileRefusal(path, program_invocation_short_name);
  if (!loaded.empty()) {
    *why = loaded;
    return false;
  }
  static std::atomic<bool> cleanupInstalled{false};
  if (!cleanupInstalled.exchange(true)) InstallCleanup();
  struct stat st;
  DescriptorName descriptor;
  const bool isDescriptor = ReachesDescriptor(path, &descriptor);
  bool exists = !isDescriptor && stat(path.c_str(), &st) == 0;
  if (!isDescriptor && !exists && errno != ENOENT) {
    *why = std::strerror(errno);
    return false;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    *why = "it is a folder";
    return false;
  }
  const bool isStandardOutput = exists && IsStandardOutput(st);
  std::string near;
  if (isDescriptor) {
    // Written through the descriptor the name reaches, whatever it is open
    // on: where it stands, appending if it appends.
    int flags = -1;
    fd_ = OpenDescriptor(descriptor, false, &flags, &st, why);
    if (fd_ < 0) return false;
    // Another process's file, opened anew as ">" would, is emptied.
    truncate_ = descriptor.pid != 0 && S_ISREG(st.st_mode) && !(flags & O_APPEND);
    near = ScratchFolder();
  } else if (isStandardOutput) {
    // Written where standard output stands, as the shell opened it.
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
      *why = std::strerror(errno);
      return false;
    }
    near = ScratchFolder();
  } else if (exists && !S_ISREG(st.st_mode)) {
    fd_ = OpenWithoutWaiting(path, S_ISFIFO(st.st_mode), 0, why);
    if (fd_ < 0) return false;
    near = ScratchFolder();
  } else {
    target_ = ResolveLinks(path);
    if (exists) {
      // A file the user may not write is not replaced behind its back.
      if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        *why = std::strerror(errno);
        target_.clear();
        return false;
      }
      mode_ = st.st_mode & 0777;
      keepMode_ = true;
    }
    near = FolderOf(target_);
    // The private folder's names are longer than the output's: beside a
    // name near the system's path limit, the folder is reached through a
    // descriptor of its own (/proc/self/fd/N), which keeps every name short.
    if (near.size() + std::strlen(program_invocation_short_name) + name.size() + 16 >= PATH_MAX) {
      folderFd_ = open(near.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folderFd_ < 0) {
        *why = std::strerror(errno);
        target_.clear();
        return false;
      }
      near = "/proc/self/fd/" + std::to_string(folderFd_);
      target_ = near + "/" + NamePart(target_);
    }
  }
  std::string folder = near + (near == "/" ? "" : "/") + "." + program_invocation_short_name + "-XXXXXX";
  // Made and listed with no signal between, so that a signal finds every
  // folder there is.
  auto* scratch = new OutputScratch{CopyOf(folder), CopyOf(folder + "/" + name), nullptr};
  int error = 0;
  {
    ScratchChange change;
    if (mkdtemp(scratch->folder)) {
      std::memcpy(scratch->file, scratch->folder, folder.size());
      scratch->next = g_scratchList;
      g_scratchList = scratch;
      scratch_ = scratch;
    } else {
      error = errno;
    }
  }
  if (!scratch_) {
    // The step that failed is named: a folder that exists yet takes no new
    // entry (a read-only or virtual file system, such as /proc) is not a
    // missing file; the folder of a stream's whole file is not the output's.
    struct stat at;
    if (!target_.empty() && stat(near.c_str(), &at) != 0)
      *why = std::strerror(errno);
    else
      *why = std::string(target_.empty() ? "the temporary folder " + PrintableText(near) : "its folder") +
             " does not take new files (" + std::strerror(error) + ")";
    delete[] scratch->folder;
    delete[] scratch->file;
    delete scratch;
    Abandon();
    return false;
  }
  folder_ = scratch_->folder;
  written_ = scratch_->file;
  return true;
}

bool OutputFile::Deliver(std::string* why) {
  if (fd_ < 0 || folder_.empty()) {
    *why = "nothing was written";
    return false;
  }
  bool ok = CopyInto(written_, fd_);
  const int error = errno;
  unlink(written_.c_str());
  delivered_ = ok;
  if (!ok) *why = std::strerror(error);
  return ok;
}

bool OutputFile::Commit(std::string* why) {
  if (folder_.empty()) {
    *why = "nothing was written";
    return false;
  }
  bool ok;
  if (fd_ >= 0) {
    struct stat st;
    ok = (!truncate_ || ftruncate(fd_, 0) == 0) &&
         ((delivered_ && lstat(written_.c_str(), &st) != 0) || CopyInto(written_, fd_));
    int closed = close(fd_);
    fd_ = -1;
    ok = ok && closed == 0;
  } else {
    if (keepMode_) chmod(written_.c_str(), mode_);
    ok = rename(written_.c_str(), target_.c_str()) == 0;
  }
  if (!ok) *why = std::strerror(errno);
  Abandon();
  return ok;
}

std::string OutputFile::NumberedName(const std::string& path, int frame) {
  char name[PATH_MAX + 64];
  return SequenceNumber_to_Name(path.c_str(), frame, name, sizeof name) ? name : "";
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* why) {
  OutputFile out;
  if (!out.Prepare(path, why)) return false;
  int fd = open(out.WritePath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size);
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    *why = std::strerror(error);
    return false;
  }
  return out.Commit(why);
}

LogFile::~LogFile() {
  if (fd_ >= 0) close(fd_);
}

bool LogFile::Open(const std::string& path, std::string* why) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (NamePart(path).empty()) {
    *why = "it names no file";
    return false;
  }
  // Appended to, a loaded file would be damaged as surely as replaced.
  const std::string loaded = LoadedFileRefusal(path, program_invocation_short_name);
  if (!loaded.empty()) {
    *why = loaded;
    return false;
  }
  DescriptorName descriptor;
  struct stat st;
  if (ReachesDescriptor(path, &descriptor)) {
    int flags = -1;
    fd_ = OpenDescriptor(descriptor, true, &flags, &st, why);
    return fd_ >= 0;
  }
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *why = "it is a folder";
    return false;
  }
  // Made when missing, and a FIFO is not waited on.
  fd_ = OpenWithoutWaiting(path, exists && S_ISFIFO(st.st_mode), O_APPEND | O_CREAT, why);
  return fd_ >= 0;
}

bool LogFile::Append(const std::string& line, std::string* why) {
  if (fd_ < 0) {
    *why = "the log is not open";
    return false;
  }
  const std::string text = line + "\n";
  if (WriteAll(fd_, reinterpret_cast<const uint8_t*>(text.data()), text.size())) return true;
  *why = std::strerror(errno);
  return false;
}
