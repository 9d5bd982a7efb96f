/*
 * Moves the members of a group together by passing shifter calls on to each member's own shifter,
 * fetched from the group in member order. A step is all or nothing: PrepareStep must succeed for
 * the whole group before CommitStep makes sense. For turning, GetPlacedMesh builds one mesh of all
 * members, and ApplyRotationMode hands the matrix of that mesh to each member's mesh and drops the
 * combined one.
 */
#include "Unit_MonteCarloPackerGroupShifter.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_MonteCarloPackerGroup.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackerGroupShifter";

}  // namespace

TMonteCarloPackerGroupShifter::TMonteCarloPackerGroupShifter(TMonteCarloPackerGroup* Group)
    : TMonteCarloPackerShifter(Group), _group(Group) {
  LUM_ASSERT(Group != nullptr, kModule);
}

TMonteCarloPackerGroupShifter::~TMonteCarloPackerGroupShifter() {
  // The placed mesh was created from a raw pointer to the base mesh, so it goes first.
  _combinedMesh.reset();
  _combinedBase.reset();
}

// A nested group contributes its own group shifter, so a call passed on here travels down to the
// items inside it.
template <typename F>
void TMonteCarloPackerGroupShifter::ForEach(F&& Fn) {
  const std::int32_t n = _group->GetMemberCount();
  for (std::int32_t i = 0; i < n; ++i) Fn(*_group->GetMemberShifter(i));
}

TMonteCarloPackerShifter* TMonteCarloPackerGroupShifter::First() {
  return _group->GetMemberCount() > 0 ? _group->GetMemberShifter(0) : nullptr;
}

void TMonteCarloPackerGroupShifter::ApplyRotationMode() {
  TMonteCarloPackerShifter::ApplyRotationMode();
  if (_combinedMesh == nullptr) return;
  // GetPlacedMesh bakes each member's placement into the copied geometry, so this matrix does not
  // repeat those placements and can be applied on top of them.
  const TMMatrix m = _combinedMesh->Matrix();
  ForEach([&](TMonteCarloPackerShifter& s) {
    if (TQGM_PlacedMesh* mesh = s.GetPlacedMesh()) mesh->ApplyMatrix(m);
  });
  // The copy was made from the members as they stood before the turn; dropping it makes the next
  // GetPlacedMesh build a new one.
  _combinedMesh.reset();
  _combinedBase.reset();
}

TMonteCarloPackerMovabilityGuard* TMonteCarloPackerGroupShifter::GetMovabilityGuard() {
  TMonteCarloPackerShifter* f = First();
  return f != nullptr ? f->GetMovabilityGuard() : nullptr;
}

// Levels are read, raised and reset on the first member alone, so the three calls agree. An empty
// group reports -1.
std::int32_t TMonteCarloPackerGroupShifter::GetFailedShiftLevel(std::int32_t Axis, std::int32_t Direction) {
  TMonteCarloPackerShifter* f = First();
  return f != nullptr ? f->GetFailedShiftLevel(Axis, Direction) : -1;
}

void TMonteCarloPackerGroupShifter::RaiseFailedShiftLevel(std::int32_t Axis, std::int32_t Direction,
                                                          std::int32_t Level) {
  if (TMonteCarloPackerShifter* f = First()) f->RaiseFailedShiftLevel(Axis, Direction, Level);
}

void TMonteCarloPackerGroupShifter::ResetFailedShiftLevels(std::int32_t Level) {
  if (TMonteCarloPackerShifter* f = First()) f->ResetFailedShiftLevels(Level);
}

std::int32_t TMonteCarloPackerGroupShifter::GetItemCount() { return _group->GetItemCount(); }

bool TMonteCarloPackerGroupShifter::CanMove(std::int32_t Axis, std::int32_t Direction) {
  const std::int32_t n = _group->GetMemberCount();
  for (std::int32_t i = 0; i < n; ++i)
    if (!_group->GetMemberShifter(i)->CanMove(Axis, Direction)) return false;
  return true;
}

// The filter must match the one in GetNeighbour, or an index below this count could find no
// record. An outside item recorded by two members counts twice.
std::int32_t TMonteCarloPackerGroupShifter::GetNeighbourCount(std::int32_t Axis, std::int32_t Direction) {
  std::int32_t count = 0;
  ForEach([&](TMonteCarloPackerShifter& s) {
    const std::int32_t n = s.GetNeighbourCount(Axis, Direction);
    for (std::int32_t k = 0; k < n; ++k) {
      const TNeighbor* r = s.GetNeighbour(Axis, Direction, k);
      if (r != nullptr && !_group->ContainsIndex(r->FItemId)) ++count;
    }
  });
  return count;
}

const TNeighbor* TMonteCarloPackerGroupShifter::GetNeighbour(std::int32_t Axis, std::int32_t Direction,
                                                             std::int32_t I) {
  if (I < 0) return nullptr;
  const TNeighbor* found = nullptr;
  std::int32_t seen = 0;
  ForEach([&](TMonteCarloPackerShifter& s) {
    if (found != nullptr) return;
    const std::int32_t n = s.GetNeighbourCount(Axis, Direction);
    for (std::int32_t k = 0; k < n && found == nullptr; ++k) {
      const TNeighbor* r = s.GetNeighbour(Axis, Direction, k);
      if (r == nullptr || _group->ContainsIndex(r->FItemId)) continue;
      if (seen++ == I) found = r;
    }
  });
  return found;
}

void TMonteCarloPackerGroupShifter::UpdateNeighbours() {
  ForEach([](TMonteCarloPackerShifter& s) { s.UpdateNeighbours(); });
}

bool TMonteCarloPackerGroupShifter::PrepareStep(std::int32_t Axis, std::int32_t Direction) {
  const std::int32_t n = _group->GetMemberCount();
  for (std::int32_t i = 0; i < n; ++i) {
    if (_group->GetMemberShifter(i)->PrepareStep(Axis, Direction)) continue;
    // When the third of three members refuses, the first two are cancelled. The refusing shifter
    // is not, so it must leave nothing prepared itself.
    for (std::int32_t j = 0; j < i; ++j) _group->GetMemberShifter(j)->CancelStep();
    return false;
  }
  return true;
}

void TMonteCarloPackerGroupShifter::CancelStep() {
  ForEach([](TMonteCarloPackerShifter& s) { s.CancelStep(); });
}

void TMonteCarloPackerGroupShifter::CommitStep() {
  ForEach([](TMonteCarloPackerShifter& s) { s.CommitStep(); });
}

void TMonteCarloPackerGroupShifter::EnsureCheckedIn() {
  ForEach([](TMonteCarloPackerShifter& s) { s.EnsureCheckedIn(); });
}

// Each member gets the same number of steps, which keeps their positions relative to each other.
void TMonteCarloPackerGroupShifter::MoveVoxels(std::int32_t Axis, std::int32_t Steps) {
  ForEach([&](TMonteCarloPackerShifter& s) { s.MoveVoxels(Axis, Steps); });
}

void TMonteCarloPackerGroupShifter::MoveVoxelsBy(const TVector3i& Steps) {
  ForEach([&](TMonteCarloPackerShifter& s) { s.MoveVoxelsBy(Steps); });
}

void TMonteCarloPackerGroupShifter::TranslateVoxels(const TVector3f& Vector, bool Silent) {
  ForEach([&](TMonteCarloPackerShifter& s) { s.TranslateVoxels(Vector, Silent); });
}

void TMonteCarloPackerGroupShifter::TranslateMesh(const TVector3f& Vector, bool Silent) {
  ForEach([&](TMonteCarloPackerShifter& s) { s.TranslateMesh(Vector, Silent); });
}

void TMonteCarloPackerGroupShifter::SetPlaced(bool Flag) {
  ForEach([&](TMonteCarloPackerShifter& s) { s.SetPlaced(Flag); });
}

void TMonteCarloPackerGroupShifter::SetPlacementInitialised(bool Flag) {
  ForEach([&](TMonteCarloPackerShifter& s) { s.SetPlacementInitialised(Flag); });
}

TOutbox TMonteCarloPackerGroupShifter::GetOutbox() {
  TOutbox r{{0, 0, 0, 1}, {0, 0, 0, 1}};
  bool first = true;
  ForEach([&](TMonteCarloPackerShifter& s) {
    const TOutbox b = s.GetOutbox();
    if (first) {
      r = b;
      first = false;
      return;
    }
    for (int a = 0; a < 3; ++a) {
      r.Lower[a] = std::min(r.Lower[a], b.Lower[a]);
      r.Upper[a] = std::max(r.Upper[a], b.Upper[a]);
    }
  });
  return r;
}

// Built on the first request and kept until ApplyRotationMode drops it. Members without a mesh are
// left out, and an empty group gives null.
TQGM_PlacedMesh* TMonteCarloPackerGroupShifter::GetPlacedMesh() {
  if (_combinedMesh == nullptr && _group->GetMemberCount() > 0) {
    auto base = std::make_unique<TQGM_BasicMesh>();
    ForEach([&](TMonteCarloPackerShifter& s) {
      TQGM_PlacedMesh* mesh = s.GetPlacedMesh();
      if (mesh == nullptr) return;
      std::unique_ptr<TQGM_BasicMesh> copy = mesh->CreateTransformedMesh();
      base->AddMesh(copy.get(), nullptr, false, false);
    });
    _combinedBase = std::move(base);
    _combinedMesh = TQGM_PlacedMesh::Create(_combinedBase.get());
  }
  return _combinedMesh.get();
}
