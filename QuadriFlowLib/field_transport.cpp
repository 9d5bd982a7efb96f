// Field walks and the adaptive-scale preparation built on them.
#include "field_transport.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "RemeshShared/log_sink.h"
#include "field_math.h"
#include "solver_state.h"

namespace qflow {

namespace {

bool degenerate(const Eigen::Matrix<double, 2, 3>& frame) { return frame.isZero(0.0); }

// Exit coordinates clamped into the triangle.
void clamp_to_face(double& a, double& b) {
  a = std::max(0.0, a);
  b = std::max(0.0, b);
  if (a + b > 1.0) {
    const double sum = a + b;
    a /= sum;
    b /= sum;
  }
}

// What a walk step reads of the walk: a step is a function of this state
// alone, so a walk that meets a state again repeats from there on.
struct WalkState {
  int face;
  int entry;
  double values[10];  // point, direction, length left, carried vector

  WalkState(int f, int e, const Eigen::Vector3d& p, const Eigen::Vector3d& q, double len, const Eigen::Vector3d& u)
      : face(f), entry(e), values{p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), len, u.x(), u.y(), u.z()} {}

  // Bit for bit, so that -0 and 0 (or two NaNs) are told apart as the
  // arithmetic of the next steps may tell them apart.
  bool operator==(const WalkState& o) const {
    return face == o.face && entry == o.entry && std::memcmp(values, o.values, sizeof values) == 0;
  }
};

bool same_bits(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::memcmp(a.data(), b.data(), 3 * sizeof(double)) == 0;
}

// Turns `v` back along `normals` from the last to the first. Where the list
// repeats a cycle of period `period` over [cycle_start, end) and the vector
// comes back bit for bit after a whole cycle, the remaining whole cycles
// would leave it as it is and are skipped.
Eigen::Vector3d transport_back(Eigen::Vector3d v, const std::vector<Eigen::Vector3d>& normals, size_t cycle_start,
                               size_t period) {
  size_t k = normals.size() - 1;
  if (period > 0 && normals.size() > cycle_start + 2 * period) {
    // Pairs (k, k - 1) with k - 1 >= cycle_start repeat with the period.
    Eigen::Vector3d at_cycle_end = v;
    size_t steps = 0;
    while (k >= cycle_start + 1 + period) {
      v = RotateBetweenNormals(v, normals[k], normals[k - 1]);
      --k;
      if (++steps == period) {
        steps = 0;
        if (same_bits(v, at_cycle_end)) {
          k -= (k - cycle_start - 1) / period * period;
          break;
        }
        at_cycle_end = v;
      }
    }
  }
  for (; k >= 1; --k) v = RotateBetweenNormals(v, normals[k], normals[k - 1]);
  return v;
}

}  // namespace

Eigen::Vector3d InterpolateFaceField(int f, double tx, double ty, const Eigen::MatrixXi& faces,
                                     const Eigen::MatrixXd& face_normals, const Eigen::MatrixXd& orientations,
                                     const Eigen::MatrixXd& normals) {
  const Eigen::Vector3d n = face_normals.col(f);
  Eigen::Vector3d d[3];
  for (int k = 0; k < 3; ++k) {
    const int v = faces(k, f);
    d[k] = RotateBetweenNormals(orientations.col(v), normals.col(v), n);
  }
  auto [a, b] = match_orientations(d[0], n, d[1], n);
  Eigen::Vector3d w = tx * a + ty * b;
  if (w.squaredNorm() > 0) w.normalize();
  std::tie(a, b) = match_orientations(w, n, d[2], n);
  Eigen::Vector3d result = (tx + ty) * a + (1.0 - tx - ty) * b;
  if (result.squaredNorm() > 0) result.normalize();
  return result;
}

Eigen::Vector3d TravelField(Eigen::Vector3d& p, Eigen::Vector3d& q, double& len, int& f,
                            const Eigen::VectorXi& opposite_edges, const Eigen::MatrixXd& vertices,
                            const Eigen::MatrixXi& faces, const Eigen::MatrixXd& face_normals,
                            const Eigen::MatrixXd& face_directions, const Eigen::MatrixXd& orientations,
                            const Eigen::MatrixXd& normals, const FaceFrames& face_frames, double& tx, double& ty,
                            Eigen::Vector3d& unfold) {
  if (f < 0 || f >= faces.cols() || static_cast<Eigen::Index>(face_frames.size()) != faces.cols() ||
      face_normals.cols() != faces.cols() || face_directions.cols() != faces.cols() ||
      opposite_edges.size() != 3 * faces.cols())
    throw std::invalid_argument("Field-math TravelField error : face or face tables out of range.\n");
  const Eigen::Vector3d start_normal = face_normals.col(f);
  q -= start_normal * start_normal.dot(q);
  if (q.squaredNorm() > 0) q.normalize();
  tx = ty = 0.0;
  if (!(len > 0.0) || degenerate(face_frames[f])) return p;

  std::vector<Eigen::Vector3d> visited;
  size_t cycle_start = 0, period = 0;  // a repeat found in the walk
  // Ends the walk in `face` at exit coordinates (a, b): the field there,
  // matched to the carried vector and turned back to the start face.
  auto finish = [&](int face, double a, double b) {
    tx = a;
    ty = b;
    const Eigen::Vector3d w = InterpolateFaceField(face, tx, ty, faces, face_normals, orientations, normals);
    unfold = AlignedRepresentative(face_normals.col(face), w, unfold);
    unfold = transport_back(unfold, visited, cycle_start, period);
  };

  const long long max_steps = faces.cols();
  int entry = -1;
  // A walk circling a vertex without progress repeats its state; once a
  // repeat is found (Brent's cycle search), the whole cycles up to the step
  // limit are skipped, their faces still added to the visited list.
  WalkState saved(f, entry, p, q, len, unfold);
  long long saved_step = 0, power = 1;
  for (long long step = 0;; ++step) {
    if (period == 0 && step > 0) {
      const WalkState now(f, entry, p, q, len, unfold);
      if (now == saved) {
        period = static_cast<size_t>(step - saved_step);
        cycle_start = static_cast<size_t>(saved_step);
        const long long cycles = (max_steps - step) / static_cast<long long>(period);
        visited.reserve(static_cast<size_t>(max_steps) + 1);
        for (long long c = 0; c < cycles; ++c)
          for (size_t k = 0; k < period; ++k) visited.push_back(visited[cycle_start + k]);
        step += cycles * static_cast<long long>(period);
      } else if (step - saved_step == power) {
        saved = now;
        saved_step = step;
        power *= 2;
      }
    }
    visited.push_back(face_normals.col(f));
    const Eigen::Vector3d x0 = vertices.col(faces(0, f));
    const Eigen::Vector3d e1 = vertices.col(faces(1, f)) - x0, e2 = vertices.col(faces(2, f)) - x0;
    const Eigen::Vector2d pr = face_frames[f] * (p - x0), qs = face_frames[f] * q;
    const double P = pr.x(), R = pr.y(), Q = qs.x(), S = qs.y();

    if (step >= max_steps) {
      double a = P, b = R;
      clamp_to_face(a, b);
      finish(f, a, b);
      return p;
    }

    double best = 1e30;
    int taken = -1;
    auto consider = [&](int edge, double num, double den) {
      if (edge == entry || den == 0.0) return;
      const double t = num / den;
      if (t >= 0 && t < best) {
        best = t;
        taken = edge;
      }
    };
    consider(3 * f, -R, S);
    consider(3 * f + 1, 1.0 - P - R, Q + S);
    consider(3 * f + 2, -P, Q);
    if (taken == -1) {
      // A finite direction without an exit only stands on a corner or an
      // edge of a sliver, where rounding puts every crossing behind it: the
      // walk ends there, as at a boundary.
      if (std::isfinite(Q) && std::isfinite(S) && (Q != 0.0 || S != 0.0)) {
        double a = P, b = R;
        clamp_to_face(a, b);
        finish(f, a, b);
        return p;
      }
      remesh_log::error() << "error...";
      throw std::runtime_error("Field-math TravelField error : next edge not found.\n");
    }
    const double h = best;
    double a = P + Q * h, b = R + S * h;
    clamp_to_face(a, b);

    if (h >= len) {
      finish(f, a, b);
      p += len * q;
      len = 0.0;
      return p;
    }
    p = x0 + a * e1 + b * e2;
    len -= h;
    const int o = opposite_edges[taken];
    const int g = o == -1 ? -1 : o / 3;
    if (g == -1 || degenerate(face_frames[g])) {
      finish(f, a, b);
      return p;
    }
    q = RotateBetweenNormals(q, face_normals.col(f), face_normals.col(g));
    unfold = AlignedRepresentative(face_normals.col(g), face_directions.col(g), unfold);
    entry = o;
    f = g;
    if (!(len > 0.0)) return p;
  }
}

void SolverState::PrepareAdaptiveScale() {
  Hierarchy& h = hierarchy;
  if (h.levels() == 0 || h.orientations.empty() || h.scale_gradient.empty())
    throw std::runtime_error("PrepareAdaptiveScale: the hierarchy has no prepared finest level.");
  const Eigen::MatrixXi& F = h.faces;
  const Eigen::MatrixXd& V = h.vertices[0];
  const Eigen::MatrixXd& N = h.normals[0];
  const Eigen::MatrixXd& Q = h.orientations[0];
  const int m = static_cast<int>(F.cols());
  const int n = static_cast<int>(V.cols());
  if (static_cast<int>(face_frames.size()) != m || face_normals.cols() != m || h.opposite_edges.size() != 3 * m ||
      h.scale_gradient[0].cols() != n)
    throw std::runtime_error("PrepareAdaptiveScale: face frames missing; prepare the mesh with adaptive_scale set.");

  face_slopes.resize(2, m);
  face_directions.resize(3, m);
  for (int f = 0; f < m; ++f) {
    const Eigen::Vector3d nf = face_normals.col(f);
    Eigen::Vector3d d[3];
    for (int k = 0; k < 3; ++k) d[k] = RotateBetweenNormals(Q.col(F(k, f)), N.col(F(k, f)), nf);
    auto [a, b] = match_orientations(d[0], nf, d[1], nf);
    Eigen::Vector3d q = a + b;
    if (q.squaredNorm() > 0) q.normalize();
    std::tie(a, b) = match_orientations(q, nf, d[2], nf);
    q = 2.0 * a + b;
    q -= nf * nf.dot(q);
    if (q.squaredNorm() > 0) q.normalize();
    face_directions.col(f) = q;
  }

  const double step = h.scale;
  for (int f = 0; f < m; ++f) {
    const Eigen::Vector3d nf = face_normals.col(f);
    const Eigen::Vector3d c = (V.col(F(0, f)) + V.col(F(1, f)) + V.col(F(2, f))) * (1.0 / 3.0);
    const Eigen::Vector3d qx = face_directions.col(f), qy = nf.cross(qx);
    // No direction in this face (the corners' arms cancel, or a zero arm):
    // no walk to measure along, the scale keeps its slope there.
    if (!(qx.squaredNorm() > 0.5) || !(qy.squaredNorm() > 0.5)) {
      face_slopes.col(f).setZero();
      continue;
    }
    auto walk = [&](const Eigen::Vector3d& direction, const Eigen::Vector3d& unfold_start) {
      Eigen::Vector3d p = c, q = direction, unfold = unfold_start;
      double len = step, tx = 0, ty = 0;
      int face = f;
      TravelField(p, q, len, face, h.opposite_edges, V, F, face_normals, face_directions, Q, N, face_frames, tx, ty,
                  unfold);
      return unfold;
    };
    const Eigen::Vector3d yl = walk(-qx, qy), yr = walk(qx, qy), xl = walk(-qy, qx), xr = walk(qy, qx);
    face_slopes(0, f) = (yr - yl).dot(qx) / (2.0 * step);
    face_slopes(1, f) = (xr - xl).dot(qy) / (2.0 * step);
  }

  // Starts from zero, so a repeated call gives the same slopes.
  Eigen::MatrixXd& slopes = h.scale_gradient[0];
  slopes.setZero();
  Eigen::VectorXd weight = Eigen::VectorXd::Zero(n);
  for (int f = 0; f < m; ++f) {
    const Eigen::Vector3d x0 = V.col(F(0, f));
    const double area = Eigen::Vector3d(V.col(F(1, f)) - x0).cross(Eigen::Vector3d(V.col(F(2, f)) - x0)).norm();
    for (int k = 0; k < 3; ++k) {
      const int v = F(k, f);
      const auto [i, j] = match_orientation_index(face_directions.col(f), face_normals.col(f), Q.col(v), N.col(v));
      double sx = face_slopes(0, f), sy = face_slopes(1, f);
      if (j % 2 != i) std::swap(sx, sy);
      if (j >= 2) {
        sx = -sx;
        sy = -sy;
      }
      slopes(0, v) += area * sx;
      slopes(1, v) += area * sy;
      weight[v] += area;
    }
  }
  for (int v = 0; v < n; ++v)
    if (weight[v] != 0) slopes.col(v) /= weight[v];

  for (int l = 0; l + 1 < h.levels(); ++l)
    restrict_to_coarser(h.to_fine[l], h.scale_gradient[l], h.scale_gradient[l + 1]);
}

}  // namespace qflow
