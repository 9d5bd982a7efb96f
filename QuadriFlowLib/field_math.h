// Matching rules of the 4-way symmetric fields and the integer quarter turn.
//
// An orientation is a cross (q, n x q, -q, -n x q) in the tangent plane of a
// vertex with normal n; a position is a point of the lattice spanned by q and
// n x q with one spacing per direction. The functions pick compatible
// representatives of two such crosses or lattices. All are pure and safe to
// call from parallel loops; they assume unit normals and directions.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <limits>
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

// Indices (i, j) of the arms A[i] and B[j] with the largest |dot|, scanned in
// (0, 0), (0, 1), (1, 0), (1, 1) order; a later pair must win by more than
// `margin`.
[[gnu::always_inline]] inline std::pair<int, int> best_arm_pair(const Eigen::Vector3d (&A)[2],
                                                                const Eigen::Vector3d (&B)[2], double margin) {
  double best = -std::numeric_limits<double>::infinity();
  int best_i = 0, best_j = 0;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double score = std::abs(A[i].dot(B[j]));
      if (score > best + margin) {
        best_i = i;
        best_j = j;
        best = score;
      }
    }
  }
  return {best_i, best_j};
}

// Matched representatives (a, b) of the crosses (q_a, n_a) and (q_b, n_b): the
// pair of arms with the largest |dot| (a later pair must win by more than
// 1e-6), b's arm signed to agree with a's.
// match_orientations of crosses given by their arms A = (q_a, n_a x q_a)
// and B = (q_b, n_b x q_b).
[[gnu::always_inline]] inline std::pair<Eigen::Vector3d, Eigen::Vector3d> match_arms(const Eigen::Vector3d (&A)[2],
                                                                                   const Eigen::Vector3d (&B)[2]) {
  const auto [best_i, best_j] = best_arm_pair(A, B, 1e-6);
  double dp = A[best_i].dot(B[best_j]);
  return {A[best_i], B[best_j] * std::copysign(1.0, dp)};
}

[[gnu::always_inline]] inline std::pair<Eigen::Vector3d, Eigen::Vector3d> match_orientations(
    const Eigen::Vector3d& q_a, const Eigen::Vector3d& n_a, const Eigen::Vector3d& q_b, const Eigen::Vector3d& n_b) {
  const Eigen::Vector3d A[2] = {q_a, n_a.cross(q_a)};
  const Eigen::Vector3d B[2] = {q_b, n_b.cross(q_b)};
  return match_arms(A, B);
}

// Lattice point at the floor of p in the lattice of origin o, directions q
// and n x q, spacings sx and sy (inv_sx, inv_sy their inverses).
[[gnu::always_inline]] inline Eigen::Vector3d lattice_floor(const Eigen::Vector3d& o, const Eigen::Vector3d& q, const Eigen::Vector3d& n,
                                     const Eigen::Vector3d& p, double sx, double sy, double inv_sx, double inv_sy) {
  Eigen::Vector3d t = n.cross(q);
  Eigen::Vector3d d = p - o;
  double u = std::floor(q.dot(d) * inv_sx);
  double w = std::floor(t.dot(d) * inv_sy);
  return o + q * u * sx + t * w * sy;
}

// A point near both tangent planes (o_a, n_a) and (o_b, n_b).
[[gnu::always_inline]] inline Eigen::Vector3d tangent_planes_midpoint(const Eigen::Vector3d& o_a, const Eigen::Vector3d& n_a,
                                               const Eigen::Vector3d& o_b, const Eigen::Vector3d& n_b) {
  const double g = n_a.dot(o_b - o_a);
  const double h = n_b.dot(o_a - o_b);
  const double c = n_a.dot(n_b);
  const double l = 1.0 / (1.0 - c * c + static_cast<double>(1e-4f));
  const double m_a = 2.0 * (g - h * c) * l;
  const double m_b = 2.0 * (h - g * c) * l;
  return 0.5 * (o_a + o_b) - 0.25 * (m_a * n_a + m_b * n_b);
}

// One side of a position match: vertex position v, normal n, direction q,
// field point o, spacings and their inverses.
struct LatticeFrame {
  Eigen::Vector3d v, n, q, o;
  double sx, sy, inv_sx, inv_sy;
};

// The nearest pair among the four lattice corners around f_a (steps q_a sx_a
// and t_a sy_a) and the four around f_b. Inlined into the sweeps: the
// helpers then keep their values in registers. The 16 distances are
// computed coordinate by coordinate, each summed as ((dx^2 + dy^2) + dz^2),
// and the minimum is picked without branches (a branchy search mispredicted
// on most pairs); the first closest pair in (corner of a, corner of b) order.
[[gnu::always_inline]] inline std::pair<Eigen::Vector3d, Eigen::Vector3d> nearest_lattice_corners(
    const Eigen::Vector3d& f_a, const Eigen::Vector3d& q_a, const Eigen::Vector3d& t_a, double sx_a, double sy_a,
    const Eigen::Vector3d& f_b, const Eigen::Vector3d& q_b, const Eigen::Vector3d& t_b, double sx_b, double sy_b) {
  // Corner s is f + q * sx * (s % 2) + t * sy * (s / 2), in plain doubles
  // with that expression's operations (no call per corner in unoptimised
  // builds).
  double ax[4], ay[4], az[4], bx[4], by[4], bz[4];
  for (int s = 0; s < 4; ++s) {
    const double i = double(s % 2), j = double(s / 2);
    ax[s] = (f_a.x() + q_a.x() * sx_a * i) + t_a.x() * sy_a * j;
    ay[s] = (f_a.y() + q_a.y() * sx_a * i) + t_a.y() * sy_a * j;
    az[s] = (f_a.z() + q_a.z() * sx_a * i) + t_a.z() * sy_a * j;
    bx[s] = (f_b.x() + q_b.x() * sx_b * i) + t_b.x() * sy_b * j;
    by[s] = (f_b.y() + q_b.y() * sx_b * i) + t_b.y() * sy_b * j;
    bz[s] = (f_b.z() + q_b.z() * sx_b * i) + t_b.z() * sy_b * j;
  }
  double best = std::numeric_limits<double>::infinity();
  int best_k = -1;
  for (int r = 0; r < 4; ++r) {
    double d[4];
    for (int s = 0; s < 4; ++s) {
      const double dx = ax[r] - bx[s], dy = ay[r] - by[s], dz = az[r] - bz[s];
      d[s] = (dx * dx + dy * dy) + dz * dz;
    }
    for (int s = 0; s < 4; ++s) {
      const bool better = d[s] < best;
      best = better ? d[s] : best;
      best_k = better ? 4 * r + s : best_k;
    }
  }
  if (best_k < 0) return {f_a, f_b};
  const int r = best_k / 4, s = best_k % 4;
  return {Eigen::Vector3d(ax[r], ay[r], az[r]), Eigen::Vector3d(bx[s], by[s], bz[s])};
}

// The closest pair of lattice points of the two frames around their common
// middle point; the first closest pair in (corner of a, corner of b) order.
[[gnu::always_inline]] inline std::pair<Eigen::Vector3d, Eigen::Vector3d> match_positions(const LatticeFrame& a, const LatticeFrame& b) {
  const Eigen::Vector3d t_a = a.n.cross(a.q), t_b = b.n.cross(b.q);
  const Eigen::Vector3d middle = tangent_planes_midpoint(a.v, a.n, b.v, b.n);
  const Eigen::Vector3d f_a = lattice_floor(a.o, a.q, a.n, middle, a.sx, a.sy, a.inv_sx, a.inv_sy);
  const Eigen::Vector3d f_b = lattice_floor(b.o, b.q, b.n, middle, b.sx, b.sy, b.inv_sx, b.inv_sy);
  return nearest_lattice_corners(f_a, a.q, t_a, a.sx, a.sy, f_b, b.q, t_b, b.sx, b.sy);
}

// Quarter-turn indices (i, j) matching the crosses (q0, n0) and (q1, n1): the
// arms A_i (i in 0..1) and B_j' with the largest |dot| (the first of equal
// maxima wins); j = j' + 2 when their dot is negative. (j - i) mod 4 is the
// turn from the first cross to the second.
std::pair<int, int> match_orientation_index(const Eigen::Vector3d& q0, const Eigen::Vector3d& n0,
                                            const Eigen::Vector3d& q1, const Eigen::Vector3d& n1);

// q turned by k quarter turns about n (k in 0..3).
inline Eigen::Vector3d RotateQuarterTurns(const Eigen::Vector3d& q, const Eigen::Vector3d& n, int k) {
  Eigen::Vector3d r = (k % 2 == 1) ? Eigen::Vector3d(n.cross(q)) : q;
  return k >= 2 ? Eigen::Vector3d(-r) : r;
}

// The lattice point of (o, q, n x q, sx, sy) nearest to v; halves round away
// from zero.
Eigen::Vector3d round_position_to_lattice(const Eigen::Vector3d& o, const Eigen::Vector3d& q, const Eigen::Vector3d& n,
                                          const Eigen::Vector3d& v, double sx, double sy, double inv_sx, double inv_sy);

// Integer lattice cell of `point`: (floor(q . (point - o) / sx),
// floor((n x q) . (point - o) / sy)). A coordinate that is not finite or
// outside half the int range throws std::runtime_error.
Eigen::Vector2i LatticeFloor(const Eigen::Vector3d& o, const Eigen::Vector3d& q, const Eigen::Vector3d& n,
                             const Eigen::Vector3d& point, double inv_sx, double inv_sy);

// The lattice cells of vertices a and b whose lattice points lie closest to
// each other, searched around their common middle point (the first closest
// pair in (cell of a, cell of b) order). `error`, when not null, receives the
// squared distance.
std::pair<Eigen::Vector2i, Eigen::Vector2i> FindLatticeOffsets(const Eigen::Vector3d& p_a, const Eigen::Vector3d& n_a,
                                                               const Eigen::Vector3d& q_a, const Eigen::Vector3d& o_a,
                                                               const Eigen::Vector3d& p_b, const Eigen::Vector3d& n_b,
                                                               const Eigen::Vector3d& q_b, const Eigen::Vector3d& o_b,
                                                               double sx_a, double sy_a, double inv_sx_a,
                                                               double inv_sy_a, double sx_b, double sy_b,
                                                               double inv_sx_b, double inv_sy_b, double* error);

// v turned by the rotation that takes unit normal n_from to n_to (v itself
// for nearly equal normals, -v for nearly opposite ones).
Eigen::Vector3d RotateBetweenNormals(const Eigen::Vector3d& v, const Eigen::Vector3d& n_from,
                                     const Eigen::Vector3d& n_to);

// The arm of the cross (q, n x q, -q, -n x q) closest to `reference`.
Eigen::Vector3d AlignedRepresentative(const Eigen::Vector3d& n, const Eigen::Vector3d& q,
                                      const Eigen::Vector3d& reference);

}  // namespace qflow
