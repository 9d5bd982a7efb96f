/*
 * Relaxes two per-vertex fields, a tangent direction and a lattice position, by averaging over the
 * weighted links of one hierarchy level. A sweep writes its results straight into the level's
 * matrices, so later colour classes already read the values of earlier ones; a push-down carries a
 * coarser level's field to the next finer one. Freezing stores the integer matching on the links,
 * after which the sweeps become plain averages that replay it. Positions are measured in the frame
 * given by the normal and the orientation, so the orientations must be settled before positions
 * are frozen.
 */
#include "smoothing.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>

namespace InstantMeshes {

namespace {

// A vector of nearly zero length comes back unchanged, because dividing by its length would fill
// the field with infinities or NaN.
inline Vector3f normalized_or_self(const Vector3f& v) {
  float len = v.norm();
  return len > RCPOVERFLOW ? Vector3f(v / len) : v;
}

// The per-link steps of the two sweeps below run for every link of every
// sweep. They work on plain floats (kept in registers even by unoptimised or
// instrumented builds, where each vector operation is a call) with the
// operations of the vector expressions in the comments, in their order:
// a.dot(b) is a0 * b0 + (a1 * b1 + a2 * b2), the rest per component.

// p = weightSum * a + w * b;  p -= n * n.dot(p);  return normalized_or_self(p).
[[gnu::always_inline]] inline Vector3f orientation_step(const Vector3f& a_, const Vector3f& b_, float weightSum,
                                                        float w, const Vector3f& n_) {
  const float *a = a_.data(), *b = b_.data(), *n = n_.data();
  // With weightSum 0, as on a vertex's first link, a drops out and p is just w * b: the vertex's
  // old direction then only steers the matching.
  float x = weightSum * a[0] + w * b[0], y = weightSum * a[1] + w * b[1], z = weightSum * a[2] + w * b[2];
  const float d = n[0] * x + (n[1] * y + n[2] * z);
  x -= n[0] * d;
  y -= n[1] * d;
  z -= n[2] * d;
  const float len = std::sqrt(x * x + (y * y + z * z));
  return len > RCPOVERFLOW ? Vector3f(x / len, y / len, z / len) : Vector3f(x, y, z);
}

// p = weightSum * a + w * b;  if (sum > RCPOVERFLOW) p /= sum;
// return p - n * n.dot(p - v).
[[gnu::always_inline]] inline Vector3f position_step(const Vector3f& a_, const Vector3f& b_, float weightSum, float w,
                                                     float sum, const Vector3f& n_, const Vector3f& v_) {
  const float *a = a_.data(), *b = b_.data(), *n = n_.data(), *v = v_.data();
  // Keeps a running weighted mean: with weightSum 2, w 1 and sum 3, a coordinate 3 in a and 6 in b
  // gives (2 * 3 + 6) / 3 = 4.
  float x = weightSum * a[0] + w * b[0], y = weightSum * a[1] + w * b[1], z = weightSum * a[2] + w * b[2];
  if (sum > RCPOVERFLOW) {
    x /= sum;
    y /= sum;
    z /= sum;
  }
  // Removes the offset from v along n, so the result lies in the tangent plane through v, not in a
  // parallel plane through the origin.
  const float d = n[0] * (x - v[0]) + (n[1] * (y - v[1]) + n[2] * (z - v[2]));
  return Vector3f(x - n[0] * d, y - n[1] * d, z - n[2] * d);
}

// Runs update over the classes one after another. Within a class, vertices read their neighbours'
// columns while others write their own, so no two linked vertices may share a class; otherwise the
// result would depend on timing.
template <typename Update>
void sweep(const std::vector<std::vector<uint32_t>>& phases, const bool& frozenFlag, const Update& update,
           const ProgressNotify& notify) {
  for (const std::vector<uint32_t>& phase : phases) {
    // Read once per class, so all vertices of a class take the same branch even if the flag
    // changes between classes.
    const bool frozen = frozenFlag;
    if (!phase.empty()) {
      tbb::parallel_for(tbb::blocked_range<size_t>(0u, phase.size(), GRAIN_SIZE),
                        [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t k = range.begin(); k != range.end(); ++k) update(phase[k], frozen);
                        });
    }
    // Runs on the calling thread after the class has finished, and also for an empty class, with
    // 0.
    notify(static_cast<uint32_t>(phase.size()));
  }
}

}  // namespace

void smooth_orientations(MultiResolutionHierarchy& mRes, int level, OrientationMatch match, RotateSteps rotate,
                         const ProgressNotify& notify) {
  // Checked before any work: an empty function would otherwise throw only after the first class
  // had already been changed.
  if (!notify) throw std::bad_function_call();
  const size_t l = static_cast<size_t>(level);
  const AdjacencyMatrix adj = mRes.adjacency[l];
  const MatrixXf& N = mRes.normals[l];
  MatrixXf& Q = mRes.orientations[l];
  const MatrixXf& CQ = mRes.orientation_constraints[l];
  const VectorXf& CQw = mRes.orientation_constraint_weights[l];

  auto update = [&](uint32_t i, bool frozen) {
    const Vector3f n_i = N.col(i);
    float weightSum = 0;
    if (!frozen) {
      Vector3f q = Q.col(i);
      // The links of vertex i lie contiguously from adj[i] up to adj[i + 1], so the table needs
      // one entry more than there are vertices.
      for (Link* link = adj[i]; link != adj[i + 1]; ++link) {
        const float w = link->weight;
        // A zero weight on the first link would make the sum 0 * a + 0 * b and wipe out q, so such
        // links are passed over.
        if (w == 0) continue;
        const uint32_t j = link->id;
        // Matches against the q already updated by the earlier links, not the stored column, so
        // the order of the links influences the result.
        auto r = match(q, n_i, Q.col(j), N.col(j));
        q = orientation_step(r.first, r.second, weightSum, w, n_i);
        weightSum += w;
      }
      if (CQw.size() > 0) {
        const float c = CQw[i];
        if (c != 0) {
          auto r = match(q, n_i, CQ.col(i), n_i);
          // A weight c of 0.25 keeps three quarters of the smoothed direction, and 1 replaces it
          // by the constraint. Both sides use n_i because the constraint sits on the same vertex.
          Vector3f p = (1 - c) * r.first + c * r.second;
          p -= n_i * n_i.dot(p);
          q = normalized_or_self(p);
        }
      }
      if (weightSum > 0) Q.col(i) = q;
    } else {
      Vector3f sum = Vector3f::Zero();
      for (Link* link = adj[i]; link != adj[i + 1]; ++link) {
        const float w = link->weight;
        if (w == 0) continue;
        const uint32_t j = link->id;
        // Replays the stored match: the neighbour's direction is turned forward by its own steps
        // about its normal, then back by this vertex's steps about n_i. With steps 3 for j, 1 for
        // i and equal normals, the net turn is 2 steps.
        Vector3f d = rotate(Q.col(j), N.col(j), link->ivar[1] & 3);
        d = rotate(d, -n_i, link->ivar[0] & 3);
        sum += w * d;
        weightSum += w;
      }
      // The turned directions lie in the neighbours' tangent planes, so their sum is projected
      // here once. Neither the vertex's old direction nor its constraint enters this branch.
      sum -= n_i * n_i.dot(sum);
      sum = normalized_or_self(sum);
      if (weightSum > 0) Q.col(i) = sum;
    }
  };
  sweep(mRes.phases[l], mRes.orientations_frozen, update, notify);
}

void freeze_orientations(MultiResolutionHierarchy& mRes, int level, OrientationIndex index) {
  const size_t l = static_cast<size_t>(level);
  const AdjacencyMatrix adj = mRes.adjacency[l];
  const MatrixXf& N = mRes.normals[l];
  const MatrixXf& Q = mRes.orientations[l];
  const uint32_t n = static_cast<uint32_t>(mRes.vertices[l].cols());
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t i = range.begin(); i != range.end(); ++i) {
      const Vector3f q_i = Q.col(i).normalized(), n_i = N.col(i);
      // Each vertex writes only its own outgoing links and the field is only read, so the vertices
      // can run in parallel in any order.
      for (Link* link = adj[i]; link != adj[i + 1]; ++link) {
        const uint32_t j = link->id;
        auto k = index(q_i, n_i, Q.col(j).normalized(), N.col(j));
        // Clears and sets just the two lowest bits; the lattice offsets in the upper fourteen
        // survive.
        link->ivar[0] = static_cast<uint16_t>((link->ivar[0] & ~3u) | (static_cast<unsigned>(k.first) & 3u));
        link->ivar[1] = static_cast<uint16_t>((link->ivar[1] & ~3u) | (static_cast<unsigned>(k.second) & 3u));
      }
    }
  });
  // One flag covers all levels: a later sweep on a level that has not been through this function
  // would replay whatever steps its links hold.
  mRes.orientations_frozen = true;
}

void push_down_orientations(MultiResolutionHierarchy& mRes, int l) {
  const size_t lf = static_cast<size_t>(l);
  const MatrixXf& Qc = mRes.orientations[lf + 1];
  MatrixXf& Q = mRes.orientations[lf];
  const MatrixXf& N = mRes.normals[lf];
  const MatrixXu& toUpper = mRes.to_fine[lf];
  const uint32_t n = static_cast<uint32_t>(Qc.cols());
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, 1), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t p = range.begin(); p != range.end(); ++p) {
      const Vector3f q = Qc.col(p);
      for (int k = 0; k < 2; ++k) {
        // A coarse vertex has one or two finer ones; INVALID marks the empty place. The parallel
        // writes rely on no finer vertex appearing under two coarse ones.
        const uint32_t c = toUpper(k, p);
        if (c == INVALID) continue;
        const Vector3f n_c = N.col(c);
        // The projection is not normalized again: a unit q at 60 degrees to the tangent plane
        // arrives with length 0.5. The freeze pass and the position sweep normalize what they
        // read.
        Q.col(c) = q - n_c * n_c.dot(q);
      }
    }
  });
}

void smooth_positions(MultiResolutionHierarchy& mRes, int level, PositionMatch match, LatticeOp nearest,
                      const ProgressNotify& notify) {
  if (!notify) throw std::bad_function_call();
  const size_t l = static_cast<size_t>(level);
  const AdjacencyMatrix adj = mRes.adjacency[l];
  const MatrixXf& V = mRes.vertices[l];
  const MatrixXf& N = mRes.normals[l];
  const MatrixXf& Q = mRes.orientations[l];
  MatrixXf& O = mRes.positions[l];
  const MatrixXf& CQ = mRes.orientation_constraints[l];
  const MatrixXf& CO = mRes.position_constraints[l];
  const VectorXf& COw = mRes.position_constraint_weights[l];
  const float scale = mRes.scale;
  const bool local = !mRes.scales.empty();
  // The orientations stay put while positions move: each normalized once.
  MatrixXf Qn(3, Q.cols());
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, Q.cols(), GRAIN_SIZE),
                    [&](const tbb::blocked_range<Eigen::Index>& range) {
                      for (Eigen::Index i = range.begin(); i != range.end(); ++i) Qn.col(i) = Q.col(i).normalized();
                    });

  auto update = [&](uint32_t i, bool frozen) {
    const Vector3f n_i = N.col(i), v_i = V.col(i);
    const Vector3f q_i = Qn.col(i);
    float weightSum = 0;
    if (!frozen) {
      Vector3f o = O.col(i);
      for (Link* link = adj[i]; link != adj[i + 1]; ++link) {
        const float w = link->weight;
        if (w == 0) continue;
        const uint32_t j = link->id;
        // The vertex's own step on both sides: where the step changes, each
        // side keeps its own lattice up to the change.
        const float s = local ? mRes.scale_at(l, i) : scale;
        auto r = match(v_i, n_i, q_i, o, V.col(j), N.col(j), Qn.col(j), O.col(j), s, 1.0f / s);
        o = position_step(r.first, r.second, weightSum, w, weightSum + w, n_i, v_i);
        weightSum += w;
      }
      if (COw.size() > 0) {
        const float c = COw[i];
        if (c != 0) {
          // Drops the part of the pull along the constraint direction e, which must have unit
          // length, so the position can still slide along e and is only drawn sideways onto the
          // constraint line.
          Vector3f d = CO.col(i) - o;
          const Vector3f e = CQ.col(i);
          d -= e * e.dot(d);
          o += c * d;
          // The constraint point need not lie in the tangent plane, so the blended position is
          // projected back into it.
          o -= n_i * n_i.dot(o - v_i);
        }
      }
      if (weightSum > 0) {
        const float s = local ? mRes.scale_at(l, i) : scale;
        // Rounding with the vertex's own step comes after the averaging, which would otherwise
        // work on values already snapped. A vertex without weighted links keeps its column.
        O.col(i) = nearest(o, q_i, n_i, v_i, s, 1.0f / s);
      }
    } else {
      const Vector3f t_i = n_i.cross(q_i);
      Vector3f sum = Vector3f::Zero();
      for (Link* link = adj[i]; link != adj[i + 1]; ++link) {
        const float w = link->weight;
        if (w == 0) continue;
        const uint32_t j = link->id;
        const Vector3f q_j = Qn.col(j), n_j = N.col(j), t_j = n_j.cross(q_j);
        const Vector2i oi = link_offset(link->ivar[0]), oj = link_offset(link->ivar[1]);
        const float s = local ? mRes.link_scale(l, i, j) : scale;
        // Moves the neighbour's position by its own offset forward and by this vertex's offset
        // back. With s 0.5, equal frames, oj = (2, 0) and oi = (1, 0), the neighbour counts as O_j
        // + 0.5 * q.
        sum += O.col(j) + s * (static_cast<float>(oj.x()) * q_j + static_cast<float>(oj.y()) * t_j -
                                   static_cast<float>(oi.x()) * q_i - static_cast<float>(oi.y()) * t_i);
        weightSum += w;
      }
      if (weightSum > 0) {
        // No rounding here: the offsets refer to the present lattice points, and a jump by a whole
        // step would no longer fit them.
        Vector3f o = sum / weightSum;
        o -= n_i * n_i.dot(o - v_i);
        O.col(i) = o;
      }
    }
  };
  sweep(mRes.phases[l], mRes.positions_frozen, update, notify);
}

void freeze_positions(MultiResolutionHierarchy& mRes, int level, PositionIndex index) {
  const size_t l = static_cast<size_t>(level);
  const AdjacencyMatrix adj = mRes.adjacency[l];
  const MatrixXf& V = mRes.vertices[l];
  const MatrixXf& N = mRes.normals[l];
  const MatrixXf& Q = mRes.orientations[l];
  const MatrixXf& O = mRes.positions[l];
  const uint32_t n = static_cast<uint32_t>(V.cols());
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t i = range.begin(); i != range.end(); ++i) {
      const Vector3f q_i = Q.col(i).normalized();
      for (Link* link = adj[i]; link != adj[i + 1]; ++link) {
        const uint32_t j = link->id;
        // With local factors the frozen sweep multiplies the offsets by this same link step, so
        // both places must use the same one.
        const float s = mRes.link_scale(l, i, j);
        auto c = index(V.col(i), N.col(i), q_i, O.col(i), V.col(j), N.col(j), Q.col(j).normalized(), O.col(j), s,
                       1.0f / s, nullptr);
        // Keeps the rotation bits in place. Each component has seven bits and must lie in -64..63;
        // 64 would read back as -64.
        link->ivar[0] = with_link_offset(link->ivar[0], c.first);
        link->ivar[1] = with_link_offset(link->ivar[1], c.second);
      }
    }
  });
  mRes.positions_frozen = true;
}

void push_down_positions(MultiResolutionHierarchy& mRes, int l) {
  const size_t lf = static_cast<size_t>(l);
  const MatrixXf& Oc = mRes.positions[lf + 1];
  MatrixXf& O = mRes.positions[lf];
  const MatrixXf& N = mRes.normals[lf];
  const MatrixXf& V = mRes.vertices[lf];
  const MatrixXu& toUpper = mRes.to_fine[lf];
  const uint32_t n = static_cast<uint32_t>(Oc.cols());
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, 1), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t p = range.begin(); p != range.end(); ++p) {
      const Vector3f o = Oc.col(p);
      for (int k = 0; k < 2; ++k) {
        const uint32_t c = toUpper(k, p);
        if (c == INVALID) continue;
        const Vector3f n_c = N.col(c);
        // Projects onto the plane through the finer vertex itself: with normal (0, 0, 1) and V at
        // height 2, a position at height 5 comes down to height 2.
        O.col(c) = o - n_c * n_c.dot(o - V.col(c));
      }
    }
  });
}

}  // namespace InstantMeshes
