// Faces of a remesher's output turned against the surface they stand for:
// a quad folded back over its neighbour (two quads on a flat side, one on
// top of the other with opposite normals) or a knot of quads facing into a
// closed surface. Neither is a crossing in the sense of crossing_faces.h
// (folds across a shared edge at a small angle meet only along that edge),
// so this check stands beside that one.
//
// turned_faces: a face counts as turned when, at its centroid and at each of
// its corners, every surface triangle nearly as close to that point as the
// closest (within half the face's size farther) has a normal more than 120
// degrees from the face's (cosine below -0.5). The face normal is the cross product of the
// diagonals for a quad, of two sides for a triangle. Points with no surface
// triangle within the face's own size (centroid to farthest corner) count
// as not turned; so do faces without area. The test asks the surface only
// where the face lies; on a part thinner than half a face both sides count,
// so a face between them is not taken for turned (folds there are left to
// the crossing test), and a sharp crease of the input (the face then
// bisects it) stays far from the bound.
// The surface must be consistently oriented (each directed edge in one
// triangle at most); when it is not, nothing counts as turned.
// Faces are four corner indices (a triangle repeats its last corner).
// Cost: five grid searches per face; memory O(surface). Reads only its
// arguments; not for one call from several threads.
//
// pleated_faces: pleats, however thin the part (where the test above counts
// both sides of it and passes them): of two faces sharing an edge (in no
// third face) whose normals differ by more than 150 degrees where the
// input's normals under both centroids (the triangles within a tenth of the
// face's size of the closest, within that size) differ by less than 30
// degrees, the one facing against the input where the input's normals
// under each of its corners lie within 30 degrees of theirs too (a face
// running round the rim of a part thinner than it, from one side to the
// other, is no pleat), unless `turned` (ascending) has it already. A count apart from the turned faces: the remedies of
// turned faces take it as given. Cost: a sort of the edges and two grid
// searches per pair folded flat.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "RemeshShared/crossing_faces.h"

namespace remesh_tools {

struct TurnedFaces {
  size_t count = 0;    // faces turned
  size_t first = 0;    // the first of them (when count > 0)
  CrossVec where{};    // its centroid
  CrossVec normal{};   // its unit normal
  CrossVec surface{};  // the unit normal of the surface under its centroid
  std::vector<int> faces;  // every turned face, ascending
};

// Faces folded flat onto a neighbour where the input is smooth: the same
// record (`surface`: the input's normal under the first one's centroid).
using PleatedFaces = TurnedFaces;

namespace turned_detail {

inline CrossVec unit_or_zero(const CrossVec& v) {
  const double n = crossing_detail::norm(v);
  return n > 0 && std::isfinite(n) ? crossing_detail::mul(v, 1.0 / n) : CrossVec{0, 0, 0};
}

// Whether each directed edge of `triangles` lies in one triangle at most.
bool consistently_oriented(const std::vector<std::array<int, 3>>& triangles);

// The unit normal of each of `triangles` (zero without area) and a grid of
// their boxes with cells of `cell`.
void index_surface(const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                   double cell, std::vector<CrossVec>& normals, crossing_detail::BoxGrid& grid);

}  // namespace turned_detail

TurnedFaces turned_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                         const std::vector<CrossVec>& points,
                         const std::vector<std::array<int, 3>>& triangles);

PleatedFaces pleated_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                           const std::vector<int>& turned);

// "3 quads face against the input (the first at (x, y, z), normal (..)
// where the input's is (..)): folded over a neighbour or turned inward".
std::string turned_faces_text(const TurnedFaces& t);

// "2 quads fold flat onto their neighbours across a shared edge where the
// input is smooth (the first near (x, y, z) with normal (..) where the
// input's is (..))".
std::string pleated_faces_text(const PleatedFaces& p);

}  // namespace remesh_tools
