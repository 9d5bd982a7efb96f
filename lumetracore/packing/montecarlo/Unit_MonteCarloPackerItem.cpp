/*
 * Carries one part through a packing run, from judging where it lies to holding its cells in the
 * raster. Analyse has to run before Voxelize, since it returns early on a voxelised item; Voxelize
 * fills the voxel list that CheckIn resamples into the checked-in list, and TryCheckIn then claims
 * the raster cells. _checkedIn tells whether those cells are held; between ReplaceCheckedInList
 * and the next TryCheckIn a list exists without them. Questions that concern a whole group first
 * ask ForwardTarget and are answered here when it gives none. Movement is left to the shifter.
 */
#include "Unit_MonteCarloPackerItem.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_MeshRasterizer.h"
#include "Unit_MonteCarloPackerGroup.h"
#include "Unit_MonteCarloPackerItemShifter.h"
#include "Unit_MonteCarloPackerPlatform.h"
#include "Unit_MonteCarloPackerShellMaker.h"
#include "Unit_QGM_MeshTree.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackerItem";

}  // namespace

TMonteCarloPackerItem::TMonteCarloPackerItem(TQGM_Part* Part, float WallDistance) : TPackedItem(Part) {
  // The member link comes before SetState, which consults it through ForwardTarget. The shifter
  // can come later: an excluded part does go from SetState to CheckOut, but with no checked-in
  // list CheckOut's own code leaves _shifter alone.
  _memberHelper = std::make_unique<TMonteCarloPackerGroupMemberHelper>(this);
  SetState(IsExcluded() ? psIgnored : psIndefinite);
  _shifter = std::make_unique<TMonteCarloPackerItemShifter>(this);
  _wallDistance = WallDistance;
}

TMonteCarloPackerItem::~TMonteCarloPackerItem() {
  // The shifter goes first because its destructor still reads this item's voxels, platform and
  // part to write the final position back.
  _shifter.reset();
  _memberHelper.reset();
}

// ---- packed item ----

void TMonteCarloPackerItem::CreateCheckedInList(TPackedRaster* Raster) {
  auto* raster = dynamic_cast<TMonteCarloPackerRaster*>(Raster);
  LUM_ASSERT(raster != nullptr && _voxelList != nullptr, kModule);
  // GetRaster finds the raster through this list, so the item knows no raster until the list
  // exists.
  _checkedInList = TMonteCarloPackerVoxelList::CreateResampled(*_voxelList, raster, this);
}

void TMonteCarloPackerItem::Voxelize(float VoxelSize) {
  if (!IsActive() || IsVoxelised()) return;
  const float h = GetHalfDistance();
  TQGM_PlacedMesh* mesh = _shifter->GetPlacedMesh();
  _voxelList = TMeshRasterizer::RasterizePlacedMesh(mesh, VoxelSize, h + VoxelSize);
  TShellMaker::MakeShell(_voxelList.get(), h, GetPartOutbox());
  TOutbox placed;
  mesh->GetOutbox(placed);
  const TOutbox voxels = _voxelList->GetOutbox();
  // Records where the mesh's lower corner sits relative to that of the voxel box, so that
  // SyncMeshToVoxels can later place the mesh from the voxels. A mesh starting at x = 10 with
  // voxels starting at 7.5 gives an offset of 2.5.
  for (int k = 0; k < 3; ++k) _voxelOffset[static_cast<std::size_t>(k)] = placed.Lower[k] - voxels.Lower[k];
  NotifyChanged();
}

void TMonteCarloPackerItem::FreeVoxelization() {
  // The mesh and the part must take over the position at this point, because SyncMeshToVoxels does
  // nothing on an item that is not voxelised.
  if (IsVoxelised()) {
    _shifter->SyncMeshToVoxels(true);
    _shifter->FlushToPart(true);
  }
  TPackedItem::FreeVoxelization();
}

std::int32_t TMonteCarloPackerItem::CheckIn(TPackedRaster* Raster) {
  auto* raster = dynamic_cast<TMonteCarloPackerRaster*>(Raster);
  LUM_ASSERT(raster != nullptr, kModule);
  // An inactive item reports -1, the same value as a successful check-in, so a caller that must
  // tell the two apart has to ask IsCheckedIn.
  if (!IsActive()) return -1;
  LUM_ASSERT(IsVoxelised() && !_checkedIn, kModule);
  _shifter->ResetState();
  // A fixed item is resampled with a shift of minus the wall distance in x and y: with a wall
  // distance of 3 the shift is (-3, -3, 0). Other items are resampled without a shift.
  if (_fixed)
    _checkedInList = TMonteCarloPackerVoxelList::CreateResampledShifted(*_voxelList, raster, this,
                                                                        {-_wallDistance, -_wallDistance, 0.0f});
  else
    CreateCheckedInList(raster);
  const std::int32_t r = TryCheckIn(IsKeptOrFixed());
  if (!_checkedIn) {
    // The list is dropped before the state changes. When SetState acts on the item itself it goes
    // on to CheckOut, which without a list skips leaving the groups and resetting the shifter. r
    // still names the blocker for the caller.
    _checkedInList.reset();
    SetState(psColliding);
  }
  NotifyChanged();
  return r;
}

void TMonteCarloPackerItem::CheckOut(bool Release) {
  // Whether a list exists is noted before the base call, and the group and shifter clean-up hangs
  // on that note, so a repeated CheckOut without a list touches neither.
  const bool was = _checkedInList != nullptr;
  _checkedIn = was;
  TPackedItem::CheckOut(Release);
  if (was) {
    _checkedIn = false;
    _memberHelper->LeaveLooseGroups();
    _shifter->ResetState();
  }
}

void TMonteCarloPackerItem::ReplaceCheckedInList(std::unique_ptr<TMonteCarloPackerVoxelList>& List) {
  LUM_ASSERT(List != nullptr, kModule);
  // The cells of the old list are freed while that list still exists, since the raster needs it to
  // know which cells to release. The new list is not checked in here; TryCheckIn must follow
  // before the item holds cells again.
  if (_checkedIn) {
    GetRaster()->CheckOut(_checkedInList.get(), GetIndex());
    _checkedIn = false;
  }
  _checkedInList = std::move(List);
  List.reset();
}

std::int32_t TMonteCarloPackerItem::TryCheckIn(bool Kept) {
  if (_checkedIn) return 0;
  TMonteCarloPackerRaster* raster = GetRaster();
  LUM_ASSERT(raster != nullptr, kModule);
  const std::int32_t r = raster->CheckInElement(_checkedInList.get(), this, Kept);
  _checkedIn = r == -1;
  return r;
}

TMonteCarloPackerVoxelList* TMonteCarloPackerItem::GetMonteCarloCheckedInList() const {
  return dynamic_cast<TMonteCarloPackerVoxelList*>(_checkedInList.get());
}

// ---- element interface ----

TMonteCarloPackerGroup* TMonteCarloPackerItem::ForwardTarget() const {
  // Climbs from the direct group towards the outermost one and stops below the first busy group.
  // With A inside B inside C and C busy, the result is B; with A busy there is none. A busy group
  // can thus ask its members for their own answers without the call coming back to it.
  TMonteCarloPackerGroup* g = _memberHelper != nullptr ? _memberHelper->Group() : nullptr;
  if (g == nullptr || g->Busy()) return nullptr;
  for (TMonteCarloPackerGroup* up = g->OwnLink()->Group(); up != nullptr && !up->Busy(); up = g->OwnLink()->Group())
    g = up;
  return g;
}

void TMonteCarloPackerItem::GetMemberIndices(std::vector<std::int32_t>& Indices) { Indices.assign(1, GetIndex()); }

bool TMonteCarloPackerItem::ContainsIndex(std::int32_t Value) {
  // The value -1 counts as contained, which makes JoinWith(-1) do nothing.
  if (Value == -1 || Value == GetIndex()) return true;
  TMonteCarloPackerGroup* g = _memberHelper->Group();
  return g != nullptr && g->ContainsIndex(Value);
}

// Decides by the top groups of both items, and the order of the tests matters. A transient group
// on the other side takes this item in; failing that, a transient group on this side is an error.
// Two joined groups merge into the other item's, and a lone joined group takes in the item that
// has none. With no group on either side, a joined group is started on the other item's link and
// this item joins it.
void TMonteCarloPackerItem::JoinWith(std::int32_t Value) {
  if (ContainsIndex(Value)) return;
  TMonteCarloPackerGroup* mine = _memberHelper->GetTopGroup();
  TMonteCarloPackerPlatform* platform = GetPlatform();
  LUM_ASSERT(platform != nullptr && Value >= 0 && Value < platform->GetItemCount(), kModule);
  TMonteCarloPackerItem* other = platform->GetMonteCarloItem(Value);
  TMonteCarloPackerGroupMemberHelper* theirLink = other->GetMemberHelper();
  TMonteCarloPackerGroup* theirs = theirLink->GetTopGroup();
  if (theirs != nullptr && theirs->Kind() == gkTransient) {
    _memberHelper->JoinGroup(theirs);
  } else if (mine != nullptr && mine->Kind() == gkTransient) {
    throw EGeneralException("Wrong transient grouping detected");
  } else if (theirs != nullptr && theirs->Kind() == gkJoined) {
    if (mine != nullptr && mine->Kind() == gkJoined)
      theirs->MergeFrom(mine);
    else
      _memberHelper->JoinGroup(theirs);
  } else if (mine != nullptr && mine->Kind() == gkJoined) {
    theirLink->JoinGroup(mine);
  } else {
    theirLink->StartGroup(gkJoined);
    _memberHelper->JoinGroup(theirLink->GetTopGroup());
  }
}

TMonteCarloPackerPlatform* TMonteCarloPackerItem::GetPlatform() {
  // Yields none when the item has no platform or one of another type. Callers then either assert
  // or fall back, for example to a half distance of 0.
  IPackedPlatform* p = TPackedItem::GetPlatformInterface();
  return p != nullptr ? dynamic_cast<TMonteCarloPackerPlatform*>(p->GetPlatform()) : nullptr;
}

IMonteCarloPackerPlatform* TMonteCarloPackerItem::GetPlatformInterface() { return GetPlatform(); }

TMonteCarloPackerRaster* TMonteCarloPackerItem::GetRaster() const {
  if (_checkedInList == nullptr) return nullptr;
  auto* raster = dynamic_cast<TMonteCarloPackerRaster*>(_checkedInList->GetVoxelizedSpace());
  LUM_ASSERT(raster != nullptr, kModule);
  return raster;
}

bool TMonteCarloPackerItem::IsFixed() {
  if (TMonteCarloPackerGroup* g = ForwardTarget()) return g->IsFixed();
  return _fixed;
}

bool TMonteCarloPackerItem::IsKeptOrFixed() {
  if (TMonteCarloPackerGroup* g = ForwardTarget()) return g->IsKeptOrFixed();
  return _inside || _fixed;
}

std::int32_t TMonteCarloPackerItem::GetRotationMode() {
  if (TMonteCarloPackerGroup* g = ForwardTarget()) return g->GetRotationMode();
  // The part's own option wins. proDefault falls through to the platform's default, or to 0
  // without a platform.
  const TPackingRotation r = GetPart()->PackingOptions.Rotate;
  if (r != proDefault) return r;
  TMonteCarloPackerPlatform* platform = GetPlatform();
  return platform != nullptr ? static_cast<std::int32_t>(platform->GetDefaultRotation()) : 0;
}

TMonteCarloPackerShifter* TMonteCarloPackerItem::GetShifter() {
  if (TMonteCarloPackerGroup* g = ForwardTarget()) return g->GetShifter();
  return _shifter.get();
}

bool TMonteCarloPackerItem::IsInside() {
  if (TMonteCarloPackerGroup* g = ForwardTarget()) return g->IsInside();
  return _inside;
}

float TMonteCarloPackerItem::GetHalfDistance() {
  TMonteCarloPackerPlatform* platform = GetPlatform();
  return platform != nullptr ? platform->GetHalfDistance() : 0.0f;
}

TOutbox TMonteCarloPackerItem::OwnBox() const { return _shifter->GetOutbox(); }

TOutbox TMonteCarloPackerItem::GetPartOutbox() const {
  auto* self = const_cast<TMonteCarloPackerItem*>(this);
  TOutbox box = OwnBox();
  // Grows the box by half the part distance on both sides: x from 10 to 20 with a half distance of
  // 2.5 becomes 7.5 to 22.5. Two boxes grown this way touch when the parts are one full distance
  // apart.
  const float h = self->GetHalfDistance();
  for (int k = 0; k < 3; ++k) {
    box.Lower[k] -= h;
    box.Upper[k] += h;
  }
  if (IsNoBuildZone()) {
    TMonteCarloPackerPlatform* platform = self->GetPlatform();
    if (platform != nullptr) RestrictNoBuildZone(box, platform->GetPackingRegion());
  }
  return box;
}

TOutbox TMonteCarloPackerItem::GetOutboxAt(float Distance) {
  TMonteCarloPackerRaster* raster = GetRaster();
  // The box of the checked-in list is used when the caller asks for exactly the voxel size of its
  // raster; other sizes go to the base class.
  TOutbox box = (_checkedIn && raster != nullptr && raster->VoxelSize() == Distance) ? _checkedInList->GetOutbox()
                                                                                    : TPackedItem::GetOutboxAt(Distance);
  if (IsNoBuildZone()) {
    // A Distance of 0 is replaced by the item's current voxel size for the bounds. If that is not
    // positive either, the box stays unrestricted.
    const float d = Distance > 0.0f ? Distance : GetCurrentVoxelSize();
    TMonteCarloPackerPlatform* platform = GetPlatform();
    if (d > 0.0f && platform != nullptr)
      RestrictNoBuildZone(box, TVoxelizedSpace::InnerVoxelBox(platform->GetWorkingBox(), d));
  }
  return box;
}

void TMonteCarloPackerItem::RestrictNoBuildZone(TOutbox& Box, const TOutbox& Bounds) const {
  auto* self = const_cast<TMonteCarloPackerItem*>(this);
  TMonteCarloPackerPlatform* platform = self->GetPlatform();
  // Until the platform reports placement as done, the box is left unchanged.
  if (!IsActive() || !IsVoxelised() || platform == nullptr || !platform->GetPlacementDone()) return;
  if (self->IsFixed()) {
    // Clipping is skipped for a box wholly outside the bounds, because it would turn inside out:
    // 12 to 15 clipped to 0 to 10 would give a lower end of 12 and an upper end of 10. Touching
    // ends count as overlap.
    bool overlaps = true;
    for (int k = 0; k < 3; ++k)
      if (Box.Upper[k] < Bounds.Lower[k] || Box.Lower[k] > Bounds.Upper[k]) overlaps = false;
    if (overlaps)
      for (int k = 0; k < 3; ++k) {
        Box.Lower[k] = std::max(Box.Lower[k], Bounds.Lower[k]);
        Box.Upper[k] = std::min(Box.Upper[k], Bounds.Upper[k]);
      }
  }
  // An attached zone is flattened to zero height, whether fixed or not: one on the floor keeps its
  // lower z, one at the top its upper z.
  const TPackingAttachment a = GetPart()->PackingOptions.AttachedTo;
  if (a == paFloor) Box.Upper[2] = Box.Lower[2];
  if (a == paTop) Box.Lower[2] = Box.Upper[2];
}

bool TMonteCarloPackerItem::IsAtLimit(std::int32_t Axis, std::int32_t Direction, std::int32_t Delta) {
  LUM_ASSERT(Direction != 0, kModule);
  TMonteCarloPackerRaster* raster = GetRaster();
  LUM_ASSERT(raster != nullptr, kModule);
  const TOutbox box = GetOutboxAt(0.0f);
  // Half a voxel moves the tested point from the box face to a voxel centre, so that rounding
  // cannot pick the neighbouring voxel. With size 2 and a box from 10 to 16 the points are 11 and
  // 15. Delta loosens the test: 1 also accepts the voxel just short of the limit.
  const float half = 0.5f * raster->VoxelSize();
  // The first and the last voxel of the box (taken at their centres).
  if (Direction < 0) return raster->AxisIndexOf(Axis, box.Lower[Axis] + half) <= raster->LowLimit()[Axis] + Delta;
  return raster->AxisIndexOf(Axis, box.Upper[Axis] - half) >= raster->HighLimit()[Axis] - Delta;
}

TPackingState TMonteCarloPackerItem::GetState() const { return GetPart()->PackingOptions.State; }

bool TMonteCarloPackerItem::IsNoBuildZone() const { return GetPart()->PackingOptions.ItemType == pitNoBuildZone; }

bool TMonteCarloPackerItem::IsLocked() const { return GetPart()->PackingOptions.Restriction == prLocked; }

void TMonteCarloPackerItem::SetState(TPackingState State) {
  if (TMonteCarloPackerGroup* g = ForwardTarget()) return g->SetState(State);
  const bool was = IsActive();
  GetPart()->PackingOptions.State = State;
  const bool now = IsActive();
  // The volume is marked dirty when the item starts or stops being active, not on a change such as
  // indefinite to packed.
  if (was != now)
    if (TMonteCarloPackerPlatform* platform = GetPlatform()) platform->MarkVolumeDirty();
  // An inactive item may not stay checked in.
  if (!now) CheckOut(true);
}

bool TMonteCarloPackerItem::IsActive() const {
  const TPackingState s = GetState();
  return (s == psIndefinite || s == psPacked) && !IsExcluded();
}

void TMonteCarloPackerItem::SetLinedUp(bool Flag) {
  if (TMonteCarloPackerGroup* g = ForwardTarget()) return g->SetLinedUp(Flag);
  _linedUp = Flag;
}

void TMonteCarloPackerItem::MakeTransientGroup() { _memberHelper->MakeTransientGroup(); }
void TMonteCarloPackerItem::DissolveTransientGroup() { _memberHelper->DissolveTransientGroup(); }
bool TMonteCarloPackerItem::IsInTransientGroup() { return _memberHelper->IsInTransientGroup(); }
bool TMonteCarloPackerItem::OwnsTransientGroup() { return _memberHelper->OwnsTransientGroup(); }
bool TMonteCarloPackerItem::IsTransientRoot() { return _memberHelper->IsTransientRoot(); }

std::int32_t TMonteCarloPackerItem::GetShiftInProgress() {
  if (TMonteCarloPackerGroup* g = ForwardTarget()) return g->GetShiftInProgress();
  return _shifter->ShiftLevel();
}

// ---- analysis and placement ----

TMonteCarloPackerItem::TRegionTest TMonteCarloPackerItem::RegionTest(float F) const {
  TMonteCarloPackerPlatform* platform = const_cast<TMonteCarloPackerItem*>(this)->GetPlatform();
  LUM_ASSERT(platform != nullptr, kModule);
  const TOutbox r = platform->GetPackingRegion();
  // F stretches the height of the region and leaves its floor alone: z from 0 to 100 gives a top
  // of 500 for F = 5.
  return {OwnBox(), r, r.Lower[2] + F * (r.Upper[2] - r.Lower[2])};
}

bool TMonteCarloPackerItem::InsideRegion(float F) const {
  const auto [b, r, zTop] = RegionTest(F);
  // Touching a face of the region still counts as inside.
  return b.Lower[0] >= r.Lower[0] && b.Upper[0] <= r.Upper[0] && b.Lower[1] >= r.Lower[1] &&
         b.Upper[1] <= r.Upper[1] && b.Lower[2] >= r.Lower[2] && b.Upper[2] <= zTop;
}

bool TMonteCarloPackerItem::OutsideRegion(float F) const {
  const auto [b, r, zTop] = RegionTest(F);
  // Mere touching is no overlap, so a box flush against the outer side of a wall is outside. A box
  // cut by a wall is neither inside nor outside, and Analyse relies on this third case.
  const bool overlaps = b.Upper[0] > r.Lower[0] && b.Lower[0] < r.Upper[0] && b.Upper[1] > r.Lower[1] &&
                        b.Lower[1] < r.Upper[1] && b.Upper[2] > r.Lower[2] && b.Lower[2] < zTop;
  return !overlaps;
}

void TMonteCarloPackerItem::Analyse() {
  if (!IsActive() || IsVoxelised()) return;
  TMonteCarloPackerPlatform* platform = GetPlatform();
  LUM_ASSERT(platform != nullptr, kModule);
  _wallDistance = platform->GetDistanceWallXY();
  _inside = false;
  if (platform->GetKeepPlacedItems()) {
    // The factor 5 lets an item above the region count as kept: z from 120 to 140 passes over a
    // region of 0 to 100. A box that crosses a wall is marked inside too, but becomes colliding.
    if (InsideRegion(5.0f)) {
      _inside = true;
    } else if (!OutsideRegion(1.0f)) {
      _inside = true;
      SetState(psColliding);
    }
  }
  if (!IsLocked() && (!GetPart()->Marked || !platform->GetKeepMarkedParts())) {
    _fixed = false;
    return;
  }
  _fixed = true;
  // These tests use the real height, so a fixed item that passed above the region with factor 5 is
  // excluded here. No-build zones and locked parts that cross a wall are not made colliding at
  // this point.
  if (OutsideRegion(1.0f))
    SetState(psExcluded);
  else if (!InsideRegion(1.0f) && !IsNoBuildZone() && !IsLocked())
    SetState(psColliding);
}

void TMonteCarloPackerItem::PrepareShifter(float VoxelSize) {
  // The test looks at the item's own shifter, while the work goes to GetShifter, which may be the
  // group's.
  if (IsActive() && !_shifter->IsPlacementInitialised()) GetShifter()->InitPlacement(VoxelSize);
}

void TMonteCarloPackerItem::InitShifterPlacement() {
  // Kept and fixed items hold the position they came with, so they are not aligned to the origin.
  if (IsActive() && IsVoxelised() && !_shifter->IsPlaced() && !IsInside() && !IsFixed())
    GetShifter()->AlignVoxelsToOrigin();
}

bool TMonteCarloPackerItem::IsAttached(std::int32_t Axis, std::int32_t Direction) const {
  LUM_ASSERT(Direction != 0, kModule);
  // Attachments exist in z alone: the floor blocks downwards, the top upwards.
  if (Axis != 2) return false;
  const TPackingAttachment a = GetPart()->PackingOptions.AttachedTo;
  return Direction < 0 ? a == paFloor : a == paTop;
}

void TMonteCarloPackerItem::MoveBy(const TVector3f& Vector) {
  // Cells already claimed in the raster would not follow a free move, so the item has to be
  // checked out first.
  LUM_ASSERT(!_checkedIn, kModule);
  GetShifter()->MoveBy(Vector);
}

void TMonteCarloPackerItem::ShiftVoxels(const TVector3i& Steps, TVector3i& Achieved) {
  GetShifter()->ShiftVoxels(Achieved, Steps);
}

std::int32_t TMonteCarloPackerItem::StepAlong(std::int32_t Axis, std::int32_t Direction) {
  return GetShifter()->StepAlong(Axis, Direction);
}

std::int32_t TMonteCarloPackerItem::ShiftAxisFully(std::int32_t Axis, std::int32_t Direction) {
  return GetShifter()->ShiftAxisFully(Axis, Direction);
}

void TMonteCarloPackerItem::ReleaseAttachment() { GetShifter()->ReleaseAttachment(); }
