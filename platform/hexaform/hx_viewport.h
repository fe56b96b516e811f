// Hexaform SDK: viewports, command modes and the mouse. A viewport maps
// screen points to world rays and world points to the screen; a command
// mode takes the viewports' mouse events while it is the current mode.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hx_geom.h"
#include "hx_types.h"
#include "win32.h"

class GraphicsWindow {
 public:
  virtual ~GraphicsWindow() = default;
  // The transform from object space to world space of what follows.
  virtual void setTransform(const Matrix3& tm) = 0;
  // A point through the transform onto the screen.
  virtual void transPoint(const Point3* in, IPoint3* out) = 0;
};

class ViewExp {
 public:
  virtual ~ViewExp() = default;
  virtual void MapScreenToWorldRay(float sx, float sy, Ray& ray) = 0;
  virtual GraphicsWindow* getGW() = 0;
  virtual HWND GetHWnd() = 0;
};

// Mouse messages and flags of a command mode's mouse procedure.
enum : int {
  MOUSE_ABORT = 0,
  MOUSE_POINT = 1,
  MOUSE_MOVE = 2,
  MOUSE_DBLCLICK = 3,
  MOUSE_INIT = 4,
  MOUSE_UNINIT = 5,
  MOUSE_FREEMOVE = 6,
  MOUSE_KEYBOARD = 7,
  MOUSE_PROPCLICK = 8,
};
enum : int { MOUSE_LBUTTON = 1 << 8 };

class MouseCallBack {
 public:
  virtual ~MouseCallBack() = default;
  virtual int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) = 0;
};

constexpr intptr_t CHANGE_FG_SELECTED = 1;
constexpr int CID_OBJSELECT = 6;  // the host's standard mode

class CommandMode {
 public:
  virtual ~CommandMode() = default;
  virtual int Class() = 0;
  virtual int SuperClass() { return 0; }
  virtual int ID() = 0;
  virtual MouseCallBack* MouseProc(int* numPoints) = 0;
  virtual intptr_t ChangeFGProc() = 0;
  virtual BOOL ChangeFG(CommandMode* oldMode) = 0;
  virtual void EnterMode() = 0;
  virtual void ExitMode() = 0;
};

// An orthographic viewport looking down -z at the world rectangle
// [x0, x1] x [y0, y1] shown on width x height pixels (y grows downwards on
// the screen).
class HxViewport : public ViewExp, public GraphicsWindow {
 public:
  HxViewport(HWND window, int width, int height, float x0, float y0, float x1, float y1);
  void MapScreenToWorldRay(float sx, float sy, Ray& ray) override;
  GraphicsWindow* getGW() override { return this; }
  HWND GetHWnd() override { return window_; }
  void setTransform(const Matrix3& tm) override { tm_ = tm; }
  void transPoint(const Point3* in, IPoint3* out) override;
  // The screen point over a world point.
  IPoint2 ScreenOf(const Point3& world) const;

 private:
  HWND window_;
  int width_, height_;
  float x0_, y0_, x1_, y1_;
  Matrix3 tm_;
};
