// Directed-edge structure of a triangle or quad mesh.
//
// The edge of face f at corner k has the id d*f + k (d = rows of the face
// matrix) and runs from corner k to corner (k+1) mod d. build_directed_edges
// fills, for n vertices and m faces:
//   V2E         n entries: one outgoing edge per vertex (the smallest id for
//               an interior vertex, the edge after the boundary for a boundary
//               vertex), INVALID for isolated and non-manifold vertices;
//   E2E         d*m entries: the opposite edge, INVALID on boundary,
//               degenerate and ambiguous edges;
//   boundary    n flags (0/1): the rotation around the vertex hits a boundary;
//   nonManifold n flags (0/1): the vertex ends an edge with several opposites.
// Input: face indices must be below the vertex count (only V.cols() is
// read); otherwise "Mesh data contains an out-of-bounds vertex reference!" is
// thrown and the outputs must not be used. Degenerate corners (a == b) get no
// edge. Cost: O(m d + n) with tbb loops over faces and vertices; the tables
// do not depend on thread timing (a vertex joining several border fans gets
// the border edge of the fan holding its smallest edge). Not quiet: prints
// one console line. Reentrant; the outputs belong to the caller.
#pragma once

#include "common.h"

namespace InstantMeshes {

void build_directed_edges(const MatrixXu& F, const MatrixXf& V, VectorXu& V2E, VectorXu& E2E, VectorXb& boundary,
                          VectorXb& nonManifold, const ProgressCallback& progress = ProgressCallback(),
                          bool quiet = false);

}  // namespace InstantMeshes
