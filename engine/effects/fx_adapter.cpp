/*
 * Adapts an own effect module (a .tfx file or a built-in one) to the engine's adapter interface.
 * FxRecord_New builds the EffectRecord with its host, UI and gadget function tables, and Load
 * calls the module's main entry with EFFECT_INIT. Later calls go through the mainEntry,
 * renderEntry and uiEntry pointers the module leaves in the record. Each frame runs FrameSetup,
 * then Render once per band, then FrameSetdown. Every host and UI callback finds its adapter
 * through record->owner, which Load sets, and all FX adapters share one static G-buffer array that
 * FrameSetup refills.
 */
#include "fx_adapter.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "custom_gadgets.h"
#include "effect_panel.h"
#include "engine.h"
#include "notify.h"
#include "object_node.h"
#include "project_elements.h"
#include "shape.h"
#include "ui_hooks.h"
#include "warp_job.h"

namespace {

// The static G-buffer array every FrameSetup fills.
ZevGBufferArray g_FrameGBuffers;

constexpr char kAboutDefault[] = "An awesome plug-in for Velmora.";
constexpr char kNotice[] = "Copyright Orvani. All rights reserved.\n";

// Installed as the host table's CheckAbort; it always answers 0, so a module polling it is never
// told to stop.
int NeverAbort() { return 0; }

// The variadic arguments are ignored: the format text goes to ZevLib unformatted, and a null
// format becomes an empty string.
int AskUserStub(const char* format, ...) { return AskUserZev(const_cast<char*>(format ? format : "")); }
void AlertStub(const char* format, ...) { StopAlertZev(const_cast<char*>(format ? format : "")); }

// Each callback maps a record back to its adapter this way; a null record gives null, and the
// owner field is only set in FxAdapter::Load.
EffectAdapter* AdapterOf(const EffectRecord* r) { return r ? static_cast<EffectAdapter*>(r->owner) : nullptr; }

// Reads uintptr_t tag/value pairs until a zero tag, at most 1024 pairs, and always appends
// TAG_DONE so data() is a terminated tag list. Example: arguments 5, 10, 0 give {5,10} then
// {TAG_DONE,0}.
std::vector<TagItem> CollectTags(va_list ap) {
  std::vector<TagItem> tags;
  for (int i = 0; i < 1024; ++i) {
    uintptr_t tag = va_arg(ap, uintptr_t);
    if (!tag) break;
    uintptr_t v = va_arg(ap, uintptr_t);
    tags.push_back({Tag(tag), v});
  }
  tags.push_back({TAG_DONE, 0});
  return tags;
}

// Children are removed first, so a subtree goes bottom-up and each channel's parameters are freed
// before the channel itself. The next node is saved before Remove so the walk survives unlinking,
// and only a channel that has a parent is unlinked from one.
void RemoveChannelTree(EffectAdapter* a, Channel* c) {
  while (Channel* child = Channel_FirstChild(c)) RemoveChannelTree(a, child);
  for (Node* n = a->parameters.head; n->succ;) {
    Node* next = n->succ;
    auto* p = reinterpret_cast<EffectParameter*>(n);
    if (p->channel == c) {
      Remove(n);
      EffectParameter_Free(p);
    }
    n = next;
  }
  Channel_FreeKeys(c);
  if (c->parent) Remove(&c->node);
  Channel_Free(c);
}

}  // namespace

// All four blocks are allocated cleared; if any allocation fails, all four are handed back and
// null is returned, so a caller never gets a record with a missing table.
EffectRecord* FxRecord_New() {
  auto* r = static_cast<EffectRecord*>(AllocMemoryZev(sizeof(EffectRecord), MEMF_CLEAR));
  auto* h = static_cast<EffectHostTable*>(AllocMemoryZev(sizeof(EffectHostTable), MEMF_CLEAR));
  auto* u = static_cast<EffectUiTable*>(AllocMemoryZev(sizeof(EffectUiTable), MEMF_CLEAR));
  auto* g = static_cast<GadgetClassTable*>(AllocMemoryZev(sizeof(GadgetClassTable), MEMF_CLEAR));
  if (!r || !h || !u || !g) {
    FreeMemoryZev(r);
    FreeMemoryZev(h);
    FreeMemoryZev(u);
    FreeMemoryZev(g);
    return nullptr;
  }
  r->host = h;
  r->ui = u;
  r->gadgets = g;
  FxHost_InitTables(r);
  return r;
}

// Releases only memory: the module's EFFECT_FREE must already have run, as Load's failure path and
// Unload do before calling this.
void FxRecord_Free(EffectRecord* r) {
  if (!r) return;
  FreeMemoryZev(r->host);
  FreeMemoryZev(r->ui);
  FreeMemoryZev(r->gadgets);
  FreeMemoryZev(r);
}

void FxHost_InitTables(EffectRecord* r) {
  EffectHostTable* h = r->host;
  std::memset(h, 0, sizeof *h);
  h->magic = EFFECT_HOST_MAGIC;
  h->version = EFFECT_HOST_VERSION;
  h->hostCaps = 0;
  h->AddParameter = FxHost_AddParameter;
  h->RemoveParameter = FxHost_RemoveParameter;
  h->MarkParameterChanged = FxHost_MarkParameterChanged;
  h->ParametersChanged = FxHost_ParametersChanged;
  h->DocumentToEffect = FxHost_DocumentToEffect;
  h->EffectToDocument = FxHost_EffectToDocument;
  h->PanelGadget = EffectPanel_Gadget;
  h->CheckAbort = NeverAbort;
  h->UndoParameter = FxHost_UndoParameter;
  h->Message = FxHost_Message;
  h->ParameterValueAt = FxHost_ParameterValueAt;
  h->GetLayerBitmap = FxHost_GetLayerBitmap;
  h->FreeLayerBitmap = FxHost_FreeLayerBitmap;
  // Of the module's allocation flags only EFFECT_ALLOC_CLEAR is passed on, as MEMF_CLEAR; every
  // other bit is dropped.
  h->Alloc = [](uint32_t size, uint32_t flags) { return AllocMemoryZev(size, flags & EFFECT_ALLOC_CLEAR ? uint32_t(MEMF_CLEAR) : 0u); };
  h->Free = [](void* block) { FreeMemoryZev(block); };
  h->environment = GetEnvironmentZev();
  h->SetHot = FxHost_SetHot;
  h->EnableParameter = FxHost_EnableParameter;
  h->PanelCommand = FxHost_PanelCommand;

  EffectUiTable* u = r->ui;
  std::memset(u, 0, sizeof *u);
  u->OpenPanel = FxUi_OpenPanel;
  u->RenderPreview = FxUi_RenderPreview;
  u->MakeLayerList = LayerList_Make;
  u->FreeLayerList = LayerList_Free;
  u->AskUser = AskUserStub;
  u->Alert = AlertStub;
  u->IsDirty = FxUi_IsDirty;
  u->ShowAbout = Effect_ShowAbout;
  u->Nothing = FxUi_Nothing;
  u->ParameterNotice = FxUi_ParameterNotice;
  u->WriteFdat = FdatChunk_Write;
  // Must come after the UI table's memset, because it stores FindItem into that same table.
  FxHost_InitGadgetClasses(r);
}

void FxHost_InitGadgetClasses(EffectRecord* r) {
  EffectUiTable* u = r->ui;
  u->FindItem = FxUi_FindItem;
  // The UI table's words at 0x40, 0x44, 0x48 and 0x68 stay clear.
  GadgetClassTable* g = r->gadgets;
  std::memset(g, 0, sizeof *g);
  g->Preview = Preview_Gadget;
  g->GradientBar = GradientBar_Gadget;
  g->CurveEditor = CurveEditor_Gadget;
  g->ColorSwatch = ColorSwatch_Gadget;
  g->HueWheel = HueWheel_Gadget;
  g->Histogram = Histogram_Gadget;
  g->LevelMarkers = LevelMarkers_Gadget;
}

FxAdapter* FxAdapter_New() { return new FxAdapter; }

// Null for a null record, a record with no owner, or an adapter of another kind.
FxAdapter* FxAdapter_OfRecord(const EffectRecord* r) {
  EffectAdapter* a = AdapterOf(r);
  return a && a->kind == EFFECT_KIND_FX ? static_cast<FxAdapter*>(a) : nullptr;
}

// Copies the name (empty if null), cut to outSize, and drops one trailing "..." menu ellipsis:
// "Blur..." gives "Blur", "..." gives "", and "Blur.." stays as it is.
void Effect_GroupName(const char* name, char* out, size_t outSize) {
  if (!out || !outSize) return;
  std::snprintf(out, outSize, "%s", name ? name : "");
  size_t n = std::strlen(out);
  if (n >= 3 && std::strcmp(out + n - 3, "...") == 0) out[n - 3] = 0;
}

// Fills a new record with the adapter's timing and entry index before EFFECT_INIT, so the module
// sees them during init. On failure the record is released and record is reset to null, leaving
// the adapter unloaded; on success the module's flags are copied into the adapter's flags.
int FxAdapter::Load(void* mainEntry) {
  auto main = reinterpret_cast<EffectEntryFn>(mainEntry);
  if (!main) return 0;
  EffectRecord* r = FxRecord_New();
  if (!r) return 0;
  r->weight = 1.0;
  r->xScale = r->yScale = 1.0;
  r->pixelAspect = 0.0;
  r->passPath = "h";
  r->entryIndex = entry ? entry->entryIndex : 0;
  r->currentTime = currentTime;
  r->firstFrame = firstFrame;
  r->zero = zero;
  r->frameCount = frameCount;
  // Set before the main entry runs, since callbacks the module makes during EFFECT_INIT reach the
  // adapter through owner.
  r->owner = this;
  r->entryCount = 1;
  record = r;
  ZevRect area;
  Document_EffectArea(settings, this, &area);
  r->area = area;
  r->sourceRect = area;
  if (!main(r, EFFECT_INIT)) {
    // The module's private block may be missing: only Free reaches it.
    if (r->mainEntry) r->mainEntry(r, EFFECT_FREE);
    FxRecord_Free(r);
    record = nullptr;
    return 0;
  }
  // Module flags are only ORed in; adapter bits already set stay set even when the module does not
  // ask for them.
  const uint32_t m = r->moduleFlags;
  if (m & MODULE_IN_PLACE) flags |= ADAPTER_IN_PLACE;
  if (m & MODULE_WHOLE_IMAGE) flags |= ADAPTER_WHOLE_IMAGE;
  if (m & MODULE_OWN_PANEL) flags |= ADAPTER_OWN_PANEL;
  if (m & MODULE_STATIC) flags |= ADAPTER_STATIC;
  if (m & MODULE_HOT) flags |= ADAPTER_HOT;
  if (m & MODULE_SELECTION) flags |= ADAPTER_SELECTION;
  passPath = r->passPath ? r->passPath : "h";
  char name[256];
  // The net group name is the module's menuName as is when it has one, otherwise the entry's name
  // with a trailing ellipsis removed.
  Effect_GroupName(r->menuName ? r->menuName : entry ? entry->name : "", name, sizeof name);
  if (r->menuName) std::snprintf(name, sizeof name, "%s", r->menuName);
  // The previous group name is released and the group node is pointed at the new copy, so the node
  // never keeps a freed string.
  FreeMemoryZev(groupName);
  groupName = String_Dup(name);
  group.node.name = groupName;
  return 1;
}

// The module's EFFECT_FREE runs before its record is released. Each preview bitmap and G-buffer is
// set to null after release, so repeating Unload or calling Load again releases nothing twice.
void FxAdapter::Unload() {
  if (record) {
    if (record->mainEntry) record->mainEntry(record, EFFECT_FREE);
    FxRecord_Free(record);
    record = nullptr;
  }
  FreeBitmapZev(previewSource);
  previewSource = nullptr;
  FreeBitmapZev(previewMask);
  previewMask = nullptr;
  for (auto& g : previewGBuffers) {
    FreeGBufferZev(g);
    g = nullptr;
  }
  FreeBitmapZev(maskCopy);
  maskCopy = nullptr;
}

// Outside a preview, a set refresh bit (hostFlags[0] bit 0) or ADAPTER_CREATED first re-renders
// the open panel's preview, unless hostFlags[1] is set. The record then receives this frame's
// bitmaps, area, scale and quality. A disabled adapter only clears ADAPTER_NEEDS_RENDER and
// answers 1; without a render entry the answer is 0.
int FxAdapter::FrameSetup(ZevBitmap* source, ZevBitmap* destination, ZevBitmap* mask, ZevGBuffer** gbuffers,
                          const ZevRect* area) {
  if (!record) return 1;
  Document* doc = g_Engine.current;
  const bool busy = settings && settings->hostFlags[1];
  previewRendered = 0;
  if (!previewing) {
    const bool refresh = settings && (settings->hostFlags[0] & 1);
    if ((refresh || (flags & ADAPTER_CREATED)) && !busy) {
      if (panel) {
        EffectPreview_Prepare(this, source, mask, gbuffers, area);
        EffectPreview_Render(this, 1);
        previewRendered = 1;
      }
      // Setting the refresh bit makes the next FrameSetup outside a preview run the panel preview
      // again while a render is still pending.
      if ((flags & ADAPTER_NEEDS_RENDER) && settings) settings->hostFlags[0] |= 1;
    }
  }
  if (busy) previewRendered = 0;
  EffectRecord* r = record;
  if (area) r->area = *area;
  // With both a mask and an area, the source rectangle is the area; otherwise it is the whole
  // source bitmap, or 0 by 0 when there is no source.
  if (mask && area)
    r->sourceRect = *area;
  else
    r->sourceRect = {0, 0, source ? source->width : 0, source ? source->height : 0};
  r->source = source;
  r->destination = destination;
  r->mask = mask;
  r->reserved168 = 0;
  // The caller's array is copied whole into the shared static one, so record->gbuffers in every FX
  // record points at the same storage and holds only the latest FrameSetup's buffers.
  std::memset(&g_FrameGBuffers, 0, sizeof g_FrameGBuffers);
  if (gbuffers) std::memcpy(&g_FrameGBuffers, gbuffers, sizeof g_FrameGBuffers);
  r->gbuffers = &g_FrameGBuffers;
  r->pixelAspect = settings ? settings->pixelAspect : 1.0;
  r->xScale = previewing ? previewScale : settings ? settings->xScale : 1.0;
  r->yScale = previewing ? previewScale : settings ? settings->yScale : 1.0;
  r->quality = previewing ? EFFECT_QUALITY_DRAFT : (doc ? doc->settings.quality : EFFECT_QUALITY_FULL);
  r->currentTime = currentTime;
  r->firstFrame = firstFrame;
  r->zero = zero;
  r->frameCount = frameCount;
  // An own panel hears about the frame only when this call actually rendered its preview.
  if (previewRendered && !busy && (flags & ADAPTER_OWN_PANEL) && r->uiEntry) r->uiEntry(r, EFFECT_PANEL_FRAME_UPDATE);
  int answer = 1;
  if (flags & ADAPTER_DISABLED)
    flags &= ~uint32_t(ADAPTER_NEEDS_RENDER);
  else
    answer = r->renderEntry ? r->renderEntry(r, EFFECT_FRAME_SETUP) : 0;
  passPath = r->passPath ? r->passPath : "h";
  return answer;
}

// Works on a byte copy of the record, so the band and pass index set here, and anything the module
// changes during EFFECT_RENDER, never reach the stored record. Disabled or unloaded adapters
// answer 1; a missing render entry answers 0.
int FxAdapter::Render(const ZevRect* band) {
  if ((flags & ADAPTER_DISABLED) || !record) return 1;
  EffectRecord copy;
  std::memcpy(&copy, record, sizeof copy);
  if (band) copy.band = *band;
  copy.passIndex = passIndex;
  return copy.renderEntry ? copy.renderEntry(&copy, EFFECT_RENDER) : 0;
}

int FxAdapter::FrameSetdown(int) {
  if ((flags & ADAPTER_DISABLED) || !record) return 1;
  if (record->renderEntry) record->renderEntry(record, EFFECT_FRAME_SETDOWN);
  // After a real render, the pending and just-created marks are cleared; during a preview they
  // stay, so the next real frame still renders.
  if (!previewing) flags &= ~uint32_t(ADAPTER_NEEDS_RENDER | ADAPTER_CREATED);
  Document* doc = g_Engine.current;
  // Restores the document quality and the settings' scales over the draft quality and previewScale
  // that FrameSetup sets while previewing.
  record->quality = doc ? doc->settings.quality : EFFECT_QUALITY_FULL;
  record->xScale = settings ? settings->xScale : 1.0;
  record->yScale = settings ? settings->yScale : 1.0;
  return 1;
}

int FxAdapter::About() {
  if (record) Effect_ShowAbout(record);
  return 1;
}

int FxAdapter::Dialog() { return AskUserZev(const_cast<char*>("")); }

// Builds nothing when a panel already exists; an own-panel module builds its own through uiEntry,
// and every other module gets the generic panel.
int FxAdapter::ShowPanel() {
  if (panel) return 1;
  if ((flags & ADAPTER_OWN_PANEL) && record && record->uiEntry)
    record->uiEntry(record, EFFECT_BUILD_PANEL);
  else
    EffectPanel_Build(this);
  return 1;
}

// Does nothing unless the panel exists and is open; renderPreview nonzero also redraws the
// preview.
int FxAdapter::RefreshPanel(int renderPreview) {
  if (!panel || !IsPaletteOpenZev(panel)) return 1;
  if ((flags & ADAPTER_OWN_PANEL) && record && record->uiEntry)
    record->uiEntry(record, EFFECT_REFRESH_PANEL);
  else
    EffectPanel_Refresh(this);
  if (renderPreview) EffectPreview_Render(this, 1);
  return 1;
}

double FxAdapter::Weight() { return record ? record->weight : 1.0; }

// The module reads queryCode and writes its answer through queryValue into local. G-buffer answers
// keep only the low 8 bits, so 0x1FF becomes 0xFF; EFFECT_QUERY_VALUE starts at 1, so a silent
// module answers 1; other codes pass the caller's value in and back out.
int FxAdapter::Query(int32_t code, int32_t* value) {
  if (!record) return 1;
  int32_t local = 0;
  record->queryCode = code;
  record->queryValue = &local;
  if (code == EFFECT_QUERY_GBUFFERS) {
    local = 0;
    if (record->renderEntry) record->renderEntry(record, EFFECT_QUERY);
    if (value) *value = local & 0xFF;
  } else if (code == EFFECT_QUERY_VALUE) {
    local = 1;
    if (record->renderEntry) record->renderEntry(record, EFFECT_QUERY);
    if (value) *value = local;
  } else {
    local = value ? *value : 0;
    if (record->renderEntry) record->renderEntry(record, EFFECT_QUERY);
    if (value) *value = local;
  }
  // Cleared so the record never keeps a pointer to this function's local.
  record->queryValue = nullptr;
  return 1;
}

// The preview's record fields, saved and set around a preview render.
void FxAdapter_PreviewBegin(EffectAdapter* a, int32_t saved[6]) {
  // Saves outputRect and the source offsets into saved in the order x, y, width, height, offsetX,
  // offsetY, then aims output at the preview source's full size at the origin. It is a no-op,
  // leaving saved unwritten, for non-FX adapters or one without a record; PreviewEnd must get the
  // same array back.
  FxAdapter* fx = a && a->kind == EFFECT_KIND_FX ? static_cast<FxAdapter*>(a) : nullptr;
  if (!fx || !fx->record) return;
  EffectRecord* r = fx->record;
  saved[0] = r->outputRect.x;
  saved[1] = r->outputRect.y;
  saved[2] = r->outputRect.width;
  saved[3] = r->outputRect.height;
  saved[4] = r->sourceOffsetX;
  saved[5] = r->sourceOffsetY;
  r->outputRect = {0, 0, a->previewSource ? a->previewSource->width : 0, a->previewSource ? a->previewSource->height : 0};
  r->sourceOffsetX = r->sourceOffsetY = 0;
}

void FxAdapter_PreviewEnd(EffectAdapter* a, const int32_t saved[6]) {
  FxAdapter* fx = a && a->kind == EFFECT_KIND_FX ? static_cast<FxAdapter*>(a) : nullptr;
  if (!fx || !fx->record) return;
  EffectRecord* r = fx->record;
  r->outputRect = {saved[0], saved[1], saved[2], saved[3]};
  r->sourceOffsetX = saved[4];
  r->sourceOffsetY = saved[5];
}

// Host services.
Channel* FxHost_AddParameter(EffectRecord* record, int32_t type, void* value, const char* name, ...) {
  va_list ap;
  va_start(ap, name);
  // The tag/value pairs after name are gathered into a terminated list; the result is the new
  // parameter's channel, or null when adding failed.
  std::vector<TagItem> tags = CollectTags(ap);
  va_end(ap);
  EffectParameter* p = AddEffectParameter(AdapterOf(record), uint32_t(type), value, name, tags.data());
  return p ? p->channel : nullptr;
}

void FxHost_RemoveParameter(EffectRecord* record, Channel* channel) {
  EffectAdapter* a = AdapterOf(record);
  if (!a || !channel) return;
  // The structure change is posted before the channel tree and its parameters are released.
  Notify_Post(CHANGE_STRUCTURE);
  RemoveChannelTree(a, channel);
}

void FxHost_MarkParameterChanged(EffectRecord* record, void* value) {
  EffectAdapter* a = AdapterOf(record);
  if (!a || !value) return;
  if (Channel* c = ChannelTree_FindByValue(&a->paramGroup->children, static_cast<double*>(value))) EffectParameter_Changed(c);
}

// A disabled adapter is not marked for rendering and posts no edit notice, yet its preview is
// still redrawn and pending notices are dispatched.
void FxHost_ParametersChanged(EffectRecord* record) {
  EffectAdapter* a = AdapterOf(record);
  if (!a) return;
  if (!(a->flags & ADAPTER_DISABLED)) {
    a->flags |= ADAPTER_NEEDS_RENDER;
    Notify_Post(CHANGE_OBJECT_EDITED);
  }
  EffectPreview_Render(a, 1);
  Notify_Dispatch();
}

// Subtracts the work origin plus the output rectangle's origin, then applies the record's scale.
// Example: work.x 10, outputRect.x 5, xScale 0.5 turn x = 25 into (25 - 15) * 0.5 = 5.
// EffectToDocument adds the same offsets back and applies no scale.
void FxHost_DocumentToEffect(EffectRecord* record, double* x, double* y) {
  EffectAdapter* a = AdapterOf(record);
  if (!record || !x || !y) return;
  double wx = a && a->settings ? a->settings->work.x : 0, wy = a && a->settings ? a->settings->work.y : 0;
  *x = (*x - (wx + record->outputRect.x)) * record->xScale;
  *y = (*y - (wy + record->outputRect.y)) * record->yScale;
}

void FxHost_EffectToDocument(EffectRecord* record, double* x, double* y) {
  EffectAdapter* a = AdapterOf(record);
  if (!record || !x || !y) return;
  double wx = a && a->settings ? a->settings->work.x : 0, wy = a && a->settings ? a->settings->work.y : 0;
  *x = *x + wx + record->outputRect.x;
  *y = *y + wy + record->outputRect.y;
}

void FxHost_UndoParameter(EffectRecord* record, void* value, int32_t on) {
  EffectAdapter* a = AdapterOf(record);
  // Only a nonzero on reaches EffectParameter_Undo.
  if (!on || !a) return;
  if (EffectParameter* p = EffectAdapter_FindParameter(a, value)) EffectParameter_Undo(a, p->channel, on);
}

void FxHost_Message(EffectRecord*) { UserMessageZev(const_cast<char*>("Effect message")); }

double FxHost_ParameterValueAt(EffectRecord* record, double* value, double time) {
  EffectAdapter* a = AdapterOf(record);
  if (!a || !value) return 0.0;
  // When the adapter sits in an object's stack, the pointer values 1, 2 and 6 serve as codes for
  // the object's X position, Y position and rotation channels; any other value is the address of
  // one of the effect's own parameters. An unknown channel gives 0.0.
  const uintptr_t v = reinterpret_cast<uintptr_t>(value);
  Channel* c = nullptr;
  if (a->stackNode && a->object && (v == 1 || v == 2 || v == 6)) {
    const uint32_t id = v == 1 ? CHID_X_POSITION : v == 2 ? CHID_Y_POSITION : CHID_ROTATION;
    c = ChannelTree_FindById(&a->object->root->children, id);
  } else {
    c = ChannelTree_FindByValue(&a->paramGroup->children, value);
  }
  return c ? Channel_ValueAt(c, time) : 0.0;
}

ZevBitmap* LayerBitmap_Resample(ZevBitmap* layer, const ZevRect* band, int32_t w, int32_t h) {
  // The whole layer is warped to w by h, and the band is then copied out into a new bitmap that
  // FxHost_FreeLayerBitmap releases; the intermediate bitmap is always released.
  if (!layer || !band || w < 1 || h < 1 || band->width < 1 || band->height < 1) return nullptr;
  // The band must lie within the resampled layer; sizes beyond a frame's
  // limit are refused before anything is allocated.
  if (band->x < 0 || band->y < 0 || int64_t(band->x) + band->width > w || int64_t(band->y) + band->height > h) return nullptr;
  // Limits the scaled bitmap to 2^31 bytes at 4 bytes a pixel: 16384 by 32768 comes to exactly
  // 2^31 and passes, while one more row is refused.
  if (int64_t(w) * h * 4 > (int64_t(1) << 31)) return nullptr;
  ZevBitmap* scaled = AllocBitmapZev(w, h, 32);
  ZevBitmap* out = scaled ? AllocBitmapZev(band->width, band->height, 32) : nullptr;
  bool ok = out && Warp_WholeBitmap(layer, scaled);
  if (ok) ok = CopyBitmapZev(scaled, band, out, 0, 0) != 0;
  FreeBitmapZev(scaled);
  if (!ok) {
    FreeBitmapZev(out);
    return nullptr;
  }
  return out;
}

ZevBitmap* FxHost_GetLayerBitmap(int32_t source, int32_t mode, ZevRect* band, ZevRect* area) {
  Document* doc = g_Engine.current;
  // Only source 1 is served, and only from the current document's work buffer.
  if (source != 1 || !doc || !doc->frameBuffer || !doc->frameBuffer->work) return nullptr;
  ZevBitmap* layer = doc->frameBuffer->work;
  // Mode 4 hands back the document's own work bitmap, not a copy; only mode 3 allocates a new one.
  if (mode == 4) return layer;
  if (mode == 3 && band && area) return LayerBitmap_Resample(layer, band, area->width, area->height);
  return nullptr;
}

void FxHost_FreeLayerBitmap(ZevBitmap* bitmap) { FreeBitmapZev(bitmap); }

// Keeps MODULE_HOT in the record and ADAPTER_HOT in the adapter in step, so either side sees the
// same state.
void FxHost_SetHot(EffectRecord* record, int32_t on) {
  EffectAdapter* a = AdapterOf(record);
  if (!record) return;
  if (on) {
    record->moduleFlags |= MODULE_HOT;
    if (a) a->flags |= ADAPTER_HOT;
  } else {
    record->moduleFlags &= ~uint32_t(MODULE_HOT);
    if (a) a->flags &= ~uint32_t(ADAPTER_HOT);
  }
}

void FxHost_EnableParameter(EffectRecord* record, void* value, int32_t on) {
  EffectAdapter* a = AdapterOf(record);
  if (!a || !a->panel) return;
  if (EffectParameter* p = EffectAdapter_FindParameter(a, value)) {
    // Both of the parameter's gadgets follow the same enabled state.
    ItemEnabledZev(p->gadget, on);
    ItemEnabledZev(p->gadget2, on);
  }
}

void FxHost_PanelCommand(EffectRecord* record, int32_t command) {
  if (EffectAdapter* a = AdapterOf(record)) EffectPanel_Command(a, uint32_t(command));
}

// UI services.
namespace {
// Stands in for an own panel's event hook: the module's hook sees every
// event first, then the adapter notes the panel opening and closing.
int FxUi_PaletteHook(ZevPanel* panel, ZevPanelEvent* event, void* user) {
  // The module's own handler, saved by FxUi_OpenPanel, decides the answer; without one the answer
  // is 0.
  auto* a = static_cast<EffectAdapter*>(user);
  auto hook = reinterpret_cast<ZevPanelHandler>(a->replacedHook);
  const int answer = hook ? hook(panel, event, a->replacedHookUser) : 0;
  if (event->kind == ZEV_EVENT_OPENED || event->kind == ZEV_EVENT_CLOSED) EffectPanel_Gadget(event);
  return answer;
}
}  // namespace

int FxUi_OpenPanel(EffectRecord* record, ...) {
  EffectAdapter* a = AdapterOf(record);
  ZevPanel* panel = CurrentPaletteZev();
  if (!a || !panel) return 1;
  ZevPanelHandler hook = nullptr;
  void* user = nullptr;
  GetPaletteHandlerZev(panel, &hook, &user);
  // The hook is installed only once: saving FxUi_PaletteHook as the replaced hook would make it
  // call itself on every event.
  if (hook != FxUi_PaletteHook) {
    a->replacedHook = reinterpret_cast<void*>(hook);
    a->replacedHookUser = user;
    SetPaletteHandlerZev(panel, FxUi_PaletteHook, a);
  }
  SetPaletteNoticesZev(panel, 1);
  EffectPanel_Register(a, panel);
  a->panel = panel;
  SetPalettePositionZev(panel, a->panelX, a->panelY);
  DisplayPaletteZev(panel);
  return 1;
}

ZevItem* FxUi_FindItem(EffectRecord* record, int32_t id) {
  EffectAdapter* a = AdapterOf(record);
  ZevItem* item = a && a->panel ? FindGadgetItemZev(a->panel, id) : nullptr;
  // As a side effect, the last item found becomes the adapter's preview gadget.
  if (item) a->previewGadget = item;
  return item;
}

void FxUi_RenderPreview(EffectRecord* record) {
  if (EffectAdapter* a = AdapterOf(record)) EffectPreview_Render(a, 1);
}

// Lists "None" with value 0 and the current document's name with value 1; with no document only
// "None" is listed. Any failed allocation or name copy frees the whole list and returns null.
List* LayerList_Make() {
  auto* list = static_cast<List*>(AllocMemoryZev(sizeof(List), MEMF_CLEAR));
  if (!list) return nullptr;
  NewList(list);
  Document* doc = g_Engine.current;
  const char* texts[2] = {"None", doc ? Document_Name(doc) : nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!texts[i]) break;
    auto* item = static_cast<LayerListItem*>(AllocMemoryZev(sizeof(LayerListItem), MEMF_CLEAR));
    if (!item || !AddName(&item->node, texts[i])) {
      FreeMemoryZev(item);
      LayerList_Free(list);
      return nullptr;
    }
    item->value = i;
    AddTail(list, &item->node);
  }
  return list;
}

void LayerList_Free(List* list) {
  if (!list) return;
  // Each node's name is released before its node.
  while (Node* n = RemHead(list)) {
    FreeName(n);
    FreeMemoryZev(n);
  }
  FreeMemoryZev(list);
}

int FxUi_IsDirty(EffectRecord* record) {
  EffectAdapter* a = AdapterOf(record);
  return a && (a->flags & ADAPTER_NEEDS_RENDER) ? 1 : 0;
}

void Effect_AboutText(EffectRecord* record, char* out, size_t outSize) {
  EffectAdapter* a = AdapterOf(record);
  char name[256];
  std::snprintf(name, sizeof name, "%s", a && a->entry && a->entry->name ? a->entry->name : "");
  size_t n = std::strlen(name);
  // Strips up to three trailing dots: "Glow..." gives "Glow", "A.B." gives "A.B". Without an
  // entry, the version shown is 1.0 and the default about text and notice are used.
  for (size_t k = 1; k <= 3 && k <= n; ++k)
    if (name[n - k] == '.') name[n - k] = 0;
    else break;
  std::snprintf(out, outSize, "%s v%d.%d\n%s\n%s", name, a && a->entry ? a->entry->versionMajor : 1,
                a && a->entry ? a->entry->versionMinor : 0,
                record && record->aboutText ? record->aboutText : kAboutDefault, kNotice);
}

void Effect_ShowAbout(EffectRecord* record) {
  char text[1024];
  Effect_AboutText(record, text, sizeof text);
  // The text goes in as an argument to "%s", so a percent sign in an effect's name or about text
  // prints literally.
  UserMessageZev(const_cast<char*>("%s"), text);
}

void FxUi_Nothing() {}

void FxUi_ParameterNotice(EffectRecord* record, void* value) {
  EffectAdapter* a = AdapterOf(record);
  // ZevLib keeps no current item here, so the alert is never raised.
  (void)a;
  (void)value;
}

void FdatChunk_WriteTags(EffectRecord* record, const TagItem* tags) {
  // Nothing is written without a file in the UI table or with an empty tag list.
  if (!record || !record->ui || !record->ui->file || !tags || !tags[0].tag) return;
  ZevFileInfo* f = record->ui->file;
  EffectAdapter* a = AdapterOf(record);
  if (!File_PutRawLong(f, MakeTag("FDAT"))) return;
  // The chunk header holds a zero, another zero, the parameter group's id and a zero; the position
  // before them is passed to Chunk_End.
  int64_t lengthAt = SeekFileZev(f, 0, 1);
  if (lengthAt < 0 || !File_PutLong(f, 0) || !File_PutLong(f, 0) || !File_PutLong(f, a ? int32_t(a->paramGroup->id) : 0) ||
      !File_PutLong(f, 0))
    return;
  const TagItem* cursor = tags;
  // Each tag writes a type byte and its value: 1001 a long after byte 1, 1002 a packed double
  // after byte 2 (0.0 for a null pointer), 1003 a string after byte 3, or just byte 0 for a null
  // string. Other tags are skipped, and any failed write returns before Chunk_End.
  while (const TagItem* t = NextTagItem(&cursor)) {
    if (t->tag == 1001) {
      if (!File_PutByte(f, 1) || !File_PutLong(f, int32_t(t->value))) return;
    } else if (t->tag == 1002) {
      const double* d = reinterpret_cast<const double*>(t->value);
      if (!File_PutByte(f, 2) || !File_PutPacked(f, d ? *d : 0.0)) return;
    } else if (t->tag == 1003) {
      const char* s = reinterpret_cast<const char*>(t->value);
      if (!File_PutByte(f, s ? 3 : 0)) return;
      if (s && !File_PutString(f, s)) return;
    }
  }
  Chunk_End(f, lengthAt);
}

void FdatChunk_Write(EffectRecord* record, ...) {
  va_list ap;
  va_start(ap, record);
  std::vector<TagItem> tags = CollectTags(ap);
  va_end(ap);
  FdatChunk_WriteTags(record, tags.data());
}

namespace {
// Per-gadget data: the screen bitmap the preview is scaled into and a dirty mark.
struct PreviewState {
  ZevBitmap* screen;
  int32_t dirty;
};
// Width and height for presets 1 to 5, indexed by preset minus one.
const int32_t kPresetSizes[5][2] = {{68, 52}, {84, 64}, {132, 100}, {164, 124}, {324, 244}};
}  // namespace

// Headless gadget: item is the gadget's {width, height, state*} record.
int Preview_Gadget(void* item, int32_t message, void* argument) {
  struct Item {
    int32_t width, height;
    PreviewState* state;
  };
  auto* it = static_cast<Item*>(item);
  if (!it) return 0;
  // Message 100 allocates the state; 101 makes a screen 4 pixels smaller each way, only when both
  // sides exceed 4; 102 drops the screen and marks the gadget dirty; 103 frees everything; 104
  // clears dirty; 105 scales the given bitmap into the screen. Unknown messages answer 0.
  switch (message) {
    case 100:
      it->state = static_cast<PreviewState*>(AllocMemoryZev(sizeof(PreviewState), MEMF_CLEAR));
      return it->state != nullptr;
    case 101:
      if (it->state && it->width > 4 && it->height > 4)
        it->state->screen = AllocBitmapZev(it->width - 4, it->height - 4, 32);
      return 1;
    case 102:
      if (it->state) {
        FreeBitmapZev(it->state->screen);
        it->state->screen = nullptr;
        it->state->dirty = 1;
      }
      return 1;
    case 103:
      if (it->state) FreeBitmapZev(it->state->screen);
      FreeMemoryZev(it->state);
      it->state = nullptr;
      return 1;
    case 104:
      if (it->state) it->state->dirty = 0;
      return 1;
    case 105: {
      auto* bm = static_cast<ZevBitmap*>(argument);
      if (bm && it->state && it->state->screen) ScaleBitmapZev(bm, it->state->screen);
      return 1;
    }
    case 114: {
      // A preset from 1 to 5 sets the size, for example 3 gives 132 by 100; any other value leaves
      // the size as it is.
      intptr_t preset = reinterpret_cast<intptr_t>(argument);
      if (preset >= 1 && preset <= 5) {
        it->width = kPresetSizes[preset - 1][0];
        it->height = kPresetSizes[preset - 1][1];
      }
      return 1;
    }
    default:
      return 0;
  }
}
