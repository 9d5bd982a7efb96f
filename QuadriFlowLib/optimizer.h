// Optimisation steps of the QuadriFlow remesher (static operations).
#pragma once

#include "hierarchy.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace qflow {

// Per finest vertex on a sharp chain: (position, unit tangent direction or
// zero at a junction).
using SharpConstraints = std::map<int, std::pair<Eigen::Vector3d, Eigen::Vector3d>>;

struct SweepLayout;

// Sweep layouts (vertex order and links of each level's colour phases),
// built by the first field sweep handed the cache and reused by the next.
// The holder keeps the hierarchy's vertices, links and phases unchanged while
// it passes the same cache. Not for concurrent use.
struct SweepLayoutCache {
  SweepLayoutCache();
  ~SweepLayoutCache();
  SweepLayoutCache(const SweepLayoutCache&) = delete;
  SweepLayoutCache& operator=(const SweepLayoutCache&) = delete;
  std::vector<std::unique_ptr<SweepLayout>> levels;
};

class Optimizer {
 public:
  // Smooths the orientation field (a unit tangent per vertex, read as a
  // 4-way cross) on every level, coarsest first: 6 Gauss-Seidel sweeps per
  // level over its colour phases, pulled towards the direction constraints,
  // then passed down; afterwards the finest result is restricted upwards.
  // Requires a built hierarchy (BuildLevels). OpenMP loops over one phase at
  // a time (static schedule): the result does not depend on the thread
  // count. Cost: O(links) per sweep. layouts: null, or a cache shared with
  // the position sweeps of the same hierarchy.
  static void optimize_orientation_field(Hierarchy& hierarchy, SweepLayoutCache* layouts = nullptr);

  // Scale factors (two per vertex) of every level. adaptive 0: all exactly 1.
  // Otherwise the least-squares solution (sparse Cholesky) of start values
  // min(1, max(density_i / scale, 0.75)) coupled along every edge by growth
  // factors from the level-0 scale gradient (clamped to 0.3..3); a failed
  // factorisation or a non-finite solution keeps the start values. density:
  // one value per finest vertex (std::invalid_argument otherwise).
  static void optimize_scale_field(Hierarchy& hierarchy, const Eigen::VectorXd& density, int adaptive);

  // Smooths the position field (a lattice origin per vertex) on every level,
  // coarsest first, with 6 sweeps per level and the position constraints,
  // snapping each smoothed point to its lattice point nearest to the vertex;
  // passes each level's result down (no restriction upwards). with_scale
  // nonzero: lattice spacings scale x scale_field, else scale. Thread count
  // independent like the orientation phase. layouts: as for the orientation.
  static void optimize_position_field(Hierarchy& hierarchy, int with_scale, SweepLayoutCache* layouts = nullptr);

  // Makes the integer edge values of every edge-graph level close around
  // every face (the three rotated values of a face sum to (0, 0)), changing
  // them as little as a flow network allows. Works from the coarsest level
  // down, passing values to the next finer level; a coarser level that cannot
  // be closed leaves the work to the finer ones; level 0 retries with a
  // wider bound on the changed values (2, 3, ...) up to 10 times and then
  // keeps the remaining defects for the later steps.
  //
  // Each level is a flow network: face constraints are nodes, each changeable
  // edge component an arc between the two constraints it enters, the face
  // defects supplies. min_cost_flow nonzero solves the coarsest level with a
  // minimum-cost flow (fewest changed units); otherwise augmenting paths
  // below a defect total of 20 and Boykov-Kolmogorov from 20.
  //
  // Requires the edge graph built by Hierarchy::DownsampleEdgeGraph. Writes
  // edge_values on every level. Values whose defects do not fit in an int
  // throw std::overflow_error. Not thread-safe for one hierarchy.
  static void solve_integer_constraints(Hierarchy& hierarchy, int min_cost_flow);

  // Position fitting after the integer solve. Vertices joined by edges of
  // difference (0, 0) form groups (the future quad vertices).
  //
  // optimize_positions_sharp: along every chain of groups joined by sharp
  // edges (edge_sharp: one flag per directed edge 3f + k of the level-0
  // faces, 1 = sharp), records for each member a constraint (its chain
  // point and the chain's unit direction there, zero at junctions) and
  // respaces the chain's interior points evenly by arc length (weighted by
  // the scale field when with_scale is set); a closed chain keeps its first
  // point. Writes level-0 positions and `constraints`. A chain link that
  // does not exist prints "Non exist!" and throws std::runtime_error.
  //
  // optimize_positions_fixed: one sparse least-squares solve (Cholesky) for
  // two unknowns per group so that every edge spans its integer difference at
  // the local spacing; constrained groups slide only along their direction
  // (or not at all at a junction). Sharp vertices become their group's
  // anchor and their level-0 vertex takes their position. Writes level-0
  // positions (the position field). A NaN in the system prints "Equation has
  // nan!" and throws std::runtime_error; a failed factorisation keeps the
  // current positions.
  //
  // Edge ends or sharp vertices out of range, or fields of different sizes,
  // throw std::invalid_argument. Sequential; cost about that of one sparse
  // factorisation of the group graph.
  static void optimize_positions_sharp(Hierarchy& hierarchy, const std::vector<Eigen::Vector2i>& edge_vertices,
                                       const std::vector<Eigen::Vector2i>& edge_values,
                                       const std::vector<int>& edge_sharp, const std::set<int>& sharp_vertices,
                                       SharpConstraints& constraints, int with_scale);
  static void optimize_positions_fixed(Hierarchy& hierarchy, const std::vector<Eigen::Vector2i>& edge_vertices,
                                       const std::vector<Eigen::Vector2i>& edge_values,
                                       const std::set<int>& sharp_vertices, const SharpConstraints& constraints,
                                       int with_scale);

  // Final fit of the quad vertices: 10 rounds, each moving every quad
  // vertex's anchor (a finest vertex of its group, walked towards the vertex
  // over neighbours within 10 degrees of normal), completing missing target
  // edge vectors around vertices with two or more known ones, and solving
  // one sparse least-squares system for two tangent unknowns per vertex so
  // that every ring edge matches its target (the first round by Cholesky;
  // later rounds by conjugate gradients from the current positions with the
  // last factor as preconditioner, to a relative residual of 1e-8, 1e-12 in
  // the last round, factoring again where they do not converge);
  // constrained vertices slide on their line (or stay, when the direction
  // is shorter than 0.5). The last round relaxes irregular and free
  // vertices 5 times. A failed factorisation or a non-finite solution keeps
  // the round's previous positions.
  //
  // Half-edge 4f + k runs from corner k to k + 1 of quad f. Arguments:
  // finest faces and level-0 V, N, Q; per quad vertex its finest group, its
  // position (read and written), one outgoing half-edge (-1 none), its
  // constrained flag; per half-edge its opposite (-1 none), target vector
  // and mark (0 free; written); the map (vertex, vertex) -> half-edge; and
  // the constraint map (position, direction) per quad vertex. Sizes that do
  // not fit throw std::invalid_argument. Sequential apart from the frame
  // set-up; the result does not depend on the thread count.
  static void optimize_positions_quads(const Eigen::MatrixXi& faces, const Eigen::MatrixXd& V,
                                       const Eigen::MatrixXd& N, const Eigen::MatrixXd& Q,
                                       const std::vector<std::vector<int>>& vertex_groups,
                                       std::vector<Eigen::Vector3d>& positions,
                                       const std::vector<Eigen::Vector4i>& quads,
                                       const std::vector<int>& vertex_half_edge,
                                       const std::vector<int>& opposite_half_edge,
                                       std::vector<Eigen::Vector3d>& targets, std::vector<int>& fixed_marks,
                                       const std::map<std::pair<int, int>, int>& half_edge_map,
                                       const std::vector<int>& constrained, const SharpConstraints& constraints);
};

}  // namespace qflow
