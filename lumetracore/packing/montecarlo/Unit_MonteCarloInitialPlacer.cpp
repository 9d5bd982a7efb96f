/*
 * Gives items their starting positions in separate zones: storeys in the working box, a row past
 * the region's maximum x and a group shifted in +y. Place settles the not-packable items first,
 * then fills storeys whose heights are still open, and gives them floors only once they are
 * ordered. The preselector therefore works on stacked storeys, and the leftovers are moved out
 * after it has run. Nothing is done when the platform reports a cancel or a finished placement.
 */
#include "Unit_MonteCarloInitialPlacer.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_MonteCarloPackerItem.h"
#include "Unit_MonteCarloPackerItemShifter.h"
#include "Unit_MonteCarloPackerPlatform.h"
#include "Unit_QGM_MeshTree.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloInitialPlacer";

}  // namespace

void PlaceInitially(TMonteCarloPackerPlatform* Platform) {
  LUM_ASSERT(Platform != nullptr, kModule);
  if (Platform->IsCancelled() || Platform->GetPlacementDone()) return;
  LUM_ASSERT(Platform->IsVoxelised(), kModule);
  TMonteCarloInitialPlacer placer(Platform);
  TMonteCarloPartPreselectorOutboxVolume preselector(Platform);
  preselector.VolumeFactor = 1.0f;
  placer.SetPreselector(&preselector);
  placer.Place();
}

TMonteCarloInitialPlacer::TMonteCarloInitialPlacer(TMonteCarloPackerPlatform* Platform) : _platform(Platform) {
  LUM_ASSERT(Platform != nullptr, kModule);
  _nextOutsideX = Platform->GetPackingRegion().Upper[0] + 20.0f;
  _space = TVoxelizedSpace::Create(Platform->GetWorkingBox(), Platform->GetEffectiveVoxelSize(), 0.0f);
}

void TMonteCarloInitialPlacer::Place() {
  if (_platform->IsCancelled() || _platform->GetPlacementDone()) return;
  LUM_ASSERT(_platform->IsVoxelised(), kModule);
  const std::int32_t count = _platform->GetItemCount();
  std::int32_t placed = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (item->IsActive() && item->GetItemShifter()->IsPlaced()) ++placed;
    if (item->GetState() == psNotPackable && !item->GetItemShifter()->IsPlaced()) {
      PutOutside(item);
      item->GetShifter()->SetPlaced(true);
    }
  }
  std::int32_t i = 0;
  while (placed < _platform->GetActiveItemCount()) {
    // The limit is an integer taken from all items, not just the active ones: with 10 items it is
    // 6, so draws are random while 0 to 5 are placed. Later steps go on from the last drawn index
    // and wrap around.
    if (placed < (2 * count) / 3)
      i = static_cast<std::int32_t>(_draw(static_cast<std::uint32_t>(count)));
    else
      i = (i + 1) % count;
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (item->IsActive() && !item->GetItemShifter()->IsPlaced()) {
      PlaceItem(item);
      // One call can place several items through a shared shifter, so its item count is added; the
      // loop ends only when the sum reaches the active count.
      if (item->GetItemShifter()->IsPlaced()) placed += item->GetShifter()->GetItemCount();
    }
  }
  _storeys.Order();
  StackStoreys();
  if (_preselector != nullptr) {
    _preselector->Preselect(_storeys);
    LineUpLeftovers();
  }
  _platform->MarkPlacementDone();
}

void TMonteCarloInitialPlacer::PlaceItem(TMonteCarloPackerItem* Item) {
  const float priority = TMonteCarloInitialPlacerStorey::ElementPriority(Item);
  std::int32_t r = -1;
  // Steps of 0.5 are exact in binary, so the loop runs for 0, 0.5, 1.0 and 1.5. A priority of 3
  // against an average of 2.4 differs by 0.6 and matches in the third pass, after closer storeys
  // have been tried.
  for (float tolerance = 0.0f; r < 0 && tolerance <= 1.5f; tolerance += 0.5f) {
    for (std::int32_t s = 0; s < _storeys.GetCount() && r < 0; ++s) {
      TMonteCarloInitialPlacerStorey* storey = _storeys.GetStorey(s);
      if (std::fabs(storey->GetAveragePriority() - priority) <= tolerance) r = storey->TryPlace(Item);
    }
  }
  if (r >= 0) return;
  auto storey = TMonteCarloInitialPlacerStorey::CreateRandom(_platform->GetWorkingBox(), _space.get(), _draw);
  r = storey->TryPlace(Item);
  LUM_ASSERT(r >= 0, kModule);
  _storeys.Add(std::move(storey));
}

void TMonteCarloInitialPlacer::StackStoreys() {
  const float voxel = _space->VoxelSize();
  float z = _platform->GetWorkingBox().Lower[2];
  for (std::int32_t i = 0; i < _platform->GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (item->IsActive() && item->IsKeptOrFixed()) {
      TOutbox b;
      item->GetShifter()->GetOutboxAt(b, voxel);
      if (b.Upper[2] > z) z = b.Upper[2];
    }
  }
  _space->SnapDown(2, z);
  // The walk goes from the last storey to the first, so the one with the highest score gets the
  // lowest floor.
  for (std::int32_t s = _storeys.GetCount() - 1; s >= 0; --s) {
    TMonteCarloInitialPlacerStorey* storey = _storeys.GetStorey(s);
    storey->SetFloor(z);
    const float top = storey->Extent().Upper[2];
    // The small relative lift keeps a top that rounding left just under a grid line from being
    // snapped down a whole voxel: with voxel size 1 and lines at whole numbers, 29.999998 gives
    // 30, not 29.
    z = top + std::fabs(top) * 4.8e-7f;
    _space->SnapDown(2, z);
  }
}

void TMonteCarloInitialPlacer::LineUpLeftovers() {
  const TOutbox u = _platform->UnionOfStateBoxes(psLeftover);
  const TOutbox region = _platform->GetPackingRegion();
  for (std::int32_t i = 0; i < _platform->GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (item->GetState() == psLeftover) item->FreeVoxelization();
  }
  // One vector moves the whole group, so the leftovers keep their relative positions. For a region
  // from 0 to 200 in y, the group's minimum y lands at 200 + 200 + 100 = 500, and its minimum x
  // and z at 0.
  const TVector3f v{-u.Lower[0], region.Upper[1] + (region.Upper[1] - region.Lower[1]) + 100.0f - u.Lower[1],
                    -u.Lower[2]};
  for (std::int32_t i = 0; i < _platform->GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (item->GetState() != psLeftover || item->IsLinedUp()) continue;
    item->MoveBy(v);
    item->SetLinedUp(true);
  }
}

void TMonteCarloInitialPlacer::PutOutside(TMonteCarloPackerItem* Item) {
  const TOutbox b = Item->GetShifter()->GetPartOutbox();
  Item->FreeVoxelization();
  const TOutbox w = _platform->GetWorkingBox();
  Item->MoveBy({_nextOutsideX - b.Lower[0], w.Lower[1] - b.Lower[1], w.Lower[2] - b.Lower[2]});
  // The box is read again after the move. With a region ending at x = 200, the first item starts
  // at 220; if it is 30 wide it ends at 250 and the next one starts at 255.
  _nextOutsideX = Item->GetShifter()->GetPartOutbox().Upper[0] + 5.0f;
}
