/*
 * Finds shortest paths over a triangle mesh by spreading windows, stretches of an edge reached
 * from one source, outward from the start across face after face. Setting a start drops the
 * windows of the previous one; a query snaps its target onto the mesh and spreads windows in queue
 * order until none waiting can beat the best distance found. The trace then walks from the end
 * back to the start, window by window, collecting the edge and vertex crossings. The windows
 * outlive a query, so later targets from the same start continue the search instead of repeating
 * it.
 */
#include "geodesic_distance.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

#include "Geometry/geom_utils.h"
#include "Mesh/mesh_topology.h"
#include "Programming/message.h"

namespace Nomo {

using Geodesic::Edge;
using Geodesic::Point2;
using Geodesic::Segment;
using Geodesic::SegmentQueue;

namespace {

// Fractions of the mesh's length scale (its bounding box diagonal).
constexpr double kSnapTolerance = 1.0e-4;      // points onto vertices and sides
constexpr double kCrossingCheck = 1.0e-3;      // a crossing met twice lies this close
constexpr double kSourceSideTolerance = 1.0e-6;
constexpr double kGridStep = 1.0e-4;           // default_grid_step
// The back-traced crossing may leave the window's interval on its source
// edge by rounding and grid snapping: the larger of two grid steps and this
// fraction of the source edge's length, plus what one grid step on the
// current edge moves the crossing on the source edge (see trace_back).
constexpr double kBackTraceEdgeFraction = 1.0e-4;
// Bounds how many windows in a row the trace may follow through one face; beyond it the trace
// counts as broken, which also guarantees that the walk ends.
constexpr int kMaxStepsInOneFace = 20;

bool finite(const GePoint3<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool contains(const std::vector<int>& list, int x) { return std::find(list.begin(), list.end(), x) != list.end(); }

GePoint3<double> widen(const GePoint3<float>& p) { return {double(p.x), double(p.y), double(p.z)}; }

// Repeats the interpolation in double so that path_length does not add up float rounding. With u =
// v = 0.25 a face position weighs its corners 0.5, 0.25 and 0.25. A position of no known type
// gives the origin.
GePoint3<double> position_in_double(const MeshTopology& mesh, const TriangleInterpolant& p) {
  switch (p.type()) {
    case TriangleInterpolant::VERTEX:
      return widen(mesh.vertex(p.vertex()));
    case TriangleInterpolant::EDGE: {
      const GePoint3<double> a = widen(mesh.vertex(p.edge_v0())), b = widen(mesh.vertex(p.edge_v1()));
      const double t = p.edge_alpha();
      return a * (1.0 - t) + b * t;
    }
    case TriangleInterpolant::TRIANGLE: {
      const auto& f = mesh.face(p.face());
      const double u = p.face_u(), v = p.face_v();
      return widen(mesh.vertex(f[0])) * (1.0 - u - v) + widen(mesh.vertex(f[1])) * u + widen(mesh.vertex(f[2])) * v;
    }
    default:
      return {0.0, 0.0, 0.0};
  }
}

}  // namespace

// Finds where on [x_start, x_end) two windows give the same distance: P with offset c against Q
// with offset e. `points` needs room for two values. first_is_nearer tells whether P's side wins
// before the first point, or over the whole interval when there is none.
int find_equal_distance_points(double x_start, double x_end, const GePoint2<double>& P_in, double c,
                               const GePoint2<double>& Q_in, double e, double points[2], bool& first_is_nearer,
                               double scale) {
  // The negated test also catches NaN. The nested call passes a scale of 1, so the recursion is
  // one level deep.
  if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
  if (scale != 1.0) {
    // Solved in units of `scale`; the points are scaled back.
    const int n = find_equal_distance_points(x_start / scale, x_end / scale, P_in / scale, c / scale, Q_in / scale,
                                             e / scale, points, first_is_nearer, 1.0);
    for (int i = 0; i < n; ++i) points[i] *= scale;
    return n;
  }
  const GePoint2<double>&P = P_in, &Q = Q_in;
  auto d1 = [&](double x) { return std::hypot(x - P.x, P.y) + c; };
  auto d2 = [&](double x) { return std::hypot(x - Q.x, Q.y) + e; };
  // d1 = d2 squared twice: A x^2 + B x + C = 0.
  const double t = c - e;
  // The fourth and third powers of x cancel, which leaves a quadratic. Squaring also adds false
  // roots: P = (0, 3), c = 2, Q = (4, 3), e = 0 gives 48x^2 - 192x = 0, so x = 0 and x = 4, but at
  // 4 the distances are 7 and 3.
  const double G = P.x * P.x + P.y * P.y, H = Q.x * Q.x + Q.y * Q.y;
  const double T = t * t - G - H;
  const double A = 4.0 * (P.x + Q.x) * (P.x + Q.x) - 4.0 * T - 4.0 * (H + G + 4.0 * P.x * Q.x);
  const double B = 2.0 * T * 2.0 * (P.x + Q.x) - 4.0 * (-2.0 * Q.x * G - 2.0 * P.x * H);
  const double C = T * T - 4.0 * H * G;
  double roots[2];
  const int k = GeomUtils::solve_quadratic_in_range(A, B, C, -1e30, 1e30, roots, 1e-6);
  int count = 0;
  if (k > 0) {
    // A root counts when d1 - d2 changes sign across it, so the difference is probed before,
    // between and after the roots. In the example above, on [0, 5], the probes at -4, 2 and 8 give
    // minus, plus, plus: 0 is kept, 4 is dropped and first_is_nearer is true.
    const double s = k == 2 ? std::max(1.0, roots[1] - roots[0]) : 1.0;
    double h = d1(std::min(x_start, roots[0] - s)) - d2(std::min(x_start, roots[0] - s));
    for (int i = 0; i < k; ++i) {
      const double probe = (k == 2 && i == 0) ? (roots[0] + roots[1]) / 2.0 : std::max(x_end, roots[i] + s);
      double p = d1(probe) - d2(probe);
      // A probe that lands on equality inherits the previous sign, so merely touching is not taken
      // for a crossing.
      if (p == 0.0) p = h;
      if (((h < 0.0 && p > 0.0) || (h > 0.0 && p < 0.0)) && x_start <= roots[i] && roots[i] < x_end) {
        if (count == 0) first_is_nearer = h < 0.0;
        points[count++] = roots[i];
      }
      h = p;
    }
  }
  // Without a crossing one side wins throughout, so the midpoint decides; a tie goes to P.
  if (count == 0) {
    const double m = (x_start + x_end) / 2.0;
    first_is_nearer = d1(m) - d2(m) <= 0.0;
  }
  return count;
}

double path_length(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& path) {
  double length = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i)
    length += (position_in_double(mesh, path[i]) - position_in_double(mesh, path[i - 1])).length();
  return length;
}

double default_grid_step(const MeshTopology& mesh) { return kGridStep * Geodesic::mesh_length_scale(mesh); }

// Snaps to a vertex first, then to a side, both within `tolerance` in mesh units. With a longest
// side of 50 and a tolerance of 0.01, the second call passes 0.0002, which the widening turns back
// into 0.01.
TriangleInterpolant snap_point_to_position(int a, int b, int c, const GePoint3<float>& A, const GePoint3<float>& B,
                                           const GePoint3<float>& C, int f, double u, double v,
                                           const GePoint3<float>& P, double tolerance) {
  const TriangleInterpolant p = TriangleInterpolant::from_point(a, b, c, A, B, C, f, u, v, P, tolerance);
  if (p.is_vertex()) return p;
  // from_point widens the side tolerance by the longest side when that is
  // above 1; no vertex lies within `tolerance`, so a narrower call only
  // narrows the side test back to `tolerance`.
  const double L = std::max({double((A - B).length()), double((B - C).length()), double((C - A).length())});
  if (!(L > 1.0)) return p;
  return TriangleInterpolant::from_point(a, b, c, A, B, C, f, u, v, P, tolerance / L);
}

// The tolerance is both the grid step given to the windows and the distance within which
// trace_back snaps a crossing to a vertex. Zero, negative, infinite or NaN values are replaced by
// the same step that default_grid_step returns.
GeodesicDistance::GeodesicDistance(const MeshTopology& mesh, double tolerance)
    : _mesh(mesh), _tolerance(tolerance), _scale(Geodesic::mesh_length_scale(mesh)) {
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
    _tolerance = kGridStep * _scale;
    Message::print_error("Geodesic distance: tolerance %g is not a positive number; %g is used\n", tolerance,
                         _tolerance);
  }
}

GeodesicDistance::~GeodesicDistance() = default;

// Projects the point onto the closest face and snaps the projection, not the point itself, to a
// near vertex or side. The first three corners stand for the face. Failure is reported and gives
// an invalid position, which compute_path turns into an empty path.
TriangleInterpolant GeodesicDistance::to_position(const GePoint3<float>& point) const {
  if (!finite(point)) {
    Message::print_error("Geodesic distance: the point (%g, %g, %g) is not finite\n", point.x, point.y, point.z);
    return TriangleInterpolant::invalid();
  }
  int face = -1, sub_index = -1;
  GePoint3<float> closest;
  GeVector3<float> normal;
  float uv[2];
  if (_mesh.find_closest_point(point, 1e30, face, sub_index, closest, normal, uv) < 0.0 || face < 0 ||
      _mesh.face_size(face) < 3) {
    Message::print_error("Geodesic distance: the mesh has no face near the point\n");
    return TriangleInterpolant::invalid();
  }
  const auto& f = _mesh.face(face);
  const GePoint3<float>&A = _mesh.vertex(f[0]), &B = _mesh.vertex(f[1]), &C = _mesh.vertex(f[2]);
  double u = 0.0, v = 0.0;
  GeomUtils::barycentric_coordinates(A, B, C, closest, u, v);
  return snap_point_to_position(f[0], f[1], f[2], A, B, C, face, u, v, closest, kSnapTolerance * _scale);
}

// The old windows hold distances from the old start, so they must go before a new one is used.
// After an invalid point the start faces stay empty and queries return no path.
void GeodesicDistance::set_starting_point(const GePoint3<float>& point) {
  _state.reset();
  _starting_pos = to_position(point);
  _start_faces.clear();
  if (_starting_pos.is_valid()) {
    _start_point = _starting_pos.get_position(_mesh);
    _start_faces = _starting_pos.get_incident_faces(_mesh);
  }
}

std::vector<TriangleInterpolant> GeodesicDistance::compute_path(const GePoint3<float>& point, const char* debug_path) {
  const TriangleInterpolant end = to_position(point);
  if (!end.is_valid()) return {};
  return compute_path_to_position(end, debug_path);
}

// Gives the face a window came through, so that the search does not send it back there and the
// trace knows which face it crosses. A window on edge (3, 7) with source edge (7, 9) came through
// the face with corners 3, 7 and 9. Returns -1 when no such face is found.
int GeodesicDistance::from_face(const Segment& s) const {
  if (s.source_kind == Geodesic::FROM_START) {
    for (int f : _start_faces) {
      const auto& c = _mesh.face(f);
      if (GeomUtils::triangle_contains_edge(c[0], c[1], c[2], s.v0, s.v1)) return f;
    }
    NOMO_ASSERT(false);
    return -1;
  }
  int other = -1;
  if (s.src_v0 == s.v0 || s.src_v0 == s.v1)
    other = s.src_v1;
  else if (s.src_v1 == s.v0 || s.src_v1 == s.v1)
    other = s.src_v0;
  if (other < 0 || other == s.v0 || other == s.v1) {
    NOMO_ASSERT(false);
    return -1;
  }
  const int f = _mesh.find_face(s.v0, s.v1, other);
  if (f < 0) NOMO_ASSERT(false);
  return f;
}

// Puts one window over the full length of each start face side that does not hold the start
// itself. A start on a vertex thus seeds the opposite sides, and a start inside a face seeds all
// three.
void GeodesicDistance::seed(SegmentQueue& queue) {
  for (int f : _start_faces) {
    const auto& c = _mesh.face(f);
    for (int i = 0; i < 3; ++i) {
      const int a = c[i], b = c[(i + 1) % 3];
      if (a == b) continue;
      if (_starting_pos.is_vertex() && (_starting_pos.vertex() == a || _starting_pos.vertex() == b)) continue;
      if (_starting_pos.is_edge() && GeomUtils::is_same_edge(a, b, _starting_pos.edge_v0(), _starting_pos.edge_v1()))
        continue;
      Edge& edge = _state->get(a, b);
      NOMO_ASSERT(edge._segments.size() == 0);
      if (!edge._segments.empty()) continue;
      auto s = _state->make_segment();
      s->v0 = std::min(a, b);
      s->v1 = std::max(a, b);
      s->x0 = 0.0;
      s->x1 = edge.length;
      s->edge_length = edge.length;
      s->pos = Geodesic::unfold(_start_point, _mesh.vertex(s->v0), _mesh.vertex(s->v1), true);
      s->initial_distance = 0.0;
      s->source_kind = Geodesic::FROM_START;
      // The queue takes the bare pointer while `s` still holds the window; the move after it hands
      // the window to the edge's list.
      queue.push(s.get());
      edge._segments.push_back(std::move(s));
    }
  }
}

// The queue lives for one query, but the in_queue flags stay on the windows and show which were
// still waiting. The flag is cleared first so that the new queue, built around the new end point,
// takes them in afresh.
void GeodesicDistance::resume(SegmentQueue& queue) {
  for (const auto& [key, edge] : _state->edges())
    for (const auto& s : edge._segments)
      if (s->in_queue) {
        s->in_queue = false;
        queue.push(s.get());
      }
}

std::vector<TriangleInterpolant> GeodesicDistance::compute_path_to_position(const TriangleInterpolant& end,
                                                                            const char* debug_path) {
  // Cleared before the early returns, so a flag from an earlier query never describes this one.
  _trace_broken = false;
  NOMO_ASSERT(_starting_pos.is_valid());
  if (!_starting_pos.is_valid() || !end.is_valid()) return {};
  // Two positions on one flat face are joined by a straight line, so no search is needed.
  if (share_face(_mesh, _starting_pos, end)) return {_starting_pos, end};

  const std::vector<int> end_faces = end.get_incident_faces(_mesh);
  const GePoint3<float> end_point = end.get_position(_mesh);
  SegmentQueue queue(_mesh, end_point);
  if (!_state) {
    _state = std::make_unique<Geodesic::Edges>(_mesh, _tolerance, _scale);
    seed(queue);
  } else {
    resume(queue);
  }

  // Windows spread by an earlier query do not come out of the queue again, so their distances to
  // this end point must be collected here. Without this a resumed search could miss the best path
  // or run on too long.
  double best = 1e30;
  for (int f : end_faces) {
    const auto& c = _mesh.face(f);
    for (int i = 0; i < 3; ++i) {
      if (c[i] == c[(i + 1) % 3]) continue;
      const Edge& edge = _state->get(c[i], c[(i + 1) % 3]);
      for (const auto& s : edge._segments) {
        if (!s->is_valid()) continue;  // EMPTY has no edge of its own
        const Point2 P = Geodesic::unfold(end_point, _mesh.vertex(s->v0), _mesh.vertex(s->v1), false);
        double x, d;
        if (Geodesic::distance_through(*s, P, x, d)) best = std::min(best, d);
      }
    }
  }

  while (!queue.empty()) {
    Segment* s = queue.first();
    queue.remove(s);
    // Stopping here relies on the queue handing out windows in rising key order: when the first
    // cannot improve on `best`, neither can the rest.
    if (s->key >= best) {
      // Kept for a later query from the same start.
      queue.push(s);
      break;
    }
    const int ff = from_face(*s);
    // A copy, so the loop is unaffected by whatever propagate does to the edge records.
    const std::vector<int> faces = _state->get(s->v0, s->v1)._faces;
    for (int F : faces) {
      // Going back through the face just crossed gains nothing, and neither does entering a start
      // face: the straight line inside it is already at least as short.
      if (F == ff || contains(_start_faces, F)) continue;
      const auto& c = _mesh.face(F);
      NOMO_ASSERT(GeomUtils::triangle_contains_edge(c[0], c[1], c[2], s->v0, s->v1));
      // The sum leaves the third corner: face (4, 9, 2) with edge (2, 9) gives 15 - 11 = 4. A face
      // with a repeated corner, such as (2, 9, 9), gives 9, an end of the edge, and is skipped.
      const int w = c[0] + c[1] + c[2] - s->v0 - s->v1;
      if (w == s->v0 || w == s->v1 || !GeomUtils::triangle_contains_edge(c[0], c[1], c[2], s->v0, s->v1)) continue;
      const Point2 w_unfolded = Geodesic::unfold(_mesh.vertex(w), _mesh.vertex(s->v0), _mesh.vertex(s->v1), false);
      if (contains(end_faces, F)) {
        const Point2 P = Geodesic::unfold(end_point, _mesh.vertex(s->v0), _mesh.vertex(s->v1), false);
        double x = 0.0, d = 1e30;
        Geodesic::distance_through(*s, P, x, d);
        best = std::min(best, d);
      }
      // The two calls carry the window on to the face's other two sides, which meet at w.
      _state->propagate(queue, *s, s->v0, w, w_unfolded);
      _state->propagate(queue, *s, s->v1, w, w_unfolded);
    }
  }

  if (debug_path) write_reached_faces(debug_path);
  // An empty result with _trace_broken false means that no window reaches the end; true means that
  // windows were found but could not be followed to the start.
  return trace_back(end, _trace_broken);
}

// Writes the faces whose three sides each carry at least one valid window, to show how far the
// search spread. A failed write is only reported; the query goes on.
void GeodesicDistance::write_reached_faces(const char* debug_path) const {
  std::vector<int> reached;
  for (int f = 0; f < _mesh.num_faces(); ++f) {
    const auto& c = _mesh.face(f);
    if (c.size() < 3) continue;
    bool all = true;
    for (int i = 0; i < 3 && all; ++i) {
      const Edge* e = _state->find(c[i], c[(i + 1) % 3]);
      all = e && std::any_of(e->_segments.begin(), e->_segments.end(), [](const auto& s) { return s->is_valid(); });
    }
    if (all) reached.push_back(f);
  }
  MeshTopology out;
  _mesh.extract_faces(out, static_cast<int>(reached.size()), reached.data(), nullptr);
  if (!out.write(debug_path, false, 6)) Message::print_error("Geodesic distance: cannot write %s\n", debug_path);
}

// Rebuilds the path backwards. It starts with the window that reaches the end most cheaply, finds
// where the path crosses that window's edge, and moves to the window on the source edge that fed
// it, until one fed by the start itself. Reads the windows without changing them.
std::vector<TriangleInterpolant> GeodesicDistance::trace_back(const TriangleInterpolant& end, bool& broken) const {
  broken = false;
  const GePoint3<float> end_point = end.get_position(_mesh);
  const Segment* current = nullptr;
  double best = 0.0;
  for (int f : end.get_incident_faces(_mesh)) {
    const auto& c = _mesh.face(f);
    for (int i = 0; i < 3; ++i) {
      const int a = c[i], b = c[(i + 1) % 3];
      // Sides that hold the end itself are passed over; the path must enter from a side facing it.
      if (end.is_vertex() && (end.vertex() == a || end.vertex() == b)) continue;
      if (end.is_edge() && GeomUtils::is_same_edge(a, b, end.edge_v0(), end.edge_v1())) continue;
      const Edge* edge = _state->find(a, b);
      if (!edge) continue;
      for (const auto& s : edge->_segments) {
        if (!s->is_valid()) continue;
        const Point2 P = Geodesic::unfold(end_point, _mesh.vertex(s->v0), _mesh.vertex(s->v1), false);
        double x = 0.0, d = 1e30;
        Geodesic::distance_through(*s, P, x, d);
        if (!current || d < best) {
          current = s.get();
          best = d;
        }
      }
    }
  }
  if (!current) {
    Message::print_error("Geodesic distance: no path reaches the target\n");
    return {};
  }

  // Crossings are known to a grid step: within one of a vertex they are the vertex.
  const double crossing_snap = _tolerance;
  const double side_tolerance = kSourceSideTolerance * _scale;
  std::deque<TriangleInterpolant> path{end};
  GePoint3<float> point = end_point;
  std::set<int> left_faces;
  // -2 stands for no face yet and differs from the -1 that from_face returns on failure.
  int face = -2, steps_in_face = 0;
  while (current) {
    const int f = from_face(*current);
    if (f == face) {
      if (++steps_in_face > kMaxStepsInOneFace) {
        broken = true;
        break;
      }
    } else {
      if (face != -2) left_faces.insert(face);
      // A shortest path does not return to a flat face it has left, so meeting one again means the
      // trace has gone astray.
      if (left_faces.count(f)) {
        broken = true;
        break;
      }
      face = f;
      steps_in_face = 1;
    }

    // Where the path from the current point crosses the segment's edge.
    const Segment& s = *current;
    const GePoint3<float>&P0 = _mesh.vertex(s.v0), &P1 = _mesh.vertex(s.v1);
    const Point2 P = Geodesic::unfold(point, P0, P1, false);
    double x = 0.0, d = 0.0;
    Geodesic::distance_through(s, P, x, d);
    const double L = s.edge_length;
    TriangleInterpolant crossing;
    GePoint3<float> crossing_point;
    // The half-length bounds keep the two snapping zones apart on very short edges. With a snap of
    // 0.01 and L = 0.012 the split is at 0.006: x = 0.005 becomes v0 and x = 0.007 becomes v1.
    if (x <= std::min(L / 2.0, crossing_snap)) {
      x = 0.0;
      crossing = TriangleInterpolant::vertex_position(s.v0);
      crossing_point = P0;
    } else if (x >= std::max(L / 2.0, L - crossing_snap)) {
      x = L;
      crossing = TriangleInterpolant::vertex_position(s.v1);
      crossing_point = P1;
    } else {
      const float alpha = static_cast<float>(x / L);
      crossing = TriangleInterpolant::make_edge(s.v0, s.v1, x / L);
      crossing_point = P0 * (1.0f - alpha) + P1 * alpha;
    }
    // Successive windows can cross at the same vertex; it is entered in the path once.
    if (crossing == path.front()) {
      NOMO_ASSERT((crossing_point - point).length() < kCrossingCheck * _scale);
    } else {
      path.push_front(crossing);
    }
    point = crossing_point;

    if (s.source_kind == Geodesic::FROM_START) break;
    const int pv0 = s.src_v0, pv1 = s.src_v1;
    NOMO_ASSERT(pv0 >= 0);
    NOMO_ASSERT(pv1 >= 0);
    const bool is_common_0 = pv0 == s.v0 || pv0 == s.v1, is_common_1 = pv1 == s.v0 || pv1 == s.v1;
    // The window's edge and its source edge are two sides of one triangle, so they share exactly
    // one vertex.
    NOMO_ASSERT(is_common_0 != is_common_1);
    const Edge* src = _state->find(pv0, pv1);
    NOMO_ASSERT(src != nullptr);
    if (pv0 < 0 || pv1 < 0 || is_common_0 == is_common_1 || !src) break;

    double at = s.prev_edge_x0;
    bool forward = false;
    if (s.source_kind == Geodesic::DIRECT_LOW || s.source_kind == Geodesic::DIRECT_HIGH) {
      const bool low = s.source_kind == Geodesic::DIRECT_LOW;
      const int t_vertex = is_common_0 ? pv1 : pv0;
      const int z_vertex = low ? s.v0 : s.v1;
      const Point2 T = Geodesic::unfold(_mesh.vertex(t_vertex), P0, P1, true);
      const Point2 Z = low ? Point2{0.0, 0.0} : Point2{L, 0.0};
      NOMO_ASSERT(s.pos.y < side_tolerance);
      // side() is an area: its checks are squared lengths.
      auto side_at = [&](double cx, const Point2& q) { return (q.x - cx) * (-s.pos.y) + (s.pos.x - cx) * q.y; };
      // The sign tells the side of the line from the source through the crossing: with the source
      // at (0, -1) and cx = 0, the point (1, 0) gives 1 and (-1, 0) gives -1. The edge's ends must
      // therefore lie on opposite sides, up to rounding.
      NOMO_ASSERT(side_at(x, {0.0, 0.0}) <= side_tolerance * _scale);
      NOMO_ASSERT(side_at(x, {L, 0.0}) >= -side_tolerance * _scale);
      // Fraction of the way from `from` to `to` where the back-traced line crosses.
      auto fraction = [&](const Point2& from, const Point2& to, double a, double b) {
        // Side values of -1 and 3 put the crossing a quarter of the way along. When both are 0 the
        // source lies in line with its edge, and its projection onto that edge is used instead.
        if (b - a != 0.0) return -a / (b - a);
        const Point2 d = to - from;
        const double l2 = d.length_squared();
        return l2 > 0.0 ? (s.pos - from).dot(d) / l2 : 0.0;
      };
      const double len = Geodesic::edge_length(_mesh, z_vertex, t_vertex);
      // Where the line from the source through (cx, 0) crosses the source edge.
      auto along_at = [&](double cx) {
        auto side = [&](const Point2& q) { return side_at(cx, q); };
        if (low) {
          // Clamping the side values to at most 0 and at least 0 keeps the fraction within 0 and
          // 1. It runs from the shared vertex here, while the position on the source edge runs
          // from pv0: 0.25 of a length of 8 is 2, or 6 when pv0 is the far vertex.
          const double frac = fraction(Z, T, std::min(side(Z), 0.0), std::max(side(T), 0.0));
          return (pv0 == z_vertex ? frac : 1.0 - frac) * len;
        }
        const double frac = fraction(T, Z, std::min(side(T), 0.0), std::max(side(Z), 0.0));
        return (pv0 == t_vertex ? frac : 1.0 - frac) * len;
      };
      const double along = along_at(x);
      // Window ends lie on the grid of both edges and the crossing snaps to
      // vertices within a step: the crossing on the source edge may leave
      // the window's interval by two steps there, by what a step on this
      // edge moves it there (large behind thin triangles), or by rounding.
      const double t = _tolerance;
      const double spread = std::abs(along_at(std::min(L, x + t)) - along_at(std::max(0.0, x - t)));
      const double alpha_tol = std::max(2.0 * t, kBackTraceEdgeFraction * len) + (std::isfinite(spread) ? spread : 0.0);
      NOMO_ASSERT(s.prev_edge_x0 - alpha_tol <= along && along <= s.prev_edge_x1 + alpha_tol);
      // Brings the crossing back into the interval this window came from, so that the lookup below
      // stays within it. The inner max keeps the bounds in the order std::clamp requires.
      at = std::clamp(along, s.prev_edge_x0, std::max(s.prev_edge_x0, s.prev_edge_x1));
      forward = at > s.prev_edge_x0;
    } else {
      // Here the interval on the source edge is a single point, so `at` keeps that value and no
      // line is traced back.
      NOMO_ASSERT(s.prev_edge_x0 == s.prev_edge_x1);
      forward = at == 0.0;
    }
    // A null result ends the loop; the check of neighbouring positions below then finds the gap.
    current = Geodesic::find_segment_at(*src, at, forward);
  }
  if (path.front() != _starting_pos) path.push_front(_starting_pos);
  // A trace cut short (a face met again, a missing window) leaves a jump:
  // never hand that out as a path.
  for (std::size_t i = 1; i < path.size() && !broken; ++i)
    if (!share_face(_mesh, path[i - 1], path[i])) broken = true;
  // The caller gets a whole path or an empty one, never the part traced so far.
  if (broken) {
    Message::print_debug("Geodesic distance: the path breaks off at grid %g\n", _tolerance);
    return {};
  }
  return {path.begin(), path.end()};
}

}  // namespace Nomo
