// Orientation, scale and position fields of the QuadriFlow remesher, their
// singularities and the field walks of the adaptive scale.
#include "field_math.h"
#include "field_transport.h"
#include "optimizer.h"
#include "directed_edges.h"
#include "qf_test_mesh.h"
#include "solver_state.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Eigen::MatrixXd;
using Eigen::Vector2i;
using Eigen::Vector3d;
using qflow::Optimizer;
using qflow::SolverState;

// The field phases in the facade's order: orientations, orientation
// singularities, (adaptive) slopes, scale, positions, position
// singularities.
void run_field_phases(SolverState& state) {
  qflow::Hierarchy& h = state.hierarchy;
  Optimizer::optimize_orientation_field(h);
  state.FindOrientationSingularities();
  if (state.adaptive_scale == 1) state.PrepareAdaptiveScale();
  Optimizer::optimize_scale_field(h, state.vertex_length_bound, state.adaptive_scale);
  state.adaptive_scale = 1;
  Optimizer::optimize_position_field(h, 1);
  state.FindPositionSingularities();
}

void expect_same_fields(const SolverState& a, const SolverState& b) {
  const qflow::Hierarchy &ha = a.hierarchy, &hb = b.hierarchy;
  ASSERT_EQ(ha.levels(), hb.levels());
  for (int l = 0; l < ha.levels(); ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    EXPECT_EQ(ha.vertices[l], hb.vertices[l]);
    EXPECT_EQ(ha.normals[l], hb.normals[l]);
    EXPECT_EQ(ha.orientations[l], hb.orientations[l]);
    EXPECT_EQ(ha.positions[l], hb.positions[l]);
    EXPECT_EQ(ha.scale_field[l], hb.scale_field[l]);
    EXPECT_EQ(ha.scale_gradient[l], hb.scale_gradient[l]);
  }
  EXPECT_EQ(ha.faces, hb.faces);
  EXPECT_EQ(a.orientation_singularities, b.orientation_singularities);
  EXPECT_EQ(a.position_singularities, b.position_singularities);
  EXPECT_EQ(a.corner_rotations, b.corner_rotations);
  EXPECT_EQ(a.edge_lattice_offsets, b.edge_lattice_offsets);
  EXPECT_EQ(a.face_slopes, b.face_slopes);
  EXPECT_EQ(a.vertex_length_bound, b.vertex_length_bound);
}

// The edge offsets of a face sum to its recorded defect (in the frame of its
// corner 0), or to zero when none is recorded.
void check_position_singularities(const SolverState& state) {
  for (Eigen::Index f = 0; f < state.edge_lattice_offsets.cols(); ++f) {
    Vector2i sum = Vector2i::Zero();
    for (int k = 0; k < 3; ++k) sum += state.edge_lattice_offsets.block<2, 1>(2 * k, f);
    auto it = state.position_singularities.find(static_cast<int>(f));
    if (it == state.position_singularities.end()) {
      EXPECT_EQ(sum, Vector2i::Zero()) << f;
    } else {
      EXPECT_NE(it->second, Vector2i::Zero());
      EXPECT_EQ(qflow::rotate_int_pair(sum, state.corner_rotations(0, f)), it->second) << f;
    }
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(state.corner_rotations(c, f), 0);
      EXPECT_LE(state.corner_rotations(c, f), 3);
    }
  }
}

TEST(QuadriFlowFields, IcospherePhases) {
  const qftest::TriMesh sphere = qftest::icosphere(3);
  ASSERT_EQ(sphere.vertices.size(), 642u);
  SolverState states[2];
  const int threads[2] = {1, 4};
  const int saved = omp_get_max_threads();
  for (int t = 0; t < 2; ++t) {
    SolverState& state = states[t];
    omp_set_num_threads(threads[t]);
    qftest::load(state, sphere);
    state.FitUnitBox();
    state.PrepareMesh(500);
    run_field_phases(state);
  }
  omp_set_num_threads(saved);
  expect_same_fields(states[0], states[1]);

  const SolverState& state = states[0];
  const qflow::Hierarchy& h = state.hierarchy;
  // Orientation singularities: indices 1 and 3 only, total turning of a
  // sphere.
  int ones = 0, threes = 0;
  for (const auto& [face, index] : state.orientation_singularities) {
    ASSERT_TRUE(index == 1 || index == 3) << index;
    (index == 1 ? ones : threes) += 1;
  }
  EXPECT_EQ(ones - threes, 8);

  // Non-adaptive scale: exactly 1 on every level.
  for (int l = 0; l < h.levels(); ++l) EXPECT_TRUE((h.scale_field[l].array() == 1.0).all()) << l;

  // Finest positions: lattice points within half a step of their vertex
  // along both field directions, in the tangent plane.
  const double s = h.scale, eps = 1e-9;
  for (Eigen::Index i = 0; i < h.vertices[0].cols(); ++i) {
    const Vector3d n = h.normals[0].col(i), q = h.orientations[0].col(i).normalized();
    const Vector3d d = h.positions[0].col(i) - h.vertices[0].col(i);
    EXPECT_LE(std::abs(d.dot(q)), 0.5 * s + eps) << i;
    EXPECT_LE(std::abs(d.dot(n.cross(q))), 0.5 * s + eps) << i;
    EXPECT_NEAR(d.dot(n), 0.0, eps) << i;
    EXPECT_NEAR(q.dot(n), 0.0, 1e-9) << i;
  }
  check_position_singularities(state);
}

// A one-face hierarchy level 0 in the plane z = 0 with the given corner
// orientations (angles in degrees).
void one_face(SolverState& state, const double (&degrees)[3]) {
  qflow::Hierarchy& h = state.hierarchy;
  h.faces.resize(3, 1);
  h.faces << 0, 1, 2;
  h.vertices.assign(1, MatrixXd(3, 3));
  h.vertices[0] << 0, 1, 0, 0, 0, 1, 0, 0, 0;
  h.normals.assign(1, MatrixXd(3, 3));
  h.orientations.assign(1, MatrixXd(3, 3));
  for (int c = 0; c < 3; ++c) {
    const double a = degrees[c] * M_PI / 180.0;
    h.normals[0].col(c) = Vector3d::UnitZ();
    h.orientations[0].col(c) = Vector3d(std::cos(a), std::sin(a), 0);
  }
}

TEST(QuadriFlowSingularities, OrientationIndexAndNegation) {
  struct Case {
    double degrees[3];
    int index;  // 0: not recorded
    bool negated;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, false},
      {{0, 30, 60}, 1, false},    // three small turns of 30 degrees
      {{0, -30, -60}, 3, false},  // three of -30 degrees
      {{0, 210, 60}, 1, true},    // quarter turn with a raw sum of 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees[1]);
    SolverState state;
    one_face(state, c.degrees);
    const Vector3d q0 = state.hierarchy.orientations[0].col(0);
    state.FindOrientationSingularities();
    if (c.index == 0) {
      EXPECT_TRUE(state.orientation_singularities.empty());
    } else {
      ASSERT_EQ(state.orientation_singularities.size(), 1u);
      EXPECT_EQ(state.orientation_singularities.at(0), c.index);
    }
    EXPECT_EQ(state.hierarchy.orientations[0].col(0), c.negated ? Vector3d(-q0) : q0);
    // The negated arm represents the same cross: a second pass agrees.
    const auto first = state.orientation_singularities;
    state.FindOrientationSingularities();
    EXPECT_EQ(state.orientation_singularities, first);
  }
}

TEST(QuadriFlowSingularities, PlanarLatticeClosesEverywhere) {
  // Flat grid with one cross turned by i mod 4 quarter turns at vertex i and
  // a lattice of spacing 1.5 s along x and s along y: every face closes,
  // with and without per-vertex factors that follow the turns.
  const qftest::TriMesh g = qftest::grid(5);
  const double s = 0.3;
  for (int adaptive : {0, 1}) {
    SCOPED_TRACE(adaptive);
    SolverState state;
    state.adaptive_scale = adaptive;
    qflow::Hierarchy& h = state.hierarchy;
    h.scale = s;
    h.faces = qftest::face_matrix(g);
    const Eigen::Index n = g.vertices.size();
    h.vertices.assign(1, qftest::vertex_matrix(g) * 0.2);
    h.normals.assign(1, MatrixXd(3, n));
    h.orientations.assign(1, MatrixXd(3, n));
    h.positions.assign(1, MatrixXd(3, n));
    h.scale_field.assign(1, MatrixXd(2, n));
    const double sx = adaptive ? 1.5 * s : s;
    for (Eigen::Index i = 0; i < n; ++i) {
      const Vector3d v = h.vertices[0].col(i);
      h.normals[0].col(i) = Vector3d::UnitZ();
      h.orientations[0].col(i) = qflow::RotateQuarterTurns(Vector3d::UnitX(), Vector3d::UnitZ(), i % 4);
      h.positions[0].col(i) = Vector3d(std::floor(v.x() / sx) * sx, std::floor(v.y() / s) * s, 0);
      h.scale_field[0].col(i) = i % 2 == 1 ? Eigen::Vector2d(1, 1.5) : Eigen::Vector2d(1.5, 1);
    }
    state.FindOrientationSingularities();
    EXPECT_TRUE(state.orientation_singularities.empty());
    state.FindPositionSingularities();
    EXPECT_TRUE(state.position_singularities.empty());
    check_position_singularities(state);
    // Each face turns its corners onto the cross of its corner 0.
    for (Eigen::Index f = 0; f < h.faces.cols(); ++f) {
      EXPECT_EQ(state.corner_rotations(0, f), 0);
      for (int c = 1; c < 3; ++c)
        EXPECT_EQ(((h.faces(c, f) - h.faces(0, f) + state.corner_rotations(c, f)) % 4 + 4) % 4, 0) << f;
    }
  }
}

TEST(QuadriFlowSingularities, LatticeOffsetsPickClosestCells) {
  const Vector3d n(0, 0, 1), q(1, 0, 0);
  // Two vertices one lattice step apart on one lattice: cells differ by one
  // along x.
  const auto [a, b] = qflow::FindLatticeOffsets(Vector3d(0.1, 0.1, 0), n, q, Vector3d::Zero(), Vector3d(1.1, 0.1, 0),
                                                n, q, Vector3d(1, 0, 0), 1, 1, 1, 1, 1, 1, 1, 1, nullptr);
  EXPECT_EQ((a - b), Vector2i(1, 0));
  double error = -1;
  qflow::FindLatticeOffsets(Vector3d(0.1, 0.1, 0), n, q, Vector3d::Zero(), Vector3d(0.3, 0.1, 0), n, q,
                            Vector3d(0.25, 0, 0), 1, 1, 1, 1, 1, 1, 1, 1, &error);
  EXPECT_NEAR(error, 0.0625, 1e-15);
  // A lattice coordinate beyond the int range is an error, not a wrapped
  // cell.
  EXPECT_THROW(qflow::LatticeFloor(Vector3d::Zero(), q, n, Vector3d(1e300, 0, 0), 1, 1), std::runtime_error);
  EXPECT_THROW(qflow::LatticeFloor(Vector3d::Zero(), q, n, Vector3d(NAN, 0, 0), 1, 1), std::runtime_error);
  EXPECT_EQ(qflow::LatticeFloor(Vector3d::Zero(), q, n, Vector3d(-0.5, 2.5, 0), 1, 0.5), Vector2i(-1, 1));
}

// ---------------------------------------------------------------------------
// Field math of the walks.

TEST(QuadriFlowFieldTransport, RotateBetweenNormals) {
  const Vector3d z = Vector3d::UnitZ(), x = Vector3d::UnitX(), y = Vector3d::UnitY();
  const Vector3d v(0.3, -0.4, 0.5);
  EXPECT_EQ(qflow::RotateBetweenNormals(v, z, z), v);
  EXPECT_EQ(qflow::RotateBetweenNormals(v, z, -z), -v);
  EXPECT_EQ(qflow::RotateBetweenNormals(v, z, Vector3d(0, 0.01, 1).normalized()), v);  // within 0.9999
  EXPECT_TRUE(qflow::RotateBetweenNormals(z, z, x).isApprox(x));
  EXPECT_TRUE(qflow::RotateBetweenNormals(y, z, x).isApprox(y));  // the rotation axis stays
  EXPECT_TRUE(qflow::RotateBetweenNormals(x, z, x).isApprox(-z));
  const Vector3d n2 = Vector3d(1, 2, 3).normalized();
  EXPECT_NEAR(qflow::RotateBetweenNormals(v, z, n2).norm(), v.norm(), 1e-12);
}

TEST(QuadriFlowFieldTransport, AlignedRepresentative) {
  const Vector3d n = Vector3d::UnitZ(), q = Vector3d::UnitX();
  const struct {
    Vector3d reference, expected;
  } cases[] = {{{1, 0.2, 0}, {1, 0, 0}}, {{-1, 0.2, 0}, {-1, 0, 0}}, {{0.2, 1, 0}, {0, 1, 0}}, {{0.2, -1, 0}, {0, -1, 0}}};
  for (const auto& c : cases) EXPECT_EQ(qflow::AlignedRepresentative(n, q, c.reference), c.expected);
}

TEST(QuadriFlowFieldTransport, InterpolateFaceFieldWeights) {
  // Corner 0 gets tx, corner 1 ty and corner 2 the rest.
  SolverState state;
  one_face(state, {0, 20, 40});
  const qflow::Hierarchy& h = state.hierarchy;
  const MatrixXd face_normals = Vector3d::UnitZ();
  auto field = [&](double tx, double ty) {
    return qflow::InterpolateFaceField(0, tx, ty, h.faces, face_normals, h.orientations[0], h.normals[0]);
  };
  for (int c = 0; c < 3; ++c) {
    const double tx = c == 0, ty = c == 1;
    const Vector3d w = field(tx, ty), q = h.orientations[0].col(c);
    EXPECT_NEAR(std::abs(w.dot(q)), 1.0, 1e-12) << c;
  }
  const Vector3d mid = field(0.5, 0.5);
  EXPECT_NEAR(std::atan2(mid.y(), mid.x()) * 180 / M_PI, 10.0, 1e-9);
}

// A flat mesh prepared for walks: connectivity, normals, frames, a constant
// field along x.
struct WalkMesh {
  SolverState state;
  MatrixXd orientations, face_directions;

  explicit WalkMesh(const qftest::TriMesh& mesh) {
    qftest::load(state, mesh);
    qflow::BuildDirectedEdges(state.vertices, state.faces, state.vertex_first_edge, state.opposite_edge,
                              state.boundary_vertices, state.nonmanifold_vertices);
    state.sharp_edge_flags.assign(state.opposite_edge.size(), 0);
    state.ComputeNormals();
    state.ComputeFaceFrames();
    orientations = Vector3d::UnitX().replicate(1, state.vertices.cols());
    face_directions = Vector3d::UnitX().replicate(1, state.faces.cols());
  }

  Vector3d walk(Vector3d& p, Vector3d q, double& len, int& f, Vector3d& unfold) {
    double tx = -1, ty = -1;
    const Vector3d end = qflow::TravelField(p, q, len, f, state.opposite_edge, state.vertices, state.faces,
                                            state.face_normals, face_directions, orientations, state.vertex_normals,
                                            state.face_frames, tx, ty, unfold);
    EXPECT_TRUE(end.allFinite());
    EXPECT_TRUE(unfold.allFinite());
    EXPECT_GE(tx, 0);
    EXPECT_GE(ty, 0);
    EXPECT_LE(tx + ty, 1 + 1e-12);
    return end;
  }
};

TEST(QuadriFlowFieldTransport, WalksEndInsideAtBoundariesAndAtDegenerateFaces) {
  WalkMesh grid(qftest::grid(4));  // squares of side 1 in 0..4
  const Vector3d centre0 = (Vector3d(0, 0, 0) + Vector3d(1, 0, 0) + Vector3d(1, 1, 0)) / 3;

  // Short walk: stays in its face.
  Vector3d p = centre0, unfold = Vector3d::UnitY();
  double len = 0.05;
  int f = 0;
  EXPECT_TRUE(grid.walk(p, Vector3d(1, 0, 0.3), len, f, unfold).isApprox(centre0 + Vector3d(0.05, 0, 0)));
  EXPECT_EQ(len, 0.0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(unfold, Vector3d::UnitY());

  // Long walk along x: crosses the grid and stops on its boundary x = 4 with
  // the rest of the length left.
  p = centre0;
  len = 10;
  f = 0;
  unfold = Vector3d::UnitY();
  const Vector3d end = grid.walk(p, Vector3d::UnitX(), len, f, unfold);
  EXPECT_NEAR(end.x(), 4.0, 1e-12);
  EXPECT_NEAR(end.y(), centre0.y(), 1e-12);
  EXPECT_NEAR(len, 10 - (4 - centre0.x()), 1e-12);
  EXPECT_TRUE(unfold.isApprox(Vector3d::UnitY()));

  // A walk that starts on a vertex circles it without progress: the walk
  // is bounded and ends where it stands.
  p = Vector3d(1, 1, 0);
  len = 0.5;
  f = 0;  // face (0, 1, 6) holds vertex (1, 1) as its corner 2
  unfold = Vector3d::UnitY();
  const Vector3d stuck = grid.walk(p, Vector3d(-1, -3, 0), len, f, unfold);
  EXPECT_LE((stuck - Vector3d(1, 1, 0)).norm(), 0.5 + 1e-12);

  // Zero-area face (1, 0, 3) behind edge 0-1 of a triangle: the walk stops
  // on that edge as on a boundary.
  qftest::TriMesh sliver;
  sliver.vertices = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0, 0}};
  sliver.faces = {{0, 1, 2}, {1, 0, 3}};
  WalkMesh m(sliver);
  EXPECT_TRUE(m.state.face_frames[1].isZero(0.0));
  const Vector3d c = Vector3d(1.5, 1, 0) / 3;
  p = c;
  len = 5;
  f = 0;
  unfold = Vector3d::UnitX();
  const Vector3d stop = m.walk(p, -Vector3d::UnitY(), len, f, unfold);
  EXPECT_TRUE(stop.isApprox(Vector3d(0.5, 0, 0)));
  EXPECT_NEAR(len, 5 - 1.0 / 3, 1e-12);
  EXPECT_EQ(f, 0);
  // A walk that starts in the zero-area face does not move.
  p = Vector3d(0.5, 0, 0);
  len = 1;
  f = 1;
  EXPECT_EQ(m.walk(p, Vector3d::UnitX(), len, f, unfold), Vector3d(0.5, 0, 0));
  EXPECT_EQ(len, 1.0);
  // A start face that does not exist is an error.
  f = 2;
  EXPECT_THROW(m.walk(p, Vector3d::UnitX(), len, f, unfold), std::invalid_argument);
}

TEST(QuadriFlowFieldTransport, ConstantFieldOnAPlaneHasNoSlopes) {
  SolverState state;
  qftest::load(state, qftest::grid(4));
  state.adaptive_scale = 1;
  state.PrepareMesh(1);  // coarse target: the grid stays as it is
  qflow::Hierarchy& h = state.hierarchy;
  ASSERT_EQ(h.faces.cols(), 32);
  for (int l = 0; l < h.levels(); ++l) h.orientations[l].colwise() = Vector3d::UnitX();
  state.PrepareAdaptiveScale();
  for (Eigen::Index f = 0; f < h.faces.cols(); ++f)
    EXPECT_NEAR(std::abs(state.face_directions.col(f).dot(Vector3d::UnitX())), 1.0, 1e-12);
  EXPECT_LT(state.face_slopes.cwiseAbs().maxCoeff(), 1e-12);
  for (int l = 0; l < h.levels(); ++l) EXPECT_LT(h.scale_gradient[l].cwiseAbs().maxCoeff(), 1e-12) << l;
}

TEST(QuadriFlowFieldTransport, PrepareAdaptiveScaleNeedsFaceFrames) {
  SolverState state;
  qftest::load(state, qftest::grid(2));
  state.PrepareMesh(1);  // adaptive_scale off: no frames
  EXPECT_THROW(state.PrepareAdaptiveScale(), std::runtime_error);
}

// ---------------------------------------------------------------------------
// Optimizer details on a small hierarchy.

qflow::Hierarchy small_hierarchy(int adaptive) {
  qflow::Hierarchy h;
  const qftest::TriMesh sphere = qftest::icosphere(2);
  qftest::fill_level0(h, sphere);
  h.faces = qftest::face_matrix(sphere);
  h.BuildLevels(0.1, adaptive);
  return h;
}

// Only the finest level of a built hierarchy: sweeps without transfers.
void keep_finest_level(qflow::Hierarchy& h) {
  for (auto* fields : {&h.vertices, &h.normals, &h.orientations, &h.positions, &h.scale_field, &h.scale_gradient})
    fields->resize(1);
  h.areas.resize(1);
  h.adjacency.resize(1);
}

TEST(QuadriFlowOptimizer, IsolatedAndConstrainedVertices) {
  qflow::Hierarchy h = small_hierarchy(0);
  keep_finest_level(h);
  const int isolated = 7, pinned = 20;
  // Vertex 7 keeps its fields when all its links weigh 0, even constrained.
  for (auto& link : h.adjacency[0][isolated]) link.weight = 0;
  h.ResetConstraints();
  const Vector3d n = h.normals[0].col(pinned);
  const Vector3d u = n.cross(Vector3d(0.3, 0.5, 0.7)).normalized();
  for (int v : {isolated, pinned}) {
    h.orientation_constraints[0].col(v) = u;
    h.orientation_constraint_weights[0][v] = 1.0;
    h.position_constraints[0].col(v) = h.vertices[0].col(v);
    h.position_constraint_weights[0][v] = 1.0;
  }
  h.orientation_constraints[0].col(isolated) = Vector3d(h.normals[0].col(isolated)).cross(Vector3d::UnitX()).normalized();
  const Vector3d q_before = h.orientations[0].col(isolated), o_before = h.positions[0].col(isolated);
  Optimizer::optimize_orientation_field(h);
  Optimizer::optimize_scale_field(h, Eigen::VectorXd::Ones(h.vertices[0].cols()), 0);
  Optimizer::optimize_position_field(h, 0);
  EXPECT_EQ(h.orientations[0].col(isolated), q_before);
  EXPECT_EQ(h.positions[0].col(isolated), o_before);

  // Weight 1: the vertex ends on an arm of its constraint's cross, and its
  // lattice passes within half a step of the constraint line.
  const Vector3d q = h.orientations[0].col(pinned);
  EXPECT_NEAR(std::max(std::abs(q.dot(u)), std::abs(q.dot(n.cross(u)))), 1.0, 1e-6);
  const Vector3d d = h.positions[0].col(pinned) - h.vertices[0].col(pinned);
  EXPECT_LE(std::abs(d.dot(q)), 0.5 * h.scale + 1e-9);
  EXPECT_LE(std::abs(d.dot(n.cross(q))), 0.5 * h.scale + 1e-9);
}

TEST(QuadriFlowOptimizer, RoundToLatticeHalvesAwayFromZero) {
  const Vector3d n(0, 0, 1), q(1, 0, 0), o(0, 0, 0);
  const struct {
    double x, expected;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {0.5, 1}, {-0.5, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(qflow::round_position_to_lattice(o, q, n, Vector3d(c.x, 0, 0), 1, 1, 1, 1).x(), c.expected) << c.x;
  EXPECT_EQ(qflow::round_position_to_lattice(o, q, n, Vector3d(0, 1.25, 0), 2, 0.5, 0.5, 2), Vector3d(0, 1.5, 0));
}

TEST(QuadriFlowOptimizer, AdaptiveScaleFactors) {
  struct Case {
    const char* name;
    double density, gradient, low, high;
  };
  // Scale 0.1: density 10 starts at 1, 0.05 at 0.75; a zero gradient keeps
  // the start values, a huge one is clamped and stays finite and positive.
  const Case cases[] = {{"start at 1", 10, 0, 1 - 1e-9, 1 + 1e-9},
                        {"start at 0.75", 0.05, 0, 0.75 - 1e-9, 0.75 + 1e-9},
                        {"huge gradient", 10, 1e9, 1e-9, 1e9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qflow::Hierarchy h = small_hierarchy(1);
    h.scale_gradient[0].setConstant(c.gradient);
    Optimizer::optimize_scale_field(h, Eigen::VectorXd::Constant(h.vertices[0].cols(), c.density), 1);
    for (int l = 0; l < h.levels(); ++l) {
      EXPECT_TRUE(h.scale_field[l].allFinite());
      EXPECT_GE(h.scale_field[l].minCoeff(), c.low) << l;
      EXPECT_LE(h.scale_field[l].maxCoeff(), c.high) << l;
    }
    // A coarse vertex takes its first child's factors or both children's
    // mean.
    for (Eigen::Index k = 0; k < h.to_fine[0].cols(); ++k) {
      const int a = h.to_fine[0](0, k), b = h.to_fine[0](1, k);
      const Eigen::Vector2d expected = b == -1 ? Eigen::Vector2d(h.scale_field[0].col(a))
                                              : Eigen::Vector2d(0.5 * (h.scale_field[0].col(a) + h.scale_field[0].col(b)));
      EXPECT_EQ(h.scale_field[1].col(k), expected);
    }
  }
  qflow::Hierarchy h = small_hierarchy(1);
  EXPECT_THROW(Optimizer::optimize_scale_field(h, Eigen::VectorXd::Ones(3), 1), std::invalid_argument);
}

// The scale phase on a real scanned surface (the cow: a seventh of the
// bunny's work).
TEST(QuadriFlowFields, CowAdaptiveScale) {
  const testsupport::SampleMesh sample = testsupport::read_obj(testsupport::data_path("cow.obj"));
  qftest::TriMesh cow;
  for (const auto& v : sample.vertices) cow.vertices.emplace_back(v[0], v[1], v[2]);
  for (const auto& f : sample.faces) {
    ASSERT_EQ(f.size(), 3u);
    cow.faces.push_back({f[0], f[1], f[2]});
  }
  SolverState state;
  qftest::load(state, cow);
  state.adaptive_scale = 1;
  state.FitUnitBox();
  state.PrepareMesh(1000);
  // Up to the scale phase (the later phases are covered on the sphere).
  qflow::Hierarchy& h = state.hierarchy;
  Optimizer::optimize_orientation_field(h);
  state.FindOrientationSingularities();
  state.PrepareAdaptiveScale();
  Optimizer::optimize_scale_field(h, state.vertex_length_bound, state.adaptive_scale);
  EXPECT_TRUE(state.face_slopes.allFinite());
  for (int l = 0; l < h.levels(); ++l) {
    SCOPED_TRACE(l);
    EXPECT_TRUE(h.scale_field[l].allFinite());
    EXPECT_GT(h.scale_field[l].minCoeff(), 0.0);
    EXPECT_TRUE(h.scale_gradient[l].allFinite());
  }
  // Not all 1: the slopes shape the factors.
  EXPECT_GT((h.scale_field[0].array() - 1.0).abs().maxCoeff(), 1e-3);
}

}  // namespace
