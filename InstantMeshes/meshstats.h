// Mesh statistics and dual vertex areas.
//
// compute_mesh_stats summarises a triangle mesh (F: 3 x m vertex indices,
// V: 3 x n positions): bounding box of the used points, area-weighted centre
// of the face centroids, mean and maximum edge length over all face corners,
// surface area. Without faces it summarises V as a point cloud (centre =
// mean, lengths and area 0). Every face index must be below n, otherwise
// "Mesh data contains an out-of-bounds vertex reference!" is thrown before
// any vertex is read. With `deterministic` the floating-point sums are
// formed in the same order on every run. Cost: O(m) parallel reduction.
//
// compute_dual_vertex_areas gives each vertex the area of its barycentric
// dual cell (a third of each adjacent triangle, split at edge midpoints and
// centroids); isolated and non-manifold vertices get 0. Needs the
// directed-edge tables of build_directed_edges. Cost: O(n) parallel loop,
// reproducible. Both print one console line; reentrant.
#pragma once

#include "common.h"

namespace InstantMeshes {

struct MeshStats {
  Eigen::Vector3f mAABBMin = Eigen::Vector3f::Constant(std::numeric_limits<float>::infinity());
  Eigen::Vector3f mAABBMax = Eigen::Vector3f::Constant(-std::numeric_limits<float>::infinity());
  Eigen::Vector3f mWeightedCenter = Eigen::Vector3f::Zero();
  double mAverageEdgeLength = 0;
  double mMaximumEdgeLength = 0;
  double mSurfaceArea = 0;
};

MeshStats compute_mesh_stats(const MatrixXu& F, const MatrixXf& V, bool deterministic = false,
                             const ProgressCallback& progress = ProgressCallback());

void compute_dual_vertex_areas(const MatrixXu& F, const MatrixXf& V, const VectorXu& V2E, const VectorXu& E2E,
                               const VectorXb& nonManifold, VectorXf& A,
                               const ProgressCallback& progress = ProgressCallback());

}  // namespace InstantMeshes
