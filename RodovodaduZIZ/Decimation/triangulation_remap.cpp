/*
 * Builds, checks and stores the correspondence between the triangles around a vertex before and
 * after that vertex is removed or inserted. For a removal, create_deletion projects the vertex
 * onto the new triangulation, traces a spoke from there to each ring vertex and records the edges
 * it crosses. It then cuts each fan triangle into regions that each lie in one new triangle.
 * Spokes must be complete before regions, whose number follows from the crossings. Both live in
 * flat lists indexed through _offsets. An insertion keeps only its position, and its regions
 * follow from fixed numbering.
 */
#include "triangulation_remap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"

namespace Nomo {

namespace {

using TI = TriangleInterpolant;

bool has_corner(const std::array<int, 3>& t, int v) { return t[0] == v || t[1] == v || t[2] == v; }

// Non-negative for negative a too: mod(-1, 5) is 4. Ring offsets below rely on this.
int mod(int a, int n) { return ((a % n) + n) % n; }

// i in the cyclic range from e up to f (both ends included).
bool in_cyclic_range(int e, int f, int i) { return e < f ? (e <= i && i <= f) : (i >= e || i <= f); }

GePoint3<float> lerp(const GePoint3<float>& a, const GePoint3<float>& b, double s) {
  return {static_cast<float>((1.0 - s) * a.x + s * b.x), static_cast<float>((1.0 - s) * a.y + s * b.y),
          static_cast<float>((1.0 - s) * a.z + s * b.z)};
}

// Corners of region k between spokes r and r2 (p and q points on them) on
// one side of the remap: `centre` is the side's centre vertex position and
// spoke(s, j) its j-th point on spoke s. Returns the corner count (3 or 4).
template <typename SpokePoint>
int region_corners(int r, int r2, int k, int p, int q, const TI& centre, SpokePoint spoke, TI corners[4]) {
  // The lines through equal crossing numbers cut the fan triangle into max(p, q) + 1 regions, of
  // which the first is the triangle at the centre. Index p on spoke r, or q on spoke r2, means the
  // ring vertex at its end.
  if (k == 0) {
    corners[0] = centre;
    corners[1] = spoke(r, 0);
    corners[2] = spoke(r2, 0);
    return 3;
  }
  // Both spokes still reach point k, so the region is the strip between line k - 1 and line k.
  // Corners 0 and 1 are on spoke r, 2 and 3 on spoke r2.
  if (p >= k && q >= k) {
    corners[0] = spoke(r, k - 1);
    corners[1] = spoke(r, k);
    corners[2] = spoke(r2, k);
    corners[3] = spoke(r2, k - 1);
    return 4;
  }
  // Spoke r2 has ended, so the remaining regions are triangles with its ring vertex as common tip.
  // With p = 2 and q = 0, regions 1 and 2 are (r2, point 0, point 1) and (r2, point 1, ring vertex
  // r). The case below mirrors this.
  if (p >= k) {
    corners[0] = TI::vertex_position(r2);
    corners[1] = spoke(r, k - 1);
    corners[2] = spoke(r, k);
    return 3;
  }
  corners[0] = spoke(r2, k - 1);
  corners[1] = TI::vertex_position(r);
  corners[2] = spoke(r2, k);
  return 3;
}

}  // namespace

void closest_segment_parameters(const GePoint3<float>& a0, const GePoint3<float>& a1, const GePoint3<float>& b0,
                                const GePoint3<float>& b1, double& s, double& t) {
  const GeVector3<float> d1 = a1 - a0, d2 = b1 - b0, w = a0 - b0;
  // Setting the derivatives of the squared distance between a0 + s * d1 and b0 + t * d2 to zero
  // gives two linear equations in s and t. For a unique solution each parameter is clamped on its
  // own.
  const double d11 = d1.dot(d1), d12 = d1.dot(d2), d22 = d2.dot(d2);
  double out[3];
  const int code = GeomUtils::solve_2x2(d11, -d12, -double(w.dot(d1)), -d12, d22, double(w.dot(d2)), out);
  if (code == 0) {
    s = std::clamp(out[0], 0.0, 1.0);
    t = std::clamp(out[1], 0.0, 1.0);
    return;
  }
  if (code == 2) {
    s = t = 0.5;
    return;
  }
  // The equations leave a whole line of solutions, a * s + b * t + c = 0. The point of it nearest
  // to (0.5, 0.5) is taken: a = 1, b = -1, c = 0.2 gives r = 0.1 and the point (0.4, 0.6).
  const double a = out[0], b = out[1], c = out[2];
  const double r = (0.5 * a + 0.5 * b + c) / (a * a + b * b);
  const double line_point_x = 0.5 - a * r, line_point_y = 0.5 - b * r;
  double t0 = 0.0, t1 = 1.0;
  const bool clipped = GeomUtils::clip_line_segment_to_unit_box(
      Pt2(0.5f, 0.5f), Pt2(static_cast<float>(line_point_x), static_cast<float>(line_point_y)), t0, t1);
  Message::assert_condition(clipped,
                            "GeomUtils::clip_line_segment_to_unit_box(Pt2(0.5, 0.5), Pt2(line_point_x, line_point_y), t0, t1)",
                            __FILE__, __LINE__);
  if (!clipped) t0 = 0.0;
  s = std::clamp((1.0 - t0) * 0.5 + t0 * line_point_x, 0.0, 1.0);
  t = std::clamp((1.0 - t0) * 0.5 + t0 * line_point_y, 0.0, 1.0);
}

// After each coordinate is clamped, a sum above 1 is scaled back to 1, which keeps the ratio of u
// to v. (0.8, 0.6) becomes about (0.571, 0.429). The result need not be the nearest point of the
// triangle.
void clamp_to_unit_triangle(double& u, double& v) {
  u = std::clamp(u, 0.0, 1.0);
  v = std::clamp(v, 0.0, 1.0);
  if (u + v > 1.0) {
    const double s = u + v;
    u /= s;
    v /= s;
  }
}

void reorder_barycentric(int a, int b, int c, double u, double v, int d, int e, int f, double& u_out, double& v_out) {
  const double wa = 1.0 - u - v, wb = u, wc = v;
  auto weight = [&](int x) { return x == a ? wa : (x == b ? wb : wc); };
  const bool permutation = (d == a || d == b || d == c) && (e == a || e == b || e == c) && (f == a || f == b || f == c) &&
                           d != e && e != f && d != f;
  if (!permutation) {
    NOMO_ASSERT(false);
    u_out = u;
    v_out = v;
    return;
  }
  u_out = weight(e);
  v_out = weight(f);
}

// ------------------------------------------------------------ kinds and counts

bool TriangulationRemap::removal_is_interior() const {
  NOMO_ASSERT(operation_is_remove());
  return _operation == REMOVE_INTERIOR;
}

int TriangulationRemap::num_src_vertices() const {
  if (!is_valid()) {
    NOMO_ASSERT(false);
    return 0;
  }
  // Before a removal the patch also holds the removed vertex, which has index n after the ring
  // vertices 0 to n - 1.
  return operation_is_remove() ? num_neighbours() + 1 : num_neighbours();
}

int TriangulationRemap::get_src_face(int a, int b, int c) const {
  if (operation_is_remove()) {
    const int n = num_neighbours();
    // A fan triangle is named by the ring vertex that follows n in its cyclic order. With n = 6,
    // the corners (6, 3, 4), (4, 6, 3) and (3, 4, 6) all give face 3. The corners must be passed
    // in that orientation.
    return a == n ? b : (b == n ? c : a);
  }
  if (_operation == ADD_IN_TRIANGLE) return 0;
  if (_operation == ADD_ON_EDGE) {
    const int n_src_faces = num_src_triangles();
    int src_face = 0;
    while (src_face < n_src_faces) {
      const auto t = get_src_triangle(src_face);
      if (has_corner(t, a) && has_corner(t, b) && has_corner(t, c)) break;
      ++src_face;
    }
    NOMO_ASSERT(src_face < n_src_faces);
    return src_face < n_src_faces ? src_face : 0;
  }
  NOMO_ASSERT(false);
  return 0;
}

// ------------------------------------------------------------ regions

int TriangulationRemap::get_src_region(int r, int k, TI corners[4], bool& quad_split_flag) const {
  quad_split_flag = false;
  if (!is_valid() || r < 0 || r >= num_src_triangles()) {
    NOMO_ASSERT(false);
    return 0;
  }
  // The regions of an insertion are the new triangles themselves. Their first corner is the new
  // vertex, so the source side puts the insertion position there, and the corner order matches
  // get_dst_region.
  if (operation_is_add()) {
    const int t = _operation == ADD_ON_EDGE ? 2 * r + k : k;
    const auto tri = get_dst_triangle(t);
    NOMO_ASSERT(tri[0] == num_neighbours());
    corners[0] = _center_position;
    corners[1] = TI::vertex_position(tri[1]);
    corners[2] = TI::vertex_position(tri[2]);
    return 3;
  }
  const int n = num_neighbours(), r2 = next(r);
  const int p = spoke_size(r), q = spoke_size(r2);
  if (k < 0 || k >= region_count(r)) {
    NOMO_ASSERT(false);
    return 0;
  }
  quad_split_flag = region(r, k).quad_split_flag;
  // On the source side the spokes start at the removed vertex n. get_dst_region passes the same
  // counts with the projected centre instead, so corner i of one side always belongs to corner i
  // of the other.
  return region_corners(r, r2, k, p, q, TI::vertex_position(n),
                        [this](int s, int j) { return src_spoke_point(s, j); }, corners);
}

int TriangulationRemap::get_dst_region(int r, int k, TI corners[4], bool& quad_split_flag) const {
  quad_split_flag = false;
  if (!is_valid() || r < 0 || r >= num_src_triangles()) {
    NOMO_ASSERT(false);
    return 0;
  }
  if (operation_is_add()) {
    const int t = _operation == ADD_ON_EDGE ? 2 * r + k : k;
    const auto tri = get_dst_triangle(t);
    NOMO_ASSERT(tri[0] == num_neighbours());
    corners[0] = TI::vertex_position(tri[0]);
    corners[1] = TI::vertex_position(tri[1]);
    corners[2] = TI::vertex_position(tri[2]);
    return 3;
  }
  const int r2 = next(r);
  const int p = spoke_size(r), q = spoke_size(r2);
  if (k < 0 || k >= region_count(r)) {
    NOMO_ASSERT(false);
    return 0;
  }
  quad_split_flag = region(r, k).quad_split_flag;
  return region_corners(r, r2, k, p, q, _center_position,
                        [this](int s, int j) { return dst_spoke_point(s, j); }, corners);
}

// ------------------------------------------------------------ construction

void TriangulationRemap::clear_lists() {
  _edge_point_list.clear();
  _region_list.clear();
  _offsets.clear();
  _num_spokes = _num_regions = 0;
}

bool TriangulationRemap::create_addition(const std::vector<GePoint3<float>>& neighbour_points,
                                         const TI& insert_position) {
  _triangulation.clear();
  clear_lists();
  Message::assert_condition(!insert_position.is_vertex(), "! insert_position.is_vertex()", __FILE__, __LINE__);
  const bool is_edge = insert_position.is_edge();
  // The point list holds the new vertex as well as its neighbours. An insertion on an edge needs
  // four neighbours and one inside a triangle needs three.
  const int n_neighbours = static_cast<int>(neighbour_points.size()) - 1;
  const bool sizes_ok = (is_edge && n_neighbours == 4) || (!is_edge && n_neighbours == 3);
  Message::assert_condition(sizes_ok, "is_edge && n_neighbours == 4 || ! is_edge && n_neighbours == 3", __FILE__,
                            __LINE__);
  if (insert_position.is_vertex() || !insert_position.is_valid() || !sizes_ok) {
    _operation = UNINITIALIZED;
    return false;
  }
  // No spokes or regions are stored for an insertion. An edge position must be on edge 0-2,
  // because the conversions and consistent() are written for that numbering.
  _operation = is_edge ? ADD_ON_EDGE : ADD_IN_TRIANGLE;
  _center_position = insert_position;
  return true;
}

// A centre on a vertex or an edge belongs to every triangle that has it as a corner or side, not
// to one triangle only. trace_spoke uses this to tell when a walk has really left the centre.
bool TriangulationRemap::center_on_triangle(int t) const {
  const auto& tri = _triangulation[t];
  switch (_center_position.type()) {
    case TI::VERTEX:
      return has_corner(tri, _center_position.vertex());
    case TI::EDGE:
      return has_corner(tri, _center_position.edge_v0()) && has_corner(tri, _center_position.edge_v1());
    case TI::TRIANGLE:
      return _center_position.face() == t;
    default:
      NOMO_ASSERT(false);
      return false;
  }
}

// adjacency[t][j] is the triangle across the side from corner j to corner j + 1 of t, or -1 when
// no other triangle has that side. Both branches choose the lowest matching index.
void TriangulationRemap::build_triangle_adjacency(std::vector<std::array<int, 3>>& adjacency) const {
  const int nt = static_cast<int>(_triangulation.size());
  adjacency.assign(static_cast<std::size_t>(nt), {-1, -1, -1});
  const int n = num_neighbours();
  bool proper = true;  // three distinct corners in 0 .. n-1 each
  for (const auto& tri : _triangulation)
    for (int j = 0; j < 3; ++j) proper = proper && tri[j] >= 0 && tri[j] < n && tri[j] != tri[(j + 1) % 3];
  if (proper) {
    // The two lowest triangles on each side: the neighbour across a side
    // is the lowest other triangle holding both its ends.
    thread_local std::vector<std::array<int, 2>> on_side;
    // A side is looked up by its smaller and larger vertex, so its direction does not matter: with
    // n = 5, side 3-1 is entry 1 * 5 + 3 = 8. The table is refilled on each call because it
    // outlives the call on its thread.
    on_side.assign(static_cast<std::size_t>(n) * n, {-1, -1});
    auto side = [&](int a, int b) -> std::array<int, 2>& { return on_side[std::min(a, b) * n + std::max(a, b)]; };
    for (int t = 0; t < nt; ++t)
      for (int j = 0; j < 3; ++j) {
        auto& s = side(_triangulation[t][j], _triangulation[t][(j + 1) % 3]);
        if (s[0] < 0)
          s[0] = t;
        else if (s[1] < 0)
          s[1] = t;
      }
    for (int t = 0; t < nt; ++t)
      for (int j = 0; j < 3; ++j) {
        const auto& s = side(_triangulation[t][j], _triangulation[t][(j + 1) % 3]);
        // If t is the lower of the two stored triangles, its neighbour is the other entry, which
        // is still -1 on an outer side.
        adjacency[t][j] = s[0] != t ? s[0] : s[1];
      }
    return;
  }
  // Repeated or out-of-range corners would break the table lookup, so such input is searched
  // triangle by triangle.
  for (int t = 0; t < nt; ++t)
    for (int j = 0; j < 3; ++j) {
      const int a = _triangulation[t][j], b = _triangulation[t][(j + 1) % 3];
      for (int o = 0; o < nt; ++o)
        if (o != t && has_corner(_triangulation[o], a) && has_corner(_triangulation[o], b)) {
          adjacency[t][j] = o;
          break;
        }
    }
}

// Limits where spoke i may cross edge e-f, so that crossings along the edge keep the ring order of
// their spokes. Only spokes traced before i can give a limit, which is why spokes must be traced
// in rising order.
void TriangulationRemap::get_edge_alpha_bounds(int e, int f, int i, double& lo, double& hi) const {
  const int num_neighbours = this->num_neighbours();
  lo = 0.0;
  hi = 1.0;
  {
    const int n = i;
    NOMO_ASSERT(0 <= n && n < num_neighbours);
  }
  const int n_offset_from_v0 = mod(i - e, num_neighbours), v1_offset_from_v0 = mod(f - e, num_neighbours);
  NOMO_ASSERT(n_offset_from_v0 > 0);
  NOMO_ASSERT(v1_offset_from_v0 > 0);
  NOMO_ASSERT(n_offset_from_v0 != v1_offset_from_v0);
  const int start = n_offset_from_v0 < v1_offset_from_v0 ? e : f;
  const int end = n_offset_from_v0 < v1_offset_from_v0 ? f : e;
  auto alpha_on_side = [&](int s, double fallback) {
    const EdgePoint* edge_points = spoke(s);
    const std::size_t size = static_cast<std::size_t>(spoke_size(s));
    std::size_t index = 0;
    // The crossing may be stored from f to e, in which case its alpha is turned round to run from
    // e. If none is recorded, the caller's open limit is kept.
    while (index < size &&
           !((edge_points[index].v0 == e && edge_points[index].v1 == f) ||
             (edge_points[index].v0 == f && edge_points[index].v1 == e)))
      ++index;
    Message::assert_condition(index < size, "index < size(edge_points)", __FILE__, __LINE__);
    if (index >= size) return fallback;
    const EdgePoint& p = edge_points[index];
    return p.v0 == e ? p.alpha : 1.0 - p.alpha;
  };
  // Spoke i - 1 is the nearest earlier one and gives the lower limit, unless it ends on the edge
  // itself.
  if (i > 0 && i - 1 != start) lo = alpha_on_side(i - 1, lo);
  // When the ring range from i to the end passes through index 0, spoke 0 is the nearest traced
  // one beyond i. With n = 6, e = 4, f = 2 and i = 5, its crossing gives the upper limit.
  if (end != next(i) && (end == 0 ? num_neighbours : end) - 1 < i) hi = alpha_on_side(0, hi);
  const double min_alpha = lo, max_alpha = hi;
  NOMO_ASSERT(min_alpha <= max_alpha);
}

// Walks from the centre's triangle across one side at a time until a triangle has ring vertex i as
// a corner. The walk follows ring indices, so rounding in the geometry cannot send it the wrong
// way. Geometry only places the crossings along the edges.
void TriangulationRemap::trace_spoke(int i, const std::vector<GePoint3<float>>& P,
                                     const std::vector<std::array<int, 3>>& adjacency) {
  const int n = num_neighbours();
  // Spoke i's crossings are appended to the list of all spokes.
  std::vector<EdgePoint>& list = _edge_point_list;
  const std::size_t first = list.size();
  int current = _center_position.find_containing_triangle(_triangulation);
  const int nt = static_cast<int>(_triangulation.size());
  for (int steps = 0; current >= 0 && current < nt && !has_corner(_triangulation[current], i); ++steps) {
    // A walk that takes more steps than there are triangles is going in circles, so it is stopped.
    if (steps > nt) {
      NOMO_ASSERT(false);  // a walk longer than the triangulation
      return;
    }
    const auto& tri = _triangulation[current];
    int exitting_edge = 0;
    while (exitting_edge < 3 && !in_cyclic_range(tri[exitting_edge], tri[(exitting_edge + 1) % 3], i)) ++exitting_edge;
    NOMO_ASSERT(exitting_edge < 3);
    if (exitting_edge >= 3) return;
    const int e = tri[exitting_edge], f = tri[(exitting_edge + 1) % 3];
    const int next_triangle = adjacency[current][exitting_edge];
    NOMO_ASSERT(next_triangle >= 0);
    if (next_triangle < 0) return;
    current = next_triangle;
    // While the centre still touches the triangle just entered, the side passed starts at the
    // centre itself, and a crossing there would have no distance from it.
    if (_center_position.is_valid() && center_on_triangle(current)) continue;
    double alpha, s;
    closest_segment_parameters(P[e], P[f], P[n], P[i], alpha, s);
    double lo, hi;
    get_edge_alpha_bounds(e, f, i, lo, hi);
    // The crossing is kept strictly inside its limits by a step of 0.01, or by half the range when
    // that is smaller. Limits 0.5 and 1 with alpha 0.5 give 0.51, while limits 0.5 and 0.51 give
    // 0.505.
    if (alpha <= lo)
      alpha = std::min((lo + hi) / 2, lo + 0.01);
    else if (alpha >= hi)
      alpha = std::max((lo + hi) / 2, hi - 0.01);
    const bool first_point = list.size() == first;
    const double s_prev = first_point ? 0.0 : list.back().spoke_alpha;
    // Positions along the spoke must rise strictly and stay below 1, as convert_to_dst divides by
    // their differences and consistent() demands it. With s_prev = 0.4, s = 0.3 becomes 0.41. With
    // s_prev = 0.995, s = 1 becomes 0.9975.
    if (s <= s_prev)
      s = std::min((s_prev + 1) / 2, s_prev + 0.01);
    else if (s >= 1.0)
      s = std::max((s_prev + 1) / 2, 0.99);
    // Later crossings also keep a gap of 0.01 from the one before, or half of what remains to the
    // end if that is less.
    if (!first_point && s < s_prev + 0.01) s = std::min((s_prev + 1) / 2, s_prev + 0.01);
    list.push_back({e, f, alpha, s});
  }
}

// Finds the triangle next to the centre in which the wedge from r to next(r) begins, then crosses
// k sides, since region k lies beyond the k-th crossing.
int TriangulationRemap::find_region_triangle(int r, int k, const std::vector<std::array<int, 3>>& adjacency) const {
  const int nt = static_cast<int>(_triangulation.size());
  // With one triangle, or none, there is nothing to choose. Index 0 is stored in both cases, and
  // consistent() accepts it even when the triangulation is empty.
  if (nt < 2) return 0;
  const int n = num_neighbours();
  int current_triangle = -1;
  switch (_center_position.type()) {
    case TI::TRIANGLE:
      current_triangle = _center_position.face();
      break;
    case TI::EDGE: {
      const int c0 = _center_position.edge_v0(), c1 = _center_position.edge_v1();
      // An edge along the ring has a triangle on one side only. A diagonal has two, and the wedge
      // must start in the one on its own side.
      const bool ring_side = c1 == next(c0) || c0 == next(c1);
      for (int t = 0; t < nt && current_triangle < 0; ++t) {
        const auto& tri = _triangulation[t];
        if (!has_corner(tri, c0) || !has_corner(tri, c1)) continue;
        if (ring_side) {
          current_triangle = t;
          break;
        }
        bool followed = false;
        for (int j = 0; j < 3; ++j) followed = followed || (tri[j] == c0 && tri[(j + 1) % 3] == c1);
        // The triangle that runs from c0 to c1 in its own corner order lies on the side of the
        // ring after c1. With n = 4 and edge 0-2, wedge 2 takes triangle (0, 2, 3) and wedge 1
        // takes the other one.
        if (followed == (mod(r - c0, n) >= mod(c1 - c0, n))) current_triangle = t;
      }
      break;
    }
    case TI::VERTEX: {
      const int c = _center_position.vertex();
      for (int t = 0; t < nt && current_triangle < 0; ++t) {
        const auto& tri = _triangulation[t];
        for (int j = 0; j < 3; ++j) {
          if (tri[j] != c) continue;
          const int f = tri[(j + 1) % 3], g = tri[(j + 2) % 3];
          // Around a centre vertex c, triangle (c, f, g) takes the wedges from f up to but not
          // including g. In a ring of 6 with c = 0, triangle (0, 2, 4) takes wedges 2 and 3. The
          // two wedges that touch c are flat, so they are given to the first and last triangle at
          // c.
          if ((r == c && f == next(c)) || (r == g && c == next(g)) || mod(r - f, n) < mod(g - f, n)) current_triangle = t;
          break;
        }
      }
      break;
    }
    default:
      NOMO_ASSERT(false);
      return -1;
  }
  NOMO_ASSERT(current_triangle >= 0);
  if (current_triangle < 0 || current_triangle >= nt) return -1;
  for (int step = 0; step < k; ++step) {
    const auto& tri = _triangulation[current_triangle];
    int exitting_edge = 0;
    while (exitting_edge < 3) {
      const int e = tri[exitting_edge], f = tri[(exitting_edge + 1) % 3];
      // The range leaves out f because wedge r reaches on to r + 1, which must still be within the
      // side. With n = 6, a side from 4 to 1 passes wedges 4, 5 and 0.
      if (e < f ? (e <= r && r < f) : (r >= e || r < f)) break;
      ++exitting_edge;
    }
    NOMO_ASSERT(exitting_edge < 3);
    if (exitting_edge >= 3) return -1;
    const int next_triangle = adjacency[current_triangle][exitting_edge];
    NOMO_ASSERT(next_triangle >= 0);
    if (next_triangle < 0) return -1;
    current_triangle = next_triangle;
  }
  return current_triangle;
}

bool TriangulationRemap::create_deletion(const std::vector<GePoint3<float>>& vertices, const TriangleList& triangulation,
                                         bool is_boundary_vertex) {
  _triangulation.clear();
  clear_lists();
  _center_position = TI();
  // A ring of n vertices is filled by n - 2 triangles, so the triangulation gives n. The vertex
  // list must hold the ring first and the removed vertex last.
  const int n_neighbours = static_cast<int>(triangulation.size()) + 2;
  Message::assert_condition(int(vertices.size()) == n_neighbours + 1, "size(vertices) == n_neighbours + 1", __FILE__,
                            __LINE__);
  if (static_cast<int>(vertices.size()) != n_neighbours + 1) {
    _operation = UNINITIALIZED;
    return false;
  }
  // All indices are checked before anything is stored, because the tracing below uses them to
  // address the vertices directly.
  for (const auto& t : triangulation)
    for (int v : t)
      if (v < 0 || v >= n_neighbours) {
        NOMO_ASSERT(false);
        _operation = UNINITIALIZED;
        return false;
      }
  _operation = is_boundary_vertex ? REMOVE_BOUNDARY : REMOVE_INTERIOR;
  _triangulation = triangulation;
  const int n = n_neighbours;
  const GePoint3<float>& centre = vertices[n];

  // A boundary vertex is projected onto the closing segment between the first and last ring
  // vertex. Within 1e-5 of an end it becomes that vertex, so no spoke starts at a tiny distance
  // from it.
  if (is_boundary_vertex) {
    double edge_alpha = 0.0;
    GeomUtils::point_segment_distance2(centre, vertices[0], vertices[n - 1], edge_alpha);
    NOMO_ASSERT(0.0 <= edge_alpha && edge_alpha <= 1.0);
    if (edge_alpha <= 1e-5)
      _center_position = TI::vertex_position(0);
    else if (edge_alpha >= 0.99999)
      _center_position = TI::vertex_position(n - 1);
    else
      _center_position = TI::make_edge(0, n - 1, edge_alpha);
  } else {
    NOMO_ASSERT(triangulation.size() > 0);
    // An interior vertex goes to the nearest new triangle. The strict comparison keeps the lowest
    // index when distances are equal.
    double best = 1e30;
    int winner = -1;
    GePoint3<float> winner_point;
    for (int t = 0; t < static_cast<int>(_triangulation.size()); ++t) {
      const auto& tri = _triangulation[t];
      GePoint3<float> q;
      const double d = GeomUtils::closest_point_on_triangle(centre, vertices[tri[0]], vertices[tri[1]], vertices[tri[2]], q);
      if (d < best) {
        best = d;
        winner = t;
        winner_point = q;
      }
    }
    // Without a winner the centre stays invalid, and no spokes are traced.
    if (winner < 0) {
      NOMO_ASSERT(false);
    } else {
      const auto& tri = _triangulation[winner];
      double u, v;
      GeomUtils::barycentric_coordinates(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]], winner_point, u, v);
      clamp_to_unit_triangle(u, v);
      _center_position = TI::from_barycentric(winner, tri.data(), u, v, 1e-6);
    }
  }

  thread_local std::vector<std::array<int, 3>> adjacency;  // scratch: a removal is built per pricing
  build_triangle_adjacency(adjacency);
  const int num_src = num_src_triangles();
  _num_spokes = n;
  _num_regions = num_src;
  // One array serves both lists: n + 1 spoke starts, then num_src + 1 region starts, each group
  // with a closing end. With 5 spokes and 5 fan triangles it has 12 entries, and the regions start
  // at entry 6.
  _offsets.assign(static_cast<std::size_t>(n + 1 + num_src + 1), 0);
  _edge_point_list.reserve(2 * static_cast<std::size_t>(n));
  const bool trace = !_triangulation.empty() && _center_position.is_valid();
  for (int i = 0; i < n; ++i) {
    // The start of spoke i is also the end of spoke i - 1. It must be set before the trace, which
    // reads the finished spokes for its limits.
    _offsets[i] = static_cast<int>(_edge_point_list.size());
    if (trace) trace_spoke(i, vertices, adjacency);
  }
  _offsets[n] = static_cast<int>(_edge_point_list.size());

  auto spoke_point3 = [&](int s, int j) {
    return j < spoke_size(s) ? lerp(centre, vertices[s], spoke(s)[j].spoke_alpha) : vertices[s];
  };
  int* region_start = _offsets.data() + n + 1;
  std::size_t num_regions = 0;
  for (int r = 0; r < num_src; ++r) num_regions += static_cast<std::size_t>(std::max(spoke_size(r), spoke_size(next(r)))) + 1;
  _region_list.reserve(num_regions);
  for (int r = 0; r < num_src; ++r) {
    const int r2 = next(r);
    const int p = spoke_size(r), q = spoke_size(r2);
    const int K = std::max(p, q);
    region_start[r] = static_cast<int>(_region_list.size());
    _region_list.resize(_region_list.size() + static_cast<std::size_t>(K) + 1);
    // The pointer is taken after the resize and used only until the next one, since growing the
    // vector could move its storage.
    RegionInfo* list = _region_list.data() + region_start[r];
    for (int k = 0; k <= K; ++k) {
      list[k].dst_triangle = find_region_triangle(r, k, adjacency);
      // Only these regions have four corners. The flag is set when diagonal 1-3 is longer than
      // 0-2, so the region is split along the shorter one, measured in space on the original
      // spokes.
      if (k >= 1 && k <= std::min(p, q)) {
        const GePoint3<float> C0 = spoke_point3(r, k - 1), C1 = spoke_point3(r, k), C2 = spoke_point3(r2, k),
                              C3 = spoke_point3(r2, k - 1);
        list[k].quad_split_flag = (C1 - C3).length_squared() > (C2 - C0).length_squared();
      }
    }
  }
  region_start[num_src] = static_cast<int>(_region_list.size());
  return true;
}

// ------------------------------------------------------------ derived data

std::vector<TI> TriangulationRemap::get_src_positions() const {
  std::vector<TI> out;
  if (operation_is_remove()) {
    const int n = num_neighbours();
    out.reserve(_edge_point_list.size() + 1);
    out.push_back(TI::vertex_position(n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < spoke_size(i); ++j) out.push_back(TI::make_edge(n, i, spoke(i)[j].spoke_alpha));
  } else if (operation_is_add()) {
    out.push_back(_center_position);
  } else {
    NOMO_ASSERT(false);
  }
  return out;
}

GePoint3<float> TriangulationRemap::get_dst_point(const TI& position, const std::vector<GePoint3<float>>& points) const {
  if (position.is_triangle()) return position.get_local_position(get_dst_triangle(position.face()), points);
  // A position on a vertex or an edge names its own vertices, so no triangle corners are needed
  // and placeholders are passed.
  return position.get_local_position({-1, -1, -1}, points);
}

// For each corner of a destination triangle, finds a source triangle and the slot in it that hold
// the same vertex. With a seam, only source triangles on the same side are searched. A corner that
// is not found stays -1.
void TriangulationRemap::find_src_corners(int dst_triangle, bool on_seam, int seam_a, int seam_b, int src_triangles[3],
                                          int src_corners[3]) const {
  const auto tri = get_dst_triangle(dst_triangle);
  const int n = is_valid() ? num_neighbours() : 0;
  const int n_src = is_valid() ? num_src_triangles() : 0;
  for (int c = 0; c < 3; ++c) src_triangles[c] = src_corners[c] = -1;
  std::vector<int> order;
  if (!on_seam) {
    for (int s = 0; s < n_src; ++s) order.push_back(s);
  } else {
    // The seam ends belong to both sides, so the right side is the closed range from seam_a to
    // seam_b and the left side is all that is not strictly between them.
    auto between = [&](int v) { return seam_a <= v && v <= seam_b; };
    const bool is_to_right_of_seam = between(tri[0]) && between(tri[1]) && between(tri[2]);
    bool is_to_left_of_seam = true;
    for (int v : tri) is_to_left_of_seam = is_to_left_of_seam && !(seam_a < v && v < seam_b);
    NOMO_ASSERT(is_to_right_of_seam != is_to_left_of_seam);
    if (is_to_right_of_seam) {
      for (int s = seam_a; s < seam_b; ++s) order.push_back(s);
    } else {
      // The left side starts at seam_b and wraps round the ring. With 6 fan triangles and a seam
      // from 1 to 4, the right side is 1, 2, 3 and the left side is 4, 5, 0. An index without a
      // fan triangle is left out.
      for (int j = 0; j < n_src + seam_a - seam_b; ++j) {
        const int s = mod(seam_b + j, n);
        if (s < n_src) order.push_back(s);
      }
    }
  }
  const int centre_vertex =
      operation_is_remove() && _center_position.is_vertex() ? _center_position.vertex() : -1;
  for (int s : order) {
    const auto src = get_src_triangle(s);
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 3; ++j) {
        // If the removed vertex was projected onto a ring vertex, its own corner in the fan counts
        // as that ring vertex too.
        const int v = src[j] == n && operation_is_remove() && centre_vertex >= 0 ? centre_vertex : src[j];
        // The search does not stop at a match, so the last one in search order is kept.
        if (v == tri[c]) {
          src_triangles[c] = s;
          src_corners[c] = j;
        }
      }
  }
  NOMO_ASSERT(src_triangles[0] >= 0);
  NOMO_ASSERT(src_triangles[1] >= 0);
  NOMO_ASSERT(src_triangles[2] >= 0);
}

// ------------------------------------------------------------ stored form

namespace {

bool put(std::FILE* f, const void* data, std::size_t size) { return std::fwrite(data, 1, size, f) == size; }
bool get(std::FILE* f, void* data, std::size_t size) { return std::fread(data, 1, size, f) == size; }
bool put_i32(std::FILE* f, std::int32_t v) { return put(f, &v, 4); }
bool put_f64(std::FILE* f, double v) { return put(f, &v, 8); }
bool get_i32(std::FILE* f, std::int32_t& v) { return get(f, &v, 4); }
bool get_f64(std::FILE* f, double& v) { return get(f, &v, 8); }

// Counts beyond this are refused before anything is allocated for them.
constexpr std::int32_t kMaxCount = 1 << 20;

bool count_ok(std::int32_t c) { return c >= 0 && c <= kMaxCount; }

}  // namespace

// Writes values in the machine's own byte order: the kind, the centre, the triangulation, the
// region lists and then the spoke lists. Every list is preceded by its count, and read() must
// follow the same order. A failed write returns false and leaves a partial record in the file.
bool TriangulationRemap::write(std::FILE* file) const {
  static_assert(sizeof(int) == 4 && sizeof(double) == 8, "stored form needs 32-bit ints and 64-bit doubles");
  const std::uint8_t kind = static_cast<std::uint8_t>(_operation & 0xff);
  if (!put(file, &kind, 1)) return false;
  if (!put_i32(file, _center_position.index0()) || !put_i32(file, _center_position.index1()) ||
      !put_f64(file, _center_position.value0()) || !put_f64(file, _center_position.value1()))
    return false;
  if (!put_i32(file, static_cast<std::int32_t>(_triangulation.size()))) return false;
  for (const auto& t : _triangulation)
    for (int v : t)
      if (!put_i32(file, v)) return false;
  const auto all_regions = regions();
  if (!put_i32(file, static_cast<std::int32_t>(all_regions.size()))) return false;
  for (std::size_t l = 0; l < all_regions.size(); ++l) {
    const auto list = all_regions[l];
    if (!put_i32(file, static_cast<std::int32_t>(list.size()))) return false;
    for (const RegionInfo& r : list) {
      // The flag is padded with three zero bytes, so each region takes 8 bytes.
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(r.quad_split_flag ? 1 : 0), 0, 0, 0};
      if (!put_i32(file, r.dst_triangle) || !put(file, bytes, 4)) return false;
    }
  }
  const auto all_edge_points = edge_points();
  if (!put_i32(file, static_cast<std::int32_t>(all_edge_points.size()))) return false;
  for (std::size_t l = 0; l < all_edge_points.size(); ++l) {
    const auto list = all_edge_points[l];
    if (!put_i32(file, static_cast<std::int32_t>(list.size()))) return false;
    for (const EdgePoint& p : list)
      if (!put_i32(file, p.v0) || !put_i32(file, p.v1) || !put_f64(file, p.alpha) || !put_f64(file, p.spoke_alpha))
        return false;
  }
  return true;
}

// The object is reset first and the data goes into a local remap, which is moved in only after all
// checks pass. A failed read therefore leaves the object uninitialized, not half filled.
bool TriangulationRemap::read(std::FILE* file) {
  *this = TriangulationRemap();
  TriangulationRemap r;
  std::uint8_t kind;
  if (!get(file, &kind, 1)) return false;
  std::int32_t i0, i1;
  double v0, v1;
  if (!get_i32(file, i0) || !get_i32(file, i1) || !get_f64(file, v0) || !get_f64(file, v1)) return false;
  // The kind is taken as read here, and consistent() rejects values outside the known range.
  r._operation = kind;
  r._center_position = TI::from_fields(i0, i1, v0, v1);
  std::int32_t count;
  if (!get_i32(file, count) || !count_ok(count)) return false;
  for (std::int32_t t = 0; t < count; ++t) {
    std::array<std::int32_t, 3> tri;
    for (auto& v : tri)
      if (!get_i32(file, v)) return false;
    r._triangulation.push_back({tri[0], tri[1], tri[2]});
  }
  // The file holds the region lists before the spoke lists; the offsets
  // keep the spoke starts first.
  std::vector<int> region_starts{0};
  if (!get_i32(file, count) || !count_ok(count)) return false;
  for (std::int32_t l = 0; l < count; ++l) {
    std::int32_t entries;
    if (!get_i32(file, entries) || !count_ok(entries)) return false;
    for (std::int32_t k = 0; k < entries; ++k) {
      std::int32_t dst;
      std::uint8_t bytes[4];
      if (!get_i32(file, dst) || !get(file, bytes, 4)) return false;
      if (bytes[0] > 1) return false;
      r._region_list.push_back({dst, bytes[0] == 1});
    }
    region_starts.push_back(static_cast<int>(r._region_list.size()));
  }
  r._num_regions = count;
  if (!get_i32(file, count) || !count_ok(count)) return false;
  r._offsets.push_back(0);
  for (std::int32_t l = 0; l < count; ++l) {
    std::int32_t entries;
    if (!get_i32(file, entries) || !count_ok(entries)) return false;
    for (std::int32_t k = 0; k < entries; ++k) {
      EdgePoint p;
      if (!get_i32(file, p.v0) || !get_i32(file, p.v1) || !get_f64(file, p.alpha) || !get_f64(file, p.spoke_alpha))
        return false;
      r._edge_point_list.push_back(p);
    }
    r._offsets.push_back(static_cast<int>(r._edge_point_list.size()));
  }
  r._num_spokes = count;
  // With no lists at all, the offsets stay empty, just as clear_lists leaves them. Otherwise the
  // region starts are appended after the spoke starts, in the layout of create_deletion.
  if (r._num_spokes == 0 && r._num_regions == 0)
    r._offsets.clear();
  else
    r._offsets.insert(r._offsets.end(), region_starts.begin(), region_starts.end());
  if (!r.consistent()) return false;
  *this = std::move(r);
  return true;
}

// Every count and index fits the kind: what the conversions index stays in range.
bool TriangulationRemap::consistent() const {
  // The range test relies on REMOVE_INTERIOR being the lowest and ADD_IN_TRIANGLE the highest
  // valid kind.
  if (_operation < REMOVE_INTERIOR || _operation > ADD_IN_TRIANGLE) return false;
  const TI& c = _center_position;
  if (!c.is_valid() || !std::isfinite(c.value0()) || !std::isfinite(c.value1())) return false;
  if (operation_is_add()) {
    // An insertion has no lists. Its position must be on edge 0-2 or in face 0, the numbering that
    // the conversions assume.
    if (!_triangulation.empty() || _num_regions != 0 || _num_spokes != 0) return false;
    if (_operation == ADD_ON_EDGE) return c.is_edge() && c.edge_v0() == 0 && c.edge_v1() == 2;
    return c.is_triangle() && c.face() == 0;
  }
  const int n = num_neighbours();
  const int nt = static_cast<int>(_triangulation.size());
  for (const auto& t : _triangulation)
    for (int v : t)
      if (v < 0 || v >= n) return false;
  switch (c.type()) {
    case TI::TRIANGLE:
      if (c.face() >= nt) return false;
      break;
    case TI::EDGE:
      if (c.edge_v1() >= n) return false;
      break;
    case TI::VERTEX:
      if (c.vertex() >= n) return false;
      break;
    default:
      return false;
  }
  // The number of spokes is checked before the loop, which reads the offsets of every spoke.
  if (_num_spokes != n) return false;
  for (int i = 0; i < n; ++i) {
    double prev = 0.0;
    const auto list = edge_points()[i];
    for (const EdgePoint& p : list) {
      if (p.v0 < 0 || p.v0 >= n || p.v1 < 0 || p.v1 >= n || p.v0 == p.v1) return false;
      // The conditions are written in negated form so that a NaN, for which every comparison is
      // false, is rejected too. The strict rise from 0 to below 1 keeps the divisors in
      // convert_to_dst above zero.
      if (!(p.alpha >= 0.0 && p.alpha <= 1.0) || !(p.spoke_alpha > prev && p.spoke_alpha < 1.0)) return false;
      prev = p.spoke_alpha;
    }
  }
  if (_num_regions != num_src_triangles()) return false;
  for (int r = 0; r < num_src_triangles(); ++r) {
    const int K = std::max(spoke_size(r), spoke_size(next(r)));
    // The conversions pick regions 0 to K from the crossings alone, so each of them must be
    // present.
    if (region_count(r) != K + 1) return false;
    for (const RegionInfo& info : regions()[r])
      if (info.dst_triangle < 0 || info.dst_triangle >= std::max(nt, 1)) return false;
  }
  return true;
}

}  // namespace Nomo
