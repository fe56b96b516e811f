/*
 * Keeps each target's dependent list in step with the makers' reference slots and clears slots
 * that point at a target being destroyed. It also sends change messages down the dependent web
 * with a depth limit, and clones through RemapDir so a shared target is copied once.
 */
#include "hx_reference.h"

#include <algorithm>

namespace {
ParamDimension g_DefaultDim;
// Reference webs may hold cycles; a notification goes no deeper than this.
constexpr int kMaxNotifyDepth = 64;
}  // namespace

ParamDimension* defaultDim = &g_DefaultDim;

ReferenceMaker::~ReferenceMaker() = default;

RefResult ReferenceMaker::ReplaceReference(int which, ReferenceTarget* target, bool deleteOld) {
  if (which < 0 || which >= NumRefs()) return REF_FAIL;
  ReferenceTarget* old = GetReference(which);
  if (old == target) return REF_SUCCEED;
  // One entry per slot: a maker using a target in two slots appears twice, and one replacement
  // leaves the other entry.
  if (target) target->dependents_.push_back(this);
  SetReference(which, target);
  if (old) {
    auto& deps = old->dependents_;
    auto it = std::find(deps.begin(), deps.end(), this);
    if (it != deps.end()) deps.erase(it);
    if (deleteOld && deps.empty()) old->DeleteThis();
  }
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteAllRefsFromMe() {
  for (int i = 0; i < NumRefs(); ++i)
    if (GetReference(i)) ReplaceReference(i, nullptr, true);
  return REF_SUCCEED;
}

ReferenceTarget::~ReferenceTarget() {
  // Whoever still refers to this target must not keep a dangling pointer.
  std::vector<ReferenceMaker*> deps;
  // The list is emptied first, and SetReference is called directly, so no bookkeeping touches the
  // dying target.
  deps.swap(dependents_);
  for (ReferenceMaker* d : deps)
    for (int i = 0; i < d->NumRefs(); ++i)
      if (d->GetReference(i) == this) d->SetReference(i, nullptr);
}

RefResult ReferenceTarget::NotifyDependents(Interval changeInt, PartID partID, RefMessage message, SClass_ID sclass,
                                            bool propagate, ReferenceTarget* source) {
  return Notify(changeInt, partID, message, sclass, propagate, source ? source : this, 0);
}

RefResult ReferenceTarget::Notify(Interval changeInt, PartID partID, RefMessage message, SClass_ID sclass,
                                  bool propagate, ReferenceTarget* source, int depth) {
  // A cycle stops at 64 levels; the top call still answers REF_SUCCEED.
  if (depth >= kMaxNotifyDepth) return REF_STOP;
  // A copy, so handlers that change references do not disturb the loop.
  std::vector<ReferenceMaker*> deps = dependents_;
  for (ReferenceMaker* d : deps) {
    if (sclass != NOTIFY_ALL && d->SuperClassID() != sclass) continue;
    PartID part = partID;
    RefResult r = d->NotifyRefChanged(changeInt, source, part, message);
    // REF_STOP stops only the branch below that dependent.
    if (r == REF_STOP || !propagate) continue;
    if (ReferenceTarget* t = d->AsTarget()) t->Notify(changeInt, partID, message, sclass, propagate, t, depth + 1);
  }
  return REF_SUCCEED;
}

ReferenceTarget* RemapDir::CloneRef(ReferenceTarget* target) {
  if (!target) return nullptr;
  auto it = done_.find(target);
  if (it != done_.end()) return it->second;
  ReferenceTarget* copy = target->Clone(*this);
  // Recorded so later requests for the same target share this one copy.
  done_[target] = copy;
  return copy;
}
