// Random initial fields, constraint set-up and propagation of constraints
// and solutions between the levels of the multiresolution hierarchy.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <stdexcept>

#include "RemeshShared/log_sink.h"
#include "field.h"
#include "hierarchy.h"

namespace InstantMeshes {

namespace {

// Tangent frame (t1, t2) of a unit normal.
inline void tangent_frame(const Vector3f& n, Vector3f& t1, Vector3f& t2) {
  // Of x and y, the one with the larger magnitude stays in the divisor, so for a unit normal the
  // value under the root is at least one half and the division is well conditioned. A zero normal
  // would divide by zero. For n = (0, 0, 1) the second branch gives t1 = (0, 1, 0) and t2 = (1, 0,
  // 0).
  if (std::abs(n.x()) > std::abs(n.y())) {
    float inv = 1.0f / std::sqrt(n.x() * n.x() + n.z() * n.z());
    t1 = Vector3f(n.z() * inv, 0, -n.x() * inv);
  } else {
    float inv = 1.0f / std::sqrt(n.y() * n.y() + n.z() * n.z());
    t1 = Vector3f(0, n.z() * inv, -n.y() * inv);
  }
  t2 = t1.cross(n);
}

// This hands back the extrinsic matcher whatever the optimiser's extrinsic flag says. Callers
// fetch it before their level loop, so an unsupported symmetry throws before any level has been
// written.
OrientationMatch orientation_rule(int rosy) {
  switch (rosy) {
    case 2: return orientation_match_extrinsic_2;
    case 4: return orientation_match_extrinsic_4;
    case 6: return orientation_match_extrinsic_6;
    default: throw std::runtime_error("Unsupported symmetry!");
  }
}

PositionMatch position_rule(int posy) {
  switch (posy) {
    case 3: return position_match_extrinsic_3;
    case 4: return position_match_extrinsic_4;
    default: throw std::runtime_error("Unsupported symmetry!");
  }
}

// A missing second parent (INVALID) and an empty weight vector both count as weight zero, meaning
// unconstrained. INVALID is tested before the lookup, so it never serves as an index.
inline float weight_of(const VectorXf& w, uint32_t i) {
  return (i == INVALID || w.size() == 0) ? 0.0f : w[i];
}

}  // namespace

// The generator is restarted for each level and for each of the two fields, so the result depends
// on the stream number and the vertex index, not on thread scheduling. Stream 0 keeps the
// generator's default state.
void MultiResolutionHierarchy::set_random_solution(uint64_t stream) {
  remesh_log::part() << "Setting to random solution .. ";
  Timer timer;
  const size_t L = levels();
  if (orientations.size() != L) {
    orientations.resize(L);
    positions.resize(L);
  }
  for (size_t l = 0; l < L; ++l) {
    const MatrixXf& N = normals[l];
    const MatrixXf& V = vertices[l];
    MatrixXf& Q = orientations[l];
    MatrixXf& O = positions[l];
    const uint32_t n = static_cast<uint32_t>(N.cols());
    Q.resize(N.rows(), N.cols());
    O.resize(N.rows(), N.cols());
    // Each range jumps ahead to its first vertex, so every vertex draws the
    // same values whatever the split.
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, 1), [&](const tbb::blocked_range<uint32_t>& range) {
      Pcg32 rng;
      if (stream != 0) rng.seed(Pcg32::DEFAULT_STATE, Pcg32::DEFAULT_STREAM + stream);
      // One number is drawn per vertex here, so a range starting at vertex 100 skips 100 draws.
      // The skip has to change together with the number of draws in the loop.
      rng.advance(range.begin());
      for (uint32_t i = range.begin(); i != range.end(); ++i) {
        Vector3f t1, t2, n_i = N.col(i);
        tangent_frame(n_i, t1, t2);
        float u = rng.next_float();
        // The draw becomes an angle over a full turn: u = 0.25 gives half of pi, which makes the
        // direction t1 up to rounding. The product is formed in double and rounded to float once.
        float theta = static_cast<float>(static_cast<double>(u + u) * 3.141592653589793);
        Q.col(i) = t2 * std::cos(theta) + t1 * std::sin(theta);
      }
    });
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, 1), [&](const tbb::blocked_range<uint32_t>& range) {
      Pcg32 rng;
      if (stream != 0) rng.seed(Pcg32::DEFAULT_STATE, Pcg32::DEFAULT_STREAM + stream);
      // Positions take two draws per vertex, so a range starting at vertex 100 skips 200.
      rng.advance(2ull * range.begin());
      for (uint32_t i = range.begin(); i != range.end(); ++i) {
        Vector3f t1, t2, n_i = N.col(i);
        tangent_frame(n_i, t1, t2);
        // The two draws are separate statements, which fixes their order. Each is mapped from [0,
        // 1) to [-1, 1), so 0.75 becomes 0.5, and the start position lies within one local scale
        // of the vertex along each tangent axis.
        float u1 = 2.0f * rng.next_float() - 1.0f;
        float u2 = 2.0f * rng.next_float() - 1.0f;
        O.col(i) = V.col(i) + scale_at(l, i) * (u1 * t2 + u2 * t1);
      }
    });
  }
  // Both fields were just replaced, so neither may still count as frozen.
  orientations_frozen = positions_frozen = false;
  remesh_log::info() << "done. (took " << time_string(timer.value()) << ")";
}

void MultiResolutionHierarchy::reset_constraints() {
  if (levels() == 0) return;
  if (orientation_constraints.size() != levels()) {
    orientation_constraints.resize(levels());
    position_constraints.resize(levels());
    orientation_constraint_weights.resize(levels());
    position_constraint_weights.resize(levels());
  }
  if (orientation_constraints[0].size() == 0) remesh_log::info() << "Allocating memory for constraints ..";
  for (size_t l = 0; l < levels(); ++l) {
    const Eigen::Index n = vertices[l].cols();
    // Resizing leaves the columns uninitialised, and a matching size keeps the old values. Only
    // the zeroed weights mark a vertex as unconstrained, so a constraint column means something
    // only where its weight is nonzero.
    if (orientation_constraints[l].cols() != n) orientation_constraints[l].resize(3, n);
    if (position_constraints[l].cols() != n) position_constraints[l].resize(3, n);
    orientation_constraint_weights[l].setZero(n);
    position_constraint_weights[l].setZero(n);
  }
}

// Each coarse vertex merges the constraints of its one or two finer vertices. Levels run from fine
// to coarse one after another, because the output of one is the input of the next; only the
// vertices within a level run in parallel.
void MultiResolutionHierarchy::propagate_constraints(int rosy, int posy) {
  if (levels() == 0) return;
  remesh_log::part() << "Propagating constraints .. ";
  Timer timer;
  OrientationMatch omatch = orientation_rule(rosy);
  PositionMatch pmatch = position_rule(posy);

  for (size_t l = 0; l + 1 < levels(); ++l) {
    const MatrixXf &N = normals[l], &N_next = normals[l + 1];
    const MatrixXf &V = vertices[l], &V_next = vertices[l + 1];
    const MatrixXf &CQ = orientation_constraints[l], &CO = position_constraints[l];
    const VectorXf &CQw = orientation_constraint_weights[l], &COw = position_constraint_weights[l];
    MatrixXf &CQ_next = orientation_constraints[l + 1], &CO_next = position_constraints[l + 1];
    VectorXf &CQw_next = orientation_constraint_weights[l + 1], &COw_next = position_constraint_weights[l + 1];
    const MatrixXu& toUpper = to_fine[l];
    const uint32_t n = static_cast<uint32_t>(V_next.cols());
    if (CQ_next.cols() != n) CQ_next.resize(3, n);
    if (CO_next.cols() != n) CO_next.resize(3, n);
    CQw_next.resize(n);
    COw_next.resize(n);

    tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
      for (uint32_t v = range.begin(); v != range.end(); ++v) {
        const uint32_t a = toUpper(0, v), b = toUpper(1, v);
        const float wqa = weight_of(CQw, a), wqb = weight_of(CQw, b);
        const float wpa = weight_of(COw, a), wpb = weight_of(COw, b);
        const Vector3f n_v = N_next.col(v), p_v = V_next.col(v);
        // These flags guard the column reads below: an INVALID b has weight zero, so its column is
        // not touched.
        const bool qa = wqa != 0, qb = wqb != 0, pa = wpa != 0, pb = wpb != 0;

        Vector3f q = Vector3f::Zero();
        float wq = 0;
        // The matcher first picks representatives of the two directions that agree, since adding
        // raw symmetric directions could cancel them. The sum needs no division by the weights
        // because it is normalised afterwards.
        if (qa && qb) {
          auto r = omatch(CQ.col(a), N.col(a), CQ.col(b), N.col(b));
          q = wqa * r.first + wqb * r.second;
          wq = wqa + wqb;
        } else if (qa) {
          q = CQ.col(a);
          wq = wqa;
        } else if (qb) {
          q = CQ.col(b);
          wq = wqb;
        }
        if (q != Vector3f::Zero()) {
          q -= n_v * n_v.dot(q);
          // Projection into the coarse tangent plane can leave almost nothing of the vector; the
          // threshold then keeps it short instead of dividing by a length near zero.
          if (q.squaredNorm() > RCPOVERFLOW) q /= q.norm();
        }

        Vector3f o = Vector3f::Zero();
        float wp = 0;
        if (pa && pb) {
          const float s = link_scale(l, a, b);
          auto r = pmatch(V.col(a), N.col(a), CQ.col(a), CO.col(a), V.col(b), N.col(b), CQ.col(b), CO.col(b), s,
                          1.0f / s);
          // A position is a point, so unlike the direction it needs a true weighted mean. Weights
          // 1 and 0.5 give (first + 0.5 * second) / 1.5.
          o = (wpa * r.first + wpb * r.second) / (wpa + wpb);
          wp = wpa + wpb;
        } else if (pa) {
          o = CO.col(a);
          wp = wpa;
        } else if (pb) {
          o = CO.col(b);
          wp = wpb;
        }
        // The offset from the coarse vertex is projected, not the point itself, which puts the
        // result on the tangent plane through p_v.
        if (o != Vector3f::Zero()) o -= n_v * n_v.dot(o - p_v);

        CQ_next.col(v) = q;
        CO_next.col(v) = o;
        // Positive weights are reset to 1 so they don't grow from level to level: two parents of
        // weight 1 sum to 2 and are stored as 1.
        CQw_next[v] = wq > 0 ? 1.0f : wq;
        COw_next[v] = wp > 0 ? 1.0f : wp;
      }
    });
  }
  remesh_log::info() << "done. (took " << time_string(timer.value()) << ")";
}

// Overwrites the orientations of every level above 0 with values derived from level 0, going
// upwards so that each level reads an already updated one. Positions are left alone.
void MultiResolutionHierarchy::propagate_solution(int rosy) {
  OrientationMatch omatch = orientation_rule(rosy);
  remesh_log::part() << "Propagating updated solution.. ";
  Timer timer;
  for (size_t l = 0; l + 1 < levels(); ++l) {
    const MatrixXf &N = normals[l], &N_next = normals[l + 1];
    const MatrixXf& Q = orientations[l];
    MatrixXf& Q_next = orientations[l + 1];
    const MatrixXu& toUpper = to_fine[l];
    const uint32_t n = static_cast<uint32_t>(N_next.cols());
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
      for (uint32_t v = range.begin(); v != range.end(); ++v) {
        const uint32_t a = toUpper(0, v), b = toUpper(1, v);
        Vector3f q = Q.col(a);
        if (b != INVALID) {
          auto r = omatch(Q.col(a), N.col(a), Q.col(b), N.col(b));
          // Both parents count equally here. The sum may have any length, as it is projected and
          // normalised below.
          q = r.first + r.second;
        }
        Vector3f n_v = N_next.col(v);
        q -= n_v * n_v.dot(q);
        if (q.squaredNorm() > RCPOVERFLOW) q /= q.norm();
        Q_next.col(v) = q;
      }
    });
  }
  remesh_log::info() << "done. (took " << time_string(timer.value()) << ")";
}

}  // namespace InstantMeshes
