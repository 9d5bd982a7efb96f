// The whole working state of the QuadriFlow remesher: the input mesh and its
// normalisation, the prepared mesh with its connectivity and statistics, the
// hierarchy with the fields, the singularities, the integer edge data of the
// quad extraction, the output quads and the five flags of preprocess.
//
// Constructed empty (every matrix and list empty, statistics and flags 0);
// the facade owns exactly one and every phase reads and writes its fields.
// No lock: used by one thread at a time (OpenMP loops inside the phases
// write disjoint elements with static schedules, so results do not depend on
// the thread count).
//
// Phases, in the order the facade runs them:
// - FitUnitBox: moves `vertices` into the box -1..1 around the box centre,
//   rounded to a grid of 2^-29 (so the same model in another unit gives the
//   same coordinates).
//   No vertices, non-finite coordinates or a zero or non-finite extent throw
//   std::runtime_error.
// - PrepareMesh(target_faces): measures the mesh, splits long edges, builds
//   the connectivity, length bounds, sharp flags, normals, vertex areas and
//   (adaptive) face frames, swaps the mesh into level 0 of `hierarchy` and
//   builds its levels. Bad indices, no faces or no area throw
//   std::runtime_error; cost about linear in the refined mesh.
// - FindOrientationSingularities / FindPositionSingularities: the faces of
//   the finest level around which the orientation field turns or the
//   position lattice does not close (sequential).
// - PrepareAdaptiveScale: per-face field slopes from short walks across the
//   surface, averaged to the vertices of every level (sequential).
#pragma once

#include "hierarchy.h"
#include "union_find.h"

#include <Eigen/Core>

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qflow {

struct SolverState {
  // Input mesh, normalised in place to the box -1..1.
  Eigen::MatrixXd vertices;  // 3 x n
  Eigen::MatrixXi faces;     // 3 x m
  double unit_box_scale = 0.0;
  Eigen::Vector3d unit_box_center = Eigen::Vector3d::Zero();

  // Prepared mesh.
  Eigen::MatrixXd vertex_normals;  // 3 x n
  Eigen::MatrixXd face_normals;    // 3 x m
  Eigen::VectorXd vertex_areas;
  Eigen::VectorXd vertex_length_bound;  // squared-length bound per vertex
  double total_area = 0.0;
  double target_scale = 0.0;
  double mean_edge_length = 0.0;
  double longest_edge_length = 0.0;
  Eigen::VectorXi vertex_first_edge;
  Eigen::VectorXi opposite_edge;  // one per directed edge 3f + k, -1 none
  Eigen::VectorXi boundary_vertices;
  Eigen::VectorXi nonmanifold_vertices;
  AdjacentMatrix vertex_neighbours;
  std::vector<int> sharp_edge_flags;  // one per directed edge

  // Adaptive scale: per face the map of a tangent vector to its coordinates
  // along the edges from corner 0 (zero for a degenerate face), the field
  // direction and the field's slopes along its two directions.
  std::vector<Eigen::Matrix<double, 2, 3>> face_frames;
  Eigen::MatrixXd face_directions;  // 3 x m
  Eigen::MatrixXd face_slopes;      // 2 x m

  Hierarchy hierarchy;

  // Singularities: face -> orientation index (1 or 3); face -> integer defect.
  std::map<int, int> orientation_singularities;
  std::map<int, Eigen::Vector2i> position_singularities;
  Eigen::MatrixXi corner_rotations;      // 3 x m
  Eigen::MatrixXi edge_lattice_offsets;  // 6 x m

  // Integer edge data of the quad extraction.
  std::vector<Eigen::Vector2i> edge_diff;            // one per edge
  std::vector<Eigen::Vector2i> edge_ends;            // the edge's two vertices
  std::vector<int> changeable;                       // two per edge (x, y); 0 = fixed
  std::vector<Eigen::Vector3i> face_edges;           // the face's three edges
  std::vector<Eigen::Vector3i> face_edge_rotations;  // quarter turns into the face frame

  // Output quad mesh, normalised space. Per quad vertex: the finest
  // vertices merged into it, its position, unit normal and orientation.
  MergeSets vertex_union{0};
  std::vector<double> vertex_weights;
  std::vector<std::vector<int>> vertex_groups;
  std::vector<Eigen::Vector3d> quad_positions;
  std::vector<Eigen::Vector3d> quad_normals;
  std::vector<Eigen::Vector3d> quad_orientations;
  std::vector<Eigen::Vector4i> quads;
  // Directed quad edges 4q + k (corner k to k + 1).
  std::vector<int> quad_first_edge;
  std::vector<int> quad_opposite_edge;
  Eigen::VectorXi quad_boundary_vertices;
  Eigen::VectorXi quad_nonmanifold_vertices;
  std::set<std::pair<int, int>> quad_edge_set;

  // Flags stored by preprocess (nonzero = on).
  int detect_sharp_edges = 0;
  int align_to_boundaries = 0;
  int adaptive_scale = 0;
  int use_min_cost_flow = 0;
  int use_sat_flip_removal = 0;
  // Total allowance of the SAT flip removal for its solver runs; a pass
  // leaves here what it did not use (0 and 0 once cut short).
  double sat_time_budget = 60.0;  // seconds
  int sat_region_budget = 30;     // solver runs
  // Nonzero: the surface pull at the end of the extraction takes the border
  // vertices of an open input's quads back to their finest vertices' rings
  // as on a closed input (see PullQuadVerticesOntoSurface).
  int pull_border_to_rings = 0;

  // Asked now and then by the long preparation steps; true ends them by
  // throwing qflow::Interrupted. Empty: never asked.
  std::function<bool()> stop_requested;
  // PrepareMesh refuses a target whose refined mesh would pass this many
  // triangles (std::runtime_error naming the largest target that fits).
  static constexpr long long MAX_PREPARED_FACES = 4000000;

  void FitUnitBox();
  // A point in the caller's units in the box of FitUnitBox (rounded as the
  // vertices are).
  Eigen::Vector3d ToUnitBox(const Eigen::Vector3d& p) const;
  void PrepareMesh(int target_faces);
  void MeasureMesh();
  void MarkSharpEdges();
  void ComputeNormals();
  void AccumulateVertexAreas();
  void ComputeFaceFrames();

  void FindOrientationSingularities();
  void FindPositionSingularities();
  void PrepareAdaptiveScale();

  // Integer edge data (from the position singularity tables, the
  // hierarchy's triangles, opposite edges and finest fields):
  // - CollectEdgeDifferences numbers the undirected edges (`edge_ends`,
  //   `face_edges`) and sets each `edge_diff` from its lattice offsets; an
  //   interior edge takes its second triangle's value unless that one is
  //   orientation-singular.
  // - PrepareIntegerConstraints sets consistent `face_edge_rotations` and
  //   pre-balances `edge_diff` per component (changing only components
  //   marked in `changeable`, two per edge) with a generator seeded by the
  //   hierarchy's seed: equal inputs give equal results.
  // - SolveIntegerConstraints closes every triangle with the flow solvers.
  // Tables that do not fit each other throw std::invalid_argument. Linear
  // cost apart from the flow solve; sequential.
  void CollectEdgeDifferences();
  void PrepareIntegerConstraints();
  void SolveIntegerConstraints();

  // Flip removal on the integer edge tables: local vertex shifts over an edge
  // graph pyramid (none joining input points more than six quad edges apart
  // into one quad vertex), then (only with `use_sat_flip_removal`) region
  // re-solving with the outside SAT solver, thresholds 1 to 4 while flips are left,
  // within `sat_time_budget` and `sat_region_budget` for all its solver runs
  // together. A pass cut short by the budget says so in the log, pushes what
  // it solved down to the finest level and leaves the remaining flips.
  void RemoveFlipsHierarchical();
  void RemoveFlipsWithSat();

  // Quad construction from the integer edge data (all differences in
  // -1..1, flips removed): CollapseZeroEdges merges the vertices joined by
  // (0, 0) edges and ends with BuildCollapsedManifold, which pairs the two
  // triangles of every diagonal into a quad, splits non-manifold fans and
  // closes boundary loops under 25 vertices that do not run mostly along
  // the input's border (FillSmallHoles: an open input keeps its border
  // loops; a closed one has lost tubes bridged first). The quad
  // fields must be empty before. RepairQuadValences then removes valence-2
  // vertices (but keeps one standing more than half an edge out of the quad
  // its removal would leave: the tip of a thin part), splits separate fans,
  // lowers valences above 5 and drops unused vertices. Sequential apart
  // from the directed-edge construction.
  void CollapseZeroEdges();
  void BuildCollapsedManifold(MergeSets& vertex_sets, const std::vector<int>& face_map,
                              const std::vector<Eigen::Vector3i>& face_edge_ids,
                              const std::vector<Eigen::Vector2i>& edge_faces,
                              const std::vector<Eigen::Vector2i>& edge_values);
  void FillSmallHoles();
  // Closed input only: where the quads lost a thin tube of the input (two
  // border loops instead of a handle), joins pairs of loops, nearest first,
  // by a ring of quads, as many pairs as the input's Euler characteristic
  // asks; the joined loops leave `loops`.
  void BridgeLostTubes(std::vector<std::vector<int>>& loops);
  // Ring of quads joining border loops a and b (each in its border order)
  // appended to `out`; false (nothing appended) when an edge would repeat.
  bool BridgeLoops(const std::vector<int>& a, const std::vector<int>& b, std::vector<Eigen::Vector4i>& out);
  void FillHoleLoop(const std::vector<int>& loop);
  // Quads closing one simple loop (appended to `out`) and their energy, the
  // sum of squared corner angles in degrees; 1e30 when no split exists.
  double QuadrangulateLoop(const std::vector<int>& loop, std::vector<Eigen::Vector4i>& out);
  void RepairQuadValences();
  // Removes the quad vertices no quad uses, renumbering the rest in order.
  void DropUnusedQuadVertices();
  // Merges the two ends of every quad edge not longer than `tolerance`
  // (normalised space; the smaller index stays and takes the other's finest
  // vertices), drops the quads left with a repeated corner and the vertices
  // left unused. Projection onto the input can pull two border vertices onto
  // one point; this keeps such pairs from giving zero-length edges.
  void MergeCoincidentQuadVertices(double tolerance);
  // The final relaxation can pull vertices off thin parts: a quad vertex
  // farther than `tolerance` from all its finest vertices and from the
  // triangles within two rings of them, and from the surface facing its
  // way nearby (border vertices of an open input's quads excepted with
  // `pull_border_to_rings`), moves onto the closest point of those
  // triangles or of that surface, unless that point lies next to one of
  // its quad neighbours.
  void PullQuadVerticesOntoSurface(double tolerance);
  // Thin tips of a closed input that collapsed into a quad vertex short of
  // their end: a finest vertex farther than `reach` mean quad edges from
  // every quad draws one of the nearest quad vertices owning finest
  // vertices around it (over the finest mesh, never across a gap) onto
  // itself, or onto a finest vertex three quarters or half way there; the
  // farthest such vertex first, each quad vertex at most once, and only
  // where no quad around it turns against the surface, no quad edge gets
  // shorter than a tenth of the mean and everything its quads covered stays
  // within 1.25 `reach`. Border vertices stay. Up to four rounds, each a
  // grid search over the quads.
  void CoverThinTips(double reach);
  void RebuildQuadEdges();

  // The whole quad extraction after the fields are optimised: integer edge
  // data, integer solve, splits, flip removal, position fitting, quad
  // construction and repair, the final quad position fit and, on a closed
  // input, CoverThinTips with a reach of 2 edges. Fills `quads`
  // and `quad_positions` (normalised space); quad edges shorter than 1e-6
  // times the target edge length are merged away at the end (see
  // MergeCoincidentQuadVertices). Changes the finest level
  // (splits add vertices and triangles): run it on a copy to keep the state.
  // Errors of its steps are std::runtime_error.
  void BuildQuadMesh();
};

}  // namespace qflow
