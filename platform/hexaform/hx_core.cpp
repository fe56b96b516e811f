/*
 * Holds the process-wide core interface pointer and implements HxHost. HxHost owns nodes and
 * viewports and picks by casting a screen ray against each node's mesh. It also keeps a
 * command-mode stack whose top receives viewport mouse events through Mouse.
 */
#include "hx_core.h"

#include <atomic>

namespace {
std::atomic<Interface*> g_Core{nullptr};
}

Interface* GetCOREInterface() { return g_Core.load(); }
void SetCOREInterface(Interface* ip) { g_Core.store(ip); }

HxHost::~HxHost() {
  // Selection entries and command modes are not deleted.
  for (HxNode* n : nodes) delete n;
  for (HxViewport* v : viewports) delete v;
}

HxNode* HxHost::AddNode(HxNode* node) {
  nodes.push_back(node);
  return node;
}

HxViewport* HxHost::AddViewport(HxViewport* viewport) {
  viewports.push_back(viewport);
  return viewport;
}

ViewExp* HxHost::GetViewport(HWND window) {
  for (HxViewport* v : viewports)
    if (v->GetHWnd() == window) return v;
  return nullptr;
}

INode* HxHost::PickNode(HWND window, IPoint2 point) {
  ViewExp* vp = GetViewport(window);
  if (!vp) return nullptr;
  Ray world;
  vp->MapScreenToWorldRay(float(point.x), float(point.y), world);
  INode* best = nullptr;
  float bestAt = 0.0f;
  for (HxNode* n : nodes) {
    Object* obj = n->EvalWorldState(time).obj;
    if (!obj || !obj->CanConvertToType(triObjectClassID())) continue;
    Object* converted = obj->ConvertToType(time, triObjectClassID());
    auto* tri = static_cast<TriObject*>(converted);
    Matrix3 inv = Inverse(n->GetObjectTM(time));
    // The direction skips translation, so the hit parameter is the same position along the world
    // ray and compares across nodes.
    Ray local{world.p * inv, VectorTransform(inv, world.dir)};
    float at;
    Point3 norm, bary;
    int face;
    bool hit = tri && tri->mesh.IntersectRay(local, at, norm, face, bary);
    // Only a converted copy is deleted, never the node's own object.
    if (converted && converted != obj) converted->DeleteThis();
    if (hit && (!best || at < bestAt)) best = n, bestAt = at;
  }
  return best;
}

void HxHost::PushCommandMode(CommandMode* mode) {
  if (!mode) return;
  // The old top exits before the new mode enters, so the stack never holds more than one mode.
  if (!modes_.empty()) {
    CommandMode* old = modes_.back();
    modes_.pop_back();
    old->ExitMode();
  }
  modes_.push_back(mode);
  mode->EnterMode();
}

void HxHost::SetStdCommandMode(int id) {
  while (!modes_.empty()) {
    CommandMode* m = modes_.back();
    // Popped before ExitMode, so code run from ExitMode no longer sees the mode as current; id is
    // not used.
    modes_.pop_back();
    m->ExitMode();
  }
}

void HxHost::DeleteMode(CommandMode* mode) {
  for (auto it = modes_.begin(); it != modes_.end(); ++it)
    if (*it == mode) {
      // Only the current mode is exited; one below the top is removed silently, and an unknown
      // mode changes nothing.
      bool top = it + 1 == modes_.end();
      modes_.erase(it);
      if (top) mode->ExitMode();
      return;
    }
}

int HxHost::Mouse(HWND window, int msg, int point, int flags, IPoint2 m) {
  CommandMode* mode = GetCommandMode();
  if (!mode) return 0;
  int points = 0;
  MouseCallBack* cb = mode->MouseProc(&points);
  return cb ? cb->proc(window, msg, point, flags, m) : 0;
}
