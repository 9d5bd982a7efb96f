// Subdivision of long edges: splits every edge longer than `maxLength` at
// its midpoint, longest first, until no queued edge is longer.
//
// In-out: F (3 x m triangles), V (3 x n positions) and the directed-edge
// tables of build_directed_edges (kept consistent while splitting). Only
// appends: existing vertices keep their index and position, faces 0..m-1
// are rewritten in place and new faces follow. Edges with a non-manifold
// end vertex are not seeded. `maxLength` must be positive and finite,
// otherwise std::runtime_error is thrown and nothing changes. Deterministic
// mode seeds sequentially, so the output is reproducible. Cost:
// O(splits log queue); storage grows by doubling. Prints one console line.
// `stop` (may be empty) is polled on the calling thread every few thousand
// splits; when it answers true the splitting ends, the tables are trimmed to
// a consistent (partly subdivided) mesh and false is returned.
// With `factors` (may be null; else one positive value per vertex) the
// limit of an edge is the smaller of `maxLength` times the smaller factor
// of its ends and `cap`, and every new vertex gets the mean of the split
// edge's end factors.
// An edge whose midpoint rounds onto one of its ends (a mesh far from the
// origin for its edge length) throws std::runtime_error; the matrices are
// then partly subdivided and must be thrown away.
// Not reentrant on the same matrices.
#pragma once

#include "common.h"

namespace InstantMeshes {

bool subdivide_mesh(MatrixXu& F, MatrixXf& V, VectorXu& V2E, VectorXu& E2E, VectorXb& boundary,
                    VectorXb& nonManifold, float maxLength, bool deterministic,
                    const ProgressCallback& progress = ProgressCallback(),
                    const std::function<bool()>& stop = std::function<bool()>(), VectorXf* factors = nullptr,
                    float cap = 0);

}  // namespace InstantMeshes
