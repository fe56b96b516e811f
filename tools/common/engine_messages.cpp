#include "engine_messages.h"

#include <cstdio>
#include <cstring>

#include "clip_failure.h"
#include "effect_operator.h"
#include "effect_registry.h"
#include "printable_text.h"
#include "zevlib.h"

namespace {

// Frames beyond this many bytes are refused by the engine (its bitmaps
// count bytes in 32 bits).
constexpr int64_t kMaxFrameBytes = INT32_MAX;

// The clip opened and the document of its size could not be made: a size
// of no pixels, one beyond the engine's limit, or too little memory.
std::string DocumentFailure(const char* path) {
  std::string refusal;
  ZevFileSpec* spec = MakeFileSpecZev(path);
  if (ZevClip* clip = spec ? OpenClipZev(spec, 0) : nullptr) {
    if (clip->width < 1 || clip->height < 1) {
      char text[96];
      std::snprintf(text, sizeof text, "the footage has no pixels (%d x %d)", clip->width, clip->height);
      refusal = text;
    } else {
      refusal = FrameSizeRefusal(clip->width, clip->height);
    }
    FreeClipZev(clip);
  }
  FreeFileSpecZev(spec);
  return refusal.empty() ? "out of memory for a document of its size" : refusal;
}

// When no format module is loaded at all: the words that say so and name
// the folder they were looked for in; "" while any is loaded.
std::string NoFormatModules() {
  ZevEnvironment* env = GetEnvironmentZev();
  if (!env || env->formatModules.head->succ) return "";
  char folder[4096];
  if (!GetFormatsFolderZev(folder, sizeof folder)) return "no format module is loaded";
  return std::string("no format module is loaded from ") + folder;
}

}  // namespace

std::string FrameSizeRefusal(int width, int height) {
  int64_t bytes = int64_t(width) * height * 4;
  if (bytes <= kMaxFrameBytes) return "";
  char text[160];
  std::snprintf(text, sizeof text, "a %dx%d frame needs %lld bytes, beyond the engine's limit of %lld bytes", width,
                height, static_cast<long long>(bytes), static_cast<long long>(kMaxFrameBytes));
  return text;
}

std::string LoadFailure(const char* path, int32_t error) {
  char refusal[512];
  LastRefusalZev(refusal, sizeof refusal);
  char magic[4] = {};
  if (FILE* f = std::fopen(path, "rb")) {
    if (std::fread(magic, 1, 4, f) != 4) magic[0] = 0;
    std::fclose(f);
  }
  const std::string noModules = NoFormatModules();
  if (std::memcmp(magic, "KROB", 4) == 0) {
    if (error == ZEV_ERR_MEMORY) return "out of memory while reading the project";
    if (*refusal) {
      std::string why = std::string("the project could not be read, naming footage that cannot be opened: ") + refusal;
      return noModules.empty() ? why : why + " (" + noModules + ")";
    }
    if (!noModules.empty())
      return "the project could not be read: its footage cannot be opened, as " + noModules;
    return "the project could not be read (damaged, of an unknown version, or naming footage that cannot be opened)";
  }
  switch (error) {
    case ZEV_ERR_NONE: return DocumentFailure(path);
    // The tool found the file before the load.
    case ZEV_ERR_NOT_FOUND: return "the file went away";
    case ZEV_ERR_MEMORY:
    case ZEV_ERR_REFUSED:
    case ZEV_ERR_DAMAGED: return ClipOpenFailure(path, error);
    default:
      if (!noModules.empty()) return "not a project, and " + noModules + " to read it as footage";
      return "not a project, and no format module knows the file";
  }
}

void PrintLeftOutEffects(const char* tool, const std::vector<std::string>& missing,
                         const std::vector<SkippedPluginFile>& skipped, const std::vector<UnusableEffect>& unusable) {
  for (const std::string& effect : missing)
    std::fprintf(stderr, "%s: warning: no effect module provides %s; the objects that use it are left out\n", tool,
                 PrintableText(effect).c_str());
  // A plug-in file the scan could not use may be the one that provides them.
  if (!missing.empty())
    for (const SkippedPluginFile& file : skipped)
      std::fprintf(stderr, "%s: warning: the plug-in file %s was skipped: %s\n", tool,
                   PrintableText(file.path).c_str(), PrintableText(file.why).c_str());
  for (const UnusableEffect& effect : unusable)
    std::fprintf(stderr, "%s: warning: the effect %s%s%s cannot be used: %s; the objects that use it are left out\n",
                 tool, PrintableText(effect.effect).c_str(), effect.file.empty() ? "" : " in ",
                 PrintableText(effect.file).c_str(), PrintableText(effect.why).c_str());
}
