// TMonteCarloPackerGroupShifter: moves a Monte-Carlo group as one body. It
// has no voxels or mesh of its own: moves, steps and flags go to every
// member's shifter; the movability guard and the failed shift levels are
// the first member's; boxes and neighbour records are combined (records
// naming items of the group itself do not count). A step is prepared member
// by member; when one refuses, the members before it cancel theirs.
// GetPlacedMesh builds a combined mesh of every member where it stands, so
// that ApplyRotationMode turns the whole group about one pivot and then
// applies the turn to each member; the combined mesh is dropped after that.
// The group element must be a TMonteCarloPackerGroup (assertion).
// Threads: the caller's.
#pragma once

#include <memory>

#include "Unit_MonteCarloPackerShifter.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_Mesh_Placed.h"

class TMonteCarloPackerGroup;

class TMonteCarloPackerGroupShifter : public TMonteCarloPackerShifter {
 public:
  explicit TMonteCarloPackerGroupShifter(TMonteCarloPackerGroup* Group);
  ~TMonteCarloPackerGroupShifter() override;

  void ApplyRotationMode() override;
  TMonteCarloPackerMovabilityGuard* GetMovabilityGuard() override;
  std::int32_t GetFailedShiftLevel(std::int32_t Axis, std::int32_t Direction) override;
  void RaiseFailedShiftLevel(std::int32_t Axis, std::int32_t Direction, std::int32_t Level) override;
  void ResetFailedShiftLevels(std::int32_t Level) override;
  std::int32_t GetItemCount() override;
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
  void SetPlaced(bool Flag) override;
  void SetPlacementInitialised(bool Flag) override;
  TOutbox GetOutbox() override;
  TQGM_PlacedMesh* GetPlacedMesh() override;

 private:
  TMonteCarloPackerShifter* First();
  template <typename F>
  void ForEach(F&& Fn);

  TMonteCarloPackerGroup* _group;
  std::unique_ptr<TQGM_BasicMesh> _combinedBase;
  std::unique_ptr<TQGM_PlacedMesh> _combinedMesh;
};
