// Multiresolution hierarchy and field optimisation of the Instant Meshes
// remesher: hierarchy invariants, colouring, propagation, the optimiser
// thread, singularities and their moving.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "adjacency.h"
#include "dedge.h"
#include "extract_graph.h"
#include "field.h"
#include "im_optimizer_phase.h"
#include "im_quiet_log.h"
#include "im_test_mesh.h"
#include "meshstats.h"
#include "normals.h"
#include "optimizer.h"
#include "singularities.h"
#include "singularity_moving.h"
#include "remesh_log_capture.h"

using namespace InstantMeshes;
using imtest::TriMesh;
using imtest::icosphere;
using imtest::run_phase;

namespace {

// A flat (n+1) x (n+1) vertex grid of unit cells, two triangles per cell.
TriMesh grid(int n) {
  TriMesh m;
  m.V.resize(3, (n + 1) * (n + 1));
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) m.V.col(y * (n + 1) + x) = Vector3f(static_cast<float>(x), static_cast<float>(y), 0);
  m.F.resize(3, 2 * n * n);
  int f = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      uint32_t a = static_cast<uint32_t>(y * (n + 1) + x), b = a + 1, c = a + static_cast<uint32_t>(n + 1), d = c + 1;
      m.F.col(f++) << a, b, d;
      m.F.col(f++) << a, d, c;
    }
  return m;
}

// Level 0 from a triangle mesh, then build and random solution.
void prepare(MultiResolutionHierarchy& h, const TriMesh& m, float scale, bool deterministic) {
  VectorXu V2E, E2E;
  VectorXb boundary, nonManifold;
  build_directed_edges(m.F, m.V, V2E, E2E, boundary, nonManifold, {}, true);
  AdjacencyMatrix adj = generate_adjacency_matrix(m.F, V2E, E2E, nonManifold);
  MatrixXf N;
  angle_weighted_normals(m.F, m.V, V2E, E2E, nonManifold, N);
  VectorXf A;
  compute_dual_vertex_areas(m.F, m.V, V2E, E2E, nonManifold, A);
  h.set_level0(m.F, E2E, m.V, N, A, adj, scale);
  h.build(deterministic);
  h.set_random_solution();
}

// Boundary edges constrain direction and position of their end vertices.
void constrain_boundary(MultiResolutionHierarchy& h) {
  h.reset_constraints();
  for (uint32_t e = 0; e < 3 * h.faces.cols(); ++e) {
    if (h.opposite_edges[e] != INVALID) continue;
    uint32_t i0 = h.faces(e % 3, e / 3), i1 = h.faces((e + 1) % 3, e / 3);
    Vector3f p0 = h.vertices[0].col(i0), p1 = h.vertices[0].col(i1), d = (p1 - p0).normalized();
    h.position_constraints[0].col(i0) = p0;
    h.position_constraints[0].col(i1) = p1;
    h.orientation_constraints[0].col(i0) = d;
    h.orientation_constraints[0].col(i1) = d;
    h.position_constraint_weights[0][i0] = h.position_constraint_weights[0][i1] = 1;
    h.orientation_constraint_weights[0][i0] = h.orientation_constraint_weights[0][i1] = 1;
  }
  h.propagate_constraints(4, 4);
}

void optimize(MultiResolutionHierarchy& h) {
  Optimizer opt(h, true);
  opt.set_rosy(4);
  opt.set_posy(4);
  opt.set_extrinsic(true);
  run_phase(opt, true);
  run_phase(opt, false);
  EXPECT_FALSE(opt.orientations_requested());
  EXPECT_FALSE(opt.positions_requested());
  EXPECT_EQ(opt.progress(), 1.0f);
  opt.shutdown();
}

int quarter_turns(const std::map<uint32_t, uint32_t>& sing) {
  int sum = 0;
  for (auto& [f, r] : sing) sum += r == 1 ? 1 : r == 3 ? -1 : 2;
  return sum;
}

using imtest::Quiet;


// The extraction graph collapse on a flat 5 x 5 grid of unit cells whose
// position field holds each vertex's nearest point of the lattice of
// spacing 2.5: the 36 vertices merge in fours into the 9 lattice points,
// joined by the 12 lattice edges.
//   (0,5)----(2.5,5)----(5,5)
//     |         |         |
//   (0,2.5)--(2.5,2.5)--(5,2.5)     output graph
//     |         |         |
//   (0,0)----(2.5,0)----(5,0)
TEST(InstantMeshesField, ExtractionGraphCollapsesOntoTheLattice) {
  MultiResolutionHierarchy h;
  prepare(h, grid(5), 2.5f, true);
  MatrixXf& Q = h.orientations[0];
  MatrixXf& O = h.positions[0];
  for (Eigen::Index v = 0; v < h.vertices[0].cols(); ++v) {
    Q.col(v) = Vector3f(1, 0, 0);
    const Vector3f p = h.vertices[0].col(v);
    O.col(v) = Vector3f(2.5f * std::round(p.x() / 2.5f), 2.5f * std::round(p.y() / 2.5f), 0);
  }
  std::vector<std::vector<TaggedLink>> adj;
  MatrixXf On, Nn;
  std::set<uint32_t> creaseOut;
  testsupport::CaptureRemeshLog();
  extract_graph(h, 4, 4, adj, On, Nn, std::set<uint32_t>(), creaseOut, true);
  testsupport::GetCapturedRemeshLog();
  ASSERT_EQ(On.cols(), 9);
  // Points in half units.
  std::set<std::pair<int, int>> points;
  for (Eigen::Index v = 0; v < On.cols(); ++v) {
    EXPECT_NEAR(On(2, v), 0.0f, 1e-5f);
    points.insert({static_cast<int>(std::lround(2 * On(0, v))), static_cast<int>(std::lround(2 * On(1, v)))});
  }
  std::set<std::pair<int, int>> lattice;
  for (int x = 0; x <= 10; x += 5)
    for (int y = 0; y <= 10; y += 5) lattice.insert({x, y});
  EXPECT_EQ(points, lattice);
  size_t links = 0;
  for (uint32_t v = 0; v < adj.size(); ++v)
    for (const TaggedLink& l : adj[v]) {
      ++links;
      // Every link joins lattice neighbours, one spacing apart along an axis.
      EXPECT_NEAR((On.col(v) - On.col(l.id)).norm(), 2.5f, 1e-4f);
    }
  EXPECT_EQ(links, 24u);
}

}  // namespace

TEST(InstantMeshesField, IcosphereHierarchyAndOptimisation) {
  Quiet quiet;
  TriMesh sphere = icosphere(4);
  ASSERT_EQ(sphere.V.cols(), 2562);
  auto run = [&](std::map<uint32_t, uint32_t>& sing, MatrixXf& Q, MatrixXf& O) {
    MultiResolutionHierarchy h;
    prepare(h, sphere, 0.1f, true);
    const size_t L = h.levels();
    EXPECT_GE(L, 2u);
    EXPECT_LE(L, 26u);
    EXPECT_EQ(h.vertices.back().cols(), 1);
    uint32_t total = 0;
    for (size_t l = 0; l < L; ++l) {
      total += static_cast<uint32_t>(h.vertices[l].cols());
      EXPECT_NEAR(h.areas[l].cast<double>().sum() / h.areas[0].cast<double>().sum(), 1.0, 1e-5) << l;
      // Phases are independent sets covering every vertex once.
      std::vector<int> colour(static_cast<size_t>(h.vertices[l].cols()), -1);
      for (size_t c = 0; c < h.phases[l].size(); ++c)
        for (uint32_t v : h.phases[l][c]) colour[v] = static_cast<int>(c);
      for (uint32_t v = 0; v < colour.size(); ++v) {
        ASSERT_GE(colour[v], 0);
        std::set<uint32_t> seen;
        for (Link* link = h.adjacency[l][v]; link != h.adjacency[l][v + 1]; ++link) {
          EXPECT_NE(link->id, v);
          EXPECT_TRUE(seen.insert(link->id).second);
          EXPECT_NE(colour[link->id], colour[v]);
        }
      }
      if (l + 1 < L) {
        for (Eigen::Index v = 0; v < h.to_fine[l].cols(); ++v)
          for (int k = 0; k < 2; ++k)
            if (h.to_fine[l](k, v) != INVALID) {
              EXPECT_EQ(h.to_coarse[l][h.to_fine[l](k, v)], v);
            }
      }
    }
    EXPECT_EQ(total, h.total_vertices);
    optimize(h);
    EXPECT_TRUE(h.orientations_frozen);
    EXPECT_TRUE(h.positions_frozen);
    compute_orientation_singularities(h, sing, true, 4);
    Q = h.orientations[0];
    O = h.positions[0];
  };
  std::map<uint32_t, uint32_t> sing1, sing2;
  MatrixXf Q1, O1, Q2, O2;
  run(sing1, Q1, O1);
  run(sing2, Q2, O2);
  EXPECT_EQ(quarter_turns(sing1), 8);
  // Building again on the same hierarchy gives the same levels.
  MultiResolutionHierarchy h;
  prepare(h, sphere, 0.1f, true);
  std::vector<Eigen::Index> sizes;
  for (const MatrixXf& V : h.vertices) sizes.push_back(V.cols());
  h.build(true);
  ASSERT_EQ(h.levels(), sizes.size());
  EXPECT_EQ(h.phases.size(), sizes.size());
  EXPECT_EQ(h.to_fine.size(), sizes.size() - 1);
  for (size_t l = 0; l < sizes.size(); ++l) EXPECT_EQ(h.vertices[l].cols(), sizes[l]);
  EXPECT_EQ(sing1, sing2);
  EXPECT_TRUE(imtest::bit_equal(Q1, Q2));
  EXPECT_TRUE(imtest::bit_equal(O1, O2));
}

TEST(InstantMeshesField, FlatGridWithBoundaryConstraintsIsRegular) {
  Quiet quiet;
  MultiResolutionHierarchy h;
  prepare(h, grid(16), 1.0f, true);
  constrain_boundary(h);
  optimize(h);
  std::map<uint32_t, uint32_t> sing;
  std::map<uint32_t, Vector2i> pos;
  compute_orientation_singularities(h, sing, true, 4);
  EXPECT_TRUE(sing.empty());
  compute_position_singularities(h, {}, pos, true, 4, 4);
  EXPECT_TRUE(pos.empty());
  // The field follows the grid axes.
  for (Eigen::Index v = 0; v < h.orientations[0].cols(); ++v) {
    Vector3f q = h.orientations[0].col(v).normalized();
    EXPECT_NEAR(std::max(std::abs(q.x()), std::abs(q.y())), 1.0f, 1e-3) << v;
  }
}

// The camel's 9 770 vertices split into about ten ranges of the parallel
// loops at the finest level, enough to show an order that depends on the
// thread count.
TEST(InstantMeshesField, CamelFieldsIndependentOfThreadCount) {
  Quiet quiet;
  TriMesh camel = imtest::load("camel.obj");
  float scale = static_cast<float>(std::sqrt(compute_mesh_stats(camel.F, camel.V, true).mSurfaceArea / 2000));
  auto run = [&]() {
    MultiResolutionHierarchy h;
    prepare(h, camel, scale, true);
    optimize(h);
    std::map<uint32_t, Vector2i> pos;
    compute_position_singularities(h, {}, pos, true, 4, 4);
    return std::make_tuple(MatrixXf(h.orientations[0]), MatrixXf(h.positions[0]), pos.size());
  };
  auto one = imtest::with_threads(1, run);
  auto many = imtest::with_threads(8, run);
  EXPECT_TRUE(imtest::bit_equal(std::get<0>(one), std::get<0>(many)));
  EXPECT_TRUE(imtest::bit_equal(std::get<1>(one), std::get<1>(many)));
  EXPECT_EQ(std::get<2>(one), std::get<2>(many));
}

TEST(InstantMeshesField, OptimiserErrorsReachTheCaller) {
  Quiet quiet;
  MultiResolutionHierarchy h;
  prepare(h, icosphere(2), 0.2f, true);
  {
    Optimizer opt(h, true);
    opt.set_rosy(5);
    opt.set_posy(4);
    try {
      run_phase(opt, true);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid rotation symmetry type 5!");
    }
    EXPECT_FALSE(opt.orientations_requested());
  }
  // The thread is joined when the caller's side throws.
  EXPECT_THROW(
      {
        Optimizer opt(h, true);
        throw std::logic_error("caller failed");
      },
      std::logic_error);
}

TEST(InstantMeshesField, GraphColouringLimits) {
  Quiet quiet;
  // A complete graph on 300 vertices needs 300 colours.
  const uint32_t n = 300;
  AdjacencyMatrix adj = allocate_adjacency_matrix(std::vector<uint32_t>(n, n - 1));
  for (uint32_t i = 0; i < n; ++i) {
    Link* out = adj[i];
    for (uint32_t j = 0; j < n; ++j)
      if (j != i) *out++ = Link(j);
  }
  std::vector<std::vector<uint32_t>> phases;
  generate_graph_coloring_deterministic(adj, n, phases);
  EXPECT_EQ(phases.size(), n);
  try {
    generate_graph_coloring(adj, n, phases);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ran out of colors during graph coloring! The input mesh is very likely corrupt.");
  }
  free_adjacency_matrix(adj);

  // The parallel colouring of a real mesh gives independent sets.
  MultiResolutionHierarchy h;
  prepare(h, imtest::load("cow.obj"), 0.05f, false);
  for (size_t l = 0; l < h.levels(); ++l) {
    std::vector<int> colour(static_cast<size_t>(h.vertices[l].cols()), -1);
    for (size_t c = 0; c < h.phases[l].size(); ++c)
      for (uint32_t v : h.phases[l][c]) colour[v] = static_cast<int>(c);
    for (uint32_t v = 0; v < colour.size(); ++v) {
      ASSERT_GE(colour[v], 0);
      for (Link* link = h.adjacency[l][v]; link != h.adjacency[l][v + 1]; ++link)
        EXPECT_NE(colour[link->id], colour[v]);
    }
  }
}

// A vertex joining two border fans links to the vertices of one fan only,
// while those of the other link to it. A checkerboard of separate cells
// has such a vertex wherever two cells touch at a corner:
//   +--+  +--+
//   |\ |  |\ |
//   +--X--+--+      X: one vertex of two cells
//   |  |\ |  |
//   +  +--+  +
// The deterministic colouring puts no two linked vertices (linked either
// way) into one phase, on any level (before, a phase could update X while
// a vertex of the other cell read it: results changed with thread timing).
TEST(InstantMeshesField, ColouringKeepsOneWayLinkedVerticesApart) {
  Quiet quiet;
  const int n = 12;
  const TriMesh full = grid(n);
  TriMesh board;
  board.V = full.V;
  board.F.resize(3, n * n);
  Eigen::Index kept = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if ((x + y) % 2 == 0)
        for (int t = 0; t < 2; ++t) board.F.col(kept++) = full.F.col(2 * (y * n + x) + t);
  board.F.conservativeResize(3, kept);
  MultiResolutionHierarchy h;
  prepare(h, board, 1.0f, true);
  size_t one_way = 0;
  for (size_t l = 0; l < h.levels(); ++l) {
    const AdjacencyMatrix adj = h.adjacency[l];
    std::vector<int> colour(static_cast<size_t>(h.vertices[l].cols()), -1);
    for (size_t c = 0; c < h.phases[l].size(); ++c)
      for (uint32_t v : h.phases[l][c]) colour[v] = static_cast<int>(c);
    for (uint32_t v = 0; v < colour.size(); ++v) {
      ASSERT_GE(colour[v], 0);
      for (Link* link = adj[v]; link != adj[v + 1]; ++link) {
        if (link->id == v) continue;
        bool back = false;
        for (Link* other = adj[link->id]; other != adj[link->id + 1]; ++other) back = back || other->id == v;
        one_way += back ? 0 : 1;
        EXPECT_NE(colour[link->id], colour[v]) << "level " << l << ", vertices " << v << " and " << link->id;
      }
    }
  }
  EXPECT_GT(one_way, 0u);  // the fixture has such links
}

TEST(InstantMeshesField, PropagationRules) {
  Quiet quiet;
  MultiResolutionHierarchy empty;
  empty.reset_constraints();
  empty.propagate_constraints(4, 4);
  MultiResolutionHierarchy h;
  prepare(h, grid(4), 1.0f, true);
  EXPECT_THROW(h.propagate_solution(3), std::runtime_error);
  EXPECT_THROW(h.propagate_constraints(4, 5), std::runtime_error);
  h.reset_constraints();
  // One constrained fine vertex: its coarse vertex gets weight 1 and the same
  // (flat) direction.
  h.orientation_constraints[0].col(0) = Vector3f(1, 0, 0);
  h.orientation_constraint_weights[0][0] = 1;
  h.propagate_constraints(4, 4);
  uint32_t c = h.to_coarse[0][0];
  EXPECT_EQ(h.orientation_constraint_weights[1][c], 1.0f);
  EXPECT_NEAR((h.orientation_constraints[1].col(c) - Vector3f(1, 0, 0)).norm(), 0, 1e-6);
  EXPECT_EQ(h.position_constraint_weights[1][c], 0.0f);
  // The random solution depends only on the vertex index.
  MatrixXf Q = h.orientations[0];
  h.set_random_solution();
  EXPECT_TRUE(imtest::bit_equal(Q, h.orientations[0]));
  for (size_t l = 0; l < h.levels(); ++l)
    for (Eigen::Index v = 0; v < h.orientations[l].cols(); ++v)
      EXPECT_NEAR(h.orientations[l].col(v).dot(h.normals[l].col(v)), 0, 1e-5);
}

TEST(InstantMeshesField, MovingAnOrientationSingularity) {
  Quiet quiet;
  MultiResolutionHierarchy h;
  prepare(h, icosphere(3), 0.1f, true);
  optimize(h);
  // Index of a face from the frozen rotation bits.
  auto index = [&](uint32_t f) {
    int sum = 0;
    for (int k = 0; k < 3; ++k) {
      Link& l = search_adjacency(h.adjacency[0], h.faces(k, f), h.faces((k + 1) % 3, f));
      sum += (l.ivar[1] & 3) - (l.ivar[0] & 3);
    }
    return ((sum % 4) + 4) % 4;
  };
  uint32_t from = INVALID;
  for (uint32_t f = 0; f < h.faces.cols() && from == INVALID; ++f)
    if (index(f) != 0) from = f;
  ASSERT_NE(from, INVALID);
  uint32_t to = h.opposite_edges[3 * from] / 3;
  uint32_t regular = INVALID;
  for (uint32_t f = 0; f < h.faces.cols() && regular == INVALID; ++f)
    if (index(f) == 0) regular = f;
  EXPECT_FALSE(move_orientation_singularity(h, regular, h.opposite_edges[3 * regular] / 3));
  int before = index(from);
  EXPECT_TRUE(move_orientation_singularity(h, from, to));
  EXPECT_EQ(index(from), 0);
  EXPECT_EQ(index(to), before);
  EXPECT_THROW(move_orientation_singularity(h, 0, 0), std::runtime_error);
}
