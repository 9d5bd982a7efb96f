/*
 * Builds a bounding volume hierarchy over triangles, or over points when the face matrix is empty,
 * and answers ray and nearest-centre queries on it. Construction splits large ranges in parallel
 * by binned surface-area cost and the rest by sorted sweeps, then packs the nodes; for points it
 * also derives a disk radius and enlarges the boxes to hold the disks. A left child sits right
 * after its parent, a link names the right child, and leaves refer to ranges of one reordered
 * index array. Queries walk that layout with an explicit stack and need build to have run first.
 */
#include "bvh.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iomanip>

#include "RemeshShared/log_sink.h"

namespace InstantMeshes {

namespace {

constexpr int BINS = 8;
// Ranges of 32 or more primitives try binning first; smaller ones go straight to the sorted sweep.
constexpr uint32_t SERIAL_THRESHOLD = 31;

struct Bins {
  std::array<uint32_t, BINS> counts{};
  std::array<AABB, BINS> boxes;
};

// Traversal stack: 64 fixed entries, spilling to the heap beyond that.
class NodeStack {
 public:
  bool empty() const { return _size == 0 && _spill.empty(); }
  void push(uint32_t v) {
    if (_size < 64)
      _fixed[_size++] = v;
    else
      _spill.push_back(v);
  }
  // Needs a non-empty stack, since _size would wrap below zero. Spilled entries go first: they
  // were pushed after the fixed part filled up, so this keeps last-in, first-out order.
  uint32_t pop() {
    if (!_spill.empty()) {
      uint32_t v = _spill.back();
      _spill.pop_back();
      return v;
    }
    return _fixed[--_size];
  }

 private:
  std::array<uint32_t, 64> _fixed;
  size_t _size = 0;
  std::vector<uint32_t> _spill;
};

// Clips the ray against three slabs, keeping the latest entry and the earliest exit. On an axis
// where the box spans 0 to 1, origin -1 and direction 1 give the interval 1 to 2. Touching counts
// as a hit.
inline bool box_hit(const AABB& box, const Ray& ray, float& nearT, float& farT) {
  nearT = -std::numeric_limits<float>::infinity();
  farT = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 3; ++i) {
    const float origin = ray.o[i];
    const float lo = box.min[i], hi = box.max[i];
    // A zero component cannot be divided by, and such a ray is either inside this slab along its
    // whole length or never.
    if (ray.d[i] == 0) {
      if (origin < lo || origin > hi) return false;
    } else {
      float t1 = (lo - origin) / ray.d[i], t2 = (hi - origin) / ray.d[i];
      if (t1 > t2) std::swap(t1, t2);
      nearT = std::max(t1, nearT);
      farT = std::min(t2, farT);
      if (!(nearT <= farT)) return false;
    }
  }
  return ray.mint <= farT && nearT <= ray.maxt;
}

}  // namespace

// Both build paths work in place on [begin, end) of the index array and on the same span of
// scratch or buffer. A subtree of m primitives needs at most 2m - 1 nodes, so it owns a fixed run
// of node slots too. Parallel siblings therefore write no common element, provided that no array
// is resized during the build.
struct BVHBuilder {
  BVH& bvh;
  std::vector<float>& scratch;
  std::vector<uint32_t>& buffer;

  int bin_of(uint32_t prim, int axis, float lo, float k) const {
    float b = (bvh.centroid(prim, axis) - lo) * k;
    // The negated test also catches NaN: a box without extent on the axis makes k infinite, and a
    // centroid at lo then gives zero times infinity. With lo = 0 and k = 2, centroid 3 falls into
    // bin 6, and the far face at 4 is clamped into bin 7.
    if (!(b > 0)) return 0;
    return b < BINS - 1 ? static_cast<int>(b) : BINS - 1;
  }

  void build(uint32_t node, uint32_t begin, uint32_t end) {
    const uint32_t m = end - begin;
    // A failed binned split does not mean a leaf yet: the sweep still tries each position on all
    // three axes. Ranges that reach serial stay serial all the way down.
    if (m > SERIAL_THRESHOLD && binned(node, begin, end)) return;
    serial(node, begin, end);
  }

  // Returns false when no binned split beats a leaf.
  bool binned(uint32_t node, uint32_t begin, uint32_t end) {
    const uint32_t m = end - begin;
    // The box must be set before this call, by the constructor for the root and by the parent's
    // split for other nodes.
    const AABB box = bvh.mNodes[node].aabb;
    const int axis = box.largest_axis();
    const float lo = box.min[axis], k = BINS / (box.max[axis] - lo);
    std::vector<uint32_t>& idx = bvh.mIndices;

    // Counts add up and boxes unite, so the result does not depend on how the range was cut into
    // tasks.
    Bins bins = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(begin, end, GRAIN_SIZE), Bins(),
        [&](const tbb::blocked_range<uint32_t>& r, Bins b) {
          for (uint32_t i = r.begin(); i != r.end(); ++i) {
            int bin = bin_of(idx[i], axis, lo, k);
            b.counts[static_cast<size_t>(bin)]++;
            b.boxes[static_cast<size_t>(bin)].expand_by(bvh.primitive_box(idx[i]));
          }
          return b;
        },
        [](const Bins& a, const Bins& b) {
          Bins r;
          for (int i = 0; i < BINS; ++i) {
            r.counts[static_cast<size_t>(i)] = a.counts[static_cast<size_t>(i)] + b.counts[static_cast<size_t>(i)];
            r.boxes[static_cast<size_t>(i)] = a.boxes[static_cast<size_t>(i)];
            r.boxes[static_cast<size_t>(i)].expand_by(b.boxes[static_cast<size_t>(i)]);
          }
          return r;
        },
        tbb::auto_partitioner());

    std::array<AABB, BINS> leftBoxes;
    std::array<uint32_t, BINS> leftCounts{};
    AABB acc;
    uint32_t count = 0;
    // Entry i covers bins 0 to i, so the right-to-left loop below needs just one running box to
    // price the 7 possible splits.
    for (int i = 0; i < BINS; ++i) {
      acc.expand_by(bins.boxes[static_cast<size_t>(i)]);
      count += bins.counts[static_cast<size_t>(i)];
      leftBoxes[static_cast<size_t>(i)] = acc;
      leftCounts[static_cast<size_t>(i)] = count;
    }
    const float invSA = 1.0f / box.surface_area();
    float bestCost = static_cast<float>(m);
    int bestSplit = -1;
    AABB rightBox, bestLeft, bestRight;
    uint32_t rightCount = 0;
    for (int s = BINS - 2; s >= 0; --s) {
      rightBox.expand_by(bins.boxes[static_cast<size_t>(s + 1)]);
      rightCount += bins.counts[static_cast<size_t>(s + 1)];
      const uint32_t leftCount = leftCounts[static_cast<size_t>(s)];
      // The cost is each side's share of the area times its count, plus 2 for the node, against m
      // for a leaf. With 40 primitives, two sides of 20 that each have 0.6 of the area cost 12 +
      // 12 + 2 = 26, so the split wins.
      float cost = (rightBox.surface_area() * static_cast<float>(rightCount) +
                    leftBoxes[static_cast<size_t>(s)].surface_area() * static_cast<float>(leftCount)) *
                       invSA +
                   2.0f;
      if (cost < bestCost) {
        bestCost = cost;
        bestSplit = s;
        bestLeft = leftBoxes[static_cast<size_t>(s)];
        bestRight = rightBox;
      }
    }
    if (bestSplit < 0) return false;
    const uint32_t L = leftCounts[static_cast<size_t>(bestSplit)];
    // L == m would hand the same range down again, and L == 0 would place the right child on the
    // node itself.
    if (L == 0 || L == m) return false;

    // The left subtree takes at most slots node + 1 to node + 2L - 1, so the right one can start
    // at node + 2L. With L = 20 under node 0, the right child sits at 40.
    const uint32_t left = node + 1, right = node + 2 * L;
    bvh.mNodes[node].leaf_word = 0;
    bvh.mNodes[node].link = right;
    bvh.mNodes[left].aabb = bestLeft;
    bvh.mNodes[right].aabb = bestRight;

    // The sides keep the order of the range (a partition in thread order
    // would change which of two equally near faces a query meets first).
    uint32_t l = begin, rr = begin + L;
    // bin_of must get the same lo and k as in the counting pass; only then do exactly L entries go
    // left, ending where the right side starts.
    for (uint32_t i = begin; i != end; ++i) {
      if (bin_of(idx[i], axis, lo, k) <= bestSplit)
        buffer[l++] = idx[i];
      else
        buffer[rr++] = idx[i];
    }
    std::copy(buffer.begin() + begin, buffer.begin() + end, idx.begin() + begin);

    tbb::parallel_invoke([&] { build(left, begin, begin + L); }, [&] { build(right, begin + L, end); });
    return true;
  }


  // Exact sweep over one range, which must hold at least one primitive because m - 1 would wrap. A
  // split costs at least 2, so one or two primitives always become a leaf.
  void serial(uint32_t node, uint32_t begin, uint32_t end) {
    const uint32_t m = end - begin;
    std::vector<uint32_t>& idx = bvh.mIndices;
    float bestCost = static_cast<float>(m);
    int bestAxis = -1;
    uint32_t bestIndex = 0;
    float invSA = 0;
    for (int axis = 0; axis < 3; ++axis) {
      std::sort(idx.begin() + begin, idx.begin() + end,
                [&](uint32_t a, uint32_t b) { return bvh.centroid(a, axis) < bvh.centroid(b, axis); });
      AABB box;
      for (uint32_t j = 0; j < m; ++j) {
        box.expand_by(bvh.primitive_box(idx[begin + j]));
        // This is the area of the first j + 1 primitives, so a split with i on the left reads
        // entry i - 1.
        scratch[begin + j] = box.surface_area();
      }
      // The box of the whole range is the same on each axis, so it is stored once. Children made
      // by serial get their box only here.
      if (axis == 0) {
        bvh.mNodes[node].aabb = box;
        invSA = 1.0f / box.surface_area();
      }
      AABB right;
      for (uint32_t i = m - 1; i >= 1; --i) {
        right.expand_by(bvh.primitive_box(idx[begin + i]));
        float cost = (right.surface_area() * static_cast<float>(m - i) +
                      static_cast<float>(i) * scratch[begin + i - 1]) *
                         invSA +
                     2.0f;
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = axis;
          bestIndex = i;
        }
      }
    }
    BVHNode& n = bvh.mNodes[node];
    if (bestAxis < 0) {
      // A leaf word is odd, with the count above the low bit: 4 primitives give 9, while inner
      // nodes hold 0. The link of a leaf is a position in mIndices, not a node.
      n.leaf_word = 2 * m + 1;
      n.link = begin;
      return;
    }
    // The sweep left the range ordered by axis 2, so the winning axis is sorted again. Equal
    // centroids may change sides compared with the priced split; the boxes stay right because each
    // child measures its own.
    std::sort(idx.begin() + begin, idx.begin() + end,
              [&](uint32_t a, uint32_t b) { return bvh.centroid(a, bestAxis) < bvh.centroid(b, bestAxis); });
    n.leaf_word = 0;
    n.link = node + 2 * bestIndex;
    serial(node + 1, begin, begin + bestIndex);
    serial(node + 2 * bestIndex, begin + bestIndex, end);
  }
};

BVH::BVH(const MatrixXu* F, const MatrixXf* V, const MatrixXf* N, const AABB& aabb) : mF(F), mV(V), mN(N) {
  uint32_t n = primitive_count();
  if (n > 0) {
    // Two slots per primitive cover the largest tree of 2n - 1 nodes. Without primitives the table
    // stays empty, which the queries test first. The given box must enclose all primitives: a
    // binned root split keeps it unchanged, and queries prune on it.
    mNodes.resize(2 * static_cast<size_t>(n));
    mNodes[0].aabb = aabb;
    mIndices.resize(n);
  }
}

uint32_t BVH::primitive_count() const {
  return mF->size() > 0 ? static_cast<uint32_t>(mF->cols()) : static_cast<uint32_t>(mV->cols());
}

AABB BVH::primitive_box(uint32_t i) const {
  AABB box;
  if (mF->size() > 0) {
    for (int k = 0; k < 3; ++k) box.expand_by(Vector3f(mV->col((*mF)(k, i))));
  } else {
    box.expand_by(Vector3f(mV->col(i)));
  }
  return box;
}

float BVH::centroid(uint32_t i, int axis) const {
  if (mF->size() > 0)
    return ((*mV)(axis, (*mF)(0, i)) + (*mV)(axis, (*mF)(1, i)) + (*mV)(axis, (*mF)(2, i))) * 0.33333334f;
  return (*mV)(axis, i);
}

Vector3f BVH::center(uint32_t i) const {
  if (mF->size() > 0)
    return (mV->col((*mF)(0, i)) + mV->col((*mF)(1, i)) + mV->col((*mF)(2, i))) * 0.33333334f;
  return mV->col(i);
}

// Call this once: the builder relies on the 2n slots made by the constructor, and packing shrinks
// the table afterwards.
void BVH::build(const ProgressCallback& progress) {
  const uint32_t n = primitive_count();
  if (n == 0 || mNodes.empty()) return;
  mProgress = progress;
  remesh_log::part() << "Constructing Bounding Volume Hierarchy .. ";
  for (uint32_t i = 0; i < n; ++i) mIndices[i] = i;
  Timer timer;
  std::vector<float> scratch(n);
  std::vector<uint32_t> buffer(n);
  BVHBuilder builder{*this, scratch, buffer};
  builder.build(0, 0, n);

  // Statistics: node count and SAH cost.
  std::function<std::pair<float, uint32_t>(uint32_t)> stats = [&](uint32_t node) -> std::pair<float, uint32_t> {
    const BVHNode& nd = mNodes[node];
    if (nd.is_leaf()) return {static_cast<float>(nd.primitive_count()), 1u};
    auto l = stats(node + 1), r = stats(nd.link);
    // Weighted as in the split test, but with the real cost of each subtree in place of its
    // primitive count.
    float cost = (mNodes[nd.link].aabb.surface_area() * r.first + mNodes[node + 1].aabb.surface_area() * l.first) /
                     nd.aabb.surface_area() +
                 2.0f;
    return {cost, l.second + r.second + 1};
  };
  auto st = stats(0);
  remesh_log::info() << "done. (SAH cost = " << st.first << ", nodes = " << st.second << ", took "
                     << time_string(timer.value()) << ")";
  timer.reset();

  remesh_log::part() << std::setprecision(4) << "Compressing BVH node storage to "
                     << 100.0f * static_cast<float>(st.second) / static_cast<float>(mNodes.size())
                     << "% of its original size .. ";
  // Compaction keeps the depth-first order: a node's new index is the number
  // of used slots before it.
  std::vector<uint8_t> used(mNodes.size(), 0);
  // Gaps exist because a leaf of m primitives fills one slot of the run reserved for its range.
  std::vector<uint32_t> todo{0};
  while (!todo.empty()) {
    uint32_t node = todo.back();
    todo.pop_back();
    used[node] = 1;
    if (!mNodes[node].is_leaf()) {
      todo.push_back(node + 1);
      todo.push_back(mNodes[node].link);
    }
  }
  std::vector<uint32_t> newIndex(mNodes.size(), 0);
  uint32_t count = 0;
  for (size_t i = 0; i < mNodes.size(); ++i)
    if (used[i]) newIndex[i] = count++;
  std::vector<BVHNode> compact(count);
  for (size_t i = 0; i < mNodes.size(); ++i) {
    if (!used[i]) continue;
    BVHNode nd = mNodes[i];
    // Only an inner link changes, since a left child still directly follows its parent after
    // packing. With slots 0, 1 and 4 in use, the root's link 4 becomes 2. A leaf's link points
    // into mIndices and is kept.
    if (!nd.is_leaf()) nd.link = newIndex[nd.link];
    compact[newIndex[i]] = nd;
  }
  mNodes.swap(compact);
  remesh_log::info() << "done. (took " << time_string(timer.value()) << ")";

  if (mF->size() == 0) {
    remesh_log::part() << "Assigning disk radius .. ";
    // Sums the distance from each point to its nearest other position; a mean of 0.5 gives radius
    // 1.5. A point that finds none adds nothing but still counts in n. The deterministic reduce
    // keeps the rounding of the sum independent of thread timing.
    double sum = tbb::parallel_deterministic_reduce(
        tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), 0.0,
        [&](const tbb::blocked_range<uint32_t>& r, double acc) {
          for (uint32_t i = r.begin(); i != r.end(); ++i) {
            float radius = std::numeric_limits<float>::infinity();
            if (find_nearest(mV->col(i), radius, false) >= 0) acc += radius;
          }
          return acc;
        },
        std::plus<double>());
    mDiskRadius = static_cast<float>(3 * (sum / n));
    refit_disks(0);
    remesh_log::info() << "done. (took " << time_string(timer.value()) << ")";
  }
  mProgress = nullptr;
}

// Children come first because a parent's box is their union. Until this has run the boxes hold
// bare points, and a ray crossing a disk away from its centre could be culled.
void BVH::refit_disks(uint32_t node) {
  BVHNode& nd = mNodes[node];
  if (!nd.is_leaf()) {
    refit_disks(node + 1);
    refit_disks(nd.link);
    nd.aabb = mNodes[node + 1].aabb;
    nd.aabb.expand_by(mNodes[nd.link].aabb);
    return;
  }
  nd.aabb = AABB();
  for (uint32_t k = nd.link; k < nd.link + nd.primitive_count(); ++k) {
    uint32_t i = mIndices[k];
    Vector3f p = mV->col(i), n = mN->col(i), t1, t2;
    // Picks two components that cannot both be zero unless the normal is. For n = (0, 0, 1), t2 is
    // (0, 1, 0) and t1 is (1, 0, 0), and the four corners form a square around the disk. Normals
    // need unit length, because t1 scales with them.
    if (std::abs(n.x()) > std::abs(n.y()))
      t2 = Vector3f(n.z(), 0, -n.x()) / std::sqrt(n.x() * n.x() + n.z() * n.z());
    else
      t2 = Vector3f(0, n.z(), -n.y()) / std::sqrt(n.y() * n.y() + n.z() * n.z());
    t1 = t2.cross(n);
    const float r = mDiskRadius;
    for (int a = -1; a <= 1; a += 2)
      for (int b = -1; b <= 1; b += 2) nd.aabb.expand_by(Vector3f(p + static_cast<float>(a) * r * t1 + static_cast<float>(b) * r * t2));
  }
}

bool BVH::intersect_primitive(uint32_t i, Ray& ray, float& t, Eigen::Vector2f* uv) const {
  if (mF->size() > 0) {
    const Vector3f p0 = mV->col((*mF)(0, i)), p1 = mV->col((*mF)(1, i)), p2 = mV->col((*mF)(2, i));
    const Vector3f e1 = p1 - p0, e2 = p2 - p0;
    const Vector3f P = ray.d.cross(e2);
    const float det = e1.dot(P);
    // Zero means the ray is parallel to the triangle's plane or the triangle has no area. Either
    // sign passes, so both sides can be hit; u and v become the weights of the second and third
    // corner.
    if (det == 0) return false;
    const float inv = 1.0f / det;
    const Vector3f T = ray.o - p0;
    const float u = T.dot(P) * inv;
    if (u < 0 || u > 1) return false;
    const Vector3f Q = T.cross(e1);
    const float v = ray.d.dot(Q) * inv;
    if (v < 0 || u + v > 1) return false;
    const float tt = e2.dot(Q) * inv;
    if (!(ray.mint <= tt && tt <= ray.maxt)) return false;
    t = tt;
    if (uv) *uv = Eigen::Vector2f(u, v);
    return true;
  }
  const Vector3f n = mN->col(i), p = mV->col(i);
  const float dn = ray.d.dot(n);
  if (std::abs(dn) < RCPOVERFLOW) return false;
  const float tt = (p - ray.o).dot(n) / dn;
  if ((ray.o + tt * ray.d - p).squaredNorm() >= mDiskRadius * mDiskRadius) return false;
  t = tt;
  return true;
}

// Joins the corners of each face in a union-find over vertices, then compares the roots of the
// faces. Sharing one vertex is enough to connect two faces; vertices in no face are ignored, and
// equal positions under different indices stay separate.
bool BVH::several_pieces() const {
  if (mF->size() == 0) return false;
  std::vector<uint32_t> parent(static_cast<size_t>(mV->cols()));
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<uint32_t>(i);
  // Each step links an entry to its grandparent, which shortens later lookups.
  auto root = [&](uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (Eigen::Index f = 0; f < mF->cols(); ++f)
    for (int k = 1; k < 3; ++k) parent[root((*mF)(k, f))] = root((*mF)(0, f));
  const uint32_t first = root((*mF)(0, 0));
  for (Eigen::Index f = 1; f < mF->cols(); ++f)
    if (root((*mF)(0, f)) != first) return true;
  return false;
}

// A triangle's side comes from its winding, not from mN. One that is edge-on to the direction or
// has no area does not face it.
bool BVH::primitive_faces(uint32_t i, const Vector3f& facing) const {
  if (mF->size() > 0) {
    const Vector3f p0 = mV->col((*mF)(0, i)), p1 = mV->col((*mF)(1, i)), p2 = mV->col((*mF)(2, i));
    return (p1 - p0).cross(p2 - p0).dot(facing) > 0;
  }
  return mN->col(i).dot(facing) > 0;
}

bool BVH::ray_intersect(Ray ray, uint32_t& idx, float& t, Eigen::Vector2f* uv, const Vector3f* facing) const {
  if (mNodes.empty()) return false;
  t = std::numeric_limits<float>::infinity();
  if (uv && mF->size() == 0) *uv = Eigen::Vector2f::Zero();
  NodeStack stack;
  uint32_t node = 0;
  bool hit = false;
  for (;;) {
    const BVHNode& nd = mNodes[node];
    float nearT, farT;
    if (box_hit(nd.aabb, ray, nearT, farT)) {
      if (!nd.is_leaf()) {
        stack.push(nd.link);
        node = node + 1;
        continue;
      }
      for (uint32_t k = nd.link; k < nd.link + nd.primitive_count(); ++k) {
        uint32_t prim = mIndices[k];
        float tt;
        Eigen::Vector2f local;
        // The facing test must come before maxt is lowered, or a rejected face would hide accepted
        // ones behind it.
        if (intersect_primitive(prim, ray, tt, uv ? &local : nullptr) && (!facing || primitive_faces(prim, *facing))) {
          idx = prim;
          // The ray is a local copy; lowering its maxt lets later box tests skip whatever begins
          // beyond this hit.
          t = ray.maxt = tt;
          if (uv) *uv = local;
          hit = true;
        }
      }
    }
    if (stack.empty()) break;
    node = stack.pop();
  }
  return hit;
}

// The radius is the search limit on entry and the distance found on return: with radius 2 and a
// centre 1.5 away, best drops from 4 to 2.25. Triangles are measured at their centroid, not their
// surface. Without includeSelf, any centre at distance zero is skipped, so duplicates of p are
// too. The result is -1 when no eligible centre lies strictly inside the limit.
int32_t BVH::find_nearest(const Vector3f& p, float& radius, bool includeSelf) const {
  if (mNodes.empty()) return -1;
  float best = radius * radius;
  int32_t result = -1;
  NodeStack stack;
  uint32_t node = 0;
  for (;;) {
    const BVHNode& nd = mNodes[node];
    bool descend = false;
    if (nd.aabb.squared_distance_to(p) <= best) {
      if (!nd.is_leaf()) {
        float A = mNodes[node + 1].aabb.squared_distance_to(p), B = mNodes[nd.link].aabb.squared_distance_to(p);
        // Taking the nearer child first shrinks best early. The other is stacked only if it can
        // still win, and is tested again when popped because best may have dropped since.
        if (A < B) {
          if (B < best) stack.push(nd.link);
          node = node + 1;
        } else {
          if (A < best) stack.push(node + 1);
          node = nd.link;
        }
        descend = true;
      } else {
        for (uint32_t k = nd.link; k < nd.link + nd.primitive_count(); ++k) {
          uint32_t prim = mIndices[k];
          float d = (center(prim) - p).squaredNorm();
          if (d < best && (d != 0 || includeSelf)) {
            best = d;
            result = static_cast<int32_t>(prim);
          }
        }
      }
    }
    if (descend) continue;
    if (stack.empty()) break;
    node = stack.pop();
  }
  radius = std::sqrt(best);
  return result;
}

}  // namespace InstantMeshes
