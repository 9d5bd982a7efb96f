/*
 * Moves one item's voxels and placed mesh, and records the items and walls it touches in each of
 * the six axis directions. For a raster step, PrepareStep builds a shifted list that CommitStep
 * swaps in or CancelStep drops; after a swap EnsureCheckedIn claims the cells, and
 * UpdateNeighbours brings the contacts up to date. Positions spread lazily: the voxels move first,
 * _meshBehind and _partBehind note what lags, and SyncMeshToVoxels and FlushToPart catch up. A
 * contact between two items is kept on both sides, so changes here also reach into the other
 * item's shifter.
 */
#include "Unit_MonteCarloPackerItemShifter.h"

#include <cmath>
#include <string>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_MonteCarloPackerItem.h"
#include "Unit_MonteCarloPackerPlatform.h"
#include "Unit_QGM_MeshTree.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackerItemShifter";

std::size_t GuardSlot(std::int32_t Axis, std::int32_t Direction) {
  LUM_ASSERT(Axis >= 0 && Axis < 3 && Direction != 0, kModule);
  // The slots run -x, +x, -y, +y, -z, +z; axis 2 with a positive direction gives 2 * 2 + 1 = 5.
  return static_cast<std::size_t>(Axis * 2 + (Direction > 0 ? 1 : 0));
}

}  // namespace

TMonteCarloPackerItemShifter::TMonteCarloPackerItemShifter(TMonteCarloPackerItem* Item)
    : TMonteCarloPackerShifter(Item), _item(Item), _movabilityGuard(this) {
  LUM_ASSERT(Item != nullptr, kModule);
  TQGM_Part* part = Item->GetPart();
  // The placed mesh starts from the part's matrix and is then moved by itself; the part receives
  // the result through FlushToPart.
  _placedMesh = TQGM_PlacedMesh::Create(part->GetMesh());
  _placedMesh->SetMatrix(part->GetMatrix());
  for (std::int32_t a = 0; a < 3; ++a) {
    _guards[GuardSlot(a, -1)] = std::make_unique<TDirectionGuard>(a, -1);
    _guards[GuardSlot(a, +1)] = std::make_unique<TDirectionGuard>(a, +1);
  }
}

TMonteCarloPackerItemShifter::~TMonteCarloPackerItemShifter() {
  // Locked items skip the sync. FlushToPart makes its own check for locked and unplaced items, so
  // their parts keep the matrix they have.
  if (_item->IsVoxelised() && !_item->IsLocked()) SyncMeshToVoxels(true);
  FlushToPart(true);
}

TDirectionGuard& TMonteCarloPackerItemShifter::Guard(std::int32_t Axis, std::int32_t Direction) {
  return *_guards[GuardSlot(Axis, Direction)];
}

IMonteCarloPackerMember* TMonteCarloPackerItemShifter::GetElementByIndex(std::int32_t Index) {
  TMonteCarloPackerPlatform* platform = _item->GetPlatform();
  LUM_ASSERT(platform != nullptr, kModule);
  return platform->GetMonteCarloItem(Index);
}

TMonteCarloPackerItemShifter* TMonteCarloPackerItemShifter::ShifterOfItem(std::int32_t Index) {
  TMonteCarloPackerPlatform* platform = _item->GetPlatform();
  LUM_ASSERT(platform != nullptr, kModule);
  return platform->GetMonteCarloItem(Index)->GetItemShifter();
}

std::int32_t TMonteCarloPackerItemShifter::GetFailedShiftLevel(std::int32_t Axis, std::int32_t Direction) {
  // Direction 0 has no guard and would fail the assertion in GuardSlot, so it is answered with -1.
  return Direction == 0 ? -1 : Guard(Axis, Direction).FailedShiftLevel();
}

void TMonteCarloPackerItemShifter::RaiseFailedShiftLevel(std::int32_t Axis, std::int32_t Direction,
                                                         std::int32_t Level) {
  LUM_ASSERT(Axis >= 0 && Axis <= 2, kModule);
  // The stored level can rise here but not fall: with 2 stored, a call with 1 or 2 changes
  // nothing.
  if (Direction == 0 || GetFailedShiftLevel(Axis, Direction) >= Level) return;
  Guard(Axis, Direction).SetFailedShiftLevel(Level);
  // From level 2 on, a failure reaches beyond its own direction: the level is handed to all six
  // guards and to the sliding state.
  if (Level >= 2) {
    ResetShiftState(Level);
    _movabilityGuard.Reset();
    ResetFailedShiftLevels(Level);
    _movabilityGuard.ResetSliding(Level);
  }
}

void TMonteCarloPackerItemShifter::ResetFailedShiftLevels(std::int32_t Level) {
  for (auto& g : _guards) g->ResetFailedShiftLevel(Level);
}

void TMonteCarloPackerItemShifter::ResetShiftState(std::int32_t Level) {
  IMonteCarloPackerPlatform* platform = _item->GetPlatformInterface();
  // A checked-in item leaves the reset to the base class. The local steps below serve items that
  // are not checked in, have no platform, or are part of a platform-wide reset.
  if (_item->IsCheckedIn() && platform != nullptr && !platform->GetResettingAll()) {
    TMonteCarloPackerShifter::ResetShiftState(Level);
    return;
  }
  // A shift running at this level or a higher one keeps its state.
  if (ShiftLevel() >= Level) return;
  _movabilityGuard.Reset();
  // Failure levels and sliding are reset from the platform's failure level upwards; without a
  // platform it takes a full reset.
  if (Level == FullReset || (platform != nullptr && Level >= platform->GetFailureLevel())) {
    ResetFailedShiftLevels(Level);
    _movabilityGuard.ResetSliding(Level);
  }
}

void TMonteCarloPackerItemShifter::ResetState() {
  for (auto& g : _guards) g->Reset();
  ResetShiftState(FullReset);
}

bool TMonteCarloPackerItemShifter::CanMove(std::int32_t Axis, std::int32_t Direction) {
  // A fixed item can move in z alone, and if it is attached, not before its attachment has been
  // released.
  if (_item->IsFixed()) {
    if (Axis != 2) return false;
    if (_item->GetPart()->PackingOptions.AttachedTo != paNone && !AttachmentReleased()) return false;
  }
  return _movabilityGuard.IsAllowed(Axis, Direction);
}

std::int32_t TMonteCarloPackerItemShifter::GetNeighbourCount(std::int32_t Axis, std::int32_t Direction) {
  return Direction == 0 ? 0 : Guard(Axis, Direction).Neighbours().Count();
}

const TNeighbor* TMonteCarloPackerItemShifter::GetNeighbour(std::int32_t Axis, std::int32_t Direction,
                                                            std::int32_t I) {
  return Direction == 0 ? nullptr : Guard(Axis, Direction).Neighbours().Get(I);
}

void TMonteCarloPackerItemShifter::UpdateNeighbours() {
  TMonteCarloPackerVoxelList* list = _item->GetMonteCarloCheckedInList();
  LUM_ASSERT(list != nullptr, kModule);
  // Existing contacts are brought up to date before the new hit is added, so that the fresh entry
  // is not shifted by the same step. The shift info is then replaced, which keeps a second call
  // from applying the step again.
  RefreshAllNeighbours();
  RecordHit(list->ShiftInfo());
  list->ShiftInfo() = TVoxelListShiftInfo{};
}

void TMonteCarloPackerItemShifter::RefreshAllNeighbours() {
  LUM_ASSERT(_item->GetRaster() != nullptr, kModule);
  const TVoxelListShiftInfo info = _item->GetMonteCarloCheckedInList()->ShiftInfo();
  if (info.Steps == 0) return;
  for (std::int32_t a = 0; a < 3; ++a) {
    RefreshNeighbours(a, -1, info);
    RefreshNeighbours(a, +1, info);
  }
}

void TMonteCarloPackerItemShifter::RefreshNeighbours(std::int32_t Axis, std::int32_t Direction,
                                                     const TVoxelListShiftInfo& Info) {
  TMonteCarloPackerRaster* raster = _item->GetRaster();
  LUM_ASSERT(raster != nullptr && Direction != 0, kModule);
  TNeighborList& list = Guard(Axis, Direction).Neighbours();
  const std::int32_t own = _item->GetIndex();
  // The index moves on past kept entries; after RemoveAt the next entry sits at the same index.
  for (std::int32_t i = 0; i < list.Count();) {
    TNeighbor* r = list.GetMutable(i);
    // Members of the same group move together, so the contact stays and both of its voxel indices
    // are carried along by the step.
    if (r->FItemId >= 0 && _item->ContainsIndex(r->FItemId)) {
      r->FHostVoxelIndex = raster->NeighbourIndex(r->FHostVoxelIndex, Info.Axis, Info.Steps);
      r->FHitVoxelIndex = raster->NeighbourIndex(r->FHitVoxelIndex, Info.Axis, Info.Steps);
      ++i;
      continue;
    }
    // Other contacts last while the host voxel still belongs to this item in the raster, as it can
    // after a step sideways to the contact.
    if (r->FHostVoxelIndex >= 0 && r->FHostVoxelIndex < raster->GetVoxelCount() &&
        raster->GetCell(r->FHostVoxelIndex) == own) {
      ++i;
      continue;
    }
    // The mirrored entry in the other item has to go too, or CheckNeighbours would find a contact
    // without its counterpart. Walls have negative ids and no mirror.
    if (r->FItemId >= 0) ShifterOfItem(r->FItemId)->Guard(Axis, -Direction).Neighbours().RemoveByItem(own);
    list.RemoveAt(i);
  }
}

void TMonteCarloPackerItemShifter::RecordHit(const TVoxelListShiftInfo& Info) {
  if (Info.HitId == -1) return;
  const std::int32_t own = _item->GetIndex();
  LUM_ASSERT(Info.HitId != own, kModule);
  // Stores the contact from both sides with the voxels swapped. If item 3 moving in +x hits item
  // 7, the +x guard of 3 gets host 3 and neighbour 7, and the -x guard of 7 gets host 7 and
  // neighbour 3. A wall hit is stored on this side alone.
  if (Info.HitId >= 0)
    ShifterOfItem(Info.HitId)
        ->Guard(Info.Axis, -Info.Direction)
        .Neighbours()
        .Add(Info.HitId, own, Info.TargetVoxel, Info.SourceVoxel);
  Guard(Info.Axis, Info.Direction).Neighbours().Add(own, Info.HitId, Info.SourceVoxel, Info.TargetVoxel);
}

bool TMonteCarloPackerItemShifter::PrepareStep(std::int32_t Axis, std::int32_t Direction) {
  LUM_ASSERT(_pendingList == nullptr, kModule);
  TMonteCarloPackerVoxelList* list = _item->GetMonteCarloCheckedInList();
  LUM_ASSERT(list != nullptr, kModule);
  _pendingList = TMonteCarloPackerVoxelList::CreateShifted(*list, Axis, Direction);
  // The hit is read from the current list and not from the shifted one, so it is still there after
  // CancelStep has dropped the pending list.
  if (list->ShiftInfo().HitId != -1) {
    CancelStep();
    return false;
  }
  return true;
}

void TMonteCarloPackerItemShifter::CancelStep() { _pendingList.reset(); }

void TMonteCarloPackerItemShifter::CommitStep() {
  // The swap frees the old cells and leaves the item not checked in, so EnsureCheckedIn is needed
  // to claim the new ones. With nothing pending this does nothing.
  if (_pendingList != nullptr) _item->ReplaceCheckedInList(_pendingList);
  LUM_ASSERT(_pendingList == nullptr, kModule);
}

void TMonteCarloPackerItemShifter::EnsureCheckedIn() {
  // Passing false means the check-in is not forced; a blocked item stays unchecked.
  if (!_item->IsCheckedIn()) _item->TryCheckIn(false);
}

std::int32_t TMonteCarloPackerItemShifter::VoxelRatio() const {
  TMonteCarloPackerRaster* raster = _item->GetRaster();
  const float own = _item->GetVoxelSize();
  if (raster == nullptr || !(own > 0.0f)) return 1;
  // Gives the number of item voxels per raster voxel: 2.0 over 0.5 is 4. Rounding to nearest keeps
  // a quotient such as 3.9999 from being cut to 3.
  return static_cast<std::int32_t>(std::nearbyint(raster->VoxelSize() / own));
}

void TMonteCarloPackerItemShifter::MoveVoxels(std::int32_t Axis, std::int32_t Steps) {
  LUM_ASSERT(_item->IsVoxelised(), kModule);
  if (Steps == 0) return;
  // Steps count raster voxels while the origin moves in item voxels: with a ratio of 4, 3 steps
  // shift it by 12.
  _item->GetVoxelList()->GetVoxelizedSpace()->ShiftOrigin(Axis, VoxelRatio() * Steps);
  MarkMoved();
  if (_item->IsCheckedIn()) _movabilityGuard.Update(Axis, Steps);
}

void TMonteCarloPackerItemShifter::MoveVoxelsBy(const TVector3i& Steps) {
  LUM_ASSERT(_item->IsVoxelised(), kModule);
  if (Steps[0] == 0 && Steps[1] == 0 && Steps[2] == 0) return;
  const std::int32_t ratio = VoxelRatio();
  _item->GetVoxelList()->GetVoxelizedSpace()->ShiftOrigin({Steps[0] * ratio, Steps[1] * ratio, Steps[2] * ratio});
  MarkMoved();
}

void TMonteCarloPackerItemShifter::TranslateVoxels(const TVector3f& Vector, bool Silent) {
  LUM_ASSERT(_item->IsVoxelised(), kModule);
  if (Vector[0] == 0.0f && Vector[1] == 0.0f && Vector[2] == 0.0f) return;
  _item->GetVoxelList()->GetVoxelizedSpace()->Translate(Vector);
  if (!Silent) MarkMoved();
}

void TMonteCarloPackerItemShifter::TranslateMesh(const TVector3f& Vector, bool Silent) {
  _placedMesh->Translate(Vector[0], Vector[1], Vector[2]);
  if (!Silent) {
    MarkMoved();
    // MarkMoved has just flagged the mesh as lagging, but here the mesh itself was moved, so the
    // part alone is behind.
    _meshBehind = false;
  }
}

TOutbox TMonteCarloPackerItemShifter::GetOutbox() {
  // The mesh may lag behind the voxels, so it has to catch up before its box is read.
  SyncMeshToVoxels(false);
  TOutbox box;
  _placedMesh->GetOutbox(box);
  return box;
}

void TMonteCarloPackerItemShifter::MarkMoved() {
  _meshBehind = true;
  _partBehind = true;
  if (IMonteCarloPackerPlatform* platform = _item->GetPlatformInterface()) platform->MarkFlushPending();
}

void TMonteCarloPackerItemShifter::SyncMeshToVoxels(bool Force) {
  if (!_item->IsVoxelised() || !(_meshBehind || Force)) return;
  const TOutbox voxels = _item->GetVoxelOutbox();
  const TVector3f& offset = _item->GetVoxelOffset();
  const float h = _item->GetHalfDistance();
  IMonteCarloPackerPlatform* platform = _item->GetPlatformInterface();
  const TVector3f region = platform != nullptr ? platform->GetRegionOffset() : TVector3f{0, 0, 0};
  TOutbox mesh;
  _placedMesh->GetOutbox(mesh);
  TVector3f d{};
  // Works out where the mesh's lower corner belongs and moves it by the difference. With voxels at
  // 40, offset 1.5, half distance 2, region offset 0 and the mesh at 30, the target is 39.5 and
  // the move 9.5. Since the move starts from the mesh's current box, a repeated sync moves it no
  // further.
  for (int k = 0; k < 3; ++k) d[static_cast<std::size_t>(k)] = voxels.Lower[k] + offset[k] - h + region[k] - mesh.Lower[k];
  _placedMesh->Translate(d[0], d[1], d[2]);
  _meshBehind = false;
  _partBehind = true;
}

void TMonteCarloPackerItemShifter::FlushToPart(bool Force) {
  // Without a placement the part keeps its matrix, and so does a locked part even when Force is
  // set.
  if (!_placed || _item->IsLocked()) return;
  SyncMeshToVoxels(Force);
  if (!_partBehind && !Force) return;
  TMMatrix m = _placedMesh->Matrix();
  _item->GetPart()->SetMatrix(&m);
  _partBehind = false;
}

void TMonteCarloPackerItemShifter::CheckNeighbours() {
  if (!_item->IsCheckedIn()) return;
  TMonteCarloPackerRaster* raster = _item->GetRaster();
  LUM_ASSERT(raster != nullptr, kModule);
  const std::int32_t own = _item->GetIndex();
  for (std::int32_t a = 0; a < 3; ++a) {
    for (std::int32_t d : {-1, +1}) {
      const TNeighborList& list = Guard(a, d).Neighbours();
      for (std::int32_t i = 0; i < list.Count(); ++i) {
        const TNeighbor& r = *list.Get(i);
        if (r.FHostItemId != own) throw EGeneralException("Wrong host item ID.");
        if (r.FHostVoxelIndex < 0 || r.FHostVoxelIndex >= raster->GetVoxelCount())
          throw EGeneralException("Host item index is out of range");
        if (raster->GetCell(r.FHostVoxelIndex) != own) throw EGeneralException("Wrong value of the host voxel");
        if (r.FItemId < -9) {
          // Wall ids follow from direction and axis: -10, -11 and -12 for the lower x, y and z
          // walls, -20, -21 and -22 for the upper ones. Ids from -9 to -1 are rejected below.
          if (r.FItemId != -5 * d - a - 15) throw EGeneralException("Wrong wall ID.");
          continue;
        }
        if (r.FItemId < 0) throw EGeneralException("Wrong value of VNeighbor.FItemId=" + std::to_string(r.FItemId));
        // A contact with an item must also be known to that item in the opposite direction, and
        // its hit voxel must be this entry's host voxel.
        const TNeighbor* counterpart = ShifterOfItem(r.FItemId)->Guard(a, -d).Neighbours().FindByItem(own);
        if (counterpart == nullptr) throw EGeneralException("The counterpart neighbor is missing.");
        if (counterpart->FHitVoxelIndex != r.FHostVoxelIndex)
          throw EGeneralException("The counterpart HitVoxelIndex is wrong.");
      }
    }
  }
}
