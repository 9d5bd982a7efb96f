// TMonteCarloPackingManager: the facade of the Monte-Carlo packer. It owns
// the platform and the packing tool, derives the coarse voxel size factor
// (2^trunc(log2(smaller working-box side / 18 / base voxel)), at least 1),
// voxelises and places the items (PlaceItems), then runs one shaking cycle
// per factor, halving it down to 1 (Pack), and classifies the outcome
// (GetPackingResult: 0 packed, 1 leftover, 2 some not packable, 3 none
// packable, 4 nothing to pack, 5 colliding, 6 undecided).
// Errors: "Some items have a wrong status: mpsColliding." (EGeneralException)
// from Pack when items collide and neither placed items nor fixed ones
// explain it; the platform's own errors pass through.
// Parts are borrowed. Threads: runs entirely on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_MonteCarloPackerPlatform.h"
#include "Unit_MonteCarloPackingTool.h"

enum TMonteCarloPackingState : std::uint8_t { mpmIdle = 0, mpmPlacing = 1, mpmReady = 2, mpmFinished = 3, mpmCancelled = 4 };

class TMonteCarloPackingManager {
 public:
  using TOnChange = std::function<void(TMonteCarloPackingState State, float Measure, float FillRatio)>;

  // PartGroups: optional (none takes the parts' rigid groups).
  TMonteCarloPackingManager(const std::vector<TQGM_Part*>& PartList, const std::vector<TQGM_PartGroup*>* PartGroups);
  ~TMonteCarloPackingManager();

  void SetParameters(const TMonteCarloPackerParameters& Parameters);
  void PlaceItems();
  void Pack();
  std::int32_t GetPackingResult() const;
  void CheckOutAll() { _platform->CheckOutAll(); }
  float GetMeasure() const { return _platform->GetLastMeasure(); }
  float GetFillRatio() const { return _platform->GetFillRatio(); }
  TMonteCarloPackingState GetState() const { return _state; }
  TMonteCarloPackerPlatform& Platform() { return *_platform; }

  TOnChange OnChange;

 private:
  void UpdateVoxelSizeFactor();
  void SetState(TMonteCarloPackingState State);
  void OnPlatformChanged();

  std::unique_ptr<TMonteCarloPackerPlatform> _platform;
  std::unique_ptr<TMonteCarloPackingTool> _tool;
  TMonteCarloPackingState _state = mpmIdle;
  bool _keepPlacedItems = false;
};

// The packing region of a scene of that size: walls at WallDistance in x
// and y, the floor at PlatformDistance, no distance at the top.
TOutbox MakePackingRegion(float SizeX, float SizeY, float SizeZ, float WallDistance, float PlatformDistance);
// 2^n for n = trunc(log2(smaller x, y extent of WorkingBox / 18 / BaseVoxel)),
// at least 1; 1 when the base voxel is not positive.
std::int32_t MonteCarloCoarseFactor(const TOutbox& WorkingBox, float BaseVoxel);
