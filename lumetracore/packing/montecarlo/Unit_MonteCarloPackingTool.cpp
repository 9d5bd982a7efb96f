/*
 * Shakes the items along axis 2, pushing them down and up in turn, until the measure stops
 * falling. RunCycle repeats Pass, which normally ends in MoveAttached, and adds Compact for the
 * last factor. They share the platform's failure level, which limits how hard items push and also
 * counts passes without gain. Finish comes after the last cycle and sorts the placed items into
 * packed and leftover.
 */
#include "Unit_MonteCarloPackingTool.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_MonteCarloPackerItem.h"
#include "Unit_MonteCarloPackerItemShifter.h"
#include "Unit_MonteCarloPackerPlatform.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackingTool";

}  // namespace

TMonteCarloPackingTool::TMonteCarloPackingTool(TMonteCarloPackerPlatform* Platform) : _platform(Platform) {
  LUM_ASSERT(Platform != nullptr, kModule);
}

void TMonteCarloPackingTool::RunCycle(bool LastFactor) {
  _passes = 0;
  _compacted = false;
  float best = _platform->Measure();
  std::int32_t direction = -1;
  for (;;) {
    Pass(2, direction);
    ++_passes;
    const float m = _platform->Measure();
    if (m < best) {
      _platform->SetFailureLevel(2);
      best = m;
    } else {
      // From level 2, three passes in a row without gain give 3, 4 and 5 and end the loop; a gain
      // returns to 2. An equal measure is no gain.
      _platform->SetFailureLevel(_platform->GetFailureLevel() + 1);
    }
    direction = -direction;
    if (_platform->GetFailureLevel() > 4 || _platform->IsCancelled()) break;
  }
  _platform->SetFailureLevel(2);
  if (LastFactor && !_platform->IsCancelled()) {
    Compact(2, -1);
    _compacted = true;
  }
  _platform->Measure();
  _platform->CheckOutAll();
}

void TMonteCarloPackingTool::Pass(std::int32_t Axis, std::int32_t B) {
  _platform->SetRasterLimit(Axis, B, 0);
  while (!_platform->IsCancelled()) {
    _platform->SetRasterLimit(Axis, -B, 1);
    _platform->Measure();
    bool over = false;
    // On axis 2 the items attached on the -B side wait for a second sub-pass, after the unattached
    // ones have moved; on other axes they are skipped.
    const std::int32_t subPasses = Axis == 2 ? 2 : 1;
    std::int32_t sub = 0;
    for (; sub < subPasses && !over && !_platform->IsCancelled(); ++sub) {
      for (std::int32_t i = 0; i < _platform->GetItemCount() && !over; ++i) {
        TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
        if (!item->IsActive() || !item->IsAtLimit(Axis, -B, -1)) continue;
        if (sub == 0) {
          if (item->IsAttached(Axis, -B)) continue;
        } else {
          item->ReleaseAttachment();
          if (!item->IsAttached(Axis, -B)) continue;
        }
        // B is +1 or -1, so this asks for one voxel. The first item that cannot move ends the
        // whole pass.
        if (item->ShiftAxisFully(Axis, B) == 0) over = true;
      }
    }
    // Without a blocked item, sub is 2 only once both sub-passes on axis 2 have run; a
    // cancellation before that leaves the pass without MoveAttached.
    if (over || (_platform->IsCancelled() && sub == 2)) {
      MoveAttached(Axis, -B);
      return;
    }
  }
}

void TMonteCarloPackingTool::MoveAttached(std::int32_t Axis, std::int32_t D) {
  _platform->SetRasterLimit(Axis, D, 0);
  for (std::int32_t i = 0; i < _platform->GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (!item->IsActive() || !item->IsAttached(Axis, D) || item->IsAtLimit(Axis, D, 0)) continue;
    // The plain step pushes no neighbour, so the full shift is used only when that step achieves
    // nothing.
    if (item->StepAlong(Axis, D) == 0) item->ShiftAxisFully(Axis, D);
  }
}

void TMonteCarloPackingTool::Compact(std::int32_t Axis, std::int32_t D) {
  _platform->SetRasterLimit(Axis, D, 0);
  TMonteCarloPackerRaster* raster = _platform->GetMonteCarloRaster();
  LUM_ASSERT(raster != nullptr, kModule);
  TVector3i v{0, 0, 0};
  // The request spans the whole raster, so obstacles stop an item and not the length asked for.
  // Sweeps repeat because an item that moved may open room for one visited earlier.
  v[static_cast<std::size_t>(Axis)] = D * raster->Size()[static_cast<std::size_t>(Axis)];
  bool moved = true;
  while (moved && !_platform->IsCancelled()) {
    moved = false;
    for (std::int32_t i = 0; i < _platform->GetItemCount(); ++i) {
      TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
      if (!item->IsActive()) continue;
      TVector3i achieved{0, 0, 0};
      item->ShiftVoxels(v, achieved);
      if (achieved[static_cast<std::size_t>(Axis)] != 0) moved = true;
    }
  }
}

void TMonteCarloPackingTool::Finish() {
  if (_platform->CountState(psIndefinite) == 0) return;
  _platform->FlushShifters(true);
  const TOutbox region = _platform->GetPackingRegion();
  for (std::int32_t i = 0; i < _platform->GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (!item->IsActive() || item->IsNoBuildZone() || !item->GetItemShifter()->IsPlaced()) continue;
    // A top exactly at the region's height still counts as packed.
    item->SetState(item->GetShifter()->GetOutbox().Upper[2] > region.Upper[2] ? psLeftover : psPacked);
  }
  if (_platform->CountState(psLeftover) == 0) return;
  for (std::int32_t i = 0; i < _platform->GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (item->GetState() == psLeftover && item->IsVoxelised()) item->FreeVoxelization();
  }
  const TOutbox u = _platform->UnionOfStateBoxes(psLeftover);
  // One vector moves all leftovers, which keeps their arrangement. With the region's upper y at
  // 190, a wall distance of 10 and the union starting at y = 30, the shift is 220 and the union
  // then starts at 250; in z it lands on the region's floor.
  const TVector3f v{0.0f, region.Upper[1] + _platform->GetDistanceWallXY() + 50.0f - u.Lower[1],
                    region.Lower[2] - u.Lower[2]};
  for (std::int32_t i = 0; i < _platform->GetItemCount(); ++i) {
    TMonteCarloPackerItem* item = _platform->GetMonteCarloItem(i);
    if (item->GetState() != psLeftover || item->IsLinedUp()) continue;
    item->MoveBy(v);
    item->SetLinedUp(true);
  }
}
