// Bounding volume hierarchy over the triangles of the preprocessed mesh (or,
// without faces, over oriented points treated as disks), for ray casts that
// pull smoothed output vertices back onto the input surface.
//
// Construction stores references to F (3 x m), V and N (3 x n), which must
// outlive the tree (update_references re-points them); build() makes the
// tree with 8-bin SAH splits (parallel tbb tasks for large runs) and an exact
// sweep for runs of at most 31 primitives, then compacts the node storage.
// ray_intersect / find_nearest only read the tree and may run concurrently.
// The traversal stack spills to the heap when a degenerate tree is deeper
// than its 64 fixed entries. Build O(n log n); queries O(log n) typically.
#pragma once

#include <vector>

#include "common.h"

namespace InstantMeshes {

struct AABB {
  Vector3f min = Vector3f::Constant(std::numeric_limits<float>::infinity());
  Vector3f max = Vector3f::Constant(-std::numeric_limits<float>::infinity());
  AABB() = default;
  AABB(const Vector3f& lo, const Vector3f& hi) : min(lo), max(hi) {}
  void expand_by(const Vector3f& p) {
    min = min.cwiseMin(p);
    max = max.cwiseMax(p);
  }
  void expand_by(const AABB& b) {
    min = min.cwiseMin(b.min);
    max = max.cwiseMax(b.max);
  }
  float surface_area() const {
    Vector3f d = max - min;
    return (d.z() * d.x() + d.y() * d.x() + d.z() * d.y()) * 2.0f;
  }
  int largest_axis() const {
    Vector3f d = max - min;
    if (d.x() >= d.y() && d.x() >= d.z()) return 0;
    return d.y() >= d.z() ? 1 : 2;
  }
  float squared_distance_to(const Vector3f& p) const {
    float result = 0;
    for (int i = 0; i < 3; ++i) {
      float v = 0;
      if (p[i] < min[i]) v = min[i] - p[i];
      if (p[i] > max[i]) v = p[i] - max[i];
      result += v * v;
    }
    return result;
  }
};

struct Ray {
  Vector3f o, d;
  float mint = 0, maxt = std::numeric_limits<float>::infinity();
  Ray(const Vector3f& origin, const Vector3f& dir, float tmin = 0, float tmax = std::numeric_limits<float>::infinity())
      : o(origin), d(dir), mint(tmin), maxt(tmax) {}
};

struct BVHNode {
  uint32_t leaf_word = 0;  // 0: inner node; leaf: 2 * count + 1
  uint32_t link = 0;       // inner: right child; leaf: first primitive index position
  AABB aabb;
  bool is_leaf() const { return leaf_word & 1u; }
  uint32_t primitive_count() const { return leaf_word >> 1; }
};

class BVH {
 public:
  BVH(const MatrixXu* F, const MatrixXf* V, const MatrixXf* N, const AABB& aabb);
  ~BVH() = default;
  BVH(const BVH&) = delete;
  BVH& operator=(const BVH&) = delete;

  void build(const ProgressCallback& progress = ProgressCallback());

  // Nearest hit within [ray.mint, ray.maxt]; lowers ray.maxt to each hit.
  // With `facing`, only primitives whose normal (a triangle's by its
  // corner order, a disk's own) points the way of `facing` count: a point
  // pulled onto the surface stays on its own side of a thin wall.
  bool ray_intersect(Ray ray, uint32_t& idx, float& t, Eigen::Vector2f* uv = nullptr,
                     const Vector3f* facing = nullptr) const;

  // Nearest primitive centre within `radius` (updated to the distance);
  // -1 when none.
  int32_t find_nearest(const Vector3f& p, float& radius, bool includeSelf = false) const;

  void update_references(const MatrixXu* F, const MatrixXf* V, const MatrixXf* N) {
    mF = F;
    mV = V;
    mN = N;
  }

  // Whether the triangles form more than one edge-connected piece (false
  // for disks). O(triangles).
  bool several_pieces() const;

  const std::vector<BVHNode>& nodes() const { return mNodes; }
  float disk_radius() const { return mDiskRadius; }

 private:
  friend struct BVHBuilder;
  uint32_t primitive_count() const;
  AABB primitive_box(uint32_t i) const;
  float centroid(uint32_t i, int axis) const;
  Vector3f center(uint32_t i) const;
  bool intersect_primitive(uint32_t i, Ray& ray, float& t, Eigen::Vector2f* uv) const;
  bool primitive_faces(uint32_t i, const Vector3f& facing) const;
  void refit_disks(uint32_t node);

  std::vector<BVHNode> mNodes;
  std::vector<uint32_t> mIndices;
  const MatrixXu* mF;
  const MatrixXf* mV;
  const MatrixXf* mN;
  ProgressCallback mProgress;
  float mDiskRadius = 0;
};

}  // namespace InstantMeshes
