/*
 * Picks the format module for an output name and drives it frame by frame through a ZevLib clip.
 * The constructor decides once whether several frames go to numbered files, to a stream, or into
 * one file, and Check vets every name before any rendering. For each frame, Start prepares an
 * OutputFile and a clip where a file begins, and Write hands the bitmap to the module, ending the
 * clip at a file's last frame and sending it straight to a stream. Finish then commits every
 * prepared file in order. A clip left open when writing stops early is freed by Finish or the
 * destructor.
 */
#include "frame_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format_module.h"
#include "printable_text.h"
#include "read_files.h"
#include "zevlib.h"

namespace {

std::string P(const std::string& text) { return PrintableText(text); }

// Reset errno to zero before the call means the module failed with no system error, so its refusal
// is named instead.
const char* Reason(int error) { return error ? std::strerror(error) : "the format module refused the frame"; }

// With no format module loaded, every choice fails alike: the user hears
// which folder was searched, and why it gave none.
void PrintNoModules(const char* tool, const std::string& output) {
  char folder[4096];
  if (!GetFormatsFolderZev(folder, sizeof folder)) {
    std::fprintf(stderr, "%s: cannot write %s: no format module is loaded (the program's folder is not known)\n",
                 tool, P(output).c_str());
    return;
  }
  // The variable only changes the wording; the folder itself comes from GetFormatsFolderZev.
  const char* named = std::getenv("ZEV_FORMATS_DIR");
  std::string cause;
  struct stat st;
  // A folder that exists and is a folder adds no cause, and the message still says it holds no
  // modules.
  if (stat(folder, &st) != 0)
    cause = std::string(" (") + std::strerror(errno) + ")";
  else if (!S_ISDIR(st.st_mode))
    cause = " (it is not a folder)";
  std::fprintf(stderr, "%s: cannot write %s: the folder %s%s holds no format modules%s\n", tool, P(output).c_str(),
               P(folder).c_str(), named && *named ? ", named by ZEV_FORMATS_DIR," : "", cause.c_str());
}

}  // namespace

FormatModuleDesc* ChooseFormatModule(const char* tool, const char* format, const std::string& output) {
  ZevEnvironment* env = GetEnvironmentZev();
  if (!env || List_Empty(&env->formatModules)) {
    PrintNoModules(tool, output);
    return nullptr;
  }
  if (format) {
    FormatModuleDesc* module = FindFormatModuleZev(format);
    // A module found by name that lacks WriteFrame can only read, so it is refused like an unknown
    // name.
    if (!module || !module->WriteFrame) {
      std::fprintf(stderr, "%s: no format module named %s can write\n", tool, P(format).c_str());
      return nullptr;
    }
    return module;
  }
  const uint32_t extension = ExtensionCodeOfNameZev(output.c_str());
  // A zero code skips the search. Otherwise the first loaded module, in list order, that writes
  // and lists the code wins.
  if (extension) {
    for (Node* n = env->formatModules.head; n->succ; n = n->succ) {
      auto* module = reinterpret_cast<FormatModuleDesc*>(n);
      if (!module->WriteFrame) continue;
      for (int32_t i = 0; i < module->ExtensionCount; ++i)
        if (module->Extensions[i] == extension) return module;
    }
  }
  // The extension is what follows the name part's last dot; a name that
  // ends in its dot has none.
  const size_t slash = output.rfind('/');
  const size_t dot = output.rfind('.');
  // For "out.d/frame" the dot (3) comes before the slash (5), and "shot." ends in its dot, so both
  // get the no-extension message.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < output.size())
    std::fprintf(stderr, "%s: no format module writes %s files; name one with --format\n", tool,
                 P(output.substr(dot)).c_str());
  else
    std::fprintf(stderr, "%s: %s has no extension to choose a format by; name one with --format\n", tool,
                 P(output).c_str());
  return nullptr;
}

FrameOutput::FrameOutput(const char* tool, const std::string& output, FormatModuleDesc* module, int frames,
                         const FrameClipSettings& settings)
    : tool_(tool), output_(output), module_(module), frames_(frames), settings_(settings) {
  // A stream takes the frames whole, one after another, as image tools
  // write to a pipe: numbered names beside a stream would be files nobody
  // asked for (or, beside a device, in /dev), and a descriptor's name
  // numbered would name other descriptors.
  const bool oneFile = module->Capabilities && (module->Capabilities(module) & FORMAT_CAP_MANY_FRAMES);
  // With three frames and a module lacking FORMAT_CAP_MANY_FRAMES, /dev/stdout gives a stream and
  // out.tga gives numbered files. With one frame, both stay false.
  stream_ = frames > 1 && !oneFile && OutputFile::IsStream(output);
  numbered_ = frames > 1 && !oneFile && !stream_;
}

FrameOutput::~FrameOutput() { FreeClipZev(clip_); }

std::string FrameOutput::NameOf(int f) const { return numbered_ ? OutputFile::NumberedName(output_, f) : output_; }

bool FrameOutput::Fail(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "%s%s: cannot write %s: %s\n", lead_, tool_, P(name).c_str(), why.c_str());
  return false;
}

bool FrameOutput::Check(const ReadFiles& read) const {
  std::string why;
  if (stream_ && !OutputFile::CheckDescriptor(output_, true, &why)) {
    std::fprintf(stderr,
                 "%s: cannot write %d frames to %s: %s (several frames go to a stream, or to numbered files under a "
                 "name of a file)\n",
                 tool_, frames_, P(output_).c_str(), why.c_str());
    return false;
  }
  // Only numbered output has several names; otherwise the one output name is checked once.
  for (int f = 0; f < (numbered_ ? frames_ : 1); ++f) {
    const std::string name = NameOf(f);
    if (name.empty()) {
      std::fprintf(stderr, "%s: cannot write %s: the name cannot take a frame number\n", tool_, P(output_).c_str());
      return false;
    }
    if (read.Refuses(tool_, name)) return false;
  }
  return true;
}

bool FrameOutput::Start(int f) {
  const bool eachFrame = numbered_ || stream_;
  // Numbered output gets a new OutputFile for each frame; a stream or a single file gets one at
  // frame 0, so names_.back() is always the current file.
  if (numbered_ || f == 0) {
    const std::string name = NameOf(f);
    std::string why;
    files_.push_back(std::make_unique<OutputFile>());
    names_.push_back(name);
    if (!files_.back()->Prepare(name, &why)) return Fail(name, why);
  }
  // A stream gets a fresh clip per frame, making each frame a whole image; one file keeps the clip
  // from frame 0 for all frames.
  if (eachFrame || f == 0) {
    clip_ = CreateClipZev(files_.back()->WritePath().c_str(), module_);
    if (clip_) {
      clip_->alphaMode = settings_.alphaMode;
      clip_->frameRate = clip_->ownRate = settings_.rate;
    }
    if (!clip_ || (settings_.haveOptions &&
                   !SetClipOptionBytesZev(clip_, &settings_.options, sizeof settings_.options)))
      return Fail(names_.back(), "out of memory");
    // Cleared so that Reason can tell a system error from the module's own refusal.
    errno = 0;
    if (!BeginClipWriteZev(clip_)) {
      const char* module = module_->node.name ? module_->node.name : "format";
      return Fail(names_.back(), "the " + P(module) + " module cannot begin it: " + Reason(errno));
    }
  }
  return true;
}

bool FrameOutput::Write(int f, const ZevBitmap& frame) {
  const bool eachFrame = numbered_ || stream_;
  errno = 0;
  if (!WriteClipFrameZev(clip_, const_cast<ZevBitmap*>(&frame), f)) return Fail(names_.back(), Reason(errno));
  // A single file's clip stays open until frame frames_ - 1.
  if (eachFrame || f == frames_ - 1) {
    errno = 0;
    const bool ended = EndClipWriteZev(clip_);
    // Saved before FreeClipZev, which may change errno.
    const int error = errno;
    FreeClipZev(clip_);
    clip_ = nullptr;
    if (!ended) return Fail(names_.back(), error ? std::strerror(error) : "the format module wrote no file");
    std::string why;
    // A stream's frame is copied to its descriptor now; Finish later only closes it.
    if (stream_ && !files_.back()->Deliver(&why)) return Fail(output_, why);
  }
  return true;
}

bool FrameOutput::Finish() {
  FreeClipZev(clip_);
  clip_ = nullptr;
  for (size_t i = 0; i < files_.size(); ++i) {
    std::string why;
    if (!files_[i]->Commit(&why)) return Fail(names_[i], why);
  }
  return true;
}

std::string FrameOutput::Where() const {
  // names_ is empty until Start runs, and then the plain output name is given.
  if (numbered_ && !names_.empty()) return P(names_.front()) + " ... " + P(names_.back());
  return P(output_);
}
