// Density grids from triangle-list voxelisation.
#include "voxel_mesher_esa.h"

#include <cmath>
#include <stdexcept>

// Runs the triangle-list voxelisation and then rewrites its state bytes in place as densities. Run
// sets the resolution limits and the margin, lets the base class build the grid, the states and
// the per-voxel triangle lists, and converts the voxels in a parallel loop. Border voxels go
// through CoverageEstimate, which walks the voxel's list and recomputes the planes from the mesh.
// It needs voxelCount and the lists in place and does not read the bytes being overwritten.
VoxelMesherESA::VoxelMesherESA(int count, const int32_t* tris, int nVertices, const double* coords)
    : VoxelMesherTriEId(HandleKind::EsaMesher, count, tris, nVertices, coords) {}

bool VoxelMesherESA::Run(int32_t a, int32_t resolution) {
  if (resolution < 8 || resolution > 65536) throw std::invalid_argument("resolution out of range");
  maxResolution = resolution;
  minResolution = resolution / 8;
  margin = 2.501;
  voxelCount = 0;
  ComputeGrid(a);
  Voxelize();
  if (grid.data == nullptr) return true;
  voxelCount = grid.nx * grid.ny * grid.nz;
  uint8_t* d = grid.data;
  const int32_t n = voxelCount;
#pragma omp parallel for schedule(static)
  for (int32_t v = 0; v < n; ++v) {
    const uint8_t s = d[v];
    if (s < 2) {
      d[v] = 0;
    } else if (s & kVoxelBorder) {
      const double c = CoverageEstimate(v);
      d[v] = c < 0.1 ? 0 : static_cast<uint8_t>(std::trunc(127.0 * c + 128.0));
    } else {
      d[v] = 255;
    }
  }
  return true;
}

double VoxelMesherESA::CoverageEstimate(int32_t v) const {
  if (triangleHeads.size() != static_cast<std::size_t>(grid.count) || v < 0 || v >= grid.count) return 1.0;
  int32_t node = triangleHeads[v];
  if (node <= 0) return 1.0;
  const int32_t nx = grid.nx, slice = grid.slice;
  double corner[8][3];
  int32_t cornerIndex[8];
  for (int m = 0; m < 8; ++m) {
    const int32_t c = v + grid.offsets[27 + m];
    cornerIndex[m] = c;
    corner[m][0] = c % nx;
    corner[m][1] = (c % slice) / nx;
    corner[m][2] = c / slice;
  }
  bool outside[8] = {};
  double acc = 0.0;
  for (std::size_t steps = 0; node > 0 && static_cast<std::size_t>(node) < triangleNodes.size() &&
                              steps < triangleNodes.size();
       ++steps) {
    const int32_t t = triangleNodes[node].first;
    node = triangleNodes[node].second;
    if (t < 0 || t >= triangleCount) continue;
    std::array<double, 4> plane;
    TrianglePlane(t, plane);
    double P = 0.0, Q = 0.0;
    int K = 0, J = 0;
    for (int m = 0; m < 8; ++m) {
      if (cornerIndex[m] < 0 || cornerIndex[m] >= voxelCount) continue;
      const double dist = plane[0] * corner[m][0] + plane[1] * corner[m][1] + plane[2] * corner[m][2] + plane[3];
      if (dist > 0.0) {
        P += dist;
      } else {
        ++K;
        Q -= dist;
        if (!outside[m]) {
          outside[m] = true;
          ++J;
        }
      }
    }
    // A plane through every corner says nothing about the voxel: skip it.
    if (!(P + Q > 0.0)) continue;
    // Four corners at +0.5 and four at -0.5 give P = Q = 2, r = 0.5 and J = K = 4, so acc = 0.5
    // and the density is trunc(191.5) = 191. A second coplanar triangle finds J = 0 and keeps the
    // maximum, so it is not counted twice.
    const double r = Q / (P + Q);
    if (J > 0)
      acc += J * r / K;
    else
      acc = std::max(acc, r);
  }
  // Several planes can add up past 1, hence the clamp at 0.
  const double estimate = 1.0 - acc;
  return estimate > 0.0 ? estimate : 0.0;
}
