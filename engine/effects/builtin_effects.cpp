// The effect modules built into the engine library, registered when the
// engine starts, after the plug-in folder's.
#include "colour_correction.h"
#include "effect_registry.h"
#include "engine_seams.h"
#include "stabilize.h"

void Engine_RegisterBuiltInEffects() {
  EffectModule_RegisterBuiltIn(ColorCorrection_Entry);
  EffectModule_RegisterBuiltIn(Stabilize_Entry);
}
