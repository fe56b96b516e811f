// Hexaform SDK: animatables and references. A reference maker holds
// numbered references to targets; a target knows its dependents and tells
// them when it changes. A target that loses its last dependent through
// ReplaceReference or DeleteAllRefsFromMe is deleted.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "hx_types.h"

class ISave;
class ILoad;
class ReferenceTarget;
class RemapDir;

class Animatable {
 public:
  virtual ~Animatable() = default;
  virtual void GetClassName(std::string& name) { name.clear(); }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual SClass_ID SuperClassID() = 0;
  virtual void DeleteThis() { delete this; }
  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int i) { return nullptr; }
  virtual std::string SubAnimName(int i) { return std::string(); }
  virtual int SubNumToRefNum(int subNum) { return -1; }
};

// What the host's dimension queries answer by default.
class ParamDimension {
 public:
  virtual ~ParamDimension() = default;
  virtual float Convert(float value) { return value; }
};
extern ParamDimension* defaultDim;

// The records that REFMSG_GET_PARAM_NAME and REFMSG_GET_PARAM_DIM carry in
// their part id.
struct GetParamName {
  std::string name;
  int index = 0;
};
struct GetParamDim {
  ParamDimension* dim = nullptr;
  int index = 0;
};

class ReferenceMaker : public Animatable {
 public:
  ~ReferenceMaker() override;
  virtual int NumRefs() { return 0; }
  virtual ReferenceTarget* GetReference(int i) { return nullptr; }
  virtual void SetReference(int i, ReferenceTarget* target) {}
  // partID carries a pointer for the query messages (251, 252).
  virtual RefResult NotifyRefChanged(Interval changeInt, ReferenceTarget* hTarget, PartID& partID,
                                     RefMessage message) {
    return REF_SUCCEED;
  }
  virtual IOResult Save(ISave* isave) { return IO_OK; }
  virtual IOResult Load(ILoad* iload) { return IO_OK; }
  virtual ReferenceTarget* AsTarget() { return nullptr; }

  // Makes target reference which, dropping (and, with deleteOld, deleting
  // when nothing else depends on it) what was there.
  RefResult ReplaceReference(int which, ReferenceTarget* target, bool deleteOld = true);
  RefResult DeleteAllRefsFromMe();
};

class ReferenceTarget : public ReferenceMaker {
 public:
  ~ReferenceTarget() override;
  ReferenceTarget* AsTarget() override { return this; }
  virtual ReferenceTarget* Clone(RemapDir& remap) { return nullptr; }
  // Tells every dependent of the given superclass (NOTIFY_ALL: every one);
  // with propagate, dependents that are targets pass it on.
  RefResult NotifyDependents(Interval changeInt, PartID partID, RefMessage message, SClass_ID sclass = NOTIFY_ALL,
                             bool propagate = true, ReferenceTarget* source = nullptr);
  int DependentCount() const { return int(dependents_.size()); }

 private:
  friend class ReferenceMaker;
  RefResult Notify(Interval changeInt, PartID partID, RefMessage message, SClass_ID sclass, bool propagate,
                   ReferenceTarget* source, int depth);
  std::vector<ReferenceMaker*> dependents_;
};

// Clones a web of references once each.
class RemapDir {
 public:
  ReferenceTarget* CloneRef(ReferenceTarget* target);

 private:
  std::map<ReferenceTarget*, ReferenceTarget*> done_;
};
