// A stand-in for the engine's side of the effect-module protocol, so that
// modules are tested the way the engine drives them: registration (Describe
// per entry index), instances (Init, parameters, Free), frames (FrameSetup,
// the passes of the module's pass path cut into strips and spread over
// workers, FrameSetdown) and queries. The host capability word is settable.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "effect_module.h"
#include "zev_bitmap.h"
#include "zev_rect.h"

// A .tfx file opened with dlopen and its ENTRYPOINT1.
struct LoadedEffectModule {
  void* handle = nullptr;
  EffectEntryFn entry = nullptr;
};
bool LoadEffectModule(const std::string& path, LoadedEffectModule* module, std::string* error);
void UnloadEffectModule(LoadedEffectModule* module);

// One entry the registration accepted.
struct RegisteredEffect {
  int32_t index = 0;
  std::string category;
  std::string name;
  int32_t versionMajor = 0;
  int32_t versionMinor = 0;
  int32_t priority = 0;
};

// Asks Describe for index 0, 1, ... while the index is below the entry
// count, and keeps what the engine would register. `asked` receives every
// index that was asked. Entry counts above kMaxEffectEntries are cut there.
constexpr int32_t kMaxEffectEntries = 256;
std::vector<RegisteredEffect> TestHost_Register(EffectEntryFn mainEntry, uint32_t hostCaps,
                                                std::vector<int32_t>* asked = nullptr);

// A parameter as the module registered it through AddParameter.
struct TestParameter {
  int32_t type = 0;
  void* value = nullptr;
  std::string name;
  std::vector<std::pair<uint32_t, uintptr_t>> tags;
};

// One Render call as the host made it.
struct BandCall {
  int32_t pass = 0;
  ZevRect band = {};
  int answer = 0;
};

class EffectInstance {
 public:
  // Fresh record and tables, the engine's Init presets, then Init.
  EffectInstance(EffectEntryFn mainEntry, int32_t entryIndex, uint32_t hostCaps, const ZevRect& area);
  ~EffectInstance();  // sends Free through the record's main entry
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  // The render settings' origin of the latest frame.
  double renderX() const { return renderX_; }
  double renderY() const { return renderY_; }
  bool convertCoordinates() const { return convert_; }

  bool ok() const { return record_ != nullptr; }
  int initAnswer() const { return initAnswer_; }
  EffectRecord* record() const { return record_; }
  const std::deque<TestParameter>& parameters() const { return parameters_; }
  // The value of the named parameter, null when there is none.
  double* Value(const std::string& name) const;
  bool Set(const std::string& name, double v);

  struct Frame {
    ZevBitmap* source = nullptr;
    ZevBitmap* destination = nullptr;
    ZevBitmap* mask = nullptr;  // 8-bit; the area becomes the bounds of its non-zero bytes
    double pixelAspect = 1.0;
    double xScale = 1.0;
    double yScale = 1.0;
    int32_t quality = EFFECT_QUALITY_FULL;
    bool recordCalls = false;
    // The source rectangle and source offset as the engine sets them apart
    // from the area (the area is the destination's size, or the mask's
    // bounds); null keeps the defaults.
    const ZevRect* sourceRect = nullptr;
    int32_t sourceOffsetX = 0;
    int32_t sourceOffsetY = 0;
    // The frame's G-buffer channels; null gives an array with none loaded.
    const ZevGBufferArray* gbuffers = nullptr;
    // DocumentToEffect and EffectToDocument convert as the engine does
    // (origins off, then the scale) when set; otherwise they leave the
    // coordinates alone, as this host always has. The render settings'
    // origin is what they take off besides the output rectangle's.
    bool convertCoordinates = false;
    double renderX = 0, renderY = 0;
  };
  struct Report {
    int setupAnswer = 0;
    int setdownAnswer = 0;
    int failedRenders = 0;     // Render calls that answered 0
    int renderCalls = 0;
    std::vector<BandCall> calls;  // when asked for, in no particular order
    bool illegalPath = false;
  };
  // Runs one frame. False when the instance's Init failed (no render
  // selector is then sent) or the bitmaps are missing.
  bool RunFrame(const Frame& frame, Report* report);

  // The engine's Query: code 1 keeps the low eight bits of the module's
  // answer, code 2 presets 1, other codes pass the value through.
  int Query(int32_t code, int32_t* value);

  // Used by the band workers.
  void RenderBand(int32_t pass, const ZevRect& band, Report* report, std::mutex* lock, bool record);

 private:
  EffectRecord* record_ = nullptr;
  EffectEntryFn found_ = nullptr;
  int initAnswer_ = 0;
  double renderX_ = 0, renderY_ = 0;
  bool convert_ = false;
  std::deque<TestParameter> parameters_;

  friend Channel* TestHost_AddParameter(EffectRecord* record, int32_t type, void* value, const char* name, ...);
};

// Strip geometry of the engine's effect driver.
// Rows (or columns) per band for an area of that width: 20, or 12800 /
// width beyond 640 pixels, and at least 2.
int32_t TestHost_StripHeight(int32_t areaWidth);
// The first band and step of a pass letter ('h', 'v' or 'c').
void TestHost_FirstBand(char letter, const ZevRect& area, int32_t strip, ZevRect* band, int32_t* dx, int32_t* dy);
// Moves the band by `steps` steps and cuts it to the area; false when
// nothing is left.
bool TestHost_MoveBand(ZevRect* band, int32_t dx, int32_t dy, int32_t steps, const ZevRect& area);
// The bands worker k of n renders: k - 1, k - 1 + n, ...
std::vector<ZevRect> TestHost_WorkerBands(char letter, const ZevRect& area, int32_t k, int32_t n);
// The bounding rectangle of an 8-bit bitmap's non-zero bytes; all of it
// when every byte is 0.
ZevRect TestHost_MaskBounds(const ZevBitmap* mask);

// The layer the host's GetLayerBitmap answers for source 1 (null: none).
// Mode 3 gives a new bitmap of the band's size holding the layer resampled
// (nearest pixel) to the area's size; mode 4 the layer itself. The host
// does not own the layer. TestHost_LayerBitmapsOut counts mode 3 bitmaps
// not yet returned through FreeLayerBitmap.
void TestHost_SetLayer(ZevBitmap* layer);
long TestHost_LayerBitmapsOut();

// The host's CheckAbort answers nonzero from the given poll on (counted from
// 0); a negative value never aborts. Polls are counted either way.
void TestHost_SetAbortAfter(long polls);
long TestHost_AbortPolls();
