// The engine's process-wide state: the start count, the ZevLib environment,
// the document list, the current document, the preferences and the
// render-API flag. Nothing here is locked: render-API calls do not overlap.
#pragma once
#include <cstdint>

#include "zev_init.h"
#include "zev_list.h"

struct Document;

enum EnginePreference : uint32_t {
  PREF_EFFECT_OPERATOR = 0x8,     // read by the effect operator
  PREF_READING_PROJECT = 0x8000,  // set by the project reader while it loads
};

struct EngineGlobals {
  int32_t startCount;          // 0 while the engine is stopped
  ZevEnvironment* environment; // for the engine's lifetime
  List documents;              // every open document not held by a LoadedProject
  Document* current;
  uint32_t preferences;        // EnginePreference bits
  int32_t undoLevels;
  int32_t renderCacheBudgetMB;
  uint32_t keyframingDefaults; // a new channel is animatable when its bit is set
  int32_t renderApi;           // set by every load and render entry, never cleared
  List brushTips;
  List fonts;
};

extern EngineGlobals g_Engine;

// Engine start after ZevLib has started: lists, painting state, preferences,
// listeners, fonts and the scratch folder. Engine_FreeGlobals undoes it.
void Engine_InitGlobals(ZevEnvironment* env);
void Engine_FreeGlobals();

Document* Document_Current();
// The folder of the engine library (the program folder) into out; 0 when it
// does not fit or cannot be found.
int Engine_ProgramFolder(char* out, int outSize);
