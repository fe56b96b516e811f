/*
 * Implements the texture map. Host time goes through Update to LoadFrame, which loads the document
 * unless the link is live, has the mapper pick the project time, renders that frame into a zeroed
 * RGBA buffer, builds the cached bitmap valid only at that host time, and notifies dependents. The
 * sampler reads the bitmap for colour and bump through the coordinate generator, and
 * GetActiveTexHandle makes the viewport handle from the same bitmap. Save writes base data, an
 * empty marker chunk, the path and seven 32-bit values; Load takes them in any order and leaves
 * the reload at time 0 to a post-load callback.
 */
#include "vqtex.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine_binding.h"
#include "tex_rollup.h"
#include "tex_strings.h"
#include "texture_link.h"
#include "vqtex_chunks.h"

namespace {

constexpr uint32_t kExtraRequirements = 0x40000;

int32_t AtLeastOne(int32_t v) { return v < 1 ? 1 : v; }

// Scales 16-bit channels to [0, 1]: 65535 gives 1.0.
AColor ToColor(const BMM_Color_64& c) {
  const float scale = 1.0f / 65535.0f;
  return AColor(c.r * scale, c.g * scale, c.b * scale, c.a * scale);
}

}  // namespace

// Once the whole scene is read, the texture shows its project at time 0.
class ReloadAfterLoad : public PostLoadCallback {
 public:
  explicit ReloadAfterLoad(VQTex* tex) : tex_(tex) {}
  void proc(ILoad* iload) override {
    tex_->cache_.Clear(false);
    Interval valid = FOREVER();
    tex_->Update(0, valid);
    delete this;
  }

 private:
  VQTex* tex_;
};

// Example: 2.75 gives 0.75; -0.25 gives 0.75; -1.0 gives 1.0, which is why the range includes 1.
// Infinite and NaN input give 0.
float TexFraction(float u) {
  if (!std::isfinite(u)) return 0.0f;
  float whole = std::trunc(u);
  if (u < 0.0f) whole -= 1.0f;
  return u - whole;
}

// Both values are 0 without a bitmap.
void TextureSampler::Refresh() {
  Bitmap* bm = tex ? tex->cache_.bitmap : nullptr;
  widthLess1 = bm ? float(bm->Width() - 1) : 0.0f;
  heightLess1 = bm ? float(bm->Height() - 1) : 0.0f;
}

AColor TextureSampler::Sample(ShadeContext& sc, float u, float v) {
  Bitmap* bm = tex->cache_.bitmap;
  if (!bm) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  float fu = TexFraction(u), fv = TexFraction(v);
  int x = int(fu * widthLess1 + 0.5f), y = int((1.0f - fv) * heightLess1 + 0.5f);
  // The sizes are re-read at updates; never read past this bitmap.
  if (x > bm->Width() - 1) x = bm->Width() - 1;
  if (y > bm->Height() - 1) y = bm->Height() - 1;
  BMM_Color_64 px(0, 0, 0, 65535);
  bm->GetPixels(x < 0 ? 0 : x, y < 0 ? 0 : y, 1, &px);
  return ToColor(px);
}

// The fraction of v is flipped as in Sample; the bitmap's own filter blends over du and dv.
AColor TextureSampler::SampleFilter(ShadeContext& sc, float u, float v, float du, float dv) {
  Bitmap* bm = tex->cache_.bitmap;
  if (!bm) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  BMM_Color_64 px(0, 0, 0, 65535);
  bm->GetFiltered(TexFraction(u), 1.0f - TexFraction(v), du, dv, &px);
  return ToColor(px);
}

// Reset then puts a default coordinate generator in reference 0 and sets pyramidal filtering.
VQTex::VQTex() {
  EngineBinding_TextureCreated();
  TexLink_TextureMade(this);
  doc_ = new EngineDoc();
  sampler_.tex = this;
  InitializeCriticalSection(&lock_);
  Reset();
}

// The link hears of the texture's end before the display handle, references, document and cache
// are freed.
VQTex::~VQTex() {
  TexLink_TextureGone(this);
  ReleaseDisplay();
  DeleteCriticalSection(&lock_);
  DeleteAllRefsFromMe();
  doc_->Free();
  delete doc_;
  doc_ = nullptr;
  cache_.Clear(false);
  EngineBinding_TextureDestroyed();
}

void VQTex::GetClassName(std::string& name) {
  const char* s = TexStrings_Get(IDS_CLASS_NAME);
  name = s ? s : "";
}

Class_ID VQTex::ClassID() { return Class_ID(kVQTexClassIdA, kVQTexClassIdB); }

Animatable* VQTex::SubAnim(int i) { return i == 0 ? uvGen_ : nullptr; }

std::string VQTex::SubAnimName(int i) {
  const char* s = i == 0 ? TexStrings_Get(IDS_COORDINATES) : nullptr;
  return s ? s : "";
}

// Material editor renders leave rendering_ at 0; while it is set, NotifyChanged and ReloadAt do
// nothing and LoadMapFiles sends time to a live paint application.
int VQTex::RenderBegin(TimeValue t, uint32_t flags) {
  if (!(flags & RENDERBEGIN_IN_MEDIT)) rendering_ = 1;
  return 1;
}

int VQTex::RenderEnd(TimeValue t) {
  rendering_ = 0;
  return 1;
}

ReferenceTarget* VQTex::GetReference(int i) { return i == 0 ? uvGen_ : nullptr; }

void VQTex::SetReference(int i, ReferenceTarget* target) {
  if (i != 0) return;
  // Only a coordinate generator can sit in reference 0.
  uvGen_ = target && target->SuperClassID() == UVGEN_CLASS_ID ? static_cast<UVGen*>(target) : nullptr;
}

// A change of the generator empties texValidity_, so the next GetActiveTexHandle updates the
// texture. For parameter queries, partID carries the query object, and only index 0 is answered.
RefResult VQTex::NotifyRefChanged(Interval changeInt, ReferenceTarget* hTarget, PartID& partID,
                                  RefMessage message) {
  switch (message) {
    case REFMSG_CHANGE:
      texValidity_.SetEmpty();
      if (rollup_) rollup_->MarkStale();
      return REF_SUCCEED;
    case REFMSG_GET_PARAM_NAME: {
      auto* query = reinterpret_cast<GetParamName*>(partID);
      if (query && query->index == 0) {
        const char* s = TexStrings_Get(IDS_PARAM_NAME);
        query->name = s ? s : "";
      }
      return REF_STOP;
    }
    case REFMSG_GET_PARAM_DIM: {
      auto* query = reinterpret_cast<GetParamDim*>(partID);
      if (query && query->index == 0) query->dim = defaultDim;
      return REF_STOP;
    }
    default:
      return REF_SUCCEED;
  }
}

// The new texture starts with its own default generator, which is replaced by a clone of this one;
// settings go through the setters. Link state and the cache are not carried over.
ReferenceTarget* VQTex::Clone(RemapDir& remap) {
  VQTex* copy = new VQTex();
  copy->CopyBaseData(*this);
  if (uvGen_) copy->ReplaceReference(0, remap.CloneRef(uvGen_));
  copy->SetPath(doc_->Path().c_str());
  copy->SetCustomSize(customSize_, customWidth_, customHeight_);
  copy->SetEndCondition(endCondition_);
  copy->SetStartFrame(mapper_.startFrame);
  copy->SetDuration(mapper_.duration);
  copy->SetFilter(filterMode_);
  return copy;
}

int VQTex::LoadMapFiles(TimeValue t) {
  // During a render with the link live, the paint application gets the mapped time, forced past
  // the track-time setting.
  if (rendering_ && live_) TexLink_GoToTime(this, mapper_.Map(t), 0, 1);
  return 1;
}

uint32_t VQTex::LocalRequirements(int subMtlNum) {
  return (uvGen_ ? uvGen_->Requirements(subMtlNum) : 0) | kExtraRequirements;
}

// The frame is rendered again only when the cache is not valid at t. In every case valid is
// narrowed to the cache's validity, stored as the texture's, and the sampler takes the bitmap's
// size.
void VQTex::Update(TimeValue t, Interval& valid) {
  if (!cache_.validity.InInterval(t)) {
    LoadFrame(t);
    valid &= cache_.validity;
    ReleaseDisplay();
    if (uvGen_) uvGen_->Update(t, valid);
    NotifyChanged();
  }
  valid &= cache_.validity;
  texValidity_ = valid;
  sampler_.Refresh();
}

// An existing generator is reset rather than replaced.
void VQTex::Reset() {
  if (uvGen_)
    uvGen_->Reset();
  else
    ReplaceReference(0, GetNewDefaultUVGen());
  texValidity_.SetEmpty();
  displayValidity_.SetEmpty();
  cache_.Clear(true);
  SetFilter(FILTER_PYRAMIDAL);
}

// Returns the cache's validity, which after a successful build is the single time t.
Interval VQTex::Validity(TimeValue t) {
  Interval valid = FOREVER();
  Update(t, valid);
  return cache_.validity;
}

ParamDlg* VQTex::CreateParamDlg(HWND editor, IMtlParams* params) { return TexRollup_Create(this, editor, params); }

AColor VQTex::EvalColor(ShadeContext& sc) {
  if (!uvGen_) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  return uvGen_->EvalUVMap(sc, &sampler_, filterMode_ != FILTER_NONE);
}

// Mean of the three channels: (0.3, 0.6, 0.9) gives 0.6.
float VQTex::EvalMono(ShadeContext& sc) {
  AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

// Zero when maps are off. Otherwise the map's derivative, scaled by 0.01, is applied along the
// surface's u and v derivatives.
Point3 VQTex::EvalNormalPerturb(ShadeContext& sc) {
  if (!sc.doMaps || !uvGen_) return Point3(0.0f, 0.0f, 0.0f);
  if (gbufID) sc.SetGBufferID(gbufID);
  Point3 dPdu, dPdv;
  uvGen_->GetBumpDP(sc, dPdu, dPdv);
  Point2 d = uvGen_->EvalDeriv(sc, &sampler_, filterMode_ != FILTER_NONE);
  return 0.01f * d.x * dPdu + 0.01f * d.y * dPdv;
}

void VQTex::ActivateTexDisplay(bool on) {
  if (!on) ReleaseDisplay();
}

// The texture is updated when its validity misses t, and the handle is rebuilt when there is none
// or it is stale. The result is 0 when no handle could be made.
uintptr_t VQTex::GetActiveTexHandle(TimeValue t, TexHandleMaker& maker) {
  if (!texValidity_.InInterval(t)) {
    Interval valid = FOREVER();
    Update(t, valid);
  }
  if (!display_ || !displayValidity_.InInterval(t)) {
    ReleaseDisplay();
    display_ = maker.CreateHandle(cache_.bitmap, uvGen_ ? uvGen_->SymFlags() : 0);
    displayValidity_ = texValidity_;
  }
  return display_ ? display_->GetHandle() : 0;
}

void VQTex::GetUVTransform(Matrix3& uvtrans) {
  if (uvGen_)
    uvGen_->GetUVTransform(uvtrans);
  else
    uvtrans.IdentityMatrix();
}

int VQTex::GetTextureTiling() { return uvGen_ ? uvGen_->GetTextureTiling() : 0; }
int VQTex::GetUVWSource() { return uvGen_ ? uvGen_->GetUVWSource() : 0; }
int VQTex::GetMapChannel() { return uvGen_ ? uvGen_->GetMapChannel() : 1; }

int VQTex::PrepareAt(TimeValue t) {
  if (!cache_.validity.InInterval(t)) LoadFrame(t);
  return 1;
}

void VQTex::SetPath(const char* path) {
  doc_->SetPath(path);
  if (rollup_) rollup_->ShowPath(doc_->Path().c_str());
}

// The mode is kept in the texture and the cache and applied to any bitmap already built.
void VQTex::SetFilter(int32_t mode) {
  filterMode_ = mode;
  cache_.filterMode = mode;
  if (cache_.bitmap) cache_.bitmap->SetFilter(FilterCode(mode));
}

// Ignored while rendering; otherwise the cache is cleared and the frame rendered again at t.
void VQTex::ReloadAt(TimeValue t) {
  if (rendering_) return;
  cache_.Clear(false);
  Interval valid = FOREVER();
  Update(t, valid);
}

void VQTex::NotifyChanged() {
  if (rendering_) return;
  NotifyDependents(FOREVER(), PART_ALL, REFMSG_CHANGE, NOTIFY_ALL, true, nullptr);
}

void VQTex::ReleaseDisplay() {
  if (display_) display_->DeleteThis();
  display_ = nullptr;
}

// Runs entirely under lock_. The cache is emptied first, so a document that fails to load or a
// size over kMaxSide leaves no bitmap, and the sampler returns opaque black.
void VQTex::LoadFrame(TimeValue t) {
  EnterCriticalSection(&lock_);
  cache_.Clear(true);
  if (rollup_) rollup_->ShowPath(doc_->Path().c_str());
  displayValidity_.SetEmpty();
  int wasLoaded = doc_->Loaded();
  // While the link is live, the document is not loaded here.
  if (!live_) doc_->Load();
  if (doc_->Loaded()) {
    mapper_.SetDocument(doc_->FrameCount(), doc_->Rate());
    // Only on the first load: the size is shown, and a custom size of 0 by 0 takes the document's
    // size.
    if (!wasLoaded && rollup_) {
      rollup_->ShowSize(doc_->Width(), doc_->Height());
      if (customWidth_ == 0 && customHeight_ == 0) customWidth_ = doc_->Width(), customHeight_ = doc_->Height();
    }
    // Each side is at least 1: a custom width of 0 gives 1.
    int32_t w = AtLeastOne(customSize_ ? customWidth_ : doc_->Width());
    int32_t h = AtLeastOne(customSize_ ? customHeight_ : doc_->Height());
    // A size no frame can have (a scene may say anything) keeps the
    // placeholder.
    if (w <= kMaxSide && h <= kMaxSide) {
      // Cleared first: a frame the engine could not render shows the
      // background.
      uint8_t* pixels = new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]();
      if (pixels) {
        doc_->GetFrame(mapper_.Seconds(t), w, h, VQ_QUALITY_FULL, pixels);
        double r = 0.0, g = 0.0, b = 0.0;
        doc_->BackgroundColor(&r, &g, &b);
        // On success the cache is valid at exactly t; a failed build empties the cache again.
        if (cache_.Build(w, h, pixels, r, g, b))
          cache_.validity = Interval(t, t);
        else
          cache_.Clear(true);
        delete[] pixels;
      }
    }
  }
  sampler_.Refresh();
  // The display handle is dropped and the editor redrawn only while a rollup is open.
  if (rollup_) {
    ReleaseDisplay();
    rollup_->TextureChanged();
  }
  NotifyChanged();
  LeaveCriticalSection(&lock_);
}

// The order is base data, an empty marker chunk, the path, then the seven values as little-endian
// 32-bit integers; the first failed write stops the save.
IOResult VQTex::Save(ISave* isave) {
  isave->BeginChunk(BaseDataChunk);
  IOResult r = MtlBase::Save(isave);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(VQTexChunk);
  isave->EndChunk();
  isave->BeginChunk(ProjectPathChunk);
  r = isave->WriteCString(doc_->Path().c_str());
  isave->EndChunk();
  if (r != IO_OK) return r;
  const struct {
    uint16_t id;
    int32_t value;
  } values[] = {{CustomSizeChunk, customSize_},     {CustomWidthChunk, customWidth_},
                {CustomHeightChunk, customHeight_}, {EndConditionChunk, endCondition_},
                {FilteringChunk, filterMode_},      {StartFrameChunk, mapper_.startFrame},
                {DurationChunk, mapper_.duration}};
  for (const auto& v : values) {
    isave->BeginChunk(v.id);
    r = WriteInt32LE(isave, v.value);
    isave->EndChunk();
    if (r != IO_OK) return r;
  }
  return IO_OK;
}

// The callback is registered before any chunk is read. Unknown chunks are skipped, and a path that
// cannot be read is ignored. A failed value read stops the load, and the end of the chunks counts
// as success.
IOResult VQTex::Load(ILoad* iload) {
  iload->RegisterPostLoadCallback(new ReloadAfterLoad(this));
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    int32_t value = 0;
    switch (iload->CurChunkID()) {
      case BaseDataChunk:
        r = MtlBase::Load(iload);
        break;
      case ProjectPathChunk: {
        char* text = nullptr;
        if (iload->ReadCStringChunk(&text) == IO_OK) SetPath(text);
        break;
      }
      case CustomSizeChunk:
        if ((r = ReadInt32LE(iload, &value)) == IO_OK) customSize_ = value;
        break;
      case CustomWidthChunk:
        if ((r = ReadInt32LE(iload, &value)) == IO_OK) customWidth_ = value;
        break;
      case CustomHeightChunk:
        if ((r = ReadInt32LE(iload, &value)) == IO_OK) customHeight_ = value;
        break;
      case EndConditionChunk:
        // Setters are used so that the mapper and the cache's filter follow the loaded values.
        if ((r = ReadInt32LE(iload, &value)) == IO_OK) SetEndCondition(value);
        break;
      case FilteringChunk:
        if ((r = ReadInt32LE(iload, &value)) == IO_OK) SetFilter(value);
        break;
      case StartFrameChunk:
        if ((r = ReadInt32LE(iload, &value)) == IO_OK) SetStartFrame(value);
        break;
      case DurationChunk:
        if ((r = ReadInt32LE(iload, &value)) == IO_OK) SetDuration(value);
        break;
      default:
        break;
    }
    iload->CloseChunk();
    if (r != IO_OK) return r;
  }
  return r == IO_END ? IO_OK : r;
}
