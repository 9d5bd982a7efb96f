// TDirectionGuard: what blocks an item along one axis in one direction (-1
// or +1): the contacts in its neighbour list and the highest shift level at
// which a shift that way failed (-1 when none).
// ResetFailedShiftLevel(Level) forgets a failed level below Level (every
// level for FullReset). SetFailedShiftLevel only raises the value; a lower
// level raises EGeneralException "Invalide NewFailedShiftLevel.". A bad
// axis or direction is an assertion.
// Threads: one at a time.
#pragma once

#include <cstdint>

#include "Unit_MonteCarloPackerNeighborList.h"

class TDirectionGuard {
 public:
  static constexpr std::int32_t FullReset = 2147483647;

  TDirectionGuard(std::int32_t Axis, std::int32_t Direction);

  std::int32_t Axis() const { return _axis; }
  std::int32_t Direction() const { return _direction; }
  TNeighborList& Neighbours() { return _neighbours; }
  const TNeighborList& Neighbours() const { return _neighbours; }
  std::int32_t FailedShiftLevel() const { return _failedShiftLevel; }

  void Reset();
  void ResetFailedShiftLevel(std::int32_t Level);
  void SetFailedShiftLevel(std::int32_t NewLevel);

 private:
  std::int32_t _axis;
  std::int32_t _direction;
  TNeighborList _neighbours;
  std::int32_t _failedShiftLevel = -1;
};
