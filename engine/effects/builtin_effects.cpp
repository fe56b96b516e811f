/*
 * Registers the engine's built-in effect modules with the effect registry: colour correction
 * first, then stabilize.
 */
#include "builtin_effects.h"

#include "colour_correction.h"
#include "effect_registry.h"
#include "stabilize.h"

void Engine_RegisterBuiltInEffects() {
  EffectModule_RegisterBuiltIn(ColorCorrection_Entry);
  EffectModule_RegisterBuiltIn(Stabilize_Entry);
}
