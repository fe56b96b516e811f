// The adapter of own effect modules (.tfx files and built-in modules): it
// owns the instance's EffectRecord and tables and turns the adapter's
// operations into the module's selectors; and the host and UI services the
// tables hand every module.
#pragma once
#include "effect_adapter.h"

class FxAdapter : public EffectAdapter {
 public:
  int Load(void* mainEntry) override;
  void Unload() override;
  int FrameSetup(ZevBitmap* source, ZevBitmap* destination, ZevBitmap* mask, ZevGBuffer** gbuffers,
                 const ZevRect* area) override;
  int Render(const ZevRect* band) override;
  int FrameSetdown(int unused) override;
  int About() override;
  int Dialog() override;
  int ShowPanel() override;
  int RefreshPanel(int renderPreview) override;
  double Weight() override;
  int Query(int32_t code, int32_t* value) override;

  EffectRecord* record = nullptr;
  int32_t maskMode = 0;            // a selection effect's mask mode
  ZevBitmap* maskCopy = nullptr;   // a selection effect's kept mask
  int32_t previewRendered = 0;
};

FxAdapter* FxAdapter_New();
// The record's output rectangle and source offsets, saved and set to the
// preview's around a preview render (nothing for other adapter kinds).
void FxAdapter_PreviewBegin(EffectAdapter* a, int32_t saved[6]);
void FxAdapter_PreviewEnd(EffectAdapter* a, const int32_t saved[6]);

// A zero-filled record with its three tables linked and filled; null when
// memory is exhausted. FxRecord_Free frees all four.
EffectRecord* FxRecord_New();
void FxRecord_Free(EffectRecord* record);
void FxHost_InitTables(EffectRecord* record);
void FxHost_InitGadgetClasses(EffectRecord* record);

// The adapter a record belongs to (null for a describe record).
FxAdapter* FxAdapter_OfRecord(const EffectRecord* record);

// Host services.
Channel* FxHost_AddParameter(EffectRecord* record, int32_t type, void* value, const char* name, ...);
void FxHost_RemoveParameter(EffectRecord* record, Channel* channel);
void FxHost_MarkParameterChanged(EffectRecord* record, void* value);
void FxHost_ParametersChanged(EffectRecord* record);
void FxHost_DocumentToEffect(EffectRecord* record, double* x, double* y);
void FxHost_EffectToDocument(EffectRecord* record, double* x, double* y);
void FxHost_UndoParameter(EffectRecord* record, void* value, int32_t on);
void FxHost_Message(EffectRecord* record);
double FxHost_ParameterValueAt(EffectRecord* record, double* value, double time);
ZevBitmap* FxHost_GetLayerBitmap(int32_t source, int32_t mode, ZevRect* band, ZevRect* area);
void FxHost_FreeLayerBitmap(ZevBitmap* bitmap);
void FxHost_SetHot(EffectRecord* record, int32_t on);
void FxHost_EnableParameter(EffectRecord* record, void* value, int32_t on);
void FxHost_PanelCommand(EffectRecord* record, int32_t command);
// The layer resampled to w x h within the band (a bitmap warp); null until
// the warp exists or when memory is exhausted.
ZevBitmap* LayerBitmap_Resample(ZevBitmap* layer, const ZevRect* band, int32_t w, int32_t h);

// UI services.
int FxUi_OpenPanel(EffectRecord* record, ...);
ZevItem* FxUi_FindItem(EffectRecord* record, int32_t id);
void FxUi_RenderPreview(EffectRecord* record);
struct LayerListItem {
  Node node;       // node.name: the text
  int32_t value;   // 0 none, 1 the current document
};
List* LayerList_Make();
void LayerList_Free(List* list);
int FxUi_IsDirty(EffectRecord* record);
void Effect_ShowAbout(EffectRecord* record);
// The about text Effect_ShowAbout hands the message hook.
void Effect_AboutText(EffectRecord* record, char* out, size_t outSize);
void FxUi_Nothing();
void FxUi_ParameterNotice(EffectRecord* record, void* value);
void FdatChunk_Write(EffectRecord* record, ...);
void FdatChunk_WriteTags(EffectRecord* record, const TagItem* tags);
int Preview_Gadget(void* item, int32_t message, void* argument);

// The parameter group name a module's entry gives: its menu name less a
// final "..." (all three characters dots).
void Effect_GroupName(const char* name, char* out, size_t outSize);
