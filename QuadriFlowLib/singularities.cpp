// Faces of the finest level around which the orientation field turns or the
// position lattice does not close. The orientation pass is sequential (face
// order matters for its negation rule); the position pass works on the faces
// in parallel and records them in face order.
#include "field_math.h"
#include "parallel.h"
#include "solver_state.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qflow {

namespace {

// Both passes index columns without further checks, so they call this first. levels() is tested
// before vertices[0] is read, and an empty face matrix skips minCoeff, which needs at least one
// coefficient.
void check_finest_level(const Hierarchy& h, const char* operation) {
  if (h.levels() == 0 || h.orientations.empty() || h.faces.rows() != 3 ||
      h.orientations[0].cols() != h.vertices[0].cols() || h.normals[0].cols() != h.vertices[0].cols())
    throw std::runtime_error(std::string(operation) + ": the hierarchy has no prepared finest level.");
  const Eigen::Index n = h.vertices[0].cols();
  if (h.faces.size() > 0 && (h.faces.minCoeff() < 0 || h.faces.maxCoeff() >= n))
    throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!");
}

}  // namespace

// Adds the turns b - a over the three directed edges of a face and reduces the sum modulo 4: 1 or
// 3 is recorded, 0 and 2 are not. Q is changed on the way, so a face's result can depend on the
// faces before it.
void SolverState::FindOrientationSingularities() {
  check_finest_level(hierarchy, "FindOrientationSingularities");
  orientation_singularities.clear();
  const Eigen::MatrixXi& F = hierarchy.faces;
  Eigen::MatrixXd& Q = hierarchy.orientations[0];
  const Eigen::MatrixXd& N = hierarchy.normals[0];
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    int sum = 0;
    for (int k = 0; k < 3; ++k) {
      const int i = F(k, f), j = F((k + 1) % 3, f);
      const auto [a, b] = match_orientation_index(Q.col(i), N.col(i), Q.col(j), N.col(j));
      sum += b - a;
    }
    // C++ % keeps the sign, hence the added 4: a sum of -1 gives 3 and 5 gives 1, both with corner
    // 0 negated below, while a sum of 3 gives 3 without a negation.
    const int index = ((sum % 4) + 4) % 4;
    if (index == 1 || index == 3) {
      // Same cross, other representative: later faces see the negated arm.
      if (sum < 0 || sum > 3) Q.col(F(0, f)) = -Q.col(F(0, f));
      orientation_singularities[static_cast<int>(f)] = index;
    }
  }
}

// Fills corner_rotations and edge_lattice_offsets for every face, and the map for faces whose
// offsets do not sum to zero. The rotations refer to the directions as stored now, so the
// orientation pass, which may negate some, has to run earlier. When a face fails, the map stays
// empty and the two tables may be partly filled.
void SolverState::FindPositionSingularities() {
  check_finest_level(hierarchy, "FindPositionSingularities");
  const Eigen::MatrixXi& F = hierarchy.faces;
  const Eigen::MatrixXd& V = hierarchy.vertices[0];
  const Eigen::MatrixXd& N = hierarchy.normals[0];
  const Eigen::MatrixXd& Q = hierarchy.orientations[0];
  const Eigen::MatrixXd& O = hierarchy.positions[0];
  const Eigen::Index m = F.cols();
  const bool with_scale = adaptive_scale != 0;
  if (with_scale && (hierarchy.scale_field.empty() || hierarchy.scale_field[0].cols() != V.cols()))
    throw std::runtime_error("FindPositionSingularities: the scale field is missing.");

  position_singularities.clear();
  corner_rotations.resize(3, m);
  edge_lattice_offsets.resize(6, m);
  const double s = hierarchy.scale;
  // Per face its lattice index turned into the frame of corner 0 (zero for
  // a regular face); a face whose lattice coordinates overflow stops the
  // pass after the loop.
  std::vector<Eigen::Vector2i> face_index(m);
  std::string failure;
  bool failed = false;
#pragma omp parallel for schedule(static) if (m > PARALLEL_MIN)
  for (Eigen::Index f = 0; f < m; ++f) {
    bool stop;
#pragma omp atomic read
    stop = failed;
    // An OpenMP loop cannot be left early, and an exception must not escape it: after a failure
    // the remaining iterations fall through here, and the text is thrown again behind the loop.
    if (stop) continue;
    try {
      Eigen::Vector3d q[3], n[3], p[3], o[3];
      for (int c = 0; c < 3; ++c) {
        const int v = F(c, f);
        q[c] = Q.col(v);
        if (q[c].squaredNorm() > 0) q[c].normalize();
        n[c] = N.col(v);
        p[c] = V.col(v);
        o[c] = O.col(v);
      }

      // The rotations that align the three corners best (first of ties).
      double best = -std::numeric_limits<double>::infinity();
      int r[3] = {0, 0, 0};
      Eigen::Vector3d turned[3][4];
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k) turned[c][k] = RotateQuarterTurns(q[c], n[c], k);
      for (int r0 = 0; r0 < 4; ++r0) {
        const Eigen::Vector3d& d0 = turned[0][r0];
        for (int r1 = 0; r1 < 4; ++r1) {
          const Eigen::Vector3d& d1 = turned[1][r1];
          const double d01 = d0.dot(d1);
          for (int r2 = 0; r2 < 4; ++r2) {
            const Eigen::Vector3d& d2 = turned[2][r2];
            // A combination is as good as its worst pair: dot products 0.9, 0.8 and 0.1 score 0.1
            // and lose to 0.5 three times.
            const double score = std::min(std::min(d01, d1.dot(d2)), d2.dot(d0));
            if (score > best) {
              best = score;
              r[0] = r0;
              r[1] = r1;
              r[2] = r2;
            }
          }
        }
      }
      for (int c = 0; c < 3; ++c) {
        corner_rotations(c, f) = r[c];
        q[c] = turned[c][r[c]];
      }

      Eigen::Vector2i index = Eigen::Vector2i::Zero();
      for (int k = 0; k < 3; ++k) {
        const int l = (k + 1) % 3;
        double sx[3], sy[3];
        for (int c : {k, l}) {
          sx[c] = sy[c] = s;
          if (with_scale) {
            sx[c] *= hierarchy.scale_field[0](0, F(c, f));
            sy[c] *= hierarchy.scale_field[0](1, F(c, f));
            // After an odd number of quarter turns the direction runs along the other axis, so the
            // scales change places: s = 0.1 with factors 2 and 1 gives (0.2, 0.1), but (0.1, 0.2)
            // for r = 1.
            if (r[c] % 2 == 1) std::swap(sx[c], sy[c]);
          }
        }
        const auto [a, b] = FindLatticeOffsets(p[k], n[k], q[k], o[k], p[l], n[l], q[l], o[l], sx[k], sy[k],
                                               1.0 / sx[k], 1.0 / sy[k], sx[l], sy[l], 1.0 / sx[l], 1.0 / sy[l],
                                               nullptr);
        // Offsets (1, 0), (0, 1) and (-1, -1) sum to zero, a regular face; with (-1, 0) as the
        // third the index is (0, 1).
        const Eigen::Vector2i diff = a - b;
        index += diff;
        edge_lattice_offsets(2 * k, f) = diff.x();
        edge_lattice_offsets(2 * k + 1, f) = diff.y();
      }
      face_index[f] = index == Eigen::Vector2i::Zero() ? index : rotate_int_pair(index, r[0]);
    } catch (const std::exception& e) {
#pragma omp critical(qf_position_singularities)
      // Keeps the first failure to arrive. The flag is written atomically because other threads
      // read it outside the critical section.
      if (!failed) {
        failure = e.what();
#pragma omp atomic write
        failed = true;
      }
    }
  }
  if (failed) throw std::runtime_error(failure);
  for (Eigen::Index f = 0; f < m; ++f)
    if (face_index[f] != Eigen::Vector2i::Zero()) position_singularities[static_cast<int>(f)] = face_index[f];
}

}  // namespace qflow
