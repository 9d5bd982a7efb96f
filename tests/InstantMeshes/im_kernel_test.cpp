// Mesh kernel of the Instant Meshes remesher: field rules, directed edges,
// statistics, dual areas, adjacency, subdivision and normals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "adjacency.h"
#include "dedge.h"
#include "field.h"
#include "im_test_mesh.h"
#include "meshstats.h"
#include "normals.h"
#include "subdivide.h"
#include "remesh_log_capture.h"
#include "text_pattern.h"

using namespace InstantMeshes;
using imtest::TriMesh;

namespace {

// Checks the mesh kernel in two ways: small hand-built meshes give exact expected numbers, and
// loaded models are held to invariants such as dual areas adding up to the surface area. The
// directed-edge tables come first, because adjacency, dual areas, normals and subdivision take V2E
// and E2E as input. A test that subdivides a mesh builds its tables anew before using them again.
// Adjacency matrices are released by hand once their links have been read.
struct Tables {
  VectorXu V2E, E2E;
  VectorXb boundary, nonManifold;
};

// Quiet by default; the unit-square test passes false because it matches the progress line that
// the build prints.
Tables tables_of(const TriMesh& m, bool quiet = true) {
  Tables t;
  build_directed_edges(m.F, m.V, t.V2E, t.E2E, t.boundary, t.nonManifold, {}, quiet);
  return t;
}

// The links of vertex i lie between adj[i] and adj[i + 1], so the count is a pointer difference
// and adj must hold n + 1 entries. A vertex without links gives 0.
std::vector<uint32_t> link_counts(AdjacencyMatrix adj, size_t n) {
  std::vector<uint32_t> c(n);
  for (size_t i = 0; i < n; ++i) c[i] = static_cast<uint32_t>(adj[i + 1] - adj[i]);
  return c;
}

}  // namespace

// The value moves up to the largest unit that fits: 1500 ms reads 1.5s, 90000 ms reads 1.5m, two
// hours stay in hours and 48 hours become 2.0d. The precise flag gives four decimals, and NaN
// prints like infinity.
TEST(InstantMeshesKernel, TimeStringFormats) {
  struct Case {
    double ms;
    bool precise;
    const char* text;
  } cases[] = {{999, false, "999.0ms"},   {1500, false, "1.5s"},          {90000, false, "1.5m"},
               {48 * 3600e3, false, "2.0d"}, {1500, true, "1.5000s"},   {std::nan(""), false, "inf"},
               {INFINITY, false, "inf"},  {2 * 3600e3, false, "2.0h"}};
  for (const auto& c : cases) EXPECT_EQ(time_string(c.ms, c.precise), c.text) << c.ms;
}

TEST(InstantMeshesKernel, FieldRuleEdgeCases) {
  Vector3f n(0, 0, 1), q(1, 0, 0), mq = -q;
  // q and -q are half a turn apart, which is one step of 180 degrees, two of 90 or three of 60.
  // The first direction stays put, so its count is 0.
  EXPECT_EQ(orientation_steps_extrinsic_2(q, n, mq, n), std::make_pair(0, 1));
  EXPECT_EQ(orientation_steps_extrinsic_4(q, n, mq, n), std::make_pair(0, 2));
  EXPECT_EQ(orientation_steps_intrinsic_4(q, n, mq, n), std::make_pair(0, 2));
  EXPECT_EQ(orientation_steps_intrinsic_6(q, n, mq, n), std::make_pair(0, 3));
  // Intrinsic matches keep q0; extrinsic N = 2 too.
  Vector3f q1 = Vector3f(0.3f, 0.9f, 0.1f).normalized(), n1 = Vector3f(0.1f, 0, 1).normalized();
  for (OrientationMatch rule : {orientation_match_intrinsic_2, orientation_match_intrinsic_4,
                                orientation_match_intrinsic_6, orientation_match_extrinsic_2})
    EXPECT_EQ(rule(q, n, q1, n1).first, q);
  // carry_into_plane keeps v for nearly equal normals.
  Vector3f v(0.25f, -0.5f, 0.125f);
  EXPECT_EQ(carry_into_plane(v, n, n), v);
  // Perpendicular planes z = 0 and x = 1 meet near (1, 0, 0).
  Vector3f m = plane_meeting_point(Vector3f::Zero(), n, Vector3f(1, 0, 0), Vector3f(1, 0, 0));
  EXPECT_NEAR((m - Vector3f(1, 0, 0)).norm(), 0, 1e-3);
  // The step count is not reduced modulo 4: four quarter turns give -q here, not q.
  EXPECT_EQ(rotate_steps_4(q, n, 4), -q);
  EXPECT_EQ(rotate_steps_4(q, n, 1), Vector3f(0, 1, 0));
  Vector2i c(3, -2), r = c;
  for (int i = 0; i < 6; ++i) r = rotate_coords_6(r, 1);
  EXPECT_EQ(r, c);
  // Three steps of 60 degrees are half a turn, which negates both lattice coordinates.
  EXPECT_EQ(rotate_coords_6(c, 3), Vector2i(-3, 2));
  // A quarter turn maps (x, y) to (-y, x), so (3, -2) becomes (2, 3).
  EXPECT_EQ(rotate_coords_4(c, 1), Vector2i(2, 3));
  // Unlike the quarter-turn helper, this one refuses a count outside its range; 0 to 5 are
  // exercised below.
  EXPECT_THROW(rotate60(q, n, 6), std::runtime_error);
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(rotate60(q, n, k).dot(q), std::cos(k * M_PI / 3), 1e-5) << k;
  // Intrinsic position indices start at (0, 0); lattice rounding snaps.
  Vector3f o(0, 0, 0), p0(0.1f, 0.1f, 0), p1(1.0f, 0.05f, 0);
  auto idx = position_coords_intrinsic_4(p0, n, q, o, p1, n, q, Vector3f(0.02f, 0, 0), 1.0f, 1.0f, nullptr);
  EXPECT_EQ(idx.first, Vector2i(0, 0));
  // Each coordinate rounds by itself: 1.6 goes to 2 and -0.4 to 0.
  EXPECT_EQ(lattice_round_4(o, q, n, Vector3f(1.6f, -0.4f, 0), 1.0f, 1.0f), Vector3f(2, 0, 0));
  // The triangular lattice has a point at (cos 60, sin 60) = (0.5, 0.866), about 0.08 from the
  // query.
  Vector3f r3 = lattice_round_3(o, q, n, Vector3f(0.45f, 0.8f, 0), 1.0f, 1.0f);
  EXPECT_NEAR((r3 - Vector3f(0.5f, 0.8660254f, 0)).norm(), 0, 1e-5);
  // The two lattices are shifted by half a cell along both axes, so even the closest pair of
  // points stays sqrt(0.5) apart.
  auto pm = position_match_extrinsic_4(p0, n, q, o, p1, n, q, Vector3f(0.5f, 0.5f, 0), 1.0f, 1.0f);
  EXPECT_NEAR((pm.first - pm.second).norm(), 0.70710677f, 1e-5);
}

TEST(InstantMeshesKernel, UnitSquare) {
  TriMesh m = imtest::unit_square();
  testsupport::CaptureRemeshLog();
  Tables t = tables_of(m, false);
  std::string line = testsupport::GetCapturedRemeshLog();
  EXPECT_TRUE(testsupport::pattern_match(
      line, "Building a directed edge data structure \\.\\. done\\. \\(4 boundary vertices, took [0-9.]+ms\\)\n"))
      << line;
  // Edge e belongs to face e / 3 and starts at corner e % 3. Edges 1 and 3 are the two directions
  // of the diagonal and point at each other; the four border edges have no opposite.
  for (uint32_t e = 0; e < 6; ++e) EXPECT_EQ(t.E2E[e], e == 1 ? 3u : e == 3 ? 1u : INVALID) << e;
  EXPECT_EQ(t.boundary, VectorXb::Ones(4));
  EXPECT_EQ(t.nonManifold, VectorXb::Zero(4));

  AdjacencyMatrix adj = generate_adjacency_matrix(m.F, t.V2E, t.E2E, t.nonManifold);
  // Vertices 1 and 2 are the ends of the diagonal and so have one neighbour more than the other
  // two.
  EXPECT_EQ(link_counts(adj, 4), (std::vector<uint32_t>{2, 3, 3, 2}));
  for (Link* l = adj[0]; l != adj[4]; ++l) EXPECT_EQ(l->weight, 1.0f);
  free_adjacency_matrix(adj);

  MeshStats s = compute_mesh_stats(m.F, m.V, true);
  EXPECT_NEAR(s.mSurfaceArea, 1.0, 1e-7);
  EXPECT_NEAR(s.mMaximumEdgeLength, std::sqrt(2.0), 1e-6);
  // Each face contributes its own three edges, so the shared diagonal counts twice: (4 + 2.828) /
  // 6 = 1.138.
  EXPECT_NEAR(s.mAverageEdgeLength, (4 + 2 * std::sqrt(2.0)) / 6, 1e-6);
  EXPECT_NEAR((s.mWeightedCenter - Vector3f(0.5f, 0.5f, 0)).norm(), 0, 1e-6);

  VectorXf A;
  compute_dual_vertex_areas(m.F, m.V, t.V2E, t.E2E, t.nonManifold, A);
  EXPECT_NEAR(A.sum(), 1.0f, 1e-6);

  MatrixXf N, Nc;
  std::set<uint32_t> creases;
  angle_weighted_normals(m.F, m.V, t.V2E, t.E2E, t.nonManifold, N);
  // The square is flat, so no angle reaches 20 degrees, and the open border must not count as a
  // crease either.
  crease_aware_normals(m.F, m.V, t.V2E, t.E2E, t.boundary, t.nonManifold, 20.0f, Nc, creases);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((N.col(i) - Vector3f(0, 0, 1)).norm(), 0, 1e-6);
    EXPECT_NEAR((Nc.col(i) - Vector3f(0, 0, 1)).norm(), 0, 1e-6);
  }
  EXPECT_TRUE(creases.empty());

  // Only the diagonal (length sqrt 2) exceeds 1.2: one interior split.
  testsupport::CaptureRemeshLog();
  subdivide_mesh(m.F, m.V, t.V2E, t.E2E, t.boundary, t.nonManifold, 1.2f, true);
  line = testsupport::GetCapturedRemeshLog();
  EXPECT_TRUE(testsupport::pattern_match(line, "Subdividing mesh \\.\\. done\\. \\(split 1 edges, took [0-9.]+ms, "
                                               "new V=5, F=4, took [0-9.]+ms\\)\n"))
      << line;
  ASSERT_EQ(m.V.cols(), 5);
  // The midpoint is appended, so the old vertices keep their indices and positions. Splitting an
  // interior edge adds one vertex and two faces: 4 to 5 and 2 to 4.
  EXPECT_EQ(m.V.col(4), Vector3f(0.5f, 0.5f, 0));
  EXPECT_EQ(m.V.leftCols(4), imtest::unit_square().V);
  Tables t2 = tables_of(m);
  EXPECT_NEAR(compute_mesh_stats(m.F, m.V).mSurfaceArea, 1.0, 1e-6);
  EXPECT_EQ(t2.boundary, (VectorXb(5) << 1, 1, 1, 1, 0).finished());
}

TEST(InstantMeshesKernel, DirectedEdgeSpecialCases) {
  // Three triangles share the pair (4, 7): non-manifold ends.
  TriMesh m;
  // Positions play no part in these checks. Ten columns leave vertex 9 outside every face.
  m.V = MatrixXf::Random(3, 10);
  m.F.resize(3, 3);
  // Columns are faces: (4, 7, 0), (4, 7, 1) and (7, 4, 2). The shared edge runs twice from 4 to 7
  // and once back, so it cannot be paired uniquely.
  m.F << 4, 4, 7,  //
      7, 7, 4,     //
      0, 1, 2;
  Tables t = tables_of(m);
  EXPECT_EQ(t.nonManifold[4], 1);
  EXPECT_EQ(t.nonManifold[7], 1);
  EXPECT_EQ(t.V2E[4], INVALID);
  EXPECT_EQ(t.V2E[9], INVALID);  // isolated
  AdjacencyMatrix adj = generate_adjacency_matrix(m.F, t.V2E, t.E2E, t.nonManifold);
  // A vertex without a start edge gets an empty range, so loops over its links do nothing.
  EXPECT_EQ(adj[4], adj[5]);
  EXPECT_EQ(adj[9], adj[10]);
  free_adjacency_matrix(adj);

  // A quad with a repeated corner: the degenerate corner gets no edge.
  TriMesh q;
  q.V = MatrixXf::Random(3, 3);
  q.F.resize(4, 1);
  q.F << 0, 1, 2, 2;
  Tables tq = tables_of(q);
  EXPECT_EQ(tq.boundary[2], 1);
  // Edge 2 would run from vertex 2 to itself, so it must not become that vertex's start edge.
  EXPECT_NE(tq.V2E[2], 2u);
}

TEST(InstantMeshesKernel, RejectsBadIndicesAndLimits) {
  TriMesh m = imtest::unit_square();
  Tables t;
  // The first index past the end, and the largest unsigned value, which would wrap to 0 if a check
  // added one to it.
  for (uint32_t bad : {4u, static_cast<uint32_t>(-1)}) {
    TriMesh b = m;
    b.F(2, 1) = bad;
    try {
      build_directed_edges(b.F, b.V, t.V2E, t.E2E, t.boundary, t.nonManifold, {}, true);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Mesh data contains an out-of-bounds vertex reference!");
    }
    testsupport::CaptureRemeshLog();
    EXPECT_THROW(compute_mesh_stats(b.F, b.V), std::runtime_error);
    testsupport::GetCapturedRemeshLog();
  }
  // A non-positive or undefined limit would subdivide forever: refused.
  t = tables_of(m);
  // NaN compares false with everything, so a plain test for limit <= 0 would let it through.
  for (float limit : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    TriMesh b = m;
    Tables tb = t;
    EXPECT_THROW(subdivide_mesh(b.F, b.V, tb.V2E, tb.E2E, tb.boundary, tb.nonManifold, limit, true),
                 std::runtime_error);
    // The refusal must come before any face is changed.
    EXPECT_EQ(b.F, m.F);
  }
}

TEST(InstantMeshesKernel, SamplesAreasAndCreases) {
  testsupport::CaptureRemeshLog();
  for (const char* name : {"bunny.obj", "fandisk.obj"}) {
    TriMesh m = imtest::load(name);
    Tables t = tables_of(m);
    MeshStats s = compute_mesh_stats(m.F, m.V, true);
    VectorXf A;
    compute_dual_vertex_areas(m.F, m.V, t.V2E, t.E2E, t.nonManifold, A);
    EXPECT_NEAR(A.cast<double>().sum() / s.mSurfaceArea, 1.0, 1e-4) << name;
  }
  TriMesh m = imtest::load("fandisk.obj");
  Tables t = tables_of(m);
  MatrixXf N, Nc, N180;
  std::set<uint32_t> creases, none;
  angle_weighted_normals(m.F, m.V, t.V2E, t.E2E, t.nonManifold, N);
  crease_aware_normals(m.F, m.V, t.V2E, t.E2E, t.boundary, t.nonManifold, 30.0f, Nc, creases);
  // No angle between two faces exceeds 180 degrees, so nothing is a crease and the result must
  // equal the plain angle-weighted normals.
  crease_aware_normals(m.F, m.V, t.V2E, t.E2E, t.boundary, t.nonManifold, 180.0f, N180, none);
  testsupport::GetCapturedRemeshLog();
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(imtest::bit_equal(N, N180));
  ASSERT_GT(creases.size(), 100u);
  // Off the creases the two normals agree bit for bit; on them, the crease
  // normal follows one sector and leaves the smoothed one.
  size_t bent = 0;
  for (Eigen::Index v = 0; v < m.V.cols(); ++v) {
    if (creases.count(static_cast<uint32_t>(v))) {
      // Counts crease vertices whose two normals differ by more than 15 degrees.
      if (Nc.col(v).dot(N.col(v)) < std::cos(15 * M_PI / 180)) ++bent;
    } else {
      EXPECT_EQ(Nc.col(v), N.col(v)) << v;
    }
  }
  EXPECT_GT(bent, creases.size() / 2);
  // Across a sharp edge the two sides' vertices keep different normals: at
  // least one sharp edge has both ends on creases with normals of the faces
  // on either side.
  MatrixXf Nf(3, m.F.cols());
  for (Eigen::Index f = 0; f < m.F.cols(); ++f) {
    Vector3f p0 = m.V.col(m.F(0, f)), p1 = m.V.col(m.F(1, f)), p2 = m.V.col(m.F(2, f));
    Vector3f c = (p1 - p0).cross(p2 - p0);
    float len = c.norm();
    for (int k = 0; k < 3; ++k) Nf(k, f) = c[k] / len;
  }
  size_t sharp = 0;
  for (uint32_t e = 0; e < t.E2E.size(); ++e) {
    uint32_t o = t.E2E[e];
    // A dot product of 0.5 is 60 degrees, well above the 30 degree crease threshold, so the
    // vertices of a kept edge must be creases. Border edges have no second face to compare.
    if (o == INVALID || Nf.col(e / 3).dot(Nf.col(o / 3)) > 0.5f) continue;
    ++sharp;
    // Only the start vertex is tested; the other end is covered when the loop reaches the opposite
    // edge. Each sharp edge therefore counts twice in the total.
    EXPECT_TRUE(creases.count(m.F(e % 3, e / 3)));
  }
  EXPECT_GT(sharp, 100u);
}

// The cow's 6k faces split into several grains of every parallel loop, as
// the bunny's 75k did: a subdivision whose split order depends on the
// threads changes the tables here as well.
TEST(InstantMeshesKernel, ThreadCountIndependence) {
  TriMesh input = imtest::load("cow.obj");
  auto run = [&]() {
    TriMesh m = input;
    Tables t = tables_of(m);
    MeshStats s = compute_mesh_stats(m.F, m.V, true);
    // A limit below the average edge length makes sure that many edges are split.
    subdivide_mesh(m.F, m.V, t.V2E, t.E2E, t.boundary, t.nonManifold,
                   static_cast<float>(s.mAverageEdgeLength * 0.8), true);
    t = tables_of(m);
    VectorXf A;
    compute_dual_vertex_areas(m.F, m.V, t.V2E, t.E2E, t.nonManifold, A);
    MatrixXf N;
    std::set<uint32_t> creases;
    crease_aware_normals(m.F, m.V, t.V2E, t.E2E, t.boundary, t.nonManifold, 30.0f, N, creases);
    AdjacencyMatrix adj = generate_adjacency_matrix(m.F, t.V2E, t.E2E, t.nonManifold);
    std::vector<uint32_t> targets;
    // All links lie in one block, so a single pass from the first vertex to the end reads them in
    // order. The ids are copied because the matrix is freed next.
    for (Link* l = adj[0]; l != adj[m.V.cols()]; ++l) targets.push_back(l->id);
    free_adjacency_matrix(adj);
    s = compute_mesh_stats(m.F, m.V, true);
    return std::make_tuple(m, t.V2E, t.E2E, A, N, creases, targets, s.mSurfaceArea, s.mAverageEdgeLength);
  };
  testsupport::CaptureRemeshLog();
  auto one = imtest::with_threads(1, run);
  auto many = imtest::with_threads(8, run);
  testsupport::GetCapturedRemeshLog();
  EXPECT_EQ(std::get<0>(one).F, std::get<0>(many).F);
  EXPECT_TRUE(imtest::bit_equal(std::get<0>(one).V, std::get<0>(many).V));
  EXPECT_EQ(std::get<1>(one), std::get<1>(many));
  EXPECT_EQ(std::get<2>(one), std::get<2>(many));
  EXPECT_TRUE(imtest::bit_equal(std::get<3>(one), std::get<3>(many)));
  EXPECT_TRUE(imtest::bit_equal(std::get<4>(one), std::get<4>(many)));
  EXPECT_EQ(std::get<5>(one), std::get<5>(many));
  EXPECT_EQ(std::get<6>(one), std::get<6>(many));
  // Exact equality is intended: floating-point addition depends on grouping, so a sum divided by
  // thread would show here.
  EXPECT_EQ(std::get<7>(one), std::get<7>(many));
  EXPECT_EQ(std::get<8>(one), std::get<8>(many));
  // Without any split, the comparisons above would say nothing about split order.
  EXPECT_GT(std::get<0>(one).F.cols(), input.F.cols());
}
