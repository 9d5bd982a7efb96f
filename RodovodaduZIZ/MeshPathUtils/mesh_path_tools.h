// mesh_path_tools: straight walks on a triangle surface.
//
// walk_on_surface starts at a surface position, sets off in a direction
// given in the frame of its start face (first axis from corner 0 to corner 1,
// second in the face plane towards corner 2) and goes `distance` times the
// direction's length across the surface, unfolding every face it enters into
// the start face's plane, so the track is a straight line in the unfolded
// strip. The result is the face position where the walk ends. A walk that
// meets a boundary side ends on that side; a walk that would cross more than
// 10000 faces ends at the entry of the face it is in. With `record` set the
// 3-D track (start, side crossings, end) is appended to `track`.
//
// Requires: a triangle mesh with up-to-date neighbour rings; a valid start
// position on it. Cost: O(faces crossed). Thread safety: only reads the
// mesh; any number of threads may walk on a mesh that nobody edits.
#pragma once

#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"

namespace Nomo {

TriangleInterpolant walk_on_surface(const MeshTopology& mesh, const TriangleInterpolant& start, double dx, double dy,
                                    double distance, bool record, std::vector<GePoint3<float>>& track);

// The same end position, nothing recorded.
TriangleInterpolant walk_on_surface(const MeshTopology& mesh, const TriangleInterpolant& start, double dx, double dy,
                                    double distance);

}  // namespace Nomo
