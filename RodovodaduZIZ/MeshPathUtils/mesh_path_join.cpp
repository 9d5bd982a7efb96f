// Surface paths of mesh_path_tools: joining points and positions, cleaning,
// edge paths.
#include <cmath>

#include "GeodesicDistance/geodesic_distance.h"
#include "GeodesicDistance/geodesic_edge_distance.h"
#include "Programming/message.h"
#include "mesh_path_internal.h"
#include "mesh_path_tools.h"

namespace Nomo {

using path_detail::lies_on_edge_of;
using path_detail::position_in_mesh;
using TI = TriangleInterpolant;

namespace {

// Fraction of the mesh's length scale (bounding box diagonal) within which a
// point snaps to a vertex or side.
constexpr double kSnapTolerance = 1.0e-4;
// Tries on a finer grid after a geodesic trace breaks off.
constexpr int kGridRetries = 2;

bool finite(const GePoint3<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The positions that lie on the mesh; others are reported and left out.
std::vector<TI> positions_on_mesh(const MeshTopology& mesh, const std::vector<TI>& positions) {
  std::vector<TI> kept;
  kept.reserve(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    if (position_in_mesh(mesh, positions[i]))
      kept.push_back(positions[i]);
    else
      Message::print_error("mesh_path_tools: position %zu does not lie on the mesh; left out of the path\n", i);
  }
  return kept;
}

}  // namespace

// Looks only at the last element kept, so an edge crossing beside an end vertex of its own edge is
// still accepted, in either order; clean_mesh_path removes such pairs afterwards.
bool should_add_to_path(const TI& previous, const TI& candidate_to_add) {
  const TI::Type kind = candidate_to_add.type();
  if (kind != TI::VERTEX && kind != TI::EDGE) {
    NOMO_ASSERT(candidate_to_add.type() == TriangleInterpolant::TRIANGLE);
    if (kind != TI::TRIANGLE) return false;
  }
  switch (previous.type()) {
    case TI::VERTEX:
      if (kind == TI::VERTEX) return candidate_to_add.vertex() != previous.vertex();
      return kind == TI::EDGE;
    case TI::EDGE:
      if (kind == TI::VERTEX) return true;
      // The place along the edge does not count: after a crossing of edge (3, 7) another one is
      // refused at any alpha, also when stored as (7, 3).
      if (kind == TI::EDGE) return !lies_on_edge_of(candidate_to_add, previous);
      return false;
    default:
      NOMO_ASSERT(previous.type() == TriangleInterpolant::TRIANGLE);
      if (kind == TI::TRIANGLE) NOMO_ASSERT(candidate_to_add.face() == previous.face());
      return kind != TI::TRIANGLE;
  }
}

// The finder is used only when both ends are on the mesh and share no face; its starting point is
// then replaced, so one finder can serve many pairs in turn.
MeshPath connect_positions(const MeshTopology& mesh, GeodesicDistance& finder, const TI& a, const TI& b) {
  if (!position_in_mesh(mesh, a) || !position_in_mesh(mesh, b)) {
    Message::print_error("mesh_path_tools: an end of the connection does not lie on the mesh\n");
    return MeshPath();
  }
  if (share_face(mesh, a, b)) return {a, b};
  finder.set_starting_point(a.get_position(mesh));
  return finder.compute_path(b.get_position(mesh));
}

MeshPath join_positions(const MeshTopology& mesh, const std::vector<TI>& input, bool closed) {
  const std::vector<TI> p = positions_on_mesh(mesh, input);
  const size_t n = p.size();
  MeshPath path;
  if (n == 0) return path;
  // One position has no partner: the open path is empty, the closed one is that single element.
  if (n == 1) {
    if (closed) path.push_back(p[0]);
    return path;
  }
  const double grid = default_grid_step(mesh);
  GeodesicDistance finder(mesh, grid);
  const size_t segments = closed ? n : n - 1;
  for (size_t e = 0; e < segments; ++e) {
    const TI& a = p[e];
    const TI& b = p[(e + 1) % n];
    MeshPath S = connect_positions(mesh, finder, a, b);
    // A trace that breaks off on the grid gets up to two more tries, each on
    // a grid of half the step before.
    bool broken = S.empty() && finder.last_trace_broken();
    double step = grid;
    for (int retry = 0; retry < kGridRetries && broken; ++retry) {
      step /= 2.0;
      // The finer finder lives for one try, so the next pair starts again on the shared finder and
      // the full grid. An empty result without a broken trace ends the retries and is reported as
      // no path.
      GeodesicDistance finer(mesh, step);
      S = connect_positions(mesh, finer, a, b);
      broken = S.empty() && finer.last_trace_broken();
    }
    if (S.empty()) {
      // Never a path with a jump: the whole path fails.
      if (broken)
        Message::print_error(
            "mesh_path_tools: the surface path between positions %zu and %zu breaks off even on a grid of %g; the "
            "path is left out\n",
            e, (e + 1) % n, step);
      else
        Message::print_error("mesh_path_tools: no surface path joins positions %zu and %zu; the path is left out\n", e,
                             (e + 1) % n);
      return MeshPath();
    }
    const bool closing = closed && e + 1 == n;
    const bool last_open = !closed && e + 1 == segments;
    // The closing pair ends where the path began, so its last element is left off here, and an
    // element equal to the front is skipped below.
    const size_t m = closing ? S.size() - 1 : S.size();
    for (size_t i = 0; i < m; ++i) {
      const TI& s = S[i];
      if (path.empty()) {
        path.push_back(s);
      } else if (closing && s == path.front()) {
        continue;
      } else if (last_open && i + 1 == m) {
        // should_add_to_path refuses TRIANGLE positions, yet an open path must reach its last
        // position, so the final element bypasses that test. Two positions inside one face give S
        // = {a, b}: a enters the empty path, b enters here unless it equals a. TRIANGLE positions
        // in the middle of the list are refused.
        if (!(s == path.back())) path.push_back(s);
      } else if (should_add_to_path(path.back(), s)) {
        path.push_back(s);
      }
    }
  }
  return path;
}

MeshPath positions_to_mesh_path(const MeshTopology& mesh, const std::vector<TI>& positions, bool closed) {
  MeshPath path = join_positions(mesh, positions, closed);
  // Must follow the joining, which can leave a crossing beside an end vertex of its edge. Face
  // positions stay because a path may start or end inside a face.
  clean_mesh_path(path, closed, true);
  return path;
}

MeshPath points_to_mesh_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& points, bool closed) {
  std::vector<TI> positions;
  positions.reserve(points.size());
  const double snap = kSnapTolerance * Geodesic::mesh_length_scale(mesh);
  for (size_t i = 0; i < points.size(); ++i) {
    const GePoint3<float>& x = points[i];
    if (!finite(x)) {
      Message::print_error("mesh_path_tools: point %zu is not finite; left out of the path\n", i);
      continue;
    }
    int f, k;
    GePoint3<float> closest;
    GeVector3<float> normal;
    float uv[2];
    // One failed search empties the whole result, whereas a non-finite point is only skipped.
    if (mesh.find_closest_point(x, 1.0e30, f, k, closest, normal, uv) < 0.0 || f < 0) return MeshPath();
    const std::vector<int>& F = mesh.face(f);
    // k counts the triangles of the fan around corner 0: k = 0 gives corners 0, 1, 2 and k = 1
    // gives 0, 2, 3.
    const int a = F[0], b = F[k + 1], c = F[k + 2];
    positions.push_back(
        snap_point_to_position(a, b, c, mesh.vertex(a), mesh.vertex(b), mesh.vertex(c), f, uv[0], uv[1], x, snap));
  }
  return positions_to_mesh_path(mesh, positions, closed);
}

void clean_mesh_path(MeshPath& path, bool closed, bool keep_face_positions) {
  const size_t n = path.size();
  MeshPath K;
  K.reserve(n);
  // Each element meets the last one kept, and a crossing also the next one of the input. For
  // crossings of (3, 7) and (7, 9) followed by vertex 7, the look-ahead drops the second, then the
  // vertex pops the first, and only the vertex stays.
  for (size_t i = 0; i < n; ++i) {
    const TI& c = path[i];
    if (c.is_triangle() && !keep_face_positions) continue;
    if (c.is_edge()) {
      if (!K.empty() && lies_on_edge_of(K.back(), c)) continue;
      const TI* next = nullptr;
      if (i + 1 < n)
        next = &path[i + 1];
      else if (closed)
        next = K.empty() ? &path[0] : &K.front();
      if (next && next->is_vertex() && lies_on_edge_of(*next, c)) continue;
    } else if (c.is_vertex()) {
      while (!K.empty() && K.back().is_edge() && lies_on_edge_of(c, K.back())) K.pop_back();
    }
    K.push_back(c);
  }
  if (closed) {
    // Across the closing pair: a leading edge after an element on its edge,
    // and a trailing edge before an element on its edge, go until neither is
    // left (removing one can expose the other).
    size_t drop = 0;
    // drop counts leading elements, erased together after the loop; the size tests leave at least
    // one element. In crossing (1, 2), vertex 5, vertex 2 the crossing goes, since vertex 2
    // precedes it around the closed path.
    for (bool changed = true; changed;) {
      changed = false;
      while (K.size() - drop > 1 && K[drop].is_edge() && lies_on_edge_of(K.back(), K[drop])) {
        ++drop;
        changed = true;
      }
      while (K.size() - drop > 1 && K.back().is_edge() && lies_on_edge_of(K[drop], K.back())) {
        K.pop_back();
        changed = true;
      }
    }
    K.erase(K.begin(), K.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  const size_t m = K.size();
  const size_t pairs = closed ? m : (m > 0 ? m - 1 : 0);
  // Checks the result without changing it. A closed path of one element would be paired with
  // itself, and a lone crossing would trip the assertion, hence m > 1.
  for (size_t i = 0; i < pairs && m > 1; ++i) {
    const TI& c = K[i];
    const TI& d = K[(i + 1) % m];
    if (c.is_edge() && lies_on_edge_of(d, c)) NOMO_ASSERT(false);
    if (d.is_edge() && lies_on_edge_of(c, d)) NOMO_ASSERT(false);
  }
  path = std::move(K);
}

// Follows mesh edges even when a and b share a face; the shortcut of connect_positions does not
// apply here.
MeshPath edge_path_between(const MeshTopology& mesh, const TI& a, const TI& b) {
  if (!position_in_mesh(mesh, a) || !position_in_mesh(mesh, b)) {
    Message::print_error("mesh_path_tools: an end of the edge path does not lie on the mesh\n");
    return MeshPath();
  }
  GeodesicEdgeDistance finder(mesh);
  finder.set_starting_point(a.get_position(mesh));
  return finder.compute_path(b.get_position(mesh));
}

}  // namespace Nomo
