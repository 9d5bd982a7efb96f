// Optimisation steps of the QuadriFlow remesher (static operations).
#pragma once

#include "hierarchy.h"

#include <Eigen/Core>

namespace qflow {

class Optimizer {
 public:
  // Smooths the orientation field (a unit tangent per vertex, read as a
  // 4-way cross) on every level, coarsest first: 6 Gauss-Seidel sweeps per
  // level over its colour phases, pulled towards the direction constraints,
  // then passed down; afterwards the finest result is restricted upwards.
  // Requires a built hierarchy (BuildLevels). OpenMP loops over one phase at
  // a time (static schedule): the result does not depend on the thread
  // count. Cost: O(links) per sweep.
  static void optimize_orientation_field(Hierarchy& hierarchy);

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
  // independent like the orientation phase.
  static void optimize_position_field(Hierarchy& hierarchy, int with_scale);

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
};

}  // namespace qflow
