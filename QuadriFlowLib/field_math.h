// Matching rules of the 4-way symmetric fields and the integer quarter turn.
//
// An orientation is a cross (q, n x q, -q, -n x q) in the tangent plane of a
// vertex with normal n; a position is a point of the lattice spanned by q and
// n x q with one spacing per direction. The functions pick compatible
// representatives of two such crosses or lattices. All are pure and safe to
// call from parallel loops; they assume unit normals and directions.
#pragma once

#include <Eigen/Core>

#include <utility>

namespace qflow {

// Below this squared length (2^-128) a vector is not normalised.
constexpr double RCPOVERFLOW = 2.93873587705571876e-39;

// (x, y) turned by k quarter turns, k in 0..3: 1 gives (-y, x), 2 gives
// (-x, -y), 3 gives (y, -x).
inline Eigen::Vector2i rotate_int_pair(const Eigen::Vector2i& v, int k) {
  Eigen::Vector2i r = (k % 2 == 1) ? Eigen::Vector2i(-v.y(), v.x()) : v;
  return k >= 2 ? Eigen::Vector2i(-r) : r;
}

// Matched representatives (a, b) of the crosses (q_a, n_a) and (q_b, n_b): the
// pair of arms with the largest |dot| (a later pair must win by more than
// 1e-6), b's arm signed to agree with a's.
std::pair<Eigen::Vector3d, Eigen::Vector3d> match_orientations(const Eigen::Vector3d& q_a, const Eigen::Vector3d& n_a,
                                                               const Eigen::Vector3d& q_b, const Eigen::Vector3d& n_b);

// Lattice point at the floor of p in the lattice of origin o, directions q
// and n x q, spacings sx and sy (inv_sx, inv_sy their inverses).
Eigen::Vector3d lattice_floor(const Eigen::Vector3d& o, const Eigen::Vector3d& q, const Eigen::Vector3d& n,
                              const Eigen::Vector3d& p, double sx, double sy, double inv_sx, double inv_sy);

// A point near both tangent planes (o_a, n_a) and (o_b, n_b).
Eigen::Vector3d tangent_planes_midpoint(const Eigen::Vector3d& o_a, const Eigen::Vector3d& n_a,
                                        const Eigen::Vector3d& o_b, const Eigen::Vector3d& n_b);

// One side of a position match: vertex position v, normal n, direction q,
// field point o, spacings and their inverses.
struct LatticeFrame {
  Eigen::Vector3d v, n, q, o;
  double sx, sy, inv_sx, inv_sy;
};

// The closest pair of lattice points of the two frames around their common
// middle point; the first closest pair in (corner of a, corner of b) order.
std::pair<Eigen::Vector3d, Eigen::Vector3d> match_positions(const LatticeFrame& a, const LatticeFrame& b);

}  // namespace qflow
