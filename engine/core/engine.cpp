/*
 * Holds the engine's one global state and its start and stop. Engine_InitGlobals empties the
 * lists, sets painting defaults and preferences, and installs channel hooks that route visibility
 * switches to the footage, effect stack, shadows and objects. It then installs listeners, loads
 * fonts and sets the scratch folder. Engine_FreeGlobals closes the documents, frees the shared
 * caches and fonts, and removes the hooks.
 */
#include "engine.h"

#include <dlfcn.h>

#include "brush_tip.h"
#include "channel.h"
#include "clone_source_paint.h"
#include "document.h"
#include "edit_channel.h"
#include "effect_operator.h"
#include "effect_panel.h"
#include "effect_registry.h"
#include "font_list.h"
#include "hsv.h"
#include "notify.h"
#include "object_node.h"
#include "object_shadow_paint.h"
#include "paint_state.h"
#include "render_driver.h"
#include "shape.h"

EngineGlobals g_Engine;

namespace {

// Null without a current document, so channel code then sees no root.
Channel* CurrentRootChannel() { return g_Engine.current ? &g_Engine.current->rootChannel : nullptr; }

int ProjectBeingRead() { return (g_Engine.preferences & PREF_READING_PROJECT) != 0; }

// The footage clip's visibility switch hides or shows the footage.
void SetClipVisible(Channel* clipChannel, int visible) {
  // Channels not owned by a clip, or without an owner, are left alone.
  if (!clipChannel || clipChannel->ownerKind != OWNER_CLIP || !clipChannel->owner) return;
  Document* doc = static_cast<Document*>(clipChannel->owner);
  if (visible)
    doc->flags &= ~DOC_FOOTAGE_HIDDEN;
  else
    doc->flags |= DOC_FOOTAGE_HIDDEN;
}

// An object's visibility switch enables or disables the object node; the
// frame renderer skips nodes that are not enabled.
void SetObjectVisible(void* object, int visible) {
  auto* node = static_cast<ObjectNode*>(object);
  if (!node) return;
  if (visible)
    node->flags |= OBJ_ENABLED;
  else
    node->flags &= ~uint32_t(OBJ_ENABLED);
}

}  // namespace

Document* Document_Current() { return g_Engine.current; }

int Engine_ProgramFolder(char* out, int outSize) {
  Dl_info info;
  if (!out || outSize < 1) return 0;
  // dladdr on this function's own address names the engine library's file, not the host program's.
  if (!dladdr(reinterpret_cast<void*>(&Engine_ProgramFolder), &info) || !info.dli_fname) return 0;
  ZevFileSpec spec{const_cast<char*>(info.dli_fname)};
  return GetPathZev(&spec, out, outSize);
}

void Engine_InitGlobals(ZevEnvironment* env) {
  g_Engine.environment = env;
  NewList(&g_Engine.documents);
  NewList(&g_Engine.brushTips);
  NewList(&g_Engine.fonts);
  g_Engine.current = nullptr;

  PaintState_InitDefaults();

  g_Engine.preferences = 0x33;
  g_Engine.undoLevels = 1;
  g_Engine.renderCacheBudgetMB = 2;
  // Every bit set: each new channel starts animatable.
  g_Engine.keyframingDefaults = 0xFFFFFFFFu;

  // Static because the table must outlive this call, since the channel module may keep the pointer
  // until stop sets it to null.
  static const ChannelHooks hooks = {CurrentRootChannel, ProjectBeingRead, SetClipVisible, EffectStack_SetEnabledByGroup,
                                     Shape_SetShadowVisible, SetObjectVisible};
  Channel_SetHooks(&hooks);

  SqrtTable_Init();
  EditChannel_Install();
  DropShadow_Install();
  DocumentOnChange_Install();
  EffectPanel_InstallHook();

  Fonts_Load(&g_Engine.fonts);

  char folder[4096];
  // Without a folder, the scratch folder is left unchanged.
  if (Engine_ProgramFolder(folder, sizeof folder)) SetScratchDirZev(folder);
}

void Engine_FreeGlobals() {
  if (g_Engine.current) Document_Close(g_Engine.current);
  Brush_FreeAll(&g_Engine.brushTips);
  CloneSource_FreeCache();
  Fonts_Free(&g_Engine.fonts);
  EffectRegistry_Free();
  // Documents still here belong to no caller (clone sources of a load that
  // failed): nobody else can free them.
  while (Node* n = g_Engine.documents.head->succ ? g_Engine.documents.head : nullptr)
    Document_Close(reinterpret_cast<Document*>(n));
  Channel_SetHooks(nullptr);
  RenderDriver_FreeLayers();
  g_Engine.current = nullptr;
}
