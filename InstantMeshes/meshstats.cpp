/*
 * Condenses a mesh or point cloud into box, centre, edge lengths and area, and walks the faces
 * around each vertex for its dual area. The statistics run a per-element body over blocks of
 * indices; each block fills its own accumulator and the partial results are merged pairwise, so no
 * lock is needed. Sums become means only after the merge. The dual areas need no merge, since each
 * vertex writes only its own entry.
 */
#include "meshstats.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "RemeshShared/log_sink.h"

namespace InstantMeshes {

namespace {

// The mean and centre fields are still undivided sums here, which is why they may be added;
// finished statistics must not be joined this way. A default MeshStats is neutral, with an
// inverted infinite box and zero sums.
MeshStats join(const MeshStats& a, const MeshStats& b) {
  MeshStats r;
  r.mAABBMin = a.mAABBMin.cwiseMin(b.mAABBMin);
  r.mAABBMax = a.mAABBMax.cwiseMax(b.mAABBMax);
  r.mWeightedCenter = a.mWeightedCenter + b.mWeightedCenter;
  r.mAverageEdgeLength = a.mAverageEdgeLength + b.mAverageEdgeLength;
  r.mMaximumEdgeLength = std::max(a.mMaximumEdgeLength, b.mMaximumEdgeLength);
  r.mSurfaceArea = a.mSurfaceArea + b.mSurfaceArea;
  return r;
}

template <typename Body>
MeshStats reduce(uint32_t count, bool deterministic, const Body& body) {
  tbb::blocked_range<uint32_t> range(0u, count, GRAIN_SIZE);
  auto func = [&](const tbb::blocked_range<uint32_t>& r, MeshStats acc) {
    for (uint32_t i = r.begin(); i != r.end(); ++i) body(i, acc);
    return acc;
  };
  // Rounding depends on how the sums are grouped. This form splits by range and grain size alone,
  // while auto_partitioner adapts to the load, so its last digits can vary between runs.
  if (deterministic) return tbb::parallel_deterministic_reduce(range, MeshStats(), func, join);
  return tbb::parallel_reduce(range, MeshStats(), func, join, tbb::auto_partitioner());
}

}  // namespace

MeshStats compute_mesh_stats(const MatrixXu& F, const MatrixXf& V, bool deterministic, const ProgressCallback&) {
  Timer timer;
  MeshStats stats;
  if (F.size() != 0) {
    remesh_log::part() << "Computing mesh statistics .. ";
    const uint32_t n = static_cast<uint32_t>(V.cols());
    if ((F.array() >= n).any()) {
      remesh_log::info();
      throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!");
    }
    stats = reduce(static_cast<uint32_t>(F.cols()), deterministic, [&](uint32_t f, MeshStats& acc) {
      Vector3f centroid = Vector3f::Zero();
      for (int i = 0; i < 3; ++i) {
        Vector3f p = V.col(F(i, f)), q = V.col(F((i + 1) % 3, f));
        double e = static_cast<double>(std::sqrt((q - p).squaredNorm()));
        // An edge shared by two faces is added once from each. A single 3-4-5 triangle sums to 12,
        // and the later division by 3 * 1 gives 4.
        acc.mAverageEdgeLength += e;
        acc.mMaximumEdgeLength = std::max(acc.mMaximumEdgeLength, e);
        acc.mAABBMin = acc.mAABBMin.cwiseMin(p);
        acc.mAABBMax = acc.mAABBMax.cwiseMax(p);
        centroid += p;
      }
      centroid *= 0.33333334f;
      Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)), p2 = V.col(F(2, f));
      float area = 0.5f * (p1 - p0).cross(p2 - p0).norm();
      acc.mSurfaceArea += static_cast<double>(area);
      acc.mWeightedCenter += centroid * area;
    });
    stats.mAverageEdgeLength /= 3.0 * static_cast<double>(F.cols());
    stats.mWeightedCenter /= static_cast<float>(stats.mSurfaceArea);
  } else {
    remesh_log::part() << "Computing point cloud statistics .. ";
    stats = reduce(static_cast<uint32_t>(V.cols()), deterministic, [&](uint32_t i, MeshStats& acc) {
      Vector3f p = V.col(i);
      acc.mAABBMin = acc.mAABBMin.cwiseMin(p);
      acc.mAABBMax = acc.mAABBMax.cwiseMax(p);
      acc.mWeightedCenter += p;
    });
    stats.mAverageEdgeLength = stats.mMaximumEdgeLength = stats.mSurfaceArea = 0;
    stats.mWeightedCenter /= static_cast<float>(V.cols());
  }
  remesh_log::info() << "done. (took " << time_string(timer.value()) << ")";
  return stats;
}

void compute_dual_vertex_areas(const MatrixXu& F, const MatrixXf& V, const VectorXu& V2E, const VectorXu& E2E,
                               const VectorXb& nonManifold, VectorXf& A, const ProgressCallback&) {
  A.setZero(V.cols());
  remesh_log::part() << "Computing dual vertex areas .. ";
  Timer timer;
  const uint32_t n = static_cast<uint32_t>(V.cols());
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t v = range.begin(); v != range.end(); ++v) {
      uint32_t s = V2E[v];
      if (nonManifold[v] || s == INVALID) continue;
      float sum = 0;
      uint32_t e = s;
      // The opposite of e ends at v, so the edge after it starts at v again, in the neighbouring
      // face. The walk turns one way only: at a border vertex it covers just the faces reachable
      // from V2E[v] in that direction.
      for (;;) {
        uint32_t f = e / 3;
        Vector3f p = V.col(F(e % 3, f)), q = V.col(F((e + 1) % 3, f)), r = V.col(F((e + 2) % 3, f));
        Vector3f c = (p + r + q) * 0.33333334f;
        Vector3f mr = (p + r) * 0.5f, mq = (p + q) * 0.5f;
        // With p = (0,0,0), q = (1,0,0), r = (0,1,0) both cross products have length 1/6, so the
        // sum grows by 1/6, a third of the area 0.5.
        sum += 0.5f * ((c - p).cross(mr - p).norm() + (c - p).cross(mq - p).norm());
        uint32_t o = E2E[e];
        if (o == INVALID) break;
        e = dedge_next_3(o);
        if (e == s) break;
      }
      A[v] = sum;
    }
  });
  remesh_log::info() << "done. (took " << time_string(timer.value()) << ")";
}

}  // namespace InstantMeshes
