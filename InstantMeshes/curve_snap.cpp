#include "curve_snap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "RemeshShared/border_topology.h"
#include "RemeshShared/crossing_faces.h"
#include "near_cells.h"

namespace InstantMeshes {

namespace {

using Point = std::array<double, 3>;

Point snap_sub(const Point& a, const Point& b) { return Point{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point snap_cross(const Point& a, const Point& b) {
  return Point{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Area normal of a quad given by its corner positions.
Point quad_normal(const std::array<Point, 4>& p) {
  Point s{0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const Point c = snap_cross(snap_sub(p[(k + 1) % 4], p[k]), snap_sub(p[(k + 3) % 4], p[k]));
    for (int i = 0; i < 3; ++i) s[i] += c[i];
  }
  return s;
}
// a + u d.
Point along(const Point& a, const Point& d, double u) {
  return Point{a[0] + u * d[0], a[1] + u * d[1], a[2] + u * d[2]};
}
// Parameter u in [lo, 1] of the point a + u d nearest to p.
double nearest_on_segment(const Point& p, const Point& a, const Point& d, double lo = 0.0) {
  return std::clamp(dot(snap_sub(p, a), d) / std::max(dot(d, d), 1e-300), lo, 1.0);
}

// Crossing pairs of the quads `inner` with each other (each with itself
// too) and with the quads `around`, corner positions from `pos`. Quads are
// tested split around their centroids and by both diagonals, as a reader
// may split them; a quad with a straight corner (obtuse, within 10 degrees
// of straight, as the laying allows on a curve) only as its two triangles
// through that corner: split the other way it has a flat triangle there,
// which touches its neighbour along the curve (unless `straight_corners`
// is false: then such quads are split both ways too).
template <class Pos>
std::size_t local_crossings(const std::vector<std::array<int, 4>>& around,
                            const std::vector<std::array<int, 4>>& inner, Pos&& pos, bool straight_corners) {
  std::vector<remesh_tools::CrossVec> cpos;
  std::map<int, int> local;
  auto index = [&](int v) {
    auto [it, fresh] = local.emplace(v, static_cast<int>(cpos.size()));
    if (fresh) cpos.push_back(pos(v));
    return it->second;
  };
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<std::size_t> owner;
  auto add = [&](const std::array<int, 4>& q, std::size_t who) {
    std::array<Point, 4> p;
    for (std::size_t k = 0; k < 4; ++k) p[k] = pos(q[k]);
    const int corner = straight_corners ? remesh_tools::crossing_detail::straight_corner(p) : -1;
    if (corner < 0) {
      faces.push_back({index(q[0]), index(q[1]), index(q[2]), index(q[3])});
      owner.push_back(who);
      return;
    }
    const std::size_t straight = static_cast<std::size_t>(corner);
    const int k0 = q[straight], k1 = q[(straight + 1) % 4], k2 = q[(straight + 2) % 4], k3 = q[(straight + 3) % 4];
    faces.push_back({index(k0), index(k1), index(k2), index(k2)});
    faces.push_back({index(k2), index(k3), index(k0), index(k0)});
    owner.push_back(who);
    owner.push_back(who);
  };
  for (std::size_t i = 0; i < around.size(); ++i) add(around[i], i);
  const std::size_t first = faces.size();
  for (std::size_t i = 0; i < inner.size(); ++i) add(inner[i], around.size() + i);
  std::size_t count = 0;
  for (std::size_t f = first; f < faces.size(); ++f)
    for (std::size_t g = 0; g <= f; ++g) {
      if (g != f && owner[g] == owner[f]) continue;
      if (g == f && faces[f][2] == faces[f][3]) continue;
      count += remesh_tools::crossing_detail::faces_cross(cpos, faces, f, g) ? 1 : 0;
    }
  return count;
}

// The state the splitting along chains shares between its steps: the
// chains with their arc lengths, the chains each vertex lies on and the
// vertices changed by a split so far.
template <class Work>
struct ChainSplitPass {
  const std::vector<std::vector<int>>& chains;
  const Work& work;
  const double h;
  std::vector<double>& positions;
  std::vector<int>& quads;
  std::vector<std::vector<int>>& quads_at;
  std::vector<std::vector<int>>& neighbours;
  const std::size_t n0;
  // Chains each vertex lies on, with its arc length along them.
  std::vector<std::vector<std::pair<int, double>>> on;
  std::vector<std::vector<double>> lengths;
  std::vector<char> touched;
  // Every corner of a quad turns like its normal by at least 5 degrees.
  const double least = std::sin(5.0 * 3.14159265358979323846 / 180.0);

  ChainSplitPass(const std::vector<std::vector<int>>& chains_, const Work& work_, double h_,
                 std::vector<double>& positions_, std::vector<int>& quads_, std::vector<std::vector<int>>& quads_at_,
                 std::vector<std::vector<int>>& neighbours_)
      : chains(chains_),
        work(work_),
        h(h_),
        positions(positions_),
        quads(quads_),
        quads_at(quads_at_),
        neighbours(neighbours_),
        n0(positions_.size() / 3),
        on(n0),
        lengths(chains_.size()),
        touched(n0, 0) {}

  Point at(std::size_t v) const { return Point{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]}; }
  bool proper(int f) const {
    const int* q = &quads[4 * static_cast<std::size_t>(f)];
    return q[0] != q[1] && q[0] != q[2] && q[0] != q[3] && q[1] != q[2] && q[1] != q[3] && q[2] != q[3];
  }
  bool adjacent(std::size_t a, std::size_t b) const {
    return std::find(neighbours[a].begin(), neighbours[a].end(), static_cast<int>(b)) != neighbours[a].end();
  }

  // Arc lengths along each chain, then the chains each vertex lies on: chain
  // points bucketed by cells of a mean edge; a vertex is on a chain when it
  // lies on one of the chain's segments (to 1e-4 mean edges).
  void find_vertices_on_chains() {
    for (std::size_t c = 0; c < chains.size(); ++c) {
      const std::vector<int>& chain = chains[c];
      std::vector<double>& length = lengths[c];
      length.assign(chain.size(), 0.0);
      for (std::size_t i = 1; i < chain.size(); ++i) {
        const Point d = snap_sub(work(chain[i]), work(chain[i - 1]));
        length[i] = length[i - 1] + std::sqrt(dot(d, d));
      }
    }
    using Cell = std::array<long long, 3>;
    auto cell = [&](const Point& p) {
      return Cell{static_cast<long long>(std::floor(p[0] / h)), static_cast<long long>(std::floor(p[1] / h)),
                  static_cast<long long>(std::floor(p[2] / h))};
    };
    std::map<Cell, std::vector<std::pair<int, int>>> cells;  // (chain, segment end index)
    for (std::size_t c = 0; c < chains.size(); ++c)
      for (std::size_t i = 1; i < chains[c].size(); ++i) {
        const Point a = work(chains[c][i - 1]), d = snap_sub(work(chains[c][i]), a);
        const int steps = 1 + static_cast<int>(std::min(1e6, std::sqrt(dot(d, d)) / (0.5 * h)));
        for (int k = 0; k <= steps; ++k) {
          const double t = static_cast<double>(k) / steps;
          auto& list = cells[cell(along(a, d, t))];
          const std::pair<int, int> item{static_cast<int>(c), static_cast<int>(i)};
          if (list.empty() || list.back() != item) list.push_back(item);
        }
      }
    for (std::size_t v = 0; v < n0; ++v) {
      if (quads_at[v].empty()) continue;
      const Point p = at(v);
      const double tolerance = 1e-8 * h * h;
      visit_near_cells(cells, cell(p), [&](const std::pair<int, int>& item) {
        const std::vector<int>& chain = chains[static_cast<std::size_t>(item.first)];
        const std::size_t i = static_cast<std::size_t>(item.second);
        const Point a = work(chain[i - 1]), d = snap_sub(work(chain[i]), a);
        const double u = nearest_on_segment(p, a, d);
        const Point e = snap_sub(p, along(a, d, u));
        if (dot(e, e) > tolerance) return;
        const std::vector<double>& length = lengths[static_cast<std::size_t>(item.first)];
        const double t = length[i - 1] + u * (length[i] - length[i - 1]);
        for (const auto& [c, s] : on[v])
          if (c == item.first && std::abs(s - t) < 1e-3 * h) return;
        on[v].push_back({item.first, t});
      });
    }
  }

  // Point of chain c at arc length t.
  Point point_at(int c, double t) const {
    const std::vector<int>& chain = chains[static_cast<std::size_t>(c)];
    const std::vector<double>& length = lengths[static_cast<std::size_t>(c)];
    std::size_t i = 1;
    while (i + 1 < chain.size() && length[i] < t) ++i;
    const Point a = work(chain[i - 1]), d = snap_sub(work(chain[i]), a);
    const double u = std::clamp((t - length[i - 1]) / std::max(length[i] - length[i - 1], 1e-300), 0.0, 1.0);
    return along(a, d, u);
  }

  // Squared distance from p to chain c between arc lengths t0 and t1.
  double squared_distance(int c, double t0, double t1, const Point& p) const {
    const std::vector<int>& chain = chains[static_cast<std::size_t>(c)];
    const std::vector<double>& length = lengths[static_cast<std::size_t>(c)];
    double best = 1e300;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (length[i] < t0 || length[i - 1] > t1) continue;
      const Point a = work(chain[i - 1]), d = snap_sub(work(chain[i]), a);
      const double u = nearest_on_segment(p, a, d);
      const Point e = snap_sub(p, along(a, d, u));
      best = std::min(best, dot(e, e));
    }
    return best;
  }

  // The other two ends of the edges of quad f at vertex v: before, after.
  std::pair<int, int> ends(int f, std::size_t v) const {
    const int* q = &quads[4 * static_cast<std::size_t>(f)];
    int k = 0;
    while (k < 4 && static_cast<std::size_t>(q[k]) != v) ++k;
    return std::pair<int, int>{q[(k + 3) % 4], q[(k + 1) % 4]};
  }

  // Every corner of p turns like `normal` by at least 5 degrees. Corner
  // `flat` (if any) may be straight: obtuse and turned against the normal by
  // at most 5 degrees.
  bool turned(const std::array<Point, 4>& p, const Point& normal, int flat = -1) const {
    for (int k = 0; k < 4; ++k) {
      const Point a = snap_sub(p[(k + 1) % 4], p[k]), b = snap_sub(p[(k + 3) % 4], p[k]);
      const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal, normal));
      if (!(l > 0)) return false;
      const double sine = dot(snap_cross(a, b), normal) / l;
      if (k == flat ? (dot(a, b) >= 0 || sine < -least) : sine < least) return false;
    }
    return true;
  }

  std::array<Point, 4> corners_of(int f, std::size_t from, const Point& p_to) const {
    std::array<Point, 4> p;
    for (int k = 0; k < 4; ++k) {
      const std::size_t v = static_cast<std::size_t>(quads[4 * static_cast<std::size_t>(f) + k]);
      p[k] = v == from ? p_to : at(v);
    }
    return p;
  }

  Point far_centre(const std::vector<int>& fan) const {
    Point c{0, 0, 0};
    for (int f : fan)
      for (int k = 0; k < 4; ++k) {
        const Point p = at(static_cast<std::size_t>(quads[4 * static_cast<std::size_t>(f) + k]));
        for (int i = 0; i < 3; ++i) c[i] += p[i] / (4.0 * static_cast<double>(fan.size()));
      }
    return c;
  }

  // A cut corner at J: two neighbours A and B on one chain (arc lengths tA
  // < tB), not joined, the gap between them along it short, and J off the
  // chain there.
  struct CutCorner {
    std::size_t A, B;
    int chain = -1;
    double tA = 0, tB = 0;
  };

  bool find_cut_corner(std::size_t J, CutCorner& cut) const {
    cut.A = cut.B = n0;
    for (int a_index : neighbours[J])
      for (int b_index : neighbours[J]) {
        const std::size_t a = static_cast<std::size_t>(a_index), b = static_cast<std::size_t>(b_index);
        if (cut.A != n0 || a >= n0 || b >= n0 || a == b || touched[a] || touched[b] || adjacent(a, b)) continue;
        for (const auto& [ca, sa] : on[a])
          for (const auto& [cb, sb] : on[b]) {
            if (cut.A != n0 || ca != cb || !(sb > sa) || sb - sa > 2.6 * h) continue;
            if (squared_distance(ca, sa, sb, at(J)) < 0.0625 * h * h) continue;
            cut.A = a;
            cut.B = b;
            cut.chain = ca;
            cut.tA = sa;
            cut.tB = sb;
          }
      }
    return cut.A != n0;
  }

  // The two fans of J between its edges to A and to B; false unless both
  // have two quads or more and together all of J's.
  bool fans_between(std::size_t J, std::size_t A, std::size_t B, std::vector<int> (&fans)[2]) const {
    std::vector<int> from_a;
    for (int f : quads_at[J]) {
      const auto [p, q] = ends(f, J);
      if (static_cast<std::size_t>(p) == A || static_cast<std::size_t>(q) == A) from_a.push_back(f);
    }
    if (from_a.size() != 2) return false;
    bool ok = true;
    for (int side = 0; side < 2 && ok; ++side) {
      int f = from_a[static_cast<std::size_t>(side)];
      std::size_t came = A;
      for (std::size_t steps = 0;; ++steps) {
        if (steps > quads_at[J].size()) {
          ok = false;
          break;
        }
        fans[side].push_back(f);
        const auto [p, q] = ends(f, J);
        const std::size_t x = static_cast<std::size_t>(static_cast<std::size_t>(p) == came ? q : p);
        if (x == B) break;
        int g = -1;
        for (int e : quads_at[J]) {
          if (e == f) continue;
          const auto [r, t] = ends(e, J);
          if (static_cast<std::size_t>(r) == x || static_cast<std::size_t>(t) == x) g = e;
        }
        if (g < 0) {
          ok = false;
          break;
        }
        came = x;
        f = g;
      }
    }
    return ok && fans[0].size() >= 2 && fans[1].size() >= 2 && fans[0].size() + fans[1].size() == quads_at[J].size();
  }

  // The new quad `ring` for M (vertex mv) taking fan `moved` of J (runs
  // against the directed edges of its neighbours), if the split is sound: no
  // short edge at M, every moved quad turned as before, the new quad turned
  // like the quads around J (`around`, straight at M).
  bool new_quad(std::size_t J, const CutCorner& cut, const Point& M, std::size_t mv, const Point& around,
                const std::vector<int>& moved, const std::vector<int>& kept, std::array<std::size_t, 4>& ring) const {
    std::vector<std::pair<std::size_t, std::size_t>> sides;
    auto add_reversed = [&](const std::vector<int>& fan, std::size_t centre, std::size_t x) {
      for (int f : fan) {
        const auto [p, q] = ends(f, J);
        if (static_cast<std::size_t>(q) == x) sides.push_back({x, centre});  // f runs centre -> x
        if (static_cast<std::size_t>(p) == x) sides.push_back({centre, x});  // f runs x -> centre
      }
    };
    add_reversed(moved, mv, cut.A);
    add_reversed(moved, mv, cut.B);
    add_reversed(kept, J, cut.A);
    add_reversed(kept, J, cut.B);
    if (sides.size() != 4) return false;
    ring = {sides[0].first, sides[0].second, 0, 0};
    for (std::size_t k = 2; k < 4; ++k) {
      bool linked = false;
      for (const auto& [u, w] : sides)
        if (u == ring[k - 1]) {
          ring[k] = w;
          linked = true;
        }
      if (!linked) return false;
    }
    for (int f : moved) {
      const std::array<Point, 4> before = corners_of(f, n0, Point{});
      const std::array<Point, 4> after = corners_of(f, J, M);
      const Point was = quad_normal(before), now = quad_normal(after);
      if (!(dot(was, now) > 0) || !turned(after, now)) return false;
      for (std::size_t k = 0; k < 4; ++k) {
        const Point d = snap_sub(after[k], M);
        if (static_cast<std::size_t>(quads[4 * static_cast<std::size_t>(f) + k]) != J && dot(d, d) < 0.0625 * h * h)
          return false;
      }
    }
    std::array<Point, 4> fill;
    for (std::size_t k = 0; k < 4; ++k) fill[k] = ring[k] == mv ? M : at(ring[k]);
    const Point dj = snap_sub(at(J), M);
    const int at_m = static_cast<int>(std::find(ring.begin(), ring.end(), mv) - ring.begin());
    return dot(quad_normal(fill), around) > 0 && turned(fill, around, at_m) && dot(dj, dj) >= 0.0625 * h * h;
  }

  // Splits J where its quad edges cut a corner off a chain, if that is sound.
  void split_at(std::size_t J) {
    if (touched[J] || quads_at[J].size() < 4) return;
    bool all_proper = true;
    for (int f : quads_at[J]) all_proper = all_proper && proper(f);
    if (!all_proper) return;
    CutCorner cut;
    if (!find_cut_corner(J, cut)) return;
    const Point M = point_at(cut.chain, 0.5 * (cut.tA + cut.tB));
    std::vector<int> fans[2];
    if (!fans_between(J, cut.A, cut.B, fans)) return;
    const Point c0 = snap_sub(far_centre(fans[0]), M), c1 = snap_sub(far_centre(fans[1]), M);
    const std::size_t mv = positions.size() / 3;  // M once added
    Point around{0, 0, 0};
    for (int f : quads_at[J]) {
      const Point nf = quad_normal(corners_of(f, n0, Point{}));
      for (int i = 0; i < 3; ++i) around[i] += nf[i];
    }
    // M takes the fan whose far corners lie nearer to it, or else the other.
    const int first = dot(c0, c0) <= dot(c1, c1) ? 0 : 1;
    std::array<std::size_t, 4> ring{};
    int chosen = -1;
    for (int side : {first, 1 - first})
      if (chosen < 0 && new_quad(J, cut, M, mv, around, fans[side], fans[1 - side], ring)) chosen = side;
    if (chosen < 0) return;
    const std::vector<int>& moved = fans[chosen];
    // Apply.
    for (int i = 0; i < 3; ++i) positions.push_back(M[static_cast<std::size_t>(i)]);
    for (std::size_t k = 0; k < 4; ++k) quads.push_back(static_cast<int>(ring[k]));
    for (int f : moved)
      for (int k = 0; k < 4; ++k)
        if (static_cast<std::size_t>(quads[4 * static_cast<std::size_t>(f) + k]) == J)
          quads[4 * static_cast<std::size_t>(f) + k] = static_cast<int>(mv);
    touched[J] = touched[cut.A] = touched[cut.B] = 1;
    for (int f : quads_at[J])
      for (int k = 0; k < 4; ++k) {
        const std::size_t v = static_cast<std::size_t>(quads[4 * static_cast<std::size_t>(f) + k]);
        if (v < n0) touched[v] = 1;
      }
  }
};

// Where a chain runs from a quad vertex A on it to a vertex B on it (both
// neighbours of a vertex J off the chain, A and B not joined, at most 2.6
// mean edges apart along it), the quad edges A-J-B cut the corner instead of
// following the chain. J is split: a new vertex M on the chain midway
// between A and B takes the quads of J on the chain's side, and a new quad
// A, J, B, M fills the gap (the inverse of collapsing a quad along its
// diagonal: all quads, closed and manifold as before, Euler characteristic
// kept). Skipped unless every changed quad keeps its corners turned like
// before and no new edge is shorter than a quarter of the mean edge, or
// where J or its neighbours were changed by an earlier split.
template <class Work>
void split_off_chains(const std::vector<std::vector<int>>& chains, const Work& work, double h,
                      std::vector<double>& positions, std::vector<int>& quads, std::vector<std::vector<int>>& quads_at,
                      std::vector<std::vector<int>>& neighbours) {
  ChainSplitPass<Work> pass(chains, work, h, positions, quads, quads_at, neighbours);
  pass.find_vertices_on_chains();
  for (std::size_t J = 0; J < pass.n0; ++J) pass.split_at(J);
}

// Topology summary of a quad list (a quad repeating its last corner counts
// it once): Euler characteristic over the used vertices, border loops,
// edges of more than two quads and pinched vertices.
struct QuadTopology {
  long euler = 0, loops = 0, crowded = 0, pinched = 0;
  bool operator==(const QuadTopology& o) const {
    return euler == o.euler && loops == o.loops && crowded == o.crowded && pinched == o.pinched;
  }
};

QuadTopology quad_topology(const std::vector<int>& quads) {
  const std::size_t nq = quads.size() / 4;
  auto size = [&](std::size_t f) { return quads[4 * f + 2] == quads[4 * f + 3] ? 3 : 4; };
  std::vector<std::pair<int, int>> edges;
  std::vector<int> used;
  for (std::size_t f = 0; f < nq; ++f)
    for (int k = 0, n = size(f); k < n; ++k) {
      const int a = quads[4 * f + static_cast<std::size_t>(k)],
                b = quads[4 * f + static_cast<std::size_t>((k + 1) % n)];
      edges.emplace_back(std::min(a, b), std::max(a, b));
      used.push_back(a);
    }
  std::sort(edges.begin(), edges.end());
  std::sort(used.begin(), used.end());
  QuadTopology t;
  long distinct = 0;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    ++distinct;
    t.crowded += j - i > 2 ? 1 : 0;
    i = j;
  }
  t.euler = static_cast<long>(std::unique(used.begin(), used.end()) - used.begin()) - distinct + static_cast<long>(nq);
  const remesh_tools::BorderTopology border = remesh_tools::border_topology(
      nq, size, [&](std::size_t f, int k) { return quads[4 * f + static_cast<std::size_t>(k)]; });
  t.loops = border.loops;
  t.pinched = border.pinched;
  return t;
}

// A curve point is a corner where the curves end, meet or turn by more than
// 30 degrees.
bool curve_corner(const std::vector<float>& curve_points, const std::vector<int>& neighbours, int c) {
  if (neighbours.size() != 2) return true;
  auto work = [&](int v) {
    const float* p = &curve_points[3 * static_cast<std::size_t>(v)];
    return Point{p[0], p[1], p[2]};
  };
  const double cos_turn = std::cos(30.0 * 3.14159265358979323846 / 180.0);
  const Point in = snap_sub(work(c), work(neighbours[0])), out = snap_sub(work(neighbours[1]), work(c));
  return dot(in, out) < cos_turn * std::sqrt(dot(in, in) * dot(out, out));
}

// Chains of curve points from corner to corner (or closed loops without a
// corner), each segment in one chain.
std::vector<std::vector<int>> curve_chains(const std::vector<float>& curve_points,
                                           const std::vector<std::pair<int, int>>& segments) {
  std::map<int, std::vector<int>> curve_neighbours;
  for (const auto& [a, b] : segments) {
    curve_neighbours[a].push_back(b);
    curve_neighbours[b].push_back(a);
  }
  auto is_corner = [&](int c) { return curve_corner(curve_points, curve_neighbours[c], c); };
  std::vector<std::vector<int>> chains;
  {
    std::map<std::pair<int, int>, char> used;
    auto take = [&](int a, int b) {
      char& u = used[{std::min(a, b), std::max(a, b)}];
      if (u) return false;
      u = 1;
      return true;
    };
    auto follow = [&](int start, int next) {
      std::vector<int> chain{start};
      int prev = start, cur = next;
      for (;;) {
        chain.push_back(cur);
        if (cur == start || is_corner(cur)) break;
        const std::vector<int>& list = curve_neighbours[cur];
        const int ahead = list[0] == prev ? list[1] : list[0];
        if (!take(cur, ahead)) break;
        prev = cur;
        cur = ahead;
      }
      return chain;
    };
    for (const auto& [c, list] : curve_neighbours)
      if (is_corner(c))
        for (int w : list)
          if (take(c, w)) chains.push_back(follow(c, w));
    for (const auto& [c, list] : curve_neighbours)
      for (int w : list)
        if (take(c, w)) chains.push_back(follow(c, w));
  }
  return chains;
}

using RequadEdge = std::pair<int, int>;
using RequadCell = std::array<long long, 3>;

// The quads that requad_along_curves lays anew, with what it finds them by
// (the quads at each vertex, the edges, cells of a mean edge `h`) and what
// it changed: `touched` vertices and `replaced` quads are left alone after.
struct RequadLayout {
  const std::vector<float>& curve_points;
  std::vector<double>& positions;
  std::vector<int>& quads;
  const bool straight_corners;
  const std::size_t n, nq;
  std::vector<std::vector<int>> quads_at;
  std::set<RequadEdge> edges;
  double h = 0;
  std::map<RequadCell, std::vector<std::size_t>> vertex_cells;
  std::map<RequadCell, std::vector<RequadEdge>> edge_cells;  // by points at most h / 2 apart
  const double least = std::sin(10.0 * 3.14159265358979323846 / 180.0);
  const double flat = std::sin(10.0 * 3.14159265358979323846 / 180.0);
  std::vector<char> touched, replaced;
  bool changed = false;

  RequadLayout(const std::vector<float>& curve_points_, std::vector<double>& positions_, std::vector<int>& quads_,
               bool straight_corners_)
      : curve_points(curve_points_), positions(positions_), quads(quads_), straight_corners(straight_corners_),
        n(positions_.size() / 3), nq(quads_.size() / 4), quads_at(n), touched(n, 0), replaced(nq, 0) {}

  Point at(std::size_t v) const { return Point{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]}; }
  Point work(int v) const {
    const float* p = &curve_points[3 * static_cast<std::size_t>(v)];
    return Point{p[0], p[1], p[2]};
  }
  int corner(std::size_t f, int k) const { return quads[4 * f + static_cast<std::size_t>((k + 4) % 4)]; }
  bool proper(std::size_t f) const {
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        if (corner(f, i) == corner(f, j)) return false;
    return true;
  }
  static RequadEdge key(int a, int b) { return RequadEdge{std::min(a, b), std::max(a, b)}; }
  RequadCell cell(const Point& p) const {
    return RequadCell{static_cast<long long>(std::floor(p[0] / h)), static_cast<long long>(std::floor(p[1] / h)),
                      static_cast<long long>(std::floor(p[2] / h))};
  }
  bool index();
  bool covered(const Point& p) const;
  int nearest_quad(const Point& p) const;
  template <class PosOf>
  double worst_corner(const std::array<int, 4>& q, const Point& normal, std::size_t first_new, PosOf&& pos_of) const;
  template <class PointAt>
  bool split_along_bend(PointAt&& point_at, std::size_t A, std::size_t B, double tA, double span);
};

// The quads at each vertex, the edges, the mean edge and the cells; false
// where the quads have no length.
bool RequadLayout::index() {
  std::size_t sides = 0;
  for (std::size_t f = 0; f < nq; ++f)
    for (int k = 0; k < 4; ++k) {
      const int a = corner(f, k), b = corner(f, k + 1);
      if (a == b) continue;
      quads_at[static_cast<std::size_t>(a)].push_back(static_cast<int>(f));
      edges.insert(key(a, b));
      const Point d = snap_sub(at(static_cast<std::size_t>(a)), at(static_cast<std::size_t>(b)));
      h += std::sqrt(dot(d, d));
      ++sides;
    }
  h /= static_cast<double>(std::max<std::size_t>(1, sides));
  if (!(h > 0) || !std::isfinite(h)) return false;
  for (std::size_t v = 0; v < n; ++v)
    if (!quads_at[v].empty()) vertex_cells[cell(at(v))].push_back(v);
  for (const RequadEdge& e : edges) {
    const Point p = at(static_cast<std::size_t>(e.first)), d = snap_sub(at(static_cast<std::size_t>(e.second)), p);
    const int steps = 1 + static_cast<int>(std::min(1e6, std::sqrt(dot(d, d)) / (0.5 * h)));
    for (int i = 0; i <= steps; ++i) {
      std::vector<RequadEdge>& list = edge_cells[cell(along(p, d, static_cast<double>(i) / steps))];
      if (list.empty() || list.back() != e) list.push_back(e);
    }
  }
  return true;
}

// Within 0.1 mean edges of a quad edge.
bool RequadLayout::covered(const Point& p) const {
  bool hit = false;
  visit_near_cells(edge_cells, cell(p), [&](const RequadEdge& e) {
    if (hit) return;
    const Point a = at(static_cast<std::size_t>(e.first)), d = snap_sub(at(static_cast<std::size_t>(e.second)), a);
    const Point r = snap_sub(p, along(a, d, nearest_on_segment(p, a, d)));
    hit = dot(r, r) <= 0.01 * h * h;
  });
  return hit;
}

// The quad nearest to p among those at vertices near it, or -1.
int RequadLayout::nearest_quad(const Point& p) const {
  int best = -1;
  double best_d2 = 1e300;
  visit_near_cells(vertex_cells, cell(p), [&](std::size_t v) {
    for (int f : quads_at[v]) {
      const std::size_t g = static_cast<std::size_t>(f);
      std::array<Point, 4> c;
      for (int k = 0; k < 4; ++k) c[k] = at(static_cast<std::size_t>(corner(g, k)));
      double d2 = 1e300;
      for (const auto& [i, j, k] : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3},
                                    std::array<int, 3>{0, 1, 3}, std::array<int, 3>{1, 2, 3}}) {
        const Point r = snap_sub(p, remesh_tools::crossing_detail::closest_on_triangle(p, c[i], c[j], c[k]));
        d2 = std::min(d2, dot(r, r));
      }
      if (d2 < best_d2 || (d2 == best_d2 && f < best)) {
        best_d2 = d2;
        best = f;
      }
    }
  });
  return best;
}

// Smallest sine of the corners of q against `normal` (negative: turned
// over), positions from `pos_of`; a corner at a vertex from `first_new` on
// may be straight (obtuse, turned back by at most `flat`): it counts as
// `least`.
template <class PosOf>
double RequadLayout::worst_corner(const std::array<int, 4>& q, const Point& normal, std::size_t first_new,
                                  PosOf&& pos_of) const {
  double worst = 1;
  for (std::size_t k = 0; k < 4; ++k) {
    const Point c = pos_of(q[k]);
    const Point a = snap_sub(pos_of(q[(k + 1) % 4]), c), b = snap_sub(pos_of(q[(k + 3) % 4]), c);
    const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal, normal));
    if (!(l > 0)) return -1.0;
    const double sine = dot(snap_cross(a, b), normal) / l;
    const bool straight_ok = static_cast<std::size_t>(q[k]) >= first_new && dot(a, b) < 0 && sine >= -flat;
    worst = std::min(worst, straight_ok ? least : sine);
  }
  return worst;
}

// Where the chain bends away from quad edge A-B (both on it, joined) by
// more than a tenth of a mean edge, the edge is split in three at points
// of the chain a third and two thirds along, and each of its two quads,
// a hexagon then, becomes two quads (the better of its two splits through
// a new vertex): all quads, nothing changes outside the two. Only when
// every new corner turns like the old quads by at least 10 degrees (one
// at a new vertex may be straight) and no more crossing pairs come up.
template <class PointAt>
bool RequadLayout::split_along_bend(PointAt&& point_at, std::size_t A, std::size_t B, double tA, double span) {
  if (span < 0.75 * h) return false;
  bool bent = false;
  for (int k = 1; k < 8 && !bent; ++k) bent = !covered(point_at(tA + span * k / 8));
  if (!bent) return false;
  std::vector<int> two;
  for (int f : quads_at[A]) {
    const std::size_t g = static_cast<std::size_t>(f);
    for (int k = 0; k < 4; ++k)
      if ((static_cast<std::size_t>(corner(g, k)) == A && static_cast<std::size_t>(corner(g, k + 1)) == B) ||
          (static_cast<std::size_t>(corner(g, k)) == B && static_cast<std::size_t>(corner(g, k + 1)) == A))
        two.push_back(f);
  }
  if (two.size() != 2) return false;
  for (int f : two) {
    if (replaced[static_cast<std::size_t>(f)] || !proper(static_cast<std::size_t>(f))) return false;
    for (int k = 0; k < 4; ++k)
      if (touched[static_cast<std::size_t>(corner(static_cast<std::size_t>(f), k))]) return false;
  }
  const std::size_t n_now = positions.size() / 3;
  const std::array<Point, 2> added{point_at(tA + span / 3), point_at(tA + 2 * span / 3)};
  const int M1 = static_cast<int>(n_now), M2 = static_cast<int>(n_now + 1);
  auto pos = [&](int v) {
    return static_cast<std::size_t>(v) >= n_now ? added[static_cast<std::size_t>(v) - n_now]
                                                : at(static_cast<std::size_t>(v));
  };
  for (const Point& p : added) {
    const Point a = snap_sub(p, at(A)), b = snap_sub(p, at(B));
    if (dot(a, a) < 0.0625 * h * h || dot(b, b) < 0.0625 * h * h) return false;
  }
  std::vector<std::array<int, 4>> made, old_quads;
  for (int f : two) {
    const std::size_t g = static_cast<std::size_t>(f);
    int k = 0;
    while (k < 4 && !((static_cast<std::size_t>(corner(g, k)) == A && static_cast<std::size_t>(corner(g, k + 1)) == B) ||
                      (static_cast<std::size_t>(corner(g, k)) == B && static_cast<std::size_t>(corner(g, k + 1)) == A)))
      ++k;
    const int u = corner(g, k), w = corner(g, k + 1), c = corner(g, k + 2), d = corner(g, k + 3);
    const int ma = static_cast<std::size_t>(u) == A ? M1 : M2, mb = ma == M1 ? M2 : M1;
    const std::array<int, 4> q{u, w, c, d};
    old_quads.push_back(q);
    std::array<Point, 4> p;
    for (std::size_t i = 0; i < 4; ++i) p[i] = at(static_cast<std::size_t>(q[i]));
    const Point normal = quad_normal(p);
    const std::array<std::array<int, 4>, 4> ways{std::array<int, 4>{u, ma, mb, d}, std::array<int, 4>{mb, w, c, d},
                                                 std::array<int, 4>{u, ma, c, d}, std::array<int, 4>{ma, mb, w, c}};
    double best = least;
    int chosen = -1;
    for (int way = 0; way < 2; ++way) {
      const double worst = std::min(worst_corner(ways[2 * way], normal, n_now, pos),
                                    worst_corner(ways[2 * way + 1], normal, n_now, pos));
      if (worst >= best) {
        best = worst;
        chosen = way;
      }
    }
    if (chosen < 0) return false;
    made.push_back(ways[static_cast<std::size_t>(2 * chosen)]);
    made.push_back(ways[static_cast<std::size_t>(2 * chosen + 1)]);
  }
  // No more crossing pairs among the new quads and those around them than
  // before.
  {
    std::set<int> ring_faces;
    for (const auto& q : old_quads)
      for (int v : q)
        for (int f : quads_at[static_cast<std::size_t>(v)])
          if (f != two[0] && f != two[1]) ring_faces.insert(f);
    std::vector<std::array<int, 4>> around;
    for (int f : ring_faces) {
      const std::size_t g = static_cast<std::size_t>(f);
      around.push_back({corner(g, 0), corner(g, 1), corner(g, 2), corner(g, 3)});
    }
    if (local_crossings(around, made, pos, straight_corners) >
        local_crossings(around, old_quads, pos, straight_corners))
      return false;
  }
  for (const Point& p : added)
    for (int i = 0; i < 3; ++i) positions.push_back(p[static_cast<std::size_t>(i)]);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t k = 0; k < 4; ++k)
      quads[4 * static_cast<std::size_t>(two[i]) + k] = made[2 * i][k];
    quads.insert(quads.end(), made[2 * i + 1].begin(), made[2 * i + 1].end());
    replaced[static_cast<std::size_t>(two[i])] = 1;
  }
  edges.erase(key(static_cast<int>(A), static_cast<int>(B)));
  for (const auto& q : made)
    for (int k = 0; k < 4; ++k) edges.insert(key(q[static_cast<std::size_t>(k)], q[static_cast<std::size_t>((k + 1) % 4)]));
  for (const auto& q : old_quads)
    for (int v : q) touched[static_cast<std::size_t>(v)] = 1;
  return true;
}

// A chain of curve points with its arc length; called with an arc length,
// the point there.
struct RequadChain {
  const RequadLayout& layout;
  const std::vector<int>& chain;
  std::vector<double> length;

  RequadChain(const RequadLayout& layout_, const std::vector<int>& chain_)
      : layout(layout_), chain(chain_), length(chain_.size(), 0.0) {
    for (std::size_t i = 1; i < chain.size(); ++i) {
      const Point d = snap_sub(layout.work(chain[i]), layout.work(chain[i - 1]));
      length[i] = length[i - 1] + std::sqrt(dot(d, d));
    }
  }
  Point operator()(double t) const {
    std::size_t i = 1;
    while (i + 1 < chain.size() && length[i] < t) ++i;
    const Point a = layout.work(chain[i - 1]), d = snap_sub(layout.work(chain[i]), a);
    return along(a, d, std::clamp((t - length[i - 1]) / std::max(length[i] - length[i - 1], 1e-300), 0.0, 1.0));
  }
  std::vector<std::pair<double, std::size_t>> quad_vertices_on(double on_reach) const;
};

// Quad vertices on the chain, or within `on_reach` mean edges of it (where
// the snapping could not put them on without turning a quad), by arc
// length.
std::vector<std::pair<double, std::size_t>> RequadChain::quad_vertices_on(double on_reach) const {
  const double h = layout.h;
  std::vector<std::pair<double, std::size_t>> on;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const Point a = layout.work(chain[i - 1]), d = snap_sub(layout.work(chain[i]), a);
    const int steps = 1 + static_cast<int>(std::min(1e6, std::sqrt(dot(d, d)) / (0.5 * h)));
    std::vector<std::size_t> near;
    for (int k = 0; k <= steps; ++k)
      visit_near_cells(layout.vertex_cells, layout.cell(along(a, d, static_cast<double>(k) / steps)),
                       [&](std::size_t v) { near.push_back(v); });
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (std::size_t v : near) {
      const double u = nearest_on_segment(layout.at(v), a, d);
      const Point r = snap_sub(layout.at(v), along(a, d, u));
      if (dot(r, r) <= on_reach * on_reach * h * h) on.emplace_back(length[i - 1] + u * (length[i] - length[i - 1]), v);
    }
  }
  std::sort(on.begin(), on.end());
  return on;
}

// The quads the chain passes through between quad vertices A and B on it
// (`region`, sorted), the chain points sampled there, and the region's
// border, directed as its quads run: one loop through every vertex of the
// region, each once; P runs on it from A to B, R from B to A.
struct RequadRegion {
  RequadLayout& layout;
  const RequadChain& point_at;
  const std::size_t A, B;
  const double tA, tB, span;
  const double h;
  int K = 0;  // chain points sampled
  std::vector<int> region;
  std::vector<Point> samples;
  std::map<RequadEdge, int> directed;  // (from, to) -> count
  std::set<int> vertices;
  std::vector<int> P, R;

  RequadRegion(RequadLayout& layout_, const RequadChain& chain, std::size_t A_, std::size_t B_, double tA_, double tB_)
      : layout(layout_), point_at(chain), A(A_), B(B_), tA(tA_), tB(tB_), span(tB_ - tA_), h(layout_.h) {}

  int corner(int f, int k) const { return layout.corner(static_cast<std::size_t>(f), k); }
  bool find_quads();
  bool outline(const std::vector<int>& faces);
  bool free_quad(int f) const;
  bool bridged();
  bool joined_up();
  bool grow_region(int wanted);
  bool lay_anew();
  bool lay_once();
  bool try_count(int c, double shortest, const Point& region_normal, bool folded, const std::set<RequadEdge>& removed);
};

// The quads nearest to the chain points between A and B; false where the
// chain runs along quad edges there, or the quads are too many or not all
// free.
bool RequadRegion::find_quads() {
  // Chain points off the quad edges, and the quads they lie in.
  K = std::max(4, static_cast<int>(std::ceil(8 * span / h)));
  int off = 0;
  bool ok = true;
  for (int k = 0; k < K && ok; ++k) {
    const Point p = point_at(tA + (k + 0.5) / K * span);
    samples.push_back(p);
    off += layout.covered(p) ? 0 : 1;
    const int f = layout.nearest_quad(p);
    ok = f >= 0;
    region.push_back(f);
  }
  std::sort(region.begin(), region.end());
  region.erase(std::unique(region.begin(), region.end()), region.end());
  if (!ok || off == 0 || region.size() > 32) return false;
  for (int f : region) {
    ok = ok && !layout.replaced[static_cast<std::size_t>(f)] && layout.proper(static_cast<std::size_t>(f));
    for (int k = 0; k < 4 && ok; ++k) ok = !layout.touched[static_cast<std::size_t>(corner(f, k))];
  }
  return ok;
}

// The border of `faces` into directed, vertices, P and R; false unless
// they form a disk whose border runs through A and B.
bool RequadRegion::outline(const std::vector<int>& faces) {
  directed.clear();
  vertices.clear();
  for (int f : faces)
    for (int k = 0; k < 4; ++k) ++directed[{corner(f, k), corner(f, k + 1)}];
  std::map<int, int> next;
  std::size_t inner = 0;
  for (const auto& [e, count] : directed) {
    vertices.insert(e.first);
    if (directed.count({e.second, e.first})) {
      ++inner;
      continue;
    }
    if (count != 1 || next.count(e.first)) return false;
    next[e.first] = e.second;
  }
  if (next.size() != vertices.size() || !next.count(static_cast<int>(A)) || !next.count(static_cast<int>(B)))
    return false;
  // Euler characteristic of a disk: V - E + F = 1.
  if (static_cast<long>(vertices.size()) - static_cast<long>(next.size() + inner / 2) +
          static_cast<long>(faces.size()) !=
      1)
    return false;
  std::vector<int> loop{static_cast<int>(A)};
  while (loop.size() <= next.size() && next[loop.back()] != static_cast<int>(A)) loop.push_back(next[loop.back()]);
  if (loop.size() != next.size()) return false;
  const long b_at = std::find(loop.begin(), loop.end(), static_cast<int>(B)) - loop.begin();
  P.assign(loop.begin(), loop.begin() + b_at + 1);
  R.assign(loop.begin() + b_at, loop.end());
  R.push_back(static_cast<int>(A));
  return true;
}

// A quad the laying may still replace: not replaced, sound, and no corner
// moved.
bool RequadRegion::free_quad(int f) const {
  if (layout.replaced[static_cast<std::size_t>(f)] || !layout.proper(static_cast<std::size_t>(f))) return false;
  for (int k = 0; k < 4; ++k)
    if (layout.touched[static_cast<std::size_t>(corner(f, k))]) return false;
  return true;
}

// Where the chain passes close by a vertex instead of through an edge, the
// quads it passes through may touch there at that vertex alone: one or two
// quads more at it (on one side of the chain) may join them into a disk.
bool RequadRegion::bridged() {
  std::map<int, int> uses;
  for (int f : region)
    for (int k = 0; k < 4; ++k) ++uses[corner(f, k)];
  for (const auto& [v, count] : uses) {
    if (count < 2) continue;
    std::vector<int> others;
    for (int f : layout.quads_at[static_cast<std::size_t>(v)])
      if (!std::binary_search(region.begin(), region.end(), f) &&
          std::find(others.begin(), others.end(), f) == others.end())
        others.push_back(f);
    std::sort(others.begin(), others.end());
    std::vector<std::vector<int>> adds;
    for (std::size_t i = 0; i < others.size(); ++i) adds.push_back({others[i]});
    for (std::size_t i = 0; i < others.size(); ++i)
      for (std::size_t j = i + 1; j < others.size(); ++j) adds.push_back({others[i], others[j]});
    for (const std::vector<int>& add : adds) {
      if (region.size() + add.size() > 32) continue;
      if (!std::all_of(add.begin(), add.end(), [this](int f) { return free_quad(f); })) continue;
      std::vector<int> joined = region;
      joined.insert(joined.end(), add.begin(), add.end());
      std::sort(joined.begin(), joined.end());
      if (!outline(joined)) continue;
      region = std::move(joined);
      return true;
    }
  }
  return false;
}

// Where the chain runs past the quads instead of through them (along a
// ridge sharper than the quads can follow, which they cut off), the quads
// nearest to it need not meet: they are joined by the chains of quads
// between them (across edges) that keep nearest to it, at most 32 quads in
// all, each with its centroid within 1.5 mean edges of it.
bool RequadRegion::joined_up() {
  auto cost = [&](int f) {
    Point c{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const Point x = layout.at(static_cast<std::size_t>(corner(f, k)));
      for (int i = 0; i < 3; ++i) c[i] += 0.25 * x[i];
    }
    double best = 1e300;
    for (const Point& x : samples) {
      const Point d = snap_sub(c, x);
      best = std::min(best, dot(d, d));
    }
    return best / (h * h);
  };
  // Quads across an edge from f.
  auto across = [&](int f) {
    std::vector<int> out;
    for (int k = 0; k < 4; ++k) {
      const int u = corner(f, k), w = corner(f, k + 1);
      for (int g : layout.quads_at[static_cast<std::size_t>(u)])
        for (int i = 0; i < 4; ++i)
          if (g != f && corner(g, i) == w && corner(g, i + 1) == u) out.push_back(g);
    }
    return out;
  };
  std::vector<int> joined = region;
  for (int round = 0; round < 4; ++round) {
    // The part of `joined` reached from its first quad across edges.
    std::set<int> part{joined.front()};
    for (std::vector<int> stack{joined.front()}; !stack.empty();) {
      const int f = stack.back();
      stack.pop_back();
      for (int g : across(f))
        if (std::binary_search(joined.begin(), joined.end(), g) && part.insert(g).second) stack.push_back(g);
    }
    if (part.size() == joined.size()) break;
    // Cheapest chain of other quads from that part to the rest.
    std::map<int, std::pair<double, int>> reached;  // quad -> (cost, from)
    std::set<std::pair<double, int>> queue;
    for (int f : part) {
      reached[f] = {0.0, -1};
      queue.insert({0.0, f});
    }
    int found = -1;
    while (!queue.empty() && found < 0) {
      const auto [d, f] = *queue.begin();
      queue.erase(queue.begin());
      for (int g : across(f)) {
        if (part.count(g)) continue;
        if (std::binary_search(joined.begin(), joined.end(), g)) {
          found = f;
          break;
        }
        if (!free_quad(g)) continue;
        const double cg = cost(g);
        if (cg > 2.25) continue;
        const double dg = d + 1.0 + cg;
        auto it = reached.find(g);
        if (it != reached.end() && it->second.first <= dg) continue;
        if (it != reached.end()) queue.erase({it->second.first, g});
        reached[g] = {dg, f};
        queue.insert({dg, g});
      }
    }
    if (found < 0) return false;
    for (int f = found; reached[f].second >= 0; f = reached[f].second)
      joined.insert(std::upper_bound(joined.begin(), joined.end(), f), f);
    if (joined.size() > 32) return false;
  }
  if (!outline(joined)) return false;
  region = std::move(joined);
  return true;
}

// A side with fewer than two edges more than the chain would need a quad
// with two chain edges (a straight corner): where the quads as they are
// cannot be laid anew, the quad across the middle edge of that side joins,
// while the region stays a disk.
bool RequadRegion::grow_region(int wanted) {
  bool grew = false;
  for (int grow = 0; grow < 4 && region.size() < 32; ++grow) {
    const bool first = P.size() <= R.size();
    const std::vector<int>& side = first ? P : R;
    if (static_cast<int>(std::min(P.size(), R.size())) - 1 >= wanted + 2) break;
    const std::size_t mid = (side.size() - 1) / 2;
    const int u = side[mid], w = side[mid + 1];
    int across = -1;
    for (int f : layout.quads_at[static_cast<std::size_t>(u)]) {
      if (std::binary_search(region.begin(), region.end(), f)) continue;
      for (int k = 0; k < 4; ++k)
        if (corner(f, k) == w && corner(f, k + 1) == u) across = f;
    }
    if (across < 0 || layout.replaced[static_cast<std::size_t>(across)] ||
        !layout.proper(static_cast<std::size_t>(across)))
      break;
    bool free = true;
    for (int k = 0; k < 4; ++k) free = free && !layout.touched[static_cast<std::size_t>(corner(across, k))];
    std::vector<int> grown = region;
    grown.insert(std::upper_bound(grown.begin(), grown.end(), across), across);
    if (!free || !outline(grown)) {
      outline(region);
      break;
    }
    region = std::move(grown);
    grew = true;
  }
  return grew;
}

// The region's quads laid anew (grown once where they cannot be as they
// are); true when applied.
bool RequadRegion::lay_anew() {
  const int parity = static_cast<int>(P.size() - 1) % 2;
  int wanted = std::max(1, static_cast<int>(std::lround(span / h)));
  if ((wanted + parity) % 2 != 0) wanted += span / h > wanted || wanted <= 1 ? 1 : -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1 && !grow_region(wanted)) break;
    if (lay_once()) return true;
  }
  return false;
}

// One try at laying the region anew with the edge counts along the chain
// worth a try; true when applied.
bool RequadRegion::lay_once() {
  const int L1 = static_cast<int>(P.size()) - 1, L2 = static_cast<int>(R.size()) - 1;
  Point region_normal{0, 0, 0};
  std::vector<Point> region_normals;
  for (int f : region) {
    std::array<Point, 4> c;
    for (int k = 0; k < 4; ++k) c[k] = layout.at(static_cast<std::size_t>(corner(f, k)));
    const Point q = quad_normal(c);
    region_normals.push_back(q);
    for (int i = 0; i < 3; ++i) region_normal[i] += q[i];
  }
  // Whether two of the quads face apart (folded over a ridge).
  bool folded = false;
  for (std::size_t i = 0; i < region_normals.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) folded = folded || dot(region_normals[i], region_normals[j]) < 0;
  // Edge counts along the chain to try: the parity of the sides, near
  // the mean edge; first those that leave each side two more edges.
  // With straight corners (quads not moved afterwards) the chain's
  // edges may be as short as 0.15 mean edges: a short chain across a
  // quad's diagonal (even sides) then takes a vertex midway.
  const double shortest = layout.straight_corners ? 0.15 : 0.25;
  std::vector<std::pair<std::pair<int, double>, int>> counts;
  for (int c = 1; c <= 24; ++c)
    if ((c + L1) % 2 == 0 && span / c >= shortest * h)
      counts.push_back({{c + 2 > std::min(L1, L2) ? 1 : 0, std::abs(c - span / h)}, c});
  std::sort(counts.begin(), counts.end());
  if (counts.size() > 3) counts.resize(3);
  // Last, each side itself as the chain (-1: P, -2: R): its inner
  // vertices go onto the chain and only the other side is filled.
  counts.push_back({{2, 0.0}, -1});
  counts.push_back({{2, 0.0}, -2});
  std::set<RequadEdge> removed;
  for (const auto& [e, count] : directed)
    if (directed.count({e.second, e.first})) removed.insert(RequadLayout::key(e.first, e.second));
  for (const auto& choice : counts)
    if (try_count(choice.second, shortest, region_normal, folded, removed)) return true;
  return false;
}

// The chain from A to B for one edge count `c` (or a side as the chain),
// the quads between it and the region's border, and their checks: new
// vertices numbered from n_now on, side vertices put onto the chain in
// `moved`.
struct RequadChoice {
  const RequadRegion& rg;
  const RequadLayout& layout;
  const int c;
  const std::size_t n_now;
  std::vector<int> X;
  std::vector<Point> added;
  std::map<int, Point> moved;

  RequadChoice(const RequadRegion& rg_, int c_)
      : rg(rg_), layout(rg_.layout), c(c_), n_now(rg_.layout.positions.size() / 3),
        X{static_cast<int>(rg_.A)} {}

  Point pos(int v) const {
    if (static_cast<std::size_t>(v) >= n_now) return added[static_cast<std::size_t>(v) - n_now];
    auto it = moved.find(v);
    return it != moved.end() ? it->second : layout.at(static_cast<std::size_t>(v));
  }
  // Vertices on the chain that a quad may have a straight corner at: new
  // ones, moved ones, and with a side as the chain its ends too (the chain
  // may run on through them along the side).
  bool on_chain_vertex(int v) const {
    return static_cast<std::size_t>(v) >= n_now || moved.count(v) > 0 ||
           (c < 0 && (v == static_cast<int>(rg.A) || v == static_cast<int>(rg.B)));
  }
  bool place_chain(double shortest);
  bool zip(const std::vector<int>& Y, const std::vector<int>& Z, std::vector<std::array<int, 4>>& out) const;
  int turned_like_outside(const std::array<int, 4>& q, const Point& normal) const;
  bool quads_sound(const std::vector<std::array<int, 4>>& made, const std::set<RequadEdge>& removed,
                   const Point& region_normal, bool folded, std::set<RequadEdge>& fresh,
                   std::vector<int>& outside) const;
  bool crossings_not_more(const std::vector<std::array<int, 4>>& made, const std::vector<int>& outside) const;
};

// X, the chain from A to B; false where a side as the chain does not fit.
bool RequadChoice::place_chain(double shortest) {
  const double h = rg.h, tA = rg.tA, tB = rg.tB, span = rg.span;
  if (c < 0) {
    // A side whose inner vertices lie within half a mean edge of the
    // chain, their nearest points on it in order along it and no
    // closer to each other or to A and B than the shortest edge.
    X = c == -1 ? rg.P : std::vector<int>(rg.R.rbegin(), rg.R.rend());
    double last = tA;
    bool fits = X.size() > 2;
    for (std::size_t i = 1; i + 1 < X.size() && fits; ++i) {
      const Point x = layout.at(static_cast<std::size_t>(X[i]));
      double best = 1e300, best_t = 0;
      Point best_p{};
      for (int k = 0; k <= 4 * rg.K; ++k) {
        const double t = tA + span * k / (4 * rg.K);
        const Point y = rg.point_at(t), d = snap_sub(x, y);
        if (dot(d, d) < best) best = dot(d, d), best_t = t, best_p = y;
      }
      fits = best <= 0.25 * h * h && best_t - last >= shortest * h && tB - best_t >= shortest * h;
      last = best_t;
      moved[X[i]] = best_p;
    }
    if (!fits) return false;
  } else {
    for (int i = 1; i < c; ++i) {
      X.push_back(static_cast<int>(n_now + added.size()));
      added.push_back(rg.point_at(tA + span * i / c));
    }
    X.push_back(static_cast<int>(rg.B));
  }
  return true;
}

// Quads between border path Y and chain Z (same ends), running along Y and
// back along Z: the first and last take three edges of the two, the others
// two; of the ways to take them, the one whose flattest or sharpest corner
// is best (ties: the first found).
bool RequadChoice::zip(const std::vector<int>& Y, const std::vector<int>& Z,
                       std::vector<std::array<int, 4>>& out) const {
  const double least = layout.least, flat = layout.flat;
  const std::size_t ly = Y.size() - 1, lz = Z.size() - 1, total = ly + lz;
  if (total < 4 || total % 2 != 0) return false;
  const std::size_t count = total / 2 - 1, states = (lz + 1) * (ly + 1);
  auto ring_of = [&](std::size_t i0, std::size_t j0, std::size_t i, std::size_t j, std::array<int, 4>& q) {
    std::vector<int> ring;
    for (std::size_t k = j0; k <= j; ++k) ring.push_back(Y[k]);
    for (std::size_t k = i + 1; k-- > i0;) ring.push_back(Z[k]);
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    if (ring.size() != 4) return false;
    q = {ring[0], ring[1], ring[2], ring[3]};
    return true;
  };
  // (whether sound, up to `least`; the sharpest or flattest
  // corner), compared in that order.
  using Score = std::pair<double, double>;
  auto quality = [&](const std::array<int, 4>& q) {
    std::array<Point, 4> p;
    for (std::size_t k = 0; k < 4; ++k) p[k] = pos(q[k]);
    const Point normal = quad_normal(p);
    Score worst{least, 1.0};
    for (std::size_t k = 0; k < 4; ++k) {
      const Point a = snap_sub(p[(k + 1) % 4], p[k]), b = snap_sub(p[(k + 3) % 4], p[k]);
      const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal, normal));
      const double sine = l > 0 ? dot(snap_cross(a, b), normal) / l : -1.0;
      const bool straight_ok = on_chain_vertex(q[k]) && dot(a, b) < 0 && sine >= -flat;
      worst.first = std::min(worst.first, straight_ok ? least : sine);
      worst.second = std::min(worst.second, sine);
    }
    return worst;
  };
  const Score kNone{-1e300, -1e300};
  std::vector<std::vector<Score>> value(count + 1, std::vector<Score>(states, kNone));
  std::vector<std::vector<std::size_t>> from(count + 1, std::vector<std::size_t>(states, 0));
  value[0][0] = Score{1e300, 1e300};
  for (std::size_t q = 0; q < count; ++q) {
    const std::size_t take = count == 1 ? total : (q == 0 || q + 1 == count) ? 3 : 2;
    for (std::size_t s = 0; s < states; ++s) {
      if (value[q][s] == kNone) continue;
      const std::size_t i0 = s / (ly + 1), j0 = s % (ly + 1);
      for (std::size_t x = 0; x <= take; ++x) {
        const std::size_t i = i0 + x, j = j0 + take - x;
        if (i > lz || j > ly || (q + 1 < count && i == lz && j == ly)) continue;
        std::array<int, 4> ring;
        if (!ring_of(i0, j0, i, j, ring)) continue;
        const Score own = quality(ring);
        const Score v{std::min(value[q][s].first, own.first), std::min(value[q][s].second, own.second)};
        const std::size_t t = i * (ly + 1) + j;
        if (v > value[q + 1][t]) {
          value[q + 1][t] = v;
          from[q + 1][t] = s;
        }
      }
    }
  }
  std::size_t s = states - 1;
  if (value[count][s] == kNone) return false;
  std::vector<std::array<int, 4>> found(count);
  for (std::size_t q = count; q-- > 0;) {
    const std::size_t r = from[q + 1][s];
    ring_of(r / (ly + 1), r % (ly + 1), s / (ly + 1), s % (ly + 1), found[q]);
    s = r;
  }
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

// Where the replaced quads fold over a ridge (two face apart), their
// normals sum to little that tells the sides apart: a new quad also faces
// the right way when it is turned like each quad outside the region that it
// shares an edge with (and shares one at least). Returns 1 when so, 0 when
// it has no such neighbour, -1 when not so.
int RequadChoice::turned_like_outside(const std::array<int, 4>& q, const Point& normal) const {
  int result = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int a = q[k], b = q[(k + 1) % 4];
    if (static_cast<std::size_t>(a) >= n_now || static_cast<std::size_t>(b) >= n_now) continue;
    for (int g : layout.quads_at[static_cast<std::size_t>(b)]) {
      const std::size_t gf = static_cast<std::size_t>(g);
      if (std::binary_search(rg.region.begin(), rg.region.end(), g)) continue;
      for (int i = 0; i < 4; ++i) {
        if (layout.corner(gf, i) != b || layout.corner(gf, i + 1) != a) continue;
        std::array<Point, 4> c;
        for (int j = 0; j < 4; ++j) c[j] = layout.at(static_cast<std::size_t>(layout.corner(gf, j)));
        if (!(dot(quad_normal(c), normal) > 0)) return -1;
        result = 1;
      }
    }
  }
  return result;
}

// Whether the new quads `made` are sound: no new edge there already (but
// for those of the replaced quads, collected in `fresh`), a disk, turned
// like the region, corners turned by at least 10 degrees (one on the chain
// may be straight); and the quads outside the region at a moved vertex
// (`outside`) keep every corner turned like before by 10 degrees (one at a
// moved vertex may open up to straight).
bool RequadChoice::quads_sound(const std::vector<std::array<int, 4>>& made, const std::set<RequadEdge>& removed,
                               const Point& region_normal, bool folded, std::set<RequadEdge>& fresh,
                               std::vector<int>& outside) const {
  const double least = layout.least, flat = layout.flat, h = rg.h;
  // New edges: not there yet (but for those of the replaced quads).
  bool sound = true;
  for (const auto& q : made)
    for (int k = 0; k < 4; ++k) {
      const int a = q[static_cast<std::size_t>(k)], b = q[static_cast<std::size_t>((k + 1) % 4)];
      const RequadEdge e = RequadLayout::key(a, b);
      if (a == b) sound = false;
      if (layout.edges.count(e) && !removed.count(e) && !rg.directed.count({a, b}) && !rg.directed.count({b, a}))
        sound = false;
      fresh.insert(e);
    }
  // V - E + F of the new quads must be 1 as well.
  std::set<int> used;
  for (const auto& q : made) used.insert(q.begin(), q.end());
  if (static_cast<long>(used.size()) - static_cast<long>(fresh.size()) + static_cast<long>(made.size()) != 1)
    sound = false;
  for (const auto& q : made) {
    if (!sound) break;
    std::array<Point, 4> p;
    for (int k = 0; k < 4; ++k) p[k] = pos(q[static_cast<std::size_t>(k)]);
    const Point normal = quad_normal(p);
    if (!(dot(normal, region_normal) > 0) && (!folded || !(turned_like_outside(q, normal) > 0))) sound = false;
    for (int k = 0; k < 4 && sound; ++k) {
      const Point a = snap_sub(p[(k + 1) % 4], p[k]), b = snap_sub(p[(k + 3) % 4], p[k]);
      const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal, normal));
      if (!(l > 0)) {
        sound = false;
        break;
      }
      const double sine = dot(snap_cross(a, b), normal) / l;
      const bool on_chain = on_chain_vertex(q[static_cast<std::size_t>(k)]);
      if (on_chain ? (dot(a, b) >= 0 ? sine < least : sine < -flat) : sine < least) sound = false;
    }
  }
  // Quads outside the region at a moved vertex keep every corner
  // turned like before by 10 degrees (one at a moved vertex may open
  // up to straight); they count with the new quads for crossings.
  for (const auto& [v, p] : moved)
    for (int f : layout.quads_at[static_cast<std::size_t>(v)])
      if (!std::binary_search(rg.region.begin(), rg.region.end(), f) &&
          std::find(outside.begin(), outside.end(), f) == outside.end())
        outside.push_back(f);
  for (int f : outside) {
    if (!sound) break;
    const std::size_t g = static_cast<std::size_t>(f);
    std::array<Point, 4> before, after;
    for (int k = 0; k < 4; ++k) {
      before[k] = layout.at(static_cast<std::size_t>(layout.corner(g, k)));
      after[k] = pos(layout.corner(g, k));
    }
    const Point normal = quad_normal(before);
    for (int k = 0; k < 4 && sound; ++k) {
      const Point a = snap_sub(after[(k + 1) % 4], after[k]), b = snap_sub(after[(k + 3) % 4], after[k]);
      const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal, normal));
      const double sine = l > 0 ? dot(snap_cross(a, b), normal) / l : -1.0;
      const bool straight_ok = moved.count(layout.corner(g, k)) && dot(a, b) < 0 && sine >= -flat;
      if (!(l > 0) || (!straight_ok && sine < least) || dot(a, a) < 0.0625 * h * h) sound = false;
    }
  }
  return sound;
}

// No more crossing pairs among the new quads and those around them than
// among the replaced ones and those (local_crossings).
bool RequadChoice::crossings_not_more(const std::vector<std::array<int, 4>>& made,
                                      const std::vector<int>& outside) const {
  const std::vector<int>& region = rg.region;
  std::set<int> ring_faces;
  auto inner_quad = [&](int f) {
    return std::binary_search(region.begin(), region.end(), f) ||
           std::find(outside.begin(), outside.end(), f) != outside.end();
  };
  for (int v : rg.vertices)
    for (int f : layout.quads_at[static_cast<std::size_t>(v)])
      if (!inner_quad(f)) ring_faces.insert(f);
  for (int f : outside)
    for (int k = 0; k < 4; ++k)
      for (int g : layout.quads_at[static_cast<std::size_t>(layout.corner(static_cast<std::size_t>(f), k))])
        if (!inner_quad(g)) ring_faces.insert(g);
  std::vector<std::array<int, 4>> around, old_quads, new_quads = made;
  for (int f : ring_faces) {
    const std::size_t g = static_cast<std::size_t>(f);
    around.push_back({layout.corner(g, 0), layout.corner(g, 1), layout.corner(g, 2), layout.corner(g, 3)});
  }
  for (int f : region) {
    const std::size_t g = static_cast<std::size_t>(f);
    old_quads.push_back({layout.corner(g, 0), layout.corner(g, 1), layout.corner(g, 2), layout.corner(g, 3)});
  }
  for (int f : outside) {
    const std::size_t g = static_cast<std::size_t>(f);
    old_quads.push_back({layout.corner(g, 0), layout.corner(g, 1), layout.corner(g, 2), layout.corner(g, 3)});
    new_quads.push_back(old_quads.back());
  }
  auto pos_now = [this](int v) { return pos(v); };
  auto old_pos = [&](int v) {
    return static_cast<std::size_t>(v) >= n_now ? added[static_cast<std::size_t>(v) - n_now]
                                                : layout.at(static_cast<std::size_t>(v));
  };
  return !(local_crossings(around, new_quads, pos_now, layout.straight_corners) >
           local_crossings(around, old_quads, old_pos, layout.straight_corners));
}

// The region laid anew with `c` edges along the chain (-1, -2: a side as
// the chain) where that is sound; true when applied.
bool RequadRegion::try_count(int c, double shortest, const Point& region_normal, bool folded,
                             const std::set<RequadEdge>& removed) {
  RequadChoice choice(*this, c);
  if (!choice.place_chain(shortest)) return false;
  const std::vector<int>& X = choice.X;
  std::vector<std::array<int, 4>> made;
  const std::vector<int> Xr(X.rbegin(), X.rend());
  if (c == -1 ? !choice.zip(R, Xr, made)
              : c == -2 ? !choice.zip(P, X, made) : !choice.zip(P, X, made) || !choice.zip(R, Xr, made))
    return false;
  std::set<RequadEdge> fresh;
  std::vector<int> outside;
  const bool sound = choice.quads_sound(made, removed, region_normal, folded, fresh, outside);
  if (!sound || made.size() < region.size()) return false;
  if (!choice.crossings_not_more(made, outside)) return false;
  // Apply: the region's quads first, then appended ones.
  std::vector<double>& positions = layout.positions;
  std::vector<int>& quads = layout.quads;
  for (const auto& [v, p] : choice.moved)
    for (int i = 0; i < 3; ++i)
      positions[3 * static_cast<std::size_t>(v) + static_cast<std::size_t>(i)] = p[static_cast<std::size_t>(i)];
  for (const Point& p : choice.added)
    for (int i = 0; i < 3; ++i) positions.push_back(p[static_cast<std::size_t>(i)]);
  for (std::size_t k = 0; k < made.size(); ++k) {
    if (k < region.size())
      for (int i = 0; i < 4; ++i)
        quads[4 * static_cast<std::size_t>(region[k]) + static_cast<std::size_t>(i)] =
            made[k][static_cast<std::size_t>(i)];
    else
      quads.insert(quads.end(), made[k].begin(), made[k].end());
  }
  for (const RequadEdge& e : removed) layout.edges.erase(e);
  layout.edges.insert(fresh.begin(), fresh.end());
  for (int v : vertices) layout.touched[static_cast<std::size_t>(v)] = 1;
  for (int f : region) layout.replaced[static_cast<std::size_t>(f)] = 1;
  layout.changed = true;
  return true;
}

// Where a chain runs from a quad vertex A on it to a vertex B on it (at
// most 16 mean edges on, not joined) through quads instead of along their
// edges, the quads it passes through (at most 32) are laid anew (see
// lay_quads_along_curves in the header): new vertices on the chain between
// A and B, each side filled with quads between the chain and the border of
// the quads replaced. Only where those quads form a disk with every vertex
// on its border, and the new quads are sound: corners turned like the
// replaced quads by at least 10 degrees (a corner on the chain may be
// straight), no new edge there already, and no more crossing pairs among
// them and the quads around than before (quads touching at a vertex alone
// may be joined by one or two more there). Regions do not share vertices.
// A quad edge between two vertices on the chain that the chain bends away
// from is split in three along it (split_along_bend).
bool requad_along_curves(const std::vector<float>& curve_points, const std::vector<std::vector<int>>& chains,
                         std::vector<double>& positions, std::vector<int>& quads, bool straight_corners,
                         double on_reach) {
  RequadLayout layout(curve_points, positions, quads, straight_corners);
  if (!layout.index()) return false;
  const double h = layout.h;
  for (const std::vector<int>& chain : chains) {
    if (chain.size() < 2) continue;
    const RequadChain point_at(layout, chain);
    const std::vector<std::pair<double, std::size_t>> on = point_at.quad_vertices_on(on_reach);
    for (std::size_t s = 1; s < on.size(); ++s) {
      const auto [tA, A] = on[s - 1];
      const auto [tB, B] = on[s];
      const double span = tB - tA;
      if (A == B || !(span > 0.25 * h) || span > 16 * h || layout.touched[A] || layout.touched[B]) continue;
      if (layout.edges.count(RequadLayout::key(static_cast<int>(A), static_cast<int>(B)))) {
        if (layout.split_along_bend(point_at, A, B, tA, span)) layout.changed = true;
        continue;
      }
      RequadRegion region(layout, point_at, A, B, tA, tB);
      if (!region.find_quads()) continue;
      if (!region.outline(region.region) && !region.bridged() && !region.joined_up()) continue;
      region.lay_anew();
    }
  }
  return layout.changed;
}

// The state one snapping pass shares between its steps: the mesh, its mean
// quad edge, the quads and neighbours of each vertex, the quad normals as
// extracted and which vertices are on a curve.
struct SnapOncePass {
  static constexpr double kReach = 0.6;
  using Cell = std::array<long long, 3>;

  const std::vector<float>& curve_points;
  const std::vector<std::pair<int, int>>& segments;
  std::vector<double>& positions;
  std::vector<int>& quads;
  const double kSharpest = std::sin(20.0 * 3.14159265358979323846 / 180.0);
  const double kFlat = std::sin(10.0 * 3.14159265358979323846 / 180.0);
  const std::size_t n;
  const std::size_t nq;
  double h = 0;
  std::vector<std::vector<int>> quads_at, neighbours;
  std::vector<Point> normal;
  // Vertices put on a curve: locked by the corners and the chain walks (no
  // later step moves them), on_curve once there by any step.
  std::vector<char> locked, on_curve;
  std::map<Cell, std::vector<std::size_t>> vertex_cells;
  std::map<int, std::size_t> corner_vertex;  // curve point -> quad vertex put on it

  SnapOncePass(const std::vector<float>& curve_points_, const std::vector<std::pair<int, int>>& segments_,
               std::vector<double>& positions_, std::vector<int>& quads_)
      : curve_points(curve_points_),
        segments(segments_),
        positions(positions_),
        quads(quads_),
        n(positions_.size() / 3),
        nq(quads_.size() / 4),
        quads_at(n),
        neighbours(n),
        normal(nq),
        locked(n, 0),
        on_curve(n, 0) {}

  Point work(int v) const {
    const float* p = &curve_points[3 * static_cast<std::size_t>(v)];
    return Point{p[0], p[1], p[2]};
  }
  Point at(std::size_t v) const { return Point{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]}; }
  void move(std::size_t v, const Point& p) {
    for (int i = 0; i < 3; ++i) positions[3 * v + static_cast<std::size_t>(i)] = p[i];
  }
  Cell cell(const Point& p) const {
    return Cell{static_cast<long long>(std::floor(p[0] / h)), static_cast<long long>(std::floor(p[1] / h)),
                static_cast<long long>(std::floor(p[2] / h))};
  }

  // Mean quad edge, quads around each vertex, neighbours of each vertex and
  // the normal of each quad (the sum of its corner normals). False where
  // the mean edge is not a positive number.
  bool measure() {
    const std::vector<int>& Q = quads;
    std::size_t sides = 0;
    for (std::size_t f = 0; f < nq; ++f)
      for (int k = 0; k < 4; ++k) {
        const int a = Q[4 * f + k], b = Q[4 * f + (k + 1) % 4];
        const Point d = snap_sub(at(static_cast<std::size_t>(a)), at(static_cast<std::size_t>(b)));
        h += std::sqrt(dot(d, d));
        ++sides;
        quads_at[static_cast<std::size_t>(a)].push_back(static_cast<int>(f));
        neighbours[static_cast<std::size_t>(a)].push_back(b);
        neighbours[static_cast<std::size_t>(b)].push_back(a);
      }
    h /= static_cast<double>(std::max<std::size_t>(1, sides));
    if (!(h > 0) || !std::isfinite(h)) return false;
    for (std::size_t f = 0; f < nq; ++f) {
      Point s{0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const Point c = corner_normal(f, k, n, Point{});
        for (int i = 0; i < 3; ++i) s[i] += c[i];
      }
      normal[f] = s;
    }
    return true;
  }

  Point corner_normal(std::size_t f, int k, std::size_t moved, const Point& to) const {
    auto p = [&](int i) {
      const std::size_t v = static_cast<std::size_t>(quads[4 * f + static_cast<std::size_t>((i + 4) % 4)]);
      return v == moved ? to : at(v);
    };
    return snap_cross(snap_sub(p(k + 1), p(k)), snap_sub(p(k - 1), p(k)));
  }

  // Sine of a corner's angle, negative when it turns against its quad, with
  // vertex `moved` at `to` (and `moved2` at `to2`).
  double corner_sine(std::size_t f, int k, std::size_t moved, const Point& to, std::size_t moved2 = SIZE_MAX,
                     const Point& to2 = Point{}, bool* obtuse = nullptr) const {
    auto p = [&](int i) {
      const std::size_t v = static_cast<std::size_t>(quads[4 * f + static_cast<std::size_t>((i + 4) % 4)]);
      return v == moved ? to : v == moved2 ? to2 : at(v);
    };
    const Point a = snap_sub(p(k + 1), p(k)), b = snap_sub(p(k - 1), p(k));
    const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal[f], normal[f]));
    if (obtuse) *obtuse = dot(a, b) < 0;
    return l > 0 ? dot(snap_cross(a, b), normal[f]) / l : 0.0;
  }

  // Moving v to p (and u to q) keeps their edges longer than a quarter of
  // the mean edge and every corner of their quads turned like the quad, no
  // sharper than 20 degrees unless it already was. An obtuse corner on a
  // curve may open up to straight (the curve runs on through it), and up to
  // 10 degrees beyond where both its edges run along curves too (`onto`:
  // v and u go onto a curve), which then bend there.
  bool may_move(std::size_t v, const Point& p, std::size_t u = SIZE_MAX, const Point& q = Point{},
                bool onto = false) const {
    auto on = [&](std::size_t x) { return locked[x] || on_curve[x] || (onto && (x == v || x == u)); };
    for (const auto& [x, px] : {std::pair<std::size_t, Point>{v, p}, std::pair<std::size_t, Point>{u, q}}) {
      if (x == SIZE_MAX) continue;
      for (int w : neighbours[x]) {
        const std::size_t y = static_cast<std::size_t>(w);
        const Point d = snap_sub(y == v ? p : y == u ? q : at(y), px);
        if (dot(d, d) < 0.0625 * h * h) return false;
      }
      for (int f : quads_at[x])
        for (int k = 0; k < 4; ++k) {
          bool obtuse = false;
          const double now = corner_sine(static_cast<std::size_t>(f), k, v, p, u, q, &obtuse);
          const int* r = &quads[4 * static_cast<std::size_t>(f)];
          const std::size_t c = static_cast<std::size_t>(r[k]);
          if (obtuse && on(c) && on(static_cast<std::size_t>(r[(k + 1) % 4])) &&
              on(static_cast<std::size_t>(r[(k + 3) % 4]))) {
            if (now < -kFlat) return false;
          } else if (obtuse && on(c) && c != v && c != u) {
            if (!(now > 0)) return false;
          } else if (!(now > 0) || (now < kSharpest && now < corner_sine(static_cast<std::size_t>(f), k, n, Point{}))) {
            return false;
          }
        }
    }
    return true;
  }

  // Nearest vertex to p within `reach` that is not locked, or n.
  std::size_t nearest_vertex(const Point& p, double reach) const {
    const Cell c = cell(p);
    std::size_t best = n;
    double best_d2 = reach * reach;
    visit_near_cells(vertex_cells, c, [&](std::size_t v) {
      const Point d = snap_sub(at(v), p);
      const double d2 = dot(d, d);
      if (!locked[v] && (d2 < best_d2 || (d2 == best_d2 && v < best))) {
        best = v;
        best_d2 = d2;
      }
    });
    return best;
  }

  std::size_t vertex_at(int c) const {
    auto it = corner_vertex.find(c);
    return it == corner_vertex.end() ? n : it->second;
  }

  // The vertex nearest to each curve corner within half a mean edge goes
  // onto it.
  void put_on_curve_corners() {
    for (std::size_t v = 0; v < n; ++v)
      if (!quads_at[v].empty()) vertex_cells[cell(at(v))].push_back(v);
    std::map<int, std::vector<int>> curve_neighbours;
    for (const auto& [a, b] : segments) {
      curve_neighbours[a].push_back(b);
      curve_neighbours[b].push_back(a);
    }
    auto is_corner = [&](int c) { return curve_corner(curve_points, curve_neighbours[c], c); };
    for (const auto& [c, list] : curve_neighbours) {
      if (!is_corner(c)) continue;
      const Point p = work(c);
      const std::size_t v = nearest_vertex(p, 0.5 * h);
      if (v < n && may_move(v, p)) {
        move(v, p);
        locked[v] = 1;
        corner_vertex[c] = v;
      }
    }
  }

  // Nearest point of `chain` (with arc lengths `length`) to p beyond arc
  // length t (and at most 2.5 mean edges on): squared distance, with its
  // arc length and point.
  double project_on_chain(const std::vector<int>& chain, const std::vector<double>& length, const Point& p,
                          double t, double& at_length, Point& q) const {
    double best = 1e300;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (length[i] <= t) continue;
      if (length[i - 1] > t + 2.5 * h) break;
      const Point a = work(chain[i - 1]), d = snap_sub(work(chain[i]), a);
      const double seg = length[i] - length[i - 1];
      const double lo = std::max(0.0, (t - length[i - 1]) / std::max(seg, 1e-300));
      const double u = nearest_on_segment(p, a, d, lo);
      const Point r = along(a, d, u);
      const Point e = snap_sub(p, r);
      if (dot(e, e) < best) {
        best = dot(e, e);
        q = r;
        at_length = length[i - 1] + u * seg;
      }
    }
    return best;
  }

  // Walks along `chain` from quad vertex `v` on its first point over quad
  // edges: the next vertex is the neighbour nearest to the chain further on
  // (within 0.7 mean edges, at least a quarter edge on) and goes onto it.
  // Stops next to `end` (a vertex on the last point, or n) once near the
  // last point, or where no neighbour fits or moving it would not be sound.
  // Returns the walked vertices.
  std::vector<std::size_t> walk(const std::vector<int>& chain, std::size_t v, std::size_t end) {
    std::vector<std::size_t> walked;
    std::vector<double> length(chain.size(), 0.0);
    for (std::size_t i = 1; i < chain.size(); ++i) {
      const Point d = snap_sub(work(chain[i]), work(chain[i - 1]));
      length[i] = length[i - 1] + std::sqrt(dot(d, d));
    }
    double t = 0;
    for (std::size_t steps = 0; steps < 4 * chain.size() + 16; ++steps) {
      if (end != n && length.back() - t < 1.5 * h &&
          std::find(neighbours[v].begin(), neighbours[v].end(), static_cast<int>(end)) != neighbours[v].end())
        break;
      std::size_t next = n;
      double next_d2 = 0.7 * 0.7 * h * h, next_t = 0;
      Point next_q{};
      for (int w : neighbours[v]) {
        const std::size_t u = static_cast<std::size_t>(w);
        if (locked[u] && u != end) continue;
        double tu = 0;
        Point q{};
        const double d2 = project_on_chain(chain, length, at(u), t, tu, q);
        if (tu < t + 0.25 * h || d2 >= next_d2) continue;
        next = u;
        next_d2 = d2;
        next_t = tu;
        next_q = q;
      }
      if (next == n || next == end || !may_move(next, next_q)) break;
      move(next, next_q);
      locked[next] = 1;
      walked.push_back(next);
      v = next;
      t = next_t;
    }
    return walked;
  }

  // Each chain is walked from a vertex on one end, and where that stops
  // short, from a vertex on the other end back to where it stopped. The
  // quad edges walked then follow the chain in order, also where chains
  // meet.
  void walk_chains(const std::vector<std::vector<int>>& chains) {
    for (std::vector<int> chain : chains) {
      if (chain.size() < 2) continue;
      if (vertex_at(chain.front()) == n && vertex_at(chain.back()) != n) std::reverse(chain.begin(), chain.end());
      std::size_t v = vertex_at(chain.front());
      if (v == n) {
        // A loop without corner, or ends without vertex: start at the vertex
        // nearest to its first point.
        const Point p = work(chain.front());
        v = nearest_vertex(p, 0.5 * h);
        if (v == n || !may_move(v, p)) continue;
        move(v, p);
        locked[v] = 1;
        corner_vertex[chain.front()] = v;
      }
      const bool loop = chain.front() == chain.back();
      const std::size_t end = loop ? v : vertex_at(chain.back());
      const std::vector<std::size_t> walked = walk(chain, v, end);
      if (end == n || loop) continue;
      const std::size_t last = walked.empty() ? v : walked.back();
      if (std::find(neighbours[last].begin(), neighbours[last].end(), static_cast<int>(end)) != neighbours[last].end())
        continue;
      std::reverse(chain.begin(), chain.end());
      walk(chain, end, last);
    }
  }

  // Nearest point on a curve (into `target`) for every free vertex within
  // reach, nearest first: (squared distance, vertex).
  std::vector<std::pair<double, std::size_t>> free_vertices_near_curves(std::vector<Point>& target) const {
    // Curve segments bucketed by the cells of points at most h / 2 apart.
    std::map<Cell, std::vector<std::size_t>> segment_cells;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const Point a = work(segments[s].first), d = snap_sub(work(segments[s].second), a);
      const int steps = 1 + static_cast<int>(std::min(1e6, std::sqrt(dot(d, d)) / (0.5 * h)));
      Cell last{0, 0, 0};
      for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const Cell c = cell(along(a, d, t));
        if (i > 0 && c == last) continue;
        auto& list = segment_cells[c];
        if (list.empty() || list.back() != s) list.push_back(s);
        last = c;
      }
    }
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t v = 0; v < n; ++v) {
      if (locked[v] || quads_at[v].empty()) continue;
      const Point p = at(v);
      const Cell c = cell(p);
      double best = kReach * kReach * h * h;
      bool found = false;
      visit_near_cells(segment_cells, c, [&](std::size_t s) {
        const Point a = work(segments[s].first), d = snap_sub(work(segments[s].second), a);
        const Point q = along(a, d, nearest_on_segment(p, a, d));
        const Point e = snap_sub(p, q);
        if (dot(e, e) < best) {
          best = dot(e, e);
          target[v] = q;
          found = true;
        }
      });
      if (found) order.emplace_back(best, v);
    }
    std::sort(order.begin(), order.end());
    return order;
  }

  // A vertex that cannot go all the way goes as far towards the curve as
  // is sound (three quarters, half or a quarter of the way). Where a quad
  // has a corner on the curve between v and the opposite corner u, both
  // off the curve on either side of it, moving one alone would turn that
  // corner over: both go together. With `edge_pairs`, two neighbours may
  // go on together as well.
  void move_towards_curves(const std::vector<std::pair<double, std::size_t>>& order, const std::vector<Point>& target,
                           bool edge_pairs) {
    std::vector<char> reachable(n, 0);
    for (std::size_t v = 0; v < n; ++v) on_curve[v] = locked[v];
    for (const auto& [d2, v] : order) reachable[v] = 1;
    // Twice: a vertex may go on once its neighbours further on are on.
    for (int round = 0; round < 2; ++round) {
      for (const auto& [d2, v] : order) {
        if (on_curve[v]) continue;
        const Point from = at(v);
        for (double part : {1.0, 0.75, 0.5, 0.25}) {
          const Point p = along(from, snap_sub(target[v], from), part);
          if (!may_move(v, p, SIZE_MAX, Point{}, part == 1.0)) continue;
          move(v, p);
          on_curve[v] = part == 1.0;
          break;
        }
      }
    }
    for (const auto& [d2, v] : order) {
      if (on_curve[v]) continue;
      for (int f : quads_at[v]) {
        const int* q = &quads[4 * static_cast<std::size_t>(f)];
        int i = 0;
        while (i < 4 && static_cast<std::size_t>(q[i]) != v) ++i;
        const std::size_t u = static_cast<std::size_t>(q[(i + 2) % 4]);
        const std::size_t c0 = static_cast<std::size_t>(q[(i + 1) % 4]), c1 = static_cast<std::size_t>(q[(i + 3) % 4]);
        if (u == v || on_curve[u] || !reachable[u] || !(on_curve[c0] || on_curve[c1])) continue;
        if (!may_move(v, target[v], u, target[u], true)) continue;
        move(v, target[v]);
        move(u, target[u]);
        on_curve[v] = on_curve[u] = 1;
        break;
      }
    }
    for (const auto& [d2, v] : order) {
      if (!edge_pairs || on_curve[v]) continue;
      for (int w : neighbours[v]) {
        const std::size_t u = static_cast<std::size_t>(w);
        if (u == v || on_curve[u] || !reachable[u] || !may_move(v, target[v], u, target[u], true)) continue;
        move(v, target[v]);
        move(u, target[u]);
        on_curve[v] = on_curve[u] = 1;
        break;
      }
    }
  }

  // Each split keeps the surface's topology by construction; should the
  // splits together not (Euler characteristic, border loops, an edge of
  // more than two quads, a pinched vertex), the mesh goes back to before.
  void split_where_chains_cut_corners(const std::vector<std::vector<int>>& chains) {
    const std::vector<double> unsplitPositions = positions;
    const std::vector<int> unsplitQuads = quads;
    const QuadTopology before = quad_topology(quads);
    auto point_of = [this](int v) { return work(v); };
    split_off_chains(chains, point_of, h, positions, quads, quads_at, neighbours);
    if (quads.size() != unsplitQuads.size() && !(quad_topology(quads) == before)) {
      positions = unsplitPositions;
      quads = unsplitQuads;
    }
  }
};

// The snapping proper (see the header) on checked input. With `edge_pairs`,
// two vertices joined by a quad edge, both within reach and neither able to
// go on alone, may also go on together (each keeps the other's corner from
// opening up to straight on the curve).
void snap_once(const std::vector<float>& curve_points, const std::vector<std::pair<int, int>>& segments,
               std::vector<double>& positions, std::vector<int>& quads, bool edge_pairs = false) {
  SnapOncePass pass(curve_points, segments, positions, quads);
  if (!pass.measure()) return;
  pass.put_on_curve_corners();
  const std::vector<std::vector<int>> chains = curve_chains(curve_points, segments);
  pass.walk_chains(chains);
  std::vector<Point> target(pass.n);
  const std::vector<std::pair<double, std::size_t>> order = pass.free_vertices_near_curves(target);
  pass.move_towards_curves(order, target, edge_pairs);
  pass.split_where_chains_cut_corners(chains);
}

}  // namespace

namespace {

// The state the placing of vertices on bare curve corners shares between
// its steps: the quads at each vertex (faces with a repeated corner left
// out), the mean quad edge, the curve's neighbours and the vertices that
// stay where they are.
struct BareCornerPass {
  using Cell = std::array<long long, 3>;

  const std::vector<float>& curve_points;
  const std::vector<std::pair<int, int>>& segments;
  std::vector<double>& positions;
  const std::vector<int>& quads;
  const std::size_t n, nq;
  std::vector<std::vector<int>> quads_at;
  std::set<int> improper;  // vertices of faces with a repeated corner: they stay
  double h = 0;
  std::map<int, std::vector<int>> curve_neighbours;
  std::map<Cell, std::vector<std::size_t>> vertex_cells;
  std::vector<char> taken;
  const double least = std::sin(5.0 * 3.14159265358979323846 / 180.0);
  const double flat = std::sin(10.0 * 3.14159265358979323846 / 180.0);

  BareCornerPass(const std::vector<float>& curve_points_, const std::vector<std::pair<int, int>>& segments_,
                 std::vector<double>& positions_, const std::vector<int>& quads_)
      : curve_points(curve_points_),
        segments(segments_),
        positions(positions_),
        quads(quads_),
        n(positions_.size() / 3),
        nq(quads_.size() / 4),
        quads_at(n) {}

  Point at(std::size_t v) const { return Point{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]}; }
  Point work(int v) const {
    const float* p = &curve_points[3 * static_cast<std::size_t>(v)];
    return Point{p[0], p[1], p[2]};
  }
  std::array<int, 4> quad_of(int f) const {
    const int* q = &quads[4 * static_cast<std::size_t>(f)];
    return std::array<int, 4>{q[0], q[1], q[2], q[3]};
  }
  // Vertices in cells of two mean edges.
  Cell cell(const Point& p) const {
    return Cell{static_cast<long long>(std::floor(p[0] / (2 * h))), static_cast<long long>(std::floor(p[1] / (2 * h))),
                static_cast<long long>(std::floor(p[2] / (2 * h)))};
  }

  // Quads at each vertex and the mean quad edge; false where that is not a
  // positive number.
  bool measure() {
    std::size_t sides = 0;
    for (std::size_t f = 0; f < nq; ++f) {
      const int* q = &quads[4 * f];
      if (q[0] == q[1] || q[1] == q[2] || q[2] == q[3] || q[3] == q[0] || q[0] == q[2] || q[1] == q[3]) {
        improper.insert(q, q + 4);
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        quads_at[static_cast<std::size_t>(q[k])].push_back(static_cast<int>(f));
        const Point d = snap_sub(at(static_cast<std::size_t>(q[k])), at(static_cast<std::size_t>(q[(k + 1) % 4])));
        h += std::sqrt(dot(d, d));
        ++sides;
      }
    }
    h /= static_cast<double>(std::max<std::size_t>(1, sides));
    return h > 0 && std::isfinite(h);
  }

  // Vertices within `reach` of p, nearest first.
  std::vector<std::pair<double, std::size_t>> near(const Point& p, double reach) const {
    std::vector<std::pair<double, std::size_t>> found;
    visit_near_cells(vertex_cells, cell(p), [&](std::size_t v) {
      const Point d = snap_sub(at(v), p);
      if (dot(d, d) <= reach * reach) found.emplace_back(dot(d, d), v);
    });
    std::sort(found.begin(), found.end());
    return found;
  }

  // Whether p lies within a tenth of a mean edge of an edge of the quads at
  // the vertices within two mean edges.
  bool covered(const Point& p) const {
    for (const auto& [d2, v] : near(p, 2 * h))
      for (int f : quads_at[v]) {
        const std::array<int, 4> q = quad_of(f);
        for (int k = 0; k < 4; ++k) {
          const Point a = at(static_cast<std::size_t>(q[k])),
                      d = snap_sub(at(static_cast<std::size_t>(q[(k + 1) % 4])), a);
          const Point r = snap_sub(p, along(a, d, nearest_on_segment(p, a, d)));
          if (dot(r, r) <= 0.01 * h * h) return true;
        }
      }
    return false;
  }

  // The curve corners without a quad vertex near; marks the vertices that
  // stay: those of faces with a repeated corner and those on a corner
  // (within a twentieth of a mean edge).
  std::vector<int> bare_corners() {
    for (const auto& [a, b] : segments) {
      curve_neighbours[a].push_back(b);
      curve_neighbours[b].push_back(a);
    }
    std::vector<int> corners;
    for (const auto& [c, list] : curve_neighbours)
      if (curve_corner(curve_points, list, c)) corners.push_back(c);
    for (std::size_t v = 0; v < n; ++v)
      if (!quads_at[v].empty()) vertex_cells[cell(at(v))].push_back(v);
    taken.assign(n, 0);
    for (int v : improper) taken[static_cast<std::size_t>(v)] = 1;
    std::vector<int> bare;
    for (int c : corners) {
      const std::vector<std::pair<double, std::size_t>> found = near(work(c), 0.05 * h);
      if (found.empty() && !covered(work(c))) bare.push_back(c);
      for (const auto& [d2, v] : found) taken[v] = 1;
    }
    return bare;
  }

  // Whether v may go to p: every corner of its quads (but the quads `folded`)
  // stays turned like its quad by at least 5 degrees (the one at v, or with
  // `straight` any obtuse one, may open up to straight), and its quads cross
  // no more of each other and of the quads around than before.
  bool may_place(std::size_t v, const Point& p, const std::vector<int>& folded, bool straight) const {
    std::vector<std::array<int, 4>> inner, around;
    std::set<int> own(quads_at[v].begin(), quads_at[v].end()), ring;
    for (int f : quads_at[v]) {
      const std::array<int, 4> q = quad_of(f);
      inner.push_back(q);
      if (std::find(folded.begin(), folded.end(), f) != folded.end()) continue;
      std::array<Point, 4> before, after;
      for (int k = 0; k < 4; ++k) {
        before[k] = at(static_cast<std::size_t>(q[k]));
        after[k] = static_cast<std::size_t>(q[k]) == v ? p : before[k];
      }
      const Point normal = quad_normal(before);
      for (int k = 0; k < 4; ++k) {
        const Point a = snap_sub(after[(k + 1) % 4], after[k]), b = snap_sub(after[(k + 3) % 4], after[k]);
        const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal, normal));
        const double sine = l > 0 ? dot(snap_cross(a, b), normal) / l : 0.0;
        const bool straight_allowed = (straight || static_cast<std::size_t>(q[k]) == v) && dot(a, b) < 0;
        if (!(sine > (straight_allowed ? -flat : least))) return false;
      }
    }
    for (int f : quads_at[v])
      for (int x : quad_of(f))
        for (int g : quads_at[static_cast<std::size_t>(x)])
          if (!own.count(g) && ring.insert(g).second) around.push_back(quad_of(g));
    auto pos_with = [&](bool placed) {
      return [&, placed](int x) {
        const Point y = placed && static_cast<std::size_t>(x) == v ? p : at(static_cast<std::size_t>(x));
        return remesh_tools::CrossVec{y[0], y[1], y[2]};
      };
    };
    return local_crossings(around, inner, pos_with(true), true) <= local_crossings(around, inner, pos_with(false), true);
  }

  void place(std::size_t v, const Point& p) {
    for (int i = 0; i < 3; ++i) positions[3 * v + static_cast<std::size_t>(i)] = p[i];
    taken[v] = 1;
  }

  // The curve from corner c on through `next`, up to 2.5 mean edges (or the
  // next corner or junction).
  std::vector<Point> curve_ahead(int c, int next) {
    std::vector<Point> line{work(c)};
    int prev = c, point = next;
    double length = 0;
    while (true) {
      const Point d = snap_sub(work(point), line.back());
      length += std::sqrt(dot(d, d));
      line.push_back(work(point));
      const std::vector<int>& list = curve_neighbours[point];
      if (length > 2.5 * h || list.size() != 2 || curve_corner(curve_points, list, point)) break;
      const int following = list[0] == prev ? list[1] : list[0];
      prev = point;
      point = following;
    }
    return line;
  }

  // Where a curve from corner c runs through a quad at v (on c) across its
  // diagonal, the quad's corner opposite v goes onto the nearest point of
  // the curve (within 1.2 mean edges of it, at least half a mean edge from
  // c) when that is sound but for its quads whose opposite corner is on the
  // curve, which fold along their diagonal there: the laying then lays the
  // curve across them.
  void pull_across(int c, std::size_t v) {
    for (int next : curve_neighbours[c]) {
      const std::vector<Point> line = curve_ahead(c, next);
      auto nearest_on_line = [&](const Point& x) {
        Point best = line[0];
        double best_d2 = 1e300;
        for (std::size_t i = 1; i < line.size(); ++i) {
          const Point d = snap_sub(line[i], line[i - 1]);
          const Point y = along(line[i - 1], d, nearest_on_segment(x, line[i - 1], d));
          const Point r = snap_sub(x, y);
          if (dot(r, r) < best_d2) best_d2 = dot(r, r), best = y;
        }
        return best;
      };
      // The point of the curve half a mean edge on from c (or its end).
      Point ahead = line.back();
      double walked = 0;
      for (std::size_t i = 1; i < line.size(); ++i) {
        const Point d = snap_sub(line[i], line[i - 1]);
        const double l = std::sqrt(dot(d, d));
        if (walked + l >= 0.5 * h && l > 0) {
          ahead = along(line[i - 1], d, std::clamp((0.5 * h - walked) / l, 0.0, 1.0));
          break;
        }
        walked += l;
      }
      for (int f : quads_at[v]) {
        const std::array<int, 4> q = quad_of(f);
        int k = 0;
        while (static_cast<std::size_t>(q[k]) != v) ++k;
        const std::size_t o = static_cast<std::size_t>(q[(k + 2) % 4]);
        if (taken[o]) continue;
        // Only where the curve leaves v into the quad, not along its edges.
        bool along_edge = false;
        for (int side : {1, 3}) {
          const Point a = at(v), d = snap_sub(at(static_cast<std::size_t>(q[(k + side) % 4])), a);
          const Point e = snap_sub(ahead, along(a, d, nearest_on_segment(ahead, a, d)));
          along_edge = along_edge || dot(e, e) <= 0.01 * h * h;
        }
        if (along_edge) continue;
        const Point target = nearest_on_line(at(o));
        const Point r = snap_sub(target, at(o)), s = snap_sub(target, work(c));
        if (dot(r, r) > 1.44 * h * h || dot(s, s) < 0.25 * h * h) continue;
        std::vector<int> folded;
        for (int g : quads_at[o]) {
          const std::array<int, 4> t = quad_of(g);
          int i = 0;
          while (static_cast<std::size_t>(t[i]) != o) ++i;
          const Point x = at(static_cast<std::size_t>(t[(i + 2) % 4])), e = snap_sub(x, nearest_on_line(x));
          if (dot(e, e) <= 0.0025 * h * h) folded.push_back(g);
        }
        if (!may_place(o, target, folded, true)) continue;
        place(o, target);
        break;
      }
    }
  }
};

// Where the lattice passes a curve corner by (no quad vertex within a
// twentieth of a mean edge of it: its quads cut the corner off), the
// nearest vertex within 2 mean edges that is not on another corner goes
// onto it, when every corner of its quads stays turned like before by at
// least 5 degrees (one on a curve may open up to straight) and its quads
// cross no more of each other and of the quads around than before. The
// laying then lays the curves from there. Positions only; returns whether
// any vertex moved.
bool put_vertices_on_bare_corners(const std::vector<float>& curve_points,
                                  const std::vector<std::pair<int, int>>& segments, std::vector<double>& positions,
                                  const std::vector<int>& quads) {
  BareCornerPass pass(curve_points, segments, positions, quads);
  if (!pass.measure()) return false;
  const std::vector<int> bare = pass.bare_corners();
  bool moved = false;
  for (int c : bare) {
    const Point p = pass.work(c);
    for (const auto& [d2, v] : pass.near(p, 2.0 * pass.h)) {
      if (pass.taken[v] || !pass.may_place(v, p, {}, false)) continue;
      pass.place(v, p);
      moved = true;
      pass.pull_across(c, v);
      break;
    }
  }
  return moved;
}

// Points of the curves (a quarter, half and three quarters along each
// segment) farther than a tenth of a mean quad edge from every quad edge.
std::size_t points_off_quad_edges(const std::vector<float>& curve_points,
                                  const std::vector<std::pair<int, int>>& segments,
                                  const std::vector<double>& positions, const std::vector<int>& quads) {
  auto at = [&](int v) {
    const std::size_t i = 3 * static_cast<std::size_t>(v);
    return Point{positions[i], positions[i + 1], positions[i + 2]};
  };
  std::set<std::pair<int, int>> edges;
  double h = 0;
  for (std::size_t f = 0; f + 3 < quads.size(); f += 4)
    for (std::size_t k = 0; k < 4; ++k) {
      const int a = quads[f + k], b = quads[f + (k + 1) % 4];
      if (a != b && edges.emplace(std::min(a, b), std::max(a, b)).second) {
        const Point d = snap_sub(at(a), at(b));
        h += std::sqrt(dot(d, d));
      }
    }
  h /= static_cast<double>(std::max<std::size_t>(1, edges.size()));
  if (!(h > 0) || !std::isfinite(h)) return 0;
  using Cell = std::array<long long, 3>;
  auto cell = [&](const Point& p) {
    return Cell{static_cast<long long>(std::floor(p[0] / h)), static_cast<long long>(std::floor(p[1] / h)),
                static_cast<long long>(std::floor(p[2] / h))};
  };
  std::map<Cell, std::vector<std::pair<int, int>>> edge_cells;  // by points at most h / 2 apart
  for (const auto& e : edges) {
    const Point a = at(e.first), d = snap_sub(at(e.second), a);
    const int steps = 1 + static_cast<int>(std::min(1e6, std::sqrt(dot(d, d)) / (0.5 * h)));
    for (int i = 0; i <= steps; ++i) {
      std::vector<std::pair<int, int>>& list = edge_cells[cell(along(a, d, static_cast<double>(i) / steps))];
      if (list.empty() || list.back() != e) list.push_back(e);
    }
  }
  std::size_t off = 0;
  for (const auto& [s0, s1] : segments) {
    const float* a = &curve_points[3 * static_cast<std::size_t>(s0)];
    const float* b = &curve_points[3 * static_cast<std::size_t>(s1)];
    for (double t : {0.25, 0.5, 0.75}) {
      const Point p{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
      bool near = false;
      visit_near_cells(edge_cells, cell(p), [&](const std::pair<int, int>& e) {
        const Point q = at(e.first), d = snap_sub(at(e.second), q);
        const Point r = snap_sub(p, along(q, d, nearest_on_segment(p, q, d)));
        near = near || dot(r, r) <= 0.01 * h * h;
      });
      off += near ? 0 : 1;
    }
  }
  return off;
}

// Pairs of quads that cross each other (the whole mesh: a vertex moved by
// more than a quad edge may reach quads beyond its neighbours), quads split
// around their centroids (as where vertices are held on curves).
std::size_t crossing_pairs(const std::vector<double>& positions, const std::vector<int>& quads) {
  std::vector<remesh_tools::CrossVec> pos(positions.size() / 3);
  for (std::size_t v = 0; v < pos.size(); ++v) pos[v] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
  std::vector<remesh_tools::CrossFace> faces(quads.size() / 4);
  for (std::size_t f = 0; f < faces.size(); ++f) faces[f] = {quads[4 * f], quads[4 * f + 1], quads[4 * f + 2], quads[4 * f + 3]};
  return remesh_tools::find_crossing_faces(pos, faces, false).size();
}

// Segments with both ends among the points and apart; empty when the quads
// name a vertex that is not there.
std::vector<std::pair<int, int>> checked_segments(const std::vector<float>& curve_points,
                                                  const std::vector<std::pair<int, int>>& curve_segments,
                                                  const std::vector<double>& positions, const std::vector<int>& quads) {
  const long long nv = static_cast<long long>(curve_points.size() / 3);
  std::vector<std::pair<int, int>> segments;
  const std::size_t n = positions.size() / 3;
  for (int q : quads)
    if (q < 0 || static_cast<std::size_t>(q) >= n) return segments;
  for (const auto& [a, b] : curve_segments)
    if (a >= 0 && b >= 0 && a < nv && b < nv && a != b) segments.emplace_back(a, b);
  return segments;
}

}  // namespace

void snap_to_curves(const std::vector<float>& curve_points, const std::vector<std::pair<int, int>>& curve_segments,
                    std::vector<double>& positions, std::vector<int>& quads) {
  const std::vector<std::pair<int, int>> segments = checked_segments(curve_points, curve_segments, positions, quads);
  if (segments.empty() || positions.empty()) return;
  snap_once(curve_points, segments, positions, quads);
}

bool lay_quads_along_curves(const std::vector<float>& curve_points,
                            const std::vector<std::pair<int, int>>& curve_segments, std::vector<double>& positions,
                            std::vector<int>& quads, bool straight_corners) {
  constexpr int kLayingPasses = 4;
  const std::vector<std::pair<int, int>> segments = checked_segments(curve_points, curve_segments, positions, quads);
  if (segments.empty() || positions.empty() || quads.size() % 4 != 0) return false;
  const std::vector<std::vector<int>> chains = curve_chains(curve_points, segments);
  // Each region keeps the surface's topology by construction; should the
  // changes together not, the mesh goes back to before.
  const std::vector<double> unlaidPositions = positions;
  const std::vector<int> unlaidQuads = quads;
  const QuadTopology before = quad_topology(quads);
  // Regions laid in one pass share no vertex, and the snapping after it
  // puts more vertices onto the curves: further passes lay what is then
  // found. Vertices within a twentieth of a mean edge of a curve count as
  // on it; with straight corners, where that finds no more, within 0.11 of
  // one (a vertex the snapping left just off a curve, next to where it
  // crosses a quad).
  // With straight corners, where a curve corner is then still without a
  // vertex, one is put on it and the laying runs again from there; kept
  // where fewer points of the curves are left off the quad edges.
  bool changed = false, laidChanged = false;
  std::vector<double> laidPositions = unlaidPositions;
  std::vector<int> laidQuads = unlaidQuads;
  std::size_t laidOff = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      if (!straight_corners) break;
      laidPositions = positions;
      laidQuads = quads;
      laidChanged = changed;
      laidOff = points_off_quad_edges(curve_points, segments, positions, quads);
      if (laidOff == 0) break;
      put_vertices_on_bare_corners(curve_points, segments, positions, quads);
      snap_once(curve_points, segments, positions, quads, true);
    }
    bool sound = true;
    for (const double on_reach : {0.05, 0.11}) {
      if ((on_reach > 0.05 && !straight_corners) || !sound) break;
      for (int pass = 0; pass < kLayingPasses; ++pass) {
        if (!requad_along_curves(curve_points, chains, positions, quads, straight_corners, on_reach)) break;
        if (!(quad_topology(quads) == before)) {
          sound = false;
          break;
        }
        snap_once(curve_points, segments, positions, quads);
        changed = true;
      }
    }
    if (round == 0 && !sound) {
      positions = unlaidPositions;
      quads = unlaidQuads;
      return false;
    }
    if (round == 1 && (!sound || points_off_quad_edges(curve_points, segments, positions, quads) >= laidOff ||
                       crossing_pairs(positions, quads) > crossing_pairs(laidPositions, laidQuads))) {
      positions = std::move(laidPositions);
      quads = std::move(laidQuads);
      return laidChanged;
    }
    if (round == 1) changed = true;
  }
  return changed;
}

}  // namespace InstantMeshes
