/*
 * Implements MtlBase's base-data chunks, the mono sampling defaults, the rollup helpers and the
 * host's default UVGen. StdUVGen reads a channel's coordinates from the ShadeContext, scales them
 * by the tiling, shifts them by the offset and samples the MapSampler there. Its scene data is a
 * base chunk holding the name and G-buffer id chunks, then a chunk of four floats; loading matches
 * chunks by id and skips the others.
 */
#include "hx_texmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hx_scene.h"

namespace {

enum : uint16_t {
  kNameChunk = 0x1000,
  kGBufIdChunk = 0x1010,
  kBaseChunk = 0x2800,
  kUVGenChunk = 0x3000,
};

enum : int { U_WRAP = 1, V_WRAP = 2 };

// The float's bit pattern is stored as a little-endian 32-bit integer; memcpy moves the bits
// without converting the value.
IOResult WriteFloat(ISave* isave, float f) {
  int32_t bits;
  std::memcpy(&bits, &f, 4);
  return WriteInt32LE(isave, bits);
}

IOResult ReadFloat(ILoad* iload, float* f) {
  int32_t bits;
  IOResult r = ReadInt32LE(iload, &bits);
  if (r == IO_OK) std::memcpy(f, &bits, 4);
  return r;
}

// Standard coordinates: map channel 1, scaled by the tiling and moved by
// the offset.
class StdUVGen : public UVGen {
 public:
  StdUVGen() = default;
  void GetClassName(std::string& name) override { name = "UVGen"; }
  Class_ID ClassID() override { return Class_ID(0x100, 0); }
  void Update(TimeValue t, Interval& valid) override {}
  // Restores the field initializers' offsets and tilings; the channel is left as it is.
  void Reset() override { uOffset = vOffset = 0.0f, uTiling = vTiling = 1.0f; }
  Interval Validity(TimeValue t) override { return FOREVER(); }
  ParamDlg* CreateParamDlg(HWND editor, IMtlParams* params) override { return nullptr; }

  // Example: uTiling 2 and uOffset 0.5 map u 0.25 to 1.0; the footprint is scaled but not shifted,
  // and fabs keeps it non-negative under a negative tiling.
  void GetUV(ShadeContext& sc, Point2& uv, Point2& duv) override {
    Point3 p = sc.UVW(channel), d = sc.DUVW(channel);
    uv = Point2(p.x * uTiling + uOffset, p.y * vTiling + vOffset);
    duv = Point2(std::fabs(d.x * uTiling), std::fabs(d.y * vTiling));
  }
  AColor EvalUVMap(ShadeContext& sc, MapSampler* sampler, bool filter) override {
    Point2 uv, duv;
    GetUV(sc, uv, duv);
    if (filter && sc.filterMaps) return sampler->SampleFilter(sc, uv.x, uv.y, duv.x, duv.y);
    return sampler->Sample(sc, uv.x, uv.y);
  }
  float EvalUVMapMono(ShadeContext& sc, MapSampler* sampler, bool filter) override {
    Point2 uv, duv;
    GetUV(sc, uv, duv);
    if (filter && sc.filterMaps) return sampler->SampleMonoFilter(sc, uv.x, uv.y, duv.x, duv.y);
    return sampler->SampleMono(sc, uv.x, uv.y);
  }
  Point2 EvalDeriv(ShadeContext& sc, MapSampler* sampler, bool filter) override {
    // Central differences over the shaded area (or a small step).
    Point2 uv, duv;
    GetUV(sc, uv, duv);
    // The step never drops below 1/2048, so a zero footprint still gives a finite difference.
    float hu = std::max(duv.x, 1.0f / 2048), hv = std::max(duv.y, 1.0f / 2048);
    auto mono = [&](float u, float v) {
      // Unlike EvalUVMapMono, this filters whenever filter is set, whatever sc.filterMaps says.
      return filter ? sampler->SampleMonoFilter(sc, u, v, duv.x, duv.y) : sampler->SampleMono(sc, u, v);
    };
    // Each partial is (f(x+h) - f(x-h)) / 2h, taking four mono samples in all.
    return Point2((mono(uv.x + hu, uv.y) - mono(uv.x - hu, uv.y)) / (2 * hu),
                  (mono(uv.x, uv.y + hv) - mono(uv.x, uv.y - hv)) / (2 * hv));
  }
  void GetBumpDP(ShadeContext& sc, Point3& dPdu, Point3& dPdv) override {
    Point3 dP[3];
    sc.DPdUVW(dP, channel);
    // Only the u and v vectors are kept; the w vector is dropped.
    dPdu = dP[0], dPdv = dP[1];
  }
  int SymFlags() override { return U_WRAP | V_WRAP; }
  uint32_t Requirements(int subMtlNum) override { return MTLREQ_UV | MTLREQ_BUMPUV; }
  void GetUVTransform(Matrix3& m) override {
    m.IdentityMatrix();
    // Tiling goes on the diagonal and the offset into row 3, matching the uv = p * tiling + offset
    // of GetUV.
    m.m[0][0] = uTiling, m.m[1][1] = vTiling, m.m[3][0] = uOffset, m.m[3][1] = vOffset;
  }
  int GetTextureTiling() override { return SymFlags(); }
  int GetUVWSource() override { return 0; }
  int GetMapChannel() override { return channel; }

  // The remap directory is not consulted; the private copy constructor copies only the settings.
  ReferenceTarget* Clone(RemapDir& remap) override { return new StdUVGen(*this); }
  IOResult Save(ISave* isave) override {
    isave->BeginChunk(kBaseChunk);
    IOResult r = MtlBase::Save(isave);
    // The chunk is ended before any error returns, so the writer's open chunks stay balanced.
    isave->EndChunk();
    if (r != IO_OK) return r;
    isave->BeginChunk(kUVGenChunk);
    // The order uOffset, vOffset, uTiling, vTiling is the order Load reads them back.
    for (float f : {uOffset, vOffset, uTiling, vTiling})
      if ((r = WriteFloat(isave, f)) != IO_OK) break;
    isave->EndChunk();
    return r;
  }
  IOResult Load(ILoad* iload) override {
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
      // MtlBase::Load reads the base chunk's children until IO_END, which it turns into IO_OK.
      if (iload->CurChunkID() == kBaseChunk) r = MtlBase::Load(iload);
      if (iload->CurChunkID() == kUVGenChunk)
        for (float* f : {&uOffset, &vOffset, &uTiling, &vTiling})
          if ((r = ReadFloat(iload, f)) != IO_OK) break;
      // Chunks of other ids are closed unread; a short float chunk is still closed before its
      // error is returned.
      iload->CloseChunk();
      if (r != IO_OK) return r;
    }
    // Running out of chunks is the normal end; an IO_ERROR from a malformed header is passed on.
    return r == IO_END ? IO_OK : r;
  }

  float uOffset = 0, vOffset = 0, uTiling = 1, vTiling = 1;
  int channel = 1;

 private:
  // A clone copies the settings, never the references or dependents.
  StdUVGen(const StdUVGen& other) : UVGen() {
    CopyBaseData(other);
    uOffset = other.uOffset, vOffset = other.vOffset, uTiling = other.uTiling, vTiling = other.vTiling;
    channel = other.channel;
  }
};

}  // namespace

float MapSampler::SampleMono(ShadeContext& sc, float u, float v) {
  AColor c = Sample(sc, u, v);
  // A plain average of red, green and blue, with alpha ignored: (0.3, 0.6, 0.9) gives 0.6.
  return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

float MapSampler::SampleMonoFilter(ShadeContext& sc, float u, float v, float du, float dv) {
  AColor c = SampleFilter(sc, u, v, du, dv);
  return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

IOResult MtlBase::Save(ISave* isave) {
  isave->BeginChunk(kNameChunk);
  // The name goes out with its NUL, which ReadCStringChunk needs when loading.
  IOResult r = isave->WriteCString(name.c_str());
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kGBufIdChunk);
  r = WriteInt32LE(isave, gbufID);
  isave->EndChunk();
  return r;
}

IOResult MtlBase::Load(ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == kNameChunk) {
      char* text = nullptr;
      r = iload->ReadCStringChunk(&text);
      // The loader owns the text; assigning copies it into name.
      if (r == IO_OK) name = text;
    } else if (iload->CurChunkID() == kGBufIdChunk) {
      int32_t id = 0;
      r = ReadInt32LE(iload, &id);
      if (r == IO_OK) gbufID = id;
    }
    iload->CloseChunk();
    if (r != IO_OK) return r;
  }
  return r == IO_END ? IO_OK : r;
}

// A fresh StdUVGen: channel 1, zero offsets, unit tiling.
UVGen* GetNewDefaultUVGen() { return new StdUVGen(); }

HWND IMtlParams::AddRollupPage(HINSTANCE instance, int dialogId, DLGPROC proc, const char* title, LPARAM param,
                               DWORD flags) {
  // The page is made without a parent window, and its title is set only when creation succeeded.
  HWND page = CreateDialogParamW32(instance, dialogId, nullptr, proc, param);
  if (page) SetWindowTextA(page, title);
  return page;
}

void IMtlParams::DeleteRollupPage(HWND page) {
  SendMessageA(page, WM_DESTROY, 0, 0);
  DestroyWindow(page);
}
