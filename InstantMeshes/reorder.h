// Renumbers faces breadth-first over edge-adjacent faces (each connected
// part seeded at its lowest unvisited face) and vertices in order of first
// use, dropping vertices no face uses.
//
// F: r x f vertex indices, rewritten. V: vertex attribute matrices (column
// per vertex; V[0] are the positions), F_attr: face attribute matrices
// (column per face); all are replaced by their reordered versions. Throws
// "reorder_mesh: inconsistent input!" on mismatching column counts before
// changing anything. O(f r + n); single-threaded apart from the edge build.
#pragma once

#include <vector>

#include "common.h"

namespace InstantMeshes {

void reorder_mesh(MatrixXu& F, std::vector<MatrixXf>& V, std::vector<MatrixXf>& F_attr,
                  const ProgressCallback& progress = ProgressCallback());

}  // namespace InstantMeshes
