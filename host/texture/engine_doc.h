// The project a texture shows, loaded through the render API.
#pragma once
#include <string>

#include "render_api.h"

class EngineDoc {
 public:
  ~EngineDoc() { Free(); }
  // Frees the loaded project and keeps the new path for the next load.
  void SetPath(const char* path);
  const std::string& Path() const { return path_; }
  // 1 when a project is loaded (loading it now when needed).
  int Load();
  void Free();
  int Loaded() const { return loaded_; }
  int Width() const { return loaded_ ? info_.width : 0; }
  int Height() const { return loaded_ ? info_.height : 0; }
  int FrameCount() const { return loaded_ ? info_.frameCount : 0; }
  double Rate() const { return loaded_ ? info_.framesPerSecond : 0.0; }
  long GetFrame(double seconds, int width, int height, VQQuality quality, uint8_t* pixels);
  void BackgroundColor(double* red, double* green, double* blue);

  // Longest path kept (longer ones are not loaded).
  static constexpr size_t kMaxPath = 4095;

 private:
  void* project_ = nullptr;
  VQDocumentInfo info_{};
  std::string path_;
  int loaded_ = 0;
};
