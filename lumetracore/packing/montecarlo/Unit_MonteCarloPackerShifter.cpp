/*
 * Moves elements through the voxel raster and makes room by pushing neighbours or sliding them
 * sideways. ShiftVector runs a shift: it picks an axis, lets PushNeighbours work on the contacts
 * ahead and then steps along. Pushing re-enters ShiftVector on the neighbour, and a contact that
 * stays goes to FreeContact and FreeVoxel, which slide one level lower in directions supplied by a
 * sliding manager per axis. Level 0 moves into free space without pushing, higher levels may push,
 * and -1 means idle. Sliding managers read the pusher's level and pending shift, so both must be
 * set before a push.
 */
#include "Unit_MonteCarloPackerShifter.h"

#include <cstdlib>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_MonteCarloPackerPlatform.h"
#include "Unit_OutboxMinimizer.h"
#include "Unit_QGM_Mesh_Placed.h"
#include "Unit_RandomGenerator.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackerShifter";

std::int32_t Sign(std::int32_t V) { return (V > 0) - (V < 0); }

std::int32_t NonzeroCount(const TVector3i& V) {
  return (V[0] != 0) + (V[1] != 0) + (V[2] != 0);
}

bool IsZero(const TVector3i& V) { return V[0] == 0 && V[1] == 0 && V[2] == 0; }

TVector3i Negated(const TVector3i& V) { return {-V[0], -V[1], -V[2]}; }

}  // namespace

// Drops the components of V that M also uses, but keeps V when it has a single component or when
// nothing would remain. V = (0, 1, -1) with M = (0, 1, 0) gives (0, 0, -1); V = (0, 1, 0) with the
// same M stays as it is.
TVector3i MaskDirection(const TVector3i& V, const TVector3i& M) {
  TVector3i r = V;
  if (NonzeroCount(r) > 1) {
    for (int k = 0; k < 3; ++k)
      if (M[k] != 0) r[k] = 0;
    if (IsZero(r)) r = V;
  }
  return r;
}

// ---- sliding manager ----

TMonteCarloPackerSlidingManager::TMonteCarloPackerSlidingManager(std::int32_t Axis,
                                                                 TMonteCarloPackerShifter* Element)
    : _element(Element), _axis(Axis) {
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  Reset(FullReset);
}

void TMonteCarloPackerSlidingManager::Reset(std::int32_t Level) {
  // A manager that has already worked at this level or above keeps its direction and attempt
  // count, so repeated pushes continue the search instead of starting it again. Escalation
  // survives every reset except FullReset.
  if (Level != FullReset && _maxLevel >= Level) return;
  _pusher = nullptr;
  _level = -1;
  _maxLevel = -1;
  _forbiddenDirection = {0, 0, 0};
  _slideDirection = {0, 0, 0};
  _lastCandidate = {0, 0, 0};
  _alternateDirection = {0, 0, 0};
  _attempts = 0;
  _exhausted = false;
  if (Level == FullReset) _escalated = false;
}

TMonteCarloPackerSlidingManager* TMonteCarloPackerSlidingManager::PusherManager() const {
  if (_pusher == nullptr) return nullptr;
  TMonteCarloPackerMovabilityGuard* guard = _pusher->GetMovabilityGuard();
  return guard != nullptr ? &guard->SlidingManager(_axis) : nullptr;
}

void TMonteCarloPackerSlidingManager::BeginSliding(TMonteCarloPackerShifter* Pusher) {
  LUM_ASSERT(Pusher != nullptr, kModule);
  // Has to come before the assignments below, which it would wipe. A pusher at level 2 with
  // pending shift (3, -5, 0), pushing along axis 0, leads to level 1 and forbidden direction (0,
  // -1, 0).
  Reset(Pusher->ShiftLevel() - 1);
  _level = Pusher->ShiftLevel() - 1;
  _pusher = Pusher;
  VectorSign3i(_forbiddenDirection, Pusher->PendingShift());
  _forbiddenDirection[_axis] = 0;
  _exhausted = false;
  if (_level > _maxLevel) _maxLevel = _level;
  if (IsZero(_slideDirection))
    InitSlideDirection();
  else
    AdjustSlideDirection();
}

// Gives both sideways axes a sign. Where the pusher also wants to travel sideways, the slide goes
// the opposite way; otherwise the element's own guard, then the pusher's slide and finally a
// random draw decide. The alternate is held back for the moment when NextSlideDirection finds no
// side left.
void TMonteCarloPackerSlidingManager::InitSlideDirection() {
  LUM_ASSERT(IsZero(_slideDirection), kModule);
  _alternateDirection = Negated(_forbiddenDirection);
  _slideDirection = _alternateDirection;
  TMonteCarloPackerSlidingManager* pusherManager = PusherManager();
  TMonteCarloPackerMovabilityGuard* ownGuard = _element->GetMovabilityGuard();
  for (std::int32_t k = 0; k < 3; ++k) {
    if (k == _axis) {
      _slideDirection[k] = 0;
      _alternateDirection[k] = 0;
      continue;
    }
    if (_slideDirection[k] == 0) {
      if (ownGuard != nullptr) _slideDirection[k] = ownGuard->Direction()[k];
      if (_slideDirection[k] == 0 && pusherManager != nullptr)
        _slideDirection[k] = pusherManager->GetSlideDirection()[k];
      if (_slideDirection[k] == 0) {
        // Maps a draw of 0 or 1 to -1 or 1. If the drawn sign is blocked, the other one is taken
        // without a check.
        const std::int32_t s = 2 * _element->Random(2) - 1;
        _slideDirection[k] = _element->CheckMove(k, s, _level, {0, 0, 0}, false) ? s : -s;
      }
    }
    if (_alternateDirection[k] == 0) {
      if (pusherManager != nullptr) _alternateDirection[k] = -pusherManager->GetSlideDirection()[k];
      if (_alternateDirection[k] == 0) _alternateDirection[k] = -_slideDirection[k];
    }
  }
}

void TMonteCarloPackerSlidingManager::AdjustSlideDirection() {
  const std::int32_t n = NonzeroCount(_forbiddenDirection);
  if (n > 2) throw EGeneralException("Wrong value of FForbiddenDirection");
  if (n == 2) {
    _slideDirection = Negated(_forbiddenDirection);
    _alternateDirection = _slideDirection;
  } else if (n == 1) {
    const TAxisValue av = SingleAxisOf3i(_forbiddenDirection);
    // The pusher now heads for the side being tried. Forbidden (0, 1, 0), slide (0, 1, -1) and
    // last candidate (0, 1, 0) become slide (0, -1, 1) and last candidate (0, 0, 1).
    if (_attempts > 0 && av.Value * _slideDirection[av.Axis] > 0) {
      _slideDirection = Negated(_slideDirection);
      LUM_ASSERT(NonzeroCount(_lastCandidate) == 1, kModule);
      _lastCandidate = MaskDirection(_slideDirection, _lastCandidate);
    }
    _slideDirection[av.Axis] = -av.Value;
    _alternateDirection[av.Axis] = -av.Value;
  }
}

void TMonteCarloPackerSlidingManager::NextSlideDirection() {
  // The search starts from the reverse of the slide that failed. Failed levels are raised before
  // CanMoveAside is asked, so its answer already leaves out the directions given up. With no side
  // left the manager counts as exhausted, which makes FreeVoxel disregard recorded failures; an
  // element that is its own pusher and has not escalated restarts its attempt count instead.
  TVector3i c = Negated(_slideDirection);
  if (NonzeroCount(_forbiddenDirection) < 2) ComputeCandidate(c);
  BlockSideDirections(c);
  ++_attempts;
  if (_element->CanMoveAside(_axis, _level, _forbiddenDirection)) {
    ApplyCandidate(c);
    _lastCandidate = c;
  } else {
    ApplyCandidate(_alternateDirection);
    if (_element == _pusher && !_escalated)
      _attempts = 0;
    else
      _exhausted = true;
  }
}

// Narrows the reversed slide to one component. Masking with the last candidate makes the tries
// alternate between the two sideways axes, and masking with the forbidden direction avoids
// reversing the side that the pusher has fixed, as long as another component is left.
void TMonteCarloPackerSlidingManager::ComputeCandidate(TVector3i& C) {
  C = MaskDirection(C, _lastCandidate);
  C = MaskDirection(C, _forbiddenDirection);
  const TVector3i r = _element->ReachableShift(C, _level, false);
  if (NonzeroCount(r) == 1) {
    C = r;
    return;
  }
  const TVector3i r2 = _element->ReachableShift(C, 0, true);
  C = MaskDirection(C, r2);
  if (NonzeroCount(C) > 1) {
    std::int32_t k = 0;
    // The draw repeats until it hits a nonzero component, which ends because more than one exists
    // here; the component it hits is dropped.
    do k = _element->Random(3);
    while (C[k] == 0);
    C[k] = 0;
  }
}

void TMonteCarloPackerSlidingManager::BlockSideDirections(const TVector3i& C) {
  // With a one-axis candidate the first failure blocks nothing. Slide (0, 1, 1) with candidate (0,
  // -1, 0) turns to (0, -1, 1); if the next candidate is (0, 0, -1), direction +1 of axis 2 has
  // been tried with both signs of axis 1 and is blocked. A two-axis candidate blocks both
  // directions at once.
  if (_attempts + NonzeroCount(C) < 2) return;
  for (std::int32_t k = 0; k < 3; ++k) {
    if (k == _axis || C[k] == 0) continue;
    if (_element->GetFailedShiftLevel(k, -C[k]) < _level) _element->RaiseFailedShiftLevel(k, -C[k], _level);
  }
}

void TMonteCarloPackerSlidingManager::ApplyCandidate(const TVector3i& C) {
  for (std::int32_t k = 0; k < 3; ++k)
    if (C[k] != 0) _slideDirection[k] = Sign(C[k]);
}

// ---- movability guard ----

TMonteCarloPackerMovabilityGuard::TMonteCarloPackerMovabilityGuard(TMonteCarloPackerShifter* Element) {
  Reset();
  for (std::int32_t a = 0; a < 3; ++a) _sliding[a] = std::make_unique<TMonteCarloPackerSlidingManager>(a, Element);
}

// Frees the three axes again but leaves the sliding managers to ResetSliding, so their levels and
// escalation are untouched here.
void TMonteCarloPackerMovabilityGuard::Reset() {
  _direction = {0, 0, 0};
  _free = {true, true, true};
}

void TMonteCarloPackerMovabilityGuard::ResetSliding(std::int32_t Level) {
  for (auto& m : _sliding) m->Reset(Level);
}

void TMonteCarloPackerMovabilityGuard::Update(std::int32_t Axis, std::int32_t Amount) {
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  if (!_free[Axis] || Amount == 0) return;
  if (_direction[Axis] == 0) {
    _direction[Axis] = Sign(Amount);
  } else if (Sign(_direction[Axis]) != Sign(Amount)) {
    // An axis may reverse once: +3 sets the direction to 1, a later -2 flips it to -1 and ends the
    // free state, and from then on IsAllowed accepts just negative amounts until Reset. This
    // bounds how often an element can swing back and forth.
    _direction[Axis] = -_direction[Axis];
    _free[Axis] = false;
  }
}

bool TMonteCarloPackerMovabilityGuard::IsAllowed(std::int32_t Axis, std::int32_t Amount) const {
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  return (_free[Axis] && Amount != 0) || _direction[Axis] * Sign(Amount) >= 1;
}

TMonteCarloPackerSlidingManager& TMonteCarloPackerMovabilityGuard::SlidingManager(std::int32_t Axis) {
  LUM_ASSERT(Axis >= 0 && Axis < 3, kModule);
  return *_sliding[Axis];
}

// ---- shifter ----

std::int32_t TMonteCarloPackerShifter::Random(std::int32_t N) {
  return N < 1 ? 0 : static_cast<std::int32_t>(RandomBelow(static_cast<std::uint32_t>(N)));
}

bool TMonteCarloPackerShifter::IsFreeDirection(std::int32_t Axis, std::int32_t Amount) {
  return CanMove(Axis, Amount) && GetNeighbourCount(Axis, Amount) == 0;
}

bool TMonteCarloPackerShifter::CanPush(std::int32_t Axis, std::int32_t Amount, std::int32_t Level) {
  return CanMove(Axis, Amount) && GetFailedShiftLevel(Axis, Amount) < Level;
}

bool TMonteCarloPackerShifter::CheckMove(std::int32_t Axis, std::int32_t Amount, std::int32_t Level,
                                         const TVector3i& Others, bool UseFailureLevel) {
  const std::int32_t s = GetShiftInProgress();
  if (Level != s && s != -1) return false;
  // Below the failure level the flag leaves recorded failures out of account, so a direction that
  // failed earlier can be tried again. Whether the element can move that way at all is still
  // asked.
  const bool e = (UseFailureLevel && Level < GetFailureLevel()) ? CanMove(Axis, Amount)
                                                                 : CanPush(Axis, Amount, Level);
  if (!e) return false;
  if (Level == 0) return IsFreeDirection(Axis, Amount);
  if (Level < 0) return false;
  return CheckPushChain(Axis, Amount, Level, Others);
}

bool TMonteCarloPackerShifter::CheckPushChain(std::int32_t Axis, std::int32_t Amount, std::int32_t Level,
                                              const TVector3i& Others) {
  const std::int32_t failureLevel = GetFailureLevel();
  // At the failure level the neighbours are not asked; what counts is whether this element itself
  // can move sideways one level lower.
  if (Level == failureLevel) return CanMoveAside(Axis, failureLevel - 1, {0, 0, 0});
  // Taking part in the check for its length, so the recursion does not
  // come back to this element.
  const std::int32_t savedLevel = _shiftLevel;
  _shiftLevel = Level;
  bool ok = true;
  try {
    const std::int32_t count = GetNeighbourCount(Axis, Amount);
    for (std::int32_t i = 0; i < count && ok; ++i) {
      const std::int32_t n = GetNeighbourItem(Axis, Amount, i);
      if (n == -1) throw EGeneralException("Invalid item ID.");
      // Ids below -1 name no element that could give way, so a single such contact ends the check
      // with a refusal.
      if (n < -1) {
        ok = false;
      } else {
        TMonteCarloPackerShifter* other = GetShifterByIndex(n);
        LUM_ASSERT(other != nullptr, kModule);
        ok = other->CanYield(Axis, Amount, Level, Negated(Others));
      }
    }
  } catch (...) {
    _shiftLevel = savedLevel;
    throw;
  }
  _shiftLevel = savedLevel;
  return ok;
}

bool TMonteCarloPackerShifter::CanYield(std::int32_t Axis, std::int32_t Amount, std::int32_t Level,
                                        const TVector3i& Others) {
  const std::int32_t s = GetShiftInProgress();
  // A busy element answers by comparing levels and does not ask its own neighbours, which ends the
  // recursion when a chain of contacts leads back to an element already in it.
  if (s != -1) return Level == s;
  if (CheckMove(Axis, Amount, Level, Others, true)) return true;
  return Level > 1 && CanMoveAside(Axis, Level - 1, Others);
}

// If V has components beside Axis, the opposite of each must be pushable; if not, one pushable
// sideways direction is enough. For Axis 0, V = (4, 1, 0) requires direction -1 on axis 1, while V
// = (4, 0, 0) accepts either direction of axis 1 or axis 2.
bool TMonteCarloPackerShifter::CanMoveAside(std::int32_t Axis, std::int32_t Level, const TVector3i& V) {
  TVector3i d{0, 0, 0};
  VectorSign3i(d, V);
  d[Axis] = 0;
  if (!IsZero(d)) {
    for (std::int32_t k = 0; k < 3; ++k)
      if (d[k] != 0 && !CanPush(k, -d[k], Level)) return false;
    return true;
  }
  for (std::int32_t k = 0; k < 3; ++k)
    if (k != Axis && (CanPush(k, +1, Level) || CanPush(k, -1, Level))) return true;
  return false;
}

TVector3i TMonteCarloPackerShifter::ReachableShift(const TVector3i& V, std::int32_t Level, bool UseFailureLevel) {
  TVector3i r{0, 0, 0};
  for (std::int32_t k = 0; k < 3; ++k) {
    // The other components are passed on negated, and CheckPushChain negates them once more. For V
    // = (2, 1, 0) and k = 0, o is (0, -1, 0) and the neighbour receives (0, 1, 0), so its way
    // aside is direction -1 on axis 1, against this element's own sideways movement.
    TVector3i o = Negated(V);
    o[k] = 0;
    // A component is kept whole or set to zero. A kept one means that the move can be attempted,
    // not that the full distance is free.
    r[k] = (V[k] == 0 || CheckMove(k, V[k], Level, o, UseFailureLevel)) ? V[k] : 0;
  }
  return r;
}

std::int32_t TMonteCarloPackerShifter::ChooseAxis(const TVector3i& R) {
  // Distances serve as weights, and free directions go first. With axes 0 and 1 free, R = (3, 1,
  // 0) gives weights 3 and 1: draws 0 to 2 choose axis 0 and draw 3 chooses axis 1. Widening comes
  // before the absolute value because the smallest Int32 has no positive counterpart in 32 bits.
  std::int64_t w[3] = {0, 0, 0};
  std::int64_t total = 0;
  for (std::int32_t k = 0; k < 3; ++k) {
    if (R[k] != 0 && IsFreeDirection(k, R[k])) w[k] = std::llabs(static_cast<std::int64_t>(R[k]));
    total += w[k];
  }
  // No requested direction is free, so they all compete by distance and PushNeighbours has to
  // clear the one chosen.
  if (total == 0) {
    for (std::int32_t k = 0; k < 3; ++k) {
      w[k] = std::llabs(static_cast<std::int64_t>(R[k]));
      total += w[k];
    }
  }
  if (total == 0) return -1;
  // Requests beyond the Int32 range of one draw are drawn as a fraction.
  const std::int64_t r = total > 2147483647 ? static_cast<std::int64_t>(RandomSingle() * static_cast<double>(total))
                                            : Random(static_cast<std::int32_t>(total));
  if (r < w[0]) return 0;
  if (r < w[0] + w[1]) return 1;
  return 2;
}

void TMonteCarloPackerShifter::ShiftVector(TVector3i& Achieved, const TVector3i& Requested, std::int32_t Level) {
  LUM_ASSERT(Level >= 0, kModule);
  LUM_ASSERT(_shiftLevel == -1, kModule);
  const std::int32_t inProgress = GetShiftInProgress();
  LUM_ASSERT(inProgress == -1 || inProgress == Level, kModule);
  _shiftLevel = Level;
  Achieved = {0, 0, 0};
  // Set before anything is pushed, because BeginSliding derives a neighbour's forbidden direction
  // from it. Components that cannot move are cleared next; left in, they would forbid sides this
  // element is not going to use.
  _pendingShift = Requested;
  for (std::int32_t k = 0; k < 3; ++k)
    if (_pendingShift[k] != 0 && !CanMove(k, _pendingShift[k])) _pendingShift[k] = 0;
  TVector3i remaining = ReachableShift(_pendingShift, Level, true);
  while (!IsZero(remaining) && !IsCancelled()) {
    const std::int32_t a = ChooseAxis(remaining);
    LUM_ASSERT(a >= 0, kModule);
    if (Level > 0) PushNeighbours(a, remaining[a]);
    std::int32_t m = 0;
    bool last = false;
    if (_element == nullptr || !_element->IsInTransientGroup()) {
      m = StepAlong(a, remaining[a]);
    } else {
      // Moving together with the elements it joined for this shift.
      if (!_element->OwnsTransientGroup()) break;
      m = _element->GetShifter()->ShiftAxis(a, remaining[a], Level);
      if (_element->IsTransientRoot() && !_element->IsTransientGroup())
        _element->DissolveTransientGroup();
      else
        last = true;
    }
    Achieved[a] += m;
    _pendingShift[a] -= m;
    const TVector3i before = remaining;
    // Worked out anew because pushes and steps change contacts and recorded failures. Just the
    // undone rest is tested: with 4 requested and 3 moved, 1 is still pending.
    remaining = ReachableShift(_pendingShift, Level, true);
    NotifyChanged();
    // A pass that moved nothing and changed nothing would repeat forever.
    if (m == 0 && VectorEqual3i(before, remaining)) break;
    if (last) break;
  }
  _shiftLevel = -1;
  _pendingShift = {0, 0, 0};
  _attachmentReleased = false;
}

std::int32_t TMonteCarloPackerShifter::ShiftAxis(std::int32_t Axis, std::int32_t Amount, std::int32_t Level) {
  TVector3i requested{0, 0, 0};
  AxisVector3i(requested, Axis, Amount);
  TVector3i achieved{0, 0, 0};
  ShiftVector(achieved, requested, Level);
  return achieved[Axis];
}

std::int32_t TMonteCarloPackerShifter::StepAlong(std::int32_t Axis, std::int32_t Amount) {
  // An element that is not checked in has no raster contacts to respect, so the full amount moves
  // at once.
  if (!IsCheckedIn()) {
    MoveVoxels(Axis, Amount);
    return Amount;
  }
  // PushNeighbours may return with the contact still in place; the 0 then tells ShiftVector that
  // this pass moved nothing.
  if (!IsFreeDirection(Axis, Amount)) return 0;
  CheckShifters(false);
  const std::int32_t moved = MoveStepwise(Axis, Amount);
  UpdateNeighbours();
  CheckShifters(false);
  return moved;
}

std::int32_t TMonteCarloPackerShifter::MoveStepwise(std::int32_t Axis, std::int32_t Amount) {
  LUM_ASSERT(IsCheckedIn(), kModule);
  const std::int32_t s = Sign(Amount);
  std::int32_t moved = 0;
  // The raster is stepped one voxel at a time until the amount is used up or a step is refused,
  // and the voxels follow once with the total. For Amount = -3 with the third step refused, moved
  // is -2.
  while (Amount != 0 && PrepareStep(Axis, s)) {
    CommitStep();
    Amount -= s;
    moved += s;
  }
  EnsureCheckedIn();
  if (moved != 0) MoveVoxels(Axis, moved);
  return moved;
}

// ---- element-driven operations ----

IMonteCarloPackerMember& TMonteCarloPackerShifter::RequireElement() const {
  LUM_ASSERT(_element != nullptr, kModule);
  return *_element;
}

void TMonteCarloPackerShifter::GetMemberIndices(std::vector<std::int32_t>& Indices) {
  RequireElement().GetMemberIndices(Indices);
}

bool TMonteCarloPackerShifter::ContainsIndex(std::int32_t Value) { return RequireElement().ContainsIndex(Value); }

void TMonteCarloPackerShifter::JoinWith(std::int32_t Value) { RequireElement().JoinWith(Value); }

TMonteCarloPackerRaster* TMonteCarloPackerShifter::GetRaster() { return RequireElement().GetRaster(); }

void TMonteCarloPackerShifter::GetOutboxAt(TOutbox& Box, float Distance) {
  Box = RequireElement().GetOutboxAt(Distance);
}

IMonteCarloPackerMember* TMonteCarloPackerShifter::GetElementByIndex(std::int32_t Index) {
  TMonteCarloPackerPlatform* platform = RequireElement().GetPlatform();
  LUM_ASSERT(platform != nullptr, kModule);
  auto* element = dynamic_cast<IMonteCarloPackerMember*>(platform->GetItem(Index));
  LUM_ASSERT(element != nullptr, kModule);
  return element;
}

TMonteCarloPackerShifter* TMonteCarloPackerShifter::GetShifterByIndex(std::int32_t Index) {
  return GetElementByIndex(Index)->GetShifter();
}

// The element's answer takes precedence over _shiftLevel, so a level can be reported here while
// this shifter itself is idle. ShiftVector accepts that if the level equals its own.
std::int32_t TMonteCarloPackerShifter::GetShiftInProgress() {
  return _element != nullptr ? _element->GetShiftInProgress() : _shiftLevel;
}

std::int32_t TMonteCarloPackerShifter::GetFailureLevel() {
  IMonteCarloPackerPlatform* platform = RequireElement().GetPlatformInterface();
  // Without a platform interface the level is 2, the lowest at which PushNeighbours tries to slide
  // a contact away.
  return platform != nullptr ? platform->GetFailureLevel() : 2;
}

bool TMonteCarloPackerShifter::IsCheckedIn() { return RequireElement().IsCheckedIn(); }

bool TMonteCarloPackerShifter::IsCancelled() {
  TMonteCarloPackerPlatform* platform = _element != nullptr ? _element->GetPlatform() : nullptr;
  return platform != nullptr && platform->IsCancelled();
}

void TMonteCarloPackerShifter::NotifyChanged() {
  TMonteCarloPackerPlatform* platform = _element != nullptr ? _element->GetPlatform() : nullptr;
  if (platform != nullptr) platform->NotifyChanged();
}

void TMonteCarloPackerShifter::CheckShifters(bool Force) {
  IMonteCarloPackerPlatform* platform = _element != nullptr ? _element->GetPlatformInterface() : nullptr;
  if (platform != nullptr && (Force || platform->GetCheckNeighbours())) platform->CheckAllNeighbours();
}

void TMonteCarloPackerShifter::ResetShiftState(std::int32_t Level) {
  IMonteCarloPackerPlatform* platform = RequireElement().GetPlatformInterface();
  if (platform != nullptr) platform->ResetAllShifters(Level);
}

// Null means that there is no record. PushNeighbours takes it as a vanished contact when it reads
// again after a push, while GetNeighbourItem asserts on it.
const TNeighbor* TMonteCarloPackerShifter::GetNeighbour(std::int32_t, std::int32_t, std::int32_t) { return nullptr; }

std::int32_t TMonteCarloPackerShifter::GetNeighbourItem(std::int32_t Axis, std::int32_t Direction, std::int32_t I) {
  const TNeighbor* r = GetNeighbour(Axis, Direction, I);
  LUM_ASSERT(r != nullptr, kModule);
  return r->FItemId;
}

// These three defaults just assert, so a shifter that reaches them through ShiftVoxels, MoveBy or
// InitPlacement needs its own versions.
void TMonteCarloPackerShifter::MoveVoxelsBy(const TVector3i&) { LUM_ASSERT(false, kModule); }
void TMonteCarloPackerShifter::TranslateVoxels(const TVector3f&, bool) { LUM_ASSERT(false, kModule); }
void TMonteCarloPackerShifter::TranslateMesh(const TVector3f&, bool) { LUM_ASSERT(false, kModule); }
void TMonteCarloPackerShifter::SetPlaced(bool) {}
void TMonteCarloPackerShifter::SetPlacementInitialised(bool) {}
TOutbox TMonteCarloPackerShifter::GetOutbox() { return TOutbox{{0, 0, 0, 1}, {0, 0, 0, 1}}; }

std::int32_t TMonteCarloPackerShifter::ShiftAxisFully(std::int32_t Axis, std::int32_t Amount) {
  const std::int32_t r = ShiftAxis(Axis, Amount, GetFailureLevel());
  // The shift leaves failed levels and slide directions behind that would steer the next one. A
  // full reset is requested because lower levels keep the escalation.
  ResetShiftState(FullReset);
  return r;
}

void TMonteCarloPackerShifter::ShiftVoxels(TVector3i& Achieved, const TVector3i& Steps) {
  LUM_ASSERT(RequireElement().IsVoxelised(), kModule);
  // A checked-in element shifts at level 0, so no neighbour is pushed and Achieved can fall short
  // of Steps. Otherwise the steps are carried out in full.
  if (_element->IsCheckedIn()) {
    ShiftVector(Achieved, Steps, 0);
  } else {
    MoveVoxelsBy(Steps);
    Achieved = Steps;
  }
}

void TMonteCarloPackerShifter::MoveBy(const TVector3f& Vector) {
  if (RequireElement().IsVoxelised())
    TranslateVoxels(Vector, false);
  else
    TranslateMesh(Vector, false);
}

TOutbox TMonteCarloPackerShifter::GetPartOutbox() { return RequireElement().GetPartOutbox(); }

bool TMonteCarloPackerShifter::FitsInRegion() {
  const TOutbox box = GetOutbox();
  const TOutbox region = RequireElement().GetPlatformInterface()->GetPackingRegion();
  // Compares extents, not positions, so an element lying outside the region can still fit; equal
  // extents pass.
  for (int k = 0; k < 3; ++k)
    if (box.Upper[k] - box.Lower[k] > region.Upper[k] - region.Lower[k]) return false;
  return true;
}

void TMonteCarloPackerShifter::AlignVoxelsToOrigin() {
  const TOutbox box = RequireElement().GetVoxelOutbox();
  TranslateVoxels({-box.Lower[0], -box.Lower[1], -box.Lower[2]}, true);
}

void TMonteCarloPackerShifter::ApplyRotationMode() {
  const std::int32_t mode = RequireElement().GetRotationMode();
  if (mode == proForbidden) return;
  const TOutbox region = _element->GetPlatformInterface()->GetPackingRegion();
  TQGM_PlacedMesh* mesh = GetPlacedMesh();
  if (mode == proArbitrary) {
    if (mesh != nullptr)
      TOutboxMinimizer::MinimizeOutboxInBin(*mesh, {region.Upper[0] - region.Lower[0], region.Upper[1] - region.Lower[1],
                                                    region.Upper[2] - region.Lower[2]});
  } else if (mode == proZAxis) {
    // Turning about the z axis leaves the height alone, so the footprint is all that is handed
    // over.
    const float xy[2] = {region.Upper[0] - region.Lower[0], region.Upper[1] - region.Lower[1]};
    if (mesh != nullptr) TOutboxMinimizer::MinimizeOutboxInFootprint(*mesh, xy);
  } else {
    throw EGeneralException("Invalid item rotation mode.");
  }
  NotifyChanged();
}

void TMonteCarloPackerShifter::InitPlacement(float Offset) {
  IMonteCarloPackerMember& e = RequireElement();
  const bool kept = e.IsKeptOrFixed();
  // Elements that keep their place are placed already; the others are
  // placed by the initial placement.
  if (!kept) {
    // Rotation comes first because the fit test has to measure the box that the rotation leaves.
    ApplyRotationMode();
    if (!FitsInRegion()) e.SetState(psNotPackable);
  } else {
    SetPlaced(true);
  }
  if (e.IsActive()) {
    if (!kept) {
      // Twice: the second pass takes up the rounding of the first.
      for (int pass = 0; pass < 2; ++pass) {
        const TOutbox box = e.GetPartOutbox();
        TranslateMesh({Offset - box.Lower[0], Offset - box.Lower[1], Offset - box.Lower[2]}, true);
      }
    } else if (!e.IsFixed()) {
      // Unlike the alignment above, this shift does not depend on the element's box: it is half
      // the distance minus the region offset on each axis. Fixed elements are not moved at all.
      const TVector3f o = e.GetPlatformInterface()->GetRegionOffset();
      const float h = e.GetHalfDistance();
      TranslateMesh({h - o[0], h - o[1], h - o[2]}, true);
    }
  }
  SetPlacementInitialised(true);
  NotifyChanged();
}

bool TMonteCarloPackerShifter::MayPush(std::int32_t Axis) {
  // Below the failure level pushing is open. At that level contacts are to be slid away first, and
  // pushing is allowed once FreeContact has escalated this axis.
  if (_shiftLevel != GetFailureLevel()) return true;
  return GetMovabilityGuard()->SlidingManager(Axis).Escalated();
}

std::int32_t TMonteCarloPackerShifter::PushOther(TMonteCarloPackerShifter* Other, std::int32_t Axis,
                                                 std::int32_t Amount) {
  LUM_ASSERT(Other != nullptr, kModule);
  const std::int32_t level = _shiftLevel;
  std::int32_t a = Amount;
  if (level > 1) {
    Other->GetMovabilityGuard()->SlidingManager(Axis).BeginSliding(this);
    // Above level 1 a single step is pushed first, and the rest follows at level 0, into free
    // space alone. For Amount = 5 at level 2, one step gained and two more found free return 3.
    a = Sign(Amount);
  }
  std::int32_t m = Other->ShiftAxis(Axis, a, level);
  if (m != 0 && level > 1) m += Other->ShiftAxis(Axis, Amount - m, 0);
  return m;
}

namespace {

std::int32_t FirstMemberIndex(IMonteCarloPackerMember* E) {
  std::vector<std::int32_t> indices;
  E->GetMemberIndices(indices);
  return indices.empty() ? -1 : indices.front();
}

}  // namespace

void TMonteCarloPackerShifter::PushNeighbours(std::int32_t Axis, std::int32_t Amount) {
  IMonteCarloPackerMember& self = RequireElement();
  const std::int32_t failureLevel = GetFailureLevel();
  constexpr std::int32_t kNoRecord = -1000;
  // Contacts are handled one at a time, since each push can change which record comes first. The
  // loop ends when nothing is left ahead, when the contact cannot be cleared at this level or when
  // the neighbour joins the shift; StepAlong then finds out whether the way is free.
  for (;;) {
    if (GetNeighbourCount(Axis, Amount) < 1 || IsCancelled()) return;
    const TNeighbor* first = GetNeighbour(Axis, Amount, 0);
    LUM_ASSERT(first != nullptr, kModule);
    // Records move as elements shift: keep the item id, not the record.
    std::int32_t r = first->FItemId;
    if (r < -9) {
      // With the failure recorded at this level, CanPush refuses the direction at each level up to
      // it, so ReachableShift can drop it.
      if (_shiftLevel == failureLevel) RaiseFailedShiftLevel(Axis, Amount, failureLevel);
      return;
    }
    if (r < 0) throw EGeneralException("Wrong hit item ID");
    const std::int32_t id = r;
    IMonteCarloPackerMember* e = GetElementByIndex(id);
    LUM_ASSERT(FirstMemberIndex(e) == id, kModule);
    std::int32_t l = e->GetShiftInProgress();
    // The neighbour is busy with a shift of a higher level and must not be disturbed by this one.
    if (_shiftLevel < l) return;
    if (l != -1 && l != _shiftLevel) throw EGeneralException("Wrong shift level of the hit item");
    auto reread = [&]() {
      const TNeighbor* n = GetNeighbour(Axis, Amount, 0);
      r = n != nullptr ? n->FItemId : kNoRecord;
      l = e->GetShiftInProgress();
      if (l != -1 && l != _shiftLevel) throw EGeneralException("Wrong shift level of the hit item");
    };
    if (MayPush(Axis)) {
      if (l == _shiftLevel) {
        // Already part of this shift: move on together.
        if (!e->IsInTransientGroup()) e->MakeTransientGroup();
        self.JoinWith(id);
        return;
      }
      PushOther(e->GetShifter(), Axis, Amount);
      reread();
    }
    // The same neighbour is still first in the way: the push gained too little or was not allowed.
    // If a different contact or none is found, the loop starts over.
    if (r != kNoRecord && FirstMemberIndex(e) == r) {
      if (e->IsInTransientGroup() && l == _shiftLevel) {
        self.JoinWith(r);
        return;
      }
      if (_shiftLevel < 2) return;
      if (!FreeContact(Axis, Amount)) {
        // The failed slide may still have changed the surroundings, so below the failure level one
        // more push is tried. At the failure level the method gives up.
        if (_shiftLevel < failureLevel) {
          PushOther(e->GetShifter(), Axis, Amount);
          reread();
        }
        if (r != kNoRecord && FirstMemberIndex(e) == r) {
          if (e->IsInTransientGroup() && l == _shiftLevel) self.JoinWith(r);
          return;
        }
      }
    }
    NotifyChanged();
  }
}

bool TMonteCarloPackerShifter::FreeContact(std::int32_t Axis, std::int32_t Amount) {
  IMonteCarloPackerMember& self = RequireElement();
  const std::int32_t failureLevel = GetFailureLevel();
  const TNeighbor* r = GetNeighbour(Axis, Amount, 0);
  LUM_ASSERT(r != nullptr, kModule);
  const TNeighbor record = *r;
  LUM_ASSERT(self.ContainsIndex(record.FHostItemId), kModule);
  LUM_ASSERT(record.FItemId >= 0 && !self.ContainsIndex(record.FItemId), kModule);
  TMonteCarloPackerSlidingManager& own = GetMovabilityGuard()->SlidingManager(Axis);
  // At the failure level this element acts as its own pusher. Its manager then slides one level
  // lower and takes the forbidden sides from its own pending shift, so this has to run before that
  // shift is cleared further down.
  if (_shiftLevel == failureLevel) own.BeginSliding(this);
  TMonteCarloPackerShifter* t = GetShifterByIndex(record.FItemId);
  t->GetMovabilityGuard()->SlidingManager(Axis).BeginSliding(this);
  bool ok = t->FreeVoxel(record.FHitVoxelIndex, record.FHostVoxelIndex);
  if (!ok) {
    const TNeighbor* first = GetNeighbour(Axis, Amount, 0);
    // The neighbour can be gone although its slide was reported as failed. A changed first contact
    // counts as success, and PushNeighbours then looks at the new one.
    if (first == nullptr || first->FItemId != record.FItemId) {
      ok = true;
    } else if (_shiftLevel == failureLevel) {
      const TNeighbor now = *first;
      const TVector3i pending = _pendingShift;
      const std::int32_t level = _shiftLevel;
      // FreeVoxel runs ShiftVector on this same element, which asserts that the shifter is idle.
      // Level and pending shift are put back on both ways out because the outer shift goes on with
      // them.
      _pendingShift = {0, 0, 0};
      _shiftLevel = -1;
      bool c = false;
      try {
        ok = FreeVoxel(now.FHostVoxelIndex, now.FHitVoxelIndex);
        c = CanMoveAside(Axis, failureLevel - 1, {0, 0, 0});
      } catch (...) {
        _shiftLevel = level;
        _pendingShift = pending;
        throw;
      }
      _shiftLevel = level;
      _pendingShift = pending;
      // No side is left for this element. The recorded failures are reset and the axis is
      // escalated, so MayPush lets it push at the failure level from now on. The flag is set after
      // the resets and also keeps this step from being repeated.
      if (!c && !own.Escalated()) {
        ResetShiftState(failureLevel);
        ResetFailedShiftLevels(failureLevel);
        GetMovabilityGuard()->Reset();
        own.SetEscalated(true);
        LUM_ASSERT(CanMoveAside(Axis, failureLevel - 1, {0, 0, 0}), kModule);
      }
    }
  }
  return ok;
}

bool TMonteCarloPackerShifter::FreeVoxel(std::int32_t OwnVoxel, std::int32_t OtherVoxel) {
  IMonteCarloPackerMember& self = RequireElement();
  TMonteCarloPackerRaster* raster = self.GetRaster();
  LUM_ASSERT(raster != nullptr, kModule);
  const std::int32_t count = raster->GetVoxelCount();
  LUM_ASSERT(OwnVoxel >= 0 && OwnVoxel < count && OtherVoxel >= 0 && OtherVoxel < count, kModule);
  const std::int32_t otherId = raster->GetCell(OtherVoxel);
  LUM_ASSERT(self.ContainsIndex(raster->GetCell(OwnVoxel)) && raster->GetCell(OwnVoxel) >= 0, kModule);
  LUM_ASSERT(otherId >= 0 && !self.ContainsIndex(otherId), kModule);
  TMonteCarloPackerShifter* t = GetShifterByIndex(otherId);
  TVoxelFreeingCalculator c(this, t, OwnVoxel, OtherVoxel);
  const std::int32_t x = c.ContactAxis().Axis;
  // BeginSliding must have run on this manager for the contact axis. Without it the level is -1,
  // at which CheckMove refuses each direction and nothing slides.
  TMonteCarloPackerSlidingManager& sm = GetMovabilityGuard()->SlidingManager(x);
  // The pusher's pending shift can change while elements slide, so the sides to avoid are taken
  // from its value at the start.
  const TVector3i saved = sm.Pusher() != nullptr ? sm.Pusher()->PendingShift() : TVector3i{0, 0, 0};
  bool result = false;
  // Every failed slide raises a failed level or exhausts the manager; the
  // cap only guards against a cycle of slide directions.
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (IsCancelled()) return result;
    const TVector3i d = sm.GetSlideDirection();
    while (!IsCancelled()) {
      const TVector3i reach = ReachableShift(d, sm.Level(), sm.Exhausted());
      if (IsZero(reach)) break;
      // The steps needed are worked out again each round, so a slide that got part of the way
      // continues from there. A round that achieves nothing ends this direction.
      const TVector3i s = c.Calculate(reach);
      TVector3i got{0, 0, 0};
      ShiftVector(got, s, sm.Level());
      if (VectorEqual3i(got, s)) {
        result = true;
        break;
      }
      if (IsZero(got)) break;
    }
    if (!result) {
      // An incomplete slide may still have taken the own voxel out of the contact cell. A cell
      // that is empty (-1) or held by another element therefore counts as freed.
      const std::int32_t cell = raster->GetCell(OwnVoxel);
      result = cell == -1 || !self.ContainsIndex(cell);
    }
    if (result || IsCancelled()) return result;
    // With no sideways direction left at this level a further attempt cannot help. Otherwise the
    // manager moves on to another side and the loop tries again.
    if (!CanMoveAside(x, sm.Level(), saved)) return false;
    sm.NextSlideDirection();
  }
  return result;
}
