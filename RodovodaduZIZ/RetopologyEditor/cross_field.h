// cross_field: CrossFieldTracer, a quick sketch of the quad layout that a
// cross field implies (the quad preview).
//
// From a seed point the tracer grows, quad by quad, a graph of nodes on the
// surface joined by streamlines of the cross field, each about one target
// edge length long, and returns the traced lines as two lists of polylines:
// those that set out along a face's d1 (direction indices 0 and 2) and those
// along d2 (1 and 3). Growth stops at the boundary, near singularities
// (when a radius is set) and where lines run into each other; a quad that
// cannot be closed is left open. The result is a sketch, not a mesh.
//
// Crossings are looked for among the registered segments of the current
// face and of the faces around its corners, so that lines meeting exactly
// at a vertex or running along an edge still see each other.
//
// Input: a triangle mesh (any other face ends the trace through it with an
// assertion), one cross per face, and the singularities of the field. A
// zero, non-finite or degenerate direction (a zero cross, a zero-area face)
// ends a trace quietly, as the boundary does. Every trace also ends when it
// stops advancing or after a cap on its steps, so the preview always ends.
//
// The seed is the best of 1000 trials at pseudo-random vertices (a fixed
// seed, a generator of the tracer's own: two runs give the same lines and
// tracers on several threads do not disturb each other); when no trial
// succeeds the preview is empty.
//
// Cost: the seed search traces at most 4000 lines of ten average edge
// lengths; growth is capped at 20000 front iterations, each trace step costs
// one triangle and its registered segments (a per-face registry keeps
// crossing tests local). The interrupter is read every 100 iterations; on a
// request the lines traced so far are returned.
//
// Thread safety: a tracer belongs to one thread; it works on its own copy of
// the mesh and field. Only the interrupter is shared.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"
#include "Programming/interrupter.h"
#include "RetopologyEngines/retopology_engine_base.h"

namespace Nomo {

class CrossFieldTracer {
 public:
  using Cross = RetopologyEngineBase::Cross;
  using Singularity = RetopologyEngineBase::Singularity;
  using Path = std::vector<TriangleInterpolant>;
  using Polyline = std::vector<GePoint3<float>>;

  enum { NONE = -1 };

  // One direction of a node. A joined edge keeps its path on the end with
  // the smaller node index; an edge with a path but no neighbour is a probe.
  struct Edge {
    int neighbour = NONE;
    Path path;
    int hit_node = NONE;  // the node whose path this edge's path ran into
  };

  struct Node {
    TriangleInterpolant position;  // always a face position
    std::array<Edge, 4> edges;
    int neighbour(int dir) const { return edges[dir].neighbour; }
    const Path& path(int dir) const { return edges[dir].path; }
  };

  // Where a trace ended and what it ran into.
  struct TraceEnd {
    int direction = 0;  // direction index of the last step
    int hit_node = NONE;
    int hit_direction = NONE;
    double hit_parameter = -1.0;  // segment index plus the fraction along it
  };

  // Copies the mesh and builds its face tree (5 faces per leaf) and face
  // adjacency table.
  explicit CrossFieldTracer(const MeshTopology& mesh);

  // Each record is stored with the position of its vertex; records whose
  // vertex is not in the mesh are left out (reported).
  void set_singularities(const std::vector<Singularity>& singularities);
  // One cross per face (asserted); a field of another size is refused and
  // the preview stays empty.
  void set_cross_field(const std::vector<Cross>& field);
  // Traces stop this close to a singularity; 0 or less: no test.
  void set_singularity_radius(double radius) { _singularity_radius = radius; }

  // Empties both lists, then fills them with the preview for target edge
  // length `target_edge_length`. False (with an error message, lists empty)
  // when the length is not positive and finite or the field does not fit
  // the mesh; true otherwise, also when no seed was found or an interrupt
  // ended the growth. `interrupter` may be null.
  bool compute_quad_preview(double target_edge_length, Interrupter* interrupter, std::vector<Polyline>& first,
                            std::vector<Polyline>& second);

  // One streamline from `start` (a face position) in direction index
  // `direction`, at most `maximum_length` long, crossing nothing (the
  // preview graph is not consulted). Returns its length; `path` gets its
  // points, empty when the start lies within the radius of a singularity.
  double trace(const TriangleInterpolant& start, int direction, double maximum_length, Path& path) const;

  // The seed of the preview: the vertex position whose four traces of ten
  // average edge lengths are straightest. False when no trial succeeds.
  bool find_seed(GePoint3<float>& seed) const;

  // Upper bound on the steps of one trace.
  int max_trace_steps() const;

  // The graph of the last preview.
  const std::vector<Node>& nodes() const { return _nodes; }

 private:
  struct Registration {
    int node;
    int direction;
    int segment;
  };
  struct Step;
  using IgnoreList = std::vector<std::pair<int, int>>;

  double trace_path(const TriangleInterpolant& start, int direction, double maximum_length, const IgnoreList& ignore,
                    Path& path, TraceEnd& end) const;
  bool step_through_face(const TriangleInterpolant& position, const GeVector3<double>& direction, int entry_edge,
                         Step& step) const;
  bool find_path_crossing(int face, const GePoint3<double>& p, const GePoint3<double>& q, const IgnoreList* skip,
                          TraceEnd& end, GePoint3<double>& crossing) const;
  bool near_singularity(const GePoint3<double>& p) const;
  double line_deviation(const Path& path) const;
  double path_length(const Path& path) const;
  GePoint3<double> point(const TriangleInterpolant& position) const;
  TriangleInterpolant face_position(int face, const GePoint3<double>& p, double tolerance) const;

  // ---- the preview graph
  void grow_quad_layout(const GePoint3<float>& seed, Interrupter* interrupter);
  int add_node(const TriangleInterpolant& position);
  void join(int a, int dir_a, int b, int dir_b);
  void register_path(int node, int dir, const Path& path);
  void unregister_path(int node, int dir);
  IgnoreList joined_edges(int node) const;
  double trace_from(int node, int dir, double maximum_length, Path& path, TraceEnd& end) const;
  // The path between two joined nodes, from whichever end stores it.
  const Path& joined_path(int node, int dir) const;
  int direction_toward(int node, int other) const;
  bool probe_edge(int node, int dir, double maximum_length);
  void discard_probe(int node, int dir);
  // Returns the new node, or NONE when the trace left no point to put it.
  int grow_edge(int node, int dir, double& length);
  void push_if_long(int node, int dir, double length);
  bool can_close_quad(int node, int dir, bool& from_left) const;
  bool can_extend(int node, int dir) const;
  void extend_front_edge(int node, int dir);
  void close_quad(int node, int dir, bool from_left);
  void insert_corner(bool left, int a, int dir_a, const Path& trace, const TraceEnd& end);
  void collect_paths(std::vector<Polyline>& first, std::vector<Polyline>& second) const;

  MeshTopology _mesh;
  // Per face: itself, then the other faces sharing one of its corners.
  std::vector<int> _nearby_offsets;
  std::vector<int> _nearby_faces;
  double _average_edge_length = 0.0;
  double _singularity_radius = 0.0;
  std::vector<Cross> _cross_field;
  std::vector<std::pair<Singularity, GePoint3<float>>> _singularities;

  // Valid during compute_quad_preview.
  double _target_edge_length = 0.0;
  std::vector<Node> _nodes;
  std::vector<std::array<std::vector<Registration>, 4>> _registry;
  std::vector<std::pair<int, int>> _front;
};

}  // namespace Nomo
