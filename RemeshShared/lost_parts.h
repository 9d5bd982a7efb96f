// Parts of the input a remeshed surface leaves out: a lattice can wrap an
// ear by two quads back to back, pass over a bump, or stop short of a tip,
// and still keep the topology.
//
// widest_lost_part: of the edge-connected patches of input triangles whose
// corners all lie farther than `reach` from the faces (and, with
// `border_reach` > 0, farther than that from the input's border: on an
// open input the quads may end a little short of it, which border_stray
// judges), the largest distance between two corners of one patch's rim
// (across the part where the faces end short of it; all its corners for a
// patch without a rim). Zero when no corner lies that far. With `at`, it
// gets that patch's corner farthest from the faces (where it is left out).
// `pos`/`faces`: the result (four corners, a triangle repeating its last);
// `points`/`triangles`: the input in the same frame. Any unit of length.
// Cost: one grid search per input vertex (two with `border_reach`), a sort
// of the lost triangles' edges and up to 2048 squared corners per patch
// rim. Thread-safe (no shared state).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

#include "RemeshShared/crossing_faces.h"

namespace remesh_tools {

namespace lost_parts_detail {

// For each point, whether it lies within `reach` of a border edge of
// `triangles` (an edge in one triangle only).
std::vector<char> near_input_border(const std::vector<CrossVec>& points,
                                    const std::vector<std::array<int, 3>>& triangles, double reach);

}  // namespace lost_parts_detail

double widest_lost_part(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                        const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                        double reach, double border_reach = 0, CrossVec* at = nullptr);

}  // namespace remesh_tools
