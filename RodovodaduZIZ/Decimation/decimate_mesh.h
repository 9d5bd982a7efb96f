// decimate_mesh: reduces a triangle mesh to a target number of faces (or
// vertices) by removing one vertex at a time, always the one whose removal
// moves the surface least, recording every removal in a
// MeshDecimationMapping.
//
// Price of a removal (cost mode 0): the largest squared distance between a
// point of the source surface and the surface after the removal, over the
// samples kept on the removed vertex's fan (points of the source surface
// attached to where they now lie) and the points the removal flattens (the
// vertex and the crossings of its spokes with the new diagonals), the
// latter measured against the source surface through the mapping. Cost
// mode 2 prices by the distance of the vertex from the plane fitted to its
// ring; any other mode removes nothing. Holes are closed by
// triangulate_vertex_hole under a table of allowed and required diagonals
// that keeps the mesh valid and keeps preserved features as edges.
//
// decimate_to_target(initial, working, count_faces, target, cost_mode,
//                    target_vertices, minimum_angle, interrupter, mapping)
//   initial:   the source triangle mesh (rings up to date), read only; the
//              mapping must be init()-ed on it.
//   working:   a triangle copy of the source, edited in place; on return it
//              is compacted and holds the decimated mesh.
//   target:    wanted number of live faces (count_faces) or vertices.
//   minimum_angle: degrees, for the hole triangulation.
//   target_vertices: null, or a mesh whose vertices are inserted into the
//              working mesh before the reduction (on the closest edge or
//              inside the closest triangle, at the given point) and never
//              removed. A point within 1e-4 of an existing vertex keeps that
//              vertex instead (it is never removed; a message says so); a
//              point whose closest place is a boundary edge, or that is not
//              finite, is skipped with an error message. In the result
//              the inserted vertices come last, in insertion order.
// Prints "Max deviation : %.8f\n" (the price of the last removal) and draws
// a "Decimating" progress bar. The interrupter is polled every 100 targets
// and every 100 removals; an interrupted run still finishes the mapping and
// compacts the mesh. Insertion looks for each target's closest point over
// all faces (no face tree: the mesh changes after every insertion), so it
// is meant for a modest number of targets.
//
// Cost: O(V log V) queue work plus the local pricing around each removal
// (OpenMP loops, static schedule); the result does not depend on the thread
// count. Not reentrant on the same meshes or mapping.
#pragma once

#include "Mesh/mesh_topology.h"
#include "Programming/interrupter.h"
#include "mesh_decimation_mapping.h"

namespace Nomo {

void decimate_to_target(const MeshTopology& initial_mesh, MeshTopology& working_mesh, bool count_faces, int target,
                        int cost_mode, const MeshTopology* target_vertices, double minimum_angle,
                        Interrupter& interrupter, MeshDecimationMapping& mapping);

}  // namespace Nomo
