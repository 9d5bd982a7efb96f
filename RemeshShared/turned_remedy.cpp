// Out-of-line code of turned_remedy.h.
#include "RemeshShared/turned_remedy.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace remesh_tools {

namespace {

constexpr int kTurnedRemedyRounds = 3;           // patches: the corners, then with 1 and 2 rings
constexpr int kTurnedRemedySweeps = 8;           // smoothing sweeps per patch
constexpr double kTurnedRemedyReach = 2.0;       // projection reach, in mean face edges
constexpr double kTurnedRemedyLostSlack = 0.25;  // in mean face edges

CrossVec turned_remedy_face_normal(const std::vector<CrossVec>& pos, const CrossFace& f) {
  using namespace crossing_detail;
  int c[4];
  const int k = face_corners(f, c);
  if (k < 3) return {0, 0, 0};
  auto at = [&](int i) { return pos[static_cast<size_t>(c[i])]; };
  return turned_detail::unit_or_zero(k == 4 ? cross(sub(at(2), at(0)), sub(at(3), at(1)))
                                            : cross(sub(at(1), at(0)), sub(at(2), at(0))));
}

// Vertices on an edge of one face only.
std::vector<char> turned_remedy_border(size_t nv, const std::vector<CrossFace>& faces) {
  std::vector<std::pair<int, int>> edges;
  for (const CrossFace& f : faces) {
    int c[4];
    const int k = crossing_detail::face_corners(f, c);
    for (int i = 0; i < k; ++i) edges.push_back(std::minmax(c[i], c[(i + 1) % k]));
  }
  std::sort(edges.begin(), edges.end());
  std::vector<char> border(nv, 0);
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i == 1) border[static_cast<size_t>(edges[i].first)] = border[static_cast<size_t>(edges[i].second)] = 1;
    i = j;
  }
  return border;
}

// The input's triangles, their unit normals and a grid over them, for
// putting moved corners back onto the side they belong to.
class TurnedRemedySurface {
 public:
  TurnedRemedySurface(const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                      double cell)
      : points_(points), triangles_(triangles) {
    turned_detail::index_surface(points, triangles, cell, normal_, grid_);
  }

  // The closest point to p within `reach` on a triangle whose normal leans
  // toward `facing` (any triangle when `facing` is zero); false when none.
  bool closest(const CrossVec& p, double reach, const CrossVec& facing, CrossVec& out, CrossVec* normal = nullptr) {
    using namespace crossing_detail;
    grid_.query({sub(p, {reach, reach, reach}), add(p, {reach, reach, reach})}, near_);
    double best = reach * reach;
    bool found = false;
    const bool any = facing == CrossVec{0, 0, 0};
    for (size_t t : near_) {
      if (!any && !(dot(normal_[t], facing) > 0)) continue;
      const auto& tr = triangles_[t];
      const CrossVec q = closest_on_triangle(p, points_[static_cast<size_t>(tr[0])],
                                             points_[static_cast<size_t>(tr[1])], points_[static_cast<size_t>(tr[2])]);
      const double d = dot(sub(q, p), sub(q, p));
      if (d <= best) {
        best = d, out = q, found = true;
        if (normal) *normal = normal_[t];
      }
    }
    return found;
  }

 private:
  const std::vector<CrossVec>& points_;
  const std::vector<std::array<int, 3>>& triangles_;
  std::vector<CrossVec> normal_;
  crossing_detail::BoxGrid grid_;
  std::vector<size_t> near_;
};

// Whether `now` (no turned faces) finds nothing `before` did not: no more
// crossing pairs, no part left out that was covered (one that was not
// may grow by kTurnedRemedyLostSlack mean edges), no more border points
// astray.
bool turned_remedy_no_worse(const ResultFaults& now, const ResultFaults& before) {
  return now.turned.count == 0 && now.crossing.size() <= before.crossing.size() &&
         (now.lost_width < kLostWidth ||
          (before.lost_width >= kLostWidth && now.lost_width <= before.lost_width + kTurnedRemedyLostSlack)) &&
         now.border.far <= before.border.far;
}


// A half-plane of a vertex's place in a plane: n . x - t >= d with n of
// unit length (t the margin sought) or, for a bound on the place,
// n . x >= d (`margin` false).
struct TurnedRemedyHalfPlane {
  double n[2];
  double d;
  bool margin;
};

// The place x in the plane where the smallest margin of `planes` is
// largest (the centre of the widest circle inside their common part, or
// the place least outside it), found among the corners of three of them;
// false when none is bounded.
bool turned_remedy_widest_place(const std::vector<TurnedRemedyHalfPlane>& planes, double out[2], double& best) {
  const size_t m = planes.size();
  bool found = false;
  best = -std::numeric_limits<double>::max();
  for (size_t i = 0; i < m; ++i)
    for (size_t j = i + 1; j < m; ++j)
      for (size_t k = j + 1; k < m; ++k) {
        const TurnedRemedyHalfPlane* h[3] = {&planes[i], &planes[j], &planes[k]};
        // Solve n . x - c t = d for the three (Cramer's rule).
        double a[3][3], b[3];
        for (int r = 0; r < 3; ++r)
          a[r][0] = h[r]->n[0], a[r][1] = h[r]->n[1], a[r][2] = h[r]->margin ? -1.0 : 0.0, b[r] = h[r]->d;
        auto det3 = [](const double (*q)[3]) {
          return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                 q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
        };
        const double det = det3(a);
        if (!(std::abs(det) > 1e-12)) continue;
        double x[3];
        for (int c = 0; c < 3; ++c) {
          double q[3][3];
          for (int r = 0; r < 3; ++r)
            for (int cc = 0; cc < 3; ++cc) q[r][cc] = cc == c ? b[r] : a[r][cc];
          x[c] = det3(q) / det;
        }
        if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]) || !(x[2] > best)) continue;
        bool inside = true;
        for (size_t l = 0; l < m && inside; ++l) {
          const TurnedRemedyHalfPlane& g = planes[l];
          const double v = g.n[0] * x[0] + g.n[1] * x[1] - (g.margin ? x[2] : 0.0) - g.d;
          inside = v >= -1e-9 * (1.0 + std::abs(g.d));
        }
        if (!inside) continue;
        best = x[2], out[0] = x[0], out[1] = x[1], found = true;
      }
  return found;
}

// One remedy: the result, its rings and what is found turned so far.
class TurnedRemedyRun {
 public:
  TurnedRemedyRun(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, const std::vector<CrossVec>& points,
                  const std::vector<std::array<int, 3>>& triangles, const ResultFaults& found, bool diagonals,
                  unsigned parts, const HandOut& hand_out, const std::vector<char>* held, double edge)
      : pos_(pos), faces_(faces), points_(points), triangles_(triangles), found_(found), diagonals_(diagonals),
        parts_(parts), hand_out_(hand_out), reach_(kTurnedRemedyReach * edge), surface_(points, triangles, edge) {
    using namespace crossing_detail;
    vertex_rings(pos.size(), faces, vertex_faces_, neighbours_);
    fixed_ = turned_remedy_border(pos.size(), faces);
    if (held != nullptr)
      for (size_t v = 0; v < fixed_.size() && v < held->size(); ++v) fixed_[v] |= (*held)[v];
    turned_.assign(faces.size(), 0);
    add_turned(found.turned.faces);
  }

  // Smoothing: two ways to move (along the surface only, then straight to
  // the mean of the ring).
  bool smooth(TurnedRemedy& out) {
    for (int round = 0; round < kTurnedRemedyRounds; ++round) {
      out.rounds = round + 1;
      const std::vector<int> patch = patch_of(round);
      if (patch.empty()) break;
      const std::vector<CrossVec> facing = facing_of(patch);
      std::vector<int> grow;  // faces still turned after the last sweep
      for (int way = 0; way < 2; ++way) {
        std::vector<CrossVec> moved = pos_;
        for (int sweep = 1; sweep <= kTurnedRemedySweeps; ++sweep) {
          for (size_t i = 0; i < patch.size(); ++i) smooth_vertex(moved, static_cast<size_t>(patch[i]), facing[i], way);
          if (kept(moved, patch, sweep, grow, out)) return true;
        }
      }
      add_turned(grow);
    }
    return false;
  }

  // Untangling, for folds smoothing cannot undo (it draws a vertex toward
  // the mean of its ring, which may lie on the wrong side of the fold):
  // each vertex of the patch with a triangle of its faces (quads split
  // both ways) turned against the way that face should face moves, in the
  // plane facing its quads' way, toward where the smallest distance to the
  // lines those triangles need it beside is largest, then onto the input;
  // a move that makes more crossings among the faces around is dropped.
  bool untangle(TurnedRemedy& out) {
    for (int round = 0; round < kTurnedRemedyRounds; ++round) {
      out.rounds += 1;
      const std::vector<int> patch = patch_of(round);
      if (patch.empty()) break;
      const std::vector<CrossVec> facing = facing_of(patch);
      face_ways();
      std::vector<int> grow;
      std::vector<CrossVec> moved = pos_;
      for (int sweep = 1; sweep <= kTurnedRemedySweeps; ++sweep) {
        for (size_t i = 0; i < patch.size(); ++i) untangle_vertex(moved, static_cast<size_t>(patch[i]), facing[i]);
        if (kept(moved, patch, sweep, grow, out)) return true;
      }
      add_turned(grow);
    }
    return false;
  }

 private:
  void add_turned(const std::vector<int>& list) {
    for (int f : list) {
      turned_[static_cast<size_t>(f)] = 1;
      int c[4];
      const int k = crossing_detail::face_corners(faces_[static_cast<size_t>(f)], c);
      seed_.insert(seed_.end(), c, c + k);
    }
    std::sort(seed_.begin(), seed_.end());
    seed_.erase(std::unique(seed_.begin(), seed_.end()), seed_.end());
  }

  // The seed with `rings` rings of neighbours, fixed vertices left out.
  std::vector<int> patch_of(int rings) const {
    std::vector<int> patch = seed_;
    for (int ring = 0; ring < rings; ++ring) {
      std::vector<int> grown = patch;
      for (int v : patch)
        grown.insert(grown.end(), neighbours_[static_cast<size_t>(v)].begin(), neighbours_[static_cast<size_t>(v)].end());
      std::sort(grown.begin(), grown.end());
      grown.erase(std::unique(grown.begin(), grown.end()), grown.end());
      patch = std::move(grown);
    }
    patch.erase(std::remove_if(patch.begin(), patch.end(), [&](int v) { return fixed_[static_cast<size_t>(v)]; }),
                patch.end());
    return patch;
  }

  // The way each vertex's quads should face: that of its faces not
  // turned, else that of the input under it.
  std::vector<CrossVec> facing_of(const std::vector<int>& patch) {
    using namespace crossing_detail;
    std::vector<CrossVec> facing(patch.size());
    for (size_t i = 0; i < patch.size(); ++i) {
      const size_t v = static_cast<size_t>(patch[i]);
      CrossVec n{0, 0, 0};
      for (int f : vertex_faces_[v])
        if (!turned_[static_cast<size_t>(f)]) n = add(n, turned_remedy_face_normal(pos_, faces_[static_cast<size_t>(f)]));
      n = turned_detail::unit_or_zero(n);
      if (n == CrossVec{0, 0, 0}) {
        CrossVec q, under{0, 0, 0};
        if (surface_.closest(pos_[v], reach_, {0, 0, 0}, q, &under)) n = under;
      }
      facing[i] = n;
    }
    return facing;
  }

  // The way each face should face: its own where it is not turned, that
  // of the input under its centre where it is.
  void face_ways() {
    using namespace crossing_detail;
    face_way_.assign(faces_.size(), CrossVec{0, 0, 0});
    for (size_t f = 0; f < faces_.size(); ++f) {
      if (!turned_[f]) {
        face_way_[f] = turned_remedy_face_normal(pos_, faces_[f]);
        continue;
      }
      int c[4];
      const int k = face_corners(faces_[f], c);
      CrossVec m{0, 0, 0};
      for (int i = 0; i < k; ++i) m = add(m, pos_[static_cast<size_t>(c[i])]);
      CrossVec q, under{0, 0, 0};
      if (k > 0 && surface_.closest(mul(m, 1.0 / k), reach_, {0, 0, 0}, q, &under)) face_way_[f] = under;
    }
  }

  void smooth_vertex(std::vector<CrossVec>& moved, size_t v, const CrossVec& facing, int way) {
    using namespace crossing_detail;
    const std::vector<int>& ring = neighbours_[v];
    if (ring.empty()) return;
    CrossVec mean{0, 0, 0};
    for (int u : ring) mean = add(mean, moved[static_cast<size_t>(u)]);
    mean = mul(mean, 1.0 / static_cast<double>(ring.size()));
    // Along the surface only: the move's part along the facing normal
    // would pull the patch off a tip or a rim.
    CrossVec step = sub(mean, moved[v]);
    if (way == 0) step = sub(step, mul(facing, dot(step, facing)));
    CrossVec on;
    if (surface_.closest(add(moved[v], step), reach_, facing, on)) moved[v] = on;
  }

  void untangle_vertex(std::vector<CrossVec>& moved, size_t v, const CrossVec& facing) {
    using namespace crossing_detail;
    if (facing == CrossVec{0, 0, 0} || neighbours_[v].empty()) return;
    // A frame of the plane through the vertex facing `facing`.
    const CrossVec o = moved[v];
    const CrossVec u = turned_detail::unit_or_zero(
        cross(facing, std::abs(facing[0]) < 0.6 ? CrossVec{1, 0, 0} : CrossVec{0, 1, 0}));
    const CrossVec w = cross(facing, u);
    auto flat = [&](int c, double out[2]) {
      const CrossVec d = sub(moved[static_cast<size_t>(c)], o);
      out[0] = dot(d, u), out[1] = dot(d, w);
    };
    // The triangle (vertex, a, b) facing `n`: n . (a - x) x (b - x) > 0
    // for the vertex at x, a half-plane of its places in the plane.
    std::vector<TurnedRemedyHalfPlane> planes;
    auto beside = [&](int a, int b, const CrossVec& n) {
      const CrossVec pa = sub(moved[static_cast<size_t>(a)], o), pb = sub(moved[static_cast<size_t>(b)], o);
      const CrossVec k = cross(sub(pa, pb), n);
      const double kx = dot(u, k), ky = dot(w, k), len = std::hypot(kx, ky);
      if (!(len > 0)) return;
      planes.push_back({{kx / len, ky / len}, -dot(n, cross(pa, pb)) / len, true});
    };
    for (int f : vertex_faces_[v]) {
      int c[4];
      const int k = face_corners(faces_[static_cast<size_t>(f)], c);
      int at = 0;
      while (at < k && c[at] != static_cast<int>(v)) ++at;
      if (at == k) continue;
      const CrossVec& n = face_way_[static_cast<size_t>(f)];
      if (n == CrossVec{0, 0, 0}) continue;
      const int a = c[(at + 1) % k], b = c[(at + 2) % k];
      beside(a, b, n);
      if (k == 4) {
        const int d = c[(at + 3) % k];
        beside(b, d, n);
        beside(a, d, n);
      }
    }
    if (planes.size() < 2) return;
    // A bound on the move: the box of the ring's reach around the vertex.
    double radius = 0;
    for (int n : neighbours_[v]) {
      double p[2];
      flat(n, p);
      radius = std::max(radius, std::hypot(p[0], p[1]));
    }
    if (!(radius > 0)) return;
    const double bounds[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& n : bounds) planes.push_back({{n[0], n[1]}, -radius, false});
    double now = std::numeric_limits<double>::max();
    for (const TurnedRemedyHalfPlane& h : planes)
      if (h.margin) now = std::min(now, -h.d);
    // A vertex whose faces all turn the right way stays; one that moves
    // goes only as far toward the widest place as its faces need.
    if (now > 0) return;
    double x[2], best = 0;
    if (!turned_remedy_widest_place(planes, x, best) || !(best > now)) return;
    double share = 1;
    if (best > 0)
      for (double s : {0.25, 0.5}) {
        double least = std::numeric_limits<double>::max();
        for (const TurnedRemedyHalfPlane& h : planes)
          if (h.margin) least = std::min(least, s * (h.n[0] * x[0] + h.n[1] * x[1]) - h.d);
        if (least > 0.25 * best) {
          share = s;
          break;
        }
      }
    CrossVec on;
    if (!surface_.closest(add(o, add(mul(u, share * x[0]), mul(w, share * x[1]))), reach_, facing, on)) return;
    // Kept only where it makes no more crossings among the faces around.
    std::vector<size_t> near;
    for (int f : vertex_faces_[v]) {
      int c[4];
      const int k = face_corners(faces_[static_cast<size_t>(f)], c);
      for (int i = 0; i < k; ++i)
        for (int g : vertex_faces_[static_cast<size_t>(c[i])]) near.push_back(static_cast<size_t>(g));
    }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    auto crossings = [&]() {
      size_t n = 0;
      std::vector<FaceTests> tests(near.size());
      for (size_t i = 0; i < near.size(); ++i) face_tests(moved, faces_, near[i], true, tests[i]);
      for (size_t i = 0; i < near.size(); ++i) {
        n += face_crosses_itself(tests[i]);
        for (size_t j = i + 1; j < near.size(); ++j) n += faces_cross(tests[i], tests[j]);
      }
      return n;
    };
    const size_t before = crossings();
    const CrossVec was = moved[v];
    moved[v] = on;
    if (crossings() > before) moved[v] = was;
  }

  // Whether `moved` (the patch moved by `sweep` sweeps) is kept: checked
  // after 1, 2, 4 and 8 sweeps; faces still turned after the last go to
  // `grow`.
  bool kept(const std::vector<CrossVec>& moved, const std::vector<int>& patch, int sweep, std::vector<int>& grow,
            TurnedRemedy& out) {
    if ((sweep & (sweep - 1)) != 0) return false;
    std::vector<CrossVec> handed = moved;
    if (hand_out_)
      for (int v : patch) handed[static_cast<size_t>(v)] = hand_out_(moved[static_cast<size_t>(v)]);
    const TurnedFaces left = turned_faces(rounded_to_float(handed), faces_, points_, triangles_);
    if (left.count > 0) {
      if (sweep == kTurnedRemedySweeps) grow.insert(grow.end(), left.faces.begin(), left.faces.end());
      return false;
    }
    ResultFaults now = check_result(handed, faces_, points_, triangles_, diagonals_, parts_);
    if (!turned_remedy_no_worse(now, found_)) return false;
    for (int v : patch) out.moved += moved[static_cast<size_t>(v)] != pos_[static_cast<size_t>(v)];
    pos_ = moved;
    out.kept = true;
    out.faults = std::move(now);
    return true;
  }

  std::vector<CrossVec>& pos_;
  const std::vector<CrossFace>& faces_;
  const std::vector<CrossVec>& points_;
  const std::vector<std::array<int, 3>>& triangles_;
  const ResultFaults& found_;
  const bool diagonals_;
  const unsigned parts_;
  const HandOut& hand_out_;
  const double reach_;
  TurnedRemedySurface surface_;
  std::vector<std::vector<int>> vertex_faces_, neighbours_;
  std::vector<char> fixed_, turned_;
  std::vector<int> seed_;  // corners of faces found turned so far
  std::vector<CrossVec> face_way_;
};

}  // namespace

TurnedRemedy remedy_turned_faces(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                                 const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                                 const ResultFaults& found, bool diagonals, unsigned parts, const HandOut& hand_out,
                                 const std::vector<char>* held) {
  TurnedRemedy out;
  out.turned = found.turned.count;
  out.faults = found;
  if (found.turned.count == 0 || faces.empty() || triangles.empty()) return out;
  const double edge = mean_face_edge(pos, faces);
  if (!(edge > 0) || !std::isfinite(edge)) return out;
  TurnedRemedyRun run(pos, faces, points, triangles, found, diagonals, parts, hand_out, held, edge);
  if (!run.smooth(out)) run.untangle(out);
  return out;
}

}  // namespace remesh_tools
