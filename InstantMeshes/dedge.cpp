/*
 * Pairs up the opposite edges of a triangle or quad mesh in three parallel passes, each relying on
 * the finished tables of the one before. The first threads the edges into linked lists by start
 * vertex, with V2E holding the list heads for now. The second searches those lists for opposites
 * and flags ambiguous vertices. The last rotates around each vertex through E2E and overwrites its
 * list head with the final outgoing edge.
 */
#include "dedge.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "RemeshShared/log_sink.h"

namespace InstantMeshes {

namespace {

// One list node per edge id: the edge's end vertex and the id of the next edge with the same start
// vertex.
struct TempEdge {
  uint32_t end;
  uint32_t next;
};

inline bool cas(uint32_t& slot, uint32_t expected, uint32_t desired) {
  return std::atomic_ref<uint32_t>(slot).compare_exchange_strong(expected, desired);
}

}  // namespace

void build_directed_edges(const MatrixXu& F, const MatrixXf& V, VectorXu& V2E, VectorXu& E2E, VectorXb& boundary,
                          VectorXb& nonManifold, const ProgressCallback&, bool quiet) {
  if (!quiet) remesh_log::part() << "Building a directed edge data structure .. ";
  Timer timer;

  const uint32_t deg = static_cast<uint32_t>(F.rows());
  const uint32_t m = static_cast<uint32_t>(F.cols());
  const uint32_t n = static_cast<uint32_t>(V.cols());
  const size_t edges = static_cast<size_t>(deg) * m;

  V2E.setConstant(n, INVALID);
  std::vector<TempEdge> temp(edges, TempEdge{0, 0});

  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, m, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t f = range.begin(); f != range.end(); ++f) {
      for (uint32_t k = 0; k < deg; ++k) {
        uint32_t a = F(k, f), b = F((k + 1) % deg, f);
        uint32_t e = deg * f + k;
        if (a >= n || b >= n) throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!");
        // A degenerate edge keeps its zeroed node, which no list ever reaches.
        if (a == b) continue;
        // The node is filled in before the swap below publishes it, since other threads may append
        // behind it at once.
        temp[e].end = b;
        temp[e].next = INVALID;
        // The edge becomes the head if the list is empty; otherwise it walks to the tail and
        // retries there whenever another thread appended first.
        if (!cas(V2E[a], INVALID, e)) {
          uint32_t idx = V2E[a];
          while (!cas(temp[idx].next, INVALID, e)) idx = std::atomic_ref<uint32_t>(temp[idx].next).load();
        }
      }
    }
  });

  nonManifold.setConstant(n, 0);
  E2E.setConstant(static_cast<Eigen::Index>(edges), INVALID);

  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, m, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t f = range.begin(); f != range.end(); ++f) {
      for (uint32_t k = 0; k < deg; ++k) {
        uint32_t a = F(k, f), b = F((k + 1) % deg, f);
        if (a == b) continue;
        uint32_t e = deg * f + k;
        uint32_t found = INVALID;
        bool ambiguous = false;
        // An opposite edge starts at b and ends at a, so only b's list needs searching.
        for (uint32_t idx = V2E[b]; idx != INVALID; idx = temp[idx].next) {
          if (temp[idx].end != a) continue;
          if (found == INVALID) {
            found = idx;
          } else {
            ambiguous = true;
            break;
          }
        }
        if (ambiguous) {
          std::atomic_ref<uint8_t>(nonManifold[a]).store(1);
          std::atomic_ref<uint8_t>(nonManifold[b]).store(1);
        } else if (found != INVALID && e < found) {
          E2E[e] = found;
          E2E[found] = e;
        }
      }
    }
  });

  boundary.setConstant(n, 0);
  std::atomic<uint32_t> nonManifoldCount(0), boundaryCount(0), isolatedCount(0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t v = range.begin(); v != range.end(); ++v) {
      uint32_t s = V2E[v];
      if (s == INVALID) {
        ++isolatedCount;
        continue;
      }
      // The list's first edge is whichever thread came first: start from
      // its smallest edge, so that a vertex joining two border fans keeps
      // the same one on every run.
      for (uint32_t idx = temp[s].next; idx != INVALID; idx = temp[idx].next) s = std::min(s, idx);
      if (nonManifold[v]) {
        ++nonManifoldCount;
        V2E[v] = INVALID;
        continue;
      }
      uint32_t c = s, best = s;
      for (;;) {
        // The edge before c in its face enters v, so its opposite leaves v in the neighbouring
        // face.
        uint32_t o = E2E[dedge_prev(c, deg)];
        if (o == INVALID) {
          boundary[v] = 1;
          ++boundaryCount;
          // This replaces the smallest id, so that a boundary vertex starts at the end of its fan.
          best = c;
          break;
        }
        if (o == s) break;
        c = o;
        best = std::min(best, c);
      }
      V2E[v] = best;
    }
  });

  if (!quiet) {
    remesh_log::part() << "done. (";
    if (nonManifoldCount) remesh_log::part() << nonManifoldCount << " non-manifold vertices, ";
    if (boundaryCount) remesh_log::part() << boundaryCount << " boundary vertices, ";
    if (isolatedCount) remesh_log::part() << isolatedCount << " isolated vertices, ";
    remesh_log::info() << "took " << time_string(timer.value()) << ")";
  }
}

}  // namespace InstantMeshes
