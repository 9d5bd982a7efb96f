// Long-edge subdivision of a triangle mesh before the field optimisation.
//
// SubdivideLongEdges splits edges at their midpoints, longest first (ties to
// the larger directed-edge number), until none is long. An edge (a, b) with
// squared length s is long when s > L^2, or when s > max(0.75 L^2,
// min(bound[a], bound[b])); a new vertex takes half the bound of b. Splitting
// an interior edge turns its two faces into four, a boundary edge its face
// into two. Edges with a non-manifold end are not queued at the start.
//
// In/out: faces (3 x m), vertices (3 x n), vertex_length_bound (n), and the
// tables of BuildDirectedEdges built on them (kept consistent while
// splitting; callers rebuild them afterwards). Every matrix ends with as many
// columns as vertices or faces in use. L must be positive and finite
// (std::invalid_argument otherwise: L = 0 would never end); growth beyond
// 32-bit vertex or directed-edge numbers throws std::runtime_error.
//
// `stop`, when given, is asked every 65536 queue steps; when it answers true the
// splitting ends at once by throwing qflow::Interrupted (the mesh is then
// half refined: the caller throws it away).
//
// Cost: O(splits x log queue), amortised doubling of the matrices.
// Sequential; safe on distinct meshes from several threads.
#pragma once

#include <Eigen/Core>

#include <functional>

namespace qflow {

// Thrown by long steps whose stop poll answered true.
struct Interrupted {};

void SubdivideLongEdges(Eigen::MatrixXi& faces, Eigen::MatrixXd& vertices, Eigen::VectorXd& vertex_length_bound,
                        Eigen::VectorXi& vertex_first_edge, Eigen::VectorXi& opposite_edge,
                        Eigen::VectorXi& boundary_vertices, Eigen::VectorXi& nonmanifold_vertices, double L,
                        const std::function<bool()>& stop = {});

}  // namespace qflow
