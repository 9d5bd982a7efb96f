// Groups of elements that move together in a Monte-Carlo packing run.
//
// TMonteCarloPackerGroupMemberHelper: the link of an item or group to the
// group it is a member of. The link that started a group owns it: the group
// is freed when that link leaves. StartGroup on a linked element wraps its
// outermost group; JoinGroup on a linked element makes its outermost group
// join instead.
// TMonteCarloPackerGroup: a composite element of kind rigid (a rigid part
// group, for the whole run), joined (elements united while shaking, left
// again at check-out) or transient (around one element for the length of
// one move). It answers the element interface by combining its members'
// answers and moves with its own group shifter. While Busy (walking its
// members) members answer for themselves and leaving links only unlink.
// Indices: the sorted item indices of every item inside, nested included.
// Errors: "Group kinds are incompartible" (EGeneralException) when a group
// is asked to join anything but a transient group; an index out of range, a
// member answering rotation mode "default", dissolving a group that is not a
// transient root are assertions.
// Threads: the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_MonteCarloPackerElement.h"

class TMonteCarloPackerGroup;
class TMonteCarloPackerGroupShifter;

enum TMonteCarloPackerGroupKind : std::uint8_t { gkRigid = 0, gkJoined = 1, gkTransient = 2 };

class TMonteCarloPackerGroupMemberHelper {
 public:
  explicit TMonteCarloPackerGroupMemberHelper(IMonteCarloPackerMember* Owner);
  ~TMonteCarloPackerGroupMemberHelper();
  TMonteCarloPackerGroupMemberHelper(const TMonteCarloPackerGroupMemberHelper&) = delete;
  TMonteCarloPackerGroupMemberHelper& operator=(const TMonteCarloPackerGroupMemberHelper&) = delete;

  IMonteCarloPackerMember* Owner() const { return _owner; }
  TMonteCarloPackerGroup* Group() const { return _group; }
  bool OwnsGroup() const { return _ownsGroup; }

  void StartGroup(TMonteCarloPackerGroupKind Kind);
  void JoinGroup(TMonteCarloPackerGroup* Group);
  void LeaveGroup();
  void LeaveLooseGroups();
  bool IsForwarding() const;
  // The outermost group above the link; without a group the owner when it
  // is a group, else none.
  TMonteCarloPackerGroup* GetTopGroup() const;
  void MakeTransientGroup() { StartGroup(gkTransient); }
  void DissolveTransientGroup();
  bool OwnsTransient() const;
  bool OwnsTransientGroup() const;
  bool IsTransientRoot() const;
  bool IsInTransientGroup() const;

 private:
  friend class TMonteCarloPackerGroup;
  IMonteCarloPackerMember* _owner;
  TMonteCarloPackerGroup* _group = nullptr;
  bool _ownsGroup = false;
};

class TMonteCarloPackerGroup : public IMonteCarloPackerMember {
 public:
  TMonteCarloPackerGroup(TMonteCarloPackerGroupKind Kind, TMonteCarloPackerGroupMemberHelper* FirstMember);
  ~TMonteCarloPackerGroup() override;
  TMonteCarloPackerGroup(const TMonteCarloPackerGroup&) = delete;
  TMonteCarloPackerGroup& operator=(const TMonteCarloPackerGroup&) = delete;

  TMonteCarloPackerGroupKind Kind() const { return _kind; }
  bool Busy() const { return _busy; }
  const std::vector<std::int32_t>& Indices() const { return _indices; }
  TMonteCarloPackerGroupMemberHelper* OwnLink() const { return _ownLink.get(); }

  void AddMember(TMonteCarloPackerGroupMemberHelper* Link);
  void RemoveMember(TMonteCarloPackerGroupMemberHelper* Link);
  // Takes the members of Other (a joined group) over and frees it.
  void MergeFrom(TMonteCarloPackerGroup*& Other);

  // Group element interface.
  std::int32_t GetMemberCount() const { return static_cast<std::int32_t>(_members.size()); }
  std::int32_t GetItemCount() const { return static_cast<std::int32_t>(_indices.size()); }
  IMonteCarloPackerMember* GetMember(std::int32_t I) const;
  TMonteCarloPackerShifter* GetMemberShifter(std::int32_t I);

  // Element interface.
  void GetMemberIndices(std::vector<std::int32_t>& Indices) override { Indices = _indices; }
  bool ContainsIndex(std::int32_t Value) override;
  void JoinWith(std::int32_t Value) override;
  TMonteCarloPackerPlatform* GetPlatform() override;
  IMonteCarloPackerPlatform* GetPlatformInterface() override;
  TMonteCarloPackerRaster* GetRaster() const override;
  bool IsFixed() override;
  bool IsKeptOrFixed() override;
  std::int32_t GetRotationMode() override;
  bool IsVoxelised() const override;
  bool IsCheckedIn() const override;
  TMonteCarloPackerShifter* GetShifter() override;
  bool IsInside() override;
  float GetHalfDistance() override;
  TOutbox GetPartOutbox() const override;
  TOutbox GetVoxelOutbox() const override;
  TOutbox GetOutboxAt(float Distance) override;
  bool IsAtLimit(std::int32_t Axis, std::int32_t Direction, std::int32_t Delta) override;
  void SetState(TPackingState State) override;
  bool IsActive() const override;
  void SetLinedUp(bool Flag) override;
  void MakeTransientGroup() override { _ownLink->MakeTransientGroup(); }
  void DissolveTransientGroup() override { _ownLink->DissolveTransientGroup(); }
  bool IsInTransientGroup() override { return _ownLink->IsInTransientGroup(); }
  bool OwnsTransientGroup() override { return _ownLink->OwnsTransientGroup(); }
  bool IsTransientRoot() override { return _ownLink->IsTransientRoot(); }
  bool IsTransientGroup() override { return _kind == gkTransient; }
  std::int32_t GetShiftInProgress() override;
  TMonteCarloPackerGroupMemberHelper* GetMemberHelper() override { return _ownLink.get(); }

 private:
  // The outer group when calls go upwards (present and not busy).
  TMonteCarloPackerGroup* Upwards() const;
  bool AnyMember(bool (IMonteCarloPackerMember::*Test)());
  bool EveryMember(bool (IMonteCarloPackerMember::*Test)() const) const;
  void AddIndices(const std::vector<std::int32_t>& Values);
  void RemoveIndices(const std::vector<std::int32_t>& Values);

  TMonteCarloPackerGroupKind _kind;
  std::vector<TMonteCarloPackerGroupMemberHelper*> _members;
  bool _busy = false;
  bool _dying = false;
  std::vector<std::int32_t> _indices;
  std::unique_ptr<TMonteCarloPackerGroupMemberHelper> _ownLink;
  std::unique_ptr<TMonteCarloPackerGroupShifter> _shifter;
};
