// map_mesh: maps the vertices of a source polygon mesh onto the surface
// of a destination mesh.
//
// MeshMapper does all its work in its constructor: it copies the source,
// triangulates a copy of the destination, projects the source vertices onto
// it (closest points through the face tree) and then relaxes the free
// vertices on the surface in 3-D by a per-vertex search over straight walks
// in eight directions (spring energy, or for regular valence-4 vertices with
// `quad_energy` the distance to the midpoints of opposite neighbours),
// optionally preceded by a flattening-based expansion. The first
// `num_constrained` source vertices are held at their closest points (or,
// with `constrained_tolerance` > 0, within tolerance x average edge length of
// their own point). A non-positive `num_constrained` selects the
// constrained-source mode: the destination's vertices are inserted into the
// source as pinned vertices.
//
// get_mapped_mesh writes a mesh with the source's faces (in source order, no
// normals or uvs) whose vertices are the mapped points.
//
// map_mesh(dst, src, ...) wraps construction and output (note the order:
// destination first); it returns false when interrupted or when a vertex
// could not be placed, and then leaves the output untouched.
//
// `debug` marks every source vertex constrained except those within two face
// rings of a fixed probe vertex (skipped with an error when the source has
// no such vertex) and writes their mapped points as small spheres to
// <temporary folder>/MeshMapping/free_vertices.obj; no caller sets it.
//
// Requires: a destination with faces (the mapper triangulates its own copy
// and rebuilds rings when needed); the constrained-source mode needs a
// triangle source. Broken preconditions are toolkit assertions.
// Interrupter: may be null; polled after the copies, per projected vertex,
// every 10th iteration and every 1000 output elements.
// Cost: projection O(V log F); each 3-D iteration O(sum of ring sizes^2)
// plus nine short walks per free vertex, in OpenMP loops; the expansion
// keeps one small flattened patch per destination face.
// Thread safety: a mapper is used by one thread; its loops run in parallel
// inside each call and the result does not depend on the thread count. The
// interrupter is polled from any thread.
#pragma once

#include <tuple>
#include <vector>

#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"
#include "Programming/interrupter.h"

namespace Nomo {

// Normalised ring weights of one source vertex (ring in ring order).
struct RingWeights {
  std::vector<int> ring;
  std::vector<double> weights;
};

struct ExpansionState;

class MeshMapper {
 public:
  MeshMapper(const MeshTopology& src, const MeshTopology& dst, bool quad_energy, int num_expansion_iterations,
             int num_3d_iterations, int num_constrained, double constrained_tolerance, Interrupter* interrupter,
             bool debug);
  ~MeshMapper();
  MeshMapper(const MeshMapper&) = delete;
  MeshMapper& operator=(const MeshMapper&) = delete;

  // False when interrupted while writing (output partly filled) or when a
  // source vertex has no position on the destination.
  bool get_mapped_mesh(MeshTopology& output) const;

  const MeshTopology& src_topo() const { return _src_topo; }
  const MeshTopology& dst_topo() const { return _dst_topo; }
  const std::vector<TriangleInterpolant>& src_positions() const { return _src_positions; }
  const std::vector<bool>& src_is_constrained() const { return _src_is_constrained; }

  // Copies v's ring (neighbour vertex ids in ring order) into `buffer`
  // (grown when too small) and returns its length n(v).
  int src_vertex_ring(int v, std::vector<int>& buffer) const;

 private:
  bool interrupted() const;

 public:
  // Every source vertex has a position on a face of the destination.
  bool positions_valid() const;

 private:
  bool project_src_vertices(bool constrained_first);
  void build_constrained_source(const std::vector<TriangleInterpolant>& dst_on_src);
  void optimize_using_3d(bool quad_energy, int num_3d_iterations, double x);
  void compute_free_region(std::vector<int>& reached);
  void write_free_region(const std::vector<int>& reached) const;

  // Flattening-based expansion (mesh_mapper_expansion.cpp).
  void run_expansion(int iterations);
  int expand_flatteners(ExpansionState& state, const char* text);
  double expansion_iteration(ExpansionState& state, double relaxation);
  std::tuple<int, int, int> largest_poly_separation() const;

  MeshTopology _src_topo;
  MeshTopology _dst_topo;
  std::vector<TriangleInterpolant> _src_positions;
  std::vector<bool> _src_is_constrained;
  bool _debug_free_region = false;
  Interrupter* _interrupter = nullptr;
};

bool map_mesh(const MeshTopology& dst, const MeshTopology& src, int num_constrained, int num_expansion_iterations,
              int num_3d_iterations, double constrained_tolerance, Interrupter* interrupter, MeshTopology& output);

// Closest positions on `target` (a triangle mesh, preferably with a face
// tree) of the vertices of `points` whose bit in `selection` equals
// `selected` (all when the selection is empty). `positions` must have one
// entry per vertex of `points`; the others are left unchanged.
void project_mesh_vertices(const MeshTopology& target, const MeshTopology& points, const std::vector<bool>& selection,
                           bool selected, std::vector<TriangleInterpolant>& positions, Interrupter* interrupter);

RingWeights compute_ring_weights(const MeshTopology& src, int vertex);

// Face rings between f and g: 1 for the same face, 2 for faces sharing a
// vertex, and so on; faces in different components give one more than the
// last ring reached.
int face_ring_distance(const MeshTopology& mesh, int f, int g);

}  // namespace Nomo
