/*
 * Turns mouse input in a viewport into brush strokes in the paint application's document, and
 * sends the texture layout of the selected meshes to it. One command mode object, g_Mode, is
 * shared by all textures. ViewportPaint_SetPainting points it at a texture and pushes it. Its
 * mouse procedure finds the selected object under the cursor, interpolates the hit face's texture
 * coordinates and, when the seam test allows, forwards begin, continue and end strokes through
 * ViewportPaint_Stroke. ViewportPaint_End and ViewportPaint_TextureGone take the mode down, and
 * g_Ending stops that from re-entering itself. ViewportPaint_UvTransfer writes each selected
 * mesh's layout into a fresh named file mapping and passes its name to the paint application.
 */
#include "viewport_paint.h"

#include <cmath>
#include <cstring>

#include "link_ids.h"
#include "tex_strings.h"
#include "texture_link.h"
#include "vqtex.h"

namespace {

struct PaintState;

// The shared mode's mouse procedure; it reads the interface and texture from g_Mode, not from
// members of its own.
class PaintMouse : public MouseCallBack {
 public:
  int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override;
};

class PaintMode : public CommandMode {
 public:
  int Class() override { return 17; }
  int SuperClass() override { return 0; }
  int ID() override { return kPaintModeId; }
  MouseCallBack* MouseProc(int* numPoints) override {
    if (numPoints) *numPoints = 2;
    return &mouse;
  }
  intptr_t ChangeFGProc() override { return CHANGE_FG_SELECTED; }
  BOOL ChangeFG(CommandMode* oldMode) override { return 0; }
  // Marks the texture as painting and ticks its Paint box, as SetPainting(on) does, without
  // pushing the mode again.
  void EnterMode() override {
    if (ip) ip->PushPrompt("The prompt");
    if (tex) {
      tex->link.paint = 1;
      if (tex->Rollup()) tex->Rollup()->SetPaintChecked(true);
    }
  }
  // Goes through SetPainting(false), which ends the mode only while this texture still owns
  // g_Mode; when the exit came from ViewportPaint_End, g_Ending turns the nested call back.
  void ExitMode() override {
    if (ip) ip->PopPrompt();
    if (tex) ViewportPaint_SetPainting(tex, false);
  }

  Interface* ip = nullptr;
  VQTex* tex = nullptr;
  PaintMouse mouse;
};

PaintMode g_Mode;
// Face of the last accepted point of the current stroke; the seam test measures the next face
// against it; -1 before any press.
int g_LastFace = -1;
// Coordinates of the last press or release; a release that misses the object or is refused ends
// the stroke here, since drags do not update them.
float g_LastUV[3] = {0, 0, 0};
// Window pixel position of the last feedback point; the next line segment starts from it.
IPoint2 g_LastScreen;
HCURSOR g_PaintCursor = nullptr, g_CrossCursor = nullptr;
// True only while ViewportPaint_End runs.
bool g_Ending = false;

bool IsSelected(Interface* ip, INode* node) {
  if (!node) return false;
  for (int i = 0; i < ip->GetSelNodeCount(); ++i)
    if (ip->GetSelNode(i) == node) return true;
  return false;
}

// Result of HitSelected; the mesh is copied because the converted object may be deleted before the
// seam test reads it.
struct Hit {
  int face = -1;
  float uv[3] = {0, 0, 0};
  Point3 point;
  Matrix3 tm;
  Mesh mesh;  // copy of the mesh hit (for the seam test)
};

// The selected object under m: face, texture coordinates and point.
bool HitSelected(Interface* ip, ViewExp* vp, HWND hwnd, IPoint2 m, Hit* hit) {
  INode* node = ip->PickNode(hwnd, m);
  // Only a node in the current selection counts; a ray over an unselected object is a miss.
  if (!IsSelected(ip, node)) return false;
  Ray world;
  vp->MapScreenToWorldRay(float(m.x), float(m.y), world);
  TimeValue t = ip->GetTime();
  Matrix3 tm = node->GetObjectTM(t);
  Matrix3 inv = Inverse(tm);
  // The ray goes into object space: its point through the inverse, its direction without
  // translation, so IntersectRay works in the mesh's own coordinates.
  Ray local{world.p * inv, VectorTransform(inv, world.dir)};
  Object* obj = node->EvalWorldState(t).obj;
  if (!obj || !obj->CanConvertToType(triObjectClassID())) return false;
  Object* converted = obj->ConvertToType(t, triObjectClassID());
  if (!converted) return false;
  Mesh& mesh = static_cast<TriObject*>(converted)->mesh;
  float at;
  Point3 norm, bary;
  int face = -1;
  bool ok = mesh.HasTextureFaces() && mesh.IntersectRay(local, at, norm, face, bary);
  if (ok) {
    const TVFace& tf = mesh.tvFace[size_t(face)];
    const Face& f = mesh.faces[size_t(face)];
    // A texture index outside tVerts makes the hit a miss rather than an out-of-range read.
    ok = tf.t[0] < mesh.tVerts.size() && tf.t[1] < mesh.tVerts.size() && tf.t[2] < mesh.tVerts.size();
    if (ok) {
      const UVVert &t0 = mesh.tVerts[tf.t[0]], &t1 = mesh.tVerts[tf.t[1]], &t2 = mesh.tVerts[tf.t[2]];
      hit->face = face;
      // Barycentric blend of the corner coordinates: bary (0.5, 0.5, 0) between t0.x 0.2 and t1.x
      // 0.4 gives 0.3.
      hit->uv[0] = bary.x * t0.x + bary.y * t1.x + bary.z * t2.x;
      hit->uv[1] = bary.x * t0.y + bary.y * t1.y + bary.z * t2.y;
      hit->uv[2] = bary.x * t0.z + bary.y * t1.z + bary.z * t2.z;
      hit->point = bary.x * mesh.verts[f.v[0]] + bary.y * mesh.verts[f.v[1]] + bary.z * mesh.verts[f.v[2]];
      hit->tm = tm;
      hit->mesh = mesh;
    }
  }
  // ConvertToType may hand back obj itself; only a separate object is deleted, after the mesh was
  // copied into hit.
  if (converted != obj) converted->DeleteThis();
  return ok;
}

// Draws white GDI lines straight on the viewport window from the last point to this one; the first
// point of a stroke only records its position.
void Feedback(ViewExp* vp, const Matrix3& tm, const Point3& point, bool first) {
  HWND hwnd = vp->GetHWnd();
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  SetROP2(dc, R2_COPYPEN);
  SetBkColor(dc, 0x000001);
  HPEN pen = CreatePen(PS_SOLID, 0, 0xFFFFFF);
  SelectObject(dc, pen);
  GraphicsWindow* gw = vp->getGW();
  gw->setTransform(tm);
  IPoint3 s;
  gw->transPoint(&point, &s);
  if (!first) {
    MoveToEx(dc, g_LastScreen.x, g_LastScreen.y, nullptr);
    LineTo(dc, s.x, s.y);
  }
  g_LastScreen = IPoint2(s.x, s.y);
  // The pen is deselected before it is deleted.
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
  ReleaseDC(hwnd, dc);
}

// Values above 1 keep their fraction: 1.25 gives 0.25; 1.0 and values below it, negative ones
// included, stay as they are.
double Wrap01(double c) { return c > 1.0 ? std::fmod(c, 1.0) : c; }

// Texture vertices match when every component differs by at most 0.1 after wrapping.
bool Matches(const UVVert& a, const UVVert& b) {
  return std::fabs(Wrap01(a.x) - Wrap01(b.x)) <= 0.1 && std::fabs(Wrap01(a.y) - Wrap01(b.y)) <= 0.1 &&
         std::fabs(Wrap01(a.z) - Wrap01(b.z)) <= 0.1;
}

}  // namespace

// Abort or right click returns to object selection; free moves pick the cursor; a left press, a
// left drag or a release sends a stroke.
int PaintMouse::proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) {
  Interface* ip = g_Mode.ip;
  VQTex* tex = g_Mode.tex;
  if (!ip || !tex) return 0;
  ViewExp* vp = ip->GetViewport(hwnd);
  if (!vp) return 0;
  int result = 1;
  if (msg == MOUSE_ABORT || msg == MOUSE_PROPCLICK) {
    ip->SetStdCommandMode(CID_OBJSELECT);
  } else if (msg == MOUSE_FREEMOVE) {
    SetCursor(IsSelected(ip, ip->PickNode(hwnd, m)) ? g_PaintCursor : g_CrossCursor);
  } else if (msg == MOUSE_POINT || (msg == MOUSE_MOVE && (flags & MOUSE_LBUTTON))) {
    // A drag is neither pressed nor released and becomes stroke kind 1.
    bool pressed = msg == MOUSE_POINT && (flags & MOUSE_LBUTTON);
    bool released = msg == MOUSE_POINT && !(flags & MOUSE_LBUTTON);
    Hit hit;
    bool used = false;
    if (HitSelected(ip, vp, hwnd, m, &hit)) {
      if (pressed) {
        // Capture keeps drag messages coming while the cursor leaves the window.
        SetCapture(hwnd);
        g_LastFace = hit.face;
        used = true;
      } else {
        if (released) ReleaseCapture();
        // A point across a seam from the last accepted face is dropped, and g_LastFace stays where
        // it was.
        used = ViewportPaint_SeamAllows(hit.mesh, g_LastFace, hit.face, tex->link.constrain != 0);
        if (used) g_LastFace = hit.face;
      }
      if (used) {
        Feedback(vp, hit.tm, hit.point, pressed);
        ViewportPaint_Stroke(tex, pressed ? 0 : released ? 2 : 1, hit.uv[0], hit.uv[1]);
        if (pressed || released) std::memcpy(g_LastUV, hit.uv, sizeof g_LastUV);
      }
    }
    // A release off the object or refused by the seam test still ends the stroke that the press
    // began.
    if (released && !used) {
      ReleaseCapture();
      ViewportPaint_Stroke(tex, 2, g_LastUV[0], g_LastUV[1]);
    }
  }
  // Every path that got the viewport releases it here.
  ip->ReleaseViewport(vp);
  return result;
}

CommandMode* ViewportPaint_Mode() { return &g_Mode; }

// The same face, or constrain off, is allowed. Otherwise the faces must share exactly two corners,
// and at least two of the four pairings of their texture vertices must match. Example: A (0.2,
// 0.3), B (0.4, 0.3) against C (0.2, 0.3), D (0.4, 0.3) match twice and are allowed; C, D at (0.7,
// 0.3), (0.9, 0.3) match none and are refused.
bool ViewportPaint_SeamAllows(const Mesh& mesh, int a, int f, bool constrain) {
  if (!constrain || a == f) return true;
  if (a < 0 || f < 0 || a >= mesh.getNumFaces() || f >= mesh.getNumFaces() || !mesh.HasTextureFaces()) return false;
  const Face &fa = mesh.faces[size_t(a)], &ff = mesh.faces[size_t(f)];
  const TVFace &ta = mesh.tvFace[size_t(a)], &tf = mesh.tvFace[size_t(f)];
  // The corners the faces share: their texture vertices on either side.
  std::vector<UVVert> inA, inF;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (fa.v[i] == ff.v[j]) {
        if (ta.t[i] >= mesh.tVerts.size() || tf.t[j] >= mesh.tVerts.size()) return false;
        inA.push_back(mesh.tVerts[ta.t[i]]);
        inF.push_back(mesh.tVerts[tf.t[j]]);
      }
  if (inA.size() != 2) return false;
  const UVVert &A = inA[0], &B = inA[1], &C = inF[0], &D = inF[1];
  int matches = Matches(C, A) + Matches(C, B) + Matches(D, A) + Matches(D, B);
  return matches >= 2;
}

// fmod keeps the sign, so a negative u gives a negative x. Example: u 1.25, v 0.25, W = H = 400
// gives x 100 and y 300.
void ViewportPaint_StrokePosition(double u, double v, int32_t width, int32_t height, double* x, double* y) {
  *x = std::fmod(u, 1.0) * width;
  *y = height - std::fmod(v, 1.0) * height;
}

int ViewportPaint_Stroke(VQTex* tex, int kind, float u, float v) {
  if (!tex->Live()) return 0;
  // The mark comes before any call: if the paint application disconnects while a call waits, the
  // link's cleanup has run and no failure is reported.
  const uint32_t mark = TexLink_Mark(tex);
  int32_t w = 0, h = 0;
  // The document size is asked for on each stroke, so a resize in the paint application is picked
  // up.
  bool ok = TexLink_AppSize(tex, &w, &h);
  if (ok) {
    double x, y;
    ViewportPaint_StrokePosition(u, v, w, h, &x, &y);
    uint32_t slot = kind == 0 ? kSlotStrokeBegin : kind == 1 ? kSlotStrokeContinue : kSlotStrokeEnd;
    ok = SUCCEEDED(TexLink_Call(tex, slot, ComArgs().Int(tex->link.docId).Double(x).Double(y)));
  }
  if (!ok) {
    // Unless the paint application ended the link meanwhile.
    if (!TexLink_EndedSince(tex, mark)) TexLink_ReportFailure(tex, 0);
    return 0;
  }
  return 1;
}

// Turning on loads the cursors once, takes the mode from any other texture and unticks that
// texture's box, then pushes the mode. Turning off ends the mode only if this texture owns it.
void ViewportPaint_SetPainting(VQTex* tex, bool on) {
  tex->link.paint = on ? 1 : 0;
  if (tex->Rollup()) tex->Rollup()->SetPaintChecked(on);
  if (on) {
    if (!g_PaintCursor) {
      g_PaintCursor = LoadCursorA(TexStrings_Instance(), kPaintCursorId);
      g_CrossCursor = LoadCursorA(nullptr, IDC_CROSS);
    }
    // Another texture painting gives way to this one.
    if (g_Mode.tex && g_Mode.tex != tex) {
      g_Mode.tex->link.paint = 0;
      if (g_Mode.tex->Rollup()) g_Mode.tex->Rollup()->SetPaintChecked(false);
    }
    g_Mode.ip = GetCOREInterface();
    g_Mode.tex = tex;
    if (g_Mode.ip) g_Mode.ip->PushCommandMode(&g_Mode);
  } else if (g_Mode.tex == tex) {
    ViewportPaint_End();
  }
}

// With the paint mode current, or none, object selection is set first; then DeleteMode takes the
// mode off the stack.
void ViewportPaint_End() {
  if (g_Ending) return;  // leaving the mode comes back here
  g_Ending = true;
  Interface* ip = g_Mode.ip ? g_Mode.ip : GetCOREInterface();
  if (ip) {
    CommandMode* current = ip->GetCommandMode();
    if (!current || current->ID() == kPaintModeId) ip->SetStdCommandMode(CID_OBJSELECT);
    ip->DeleteMode(&g_Mode);
  }
  g_Ending = false;
}

// Clears g_Mode.tex so the shared mode keeps no pointer to a texture being destroyed; the mode is
// ended first when it is painting.
void ViewportPaint_TextureGone(VQTex* tex) {
  if (g_Mode.tex != tex) return;
  if (tex->link.paint) ViewportPaint_End();
  g_Mode.tex = nullptr;
}

// Each face gives three corners of two native floats, 24 bytes: axis 0 gives (u, 1 - v), 1 gives
// (v, 1 - w), 2 gives (u, 1 - w). A corner with a bad index takes a default UVVert.
std::vector<uint8_t> ViewportPaint_Layout(const Mesh& mesh, int axis, int32_t* faces) {
  std::vector<uint8_t> out;
  *faces = 0;
  if (!mesh.HasTextureFaces()) return out;
  // Any face selection limits the layout to the selected faces.
  bool selected = mesh.faceSel.NumberSet() > 0;
  for (int f = 0; f < mesh.getNumFaces(); ++f) {
    if (selected && !mesh.faceSel[f]) continue;
    const TVFace& tf = mesh.tvFace[size_t(f)];
    for (int c = 0; c < 3; ++c) {
      UVVert t = tf.t[c] < mesh.tVerts.size() ? mesh.tVerts[tf.t[c]] : UVVert();
      float a = axis == 1 ? t.y : t.x;
      float b = axis == 0 ? t.y : t.z;
      float pair[2] = {a, 1.0f - b};
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pair);
      out.insert(out.end(), bytes, bytes + sizeof pair);
    }
    ++*faces;
  }
  return out;
}

std::string ViewportPaint_NewMappingName() { return UnpredictableMappingNameW32(kUvMappingSuffix); }

// The Unwrap box and uvDisplay are cleared first, and the layout is cleared in the paint
// application. On a press, each selected mesh's layout is sent, then the layout is shown and the
// box ticked again. The first failure stops the transfer and is reported unless the link ended
// meanwhile.
void ViewportPaint_UvTransfer(VQTex* tex, bool pressedIn) {
  if (TexRollup* rollup = tex->Rollup()) rollup->SetUnwrapChecked(false);
  tex->link.uvDisplay = 0;
  const uint32_t mark = TexLink_Mark(tex);
  auto fail = [tex, mark]() {
    if (!TexLink_EndedSince(tex, mark)) TexLink_ReportFailure(tex, 0);
  };
  if (FAILED(TexLink_Call(tex, kSlotClearLayout, ComArgs().Int(tex->link.docId)))) return fail();
  if (!pressedIn) return;
  Interface* ip = GetCOREInterface();
  // The rollup's time, else host time, else 0.
  TimeValue t = tex->Rollup() ? tex->Rollup()->CurrentTime() : ip ? ip->GetTime() : 0;
  for (int i = 0; ip && i < ip->GetSelNodeCount(); ++i) {
    INode* node = ip->GetSelNode(i);
    Object* obj = node ? node->EvalWorldState(t).obj : nullptr;
    if (!obj || !obj->CanConvertToType(triObjectClassID())) continue;
    Object* converted = obj->ConvertToType(0, triObjectClassID());
    if (!converted) continue;
    int32_t faces = 0;
    std::vector<uint8_t> layout = ViewportPaint_Layout(static_cast<TriObject*>(converted)->mesh, tex->link.uvAxis, &faces);
    if (converted != obj) converted->DeleteThis();
    // A mesh with no texture faces, or none selected, sends no layout.
    if (faces == 0) continue;
    // A fresh unpredictable name, made exclusively; a clash takes another.
    std::string name;
    // The mapping is exactly the layout's size: faces times 24 bytes.
    HANDLE mapping = CreateUniqueFileMappingW32(PAGE_READWRITE, DWORD(layout.size()), kUvMappingSuffix, &name);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) {
      if (mapping) CloseHandle(mapping);
      return fail();
    }
    std::memcpy(view, layout.data(), layout.size());
    HRESULT hr = TexLink_Call(tex, kSlotTakeLayout, ComArgs().Int(tex->link.docId).Int(faces).Text(name));
    // The view and handle stay open until the call returns, so the named mapping exists while the
    // paint application is asked to take it.
    UnmapViewOfFile(view);
    CloseHandle(mapping);  // the name goes with it
    if (FAILED(hr)) return fail();
  }
  // A link the paint application ended meanwhile shows no layout.
  if (TexLink_EndedSince(tex, mark)) return;
  // Ticked again only after every layout was sent.
  if (TexRollup* rollup = tex->Rollup()) rollup->SetUnwrapChecked(true);
  tex->link.uvDisplay = 1;
  if (FAILED(TexLink_Call(tex, kSlotShowLayout, ComArgs().Int(tex->link.docId)))) fail();
}

void ViewportPaint_Toggle(VQTex* tex) { ViewportPaint_SetPainting(tex, !tex->link.paint); }
