// Calls from the render API and the documents into the engine's other
// modules (project reader, object nodes, undo history, frame renderer,
// selection masks, clone sources, painting state, draw modes, edit
// channels, effect registry and plug-in scan). A call whose module is
// not built yet has a weak stand-in in engine_seams.cpp that does nothing,
// so the engine links and runs without it; the module that owns the call
// defines it with the same signature, and the stand-in goes.
#pragma once
#include <cstdint>

#include "zevlib.h"

struct Document;
struct SelectionMask;

// Project reader. *isProject is set to 0 at once and to 1 once the file's
// magic and header chunk were found. 1 loaded (the main document is then
// current and every document of the load is in the document list).
int Project_Read(ZevFileInfo* file, ZevFileSpec* spec, int* isProject);
int Project_Open(ZevFileSpec* spec, int* isProject);

// Frame renderer: draws the current document's active objects into its work
// bitmap. 1 finished, 0 interrupted or nothing drawn.
int Document_RenderFrame(int full, int backgroundReady, int notify, int budgetMs);
void DocumentOnChange_Install();

// Object nodes: set every object's shape and operator to the time and
// invalidate its render-cache entries, in depth-first order.
void ObjectNodes_SetTime(Document* doc, double time);
// Frees every object node of the list, first to last.
void ObjectList_FreeAll(List* objects);
void UndoList_FreeAll(Document* doc);
long Undo_TrimCache(long bytes);

// Selection masks.
void Mask_FreeAll(Document* doc);
ZevBitmap* SelectionMask_Bitmap(SelectionMask* mask);

// Clone sources: the cached source bitmap, and a closing document that may
// be the clone-source document.
void CloneSource_FreeCache();
void CloneSource_ForgetDocument(Document* doc);

// G-buffer channels the document's effects and selections need at a time.
uint32_t Document_GBufferNeeds(Document* doc, double time);
// The part of it the G-buffer selections ask for (the selection operators).
uint32_t GBufferSelect_Needs(Document* doc, double time);
// The channel hooks' effect switch: shows or hides the stack entry whose
// effect owns the group.
struct Channel;
void EffectStack_SetEnabledByGroup(Channel* group, void* object, int visible);

// Engine start and stop of the painting and effect modules.
void PaintState_InitDefaults();
void SqrtTable_Init();
void EditChannel_Install();
void EffectPanel_InstallHook();
void BrushTips_FreeAll(List* tips);
void Plugins_ScanFolder(const char* folder);
void Engine_RegisterBuiltInEffects();
void PsInfo_Read();
void DrawMode_ApplyCurrent();
void EffectRegistry_Free();
// The painting state's fore and back colours (red, green, blue, alpha).
void PaintState_Colors(double fore[4], double back[4]);
