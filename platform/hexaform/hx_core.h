// Hexaform SDK: the host's core interface and the plug-in library protocol.
// A plug-in library exports LibDescription, LibNumberClasses, LibClassDesc
// and LibVersion (plain C names); each class descriptor creates instances.
#pragma once
#include <cstdint>

#include "hx_geom.h"
#include "hx_types.h"
#include "hx_viewport.h"

class ExitCallback {
 public:
  virtual ~ExitCallback() = default;
  // Called once when the host shuts down.
  virtual int Exit(HWND mainWindow) = 0;
};

// Folders the host reports by id.
enum : int { APP_ROOT_DIR = 15 };

class Interface {
 public:
  virtual ~Interface() = default;
  virtual HWND GetMAXHWnd() = 0;
  virtual void RegisterExitCallback(ExitCallback* cb) = 0;
  virtual void UnRegisterExitCallback(ExitCallback* cb) = 0;
  // A folder of the host by id; null for an unknown id.
  virtual const char* GetDir(int which) = 0;
  virtual TimeValue GetTime() = 0;
  // Viewports, picking and selection (a host without them answers none).
  virtual ViewExp* GetViewport(HWND window) { return nullptr; }
  virtual void ReleaseViewport(ViewExp* viewport) {}
  virtual INode* PickNode(HWND window, IPoint2 point) { return nullptr; }
  virtual int GetSelNodeCount() { return 0; }
  virtual INode* GetSelNode(int i) { return nullptr; }
  // Command modes: a stack whose top takes the mouse; the standard mode is
  // the empty stack.
  virtual void PushCommandMode(CommandMode* mode) {}
  virtual void SetStdCommandMode(int id) {}
  virtual CommandMode* GetCommandMode() { return nullptr; }
  virtual void DeleteMode(CommandMode* mode) {}
  virtual void PushPrompt(const char* text) {}
  virtual void PopPrompt() {}
};

// A host's scene and viewports as the SDK implements them for a host
// program: nodes (owned), the selection, viewports by window, a command
// mode stack and a prompt line. Picking finds the nearest node whose mesh
// the screen ray meets.
class HxHost : public Interface {
 public:
  ~HxHost() override;
  ViewExp* GetViewport(HWND window) override;
  INode* PickNode(HWND window, IPoint2 point) override;
  int GetSelNodeCount() override { return int(selection.size()); }
  INode* GetSelNode(int i) override { return i >= 0 && i < int(selection.size()) ? selection[size_t(i)] : nullptr; }
  void PushCommandMode(CommandMode* mode) override;
  void SetStdCommandMode(int id) override;
  CommandMode* GetCommandMode() override { return modes_.empty() ? nullptr : modes_.back(); }
  void DeleteMode(CommandMode* mode) override;
  void PushPrompt(const char* text) override { prompts.push_back(text ? text : ""); }
  void PopPrompt() override {
    if (!prompts.empty()) prompts.pop_back();
  }
  // The mouse in a viewport: handed to the current mode's procedure; 0
  // without a mode.
  int Mouse(HWND window, int msg, int point, int flags, IPoint2 m);

  // Takes the node.
  HxNode* AddNode(HxNode* node);
  HxViewport* AddViewport(HxViewport* viewport);
  std::vector<HxNode*> nodes;
  std::vector<INode*> selection;
  std::vector<HxViewport*> viewports;
  std::vector<std::string> prompts;
  TimeValue time = 0;

 private:
  std::vector<CommandMode*> modes_;
};

// The host's interface; the host sets it before it loads plug-ins.
Interface* GetCOREInterface();
void SetCOREInterface(Interface* ip);

constexpr const char* TEXMAP_CAT_2D = "2D";
constexpr unsigned long HEXAFORM_SDK_VERSION = 0x09C40500;

class ClassDesc {
 public:
  virtual ~ClassDesc() = default;
  virtual int IsPublic() = 0;
  virtual void* Create(bool loading = false) = 0;
  virtual const char* ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const char* Category() = 0;
};

// The library entries, as the host finds them by name.
typedef const char* (*LibDescriptionProc)();
typedef int (*LibNumberClassesProc)();
typedef ClassDesc* (*LibClassDescProc)(int i);
typedef unsigned long (*LibVersionProc)();

#define HX_LIB_EXPORT extern "C" __attribute__((visibility("default")))
