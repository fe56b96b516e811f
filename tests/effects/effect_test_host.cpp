/*
 * Plays the engine's side of the effect-module protocol for tests, with every host callback placed
 * in one table next to the record it serves. TestHost_Register sends Describe per entry index on a
 * record with no owner. An EffectInstance owns a record whose owner is the instance itself, so
 * AddParameter and the coordinate callbacks can reach it. RunFrame fills the record, sends
 * FrameSetup, renders each pass of the path as a whole, in serial strips or in strips spread over
 * workers, then sends FrameSetdown. The abort and layer callbacks read process-wide atomics that
 * the setters below change.
 */
#include "effect_test_host.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstring>

#include "zev_memory.h"
#include "zev_mp.h"

Channel* TestHost_AddParameter(EffectRecord* record, int32_t type, void* value, const char* name, ...);

namespace {

// Shared by every record: -1 means never abort, and the poll count keeps growing across instances
// until TestTestHost_SetAbortAfter resets it.
std::atomic<long> gAbortAfter{-1};
std::atomic<long> gAbortPolls{0};

void* Host_Alloc(uint32_t size, uint32_t flags) {
  return AllocMemoryZev(size, (flags & EFFECT_ALLOC_CLEAR) ? uint32_t(MEMF_CLEAR) : 0u);
}
void Host_Free(void* block) { FreeMemoryZev(block); }
// fetch_add hands each caller its own poll number, so concurrent workers don't share one. With
// after = 3, polls 0 to 2 answer 0 and every later poll answers 1.
int Host_CheckAbort() {
  long poll = gAbortPolls.fetch_add(1);
  long after = gAbortAfter.load();
  return after >= 0 && poll >= after ? 1 : 0;
}
void Host_SetHot(EffectRecord* record, int32_t on) {
  if (on)
    record->moduleFlags |= MODULE_HOT;
  else
    record->moduleFlags &= ~uint32_t(MODULE_HOT);
}
void Host_NoValue(EffectRecord*, void*) {}
void Host_NoRecord(EffectRecord*) {}
// Document pixels to the effect's pixels and back, as the engine converts
// them: the render settings' origin and the output rectangle's origin are
// taken off, then the scale is applied (and not undone on the way back).
void Host_DocumentToEffect(EffectRecord* record, double* x, double* y) {
  auto* instance = static_cast<EffectInstance*>(record ? record->owner : nullptr);
  if (!instance || !instance->convertCoordinates()) return;
  // Worked example: rx 10, outputRect.x 5, xScale 0.5 turns document x 25 into (25 - 15) * 0.5 =
  // 5. EffectToDocument would then give 5 + 15 = 20, not 25.
  double rx = instance ? instance->renderX() : 0, ry = instance ? instance->renderY() : 0;
  *x = (*x - (rx + record->outputRect.x)) * record->xScale;
  *y = (*y - (ry + record->outputRect.y)) * record->yScale;
}
void Host_EffectToDocument(EffectRecord* record, double* x, double* y) {
  auto* instance = static_cast<EffectInstance*>(record ? record->owner : nullptr);
  if (!instance || !instance->convertCoordinates()) return;
  double rx = instance ? instance->renderX() : 0, ry = instance ? instance->renderY() : 0;
  *x = *x + rx + record->outputRect.x;
  *y = *y + ry + record->outputRect.y;
}
void Host_ValueSwitch(EffectRecord*, void*, int32_t) {}
void Host_Switch(EffectRecord*, int32_t) {}
double Host_ValueAt(EffectRecord*, double* value, double) { return value ? *value : 0.0; }
std::atomic<ZevBitmap*> gLayer{nullptr};
std::atomic<long> gLayerBitmapsOut{0};

// Only source 1 is served. For mode 3 each band pixel maps to the layer by nearest pixel. With a
// layer 100 wide, area width 200, band.x 50, area.x 0 and i 10: ax = 60 and lx = 60 * 100 / 200 =
// 30. Pixels that map outside the layer are not written by the loop. The 64-bit products keep
// large coordinates from overflowing.
ZevBitmap* Host_GetLayerBitmap(int32_t source, int32_t mode, ZevRect* band, ZevRect* area) {
  ZevBitmap* layer = gLayer.load();
  if (source != 1 || !layer) return nullptr;
  if (mode == 4) return layer;
  if (mode != 3 || !band || !area || area->width <= 0 || area->height <= 0) return nullptr;
  ZevBitmap* out = AllocBitmapZev(band->width, band->height, 32);
  if (!out) return nullptr;
  for (int32_t j = 0; j < band->height; ++j)
    for (int32_t i = 0; i < band->width; ++i) {
      int64_t ax = int64_t(band->x) - area->x + i, ay = int64_t(band->y) - area->y + j;
      int64_t lx = ax * layer->width / area->width, ly = ay * layer->height / area->height;
      if (lx < 0 || ly < 0 || lx >= layer->width || ly >= layer->height) continue;
      std::memcpy(ZevPixel(out, i, j), ZevPixel(layer, int32_t(lx), int32_t(ly)), 4);
    }
  ++gLayerBitmapsOut;
  return out;
}
// Null and the shared layer are ignored, so a mode 4 answer is neither freed nor counted.
void Host_FreeLayerBitmap(ZevBitmap* bm) {
  if (!bm || bm == gLayer.load()) return;
  --gLayerBitmapsOut;
  FreeBitmapZev(bm);
}

// Record and tables in one zero-filled allocation, freed together.
struct RecordBlock {
  EffectRecord record;
  EffectHostTable host;
  EffectUiTable ui;
  GadgetClassTable gadgets;
};

// The record is the block's first member, so its address is the block's address. That is why
// FreeRecord can free everything through the record pointer. Table entries left unset stay zero
// from MEMF_CLEAR.
EffectRecord* NewRecord(uint32_t hostCaps, void* owner) {
  auto* b = static_cast<RecordBlock*>(AllocMemoryZev(sizeof(RecordBlock), MEMF_CLEAR));
  if (!b) return nullptr;
  EffectHostTable& h = b->host;
  h.magic = EFFECT_HOST_MAGIC;
  h.version = EFFECT_HOST_VERSION;
  h.hostCaps = hostCaps;
  h.AddParameter = TestHost_AddParameter;
  h.MarkParameterChanged = Host_NoValue;
  h.ParametersChanged = Host_NoRecord;
  h.DocumentToEffect = Host_DocumentToEffect;
  h.EffectToDocument = Host_EffectToDocument;
  h.CheckAbort = Host_CheckAbort;
  h.UndoParameter = Host_ValueSwitch;
  h.Message = Host_NoRecord;
  h.ParameterValueAt = Host_ValueAt;
  h.GetLayerBitmap = Host_GetLayerBitmap;
  h.FreeLayerBitmap = Host_FreeLayerBitmap;
  h.Alloc = Host_Alloc;
  h.Free = Host_Free;
  h.SetHot = Host_SetHot;
  h.EnableParameter = Host_ValueSwitch;
  h.PanelCommand = Host_Switch;
  EffectRecord* r = &b->record;
  r->host = &b->host;
  r->ui = &b->ui;
  r->gadgets = &b->gadgets;
  r->owner = owner;
  return r;
}

void FreeRecord(EffectRecord* r) { FreeMemoryZev(r); }

// One context is shared by all workers of a pass. Only report needs the lock, and RenderBand takes
// it.
struct PassContext {
  EffectInstance* instance;
  int32_t pass;
  char letter;
  ZevRect area;
  EffectInstance::Report* report;
  std::mutex* lock;
  bool record;
};

// Renders the bands TestHost_WorkerBands assigns to worker k of n for this pass, one after
// another. It always answers 1, whatever the module's Render calls answer.
int BandWorker(int k, int n, void* context) {
  auto* c = static_cast<PassContext*>(context);
  for (const ZevRect& band : TestHost_WorkerBands(c->letter, c->area, k, n))
    c->instance->RenderBand(c->pass, band, c->report, c->lock, c->record);
  return 1;
}

}  // namespace

// During registration the record has no owner, so a parameter added from Describe is dropped and
// null is returned. Tags are read as tag/value pairs up to a zero tag. The returned Channel points
// into a deque, whose push_back keeps existing elements in place, so earlier handles stay valid.
Channel* TestHost_AddParameter(EffectRecord* record, int32_t type, void* value, const char* name, ...) {
  auto* instance = static_cast<EffectInstance*>(record ? record->owner : nullptr);
  if (!instance) return nullptr;
  TestParameter p;
  p.type = type;
  p.value = value;
  p.name = name ? name : "";
  va_list ap;
  va_start(ap, name);
  // Lists are short; the bound only keeps a list without its end finite.
  for (int i = 0; i < 64; ++i) {
    uint32_t tag = uint32_t(va_arg(ap, uintptr_t));
    if (tag == 0) break;
    p.tags.emplace_back(tag, va_arg(ap, uintptr_t));
  }
  va_end(ap);
  instance->parameters_.push_back(std::move(p));
  return reinterpret_cast<Channel*>(&instance->parameters_.back());
}

// RTLD_NOW resolves every symbol at load, so unresolved symbols fail here rather than at the first
// call. When the entry symbol is missing, the handle is closed again before returning.
bool LoadEffectModule(const std::string& path, LoadedEffectModule* module, std::string* error) {
  module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module->handle) {
    if (error) *error = dlerror();
    return false;
  }
  module->entry = reinterpret_cast<EffectEntryFn>(dlsym(module->handle, EFFECT_MODULE_ENTRY_NAME));
  if (!module->entry) {
    if (error) *error = "no " EFFECT_MODULE_ENTRY_NAME;
    UnloadEffectModule(module);
    return false;
  }
  return true;
}

void UnloadEffectModule(LoadedEffectModule* module) {
  if (module->handle) dlclose(module->handle);
  module->handle = nullptr;
  module->entry = nullptr;
}

// The count is 1 until Describe for index 0 answers with an interface major of at most 1. Then
// entryCount sets it, capped at kMaxEffectEntries, so an entryCount of 3 asks indexes 0, 1 and 2.
// The presets are rewritten before every call because the module may change them. An entry needs a
// nonzero answer plus a menu name and a category. Version 0.0 is registered as 1.0, and a later
// entry with the same category and name is dropped.
std::vector<RegisteredEffect> TestHost_Register(EffectEntryFn mainEntry, uint32_t hostCaps,
                                                std::vector<int32_t>* asked) {
  std::vector<RegisteredEffect> out;
  EffectRecord* r = NewRecord(hostCaps, nullptr);
  if (!r) return out;
  int32_t count = 1;
  r->entryCount = 1;
  for (int32_t index = 0; index < count; ++index) {
    r->interfaceMajor = EFFECT_INTERFACE_PRESET;
    r->interfaceMinor = EFFECT_INTERFACE_PRESET;
    r->entryIndex = index;
    r->priority = 0;
    if (asked) asked->push_back(index);
    int answer = mainEntry(r, EFFECT_DESCRIBE);
    if (uint32_t(r->interfaceMajor) > 1) continue;
    if (index == 0) {
      count = r->entryCount;
      if (count > kMaxEffectEntries) count = kMaxEffectEntries;
    }
    if (!answer || !r->menuName || !r->category) continue;
    RegisteredEffect e;
    e.index = index;
    e.category = r->category;
    e.name = r->menuName;
    e.versionMajor = r->versionMajor;
    e.versionMinor = r->versionMinor;
    if (e.versionMajor == 0 && e.versionMinor == 0) e.versionMajor = 1;
    e.priority = r->priority;
    bool known = false;
    for (const RegisteredEffect& o : out) known |= o.category == e.category && o.name == e.name;
    if (!known) out.push_back(e);
  }
  FreeRecord(r);
  return out;
}

// If NewRecord fails, record_ stays null, Init is never sent and ok() reports false.
EffectInstance::EffectInstance(EffectEntryFn mainEntry, int32_t entryIndex, uint32_t hostCaps, const ZevRect& area)
    : found_(mainEntry) {
  record_ = NewRecord(hostCaps, this);
  if (!record_) return;
  EffectRecord* r = record_;
  r->entryCount = 1;
  r->entryIndex = entryIndex;
  r->xScale = 1.0;
  r->yScale = 1.0;
  r->pixelAspect = 0.0;
  r->weight = 1.0;
  r->passPath = "h";
  r->area = area;
  r->sourceRect = area;
  r->frameCount = 1.0;
  initAnswer_ = mainEntry(r, EFFECT_INIT);
}

// Free goes to the mainEntry the module stored in the record when there is one, and otherwise to
// the entry the instance was built with.
EffectInstance::~EffectInstance() {
  if (!record_) return;
  EffectEntryFn main = record_->mainEntry ? record_->mainEntry : found_;
  main(record_, EFFECT_FREE);
  FreeRecord(record_);
}

double* EffectInstance::Value(const std::string& name) const {
  for (const TestParameter& p : parameters_)
    if (p.name == name) return static_cast<double*>(p.value);
  return nullptr;
}

bool EffectInstance::Set(const std::string& name, double v) {
  double* p = Value(name);
  if (!p) return false;
  *p = v;
  return true;
}

// Each call renders on its own copy of the record, so concurrent workers never overwrite each
// other's passIndex or band. The module's Render runs outside the lock, and only the report update
// is serialized.
void EffectInstance::RenderBand(int32_t pass, const ZevRect& band, Report* report, std::mutex* lock, bool record) {
  EffectRecord copy = *record_;
  copy.passIndex = pass;
  copy.band = band;
  int answer = record_->renderEntry(&copy, EFFECT_RENDER);
  std::lock_guard<std::mutex> guard(*lock);
  ++report->renderCalls;
  if (!answer) ++report->failedRenders;
  if (record) report->calls.push_back(BandCall{pass, band, answer});
}

bool EffectInstance::RunFrame(const Frame& frame, Report* report) {
  *report = Report();
  if (!record_ || !initAnswer_ || !record_->renderEntry || !frame.source || !frame.destination) return false;
  EffectRecord* r = record_;
  ZevBitmap* dst = frame.destination;
  ZevRect area = frame.mask ? TestHost_MaskBounds(frame.mask) : ZevRect{0, 0, dst->width, dst->height};
  // With the in-place flag and no mask, the module gets the source as its destination, and
  // frame.destination then only sets the area.
  bool inPlace = (r->moduleFlags & MODULE_IN_PLACE) && !frame.mask;
  r->area = area;
  r->sourceRect = frame.mask ? area : ZevRect{0, 0, frame.source->width, frame.source->height};
  if (frame.sourceRect) r->sourceRect = *frame.sourceRect;
  r->sourceOffsetX = frame.sourceOffsetX;
  r->sourceOffsetY = frame.sourceOffsetY;
  r->source = frame.source;
  r->destination = inPlace ? frame.source : dst;
  r->mask = frame.mask;
  r->reserved168 = 0;
  r->pixelAspect = frame.pixelAspect;
  r->xScale = frame.xScale;
  r->yScale = frame.yScale;
  r->quality = frame.quality;
  // The static empty array gives the module a valid G-buffer pointer for every frame that brings
  // none.
  static ZevGBufferArray noGBuffers = {};
  r->gbuffers = const_cast<ZevGBufferArray*>(frame.gbuffers ? frame.gbuffers : &noGBuffers);
  convert_ = frame.convertCoordinates;
  renderX_ = frame.renderX;
  renderY_ = frame.renderY;
  report->setupAnswer = r->renderEntry(r, EFFECT_FRAME_SETUP);

  std::mutex lock;
  const std::string path = r->passPath ? r->passPath : "";
  int32_t pass = 0;
  // Each pass is one letter, optionally followed by PASS_SERIAL, which is consumed with it.
  // Letters are lowercased first. An unknown letter still takes up a pass index, so pass numbers
  // match the letter positions in the path.
  for (size_t i = 0; i < path.size(); ++i) {
    char letter = char(tolower(static_cast<unsigned char>(path[i])));
    bool serial = i + 1 < path.size() && path[i + 1] == PASS_SERIAL;
    if (serial) ++i;
    if (letter != PASS_WHOLE && letter != PASS_ROWS && letter != PASS_COLUMNS) {
      // Logged by the engine; the pass then renders nothing here.
      report->illegalPath = true;
      ++pass;
      continue;
    }
    // The whole-image flag makes every legal pass a single band covering the area.
    if ((r->moduleFlags & MODULE_WHOLE_IMAGE) || letter == PASS_WHOLE) {
      RenderBand(pass, area, report, &lock, frame.recordCalls);
    } else if (serial) {
      for (const ZevRect& band : TestHost_WorkerBands(letter, area, 1, 1))
        RenderBand(pass, band, report, &lock, frame.recordCalls);
    } else {
      PassContext c{this, pass, letter, area, report, &lock, frame.recordCalls};
      MPForkZev(BandWorker, &c, 100000);
    }
    ++pass;
  }
  report->setdownAnswer = r->renderEntry(r, EFFECT_FRAME_SETDOWN);
  return true;
}

int EffectInstance::Query(int32_t code, int32_t* value) {
  if (!record_ || !initAnswer_ || !record_->renderEntry) return 0;
  // The module writes its answer into local through queryValue, and the pointer is cleared
  // afterwards so the record never keeps the address of this stack variable.
  int32_t local = code == EFFECT_QUERY_GBUFFERS ? 0 : code == EFFECT_QUERY_VALUE ? 1 : *value;
  record_->queryCode = code;
  record_->queryValue = &local;
  record_->renderEntry(record_, EFFECT_QUERY);
  record_->queryValue = nullptr;
  *value = code == EFFECT_QUERY_GBUFFERS ? (local & 0xFF) : local;
  return 1;
}

// Worked example: width 1000 gives 12800 / 1000 = 12 rows, width 640 or less gives 20, and width
// 10000 gives 1, which is raised to 2.
int32_t TestHost_StripHeight(int32_t areaWidth) {
  int32_t s = areaWidth > 640 ? 12800 / areaWidth : 20;
  return s < 2 ? 2 : s;
}

// For any other letter the step equals the area's size, so the first move leaves the area and a
// pass has exactly one band.
void TestHost_FirstBand(char letter, const ZevRect& area, int32_t strip, ZevRect* band, int32_t* dx, int32_t* dy) {
  *band = area;
  *dx = 0;
  *dy = 0;
  if (letter == PASS_ROWS) {
    *dy = strip;
    band->height = strip < area.height ? strip : area.height;
  } else if (letter == PASS_COLUMNS) {
    *dx = strip;
    band->width = strip < area.width ? strip : area.width;
  } else {
    *dx = area.width;
    *dy = area.height;
  }
}

// 64-bit sums keep far moves from overflowing, and only the right and bottom edges are cut. With
// area height 50 and band height 20, a band at y 40 becomes 10 high, and one at y 60 is rejected.
bool TestHost_MoveBand(ZevRect* band, int32_t dx, int32_t dy, int32_t steps, const ZevRect& area) {
  int64_t x = band->x + int64_t(dx) * steps;
  int64_t y = band->y + int64_t(dy) * steps;
  int64_t w = band->width, h = band->height;
  int64_t right = int64_t(area.x) + area.width;
  int64_t bottom = int64_t(area.y) + area.height;
  if (x + w > right) w = right - x;
  if (y + h > bottom) h = bottom - y;
  if (w <= 0 || h <= 0) return false;
  *band = ZevRect{int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
  return true;
}

// Worker k first skips k - 1 bands, then takes every n-th band. Rows over a 50-high area with
// strip 20: worker 1 of 1 gets y 0, 20 and 40 (the last 10 high); worker 2 of 3 gets only y 20. An
// empty area gives no bands.
std::vector<ZevRect> TestHost_WorkerBands(char letter, const ZevRect& area, int32_t k, int32_t n) {
  std::vector<ZevRect> out;
  if (area.width <= 0 || area.height <= 0) return out;
  ZevRect band;
  int32_t dx, dy;
  TestHost_FirstBand(letter, area, TestHost_StripHeight(area.width), &band, &dx, &dy);
  if (!TestHost_MoveBand(&band, dx, dy, k - 1, area)) return out;
  do out.push_back(band);
  while (TestHost_MoveBand(&band, dx, dy, n, area));
  return out;
}

// Only the first byte of each pixel is tested. The minimum starts at the size and the maximum at
// -1, so an all-zero mask leaves maxX negative and the full size is returned.
ZevRect TestHost_MaskBounds(const ZevBitmap* mask) {
  int32_t minX = mask->width, minY = mask->height, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x)
      if (*ZevPixel(mask, x, y)) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
      }
  if (maxX < 0) return ZevRect{0, 0, mask->width, mask->height};
  return ZevRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

void TestHost_SetLayer(ZevBitmap* layer) { gLayer = layer; }
long TestHost_LayerBitmapsOut() { return gLayerBitmapsOut.load(); }

// The poll count is reset as well, so the threshold counts from this call.
void TestHost_SetAbortAfter(long polls) {
  gAbortAfter = polls;
  gAbortPolls = 0;
}
long TestHost_AbortPolls() { return gAbortPolls.load(); }
