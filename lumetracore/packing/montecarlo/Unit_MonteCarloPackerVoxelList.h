// TMonteCarloPackerVoxelList: an item's voxels in the Monte-Carlo raster
// (linear indices; the raster is borrowed). CreateShifted makes the list
// moved by one voxel along an axis: at the first voxel that would enter a
// wall (beyond the raster's limits) or a cell of another item, the source
// records what it hit in its ShiftInfo, moves that voxel to its front block
// (tested first next time) and the new list is left incomplete. A chain of
// shifted lists counts in ShiftInfo.Steps how far it has moved.
// Client is the element the voxels belong to (borrowed; it decides which
// cells count as its own). Missing raster or client, a direction other than
// +-1 or an inconsistent source ShiftInfo are assertions; a shifted voxel
// outside the raster raises "The 3D index is outside the raster.".
// Cost: linear in the entries. Threads: one at a time per list.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_MonteCarloPackerRaster.h"
#include "Unit_VoxelList.h"

struct TVoxelListShiftInfo {
  std::int32_t Axis = -1;
  std::int32_t Direction = 0;
  std::int32_t Steps = 0;
  std::int32_t HitId = -1;
  std::int32_t SourceVoxel = -1;
  std::int32_t TargetVoxel = -1;
};

class TMonteCarloPackerVoxelList : public TVoxelList {
 public:
  TMonteCarloPackerVoxelList(TMonteCarloPackerRaster* Raster, IMonteCarloPackerElement* Client);
  static std::unique_ptr<TMonteCarloPackerVoxelList> CreateResampled(TVoxelList& Source,
                                                                     TMonteCarloPackerRaster* Raster,
                                                                     IMonteCarloPackerElement* Client);
  static std::unique_ptr<TMonteCarloPackerVoxelList> CreateResampledShifted(TVoxelList& Source,
                                                                            TMonteCarloPackerRaster* Raster,
                                                                            IMonteCarloPackerElement* Client,
                                                                            const TVector3f& Offset);
  static std::unique_ptr<TMonteCarloPackerVoxelList> CreateShifted(TMonteCarloPackerVoxelList& Source,
                                                                   std::int32_t Axis, std::int32_t Direction);

  TMonteCarloPackerRaster* GetRaster() const { return _raster; }
  IMonteCarloPackerElement* Client() const { return _client; }
  std::int32_t FrontCount() const { return _frontCount; }
  TVoxelListShiftInfo& ShiftInfo() { return _shiftInfo; }
  const TVoxelListShiftInfo& ShiftInfo() const { return _shiftInfo; }
  void MoveToFront(std::int32_t K);

 private:
  TMonteCarloPackerRaster* _raster;
  IMonteCarloPackerElement* _client;
  std::int32_t _frontCount = 0;
  TVoxelListShiftInfo _shiftInfo;
};
