// Weak stand-ins for calls into modules that are not built yet; see
// engine_seams.h. Each answers what an empty module would.
#include "engine_seams.h"

#define VQ_SEAM __attribute__((weak))

VQ_SEAM void Mask_FreeAll(Document*) {}
VQ_SEAM ZevBitmap* SelectionMask_Bitmap(SelectionMask*) { return nullptr; }
VQ_SEAM void CloneSource_FreeCache() {}
VQ_SEAM void CloneSource_ForgetDocument(Document*) {}
VQ_SEAM uint32_t Document_GBufferNeeds(Document*, double) { return 0; }
VQ_SEAM void PaintState_InitDefaults() {}
VQ_SEAM void SqrtTable_Init() {}
VQ_SEAM void EditChannel_Install() {}
VQ_SEAM void EffectPanel_InstallHook() {}
VQ_SEAM void BrushTips_FreeAll(List*) {}
VQ_SEAM void Plugins_ScanFolder(const char*) {}
VQ_SEAM void Engine_RegisterBuiltInEffects() {}
VQ_SEAM void PsInfo_Read() {}
VQ_SEAM void DrawMode_ApplyCurrent() {}
VQ_SEAM void EffectRegistry_Free() {}
VQ_SEAM void PaintState_Colors(double fore[4], double back[4]) {
  for (int i = 0; i < 4; ++i) {
    fore[i] = 1.0;
    back[i] = i == 3 ? 1.0 : 0.0;
  }
}
