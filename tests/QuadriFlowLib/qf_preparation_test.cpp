// Connectivity, long-edge refinement and mesh preparation of the QuadriFlow
// remesher.
#include "directed_edges.h"
#include "qf_test_mesh.h"
#include "solver_state.h"
#include "subdivide_long_edges.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Eigen::MatrixXd;
using Eigen::MatrixXi;
using Eigen::Vector3d;
using Eigen::VectorXi;

// Directed edge e belongs to face e / 3 and runs from corner e % 3 to the next corner. opposite
// has one entry per directed edge, the other three have one per vertex. A -1 in first or opposite
// means there is none; boundary and nonmanifold hold 0 or 1.
struct Connectivity {
  VectorXi first, opposite, boundary, nonmanifold;
};

// A failed build is recorded but does not stop the test, so callers go on with whatever the tables
// then hold.
Connectivity connect(const MatrixXd& V, const MatrixXi& F) {
  Connectivity c;
  EXPECT_TRUE(qflow::BuildDirectedEdges(V, F, c.first, c.opposite, c.boundary, c.nonmanifold));
  return c;
}

// One column per face. Each inner list needs at least three entries, of which only the first three
// are read; an empty list gives a 3 x 0 matrix.
MatrixXi faces_of(std::vector<std::vector<int>> faces) {
  MatrixXi F(3, faces.size());
  for (size_t f = 0; f < faces.size(); ++f) F.col(f) << faces[f][0], faces[f][1], faces[f][2];
  return F;
}

// The opposite table pairs reversed edges and is an involution.
void expect_consistent_opposites(const MatrixXi& F, const VectorXi& opposite) {
  for (Eigen::Index e = 0; e < opposite.size(); ++e) {
    const int o = opposite[e];
    if (o == -1) continue;
    // The range is asserted because o is used as an index right after. ASSERT leaves only this
    // helper, and the calling test continues.
    ASSERT_GE(o, 0);
    ASSERT_LT(o, opposite.size());
    EXPECT_EQ(opposite[o], e);
    // The start of e must be the end of o, and the next line checks the reverse. Since faces begin
    // at multiples of 3, (o + 1) % 3 is the following corner: for o = 5 it gives corner 0 of face
    // 1.
    EXPECT_EQ(F(e % 3, e / 3), F((o + 1) % 3, o / 3));
    EXPECT_EQ(F((e + 1) % 3, e / 3), F(o % 3, o / 3));
  }
}

// Steps stay inside their triangle: edge 5 is the last of face 1, so its successor is 3, not 6.
TEST(QuadriFlowDirectedEdges, CornerSteps) {
  const int cases[][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {5, 3, 4}, {6, 7, 8}};  // e, next, previous
  for (const auto& c : cases) {
    EXPECT_EQ(qflow::next_corner_edge(c[0]), c[1]) << c[0];
    EXPECT_EQ(qflow::previous_corner_edge(c[0]), c[2]) << c[0];
  }
}

TEST(QuadriFlowDirectedEdges, SmallMeshes) {
  struct Case {
    const char* name;
    int vertex_count;
    std::vector<std::vector<int>> faces;
    // Expected flags, one per vertex. The boundary entry is compared only for used, manifold
    // vertices, so the zeros listed for other vertices are placeholders.
    std::vector<int> boundary, nonmanifold;
    int unpaired;  // directed edges without opposite
  };
  // With three faces on one edge, none of the nine directed edges finds a partner: the three on
  // 0-1 are left unpaired and the six others lie on the outline. The face (0, 1, 1) has edges 0-1,
  // 1-1 and 1-0; the first and last pair up and only the degenerate one stays at -1.
  const Case cases[] = {
      {"single triangle", 3, {{0, 1, 2}}, {1, 1, 1}, {0, 0, 0}, 3},
      {"tetrahedron", 4, {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
      // Three triangles on edge 0-1.
      {"edge of three faces", 5, {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}}, {0, 0, 1, 1, 1}, {1, 1, 0, 0, 0}, 9},
      // Two triangles running the same way along 0-1 and a third the other
      // way: no pairing on 0-1, both ends non-manifold.
      {"inconsistent orientation", 5, {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}}, {0, 0, 1, 1, 1}, {1, 1, 0, 0, 0}, 9},
      // Two triangles running the same way along 0-1: a seam of boundary
      // edges, nothing non-manifold.
      {"same direction on both sides", 4, {{0, 1, 2}, {0, 1, 3}}, {1, 1, 1, 1}, {0, 0, 0, 0}, 6},
      // Repeated corner: one degenerate edge, skipped; vertex 3 unused.
      // The two other edges pair inside the face.
      {"repeated corner and unused vertex", 4, {{0, 1, 1}}, {0, 1, 0, 0}, {0, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MatrixXi F = faces_of(c.faces);
    // All positions are zero because the expected tables follow from the indices alone.
    const MatrixXd V = MatrixXd::Zero(3, c.vertex_count);
    const Connectivity a = connect(V, F);
    expect_consistent_opposites(F, a.opposite);
    EXPECT_EQ(std::vector<int>(a.nonmanifold.begin(), a.nonmanifold.end()), c.nonmanifold);
    int unpaired = 0;
    for (int o : a.opposite) unpaired += o == -1;
    EXPECT_EQ(unpaired, c.unpaired);
    for (int v = 0; v < c.vertex_count; ++v) {
      SCOPED_TRACE(v);
      // A non-manifold vertex has no single fan to walk around, so it gets no first edge.
      if (c.nonmanifold[v]) {
        EXPECT_EQ(a.first[v], -1);
      }
      // A vertex in no face stays untouched.
      bool used = false;
      // A vertex counts as used only when an edge leaves it for a different vertex. In (0, 1, 1)
      // vertex 1 fails this at its first corner, followed by 1 again, but passes at the second,
      // followed by 0.
      for (const auto& f : c.faces)
        for (int k = 0; k < 3; ++k) used |= f[k] == v && f[(k + 1) % 3] != v;
      if (!used) {
        EXPECT_EQ(a.first[v], -1);
        EXPECT_EQ(a.boundary[v], 0);
      }
      if (!c.nonmanifold[v] && used) {
        EXPECT_EQ(a.boundary[v], c.boundary[v]);
      }
    }

    // The same tables on one thread.
    const int threads = omp_get_max_threads();
    // The thread count is a setting that outlives this block, so the old value is put back before
    // anything is compared; otherwise later cases and tests would also run on one thread.
    omp_set_num_threads(1);
    const Connectivity b = connect(V, F);
    omp_set_num_threads(threads);
    // The comparison is exact: the numbering must not depend on how the work was divided among
    // threads.
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.opposite, b.opposite);
    EXPECT_EQ(a.boundary, b.boundary);
    EXPECT_EQ(a.nonmanifold, b.nonmanifold);
  }
}

// On a closed mesh each vertex has a full fan, so the tables can be compared with values gathered
// directly from the face list.
TEST(QuadriFlowDirectedEdges, ClosedMeshFansAndNeighbours) {
  const qftest::TriMesh sphere = qftest::icosphere(2);
  const MatrixXi F = qftest::face_matrix(sphere);
  const Connectivity c = connect(qftest::vertex_matrix(sphere), F);
  expect_consistent_opposites(F, c.opposite);
  EXPECT_EQ(c.boundary.sum(), 0);
  EXPECT_EQ(c.nonmanifold.sum(), 0);
  for (int e = 0; e < c.opposite.size(); ++e) EXPECT_NE(c.opposite[e], -1);
  // Every first edge is the smallest outgoing edge of its vertex.
  std::vector<int> smallest(sphere.vertices.size(), std::numeric_limits<int>::max());
  for (int e = 0; e < 3 * F.cols(); ++e) smallest[F(e % 3, e / 3)] = std::min(smallest[F(e % 3, e / 3)], e);
  for (size_t v = 0; v < smallest.size(); ++v) EXPECT_EQ(c.first[v], smallest[v]);

  qflow::AdjacentMatrix adj;
  qflow::BuildVertexNeighbours(F, c.first, c.opposite, adj);
  ASSERT_EQ(adj.size(), sphere.vertices.size());
  for (size_t v = 0; v < adj.size(); ++v) {
    // The expected neighbours come from the faces alone, without the connectivity tables. Each is
    // met in two faces around v, and the set drops the repeat; the links under test must not
    // contain it twice.
    std::set<int> expected, seen;
    for (const auto& f : sphere.faces)
      for (int k = 0; k < 3; ++k)
        if (f[k] == static_cast<int>(v)) expected.insert({f[(k + 1) % 3], f[(k + 2) % 3]});
    for (const auto& link : adj[v]) {
      EXPECT_EQ(link.weight, 1.0);
      EXPECT_TRUE(seen.insert(link.id).second) << "neighbour twice";
    }
    EXPECT_EQ(seen, expected);
    // The vertex before v in its first face comes first.
    const int e = c.first[v];
    EXPECT_EQ(adj[v].front().id, F((e % 3 + 2) % 3, e / 3));
  }
}

// In an open fan a vertex has one outgoing edge but two neighbours, so the one reached only by an
// incoming edge must be added too. The order is previous corner, then next: vertex 0 lists 2, then
// 1.
TEST(QuadriFlowDirectedEdges, SingleTriangleNeighbours) {
  const MatrixXi F = faces_of({{0, 1, 2}});
  const Connectivity c = connect(MatrixXd::Zero(3, 3), F);
  qflow::AdjacentMatrix adj;
  qflow::BuildVertexNeighbours(F, c.first, c.opposite, adj);
  const int expected[3][2] = {{2, 1}, {0, 2}, {1, 0}};
  for (int v = 0; v < 3; ++v) {
    ASSERT_EQ(adj[v].size(), 2u);
    EXPECT_EQ(adj[v][0].id, expected[v][0]);
    EXPECT_EQ(adj[v][1].id, expected[v][1]);
  }
}

// With quads, directed edge e belongs to face e / 4. Edge 7 is therefore the last corner of the
// second quad, running from 4 back to its first vertex 1.
TEST(QuadriFlowDirectedEdges, QuadListForm) {
  // Two quads sharing edge 1-4: 0 1 4 3 and 1 2 5 4.
  const std::vector<Vector3d> points(6, Vector3d::Zero());
  const std::vector<Eigen::Vector4i> quads = {{0, 1, 4, 3}, {1, 2, 5, 4}};
  std::vector<int> first, opposite;
  VectorXi boundary, nonmanifold;
  ASSERT_TRUE(qflow::BuildDirectedEdges(points, quads, first, opposite, boundary, nonmanifold));
  ASSERT_EQ(opposite.size(), 8u);
  EXPECT_EQ(opposite[1], 7);  // 1 -> 4 in the first quad, 4 -> 1 in the second
  EXPECT_EQ(opposite[7], 1);
  int unpaired = 0;
  for (int o : opposite) unpaired += o == -1;
  // Eight directed edges less the one pair leave six, and all six vertices lie on the outline.
  EXPECT_EQ(unpaired, 6);
  EXPECT_EQ(boundary.sum(), 6);
  // Boundary fans start where a forward walk covers them.
  EXPECT_EQ(first[1], 1);
  // Edges 2 and 7 leave vertex 4. From 7 the walk crosses to edge 1 and steps on to 2, covering
  // both; from 2, which has no opposite, it would end at once. So on a boundary the first edge
  // need not be the smallest.
  EXPECT_EQ(first[4], 7);
}

TEST(QuadriFlowDirectedEdges, OutOfRangeIndicesThrow) {
  // 3 is just past the last of the three vertices, and the other values cover both ends of the
  // negative range.
  for (int bad : {3, -1, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(bad);
    // The bad index sits in the second face, so checking only the first would not find it.
    const MatrixXi F = faces_of({{0, 1, 2}, {0, 2, bad}});
    Connectivity c;
    try {
      qflow::BuildDirectedEdges(MatrixXd::Zero(3, 3), F, c.first, c.opposite, c.boundary, c.nonmanifold);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Mesh data contains an out-of-bounds vertex reference!");
    }
    std::vector<int> first, opposite;
    EXPECT_THROW(qflow::BuildDirectedEdges(std::vector<Vector3d>(3), {Eigen::Vector4i(0, 1, 2, bad)}, first,
                                           opposite, c.boundary, c.nonmanifold),
                 std::runtime_error);
  }
}

// Refinement: every edge of the result short, tables consistent with a
// fresh build, area kept.
struct Refined {
  MatrixXi F;
  MatrixXd V;
  // One bound per vertex, compared with squared edge lengths; an edge answers to the smaller bound
  // of its two ends.
  Eigen::VectorXd bound;
  Connectivity c;
};

// The tables have to be built before the call, since the subdivision takes them as input and
// updates them in place along with faces, vertices and bounds. Every bound starts at 1.
Refined refine(const qftest::TriMesh& mesh, double L) {
  Refined r{qftest::face_matrix(mesh), qftest::vertex_matrix(mesh), Eigen::VectorXd::Ones(mesh.vertices.size()), {}};
  r.c = connect(r.V, r.F);
  qflow::SubdivideLongEdges(r.F, r.V, r.bound, r.c.first, r.c.opposite, r.c.boundary, r.c.nonmanifold, L);
  return r;
}

// Half the length of the cross product of two edge vectors, summed over the faces.
double area(const MatrixXd& V, const MatrixXi& F) {
  double a = 0;
  for (Eigen::Index f = 0; f < F.cols(); ++f)
    a += 0.5 * Vector3d(V.col(F(1, f)) - V.col(F(0, f))).cross(Vector3d(V.col(F(2, f)) - V.col(F(0, f)))).norm();
  return a;
}

// The sizes are asserted first because the loop indexes all these arrays together, and a stale
// table would be read out of range.
void check_refined(const Refined& r, double L) {
  ASSERT_EQ(r.V.cols(), r.bound.size());
  ASSERT_EQ(r.c.first.size(), r.V.cols());
  ASSERT_EQ(r.c.opposite.size(), 3 * r.F.cols());
  for (Eigen::Index e = 0; e < 3 * r.F.cols(); ++e) {
    const int a = r.F(e % 3, e / 3), b = r.F((e + 1) % 3, e / 3);
    const double s = (r.V.col(b) - r.V.col(a)).squaredNorm();
    EXPECT_LE(s, L * L);
    // Beyond the plain limit L, an edge whose squared length exceeds 0.75 L² must also fit the
    // smaller bound of its ends. For L = 1.2 that threshold is 1.08, so a unit side passes
    // whatever its bounds are.
    EXPECT_LE(s, std::max(0.75 * L * L, std::min(r.bound[a], r.bound[b])));
  }
  // Opposites and boundary flags maintained split by split must equal those computed from scratch
  // on the final faces.
  const Connectivity fresh = connect(r.V, r.F);
  EXPECT_EQ(r.c.opposite, fresh.opposite);
  EXPECT_EQ(r.c.boundary, fresh.boundary);
}

TEST(QuadriFlowSubdivide, EquilateralTriangle) {
  const double L = 0.25;
  qftest::TriMesh tri;
  // The sides are 3 L = 0.75 long, so every one of them has to be split.
  tri.vertices = {{0, 0, 0}, {3 * L, 0, 0}, {1.5 * L, 1.5 * L * std::sqrt(3.0), 0}};
  tri.faces = {{0, 1, 2}};
  const Refined r = refine(tri, L);
  check_refined(r, L);
  EXPECT_NEAR(area(r.V, r.F), area(qftest::vertex_matrix(tri), qftest::face_matrix(tri)), 1e-12);
  // Equal lengths: the larger edge number (2 -> 0) is split first.
  EXPECT_TRUE(r.V.col(3).isApprox(0.5 * (r.V.col(2) + r.V.col(0))));
  // Vertices on the outline are boundary vertices, the others not.
  for (Eigen::Index v = 0; v < r.V.cols(); ++v) {
    const Vector3d p = r.V.col(v);
    // The three terms are the lines of the bottom, left and right sides. The slanted ones get a
    // wider tolerance because their coordinates involve a rounded square root.
    const bool on_outline = std::abs(p.y()) < 1e-12 || std::abs(std::sqrt(3.0) * p.x() - p.y()) < 1e-9 ||
                            std::abs(std::sqrt(3.0) * (3 * L - p.x()) - p.y()) < 1e-9;
    EXPECT_EQ(r.c.boundary[v], on_outline ? 1 : 0) << v;
  }
}

TEST(QuadriFlowSubdivide, InteriorAndBoundarySplits) {
  // Square 0 1 2 3 (side 1) with diagonal 0-2: only the diagonal is long.
  qftest::TriMesh square;
  square.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  square.faces = {{0, 1, 2}, {0, 2, 3}};
  // The limit lies between the side 1 and the diagonal 1.414.
  Refined r = refine(square, 1.2);
  check_refined(r, 1.2);
  // An interior split cuts the triangles on both sides, so 2 faces become 4 with one added vertex.
  // That vertex is 0.707 from every corner, and nothing is left to split. Its bound is half of the
  // 1 at the diagonal's ends.
  EXPECT_EQ(r.F.cols(), 4);
  EXPECT_EQ(r.V.cols(), 5);
  EXPECT_EQ(r.c.boundary[4], 0);
  EXPECT_EQ(r.bound[4], 0.5);

  // One triangle with a single long (boundary) edge 0-1.
  qftest::TriMesh tri;
  tri.vertices = {{0, 0, 0}, {2, 0, 0}, {1, 0.3, 0}};
  tri.faces = {{0, 1, 2}};
  // The other two sides are about 1.04 long, so only edge 0-1 is split. With no triangle across
  // it, one face becomes two, and the midpoint stays on the boundary.
  r = refine(tri, 1.5);
  check_refined(r, 1.5);
  EXPECT_EQ(r.F.cols(), 2);
  EXPECT_EQ(r.V.cols(), 4);
  EXPECT_EQ(r.c.boundary[3], 1);
  EXPECT_TRUE(r.V.col(3).isApprox(Vector3d(1, 0, 0)));
}

// NaN needs its own rejection: every ordered comparison with it is false, so a test for L <= 0
// alone would let it pass.
TEST(QuadriFlowSubdivide, BoundMustBePositive) {
  qftest::TriMesh tri;
  tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  tri.faces = {{0, 1, 2}};
  for (double L : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(refine(tri, L), std::invalid_argument) << L;
}

// ---------------------------------------------------------------------------
// Preparation through the solver state.

bool on_same_crease(const Vector3d& p, const Vector3d& q) {
  // After fitting, the cube's faces lie at coordinates -1 and 1. Two points share a crease when
  // they agree in two such coordinates: (1, 1, 0.2) and (1, 1, 0.5) do, while (1, 0.2, 0) and (1,
  // 0.5, 0) share only a face.
  int shared = 0;
  for (int k = 0; k < 3; ++k)
    if (std::abs(std::abs(p[k]) - 1.0) < 1e-12 && p[k] == q[k]) ++shared;
  return shared >= 2;
}

TEST(QuadriFlowPrepareMesh, CubeAwayFromTheOrigin) {
  for (int sharp : {0, 1}) {
    SCOPED_TRACE(sharp);
    qflow::SolverState state;
    qftest::load(state, qftest::cube(10.0, Vector3d(100, -50, 20)));
    state.detect_sharp_edges = sharp;
    state.FitUnitBox();
    // The scale is half the extent, 10 / 2, and the centre is the cube's corner plus 5 along each
    // axis.
    EXPECT_DOUBLE_EQ(state.unit_box_scale, 5.0);
    EXPECT_TRUE(state.unit_box_center.isApprox(Vector3d(105, -45, 25)));
    EXPECT_DOUBLE_EQ(state.vertices.maxCoeff(), 1.0);
    EXPECT_DOUBLE_EQ(state.vertices.minCoeff(), -1.0);

    state.MeasureMesh();
    // Read before PrepareMesh, so that the limit below is based on the edges of the unrefined
    // cube.
    const double mean = state.mean_edge_length;
    state.PrepareMesh(100);
    EXPECT_NEAR(state.total_area, 24.0, 1e-12);
    // Six faces of 2 x 2 give the area 24, hence a scale of about 0.49. Half of it, about 0.245,
    // is the limit in force, as twice the mean edge length is far larger.
    EXPECT_NEAR(state.target_scale, std::sqrt(24.0 / 100.0), 1e-15);
    const double limit = std::min(2 * mean, 0.5 * state.target_scale);

    const qflow::Hierarchy& h = state.hierarchy;
    const MatrixXi& F = h.faces;
    const MatrixXd& V = h.vertices[0];
    ASSERT_GT(F.cols(), 12);
    EXPECT_EQ(state.vertices.cols(), 0);  // moved into the hierarchy
    EXPECT_EQ(state.faces.cols(), 0);
    EXPECT_TRUE(state.vertex_neighbours.empty());
    for (Eigen::Index e = 0; e < 3 * F.cols(); ++e)
      EXPECT_LE((V.col(F((e + 1) % 3, e / 3)) - V.col(F(e % 3, e / 3))).norm(), limit * (1 + 1e-12));

    // Closed, Euler characteristic 2, areas sum to the surface.
    ASSERT_EQ(h.opposite_edges.size(), 3 * F.cols());
    expect_consistent_opposites(F, h.opposite_edges);
    for (int e = 0; e < h.opposite_edges.size(); ++e) ASSERT_NE(h.opposite_edges[e], -1);
    EXPECT_EQ(state.boundary_vertices.sum(), 0);
    EXPECT_EQ(state.nonmanifold_vertices.sum(), 0);
    // With every directed edge paired, there are 3 F / 2 undirected edges. The plain cube gives 8
    // - 18 + 12 = 2, and each split must preserve that sum.
    EXPECT_EQ(V.cols() - 3 * F.cols() / 2 + F.cols(), 2);
    EXPECT_NEAR(h.areas[0].sum(), state.total_area, 1e-6);
    EXPECT_GT(h.levels(), 1);
    EXPECT_EQ(h.scale, state.target_scale);

    // Sharp edges: exactly the directed edges along the twelve creases.
    ASSERT_EQ(state.sharp_edge_flags.size(), static_cast<size_t>(3 * F.cols()));
    for (Eigen::Index e = 0; e < 3 * F.cols(); ++e) {
      const bool crease = on_same_crease(V.col(F(e % 3, e / 3)), V.col(F((e + 1) % 3, e / 3)));
      // With detection off, no edge may be flagged, not even along a crease.
      EXPECT_EQ(state.sharp_edge_flags[e], sharp && crease ? 1 : 0) << e;
    }
    // Normals are unit; off the creases they are the face's normal.
    for (Eigen::Index v = 0; v < V.cols(); ++v) {
      const Vector3d n = h.normals[0].col(v), p = V.col(v);
      EXPECT_NEAR(n.norm(), 1.0, 1e-12);
      int on_faces = 0;
      for (int k = 0; k < 3; ++k) on_faces += std::abs(std::abs(p[k]) - 1.0) < 1e-12;
      // A unit vector whose largest component is 1 points along an axis. Without sharp edges,
      // vertices on a crease may have blended normals and are checked for length only; with them,
      // crease vertices must also take the normal of one face.
      if (on_faces == 1 || sharp) {
        EXPECT_NEAR(n.cwiseAbs().maxCoeff(), 1.0, 1e-6) << v;
      }
    }
  }
}

TEST(QuadriFlowPrepareMesh, TargetAndSubdivisionLimit) {
  struct Case {
    const char* name;
    int target;
    int refined;  // -1: either
  };
  const qftest::TriMesh sphere = qftest::icosphere(2);  // 162 vertices, 320 faces
  const Case cases[] = {{"coarse target keeps the mesh", 20, 0},
                        {"target 0 uses the vertex count", 0, -1},
                        {"fine target refines", 800, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qflow::SolverState state;
    qftest::load(state, sphere);
    state.FitUnitBox();
    state.PrepareMesh(c.target);
    // A target of 0 falls back to the 162 vertices of the input.
    const double d = c.target > 0 ? c.target : 162.0;
    EXPECT_DOUBLE_EQ(state.target_scale, std::sqrt(state.total_area / d));
    // Splitting adds vertices, so a larger count on the finest level shows that refinement took
    // place.
    const bool refined = state.hierarchy.vertices[0].cols() > 162;
    if (c.refined != -1) {
      EXPECT_EQ(refined, c.refined == 1);
    }
    // New vertices carry halved bounds; the minimum smoothing spreads them.
    if (refined) {
      EXPECT_LT(state.vertex_length_bound.minCoeff(), 1.0);
    } else {
      EXPECT_EQ(state.vertex_length_bound, Eigen::VectorXd::Ones(162));
    }
  }
}

TEST(QuadriFlowPrepareMesh, BoundariesAndFrames) {
  // Flat grid, boundary alignment on: exactly the boundary edges are sharp.
  qflow::SolverState state;
  qftest::load(state, qftest::grid(4));
  state.align_to_boundaries = 1;
  state.adaptive_scale = 1;
  state.FitUnitBox();
  // A small target gives a large scale and with it a generous edge limit. Refinement would change
  // the edge and vertex counts expected below.
  state.PrepareMesh(2);  // coarse enough to keep the grid
  const qflow::Hierarchy& h = state.hierarchy;
  for (Eigen::Index e = 0; e < h.opposite_edges.size(); ++e)
    EXPECT_EQ(state.sharp_edge_flags[e], h.opposite_edges[e] == -1 ? 1 : 0);
  // Four edges on each of the four sides make 16 outline vertices.
  EXPECT_EQ(state.boundary_vertices.sum(), 16);
  // Frames give the coordinates of the edge vectors.
  ASSERT_EQ(state.face_frames.size(), static_cast<size_t>(h.faces.cols()));
  for (Eigen::Index f = 0; f < h.faces.cols(); ++f) {
    const Vector3d x0 = h.vertices[0].col(h.faces(0, f));
    const Vector3d e1 = h.vertices[0].col(h.faces(1, f)) - x0, e2 = h.vertices[0].col(h.faces(2, f)) - x0;
    // A face frame maps a 3D vector in the face to coordinates in the basis of its two edges from
    // corner 0, so those edges become (1, 0) and (0, 1).
    EXPECT_TRUE((state.face_frames[f] * e1).isApprox(Eigen::Vector2d(1, 0), 1e-12));
    EXPECT_LT((state.face_frames[f] * e2 - Eigen::Vector2d(0, 1)).norm(), 1e-12);
    EXPECT_TRUE(state.face_normals.col(f).isApprox(Vector3d::UnitZ()));
  }
}

TEST(QuadriFlowPrepareMesh, AngleTestIsStrict) {
  // Two triangles hinged on edge 0-1 at dihedral normals' dot exactly 0.5
  // and just below it.
  for (const auto& [angle, sharp] : {std::pair<double, int>{M_PI / 3, 0}, {M_PI / 3 + 1e-6, 1}}) {
    qflow::SolverState state;
    state.vertices.resize(3, 4);
    state.vertices.col(0) = Vector3d(0, 0, 0);
    state.vertices.col(1) = Vector3d(1, 0, 0);
    state.vertices.col(2) = Vector3d(0.5, 1, 0);
    // The first normal is +z and the second (0, -sin, cos) of the angle, so their dot product is
    // the cosine. An angle of 0 would be flat, pi / 3 gives 0.5 and must not count as sharp, and
    // the slightly larger angle must.
    state.vertices.col(3) = Vector3d(0.5, -std::cos(angle), -std::sin(angle));
    state.faces = faces_of({{0, 1, 2}, {1, 0, 3}});
    state.detect_sharp_edges = 1;
    Connectivity c = connect(state.vertices, state.faces);
    // MarkSharpEdges is called here without PrepareMesh, so the opposite table has to be supplied
    // by hand first.
    state.opposite_edge = c.opposite;
    state.MarkSharpEdges();
    // Edges 0 and 3 are the two directions of the hinge, and both must carry the same flag.
    EXPECT_EQ(state.sharp_edge_flags[0], sharp) << angle;
    EXPECT_EQ(state.sharp_edge_flags[3], sharp) << angle;
  }
}

TEST(QuadriFlowPrepareMesh, FaceWithoutAreaMakesNoCrease) {
  // Triangle 0 (a, m, c) and 1 (m, b, c) above the line a-b, 3 (b, a, d)
  // below it, and 2 (a, b, m) along it without area, m near the middle:
  //
  //        c
  //   a----m----b
  //        d
  //
  // Directed edges of face 2: 6 = a-b (across it 9), 7 = b-m (3), 8 = m-a (0).
  struct Case {
    const char* name;
    // A tiny negative value turns the computed normal of face 2 to -z, against +z of its
    // neighbours: for -1e-9 the cross product is about -2e-9 along z. Trusting it would put
    // creases into a flat surface.
    double m_y;         // m off the line a-b: rounding noise
    Vector3d d;         // d in the plane (flat) or below it (fold)
    // Edges 6 and 9 are missing in every case, because the fold is marked once, between face 2 and
    // the upper triangles, and not again on its lower side.
    std::set<int> sharp;
  };
  const Case cases[] = {
      {"flat, m on the line", 0.0, Vector3d(1, -1, 0), {}},
      {"flat, m just past the line", -1e-9, Vector3d(1, -1, 0), {}},
      // The crease goes along a-m-b on the upper side of the strip.
      {"folded at a right angle", 0.0, Vector3d(1, 0, -1), {0, 3, 7, 8}},
      {"folded, m just past the line", -1e-9, Vector3d(1, 0, -1), {0, 3, 7, 8}},
  };
  for (const Case& c : cases)
    for (double scale : {1.0, 1e-3, 1e6}) {
      SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale));
      qflow::SolverState state;
      state.vertices.resize(3, 5);
      state.vertices.col(0) = Vector3d(0, 0, 0);      // a
      state.vertices.col(1) = Vector3d(2, 0, 0);      // b
      state.vertices.col(2) = Vector3d(1, c.m_y, 0);  // m
      state.vertices.col(3) = Vector3d(1, 1, 0);      // c
      state.vertices.col(4) = c.d;
      // Areas change with the square of the scale, so deciding that a face has no area by a fixed
      // threshold could give different answers for the same shape.
      state.vertices *= scale;
      state.faces = faces_of({{0, 2, 3}, {2, 1, 3}, {0, 1, 2}, {1, 0, 4}});
      state.detect_sharp_edges = 1;
      Connectivity con = connect(state.vertices, state.faces);
      // The expected sets are written in edge numbers, so the pairing they assume is confirmed
      // first.
      ASSERT_EQ(con.opposite[6], 9);
      ASSERT_EQ(con.opposite[7], 3);
      ASSERT_EQ(con.opposite[8], 0);
      state.opposite_edge = con.opposite;
      state.MarkSharpEdges();
      std::set<int> sharp;
      for (int e = 0; e < 12; ++e)
        if (state.sharp_edge_flags[e]) sharp.insert(e);
      EXPECT_EQ(sharp, c.sharp);
    }
}

// Each input must end in a runtime_error whose text names the cause, whichever of the two calls
// inside the try block raises it.
TEST(QuadriFlowPrepareMesh, BadInputIsAClearError) {
  struct Case {
    const char* name;
    std::vector<Vector3d> vertices;
    std::vector<std::vector<int>> faces;
    const char* message;  // part of the error text
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the infinite case each coordinate is finite, but 1e308 - (-1e308) overflows, so the extent
  // is what fails. The zero-area points lie on one line with extent 2, so they get past the box
  // and fail only on area.
  const Case cases[] = {
      {"index equal to the vertex count", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}, "out-of-bounds"},
      {"negative index", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, -1, 2}}, "out-of-bounds"},
      {"all vertices equal", {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {{0, 1, 2}}, "extent"},
      {"no vertices", {}, {}, "no vertices"},
      {"NaN coordinate", {{0, 0, 0}, {1, nan, 0}, {0, 1, 0}}, {{0, 1, 2}}, "not finite"},
      {"infinite coordinate", {{0, 0, 0}, {1e308, 0, 0}, {-1e308, 1, 0}}, {{0, 1, 2}}, "extent"},
      {"zero area", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}, "no area"},
      {"no faces", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, "no faces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qflow::SolverState state;
    state.vertices.resize(3, c.vertices.size());
    for (size_t i = 0; i < c.vertices.size(); ++i) state.vertices.col(i) = c.vertices[i];
    state.faces = faces_of(c.faces);
    try {
      state.FitUnitBox();
      state.PrepareMesh(100);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // Only a fragment is searched for, which leaves the rest of the wording free to change; the
      // full text is printed on a mismatch.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
