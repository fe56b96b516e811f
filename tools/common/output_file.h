// One output file of a tool: the one write path of every tool that writes.
// The writer (a format module, or the tool itself) never writes the output
// directly: it writes a new file in a private folder (made with mkdtemp and
// named after the tool, ".<tool>-XXXXXX"), and only a whole file is put in
// place. A regular file (or a new
// name) is replaced by renaming, the folder lying beside it, so that a
// failed write leaves the old file as it was; a symbolic link keeps being a
// link and its target is replaced. Anything else (a FIFO, a device, the
// tool's standard output whatever it is) is opened at once and written
// when the file is whole; it is never removed or renamed. Such an output
// is a stream: several frames go to it whole, one after another.
//
// A name that reaches an open descriptor (/dev/fd/N, /dev/stdin,
// /dev/stdout, /dev/stderr, /proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/<pid>/fd/N, or a symbolic link to one of those) is written through
// that descriptor, whatever it is open on: it is never replaced by rename,
// and a tool never numbers it. A descriptor of this process counts only if
// it was open when the process started (a closed standard stream stays
// closed, though the process may since have opened another file under its
// number); standard input, output and error found closed at start are
// opened on /dev/null, so that nothing the process opens lands there.
//
// Every tool ignores SIGPIPE and SIGXFSZ from its start on (this file's
// start-up does it, before main): a reader that goes away or a file-size
// limit is then an ordinary write failure, "Broken pipe" or "File too
// large", and the earlier file and the private folders are dealt with as
// for any other failure. A child process inherits both as ignored: one
// that needs their default actions sets them.
//
// A file the process has loaded (see loaded_files.h) is never prepared:
// Prepare refuses it as the last guard, whatever the tool checked before.
//
// The private folders of the outputs alive are removed also when the
// process is ended by SIGINT, SIGTERM or SIGHUP: the first Prepare, before
// any folder exists, installs that cleanup for each of these signals still
// at its default action (then the process ends by the signal as that
// action would); a tool's own handler, or a signal ignored, is left alone.
#pragma once
#include <sys/types.h>

#include <string>

struct OutputScratch;

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes what it made and has not put in place.
  ~OutputFile();

  // Whether path is written in place: a descriptor name, standard output,
  // or something that exists and is neither a regular file nor a folder.
  // A tool never numbers such a name.
  static bool IsStream(const std::string& path);
  // Whether path reaches this process's standard output, by any name of it:
  // /dev/stdout, /proc/self/fd/1, another descriptor open on the same file,
  // or the file, FIFO or device that standard output is open on. A tool
  // that writes an output there prints its own lines on standard error, so
  // that the output holds only what was written to it.
  static bool ReachesStandardOutput(const std::string& path);
  // Whether path reaches an open descriptor by its name (see above), open
  // or not.
  static bool IsDescriptorName(const std::string& path);
  // Checks a descriptor name before any work, without opening anything:
  // false, with the reason in *why, when its descriptor is closed, open
  // only for reading, or (when severalImages: images to be sent one after
  // another) open on a regular file, which keeps one image. True for any
  // other name.
  static bool CheckDescriptor(const std::string& path, bool severalImages, std::string* why);
  // The name of image `frame` of a range written to numbered files
  // (out.tga -> out0000.tga, ...); "" when the name cannot take a number.
  static std::string NumberedName(const std::string& path, int frame);

  // Gets ready to write path: false, with the reason in *why, when it
  // cannot be written (a folder, a FIFO no process reads, no permission).
  bool Prepare(const std::string& path, std::string* why);
  // The file the format module is to write; its name part is the
  // output's, for the formats that store it.
  const std::string& WritePath() const { return written_; }
  // For a stream: sends the file written so far to it whole and removes
  // it, so that the next frame is written at WritePath again. False with
  // the reason in *why. A tool that sends several images so checks the
  // name first with CheckDescriptor(path, true, ...).
  bool Deliver(std::string* why);
  // Puts the written file in place (for a stream: sends what Deliver has
  // not sent, and closes it); false with the reason in *why.
  bool Commit(std::string* why);

 private:
  void Abandon();

  std::string target_;   // the regular file renamed over (links resolved)
  std::string folder_;   // the private folder, while it exists
  std::string written_;  // folder_ + the output's name part
  int fd_ = -1;          // an output written in place, opened by Prepare
  int folderFd_ = -1;    // the target's folder, when reached through it
  mode_t mode_ = 0;      // permission bits of the file replaced
  bool keepMode_ = false;
  bool delivered_ = false;   // Deliver has sent the file written last
  bool truncate_ = false;    // fd_ is a regular file to empty before Commit writes it
  OutputScratch* scratch_ = nullptr;  // what a signal removes, while folder_ exists
};

// Writes bytes to path through an OutputFile: prepared, written whole into
// the private folder, then put in place. False with the reason in *why;
// the earlier file at path is then as it was (a stream or a descriptor
// written in place may hold part of the bytes).
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* why);

// A log that a tool appends lines to as it runs: never emptied or replaced,
// so it keeps what earlier runs wrote. A missing file is made (0666 less
// the umask); a descriptor's name is written through that descriptor, as
// an output is. A folder, a FIFO that no process reads, and a descriptor
// closed or open only for reading are refused when the log is opened.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // False, with the reason in *why, when path cannot take the log.
  bool Open(const std::string& path, std::string* why);
  bool IsOpen() const { return fd_ >= 0; }
  // Appends the line and its line feed in one write, so that processes
  // sharing the log do not mix their lines; false with the reason in *why
  // when it is not written whole.
  bool Append(const std::string& line, std::string* why);

 private:
  int fd_ = -1;
};
