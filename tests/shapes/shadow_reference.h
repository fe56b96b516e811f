// Reference blurs of 8-bit shadow masks from shadow_blur_reference.py
// (OpenCV's filter2D passes, or the renormalised window in numpy).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct BlurJob {
  std::vector<uint8_t> mask;
  int w, h;
  double sx, sy;
  std::string method;  // "opencv" or "window"
};

// False when python3 with numpy and OpenCV cannot run.
bool Reference(const std::vector<BlurJob>& jobs, std::vector<std::vector<uint8_t>>* out);
