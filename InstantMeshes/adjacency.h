// Vertex graph of weighted links (the adjacency of every hierarchy level).
//
// Layout: one contiguous array of Link records, vertex after vertex, and a
// table of n + 1 pointers into it; the links of vertex i run from table[i]
// up to table[i + 1]; table[0] is the array start. Both allocations belong
// to the caller (free_adjacency_matrix releases them).
//
// generate_adjacency_matrix builds the finest graph from the directed-edge
// tables of build_directed_edges: each interior vertex lists its neighbours
// once in rotation order, a boundary vertex from one boundary neighbour to
// the other; non-manifold and isolated vertices get no links; every weight is
// 1 and both 16-bit fields 0. Cost: O(m) in two parallel passes; the result
// does not depend on thread timing. Prints one console line; reentrant.
#pragma once

#include <vector>

#include "common.h"

namespace InstantMeshes {

struct Link {
  uint32_t id = 0;        // target vertex
  float weight = 0;       // link weight
  uint16_t ivar[2] = {};  // per-end data: bits 0..1 rotation steps, 2..15 lattice offsets

  Link() = default;
  Link(uint32_t target, float w = 1.0f) : id(target), weight(w) {}
  bool operator<(const Link& other) const { return id < other.id; }
};

using AdjacencyMatrix = Link**;

AdjacencyMatrix generate_adjacency_matrix(const MatrixXu& F, const VectorXu& V2E, const VectorXu& E2E,
                                          const VectorXb& nonManifold,
                                          const ProgressCallback& progress = ProgressCallback());

// Allocates a table for n vertices over `links` zeroed records, offsets from
// counts (counts[i] = links of vertex i).
AdjacencyMatrix allocate_adjacency_matrix(const std::vector<uint32_t>& counts);

// Frees a table made by the functions above; null is allowed.
void free_adjacency_matrix(AdjacencyMatrix adj);

}  // namespace InstantMeshes
