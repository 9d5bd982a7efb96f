// Walks across a triangle mesh along a field direction, carrying a field
// vector with them; used to measure how the orientation field spreads
// (SolverState::PrepareAdaptiveScale).
//
// TravelField starts at point p in face f and walks a length len along q
// (projected into each face and turned across each edge), face by face,
// until the length is used up, a boundary is met, or the next face is
// degenerate (zero frame: handled like a boundary). On return p is the end
// point (also returned), f the last face, len the length left (0 when the
// walk ended inside a face), q the direction in the last face, (tx, ty) the
// coordinates of the last exit point along the last face's edges from corner
// 0, and unfold the arm of the field at the end that matches the one carried
// along, turned back into the start face's plane. A walk is bounded by the
// face count: one that makes no progress (circling a vertex) ends at its
// current point, and so does one stuck on a corner or sliver edge with no
// exit ahead by rounding. A walk that comes back to a state it had (bit
// for bit) repeats from there: its whole repeats up to the bound are
// counted, not stepped through, with the same result. A direction without
// an exit (zero or not finite) throws std::runtime_error("Field-math
// TravelField error : next edge not found.\n") after printing "error...".
// A start face out of range or face tables of another size throw
// std::invalid_argument.
//
// Tables: the finest level of the hierarchy (vertices, normals,
// orientations, faces, opposite edges) and the state's face normals, face
// directions and face frames. Pure apart from its in/out arguments.
#pragma once

#include <Eigen/Core>

#include <vector>

namespace qflow {

using FaceFrames = std::vector<Eigen::Matrix<double, 2, 3>>;

Eigen::Vector3d TravelField(Eigen::Vector3d& p, Eigen::Vector3d& q, double& len, int& f,
                            const Eigen::VectorXi& opposite_edges, const Eigen::MatrixXd& vertices,
                            const Eigen::MatrixXi& faces, const Eigen::MatrixXd& face_normals,
                            const Eigen::MatrixXd& face_directions, const Eigen::MatrixXd& orientations,
                            const Eigen::MatrixXd& normals, const FaceFrames& face_frames, double& tx, double& ty,
                            Eigen::Vector3d& unfold);

// The orientation field inside face f: corner 0 weighted tx, corner 1 ty and
// corner 2 1 - tx - ty, each corner's direction turned into the face plane.
Eigen::Vector3d InterpolateFaceField(int f, double tx, double ty, const Eigen::MatrixXi& faces,
                                     const Eigen::MatrixXd& face_normals, const Eigen::MatrixXd& orientations,
                                     const Eigen::MatrixXd& normals);

}  // namespace qflow
