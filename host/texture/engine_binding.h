// Run-time binding of the engine library: the registry names its folder,
// the host's folder is the fallback. The render-API functions are looked up
// by the names the compiler gives their signatures and re-exported here as
// forwarders under the same names; while the engine is missing they answer
// 0 or null. Every call into the engine holds one process-wide lock, since
// the engine keeps its working state in globals.
#pragma once
#include <cstddef>

#include "hx_core.h"
#include "render_api.h"

// File names in the engine's folder.
constexpr char kZevLibFile[] = "libzev.so";
constexpr char kEngineFile[] = "libfrescor.so";
constexpr char kLocationKey[] = "Software\\Orvani\\Velmora\\Location";

// folder + "/" + name into out (no separator is added after one that is
// already there); false when it does not fit or folder is empty.
bool EngineBinding_JoinPath(char* out, size_t outSize, const char* folder, const char* name);

// Instance creation, step 1: when the engine is not bound, start it; on
// success mark it bound and register the exit callback (once a process).
void EngineBinding_BindForCreation();
int EngineBinding_IsBound();
// The texture count; the last texture gone after host exit began stops the
// engine.
void EngineBinding_TextureCreated();
void EngineBinding_TextureDestroyed();
int EngineBinding_TextureCount();
// The callback registered with the host's core interface.
ExitCallback* EngineBinding_ExitCallback();
// The file the engine was loaded from (empty while unbound).
const char* EngineBinding_EnginePath();

// Tests only: forgets the binding (nothing is unloaded).
void EngineBinding_ResetForTests();
