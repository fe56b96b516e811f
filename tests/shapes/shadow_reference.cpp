/*
 * Produces reference blurs by handing each job to an external Python script. Each mask goes to its
 * own raw file in a temporary directory, and one list line per job gives the input path, width,
 * height, sx, sy, method and output path. The script runs once over the whole list. The outputs
 * are then read back in job order. Any failed step returns false, and so does an output whose
 * length differs from its mask's.
 */
#include "shadow_reference.h"

#include <unistd.h>

#include "external_tools.h"
#include "test_files.h"

namespace {
// An executable /usr/bin/python3 is preferred; otherwise the bare name is left to the shell's PATH
// lookup.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
}  // namespace

bool Reference(const std::vector<BlurJob>& jobs, std::vector<std::vector<uint8_t>>* out) {
  // Returns false before any file is written when python3 cannot import cv2 and numpy.
  if (!RunCommand(Python() + " -c 'import cv2, numpy'")) return false;
  TempDir dir;
  std::string list;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string in = dir.File("in" + std::to_string(i) + ".raw");
    if (!WriteWholeFile(in, jobs[i].mask)) return false;
    list += in + " " + std::to_string(jobs[i].w) + " " + std::to_string(jobs[i].h) + " " + std::to_string(jobs[i].sx) +
            " " + std::to_string(jobs[i].sy) + " " + jobs[i].method + " " + dir.File("out" + std::to_string(i)) + "\n";
  }
  const std::string listFile = dir.File("jobs.txt");
  if (!WriteWholeFile(listFile, std::vector<uint8_t>(list.begin(), list.end()))) return false;
  // The script path is built from the VQ_SOURCE_DIR compile definition, so it works from any build
  // directory.
  const std::string script = std::string(VQ_SOURCE_DIR) + "/tests/shapes/shadow_blur_reference.py";
  if (!RunCommand(Python() + " " + ShellQuote(script) + " " + ShellQuote(listFile))) return false;
  // out is cleared only after the script has succeeded, so the earlier failures leave the caller's
  // vector as it was.
  out->clear();
  for (size_t i = 0; i < jobs.size(); ++i) {
    out->push_back(ReadWholeFile(dir.File("out" + std::to_string(i))));
    // The byte count must equal w*h of the job's mask; a missing or short output fails the whole
    // call.
    if (out->back().size() != jobs[i].mask.size()) return false;
  }
  return true;
}

