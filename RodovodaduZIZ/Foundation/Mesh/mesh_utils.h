// mesh_utils: small mesh helpers.
//
// face_label_boundary_edges: the edges along which faces of different
// labels meet (an edge used by one face only is never reported); labels
// are one int per face and must not be EDGE_IS_BOUNDARY.
// smoothing_group_boundary_edges: the same with the smoothing groups.
// find_uv_seam_edges: edges whose faces give its ends different uv indices.
// make_sphere: the points and faces of a UV ellipsoid.
//
// Results are sorted ascending by (smaller vertex, larger vertex).
// Cost: O(corners log corners). Thread-safe on distinct outputs.
//
// Flat lists as the remeshers exchange them: positions plus a list of
// vertex indices with a fixed number of corners per face.
// mesh_from_triangle_list / mesh_from_quad_list: `out` is replaced by one
// vertex per position and one face per index group (index count / 3 or / 4,
// a trailing partial group is ignored), no corner normals or uvs, face
// attributes -1. A quad whose last index repeats the one before it (how
// quad-dominant output marks a triangle) becomes a three-vertex face. Ring
// upkeep is off while the faces are filled and rebuilt once at the end.
// An index outside the positions throws std::invalid_argument (`out` is
// left empty).
// triangle_list_vertex_normals: per position the normalised sum of its
// triangles' unit normals times their areas; a zero sum (unused position,
// degenerate fan) stays zero. Out-of-range indices throw as above.
// Cost: linear in positions + indices (plus the ring rebuild).
#pragma once

#include <array>
#include <climits>
#include <map>
#include <utility>
#include <vector>

#include "Math/ge_point.h"

namespace Nomo {

class MeshTopology;

constexpr int EDGE_IS_BOUNDARY = INT_MIN;

std::vector<std::vector<int>> face_label_boundary_edges(const MeshTopology& mesh, const std::vector<int>& labels);
std::vector<std::vector<int>> smoothing_group_boundary_edges(const MeshTopology& mesh);

std::vector<std::pair<int, int>> find_uv_seam_edges(const MeshTopology& mesh);
void find_uv_seam_edges(const MeshTopology& mesh, std::map<std::pair<int, int>, bool>& seams);

// Ellipsoid about `centre` with the given radii; segments >= 3 around,
// segments / 2 (>= 2) rows from pole to pole; quads between the rows unless
// `triangulate`. Outputs are cleared first.
void make_sphere(std::vector<GePoint3<float>>& points, std::vector<std::vector<int>>& faces,
                 const GePoint3<float>& centre, double radius_x, double radius_y, double radius_z, int segments,
                 bool triangulate);

using ListPoint3 = std::array<float, 3>;

void mesh_from_triangle_list(MeshTopology& out, const std::vector<ListPoint3>& positions,
                             const std::vector<int>& triangles);
void mesh_from_quad_list(MeshTopology& out, const std::vector<ListPoint3>& positions, const std::vector<int>& quads);
std::vector<GeVector3<float>> triangle_list_vertex_normals(const std::vector<ListPoint3>& positions,
                                                           const std::vector<int>& triangles);

}  // namespace Nomo
