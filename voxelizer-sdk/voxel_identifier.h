// Inside and outside voxel identification: flood fills through face
// neighbours that label every clear (0) voxel of a state grid.
//
// OutsideVoxelIdentifier labels the region connected to the seed (the
// bottom layer, or voxel (2, 2, 2)) with the given value and every other
// clear voxel with the other label (1 for 0x88, else 0x88).
// InsideVoxelIdentifier labels the region around the object with the
// other label of its value, then decides each enclosed region from the
// voxels within two of its first voxel, so nested shells alternate; or,
// given a test, from the test's answer at the region's first voxel.
// Input: a grid view whose surface voxels are marked (non-zero); the fills
// expand only to neighbours inside the grid (no wrap across rows) and never
// expand voxels of the first and last z layer.
// Cost: linear in the number of voxels (scan-line fill, a stack of runs).
// Thread safety: single-threaded; the grid must not change meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mesh_grid.h"

// Labels every clear face neighbour of the queued voxels, breadth first,
// appending them to the queue.
void FloodFillFaces(MeshGrid& grid, std::vector<int32_t>& queue, uint8_t label);

class InsideVoxelIdentifier {
 public:
  InsideVoxelIdentifier(const MeshGrid& grid, uint8_t value);
  virtual ~InsideVoxelIdentifier() = default;

  void Identify();
  // enclosedInside(v): whether the enclosed region holding voxel v is inside
  // the object; such a region gets value, else the other label.
  void Identify(const std::function<bool(int32_t)>& enclosedInside);
  uint8_t Classify(int32_t index) const;

 private:
  MeshGrid grid_;
  uint8_t value_;
  int32_t rowLength_;
  int32_t sliceLength_;
};

class OutsideVoxelIdentifier {
 public:
  OutsideVoxelIdentifier(const MeshGrid& grid, uint8_t value);
  virtual ~OutsideVoxelIdentifier() = default;

  // seedAtCorner needs every dimension of at least 3.
  void Identify(bool seedAtCorner);

 private:
  MeshGrid grid_;
  uint8_t value_;
  int32_t rowLength_;
  int32_t sliceLength_;
  int32_t voxelCount_;
};
