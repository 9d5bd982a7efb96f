// Multiresolution hierarchy of the Instant Meshes remesher.
//
// Level 0 is the preprocessed triangle mesh (faces, opposite edges, vertex
// positions, normals, dual areas, vertex graph), handed over by the
// preprocessing. build() pairs neighbouring vertices level by level (up to 26
// levels, until one vertex is left) and colours every level's graph into
// independent sets (phases) so that smoothing can update a phase in parallel.
// Every level also holds the orientation and position fields and their
// constraints.
//
// build: O(n log n) per level (sort of the link scores); parallel tbb loops.
// With `deterministic` the whole build is independent of thread count.
// set_random_solution, reset_constraints, propagate_constraints and
// propagate_solution carry fields and constraints between levels (see
// propagation.cpp). None of these functions locks: the field optimiser and
// the facade's wait loop serialise access through `lock`.
#pragma once

#include <vector>

#include "adjacency.h"
#include "common.h"
#include "ticketlock.h"

namespace InstantMeshes {

struct MultiResolutionHierarchy {
  MatrixXu faces;
  VectorXu opposite_edges;
  std::vector<std::vector<std::vector<uint32_t>>> phases;
  std::vector<AdjacencyMatrix> adjacency;
  std::vector<MatrixXf> vertices;
  std::vector<MatrixXf> normals;
  std::vector<VectorXf> areas;
  std::vector<VectorXu> to_coarse;
  std::vector<MatrixXu> to_fine;
  std::vector<MatrixXf> positions;
  std::vector<MatrixXf> orientations;
  std::vector<MatrixXf> orientation_constraints;
  std::vector<MatrixXf> position_constraints;
  std::vector<VectorXf> orientation_constraint_weights;
  std::vector<VectorXf> position_constraint_weights;
  bool orientations_frozen = false;
  bool positions_frozen = false;
  // Local edge length factors per level (empty: `scale` everywhere): a
  // vertex's lattice step is scale * scales[l][i].
  std::vector<VectorXf> scales;
  TicketLock lock;
  float scale = 0;
  uint32_t total_vertices = 0;

  MultiResolutionHierarchy();
  ~MultiResolutionHierarchy();
  MultiResolutionHierarchy(const MultiResolutionHierarchy&) = delete;
  MultiResolutionHierarchy& operator=(const MultiResolutionHierarchy&) = delete;

  size_t levels() const { return vertices.size(); }

  // Lattice step at vertex i of level l, and the step shared by the two ends
  // of a link (the mean of theirs).
  float scale_at(size_t l, uint32_t i) const { return scales.empty() ? scale : scale * scales[l][i]; }
  float link_scale(size_t l, uint32_t i, uint32_t j) const {
    return scales.empty() ? scale : scale * 0.5f * (scales[l][i] + scales[l][j]);
  }

  // Sets the local edge length factors of level 0 (one positive value per
  // vertex; empty clears them) after build(); the coarser levels get the
  // area-weighted mean of the vertices they merge.
  void set_scales(VectorXf level0);

  // Replaces level 0 (and drops everything built from it); takes ownership
  // of `adj`.
  void set_level0(MatrixXu F, VectorXu E2E, MatrixXf V, MatrixXf N, VectorXf A, AdjacencyMatrix adj, float scale);

  // Builds phases, coarser levels, maps and empty constraint slots from
  // level 0. Throws what the colouring throws. `stop` (may be empty) is
  // polled before every level; when it answers true the build ends with
  // false and the hierarchy is incomplete (build again before use).
  bool build(bool deterministic, const std::function<bool()>& stop = std::function<bool()>());

  // Random tangent orientations and positions near the vertices (PCG32 with
  // jump-ahead: values depend only on the vertex index and `stream`; 0 is
  // the default sequence, others give another lattice of the same length).
  void set_random_solution(uint64_t stream = 0);

  // Sizes the constraints of every level and clears all weights.
  void reset_constraints();

  // Carries level-0 constraints to the coarser levels; throws
  // "Unsupported symmetry!" for symmetries other than 2/4/6 and 3/4.
  void propagate_constraints(int rosy, int posy);

  // Carries the level-0 orientation field to the coarser levels.
  void propagate_solution(int rosy);

  // Frees every level (adjacency included).
  void free();
};

// One coarsening step: pairs neighbours by score (normal agreement times
// area ratio), merges pairs, copies the rest. Fills the coarse vertices,
// normals, areas and the maps; returns the coarse adjacency (caller owns).
AdjacencyMatrix downsample_graph(const AdjacencyMatrix adj, const MatrixXf& V, const MatrixXf& N, const VectorXf& A,
                                 MatrixXf& V_p, MatrixXf& N_p, VectorXf& A_p, MatrixXu& to_upper,
                                 VectorXu& to_lower, bool deterministic,
                                 const ProgressCallback& progress = ProgressCallback());

// Greedy graph colouring into phases (colour classes in ascending vertex
// order). The parallel form is not reproducible and throws "Ran out of colors
// during graph coloring! The input mesh is very likely corrupt." beyond 254
// colours; the deterministic form is sequential, never fails and also keeps
// apart vertices linked one way only (a vertex joining two border fans links
// to the vertices of one of them).
void generate_graph_coloring(const AdjacencyMatrix adj, uint32_t size,
                             std::vector<std::vector<uint32_t>>& phases,
                             const ProgressCallback& progress = ProgressCallback());
void generate_graph_coloring_deterministic(const AdjacencyMatrix adj, uint32_t size,
                                           std::vector<std::vector<uint32_t>>& phases,
                                           const ProgressCallback& progress = ProgressCallback());

}  // namespace InstantMeshes
