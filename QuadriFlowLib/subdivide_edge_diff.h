// Splits triangle edges whose integer edge difference is too long.
//
// subdivide_edgeDiff inserts a vertex at the midpoint of every edge whose
// difference (in the frame of a triangle using it) has a component above
// `limit`, longest first, splitting its one or two triangles into two each,
// until no such edge is left. Every table stays consistent as it goes:
// positions and the finest fields (the new vertex copies normal, orientation
// and scale of the edge's first end, position and position field are the
// midpoints), the directed-edge tables, edge numbering and ends, edge
// differences with their per-triangle rotations, and the sharp flags.
// Edges with a non-manifold end are not split.
//
// Arguments (all modified in place): triangles 3 x m; positions, normals,
// orientation field, position field 3 x n; scale field 2 x n or null;
// vertex_first_edge, boundary_vertices, nonmanifold_vertices n each;
// opposite edges 3m; edge_diff and edge_ends one per edge; face rotations and
// face edges m each; sharp flags 3m.
//
// Afterwards every component of every edge difference must lie in -1..1:
// otherwise "wrong init %d %d!" (edge, directed edge) or "wrong..." goes
// to the log as an error and std::runtime_error("subdivide_edgeDiff error : edge diff
// should be lower than 1\n") is thrown with the tables in their final state;
// the same error is thrown when the two triangles of an edge disagree on its
// difference or when triangles that do not close keep splitting. Tables that do not fit each other throw std::invalid_argument
// before anything changes. Cost O(splits log splits); sequential.
#pragma once

#include <Eigen/Core>

#include <vector>

namespace qflow {

void subdivide_edgeDiff(Eigen::MatrixXi& triangles, Eigen::MatrixXd& positions, Eigen::MatrixXd& normals,
                        Eigen::MatrixXd& orientations, Eigen::MatrixXd& position_field, Eigen::MatrixXd* scale_field,
                        Eigen::VectorXi& vertex_first_edge, Eigen::VectorXi& boundary_vertices,
                        Eigen::VectorXi& nonmanifold_vertices, Eigen::VectorXi& opposite_edges,
                        std::vector<Eigen::Vector2i>& edge_diff, std::vector<Eigen::Vector2i>& edge_ends,
                        std::vector<Eigen::Vector3i>& face_edge_rotations, std::vector<Eigen::Vector3i>& face_edges,
                        std::vector<int>& sharp_edge_flags, int limit);

}  // namespace qflow
