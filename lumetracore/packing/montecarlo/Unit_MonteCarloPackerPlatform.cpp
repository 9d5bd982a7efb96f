/*
 * Turns a region and a quality into voxel size and working box, wraps the parts as items, and
 * drives them through attaching, voxelising, checking in and measuring. Construction adds the
 * items and ties rigid groups; SetParameters must then run before VoxelizeAll, which needs its
 * voxel size, and CheckInAll builds on both. The working box is shared state: its x and y come
 * from SetParameters, while its z range is taken anew from the items before check-in and in
 * Measure. Flags remember finished stages and pending work, so repeated calls skip what is done.
 */
#include "Unit_MonteCarloPackerPlatform.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_MonteCarloPackerGroup.h"
#include "Unit_MonteCarloPackerItem.h"
#include "Unit_MonteCarloPackerItemShifter.h"
#include "Unit_QGM_MeshTree.h"

float MonteCarloBaseVoxelSize(const TOutbox& Region, std::int32_t PackQuality) {
  const double dx = static_cast<double>(Region.Upper[0]) - Region.Lower[0];
  const double dy = static_cast<double>(Region.Upper[1]) - Region.Lower[1];
  // Written so that NaN extents fail the test too.
  if (!(dx > 0.0 && dy > 0.0)) return 0.0f;
  // A 256 by 256 region gives 256 / 128 = 2 at quality 0, 1 at quality 4 and 0.5 at quality 8; a
  // negative quality makes voxels coarser.
  const double size = std::sqrt(dx * dy) * 0.0078125 * std::pow(1.189207115002721, -static_cast<double>(PackQuality));
  const float r = static_cast<float>(size);
  return (std::isfinite(r) && r > 0.0f) ? r : 0.0f;
}

TOutbox MonteCarloWorkingBox(const TOutbox& Region, float HalfDistance) {
  TOutbox box = Region;
  for (int k = 0; k < 3; ++k) {
    // The grown lower bound is saved first because both new bounds need it. With region 10..110
    // and half distance 2 it is 8, so the box becomes 0..104.
    const float lower = box.Lower[k] - HalfDistance;
    box.Upper[k] = (box.Upper[k] + HalfDistance) - lower;
    box.Lower[k] = 0.0f;
  }
  return box;
}

std::int32_t MonteCarloVoxelSizeFactor(std::int32_t N) { return N < 2 ? 1 : N; }

float MonteCarloTopAttachedZ(const TOutbox& Region) { return Region.Upper[2] * 0.99999994f; }

// ---- platform ----

namespace {

constexpr const char* kPlatformModule = "Unit_MonteCarloPackerPlatform";

// A group's own parts come before those of its subgroups at every depth, which decides the item
// that starts the group in LinkPartGroup.
void CollectParts(const TQGM_PartGroup* Group, std::vector<TQGM_Part*>& Parts) {
  for (std::int32_t i = 0; i < Group->GetPartCount(); ++i) Parts.push_back(Group->GetPart(i));
  for (std::int32_t i = 0; i < Group->GetGroupCount(); ++i) CollectParts(Group->GetGroup(i), Parts);
}

}  // namespace

TMonteCarloPackerPlatform::TMonteCarloPackerPlatform(const std::vector<TQGM_Part*>& PartList,
                                                     const std::vector<TQGM_PartGroup*>* PartGroups) {
  // The items must exist before any linking, since LinkPartGroup finds them by their part.
  AddParts(PartList);
  if (PartGroups != nullptr) {
    for (TQGM_PartGroup* g : *PartGroups) {
      LUM_ASSERT(g != nullptr, kPlatformModule);
      LinkPartGroup(g);
    }
  } else {
    // Parts of one group name the same group again; LinkPartGroup returns early on the repeats
    // because the first item is then grouped already.
    for (std::int32_t i = 0; i < GetItemCount(); ++i)
      if (TQGM_PartGroup* g = GetItem(i)->GetPart()->GetRigidGroup()) LinkPartGroup(g);
  }
}

TMonteCarloPackerPlatform::~TMonteCarloPackerPlatform() {
  // Items reach the platform while they go: free them before the platform.
  if (HasRaster()) CheckOutAll();
  _items.clear();
}

void TMonteCarloPackerPlatform::LinkPartGroup(TQGM_PartGroup* Group) {
  std::vector<TQGM_Part*> parts;
  CollectParts(Group, parts);
  std::vector<TMonteCarloPackerItem*> items;
  // Parts without an item in this run are left out, so a group may be tied from only some of its
  // parts.
  for (TQGM_Part* p : parts)
    if (TMonteCarloPackerItem* item = FindMonteCarloItem(p)) items.push_back(item);
  // Only the first item decides whether the group is skipped. Past this test the others must be
  // ungrouped too, or the assertion below fires.
  if (items.empty() || items.front()->GetMemberHelper()->Group() != nullptr) return;
  items.front()->GetMemberHelper()->StartGroup(gkRigid);
  TMonteCarloPackerGroup* group = items.front()->GetMemberHelper()->Group();
  for (std::size_t i = 1; i < items.size(); ++i) {
    LUM_ASSERT(items[i]->GetMemberHelper()->Group() == nullptr, kPlatformModule);
    items[i]->GetMemberHelper()->JoinGroup(group);
  }
}

std::unique_ptr<TPackedItem> TMonteCarloPackerPlatform::CreateItem(TQGM_Part* Part) {
  return std::make_unique<TMonteCarloPackerItem>(Part, _distanceWallXY);
}

std::unique_ptr<TPackedRaster> TMonteCarloPackerPlatform::CreateRaster() {
  // The box is read as it stands at this moment, which is why CheckInAll refreshes its z range
  // first. No extra wall layers are asked for.
  return std::make_unique<TMonteCarloPackerRaster>(_workingBox, GetEffectiveVoxelSize(), 0);
}

TMonteCarloPackerItem* TMonteCarloPackerPlatform::GetMonteCarloItem(std::int32_t Index) const {
  auto* item = dynamic_cast<TMonteCarloPackerItem*>(GetItem(Index));
  LUM_ASSERT(item != nullptr, kPlatformModule);
  return item;
}

TMonteCarloPackerItem* TMonteCarloPackerPlatform::FindMonteCarloItem(const TQGM_Part* Part) const {
  return dynamic_cast<TMonteCarloPackerItem*>(FindItem(Part));
}

TMonteCarloPackerRaster* TMonteCarloPackerPlatform::GetMonteCarloRaster() const {
  return dynamic_cast<TMonteCarloPackerRaster*>(GetRaster());
}

TVector3f TMonteCarloPackerPlatform::GetRegionOffset() {
  return {_packingRegion.Lower[0] - _workingBox.Lower[0], _packingRegion.Lower[1] - _workingBox.Lower[1],
          _packingRegion.Lower[2] - _workingBox.Lower[2]};
}

// The order matters: the working box needs the region and half distance, attaching needs the
// region, and the forced flush comes last so that the attached positions reach the parts. Clearing
// the last measure makes the next Measure with a nonzero height compute the fill ratio again.
void TMonteCarloPackerPlatform::SetParameters(const TMonteCarloPackerParameters& P) {
  _packingRegion = P.PackingRegion;
  SetVoxelSize(MonteCarloBaseVoxelSize(_packingRegion, P.PackQuality));
  _halfDistance = 0.5f * P.Distance;
  _defaultRotation = P.DefaultRotation;
  _keepPlacedItems = P.KeepPlacedItems;
  _workingBox = MonteCarloWorkingBox(_packingRegion, _halfDistance);
  _distancePlatformZ = P.DistancePlatformZ;
  _distanceWallXY = P.DistanceWallXY;
  _lastMeasure = 0.0f;
  _keepMarkedParts = P.KeepMarkedParts;
  AttachItems();
  FlushShifters(true);
}

void TMonteCarloPackerPlatform::AttachItems() {
  auto moveZ = [](TMonteCarloPackerItem* item, float dz) {
    if (dz != 0.0f) item->MoveBy({0.0f, 0.0f, dz});
  };
  const float top = MonteCarloTopAttachedZ(_packingRegion);
  for (std::int32_t i = 0; i < GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = GetMonteCarloItem(i);
    if (!item->IsActive() || item->IsNoBuildZone()) continue;
    const TPackingAttachment a = item->GetPart()->PackingOptions.AttachedTo;
    if (a == paFloor) moveZ(item, _packingRegion.Lower[2] - item->GetShifter()->GetOutbox().Lower[2]);
    if (a == paTop) moveZ(item, top - item->GetShifter()->GetOutbox().Upper[2]);
  }
  // No-build zones attached to the floor go to z 0, not to the region's lower bound as the parts
  // above do.
  for (std::int32_t i = 0; i < GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = GetMonteCarloItem(i);
    if (item->IsActive() && item->IsNoBuildZone() && item->GetPart()->PackingOptions.AttachedTo == paFloor)
      moveZ(item, -item->GetShifter()->GetOutbox().Lower[2]);
  }
}

void TMonteCarloPackerPlatform::SetVoxelSizeFactor(std::int32_t N) {
  // The raster is built at the effective voxel size, so a new factor during check-in would make
  // GetEffectiveVoxelSize disagree with the raster in use.
  if (HasRaster()) throw EGeneralException("Cannot change VoxelSizeFactor while items are checked in.");
  _voxelSizeFactor = MonteCarloVoxelSizeFactor(N);
}

void TMonteCarloPackerPlatform::VoxelizeAll() {
  SetCancelled(false);
  // The negated test also catches a NaN size.
  if (!(GetVoxelSize() > 0.0f)) {
    // A region without area has no voxels: nothing can be packed into it.
    for (std::int32_t i = 0; i < GetItemCount(); ++i) {
      TMonteCarloPackerItem* item = GetMonteCarloItem(i);
      if (item->IsActive()) item->SetState(psNotPackable);
    }
    _volumeDirty = true;
    return;
  }
  if (!_itemsAnalysed) {
    for (std::int32_t i = 0; i < GetItemCount(); ++i) GetMonteCarloItem(i)->Analyse();
    _itemsAnalysed = true;
  }
  if (!_shiftersPrepared) {
    for (std::int32_t i = 0; i < GetItemCount() && !IsCancelled(); ++i) {
      std::this_thread::yield();
      GetMonteCarloItem(i)->PrepareShifter(GetVoxelSize());
    }
    // A cancelled loop leaves the flag unset, so the next call, which clears the cancellation
    // first, goes through all items again from the start.
    _shiftersPrepared = !IsCancelled();
  }
  if (!IsCancelled()) {
    // Placement follows voxelising and is repeated on later calls until MarkPlacementDone has been
    // called.
    TPackedPlatform::VoxelizeAll();
    if (!_placementDone)
      for (std::int32_t i = 0; i < GetItemCount(); ++i) GetMonteCarloItem(i)->InitShifterPlacement();
  }
  // States may have changed, and Measure counts only active items, so their volumes must be summed
  // again.
  _volumeDirty = true;
}

bool TMonteCarloPackerPlatform::CheckInAll() {
  UpdateWorkingBoxZ();
  return TPackedPlatform::CheckInAll();
}

void TMonteCarloPackerPlatform::UpdateWorkingBoxZ() {
  const TOutbox box = GetOutbox(GetEffectiveVoxelSize());
  _workingBox.Lower[2] = box.Lower[2];
  _workingBox.Upper[2] = box.Upper[2];
}

float TMonteCarloPackerPlatform::Measure() {
  UpdateWorkingBoxZ();
  // Half the part distance is taken off at both ends: a z range of 0..52 with half distance 1
  // measures 50.
  const float h = _workingBox.Upper[2] - _workingBox.Lower[2] - 2.0f * _halfDistance;
  // An unchanged height ends the work here, with no summing, new ratio or notification. Otherwise
  // a 100 by 100 region at height 50 with part volume 125000 gives 125000 / 500000 = 0.25.
  if (h != _lastMeasure) {
    _lastMeasure = h;
    if (_volumeDirty) {
      _totalVolume = 0.0f;
      for (std::int32_t i = 0; i < GetItemCount(); ++i) {
        TMonteCarloPackerItem* item = GetMonteCarloItem(i);
        if (item->IsActive()) _totalVolume += item->GetPart()->GetVolume();
      }
      _volumeDirty = false;
    }
    const float area =
        (_packingRegion.Upper[0] - _packingRegion.Lower[0]) * (_packingRegion.Upper[1] - _packingRegion.Lower[1]);
    const float denominator = area * h;
    // A flat or empty result gives ratio 0 instead of a division by zero.
    _fillRatio = denominator != 0.0f ? _totalVolume / denominator : 0.0f;
    NotifyChanged();
  }
  return h;
}

void TMonteCarloPackerPlatform::SetRasterLimit(std::int32_t Axis, std::int32_t Direction, std::int32_t Offset) {
  LUM_ASSERT(Direction != 0, kPlatformModule);
  TMonteCarloPackerRaster* raster = GetMonteCarloRaster();
  LUM_ASSERT(raster != nullptr, kPlatformModule);
  // The wall is set at the platform's current outbox, not at the packing region, so the limits
  // follow the items as packed so far; Offset 1 pulls the wall one voxel further in.
  const TOutbox box = GetOutbox(0.0f);
  if (Direction < 0)
    raster->SetLowLimit(Axis, box.Lower[Axis], Offset);
  else
    raster->SetHighLimit(Axis, box.Upper[Axis], Offset);
}

void TMonteCarloPackerPlatform::ResetAllShifters(std::int32_t Level) {
  CheckAllNeighbours();
  // The flag is up only during the loop, so code reached from ResetShiftState can tell a reset of
  // all from a single one. Both checks stay outside, where every item is at the same stage.
  _resettingAll = true;
  for (std::int32_t i = 0; i < GetItemCount(); ++i) GetMonteCarloItem(i)->GetItemShifter()->ResetShiftState(Level);
  _resettingAll = false;
  CheckAllNeighbours();
}

void TMonteCarloPackerPlatform::CheckAllNeighbours() {
  if (!_checkNeighbours) return;
  for (std::int32_t i = 0; i < GetItemCount(); ++i) GetMonteCarloItem(i)->GetItemShifter()->CheckNeighbours();
}

void TMonteCarloPackerPlatform::FlushShifters(bool Force) {
  if (!_flushPending && !Force) return;
  // Cleared before the loop, so that a MarkFlushPending raised during the flush is kept for the
  // next call.
  _flushPending = false;
  for (std::int32_t i = 0; i < GetItemCount(); ++i) GetMonteCarloItem(i)->GetItemShifter()->FlushToPart(Force);
}

std::int32_t TMonteCarloPackerPlatform::CountState(TPackingState State) const {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < GetItemCount(); ++i)
    if (GetMonteCarloItem(i)->GetState() == State) ++n;
  return n;
}

std::int32_t TMonteCarloPackerPlatform::CountIndefiniteParts() const {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = GetMonteCarloItem(i);
    // No-build zones are not parts to be packed, so this can be lower than
    // CountState(psIndefinite).
    if (!item->IsNoBuildZone() && item->GetState() == psIndefinite) ++n;
  }
  return n;
}

std::int32_t TMonteCarloPackerPlatform::CountFixedItems() const {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < GetItemCount(); ++i)
    if (GetMonteCarloItem(i)->IsFixedFlag()) ++n;
  return n;
}

TOutbox TMonteCarloPackerPlatform::UnionOfStateBoxes(TPackingState State) const {
  TOutbox r{{0, 0, 0, 1}, {0, 0, 0, 1}};
  bool first = true;
  for (std::int32_t i = 0; i < GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = GetMonteCarloItem(i);
    // Leftovers already lined up do not widen the leftover box.
    if (item->GetState() != State || (State == psLeftover && item->IsLinedUp())) continue;
    const TOutbox b = item->GetPartOutbox();
    for (int k = 0; k < 3; ++k) {
      // The first match is taken as it is; merging it with the zero start value would stretch a
      // lone 5..8 to 0..8. Without a match the zero box is returned.
      r.Lower[k] = first ? b.Lower[k] : std::min(r.Lower[k], b.Lower[k]);
      r.Upper[k] = first ? b.Upper[k] : std::max(r.Upper[k], b.Upper[k]);
    }
    first = false;
  }
  return r;
}
