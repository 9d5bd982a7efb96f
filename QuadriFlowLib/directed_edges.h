// Directed-edge connectivity of the QuadriFlow meshes.
//
// A face f of degree d owns the directed edges d * f + k, edge k running from
// corner k to corner (k + 1) mod d. BuildDirectedEdges fills, per vertex, an
// outgoing edge from which a forward walk covers the fan (-1 for an unused or
// non-manifold vertex), per directed edge its opposite (-1 on a boundary or a
// non-manifold edge; the table is an involution), and the boundary and
// non-manifold flags. An edge with more than two faces, or two faces running
// the same way against a third (inconsistent orientation), stays unpaired
// and marks both ends non-manifold, whatever the thread count; two faces
// running the same way with no reverse edge just stay unpaired.
//
// Input: vertex count from the vertex matrix or list; faces as columns of a
// d x m int matrix (matrix form) or as quads (list form). A vertex index out
// of range throws std::runtime_error("Mesh data contains an out-of-bounds
// vertex reference!"); more than INT_MAX directed edges throws
// std::runtime_error. Edges with both ends equal are skipped.
//
// Cost: O(edges x fan size), OpenMP loops with static schedules; the result
// does not depend on the thread count. Pure functions of their inputs.
#pragma once

#include "hierarchy.h"

#include <Eigen/Core>

#include <vector>

namespace qflow {

inline int next_corner_edge(int e) { return e % 3 == 2 ? e - 2 : e + 1; }
inline int previous_corner_edge(int e) { return e % 3 == 0 ? e + 2 : e - 1; }

// Matrix form: vertices 3 x n, faces d x m (d = number of rows).
bool BuildDirectedEdges(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces,
                        Eigen::VectorXi& vertex_first_edge, Eigen::VectorXi& opposite_edge,
                        Eigen::VectorXi& boundary_vertices, Eigen::VectorXi& nonmanifold_vertices);

// List form: points and quads.
bool BuildDirectedEdges(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Eigen::Vector4i>& faces,
                        std::vector<int>& vertex_first_edge, std::vector<int>& opposite_edge,
                        Eigen::VectorXi& boundary_vertices, Eigen::VectorXi& nonmanifold_vertices);

// Neighbour lists of a triangle mesh (weight 1): per vertex with an outgoing
// edge, the vertex before it in its first face, then the targets of its fan's
// edges in walk order, each neighbour once. Others get an empty list.
void BuildVertexNeighbours(const Eigen::MatrixXi& faces, const Eigen::VectorXi& vertex_first_edge,
                           const Eigen::VectorXi& opposite_edge, AdjacentMatrix& vertex_neighbours);

}  // namespace qflow
