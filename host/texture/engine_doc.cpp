/*
 * Holds one project: SetPath frees the old one, Load asks the engine once and caches its document
 * info, and the size getters read that cache only while loaded.
 */
#include "engine_doc.h"

#include <string>

void EngineDoc::SetPath(const char* path) {
  Free();
  path_ = path ? path : "";
}

int EngineDoc::Load() {
  if (loaded_) return 1;
  // Empty or overlong paths are never passed to the engine. A failed load leaves loaded_ at 0, so
  // the next Load tries again.
  if (path_.empty() || path_.size() > kMaxPath) return 0;
  std::string path = path_;  // the engine takes a writable path
  project_ = VQ_LoadProject(&path[0]);
  if (project_) {
    info_ = VQDocumentInfo{};
    VQ_GetDocInfo(project_, &info_);
    // Ensures the name ends in a zero, whatever the engine wrote.
    info_.name[sizeof info_.name - 1] = 0;
    loaded_ = 1;
  }
  return loaded_;
}

void EngineDoc::Free() {
  if (!loaded_) return;
  VQ_FreeDocument(project_);
  project_ = nullptr;
  loaded_ = 0;
}

long EngineDoc::GetFrame(double seconds, int width, int height, VQQuality quality, uint8_t* pixels) {
  VQBitmapDesc desc{width, height, 32, width * 4, pixels};
  return VQ_GetFrame(project_, seconds, &desc, quality);
}

void EngineDoc::BackgroundColor(double* red, double* green, double* blue) {
  VQ_GetBackgroundColor(project_, red, green, blue);
}
