// Frames written through a format module under one output name, as every
// tool that writes frames writes them. Several frames go to numbered files
// unless the module holds an animation in
// one file (GIF), or the output is a stream (standard output, a FIFO, a
// device, a descriptor's name), which takes them whole, one after another.
// A numbered name is made as footage sequences are named: the last run of
// digits in the name becomes the frame number (take3.tga -> take0.tga ...
// take3.tga), or four digits go before the extension (out.tga ->
// out0000.tga, ...).
// Each file goes through an OutputFile and is put in place only when every
// frame was written; a stream takes each frame as it is written.
//
// Every failure is printed on standard error as
//   "<tool>: cannot write <name>: <cause>"
// with the names escaped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

struct FormatModuleDesc;
struct ZevBitmap;
struct ZevClip;
class ReadFiles;

// The format module that writes output: the one named by format when it
// is not null (--format), else the one whose extensions hold the output's
// extension. Null, with the reason printed on standard error as
// "<tool>: ...", when none can write it: no module of that name writes,
// none writes the extension, the name has none (a stream's or a
// descriptor's name), or no module was loaded at all (the folder searched
// is named).
FormatModuleDesc* ChooseFormatModule(const char* tool, const char* format, const std::string& output);

// How the clips that write the frames are set up.
struct FrameClipSettings {
  int32_t alphaMode = 0;     // 2: store the alpha channel
  double rate = 30.0;        // frames a second
  bool haveOptions = false;  // give the module the option word
  int32_t options = 0;       // the module's option word
};

class FrameOutput {
 public:
  FrameOutput(const char* tool, const std::string& output, FormatModuleDesc* module, int frames,
              const FrameClipSettings& settings);
  ~FrameOutput();
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  bool numbered() const { return numbered_; }
  bool stream() const { return stream_; }

  // Before any work: whether every name can be written, and none is a file
  // the tool reads (a descriptor's name that cannot take several images,
  // a name that cannot take a number, an input by any name). Prints why
  // not.
  bool Check(const ReadFiles& read) const;
  // What goes before each message (a line break while a progress line
  // stands on the terminal).
  void SetLead(const char* lead) { lead_ = lead; }
  // Gets ready for frame f, before the tool makes it: the frames come in
  // order from 0, and a frame that begins a file prepares it. False, with
  // why printed, when it cannot be written.
  bool Start(int f);
  // Writes frame f, after Start(f). False, with why printed, when it could
  // not be written.
  bool Write(int f, const ZevBitmap& frame);
  // Puts every file in place; false, with why printed, when one could not
  // be.
  bool Finish();
  // The names written, for the tool's closing line: the output, or the
  // first and last numbered names ("out0000.tga ... out0003.tga"); escaped.
  std::string Where() const;

 private:
  std::string NameOf(int f) const;
  bool Fail(const std::string& name, const std::string& why);

  const char* tool_;
  std::string output_;
  FormatModuleDesc* module_;
  int frames_;
  FrameClipSettings settings_;
  bool stream_ = false, numbered_ = false;
  const char* lead_ = "";
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::vector<std::string> names_;
  ZevClip* clip_ = nullptr;
};
