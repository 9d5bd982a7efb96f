// Quad vertices for curve corners and stretches left off the quad edges:
// see curve_corners.h.
#include "curve_corners.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include "RemeshShared/crossing_faces.h"
#include "curve_snap.h"

namespace Kalvor {
namespace detail {

using remesh_tools::CrossVec;
using remesh_tools::crossing_detail::cross;

// Edits tried per call at most (each lays the quads again), and of them
// judged with the quads moved apart (costly where many cross).
constexpr int kMostTries = 20, kMostUntangled = 4;

namespace {

CrossVec sub(const CrossVec& a, const CrossVec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const CrossVec& a, const CrossVec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const CrossVec& a) { return std::sqrt(dot(a, a)); }
CrossVec lerp(const CrossVec& a, const CrossVec& b, double t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

// Distance from `p` to the triangle a, b, c.
double triangle_distance(const CrossVec& p, const CrossVec& a, const CrossVec& b, const CrossVec& c) {
  const CrossVec ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return norm(ap);
  const CrossVec bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return norm(bp);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return norm(sub(p, lerp(a, b, d1 / (d1 - d3))));
  const CrossVec cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return norm(cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return norm(sub(p, lerp(a, c, d2 / (d2 - d6))));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
    return norm(sub(p, lerp(b, c, (d4 - d3) / ((d4 - d3) + (d5 - d6)))));
  const double denom = 1.0 / (va + vb + vc);
  const double v = vb * denom, w = vc * denom;
  return norm(sub(p, {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w}));
}

double segment_distance(const CrossVec& p, const CrossVec& a, const CrossVec& b) {
  const CrossVec ab = sub(b, a);
  const double dd = dot(ab, ab);
  const double s = dd > 0 ? std::clamp(dot(sub(p, a), ab) / dd, 0.0, 1.0) : 0.0;
  return norm(sub(p, lerp(a, b, s)));
}

struct Quads {
  std::vector<CrossVec> pos;
  std::vector<remesh_tools::CrossFace> faces;
};

Quads quads_of(const std::vector<double>& positions, const std::vector<int>& quads) {
  Quads q;
  q.pos.resize(positions.size() / 3);
  for (size_t i = 0; i < q.pos.size(); ++i) q.pos[i] = {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
  q.faces.resize(quads.size() / 4);
  for (size_t f = 0; f < q.faces.size(); ++f)
    q.faces[f] = {quads[4 * f], quads[4 * f + 1], quads[4 * f + 2], quads[4 * f + 3]};
  return q;
}

double mean_edge(const Quads& q) {
  double sum = 0;
  size_t n = 0;
  for (const auto& f : q.faces)
    for (size_t k = 0; k < 4; ++k) {
      sum += norm(sub(q.pos[static_cast<size_t>(f[k])], q.pos[static_cast<size_t>(f[(k + 1) % 4])]));
      ++n;
    }
  return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

// Of the points at a quarter, half and three quarters of the curve
// segments `near`, those within `reach` of a quad edge.
size_t covered(const Quads& q, const std::vector<std::array<CrossVec, 2>>& near, double reach) {
  size_t n = 0;
  for (const auto& [a, b] : near)
    for (double t : {0.25, 0.5, 0.75}) {
      const CrossVec p = lerp(a, b, t);
      bool hit = false;
      for (size_t f = 0; f < q.faces.size() && !hit; ++f) {
        const auto& face = q.faces[f];
        for (size_t k = 0; k < 4 && !hit; ++k)
          hit = segment_distance(p, q.pos[static_cast<size_t>(face[k])],
                                 q.pos[static_cast<size_t>(face[(k + 1) % 4])]) <= reach;
      }
      n += hit ? 1 : 0;
    }
  return n;
}

// A split of one quad (`face`) that puts a new vertex at `at`: with a
// bent diagonal (`other` none: ring holds the quad from a diagonal's end)
// or joined with the quad `other` across an edge into a hexagon (`ring`)
// of three quads around it, the new vertex joined to the hexagon corners
// of one `parity`.
struct Split {
  double cost;  // how far the new edges stray from the curve edges wanted
  size_t face, other;
  std::array<int, 6> ring;
  int parity;
};

// The splits of `face` around `at`: the two bent diagonals (unless
// `hexagons_only`) and the hexagons with each neighbour, both parities;
// only those joining the new vertex to every vertex in `joined` (when
// given), cheapest first by `cost` of the vertices joined.
template <class Cost>
std::vector<Split> splits_of(const Quads& q, size_t face, bool hexagons_only, const std::vector<int>& joined,
                             Cost&& cost) {
  std::vector<Split> list;
  auto joins = [&](std::initializer_list<int> to) {
    return std::all_of(joined.begin(), joined.end(),
                       [&](int v) { return std::find(to.begin(), to.end(), v) != to.end(); });
  };
  const auto& fq = q.faces[face];
  auto at = [&](int k) { return fq[static_cast<size_t>(k % 4)]; };
  if (!hexagons_only)
    for (int k = 0; k < 2; ++k)
      if (joins({at(k), at(k + 2)}))
        list.push_back({cost(std::vector<int>{at(k), at(k + 2)}), face, q.faces.size(),
                        {at(k), at(k + 1), at(k + 2), at(k + 3), -1, -1}, 0});
  for (size_t g = 0; g < q.faces.size(); ++g) {
    if (g == face) continue;
    const auto& fg = q.faces[g];
    for (int k = 0; k < 4; ++k) {
      // Edge at(k) -> at(k + 1) met as at(k + 1) -> at(k) in g.
      int j = -1;
      for (int i = 0; i < 4; ++i)
        if (fg[static_cast<size_t>(i)] == at(k + 1) && fg[static_cast<size_t>((i + 1) % 4)] == at(k)) j = i;
      if (j < 0) continue;
      const std::array<int, 6> ring{at(k + 1), at(k + 2), at(k + 3), at(k), fg[static_cast<size_t>((j + 2) % 4)],
                                    fg[static_cast<size_t>((j + 3) % 4)]};
      bool repeated = false;
      for (size_t x = 0; x < 6; ++x)
        for (size_t y = x + 1; y < 6; ++y) repeated = repeated || ring[x] == ring[y];
      if (repeated) continue;
      for (int parity = 0; parity < 2; ++parity) {
        const int a = ring[static_cast<size_t>(parity)], b = ring[static_cast<size_t>(parity + 2)],
                  c = ring[static_cast<size_t>(parity + 4)];
        if (joins({a, b, c})) list.push_back({cost(std::vector<int>{a, b, c}), face, g, ring, parity});
      }
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Split& x, const Split& y) { return x.cost < y.cost; });
  return list;
}

// Whether every vertex is a corner of a quad and no quad repeats a corner.
bool sound(const std::vector<double>& positions, const std::vector<int>& quads) {
  std::vector<char> used(positions.size() / 3, 0);
  for (size_t f = 0; f + 3 < quads.size(); f += 4)
    for (size_t k = 0; k < 4; ++k) {
      const int v = quads[f + k];
      if (v < 0 || static_cast<size_t>(v) >= used.size()) return false;
      for (size_t l = k + 1; l < 4; ++l)
        if (quads[f + l] == v) return false;
      used[static_cast<size_t>(v)] = 1;
    }
  return std::all_of(used.begin(), used.end(), [](char u) { return u != 0; });
}

// `quads` with `split` made, the new vertex `n`.
void apply(const Split& split, size_t none, int n, std::vector<int>& quads) {
  const auto& r = split.ring;
  auto set = [&](size_t f, std::array<int, 4> corners) {
    for (size_t k = 0; k < 4; ++k) quads[4 * f + k] = corners[k];
  };
  if (split.other == none) {
    // r0-r1-r2-n and r0-n-r2-r3.
    set(split.face, {r[0], r[1], r[2], n});
    quads.insert(quads.end(), {r[0], n, r[2], r[3]});
    return;
  }
  auto ring = [&](int k) { return r[static_cast<size_t>(k % 6)]; };
  const int p = split.parity;
  set(split.face, {n, ring(p), ring(p + 1), ring(p + 2)});
  set(split.other, {n, ring(p + 2), ring(p + 3), ring(p + 4)});
  quads.insert(quads.end(), {n, ring(p + 4), ring(p + 5), ring(p)});
}

// Joins of a quad with two neighbours, one across an edge on each side of
// its diagonal from corner k: an octagon (`ring`, starting at corner k, the
// diagonal's other end at ring[4]) made into four quads around a new vertex
// on the diagonal, joined to ring[0], ring[2], ring[4] and ring[6].
struct Octagon {
  size_t face, first, second;
  std::array<int, 8> ring;
};

std::vector<Octagon> octagons_of(const Quads& q, size_t face, int k) {
  std::vector<Octagon> list;
  const auto& fq = q.faces[face];
  auto at = [&](int i) { return fq[static_cast<size_t>((k + i) % 4)]; };
  // The face across the edge a -> b, and its two corners after a in it.
  auto across = [&](int a, int b, size_t& g, int& x, int& y) {
    for (g = 0; g < q.faces.size(); ++g) {
      if (g == face) continue;
      const auto& fg = q.faces[g];
      for (int i = 0; i < 4; ++i)
        if (fg[static_cast<size_t>(i)] == b && fg[static_cast<size_t>((i + 1) % 4)] == a) {
          x = fg[static_cast<size_t>((i + 2) % 4)];
          y = fg[static_cast<size_t>((i + 3) % 4)];
          return true;
        }
    }
    return false;
  };
  // Side of corner 1 (edges 0-1 or 1-2), side of corner 3 (edges 2-3 or 3-0).
  for (int s1 = 0; s1 < 2; ++s1)
    for (int s3 = 0; s3 < 2; ++s3) {
      size_t g1 = 0, g3 = 0;
      int x1 = 0, y1 = 0, x3 = 0, y3 = 0;
      if (!across(at(s1), at(s1 + 1), g1, x1, y1) || !across(at(2 + s3), at(3 + s3), g3, x3, y3) || g1 == g3) continue;
      // Edge a -> b replaced by a, x, y, b: the corners of a side in order.
      std::array<int, 8> ring{};
      size_t n = 0;
      for (int i = 0; i < 4; ++i) {
        ring[n++] = at(i);
        if (i == s1) ring[n++] = x1, ring[n++] = y1;
        if (i == 2 + s3) ring[n++] = x3, ring[n++] = y3;
      }
      bool repeated = false;
      for (size_t a = 0; a < 8; ++a)
        for (size_t b = a + 1; b < 8; ++b) repeated = repeated || ring[a] == ring[b];
      if (!repeated && ring[4] == at(2)) list.push_back({face, g1, g3, ring});
    }
  return list;
}

// `quads` with `octagon` made, the new vertex `n`.
void apply(const Octagon& octagon, int n, std::vector<int>& quads) {
  const auto& r = octagon.ring;
  auto set = [&](size_t f, std::array<int, 4> corners) {
    for (size_t k = 0; k < 4; ++k) quads[4 * f + k] = corners[k];
  };
  set(octagon.face, {n, r[0], r[1], r[2]});
  set(octagon.first, {n, r[2], r[3], r[4]});
  set(octagon.second, {n, r[4], r[5], r[6]});
  quads.insert(quads.end(), {n, r[6], r[7], r[0]});
}

// Whether every corner of `quad` (positions from `at`) turns like `normal`
// by at least 10 degrees; one at a vertex from `first_new` on (on a curve
// that bends there) may be obtuse, turned by 5 degrees at least.
template <class At>
bool corners_turn(const std::array<int, 4>& quad, const CrossVec& normal, int first_new, At&& at) {
  for (size_t k = 0; k < 4; ++k) {
    const CrossVec c = at(quad[k]);
    const CrossVec a = sub(at(quad[(k + 1) % 4]), c), b = sub(at(quad[(k + 3) % 4]), c);
    const CrossVec x = cross(a, b);
    const double l = norm(a) * norm(b) * norm(normal);
    if (!(l > 0)) return false;
    const double sine = dot(x, normal) / l;
    if (sine < std::sin((quad[k] >= first_new ? 5.0 : 10.0) * M_PI / 180.0)) return false;
  }
  return true;
}

// The curves as the edits take them: the segments in range (each once,
// ends in order), the neighbours of each point along them and the corners
// (an end, a junction of three or more, a turn of more than 30 degrees).
struct Curves {
  const std::vector<float>& points;
  std::vector<std::pair<int, int>> segments;
  std::map<int, std::vector<int>> next;
  std::vector<int> corners;

  Curves(const std::vector<float>& curve_points, const std::vector<std::pair<int, int>>& curve_segments)
      : points(curve_points) {
    const int np = static_cast<int>(curve_points.size() / 3);
    for (const auto& [a, b] : curve_segments) {
      if (a < 0 || b < 0 || a >= np || b >= np || a == b) continue;
      segments.push_back(std::minmax(a, b));
    }
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    for (const auto& [a, b] : segments) {
      next[a].push_back(b);
      next[b].push_back(a);
    }
    for (const auto& [v, list] : next) {
      bool corner = list.size() != 2;
      if (!corner) {
        const CrossVec in = sub(point(v), point(list[0])), out = sub(point(list[1]), point(v));
        corner = dot(in, out) < std::cos(30.0 * M_PI / 180.0) * norm(in) * norm(out);
      }
      if (corner) corners.push_back(v);
    }
  }

  CrossVec point(int v) const {
    const size_t i = 3 * static_cast<size_t>(v);
    return CrossVec{points[i], points[i + 1], points[i + 2]};
  }

  // Distance from p to the nearest point of the curves; that point goes to
  // `foot` when given.
  double foot(const CrossVec& p, CrossVec* foot) const {
    double best = 1e300;
    for (const auto& [s, e] : segments) {
      const CrossVec ps = point(s), pe = point(e), d = sub(pe, ps);
      const double dd = dot(d, d);
      const CrossVec x = lerp(ps, pe, dd > 0 ? std::clamp(dot(sub(p, ps), d) / dd, 0.0, 1.0) : 0.0);
      if (norm(sub(x, p)) < best) {
        best = norm(sub(x, p));
        if (foot != nullptr) *foot = x;
      }
    }
    return best;
  }

  // Distance from p to the curves, by segment_distance.
  double distance(const CrossVec& p) const {
    double best = 1e300;
    for (const auto& [s, e] : segments) best = std::min(best, segment_distance(p, point(s), point(e)));
    return best;
  }
};

// Crossing pairs among the quads `quad_list` (over `pos`) with a corner
// within `reach` of `at`.
size_t crossings_near(const std::vector<double>& pos, const std::vector<int>& quad_list, const CrossVec& at,
                      double reach) {
  Quads t = quads_of(pos, quad_list);
  std::vector<remesh_tools::CrossFace> close;
  for (const auto& f : t.faces)
    if (std::any_of(f.begin(), f.end(), [&](int v) { return norm(sub(t.pos[static_cast<size_t>(v)], at)) <= reach; }))
      close.push_back(f);
  return remesh_tools::find_crossing_faces(t.pos, close).size();
}

// One of the ways a quad beside a bent quad edge is made again (see
// CornerPlacer::split_bent_edge): the first quad rewritten, the others
// added; -2 and -3 stand for the new inner vertices `inner` (X, Y).
struct Way {
  std::vector<std::array<int, 4>> quads;
  std::vector<CrossVec> inner;
};

using Edit = std::function<void(std::vector<double>&, std::vector<int>&)>;
using Untangle = std::function<std::size_t(std::vector<double>&, std::vector<int>&)>;

// The state the placing shares between its steps: the quads edited in
// place, the edits tried and moved apart so far in this pass, and the
// crossing count of all quads moved apart (known only while no edit kept
// since changed it).
struct CornerPlacer {
  const Curves& curves;
  // As given, for laying the quads along them.
  const std::vector<float>& curve_points;
  const std::vector<std::pair<int, int>>& curve_segments;
  std::vector<double>& positions;
  std::vector<int>& quads;
  const Untangle& untangle;
  int tries = 0, untangled = 0;
  bool apart = false;  // edits that make more quads cross judged with them moved apart
  std::optional<size_t> crossed_apart;
  int placed = 0;

  CornerPlacer(const Curves& c, const std::vector<float>& points, const std::vector<std::pair<int, int>>& segments,
               std::vector<double>& quad_positions, std::vector<int>& quad_list, const Untangle& untangle_quads)
      : curves(c),
        curve_points(points),
        curve_segments(segments),
        positions(quad_positions),
        quads(quad_list),
        untangle(untangle_quads) {}

  CrossVec point(int v) const { return curves.point(v); }

  // Tries the `edits` in order around `at` (curve points within two mean
  // edges `h` of it judged), each followed by laying the quads along the
  // curves; keeps the first that covers more of them and makes no more of
  // the quads within four mean edges cross (or, with `apart`, no more of
  // all once moved apart).
  bool try_edits(const Quads& q, double h, const CrossVec& at, const std::vector<Edit>& edits) {
    std::vector<std::array<CrossVec, 2>> near;
    for (const auto& [a, b] : curves.segments)
      if (segment_distance(at, point(a), point(b)) <= 2 * h) near.push_back({point(a), point(b)});
    const size_t before = covered(q, near, 0.1 * h);
    if (before == 3 * near.size() || edits.empty()) return false;
    std::optional<size_t> crossed;
    for (const Edit& edit : edits) {
      if (tries >= kMostTries) return false;
      ++tries;
      std::vector<double> try_positions = positions;
      std::vector<int> try_quads = quads;
      edit(try_positions, try_quads);
      if (!sound(try_positions, try_quads)) continue;
      InstantMeshes::lay_quads_along_curves(curve_points, curve_segments, try_positions, try_quads, false);
      auto covers = [&]() {
        const Quads t = quads_of(try_positions, try_quads);
        return covered(t, near, 0.1 * mean_edge(t));
      };
      if (covers() <= before) continue;
      if (!crossed) crossed = crossings_near(positions, quads, at, 4 * h);
      if (crossings_near(try_positions, try_quads, at, 4 * h) > *crossed) {
        // More cross as they stand: judged with both moved apart.
        if (!apart || untangled >= kMostUntangled) continue;
        ++untangled;
        if (!crossed_apart) {
          std::vector<double> pos_now = positions;
          std::vector<int> quads_now = quads;
          crossed_apart = untangle(pos_now, quads_now);
        }
        const size_t left = untangle(try_positions, try_quads);
        if (left > *crossed_apart || covers() <= before) continue;
        crossed_apart = left;
      } else {
        crossed_apart.reset();
      }
      positions = std::move(try_positions);
      quads = std::move(try_quads);
      return true;
    }
    return false;
  }

  // try_edits over the splits `list`, each putting a new vertex at `at`.
  bool try_splits(const Quads& q, double h, const CrossVec& at, const std::vector<Split>& list) {
    std::vector<Edit> edits;
    for (const Split& split : list)
      edits.push_back([&, split](std::vector<double>& pos, std::vector<int>& quad_list) {
        const int n = static_cast<int>(pos.size() / 3);
        pos.insert(pos.end(), at.begin(), at.end());
        apply(split, q.faces.size(), n, quad_list);
      });
    return try_edits(q, h, at, edits);
  }

  // One pass of the edits: corners, diagonals the curve follows, quad
  // edges the curve bends away from, vertices beside a curve left off the
  // quad edges. Ends where the quads have no mean edge.
  void pass() {
    if (!place_at_corners()) return;
    if (!split_followed_diagonals()) return;
    if (!split_bent_edges()) return;
    split_vertices_off_curves();
  }

  // Each corner: split along the diagonal from a vertex on it, or given a
  // vertex. False where the quads have no mean edge.
  bool place_at_corners() {
    for (int corner : curves.corners) {
      const Quads q = quads_of(positions, quads);
      const double h = mean_edge(q);
      if (!(h > 0) || !std::isfinite(h)) return false;
      const CrossVec c = point(corner);
      size_t nearest = 0;
      for (size_t i = 1; i < q.pos.size(); ++i)
        if (norm(sub(q.pos[i], c)) < norm(sub(q.pos[nearest], c))) nearest = i;
      if (norm(sub(q.pos[nearest], c)) <= 0.05 * h) {
        split_diagonal_from_corner(q, h, nearest);
        continue;
      }
      placed += try_edits(q, h, c, corner_edits(q, h, corner)) ? 1 : 0;
    }
    return true;
  }

  // Vertex `nearest` on the corner: where a curve edge from it runs across
  // a quad to the opposite corner, on the curve too, the quad is split with
  // a vertex on the curve between them.
  void split_diagonal_from_corner(const Quads& q, double h, size_t nearest) {
    const int v = static_cast<int>(nearest);
    bool done = false;
    for (size_t f = 0; f < q.faces.size() && !done; ++f)
      for (int k = 0; k < 4 && !done; ++k) {
        if (q.faces[f][static_cast<size_t>(k)] != v) continue;
        const int w = q.faces[f][static_cast<size_t>((k + 2) % 4)];
        const CrossVec a = q.pos[nearest], b = q.pos[static_cast<size_t>(w)];
        // The curve point nearest the middle of the diagonal, on a curve
        // edge from the corner's chain: near the middle, with the far end
        // on the curve.
        const CrossVec mid = lerp(a, b, 0.5);
        double off = 1e300, far = 1e300;
        CrossVec foot{};
        for (const auto& [s, e] : curves.segments) {
          const CrossVec ps = point(s), pe = point(e), d = sub(pe, ps);
          const double dd = dot(d, d);
          const CrossVec x = lerp(ps, pe, dd > 0 ? std::clamp(dot(sub(mid, ps), d) / dd, 0.0, 1.0) : 0.0);
          if (norm(sub(x, mid)) < off) off = norm(sub(x, mid)), foot = x;
          far = std::min(far, segment_distance(b, ps, pe));
        }
        const double diagonal = norm(sub(b, a));
        if (off > 0.15 * diagonal || far > 0.1 * h || diagonal < 0.5 * h) continue;
        auto cost = [](const std::vector<int>&) { return 0.0; };
        done = try_splits(q, h, foot, splits_of(q, f, true, {v, w}, cost));
        placed += done ? 1 : 0;
      }
  }

  // The quad the corner lies in (within 0.6 mean edges: the quads cut it
  // off; q.faces.size() for none).
  static size_t face_holding(const Quads& q, double h, const CrossVec& c) {
    double best = 0.6 * h;
    size_t face = q.faces.size();
    for (size_t f = 0; f < q.faces.size(); ++f) {
      const auto& fc = q.faces[f];
      CrossVec p[4];
      bool close = false;
      for (size_t k = 0; k < 4; ++k) {
        p[k] = q.pos[static_cast<size_t>(fc[k])];
        close = close || norm(sub(p[k], c)) <= 2 * h;
      }
      if (!close || fc[0] == fc[1] || fc[1] == fc[2] || fc[2] == fc[3] || fc[3] == fc[0] || fc[0] == fc[2] ||
          fc[1] == fc[3])
        continue;
      const double d = std::min(std::min(triangle_distance(c, p[0], p[1], p[2]), triangle_distance(c, p[0], p[2], p[3])),
                                std::min(triangle_distance(c, p[1], p[2], p[3]), triangle_distance(c, p[1], p[3], p[0])));
      if (d < best) best = d, face = f;
    }
    return face;
  }

  // The edits for a corner no vertex lies on: the splits of the quad it
  // lies in best aligned with the curve edges there, then the nearest
  // vertices (within 0.6 mean edges, at most three) moved onto it.
  std::vector<Edit> corner_edits(const Quads& q, double h, int corner) const {
    const CrossVec c = point(corner);
    const size_t face = face_holding(q, h, c);
    std::vector<std::pair<double, size_t>> close;
    for (size_t i = 0; i < q.pos.size(); ++i)
      if (norm(sub(q.pos[i], c)) <= 0.6 * h) close.push_back({norm(sub(q.pos[i], c)), i});
    std::sort(close.begin(), close.end());
    if (close.size() > 3) close.resize(3);
    std::vector<Edit> edits;
    if (face < q.faces.size()) {
      std::vector<CrossVec> arms;
      for (int w : curves.next.at(corner)) {
        const CrossVec d = sub(point(w), c);
        const double l = std::max(norm(d), 1e-300);
        arms.push_back({d[0] / l, d[1] / l, d[2] / l});
      }
      auto cost = [&](const std::vector<int>& joined) {
        double sum = 0;
        for (const CrossVec& arm : arms) {
          double most = -1;
          for (int v : joined) {
            const CrossVec d = sub(q.pos[static_cast<size_t>(v)], c);
            most = std::max(most, dot(d, arm) / std::max(norm(d), 1e-300));
          }
          sum += 1 - most;
        }
        return sum;
      };
      for (const Split& split : splits_of(q, face, false, {}, cost))
        edits.push_back([&q, c, split](std::vector<double>& pos, std::vector<int>& quad_list) {
          const int n = static_cast<int>(pos.size() / 3);
          pos.insert(pos.end(), c.begin(), c.end());
          apply(split, q.faces.size(), n, quad_list);
        });
    }
    for (const auto& [d, v] : close)
      edits.push_back([c, v = v](std::vector<double>& pos, std::vector<int>&) {
        for (size_t k = 0; k < 3; ++k) pos[3 * v + k] = c[k];
      });
    return edits;
  }

  // A quad whose diagonal the curve follows between two of its corners on
  // it: joined with a neighbour on each side into four quads around a new
  // vertex on the curve midway. False where the quads have no mean edge.
  bool split_followed_diagonals() {
    for (bool changed = true; changed;) {
      changed = false;
      const Quads q = quads_of(positions, quads);
      const double h = mean_edge(q);
      if (!(h > 0) || !std::isfinite(h)) return false;
      std::vector<char> on(q.pos.size(), 0);
      for (size_t i = 0; i < q.pos.size(); ++i) on[i] = curves.foot(q.pos[i], nullptr) <= 0.05 * h;
      for (size_t f = 0; f < q.faces.size() && !changed && tries < kMostTries; ++f)
        for (int k = 0; k < 2 && !changed; ++k) {
          const int a = q.faces[f][static_cast<size_t>(k)], c = q.faces[f][static_cast<size_t>(k + 2)];
          if (!on[static_cast<size_t>(a)] || !on[static_cast<size_t>(c)]) continue;
          const CrossVec pa = q.pos[static_cast<size_t>(a)], pc = q.pos[static_cast<size_t>(c)];
          const double diagonal = norm(sub(pc, pa));
          CrossVec mid{};
          if (diagonal < 0.5 * h || curves.foot(lerp(pa, pc, 0.5), &mid) > 0.15 * diagonal) continue;
          if (curves.foot(lerp(pa, pc, 0.25), nullptr) > 0.15 * diagonal ||
              curves.foot(lerp(pa, pc, 0.75), nullptr) > 0.15 * diagonal || norm(sub(mid, pa)) < 0.25 * h ||
              norm(sub(mid, pc)) < 0.25 * h)
            continue;
          std::vector<Edit> edits;
          for (const Octagon& octagon : octagons_of(q, f, k))
            edits.push_back([octagon, mid](std::vector<double>& pos, std::vector<int>& quad_list) {
              const int n = static_cast<int>(pos.size() / 3);
              pos.insert(pos.end(), mid.begin(), mid.end());
              apply(octagon, n, quad_list);
            });
          if (try_edits(q, h, mid, edits)) {
            ++placed;
            changed = true;
          }
        }
    }
    return true;
  }

  // A quad edge between two vertices on a curve that bends away from it:
  // split in three at two points of the curve where it bends, each of its
  // two quads made two (either way), when every corner of them turns as
  // the quad did. False where the quads have no mean edge.
  bool split_bent_edges() {
    for (bool changed = true; changed;) {
      changed = false;
      const Quads q = quads_of(positions, quads);
      const double h = mean_edge(q);
      if (!(h > 0) || !std::isfinite(h)) return false;
      std::vector<char> on(q.pos.size(), 0);
      for (size_t i = 0; i < q.pos.size(); ++i) on[i] = curves.distance(q.pos[i]) <= 0.05 * h;
      std::map<std::pair<int, int>, size_t> face_of;  // directed edge -> face
      for (size_t f = 0; f < q.faces.size(); ++f)
        for (size_t k = 0; k < 4; ++k) face_of[{q.faces[f][k], q.faces[f][(k + 1) % 4]}] = f;
      for (const auto& [edge, f1] : face_of) {
        if (changed || tries >= kMostTries) break;
        const auto [a, b] = edge;
        if (a > b || !on[static_cast<size_t>(a)] || !on[static_cast<size_t>(b)]) continue;
        const auto back = face_of.find({b, a});
        if (back == face_of.end()) continue;
        if (split_bent_edge(q, h, a, b, f1, back->second)) {
          ++placed;
          changed = true;
        }
      }
    }
    return true;
  }

  // Two points M1, M2 where the curve between A and B (a quad edge of
  // `length` at least 0.75 mean edges whose middle lies off it) bends, or
  // with one, it and the middle of the longer part (the curve runs
  // straight there); false where the curve does not run A, M1, M2, B or
  // the three parts are short.
  bool bend_points(double h, const CrossVec& pa, const CrossVec& pb, CrossVec& m1, CrossVec& m2) const {
    const CrossVec ab = sub(pb, pa);
    const double length = norm(ab);
    // Curve points between A and B off the edge, by how far along it.
    std::vector<std::pair<double, CrossVec>> between;
    for (const auto& [v, list] : curves.next) {
      const CrossVec p = point(v);
      const double t = dot(sub(p, pa), ab) / (length * length);
      if (t > 0.15 && t < 0.85 && segment_distance(p, pa, pb) < 0.4 * h) between.push_back({t, p});
    }
    if (between.empty()) return false;
    auto nearest_to = [&](double t) {
      size_t best = 0;
      for (size_t i = 1; i < between.size(); ++i)
        if (std::abs(between[i].first - t) < std::abs(between[best].first - t)) best = i;
      return best;
    };
    auto foot = [&](const CrossVec& p) {
      CrossVec x = p;
      curves.foot(p, &x);
      return x;
    };
    if (between.size() == 1) {
      const CrossVec p = between[0].second;
      m1 = between[0].first >= 0.5 ? foot(lerp(pa, p, 0.5)) : p;
      m2 = between[0].first >= 0.5 ? p : foot(lerp(p, pb, 0.5));
    } else {
      const size_t i1 = nearest_to(1.0 / 3), i2 = nearest_to(2.0 / 3);
      if (i1 == i2 || between[i1].first >= between[i2].first) return false;
      m1 = between[i1].second;
      m2 = between[i2].second;
    }
    // The curve runs A, M1, M2, B.
    if (curves.distance(lerp(pa, m1, 0.5)) > 0.05 * h || curves.distance(lerp(m1, m2, 0.5)) > 0.05 * h ||
        curves.distance(lerp(m2, pb, 0.5)) > 0.05 * h)
      return false;
    return !(norm(sub(m1, pa)) < 0.2 * h || norm(sub(m2, pb)) < 0.2 * h || norm(sub(m2, m1)) < 0.2 * h);
  }

  // The ways of quad `f` (which holds the edge from `u0` to `w0`, the
  // split edge A-B one way round) whose corners all turn as the quad did:
  // two quads (A, M1, M2 and a corner, or M1, M2, B and a corner: three
  // curve points in one quad, where the curve bends within it), or four,
  // one per curve edge, around two new inner vertices X and Y (where the
  // curve runs straight on the quad's own surface and bends off it). M1
  // and M2 are the new vertices `M1` and `M1 + 1` at `m1`, `m2`. Empty
  // where the quad does not hold the edge.
  static std::vector<Way> ways_of(const Quads& q, size_t f, int u0, int w0, int a, int M1, const CrossVec& m1,
                                  const CrossVec& m2) {
    const int M2 = M1 + 1;
    auto at = [&](int v) { return v == M1 ? m1 : v == M2 ? m2 : q.pos[static_cast<size_t>(v)]; };
    std::vector<Way> ways;
    const auto& fc = q.faces[f];
    size_t k = 0;
    while (k < 4 && !(fc[k] == u0 && fc[(k + 1) % 4] == w0)) ++k;
    if (k == 4) return ways;
    const int u = fc[k], w = fc[(k + 1) % 4], c = fc[(k + 2) % 4], d = fc[(k + 3) % 4];
    const int mu = u == a ? M1 : M2, mw = mu == M1 ? M2 : M1;
    CrossVec normal{0, 0, 0};
    for (size_t i = 0; i < 4; ++i) {
      const CrossVec e0 = sub(q.pos[static_cast<size_t>(fc[(i + 1) % 4])], q.pos[static_cast<size_t>(fc[i])]),
                     e1 = sub(q.pos[static_cast<size_t>(fc[(i + 2) % 4])], q.pos[static_cast<size_t>(fc[(i + 1) % 4])]);
      const CrossVec turn = cross(e0, e1);
      normal = {normal[0] + turn[0], normal[1] + turn[1], normal[2] + turn[2]};
    }
    const CrossVec x = lerp(at(mu), lerp(at(d), at(c), 1.0 / 3), 0.5),
                   y = lerp(at(mw), lerp(at(d), at(c), 2.0 / 3), 0.5);
    auto at_side = [&](int v) { return v == -2 ? x : v == -3 ? y : at(v); };
    const std::array<Way, 3> all{Way{{{u, mu, mw, d}, {mw, w, c, d}}, {}}, Way{{{u, mu, c, d}, {mu, mw, w, c}}, {}},
                                 Way{{{u, mu, -2, d}, {mu, mw, -3, -2}, {mw, w, c, -3}, {-2, -3, c, d}}, {x, y}}};
    for (const Way& way : all)
      if (std::all_of(way.quads.begin(), way.quads.end(),
                      [&](const std::array<int, 4>& quad) { return corners_turn(quad, normal, M1, at_side); }))
        ways.push_back(way);
    return ways;
  }

  // The edge A-B (quad f1 holds A -> B, f2 B -> A) split in three where the
  // curve bends away from it, its quads made again each way that turns as
  // they did; true when an edit was kept.
  bool split_bent_edge(const Quads& q, double h, int a, int b, size_t f1, size_t f2) {
    const CrossVec pa = q.pos[static_cast<size_t>(a)], pb = q.pos[static_cast<size_t>(b)];
    const double length = norm(sub(pb, pa));
    if (length < 0.75 * h || curves.distance(lerp(pa, pb, 0.5)) <= 0.08 * h) return false;
    CrossVec m1{}, m2{};
    if (!bend_points(h, pa, pb, m1, m2)) return false;
    const int M1 = static_cast<int>(q.pos.size());
    std::array<std::vector<Way>, 2> ways;
    for (size_t side = 0; side < 2; ++side) {
      ways[side] = side == 0 ? ways_of(q, f1, a, b, a, M1, m1, m2) : ways_of(q, f2, b, a, a, M1, m1, m2);
      if (ways[side].empty()) return false;
    }
    std::vector<Edit> edits;
    for (const Way& x : ways[0])
      for (const Way& y : ways[1])
        edits.push_back([x, y, f1, f2, m1, m2](std::vector<double>& pos, std::vector<int>& quad_list) {
          pos.insert(pos.end(), m1.begin(), m1.end());
          pos.insert(pos.end(), m2.begin(), m2.end());
          for (const Way* way : {&x, &y}) {
            const int first = static_cast<int>(pos.size() / 3);
            for (const CrossVec& p : way->inner) pos.insert(pos.end(), p.begin(), p.end());
            for (size_t i = 0; i < way->quads.size(); ++i) {
              std::array<int, 4> quad = way->quads[i];
              for (int& v : quad)
                if (v < 0) v = first + (-2 - v);
              if (i == 0)
                std::copy(quad.begin(), quad.end(), quad_list.begin() + 4 * static_cast<long>(way == &x ? f1 : f2));
              else
                quad_list.insert(quad_list.end(), quad.begin(), quad.end());
            }
          }
        });
    return try_edits(q, h, lerp(m1, m2, 0.5), edits);
  }

  // Points at a quarter, half and three quarters of the curve segments
  // farther than a tenth of a mean edge `h` from every quad edge.
  std::vector<CrossVec> missed_points(const Quads& q, double h) const {
    std::vector<CrossVec> missed;
    std::vector<std::array<CrossVec, 2>> all;
    for (const auto& [a, b] : curves.segments) all.push_back({point(a), point(b)});
    for (const auto& seg : all)
      for (double t : {0.25, 0.5, 0.75}) {
        const CrossVec p = lerp(seg[0], seg[1], t);
        bool hit = false;
        for (size_t f = 0; f < q.faces.size() && !hit; ++f)
          for (size_t k = 0; k < 4 && !hit; ++k)
            hit = segment_distance(p, q.pos[static_cast<size_t>(q.faces[f][k])],
                                   q.pos[static_cast<size_t>(q.faces[f][(k + 1) % 4])]) <= 0.1 * h;
        if (!hit) missed.push_back(p);
      }
    return missed;
  }

  // A vertex J off the curves between two neighbours A and B on one, where
  // the curve between them runs past J: J is split, a new vertex M on the
  // curve taking J's quads on one side of A-J-B and a quad A, J, B, M
  // filling the gap (either side tried). Two rounds at most; false where
  // the quads have no mean edge or every curve point lies on a quad edge.
  bool split_vertices_off_curves() {
    for (int round = 0; round < 2; ++round) {
      const Quads q = quads_of(positions, quads);
      const double h = mean_edge(q);
      if (!(h > 0) || !std::isfinite(h)) return false;
      const std::vector<CrossVec> missed = missed_points(q, h);
      if (missed.empty()) return false;
      std::vector<std::vector<size_t>> around(q.pos.size());
      for (size_t f = 0; f < q.faces.size(); ++f)
        for (int v : q.faces[f]) around[static_cast<size_t>(v)].push_back(f);
      std::vector<char> on(q.pos.size(), 0), tried(q.pos.size(), 0);
      for (size_t i = 0; i < q.pos.size(); ++i) on[i] = curves.foot(q.pos[i], nullptr) <= 0.05 * h;
      bool changed = false;
      for (const CrossVec& p : missed) {
        if (changed) break;  // indices moved: look again
        for (size_t j = 0; j < q.pos.size() && !changed; ++j) {
          if (on[j] || tried[j] || norm(sub(q.pos[j], p)) > 0.6 * h) continue;
          tried[j] = 1;
          if (split_vertex_off_curve(q, h, around, on, j)) {
            ++placed;
            changed = true;
          }
        }
      }
      if (!changed) break;
    }
    return true;
  }

  // The neighbours of vertex j along its quads (`around` j), in fan order:
  // for each quad at j, the corners after and before it, each once.
  static std::vector<int> ring_of(const Quads& q, const std::vector<size_t>& around, size_t j) {
    std::vector<std::pair<int, int>> fan;  // (after J, before J) per quad
    for (size_t f : around) {
      const auto& fc = q.faces[f];
      for (int k = 0; k < 4; ++k)
        if (fc[static_cast<size_t>(k)] == static_cast<int>(j))
          fan.push_back({fc[static_cast<size_t>((k + 1) % 4)], fc[static_cast<size_t>((k + 3) % 4)]});
    }
    std::vector<int> ring;
    for (const auto& [a, b] : fan) {
      if (std::find(ring.begin(), ring.end(), a) == ring.end()) ring.push_back(a);
      if (std::find(ring.begin(), ring.end(), b) == ring.end()) ring.push_back(b);
    }
    return ring;
  }

  // Vertex j (off the curves, within 0.6 mean edges of a curve point left
  // off the quad edges) moved onto the curve, onto the curve point M
  // between two of its neighbours on it, or split there; true when an edit
  // was kept.
  bool split_vertex_off_curve(const Quads& q, double h, const std::vector<std::vector<size_t>>& around,
                              const std::vector<char>& on, size_t j) {
    const std::vector<int> ring = ring_of(q, around[j], j);
    CrossVec onto{};
    if (curves.foot(q.pos[j], &onto) > 0.6 * h) return false;
    // J moved onto the curve (the snapping refused: a quad turned over
    // before the quads were moved apart).
    std::vector<Edit> edits{[onto, j](std::vector<double>& pos, std::vector<int>&) {
      for (size_t k = 0; k < 3; ++k) pos[3 * j + k] = onto[k];
    }};
    for (int a : ring)
      for (int b : ring) {
        if (a >= b || !on[static_cast<size_t>(a)] || !on[static_cast<size_t>(b)]) continue;
        // M: the curve point nearest the middle of A and B.
        const CrossVec pa = q.pos[static_cast<size_t>(a)], pb = q.pos[static_cast<size_t>(b)];
        CrossVec foot{};
        if (curves.foot(lerp(pa, pb, 0.5), &foot) > 0.25 * norm(sub(pb, pa))) continue;
        if (norm(sub(foot, pa)) < 0.15 * h || norm(sub(foot, pb)) < 0.15 * h) continue;
        if (curves.foot(lerp(pa, foot, 0.5), nullptr) > 0.05 * h || curves.foot(lerp(foot, pb, 0.5), nullptr) > 0.05 * h)
          continue;
        // J moved onto M, or split.
        edits.push_back([foot, j](std::vector<double>& pos, std::vector<int>&) {
          for (size_t k = 0; k < 3; ++k) pos[3 * j + k] = foot[k];
        });
        for (int side = 0; side < 2; ++side)
          edits.push_back([&q, &around, a, b, side, foot, j](std::vector<double>& pos, std::vector<int>& quad_list) {
            split_vertex(q, around[j], j, side == 0 ? a : b, side == 0 ? b : a, foot, pos, quad_list);
          });
      }
    return !edits.empty() && try_edits(q, h, q.pos[j], edits);
  }

  // Vertex j split: walking its fan (`around` it) from edge J-`from`
  // towards J-`to`, the quads met take a new vertex M at `foot` for J, and
  // a quad from, M, to, J fills the gap. Nothing changes where the walk
  // does not reach `to` or takes none or all of the quads.
  static void split_vertex(const Quads& q, const std::vector<size_t>& around, size_t j, int from, int to,
                           const CrossVec& foot, std::vector<double>& pos, std::vector<int>& quad_list) {
    const int m = static_cast<int>(pos.size() / 3);
    const int J = static_cast<int>(j);
    std::vector<size_t> taken;
    int at = from;
    for (size_t step = 0; step < around.size() && at != to; ++step) {
      bool moved = false;
      for (size_t f : around) {
        if (std::find(taken.begin(), taken.end(), f) != taken.end()) continue;
        const auto& fc = q.faces[f];
        int k = 0;
        while (fc[static_cast<size_t>(k)] != J) ++k;
        if (fc[static_cast<size_t>((k + 1) % 4)] == at) {
          taken.push_back(f);
          at = fc[static_cast<size_t>((k + 3) % 4)];
          moved = true;
          break;
        }
      }
      if (!moved) break;
    }
    if (at != to || taken.empty() || taken.size() == around.size()) return;
    pos.insert(pos.end(), foot.begin(), foot.end());
    for (size_t f : taken)
      for (size_t k = 0; k < 4; ++k)
        if (quad_list[4 * f + k] == J) quad_list[4 * f + k] = m;
    // The taken quads run J->from ... to->J, now M->from ... to->M; the
    // gap quad runs from->J->to->M... oriented so that its edges meet the
    // neighbours' the other way.
    quad_list.insert(quad_list.end(), {from, m, to, J});
  }
};

}  // namespace

int place_curve_corners(const std::vector<float>& curve_points, const std::vector<std::pair<int, int>>& curve_segments,
                        std::vector<double>& positions, std::vector<int>& quads, const Untangle& untangle,
                        std::size_t untangled_now) {
  const Curves curves(curve_points, curve_segments);
  if (curves.corners.empty() || quads.size() < 4) return 0;
  for (int v : quads)
    if (v < 0 || 3 * static_cast<size_t>(v) + 2 >= positions.size()) return 0;
  CornerPlacer placer(curves, curve_points, curve_segments, positions, quads, untangle);
  if (untangled_now != static_cast<std::size_t>(-1)) placer.crossed_apart = untangled_now;
  // First with edits judged by the quads as they stand, then, where
  // curves are still off the quad edges, also with them moved apart.
  placer.pass();
  placer.apart = untangle != nullptr;
  placer.tries = 0;
  if (placer.apart) placer.pass();
  return placer.placed;
}

}  // namespace detail
}  // namespace Kalvor
