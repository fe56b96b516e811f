// What the texture tests need of a host: the core interface (folder 15,
// exit callbacks, time), a dependent that counts change messages, and a
// registry of the test's own.
#pragma once
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hexaform.h"
#include "registry.h"
#include "test_files.h"

class TestHost : public HxHost {
 public:
  HWND GetMAXHWnd() override { return nullptr; }
  void RegisterExitCallback(ExitCallback* cb) override { exits.push_back(cb); }
  void UnRegisterExitCallback(ExitCallback* cb) override {
    exits.erase(std::remove(exits.begin(), exits.end(), cb), exits.end());
  }
  const char* GetDir(int which) override {
    return which == APP_ROOT_DIR && !rootDir.empty() ? rootDir.c_str() : nullptr;
  }
  TimeValue GetTime() override { return time; }
  // Host shutdown: every exit callback, once.
  void Shutdown() {
    std::vector<ExitCallback*> run;
    run.swap(exits);
    for (ExitCallback* cb : run) cb->Exit(nullptr);
  }

  std::string rootDir;
  std::vector<ExitCallback*> exits;
};

// The material editor's side of a rollup: its time, and how often it was
// told that the map changed.
class TestMtlParams : public IMtlParams {
 public:
  TimeValue GetTime() override { return time; }
  void MtlChanged() override { ++changes; }
  TimeValue time = 0;
  int changes = 0;
};

// Holds reference 0 to a texture, as a material would, and counts changes.
class Dependent : public ReferenceMaker {
 public:
  SClass_ID SuperClassID() override { return 0x3; }
  int NumRefs() override { return 1; }
  ReferenceTarget* GetReference(int i) override { return i == 0 ? ref : nullptr; }
  void SetReference(int i, ReferenceTarget* t) override {
    if (i == 0) ref = t;
  }
  RefResult NotifyRefChanged(Interval, ReferenceTarget*, PartID&, RefMessage message) override {
    if (message == REFMSG_CHANGE) ++changes;
    return REF_SUCCEED;
  }
  ReferenceTarget* ref = nullptr;
  int changes = 0;
};

constexpr char kLocationKeyName[] = "Software\\Orvani\\Velmora\\Location";

// Points the registry at a file of the test's own.
class TestRegistry {
 public:
  TestRegistry() {
    const char* old = getenv("VELMORA_REGISTRY");
    saved_ = old ? old : "";
    setenv("VELMORA_REGISTRY", dir_.File("registry").c_str(), 1);
  }
  ~TestRegistry() {
    if (saved_.empty())
      unsetenv("VELMORA_REGISTRY");
    else
      setenv("VELMORA_REGISTRY", saved_.c_str(), 1);
  }
  void SetLocation(const std::string& folder) {
    Registry_SetValue(REG_LOCAL_MACHINE, kLocationKeyName, "", folder);
  }
  void ClearLocation() { Registry_DeleteKey(REG_LOCAL_MACHINE, kLocationKeyName); }
  const std::string& Folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string saved_;
};
