// The multiresolution hierarchy of the QuadriFlow remesher.
//
// Two pyramids. The vertex-graph pyramid: level 0 is the prepared triangle
// mesh (its graph, positions, unit normals and vertex areas moved in by the
// caller); BuildLevels merges pairs of neighbouring vertices level by level
// (at most 26 levels, stopping at one vertex), colours every level into
// independent sets for parallel smoothing and draws the random initial
// orientation and position fields. The edge-graph pyramid: level 0 holds one
// integer 2-vector per mesh edge; DownsampleEdgeGraph collapses the zero
// edges level by level for the integer solvers and flip removal.
//
// Cost: BuildLevels is O(links log links) per level; DownsampleEdgeGraph is
// linear per level. The random fields come from a generator owned by the
// hierarchy and reseeded with `seed` by every BuildLevels, so two builds of
// the same input are identical and the result does not depend on the thread
// count. A hierarchy is used by one thread at a time (OpenMP loops inside).
//
// Bad level-0 data (mismatched sizes, neighbour, edge or face indices out of
// range) throws std::invalid_argument; a closed chain of collapsed faces on a
// non-zero edge throws std::runtime_error("hierarchy DownsampleEdgeGraph
// error : consecutive edge.\n") after two diagnostic lines in the log.
#pragma once

#include "RemeshShared/pcg32.h"

#include <Eigen/Core>

#include <vector>

namespace qflow {

struct SatBudget;

// One link of a vertex graph.
struct NeighbourLink {
  int id = 0;
  double weight = 0.0;
  NeighbourLink() = default;
  NeighbourLink(int i, double w) : id(i), weight(w) {}
};

using AdjacentMatrix = std::vector<std::vector<NeighbourLink>>;

// Values of a coarser level from a finer one: each coarse vertex k takes
// the column of its first child to_fine(0, k), or the mean of both
// children's columns when to_fine(1, k) is not -1.
inline void restrict_to_coarser(const Eigen::MatrixXi& to_fine, const Eigen::MatrixXd& fine, Eigen::MatrixXd& coarse) {
  coarse.resize(fine.rows(), to_fine.cols());
  for (Eigen::Index k = 0; k < to_fine.cols(); ++k) {
    const int a = to_fine(0, k), b = to_fine(1, k);
    coarse.col(k) = b == -1 ? Eigen::VectorXd(fine.col(a)) : Eigen::VectorXd(0.5 * (fine.col(a) + fine.col(b)));
  }
}

class Hierarchy {
 public:
  static constexpr int MAX_DEPTH = 25;  // downsampling steps; levels <= 26

  Hierarchy();

  // Builds the vertex-graph levels from level 0 and fills the initial fields.
  // s: target edge length in normalised space; adaptive: nonzero sets every
  // scale factor to 1 and every change rate to 0.
  void BuildLevels(double s, int adaptive);
  // Builds level l + 1 (graph, positions, normals, areas) and the maps
  // to_fine[l], to_coarse[l] from level l's graph.
  void DownsampleVertexGraph(int l);
  // Greedy colouring in a fixed pseudo-random vertex order; phases[c] lists
  // the vertices of colour c in ascending order.
  static void ColorVertexGraph(const AdjacentMatrix& adj, int n, std::vector<std::vector<int>>& phases);

  // Takes over the level-0 rotation, id and value lists (left empty) and a
  // copy of the allow flags (two per edge) and builds `levels` edge-graph
  // levels (-1 for up to 100; 1 only sets up level 0).
  void DownsampleEdgeGraph(std::vector<Eigen::Vector3i>& face_edge_orients, std::vector<Eigen::Vector3i>& face_edge_ids,
                           std::vector<Eigen::Vector2i>& edge_values, const std::vector<int>& edge_allow_change,
                           int levels);
  // Carries the coarsest edge values and face rotations down to level 0.
  void PushValuesToFinest();
  // Moves the level-0 rotation, id and value lists back to the caller.
  void MoveEdgeGraphOut(std::vector<Eigen::Vector3i>& face_edge_orients, std::vector<Eigen::Vector3i>& face_edge_ids,
                        std::vector<Eigen::Vector2i>& edge_values);

  // Flip removal on the edge graph (a face is flipped when the cross product
  // of its first two rotated edge values is negative). Requires
  // DownsampleEdgeGraph.
  //
  // FixFlipsLocally: on the coarsest level, moves single vertices onto the
  // lattice point of a neighbour (TryVertexShift with bound 1) while that
  // lowers the flip count, repeats on a new edge graph built from the result
  // while shifts succeed, then carries the values down to level 0.
  // Every shift merges lattice vertices, and a run of them can fold a whole
  // thin tip into one quad vertex: with `limit`, a shift is undone when the
  // level-0 vertices it would join into one lattice vertex span a box whose
  // diagonal exceeds limit->extent (level-0 triangles `faces`, one per face
  // of level 0, corner k to k + 1 along edge slot k; their `positions`).
  struct ShiftLimit {
    const Eigen::MatrixXi* faces = nullptr;
    const Eigen::MatrixXd* positions = nullptr;
    double extent = 0;
  };
  void FixFlipsLocally(const ShiftLimit* limit = nullptr);
  // Moves the vertex where `slot` (3f + k) of `level` starts so that the
  // slot's edge becomes (0, 0). Kept (true) only when no fixed component
  // changes, every new value stays within `bound` and is a lattice step or
  // diagonal, and the flip count of the vertex's faces drops; otherwise
  // nothing changes. Boundary and singular vertices always fail.
  // `opposite` is OppositeSlots(level).
  bool TryVertexShift(int level, const std::vector<int>& opposite, int slot, int bound);
  // Per slot of `level` the slot of the other face of its edge, -1 none.
  std::vector<int> OppositeSlots(int level) const;
  // Number of flipped faces of `level`.
  int CountFlippedFaces(int level) const;
  // Re-solves the regions around the flipped faces of `level` with the
  // outside SAT solver: regions grow over zero edges and over edges reachable
  // within `depth` (sum of |x| + |y|); edges with a fixed component stay out;
  // a region holding a value outside -1..1 is skipped. Returns the number of
  // flipped faces afterwards, 0 when minisat or timeout is missing (after
  // the not-found line). Runs one solver process per region, 8 s limit each;
  // with a budget, each run is taken from it and the regions left when it is
  // used up are not solved.
  int ResolveFlipsWithSat(int level, int depth, SatBudget* budget = nullptr);
  // Level `level` - 1 takes the values of level `level` (>= 1). A face that
  // then does not close prints a diagnostic and throws std::runtime_error
  // ("hierarchy PushDownwardFlip error : consecutive edge.\n").
  void PushDownwardFlip(int level);

  // Sizes the constraint fields of every level and clears all weights.
  void ResetConstraints();
  // Averages the constraints of every level into the next coarser one.
  void PushConstraintsUpward();

  int levels() const { return static_cast<int>(vertices.size()); }

  double scale = 0.0;
  int seed = 0;
  Eigen::MatrixXi faces;
  Eigen::VectorXi opposite_edges;

  std::vector<AdjacentMatrix> adjacency;
  std::vector<Eigen::MatrixXd> vertices;
  std::vector<Eigen::MatrixXd> normals;
  std::vector<Eigen::VectorXd> areas;
  std::vector<std::vector<std::vector<int>>> phases;

  std::vector<Eigen::MatrixXd> orientations;
  std::vector<Eigen::MatrixXd> positions;
  std::vector<Eigen::VectorXi> to_coarse;
  std::vector<Eigen::MatrixXi> to_fine;
  std::vector<Eigen::MatrixXd> scale_field;
  std::vector<Eigen::MatrixXd> scale_gradient;

  std::vector<Eigen::MatrixXd> orientation_constraints;
  std::vector<Eigen::MatrixXd> position_constraints;
  std::vector<Eigen::VectorXd> orientation_constraint_weights;
  std::vector<Eigen::VectorXd> position_constraint_weights;

  int adaptive = 0;

  // Edge-graph levels.
  std::vector<std::vector<int>> face_to_coarse;
  std::vector<std::vector<int>> singular_faces;
  std::vector<std::vector<int>> edge_to_coarse;
  std::vector<std::vector<int>> edge_to_coarse_rotation;
  std::vector<std::vector<Eigen::Vector3i>> face_edge_orients;
  std::vector<std::vector<Eigen::Vector3i>> face_edge_ids;
  std::vector<std::vector<Eigen::Vector2i>> edge_faces;
  std::vector<std::vector<int>> edge_allow_change;
  std::vector<std::vector<Eigen::Vector2i>> edge_values;

  // Source of the initial fields: 15-bit draws (0..32767), reseeded by
  // BuildLevels.
  remesh_shared::Pcg32 rng;

 private:
  int draw15() { return static_cast<int>(rng.next_uint() >> 17); }
  void check_level0() const;
};

}  // namespace qflow
