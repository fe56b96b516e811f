// One output file of the render tool. The format module never writes the
// output itself: it writes a new file in a private folder (made with
// mkdtemp), and only a whole file is put in place. A regular file (or a new
// name) is replaced by renaming, the folder lying beside it, so that a
// failed write leaves the old file as it was; a symbolic link keeps being a
// link and its target is replaced. Anything else (a FIFO, a device, the
// tool's standard output whatever it is) is opened at once and written
// when the file is whole; it is never removed or renamed.
#pragma once
#include <sys/types.h>

#include <string>

class RenderOutput {
 public:
  RenderOutput() = default;
  RenderOutput(const RenderOutput&) = delete;
  RenderOutput& operator=(const RenderOutput&) = delete;
  // Removes what it made and has not put in place.
  ~RenderOutput();

  // Gets ready to write path: false, with the reason in *why, when it
  // cannot be written (a folder, a FIFO no process reads, no permission).
  bool Prepare(const std::string& path, std::string* why);
  // The file the format module is to write; its name part is the
  // output's, for the formats that store it.
  const std::string& WritePath() const { return written_; }
  // Puts the written file in place; false with the reason in *why.
  bool Commit(std::string* why);

 private:
  void Abandon();

  std::string target_;   // the regular file renamed over (links resolved)
  std::string folder_;   // the private folder, while it exists
  std::string written_;  // folder_ + the output's name part
  int fd_ = -1;          // an output written in place, opened by Prepare
  mode_t mode_ = 0;      // permission bits of the file replaced
  bool keepMode_ = false;
};
