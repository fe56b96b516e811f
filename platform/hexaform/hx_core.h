// Hexaform SDK: the host's core interface and the plug-in library protocol.
// A plug-in library exports LibDescription, LibNumberClasses, LibClassDesc
// and LibVersion (plain C names); each class descriptor creates instances.
#pragma once
#include <cstdint>

#include "hx_types.h"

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
