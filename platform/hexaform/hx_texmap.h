// Hexaform SDK: materials, texture maps and their coordinate generators.
// The host shades a point by handing a texture a ShadeContext; the texture
// asks its UVGen for the map coordinates, which calls back the texture's
// MapSampler with them.
#pragma once
#include <cstdint>
#include <string>

#include "hx_geom.h"
#include "hx_reference.h"
#include "hx_types.h"
#include "win32.h"

class Bitmap;
class ISave;
class ILoad;


// One shading point as the host sees it.
class ShadeContext {
 public:
  virtual ~ShadeContext() = default;
  virtual Point3 UVW(int channel) { return uvw; }
  // The change of the coordinates across the shaded area.
  virtual Point3 DUVW(int channel) { return duvw; }
  // Bump vectors: how the position changes with u, v and w.
  virtual void DPdUVW(Point3 dP[3], int channel) {
    dP[0] = dPdu, dP[1] = dPdv, dP[2] = Point3();
  }
  virtual void SetGBufferID(int id) { gbufId = id; }
  bool InMtlEditor() const { return mtlEditor; }

  bool doMaps = true;  // false when the host renders with maps off
  bool filterMaps = true;
  bool mtlEditor = false;
  int gbufId = 0;
  Point3 uvw, duvw, dPdu, dPdv;
};

// How a coordinate generator reads the map: plain or over an area.
class MapSampler {
 public:
  virtual ~MapSampler() = default;
  virtual AColor Sample(ShadeContext& sc, float u, float v) = 0;
  virtual AColor SampleFilter(ShadeContext& sc, float u, float v, float du, float dv) = 0;
  virtual float SampleMono(ShadeContext& sc, float u, float v);
  virtual float SampleMonoFilter(ShadeContext& sc, float u, float v, float du, float dv);
};

// The material editor's side of a parameter rollup.
class IMtlParams {
 public:
  virtual ~IMtlParams() = default;
  // Tells the editor that the edited map changed (it redraws it).
  virtual void MtlChanged() {}
  // Makes a rollup page from the dialog table; its window.
  virtual HWND AddRollupPage(HINSTANCE instance, int dialogId, DLGPROC proc, const char* title, LPARAM param = 0,
                             DWORD flags = 0);
  virtual void DeleteRollupPage(HWND page);
  virtual TimeValue GetTime() = 0;
};

class ReferenceTarget;

// A parameter rollup as the editor drives it.
class ParamDlg {
 public:
  virtual ~ParamDlg() = default;
  virtual Class_ID ClassID() { return Class_ID(); }
  virtual void SetThing(ReferenceTarget* thing) {}
  virtual ReferenceTarget* GetThing() { return nullptr; }
  virtual void SetTime(TimeValue t) {}
  virtual void ReloadDialog() {}
  virtual void DeleteThis() = 0;
  virtual void ActivateDlg(BOOL on) {}
  virtual int FindSubTexFromHWND(HWND hwnd) { return -1; }
  virtual int FindSubMtlFromHWND(HWND hwnd) { return -1; }
};

// A handle for showing a bitmap in the viewports; made by the host.
class TexHandle {
 public:
  virtual ~TexHandle() = default;
  virtual uintptr_t GetHandle() = 0;
  virtual void DeleteThis() = 0;
};

class TexHandleMaker {
 public:
  virtual ~TexHandleMaker() = default;
  virtual TexHandle* CreateHandle(Bitmap* bitmap, int symFlags = 0, int extraFlags = 0) = 0;
};

// Requirement bits a material reports to the renderer.
enum : uint32_t { MTLREQ_UV = 0x8, MTLREQ_BUMPUV = 0x800 };

// Material or map: the common base.
class MtlBase : public ReferenceTarget {
 public:
  virtual void Update(TimeValue t, Interval& valid) = 0;
  virtual void Reset() = 0;
  virtual Interval Validity(TimeValue t) = 0;
  virtual ParamDlg* CreateParamDlg(HWND editor, IMtlParams* params) = 0;
  virtual int RenderBegin(TimeValue t, uint32_t flags = 0) { return 1; }
  virtual int RenderEnd(TimeValue t) { return 1; }
  virtual uint32_t LocalRequirements(int subMtlNum) { return 0; }
  virtual int LoadMapFiles(TimeValue t) { return 1; }
  // The base data: name and G-buffer id.
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void CopyBaseData(const MtlBase& from) {
    name = from.name;
    gbufID = from.gbufID;
  }

  std::string name;
  int gbufID = 0;
};

enum : uint32_t { RENDERBEGIN_IN_MEDIT = 1 };

// Maps the shading point to coordinates and evaluates a sampler there.
class UVGen : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return UVGEN_CLASS_ID; }
  virtual AColor EvalUVMap(ShadeContext& sc, MapSampler* sampler, bool filter = true) = 0;
  virtual float EvalUVMapMono(ShadeContext& sc, MapSampler* sampler, bool filter = true) = 0;
  // How the sampled mono value changes with u and v.
  virtual Point2 EvalDeriv(ShadeContext& sc, MapSampler* sampler, bool filter = true) = 0;
  virtual void GetBumpDP(ShadeContext& sc, Point3& dPdu, Point3& dPdv) = 0;
  virtual void GetUV(ShadeContext& sc, Point2& uv, Point2& duv) = 0;
  virtual int SymFlags() = 0;
  virtual uint32_t Requirements(int subMtlNum) = 0;
  virtual void GetUVTransform(Matrix3& uvtrans) = 0;
  virtual int GetTextureTiling() = 0;
  virtual int GetUVWSource() = 0;
  virtual int GetMapChannel() = 0;
};

// The host's standard generator: map channel 1, tiling and offset.
UVGen* GetNewDefaultUVGen();

class Texmap : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  virtual AColor EvalColor(ShadeContext& sc) = 0;
  virtual float EvalMono(ShadeContext& sc) {
    AColor c = EvalColor(sc);
    return (c.r + c.g + c.b) * (1.0f / 3.0f);
  }
  virtual Point3 EvalNormalPerturb(ShadeContext& sc) = 0;
  virtual int SupportTexDisplay() { return 0; }
  virtual void ActivateTexDisplay(bool on) {}
  virtual uintptr_t GetActiveTexHandle(TimeValue t, TexHandleMaker& maker) { return 0; }
  virtual void GetUVTransform(Matrix3& uvtrans) { uvtrans.IdentityMatrix(); }
  virtual int GetTextureTiling() { return 0; }
  virtual int GetUVWSource() { return 0; }
  virtual int GetMapChannel() { return 1; }
  virtual UVGen* GetTheUVGen() { return nullptr; }
  // Called before a render at t so that the map is ready to shade.
  virtual int PrepareAt(TimeValue t) { return 1; }
};
