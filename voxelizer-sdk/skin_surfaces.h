// SkinSurfaces: the skin of a triangle mesh, a subset of the input's own
// triangles chosen where the input's signed distance field is positive or
// crosses the level offset. No new surface is built.
//
// The build voxelises the input, computes the band and the sides like every
// bound surface, marks the triangles of the surface voxels on the positive
// side, grows or filters the marks by the skin level (2 across smooth edges,
// 3 around vertices, 4 whole components, any other level a 45-degree patch
// vote; 5 also takes voxels just above the input), adds the triangles inside
// the keep boxes, optionally inverts, and deletes every unmarked triangle
// from the output, which starts as a copy of the input.
// Input: copied at construction (see WrapBoundSurfaces); every build starts
// again from that copy, so building twice gives the same result. Keep boxes
// are in model units; boxes with a non-finite coordinate are ignored.
// Cost: voxelisation and band as the wrap; marking linear in the grid.
// Thread safety: one thread per handle.
#pragma once

#include <array>
#include <vector>

#include "wrap_bound_surfaces.h"

class SkinSurfaces : public WrapBoundSurfaces {
 public:
  SkinSurfaces(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount, const double* vertices);

  // Only the resolution is used.
  bool Build(int voxelsPerFeature, int resolution) override;
  // Levels above 10 store level - 10 and turn inversion on.
  void SetLevel(int32_t value);
  // minimum x, y, z then maximum x, y, z.
  void AddKeepBox(const double box[6]);

  std::vector<std::array<double, 6>> keepBoxes;
  double normalThreshold = -0.001;
  int32_t level = 5;
  uint8_t invert = 0;

 private:
  void MarkTriangles();
  void Mark(int32_t voxel, int32_t hint, uint8_t value);
  void ApplyLevelRule();
  void MarkKeepBoxes();

  std::vector<int32_t> workTriangles_;
  std::vector<double> workVertices_;
};
