/*
 * Turns the directed-edge tables into per-vertex link lists by walking around each vertex twice,
 * once to count its links and once to write them. Both walks must skip and stop alike, since a
 * vertex writes into its own slice without a bounds check. Separate slices are also what lets the
 * passes run in parallel without locks.
 */
#include "adjacency.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <vector>

#include "RemeshShared/log_sink.h"

namespace InstantMeshes {

AdjacencyMatrix allocate_adjacency_matrix(const std::vector<uint32_t>& counts) {
  size_t n = counts.size();
  std::vector<size_t> offsets(n + 1, 0);
  // Counts 2, 0, 3 give offsets 0, 2, 2, 5, so a vertex without links gets an empty slice.
  for (size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + counts[i];
  AdjacencyMatrix adj = new Link*[n + 1];
  try {
    adj[0] = new Link[offsets[n]];
  } catch (...) {
    delete[] adj;
    throw;
  }
  for (size_t i = 1; i <= n; ++i) adj[i] = adj[0] + offsets[i];
  return adj;
}

void free_adjacency_matrix(AdjacencyMatrix adj) {
  if (!adj) return;
  delete[] adj[0];
  delete[] adj;
}

AdjacencyMatrix generate_adjacency_matrix(const MatrixXu& F, const VectorXu& V2E, const VectorXu& E2E,
                                          const VectorXb& nonManifold, const ProgressCallback&) {
  const uint32_t n = static_cast<uint32_t>(V2E.size());
  std::vector<uint32_t> counts(n, 0);
  remesh_log::part() << "Generating adjacency matrix .. ";
  Timer timer;

  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t i = range.begin(); i != range.end(); ++i) {
      // The walk turns one way only, so for a boundary vertex this must be the edge from which the
      // whole fan is reached.
      uint32_t s = V2E[i];
      if (nonManifold[i] || s == INVALID) continue;
      uint32_t count = 0;
      uint32_t o = E2E[s];
      bool closed = false;
      while (o != INVALID) {
        uint32_t e = dedge_next_3(o);
        ++count;
        if (e == s) {
          closed = true;
          break;
        }
        o = E2E[e];
      }
      // An open walk of k hops meets k + 2 neighbours: 3 faces give 2 hops and 4 links. A closed
      // walk has already counted the hop back to s.
      if (!closed) count += 2;
      counts[i] = count;
    }
  });

  AdjacencyMatrix adj = allocate_adjacency_matrix(counts);

  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t i = range.begin(); i != range.end(); ++i) {
      uint32_t s = V2E[i];
      if (nonManifold[i] || s == INVALID) continue;
      Link* out = adj[i];
      *out++ = Link(F((s + 2) % 3, s / 3));
      uint32_t e = s;
      for (;;) {
        uint32_t o = E2E[e];
        if (o == INVALID) {
          *out++ = Link(F((e + 1) % 3, e / 3));
          break;
        }
        uint32_t next = dedge_next_3(o);
        if (next == s) break;
        *out++ = Link(F((e + 1) % 3, e / 3));
        e = next;
      }
    }
  });

  remesh_log::info() << "done. (took " << time_string(timer.value()) << ")";
  return adj;
}

}  // namespace InstantMeshes
