// PolyhedronVoxelizer: the voxelizer handle of the function table.
//
// Owns one voxel mesher chosen by the mode (1 and any unknown mode:
// VoxelMesher; 2, 3: VoxelMesherPl; 4, 5: VoxelMesherTriEId) and reports
// the solid voxel count of its last run. Also the handle-free outside fill
// of a caller's byte grid (slot 15).
// Input: the mesh arrays are copied and checked by the mesher.
// Thread safety: one thread per handle.
#pragma once

#include <cstdint>
#include <memory>

#include "api_object.h"
#include "voxel_mesher.h"

class PolyhedronVoxelizer : public ApiObject {
 public:
  PolyhedronVoxelizer(int mode, int triangleCount, const int32_t* triangles, int vertexCount, const double* vertices);
  ~PolyhedronVoxelizer() override;

  // Counts the voxels with bit 0x80 in the mesher's grid.
  int32_t CountFilled() const;

  std::unique_ptr<VoxelMesher> mesher;
  std::unique_ptr<VoxelizerAttachment> thickness;
  int32_t voxelCount = 0;
  int32_t mode = 0;
};

// Outside fill of a caller-owned byte grid (x fastest): flag 0x02 clears
// every byte without bit 0x40 first; the fill is seeded from the bottom
// layer; flag 0x08 with value 0x88 then writes the boundary layers.
// False when the dimensions are below 3 or too large, or value is 0.
bool FloodFillOutsideArray(uint8_t* states, int32_t nx, int32_t ny, int32_t nz, uint8_t value, int32_t flags);

// Inside fill of the voxelizer's grid; with markBorder, deep voxels with a
// free face neighbour become border voxels.
bool FloodFillInsideGrid(PolyhedronVoxelizer& voxelizer, uint8_t value, bool markBorder);
