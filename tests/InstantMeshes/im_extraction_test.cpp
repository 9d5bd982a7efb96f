// Extraction building blocks of the Instant Meshes remesher: the reprojection
// tree, graph cleanup, face tracing, mesh reordering and the crossing-face
// check and pass shared with QuadriFlow.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "bvh.h"
#include "curve_snap.h"
#include "extract_faces.h"
#include "extract_graph.h"
#include "im_quiet_log.h"
#include "im_test_mesh.h"
#include "reorder.h"
#include "remesh_log_capture.h"
#include "text_pattern.h"

using namespace InstantMeshes;

namespace {

using imtest::Quiet;

AABB box_of(const MatrixXf& V) {
  AABB box;
  for (Eigen::Index i = 0; i < V.cols(); ++i) box.expand_by(Vector3f(V.col(i)));
  return box;
}

// (n+1) x (n+1) lattice graph of unit spacing in the plane z = 0.
void lattice(int n, std::vector<std::vector<TaggedLink>>& adj, MatrixXf& O, MatrixXf& N) {
  const int w = n + 1;
  O.resize(3, w * w);
  N.resize(3, w * w);
  adj.assign(static_cast<size_t>(w * w), {});
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      const int v = y * w + x;
      O.col(v) = Vector3f(static_cast<float>(x), static_cast<float>(y), 0);
      N.col(v) = Vector3f(0, 0, 1);
      if (x > 0) adj[static_cast<size_t>(v)].emplace_back(static_cast<uint32_t>(v - 1));
      if (x < n) adj[static_cast<size_t>(v)].emplace_back(static_cast<uint32_t>(v + 1));
      if (y > 0) adj[static_cast<size_t>(v)].emplace_back(static_cast<uint32_t>(v - w));
      if (y < n) adj[static_cast<size_t>(v)].emplace_back(static_cast<uint32_t>(v + w));
    }
}

}  // namespace

TEST(InstantMeshesExtraction, BvhSingleTriangleAndRanges) {
  Quiet quiet;
  MatrixXu F(3, 1);
  F << 0, 1, 2;
  MatrixXf V(3, 3), N = MatrixXf::Zero(3, 3);
  V << 0, 1, 0,  //
      0, 0, 1,   //
      0, 0, 0;
  BVH bvh(&F, &V, &N, box_of(V));
  bvh.build();
  ASSERT_EQ(bvh.nodes().size(), 1u);
  EXPECT_EQ(bvh.nodes()[0].leaf_word, 3u);
  uint32_t idx = INVALID;
  float t = 0;
  EXPECT_TRUE(bvh.ray_intersect(Ray(Vector3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1)), idx, t));
  EXPECT_EQ(idx, 0u);
  EXPECT_FLOAT_EQ(t, 1.0f);
  // Inclusive maximum; both sides; misses outside the range or the triangle.
  EXPECT_TRUE(bvh.ray_intersect(Ray(Vector3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1), 0, 1), idx, t));
  EXPECT_TRUE(bvh.ray_intersect(Ray(Vector3f(0.25f, 0.25f, -2), Vector3f(0, 0, 1)), idx, t));
  EXPECT_FALSE(bvh.ray_intersect(Ray(Vector3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1), 0, 0.5f), idx, t));
  EXPECT_FALSE(bvh.ray_intersect(Ray(Vector3f(0.9f, 0.9f, 1), Vector3f(0, 0, -1)), idx, t));
  EXPECT_TRUE(bvh.ray_intersect(Ray(Vector3f(0.25f, 0.25f, 0), Vector3f(0, 0, 1), 0, 0), idx, t));
  EXPECT_FALSE(bvh.ray_intersect(Ray(Vector3f(0.25f, 0.25f, 0.1f), Vector3f(0, 0, 1), 0, 0), idx, t));
  // No faces and no vertices: no tree, no hit.
  MatrixXu F0;
  MatrixXf V0, N0;
  BVH empty(&F0, &V0, &N0, AABB());
  empty.build();
  EXPECT_FALSE(empty.ray_intersect(Ray(Vector3f::Zero(), Vector3f(1, 0, 0)), idx, t));
}

TEST(InstantMeshesExtraction, BvhDeepTreeQueriesSafely) {
  Quiet quiet;
  // Triangles across the x axis at x = 1e-9 * 1.3^i, each scaled with its
  // distance: binned splits peel off a few at a time, giving a strongly
  // unbalanced tree that a ray along the axis enters all the way down.
  const int n = 150;
  MatrixXu F(3, n);
  MatrixXf V(3, 3 * n), N = MatrixXf::Zero(3, 3 * n);
  for (int i = 0; i < n; ++i) {
    float x = 1e-9f * std::pow(1.3f, static_cast<float>(i)), s = 0.1f * x;
    V.col(3 * i) = Vector3f(x, -s, -s);
    V.col(3 * i + 1) = Vector3f(x, 2 * s, -s);
    V.col(3 * i + 2) = Vector3f(x, -s, 2 * s);
    F.col(i) << static_cast<uint32_t>(3 * i), static_cast<uint32_t>(3 * i + 1), static_cast<uint32_t>(3 * i + 2);
  }
  BVH bvh(&F, &V, &N, box_of(V));
  bvh.build();
  std::function<int(uint32_t)> depth = [&](uint32_t node) -> int {
    const BVHNode& nd = bvh.nodes()[node];
    return nd.is_leaf() ? 1 : 1 + std::max(depth(node + 1), depth(nd.link));
  };
  EXPECT_GT(depth(0), 20);
  // Same answers as testing every triangle on its own.
  const Ray rays[] = {Ray(Vector3f(-1, 0, 0), Vector3f(1, 0, 0)), Ray(Vector3f(2e8f, 0, 0), Vector3f(-1, 0, 0)),
                      Ray(Vector3f(1e-3f, 0, 0), Vector3f(1, 0, 0)), Ray(Vector3f(5, 0.01f, 0.01f), Vector3f(-1, 0, 0))};
  for (const Ray& ray : rays) {
    uint32_t idx = INVALID, bestIdx = INVALID;
    float t, best = std::numeric_limits<float>::infinity();
    for (int i = 0; i < n; ++i) {
      MatrixXu one = F.col(i);
      BVH single(&one, &V, &N, box_of(V));
      single.build();
      uint32_t k;
      float ti;
      if (single.ray_intersect(ray, k, ti) && ti < best) {
        best = ti;
        bestIdx = static_cast<uint32_t>(i);
      }
    }
    ASSERT_NE(bestIdx, INVALID);
    ASSERT_TRUE(bvh.ray_intersect(ray, idx, t));
    EXPECT_EQ(idx, bestIdx);
    EXPECT_EQ(t, best);
  }
}

TEST(InstantMeshesExtraction, SnappingRemovesQuadDiagonal) {
  // Unit square 0-1-2-3 with the diagonal 0-2.
  std::vector<std::vector<TaggedLink>> adj(4);
  auto link = [&](uint32_t a, uint32_t b) {
    adj[a].emplace_back(b);
    adj[b].emplace_back(a);
  };
  link(0, 1);
  link(1, 2);
  link(2, 3);
  link(3, 0);
  link(0, 2);
  MatrixXf O(3, 4), N(3, 4);
  O << 0, 1, 1, 0,  //
      0, 0, 1, 1,   //
      0, 0, 0, 0;
  N.colwise() = Vector3f(0, 0, 1);
  std::set<uint32_t> crease;
  Timer timer;
  testsupport::CaptureRemeshLog();
  snap_and_remove_edges(adj, O, N, crease, 1.0f, 4, timer);
  std::string line = testsupport::GetCapturedRemeshLog();
  EXPECT_TRUE(testsupport::pattern_match(line, "Step 5: Snapping and removing unnecessary edges \\.\\.\\. done\\. "
                                               "\\(snapped 0 vertices, removed 2 edges, took [0-9.]+ms\\)\n"))
      << line;
  EXPECT_EQ(adj[0].size(), 2u);
  EXPECT_EQ(adj[2].size(), 2u);

  // A flat triangle's apex far from both ends moves onto the long side.
  std::vector<std::vector<TaggedLink>> flat(3);
  flat[0] = {TaggedLink(1), TaggedLink(2)};
  flat[1] = {TaggedLink(0), TaggedLink(2)};
  flat[2] = {TaggedLink(0), TaggedLink(1)};
  MatrixXf P(3, 3), M(3, 3);
  P << 0, 2, 1,  //
      0, 0, 0.1f, //
      0, 0, 0;
  M.colwise() = Vector3f(0, 0, 1);
  testsupport::CaptureRemeshLog();
  snap_and_remove_edges(flat, P, M, crease, 1.0f, 3, timer);
  testsupport::GetCapturedRemeshLog();
  EXPECT_EQ(P.col(2), Vector3f(1, 0, 0));
  for (const TaggedLink& l : flat[0]) EXPECT_NE(l.id, 1u);
}

TEST(InstantMeshesExtraction, TracesLatticeFaces) {
  std::vector<std::vector<TaggedLink>> adj;
  MatrixXf O, N, Nf;
  MatrixXu F;
  lattice(3, adj, O, N);
  Timer timer;
  std::set<uint32_t> crease;
  testsupport::CaptureRemeshLog();
  orient_edges(O, N, adj, timer);
  // The rim of the lattice lies on the input border: it stays open.
  extract_faces(adj, O, N, Nf, F, 4, 1.0f, crease, true, false, nullptr, 0, [](const Vector3f&) { return true; });
  std::string log = testsupport::GetCapturedRemeshLog();
  EXPECT_NE(log.find("Step 7: Extracting faces .. done. (9 faces"), std::string::npos) << log;
  EXPECT_NE(log.find("Not trying to fill a hole of degree 12"), std::string::npos) << log;
  EXPECT_NE(log.find("Intermediate mesh statistics: degree 4: 9 faces"), std::string::npos) << log;
  EXPECT_EQ(log.find("Step 10"), std::string::npos);
  ASSERT_EQ(F.cols(), 9);
  EXPECT_EQ(O.cols(), 16);
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    std::set<uint32_t> ids(F.col(f).data(), F.col(f).data() + 4);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_NEAR(std::abs(Nf(2, f)), 1.0f, 1e-5);
  }

  // Pure-quad mode splits each quad into four sharing edge midpoints.
  lattice(1, adj, O, N);
  Quiet quiet;
  orient_edges(O, N, adj, timer);
  extract_faces(adj, O, N, Nf, F, 4, 1.0f, crease, true, true, nullptr, 1);
  // A lone square is traced from both sides: two quads, each split in four,
  // sharing the four edge midpoints.
  EXPECT_EQ(F.cols(), 8);
  EXPECT_EQ(O.cols(), 10);
}

// Pure-quad and quad-dominant extraction close a hole that does not follow
// the input border and keep one that does: the 3 x 3 lattice is traced from
// one side, its rim of 12 links is left as a hole by the tracing (quad-dominant
// output kept that hole open).
TEST(InstantMeshesExtraction, ClosesHolesOffTheBorder) {
  struct Case {
    const char* name;
    bool border;  // the rim lies on the input border
    bool pureQuad;
    Eigen::Index faces;
    int borderEdges;
  } cases[] = {{"closed input", false, true, 9 * 4 + 12, 0},
               {"rim on the input border", true, true, 9 * 4, 24},
               {"closed input, quad-dominant", false, false, 9 + 12, 0},
               {"rim on the input border, quad-dominant", true, false, 9, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<TaggedLink>> adj;
    MatrixXf O, N, Nf;
    MatrixXu F;
    std::set<uint32_t> crease;
    lattice(3, adj, O, N);
    Timer timer;
    Quiet quiet;
    orient_edges(O, N, adj, timer);
    std::function<bool(const Vector3f&)> onBorder;
    if (c.border) onBorder = [](const Vector3f&) { return true; };
    extract_faces(adj, O, N, Nf, F, 4, 1.0f, crease, true, c.pureQuad, nullptr, 0, onBorder);
    EXPECT_EQ(F.cols(), c.faces);
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (Eigen::Index f = 0; f < F.cols(); ++f) {
      const int n = F(2, f) == F(3, f) ? 3 : 4;  // a triangle repeats its last corner
      if (c.pureQuad) {
        EXPECT_EQ(n, 4) << f;
      }
      EXPECT_EQ(std::set<uint32_t>(F.col(f).data(), F.col(f).data() + n).size(), static_cast<size_t>(n)) << f;
      for (int k = 0; k < n; ++k) {
        const uint32_t a = F(k, f), b = F((k + 1) % n, f);
        ++uses[{std::min(a, b), std::max(a, b)}];
      }
    }
    int borderEdges = 0;
    for (const auto& [edge, n] : uses) {
      EXPECT_LE(n, 2);
      borderEdges += n == 1 ? 1 : 0;
    }
    EXPECT_EQ(borderEdges, c.borderEdges);
  }
}

TEST(InstantMeshesExtraction, ReorderingBreadthFirst) {
  // Two quads sharing an edge, one separate quad, unused vertices 4, 9, 10.
  MatrixXu F(4, 3);
  F.col(0) << 5, 6, 12, 11;  // shares 5-6 with face 2 (as 6-5)
  F.col(1) << 0, 1, 2, 3;
  F.col(2) << 6, 5, 7, 8;
  MatrixXf V(3, 13);
  for (int i = 0; i < 13; ++i) V.col(i) = Vector3f(static_cast<float>(i), 0, 0);
  MatrixXf Fa(1, 3);
  Fa << 10, 20, 30;
  std::vector<MatrixXf> va{V}, fa{Fa};
  reorder_mesh(F, va, fa);
  EXPECT_EQ(va[0].cols(), 10);  // vertices 4, 9 and 10 dropped
  EXPECT_EQ(fa[0](0, 0), 10);
  EXPECT_EQ(fa[0](0, 1), 30);  // the neighbour follows its seed
  EXPECT_EQ(fa[0](0, 2), 20);
  EXPECT_EQ(F.col(0), (VectorXu(4) << 0, 1, 2, 3).finished());
  EXPECT_EQ(va[0](0, 0), 5.0f);
  std::vector<MatrixXf> badFaces{MatrixXf(1, 2)};
  EXPECT_THROW(reorder_mesh(F, va, badFaces), std::runtime_error);
}

namespace {

using remesh_tools::CrossFace;
using remesh_tools::CrossVec;

struct CrossingCase {
  const char* name;
  std::vector<CrossVec> v;
  std::vector<CrossFace> f;
  size_t pairs;
};

// n x n quads on the unit square in the plane z = 0, appended to v and f.
void flat_quads(int n, std::vector<CrossVec>& v, std::vector<CrossFace>& f) {
  const int base = static_cast<int>(v.size());
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) v.push_back({double(x) / n, double(y) / n, 0});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int a = base + y * (n + 1) + x;
      f.push_back({a, a + 1, a + n + 2, a + n + 1});
    }
}

}  // namespace

// Face pairs that meet only at shared corners do not cross; folds, a quad
// folded onto itself and faces passing through each other do.
TEST(CrossingFaces, FindsExactlyTheCrossingPairs) {
  const std::vector<CrossingCase> cases = {
      // Two unit quads side by side (0-1-4-3, 1-2-5-4).
      {"flat neighbours", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {{0, 1, 4, 3}, {1, 2, 5, 4}}, 0},
      // The second folded back over the first.
      {"fold onto the neighbour", {{0, 0, 0}, {1, 0, 0}, {0.2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.2, 1, 0}},
       {{0, 1, 4, 3}, {1, 2, 5, 4}}, 1},
      // A sharp but open fold (5 degrees) is no crossing.
      {"sharp open fold", {{0, 0, 0}, {1, 0, 0}, {1 - std::cos(0.087), 0, std::sin(0.087)}, {0, 1, 0}, {1, 1, 0},
                           {1 - std::cos(0.087), 1, std::sin(0.087)}},
       {{0, 1, 4, 3}, {1, 2, 5, 4}}, 0},
      // Two quads through each other, no shared corner.
      {"through each other", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, -1}, {1, 1, 1}, {1, 3, 1}, {1, 3, -1}},
       {{0, 1, 2, 3}, {4, 5, 6, 7}}, 1},
      // Triangles in one plane sharing a vertex, a side of one continuing a
      // side of the other across it (rounding made this a crossing once).
      {"collinear sides at a shared vertex",
       {{-0.3807, -0.0049, -0.06095}, {-0.3712, 0.0041, -0.0637}, {-0.3712, -0.0139, -0.0582},
        {-0.3617, 0.0131, -0.06645}, {-0.3522, 0.0041, -0.0637}},
       {{0, 1, 2, 2}, {3, 4, 1, 1}}, 0},
      // Sharing a vertex, the second reaching back through the first.
      {"through each other at a shared vertex", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, -1}, {1, 1, 1}},
       {{0, 1, 2, 2}, {0, 4, 5, 5}}, 1},
      // A bow tie: the quad folded onto itself (sides 0-1 and 2-3 cross).
      {"bow tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0.8, 0}}, {{0, 1, 2, 3}}, 1},
      // The unit square cut into 0-1-2-4 and 2-3-0-4 at 4 (over its centre),
      // which lies on no other edge: split along 0-2 both give triangle 0-2-4.
      {"two quads at a vertex of valence two", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.1}},
       {{0, 1, 2, 4}, {2, 3, 0, 4}}, 1},
      // A dart (corner 1 inside the others): split along 0-2 its triangles
      // lie on each other; around its centroid they do not.
      {"dart", {{0, 0, 0}, {1, 0.5, 0}, {2, 0, 0}, {1, 2, 0}}, {{0, 1, 2, 3}}, 1},
  };
  for (const CrossingCase& c : cases) {
    EXPECT_EQ(remesh_tools::find_crossing_faces(c.v, c.f).size(), c.pairs) << c.name;
    // Tiny and huge: the same answer.
    for (double scale : {1e-3, 1e6}) {
      std::vector<CrossVec> scaled = c.v;
      for (CrossVec& p : scaled)
        for (double& x : p) x *= scale;
      EXPECT_EQ(remesh_tools::find_crossing_faces(scaled, c.f).size(), c.pairs) << c.name << " at " << scale;
    }
  }
}

// Vertices of valence two go and their two quads become one: a cube with
// one side cut into two quads at its centre, and the same cut on every
// side; a quad pair running opposite ways round, a vertex in a triangle and
// a vertex marked to stay (one put on a crease) stay.
TEST(CrossingFaces, ValenceTwoVerticesAreMerged) {
  const std::vector<CrossVec> cube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                      {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const std::vector<CrossFace> sides = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                        {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  struct Case {
    const char* name;
    int cut;  // sides cut at their centre
    bool flip_second;
    bool triangle;
    bool keep_first;  // the first centre is marked to stay (put on a crease)
    size_t removed;
  };
  for (const Case& c :
       {Case{"one side cut", 1, false, false, false, 1}, Case{"every side cut", 6, false, false, false, 6},
        Case{"second quad turned", 1, true, false, false, 0}, Case{"one half a triangle", 1, false, true, false, 0},
        Case{"every side cut, the first centre kept", 6, false, false, true, 5}}) {
    SCOPED_TRACE(c.name);
    std::vector<CrossVec> v = cube;
    std::vector<CrossFace> f;
    for (int s = 0; s < 6; ++s) {
      const CrossFace& q = sides[static_cast<size_t>(s)];
      if (s >= c.cut) {
        f.push_back(q);
        continue;
      }
      CrossVec m{0, 0, 0};
      for (int k : q)
        for (size_t a = 0; a < 3; ++a) m[a] += 0.25 * cube[static_cast<size_t>(k)][a];
      const int centre = static_cast<int>(v.size());
      v.push_back(m);
      f.push_back({q[0], q[1], q[2], centre});
      if (c.triangle) {
        // centre-q2-q0 and q0-q2-q3.
        f.push_back({centre, q[2], q[0], q[0]});
        f.push_back({q[0], q[2], q[3], q[3]});
      } else if (c.flip_second) {
        f.push_back({centre, q[0], q[3], q[2]});
      } else {
        f.push_back({q[2], q[3], q[0], centre});
      }
    }
    const std::vector<CrossVec> v0 = v;
    const std::vector<CrossFace> f0 = f;
    std::vector<int> from;
    std::vector<char> keep(v.size(), 0);
    if (c.keep_first) keep[cube.size()] = 1;
    EXPECT_EQ(remesh_tools::merge_valence_two_vertices(v, f, &from, &keep), c.removed);
    ASSERT_EQ(from.size(), f.size());
    if (c.removed == 0) {
      EXPECT_EQ(v, v0);
      EXPECT_EQ(f, f0);
      continue;
    }
    EXPECT_EQ(v.size(), v0.size() - c.removed);
    EXPECT_EQ(f.size(), f0.size() - c.removed);
    // (The kept vertex's two quads split by the diagonal that skips it lie
    // on each other.)
    EXPECT_EQ(remesh_tools::find_crossing_faces(v, f).size(), c.keep_first ? 1u : 0u);
    if (c.keep_first) {
      EXPECT_EQ(v[cube.size()], v0[cube.size()]);
    }
    // Closed and manifold: every edge in two faces, once each way.
    std::map<std::pair<int, int>, int> directed;
    for (const CrossFace& q : f)
      for (int k = 0; k < 4; ++k) ++directed[{q[static_cast<size_t>(k)], q[static_cast<size_t>((k + 1) % 4)]}];
    for (const auto& [e, n] : directed) {
      EXPECT_EQ(n, 1);
      EXPECT_EQ(directed.count({e.second, e.first}), 1u);
    }
    EXPECT_EQ(v.size() + f.size() - directed.size() / 2, 2u);  // Euler characteristic
  }
}

// A fold in a flat grid of quads is smoothed out on the surface; a mesh
// without crossings is left as it is.
TEST(CrossingFaces, PassMovesAFoldApartOnTheSurface) {
  // 6 x 6 quads on the unit square (z = 0); the surface: the same square as
  // two triangles.
  const int n = 6;
  std::vector<CrossVec> v;
  std::vector<CrossFace> f;
  flat_quads(n, v, f);
  const std::vector<CrossVec> surface = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<std::array<int, 3>> triangles = {{0, 1, 2}, {0, 2, 3}};
  const double edge = 1.0 / n;
  std::vector<CrossVec> flat = v;
  EXPECT_EQ(remesh_tools::resolve_crossing_faces(flat, f, surface, triangles, edge), 0u);
  EXPECT_EQ(flat, v);
  // Vertex (3, 3) dragged past its neighbour (4, 3): its quads fold over.
  std::vector<CrossVec> folded = v;
  const size_t moved = 3 * (n + 1) + 3;
  folded[moved] = {4.4 / n, 3.0 / n, 0};
  ASSERT_GT(remesh_tools::find_crossing_faces(folded, f).size(), 0u);
  EXPECT_EQ(remesh_tools::resolve_crossing_faces(folded, f, surface, triangles, edge), 0u);
  EXPECT_TRUE(remesh_tools::find_crossing_faces(folded, f).empty());
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_NEAR(folded[i][2], 0.0, 1e-12);
    EXPECT_LE(std::hypot(folded[i][0] - v[i][0], folded[i][1] - v[i][1]), 2 * edge) << i;
  }
}


// The pass re-tests only faces at moved vertices between its searches; the
// pairs it leaves must be those a fresh search finds. A 6 x 6 sheet on
// z = 0 with one vertex dragged over its neighbour (a fold the pass undoes)
// and a 2 x 2 sheet standing in x = 0.5 through it (crossings no move on
// the surface can undo), both lying on the surface.
TEST(CrossingFaces, PairsLeftAreThoseOfAFreshSearch) {
  const int n = 6;
  std::vector<CrossVec> v, surface = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                      {0.5, 0.2, -0.3}, {0.5, 0.6, -0.3}, {0.5, 0.6, 0.3}, {0.5, 0.2, 0.3}};
  std::vector<CrossFace> f;
  const std::vector<std::array<int, 3>> triangles = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}};
  flat_quads(n, v, f);
  const int base = static_cast<int>(v.size());
  for (int z = 0; z <= 2; ++z)
    for (int y = 0; y <= 2; ++y) v.push_back({0.5, 0.2 + 0.2 * y, -0.3 + 0.3 * z});
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y) {
      const int a = base + z * 3 + y;
      f.push_back({a, a + 1, a + 4, a + 3});
    }
  v[4 * (n + 1) + 1] = {2.4 / n, 4.0 / n, 0};  // (1, 4) past (2, 4)
  ASSERT_GT(remesh_tools::find_crossing_faces(v, f).size(), 0u);
  for (double scale : {1.0, 1e-3, 1e6}) {
    std::vector<CrossVec> pos = v, surf = surface;
    for (auto* points : {&pos, &surf})
      for (CrossVec& p : *points)
        for (double& x : p) x *= scale;
    const size_t before = remesh_tools::find_crossing_faces(pos, f).size();
    const std::vector<CrossVec> start = pos;
    std::vector<std::pair<int, int>> left;
    const size_t count = remesh_tools::resolve_crossing_faces(pos, f, surf, triangles, scale / n, 1, true, &left);
    EXPECT_EQ(left, remesh_tools::find_crossing_faces(pos, f)) << scale;
    EXPECT_EQ(count, left.size()) << scale;
    EXPECT_GT(count, 0u) << scale;  // the standing sheet stays
    EXPECT_LT(count, before) << scale;  // the fold goes
    EXPECT_NE(pos, start) << scale;
  }
}

namespace {

// A 3 x 2 patch of quads in the plane z = 0 (4 x 3 vertices, vertex
// x + 4 y at (x, y)) with a curve from vertex 0 at (0, 0) to vertex 6 at
// (2, 1): it runs along a diagonal of the hexagon 0 1 2 6 5 4 of the two
// lower-left quads, whose vertex 1 is pushed down and 5 up by `bulge`.
struct CurvePatch {
  std::vector<double> positions;
  std::vector<int> quads;
  std::vector<float> curve{0, 0, 0, 2, 1, 0};
  std::vector<std::pair<int, int>> segments{{0, 1}};
};

CurvePatch curve_patch(double scale, double bulge) {
  CurvePatch p;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const double lift = x == 1 && y == 0 ? -bulge : x == 1 && y == 1 ? bulge : 0.0;
      p.positions.insert(p.positions.end(), {scale * x, scale * (y + lift), 0.0});
    }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const int v = x + 4 * y;
      p.quads.insert(p.quads.end(), {v, v + 1, v + 5, v + 4});
    }
  for (float& c : p.curve) c *= static_cast<float>(scale);
  return p;
}

// A 4 x 2 patch (5 x 3 vertices, vertex x + 5 y at (x, y)) with a straight
// curve from (0, 0) through vertex 7 at (2, 1) to vertex 14 at (4, 2): it
// runs along the diagonals of two hexagons of two quads each, which share
// vertex 7 (vertices 1 and 8 pushed down, 6 and 13 up by `bulge`).
CurvePatch two_diagonals_patch(double scale, double bulge) {
  CurvePatch p;
  p.curve = {0, 0, 0, 2, 1, 0, 4, 2, 0};
  p.segments = {{0, 1}, {1, 2}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool down = (x == 1 && y == 0) || (x == 3 && y == 1), up = (x == 1 && y == 1) || (x == 3 && y == 2);
      p.positions.insert(p.positions.end(), {scale * x, scale * (y + (down ? -bulge : up ? bulge : 0.0)), 0.0});
    }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const int v = x + 5 * y;
      p.quads.insert(p.quads.end(), {v, v + 1, v + 6, v + 5});
    }
  for (float& c : p.curve) c *= static_cast<float>(scale);
  return p;
}

// All quads of `p` proper and turned up (+z), no edge of more than two
// quads, `border` border edges, a disk, no unused vertex; the edges of p.
std::map<std::pair<int, int>, int> expect_sound_patch(const CurvePatch& p, size_t border) {
  std::map<std::pair<int, int>, int> uses;
  std::set<int> used;
  EXPECT_EQ(p.quads.size() % 4, 0u);
  for (size_t f = 0; f < p.quads.size() / 4; ++f) {
    const int* q = &p.quads[4 * f];
    EXPECT_EQ(std::set<int>(q, q + 4).size(), 4u) << "repeated corner in quad " << f;
    double turn = 0;  // twice the signed area in the plane
    for (int k = 0; k < 4; ++k) {
      const int a = q[k], b = q[(k + 1) % 4];
      ++uses[{std::min(a, b), std::max(a, b)}];
      used.insert(a);
      turn += p.positions[3 * a] * p.positions[3 * b + 1] - p.positions[3 * b] * p.positions[3 * a + 1];
    }
    EXPECT_GT(turn, 0) << "quad " << f << " turned over";
  }
  size_t borders = 0;
  for (const auto& [e, n] : uses) {
    EXPECT_LE(n, 2) << e.first << "-" << e.second;
    borders += n == 1 ? 1 : 0;
  }
  EXPECT_EQ(borders, border);
  const long euler =
      static_cast<long>(used.size()) - static_cast<long>(uses.size()) + static_cast<long>(p.quads.size() / 4);
  EXPECT_EQ(euler, 1);
  EXPECT_EQ(used.size(), p.positions.size() / 3) << "unused vertices";
  return uses;
}

}  // namespace

// Where a curve runs along the diagonal of two quads, snapping alone leaves
// no quad edge on it (both ends lie on it already); laying the quads along
// the curve rotates the edge the two share onto it. All quads, the same
// border, no edge of more than two quads, Euler characteristic and the
// turn of every quad kept; at every scale. A flat 2 x 1 block (no bulge)
// would give quads with a straight corner off the curve: left alone.
TEST(CurveSnap, QuadsAlongADiagonalGetAnEdgeOnIt) {
  struct Case {
    double scale, bulge;
    bool rotated;
  };
  for (const Case& c : {Case{1, 0.4, true}, Case{1e-3, 0.4, true}, Case{1e6, 0.4, true}, Case{1, 0, false}}) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + ", bulge " + std::to_string(c.bulge));
    CurvePatch p = curve_patch(c.scale, c.bulge);
    const std::vector<int> before = p.quads;
    snap_to_curves(p.curve, p.segments, p.positions, p.quads);
    lay_quads_along_curves(p.curve, p.segments, p.positions, p.quads);
    const std::map<std::pair<int, int>, int> uses = expect_sound_patch(p, 10);
    EXPECT_EQ(uses.count({0, 6}) == 1, c.rotated);
    if (!c.rotated) {
      EXPECT_EQ(p.quads, before);
    }
  }
}

// A curve along the diagonal of one quad of a flat 2 x 2 patch (3 x 3
// vertices, vertex x + 3 y at (x, y), curve from 0 to 4): the quad is laid
// as two with a new vertex on the curve, where both have a straight corner
// (before, a quad split by its other diagonal counted as crossing its
// twin there, and the quad was left with the curve through it). Without
// straight corners (quads moved afterwards) it is left as it is.
TEST(CurveSnap, CurveAlongTheDiagonalOfOneQuadGetsEdges) {
  for (double scale : {1.0, 1e-3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    CurvePatch p;
    p.curve = {0, 0, 0, static_cast<float>(scale), static_cast<float>(scale), 0};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) p.positions.insert(p.positions.end(), {scale * x, scale * y, 0.0});
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        const int v = x + 3 * y;
        p.quads.insert(p.quads.end(), {v, v + 1, v + 4, v + 3});
      }
    snap_to_curves(p.curve, p.segments, p.positions, p.quads);
    CurvePatch unbent = p;
    EXPECT_FALSE(lay_quads_along_curves(unbent.curve, unbent.segments, unbent.positions, unbent.quads, false));
    EXPECT_EQ(unbent.quads, p.quads);
    EXPECT_TRUE(lay_quads_along_curves(p.curve, p.segments, p.positions, p.quads));
    const std::map<std::pair<int, int>, int> uses = expect_sound_patch(p, 8);
    ASSERT_EQ(p.positions.size(), 30u);
    EXPECT_EQ(uses.count({0, 9}), 1u);
    EXPECT_EQ(uses.count({4, 9}), 1u);
    EXPECT_NEAR(p.positions[27], 0.5 * scale, 1e-6 * scale);  // the curve is in floats
    EXPECT_NEAR(p.positions[28], 0.5 * scale, 1e-6 * scale);
  }
}

// A crease that bends away from a quad edge between two of its vertices on
// it: an L-shaped fold, 2 x 1 quads in the plane z = 0 (vertex x + 3 y at
// (x, y, 0) for y = 0, 1) and 2 x 1 standing on them (vertex 6 + x at
// (x, 1, 1)), with the crease from vertex 3 bowing out to y = 1.12 in the
// floor before vertex 4, then straight on to vertex 5. The edge 3-4 strays
// from it by more than a tenth of an edge: it is split in three along the
// crease and its two quads become four (before, the edge was left as it
// was). All quads, turned as before, same border, a disk, every scale.
TEST(CurveSnap, EdgeOffABentCreaseIsSplitAlongIt) {
  for (double scale : {1.0, 1e-3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    CurvePatch p;
    p.curve.clear();
    p.segments.clear();
    for (double x : {0.0, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0}) {
      const double y = x < 1 ? 1 + 0.48 * x * (1 - x) : 1.0;
      p.curve.insert(p.curve.end(), {static_cast<float>(scale * x), static_cast<float>(scale * y), 0.0f});
    }
    for (int i = 0; i + 1 < 7; ++i) p.segments.push_back({i, i + 1});
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) p.positions.insert(p.positions.end(), {scale * x, scale * y, 0.0});
    for (int x = 0; x < 3; ++x) p.positions.insert(p.positions.end(), {scale * x, scale, scale});
    p.quads = {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7};
    snap_to_curves(p.curve, p.segments, p.positions, p.quads);
    EXPECT_TRUE(lay_quads_along_curves(p.curve, p.segments, p.positions, p.quads));
    ASSERT_EQ(p.positions.size(), 33u);
    ASSERT_EQ(p.quads.size(), 24u);
    std::map<std::pair<int, int>, int> uses;
    std::set<int> used;
    for (size_t f = 0; f < p.quads.size() / 4; ++f) {
      const int* q = &p.quads[4 * f];
      EXPECT_EQ(std::set<int>(q, q + 4).size(), 4u) << "repeated corner in quad " << f;
      auto at = [&](int v, int i) { return p.positions[3 * static_cast<size_t>(v) + static_cast<size_t>(i)]; };
      bool floor = true;
      for (int k = 0; k < 4; ++k) {
        const int a = q[k], b = q[(k + 1) % 4];
        ++uses[{std::min(a, b), std::max(a, b)}];
        used.insert(a);
        floor = floor && at(a, 2) == 0;
      }
      // Normal from the diagonals: up for the floor, towards -y standing.
      const double d1[3] = {at(q[2], 0) - at(q[0], 0), at(q[2], 1) - at(q[0], 1), at(q[2], 2) - at(q[0], 2)};
      const double d2[3] = {at(q[3], 0) - at(q[1], 0), at(q[3], 1) - at(q[1], 1), at(q[3], 2) - at(q[1], 2)};
      const double up = d1[0] * d2[1] - d1[1] * d2[0], back = -(d1[2] * d2[0] - d1[0] * d2[2]);
      EXPECT_GT(floor ? up : back, 0) << "quad " << f << " turned over";
    }
    size_t border = 0;
    for (const auto& [e, n] : uses) {
      EXPECT_LE(n, 2) << e.first << "-" << e.second;
      border += n == 1 ? 1 : 0;
    }
    EXPECT_EQ(border, 8u);
    EXPECT_EQ(static_cast<long>(used.size()) - static_cast<long>(uses.size()) + static_cast<long>(p.quads.size() / 4),
              1);
    EXPECT_EQ(used.size(), p.positions.size() / 3) << "unused vertices";
    EXPECT_EQ(uses.count({3, 4}), 0u);
    EXPECT_EQ(uses.count({3, 9}), 1u);
    EXPECT_EQ(uses.count({9, 10}), 1u);
    EXPECT_EQ(uses.count({4, 10}), 1u);
    for (int v : {9, 10}) {  // on the crease, in the floor
      const double x = p.positions[3 * v] / scale, y = p.positions[3 * v + 1] / scale;
      EXPECT_NEAR(y, 1 + 0.48 * x * (1 - x), 0.01);
      EXPECT_EQ(p.positions[3 * v + 2], 0.0);
    }
  }
}

// Two such diagonals in a row share a vertex: the quads of the second are
// laid once the first are (before, only the first got its edge, as the
// quads laid at once share no vertex). Same soundness checks, every scale.
TEST(CurveSnap, TwoDiagonalsInARowBothGetAnEdge) {
  for (double scale : {1.0, 1e-3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    CurvePatch p = two_diagonals_patch(scale, 0.4);
    snap_to_curves(p.curve, p.segments, p.positions, p.quads);
    EXPECT_TRUE(lay_quads_along_curves(p.curve, p.segments, p.positions, p.quads));
    const std::map<std::pair<int, int>, int> uses = expect_sound_patch(p, 12);
    EXPECT_EQ(uses.count({0, 7}), 1u);
    EXPECT_EQ(uses.count({7, 14}), 1u);
  }
}

// A fan of five quads around vertex 5 (at the origin, valence five) beside
// a place where three curves meet (vertex 8 lies on it): two of the quads
// lie in the plane x = 0, the others bend away from it along a curve that
// leaves the meeting point towards -x (through vertex 1). That curve passes
// a tenth of an edge or more off vertex 5, through quads 2 and 3 of the fan,
// which touch there at vertex 5 alone (a fan taken from a real run). The
// quads are laid anew along it, with quad 4 beside them joining them into a
// disk: afterwards every point of that curve within the fan lies on a quad
// edge; all quads, no edge of more than two quads, the border and the Euler
// characteristic kept, every vertex used; at every scale. (Before, the two
// quads were left as they were, the curve up to 0.3 edges off their edges.)
TEST(CurveSnap, CurvePastAVertexThroughTwoQuadsTouchingThereGetsEdges) {
  const std::vector<double> fan{-1.055, -1.133, 0.195,  -1.199, 0.365,  -0.064, 0.000,  -1.145, 0.203,
                                0.000,  -1.169, 1.179,  -1.144, 0.101,  -0.920, 0.000,  0.000,  0.000,
                                0.000,  -0.237, 1.138,  0.000,  0.269,  -0.954, 0.000,  0.424,  -0.074,
                                0.000,  0.537,  1.034,  0.000,  0.335,  -0.581};
  const std::vector<int> fan_quads{1, 5, 2, 0, 2, 5, 6, 3, 7, 5, 1, 4, 6, 5, 8, 9, 8, 5, 7, 10};
  // Curve points: the curve towards -x (0 to 3, the meeting point 3), the
  // one in the plane x = 0 below it (4 to 3) and the one above it (3 to 8).
  const std::vector<float> points{-1.734f, 0.304f, -0.053f, -1.161f, 0.370f, -0.065f, -0.582f, 0.412f, -0.071f,
                                  0.000f,  0.424f, -0.074f, 0.000f,  0.118f, -1.820f, 0.000f,  0.220f, -1.238f,
                                  0.000f,  0.322f, -0.656f, 0.000f,  -0.125f, 0.022f, 0.000f,  -0.674f, 0.121f,
                                  0.000f,  -1.223f, 0.217f, 0.000f,  -1.772f, 0.313f};
  const std::vector<std::pair<int, int>> segments{{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6},
                                                  {6, 3}, {3, 7}, {7, 8}, {8, 9}, {9, 10}};
  // Border edges, Euler characteristic and used vertices of a quad list.
  auto topology = [](const std::vector<int>& quads, std::size_t vertices) {
    std::map<std::pair<int, int>, int> uses;
    std::set<int> used;
    for (std::size_t f = 0; f < quads.size() / 4; ++f)
      for (std::size_t k = 0; k < 4; ++k) {
        const int a = quads[4 * f + k], b = quads[4 * f + (k + 1) % 4];
        ++uses[{std::min(a, b), std::max(a, b)}];
        used.insert(a);
      }
    long border = 0, over = 0;
    for (const auto& [e, n] : uses) {
      border += n == 1 ? 1 : 0;
      over += n > 2 ? 1 : 0;
    }
    const long euler =
        static_cast<long>(used.size()) - static_cast<long>(uses.size()) + static_cast<long>(quads.size() / 4);
    return std::array<long, 4>{border, over, euler, static_cast<long>(vertices - used.size())};
  };
  for (double scale : {1.0, 1e-3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    std::vector<double> positions = fan;
    for (double& x : positions) x *= scale;
    std::vector<float> curve = points;
    for (float& x : curve) x *= static_cast<float>(scale);
    std::vector<int> quads = fan_quads;
    const std::array<long, 4> before = topology(quads, positions.size() / 3);
    EXPECT_TRUE(lay_quads_along_curves(curve, segments, positions, quads));
    EXPECT_EQ(topology(quads, positions.size() / 3), before);
    for (std::size_t f = 0; f < quads.size() / 4; ++f)
      EXPECT_EQ(std::set<int>(quads.begin() + 4 * f, quads.begin() + 4 * f + 4).size(), 4u) << "quad " << f;
    // Points of the curve from vertex 1 to the meeting point, against the
    // quad edges (the mean edge of the fan is about one unit).
    auto at = [&](int v) {
      return CrossVec{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
    };
    for (int seg : {1, 2})
      for (double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        CrossVec p;
        for (int k = 0; k < 3; ++k)
          p[k] = (1 - t) * curve[3 * seg + k] + t * curve[3 * (seg + 1) + k];
        double nearest = 1e300;
        for (std::size_t f = 0; f < quads.size() / 4; ++f)
          for (std::size_t k = 0; k < 4; ++k) {
            const CrossVec a = at(quads[4 * f + k]), b = at(quads[4 * f + (k + 1) % 4]);
            CrossVec ab, ap;
            for (int i = 0; i < 3; ++i) ab[i] = b[i] - a[i], ap[i] = p[i] - a[i];
            const double s = std::clamp((ab[0] * ap[0] + ab[1] * ap[1] + ab[2] * ap[2]) /
                                            (ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]),
                                        0.0, 1.0);
            double d2 = 0;
            for (int i = 0; i < 3; ++i) d2 += (ap[i] - s * ab[i]) * (ap[i] - s * ab[i]);
            nearest = std::min(nearest, std::sqrt(d2));
          }
        EXPECT_LE(nearest, 0.1 * scale) << "segment " << seg << " at " << t;
      }
  }
}

// Near-coplanar triangles sharing a corner or a side are told apart by a
// line through a shared corner before their cut-back pieces are tested:
// wherever that shortcut says "apart", the piece tests must find no
// overlap. Random pairs in a tilted plane, from well apart to overlapping,
// with sides and gaps near the shortcut's margins, small and large and far
// from the origin.
TEST(CrossingFaces, FlatPairShortcutAgreesWithThePieceTests) {
  using namespace remesh_tools::crossing_detail;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  auto pieces_overlap = [](const Tri& s, const Tri& t, const double (*s2)[2], const double (*t2)[2], size_t u,
                           size_t v) {
    CrossVec ps[2][3], pt[2][3];
    double piece[3][2];
    auto project = [&](const CrossVec* a) {
      for (int k = 0; k < 3; ++k) piece[k][0] = a[k][u], piece[k][1] = a[k][v];
    };
    const int np = cut_back(s, t, ps), nq = cut_back(t, s, pt);
    for (int i = 0; i < np; ++i)
      if (project(ps[i]), overlap2(piece, t2)) return true;
    for (int j = 0; j < nq; ++j)
      if (project(pt[j]), overlap2(piece, s2)) return true;
    return false;
  };
  int apart = 0, overlapping = 0;
  for (int it = 0; it < 100000; ++it) {
    const double len = std::pow(10.0, -3 + 6 * unit(rng));
    const double offset = unit(rng) < 0.5 ? 0 : std::pow(10.0, 4 * unit(rng)) * len;
    const double near = unit(rng) < 0.3 ? 1e-6 : unit(rng) < 0.5 ? 0.05 : 0.5;
    const bool corner = unit(rng) < 0.5;
    // Flat corners: the shared ones first.
    double q[5][2] = {{0, 0}};
    auto polar = [&](double angle, double* out) {
      const double r = len * (0.05 + unit(rng));
      out[0] = r * std::cos(angle), out[1] = r * std::sin(angle);
    };
    if (corner) {  // s = 0 1 2 and t = 0 3 4, the gap between them near zero
      const double s0 = 6.283 * unit(rng), sw = 3.1 * unit(rng), t0 = s0 + sw + (unit(rng) - 0.3) * near * 3;
      polar(s0, q[1]), polar(s0 + sw, q[2]), polar(t0, q[3]), polar(t0 + 3.1 * unit(rng), q[4]);
    } else {  // s = 0 1 2 and t = 1 0 3 along side 0-1
      q[1][0] = len * (0.05 + unit(rng));
      q[2][0] = len * (1.4 * unit(rng) - 0.2), q[2][1] = (unit(rng) < 0.8 ? 1 : -1) * len * (unit(rng) * near + 1e-9);
      q[3][0] = len * (1.4 * unit(rng) - 0.2), q[3][1] = -len * near * (unit(rng) - 0.2) * 2;
    }
    CrossVec x{unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5}, y{unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5};
    x = mul(x, 1 / norm(x));
    y = sub(y, mul(x, dot(x, y)));
    y = mul(y, 1 / norm(y));
    const CrossVec o{offset * (unit(rng) - 0.5), offset * (unit(rng) - 0.5), offset * (unit(rng) - 0.5)};
    Tri s, t;
    const int si[3] = {0, 1, 2}, ti[3] = {corner ? 0 : 1, corner ? 3 : 0, corner ? 4 : 3};
    const int rs = static_cast<int>(rng() % 3), rt = static_cast<int>(rng() % 3);
    for (int k = 0; k < 3; ++k) {
      const int a = si[(k + rs) % 3], b = ti[(k + rt) % 3];
      s.p[k] = add(o, add(mul(x, q[a][0]), mul(y, q[a][1]))), s.id[k] = a;
      t.p[k] = add(o, add(mul(x, q[b][0]), mul(y, q[b][1]))), t.id[k] = b;
    }
    if (rng() % 2) std::swap(s, t);
    // The projection and shared corners tri_pair_crosses uses.
    const TriGeo gs = tri_geo(s.p);
    int shared_s[3] = {-1, -1, -1}, shared_t[3] = {-1, -1, -1}, count = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (s.id[i] == t.id[j]) shared_s[i] = j, shared_t[j] = i, ++count;
    int drop = 0;
    for (int k = 1; k < 3; ++k)
      if (std::abs(gs.n[static_cast<size_t>(k)]) > std::abs(gs.n[static_cast<size_t>(drop)])) drop = k;
    const size_t u = static_cast<size_t>((drop + 1) % 3), v = static_cast<size_t>((drop + 2) % 3);
    double s2[3][2], t2[3][2];
    for (int k = 0; k < 3; ++k) s2[k][0] = s.p[k][u], s2[k][1] = s.p[k][v], t2[k][0] = t.p[k][u], t2[k][1] = t.p[k][v];
    const bool overlap = pieces_overlap(s, t, s2, t2, u, v);
    overlapping += overlap;
    if (!flat_pair_apart(s2, t2, shared_s, shared_t, count)) continue;
    ++apart;
    ASSERT_FALSE(overlap) << "case " << it << (corner ? " sharing a corner" : " sharing a side");
  }
  // Both outcomes occur, and the shortcut takes a good share of the pairs.
  EXPECT_GT(apart, 10000);
  EXPECT_GT(overlapping, 10000);
}

namespace {

// A triangulated 8 x 8 sheet in z = 0 of square cells of side `cell`
// (corner (x, y) of the grid at index x + (8 / cell + 1) y) with a standing
// sheet through it at x = 2.5 from y = 1 to 3, z = -1 to 1, times `scale`.
void crossed_sheet(double scale, double cell, std::vector<remesh_tools::CrossVec>& pos,
                   std::vector<std::array<int, 3>>& tris) {
  const int n = static_cast<int>(std::lround(8 / cell));
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) pos.push_back({scale * cell * x, scale * cell * y, 0});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int v = x + (n + 1) * y;
      tris.push_back({v, v + 1, v + n + 2});
      tris.push_back({v, v + n + 2, v + n + 1});
    }
  const int s = static_cast<int>(pos.size());
  for (double y : {1.0, 3.0})
    for (double z : {-1.0, 1.0}) pos.push_back({scale * 2.5, scale * y, scale * z});
  tris.push_back({s, s + 1, s + 3});
  tris.push_back({s, s + 3, s + 2});
}

}  // namespace

// The input crossings found on demand answer every query as those found by
// one full search: a triangulated 8 x 8 sheet with a standing sheet through
// it, a triangle folded flat onto its neighbour and a separate triangle
// just above the sheet (no crossing), queried with the box of every
// triangle grown by several reaches and with boxes off the sheet, at three
// scales.
TEST(CrossingFaces, InputCrossingsOnDemandAnswerAsAFullSearch) {
  using remesh_tools::CrossVec;
  for (double scale : {1e-3, 1.0, 1e6}) {
    std::vector<CrossVec> pos;
    std::vector<std::array<int, 3>> tris;
    crossed_sheet(scale, 1, pos, tris);
    // A triangle on corners 60 and 61 folded flat back onto the sheet's
    // triangle on them (they overlap).
    const int fold = static_cast<int>(pos.size());
    pos.push_back({scale * 6.5, scale * 6.3, 0});
    tris.push_back({60, 61, fold});
    // A triangle hovering just above the sheet.
    const int hover = static_cast<int>(pos.size());
    pos.push_back({scale * 5.2, scale * 2.2, scale * 0.01});
    pos.push_back({scale * 5.8, scale * 2.2, scale * 0.01});
    pos.push_back({scale * 5.5, scale * 2.8, scale * 0.01});
    tris.push_back({hover, hover + 1, hover + 2});
    const remesh_tools::InputCrossings full(pos, tris);
    const remesh_tools::InputCrossingsOnDemand lazy(pos, tris);
    ASSERT_FALSE(full.empty());
    std::vector<CrossFace> faces;
    for (const auto& t : tris) faces.push_back({t[0], t[1], t[2], t[2]});
    size_t near = 0, queries = 0;
    for (double reach : {0.0, 0.2, 1.0, 3.0})
      for (size_t f = 0; f < faces.size(); ++f) {
        const auto box = remesh_tools::crossing_detail::face_box(pos, faces[f], scale * reach);
        const bool expected = full.near(box);
        EXPECT_EQ(lazy.near(box), expected) << scale << " " << reach << " " << f;
        near += expected ? 1 : 0;
        ++queries;
      }
    remesh_tools::crossing_detail::Box away;
    away.lo = {scale * 20, scale * 20, scale * 20};
    away.hi = {scale * 21, scale * 21, scale * 21};
    EXPECT_FALSE(lazy.near(away));
    // Both answers occur.
    EXPECT_GT(near, 0u);
    EXPECT_LT(near, queries);
  }
}

// Which crossing pairs of an output the input explains. The input: an
// 8 x 8 sheet of cells of a quarter with a standing sheet through it along x = 2.5, and a tiny
// standing triangle (a hundredth of a cell) through the sheet at (6, 6).
// Two quads of unit edge following the two sheets cross where they do:
// inherited. Two quads crossing each other 0.9 beside the tiny crossing,
// one of them reaching over it: their own (before, a pair counted as
// inherited as soon as one of its faces, grown by a whole edge, came near
// any input crossing, so quads crossing beside a sliver in a scan passed).
TEST(CrossingFaces, OnlyPairsOverAnInputCrossingAreInherited) {
  using remesh_tools::CrossVec;
  for (double scale : {1e-3, 1.0, 1e6}) {
    std::vector<CrossVec> pos;
    std::vector<std::array<int, 3>> tris;
    crossed_sheet(scale, 0.25, pos, tris);
    const int tiny = static_cast<int>(pos.size());
    pos.push_back({scale * 6.003, scale * 6.003, scale * -0.005});
    pos.push_back({scale * 6.013, scale * 6.003, scale * 0.005});
    pos.push_back({scale * 6.003, scale * 6.013, scale * 0.005});
    tris.push_back({tiny, tiny + 1, tiny + 2});
    const remesh_tools::InputCrossings full(pos, tris);
    const remesh_tools::InputCrossingsOnDemand lazy(pos, tris);

    struct Case {
      const char* what;
      std::array<CrossVec, 8> corners;  // two quads
      bool inherited;
    };
    const Case cases[] = {
        {"quads along the two crossing sheets",
         {CrossVec{2, 1.5, 0}, {3, 1.5, 0}, {3, 2.5, 0}, {2, 2.5, 0},  //
          CrossVec{2.5, 1.5, -0.5}, {2.5, 2.5, -0.5}, {2.5, 2.5, 0.5}, {2.5, 1.5, 0.5}},
         true},
        {"quads crossing beside a tiny crossing",
         {CrossVec{6.4, 5.5, 0.02}, {7.4, 5.5, 0.02}, {7.4, 6.5, 0.02}, {6.4, 6.5, 0.02},  //
          CrossVec{6.9, 5.5, -0.3}, {6.9, 6.5, -0.3}, {6.9, 6.5, 0.3}, {6.9, 5.5, 0.3}},
         false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
      std::vector<CrossVec> out;
      for (const CrossVec& p : c.corners) out.push_back({scale * p[0], scale * p[1], scale * p[2]});
      const std::vector<CrossFace> quads = {{0, 1, 2, 3}, {4, 5, 6, 7}};
      const auto pairs = remesh_tools::find_crossing_faces(out, quads);
      ASSERT_EQ(pairs.size(), 1u);
      const size_t own_full = remesh_tools::own_crossing_pairs(out, quads, pairs, full, scale).size();
      const size_t own_lazy = remesh_tools::own_crossing_pairs(out, quads, pairs, lazy, scale).size();
      EXPECT_EQ(own_full, c.inherited ? 0u : 1u);
      EXPECT_EQ(own_lazy, own_full);
    }
  }
}

// A triangle with two corners in one place is a segment: its closest point
// to p is the segment's, at every scale (an edge of zero length gave 0 / 0
// before).
TEST(CrossingFaces, ClosestPointOfATriangleWithTwoCornersInOnePlace) {
  using remesh_tools::CrossVec;
  using remesh_tools::crossing_detail::closest_on_triangle;
  for (double scale : {1e-3, 1.0, 1e6}) {
    const CrossVec a{0, 0, 0}, c{scale, 0, 0};
    const CrossVec p{0.5 * scale, scale, 0}, mid{0.5 * scale, 0, 0};
    for (const auto& [x, y, z] : {std::array<CrossVec, 3>{a, a, c}, std::array<CrossVec, 3>{a, c, c},
                                  std::array<CrossVec, 3>{c, a, a}, std::array<CrossVec, 3>{a, c, a}}) {
      const CrossVec q = closest_on_triangle(p, x, y, z);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], mid[k], 1e-12 * scale) << scale << " " << k;
    }
  }
}
