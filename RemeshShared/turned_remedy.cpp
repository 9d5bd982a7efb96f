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

}  // namespace

TurnedRemedy remedy_turned_faces(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                                 const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                                 const ResultFaults& found, bool diagonals, unsigned parts, const HandOut& hand_out,
                                 const std::vector<char>* held) {
  using namespace crossing_detail;
  TurnedRemedy out;
  out.turned = found.turned.count;
  out.faults = found;
  if (found.turned.count == 0 || faces.empty() || triangles.empty()) return out;
  const double edge = mean_face_edge(pos, faces);
  if (!(edge > 0) || !std::isfinite(edge)) return out;
  const double reach = kTurnedRemedyReach * edge;
  std::vector<std::vector<int>> vertex_faces, neighbours;
  vertex_rings(pos.size(), faces, vertex_faces, neighbours);
  std::vector<char> fixed = turned_remedy_border(pos.size(), faces);
  if (held != nullptr)
    for (size_t v = 0; v < fixed.size() && v < held->size(); ++v) fixed[v] |= (*held)[v];
  TurnedRemedySurface surface(points, triangles, edge);

  std::vector<char> turned(faces.size(), 0);
  std::vector<int> seed;  // corners of faces found turned so far
  auto add_turned = [&](const std::vector<int>& list) {
    for (int f : list) {
      turned[static_cast<size_t>(f)] = 1;
      int c[4];
      const int k = face_corners(faces[static_cast<size_t>(f)], c);
      seed.insert(seed.end(), c, c + k);
    }
    std::sort(seed.begin(), seed.end());
    seed.erase(std::unique(seed.begin(), seed.end()), seed.end());
  };
  add_turned(found.turned.faces);

  // The way a vertex's quads should face: that of its faces not turned,
  // else that of the input under it.
  auto facing_of = [&](size_t v) {
    CrossVec n{0, 0, 0};
    for (int f : vertex_faces[v])
      if (!turned[static_cast<size_t>(f)]) n = add(n, turned_remedy_face_normal(pos, faces[static_cast<size_t>(f)]));
    n = turned_detail::unit_or_zero(n);
    if (n == CrossVec{0, 0, 0}) {
      CrossVec q, under{0, 0, 0};
      if (surface.closest(pos[v], reach, {0, 0, 0}, q, &under)) n = under;
    }
    return n;
  };

  for (int round = 0; round < kTurnedRemedyRounds; ++round) {
    out.rounds = round + 1;
    // The patch: the seed with `round` rings of neighbours, fixed ones out.
    std::vector<int> patch = seed;
    for (int ring = 0; ring < round; ++ring) {
      std::vector<int> grown = patch;
      for (int v : patch)
        grown.insert(grown.end(), neighbours[static_cast<size_t>(v)].begin(), neighbours[static_cast<size_t>(v)].end());
      std::sort(grown.begin(), grown.end());
      grown.erase(std::unique(grown.begin(), grown.end()), grown.end());
      patch = std::move(grown);
    }
    patch.erase(std::remove_if(patch.begin(), patch.end(), [&](int v) { return fixed[static_cast<size_t>(v)]; }),
                patch.end());
    if (patch.empty()) break;
    std::vector<CrossVec> facing(patch.size());
    for (size_t i = 0; i < patch.size(); ++i) facing[i] = facing_of(static_cast<size_t>(patch[i]));

    // Two ways to move (along the surface only, then straight to the mean
    // of the ring), each checked after 1, 2, 4 and 8 sweeps: the first
    // result the check passes is kept.
    std::vector<int> grow;  // faces still turned after the last sweep
    for (int way = 0; way < 2; ++way) {
      std::vector<CrossVec> moved = pos;
      for (int sweep = 1; sweep <= kTurnedRemedySweeps; ++sweep) {
        for (size_t i = 0; i < patch.size(); ++i) {
          const size_t v = static_cast<size_t>(patch[i]);
          const std::vector<int>& ring = neighbours[v];
          if (ring.empty()) continue;
          CrossVec mean{0, 0, 0};
          for (int u : ring) mean = add(mean, moved[static_cast<size_t>(u)]);
          mean = mul(mean, 1.0 / static_cast<double>(ring.size()));
          // Along the surface only: the move's part along the facing normal
          // would pull the patch off a tip or a rim.
          CrossVec step = sub(mean, moved[v]);
          if (way == 0) step = sub(step, mul(facing[i], dot(step, facing[i])));
          CrossVec on;
          if (surface.closest(add(moved[v], step), reach, facing[i], on)) moved[v] = on;
        }
        if ((sweep & (sweep - 1)) != 0) continue;
        std::vector<CrossVec> handed = moved;
        if (hand_out)
          for (int v : patch) handed[static_cast<size_t>(v)] = hand_out(moved[static_cast<size_t>(v)]);
        const TurnedFaces left = turned_faces(rounded_to_float(handed), faces, points, triangles);
        if (left.count > 0) {
          if (sweep == kTurnedRemedySweeps) grow.insert(grow.end(), left.faces.begin(), left.faces.end());
          continue;
        }
        ResultFaults now = check_result(handed, faces, points, triangles, diagonals, parts);
        if (!turned_remedy_no_worse(now, found)) continue;
        for (int v : patch) out.moved += moved[static_cast<size_t>(v)] != pos[static_cast<size_t>(v)];
        pos = std::move(moved);
        out.kept = true;
        out.faults = std::move(now);
        return out;
      }
    }
    add_turned(grow);
  }
  return out;
}

}  // namespace remesh_tools
