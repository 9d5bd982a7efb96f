// VoxelMesherESA: a triangle-list voxel mesher whose run ends with a density
// grid instead of a state grid: 0 outside, 255 deep inside, and for border
// voxels trunc(127 c + 128) (140..255) from the estimated inside fraction c
// of the voxel (0 when c < 0.1).
// Input: as VoxelMesherTriEId. Run needs a resolution of at least 8.
// Cost: the voxelisation, then one parallel pass over the voxels that reads
// each border voxel's triangle list (planes recomputed per call).
// Thread safety: one thread per handle; the density pass uses OpenMP with the
// calling thread's team size and writes each voxel from one thread.
#pragma once

#include <cstdint>

#include "voxel_mesher_lists.h"

class VoxelMesherESA : public VoxelMesherTriEId {
 public:
  VoxelMesherESA(int triangleCount, const int32_t* triangles, int vertexCount, const double* vertices);

  // Voxelises at the resolution (grid of at most resolution voxels along the
  // longest side, at least resolution / 8) and turns the states into densities.
  bool Run(int32_t voxelsPerFeature, int32_t resolution);
  // Inside fraction of a voxel from its listed triangles' planes (1 without triangles).
  double CoverageEstimate(int32_t index) const;

  int32_t voxelCount = 0;
};
