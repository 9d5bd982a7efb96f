// TMonteCarloPackerItem: one part in a Monte-Carlo packing run. Besides the
// voxel lists of a packed item it owns an item shifter (moving the part's
// placed mesh and voxels) and a group-member link. It answers the element
// interface for itself, or forwards it to the outermost group it belongs to
// while that group is not busy.
// State: the part's packing option "state"; the item is active while the
// state is indefinite or packed and the part is not excluded. Analyse (once,
// at the start of a run) decides Inside (kept in place), Fixed (a locked or
// kept marked part) and the colliding or excluded states from the part's
// box against the packing region. Voxelize rasterises the placed mesh with a
// margin of half the distance plus a voxel and keeps the outer shell at half
// the part distance. CheckIn resets the shift state and checks the voxels
// into the Monte-Carlo raster; a failed check-in makes the item colliding.
// CheckOut leaves the joined and transient groups above the item.
// Errors: "Wrong transient grouping detected" (EGeneralException) from
// JoinWith; missing or wrong rasters, unvoxelised check-ins, an index out
// of range and a zero direction are assertions.
// The part is borrowed. Threads: the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_MonteCarloPackerElement.h"
#include "Unit_MonteCarloPackerVoxelList.h"
#include "Unit_PackedItem.h"

class TMonteCarloPackerItemShifter;
class TMonteCarloPackerGroup;
class TMonteCarloPackerGroupMemberHelper;

class TMonteCarloPackerItem : public TPackedItem, public IMonteCarloPackerMember {
 public:
  TMonteCarloPackerItem(TQGM_Part* Part, float WallDistance);
  ~TMonteCarloPackerItem() override;

  // TPackedItem
  void CreateCheckedInList(TPackedRaster* Raster) override;
  void Voxelize(float VoxelSize) override;
  void FreeVoxelization() override;
  std::int32_t CheckIn(TPackedRaster* Raster) override;
  void CheckOut(bool Release) override;

  // Element interface.
  void GetMemberIndices(std::vector<std::int32_t>& Indices) override;
  bool ContainsIndex(std::int32_t Value) override;
  void JoinWith(std::int32_t Value) override;
  TMonteCarloPackerPlatform* GetPlatform() override;
  IMonteCarloPackerPlatform* GetPlatformInterface() override;
  TMonteCarloPackerRaster* GetRaster() const override;
  bool IsFixed() override;
  bool IsKeptOrFixed() override;
  std::int32_t GetRotationMode() override;
  bool IsVoxelised() const override { return TPackedItem::IsVoxelised(); }
  bool IsCheckedIn() const override { return _checkedIn; }
  TMonteCarloPackerShifter* GetShifter() override;
  bool IsInside() override;
  float GetHalfDistance() override;
  TOutbox GetPartOutbox() const override;
  TOutbox GetVoxelOutbox() const override { return TPackedItem::GetVoxelOutbox(); }
  TOutbox GetOutboxAt(float Distance) override;
  bool IsAtLimit(std::int32_t Axis, std::int32_t Direction, std::int32_t Delta) override;
  void SetState(TPackingState State) override;
  bool IsActive() const override;
  void SetLinedUp(bool Flag) override;
  void MakeTransientGroup() override;
  void DissolveTransientGroup() override;
  bool IsInTransientGroup() override;
  bool OwnsTransientGroup() override;
  bool IsTransientRoot() override;
  bool IsTransientGroup() override { return false; }
  std::int32_t GetShiftInProgress() override;
  TMonteCarloPackerGroupMemberHelper* GetMemberHelper() override { return _memberHelper.get(); }

  // Item-only operations.
  TMonteCarloPackerItemShifter* GetItemShifter() const { return _shifter.get(); }
  const TVector3f& GetVoxelOffset() const { return _voxelOffset; }
  // Takes List over (the caller's pointer becomes none); a checked-in item
  // frees its cells first and is then checked out.
  void ReplaceCheckedInList(std::unique_ptr<TMonteCarloPackerVoxelList>& List);
  // 0 when checked in already; else the raster's check-in with Kept as its
  // force flag (-1 on success, else the blocking item).
  std::int32_t TryCheckIn(bool Kept);
  TMonteCarloPackerVoxelList* GetMonteCarloCheckedInList() const;
  TPackingState GetState() const;
  bool IsLinedUp() const { return _linedUp; }
  bool IsFixedFlag() const { return _fixed; }
  bool IsInsideFlag() const { return _inside; }
  bool IsNoBuildZone() const;
  bool IsLocked() const;

  void Analyse();
  void PrepareShifter(float VoxelSize);
  void InitShifterPlacement();
  bool InsideRegion(float F) const;
  bool OutsideRegion(float F) const;
  bool IsAttached(std::int32_t Axis, std::int32_t Direction) const;

  // Forwards to the element's shifter.
  void MoveBy(const TVector3f& Vector);
  void ShiftVoxels(const TVector3i& Steps, TVector3i& Achieved);
  std::int32_t StepAlong(std::int32_t Axis, std::int32_t Direction);
  std::int32_t ShiftAxisFully(std::int32_t Axis, std::int32_t Direction);
  void ReleaseAttachment();

 private:
  // The item's box, the packing region and the region's z at fraction F.
  struct TRegionTest {
    TOutbox Box;
    TOutbox Region;
    float ZTop;
  };
  TRegionTest RegionTest(float F) const;
  TMonteCarloPackerGroup* ForwardTarget() const;
  TOutbox OwnBox() const;
  void RestrictNoBuildZone(TOutbox& Box, const TOutbox& Bounds) const;

  TVector3f _voxelOffset{0, 0, 0};
  bool _fixed = false;
  bool _checkedIn = false;
  std::unique_ptr<TMonteCarloPackerGroupMemberHelper> _memberHelper;
  std::unique_ptr<TMonteCarloPackerItemShifter> _shifter;
  bool _linedUp = false;
  float _wallDistance = 0.0f;
  bool _inside = false;
};
