/*
 * Keeps the tree of groups by which elements move as one. A group holds the links of its members
 * and has a link of its own, so it can sit inside another group. Links and groups change
 * membership by calling each other, and _busy tells the second call that it need only set or clear
 * the pointer. The same flag directs questions: a nested group passes many of them up to its outer
 * group, and the outermost marks itself busy and combines what its members answer.
 */
#include "Unit_MonteCarloPackerGroup.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_MonteCarloPackerGroupShifter.h"
#include "Unit_MonteCarloPackerPlatform.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackerGroup";

// The first box replaces R, which starts as a zero box. Merging with that would pull in the
// origin: one member spanning 10 to 20 would come out as 0 to 20.
void Widen(TOutbox& R, const TOutbox& B, bool First) {
  if (First) {
    R = B;
    return;
  }
  for (int a = 0; a < 3; ++a) {
    R.Lower[a] = std::min(R.Lower[a], B.Lower[a]);
    R.Upper[a] = std::max(R.Upper[a], B.Upper[a]);
  }
}

}  // namespace

// ---- member link ----

TMonteCarloPackerGroupMemberHelper::TMonteCarloPackerGroupMemberHelper(IMonteCarloPackerMember* Owner)
    : _owner(Owner) {}

TMonteCarloPackerGroupMemberHelper::~TMonteCarloPackerGroupMemberHelper() { LeaveGroup(); }

// On a linked element the call climbs link by link to the outermost group, which then becomes the
// first member of the new one.
void TMonteCarloPackerGroupMemberHelper::StartGroup(TMonteCarloPackerGroupKind Kind) {
  if (_group != nullptr) {
    _group->OwnLink()->StartGroup(Kind);
    return;
  }
  new TMonteCarloPackerGroup(Kind, this);  // links itself to this helper
  LUM_ASSERT(_group != nullptr, kModule);
  // Set only after construction, because the constructor comes back through JoinGroup, which
  // clears the flag.
  _ownsGroup = true;
}

// Runs twice for a free link: the first pass finds the group idle and calls AddMember, which marks
// it busy and calls back, and the second pass only stores the pointer.
void TMonteCarloPackerGroupMemberHelper::JoinGroup(TMonteCarloPackerGroup* Group) {
  LUM_ASSERT(Group != nullptr, kModule);
  if (_group == Group) return;
  if (_group != nullptr) {
    _group->OwnLink()->JoinGroup(Group);
    return;
  }
  if (!Group->Busy())
    Group->AddMember(this);
  else
    _group = Group;
  _ownsGroup = false;
}

// A busy group is walking its members, so its list is left as it is. Otherwise the starter's
// leaving frees the group and so releases the other members too, while any other member goes
// through RemoveMember, which calls back here with the group busy.
void TMonteCarloPackerGroupMemberHelper::LeaveGroup() {
  if (_group == nullptr) return;
  TMonteCarloPackerGroup* group = _group;
  if (group->Busy()) {
    _group = nullptr;
  } else if (_ownsGroup) {
    _ownsGroup = false;
    delete group;  // unlinks this helper too
  } else {
    group->RemoveMember(this);
  }
  _group = nullptr;
  _ownsGroup = false;
}

// Climbs past rigid groups so that they stay whole: for an item in a rigid group inside a joined
// one, it is the rigid group's link that leaves.
void TMonteCarloPackerGroupMemberHelper::LeaveLooseGroups() {
  if (_group != nullptr && _group->Kind() == gkRigid)
    _group->OwnLink()->LeaveLooseGroups();
  else
    LeaveGroup();
}

bool TMonteCarloPackerGroupMemberHelper::IsForwarding() const { return _group != nullptr && !_group->Busy(); }

TMonteCarloPackerGroup* TMonteCarloPackerGroupMemberHelper::GetTopGroup() const {
  if (_group == nullptr) return dynamic_cast<TMonteCarloPackerGroup*>(_owner);
  TMonteCarloPackerGroup* g = _group;
  while (g->OwnLink()->Group() != nullptr) g = g->OwnLink()->Group();
  return g;
}

// Deleting the outermost group also clears nested transient ones: its destructor releases the
// inner group and then deletes it, which unlinks the element. The last assertion checks this.
void TMonteCarloPackerGroupMemberHelper::DissolveTransientGroup() {
  LUM_ASSERT(IsTransientRoot(), kModule);
  LUM_ASSERT(!_owner->IsTransientGroup(), kModule);
  delete GetTopGroup();
  LUM_ASSERT(_group == nullptr, kModule);
}

bool TMonteCarloPackerGroupMemberHelper::OwnsTransient() const {
  return _ownsGroup && _group != nullptr && _group->Kind() == gkTransient;
}

bool TMonteCarloPackerGroupMemberHelper::OwnsTransientGroup() const {
  return OwnsTransient() && _group == GetTopGroup();
}

// Holds when each group from here upwards is transient and was started by the link just below it.
// A transient group that merely joined another through JoinWith breaks the chain.
bool TMonteCarloPackerGroupMemberHelper::IsTransientRoot() const {
  if (!OwnsTransient()) return false;
  TMonteCarloPackerGroupMemberHelper* up = _group->OwnLink();
  return up->Group() == nullptr || up->IsTransientRoot();
}

bool TMonteCarloPackerGroupMemberHelper::IsInTransientGroup() const {
  return _group != nullptr && GetTopGroup()->Kind() == gkTransient;
}

// ---- group ----

TMonteCarloPackerGroup::TMonteCarloPackerGroup(TMonteCarloPackerGroupKind Kind,
                                               TMonteCarloPackerGroupMemberHelper* FirstMember)
    : _kind(Kind) {
  LUM_ASSERT(FirstMember != nullptr, kModule);
  // The own link must exist before AddMember, since AddIndices follows it to look for outer
  // groups.
  _ownLink = std::make_unique<TMonteCarloPackerGroupMemberHelper>(this);
  _shifter = std::make_unique<TMonteCarloPackerGroupShifter>(this);
  AddMember(FirstMember);
}

TMonteCarloPackerGroup::~TMonteCarloPackerGroup() {
  // If the own link started the outer group, leaving it below frees that group, whose destructor
  // must not delete this one again.
  _dying = true;
  // Leaves while _indices is still full, because the outer group reads it to know which items to
  // take off.
  _ownLink.reset();
  _indices.clear();
  // From here on leaving links only clear their pointers, so _members stays unchanged during the
  // walk and the starter's link does not delete this group again.
  _busy = true;
  std::vector<TMonteCarloPackerGroup*> transient;
  for (auto it = _members.rbegin(); it != _members.rend(); ++it) {
    TMonteCarloPackerGroupMemberHelper* link = *it;
    // A link that left while the group was busy may belong elsewhere now.
    if (link->Group() != this) continue;
    link->LeaveGroup();
    auto* g = dynamic_cast<TMonteCarloPackerGroup*>(link->Owner());
    if (g != nullptr && g->_kind == gkTransient && !g->_dying) transient.push_back(g);
  }
  _busy = false;
  for (TMonteCarloPackerGroup* g : transient) delete g;
  _shifter.reset();
}

// Updates this group and each one above it. The insert keeps the order that the binary search in
// ContainsIndex needs and skips duplicates: 5 added to {3, 8} gives {3, 5, 8}, and adding 5 again
// changes nothing.
void TMonteCarloPackerGroup::AddIndices(const std::vector<std::int32_t>& Values) {
  for (TMonteCarloPackerGroup* g = this; g != nullptr; g = g->_ownLink->Group()) {
    for (std::int32_t v : Values) {
      auto at = std::lower_bound(g->_indices.begin(), g->_indices.end(), v);
      if (at == g->_indices.end() || *at != v) g->_indices.insert(at, v);
    }
  }
}

void TMonteCarloPackerGroup::RemoveIndices(const std::vector<std::int32_t>& Values) {
  for (TMonteCarloPackerGroup* g = this; g != nullptr; g = g->_ownLink->Group()) {
    for (std::int32_t v : Values) {
      auto at = std::lower_bound(g->_indices.begin(), g->_indices.end(), v);
      if (at != g->_indices.end() && *at == v) g->_indices.erase(at);
    }
  }
}

void TMonteCarloPackerGroup::AddMember(TMonteCarloPackerGroupMemberHelper* Link) {
  LUM_ASSERT(Link != nullptr, kModule);
  _members.push_back(Link);
  std::vector<std::int32_t> indices;
  Link->Owner()->GetMemberIndices(indices);
  AddIndices(indices);
  _busy = true;
  Link->JoinGroup(this);
  _busy = false;
}

void TMonteCarloPackerGroup::RemoveMember(TMonteCarloPackerGroupMemberHelper* Link) {
  auto at = std::find(_members.begin(), _members.end(), Link);
  if (at == _members.end()) return;
  _members.erase(at);
  std::vector<std::int32_t> indices;
  Link->Owner()->GetMemberIndices(indices);
  RemoveIndices(indices);
  _busy = true;
  Link->LeaveGroup();
  _busy = false;
}

// Members and indices are copied before Other is deleted, as its destructor unlinks the former and
// clears the latter. The links then join without ownership, so the link that started this group
// remains its owner.
void TMonteCarloPackerGroup::MergeFrom(TMonteCarloPackerGroup*& Other) {
  LUM_ASSERT(Other != nullptr && Other != this, kModule);
  const std::size_t first = _members.size();
  _members.insert(_members.end(), Other->_members.begin(), Other->_members.end());
  AddIndices(Other->_indices);
  delete Other;
  Other = nullptr;
  // While busy, JoinGroup only stores the pointer; otherwise it would call AddMember and list the
  // member twice.
  _busy = true;
  for (std::size_t i = first; i < _members.size(); ++i) _members[i]->JoinGroup(this);
  _busy = false;
}

IMonteCarloPackerMember* TMonteCarloPackerGroup::GetMember(std::int32_t I) const {
  LUM_ASSERT(I >= 0 && I < GetMemberCount(), kModule);
  return _members[static_cast<std::size_t>(I)]->Owner();
}

// The busy mark makes a nested group hand out its own shifter instead of passing the question back
// up. The former flag is restored, not cleared, so that a walk already under way stays marked.
TMonteCarloPackerShifter* TMonteCarloPackerGroup::GetMemberShifter(std::int32_t I) {
  IMonteCarloPackerMember* m = GetMember(I);
  const bool busy = _busy;
  _busy = true;
  TMonteCarloPackerShifter* s = m->GetShifter();
  _busy = busy;
  return s;
}

TMonteCarloPackerGroup* TMonteCarloPackerGroup::Upwards() const {
  TMonteCarloPackerGroup* g = _ownLink != nullptr ? _ownLink->Group() : nullptr;
  return (g != nullptr && !g->Busy()) ? g : nullptr;
}

bool TMonteCarloPackerGroup::AnyMember(bool (IMonteCarloPackerMember::*Test)()) {
  const bool busy = _busy;
  _busy = true;
  bool r = false;
  for (TMonteCarloPackerGroupMemberHelper* link : _members)
    if ((link->Owner()->*Test)()) {
      r = true;
      break;
    }
  _busy = busy;
  return r;
}

// An empty group fails the test, so it does not pass for voxelised, checked in or active.
bool TMonteCarloPackerGroup::EveryMember(bool (IMonteCarloPackerMember::*Test)() const) const {
  if (_members.empty()) return false;
  for (TMonteCarloPackerGroupMemberHelper* link : _members)
    if (!(link->Owner()->*Test)()) return false;
  return true;
}

// -1 counts as contained whatever the group holds. Other values are looked up in the outermost
// group, so items of sibling groups count as well.
bool TMonteCarloPackerGroup::ContainsIndex(std::int32_t Value) {
  if (Value == -1) return true;
  TMonteCarloPackerGroup* top = _ownLink->GetTopGroup();
  if (top == nullptr) top = this;
  return std::binary_search(top->_indices.begin(), top->_indices.end(), Value);
}

void TMonteCarloPackerGroup::JoinWith(std::int32_t Value) {
  TMonteCarloPackerPlatform* platform = GetPlatform();
  LUM_ASSERT(platform != nullptr && Value >= 0 && Value < platform->GetItemCount(), kModule);
  // An item already in the same tree needs no joining; this also keeps a group from being nested
  // in itself.
  if (ContainsIndex(Value)) return;
  auto* other = dynamic_cast<IMonteCarloPackerMember*>(platform->GetItem(Value));
  LUM_ASSERT(other != nullptr, kModule);
  TMonteCarloPackerGroup* theirs = other->GetMemberHelper()->GetTopGroup();
  if (theirs == nullptr || theirs->Kind() != gkTransient) throw EGeneralException("Group kinds are incompartible");
  _ownLink->JoinGroup(theirs);
}

TMonteCarloPackerPlatform* TMonteCarloPackerGroup::GetPlatform() {
  return _members.empty() ? nullptr : _members.front()->Owner()->GetPlatform();
}

IMonteCarloPackerPlatform* TMonteCarloPackerGroup::GetPlatformInterface() {
  return _members.empty() ? nullptr : _members.front()->Owner()->GetPlatformInterface();
}

TMonteCarloPackerRaster* TMonteCarloPackerGroup::GetRaster() const {
  return _members.empty() ? nullptr : _members.front()->Owner()->GetRaster();
}

float TMonteCarloPackerGroup::GetHalfDistance() {
  return _members.empty() ? 0.0f : _members.front()->Owner()->GetHalfDistance();
}

bool TMonteCarloPackerGroup::IsFixed() {
  if (TMonteCarloPackerGroup* up = Upwards()) return up->IsFixed();
  return AnyMember(&IMonteCarloPackerMember::IsFixed);
}

bool TMonteCarloPackerGroup::IsKeptOrFixed() {
  if (TMonteCarloPackerGroup* up = Upwards()) return up->IsKeptOrFixed();
  return AnyMember(&IMonteCarloPackerMember::IsKeptOrFixed);
}

bool TMonteCarloPackerGroup::IsInside() {
  if (TMonteCarloPackerGroup* up = Upwards()) return up->IsInside();
  return AnyMember(&IMonteCarloPackerMember::IsInside);
}

// The strictest member wins: modes 0, 1 and 0 give 1, and a single 2 gives 2.
std::int32_t TMonteCarloPackerGroup::GetRotationMode() {
  if (TMonteCarloPackerGroup* up = Upwards()) return up->GetRotationMode();
  const bool busy = _busy;
  _busy = true;
  bool any[3] = {false, false, false};
  for (TMonteCarloPackerGroupMemberHelper* link : _members) {
    const std::int32_t m = link->Owner()->GetRotationMode();
    LUM_ASSERT(m >= 0 && m <= 2, kModule);
    any[m] = true;
  }
  _busy = busy;
  return any[2] ? 2 : (any[1] ? 1 : 0);
}

bool TMonteCarloPackerGroup::IsVoxelised() const { return EveryMember(&IMonteCarloPackerMember::IsVoxelised); }
bool TMonteCarloPackerGroup::IsCheckedIn() const { return EveryMember(&IMonteCarloPackerMember::IsCheckedIn); }
bool TMonteCarloPackerGroup::IsActive() const { return EveryMember(&IMonteCarloPackerMember::IsActive); }

TMonteCarloPackerShifter* TMonteCarloPackerGroup::GetShifter() {
  if (TMonteCarloPackerGroup* up = Upwards()) return up->GetShifter();
  return _shifter.get();
}

// Not passed upwards: a nested group answers for its own members only. An empty group gives a
// zero-sized box at the origin.
TOutbox TMonteCarloPackerGroup::GetPartOutbox() const {
  TOutbox r{{0, 0, 0, 1}, {0, 0, 0, 1}};
  for (std::size_t i = 0; i < _members.size(); ++i) Widen(r, _members[i]->Owner()->GetPartOutbox(), i == 0);
  return r;
}

TOutbox TMonteCarloPackerGroup::GetVoxelOutbox() const {
  TOutbox r{{0, 0, 0, 1}, {0, 0, 0, 1}};
  for (std::size_t i = 0; i < _members.size(); ++i) Widen(r, _members[i]->Owner()->GetVoxelOutbox(), i == 0);
  return r;
}

TOutbox TMonteCarloPackerGroup::GetOutboxAt(float Distance) {
  TOutbox r{{0, 0, 0, 1}, {0, 0, 0, 1}};
  for (std::size_t i = 0; i < _members.size(); ++i) Widen(r, _members[i]->Owner()->GetOutboxAt(Distance), i == 0);
  return r;
}

bool TMonteCarloPackerGroup::IsAtLimit(std::int32_t Axis, std::int32_t Direction, std::int32_t Delta) {
  for (TMonteCarloPackerGroupMemberHelper* link : _members)
    if (link->Owner()->IsAtLimit(Axis, Direction, Delta)) return true;
  return false;
}

void TMonteCarloPackerGroup::SetState(TPackingState State) {
  if (TMonteCarloPackerGroup* up = Upwards()) return up->SetState(State);
  const bool busy = _busy;
  _busy = true;
  for (std::size_t i = 0; i < _members.size(); ++i) _members[i]->Owner()->SetState(State);
  _busy = busy;
}

void TMonteCarloPackerGroup::SetLinedUp(bool Flag) {
  if (TMonteCarloPackerGroup* up = Upwards()) return up->SetLinedUp(Flag);
  const bool busy = _busy;
  _busy = true;
  for (TMonteCarloPackerGroupMemberHelper* link : _members) link->Owner()->SetLinedUp(Flag);
  _busy = busy;
}

// The outer group is asked first, except when it is a transient group wrapped around this one:
// that group asks its first member, so passing the question up would go round forever. A rigid or
// joined group then answers with its own shifter's level, a transient one with its first member's.
std::int32_t TMonteCarloPackerGroup::GetShiftInProgress() {
  TMonteCarloPackerGroup* outer = _ownLink->Group();
  if (outer != nullptr && !(IsTransientRoot() && outer->Kind() == gkTransient)) return outer->GetShiftInProgress();
  if (_kind != gkTransient) return _shifter->ShiftLevel();
  if (_members.empty()) return -1;
  const bool busy = _busy;
  _busy = true;
  const std::int32_t r = _members.front()->Owner()->GetShiftInProgress();
  _busy = busy;
  return r;
}
