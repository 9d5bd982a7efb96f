// Out-of-line code of turned_remedy.h.
#include "RemeshShared/turned_remedy.h"

#include <algorithm>
#include <iterator>
#include <map>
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
// crossing pairs or pleats, no part left out that was covered (one that
// was not may grow by kTurnedRemedyLostSlack mean edges), no more border
// points astray.
bool turned_remedy_no_worse(const ResultFaults& now, const ResultFaults& before) {
  return now.turned.count == 0 && now.crossing.size() <= before.crossing.size() &&
         now.pleats.count <= before.pleats.count &&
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
// With `part` (ascending, of found's turned faces) only those faces are
// to be turned back; the other turned faces may stay.
class TurnedRemedyRun {
 public:
  TurnedRemedyRun(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, const std::vector<CrossVec>& points,
                  const std::vector<std::array<int, 3>>& triangles, const ResultFaults& found, bool diagonals,
                  unsigned parts, const HandOut& hand_out, const std::vector<char>* held, double edge,
                  const std::vector<int>* part = nullptr)
      : pos_(pos), faces_(faces), points_(points), triangles_(triangles), found_(found), diagonals_(diagonals),
        parts_(parts), hand_out_(hand_out), reach_(kTurnedRemedyReach * edge), surface_(points, triangles, edge) {
    using namespace crossing_detail;
    vertex_rings(pos.size(), faces, vertex_faces_, neighbours_);
    fixed_ = turned_remedy_border(pos.size(), faces);
    if (held != nullptr)
      for (size_t v = 0; v < fixed_.size() && v < held->size(); ++v) fixed_[v] |= (*held)[v];
    turned_.assign(faces.size(), 0);
    add_turned(part ? *part : found.turned.faces);
    if (part)
      std::set_difference(found.turned.faces.begin(), found.turned.faces.end(), part->begin(), part->end(),
                          std::back_inserter(may_stay_));
  }

  // Pleats count as turned faces: a patch is kept only when it leaves
  // neither.
  void count_pleats() { pleats_ = true; }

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
    // Only pairs with a face at the vertex change with the move: the
    // others count the same before and after, so they are not tested.
    std::vector<char> at(near.size(), 0);
    for (size_t i = 0; i < near.size(); ++i) {
      int c[4];
      const int k = face_corners(faces_[near[i]], c);
      at[i] = std::find(c, c + k, static_cast<int>(v)) != c + k;
    }
    std::vector<FaceTests> tests(near.size());
    for (size_t i = 0; i < near.size(); ++i) face_tests(moved, faces_, near[i], true, tests[i]);
    auto crossings = [&]() {
      size_t n = 0;
      for (size_t i = 0; i < near.size(); ++i) {
        if (at[i]) n += face_crosses_itself(tests[i]);
        for (size_t j = i + 1; j < near.size(); ++j)
          if (at[i] || at[j]) n += faces_cross(tests[i], tests[j]);
      }
      return n;
    };
    auto retest = [&]() {
      for (size_t i = 0; i < near.size(); ++i)
        if (at[i]) face_tests(moved, faces_, near[i], true, tests[i]);
    };
    const size_t before = crossings();
    const CrossVec was = moved[v];
    moved[v] = on;
    retest();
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
    const std::vector<CrossVec> rounded = rounded_to_float(handed);
    TurnedFaces left = turned_faces(rounded, faces_, points_, triangles_);
    if (pleats_) {
      const PleatedFaces pleated = pleated_faces(rounded, faces_, points_, triangles_, left.faces);
      std::vector<int> both;
      std::merge(left.faces.begin(), left.faces.end(), pleated.faces.begin(), pleated.faces.end(),
                 std::back_inserter(both));
      left.faces = std::move(both);
    }
    std::vector<int> new_left;
    std::set_difference(left.faces.begin(), left.faces.end(), may_stay_.begin(), may_stay_.end(),
                        std::back_inserter(new_left));
    if (!new_left.empty()) {
      if (sweep == kTurnedRemedySweeps) grow.insert(grow.end(), new_left.begin(), new_left.end());
      return false;
    }
    ResultFaults now = check_result(handed, faces_, points_, triangles_, diagonals_, parts_);
    ResultFaults rest = now;
    rest.turned = {};
    if (pleats_) rest.pleats = {};
    if (!std::includes(may_stay_.begin(), may_stay_.end(), now.turned.faces.begin(), now.turned.faces.end()) ||
        (pleats_ && now.pleats.count > 0) || !turned_remedy_no_worse(rest, found_))
      return false;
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
  std::vector<int> may_stay_;  // turned faces not to be turned back (ascending)
  std::vector<CrossVec> face_way_;
  bool pleats_ = false;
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

TurnedRemedy remedy_pleats(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                           const ResultFaults& found, bool diagonals, unsigned parts, const HandOut& hand_out,
                           const std::vector<char>* held) {
  TurnedRemedy out;
  out.turned = found.turned.count + found.pleats.count;
  out.faults = found;
  if (found.pleats.count == 0 || faces.empty() || triangles.empty()) return out;
  const double edge = mean_face_edge(pos, faces);
  if (!(edge > 0) || !std::isfinite(edge)) return out;
  ResultFaults as_turned = found;
  std::vector<int> both;
  std::merge(found.turned.faces.begin(), found.turned.faces.end(), found.pleats.faces.begin(),
             found.pleats.faces.end(), std::back_inserter(both));
  as_turned.turned.faces = std::move(both);
  as_turned.turned.count = as_turned.turned.faces.size();
  as_turned.pleats = {};
  TurnedRemedyRun run(pos, faces, points, triangles, as_turned, diagonals, parts, hand_out, held, edge);
  run.count_pleats();
  if (!run.smooth(out)) run.untangle(out);
  if (!out.kept) out.faults = found;
  return out;
}

namespace {

// The remedy by moves for each group of turned faces that share corners
// on its own, the others left turned; what clears a group without
// anything new (more crossings, parts left out, border astray, or faces
// turned that were not) is kept in `pos` and `faults`.
void turned_remedy_groups(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                          const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                          ResultFaults& faults, bool diagonals, unsigned parts, const HandOut& hand_out,
                          const std::vector<char>* held) {
  using namespace crossing_detail;
  const std::vector<int> turned = faults.turned.faces;
  std::vector<int> group(turned.size());
  for (size_t i = 0; i < group.size(); ++i) group[i] = static_cast<int>(i);
  auto root = [&](int x) {
    while (group[static_cast<size_t>(x)] != x) x = group[static_cast<size_t>(x)];
    return x;
  };
  std::vector<std::pair<int, int>> corners;  // (corner, turned face)
  for (size_t i = 0; i < turned.size(); ++i) {
    int c[4];
    const int k = face_corners(faces[static_cast<size_t>(turned[i])], c);
    for (int j = 0; j < k; ++j) corners.push_back({c[j], static_cast<int>(i)});
  }
  std::sort(corners.begin(), corners.end());
  for (size_t i = 1; i < corners.size(); ++i)
    if (corners[i].first == corners[i - 1].first)
      group[static_cast<size_t>(root(corners[i].second))] = root(corners[i - 1].second);
  std::map<int, std::vector<int>> groups;
  for (size_t i = 0; i < turned.size(); ++i) groups[root(static_cast<int>(i))].push_back(turned[i]);
  if (groups.size() < 2) return;
  const double edge = mean_face_edge(pos, faces);
  if (!(edge > 0) || !std::isfinite(edge)) return;
  for (const auto& [first, part] : groups) {
    const ResultFaults now = faults;
    std::vector<int> still;
    std::set_intersection(part.begin(), part.end(), now.turned.faces.begin(), now.turned.faces.end(),
                          std::back_inserter(still));
    if (still.empty()) continue;
    std::vector<CrossVec> moved = pos;
    TurnedRemedy out;
    out.faults = now;
    TurnedRemedyRun run(moved, faces, points, triangles, now, diagonals, parts, hand_out, held, edge, &still);
    if (!run.smooth(out)) run.untangle(out);
    if (!out.kept) continue;
    pos = std::move(moved);
    faults = std::move(out.faults);
  }
}

// Collapses: a turned face is taken out by merging two of its corners.
constexpr int kTurnedCollapseSteps = 16;  // faces taken out at most
constexpr int kTurnedCollapseTries = 24;  // merges checked at most
constexpr int kTurnedCollapseRemedies = 4;  // remedies by moves after merges at most

// `faces` with vertex b merged into a (b's corners renamed a): the face
// whose opposite corners they are goes, a face with them side by side
// loses a corner (a triangle then goes). False when the merge would not
// leave a mesh of the same kind around a: another face with them
// opposite, a quad made a triangle where triangles are not allowed, an
// edge at a in more than two faces or a border edge more or less, a fan
// at a in more than one piece, or a vertex inside left with fewer than
// three faces; with `dissolve`, two faces, and those vertices go to `two`
// (a among them) for turned_collapse_dissolve to take out.
bool turned_collapse_faces(const std::vector<CrossFace>& faces, const std::vector<std::vector<int>>& vertex_faces,
                           const std::vector<char>& border, int a, int b, int collapsed, bool triangles,
                           bool dissolve, std::vector<CrossFace>& out, std::vector<char>& gone, std::vector<int>& two) {
  using namespace crossing_detail;
  std::vector<int> around = vertex_faces[static_cast<size_t>(a)];
  around.insert(around.end(), vertex_faces[static_cast<size_t>(b)].begin(), vertex_faces[static_cast<size_t>(b)].end());
  std::sort(around.begin(), around.end());
  around.erase(std::unique(around.begin(), around.end()), around.end());
  gone.assign(faces.size(), 0);
  std::vector<std::pair<int, CrossFace>> renamed;  // faces at a after the merge
  std::vector<int> lost;                           // corners of faces that go or shrink
  for (int g : around) {
    int c[4];
    const int k = face_corners(faces[static_cast<size_t>(g)], c);
    int at_a = -1, at_b = -1;
    for (int i = 0; i < k; ++i) {
      if (c[i] == a) at_a = i;
      if (c[i] == b) at_b = i;
    }
    if (at_b >= 0) c[at_b] = a;
    if (at_a < 0 || at_b < 0) {
      renamed.push_back({g, {c[0], c[1], c[2], c[k - 1]}});
      continue;
    }
    const int apart = (at_b - at_a + k) % k;
    if (k == 4 && apart == 2) {
      if (g != collapsed) return false;
      gone[static_cast<size_t>(g)] = 1;
      lost.insert(lost.end(), c, c + k);
      continue;
    }
    // Side by side: the corner at b goes, and a triangle with it.
    if (!triangles) return false;
    if (k == 3) {
      gone[static_cast<size_t>(g)] = 1;
      lost.insert(lost.end(), c, c + k);
      continue;
    }
    int t[3], n = 0;
    for (int i = 0; i < k; ++i)
      if (i != at_b) t[n++] = c[i];
    renamed.push_back({g, {t[0], t[1], t[2], t[2]}});
    lost.insert(lost.end(), c, c + k);
  }
  // The edges at a: each in one or two faces, in one face only where
  // a or b had a border edge, the faces joined through them in one fan.
  std::vector<std::pair<int, int>> edges;  // (other end, face)
  for (size_t i = 0; i < renamed.size(); ++i) {
    int c[4];
    const int k = face_corners(renamed[i].second, c);
    for (int j = 0; j < k; ++j)
      if (c[j] == a) {
        edges.push_back({c[(j + 1) % k], static_cast<int>(i)});
        edges.push_back({c[(j + k - 1) % k], static_cast<int>(i)});
      }
  }
  std::sort(edges.begin(), edges.end());
  std::vector<int> piece(renamed.size());
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<int>(i);
  auto root = [&](int x) {
    while (piece[static_cast<size_t>(x)] != x) x = piece[static_cast<size_t>(x)];
    return x;
  };
  int open = 0;
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    if (j - i > 2 || edges[i].first == a) return false;
    if (j - i == 1) ++open;
    if (j - i == 2) piece[static_cast<size_t>(root(edges[i].second))] = root(edges[i + 1].second);
    i = j;
  }
  const bool on_border = border[static_cast<size_t>(a)] || border[static_cast<size_t>(b)];
  if (open != (on_border ? 2 : 0)) return false;
  for (size_t i = 0; i < piece.size(); ++i)
    if (root(static_cast<int>(i)) != root(0)) return false;
  two.clear();
  if (!on_border && renamed.size() < (dissolve ? 2u : 3u)) return false;
  if (!on_border && renamed.size() == 2) two.push_back(a);
  out.clear();
  out.reserve(faces.size());
  std::vector<CrossFace> moved(faces.size());
  std::vector<char> is_renamed(faces.size(), 0);
  for (const auto& [g, f] : renamed) moved[static_cast<size_t>(g)] = f, is_renamed[static_cast<size_t>(g)] = 1;
  for (size_t g = 0; g < faces.size(); ++g)
    if (!gone[g]) out.push_back(is_renamed[g] ? moved[g] : faces[g]);
  // Corners of faces that went or shrank keep three faces inside.
  std::sort(lost.begin(), lost.end());
  lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
  for (int v : lost) {
    if (v == a || v == b || border[static_cast<size_t>(v)]) continue;
    size_t left = 0;
    for (int g : vertex_faces[static_cast<size_t>(v)]) left += !gone[static_cast<size_t>(g)];
    if (left < (dissolve ? 2u : 3u)) return false;
    if (left == 2) two.push_back(v);
  }
  return true;
}

// Takes out the vertices inside of `two` (and those it leaves with two
// faces in turn) from `faces`: a vertex v inside with two faces, quads
// (v, w, x, u) and (v, u, y, w), leaves one quad (w, x, u, y) in the first
// one's place, the second gone (a triangle and a quad leave a triangle
// where `triangles` allows it). Every edge keeps its faces but v's two,
// which go with it: one vertex, two edges and one face fewer, the Euler
// characteristic kept. `gone` marks the faces taken out, `removed` the
// vertices. False when a vertex inside is left with fewer than two faces
// or its two faces would not make a face of the same kind (two
// triangles, corners repeated, a face that is there already).
bool turned_collapse_dissolve(std::vector<CrossFace>& faces, const std::vector<char>& border, std::vector<int> two,
                              bool triangles, std::vector<char>& gone, std::vector<int>& removed) {
  using namespace crossing_detail;
  gone.assign(faces.size(), 0);
  removed.clear();
  constexpr int kMostDissolved = 8;
  while (!two.empty()) {
    const int v = two.back();
    two.pop_back();
    if (border[static_cast<size_t>(v)] || std::find(removed.begin(), removed.end(), v) != removed.end()) continue;
    std::vector<size_t> at;
    for (size_t g = 0; g < faces.size(); ++g) {
      if (gone[g]) continue;
      int c[4];
      const int k = face_corners(faces[g], c);
      if (std::find(c, c + k, v) != c + k) at.push_back(g);
    }
    if (at.size() > 2) continue;
    if (at.size() < 2 || static_cast<int>(removed.size()) >= kMostDissolved) return false;
    // Each face from v on: v, its next corner, ..., its previous corner.
    int c[2][4], k[2];
    for (int i = 0; i < 2; ++i) {
      int d[4];
      k[i] = face_corners(faces[at[static_cast<size_t>(i)]], d);
      const int s = static_cast<int>(std::find(d, d + k[i], v) - d);
      for (int j = 0; j < k[i]; ++j) c[i][j] = d[(s + j) % k[i]];
    }
    // Both edges at v shared: the second face runs u ... w.
    if (c[0][1] != c[1][k[1] - 1] || c[0][k[0] - 1] != c[1][1]) return false;
    std::vector<int> merged(c[0] + 1, c[0] + k[0]);
    merged.insert(merged.end(), c[1] + 2, c[1] + k[1] - 1);
    if (merged.size() < 3 || merged.size() > 4 || (merged.size() == 3 && !triangles)) return false;
    std::vector<int> sorted = merged;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    const CrossFace joined{merged[0], merged[1], merged[2], merged.back()};
    for (size_t g = 0; g < faces.size(); ++g) {
      if (gone[g] || g == at[0] || g == at[1]) continue;
      int d[4];
      const int n = face_corners(faces[g], d);
      std::sort(d, d + n);
      if (static_cast<size_t>(n) == sorted.size() && std::equal(d, d + n, sorted.begin())) return false;
    }
    faces[at[0]] = joined;
    gone[at[1]] = 1;
    removed.push_back(v);
    // The ends of v's edges lost a face.
    two.push_back(c[0][1]);
    two.push_back(c[0][k[0] - 1]);
  }
  return true;
}

// The collapse of one turned face: where a candidate merge lands and the
// faces after it, with the remedy by moves run on what stays turned.
struct TurnedCollapseState {
  std::vector<CrossVec> pos;
  std::vector<CrossFace> faces;
  std::vector<char> held;
  std::vector<int> from, face_from;
  ResultFaults faults;
};

// `s` with vertex b merged into a at `place` and, with `dissolve`, the
// vertices inside it leaves with two faces taken out
// (turned_collapse_dissolve; never a held one), the later indices lower;
// false when the merge breaks the mesh.
bool turned_collapse_merge(const TurnedCollapseState& s, const std::vector<std::vector<int>>& vertex_faces,
                           const std::vector<char>& border, int face, int a, int b, const CrossVec& place,
                           bool triangles, bool dissolve, TurnedCollapseState& out) {
  std::vector<CrossFace> merged;
  std::vector<char> gone, dissolved;
  std::vector<int> two, removed;
  if (!turned_collapse_faces(s.faces, vertex_faces, border, a, b, face, triangles, dissolve, merged, gone, two))
    return false;
  if (!turned_collapse_dissolve(merged, border, two, triangles, dissolved, removed)) return false;
  const bool held_a = s.held[static_cast<size_t>(a)] || s.held[static_cast<size_t>(b)];
  for (int v : removed)
    if (v == a ? held_a : s.held[static_cast<size_t>(v)] != 0) return false;
  out.face_from.clear();
  for (size_t g = 0, m = 0; g < gone.size(); ++g) {
    if (gone[g]) continue;
    if (!dissolved[m++]) out.face_from.push_back(s.face_from[g]);
  }
  std::vector<char> take(s.pos.size(), 0);
  take[static_cast<size_t>(b)] = 1;
  for (int v : removed) take[static_cast<size_t>(v)] = 1;
  std::vector<int> index(s.pos.size(), -1);
  out.pos.clear();
  out.held.clear();
  out.from.clear();
  for (size_t v = 0; v < s.pos.size(); ++v) {
    if (take[v]) continue;
    index[v] = static_cast<int>(out.pos.size());
    out.pos.push_back(static_cast<int>(v) == a ? place : s.pos[v]);
    out.held.push_back(static_cast<int>(v) == a ? static_cast<char>(held_a) : s.held[v]);
    out.from.push_back(s.from[v]);
  }
  out.faces.clear();
  for (size_t g = 0; g < merged.size(); ++g) {
    if (dissolved[g]) continue;
    CrossFace f = merged[g];
    for (int& c : f) c = index[static_cast<size_t>(c)];
    out.faces.push_back(f);
  }
  return true;
}

// The merges of `pair` of `face` at each place tried, checked (each check
// takes one of `tries`), into `out`: those that turn fewer faces than
// `now` and find nothing else `found` did not.
void turned_collapse_try(const TurnedCollapseState& now, int face, std::pair<int, int> pair,
                         const std::vector<std::vector<int>>& vertex_faces, const std::vector<char>& border,
                         TurnedRemedySurface& surface, double edge, const std::vector<CrossVec>& points,
                         const std::vector<std::array<int, 3>>& triangles, const ResultFaults& found, bool diagonals,
                         unsigned parts, bool triangles_allowed, bool dissolve, const HandOut& hand_out,
                         int& tries, std::vector<TurnedCollapseState>& out) {
  using namespace crossing_detail;
  const auto [a, b] = std::minmax(pair.first, pair.second);
  const size_t ua = static_cast<size_t>(a), ub = static_cast<size_t>(b);
  if ((now.held[ua] && now.held[ub]) || (border[ua] && border[ub])) return;
  // A held or border corner stays; otherwise either corner or the middle
  // put onto the input facing like the faces around.
  std::vector<CrossVec> places;
  if (now.held[ua] || border[ua]) {
    places = {now.pos[ua]};
  } else if (now.held[ub] || border[ub]) {
    places = {now.pos[ub]};
  } else {
    CrossVec facing{0, 0, 0};
    for (int v : {a, b})
      for (int g : vertex_faces[static_cast<size_t>(v)])
        if (!std::binary_search(now.faults.turned.faces.begin(), now.faults.turned.faces.end(), g))
          facing = add(facing, turned_remedy_face_normal(now.pos, now.faces[static_cast<size_t>(g)]));
    CrossVec middle = mul(add(now.pos[ua], now.pos[ub]), 0.5), on;
    if (surface.closest(middle, kTurnedRemedyReach * edge, turned_detail::unit_or_zero(facing), on)) middle = on;
    places = {middle, now.pos[ua], now.pos[ub]};
  }
  for (const CrossVec& place : places) {
    if (tries <= 0) return;
    TurnedCollapseState next;
    if (!turned_collapse_merge(now, vertex_faces, border, face, a, b, hand_out ? hand_out(place) : place,
                               triangles_allowed, dissolve, next))
      continue;
    --tries;
    next.faults = check_result(rounded_to_float(next.pos), next.faces, points, triangles, diagonals, parts);
    ResultFaults rest = next.faults;
    rest.turned = {};
    if (next.faults.turned.count >= now.faults.turned.count || !turned_remedy_no_worse(rest, found)) continue;
    out.push_back(std::move(next));
    if (out.back().faults.turned.count == 0) return;
  }
}

// collapse_turned_faces as it was first built (merges that leave a vertex
// inside with two faces refused), or the `wider` run: each group of
// turned faces first moved on its own, and merges that leave a vertex
// inside with two faces made with that vertex taken out.
TurnedCollapse turned_collapse_run(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                                   const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                                   const ResultFaults& found, bool diagonals, unsigned parts, bool triangles_allowed,
                                   bool wider, const HandOut& hand_out, const std::vector<char>* held) {
  using namespace crossing_detail;
  TurnedCollapse out;
  out.turned = found.turned.count;
  out.faults = found;
  if (found.turned.count == 0 || faces.empty() || triangles.empty()) return out;
  const double edge = mean_face_edge(pos, faces);
  if (!(edge > 0) || !std::isfinite(edge)) return out;
  TurnedRemedySurface surface(points, triangles, edge);
  TurnedCollapseState now{pos, faces, std::vector<char>(pos.size(), 0), {}, {}, found};
  if (held != nullptr)
    for (size_t v = 0; v < pos.size() && v < held->size(); ++v) now.held[v] = (*held)[v];
  now.from.resize(pos.size());
  for (size_t v = 0; v < pos.size(); ++v) now.from[v] = static_cast<int>(v);
  now.face_from.resize(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) now.face_from[f] = static_cast<int>(f);
  // The wider run first moves the corners of each group of turned faces
  // on its own (a group the moves cannot undo keeps the others from being
  // undone when all are moved at once).
  if (wider)
    turned_remedy_groups(now.pos, now.faces, points, triangles, now.faults, diagonals, parts, hand_out, &now.held);
  // One face taken out per step: the first merge (quads' diagonals before
  // sides, which leave triangles) that leaves no face turned; else, after
  // the remedy by moves on those that leave fewest (at most
  // kTurnedCollapseRemedies in all), the first that leaves none or the
  // one that leaves fewest.
  int tries = kTurnedCollapseTries, remedies = kTurnedCollapseRemedies;
  auto fewer = [](const TurnedCollapseState& x, const TurnedCollapseState& y) {
    return x.faults.turned.count < y.faults.turned.count;
  };
  for (int step = 0; step < kTurnedCollapseSteps && now.faults.turned.count > 0 && tries > 0; ++step) {
    std::vector<std::vector<int>> vertex_faces, neighbours;
    vertex_rings(now.pos.size(), now.faces, vertex_faces, neighbours);
    const std::vector<char> border = turned_remedy_border(now.pos.size(), now.faces);
    std::vector<TurnedCollapseState> merged;
    auto done = [&] { return !merged.empty() && merged.back().faults.turned.count == 0; };
    for (int sides = 0; sides < (triangles_allowed ? 2 : 1) && merged.empty(); ++sides)
      for (int face : now.faults.turned.faces) {
        int c[4];
        const int k = face_corners(now.faces[static_cast<size_t>(face)], c);
        std::vector<std::pair<int, int>> pairs;
        if (sides)
          for (int i = 0; i < k; ++i) pairs.push_back({c[i], c[(i + 1) % k]});
        else if (k == 4)
          pairs = {{c[0], c[2]}, {c[1], c[3]}};
        for (size_t i = 0; i < pairs.size() && !done(); ++i)
          turned_collapse_try(now, face, pairs[i], vertex_faces, border, surface, edge, points, triangles, found,
                              diagonals, parts, triangles_allowed, wider, hand_out, tries, merged);
        if (!merged.empty()) break;
      }
    if (merged.empty()) break;
    if (!done()) {
      std::stable_sort(merged.begin(), merged.end(), fewer);
      for (size_t i = 0; i < merged.size() && remedies > 0; ++i, --remedies) {
        TurnedCollapseState& m = merged[i];
        std::vector<CrossVec> pos_moved = m.pos;
        TurnedRemedy r =
            remedy_turned_faces(pos_moved, m.faces, points, triangles, m.faults, diagonals, parts, hand_out, &m.held);
        if (!r.kept || !turned_remedy_no_worse(r.faults, found)) continue;
        m.pos = std::move(pos_moved);
        m.faults = std::move(r.faults);
        break;
      }
    }
    now = std::move(*std::min_element(merged.begin(), merged.end(), fewer));
    ++out.collapsed;
  }
  if (now.faults.turned.count > 0) return out;
  pos = std::move(now.pos);
  faces = std::move(now.faces);
  out.from = std::move(now.from);
  out.face_from = std::move(now.face_from);
  out.faults = std::move(now.faults);
  out.kept = true;
  return out;
}

}  // namespace

TurnedCollapse collapse_turned_faces(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                                     const std::vector<CrossVec>& points,
                                     const std::vector<std::array<int, 3>>& triangles, const ResultFaults& found,
                                     bool diagonals, unsigned parts, bool triangles_allowed, const HandOut& hand_out,
                                     const std::vector<char>* held) {
  // The first run as built first; where it leaves faces turned, the wider
  // run.
  TurnedCollapse out = turned_collapse_run(pos, faces, points, triangles, found, diagonals, parts, triangles_allowed,
                                           false, hand_out, held);
  if (out.kept || out.turned == 0) return out;
  TurnedCollapse again = turned_collapse_run(pos, faces, points, triangles, found, diagonals, parts,
                                             triangles_allowed, true, hand_out, held);
  return again.kept ? again : out;
}

}  // namespace remesh_tools
