// The effect modules built into the engine library (colour correction and
// stabilize), registered when the engine starts, after the plug-in folder's.
#pragma once

void Engine_RegisterBuiltInEffects();
