// geodesic_windows: the window records of the exact geodesic search and the
// step that carries one window across a triangle onto a next edge.
//
// Every edge (v0 < v1) is handled in a 2-D frame with v0 at (0, 0) and v1 at
// (L, 0), L the float length of the edge widened to double. A Segment is an
// interval [x0, x1] of an edge with a source point `pos` unfolded below the
// edge (y <= 0) and an initial distance: the distance from the start to a
// point of the interval is |point - pos| + initial_distance. An edge that has
// received any propagation carries segments that cover [0, L] exactly, with
// equal neighbouring ends; interval ends lie on a grid of the tolerance t.
//
// Edges owns its edge records and, through them, every segment. A
// SegmentQueue orders segments by a lower bound of the start-to-target
// distance through them (ties by creation order, so runs repeat exactly);
// it does not own them.
//
// Degenerate input (zero-length edges, zero-area faces) gives finite
// windows: unfolding onto a zero-length edge puts the point on the y axis,
// and a zero-length next edge receives nothing.
//
// Not thread-safe; one search uses one Edges at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Math/ge_point.h"

namespace Nomo {

class MeshTopology;

namespace Geodesic {

using Point2 = GePoint2<double>;

enum SourceKind : std::int32_t {
  EMPTY = 0,
  FROM_START = 1,
  DIRECT_LOW = 2,
  DIRECT_HIGH = 3,
  VERTEX_V0 = 4,
  PIVOT_AFTER = 5,
  VERTEX_V1 = 6,
  PIVOT_BEFORE = 7,
};

struct Segment {
  double x0 = 0.0;
  double x1 = 0.0;
  Point2 pos{0.0, 0.0};
  double initial_distance = -1.0;
  bool in_queue = false;
  double key = 0.0;
  int v0 = -1;
  int v1 = -1;
  int src_v0 = -1;
  int src_v1 = -1;
  double prev_edge_x0 = -1.0;
  double prev_edge_x1 = -1.0;
  std::int32_t source_kind = EMPTY;
  double edge_length = 0.0;      // L of the edge (v0, v1)
  std::uint64_t serial = 0;      // creation order, the queue's second key

  bool is_valid() const { return source_kind != EMPTY; }
};

// Queue order: key, then creation order.
struct SegmentOrder {
  bool operator()(const Segment* a, const Segment* b) const {
    if (a->key != b->key) return a->key < b->key;
    return a->serial < b->serial;
  }
};

using EdgeKey = std::pair<int, int>;  // (smaller vertex, larger vertex)

struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const {
    return std::hash<std::uint64_t>()((std::uint64_t(std::uint32_t(k.first)) << 32) | std::uint32_t(k.second));
  }
};

struct Edge {
  std::vector<std::unique_ptr<Segment>> _segments;
  std::vector<int> _faces;  // at most two
  double length = 0.0;
};

// Float length of the edge between a and b, widened.
double edge_length(const MeshTopology& mesh, int a, int b);

// P unfolded into the frame of edge A -> B: x along AB, y the distance from
// the line, negated when `below`.
Point2 unfold(const GePoint3<float>& P, const GePoint3<float>& A, const GePoint3<float>& B, bool below);

// Distance through a segment to a point P (P.y >= 0) of its edge frame:
// valid, the crossing x and the distance. A way through a window end that is
// not a mesh vertex is not valid (paths bend only at vertices).
bool distance_through(const Segment& s, const Point2& P, double& x, double& distance);

double snap_to_grid(double x, double L, double t);

// Length scale of a mesh: the diagonal of its bounding box in double, or 1
// for a mesh without vertices, extent or finite coordinates. The fixed
// tolerances of the geodesic search are fractions of it, so that results
// do not depend on the unit the mesh is stored in.
double mesh_length_scale(const MeshTopology& mesh);
double grid_below_end(double L, double t);

class SegmentQueue {
 public:
  // The target's 3-D point gives every pushed segment its key.
  SegmentQueue(const MeshTopology& mesh, const GePoint3<float>& target) : _mesh(mesh), _target(target) {}

  void push(Segment* s);
  void remove(Segment* s);
  bool empty() const { return _set.empty(); }
  Segment* first() const { return *_set.begin(); }
  std::size_t size() const { return _set.size(); }

 private:
  const MeshTopology& _mesh;
  GePoint3<float> _target;
  // The target unfolded into the frame of the edge pushed last (pushes come
  // in runs on one edge).
  EdgeKey _cached_edge{-1, -1};
  Point2 _cached_target{0.0, 0.0};
  std::pmr::unsynchronized_pool_resource _pool;
  std::pmr::set<Segment*, SegmentOrder> _set{&_pool};
};

// The propagation state of one start.
class Edges {
 public:
  // scale: the mesh's length scale (mesh_length_scale); every fixed
  // tolerance of the propagation is a fraction of it.
  Edges(const MeshTopology& mesh, double tolerance, double scale = 1.0)
      : _mesh(mesh), _tolerance(tolerance), _scale(scale) {}

  // The record of (a, b) in either order, added when missing.
  Edge& get(int a, int b);
  const Edge* find(int a, int b) const;
  bool exists(int a, int b) const { return find(a, b) != nullptr; }
  const std::unordered_map<EdgeKey, Edge, EdgeKeyHash>& edges() const { return _edges; }
  double tolerance() const { return _tolerance; }
  double scale() const { return _scale; }

  // A new segment on (v0, v1) with a fresh serial number.
  std::unique_ptr<Segment> make_segment();

  // Carries segment s (on edge (s.v0, s.v1)) across the face with third
  // vertex w onto next edge N = (shared, w); w_unfolded is w in s's frame
  // (y >= 0). Rebuilds N's list so that it keeps the nearer source
  // everywhere.
  void propagate(SegmentQueue& queue, const Segment& s, int shared, int w, const Point2& w_unfolded);

 private:
  const MeshTopology& _mesh;
  double _tolerance;
  double _scale;
  std::unordered_map<EdgeKey, Edge, EdgeKeyHash> _edges;
  std::uint64_t _next_serial = 1;
};

// The segment of `edge` holding x: forward the first, backward the last
// non-EMPTY one with x0 <= x <= x1; null when none.
Segment* find_segment_at(const Edge& edge, double x, bool forward);

}  // namespace Geodesic
}  // namespace Nomo
