/*
 * Builds, blends and queries surface positions stored as indices and weights instead of
 * coordinates. Points are snapped to the simplest kind, corner before side before interior, and
 * edges go through make_edge so that indices compare directly. Blending keeps the result on a
 * vertex or edge that both inputs share; otherwise both are converted to barycentric weights in
 * one triangle and blended there. Several mesh queries walk the neighbour rings, which must
 * therefore match the faces. Many failed checks assert and then return a fallback such as an
 * invalid position, -1 or zeros, so callers have to test results.
 */
#include "triangle_interpolant.h"

#include <algorithm>
#include <cmath>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"
#include "mesh_topology.h"

namespace Nomo {

namespace {

using TI = TriangleInterpolant;

// This form gives exactly a at t = 0 and exactly b at t = 1 for finite inputs, which a + t * (b -
// a) can miss through rounding.
double blend(double a, double b, double t) { return (1.0 - t) * a + t * b; }

bool has_corner(const std::array<int, 3>& c, int v) { return c[0] == v || c[1] == v || c[2] == v; }

// Corner coordinates of vertex w in (c0, c1, c2); false when not a corner.
bool corner_barycentric(const std::array<int, 3>& c, int w, double& u, double& v) {
  // The slot fixes the weights: u belongs to c[1], v to c[2], and c[0] keeps the rest, 1 - u - v.
  // When w is no corner, u and v stay untouched and the caller must set them.
  if (w == c[0]) {
    u = 0.0, v = 0.0;
  } else if (w == c[1]) {
    u = 1.0, v = 0.0;
  } else if (w == c[2]) {
    u = 0.0, v = 1.0;
  } else {
    return false;
  }
  return true;
}

// a and b both converted in triangle `tri` and blended.
TI blend_in(int tri, const std::array<int, 3>& c, const TI& a, const TI& b, double t) {
  // The result is a triangle position even when the blend lands on a side. With corners (4, 7, 9),
  // vertex 4 gives (0, 0) and edge (7, 9) at 0.5 gives (0.5, 0.5), so t = 0.5 yields (0.25, 0.25).
  // Both inputs must lie on `tri`, since their weights are only comparable there.
  double ua = 0, va = 0, ub = 0, vb = 0;
  a.get_barycentric(tri, c[0], c[1], c[2], ua, va);
  b.get_barycentric(tri, c[0], c[1], c[2], ub, vb);
  return TI(tri, blend(ua, ub, t), blend(va, vb, t));
}

// Entries k and its successor of v's ring (ring navigation, no wrap of an
// open fan) hold x and y in either order: returns k, else -1.
int consecutive_ring_entries(const MeshTopology& mesh, int v, int x, int y) {
  // A ring entry carries the face between itself and its successor. Returning k therefore lets
  // common_face read that face straight from the ring.
  const auto& ring = mesh.vertex_neighbours(v);
  for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
    // The end of an open fan has no successor, so no face follows it and it can't start a matching
    // pair.
    if (ring[k].kind == MeshTopology::FAN_OPEN_END) continue;
    const int j = mesh.ring_next(v, k);
    if (j < 0) continue;
    // Both orders are accepted because edge ends are sorted by index while the ring is sorted by
    // rotation.
    const int p = ring[k].vertex, q = ring[j].vertex;
    if ((p == x && q == y) || (p == y && q == x)) return k;
  }
  return -1;
}

bool valid_vertex(const MeshTopology& mesh, int v) { return v >= 0 && v < mesh.num_vertices(); }

}  // namespace

// Edges are stored with the smaller index first, and the fraction is mirrored when the ends swap:
// make_edge(7, 3, 0.25) becomes edge (3, 7) at 0.75. Equal ends are not collapsed to a vertex, so
// a and b should differ.
TI TriangleInterpolant::make_edge(int a, int b, double x) {
  return a < b ? from_fields(a, b, x, -1.0) : from_fields(b, a, 1.0 - x, -1.0);
}

TI TriangleInterpolant::from_barycentric(int face, const int corners[3], double u, double v, double tol) {
  // The tolerance here is in barycentric units, so the distance it covers in space grows with the
  // triangle.
  auto near = [tol](double x) { return std::abs(x) <= tol; };
  // Corners come before sides because a corner also passes the tests of its two sides and would
  // otherwise become an edge position with a fraction near 0 or 1.
  if (near(u) && near(v)) return vertex_position(corners[0]);
  if (near(u - 1.0) && near(v)) return vertex_position(corners[1]);
  if (near(u)) return near(v - 1.0) ? vertex_position(corners[2]) : make_edge(corners[0], corners[2], v);
  if (near(v)) return make_edge(corners[0], corners[1], u);
  // On the side opposite corners[0], u + v is 1 and v is the weight of corners[2], which makes v
  // the fraction from corners[1].
  if (near(u + v - 1.0)) return make_edge(corners[1], corners[2], v);
  return TI(face, u, v);
}

TI TriangleInterpolant::from_point(int a, int b, int c, const GePoint3<float>& A, const GePoint3<float>& B,
                                   const GePoint3<float>& C, int f, double u, double v, const GePoint3<float>& P,
                                   double tol) {
  // Distances stay squared and are compared with tol * tol. On a tie the earlier corner wins, a
  // before b before c.
  const double dA = (P - A).length_squared(), dB = (P - B).length_squared(), dC = (P - C).length_squared();
  const double m = std::min({dA, dB, dC});
  if (m <= tol * tol) {
    if (dA == m) return vertex_position(a);
    if (dB == m) return vertex_position(b);
    const double distance_2 = dC, min_vertex_distance = m;
    NOMO_ASSERT(distance_2 == min_vertex_distance);
    return vertex_position(c);
  }
  const float L = std::max({std::sqrt((A - B).length_squared()), std::sqrt((B - C).length_squared()),
                            std::sqrt((C - A).length_squared())});
  GePoint3<float> q;
  // q is overwritten by each call and not read; only the returned squared distances count.
  const double eAB = GeomUtils::closest_point_on_segment(P, A, B, q);
  const double eBC = GeomUtils::closest_point_on_segment(P, B, C, q);
  const double eCA = GeomUtils::closest_point_on_segment(P, C, A, q);
  const double e = std::min({eAB, eBC, eCA});
  // The side tolerance scales with the longest side once that exceeds 1, while the corner
  // tolerance above does not. With tol = 0.001, L = 50 gives 0.05, but L = 0.2 keeps 0.001.
  const double side_tol = tol * std::max(1.0, double(L));
  if (e <= side_tol * side_tol) {
    // The fraction is taken from the given u and v. Near AB, v is close to 0 and u runs from a to
    // b; near BC, v runs from b to c. The third side is built from a to c, not c to a, because v
    // grows towards c.
    if (eAB == e) return make_edge(a, b, u);
    if (eBC == e) return make_edge(b, c, v);
    if (eCA == e) return make_edge(a, c, v);
    NOMO_ASSERT(false);
    return invalid();
  }
  return TI(f, u, v);
}

TI TriangleInterpolant::snap_to_surface(const MeshTopology& mesh, const GePoint3<float>& p, double tolerance) {
  int f, k;
  GePoint3<float> closest;
  GeVector3<float> normal;
  float uv[2];
  // A negative result means that no closest point was found, and the outputs are then not read.
  if (mesh.find_closest_point(p, 1.0e30, f, k, closest, normal, uv) < 0.0) return invalid();
  const std::vector<int>& F = mesh.face(f);
  // The hit lies in triangle k of the fan around F[0], so k = 1 selects F[0], F[2] and F[3].
  const int a = F[0], b = F[k + 1], c = F[k + 2];
  // The original p is passed, not `closest`, so its height above the surface counts towards the
  // snapping distances.
  return from_point(a, b, c, mesh.vertex(a), mesh.vertex(b), mesh.vertex(c), f, uv[0], uv[1], p, tolerance);
}

bool TriangleInterpolant::is_valid() const {
  switch (type()) {
    case TRIANGLE:
      // Only the sum has slack for rounding, 0.0003 above 1; a slightly negative weight already
      // fails. Edge fractions below have no slack at either end.
      return _value0 >= 0.0 && _value1 >= 0.0 && _value0 + _value1 <= 1.0003;
    case EDGE:
      return _value0 >= 0.0 && _value0 <= 1.0;
    case VERTEX:
      return true;
    default:
      return false;
  }
}

int TriangleInterpolant::get_vertices(const MeshTopology& mesh, int out[3]) const {
  switch (type()) {
    case TRIANGLE: {
      if (_index0 >= mesh.num_faces() || mesh.face_size(_index0) < 3) {
        NOMO_ASSERT(false);
        return 0;
      }
      for (int i = 0; i < 3; ++i) out[i] = mesh.face_vertex_index(_index0, i);
      return 3;
    }
    case EDGE:
      out[0] = _index0;
      out[1] = _index1;
      return 2;
    case VERTEX:
      out[0] = _index1;
      return 1;
    default:
      NOMO_ASSERT(false);
      return 0;
  }
}

bool TriangleInterpolant::operator==(const TI& b) const {
  // The kind follows from the signs of the indices, so equal indices also mean equal kinds and one
  // switch serves both operands.
  if (_index0 != b._index0 || _index1 != b._index1) return false;
  switch (type()) {
    case VERTEX:
      return true;
    case EDGE:
      // Fractions are compared exactly and different kinds never match: vertex 3 and edge (3, 7)
      // at 0 are the same point but compare unequal.
      return _value0 == b._value0;
    case TRIANGLE:
      return _value0 == b._value0 && _value1 == b._value1;
    default:
      // Two invalid positions end up here, so they assert and count as unequal.
      NOMO_ASSERT(false);
      return false;
  }
}

double TriangleInterpolant::get_edge_alpha(int a, int b) const {
  // The fraction is mirrored when the query runs against the stored order: edge (3, 7) at 0.25
  // asked as 7 to 3 gives 0.75. The fallback 0.0 is also a proper answer for a position at a, so
  // the return value alone does not reveal a failure.
  if (is_vertex()) {
    if (_index1 == a) return 0.0;
    if (_index1 == b) return 1.0;
  } else if (is_edge()) {
    if (_index0 == a && _index1 == b) return _value0;
    if (_index0 == b && _index1 == a) return 1.0 - _value0;
  }
  NOMO_ASSERT(false);
  return 0.0;
}

void edge_point_barycentric(int c0, int c1, int c2, int v0, int v1, double alpha, double& u, double& v) {
  auto corner = [&](int x) { return x == c0 ? 0 : (x == c1 ? 1 : (x == c2 ? 2 : -1)); };
  const int i0 = corner(v0), i1 = corner(v1);
  // Both ends must be corners and must differ, otherwise the pair names no side of this triangle.
  if (i0 < 0 || i1 < 0 || i0 == i1) {
    NOMO_ASSERT(false);
    return;
  }
  double w[3] = {0.0, 0.0, 0.0};
  // Weights are gathered by corner slot, and the one for c0 is dropped because it is implied by 1
  // - u - v. For corners (4, 7, 9), edge 7 to 9 at 0.25 gives w = (0, 0.75, 0.25), hence u = 0.75
  // and v = 0.25.
  w[i0] += 1.0 - alpha;
  w[i1] += alpha;
  u = w[1];
  v = w[2];
}

void TriangleInterpolant::get_barycentric(int triangle, int c0, int c1, int c2, double& u, double& v) const {
  switch (type()) {
    case TRIANGLE:
      // A face mismatch is only asserted; the stored weights are returned either way and would
      // then refer to another triangle's corners.
      NOMO_ASSERT(face() == triangle);
      u = _value0;
      v = _value1;
      return;
    case EDGE:
      // Zeroed first because edge_point_barycentric leaves u and v alone when the edge is not a
      // side of this triangle.
      u = v = 0.0;
      edge_point_barycentric(c0, c1, c2, _index0, _index1, _value0, u, v);
      return;
    case VERTEX:
      if (!corner_barycentric({c0, c1, c2}, _index1, u, v)) {
        NOMO_ASSERT(false);
        u = v = 0.0;
      }
      return;
    default:
      NOMO_ASSERT(false);
      u = v = 0.0;
  }
}

int find_triangle_with_vertices(const TriangleList& list, int a, int b, int c) {
  // The order of a, b and c does not matter, and the lowest matching list index wins.
  for (int t = 0; t < static_cast<int>(list.size()); ++t)
    if (has_corner(list[t], a) && has_corner(list[t], b) && has_corner(list[t], c)) return t;
  NOMO_ASSERT(false);
  return -1;
}

int TriangleInterpolant::find_containing_triangle(const TriangleList& list) const {
  switch (type()) {
    case TRIANGLE:
      // The index is returned without a range check, unlike the two searches below, which only
      // yield indices in the list.
      return _index0;
    case EDGE:
      for (int t = 0; t < static_cast<int>(list.size()); ++t)
        if (has_corner(list[t], _index0) && has_corner(list[t], _index1)) return t;
      break;
    case VERTEX:
      for (int t = 0; t < static_cast<int>(list.size()); ++t)
        if (has_corner(list[t], _index1)) return t;
      break;
    default:
      break;
  }
  NOMO_ASSERT(false);
  return -1;
}

TI TriangleInterpolant::interpolate(const TriangleList& list, const TI& b, double t, bool snap) const {
  // With snap, the exact ends return the inputs unchanged and so keep their kind. Without it,
  // going from vertex 3 to vertex 7 at t = 0 gives edge (3, 7) at 0 instead of vertex 3.
  if (snap && t == 0.0) return *this;
  if (snap && t == 1.0) return b;
  // An index outside the list gives null, which the cases below turn into an invalid position.
  auto corners_of = [&](int tri) -> const std::array<int, 3>* {
    return tri >= 0 && tri < static_cast<int>(list.size()) ? &list[tri] : nullptr;
  };
  switch (type()) {
    case TRIANGLE: {
      if (b.is_triangle()) {
        // Two triangle positions can be blended directly only in the same face, since their
        // weights refer to its corners.
        NOMO_ASSERT(b.face() == face());
        return TI(face(), blend(_value0, b._value0, t), blend(_value1, b._value1, t));
      }
      if (!b.is_vertex()) NOMO_ASSERT(b.is_edge());
      const auto* c = corners_of(face());
      if (c == nullptr) break;
      return blend_in(face(), *c, *this, b, t);
    }
    case EDGE: {
      const int v0 = _index0, v1 = _index1;
      // An end of this same edge is just fraction 0 or 1, so the result stays an edge position:
      // edge (3, 7) at 0.25 halfway to vertex 7 gives 0.625, and halfway to vertex 3 gives 0.125.
      if (b.is_vertex() && (b.vertex() == v0 || b.vertex() == v1))
        return make_edge(v0, v1, blend(_value0, b.vertex() == v0 ? 0.0 : 1.0, t));
      if (b.is_edge() && ((b._index0 == v0 && b._index1 == v1) || (b._index0 == v1 && b._index1 == v0)))
        return make_edge(v0, v1, blend(_value0, b._index0 == v0 ? b._value0 : 1.0 - b._value0, t));
      if (b.is_triangle()) {
        const auto* c = corners_of(b.face());
        if (c == nullptr) break;
        NOMO_ASSERT(b.is_triangle());
        const int face_v0 = (*c)[0], face_v1 = (*c)[1], face_v2 = (*c)[2];
        NOMO_ASSERT(GeomUtils::triangle_contains_edge(face_v0, face_v1, face_v2, v0, v1));
        return blend_in(b.face(), *c, *this, b, t);
      }
      int third = -1;
      if (b.is_vertex()) {
        third = b.vertex();
      } else if (b.is_edge()) {
        // Two different edges span a triangle only through one shared vertex. For (3, 7) and (7,
        // 9), has0 is true and has1 false, so the third corner is 9.
        const bool has0 = b._index0 == v0 || b._index0 == v1, has1 = b._index1 == v0 || b._index1 == v1;
        if (has0 == has1) {
          NOMO_ASSERT(false);  // no common vertex
          return invalid();
        }
        third = has0 ? b._index1 : b._index0;
      } else {
        NOMO_ASSERT(false);
        return invalid();
      }
      // The edge and the third vertex identify the triangle in which both positions have weights;
      // without one in the list the result is invalid.
      const int tri = find_triangle_with_vertices(list, v0, v1, third);
      const auto* c = corners_of(tri);
      if (c == nullptr) return invalid();
      return blend_in(tri, *c, *this, b, t);
    }
    case VERTEX: {
      const int w = _index1;
      // Two distinct vertices give an edge directly, without checking that `list` has such an
      // edge.
      if (b.is_vertex()) return b.vertex() == w ? vertex_position(w) : make_edge(w, b.vertex(), t);
      if (b.is_edge()) {
        // A vertex on b's own edge counts as fraction 0 or 1 there. Vertex 7 halfway to edge (3,
        // 7) at 0.2 gives 0.6.
        if (b._index0 == w || b._index1 == w)
          return make_edge(b._index0, b._index1, blend(w == b._index0 ? 0.0 : 1.0, b._value0, t));
        const int tri = find_triangle_with_vertices(list, b._index0, b._index1, w);
        const auto* c = corners_of(tri);
        if (c == nullptr) return invalid();
        return blend_in(tri, *c, *this, b, t);
      }
      NOMO_ASSERT(b.is_triangle());
      const auto* c = corners_of(b.face());
      if (c == nullptr) break;
      return blend_in(b.face(), *c, *this, b, t);
    }
    default:
      NOMO_ASSERT(false);
      return invalid();
  }
  return invalid();
}

TI TriangleInterpolant::interpolate_within_triangle(int triangle_index, const std::array<int, 3>& corners, const TI& b,
                                                     double t, bool snap) const {
  // Follows the same cases as interpolate, but the caller supplies the triangle, so no list is
  // searched. Both positions must lie on `corners`, whose numbering must match their indices.
  if (snap && t == 0.0) return *this;
  if (snap && t == 1.0) return b;
  switch (type()) {
    case TRIANGLE: {
      if (b.is_triangle()) {
        NOMO_ASSERT(b.face() == face());
        return TI(face(), blend(_value0, b._value0, t), blend(_value1, b._value1, t));
      }
      const int f = face();
      NOMO_ASSERT(f == triangle_index);
      if (!b.is_vertex()) NOMO_ASSERT(b.is_edge());
      return blend_in(triangle_index, corners, *this, b, t);
    }
    case EDGE: {
      const int v0 = _index0, v1 = _index1;
      if (b.is_vertex() && (b.vertex() == v0 || b.vertex() == v1))
        return make_edge(v0, v1, blend(_value0, b.vertex() == v0 ? 0.0 : 1.0, t));
      if (b.is_edge() && ((b._index0 == v0 && b._index1 == v1) || (b._index0 == v1 && b._index1 == v0)))
        return make_edge(v0, v1, blend(_value0, b._index0 == v0 ? b._value0 : 1.0 - b._value0, t));
      if (b.is_triangle()) {
        const int f = b.face();
        NOMO_ASSERT(f == triangle_index);
        const int face_v0 = corners[0], face_v1 = corners[1], face_v2 = corners[2];
        NOMO_ASSERT(GeomUtils::triangle_contains_edge(face_v0, face_v1, face_v2, v0, v1));
      }
      // Reached when b is off this edge: a triangle position, another edge or the opposite vertex.
      // Each is converted with the supplied corners.
      return blend_in(triangle_index, corners, *this, b, t);
    }
    case VERTEX: {
      const int w = _index1;
      if (b.is_vertex()) return b.vertex() == w ? vertex_position(w) : make_edge(w, b.vertex(), t);
      if (b.is_edge() && (b._index0 == w || b._index1 == w))
        return make_edge(b._index0, b._index1, blend(w == b._index0 ? 0.0 : 1.0, b._value0, t));
      if (b.is_triangle()) {
        const int f = b.face();
        NOMO_ASSERT(f == triangle_index);
      }
      return blend_in(triangle_index, corners, *this, b, t);
    }
    default:
      NOMO_ASSERT(false);
      return invalid();
  }
}

void TriangleInterpolant::face_coordinates(const MeshTopology& mesh, int f, double& u, double& v) const {
  // Zeros serve both as the fallback and as the weights of corner F[0], which is why a match with
  // F[0] below returns without writing anything.
  u = 0.0;
  v = 0.0;
  switch (type()) {
    case TRIANGLE:
      u = _value0;
      v = _value1;
      return;
    case EDGE: {
      if (f < 0 || f >= mesh.num_faces()) break;
      const std::vector<int>& F = mesh.face(f);
      if (F.size() < 3) break;
      edge_point_barycentric(F[0], F[1], F[2], _index0, _index1, _value0, u, v);
      return;
    }
    case VERTEX: {
      if (f < 0 || f >= mesh.num_faces()) break;
      const std::vector<int>& F = mesh.face(f);
      if (F.size() >= 3) {
        if (F[0] == _index1) return;
        if (F[1] == _index1) {
          u = 1.0;
          return;
        }
        if (F[2] == _index1) {
          v = 1.0;
          return;
        }
      }
      break;
    }
    default:
      break;
  }
  NOMO_ASSERT(false);
}

TriangleInterpolant TriangleInterpolant::to_triangle_position(const MeshTopology& mesh) const {
  int f = -1;
  switch (type()) {
    case TRIANGLE:
      return *this;
    case EDGE:
      // Room for one face is enough, since an edge position can be expressed in whichever adjacent
      // face is reported.
      if (_index1 >= mesh.num_vertices() || mesh.get_edge_faces(_index0, _index1, &f, 1) == 0) f = -1;
      break;
    case VERTEX:
      if (_index1 >= mesh.num_vertices()) break;
      // Entries without a face, as on a boundary, are skipped; the inner break leaves only this
      // loop.
      for (const auto& entry : mesh.vertex_neighbours(_index1))
        if (entry.face >= 0) {
          f = entry.face;
          break;
        }
      break;
    default:
      break;
  }
  if (f < 0) {
    NOMO_ASSERT(false);
    return invalid();
  }
  double u = 0.0, v = 0.0;
  // Going through the chosen face turns the edge fraction or vertex into weights, so the result is
  // a triangle position at the same point.
  face_coordinates(mesh, f, u, v);
  return TriangleInterpolant(f, u, v);
}

GePoint3<float> TriangleInterpolant::get_position(const MeshTopology& mesh) const {
  switch (type()) {
    case TRIANGLE: {
      if (_index0 < mesh.num_faces() && mesh.face_size(_index0) >= 3) {
        const std::vector<int>& F = mesh.face(_index0);
        return GeomUtils::interpolate_in_triangle(mesh.vertex(F[0]), mesh.vertex(F[1]), mesh.vertex(F[2]), _value0,
                                                  _value1);
      }
      break;
    }
    case EDGE:
      if (valid_vertex(mesh, _index0) && valid_vertex(mesh, _index1)) {
        // The weights are computed in double and narrowed only at the end, to match the float
        // coordinates.
        const float w0 = static_cast<float>(1.0 - _value0), w1 = static_cast<float>(_value0);
        const GePoint3<float>& P = mesh.vertex(_index0);
        const GePoint3<float>& Q = mesh.vertex(_index1);
        return {P.x * w0 + Q.x * w1, P.y * w0 + Q.y * w1, P.z * w0 + Q.z * w1};
      }
      break;
    case VERTEX:
      if (valid_vertex(mesh, _index1)) return mesh.vertex(_index1);
      break;
    default:
      break;
  }
  NOMO_ASSERT(false);
  return {0, 0, 0};
}

GePoint3<float> TriangleInterpolant::get_local_position(const std::array<int, 3>& corners,
                                                        const std::vector<GePoint3<float>>& points) const {
  const int np = static_cast<int>(points.size());
  auto in_range = [np](int i) { return i >= 0 && i < np; };
  switch (type()) {
    case TRIANGLE:
      // The triangle case reads the caller's corners and ignores the stored face index, so they
      // must be the corners of that triangle. Edge and vertex positions index `points` directly
      // instead.
      if (in_range(corners[0]) && in_range(corners[1]) && in_range(corners[2]))
        return GeomUtils::interpolate_in_triangle(points[corners[0]], points[corners[1]], points[corners[2]], _value0,
                                                  _value1);
      break;
    case EDGE:
      if (in_range(_index0) && in_range(_index1)) {
        const float w0 = static_cast<float>(1.0 - _value0), w1 = static_cast<float>(_value0);
        const GePoint3<float>& P = points[_index0];
        const GePoint3<float>& Q = points[_index1];
        return {P.x * w0 + Q.x * w1, P.y * w0 + Q.y * w1, P.z * w0 + Q.z * w1};
      }
      break;
    case VERTEX:
      NOMO_ASSERT(vertex() < int(points.size()));
      if (in_range(_index1)) return points[_index1];
      return {0, 0, 0};
    default:
      break;
  }
  NOMO_ASSERT(false);
  return {0, 0, 0};
}

std::vector<int> TriangleInterpolant::get_incident_faces(const MeshTopology& mesh) const {
  std::vector<int> faces;
  switch (type()) {
    case TRIANGLE:
      faces.push_back(_index0);
      break;
    case EDGE: {
      if (!valid_vertex(mesh, _index0)) break;
      const auto& ring = mesh.vertex_neighbours(_index0);
      for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
        if (ring[k].vertex != _index1) continue;
        // The two faces beside the edge are held by entry k and the entry before it, because each
        // entry holds the face that follows it. A boundary edge gives just one.
        if (ring[k].face >= 0) faces.push_back(ring[k].face);
        const int before = mesh.ring_prev(_index0, k);  // none before an open fan's first entry
        if (before >= 0 && ring[before].face >= 0) faces.push_back(ring[before].face);
      }
      break;
    }
    case VERTEX: {
      if (!valid_vertex(mesh, _index1)) break;
      for (const auto& e : mesh.vertex_neighbours(_index1))
        if (e.face >= 0) faces.push_back(e.face);
      break;
    }
    default:
      NOMO_ASSERT(false);
  }
  return faces;
}

bool share_face(const MeshTopology& mesh, const TI& a_in, const TI& b_in) {
  TI p = a_in, q = b_in;
  // After the swap, a vertex comes first if there is one, and an edge precedes a triangle. The
  // switch below then needs only one order of each mixed pair.
  if ((!p.is_vertex() && q.is_vertex()) || (p.is_triangle() && !q.is_triangle())) std::swap(p, q);
  if (q.type() == TI::INVALID) {
    NOMO_ASSERT(false);
    return false;
  }
  auto first3 = [&](int f, int v) {
    if (f < 0 || f >= mesh.num_faces() || mesh.face_size(f) < 3) return false;
    for (int i = 0; i < 3; ++i)
      if (mesh.face_vertex_index(f, i) == v) return true;
    return false;
  };
  switch (p.type()) {
    case TI::VERTEX: {
      const int v = p.vertex();
      if (!valid_vertex(mesh, v)) return false;
      if (q.is_vertex()) {
        if (q.vertex() == v) return true;
        for (const auto& e : mesh.vertex_neighbours(v))
          if (e.vertex == q.vertex()) return true;
        return false;
      }
      if (q.is_edge()) {
        if (v == q.edge_v0() || v == q.edge_v1()) return true;
        // A vertex off the edge shares a face with it only if the edge's ends are neighbours in
        // its ring, with a face between them.
        return consecutive_ring_entries(mesh, v, q.edge_v0(), q.edge_v1()) >= 0;
      }
      return first3(q.face(), v);
    }
    case TI::EDGE: {
      const int a0 = p.edge_v0(), a1 = p.edge_v1();
      if (q.is_edge()) {
        const int c0 = q.edge_v0(), c1 = q.edge_v1();
        const bool in0 = c0 == a0 || c0 == a1, in1 = c1 == a0 || c1 == a1;
        if (in0 && in1) return true;
        if (!in0 && !in1) return false;
        // With one shared vertex, the test reduces to the free end of q against the whole edge p.
        // Edges (2, 5) and (5, 8) check whether 2 and 5 are consecutive around 8.
        const int u = in0 ? c1 : c0;
        return valid_vertex(mesh, u) && consecutive_ring_entries(mesh, u, a0, a1) >= 0;
      }
      return first3(q.face(), a0) && first3(q.face(), a1);
    }
    default:
      Message::assert_condition(p.is_triangle() && q.is_triangle(), "a.is_triangle() && b.is_triangle()", __FILE__,
                                __LINE__);
      return p.index0() == q.index0();
  }
}

int common_face(const MeshTopology& mesh, const TI& a, const TI& b) {
  int v, edge_0, edge_1;
  if (a.is_edge() && b.is_edge()) {
    const int a0 = a.edge_v0(), a1 = a.edge_v1(), c0 = b.edge_v0(), c1 = b.edge_v1();
    // Two edges are reduced to a vertex and an opposite edge: for (2, 5) and (5, 8), t is 8, and
    // the ring of 2 is searched for 5 next to 8.
    const int t = (c0 != a0 && c0 != a1) ? c0 : c1;
    v = a0;
    edge_0 = a1;
    edge_1 = t;
  } else {
    const bool ok = (a.is_vertex() && b.is_edge()) || (a.is_edge() && b.is_vertex());
    Message::assert_condition(ok, "a.is_vertex() && b.is_edge() || a.is_edge() && b.is_vertex()", __FILE__, __LINE__);
    if (!ok) return -1;
    const TI& vp = a.is_vertex() ? a : b;
    const TI& ep = a.is_vertex() ? b : a;
    v = vp.vertex();
    edge_0 = ep.edge_v0();
    edge_1 = ep.edge_v1();
  }
  // The vertex must be off the edge; on it, the faces on both sides could qualify and no single
  // answer would exist.
  NOMO_ASSERT(v != edge_0 && v != edge_1);
  if (!valid_vertex(mesh, v)) return -1;
  const int k = consecutive_ring_entries(mesh, v, edge_0, edge_1);
  if (k < 0) {
    NOMO_ASSERT(false);
    return -1;
  }
  return mesh.vertex_neighbours(v)[k].face;
}

TI project_to_triangle_interpolant(const MeshTopology& mesh, const GePoint3<float>& point) {
  int f, k;
  GePoint3<float> closest;
  GeVector3<float> normal;
  float uv[2];
  if (mesh.find_closest_point(point, 1.0e30, f, k, closest, normal, uv) < 0.0) return TI::invalid();
  // k is not used here, so uv has to refer to the face's first three vertices, as on a triangle
  // mesh. Nothing is snapped, so even a hit on a corner stays a triangle position.
  return TI(f, uv[0], uv[1]);
}

}  // namespace Nomo
