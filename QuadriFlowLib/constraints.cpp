// User and boundary constraints of the hierarchy's vertex-graph levels.
#include "field_math.h"
#include "hierarchy.h"

#include <Eigen/Geometry>

namespace qflow {

// Sizes the four constraint arrays to each level's vertex count and zeroes them, so earlier
// constraints are lost. A weight of 0 stands for "no constraint", which PushConstraintsUpward
// relies on. The vertex matrices must be in place first, since the column counts come from them.
void Hierarchy::ResetConstraints() {
  const size_t L = vertices.size();
  orientation_constraints.resize(L);
  position_constraints.resize(L);
  orientation_constraint_weights.resize(L);
  position_constraint_weights.resize(L);
  for (size_t l = 0; l < L; ++l) {
    const Eigen::Index n = vertices[l].cols();
    orientation_constraints[l].setZero(3, n);
    position_constraints[l].setZero(3, n);
    orientation_constraint_weights[l].setZero(n);
    position_constraint_weights[l].setZero(n);
  }
}

void Hierarchy::PushConstraintsUpward() {
  const int L = levels();
  if (static_cast<int>(orientation_constraints.size()) < L || static_cast<int>(position_constraint_weights.size()) < L)
    throw std::logic_error("hierarchy PushConstraintsUpward error : constraints not set up.\n");
  // Levels go from fine to coarse because each round reads what the round before it wrote; a
  // constraint set on level 0 thus climbs through the whole hierarchy.
  for (int l = 0; l + 1 < L; ++l) {
    const Eigen::MatrixXi& fine = to_fine[l];
    const Eigen::MatrixXd& N = normals[l];
    const Eigen::MatrixXd& V = vertices[l];
    const Eigen::MatrixXd& Nc = normals[l + 1];
    const Eigen::MatrixXd& Vc = vertices[l + 1];
    for (Eigen::Index k = 0; k < Vc.cols(); ++k) {
      // g is -1 when the coarse vertex has a single child; its weight then counts as 0 and the
      // arrays are not indexed with it.
      const int h = fine(0, k), g = fine(1, k);

      // Directions.
      {
        const double wh = orientation_constraint_weights[l][h];
        const double wg = g != -1 ? orientation_constraint_weights[l][g] : 0.0;
        Eigen::Vector3d v = Eigen::Vector3d::Zero();
        double w = 0.0;
        if (wh != 0 && wg != 0) {
          const Eigen::Vector3d d_h = orientation_constraints[l].col(h), d_g = orientation_constraints[l].col(g);
          auto [a, b] = match_orientations(d_h, d_h, d_g, d_g);
          v = wh * a + wg * b;
          w = wh + wg;
        } else if (wh != 0) {
          v = orientation_constraints[l].col(h);
          w = wh;
        } else if (wg != 0) {
          v = orientation_constraints[l].col(g);
          w = wg;
        }
        if (v != Eigen::Vector3d::Zero()) {
          const Eigen::Vector3d n = Nc.col(k);
          // The blend need not be tangent at the coarse vertex, so its part along the coarse
          // normal is removed. A remainder too short to normalise is kept as it is.
          v -= n * n.dot(v);
          if (v.squaredNorm() > RCPOVERFLOW) v.normalize();
        }
        orientation_constraints[l + 1].col(k) = v;
        // Positive weights restart at 1 on each level: children of 1 and 1 sum to 2 but store 1,
        // so large clusters do not gain weight while climbing.
        orientation_constraint_weights[l + 1][k] = static_cast<float>(w) > 0 ? 1.0 : w;
      }

      // Positions.
      {
        const double ph = position_constraint_weights[l][h];
        const double pg = g != -1 ? position_constraint_weights[l][g] : 0.0;
        Eigen::Vector3d p = Eigen::Vector3d::Zero();
        double w = 0.0;
        if (ph != 0 && pg != 0) {
          const double inv = 1.0 / scale;
          LatticeFrame a{V.col(h), N.col(h), orientation_constraints[l].col(h), position_constraints[l].col(h),
                         scale, scale, inv, inv};
          LatticeFrame b{V.col(g), N.col(g), orientation_constraints[l].col(g), position_constraints[l].col(g),
                         scale, scale, inv, inv};
          auto [pa, pb] = match_positions(a, b);
          w = static_cast<float>(ph + pg);
          // With ph = 1 and pg = 3 this gives (pa + 3 pb) / 4.
          p = (pa * ph + pb * pg) / w;
        } else if (ph != 0) {
          p = position_constraints[l].col(h);
          w = ph;
        } else if (pg != 0) {
          p = position_constraints[l].col(g);
          w = pg;
        }
        if (p != Eigen::Vector3d::Zero()) {
          const Eigen::Vector3d n = Nc.col(k);
          // Moves p along the normal into the coarse tangent plane: with n = (0,0,1) and the
          // vertex at (0,0,2), (1,1,5) becomes (1,1,2).
          p -= n * n.dot(p - Vc.col(k));
        }
        position_constraints[l + 1].col(k) = p;
        position_constraint_weights[l + 1][k] = w > 0 ? 1.0 : w;
      }
    }
  }
}

}  // namespace qflow
