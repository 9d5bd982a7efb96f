/*
 * Drives a packing run from coarse to fine voxels and reports changes of state or platform to one
 * listener. SetParameters comes first, then PlaceItems, then Pack: the coarse factor is derived
 * from the parameters, and Pack decides by the item states it finds. Cancellation is polled on the
 * platform between steps, and a cancelled Pack still flushes the shifters.
 */
#include "Unit_MonteCarloPackingManager.h"

#include <cmath>
#include <thread>

#include "Unit_Exceptions.h"
#include "Unit_MonteCarloInitialPlacer.h"
#include "Unit_MonteCarloPackerItem.h"

namespace {

constexpr const char* kCollidingText = "Some items have a wrong status: mpsColliding.";

}  // namespace

TOutbox MakePackingRegion(float SizeX, float SizeY, float SizeZ, float WallDistance, float PlatformDistance) {
  return TOutbox{{WallDistance, WallDistance, PlatformDistance, 1.0f},
                 {SizeX - WallDistance, SizeY - WallDistance, SizeZ, 1.0f}};
}

std::int32_t MonteCarloCoarseFactor(const TOutbox& WorkingBox, float BaseVoxel) {
  const float x = WorkingBox.Upper[0] - WorkingBox.Lower[0];
  const float y = WorkingBox.Upper[1] - WorkingBox.Lower[1];
  const float e = (x < y ? x : y) / 18.0f;
  if (!(BaseVoxel > 0.0f)) return 1;
  // Sides of 180 and 250 with a base voxel of 1 give e = 10, log2 = 3.32, n = 3 and a factor of 8.
  // The negated test below also returns 1 for NaN, which a negative extent produces.
  const double l = std::log2(static_cast<double>(e) / BaseVoxel);
  // Far beyond any raster: the factor stays in the Int32 range.
  if (!(l >= 1.0)) return 1;
  const double n = std::trunc(std::min(l, 30.0));
  return static_cast<std::int32_t>(std::lround(std::pow(2.0, n)));
}

TMonteCarloPackingManager::TMonteCarloPackingManager(const std::vector<TQGM_Part*>& PartList,
                                                     const std::vector<TQGM_PartGroup*>* PartGroups)
    : _platform(std::make_unique<TMonteCarloPackerPlatform>(PartList, PartGroups)) {
  _platform->OnChange = [this] { OnPlatformChanged(); };
  _tool = std::make_unique<TMonteCarloPackingTool>(_platform.get());
  SetState(mpmIdle);
}

TMonteCarloPackingManager::~TMonteCarloPackingManager() {
  // The tool borrows the platform, so it goes first. The callback captures this and is detached so
  // that the platform's teardown cannot call back into the manager.
  _tool.reset();
  _platform->OnChange = nullptr;
  _platform.reset();
}

void TMonteCarloPackingManager::SetParameters(const TMonteCarloPackerParameters& Parameters) {
  _keepPlacedItems = Parameters.KeepPlacedItems;
  _platform->SetParameters(Parameters);
  UpdateVoxelSizeFactor();
}

void TMonteCarloPackingManager::UpdateVoxelSizeFactor() {
  _platform->SetVoxelSizeFactor(MonteCarloCoarseFactor(_platform->GetWorkingBox(), _platform->GetVoxelSize()));
}

void TMonteCarloPackingManager::SetState(TMonteCarloPackingState State) {
  _state = State;
  OnPlatformChanged();
}

void TMonteCarloPackingManager::OnPlatformChanged() {
  if (OnChange) OnChange(_state, _platform->GetLastMeasure(), _platform->GetFillRatio());
}

void TMonteCarloPackingManager::PlaceItems() {
  SetState(mpmPlacing);
  _platform->VoxelizeAll();
  if (_platform->CountState(psColliding) == 0) {
    PlaceInitially(_platform.get());
    SetState(mpmIdle);
  } else {
    SetState(mpmFinished);
  }
}

void TMonteCarloPackingManager::Pack() {
  TMonteCarloPackerPlatform& p = *_platform;
  if (p.IsCancelled()) {
    SetState(mpmCancelled);
  } else if (p.CountState(psColliding) > 0) {
    // The listener hears of the end before the exception leaves.
    SetState(mpmFinished);
    if (!_keepPlacedItems && p.CountFixedItems() == 0) throw EGeneralException(kCollidingText);
  } else {
    SetState(p.GetActiveItemCount() > 0 ? mpmReady : mpmFinished);
  }
  if (_state != mpmReady) {
    // Not-packable items were put aside: their parts follow.
    p.FlushShifters(true);
    return;
  }
  while (!p.IsCancelled()) {
    if (!p.CheckInAll()) {
      if (!_keepPlacedItems) throw EGeneralException(kCollidingText);
      break;
    }
    // A factor of 8 runs at 8, 4, 2 and 1; as a power of two it halves exactly to 1, which ends
    // the loop. RunCycle checks all items out, so each round has to check them in again.
    const bool last = p.GetVoxelSizeFactor() == 1;
    _tool->RunCycle(last);
    if (p.IsCancelled() || last) break;
    p.SetVoxelSizeFactor(p.GetVoxelSizeFactor() / 2);
    std::this_thread::yield();
  }
  if (p.IsCancelled()) {
    p.FlushShifters(true);
    SetState(mpmCancelled);
  } else {
    _tool->Finish();
    // Finish can return before its own flush and moves leftovers after it, so a flush is needed
    // here too.
    p.FlushShifters(true);
    SetState(mpmFinished);
  }
}

std::int32_t TMonteCarloPackingManager::GetPackingResult() const {
  const TMonteCarloPackerPlatform& p = *_platform;
  const bool anyActive = p.GetActiveItemCount() > 0;
  // The order of the tests sets the priority: one leftover among packed items gives 1, and packed
  // items give 0 only when no part is indefinite.
  if (p.CountState(psColliding) > 0) return 5;
  if (p.CountState(psNotPackable) > 0) return anyActive ? 2 : 3;
  if (p.CountState(psLeftover) > 0) return 1;
  if (p.CountState(psPacked) > 0) return p.CountIndefiniteParts() == 0 ? 0 : 6;
  return anyActive ? 6 : 4;
}
