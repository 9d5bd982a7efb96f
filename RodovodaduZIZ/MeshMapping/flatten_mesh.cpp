/*
 * Grows a patch of mesh faces ring by ring, gives its corners 2-D coordinates, and answers
 * position and length queries on that flat copy. Growth records mesh faces and vertices in order
 * of discovery and rewrites each face in local vertex indices. Flattening pins the seed face,
 * turns triangle shapes into one linear equation per vertex and relaxes the rest. The queries read
 * those coordinates through the local indices, so flattening must follow each growth step before
 * they are used. The seed must stay the first face, because its corners are then the first local
 * vertices, which the relaxation skips.
 */
#include "flatten_mesh.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"

namespace Nomo {

namespace {

using Point2 = MeshFlattener::Point2;

// Compared with squared lengths, so no root is needed: (60, 80) gives exactly 10000 and still
// passes.
constexpr double kValidRadius2 = 10000.0;  // radius 100

// (a, b) (.) z
Point2 apply(const std::pair<double, double>& c, const Point2& z) {
  // As complex numbers this is (a - ib)(x + iy), a turn and scale in one step. The pair (0, 1)
  // takes (1, 0) to (0, -1), a clockwise quarter turn.
  return Point2(c.first * z.x + c.second * z.y, c.first * z.y - c.second * z.x);
}

int find_index(const std::vector<int>& list, int value) {
  for (int i = 0; i < static_cast<int>(list.size()); ++i)
    if (list[i] == value) return i;
  return -1;
}

// Barycentric (u, v) of p; (0, 0) for a degenerate triangle.
void barycentric_2d(const Point2& c0, const Point2& c1, const Point2& c2, const Point2& p, double& u, double& v) {
  // Only an exactly zero area is caught here, to avoid a division by zero; a very thin triangle
  // still goes through the general formula.
  if ((c1 - c0).cross(c2 - c0) == 0.0) {
    u = v = 0.0;
    return;
  }
  GeomUtils::barycentric_coordinates_2d(c0, c1, c2, p, u, v);
}

}  // namespace

// The seed counts as the first ring: rings = 1 gives the seed alone, rings = 2 adds the faces
// touching it. The coordinates need no clearing because flatten reassigns them.
void MeshFlattener::build(const MeshTopology& mesh, int seed_face, int rings, int iterations) {
  _faces.clear();
  _ring_starts.clear();
  _vertices.clear();
  _remapped_faces.clear();
  std::vector<int> poly_remap;
  add_rings(mesh, seed_face, rings, poly_remap);
  flatten(mesh, iterations);
}

// Seed -1 makes the first pass grow from the last recorded ring. On an empty patch there is
// nothing to grow from and 0 is returned.
int MeshFlattener::increase_neighbourhood(const MeshTopology& mesh, int rings, std::vector<int>& poly_remap) {
  return add_rings(mesh, -1, rings, poly_remap);
}

// This compares face counts only. In a mesh of several components it stays true once the patch
// fills its own, so a growing loop must also stop when increase_neighbourhood returns 0.
bool MeshFlattener::can_increase_neighbourhood(const MeshTopology& mesh) const {
  return static_cast<int>(_faces.size()) < mesh.num_faces();
}

// poly_remap is the inverse of _faces: the position of a mesh face in the patch, or -1 outside it.
// It makes the membership test constant time during growth.
int MeshFlattener::add_rings(const MeshTopology& mesh, int seed, int count, std::vector<int>& poly_remap) {
  // A table that is not empty is used as passed, so it must have an entry for each mesh face and
  // match the current _faces.
  if (poly_remap.empty()) {
    poly_remap.assign(static_cast<std::size_t>(mesh.num_faces()), -1);
    for (int i = 0; i < static_cast<int>(_faces.size()); ++i) poly_remap[_faces[i]] = i;
  }
  for (int i = 0; i < static_cast<int>(_faces.size()); ++i) {
    const int poly = _faces[i];
    Message::assert_condition(poly_remap[poly] == i, "poly_remap[poly] == i", __FILE__, __LINE__);
  }
  const int old_count = static_cast<int>(_faces.size());
  // c is where the last ring begins, and only that ring is expanded. With a lone seed c is 0; if
  // it gains 12 faces, the next pass scans positions 1 to 12.
  int c = _ring_starts.empty() ? 0 : _ring_starts.back();
  for (int r = 0; r < count; ++r) {
    const int before = static_cast<int>(_faces.size());
    if (r == 0 && seed >= 0) {
      if (seed >= mesh.num_faces()) break;
      poly_remap[seed] = before;
      _faces.push_back(seed);
    } else {
      // The bound is the size before this pass, so faces appended inside the loop wait for the
      // next ring instead of being expanded at once.
      for (int i = c; i < before; ++i) {
        for (int vertex : mesh.face(_faces[i])) {
          for (const auto& record : mesh.vertex_neighbours(vertex)) {
            const int neighbour_poly = record.face;
            if (neighbour_poly < 0 || poly_remap[neighbour_poly] >= 0) continue;
            poly_remap[neighbour_poly] = static_cast<int>(_faces.size());
            _faces.push_back(neighbour_poly);
          }
        }
      }
    }
    // A ring that adds no face ends the growth (the patch holds its component).
    if (static_cast<int>(_faces.size()) == before) break;
    _ring_starts.push_back(before);
    c = before;
  }

  // Local corner indices of the new faces.
  std::unordered_map<int, int> local;
  // Rebuilding the map from _vertices keeps all earlier local indices unchanged; new vertices are
  // numbered after them in order of first appearance.
  local.reserve(_vertices.size() * 2 + 16);
  for (int i = 0; i < static_cast<int>(_vertices.size()); ++i) local.emplace(_vertices[i], i);
  _remapped_faces.resize(_faces.size());
  for (int i = old_count; i < static_cast<int>(_faces.size()); ++i) {
    const std::vector<int>& F = mesh.face(_faces[i]);
    std::vector<int>& R = _remapped_faces[i];
    R.clear();
    for (int vertex : F) {
      auto [it, inserted] = local.emplace(vertex, static_cast<int>(_vertices.size()));
      if (inserted) _vertices.push_back(vertex);
      R.push_back(it->second);
    }
  }
  return static_cast<int>(_faces.size()) - old_count;
}

// Returns how many leading local vertices are fixed, which is where flatten starts relaxing. All
// other vertices start at the origin.
int MeshFlattener::layout_seed_face(const MeshTopology& mesh) {
  std::fill(_coords_2d.begin(), _coords_2d.end(), Point2(0.0, 0.0));
  if (_faces.empty()) return 0;
  const std::vector<int>& F = mesh.face(_faces[0]);
  const int m = static_cast<int>(F.size());
  std::vector<GePoint3<float>> points(F.size());
  for (int i = 0; i < m; ++i) points[i] = mesh.vertex(F[i]);
  if (m < 3) return m;
  const GeVector3<float> N = GeomUtils::polygon_normal(m, points.data());
  GeVector3<float> n;
  double offset = 0.0, rms = 0.0;
  if (!GeomUtils::fit_plane(m, points.data(), n, offset, rms)) n = N;
  // The fitted normal has an arbitrary sign. Turning it to the side of the polygon normal ties the
  // layout to the corner order, on which the signs in the equations and the clipping tests depend.
  if (N.dot(n) < 0.0f) {
    Message::assert_condition(false, "false", __FILE__, __LINE__);
    n = -n;
  }
  GeVector3<float> u, w;
  GeomUtils::perpendicular_frame(n, u, w);
  const GePoint3<float> c = GeomUtils::centroid(m, points.data());
  // The seed's corners are the first local vertices.
  for (int i = 0; i < m && i < static_cast<int>(_coords_2d.size()); ++i) {
    const GeVector3<float> p = points[i] - c;
    _coords_2d[_remapped_faces[0][i]] = Point2(p.dot(u), p.dot(w));
  }
  return m;
}

// Each corner of a face is expressed through the opposite edge, and the results of all triangles
// around a vertex are averaged. A face with more than three corners is treated as a fan from each
// corner.
std::vector<FlattenEquation> MeshFlattener::build_equations(const MeshTopology& mesh) const {
  std::vector<FlattenEquation> equations(_vertices.size());
  std::vector<int> triangles(_vertices.size(), 0);
  auto point = [&](int local_index) -> const GePoint3<float>& { return mesh.vertex(_vertices[local_index]); };
  for (const std::vector<int>& q : _remapped_faces) {
    const int m = static_cast<int>(q.size());
    for (int j = 0; j < m; ++j) {
      const int index = q[j];
      Message::assert_condition(index >= 0, "index >= 0", __FILE__, __LINE__);
      if (index < 0) continue;
      FlattenEquation& equation = equations[index];
      for (int t = 1; t < m; ++t) {
        const int neigh_index = q[(j + t) % m];
        Message::assert_condition(neigh_index >= 0, "neigh_index >= 0", __FILE__, __LINE__);
        // Both ends of a pair get registered, since each corner of a face takes its turn as index.
        // solve_vertex needs this symmetry to find v in its neighbours' equations.
        if (find_index(equation.neighbour_indices, neigh_index) < 0) {
          equation.neighbour_indices.push_back(neigh_index);
          equation.coefficients.emplace_back(0.0, 0.0);
        }
      }
      const GePoint3<float>& pv = point(index);
      for (int t = 1; t + 1 < m; ++t) {
        const int neigh_index_0 = q[(j + t) % m], neigh_index_1 = q[(j + t + 1) % m];
        Message::assert_condition(neigh_index_0 >= 0, "neigh_index_0 >= 0", __FILE__, __LINE__);
        Message::assert_condition(neigh_index_1 >= 0, "neigh_index_1 >= 0", __FILE__, __LINE__);
        const int i0_index = find_index(equation.neighbour_indices, neigh_index_0);
        const int i1_index = find_index(equation.neighbour_indices, neigh_index_1);
        const int size = static_cast<int>(equation.neighbour_indices.size());
        Message::assert_condition(0 <= i0_index && i0_index < size,
                                  "0 <= i0_index && i0_index < size(equation.neighbour_indices)", __FILE__, __LINE__);
        Message::assert_condition(0 <= i1_index && i1_index < size,
                                  "0 <= i1_index && i1_index < size(equation.neighbour_indices)", __FILE__, __LINE__);
        if (i0_index < 0 || i1_index < 0) continue;
        const GePoint3<float>& pE = point(neigh_index_0);
        const GePoint3<float>& pG = point(neigh_index_1);
        const GeVector3<float> e = pG - pE;
        const float e2 = e.length_squared();
        if (!(e2 > 0.0f)) continue;  // collapsed edge: no shape to keep
        const double J = static_cast<double>((pv - pE).dot(e)) / static_cast<double>(e2);
        const GePoint3<float> f = pE + e * static_cast<float>(J);
        const double I = static_cast<double>((pv - f).length()) / std::sqrt(static_cast<double>(e2));
        // The example adds (0.75, 0.5) for E and (0.25, -0.5) for G; with E at (0,0) and G at
        // (4,0) they give (1, 2) again. The pairs sum to (1, 0), so moving the whole layout
        // changes nothing.
        equation.coefficients[i0_index].first += 1.0 - J;
        equation.coefficients[i0_index].second += I;
        equation.coefficients[i1_index].first += J;
        equation.coefficients[i1_index].second -= I;
        ++triangles[index];
      }
    }
  }
  for (int v = 0; v < static_cast<int>(equations.size()); ++v) {
    // A vertex with only collapsed opposite edges keeps zero coefficients; skipping it avoids
    // dividing by zero.
    if (triangles[v] == 0) continue;
    for (auto& c : equations[v].coefficients) {
      c.first /= triangles[v];
      c.second /= triangles[v];
    }
  }
  return equations;
}

// Finds a new place for v with all other vertices held. L is what v's own equation predicts; each
// neighbour's equation, in which v also appears, adds its error weighted by v's coefficient a.
Point2 MeshFlattener::solve_vertex(const std::vector<FlattenEquation>& equations, int v) const {
  const FlattenEquation& own = equations[v];
  Point2 L(0.0, 0.0);
  for (int k = 0; k < static_cast<int>(own.neighbour_indices.size()); ++k)
    L = L + apply(own.coefficients[k], _coords_2d[own.neighbour_indices[k]]);
  double saa = 0.0, sab = 0.0, rx = 0.0, ry = 0.0;
  for (int n : own.neighbour_indices) {
    const FlattenEquation& other = equations[n];
    double a = 0.0, b = 0.0;
    Point2 r(0.0, 0.0);
    for (int k = 0; k < static_cast<int>(other.neighbour_indices.size()); ++k) {
      if (other.neighbour_indices[k] == v) {
        a = other.coefficients[k].first;
        b = other.coefficients[k].second;
      } else {
        r = r + apply(other.coefficients[k], _coords_2d[other.neighbour_indices[k]]);
      }
    }
    // r is the part of the neighbour's error that does not depend on v, so the error is (a, b)
    // applied to v, plus r.
    r = r - _coords_2d[n];
    saa += a * a;
    sab += a * b;
    rx += a * r.x;
    ry += a * r.y;
  }
  double out[3];
  // The determinant is (1 + saa)² + sab², at least 1 for finite input; if the solver still reports
  // failure, v stays where it is.
  if (GeomUtils::solve_2x2(1.0 + saa, sab, L.x - rx, -sab, 1.0 + saa, L.y - ry, out) == 0) return Point2(out[0], out[1]);
  return _coords_2d[v];
}

void MeshFlattener::flatten(const MeshTopology& mesh, int iterations) {
  if (iterations < 0) iterations = 10000;
  const int num_vertices = static_cast<int>(_vertices.size());
  _coords_2d.assign(static_cast<std::size_t>(num_vertices), Point2(0.0, 0.0));
  const int k = layout_seed_face(mesh);
  const std::vector<FlattenEquation> equations = build_equations(mesh);
  std::vector<Point2> buffer(static_cast<std::size_t>(num_vertices));
  for (int it = 0; it < iterations; ++it) {
    Message::assert_condition(num_vertices == static_cast<int>(_coords_2d.size()),
                              "num_vertices == size(coords_2d)", __FILE__, __LINE__);
    Message::assert_condition(static_cast<int>(buffer.size()) == num_vertices, "size(buffer) == num_vertices",
                              __FILE__, __LINE__);
    // The whole sweep reads the old coordinates and writes to the buffer, so the result does not
    // depend on vertex order.
    for (int v = k; v < num_vertices; ++v) buffer[v] = solve_vertex(equations, v);
    double largest = 0.0;
    for (int v = k; v < num_vertices; ++v) {
      const Point2 z = buffer[v] * 0.5 + _coords_2d[v] * 0.5;
      largest = std::max(largest, (z - _coords_2d[v]).length_squared());
      _coords_2d[v] = z;
    }
    // The step is measured after halving and in absolute units. If all vertices are fixed, largest
    // stays 0 and the loop ends after one sweep.
    if (!(std::sqrt(largest) >= 1e-15)) break;
  }
  _valid = true;
  // Written as a negated comparison so that a NaN coordinate also marks the layout invalid.
  for (const Point2& z : _coords_2d)
    if (!(z.length_squared() <= kValidRadius2)) _valid = false;
}

int MeshFlattener::local_face(int face) const { return find_index(_faces, face); }

bool MeshFlattener::get_triangle_position_2d(const MeshTopology&, int face, double u, double v, Point2& point) const {
  const int ind = local_face(face);
  if (ind < 0) return false;
  const std::vector<int>& R = _remapped_faces[ind];
  Message::assert_condition(R.size() == 3, "_remapped_faces[ind].size() == 3", __FILE__, __LINE__);
  if (R.size() < 3) return false;
  // u weighs corner 1 and v corner 2, so (0, 0) is corner 0. Values outside the triangle are
  // accepted and extrapolated.
  point = _coords_2d[R[0]] * (1.0 - u - v) + _coords_2d[R[1]] * u + _coords_2d[R[2]] * v;
  return true;
}

// Clips the segment's parameter range against each triangle and keeps the largest upper end. The
// segment may leave the patch and re-enter it; the furthest face still wins. The outputs are
// untouched on failure.
bool MeshFlattener::find_position_along_segment(const MeshTopology&, const Point2& s, const Point2& t, int& face,
                                                double& u, double& v) const {
  const Point2 d = t - s;
  double best = 0.0;
  bool found = false;
  for (int i = 0; i < static_cast<int>(_faces.size()); ++i) {
    const std::vector<int>& R = _remapped_faces[i];
    if (R.size() != 3) continue;
    const Point2 c[3] = {_coords_2d[R[0]], _coords_2d[R[1]], _coords_2d[R[2]]};
    double lower = 0.0, upper = 1.0;
    bool excluded = false;
    for (int e = 0; e < 3 && !excluded; ++e) {
      const Point2& P = c[e];
      const Point2& Q = c[(e + 1) % 3];
      // n points to the left of P -> Q, inward for counter-clockwise corners, and is as long as
      // the edge. For P (0,0) and Q (2,0), n is (0,2) and the limit moves out to y = -0.0002, so
      // neighbouring faces overlap slightly.
      const Point2 n(P.y - Q.y, Q.x - P.x);
      const Point2 M = (P + Q) * 0.5 - n * 1e-4;
      const double dn = d.dot(n), rhs = (M - s).dot(n);
      if (dn < 0.0)
        upper = std::min(upper, rhs / dn);
      else if (dn > 0.0)
        lower = std::max(lower, rhs / dn);
      else if (rhs > 0.0)
        excluded = true;
    }
    if (excluded || upper < lower) continue;
    // The strict comparison keeps the earlier face on a tie and ignores a face reached only at
    // parameter 0.
    if (upper > best) {
      best = upper;
      found = true;
      face = _faces[i];
      // The true corners are used here, not the widened limits, so u or v may fall slightly
      // outside the triangle.
      barycentric_2d(c[0], c[1], c[2], s + d * upper, u, v);
      if (upper >= 1.0) break;
    }
  }
  return found;
}

double MeshFlattener::get_geodesic_distance(const MeshTopology& mesh, int initial_poly, double u, double v,
                                            const Point2& target) const {
  Message::assert_condition(mesh.face_size(initial_poly) == 3, "mesh.face_size(initial_poly) == 3", __FILE__,
                            __LINE__);
  Point2 initial_pos;
  const bool located = get_triangle_position_2d(mesh, initial_poly, u, v, initial_pos);
  Message::assert_condition(located,
                            "get_triangle_position_2d(mesh, initial_poly, u, v, initial_pos)", __FILE__, __LINE__);
  if (!located || mesh.face_size(initial_poly) < 3) return 0.0;
  auto point_3d = [&](int f, double a, double b) {
    const std::vector<int>& F = mesh.face(f);
    return GeomUtils::interpolate_in_triangle(mesh.vertex(F[0]), mesh.vertex(F[1]), mesh.vertex(F[2]), a, b);
  };
  GePoint3<float> running = point_3d(initial_poly, u, v);
  double length = 0.0, min_t = 0.0;
  int current = initial_poly;
  // A segment running along an edge may bounce between two faces: bound the crossings.
  const int limit = 3 * static_cast<int>(_faces.size()) + 3;
  // Each pass handles one triangle: clip the 2-D segment, lift the reached point to 3-D, add the
  // piece, then step over the exit edge. Points on a shared edge lift to the same place from both
  // sides, up to rounding, so the pieces join.
  for (int crossed = 0; crossed <= limit; ++crossed) {
    const std::vector<int>& R = _remapped_faces[local_face(current)];
    double t, a, b;
    const int edge = clip_segment_in_triangle_2d(initial_pos, target, min_t, _coords_2d[R[0]], _coords_2d[R[1]],
                                                 _coords_2d[R[2]], t, a, b);
    const GePoint3<float> p = point_3d(current, a, b);
    length += static_cast<double>((p - running).length());
    running = p;
    min_t = t;
    // The exact test works because the clip assigns 1.0 itself when the target lies before the
    // crossing, even though it then still names an exit edge.
    if (edge < 0 || t == 1.0) {
      Message::assert_condition(min_t >= 0.99, "min_t >= 0.99", __FILE__, __LINE__);
      return length;
    }
    const auto& table = mesh.face_neighbours();
    // Edge e runs from corner e to corner e + 1 in the clip, and the neighbour table is indexed by
    // that same number. Faces without a table entry are looked up in the mesh.
    const int next = current < static_cast<int>(table.size()) && edge < static_cast<int>(table[current].size())
                         ? table[current][edge]
                         : mesh.get_adjacent_face(current, edge);
    // At the patch border the walk stops, and the returned length covers only the part up to
    // there.
    if (next < 0 || local_face(next) < 0 || mesh.face_size(next) != 3) {
      Message::assert_condition(min_t >= 0.98, "min_t >= 0.98", __FILE__, __LINE__);
      Message::assert_condition(min_t >= 0.99, "min_t >= 0.99", __FILE__, __LINE__);
      return length;
    }
    current = next;
  }
  return length;
}

int clip_segment_in_triangle_2d(const GePoint2<double>& S, const GePoint2<double>& T, double min_t,
                                const GePoint2<double>& c0, const GePoint2<double>& c1, const GePoint2<double>& c2,
                                double& t, double& u, double& v) {
  const GePoint2<double> c[3] = {c0, c1, c2};
  const GePoint2<double> d = T - S;
  int exit_edge = -1;
  double crossing = 0.0;
  for (int e = 0; e < 3; ++e) {
    const GePoint2<double> side = c[(e + 1) % 3] - c[e];
    const double denom = side.cross(d);
    // A negative cross product means the segment heads out over this side, given counter-clockwise
    // corners. Sides it runs along or enters through cannot be exits.
    if (!(denom < 0.0)) continue;
    // For corners (0,0), (1,0), (0,1) and S (0.25, 0.25), T (0.25, -0.75), side 0 gives 0.25 / 1,
    // so the segment leaves at (0.25, 0). The smallest such value is the real exit.
    const double param = side.cross(S - c[e]) / -denom;
    if (exit_edge < 0 || param < crossing) {
      exit_edge = e;
      crossing = param;
    }
  }
  GePoint2<double> point = T;
  // With S equal to T no side is crossed, and the target itself is the reached point.
  if (exit_edge < 0) {
    t = 1.0;
  } else {
    // Never going below min_t keeps the caller's walk from moving backwards when rounding puts a
    // crossing behind the point already reached.
    t = min_t > crossing ? min_t : std::min(1.0, crossing);
    point = S * (1.0 - t) + T * t;
  }
  barycentric_2d(c0, c1, c2, point, u, v);
  return exit_edge;
}

}  // namespace Nomo
