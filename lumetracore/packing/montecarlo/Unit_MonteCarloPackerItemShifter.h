// TMonteCarloPackerItemShifter: the shifter of one Monte-Carlo item. It
// steps the item's checked-in voxels through the raster one voxel at a time
// (PrepareStep, then CommitStep or CancelStep), keeps per axis and direction
// the contacts that block the item (six TDirectionGuards whose records come
// in pairs, one in each item's list), keeps the item's own placed mesh in
// step with its voxels lazily (SyncMeshToVoxels before every box query) and
// writes the placement back to the part on FlushToPart.
// VoxelRatio: the raster voxel over the item's base voxel, rounded to the
// nearest whole number (1 without a raster); whole raster voxels moved are
// that many base voxels of the item's own list.
// CheckNeighbours verifies every record against the raster and its
// counterpart and raises EGeneralException with its text ("Wrong host item
// ID.", "Host item index is out of range", "Wrong value of the host voxel",
// "Wrong wall ID.", "Wrong value of VNeighbor.FItemId=<n>", "The counterpart
// neighbor is missing.", "The counterpart HitVoxelIndex is wrong.").
// A second PrepareStep before commit or cancel, a hit naming the item itself
// and moves of unvoxelised items are assertions. Threads: the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Unit_MonteCarloPackerDirectionGuard.h"
#include "Unit_MonteCarloPackerShifter.h"
#include "Unit_MonteCarloPackerVoxelList.h"
#include "Unit_QGM_Mesh_Placed.h"

class TMonteCarloPackerItem;

class TMonteCarloPackerItemShifter : public TMonteCarloPackerShifter {
 public:
  explicit TMonteCarloPackerItemShifter(TMonteCarloPackerItem* Item);
  ~TMonteCarloPackerItemShifter() override;

  IMonteCarloPackerMember* GetElementByIndex(std::int32_t Index) override;
  TMonteCarloPackerMovabilityGuard* GetMovabilityGuard() override { return &_movabilityGuard; }
  std::int32_t GetFailedShiftLevel(std::int32_t Axis, std::int32_t Direction) override;
  void RaiseFailedShiftLevel(std::int32_t Axis, std::int32_t Direction, std::int32_t Level) override;
  void ResetFailedShiftLevels(std::int32_t Level) override;
  void ResetShiftState(std::int32_t Level) override;
  std::int32_t GetItemCount() override { return 1; }
  bool CanMove(std::int32_t Axis, std::int32_t Direction) override;
  std::int32_t GetNeighbourCount(std::int32_t Axis, std::int32_t Direction) override;
  const TNeighbor* GetNeighbour(std::int32_t Axis, std::int32_t Direction, std::int32_t I) override;
  void UpdateNeighbours() override;
  bool PrepareStep(std::int32_t Axis, std::int32_t Direction) override;
  void CancelStep() override;
  void CommitStep() override;
  void EnsureCheckedIn() override;
  void MoveVoxels(std::int32_t Axis, std::int32_t Steps) override;
  void MoveVoxelsBy(const TVector3i& Steps) override;
  void TranslateVoxels(const TVector3f& Vector, bool Silent) override;
  void TranslateMesh(const TVector3f& Vector, bool Silent) override;
  void SetPlaced(bool Flag) override { _placed = Flag; }
  void SetPlacementInitialised(bool Flag) override { _placementInitialised = Flag; }
  TOutbox GetOutbox() override;
  TQGM_PlacedMesh* GetPlacedMesh() override { return _placedMesh.get(); }

  TMonteCarloPackerItem* Item() const { return _item; }
  TDirectionGuard& Guard(std::int32_t Axis, std::int32_t Direction);
  bool HasPendingStep() const { return _pendingList != nullptr; }
  void ResetState();
  void MarkMoved();
  void SyncMeshToVoxels(bool Force);
  void FlushToPart(bool Force);
  void CheckNeighbours();
  std::int32_t VoxelRatio() const;
  bool IsPlaced() const { return _placed; }
  bool IsPlacementInitialised() const { return _placementInitialised; }
  bool IsMeshBehind() const { return _meshBehind; }
  bool IsPartBehind() const { return _partBehind; }

 private:
  void RefreshAllNeighbours();
  void RefreshNeighbours(std::int32_t Axis, std::int32_t Direction, const TVoxelListShiftInfo& Info);
  void RecordHit(const TVoxelListShiftInfo& Info);
  TMonteCarloPackerItemShifter* ShifterOfItem(std::int32_t Index);

  TMonteCarloPackerItem* _item;
  std::unique_ptr<TQGM_PlacedMesh> _placedMesh;
  TMonteCarloPackerMovabilityGuard _movabilityGuard;
  std::array<std::unique_ptr<TDirectionGuard>, 6> _guards;
  std::unique_ptr<TMonteCarloPackerVoxelList> _pendingList;
  bool _meshBehind = false;
  bool _partBehind = false;
  bool _placementInitialised = false;
  bool _placed = false;
};
