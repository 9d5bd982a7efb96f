// mesh_path_tools: paths on a triangle surface: straight walks, joining
// points and positions into surface paths, and cutting a mesh along paths.
//
// Every function here requires a mesh of triangles (a face's first three
// vertices are its triangle) with up-to-date neighbour rings, and only reads
// the meshes it is given (except the output of insert_mesh_paths). Any
// number of threads may call them on meshes that nobody edits. Failed checks
// are toolkit assertions (message.h) followed by the stated fallback; input
// that does not lie on the mesh (an index out of range, a NaN) is reported
// at error level and left out, never read.
#pragma once

#include <array>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"

namespace Nomo {

class GeodesicDistance;

// ---- straight walks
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
// Cost: O(faces crossed).
TriangleInterpolant walk_on_surface(const MeshTopology& mesh, const TriangleInterpolant& start, double dx, double dy,
                                    double distance, bool record, std::vector<GePoint3<float>>& track);

// The same end position, nothing recorded.
TriangleInterpolant walk_on_surface(const MeshTopology& mesh, const TriangleInterpolant& start, double dx, double dy,
                                    double distance);

// ---- surface paths
//
// A MeshPath is a list of surface positions: VERTEX where it passes a
// vertex, EDGE where it crosses an edge, TRIANGLE inside a face (ends and
// control points). Whether a path is closed travels beside it (a bit list
// parallel to a list of paths); a closed path does not repeat its first
// element at its end. A clean path has no EDGE element next to a VERTEX at
// one of its ends or next to another EDGE on the same edge (also across the
// closing pair of a closed path).
using MeshPath = std::vector<TriangleInterpolant>;

// Whether `candidate_to_add` is a new element after `previous`: a different
// vertex, an edge crossing on another edge; never a TRIANGLE position.
bool should_add_to_path(const TriangleInterpolant& previous, const TriangleInterpolant& candidate_to_add);

// a to b, both included: (a, b) when they share a face, else the exact
// geodesic of `finder` between their points (whose ends are the finder's own
// projections of the two points). Empty when the finder finds no path (the
// two lie on different components).
MeshPath connect_positions(const MeshTopology& mesh, GeodesicDistance& finder, const TriangleInterpolant& a,
                           const TriangleInterpolant& b);

// Joins consecutive positions (and the last to the first when closed) with
// connect_positions, one geodesic finder for the whole call with the grid
// default_grid_step (1e-4 of the mesh's bounding box diagonal); not cleaned.
// Every two neighbours of the result lie on one face. A pair whose
// geodesic trace breaks off is tried again on a grid of half the step, at
// most twice. A pair that no surface path joins (other components, or a
// trace that still breaks) is reported naming the two positions, and the
// result is empty: the caller leaves the path out. Cost: one geodesic
// search per pair that shares no face (up to three for a broken trace).
MeshPath join_positions(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& positions, bool closed);

// join_positions, then clean_mesh_path keeping TRIANGLE elements.
MeshPath positions_to_mesh_path(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& positions,
                                bool closed);

// Each point is snapped to the closest point of the mesh (to a vertex or a
// side within 1e-4 of the mesh's bounding box diagonal, measured from the
// point itself, not from its projection), then joined and cleaned as
// positions_to_mesh_path does (empty when joining fails).
// Non-finite points are reported and left out; a mesh without faces gives
// an empty path.
MeshPath points_to_mesh_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& points, bool closed);

// Brings `path` into the clean form in place: EDGE elements next to a
// VERTEX at one of their ends, or after an element on their edge, are
// dropped; TRIANGLE elements only stay with keep_face_positions.
void clean_mesh_path(MeshPath& path, bool closed, bool keep_face_positions);

// The path along mesh edges from a's point to b's point (GeodesicEdgeDistance
// with its default settings): a's projection, the vertices passed, b's.
MeshPath edge_path_between(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b);

// ---- cutting a mesh along paths
//
// insert_mesh_paths builds `output` (cleared first), a triangle mesh in which
// every path runs along edges: output vertex i is source vertex i for every
// source vertex, then come the vertices made on source edges (shared within
// 0.001 of an edge's length) and inside source faces. `face_origins` gets,
// per output face, the source face it lies in (faces of one source face are
// consecutive, in source order). `points` gets, per path, the points of the
// output vertices the path runs through (a closed path's first point is not
// repeated; empty for a path with fewer than two usable elements). The
// output comes with up-to-date rings and a face tree of 5 faces per leaf.
// Paths are expected clean without TRIANGLE elements (those add nothing).
// A segment that cannot be laid (its ends share no face: a path not made by
// join_positions) is reported and skipped; the output stays
// conforming. `closed` holds one bit per path (a missing bit is reported and
// read as open). `output` may be the source itself.
// Cost: O(source size + crossings · local triangles).
void insert_mesh_paths(const MeshTopology& source, const std::vector<MeshPath>& paths, const std::vector<bool>& closed,
                       std::vector<std::vector<GePoint3<float>>>& points, std::vector<int>& face_origins,
                       MeshTopology& output);

// Per path, the indices of `mesh`'s vertices at its points (each must be a
// vertex within 1e-3); repeated neighbours appear once, and a closed path's
// list ends with its first vertex again. Uses the mesh's face tree when it
// has one.
std::vector<std::vector<int>> curve_points_to_vertices(const MeshTopology& mesh,
                                                       const std::vector<std::vector<GePoint3<float>>>& points,
                                                       const std::vector<bool>& closed);

// Building blocks of the cut, for callers that keep their own cut state:
// `vertex_info` holds one position on `source` per output vertex and
// `face_triangles` per source face the small triangles (output vertex
// indices, in the face's winding) that tile it.
//
// insert_path_segment lays the segment between output vertices g0 and g1
// (VERTEX or EDGE positions in vertex_info) into the source face that holds
// both, splitting the small triangles it crosses; returns false, changing
// nothing, when the segment cannot be laid (reported).
bool insert_path_segment(const MeshTopology& source, MeshTopology& output, std::vector<TriangleInterpolant>& vertex_info,
                         std::vector<TriangleList>& face_triangles, int g0, int g1);

// Side of corner position p (barycentric w in the face with corners c0, c1,
// c2) of the segment pos_0 -> pos_1 (barycentric b0, b1): -1, 0 (on the
// segment) or +1; `distance` gets its signed distance from the segment's
// line, clipped to that side (0 for side 0).
int corner_side(int c0, int c1, int c2, const TriangleInterpolant& pos_0, const GePoint2<double>& b0,
                const TriangleInterpolant& pos_1, const GePoint2<double>& b1, const TriangleInterpolant& p,
                const GePoint2<double>& w, double& distance);

}  // namespace Nomo
