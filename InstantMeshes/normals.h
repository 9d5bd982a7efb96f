// Vertex normals of a triangle mesh.
//
// angle_weighted_normals: every vertex gets the mean of its faces' normals
// weighted by the corner angle. crease_aware_normals: the same, but an edge
// whose faces meet at more than `creaseAngle` degrees is a crease; a vertex
// touched by a crease averages only the sector of faces that starts after
// its crease edge with the largest id, and is added to `creases`.
// Input: F (3 x m), V (3 x n) and the directed-edge tables of
// build_directed_edges. Non-manifold and isolated vertices, and vertices
// whose angle sum vanishes, get (1, 0, 0); degenerate faces are counted and
// get the face normal (1, 0, 0); undefined corner angles are skipped.
// Output N is 3 x n. Cost: O(m) in parallel loops; the result does not
// depend on thread count. Prints one console line; reentrant.
#pragma once

#include <set>

#include "common.h"

namespace InstantMeshes {

void angle_weighted_normals(const MatrixXu& F, const MatrixXf& V, const VectorXu& V2E, const VectorXu& E2E,
                            const VectorXb& nonManifold, MatrixXf& N,
                            const ProgressCallback& progress = ProgressCallback());

void crease_aware_normals(const MatrixXu& F, const MatrixXf& V, const VectorXu& V2E, const VectorXu& E2E,
                          VectorXb boundary, const VectorXb& nonManifold, float creaseAngle, MatrixXf& N,
                          std::set<uint32_t>& creases, const ProgressCallback& progress = ProgressCallback());

// Polynomial arc cosine (Abramowitz and Stegun 4.4.45).
float fast_acos(float x);

}  // namespace InstantMeshes
