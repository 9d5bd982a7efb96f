// The shift logic shared by every element of a Monte-Carlo packing run.
//
// TMonteCarloPackerMovabilityGuard keeps an element from oscillating: once it
// moved along an axis one way and then the other, only the latest direction
// stays allowed on that axis until Reset.
// TMonteCarloPackerSlidingManager (one per axis of a guard) picks the
// sideways direction in which a pushed element slides past its pusher,
// remembers what was tried and marks exhausted directions as failed.
// TMonteCarloPackerShifter is the abstract shifter: the movability tests of a
// shift (CheckMove, CanPush, CanMoveAside, ReachableShift), the axis draw
// (ChooseAxis), the level-driven ShiftVector loop and stepwise moving. The
// element-specific work (neighbour records, one-voxel steps, voxel lists,
// failed shift levels, the platform's flags) comes from the derived shifter.
// Levels: 0 moves only into free directions, 1 and up push neighbours, 2 and
// up slide contacts aside; the failure level is the highest.
//
// With an element (IMonteCarloPackerMember) the shifter also implements the
// element-driven parts: pushing the neighbours in the way (PushNeighbours),
// freeing a contact by sliding a neighbour (FreeContact, FreeVoxel), the
// first placement (InitPlacement, ApplyRotationMode) and moving together with
// others in a transient group. Without an element (test doubles) those hooks
// are the derived class's.
//
// Random draws go through Random(N) (the library generator by default), so a
// request with no movable direction draws nothing.
// Errors: "Invalid item ID." (neighbour record -1), "Wrong value of
// FForbiddenDirection" (a pusher pending on three axes besides the push
// axis), "Wrong hit item ID" (a record -9..-1), "Wrong shift level of the
// hit item", "Invalid item rotation mode.": EGeneralException; a negative level, a second shift of a busy
// element and other broken invariants are assertions.
// Threads: one; shifts of different elements nest on the call stack.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Unit_MonteCarloPackerElement.h"
#include "Unit_MonteCarloPackerNeighborList.h"
#include "Unit_VoxelVectorHelpers.h"

class TMonteCarloPackerShifter;
class TQGM_PlacedMesh;

class TMonteCarloPackerSlidingManager {
 public:
  static constexpr std::int32_t FullReset = 2147483647;

  // Element: the shifter of the guarded element; not owned.
  TMonteCarloPackerSlidingManager(std::int32_t Axis, TMonteCarloPackerShifter* Element);

  void Reset(std::int32_t Level);
  void BeginSliding(TMonteCarloPackerShifter* Pusher);
  void NextSlideDirection();
  const TVector3i& GetSlideDirection() const { return _slideDirection; }

  std::int32_t Axis() const { return _axis; }
  TMonteCarloPackerShifter* Pusher() const { return _pusher; }
  std::int32_t Level() const { return _level; }
  std::int32_t MaxLevel() const { return _maxLevel; }
  const TVector3i& ForbiddenDirection() const { return _forbiddenDirection; }
  const TVector3i& AlternateDirection() const { return _alternateDirection; }
  const TVector3i& LastCandidate() const { return _lastCandidate; }
  std::int32_t Attempts() const { return _attempts; }
  bool Escalated() const { return _escalated; }
  void SetEscalated(bool Value) { _escalated = Value; }
  bool Exhausted() const { return _exhausted; }

 private:
  void InitSlideDirection();
  void AdjustSlideDirection();
  void ComputeCandidate(TVector3i& C);
  void BlockSideDirections(const TVector3i& C);
  void ApplyCandidate(const TVector3i& C);
  TMonteCarloPackerSlidingManager* PusherManager() const;

  TMonteCarloPackerShifter* _element;
  std::int32_t _axis;
  TMonteCarloPackerShifter* _pusher = nullptr;
  std::int32_t _level = -1;
  std::int32_t _maxLevel = -1;
  TVector3i _forbiddenDirection{0, 0, 0};
  TVector3i _slideDirection{0, 0, 0};
  std::int32_t _attempts = 0;
  TVector3i _lastCandidate{0, 0, 0};
  TVector3i _alternateDirection{0, 0, 0};
  bool _escalated = false;
  bool _exhausted = false;
};

class TMonteCarloPackerMovabilityGuard {
 public:
  explicit TMonteCarloPackerMovabilityGuard(TMonteCarloPackerShifter* Element);

  void Reset();
  void ResetSliding(std::int32_t Level);
  // Records a move of Amount voxels along Axis.
  void Update(std::int32_t Axis, std::int32_t Amount);
  bool IsAllowed(std::int32_t Axis, std::int32_t Amount) const;

  const TVector3i& Direction() const { return _direction; }
  TMonteCarloPackerSlidingManager& SlidingManager(std::int32_t Axis);

 private:
  TVector3i _direction{0, 0, 0};
  std::array<bool, 3> _free{true, true, true};
  std::array<std::unique_ptr<TMonteCarloPackerSlidingManager>, 3> _sliding;
};

// R := V; when R has more than one nonzero component, the components where M
// is not 0 are cleared, unless that leaves R zero (then R stays V).
TVector3i MaskDirection(const TVector3i& V, const TVector3i& M);

class TMonteCarloPackerShifter : public IMonteCarloPackerRasterClient {
 public:
  static constexpr std::int32_t FullReset = 2147483647;

  // Element: the element moved (not owned); none for test doubles.
  explicit TMonteCarloPackerShifter(IMonteCarloPackerMember* Element = nullptr) : _element(Element) {}
  ~TMonteCarloPackerShifter() override = default;

  IMonteCarloPackerMember* Element() const { return _element; }

  std::int32_t ShiftLevel() const { return _shiftLevel; }
  const TVector3i& PendingShift() const { return _pendingShift; }
  bool AttachmentReleased() const { return _attachmentReleased; }
  void ReleaseAttachment() { _attachmentReleased = true; }

  // Moves by up to Requested voxels at Level; Achieved holds what was moved.
  void ShiftVector(TVector3i& Achieved, const TVector3i& Requested, std::int32_t Level);
  std::int32_t ShiftAxis(std::int32_t Axis, std::int32_t Amount, std::int32_t Level);
  // Moves without pushing: the whole Amount when not checked in, stepwise
  // into a free direction, else nothing.
  std::int32_t StepAlong(std::int32_t Axis, std::int32_t Amount);

  bool IsFreeDirection(std::int32_t Axis, std::int32_t Amount);
  bool CanPush(std::int32_t Axis, std::int32_t Amount, std::int32_t Level);
  bool CheckMove(std::int32_t Axis, std::int32_t Amount, std::int32_t Level, const TVector3i& Others,
                 bool UseFailureLevel);
  bool CanYield(std::int32_t Axis, std::int32_t Amount, std::int32_t Level, const TVector3i& Others);
  bool CanMoveAside(std::int32_t Axis, std::int32_t Level, const TVector3i& V);
  TVector3i ReachableShift(const TVector3i& V, std::int32_t Level, bool UseFailureLevel);
  // The axis to move next, weighted by |R|, free directions first; -1 (and
  // no draw) when nothing can move.
  std::int32_t ChooseAxis(const TVector3i& R);

  // The element-driven operations (an element is required).
  // ShiftAxis at the failure level, then a full reset of the shift states.
  std::int32_t ShiftAxisFully(std::int32_t Axis, std::int32_t Amount);
  // Checked in: a level-0 shift; otherwise the voxels move by the request.
  void ShiftVoxels(TVector3i& Achieved, const TVector3i& Steps);
  void MoveBy(const TVector3f& Vector);
  void InitPlacement(float Offset);
  void AlignVoxelsToOrigin();
  bool FitsInRegion();
  TOutbox GetPartOutbox();
  bool FreeContact(std::int32_t Axis, std::int32_t Amount);
  bool FreeVoxel(std::int32_t OwnVoxel, std::int32_t OtherVoxel);
  std::int32_t PushOther(TMonteCarloPackerShifter* Other, std::int32_t Axis, std::int32_t Amount);

  // Raster client: forwarded to the element.
  void GetMemberIndices(std::vector<std::int32_t>& Indices) override;
  bool ContainsIndex(std::int32_t Value) override;
  void JoinWith(std::int32_t Value) override;
  TMonteCarloPackerRaster* GetRaster() override;
  void GetOutboxAt(TOutbox& Box, float Distance) override;

  // Element hooks.
  virtual IMonteCarloPackerMember* GetElementByIndex(std::int32_t Index);
  virtual void ApplyRotationMode();
  virtual void ResetShiftState(std::int32_t Level);
  virtual std::int32_t GetItemCount() { return 1; }
  virtual void MoveVoxelsBy(const TVector3i& Steps);
  virtual void TranslateVoxels(const TVector3f& Vector, bool Silent);
  virtual void TranslateMesh(const TVector3f& Vector, bool Silent);
  virtual void SetPlaced(bool Flag);
  virtual void SetPlacementInitialised(bool Flag);
  virtual TOutbox GetOutbox();
  virtual TQGM_PlacedMesh* GetPlacedMesh() { return nullptr; }
  // Neighbour record I of that direction, none out of range.
  virtual const TNeighbor* GetNeighbour(std::int32_t Axis, std::int32_t Direction, std::int32_t I);

  virtual TMonteCarloPackerMovabilityGuard* GetMovabilityGuard() = 0;
  virtual std::int32_t GetFailedShiftLevel(std::int32_t Axis, std::int32_t Direction) = 0;
  virtual void RaiseFailedShiftLevel(std::int32_t Axis, std::int32_t Direction, std::int32_t Level) = 0;
  virtual void ResetFailedShiftLevels(std::int32_t Level) = 0;
  virtual bool CanMove(std::int32_t Axis, std::int32_t Direction) = 0;
  virtual std::int32_t GetNeighbourCount(std::int32_t Axis, std::int32_t Direction) = 0;
  // The item index of neighbour record I (walls below -9); -1 is invalid.
  virtual std::int32_t GetNeighbourItem(std::int32_t Axis, std::int32_t Direction, std::int32_t I);
  virtual TMonteCarloPackerShifter* GetShifterByIndex(std::int32_t Index);
  // The level of the shift the element takes part in, -1 when none.
  virtual std::int32_t GetShiftInProgress();
  virtual std::int32_t GetFailureLevel();
  virtual bool IsCheckedIn();
  virtual void UpdateNeighbours() = 0;
  virtual bool PrepareStep(std::int32_t Axis, std::int32_t Direction) = 0;
  virtual void CancelStep() = 0;
  virtual void CommitStep() = 0;
  virtual void EnsureCheckedIn() = 0;
  virtual void MoveVoxels(std::int32_t Axis, std::int32_t Steps) = 0;
  // Level > 0: pushes the neighbours in the way along Axis.
  virtual void PushNeighbours(std::int32_t Axis, std::int32_t Amount);
  virtual bool IsCancelled();
  virtual void NotifyChanged();
  // One draw in 0..N-1.
  virtual std::int32_t Random(std::int32_t N);

 protected:
  std::int32_t MoveStepwise(std::int32_t Axis, std::int32_t Amount);
  bool CheckPushChain(std::int32_t Axis, std::int32_t Amount, std::int32_t Level, const TVector3i& Others);
  bool MayPush(std::int32_t Axis);
  void CheckShifters(bool Force);
  IMonteCarloPackerMember& RequireElement() const;

  IMonteCarloPackerMember* _element;

  std::int32_t _shiftLevel = -1;
  TVector3i _pendingShift{0, 0, 0};
  bool _attachmentReleased = false;
};
