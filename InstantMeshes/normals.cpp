/*
 * Computes unit vertex normals by summing face normals, weighted by corner angle, around each
 * vertex. Both entry points first fill a table of face normals, then walk the directed edges
 * around each vertex in parallel, writing only that vertex's column. The crease-aware variant puts
 * another pass in between, which picks the edge where each walk starts, so that the summing pass
 * can stop at the next crease.
 */
#include "normals.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>

#include "RemeshShared/log_sink.h"

namespace InstantMeshes {

// Evaluates a cubic in |x| by Horner's scheme, scales it by sqrt(1 - |x|), and mirrors negative
// input through acos(-x) = pi - acos(x). For x = 0.5 it gives about 1.04715, against the exact
// 1.04720. If rounding pushes |x| above 1 the root is NaN, which the callers here filter out with
// isfinite.
float fast_acos(float x) {
  float ax = std::abs(x);
  float res = -0.0187293f * ax + 0.0742610f;
  res = res * ax - 0.2121144f;
  res = res * ax + 1.5707288f;
  res = res * std::sqrt(1.0f - ax);
  return x >= 0 ? res : 3.14159265f - res;
}

namespace {

void face_normals(const MatrixXu& F, const MatrixXf& V, MatrixXf& Nf, std::atomic<uint32_t>& degenerate) {
  Nf.resize(3, F.cols());
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, static_cast<uint32_t>(F.cols()), GRAIN_SIZE),
                    [&](const tbb::blocked_range<uint32_t>& range) {
                      for (uint32_t f = range.begin(); f != range.end(); ++f) {
                        Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)), p2 = V.col(F(2, f));
                        Vector3f c = (p1 - p0).cross(p2 - p0);
                        float len = c.norm();
                        if (len < RCPOVERFLOW) {
                          // Atomic because blocks on several threads share this counter; it only
                          // feeds the log line.
                          ++degenerate;
                          Nf.col(f) = Vector3f::UnitX();
                        } else {
                          for (int k = 0; k < 3; ++k) Nf(k, f) = c[k] / len;
                        }
                      }
                    });
}

// Angle at the start vertex of edge e, or NaN/inf for a degenerate corner.
inline float corner_angle(const MatrixXu& F, const MatrixXf& V, uint32_t e) {
  uint32_t f = e / 3, k = e % 3;
  Vector3f v = V.col(F(k, f));
  Vector3f a = V.col(F((k + 1) % 3, f)) - v;
  Vector3f b = V.col(F((k + 2) % 3, f)) - v;
  // An edge of zero length makes this 0 / 0, hence NaN.
  float x = a.dot(b) / std::sqrt(b.squaredNorm() * a.squaredNorm());
  return fast_acos(x);
}

// The test is written so that a NaN length also fails it and takes the fallback normal.
inline void finish(MatrixXf& N, uint32_t v, const Vector3f& s) {
  float len = s.norm();
  if (len > RCPOVERFLOW)
    N.col(v) = s / len;
  else
    N.col(v) = Vector3f::UnitX();
}

}  // namespace

void angle_weighted_normals(const MatrixXu& F, const MatrixXf& V, const VectorXu& V2E, const VectorXu& E2E,
                            const VectorXb& nonManifold, MatrixXf& N, const ProgressCallback&) {
  remesh_log::part() << "Computing vertex normals .. ";
  Timer timer;
  std::atomic<uint32_t> degenerate(0);
  MatrixXf Nf;
  face_normals(F, V, Nf, degenerate);

  const uint32_t n = static_cast<uint32_t>(V.cols());
  N.resize(3, n);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t v = range.begin(); v != range.end(); ++v) {
      uint32_t s = V2E[v];
      if (nonManifold[v] || s == INVALID) {
        N.col(v) = Vector3f::UnitX();
        continue;
      }
      Vector3f sum = Vector3f::Zero();
      uint32_t e = s;
      for (;;) {
        float angle = corner_angle(F, V, e);
        // Angle weights make the result independent of how a flat face is cut: two coplanar 45
        // degree corners add as much as one 90 degree corner.
        if (std::isfinite(angle)) sum += Nf.col(e / 3) * angle;
        uint32_t o = E2E[e];
        if (o == INVALID) break;
        e = dedge_next_3(o);
        if (e == s) break;
      }
      finish(N, v, sum);
    }
  });

  remesh_log::part() << "done. (";
  if (degenerate) remesh_log::part() << degenerate << " degenerate faces, ";
  remesh_log::info() << "took " << time_string(timer.value()) << ")";
}

void crease_aware_normals(const MatrixXu& F, const MatrixXf& V, const VectorXu& V2E, const VectorXu& E2E,
                          VectorXb boundary, const VectorXb& nonManifold, float creaseAngle, MatrixXf& N,
                          std::set<uint32_t>& creases, const ProgressCallback&) {
  // Cosine falls as the angle grows, so a dot product below the threshold means a sharper bend.
  // For 30 degrees the threshold is about 0.866, and only smaller dot products count as creases.
  const float threshold = static_cast<float>(std::cos(static_cast<double>(creaseAngle) * 3.141592653589793 / 180.0));
  remesh_log::part() << "Computing vertex & crease normals .. ";
  creases.clear();
  Timer timer;
  VectorXu start = V2E;
  std::atomic<uint32_t> degenerate(0);
  MatrixXf Nf;
  face_normals(F, V, Nf, degenerate);

  const uint32_t n = static_cast<uint32_t>(V.cols());
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t v = range.begin(); v != range.end(); ++v) {
      uint32_t s = V2E[v];
      if (nonManifold[v] || s == INVALID) continue;
      uint32_t e = s, candidate = INVALID;
      bool found = false;
      for (;;) {
        uint32_t c = E2E[e];
        if (c == INVALID) break;
        c = dedge_next_3(c);
        // Tested before the check for the start edge, so the pair of faces that closes the ring is
        // compared too.
        if (Nf.col(c / 3).dot(Nf.col(e / 3)) < threshold) {
          // Taking the largest id makes the choice independent of the edge at which the ring was
          // entered.
          if (!found || c > candidate) candidate = c;
          found = true;
        }
        if (c == s) break;
        e = c;
      }
      // Only a closed ring can be entered anywhere. A boundary vertex keeps its V2E start, because
      // a later start would lose the faces before it; its sum then runs from there to the first
      // crease.
      if (found && !boundary[v]) start[v] = candidate;
    }
  });

  N.resize(3, n);
  // Guards the shared set of creases; the normals need no lock.
  ByteSpinLock lock;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t v = range.begin(); v != range.end(); ++v) {
      uint32_t s = start[v];
      if (nonManifold[v] || s == INVALID) {
        N.col(v) = Vector3f::UnitX();
        continue;
      }
      Vector3f sum = Vector3f::Zero();
      uint32_t e = s;
      for (;;) {
        float angle = corner_angle(F, V, e);
        if (std::isfinite(angle)) sum += Nf.col(e / 3) * angle;
        uint32_t o = E2E[e];
        if (o == INVALID) break;
        uint32_t next = dedge_next_3(o);
        // Must come before the check for the start edge. With a single crease at v the walk goes
        // round all faces and meets the crease just as next equals s; in the other order v would
        // not be recorded.
        if (Nf.col(next / 3).dot(Nf.col(e / 3)) < threshold) {
          LockGuard<ByteSpinLock> guard(lock);
          creases.insert(v);
          break;
        }
        if (next == s) break;
        e = next;
      }
      finish(N, v, sum);
    }
  });

  remesh_log::part() << "done. (";
  if (degenerate) remesh_log::part() << degenerate << " degenerate faces, ";
  if (!creases.empty()) remesh_log::part() << creases.size() << " crease vertices, ";
  remesh_log::info() << "took " << time_string(timer.value()) << ")";
}

}  // namespace InstantMeshes
