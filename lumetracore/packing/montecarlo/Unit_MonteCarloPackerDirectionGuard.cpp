/*
 * Tracks how far shifting along one axis direction has failed; the level rises through
 * SetFailedShiftLevel and returns to -1 only through the resets.
 */
#include "Unit_MonteCarloPackerDirectionGuard.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

TDirectionGuard::TDirectionGuard(std::int32_t Axis, std::int32_t Direction) : _axis(Axis), _direction(Direction) {
  LUM_ASSERT(Axis >= 0 && Axis < 3, "Unit_MonteCarloPackerDirectionGuard");
  LUM_ASSERT(Direction == -1 || Direction == 1, "Unit_MonteCarloPackerDirectionGuard");
}

void TDirectionGuard::Reset() {
  ResetFailedShiftLevel(FullReset);
  _neighbours.Clear();
}

void TDirectionGuard::ResetFailedShiftLevel(std::int32_t Level) {
  // With a failed level of 3, a reset at level 3 keeps it and one at level 4 forgets it.
  if (Level != FullReset && _failedShiftLevel >= Level) return;
  _failedShiftLevel = -1;
}

void TDirectionGuard::SetFailedShiftLevel(std::int32_t NewLevel) {
  if (NewLevel < _failedShiftLevel) throw EGeneralException("Invalide NewFailedShiftLevel.");
  _failedShiftLevel = NewLevel;
}
