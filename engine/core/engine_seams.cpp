// Weak stand-ins for calls into modules that are not built yet; see
// engine_seams.h. Each answers what an empty module would: G-buffer needs
// (effect hosting; the G-buffer selections answer theirs meanwhile), the
// effect-stack switch of the channel hooks, brush tips and
// the built-in effects.
#include "engine_seams.h"

#define VQ_SEAM __attribute__((weak))

VQ_SEAM uint32_t Document_GBufferNeeds(Document* doc, double time) { return GBufferSelect_Needs(doc, time); }
VQ_SEAM void EffectStack_SetEnabledByGroup(Channel*, void*, int) {}
VQ_SEAM void BrushTips_FreeAll(List*) {}
VQ_SEAM void Engine_RegisterBuiltInEffects() {}
