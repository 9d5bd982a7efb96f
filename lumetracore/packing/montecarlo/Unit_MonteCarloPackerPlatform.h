// The geometry a Monte-Carlo packing platform derives from its parameters.
//
// MonteCarloBaseVoxelSize: sqrt(x extent x y extent of Region) / 128 times
// 1.189207115002721^-PackQuality (each quality step is a fourth root of 2;
// quality 8 halves the voxel twice). Returns 0 when the region has no
// positive x and y extents (or the size is not a finite positive number):
// such a region voxelises nothing and its active items are not packable.
// MonteCarloWorkingBox: Region grown by HalfDistance on every side, then
// moved so that its minimum corner is the origin (the raster's box; its z
// range is later replaced by the items').
// MonteCarloVoxelSizeFactor: the stored factor, 1 for anything below 2.
// MonteCarloTopAttachedZ: the z a top-attached part's box maximum is moved
// to, just below the region's top (0.99999994 of it).
//
// TMonteCarloPackerPlatform: the parts of one Monte-Carlo packing run as
// TMonteCarloPackerItems, the items of rigid part groups tied into rigid
// Monte-Carlo groups, the packing region and working box, the voxel size
// and its factor, the raster limits of the shaking passes, the packed height
// (Measure) with its fill ratio, and the failure level of the shifters.
// SetParameters takes the caller's block (a region without positive x and y
// extents gives voxel size 0: VoxelizeAll then voxelises nothing and makes
// every active item not_packable). VoxelizeAll analyses the items once,
// places them once (InitPlacement) and voxelises them at the base size;
// CheckInAll checks them into a fresh raster at the effective voxel size.
// Errors: "Cannot change VoxelSizeFactor while items are checked in."
// (EGeneralException); a part group entry whose later part is already
// grouped, a zero direction or a missing raster are assertions.
// Parts are borrowed and must outlive the platform. Threads: the caller's.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_MonteCarloPackerElement.h"
#include "Unit_PackedPlatform.h"

float MonteCarloBaseVoxelSize(const TOutbox& Region, std::int32_t PackQuality);
TOutbox MonteCarloWorkingBox(const TOutbox& Region, float HalfDistance);
std::int32_t MonteCarloVoxelSizeFactor(std::int32_t N);
float MonteCarloTopAttachedZ(const TOutbox& Region);

class TQGM_PartGroup;
class TMonteCarloPackerItem;

struct TMonteCarloPackerParameters {
  float PlatformHeight = 0.0f;
  TOutbox PackingRegion{{0, 0, 0, 1}, {0, 0, 0, 1}};
  std::int32_t PackQuality = 0;
  float Distance = 1.0f;
  float DistanceWallXY = 0.0f;
  float DistancePlatformZ = 0.0f;
  std::uint8_t DefaultRotation = 0;
  bool KeepPlacedItems = false;
  bool KeepMarkedParts = false;
};

class TMonteCarloPackerPlatform : public TPackedPlatform, public IMonteCarloPackerPlatform {
 public:
  // PartGroups: the groups to tie together, or none to take every part's
  // rigid group.
  TMonteCarloPackerPlatform(const std::vector<TQGM_Part*>& PartList, const std::vector<TQGM_PartGroup*>* PartGroups);
  ~TMonteCarloPackerPlatform() override;

  std::unique_ptr<TPackedItem> CreateItem(TQGM_Part* Part) override;
  std::unique_ptr<TPackedRaster> CreateRaster() override;
  void VoxelizeAll() override;
  bool CheckInAll() override;

  // IMonteCarloPackerPlatform
  bool GetCheckNeighbours() override { return _checkNeighbours; }
  void ResetAllShifters(std::int32_t Level) override;
  bool GetResettingAll() override { return _resettingAll; }
  void CheckAllNeighbours() override;
  void MarkFlushPending() override { _flushPending = true; }
  float GetHalfDistance() override { return _halfDistance; }
  TOutbox GetPackingRegion() override { return _packingRegion; }
  TOutbox GetWorkingBox() override { return _workingBox; }
  TVector3f GetRegionOffset() override;
  std::uint8_t GetDefaultRotation() override { return _defaultRotation; }
  bool GetKeepPlacedItems() override { return _keepPlacedItems; }
  bool GetKeepMarkedParts() override { return _keepMarkedParts; }
  float GetDistanceWallXY() override { return _distanceWallXY; }
  void MarkVolumeDirty() override { _volumeDirty = true; }
  std::int32_t GetFailureLevel() override { return _failureLevel; }
  void SetFailureLevel(std::int32_t Level) override { _failureLevel = Level < 2 ? 2 : Level; }
  bool GetPlacementDone() override { return _placementDone; }

  void SetParameters(const TMonteCarloPackerParameters& Parameters);
  void SetVoxelSizeFactor(std::int32_t N);
  std::int32_t GetVoxelSizeFactor() const { return _voxelSizeFactor; }
  float GetEffectiveVoxelSize() const { return static_cast<float>(_voxelSizeFactor) * GetVoxelSize(); }
  // Direction -1 or +1; Offset 0 or 1 (voxels inwards).
  void SetRasterLimit(std::int32_t Axis, std::int32_t Direction, std::int32_t Offset);
  // The packed height; notifies when it changed.
  float Measure();
  float GetLastMeasure() const { return _lastMeasure; }
  float GetFillRatio() const { return _fillRatio; }
  std::int32_t CountState(TPackingState State) const;
  std::int32_t CountIndefiniteParts() const;
  std::int32_t CountFixedItems() const;
  void FlushShifters(bool Force);
  TMonteCarloPackerItem* GetMonteCarloItem(std::int32_t Index) const;
  TMonteCarloPackerItem* FindMonteCarloItem(const TQGM_Part* Part) const;
  TOutbox UnionOfStateBoxes(TPackingState State) const;
  void MarkPlacementDone() { _placementDone = true; }
  TMonteCarloPackerRaster* GetMonteCarloRaster() const;
  void SetCheckNeighbours(bool Value) { _checkNeighbours = Value; }
  bool IsVolumeDirty() const { return _volumeDirty; }

 private:
  void LinkPartGroup(TQGM_PartGroup* Group);
  void UpdateWorkingBoxZ();
  void AttachItems();

  TOutbox _packingRegion{{0, 0, 0, 1}, {0, 0, 0, 1}};
  TOutbox _workingBox{{0, 0, 0, 1}, {0, 0, 0, 1}};
  std::int32_t _voxelSizeFactor = 1;
  float _halfDistance = 0.0f;
  std::uint8_t _defaultRotation = 0;
  float _totalVolume = 0.0f;
  bool _volumeDirty = true;
  bool _keepPlacedItems = false;
  float _lastMeasure = 0.0f;
  float _fillRatio = 0.0f;
  bool _itemsAnalysed = false;
  bool _shiftersPrepared = false;
  bool _placementDone = false;
  bool _keepMarkedParts = false;
  bool _resettingAll = false;
  bool _flushPending = false;
  bool _checkNeighbours = false;
  std::int32_t _failureLevel = 2;
  float _distanceWallXY = 0.0f;
  float _distancePlatformZ = 0.0f;
};
