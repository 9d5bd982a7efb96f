// Splitting of edges whose integer difference is longer than the limit.
#include "directed_edges.h"
#include "field_math.h"
#include "subdivide_edge_diff.h"
#include "remesh_log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Eigen::Vector2i;

// A flat mesh whose vertices sit at integer lattice points uv (also their
// positions and position field), constant cross, every table consistent.
struct LatticeMesh {
  Eigen::MatrixXi F;
  Eigen::MatrixXd V, N, Q, O, S;
  Eigen::VectorXi V2E, E2E, boundary, nonmanifold;
  std::vector<Vector2i> edge_diff, edge_ends;
  std::vector<Eigen::Vector3i> rotations, face_edges;
  std::vector<int> sharp;

  LatticeMesh(const std::vector<Vector2i>& uv, const std::vector<Eigen::Vector3i>& faces) {
    const int n = static_cast<int>(uv.size()), m = static_cast<int>(faces.size());
    V.resize(3, n);
    for (int i = 0; i < n; ++i) V.col(i) = Eigen::Vector3d(uv[i].x(), uv[i].y(), 0);
    N = Eigen::MatrixXd::Zero(3, n);
    N.row(2).setOnes();
    Q = Eigen::MatrixXd::Zero(3, n);
    Q.row(0).setOnes();
    O = V;
    S = Eigen::MatrixXd::Ones(2, n);
    F.resize(3, m);
    for (int f = 0; f < m; ++f) F.col(f) = faces[f];
    qflow::BuildDirectedEdges(V, F, V2E, E2E, boundary, nonmanifold);
    face_edges.assign(m, Eigen::Vector3i(-1, -1, -1));
    rotations.assign(m, Eigen::Vector3i::Zero());
    sharp.assign(3 * m, 0);
    for (int f = 0; f < m; ++f)
      for (int j = 0; j < 3; ++j) {
        const int a = F(j, f), b = F((j + 1) % 3, f);
        rotations[f][j] = a < b ? 0 : 2;
        if (face_edges[f][j] != -1) continue;
        face_edges[f][j] = static_cast<int>(edge_diff.size());
        edge_ends.emplace_back(std::min(a, b), std::max(a, b));
        edge_diff.push_back(uv[std::max(a, b)] - uv[std::min(a, b)]);
        const int t = E2E[3 * f + j];
        if (t != -1) face_edges[t / 3][t % 3] = face_edges[f][j];
      }
  }

  void split(int limit, bool with_scale) {
    qflow::subdivide_edgeDiff(F, V, N, Q, O, with_scale ? &S : nullptr, V2E, boundary, nonmanifold, E2E, edge_diff,
                              edge_ends, rotations, face_edges, sharp, limit);
  }

  Vector2i directed(int f, int j) const { return qflow::rotate_int_pair(edge_diff[face_edges[f][j]], rotations[f][j]); }

  // Difference from vertex a to vertex b through a triangle holding a -> b.
  Vector2i between(int a, int b) const {
    for (Eigen::Index f = 0; f < F.cols(); ++f)
      for (int j = 0; j < 3; ++j)
        if (F(j, f) == a && F((j + 1) % 3, f) == b) return directed(static_cast<int>(f), j);
    ADD_FAILURE() << "no edge " << a << " -> " << b;
    return Vector2i::Zero();
  }

  void expect_consistent() const {
    const Eigen::Index n = V.cols(), m = F.cols();
    EXPECT_EQ(N.cols(), n);
    EXPECT_EQ(O.cols(), n);
    EXPECT_EQ(V2E.size(), n);
    EXPECT_EQ(static_cast<Eigen::Index>(face_edges.size()), m);
    EXPECT_EQ(static_cast<Eigen::Index>(sharp.size()), 3 * m);
    Eigen::VectorXi first, opposite, bnd, nm;
    qflow::BuildDirectedEdges(V, F, first, opposite, bnd, nm);
    EXPECT_EQ(E2E, opposite);
    EXPECT_EQ(boundary, bnd);
    for (Eigen::Index v = 0; v < n; ++v) EXPECT_EQ(F(V2E[v] % 3, V2E[v] / 3), v);
    for (Eigen::Index f = 0; f < m; ++f) {
      Vector2i sum = Vector2i::Zero();
      for (int j = 0; j < 3; ++j) {
        const int a = F(j, f), b = F((j + 1) % 3, f);
        EXPECT_EQ(edge_ends[face_edges[f][j]], Vector2i(std::min(a, b), std::max(a, b)));
        sum += directed(static_cast<int>(f), j);
      }
      EXPECT_EQ(sum, Vector2i::Zero()) << "face " << f;
    }
    for (const Vector2i& d : edge_diff) EXPECT_LE(d.cwiseAbs().maxCoeff(), 1);
  }
};

TEST(QuadriFlowSubdivideEdgeDiff, SplitsUntilEveryEdgeIsOneStep) {
  // A w x 1 rectangle of two triangles: the bottom edge 0-1 is a boundary
  // edge (w, 0), the diagonal 0-2 an interior edge (w, 1).
  const struct {
    int width;
    bool with_scale;
    int bottom_vertices;
  } cases[] = {{4, true, 5}, {3, false, 4}, {2, true, 3}, {1, false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    LatticeMesh mesh({{0, 0}, {c.width, 0}, {c.width, 1}, {0, 1}}, {{0, 1, 2}, {0, 2, 3}});
    mesh.split(1, c.with_scale);
    mesh.expect_consistent();
    int bottom = 0;
    for (Eigen::Index v = 0; v < mesh.V.cols(); ++v)
      if (mesh.V(1, v) == 0.0) ++bottom;
    EXPECT_EQ(bottom, c.bottom_vertices);
    if (c.with_scale) {
      EXPECT_EQ(mesh.S.cols(), mesh.V.cols());
    }
  }
}

TEST(QuadriFlowSubdivideEdgeDiff, HalvesTruncateTowardZero) {
  // Only the boundary edge 0 -> 1 (-3, 1) exceeds the limit 2; its first half
  // is (-1, 0), the rest (-2, 1) stays, so the final check fails.
  LatticeMesh mesh({{0, 0}, {-3, 1}, {-1, 2}}, {{0, 1, 2}});
  testsupport::CaptureRemeshLog();
  EXPECT_THROW(mesh.split(2, true), std::runtime_error);
  EXPECT_EQ(testsupport::GetCapturedRemeshLog().rfind("wrong init ", 0), 0u);
  ASSERT_EQ(mesh.V.cols(), 4);
  EXPECT_EQ(mesh.between(0, 3), Vector2i(-1, 0));
  EXPECT_EQ(mesh.between(3, 1), Vector2i(-2, 1));
  EXPECT_EQ(mesh.O.col(3), Eigen::Vector3d(-1.5, 0.5, 0));
}

TEST(QuadriFlowSubdivideEdgeDiff, NonManifoldEndIsNeverSplit) {
  LatticeMesh mesh({{0, 0}, {2, 0}, {1, 1}}, {{0, 1, 2}});
  mesh.nonmanifold[0] = 1;
  testsupport::CaptureRemeshLog();
  try {
    mesh.split(1, false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "subdivide_edgeDiff error : edge diff should be lower than 1\n");
  }
  EXPECT_EQ(testsupport::GetCapturedRemeshLog(), "wrong init 0 0!\n");
  EXPECT_EQ(mesh.V.cols(), 3);
  EXPECT_EQ(mesh.F.cols(), 1);
}

TEST(QuadriFlowSubdivideEdgeDiff, InconsistentTablesAreRejected) {
  // Triangles that do not close (the diagonal read as (4, 0) by one and turned
  // by the other) would split forever: the error instead. Mismatched
  // sizes are rejected before any change.
  LatticeMesh split({{0, 0}, {4, 0}, {4, 1}, {0, 1}}, {{0, 1, 2}, {0, 2, 3}});
  split.rotations[1][0] = 1;  // the second triangle reads the diagonal turned
  split.edge_diff[split.face_edges[0][2]] = Vector2i(4, 0);
  testsupport::CaptureRemeshLog();
  EXPECT_THROW(split.split(1, false), std::runtime_error);
  testsupport::GetCapturedRemeshLog();

  LatticeMesh sizes({{0, 0}, {4, 0}, {4, 1}}, {{0, 1, 2}});
  sizes.sharp.pop_back();
  EXPECT_THROW(sizes.split(1, false), std::invalid_argument);
  EXPECT_EQ(sizes.V.cols(), 3);
}

}  // namespace
