// Weak stand-ins for calls into modules that are not built yet; see
// engine_seams.h. Each answers what an empty module would: G-buffer needs
// (effect hosting; the G-buffer selections answer theirs meanwhile), the
// effect panel, brush tips, the plug-in scan, the built-in effects,
// psinfo.ini and the effect registry.
#include "engine_seams.h"

#define VQ_SEAM __attribute__((weak))

VQ_SEAM uint32_t Document_GBufferNeeds(Document* doc, double time) { return GBufferSelect_Needs(doc, time); }
VQ_SEAM void EffectPanel_InstallHook() {}
VQ_SEAM void BrushTips_FreeAll(List*) {}
VQ_SEAM void Plugins_ScanFolder(const char*) {}
VQ_SEAM void Engine_RegisterBuiltInEffects() {}
VQ_SEAM void PsInfo_Read() {}
VQ_SEAM void EffectRegistry_Free() {}
