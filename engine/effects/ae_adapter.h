// The adapter of After Effects effect plug-ins (effect kind 5): it calls the
// plug-in's entry with the interface's commands, builds in_data, out_data,
// the params array and the output world for each, keeps the plug-in's nine
// out_data words between commands, turns the declared parameters into
// engine parameters and their values back, and turns custom-control gadget
// messages into events. The callbacks in_data hands the plug-in live in
// ae_callbacks.
#pragma once
#include "ae_plugin.h"
#include "effect_adapter.h"

// The out_data words kept between commands.
struct AeKeptWords {
  AeHandle global_data = nullptr;
  int32_t num_params = 0;
  AeHandle sequence_data = nullptr;
  int32_t flat_seq_data_size = 0;
  AeHandle frame_data = nullptr;
  int32_t width = 0, height = 0;
  AePoint16 origin = {};
  int32_t out_flags = 0;
};

class AeAdapter : public EffectAdapter {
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
  ~AeAdapter() override;

  AeEntryPoint entryPoint = nullptr;
  AeKeptWords kept;
  // The area size taken at load (selection bounds or the document), used to
  // scale point defaults.
  int32_t areaWidth = 0, areaHeight = 0;
  // The current frame.
  ZevBitmap* source = nullptr;
  ZevBitmap* destination = nullptr;
  ZevBitmap* mask = nullptr;
  ZevRect area = {};
  // A masked frame runs on crops of the area, kept with the uncropped
  // bitmaps and area. When the crop cannot be made the frame passes through
  // without commands.
  bool cropped = false;
  bool frameFailed = false;
  ZevBitmap* croppedSource = nullptr;
  ZevBitmap* croppedDestination = nullptr;
  ZevBitmap* fullSource = nullptr;
  ZevBitmap* fullDestination = nullptr;
  ZevRect fullArea = {};
  // GLOBAL_SETUP succeeded: the set-down commands are owed.
  bool globalSetUp = false;
  // A custom control held down (its parameter), between click and release.
  EffectParameter* pressed = nullptr;
};

// Makes an adapter (the base's fields are set by the effect operator).
EffectAdapter* AeAdapter_New();

// A world over a bitmap's pixels (all zero for null) and a bitmap header over
// a world's pixels (no copy; free with FreeBitMapZev's header-only form,
// AeWorld_FreeBitmap).
void AeWorld_FromBitmap(const ZevBitmap* bitmap, AeWorld* world);
ZevBitmap* AeWorld_ToBitmap(const AeWorld* world);
void AeWorld_FreeBitmap(ZevBitmap* header);

// The scale of the value conversion: the panel preview's while a preview
// renders, else the render settings'.
void AeAdapter_Scale(const AeAdapter* a, double* xScale, double* yScale);

// Value conversion between a definition and the engine values.
void AeParam_ToPlugin(const AeAdapter* a, const double values[3], AeParamDef* def);
void AeParam_FromPlugin(const AeAdapter* a, const AeParamDef* def, double values[3]);

// The params array: in_data.num_params + 1 entries, entry 0 the source layer,
// entry i the definition of the i-th declared parameter. Null when memory is
// exhausted.
AeParamDef** AeAdapter_BuildParams(AeAdapter* a);
void AeParams_Free(AeAdapter* a, AeParamDef** params);
void AeAdapter_RefreshParams(AeAdapter* a);
// The engine parameter that carries the params array's entry index (1 up to
// the number of declared parameters); null for 0 and for an index past the
// end.
EffectParameter* AeAdapter_ParamAt(AeAdapter* a, int32_t index);

void AeAdapter_BuildInData(AeAdapter* a, AeInData* in);
void AeOutData_Load(const AeAdapter* a, AeOutData* out);
void AeOutData_Store(AeAdapter* a, const AeOutData* out);
void AeAdapter_Report(const AeOutData* out, AeErr error);
// Calls the entry with fresh in_data and out_data, reports and stores.
AeErr AeAdapter_Call(AeAdapter* a, int32_t command, AeParamDef** params, AeWorld* output, void* extra);

// A custom control's gadget message (104-109) as an EVENT command; answers 1.
int AeAdapter_CustomEvent(AeAdapter* a, const CustomGadgetEvent* e);
void AeEvent_Build(AeAdapter* a, const CustomGadgetEvent* e, int32_t type, AeContext* context, AeEventExtra* event);
// The gadget handler's entry (CustomControl_Gadget): a CustomGadgetEvent.
int AeAdapter_CustomControl(void* event);

// The fixed serial number handed to plug-ins.
constexpr int32_t kAeSerialNumber = 0x56514631;  // "VQF1"
