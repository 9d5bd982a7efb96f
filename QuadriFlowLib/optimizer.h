// Optimisation steps of the QuadriFlow remesher (static operations).
#pragma once

#include "hierarchy.h"

namespace qflow {

class Optimizer {
 public:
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
