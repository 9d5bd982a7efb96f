// Read-only queries of MeshTopology: closest points and vertices (through
// the face tree when built), adjacency, edges, attributes, measurements,
// and the per-vertex normals and face tree it builds for itself.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Geometry/geom_utils.h"
#include "Math/numeric_utils.h"
#include "Programming/message.h"
#include "mesh_topology.h"

namespace Nomo {

namespace {

// The largest finite float, held as a double so that its square, about 1.16e77, still fits when
// find_closest_point squares the limit.
constexpr double kLargestFloat = 3.4028234663852886e38;

}  // namespace

// Tests the face's triangles against the best squared distance so far and replaces the whole state
// only for a strictly nearer one, so on a tie the earlier hit stays. A triangulation with fewer
// than n - 2 triangles is ignored and the face is cut as a fan from corner 0: in a quad, t = 1
// gives corners 0, 2, 3.
void MeshTopology::closest_point_in_face(const GePoint3<float>& p, int face,
                                         const std::vector<std::array<int, 3>>& triangulation,
                                         ClosestPointState& state) const {
  const std::vector<int>& F = _faces[face];
  const int n = static_cast<int>(F.size());
  const bool given = static_cast<int>(triangulation.size()) >= n - 2;
  for (int t = 0; t + 2 < n; ++t) {
    int c0 = 0, c1 = t + 1, c2 = t + 2;
    if (given) {
      c0 = triangulation[t][0];
      c1 = triangulation[t][1];
      c2 = triangulation[t][2];
    }
    const GePoint3<float>& A = _vertices[F[c0]].position;
    const GePoint3<float>& B = _vertices[F[c1]].position;
    const GePoint3<float>& C = _vertices[F[c2]].position;
    // Squared distance from p to the triangle's bounding box, which is never more than the
    // distance to the triangle itself. With p.x = 5 and corners spanning 1 to 3 in x, that axis
    // adds 2 * 2 = 4. A bound that is not below the best saves the exact test.
    float gap2 = 0.0f;
    for (int k = 0; k < 3; ++k) {
      const float lo = std::min({A[k], B[k], C[k]});
      const float hi = std::max({A[k], B[k], C[k]});
      const float g = p[k] < lo ? lo - p[k] : (p[k] > hi ? p[k] - hi : 0.0f);
      gap2 += g * g;
    }
    if (!(double(gap2) < state.best)) continue;
    GePoint3<float> q;
    const double d = GeomUtils::closest_point_on_triangle(p, A, B, C, q);
    if (d < state.best) {
      state.best = d;
      state.normal = GeomUtils::triangle_normal(A, B, C);
      state.face = face;
      state.sub_index = t;
      state.point = q;
    }
  }
}

// Returns the distance, or -1 when nothing lies strictly nearer than maximum_distance; then face
// and sub_index are -1 and closest_point, normal and uv keep the caller's values. A zero,
// negative, NaN or oversized limit means no limit.
double MeshTopology::find_closest_point(const GePoint3<float>& p, double maximum_distance, int& face, int& sub_index,
                                        GePoint3<float>& closest_point, GeVector3<float>& normal, float uv[2],
                                        const FaceTriangulations& triangulations) const {
  face = -1;
  sub_index = -1;
  if (maximum_distance <= 0.0 || maximum_distance > kLargestFloat || std::isnan(maximum_distance))
    maximum_distance = kLargestFloat;
  const double limit = maximum_distance * maximum_distance;
  ClosestPointState state;
  state.best = limit;
  static const std::vector<std::array<int, 3>> kNoTriangulation;
  auto triangulation_of = [&](int f) -> const std::vector<std::array<int, 3>>& {
    return triangulations.empty() || f >= static_cast<int>(triangulations.size()) ? kNoTriangulation : triangulations[f];
  };
  if (_bvh && !bvh_stale()) {
    const float q[3] = {p.x, p.y, p.z};
    _bvh->closest_item_search(q, state.best, [&](int f, double& best) {
      // The search hands in its own bound. Copying it into the state before the face test and back
      // afterwards keeps both on the same value, so a nearer hit reaches the search at once.
      state.best = best;
      closest_point_in_face(p, f, triangulation_of(f), state);
      best = state.best;
    });
  } else {
    for (int f = 0; f < num_faces(); ++f) closest_point_in_face(p, f, triangulation_of(f), state);
  }
  if (!(state.best < limit) || state.face < 0) return -1.0;
  face = state.face;
  sub_index = state.sub_index;
  closest_point = state.point;
  normal = state.normal;
  const std::vector<int>& F = _faces[face];
  const auto& tri = triangulation_of(face);
  // The corners must be chosen by the same rule as in closest_point_in_face, because sub_index
  // numbers a triangle of that particular triangulation and uv is relative to its corners.
  int c0 = 0, c1 = sub_index + 1, c2 = sub_index + 2;
  if (static_cast<int>(tri.size()) >= static_cast<int>(F.size()) - 2) {
    c0 = tri[sub_index][0];
    c1 = tri[sub_index][1];
    c2 = tri[sub_index][2];
  }
  double u, v;
  GeomUtils::barycentric_coordinates(_vertices[F[c0]].position, _vertices[F[c1]].position, _vertices[F[c2]].position,
                                     closest_point, u, v);
  uv[0] = static_cast<float>(u);
  uv[1] = static_cast<float>(v);
  return std::sqrt(state.best);
}

void MeshTopology::closest_vertex_in_face(const GePoint3<float>& p, int face, double& best, int& vertex) const {
  for (int v : _faces[face]) {
    const GeVector3<float> d = _vertices[v].position - p;
    const double d2 = static_cast<double>(d.length_squared());
    if (d2 < best) {
      best = d2;
      vertex = v;
    }
  }
}

int MeshTopology::find_closest_vertex(const GePoint3<float>& p) const {
  int closest_vertex = -1;
  if (_bvh && !bvh_stale()) {
    double best = std::numeric_limits<double>::infinity();
    const float q[3] = {p.x, p.y, p.z};
    // A face's box encloses its corners, so the distance to the box bounds the vertex distance
    // from below and the surface tree can serve this search too.
    _bvh->closest_item_search(q, best, [&](int f, double& b) { closest_vertex_in_face(p, f, b, closest_vertex); });
  } else {
    double best = 1e30;
    for (int v = 0; v < num_vertices(); ++v) {
      const GeVector3<float> d = _vertices[v].position - p;
      const double d2 = static_cast<double>(d.length_squared());
      if (d2 < best) {
        best = d2;
        closest_vertex = v;
      }
    }
  }
  NOMO_ASSERT(num_vertices() == 0 || closest_vertex >= 0);
  return closest_vertex;
}

// A tree that exists and is current is kept, and leaf_size then has no effect. Otherwise one box
// per face is computed and a new tree replaces the old one.
int MeshTopology::build_bvh(int leaf_size) {
  if (!_bvh || bvh_stale()) {
    _bvh_stale.value.store(false, std::memory_order_relaxed);
    const int nf = num_faces();
    std::vector<float> lo(static_cast<std::size_t>(nf) * 3), hi(static_cast<std::size_t>(nf) * 3);
#pragma omp parallel for schedule(static)
    // An iteration writes only its own face's three floats in lo and hi, so no locks are needed.
    // Tree item f must be face f, as the search callbacks use it that way; a deleted face
    // therefore keeps a slot.
    for (int f = 0; f < nf; ++f) {
      float* l = &lo[static_cast<std::size_t>(f) * 3];
      float* h = &hi[static_cast<std::size_t>(f) * 3];
      const std::vector<int>& F = _faces[f];
      if (F.empty()) {
        // A deleted face: a far-away box that no query can reach before the real faces.
        for (int k = 0; k < 3; ++k) l[k] = h[k] = 3.0e38f;
        continue;
      }
      for (int k = 0; k < 3; ++k) l[k] = h[k] = _vertices[F[0]].position[k];
      for (int v : F)
        for (int k = 0; k < 3; ++k) {
          l[k] = std::min(l[k], _vertices[v].position[k]);
          h[k] = std::max(h[k], _vertices[v].position[k]);
        }
    }
    _bvh = std::make_unique<BVH>(nf, lo.data(), hi.data(), leaf_size);
  }
  return _bvh->num_nodes();
}

// Finds the face across the edge from corner i to the next corner, using a's ring, which must be
// current. Entry k's face lies between the vertices of entries k and k + 1, so the face beyond the
// edge a-b is the one in the entry before. With faces (0,1,2) and (0,2,3), the ring at 0 is 1, 2,
// 3, and edge 0-2 of the second face leads back to the first. A border edge gives -1.
int MeshTopology::get_adjacent_face(int f, int i) const {
  const std::vector<int>& F = _faces[f];
  const int s = static_cast<int>(F.size());
  const int a = F[i];
  const int b = F[NumericUtils::next_wrap(i, s)];
  if (a == b) return -1;
  const auto& ring = _vertices[a].neighbours;
  for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
    if (ring[k].vertex == b && ring[k].face == f) {
      const int before = ring_prev(a, k);
      return before < 0 ? -1 : ring[before].face;
    }
  }
  return -1;
}

// Pairs are stored smaller index first, so an edge that one face runs from 7 to 3 and its
// neighbour from 3 to 7 enters the set once, as (3, 7).
std::set<std::pair<int, int>> MeshTopology::get_edges() const {
  std::set<std::pair<int, int>> edges;
  for (const auto& F : _faces) {
    const int s = static_cast<int>(F.size());
    for (int i = 0; i < s; ++i) {
      const int a = F[i], b = F[NumericUtils::next_wrap(i, s)];
      edges.insert({std::min(a, b), std::max(a, b)});
    }
  }
  return edges;
}

// Uses the first ring entry, so the rings must be current. order_ring writes open fans first, so
// at a border vertex this is the first face of an open fan.
int MeshTopology::get_vertex_face(int v, int& corner) const {
  corner = -1;
  const auto& ring = _vertices[v].neighbours;
  if (ring.empty() || ring[0].face < 0) return -1;
  const int f = ring[0].face;
  corner = find_face_corner(f, v);
  return f;
}

int MeshTopology::find_face_corner(int face, int vertex) const {
  const std::vector<int>& F = _faces[face];
  for (int i = 0; i < static_cast<int>(F.size()); ++i)
    if (F[i] == vertex) return i;
  NOMO_ASSERT(false);
  return -1;
}

// The list grows but never shrinks, so the returned count is what bounds the valid entries: a list
// of 5 reused for a triangle returns 3 and keeps two old values at the end.
int MeshTopology::get_face_vertices(int face, std::vector<int>& list) const {
  const std::vector<int>& F = _faces[face];
  if (list.size() < F.size()) list.resize(F.size());
  std::copy(F.begin(), F.end(), list.begin());
  return static_cast<int>(F.size());
}

// Edge i joins corner i to the one after it, in either direction, with the last wrapping to corner
// 0: in face (4, 9, 6) the edge 4-6 has index 2.
int MeshTopology::face_edge_index(int f, int a, int b) const {
  const std::vector<int>& F = _faces[f];
  const int s = static_cast<int>(F.size());
  for (int i = 0; i < s; ++i) {
    const int x = F[i], y = F[(i + 1) % s];
    if ((x == a && y == b) || (x == b && y == a)) return i;
  }
  NOMO_ASSERT(false);
  return -1;
}

// Returns how many faces at v have the edge v-w, which may exceed capacity; only the first
// capacity faces are written. A border edge gives 1 and an ordinary interior edge 2. Tracking the
// start of the current fan lets a loop end find its successor without walking back as ring_next
// does.
int MeshTopology::get_edge_faces(int v, int w, int* out, int capacity) const {
  const auto& ring = _vertices[v].neighbours;
  const int n = static_cast<int>(ring.size());
  int count = 0;
  int first = 0;
  for (int i = 0; i < n; ++i) {
    if (ring[i].kind != FAN_OPEN_END) {
      const int next = ring[i].kind == FAN_LOOP_END ? first : i + 1;
      const bool touches = ring[i].vertex == w || (next < n && ring[next].vertex == w);
      if (touches && ring[i].face >= 0) {
        if (count < capacity) out[count] = ring[i].face;
        ++count;
      }
    }
    if (ring[i].kind != FAN_CONTINUES) first = i + 1;
  }
  return count;
}

// Averages over face corners, not over distinct edges, so an edge shared by two faces weighs
// twice. Two triangles with a common edge give 6 lengths for 5 edges.
double MeshTopology::average_edge_length() const {
  double sum = 0.0;
  long long corners = 0;
  for (const auto& F : _faces) {
    const int s = static_cast<int>(F.size());
    for (int i = 0; i < s; ++i) {
      // In double: squared lengths of a model in a tiny or huge unit are not
      // normal floats.
      const GePoint3<float>& a = _vertices[F[i]].position;
      const GePoint3<float>& b = _vertices[F[NumericUtils::next_wrap(i, s)]].position;
      sum += GeVector3<double>(double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z).length();
    }
    corners += s;
  }
  return corners == 0 ? 0.0 : sum / static_cast<double>(corners);
}

double MeshTopology::total_area() const {
  double area = 0.0;
  std::vector<GePoint3<float>> points;
  for (const auto& F : _faces) {
    if (F.empty()) continue;
    points.clear();
    for (int v : F) points.push_back(_vertices[v].position);
    area += GeomUtils::polygon_area(static_cast<int>(points.size()), points.data());
  }
  return area;
}

// Covers vertices that no face uses as well. Without vertices both arguments are left untouched.
void MeshTopology::get_bounding_box(GePoint3<float>& minimum, GePoint3<float>& maximum) const {
  if (_vertices.empty()) return;
  minimum = maximum = _vertices[0].position;
  for (const Vertex& v : _vertices)
    for (int k = 0; k < 3; ++k) {
      minimum[k] = std::min(minimum[k], v.position[k]);
      maximum[k] = std::max(maximum[k], v.position[k]);
    }
}

// Replaces the normals with one per vertex and makes the normal indices a copy of the faces, so a
// corner's normal index equals its vertex index.
void MeshTopology::compute_vertex_normals() {
  const int nv = num_vertices();
  const int nf = num_faces();
  _normals.assign(static_cast<std::size_t>(nv), GeVector3<float>(0, 0, 0));
  _normal_indices.resize(static_cast<std::size_t>(nf));
  for (int f = 0; f < nf; ++f) _normal_indices[f] = _faces[f];

  // Each corner's contribution, then per vertex the sum in face order: the
  // result does not depend on the thread count and needs no locks.
  std::vector<std::size_t> corner_offset(static_cast<std::size_t>(nf) + 1, 0);
  for (int f = 0; f < nf; ++f) corner_offset[f + 1] = corner_offset[f] + _faces[f].size();
  std::vector<GeVector3<float>> contribution(corner_offset[nf]);
  std::vector<unsigned char> valid(corner_offset[nf], 0);
#pragma omp parallel for schedule(static)
  for (int f = 0; f < nf; ++f) {
    const std::vector<int>& F = _faces[f];
    const int s = static_cast<int>(F.size());
    for (int i = 0; i < s; ++i) {
      const GePoint3<float>& c = _vertices[F[i]].position;
      const GePoint3<float>& nx = _vertices[F[NumericUtils::next_wrap(i, s)]].position;
      const GePoint3<float>& pv = _vertices[F[NumericUtils::prev_wrap(i, s)]].position;
      const GeVector3<double> a(double(nx.x) - c.x, double(nx.y) - c.y, double(nx.z) - c.z);
      const GeVector3<double> b(double(pv.x) - c.x, double(pv.y) - c.y, double(pv.z) - c.z);
      const GeVector3<double> cr = a.cross(b);
      const double t = cr.length();
      // The cross product has length t = |a||b|sin, and h is the square of |a||b|, so cr * t / h
      // is the unit normal times the squared sine of the corner angle, whatever the edge lengths.
      // Edges 2 and 3 at a right angle give 6 * 6 / 36 = 1; at 30 degrees the weight is 0.25.
      // Corners with no area fail the test below and stay invalid.
      const double h = a.length_squared() * b.length_squared();
      if (t > h * 1e-30) {
        contribution[corner_offset[f] + i] = GeVector3<float>(
            static_cast<float>(cr.x * t / h), static_cast<float>(cr.y * t / h), static_cast<float>(cr.z * t / h));
        valid[corner_offset[f] + i] = 1;
      }
    }
  }
  // Counts go one place to the right, so that the running sum turns them into start positions: 3,
  // 0 and 2 corners become 0, 3, 3, 5.
  std::vector<int> vertex_offset(static_cast<std::size_t>(nv) + 1, 0);
  for (const auto& F : _faces)
    for (int v : F) ++vertex_offset[v + 1];
  for (int v = 0; v < nv; ++v) vertex_offset[v + 1] += vertex_offset[v];
  std::vector<std::size_t> corners_of(static_cast<std::size_t>(vertex_offset[nv]));
  {
    std::vector<int> fill(vertex_offset.begin(), vertex_offset.end() - 1);
    for (int f = 0; f < nf; ++f)
      for (std::size_t i = 0; i < _faces[f].size(); ++i) corners_of[fill[_faces[f][i]]++] = corner_offset[f] + i;
  }
#pragma omp parallel for schedule(static)
  for (int v = 0; v < nv; ++v) {
    GeVector3<float> n(0, 0, 0);
    for (int k = vertex_offset[v]; k < vertex_offset[v + 1]; ++k)
      if (valid[corners_of[k]]) n += contribution[corners_of[k]];
    n.normalize();
    // A normalised sum has length 1, so this catches what is still near zero, such as
    // contributions that cancel out, and puts +z there.
    if (n.length_squared() < 1e-4f) n = GeVector3<float>(0, 0, 1);
    _normals[v] = n;
  }
}

}  // namespace Nomo
