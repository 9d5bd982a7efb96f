// Steps 5 and 6 of the extraction graph: snapping close vertices, removing
// quad diagonals, and sorting links by angle.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "RemeshShared/log_sink.h"
#include "extract_graph.h"

namespace InstantMeshes {

namespace {

// Snapping one candidate moves vertices and rewires links, so h doubles as a stamp: snap_candidate
// measures the height again and drops the record if the value differs.
struct SnapCandidate {
  uint32_t c, b, k;
  float h;
};

struct DiagonalCandidate {
  float deviation;
  uint32_t i, j;
};

inline bool holds(const std::vector<TaggedLink>& list, uint32_t id) {
  for (const TaggedLink& l : list)
    if (l.id == id) return true;
  return false;
}

inline void remove_links(std::vector<TaggedLink>& list, uint32_t id) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const TaggedLink& l) { return l.id == id; }), list.end());
}

// Height of k over the segment b-c (Heron), or a negative value when b-c is
// not the longest side.
inline float height(const MatrixXf& O, uint32_t k, uint32_t b, uint32_t c, bool& valid) {
  const float a = (O.col(b) - O.col(c)).norm();
  const float e1 = (O.col(k) - O.col(b)).norm();
  const float e2 = (O.col(k) - O.col(c)).norm();
  // Both comparisons are strict, so a triangle whose longest side occurs twice is refused, as are
  // NaN lengths. The 0 returned then is no height; callers must look at valid first.
  valid = a > e1 && a > e2;
  if (!valid) return 0;
  const float s = ((e1 + a) + e2) * 0.5f;
  // Twice the area over the base. Sides a = 5, e1 = 3, e2 = 4 give s = 6, area sqrt(1 * 6 * 3 * 2)
  // = 6 and height 12 / 5 = 2.4.
  return 2.0f * std::sqrt((s - a) * s * (s - e1) * (s - e2)) / a;
}

// The snapping distance at a vertex: 0.3 edge lengths, times the local
// factor where there is one per vertex.
struct SnapThreshold {
  float base;
  const VectorXf* local;
  bool scaled;
  // local is read only when scaled is set, so it may be null otherwise. With base 0.6, a factor of
  // 0.5 at k gives 0.3.
  float at(uint32_t k) const { return scaled ? base * (*local)[k] : base; }
};

// Vertices k close to a segment b-c of two links (k-b, b-c) where b-c is the
// longest side, nearest first.
std::vector<SnapCandidate> snap_candidates(const std::vector<std::vector<TaggedLink>>& adj, const MatrixXf& O,
                                           const SnapThreshold& threshold) {
  const uint32_t n = static_cast<uint32_t>(adj.size());
  std::vector<SnapCandidate> records;
  for (uint32_t k = 0; k < n; ++k) {
    for (const TaggedLink& lb : adj[k]) {
      const uint32_t b = lb.id;
      for (const TaggedLink& lc : adj[b]) {
        const uint32_t c = lc.id;
        if (c == k) continue;
        bool valid;
        float h = height(O, k, b, c, valid);
        // A NaN height fails the comparison too, so the sort below sees ordered values only.
        if (valid && h < threshold.at(k)) records.push_back(SnapCandidate{c, b, k, h});
      }
    }
  }
  std::sort(records.begin(), records.end(), [](const SnapCandidate& x, const SnapCandidate& y) { return x.h < y.h; });
  return records;
}

// Snaps k of a candidate that still holds: onto b or c when it lies that
// close to it (merging the two vertices), else onto the middle of b-c
// (which k replaces). False when the candidate no longer holds.
bool snap_candidate(std::vector<std::vector<TaggedLink>>& adj, MatrixXf& O, MatrixXf& N, std::set<uint32_t>& crease,
                    const SnapCandidate& r, const SnapThreshold& thresholds) {
  const uint32_t c = r.c, b = r.b, k = r.k;
  if (!holds(adj[k], b) || !holds(adj[b], c)) return false;
  bool valid;
  float h = height(O, k, b, c, valid);
  // The exact comparison works because height() repeats the same arithmetic on the same operands:
  // a difference means that a vertex of the triangle has moved since collection.
  if (!valid || h != r.h) return false;

  const float dkb = (O.col(k) - O.col(b)).norm(), dkc = (O.col(k) - O.col(c)).norm();
  const float threshold = thresholds.at(k);
  if (dkb < threshold || dkc < threshold) {
    // b wins when both ends are within the distance, even if c is nearer. k survives at the
    // midpoint; e loses its links but keeps its index, so other ids stay valid.
    const uint32_t e = dkb < threshold ? b : c;
    O.col(k) = (O.col(k) + O.col(e)) * 0.5f;
    N.col(k) = (N.col(k) + N.col(e)) * 0.5f;
    std::set<uint32_t> targets;
    // Neighbours of e must point to k before adj[e] is cleared, or they would keep a link to an
    // emptied vertex. The set lists a neighbour shared by k and e once in adj[k].
    for (const TaggedLink& l : adj[e]) {
      const uint32_t x = l.id;
      if (x == k) continue;
      targets.insert(x);
      for (TaggedLink& back : adj[x])
        if (back.id == e) back.id = k;
    }
    for (const TaggedLink& l : adj[k]) targets.insert(l.id);
    targets.erase(k);
    targets.erase(e);
    adj[e].clear();
    adj[k].clear();
    if (crease.count(e)) {
      crease.erase(e);
      crease.insert(k);
    }
    for (uint32_t t : targets) adj[k].emplace_back(t);
  } else {
    // From here b-c becomes the path b-k-c: k-b already exists, k-c is added only if it is
    // missing, and the direct link b-c goes.
    const bool linked = holds(adj[c], k);
    O.col(k) = (O.col(b) + O.col(c)) * 0.5f;
    Vector3f nsum = N.col(b) + N.col(c);
    N.col(k) = nsum / nsum.norm();
    if (crease.count(b) && crease.count(c)) crease.insert(k);
    remove_links(adj[b], c);
    remove_links(adj[c], b);
    if (!linked) {
      adj[k].emplace_back(c);
      adj[c].emplace_back(k);
    }
  }
  return true;
}

// Removes the links i-j with exactly two common neighbours (quad
// diagonals), those closest to sqrt(2) times the mean of the four sides
// first. Returns the number removed.
uint32_t remove_quad_diagonals(std::vector<std::vector<TaggedLink>>& adj, const MatrixXf& O) {
  const uint32_t n = static_cast<uint32_t>(adj.size());
  uint32_t removed = 0;
  std::vector<DiagonalCandidate> records;
  for (uint32_t i = 0; i < n; ++i) {
    for (const TaggedLink& lj : adj[i]) {
      const uint32_t j = lj.id;
      int m = 0;
      float sum = 0;
      for (const TaggedLink& lv : adj[i]) {
        const uint32_t v = lv.id;
        if (v == j) continue;
        if (holds(adj[j], v)) {
          ++m;
          sum += (O.col(v) - O.col(i)).norm() + (O.col(v) - O.col(j)).norm();
        }
      }
      if (m == 2) {
        // In a square of side 1 the four sides sum to 4, so expected is 1.414; a link of that
        // length deviates by 0, one of length 1 by 0.414.
        const float expected = (sum * 0.25f) * std::sqrt(2.0f);
        const float L = (O.col(i) - O.col(j)).norm();
        // Dividing by the shorter length treats both directions alike: a link twice as long as
        // expected and one half as long both score 1.
        float deviation = std::abs((L - expected) / std::min(L, expected));
        // Coincident vertices give 0 / 0. Infinity puts them last and keeps the comparison a valid
        // ordering for std::sort.
        if (std::isnan(deviation)) deviation = std::numeric_limits<float>::infinity();
        records.push_back(DiagonalCandidate{deviation, i, j});
      }
    }
  }
  std::sort(records.begin(), records.end(), [](const DiagonalCandidate& x, const DiagonalCandidate& y) {
    return x.deviation < y.deviation;
  });
  for (const DiagonalCandidate& r : records) {
    int m = 0;
    // An earlier removal may have taken a side from this pair, so common neighbours are counted
    // again on the current lists. The deviations still hold, since no vertex moves here.
    for (const TaggedLink& l : adj[r.i])
      if (holds(adj[r.j], l.id)) ++m;
    if (m == 2) {
      remove_links(adj[r.i], r.j);
      remove_links(adj[r.j], r.i);
      ++removed;
    }
  }
  return removed;
}

}  // namespace

void snap_and_remove_edges(std::vector<std::vector<TaggedLink>>& adj, MatrixXf& O, MatrixXf& N,
                           std::set<uint32_t>& crease, float scale, int posy, Timer& timer, const VectorXf* local) {
  remesh_log::part() << "Step 5: Snapping and removing unnecessary edges .";
  const SnapThreshold threshold{0.3f * scale, local,
                                local != nullptr && local->size() == static_cast<Eigen::Index>(adj.size())};
  uint32_t snapped = 0, removed = 0;
  bool sweepChanged = true;
  while (sweepChanged) {
    remesh_log::part() << ".";
    sweepChanged = false;
    bool passChanged = true;
    while (passChanged) {
      passChanged = false;
      // One pass collects candidates for the whole graph and applies them by height, skipping
      // those an earlier snap made stale. Passes repeat until one applies nothing.
      for (const SnapCandidate& r : snap_candidates(adj, O, threshold)) {
        if (!snap_candidate(adj, O, N, crease, r, threshold)) continue;
        passChanged = sweepChanged = true;
        ++snapped;
      }
    }
    if (posy == 4) {
      const uint32_t gone = remove_quad_diagonals(adj, O);
      // A removal can lower another link's common neighbours from three to two, which makes it a
      // diagonal that only the next sweep records.
      if (gone > 0) sweepChanged = true;
      removed += gone;
    }
  }
  remesh_log::info() << " done. (snapped " << snapped << " vertices, removed " << removed << " edges, took "
                     << time_string(timer.reset_value()) << ")";
}

void orient_edges(const MatrixXf& O, const MatrixXf& N, std::vector<std::vector<TaggedLink>>& adj, Timer& timer) {
  remesh_log::part() << "Step 6: Orienting edges .. ";
  // Each task writes adj[v] for its own vertices only and just reads O and N, so no locks are
  // needed.
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, static_cast<uint32_t>(adj.size()), GRAIN_SIZE),
                    [&](const tbb::blocked_range<uint32_t>& r) {
                      std::vector<std::pair<float, TaggedLink>> sorted;
                      for (uint32_t v = r.begin(); v != r.end(); ++v) {
                        const Vector3f n = N.col(v);
                        Vector3f s;
                        // Using the larger of x and y keeps the root above zero for a nonzero
                        // normal; for n = (0, 0, 1) it is 1.
                        if (std::abs(n.x()) > std::abs(n.y())) {
                          float inv = 1.0f / std::sqrt(n.x() * n.x() + n.z() * n.z());
                          s = Vector3f(n.z() * inv, 0, -n.x() * inv);
                        } else {
                          float inv = 1.0f / std::sqrt(n.y() * n.y() + n.z() * n.z());
                          s = Vector3f(0, n.z() * inv, -n.y() * inv);
                        }
                        // For n = (0, 0, 1), s is (0, 1, 0) and t is (1, 0, 0), so the angle is
                        // atan2(d.y, d.x). Sorting it in descending order runs clockwise as seen
                        // from the tip of the normal.
                        const Vector3f t = s.cross(n);
                        sorted.clear();
                        for (const TaggedLink& l : adj[v]) {
                          const Vector3f d = O.col(l.id) - O.col(v);
                          float angle = std::atan2(s.dot(d), t.dot(d));
                          // A vertex without a normal has no defined order; keep the sort well-formed.
                          if (std::isnan(angle)) angle = -std::numeric_limits<float>::infinity();
                          sorted.emplace_back(angle, l);
                        }
                        std::sort(sorted.begin(), sorted.end(),
                                  [](const auto& a, const auto& b) { return a.first > b.first; });
                        for (size_t i = 0; i < sorted.size(); ++i) adj[v][i] = sorted[i].second;
                      }
                    });
  remesh_log::info() << "done. (took " << time_string(timer.reset_value()) << ")";
}

}  // namespace InstantMeshes
