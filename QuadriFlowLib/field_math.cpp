/*
 * Matches pairs of 4-way crosses and pairs of lattices, giving quarter-turn indices and integer
 * cells, and has helpers that snap a point to a lattice, carry a vector between tangent planes and
 * pick the arm nearest a direction. Lattice coordinates are dot products with q and n x q times
 * the inverse spacing, which holds only while n and q are unit and perpendicular.
 * FindLatticeOffsets starts from the cells LatticeFloor gives for both lattices at one shared
 * point. Nothing is kept between calls.
 */
#include "field_math.h"

#include <Eigen/Geometry>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qflow {

std::pair<int, int> match_orientation_index(const Eigen::Vector3d& q0, const Eigen::Vector3d& n0,
                                            const Eigen::Vector3d& q1, const Eigen::Vector3d& n1) {
  const Eigen::Vector3d A[2] = {q0, n0.cross(q0)};
  const Eigen::Vector3d B[2] = {q1, n1.cross(q1)};
  // With margin 0 a strictly larger |dot| wins, while match_arms asks for 1e-6 more, so the two
  // can choose different arms on near ties.
  const auto [best_i, best_j] = best_arm_pair(A, B, 0.0);
  // The sign goes into j alone: q1 = -q0 with equal normals gives (0, 2), a half turn.
  return {best_i, A[best_i].dot(B[best_j]) < 0 ? best_j + 2 : best_j};
}

Eigen::Vector3d round_position_to_lattice(const Eigen::Vector3d& o, const Eigen::Vector3d& q,
                                          const Eigen::Vector3d& n, const Eigen::Vector3d& v, double sx, double sy,
                                          double inv_sx, double inv_sy) {
  const Eigen::Vector3d t = n.cross(q);
  const Eigen::Vector3d d = v - o;
  // An offset of 0.8 along q with spacing 0.5 gives 1.6, rounds to 2 and lands at 1.0.
  const double a = std::round(q.dot(d) * inv_sx);
  const double b = std::round(t.dot(d) * inv_sy);
  return o + q * (a * sx) + t * (b * sy);
}

namespace {

// The range test is negated so that NaN, which fails both comparisons, throws too instead of
// reaching the cast.
int floor_to_int(double x) {
  const double f = std::floor(x);
  // Half the int range, so that neighbouring cells and their differences fit.
  if (!(f >= static_cast<double>(INT_MIN / 2) && f <= static_cast<double>(INT_MAX / 2)))
    throw std::runtime_error("Field-math LatticeFloor error : lattice coordinate is not finite or out of range.\n");
  return static_cast<int>(f);
}

}  // namespace

Eigen::Vector2i LatticeFloor(const Eigen::Vector3d& o, const Eigen::Vector3d& q, const Eigen::Vector3d& n,
                             const Eigen::Vector3d& point, double inv_sx, double inv_sy) {
  const Eigen::Vector3d d = point - o;
  return {floor_to_int(q.dot(d) * inv_sx), floor_to_int(n.cross(q).dot(d) * inv_sy)};
}

std::pair<Eigen::Vector2i, Eigen::Vector2i> FindLatticeOffsets(
    const Eigen::Vector3d& p_a, const Eigen::Vector3d& n_a, const Eigen::Vector3d& q_a, const Eigen::Vector3d& o_a,
    const Eigen::Vector3d& p_b, const Eigen::Vector3d& n_b, const Eigen::Vector3d& q_b, const Eigen::Vector3d& o_b,
    double sx_a, double sy_a, double inv_sx_a, double inv_sy_a, double sx_b, double sy_b, double inv_sx_b,
    double inv_sy_b, double* error) {
  const Eigen::Vector3d t_a = n_a.cross(q_a), t_b = n_b.cross(q_b);
  const Eigen::Vector3d mid = tangent_planes_midpoint(p_a, n_a, p_b, n_b);
  const Eigen::Vector2i base_a = LatticeFloor(o_a, q_a, n_a, mid, inv_sx_a, inv_sy_a);
  const Eigen::Vector2i base_b = LatticeFloor(o_b, q_b, n_b, mid, inv_sx_b, inv_sy_b);
  double best = std::numeric_limits<double>::infinity();
  std::pair<Eigen::Vector2i, Eigen::Vector2i> result{base_a, base_b};
  for (int i = 0; i < 4; ++i) {
    // Corners run (0, 0), (1, 0), (0, 1), (1, 1) from the floor cell.
    const Eigen::Vector2i cell_a = base_a + Eigen::Vector2i(i % 2, i / 2);
    const Eigen::Vector3d P_a = o_a + q_a * (sx_a * cell_a.x()) + t_a * (sy_a * cell_a.y());
    for (int j = 0; j < 4; ++j) {
      const Eigen::Vector2i cell_b = base_b + Eigen::Vector2i(j % 2, j / 2);
      const Eigen::Vector3d P_b = o_b + q_b * (sx_b * cell_b.x()) + t_b * (sy_b * cell_b.y());
      const double dist = (P_a - P_b).squaredNorm();
      // Strict comparison keeps the first of equal pairs; a NaN distance never wins.
      if (dist < best) {
        best = dist;
        result = {cell_a, cell_b};
      }
    }
  }
  if (error != nullptr) *error = best;
  return result;
}

Eigen::Vector3d RotateBetweenNormals(const Eigen::Vector3d& v, const Eigen::Vector3d& n_from,
                                     const Eigen::Vector3d& n_to) {
  constexpr double NEAR_ONE = 0.9998999834060669;  // 0.9999 in single precision
  const double c = n_from.dot(n_to);
  if (c >= NEAR_ONE) return v;
  // Here the cross product nearly vanishes and gives no usable axis.
  if (c < -NEAR_ONE) return -v;
  const Eigen::Vector3d a = n_from.cross(n_to);
  // Rodrigues' formula: a has the sine as its length, so a x v needs no factor, while the axis
  // term divides by |a|^2.
  return c * v + a.cross(v) + a * (v.dot(a) * (1.0 - c) / a.squaredNorm());
}

Eigen::Vector3d AlignedRepresentative(const Eigen::Vector3d& n, const Eigen::Vector3d& q,
                                      const Eigen::Vector3d& reference) {
  const Eigen::Vector3d t = n.cross(q);
  const double g = reference.dot(q), h = reference.dot(t);
  // g = -0.9, h = 0.2 gives -q; equal sizes fall through to t.
  if (std::abs(g) > std::abs(h)) return g < 0 ? Eigen::Vector3d(-q) : q;
  return h < 0 ? Eigen::Vector3d(-t) : t;
}

}  // namespace qflow
