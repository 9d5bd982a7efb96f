// Carrying surface positions forwards (src -> dst) and backwards through
// one TriangulationRemap: positions on vertices, spokes and region sides
// are mapped exactly along edges; inside a region the affine map between
// the matching triangles (quadrilaterals split along one diagonal) is used.
#include <algorithm>
#include <cmath>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"
#include "triangulation_remap.h"

namespace Nomo {

namespace {

using TI = TriangleInterpolant;
using P2d = GePoint2<double>;

// The sign tells on which side of direction a the vector b lies: positive is counter-clockwise.
// For a = (1, 0) and b = (0, 1) it is 1. The region and wedge tests below all rest on this sign.
double cross2(const P2d& a, const P2d& b) { return a.x * b.y - a.y * b.x; }

// a == b, with the index test inline: most compared positions differ there.
bool same(const TI& a, const TI& b) { return a.index0() == b.index0() && a.index1() == b.index1() && a == b; }

// Fraction of corner c along the edge a -> b, when c lies on it.
bool fraction_on_edge(const TI& c, int a, int b, double& w) {
  // w is written only on success. A corner that is a mesh vertex lies on the edge only as one of
  // its ends, so the fraction is exactly 0 or 1.
  if (c.is_vertex()) {
    if (c.vertex() == a) return (w = 0.0), true;
    if (c.vertex() == b) return (w = 1.0), true;
    return false;
  }
  // The same edge may be stored in either direction, and alpha runs from its first vertex. Alpha
  // 0.25 on 5 -> 2 is therefore 0.75 on 2 -> 5. A position inside a triangle falls through to
  // false.
  if (c.is_edge()) {
    if (c.edge_v0() == a && c.edge_v1() == b) return (w = c.edge_alpha()), true;
    if (c.edge_v0() == b && c.edge_v1() == a) return (w = 1.0 - c.edge_alpha()), true;
  }
  return false;
}

// Exact mapping of a position on a corner or a side of a region.
bool map_on_region_boundary(int count, const TI* from, const TI* to, const TI& x, TI& result) {
  // Corners are matched first, so a position on a corner takes the partner corner unchanged and
  // picks up no rounding from the interpolation below.
  for (int i = 0; i < count; ++i)
    if (from[i].type() != TI::INVALID && x.type() != TI::INVALID && same(x, from[i])) {
      result = to[i];
      return true;
    }
  if (!x.is_edge()) return false;
  const int a = x.edge_v0(), b = x.edge_v1();
  const double src_alpha = x.edge_alpha();
  bool on_edge = false;
  for (int i = 0; i < count; ++i) {
    const int j = (i + 1) % count;
    double alpha_0, alpha_1;
    // A side counts only when both of its corners lie on the mesh edge that carries x. The
    // fractions then place corners and x on one common scale.
    if (!fraction_on_edge(from[i], a, b, alpha_0) || !fraction_on_edge(from[j], a, b, alpha_1)) continue;
    on_edge = true;
    // The side may run with or against the edge, so both orders of the two fractions are accepted.
    const bool inside = (alpha_0 <= src_alpha && src_alpha <= alpha_1) || (alpha_1 <= src_alpha && src_alpha <= alpha_0);
    if (!inside) continue;  // another side of the region may hold it
    // A side of zero length has no fraction to interpolate by, and the division below would be by
    // zero. Returning false leaves the position to the caller's affine map.
    if (alpha_0 == alpha_1) return false;
    // With from[i] at 0.2, from[j] at 0.6 and x at 0.3, the result lies (0.3 - 0.2) / (0.6 - 0.2)
    // = 0.25 of the way from to[i] to to[j].
    result = to[i].interpolate(TriangleList(), to[j], (src_alpha - alpha_0) / (alpha_1 - alpha_0), true);
    return true;
  }
  if (on_edge)
    Message::assert_condition(false, "alpha_0 <= src_alpha && src_alpha <= alpha_1 || alpha_1 <= src_alpha && src_alpha <= alpha_0",
                              __FILE__, __LINE__);
  return false;
}

// The triangle of corner indices used for x in a region of `count` corners.
std::array<int, 3> split_triangle(int count, const double (*c)[2], const P2d& x, bool quad_split_flag) {
  if (count == 3) return {0, 1, 2};
  const P2d C0(c[0][0], c[0][1]), C1(c[1][0], c[1][1]), C2(c[2][0], c[2][1]), C3(c[3][0], c[3][1]);
  // The flag selects diagonal 0-2, otherwise 1-3 is used. With corners (0,0), (1,0), (1,1), (0,1)
  // and x = (0.2, 0.8), the cross product is 0.8 - 0.2 = 0.6, so x belongs to triangle 0, 2, 3.
  // The test expects counter-clockwise corners. Points on the diagonal may go to either triangle,
  // because both affine maps agree there.
  if (quad_split_flag) return cross2(C2 - C0, x - C0) > 0 ? std::array<int, 3>{0, 2, 3} : std::array<int, 3>{0, 1, 2};
  return cross2(C3 - C1, x - C1) <= 0 ? std::array<int, 3>{1, 2, 3} : std::array<int, 3>{0, 1, 3};
}

// The triangle is chosen by where x lies on the `from` side, and the same three corner indices are
// then read from `to`. Both corner arrays must therefore list matching corners in the same order.
P2d map_region(int count, const double (*from)[2], const double (*to)[2], const P2d& x, bool quad_split_flag) {
  const auto t = split_triangle(count, from, x, quad_split_flag);
  auto p = [](const double (*c)[2], int i) { return P2d(c[i][0], c[i][1]); };
  return GeomUtils::map_point_between_triangles(p(from, t[0]), p(from, t[1]), p(from, t[2]), p(to, t[0]), p(to, t[1]),
                                                p(to, t[2]), x);
}

}  // namespace

void TriangulationRemap::get_dst_corner_barycentrics(int count, const TI* corners, int t, double (*uv)[2]) const {
  // Two neighbours leave no destination triangle, only edge 0-1. The first coordinate is then the
  // fraction along that edge: the centre at its own alpha, vertex 0 at 0 and vertex 1 at 1.
  // convert_to_dst turns this coordinate back into an edge position.
  if (num_neighbours() == 2) {
    const double fixed[3][2] = {{_center_position.get_edge_alpha(0, 1), 0.0}, {0.0, 0.0}, {1.0, 0.0}};
    for (int i = 0; i < count; ++i) {
      uv[i][0] = fixed[std::min(i, 2)][0];
      uv[i][1] = fixed[std::min(i, 2)][1];
    }
    return;
  }
  const auto c = get_dst_triangle(t);
  for (int i = 0; i < count; ++i) corners[i].get_barycentric(t, c[0], c[1], c[2], uv[i][0], uv[i][1]);
}

void TriangulationRemap::get_src_corner_barycentrics(int count, const TI* corners, int r, double (*uv)[2]) const {
  const auto c = get_src_triangle(r);
  for (int i = 0; i < count; ++i) corners[i].get_barycentric(r, c[0], c[1], c[2], uv[i][0], uv[i][1]);
}

// Segment k of a spoke runs from its crossing k - 1, or from the centre when k is 0, to its
// crossing k, or to the ring vertex after the last crossing. Both ends are given in the
// coordinates of destination triangle t, so k must not exceed the number of crossings.
void TriangulationRemap::get_spoke_segment(int spoke, int k, int t, double start[2], double end[2]) const {
  const int num_edge_points_0 = spoke_size(spoke);
  const int region_index = k;
  NOMO_ASSERT(region_index <= num_edge_points_0);
  const TI a = k == 0 ? _center_position : dst_spoke_point(spoke, k - 1);
  const TI b = dst_spoke_point(spoke, std::min(k, num_edge_points_0));
  const auto c = get_dst_triangle(t);
  start[0] = start[1] = end[0] = end[1] = 0.0;
  a.get_barycentric(t, c[0], c[1], c[2], start[0], start[1]);
  b.get_barycentric(t, c[0], c[1], c[2], end[0], end[1]);
}

TI TriangulationRemap::convert_to_dst(const TI& x) const {
  NOMO_ASSERT(is_valid());
  if (!is_valid()) {
    NOMO_ASSERT(false);
    return TI();
  }
  if (operation_is_add()) {
    const int c = num_neighbours();
    // An insertion appends its vertex as index c, after all existing ones, so old vertex indices
    // stay the same on both sides.
    if (x.is_vertex()) return x;
    if (x.is_edge()) {
      // Edge 0-2 is the one that an edge insertion splits, and the new vertex is 4. With the split
      // at g = 0.4, alpha 0.1 becomes 0.25 on edge 0-4, and alpha 0.7 becomes 0.5 on edge 4-2.
      // Equality is handled apart, so both divisors are non-zero.
      if (_operation == ADD_ON_EDGE && x.edge_v0() == 0 && x.edge_v1() == 2) {
        const double g = _center_position.edge_alpha(), alpha = x.edge_alpha();
        if (alpha < g) return TI::make_edge(0, 4, alpha / g);
        if (alpha > g) return TI::make_edge(4, 2, (alpha - g) / (1.0 - g));
        return TI::vertex_position(4);
      }
      return x;
    }
    if (x == _center_position) return TI::vertex_position(c);
    if (!x.is_triangle()) {
      NOMO_ASSERT(false);
      return TI();
    }
    const int face = x.face();
    NOMO_ASSERT(face < num_src_triangles());
    if (face < 0 || face >= num_src_triangles()) return TI();
    const auto src = get_src_triangle(face);
    double su = 0, sv = 0;
    _center_position.get_barycentric(face, src[0], src[1], src[2], su, sv);
    const double u = x.face_u(), v = x.face_v();
    int k;
    if (_operation == ADD_ON_EDGE) {
      // The line from corner 1 to the inserted point divides the face in two. With that point at
      // (0, 0.5), x = (0.2, 0.1) gives -0.1 + 0.4 = 0.3 and k = 0, while x = (0.2, 0.7) gives -0.3
      // and k = 1.
      k = (su - 1) * v - sv * (u - 1) <= 0 ? 1 : 0;
    } else {
      // A, B and C tell on which side of the rays from the inserted point to corners 0, 1 and 2
      // the position lies. With the inserted point at (0.25, 0.25) and x = (0.5, 0.5), B is 0.25
      // and C is -0.25, so x lies between corners 1 and 2 and k is 1.
      const double A = (0 - su) * (v - sv) - (0 - sv) * (u - su);
      const double B = (1 - su) * (v - sv) - (0 - sv) * (u - su);
      const double C = (0 - su) * (v - sv) - (1 - sv) * (u - su);
      k = B > 0 ? (C > 0 ? 2 : 1) : (A > 0 ? 0 : 2);
    }
    TI S[4], D[4];
    bool flag;
    const int num_vertices = get_src_region(face, k, S, flag);
    const int region_index = k;
    Message::assert_condition(get_dst_region(face, region_index, D, flag) == num_vertices,
                              "get_dst_region(face, region_index, dst_vertices, quad_split_flag) == num_vertices",
                              __FILE__, __LINE__);
    TI result;
    if (map_on_region_boundary(3, S, D, x, result)) return result;
    // An edge insertion makes two destination triangles from each source face, numbered 2 * face
    // and 2 * face + 1. convert_to_src undoes this with t / 2 and t % 2.
    const int t = _operation == ADD_ON_EDGE ? 2 * face + k : k;
    double dst_uv[4][2], src_uv[4][2];
    get_dst_corner_barycentrics(3, D, t, dst_uv);
    get_src_corner_barycentrics(3, S, face, src_uv);
    const P2d m = map_region(3, src_uv, dst_uv, P2d(u, v), false);
    // Rounding in the affine map can carry a coordinate slightly past 0 or 1, so each is clamped
    // to that range.
    return TI(t, std::clamp(m.x, 0.0, 1.0), std::clamp(m.y, 0.0, 1.0));
  }

  const int n = num_neighbours();
  switch (x.type()) {
    case TI::VERTEX:
      // Vertex n is the removed one. It lands where create_deletion projected it, and ring
      // vertices keep their index.
      return x.vertex() == n ? _center_position : x;
    case TI::EDGE: {
      const int v0 = x.edge_v0(), v1 = x.edge_v1();
      NOMO_ASSERT(v0 >= 0 && v1 >= 0);
      if (v0 != n && v1 != n) return x;
      const int neighbour = v0 == n ? v1 : v0;
      NOMO_ASSERT(neighbour >= 0);
      if (neighbour < 0 || neighbour >= n) return TI();
      // s is measured from the removed vertex outwards, as spoke_alpha is. An edge stored from the
      // ring vertex to n with alpha 0.3 therefore gives s = 0.7.
      const double s = v0 == n ? x.edge_alpha() : 1.0 - x.edge_alpha();
      const EdgePoint* E = spoke(neighbour);
      const int size = spoke_size(neighbour);
      int g = 0;
      while (g < size && !(E[g].spoke_alpha > s)) ++g;
      // The crossings cut the spoke into pieces that are straight in the destination. With
      // crossings at 0.3 and 0.6 and s = 0.45, g is 1 and the amount is 0.15 / 0.3 = 0.5. The
      // crossings must increase strictly and stay below 1, or this divisor could be zero.
      const double alpha_a = g == 0 ? 0.0 : E[g - 1].spoke_alpha;
      const double alpha_b = g == size ? 1.0 : E[g].spoke_alpha;
      NOMO_ASSERT(alpha_a != alpha_b);
      const double interp_amount = (s - alpha_a) / (alpha_b - alpha_a);
      NOMO_ASSERT(0.0 <= interp_amount && interp_amount <= 1.0);
      const TI A = g == 0 ? _center_position : dst_spoke_point(neighbour, g - 1);
      const TI B = dst_spoke_point(neighbour, g);
      return A.interpolate(_triangulation, B, interp_amount, true);
    }
    case TI::TRIANGLE: {
      const int r = x.face();
      if (r < 0 || r >= num_src_triangles()) {
        NOMO_ASSERT(false);
        return TI();
      }
      const int r2 = next(r);
      const double u = x.face_u(), v = x.face_v();
      const int p = spoke_size(r), q = spoke_size(r2);
      const EdgePoint *P = spoke(r), *Q = spoke(r2);
      const int K = std::max(p, q);
      int k = K;
      // In the fan triangle u runs along spoke r and v along spoke r2. The line through crossing j
      // of both spokes is u / a + v / b = 1, and the first line that x does not pass gives the
      // region. With a = 0.5 and b = 1, x = (0.2, 0.3) gives -0.15 and region 0. A spoke without a
      // crossing j counts as being at its end, 1.0.
      for (int j = 0; j < K; ++j) {
        const double a = j < p ? P[j].spoke_alpha : 1.0;
        const double b = j < q ? Q[j].spoke_alpha : 1.0;
        if ((u - a) * b + v * a <= 0) {
          k = j;
          break;
        }
      }
      TI S[4], D[4];
      bool quad_split_flag;
      int num_vertices = get_src_region(r, k, S, quad_split_flag);
      const int split_index = k;
      Message::assert_condition(get_dst_region(r, split_index, D, quad_split_flag) == num_vertices,
                                "get_dst_region(n, split_index, dst_vertices, quad_split_flag) == num_vertices",
                                __FILE__, __LINE__);
      if (num_vertices == 0) return TI();
      if (num_vertices == 4) {
        // A quadrilateral with two equal corners is handled as a triangle. Source and destination
        // corners shift together so that their indices still match, and the split flag no longer
        // matters for three corners.
        if (same(S[0], S[1])) {
          S[1] = S[2], S[2] = S[3];
          D[1] = D[2], D[2] = D[3];
          num_vertices = 3;
        } else if (same(S[2], S[3])) {
          num_vertices = 3;
        }
      }
      TI result;
      if (map_on_region_boundary(num_vertices, S, D, x, result)) return result;
      const int t = region(r, k).dst_triangle;
      double dst_uv[4][2], src_uv[4][2];
      get_dst_corner_barycentrics(num_vertices, D, t, dst_uv);
      get_src_corner_barycentrics(num_vertices, S, r, src_uv);
      const P2d m = map_region(num_vertices, src_uv, dst_uv, P2d(u, v), quad_split_flag);
      // Without a destination triangle the mapped first coordinate is a fraction of edge 0-1, and
      // values at or past its ends become the vertices themselves.
      if (n == 2) {
        if (m.x <= 0.0) return TI::vertex_position(0);
        if (m.x >= 1.0) return TI::vertex_position(1);
        return TI::make_edge(0, 1, m.x);
      }
      return TI(t, std::clamp(m.x, 0.0, 1.0), std::clamp(m.y, 0.0, 1.0));
    }
    default:
      NOMO_ASSERT(false);
      return TI();
  }
}

TI TriangulationRemap::convert_to_src(const TI& x) const {
  NOMO_ASSERT(is_valid());
  if (!is_valid()) {
    NOMO_ASSERT(false);
    return TI();
  }
  if (operation_is_add()) {
    const int c = num_neighbours();
    const int n_src_vertices = c;
    switch (x.type()) {
      case TI::VERTEX:
        if (x.vertex() < c) return x;
        Message::assert_condition(x.vertex() == n_src_vertices, "dst.vertex() == n_src_vertices", __FILE__, __LINE__);
        return _center_position;
      case TI::EDGE: {
        const int v0 = x.edge_v0(), v1 = x.edge_v1();
        if (v0 < c && v1 < c) return x;
        const int vertex_index_added = c;
        NOMO_ASSERT(0 <= v0 && v0 < n_src_vertices);
        NOMO_ASSERT(v1 == vertex_index_added);
        if (v0 < 0 || v0 >= c) return TI();
        // The spoke to the new vertex is interpolated in a source face that holds v0. For an edge
        // insertion, vertex 3 uses face 1 and the others use face 0.
        const int s = v0 == 3 && _operation == ADD_ON_EDGE ? 1 : 0;
        return TI::vertex_position(v0).interpolate_within_triangle(s, get_src_triangle(s), _center_position,
                                                                    x.edge_alpha(), true);
      }
      case TI::TRIANGLE: {
        const int t = x.face();
        if (t < 0 || t >= num_dst_triangles()) {
          NOMO_ASSERT(false);
          return TI();
        }
        const int r = _operation == ADD_ON_EDGE ? t / 2 : 0;
        const int k = _operation == ADD_ON_EDGE ? t % 2 : t;
        TI S[4], D[4];
        bool flag;
        const int num_vertices = get_dst_region(r, k, D, flag);
        NOMO_ASSERT(num_vertices == 3);
        const int region_index = k;
        Message::assert_condition(get_src_region(r, region_index, S, flag) == num_vertices,
                                  "get_src_region(n, region_index, src_vertices, quad_split_flag) == num_vertices",
                                  __FILE__, __LINE__);
        TI result;
        if (map_on_region_boundary(3, D, S, x, result)) return result;
        double dst_uv[4][2], src_uv[4][2];
        get_dst_corner_barycentrics(3, D, t, dst_uv);
        get_src_corner_barycentrics(3, S, r, src_uv);
        const P2d m = map_region(3, dst_uv, src_uv, P2d(x.face_u(), x.face_v()), false);
        return TI(r, m.x, m.y);
      }
      default:
        NOMO_ASSERT(false);
        return TI();
    }
  }

  const int n = num_neighbours(), n_neighbours = n;
  const int l = num_src_triangles();
  switch (x.type()) {
    case TI::VERTEX:
      Message::assert_condition(x.vertex() < n_neighbours, "dst.vertex() < n_neighbours", __FILE__, __LINE__);
      return x;
    case TI::EDGE: {
      const int v0 = x.edge_v0(), v1 = x.edge_v1();
      const double alpha = x.edge_alpha();
      // A side between consecutive ring vertices that also bounds a fan triangle is the same edge
      // on both sides. The tests against l leave out a closing side for which the fan has no
      // triangle.
      if ((v1 < l && v0 == next(v1)) || (v0 < l && v1 == next(v0))) return x;
      NOMO_ASSERT(0 <= v0 && v0 < n_neighbours);
      NOMO_ASSERT(0 <= v1 && v1 < n_neighbours);
      if (v0 < 0 || v0 >= n || v1 < 0 || v1 >= n) return TI();
      const TI& c = _center_position;
      double E;
      // When the centre lies on this destination edge, the edge consists of two whole spokes. With
      // E = 0.4, alpha 0.1 becomes 0.25 from v0, and alpha 0.7 becomes (-0.3) / (-0.6) = 0.5 from
      // v1.
      if (c.is_edge() && fraction_on_edge(c, v0, v1, E)) {
        if (alpha < E) return TI::make_edge(v0, n, alpha / E);
        if (alpha > E) return TI::make_edge(v1, n, (alpha - 1.0) / (E - 1.0));
        return TI::vertex_position(n);
      }
      // With the centre on an end of the edge, the whole edge is one spoke, so alpha carries over
      // and the centre's end is named n.
      if (c.is_vertex() && (c.vertex() == v0 || c.vertex() == v1))
        return c.vertex() == v0 ? TI::make_edge(n, v1, alpha) : TI::make_edge(v0, n, alpha);
      // Any other edge is crossed by spokes. The search finds the fan triangle in which two
      // matching spoke points bracket alpha, then interpolates between their source points:
      // brackets 0.2 and 0.6 with alpha 0.3 give 0.25.
      for (int F = 0; F < l; ++F) {
        const int F2 = next(F);
        const int J = std::max(spoke_size(F), spoke_size(F2));
        for (int j = 0; j <= J; ++j) {
          double M, N;
          if (!fraction_on_edge(dst_spoke_point(F, j), v0, v1, M) || !fraction_on_edge(dst_spoke_point(F2, j), v0, v1, N))
            continue;
          if (!((M <= alpha && alpha <= N) || (N <= alpha && alpha <= M))) continue;
          const double alpha_0 = M, alpha_1 = N;
          NOMO_ASSERT(alpha_0 != alpha_1);
          if (M == N) return src_spoke_point(F, j);
          return src_spoke_point(F, j).interpolate_within_triangle(F, get_src_triangle(F), src_spoke_point(F2, j),
                                                                    (alpha - M) / (N - M), true);
        }
      }
      NOMO_ASSERT(false);
      return TI();
    }
    case TI::TRIANGLE: {
      const int t = x.face();
      const P2d xp(x.face_u(), x.face_v());
      const TI& c = _center_position;
      auto prev = [n](int i) { return i == 0 ? n - 1 : i - 1; };
      // A fan triangle holds the position when one of its regions lies in triangle t and the
      // position is between its two spokes. Both side tests accept zero, so a point on a shared
      // spoke goes to the first fan triangle that takes it.
      for (int F = 0; F < l; ++F) {
        const int F2 = next(F);
        int k = -1;
        const int num_regions = region_count(F);
        const RegionInfo* regions_of_F = _region_list.data() + _offsets[_num_spokes + 1 + F];
        for (int j = 0; j < num_regions; ++j)
          if (regions_of_F[j].dst_triangle == t) {
            k = j;
            break;
          }
        if (k < 0) continue;
        const int pF = spoke_size(F), pF2 = spoke_size(F2);
        bool inner;
        // Spoke F has already ended at its ring vertex here, so it does not bound region k and
        // excludes nothing.
        if (k > pF) {
          // With the centre on a ring vertex, the spoke to that vertex has no length and those to
          // its ring neighbours run along the outline. Indices decide instead of the sign test:
          // the fan triangles before and after the vertex are flat and are passed over, and the
          // next one is accepted.
          inner = true;
        } else if (pF == 0 && c.is_vertex() && (F == prev(c.vertex()) || F == c.vertex() || F == next(c.vertex()))) {
          // Spoke F runs along the edge that carries the centre. If the edge's other end is
          // next(F), the fan triangle is flat in the destination and can hold no interior
          // position.
          inner = F == next(c.vertex());
        } else if (pF == 0 && c.is_edge() && (F == c.edge_v0() || F == c.edge_v1())) {
          inner = c.edge_v0() != next(F) && c.edge_v1() != next(F);
        } else {
          double s[2], e[2];
          get_spoke_segment(F, k, t, s, e);
          inner = cross2(P2d(e[0] - s[0], e[1] - s[1]), P2d(xp.x - s[0], xp.y - s[1])) >= 0;
        }
        if (!inner) continue;
        bool outer;
        if (k > pF2) {
          outer = true;
        } else if (pF == 0 && c.is_vertex() &&
                   (F == ((c.vertex() - 2) % n + n) % n || F == prev(c.vertex()) || F == c.vertex())) {
          // The index two before the centre vertex is wrapped to stay non-negative: vertex 1 of 5
          // gives 4. The second spoke of that fan triangle ends at the centre's ring neighbour.
          outer = F == ((c.vertex() - 2) % n + n) % n;
        } else if (pF2 == 0 && c.is_edge() && (F2 == c.edge_v0() || F2 == c.edge_v1())) {
          outer = true;
        } else {
          double s[2], e[2];
          get_spoke_segment(F2, k, t, s, e);
          outer = cross2(P2d(e[0] - s[0], e[1] - s[1]), P2d(xp.x - s[0], xp.y - s[1])) <= 0;
        }
        if (!outer) continue;
        TI S[4], D[4];
        bool quad_split_flag;
        int num_vertices = get_dst_region(F, k, D, quad_split_flag);
        const int split_index = k;
        Message::assert_condition(get_src_region(F, split_index, S, quad_split_flag) == num_vertices,
                                  "get_src_region(n, split_index, src_vertices, quad_split_flag) == num_vertices",
                                  __FILE__, __LINE__);
        if (num_vertices == 0) return TI();
        if (num_vertices == 4) {
          // Here the destination corners are tested, since they are the domain of this map. In the
          // second case corner 3 moves into slot 1 on both sides. That reverses the winding, but
          // the affine map depends only on matching indices.
          if (same(D[0], D[3])) {
            num_vertices = 3;
          } else if (same(D[1], D[2])) {
            D[1] = D[3];
            S[1] = S[3];
            num_vertices = 3;
          }
        }
        TI result;
        if (map_on_region_boundary(num_vertices, D, S, x, result)) return result;
        double dst_uv[4][2], src_uv[4][2];
        get_dst_corner_barycentrics(num_vertices, D, t, dst_uv);
        get_src_corner_barycentrics(num_vertices, S, F, src_uv);
        const P2d m = map_region(num_vertices, dst_uv, src_uv, xp, quad_split_flag);
        return TI(F, m.x, m.y);
      }
      NOMO_ASSERT(false);
      return TI();
    }
    default:
      NOMO_ASSERT(false);
      return TI();
  }
}

}  // namespace Nomo
