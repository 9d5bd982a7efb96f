// References between host objects: dependents, change messages, clones.
#include <algorithm>

#include "orb_fp.h"
#include "orb_refs.h"

Animatable::~Animatable() = default;

void Animatable::GetClassName(MSTR& s, bool) const { s = MSTR(L""); }
MSTR Animatable::SubAnimName(int, bool) { return MSTR(L""); }
BaseInterface* Animatable::GetInterface(Interface_ID) { return nullptr; }

ReferenceMaker::~ReferenceMaker() {
  // Drop the reverse links this maker's targets hold to it; a target that
  // nothing references any more goes with it, unless the scene owns it.
  std::vector<ReferenceTarget*> targets = _targets;
  // Cleared before the loop because RemoveDependent keeps the link for as long as this list still
  // names the target.
  _targets.clear();
  for (ReferenceTarget* t : targets) t->RemoveDependent(this);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    ReferenceTarget* t = targets[i];
    // With targets {A, B, A} the third entry is found again at index 0 and skipped, since the
    // first A may already be deleted and must not be touched.
    if (std::find(targets.begin(), targets.begin() + static_cast<long>(i), t) != targets.begin() + static_cast<long>(i))
      continue;  // held in two slots
    if (t->Dependents().empty() && !t->IsOwnedByScene()) t->DeleteThis();
  }
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle target, bool delOld) {
  if (which < 0 || which >= NumRefs()) return REF_FAIL;
  ReferenceTarget* old = GetReference(which);
  if (old == target) return REF_SUCCEED;
  if (old != nullptr) {
    auto it = std::find(_targets.begin(), _targets.end(), old);
    // Only one entry goes: a target held in two slots stays listed once, so RemoveDependent below
    // keeps its link to this maker.
    if (it != _targets.end()) _targets.erase(it);
    old->RemoveDependent(this);
  }
  SetReference(which, target);
  if (target != nullptr) {
    _targets.push_back(target);
    target->AddDependent(this);
  }
  // Done last, when the slot no longer points at the old target. If the new target references the
  // old one, the old one still has a dependent and survives.
  if (old != nullptr && delOld && old->Dependents().empty()) old->DeleteThis();
  return REF_SUCCEED;
}

void ReferenceMaker::DeleteAllRefs() {
  const int n = NumRefs();
  for (int i = 0; i < n; ++i) ReplaceReference(i, nullptr, true);
}

ReferenceTarget::~ReferenceTarget() {
  // Tell the makers that still reference this target that it is gone.
  std::vector<ReferenceMaker*> deps = _dependents;
  for (ReferenceMaker* m : deps) {
    m->_targets.erase(std::remove(m->_targets.begin(), m->_targets.end(), this), m->_targets.end());
    PartID part = PART_ALL;
    // The message goes out while the slots still hold the pointer, so a handler can compare it
    // with hTarget; slots that still name this target afterwards are nulled below. The derived
    // part of the object is already destroyed by now, so the pointer serves only as an identity.
    m->NotifyRefChanged(FOREVER, this, part, REFMSG_TARGET_DELETED, false);
    const int n = m->NumRefs();
    for (int i = 0; i < n; ++i)
      if (m->GetReference(i) == this) m->SetReference(i, nullptr);
  }
  _dependents.clear();
}

// A maker is listed once however many of its slots hold this target, so it gets one message per
// change.
void ReferenceTarget::AddDependent(ReferenceMaker* m) {
  if (std::find(_dependents.begin(), _dependents.end(), m) == _dependents.end()) _dependents.push_back(m);
}

void ReferenceTarget::RemoveDependent(ReferenceMaker* m) {
  // A maker may hold the same target in several slots; keep the link while
  // one remains.
  if (std::find(m->_targets.begin(), m->_targets.end(), this) != m->_targets.end()) return;
  _dependents.erase(std::remove(_dependents.begin(), _dependents.end(), m), _dependents.end());
}

namespace {
thread_local int g_notify_depth = 0;
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                                            SClass_ID sclass, bool propagate, RefTargetHandle hTarget) {
  if (g_notify_depth > 64) return REF_STOP;  // a reference cycle
  ++g_notify_depth;
  if (hTarget == nullptr) hTarget = this;
  // A handler may add or drop dependents, so the loop runs over a copy and the check below skips a
  // maker that has left the live list meanwhile.
  std::vector<ReferenceMaker*> deps = _dependents;
  for (ReferenceMaker* m : deps) {
    if (std::find(_dependents.begin(), _dependents.end(), m) == _dependents.end()) continue;
    if (sclass != NOTIFY_ALL && m->SuperClassID() != sclass) continue;
    // Each maker gets a fresh copy of partID: what its handler changes travels up to its own
    // dependents but not to its siblings.
    PartID part = partID;
    const RefResult r = m->NotifyRefChanged(changeInt, hTarget, part, message, propagate);
    // Ends the climb through this maker only; the remaining dependents are still told.
    if (r == REF_STOP) continue;
    if (propagate && r == REF_SUCCEED && m->IsRefTarget())
      static_cast<ReferenceTarget*>(m)->NotifyDependents(changeInt, part, message, sclass, propagate, nullptr);
  }
  --g_notify_depth;
  return REF_SUCCEED;
}

ReferenceTarget* ReferenceTarget::Clone(RemapDir&) { return nullptr; }

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
  if (from == nullptr || to == nullptr) return;
  remap.AddEntry(from, to);
  if (from->TestAFlag(A_IS_DELETED)) to->SetAFlag(A_IS_DELETED);
}

// Shared targets stay shared: the first call for T clones it and records the pair, and later calls
// with the same RemapDir return that clone. A null from Clone is not recorded, so the next call
// tries again.
ReferenceTarget* RemapDir::CloneRef(ReferenceTarget* target) {
  if (target == nullptr) return nullptr;
  if (ReferenceTarget* done = FindMapping(target)) return done;
  ReferenceTarget* c = target->Clone(*this);
  if (c != nullptr) AddEntry(target, c);
  return c;
}

ReferenceTarget* RemapDir::FindMapping(ReferenceTarget* from) {
  auto it = _map.find(from);
  return it == _map.end() ? nullptr : it->second;
}

void RemapDir::AddEntry(ReferenceTarget* from, ReferenceTarget* to) { _map[from] = to; }

SingleRefMaker::~SingleRefMaker() { _ref = nullptr; }

RefResult SingleRefMaker::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message,
                                           bool) {
  if (message == REFMSG_TARGET_DELETED && hTarget == _ref) _ref = nullptr;
  return REF_SUCCEED;
}
