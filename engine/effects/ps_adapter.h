// The adapter of Photoshop filters (effect kind 2): it owns the filter's
// record, runs its selectors once over the whole effect area, serves its
// image requests through an input and an output buffer, writes interpreted
// parameters into its parameter block and mixes the result with the source.
// The host services the record hands the filter (handles, suites,
// properties, sampling, pixel display) live in ps_host.
#pragma once
#include <vector>

#include "effect_adapter.h"
#include "ps_filter.h"

// One buffer of the exchange and the request it holds.
struct PsBuffer {
  uint8_t* data = nullptr;
  int64_t size = 0;
  PsRect rect = {};
  int16_t lo = 0, hi = -1;
  bool cached = false;
};

class PsAdapter : public EffectAdapter {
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
  ~PsAdapter() override;
  // Notes for the host that a selector of a frame's run answered an error.
  void NoteSelectorError(const char* selector, int16_t error) const;

  PsEntryFn entryPoint = nullptr;
  FilterRecord* record = nullptr;
  intptr_t dataWord = 0;
  ZevBitmap* source = nullptr;
  ZevBitmap* destination = nullptr;
  ZevBitmap* mask = nullptr;
  ZevRect area = {};
  PsBuffer input, output;
  double foreColor[3] = {}, backColor[3] = {};
  double mix = 0.0;
  // The interpreted parameters: engine parameter and its interpretation.
  std::vector<std::pair<EffectParameter*, const PsParamInfo*>> interpreted;
};

// Makes an adapter (the base's fields are set by the effect operator).
EffectAdapter* PsAdapter_New();

PsFilterInfo* PsAdapter_FilterInfo(const PsAdapter* a);
// Calls the entry with a selector; answers the filter's result.
int16_t PsAdapter_Call(PsAdapter* a, int16_t selector);
void FilterRecord_Init(FilterRecord* record);
void FilterRecord_Free(FilterRecord* record);
void FilterRecord_FrameFields(PsAdapter* a);
// The current filter case's record (four bytes) and whether it keeps the
// source out of the destination.
uint32_t PsAdapter_CaseRecord(const PsAdapter* a);
bool PsAdapter_NoSourceCopy(const PsAdapter* a);

void PsAdapter_FillInput(PsAdapter* a);
void PsAdapter_FillOutput(PsAdapter* a);
void PsAdapter_WriteOutput(PsAdapter* a);
void PsAdapter_FreeBuffers(PsAdapter* a);
// Copies planes lo..hi of the rectangle into an interleaved buffer of
// rect rows x columns x planes, stepping rate (16.16, rounded) pixels in the
// bitmap; samples outside the bitmap are not read.
void PsAdapter_CopyPlanes(const ZevBitmap* bitmap, uint8_t* buffer, const PsRect& rect, int lo, int hi,
                          int32_t rate);
void PsAdapter_CopyAlpha(const ZevBitmap* source, ZevBitmap* destination, const ZevRect& area);
void PsAdapter_Mix(const ZevBitmap* source, ZevBitmap* destination, const ZevRect& area, double m);
void PsAdapter_PokeParameters(PsAdapter* a);
void PsAdapter_SetParamData(EffectAdapter* a, const uint8_t* bytes, int32_t length);
void PsAdapter_GetParamData(EffectAdapter* a, const uint8_t** data, int32_t* size);
// The effect operator's access to the parameter block: read (1), set from
// a project, and copied with the operator.
int PsAdapter_ParameterBlock(EffectAdapter* a, const uint8_t** data, int32_t* size);
void PsAdapter_SetParameterBlock(EffectAdapter* a, const uint8_t* data, int32_t size);
void PsAdapter_CopyParameterBlock(EffectAdapter* from, EffectAdapter* to);
// The own-dialog run of a filter without an interpretation.
int PsAdapter_RunDialog(PsAdapter* a);

// The process-wide state of the running filter.
extern PsAdapter* PsCurrentAdapter;
extern int PsInteractive;
// Output write-backs since start (tests).
int64_t PsAdapter_WriteBacks();

// Host services (ps_host.cpp).
// A host-made handle: an 8-byte master block tagged "OTOF" and a zero-filled
// data block of size bytes; null when memory is exhausted.
PsHandle PsParamHandle_New(int32_t size);
void PsHandle_Dispose(PsHandle h);
// The data block's size from a master block or a data pointer; 0 for
// anything this host did not make.
int32_t PsParamHandle_Size(const void* handleOrData);
// The handle's data, null when it is not a live handle.
void* PsHandle_Data(PsHandle h);
bool PsHandle_IsLive(PsHandle h);
int16_t PsProperty_Get(uint32_t signature, uint32_t key, int32_t index, intptr_t* simple, PsHandle* complex);
int16_t PsHost_DisplayPixels(const PsPixelMap* source, const PsRect* srcRect, int32_t dstRow, int32_t dstCol,
                             void* platformContext);
int16_t PsHost_Interpolate1D(PsImagePlane* source, PsImagePlane* destination, PsRect* area, int32_t* coords,
                             int16_t method);
int16_t PsHost_Interpolate2D(PsImagePlane* source, PsImagePlane* destination, PsRect* area, int32_t* coords,
                             int16_t method);
void PsHost_HostProc(int16_t selector, void* data);
void PsHost_HostSample(int16_t selector, PsSampleBlock* block);
int16_t PsHost_AdvanceState();
// The suites, allocated zero-filled and filled; FilterRecord_Free frees them.
bool PsSuites_Init(FilterRecord* record);
void PsSuites_Free(FilterRecord* record);
// The interface colour table's first words that follow the panel colour
// scheme (entries 0, 1, 2, 5, 8, 9, 14).
void PsInterfaceColors_Scheme(uint32_t out[7]);
