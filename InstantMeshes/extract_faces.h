// Face extraction: traces the faces of the angle-sorted extraction graph
// (cycles of 3 to 8 links, lowest degree first), fills the remaining holes
// of up to 6 links, splits larger cycles into quads (and odd leftovers into
// triangle fans around a new centre), optionally subdivides everything into
// pure quads, smooths and reprojects the vertices onto the input surface
// (`bvh`, may be null; within half of `scale`, or with `local_reach` within
// the larger of that and the vertex's mean distance to its neighbours; where
// the input has several pieces, only onto triangles facing the vertex's way),
// computes face normals and reorders the mesh.
//
// In-out: adj (lists from extract_graph; flags set, lists reduced), O and N
// (3 x vertices, new vertices appended), crease (vertices kept fixed by the
// smoothing). With face_size 4 (pure quads or quad-dominant) the traced
// polygons are first repaired: loops with
// a repeated corner are split, a face that would make an edge non-manifold
// is dropped, every remaining hole is closed unless most of its corners lie
// on the input border (`on_border`; empty for a closed input) and vertices
// whose faces form several fans are split; a manifold surface results, closed
// where the input is; quad-dominant mode keeps its quads and triangles and
// makes larger polygons triangle fans around a new centre. Out: F (face_size x faces; a triangle repeats its third index
// in a 4-row matrix) and Nf (3 x faces). Unused vertices are dropped.
// Cost: O(links + faces); the smoothing runs in parallel and does not depend
// on the thread count. Prints console steps 7 to 12.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "bvh.h"
#include "extract_graph.h"

namespace InstantMeshes {

void extract_faces(std::vector<std::vector<TaggedLink>>& adj, MatrixXf& O, MatrixXf& N, MatrixXf& Nf, MatrixXu& F,
                   int face_size, float scale, std::set<uint32_t>& crease, bool fill_holes = true,
                   bool pure_quad = false, const BVH* bvh = nullptr, int smooth_iterations = 2,
                   const std::function<bool(const Vector3f&)>& on_border = std::function<bool(const Vector3f&)>(),
                   bool local_reach = false);

}  // namespace InstantMeshes
