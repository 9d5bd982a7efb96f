#include "field_math.h"

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

namespace qflow {

std::pair<Eigen::Vector3d, Eigen::Vector3d> match_orientations(const Eigen::Vector3d& q_a, const Eigen::Vector3d& n_a,
                                                               const Eigen::Vector3d& q_b, const Eigen::Vector3d& n_b) {
  const Eigen::Vector3d A[2] = {q_a, n_a.cross(q_a)};
  const Eigen::Vector3d B[2] = {q_b, n_b.cross(q_b)};
  double best = -std::numeric_limits<double>::infinity();
  int best_i = 0, best_j = 0;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      double score = std::abs(A[i].dot(B[j]));
      if (score > best + 1e-6) {
        best_i = i;
        best_j = j;
        best = score;
      }
    }
  }
  double dp = A[best_i].dot(B[best_j]);
  return {A[best_i], B[best_j] * std::copysign(1.0, dp)};
}

Eigen::Vector3d lattice_floor(const Eigen::Vector3d& o, const Eigen::Vector3d& q, const Eigen::Vector3d& n,
                              const Eigen::Vector3d& p, double sx, double sy, double inv_sx, double inv_sy) {
  Eigen::Vector3d t = n.cross(q);
  Eigen::Vector3d d = p - o;
  double u = std::floor(q.dot(d) * inv_sx);
  double w = std::floor(t.dot(d) * inv_sy);
  return o + q * u * sx + t * w * sy;
}

Eigen::Vector3d tangent_planes_midpoint(const Eigen::Vector3d& o_a, const Eigen::Vector3d& n_a,
                                        const Eigen::Vector3d& o_b, const Eigen::Vector3d& n_b) {
  const double g = n_a.dot(o_b - o_a);
  const double h = n_b.dot(o_a - o_b);
  const double c = n_a.dot(n_b);
  const double l = 1.0 / (1.0 - c * c + static_cast<double>(1e-4f));
  const double m_a = 2.0 * (g - h * c) * l;
  const double m_b = 2.0 * (h - g * c) * l;
  return 0.5 * (o_a + o_b) - 0.25 * (m_a * n_a + m_b * n_b);
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> match_positions(const LatticeFrame& a, const LatticeFrame& b) {
  const Eigen::Vector3d t_a = a.n.cross(a.q), t_b = b.n.cross(b.q);
  const Eigen::Vector3d middle = tangent_planes_midpoint(a.v, a.n, b.v, b.n);
  const Eigen::Vector3d f_a = lattice_floor(a.o, a.q, a.n, middle, a.sx, a.sy, a.inv_sx, a.inv_sy);
  const Eigen::Vector3d f_b = lattice_floor(b.o, b.q, b.n, middle, b.sx, b.sy, b.inv_sx, b.inv_sy);
  double best = std::numeric_limits<double>::infinity();
  Eigen::Vector3d best_a = f_a, best_b = f_b;
  for (int r = 0; r < 4; ++r) {
    Eigen::Vector3d c_a = f_a + a.q * a.sx * double(r % 2) + t_a * a.sy * double(r / 2);
    for (int s = 0; s < 4; ++s) {
      Eigen::Vector3d c_b = f_b + b.q * b.sx * double(s % 2) + t_b * b.sy * double(s / 2);
      double d = (c_a - c_b).squaredNorm();
      if (d < best) {
        best = d;
        best_a = c_a;
        best_b = c_b;
      }
    }
  }
  return {best_a, best_b};
}

}  // namespace qflow
