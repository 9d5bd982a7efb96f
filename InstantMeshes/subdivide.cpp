/*
 * Refines a triangle mesh by repeatedly bisecting the longest edge that exceeds its limit. Seeds
 * go into a max-heap; each popped edge gets a midpoint x, its one or two faces are rewritten as
 * two or four around x, and the edges of those faces that are still too long go back into the
 * heap. Entries are never removed when their face changes but are recognised as outdated when
 * popped. The vertex, face and adjacency arrays have spare capacity during the loop, and nV and nF
 * hold the real sizes until the final trim.
 */
#include "subdivide.h"

#include <tbb/blocked_range.h>
#include <tbb/concurrent_priority_queue.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

#include "RemeshShared/log_sink.h"

namespace InstantMeshes {

namespace {

// The length is squared, which orders edges the same way without a root. Comparing by it makes
// std::priority_queue hand out the longest edge first.
struct Split {
  uint32_t edge;
  float length;
  bool operator<(const Split& other) const { return length < other.length; }
};

}  // namespace

bool subdivide_mesh(MatrixXu& F, MatrixXf& V, VectorXu& V2E, VectorXu& E2E, VectorXb& boundary,
                    VectorXb& nonManifold, float maxLength, bool deterministic, const ProgressCallback&,
                    const std::function<bool()>& stop, VectorXf* factors, float cap) {
  // A non-positive limit would split forever.
  if (!(maxLength > 0) || !std::isfinite(maxLength))
    throw std::runtime_error("subdivide_mesh: the maximum edge length must be positive and finite");
  // These checks come before anything is resized or written. The negated comparison with cap also
  // rejects NaN.
  if (factors && factors->size() != V.cols())
    throw std::runtime_error("subdivide_mesh: one factor per vertex expected");
  if (factors && !(cap > 0))
    throw std::runtime_error("subdivide_mesh: the length cap must be positive");

  remesh_log::part() << "Subdividing mesh .. ";
  Timer timer;
  const float maxLengthSq = maxLength * maxLength;
  const uint32_t m = static_cast<uint32_t>(F.cols());

  // Directed edge e belongs to face e / 3 and runs from corner e % 3 to the next corner: edge 5 is
  // in face 1, from corner 2 to corner 0.
  auto lengthSq = [&](uint32_t e) {
    uint32_t f = e / 3, k = e % 3;
    return (V.col(F((k + 1) % 3, f)) - V.col(F(k, f))).squaredNorm();
  };
  // Longest length the edge may keep (squared).
  auto limitSq = [&](uint32_t e) {
    if (!factors) return maxLengthSq;
    const uint32_t f = e / 3, k = e % 3;
    // With maxLength 2, factors 0.5 and 1 and cap 3, the limit is min(2 * 0.5, 3) = 1. Both halves
    // of an edge get the same limit since the smaller factor counts.
    const float l = std::min(maxLength * std::min((*factors)[F(k, f)], (*factors)[F((k + 1) % 3, f)]), cap);
    return l * l;
  };

  // An edge is a split seed when it is too long, both ends are manifold and it
  // is the lower-numbered half of its pair; len gets its squared length.
  auto seed = [&](uint32_t e, float& len) {
    uint32_t a = F(e % 3, e / 3), b = F((e + 1) % 3, e / 3);
    if (nonManifold[a] || nonManifold[b]) return false;
    len = lengthSq(e);
    if (!(len > limitSq(e))) return false;
    // Keeps an interior edge from being seeded twice; a boundary edge has no partner and seeds
    // itself.
    uint32_t o = E2E[e];
    return o == INVALID || e < o;
  };

  std::priority_queue<Split> queue;
  if (deterministic) {
    for (uint32_t e = 0; e < 3 * m; ++e) {
      float len = 0;
      if (seed(e, len)) queue.push(Split{e, len});
    }
  } else {
    // Edges of equal length may come out in a different order from run to run here, and the order
    // of splits decides the numbering and the triangulation.
    tbb::concurrent_priority_queue<Split> seeds;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, 3 * m, GRAIN_SIZE),
                      [&](const tbb::blocked_range<uint32_t>& range) {
                        for (uint32_t e = range.begin(); e != range.end(); ++e) {
                          float len = 0;
                          if (seed(e, len)) seeds.push(Split{e, len});
                        }
                      });
    Split s;
    while (seeds.try_pop(s)) queue.push(s);
  }

  uint32_t nV = static_cast<uint32_t>(V.cols()), nF = m, splits = 0;

  // Writes both directions of a pair, so the table stays symmetric. i must be a real edge, while j
  // may be INVALID for an open border.
  auto link = [&](uint32_t i, uint32_t j) {
    E2E[i] = j;
    if (j != INVALID) E2E[j] = i;
  };

  // Splits between two polls of `stop`.
  constexpr uint64_t kPollStride = 1u << 14;
  uint64_t visits = 0;
  bool stopped = stop && stop();
  while (!stopped && !queue.empty()) {
    // Outdated entries count as visits too, so a long run of them cannot put off the poll.
    // Stopping here, between two splits, leaves the tables consistent.
    if (stop && ++visits % kPollStride == 0 && stop()) {
      stopped = true;
      break;
    }
    Split top = queue.top();
    queue.pop();
    uint32_t e0 = top.edge, f0 = e0 / 3, k = e0 % 3;
    uint32_t a = F(k, f0), b = F((k + 1) % 3, f0), c = F((k + 2) % 3, f0);
    uint32_t e1 = E2E[e0];
    bool isBoundary = e1 == INVALID;
    uint32_t f1 = INVALID, d = INVALID;
    if (!isBoundary) {
      f1 = e1 / 3;
      // The corner opposite the shared edge: e1 = 7 is corner 1 of face 2, its edge uses corners 1
      // and 2, and (7 + 2) % 3 = 0 is the remaining one.
      d = F((e1 + 2) % 3, f1);
    }

    float len = (V.col(b) - V.col(a)).squaredNorm();
    // Exact comparison works because vertices never move, so an untouched edge gives the identical
    // value again, from either side. A different value means the slot was rewritten since the
    // entry was queued.
    if (!(len == top.length)) continue;  // stale entry
    // Every split must shorten the edge: far from the origin a midpoint
    // can round onto an end, and the splitting would never end.
    const Vector3f middle = 0.5f * (V.col(a) + V.col(b));
    // For example, between 16777216 and 16777218 on one axis the float sum rounds to 33554432, and
    // half of it is the first end again.
    if (middle == V.col(a) || middle == V.col(b))
      throw std::runtime_error("subdivide_mesh: an edge " + std::to_string(std::sqrt(len)) +
                               " long cannot be split (its midpoint rounds onto an end in single precision: the "
                               "mesh lies too far from the origin for its edge length)");

    uint32_t x = nV++;
    ++splits;
    // All per-vertex arrays grow together. conservativeResize leaves the added entries
    // uninitialised, so every one of them must be set for x below.
    if (nV > V.cols()) {
      Eigen::Index cols = std::max<Eigen::Index>(2 * V.cols(), nV);
      V.conservativeResize(3, cols);
      V2E.conservativeResize(cols);
      boundary.conservativeResize(cols);
      nonManifold.conservativeResize(cols);
      if (factors) factors->conservativeResize(cols);
    }
    V.col(x) = middle;
    if (factors) (*factors)[x] = 0.5f * ((*factors)[a] + (*factors)[b]);
    nonManifold[x] = 0;
    boundary[x] = isBoundary ? 1 : 0;

    uint32_t f2 = INVALID, f3;
    if (isBoundary) {
      f3 = nF++;
    } else {
      f2 = nF++;
      f3 = nF++;
    }
    if (nF > F.cols()) {
      Eigen::Index cols = std::max<Eigen::Index>(2 * F.cols(), nF);
      F.conservativeResize(3, cols);
      E2E.conservativeResize(3 * cols);
    }

    // The outer neighbours must be read before the faces are relinked, since the links below
    // overwrite these slots of f0 and f1. q0 lies across c-a and r0 across b-c.
    uint32_t q0 = E2E[dedge_prev_3(e0)], r0 = E2E[dedge_next_3(e0)];
    uint32_t q1 = INVALID, r1 = INVALID;
    if (!isBoundary) {
      q1 = E2E[dedge_prev_3(e1)];
      r1 = E2E[dedge_next_3(e1)];
    }

    // Every new face starts at x and keeps the old winding, so its edge 1 is the outer edge, while
    // edges 0 and 2 touch x. The links below rely on this layout.
    F.col(f0) << x, c, a;
    if (!isBoundary) {
      F.col(f1) << x, a, d;
      F.col(f2) << x, d, b;
    }
    F.col(f3) << x, b, c;

    link(3 * f0, 3 * f3 + 2);
    link(3 * f0 + 1, q0);
    link(3 * f3 + 1, r0);
    if (isBoundary) {
      // Both halves of a split border edge, a-x and x-b, stay open.
      E2E[3 * f0 + 2] = INVALID;
      E2E[3 * f3] = INVALID;
    } else {
      link(3 * f0 + 2, 3 * f1);
      link(3 * f1 + 1, r1);
      link(3 * f1 + 2, 3 * f2);
      link(3 * f2 + 1, q1);
      link(3 * f2 + 2, 3 * f3);
    }

    // Each entry must name a directed edge that starts at its vertex. The old ones may point to
    // slots that now start elsewhere, so all the corners involved are set anew.
    V2E[a] = 3 * f0 + 2;
    V2E[x] = 3 * f0;
    V2E[b] = 3 * f3 + 1;
    V2E[c] = 3 * f0 + 1;
    if (!isBoundary) V2E[d] = 3 * f1 + 2;

    // Outer edges are checked too, because their slot numbers have changed and older entries for
    // them may be outdated. An inner edge can be queued from both sides; once one entry is split,
    // the other fails the length test.
    auto requeue = [&](uint32_t f) {
      for (uint32_t i = 0; i < 3; ++i) {
        float l = lengthSq(3 * f + i);
        if (l > limitSq(3 * f + i)) queue.push(Split{3 * f + i, l});
      }
    };
    requeue(f0);
    if (!isBoundary) {
      requeue(f2);
      requeue(f1);
    }
    requeue(f3);
  }

  // Cuts off the spare capacity, whose contents are undefined, on the interrupted path as well, so
  // the array sizes again equal the real counts.
  F.conservativeResize(3, nF);
  V.conservativeResize(3, nV);
  V2E.conservativeResize(nV);
  boundary.conservativeResize(nV);
  nonManifold.conservativeResize(nV);
  if (factors) factors->conservativeResize(nV);
  E2E.conservativeResize(3 * nF);

  if (stopped) {
    remesh_log::info() << "interrupted. (split " << splits << " edges)";
    return false;
  }
  double later = timer.value();
  remesh_log::info() << "done. (split " << splits << " edges, took " << time_string(timer.value())
                     << ", new V=" << V.cols() << ", F=" << F.cols() << ", took " << time_string(later) << ")";
  return true;
}

}  // namespace InstantMeshes
