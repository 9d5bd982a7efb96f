// Extraction graph collapse: turns the optimised level-0 orientation and
// position fields into a graph of output vertices. Neighbouring vertices
// whose lattice points coincide are merged (lightest error first, never
// joining two sets already linked), lattice neighbours become edges, each
// output vertex gets the weighted mean of its members' lattice points and
// normals, and the graph is cleaned (snap_and_remove_edges) and its links
// sorted by angle (orient_edges).
//
// Input: a built and optimised hierarchy (read only) and the crease set of
// level-0 vertices. Output: one TaggedLink list per output vertex (flags 0),
// positions O and normals N (3 x n), and the crease set of output vertices.
// With local edge length factors in the hierarchy, lattice matching, the
// weights of the members and the closeness of step 5 use the local step.
// Deterministic mode runs serially with a stable sort and gives identical
// results on every run. Cost: O(nf log nf). Prints console steps 1 to 6.
#pragma once

#include <set>
#include <vector>

#include "hierarchy.h"

namespace InstantMeshes {

struct TaggedLink {
  uint32_t id;
  uint8_t flag = 0;
  TaggedLink(uint32_t target = 0) : id(target) {}
  bool used() const { return flag & 1; }
  void mark_used() { flag |= 1; }
  bool hole_boundary() const { return flag & 2; }
  void mark_hole_boundary() { flag |= 2; }
};

void extract_graph(const MultiResolutionHierarchy& mRes, int rosy, int posy,
                   std::vector<std::vector<TaggedLink>>& adj_new, MatrixXf& O_new, MatrixXf& N_new,
                   const std::set<uint32_t>& crease_in, std::set<uint32_t>& crease_out, bool deterministic,
                   bool remove_spurious_vertices = true, bool remove_unnecessary_edges = true);

// Step 5: merges nearly coincident vertices, moves apexes of flat triangles
// onto their long side and (posy 4) removes quad diagonals. Closeness is
// measured against 0.3 `scale`, times the vertex's factor in `local` when
// that holds one factor per vertex.
void snap_and_remove_edges(std::vector<std::vector<TaggedLink>>& adj, MatrixXf& O, MatrixXf& N,
                           std::set<uint32_t>& crease, float scale, int posy, Timer& timer,
                           const VectorXf* local = nullptr);

// Step 6: sorts each vertex's links by angle about its normal (largest first).
void orient_edges(const MatrixXf& O, const MatrixXf& N, std::vector<std::vector<TaggedLink>>& adj, Timer& timer);

}  // namespace InstantMeshes
