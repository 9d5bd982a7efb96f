/*
 * Checks the structure of a bounding box tree and the answers of its closest-item search. Boxes
 * are kept as flat float arrays and passed to the tree with a leaf size of 5. A recursive walk
 * gathers leaves, while a second walk verifies boxes and item lists against the input. The search
 * hands each candidate item to a callback that may lower a shared best value, and the tree uses
 * that value to skip nodes. Results are compared with a linear scan over real meshes, with copies
 * of the tree and with a rebuilt tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "Geometry/bvh.h"
#include "Geometry/geom_utils.h"
#include "capture.h"
#include "test_support.h"

using Nomo::BVH;
using BvhPoint = Nomo::GePoint3<float>;

namespace {

// Box i occupies floats 3i to 3i + 2 in both arrays, the layout the tree reads through raw
// pointers. Adding through add() keeps the two arrays the same length.
struct Boxes {
  std::vector<float> lo, hi;
  void add(float x0, float y0, float z0, float x1, float y1, float z1) {
    lo.insert(lo.end(), {x0, y0, z0});
    hi.insert(hi.end(), {x1, y1, z1});
  }
  int size() const { return static_cast<int>(lo.size() / 3); }
};

// A node without a left child is a leaf; an inner node is taken to have both children, which
// check_invariants asserts. Leaves are appended from left to right.
void collect_leaves(const BVH::Node* node, std::vector<const BVH::Node*>& leaves) {
  if (!node->left) {
    leaves.push_back(node);
    return;
  }
  collect_leaves(node->left.get(), leaves);
  collect_leaves(node->right.get(), leaves);
}

// Every node's box is the exact union of its items; the leaves partition the items.
void check_invariants(const BVH& tree, const Boxes& boxes) {
  std::vector<int> seen;
  std::vector<const BVH::Node*> stack{tree.root()};
  // Leaf item pointers are meant to point into this tree's own index array, which is what makes
  // the subtraction below meaningful.
  const int* base = tree.item_indices().data();
  while (!stack.empty()) {
    const BVH::Node* node = stack.back();
    stack.pop_back();
    if (node->left) {
      // A fatal assertion in this helper leaves the helper only; the calling test goes on.
      ASSERT_TRUE(node->right);
      ASSERT_EQ(node->count, 0);
      ASSERT_EQ(node->items, nullptr);
      for (const BVH::Node* child : {node->left.get(), node->right.get()}) {
        for (int k = 0; k < 3; ++k) {
          // Exact comparison is right here, since minimum and maximum pick one of their inputs and
          // add no rounding.
          EXPECT_EQ(node->box_min[k], std::min(node->left->box_min[k], node->right->box_min[k]));
          EXPECT_EQ(node->box_max[k], std::max(node->left->box_max[k], node->right->box_max[k]));
        }
        stack.push_back(child);
      }
      continue;
    }
    ASSERT_GE(node->items - base, 0);
    for (int i = 0; i < node->count; ++i) seen.push_back(node->items[i]);
    // The root of an empty tree is a leaf without items, and there is no box to compare it with.
    if (node->count == 0) continue;
    for (int k = 0; k < 3; ++k) {
      float lo = 3e38f, hi = -3e38f;
      for (int i = 0; i < node->count; ++i) {
        lo = std::min(lo, boxes.lo[node->items[i] * 3 + k]);
        hi = std::max(hi, boxes.hi[node->items[i] * 3 + k]);
      }
      EXPECT_EQ(node->box_min[k], lo);
      EXPECT_EQ(node->box_max[k], hi);
    }
  }
  // Once sorted, the indices must read 0, 1, 2 and so on, which catches an item that is missing as
  // well as one listed in two leaves.
  std::sort(seen.begin(), seen.end());
  std::vector<int> all(static_cast<std::size_t>(boxes.size()));
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(seen, all);
}

// Entry i of t and box i belong to the same triangle, so an item number from the tree indexes
// both.
struct TriangleSet {
  std::vector<BvhPoint> v;
  std::vector<std::array<int, 3>> t;
  Boxes boxes;
};

TriangleSet load_triangles(const char* name) {
  auto mesh = testsupport::read_obj(testsupport::data_path(name));
  TriangleSet s;
  for (const auto& p : mesh.vertices) s.v.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  // Cuts each polygon into a fan around its first corner: a quad a, b, c, d gives a, b, c and a,
  // c, d. Writing the test as i + 1 < size avoids unsigned wrap-around on an empty face.
  for (const auto& f : mesh.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) s.t.push_back({f[0], f[i], f[i + 1]});
  for (const auto& tri : s.t) {
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min({s.v[tri[0]][k], s.v[tri[1]][k], s.v[tri[2]][k]});
      hi[k] = std::max({s.v[tri[0]][k], s.v[tri[1]][k], s.v[tri[2]][k]});
    }
    s.boxes.add(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  }
  return s;
}

}  // namespace

// Goes through the cases that decide whether a node is split: few enough items, two clear
// clusters, an even row, identical boxes and no items.
TEST(BVH, LeafSizeAndSplitRules) {
  Boxes five;
  for (int i = 0; i < 5; ++i) five.add(float(i), 0, 0, float(i) + 0.5f, 1, 1);
  // Five items equal the leaf size, so the root stays a leaf.
  BVH a(five.size(), five.lo.data(), five.hi.data(), 5);
  EXPECT_EQ(a.num_nodes(), 1);

  Boxes clusters;  // three boxes near 0, three near 100
  for (int i = 0; i < 3; ++i) clusters.add(float(i), 0, 0, float(i) + 1, 1, 1);
  for (int i = 0; i < 3; ++i) clusters.add(100.0f + i, 0, 0, 101.0f + i, 1, 1);
  BVH b(clusters.size(), clusters.lo.data(), clusters.hi.data(), 5);
  // Six items exceed the leaf size; the gap between the clusters gives one root and two leaves of
  // three.
  ASSERT_EQ(b.num_nodes(), 3);
  EXPECT_EQ(b.root()->left->count, 3);
  EXPECT_EQ(b.root()->right->count, 3);
  check_invariants(b, clusters);

  Boxes line;  // 200 unit boxes evenly along x: bisection at the root
  for (int i = 0; i < 200; ++i) line.add(float(i), 0, 0, float(i) + 1, 1, 1);
  BVH c(line.size(), line.lo.data(), line.hi.data(), 5);
  std::vector<const BVH::Node*> left_leaves;
  collect_leaves(c.root()->left.get(), left_leaves);
  int left_count = 0;
  for (auto* l : left_leaves) left_count += l->count;
  // Even spacing should divide the 200 boxes near the middle; a margin of 20 either way leaves
  // room for how the split position is chosen.
  EXPECT_GE(left_count, 80);
  EXPECT_LE(left_count, 120);
  std::vector<const BVH::Node*> leaves;
  collect_leaves(c.root(), leaves);
  for (auto* l : leaves) EXPECT_LE(l->count, 5);
  check_invariants(c, line);

  Boxes same;  // identical boxes: no split is cheaper than the whole
  for (int i = 0; i < 50; ++i) same.add(1, 2, 3, 4, 5, 6);
  BVH d(same.size(), same.lo.data(), same.hi.data(), 5);
  // The leaf size is therefore no hard limit: 50 items stay together when splitting gains nothing.
  EXPECT_EQ(d.num_nodes(), 1);
  EXPECT_EQ(d.root()->count, 50);

  BVH empty(0, nullptr, nullptr, 5);
  // A tree built from zero items has a root node but visits nothing, whereas a default-constructed
  // tree has no nodes at all.
  EXPECT_EQ(empty.num_nodes(), 1);
  double best = std::numeric_limits<double>::infinity();
  const float p[3] = {0, 0, 0};
  int visits = 0;
  empty.closest_item_search(p, best, [&](int, double&) { ++visits; });
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(BVH().num_nodes(), 0);
}

TEST(BVH, ClosestTriangleMatchesBruteForceOnRealMesh) {
  TriangleSet s = load_triangles("cow.obj");
  BVH tree(s.boxes.size(), s.boxes.lo.data(), s.boxes.hi.data(), 5);
  check_invariants(tree, s.boxes);

  BvhPoint lo, hi;
  Nomo::GeomUtils::bounding_box(static_cast<int>(s.v.size()), s.v.data(), lo, hi);
  std::mt19937 rng(7);
  // Query points are drawn from the mesh's box enlarged by 20 percent of its size on each side, so
  // they fall both inside and outside it.
  std::uniform_real_distribution<float> ux(lo.x - 0.2f * (hi.x - lo.x), hi.x + 0.2f * (hi.x - lo.x));
  std::uniform_real_distribution<float> uy(lo.y - 0.2f * (hi.y - lo.y), hi.y + 0.2f * (hi.y - lo.y));
  std::uniform_real_distribution<float> uz(lo.z - 0.2f * (hi.z - lo.z), hi.z + 0.2f * (hi.z - lo.z));
  auto tri_d2 = [&](int item, const BvhPoint& p) {
    BvhPoint q;
    const auto& t = s.t[static_cast<std::size_t>(item)];
    return Nomo::GeomUtils::closest_point_on_triangle(p, s.v[t[0]], s.v[t[1]], s.v[t[2]], q);
  };
  // Distance from p to a triangle's box, in double: never more than the
  // distance to the triangle.
  auto box_d = [&](int item, const BvhPoint& p) {
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
      const double lo_k = s.boxes.lo[3 * static_cast<std::size_t>(item) + k];
      const double hi_k = s.boxes.hi[3 * static_cast<std::size_t>(item) + k];
      const double e = std::max({lo_k - double(p[k]), double(p[k]) - hi_k, 0.0});
      d2 += e * e;
    }
    return std::sqrt(d2);
  };
  // Far beyond the rounding of a float distance at the cow's size.
  const double slack = 1e-4 * double((hi - lo).length());
  int mismatches = 0;
  for (int i = 0; i < 2000; ++i) {
    BvhPoint p(ux(rng), uy(rng), uz(rng));
    double best = std::numeric_limits<double>::infinity();
    int item = -1;
    const float q[3] = {p.x, p.y, p.z};
    // b is a squared distance. Lowering it here is what tightens the search, so the callback must
    // write it whenever it accepts an item.
    tree.closest_item_search(q, best, [&](int f, double& b) {
      double d = tri_d2(f, p);
      if (d < b) b = d, item = f;
    });
    // Every triangle in turn; one whose box lies farther than a triangle
    // already found (the tree's answer or one of the scan) cannot be nearer.
    double brute = std::numeric_limits<double>::infinity();
    int brute_item = -1;
    // Turned into a plain distance, as box_d returns one. If the tree found nothing the bound is
    // infinite and does not limit the scan.
    const double bound = item >= 0 ? std::sqrt(tri_d2(item, p)) + slack : std::numeric_limits<double>::infinity();
    for (int f = 0; f < static_cast<int>(s.t.size()); ++f) {
      // A triangle is skipped only when its box alone is already too far away. While brute is
      // infinite its root is too, so just the tree's bound applies.
      if (box_d(f, p) > std::min(bound, std::sqrt(brute) + slack)) continue;
      double d = tri_d2(f, p);
      if (d < brute) brute = d, brute_item = f;
    }
    // Two triangles sharing an edge or corner can be equally near, so the item numbers may differ.
    // The distances come from the same function and can be compared exactly.
    if (best != brute || item < 0 || tri_d2(item, p) != tri_d2(brute_item, p)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(BVH, InitialBestLimitsTheSearch) {
  Boxes boxes;
  for (int i = 0; i < 20; ++i) boxes.add(10.0f + i, 0, 0, 10.5f + i, 1, 1);
  BVH tree(boxes.size(), boxes.lo.data(), boxes.hi.data(), 5);
  // Query inside the box of item 0, whose item-level distance is beyond the limit.
  const float p[3] = {10.2f, 0.5f, 0.5f};
  // The starting value acts as a search radius, here squared. The point lies in the box of item 0,
  // so the box test cannot rule that item out, yet 5.0 is not below 0.01 and nothing may be
  // reported.
  double best = 0.01;
  int reported = -1;
  tree.closest_item_search(p, best, [&](int f, double& b) {
    double d = 5.0 + f;  // every item farther than the limit
    if (d < b) b = d, reported = f;
  });
  EXPECT_EQ(best, 0.01);
  EXPECT_EQ(reported, -1);
}

TEST(BVH, CopyAnswersLikeOriginalAfterItIsFreed) {
  TriangleSet s = load_triangles("fandisk.obj");
  auto original = std::make_unique<BVH>(s.boxes.size(), s.boxes.lo.data(), s.boxes.hi.data(), 5);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Measures to box centres instead of triangles. A centre is never nearer than its box, so
  // skipping nodes by box distance remains valid.
  auto query = [&](const BVH& tree, const float p[3]) {
    double best = std::numeric_limits<double>::infinity();
    int item = -1;
    tree.closest_item_search(p, best, [&](int f, double& b) {
      double d = 0;
      for (int k = 0; k < 3; ++k) {
        double c = 0.5 * (double(s.boxes.lo[f * 3 + k]) + s.boxes.hi[f * 3 + k]) - p[k];
        d += c * c;
      }
      if (d < b) b = d, item = f;
    });
    return std::make_pair(item, best);
  };
  std::vector<std::array<float, 3>> points(500);
  std::vector<std::pair<int, double>> expected;
  for (auto& p : points) {
    p = {u(rng), u(rng), u(rng)};
    // The answers must be recorded while the original still exists.
    expected.push_back(query(*original, p.data()));
  }
  BVH copy(*original);
  BVH assigned;
  assigned = *original;
  EXPECT_EQ(copy.num_nodes(), original->num_nodes());
  // Frees the original's nodes and indices before the copies are queried, so a copy that shared
  // them would be caught using released memory.
  original.reset();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Item and distance both have to be identical, which includes choosing the same item on a tie.
    EXPECT_EQ(query(copy, points[i].data()), expected[i]);
    EXPECT_EQ(query(assigned, points[i].data()), expected[i]);
  }
  check_invariants(copy, s.boxes);
}

// Goes from 30 items to 4. The smaller set fits in one leaf, and neither nodes nor indices of the
// first build may remain.
TEST(BVH, RebuildReplacesTree) {
  Boxes boxes;
  for (int i = 0; i < 30; ++i) boxes.add(float(i), 0, 0, float(i) + 1, 1, 1);
  BVH tree(boxes.size(), boxes.lo.data(), boxes.hi.data(), 5);
  Boxes fewer;
  for (int i = 0; i < 4; ++i) fewer.add(float(i), 0, 0, float(i) + 1, 1, 1);
  tree.build(fewer.size(), fewer.lo.data(), fewer.hi.data(), 5);
  EXPECT_EQ(tree.num_nodes(), 1);
  EXPECT_EQ(tree.item_indices().size(), 4u);
  check_invariants(tree, fewer);
}
