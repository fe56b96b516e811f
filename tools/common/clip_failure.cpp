#include "clip_failure.h"

#include <cstring>

#include "zevlib.h"

std::string ClipOpenFailure(const char* path, int32_t error) {
  char refusal[512];
  LastRefusalZev(refusal, sizeof refusal);
  switch (error) {
    case ZEV_ERR_MEMORY: return "out of memory";
    case ZEV_ERR_NOT_FOUND: return *refusal ? refusal : "the file was not found";
    case ZEV_ERR_REFUSED:
      return std::string("the format module for its extension could not read it") + (*refusal ? ": " : "") + refusal;
    case ZEV_ERR_DAMAGED: {
      // The clip layer names the file; the tool's line names it already.
      const std::string named = std::string(path ? path : "") + " is damaged: ";
      if (std::strncmp(refusal, named.c_str(), named.size()) == 0)
        return "the file is damaged: " + std::string(refusal + named.size());
      return *refusal ? refusal : "the file is damaged";
    }
    default:
      // A file the process may not read is refused by every module alike,
      // and the clip layer notes why.
      return *refusal ? refusal : "no format module knows the file";
  }
}
