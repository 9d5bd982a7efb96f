// TShellMaker: replaces the voxels of a rasterised part by the closed outer
// shell of voxels at Chebyshev distance LayerCount - 1 from them, with
// LayerCount = ceil(Distance / VoxelSize) + 1. Layers grow in the
// 26-neighbourhood, each as one front from a seed outside every connected
// component of the part (its lowest voxel moved by (-1, -1, -1) per layer),
// so cavities inside the part get no shell. At the end, shell voxels lying
// wholly outside Box are pulled one voxel towards it; the list is sorted and
// made unique.
// Input: a sorted voxel list whose space has room for the shell (a margin of
// at least Distance plus one voxel; a seed leaving the space is an
// assertion). Distance must be finite and not negative, and the shell must
// fit the 16-bit marks (at most 32766 layers); EGeneralException otherwise.
// The maker keeps its own copy of the space's cells; VoxelList is borrowed
// and refilled. MakeShell with Distance exactly 0 leaves the list as it is.
// Cost: per layer linear in the voxels of the front and around it (27 cells
// each). Threads: the caller's; one maker per list.
#pragma once

#include <cstdint>

#include "Unit_FastIntegerList.h"
#include "Unit_PackedRaster.h"

class TShellMaker : public TPackedRaster {
 public:
  TShellMaker(TVoxelList* VoxelList, float Distance, const TOutbox& Box);
  void Execute();
  static void MakeShell(TVoxelList* VoxelList, float Distance, const TOutbox& Box);

  std::int32_t LayerCount() const { return _layerCount; }
  std::int32_t SeedCount() { return _seeds.Count(); }

 private:
  void FindComponents();
  void GrowLayer();
  void VisitFront(std::int32_t I);
  bool IsOpen(std::int32_t Cell) const { return Cell < 0 && Cell > -_nextMark; }
  void PullInsideBox();

  TVoxelList* _voxelList;
  std::int32_t _layerCount = 1;
  TOutbox _box;
  std::int32_t _previousMark = 0;
  std::int32_t _currentMark = 1;
  std::int32_t _nextMark = 2;
  TFastIntegerList _queue;
  std::int32_t _queueHead = -1;
  TFastIntegerList _neighbours;
  TFastIntegerList _seeds;
};
