// The texture map VQTex: a project (or footage) as an animated texture. It
// maps host time onto the project's time line, renders that frame through
// the engine, lays it over the project's background and keeps it as one
// cached 64-bit host bitmap, valid at exactly the host time it was made for.
#pragma once
#include <cstdint>

#include "engine_doc.h"
#include "frame_cache.h"
#include "hexaform.h"
#include "time_mapper.h"
#include "win32.h"

class VQTex;

// Reads the cached bitmap at the coordinates the generator hands it.
class TextureSampler : public MapSampler {
 public:
  AColor Sample(ShadeContext& sc, float u, float v) override;
  AColor SampleFilter(ShadeContext& sc, float u, float v, float du, float dv) override;
  // Takes the size of the cached bitmap.
  void Refresh();

  VQTex* tex = nullptr;
  float widthLess1 = 0.0f, heightLess1 = 0.0f;
};

// The parameter rollup as the texture drives it (built by the rollup
// module; null while none is open).
class TexRollup {
 public:
  virtual ~TexRollup() = default;
  virtual void ShowPath(const char* path) = 0;
  virtual void ShowSize(int width, int height) = 0;
  // A change came from outside the rollup: redraw it.
  virtual void MarkStale() = 0;
  // The frame changed: the material editor shows it again.
  virtual void TextureChanged() = 0;
  // Asks for a refresh by a posted message (not while rendering).
  virtual void PostRefresh() = 0;
  virtual void EnableForLive(bool on) = 0;
  virtual void SetUnwrapChecked(bool on) = 0;
  virtual void SetPaintChecked(bool on) = 0;
  virtual TimeValue CurrentTime() = 0;
};

class IUnknown;

// The live link and viewport painting as a texture holds them.
struct TexLinkState {
  int32_t docId = 0;             // the paint application's document
  IUnknown* app = nullptr;       // the paint application
  IUnknown* editor = nullptr;    // its EditorApp interface
  UINT trayId = 0;               // 0: no tray icon
  int uvDisplay = 0;             // the UV layout is shown
  int paint = 0;                 // viewport painting is on
  int uvAxis = 0;                // 0 (u, v), 1 (v, w), 2 (u, w)
  int trackTime = 1;             // the paint application follows host time
  int constrain = 1;             // strokes stay within the map's seams
  uint32_t ends = 0;             // how many times the link has ended
};

// The whole part of a coordinate (less 1 below zero) is dropped, so that the
// map repeats; the fraction is in [0, 1].
float TexFraction(float u);

class VQTex : public Texmap {
 public:
  VQTex();
  ~VQTex() override;

  // Host operations.
  void GetClassName(std::string& name) override;
  Class_ID ClassID() override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override;
  std::string SubAnimName(int i) override;
  int SubNumToRefNum(int subNum) override { return subNum; }
  int RenderBegin(TimeValue t, uint32_t flags) override;
  int RenderEnd(TimeValue t) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  int NumRefs() override { return 1; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* target) override;
  RefResult NotifyRefChanged(Interval changeInt, ReferenceTarget* hTarget, PartID& partID,
                             RefMessage message) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  int LoadMapFiles(TimeValue t) override;
  uint32_t LocalRequirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  ParamDlg* CreateParamDlg(HWND editor, IMtlParams* params) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  int SupportTexDisplay() override { return 1; }
  void ActivateTexDisplay(bool on) override;
  uintptr_t GetActiveTexHandle(TimeValue t, TexHandleMaker& maker) override;
  void GetUVTransform(Matrix3& uvtrans) override;
  int GetTextureTiling() override;
  int GetUVWSource() override;
  int GetMapChannel() override;
  UVGen* GetTheUVGen() override { return uvGen_; }
  int PrepareAt(TimeValue t) override;

  // Operations of the rollup and the live link.
  void SetPath(const char* path);
  void SetFilter(int32_t mode);
  void ReloadAt(TimeValue t);
  void NotifyChanged();
  void LoadFrame(TimeValue t);
  void SetEndCondition(int32_t condition) { endCondition_ = mapper_.endCondition = condition; }
  void SetStartFrame(int32_t frame) { mapper_.startFrame = frame; }
  void SetDuration(int32_t frames) { mapper_.duration = frames; }
  void SetCustomSize(int32_t on, int32_t width, int32_t height) {
    customSize_ = on, customWidth_ = width, customHeight_ = height;
  }

  // Read access for the rollup, the link and tests.
  const EngineDoc& Document() const { return *doc_; }
  const FrameCache& Cache() const { return cache_; }
  const TimeMapper& Mapper() const { return mapper_; }
  const Interval& TextureValidity() const { return texValidity_; }
  int32_t EndCondition() const { return endCondition_; }
  int32_t StartFrame() const { return mapper_.startFrame; }
  int32_t Duration() const { return mapper_.duration; }
  int32_t FilterMode() const { return filterMode_; }
  int32_t CustomSize() const { return customSize_; }
  int32_t CustomWidth() const { return customWidth_; }
  int32_t CustomHeight() const { return customHeight_; }
  int Rendering() const { return rendering_; }
  int Live() const { return live_; }
  void SetLive(int on) { live_ = on; }
  TexRollup* Rollup() const { return rollup_; }
  void SetRollup(TexRollup* rollup) { rollup_ = rollup; }
  void ReleaseDisplayHandle() { ReleaseDisplay(); }
  // The live link's access to the document, the mapper and the cache.
  EngineDoc& Doc() { return *doc_; }
  TimeMapper& MapperRef() { return mapper_; }
  FrameCache& CacheRef() { return cache_; }
  void RefreshSampler() { sampler_.Refresh(); }
  CRITICAL_SECTION* Lock() { return &lock_; }

  TexLinkState link;

  // Largest frame rendered (each side), so a scene cannot ask for more
  // memory than a frame may take.
  static constexpr int32_t kMaxSide = 8192;

 private:
  friend class TextureSampler;
  friend class ReloadAfterLoad;
  void ReleaseDisplay();

  UVGen* uvGen_ = nullptr;
  TexRollup* rollup_ = nullptr;
  TextureSampler sampler_;
  CRITICAL_SECTION lock_;
  FrameCache cache_;
  Interval texValidity_;
  TexHandle* display_ = nullptr;
  Interval displayValidity_;
  TimeMapper mapper_;
  EngineDoc* doc_ = nullptr;
  int32_t endCondition_ = END_LOOP;
  int32_t customWidth_ = 0, customHeight_ = 0;
  int32_t customSize_ = 0;
  int32_t filterMode_ = FILTER_PYRAMIDAL;
  int rendering_ = 0;
  // 1 while the live link is open; frames then come from the paint
  // application. (The link and viewport painting keep their state here.)
  int live_ = 0;
};
