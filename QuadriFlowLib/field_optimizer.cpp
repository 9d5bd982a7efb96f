// Orientation, scale and position fields on the vertex-graph levels.
#include "field_math.h"
#include "optimizer.h"
#include "parallel.h"

#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace qflow {

namespace {

constexpr int SWEEPS = 6;

[[noreturn]] void bad_input(const char* operation, const std::string& what) {
  throw std::invalid_argument(std::string("optimizer ") + operation + " error : " + what + ".\n");
}

// Every level the sweeps read, sized like its vertices.
void check_levels(const Hierarchy& h, const char* operation, bool positions) {
  const int L = h.levels();
  if (L == 0 || static_cast<int>(h.orientations.size()) < L || static_cast<int>(h.phases.size()) < L ||
      static_cast<int>(h.adjacency.size()) < L || static_cast<int>(h.to_fine.size()) < L - 1)
    bad_input(operation, "the hierarchy is not built");
  for (int l = 0; l < L; ++l) {
    const Eigen::Index n = h.vertices[l].cols();
    if (h.orientations[l].cols() != n || h.normals[l].cols() != n ||
        static_cast<Eigen::Index>(h.adjacency[l].size()) != n || (positions && h.positions[l].cols() != n))
      bad_input(operation, "level " + std::to_string(l) + " sizes differ");
    const auto& ow = l < static_cast<int>(h.orientation_constraint_weights.size())
                         ? h.orientation_constraint_weights[l]
                         : Eigen::VectorXd();
    if (ow.size() != 0 && (ow.size() != n || h.orientation_constraints[l].cols() != n))
      bad_input(operation, "level " + std::to_string(l) + " direction constraints are not sized");
    if (positions) {
      const auto& pw = l < static_cast<int>(h.position_constraint_weights.size()) ? h.position_constraint_weights[l]
                                                                                   : Eigen::VectorXd();
      if (pw.size() != 0 && (pw.size() != n || h.position_constraints[l].cols() != n ||
                             h.orientation_constraints[l].cols() != n))
        bad_input(operation, "level " + std::to_string(l) + " position constraints are not sized");
    }
  }
}

const Eigen::VectorXd* level_weights(const std::vector<Eigen::VectorXd>& weights, int l) {
  if (l >= static_cast<int>(weights.size()) || weights[l].size() == 0) return nullptr;
  return &weights[l];
}

// SWEEPS Gauss-Seidel sweeps of kernel(vertex) over one level: phase after
// phase, the vertices of a phase in parallel (no two of them are linked).
template <typename Kernel>
void sweep_phases(const std::vector<std::vector<int>>& phases, Kernel kernel) {
  for (int sweep = 0; sweep < SWEEPS; ++sweep) {
    for (const std::vector<int>& phase : phases) {
      const int count = static_cast<int>(phase.size());
#pragma omp parallel for schedule(static) if (count > PARALLEL_MIN)
      for (int pi = 0; pi < count; ++pi) kernel(phase[pi]);
    }
  }
}

void restrict_scale_upward(Hierarchy& h) {
  for (int l = 0; l + 1 < h.levels(); ++l) restrict_to_coarser(h.to_fine[l], h.scale_field[l], h.scale_field[l + 1]);
}

// Sets each child (on the finer level) of every coarse vertex c to
// project(child, value of c); a missing second child is -1.
template <typename Project>
void pass_down(const Eigen::MatrixXi& fine, const Eigen::MatrixXd& coarse, Eigen::MatrixXd& finer, Project project) {
  const int n = static_cast<int>(fine.cols());
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
  for (int c = 0; c < n; ++c) {
    const Eigen::Vector3d value = coarse.col(c);
    for (int r = 0; r < 2; ++r) {
      const int e = fine(r, c);
      if (e != -1) finer.col(e) = project(e, value);
    }
  }
}

}  // namespace

void Optimizer::optimize_orientation_field(Hierarchy& h) {
  check_levels(h, "optimize_orientation_field", false);
  const int L = h.levels();
  for (int l = L - 1; l >= 0; --l) {
    const AdjacentMatrix& adj = h.adjacency[l];
    const Eigen::MatrixXd& N = h.normals[l];
    Eigen::MatrixXd& Q = h.orientations[l];
    const Eigen::VectorXd* cw = level_weights(h.orientation_constraint_weights, l);
    sweep_phases(h.phases[l], [&](int i) {
      for (const NeighbourLink& link : adj[i]) {
        __builtin_prefetch(Q.col(link.id).data());
        __builtin_prefetch(N.col(link.id).data());
      }
      const Eigen::Vector3d n = N.col(i);
      Eigen::Vector3d q = Q.col(i);
      double w_sum = 0.0;
      for (const NeighbourLink& link : adj[i]) {
        const double w = link.weight;
        if (w == 0) continue;
        const auto [a, b] = match_orientations(q, n, Q.col(link.id), N.col(link.id));
        q = w_sum * a + w * b;
        q -= n * n.dot(q);
        const double len = q.norm();
        w_sum += w;
        if (len > RCPOVERFLOW) q /= len;
      }
      if (cw != nullptr) {
        const double c = static_cast<float>((*cw)[i]);
        if (c != 0) {
          const auto [a, b] = match_orientations(q, n, h.orientation_constraints[l].col(i), n);
          q = static_cast<double>(1.0f - static_cast<float>(c)) * a + c * b;
          q -= n * n.dot(q);
          const double len = static_cast<float>(q.norm());
          if (len > RCPOVERFLOW) q /= len;
        }
      }
      if (w_sum > 0) Q.col(i) = q;
    });
    if (l > 0) {
      const Eigen::MatrixXd& Nf = h.normals[l - 1];
      pass_down(h.to_fine[l - 1], Q, h.orientations[l - 1],
                [&](int e, const Eigen::Vector3d& q) { return Eigen::Vector3d(q - Nf.col(e) * Nf.col(e).dot(q)); });
    }
  }

  for (int l = 0; l + 1 < L; ++l) {
    const Eigen::MatrixXi& fine = h.to_fine[l];
    const Eigen::MatrixXd& N = h.normals[l];
    const Eigen::MatrixXd& Q = h.orientations[l];
    const Eigen::MatrixXd& Nc = h.normals[l + 1];
    Eigen::MatrixXd& Qc = h.orientations[l + 1];
    const int n = static_cast<int>(fine.cols());
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
    for (int c = 0; c < n; ++c) {
      const int child = fine(0, c), other = fine(1, c);
      Eigen::Vector3d q;
      if (other == -1) {
        q = Q.col(child);
      } else {
        const auto [a, b] = match_orientations(Q.col(child), N.col(child), Q.col(other), N.col(other));
        q = a + b;
      }
      const Eigen::Vector3d nc = Nc.col(c);
      q -= nc * nc.dot(q);
      if (q.squaredNorm() > RCPOVERFLOW) q.normalize();
      Qc.col(c) = q;
    }
  }
}

void Optimizer::optimize_scale_field(Hierarchy& h, const Eigen::VectorXd& density, int adaptive) {
  const int L = h.levels();
  if (L == 0 || static_cast<int>(h.scale_field.size()) < L || static_cast<int>(h.to_fine.size()) < L - 1)
    bad_input("optimize_scale_field", "the hierarchy is not built");
  const int n = static_cast<int>(h.vertices[0].cols());
  Eigen::MatrixXd& S = h.scale_field[0];
  S.resize(2, n);
  if (adaptive == 0) {
    S.setOnes();
    restrict_scale_upward(h);
    return;
  }
  if (density.size() != n) bad_input("optimize_scale_field", "density needs one value per finest vertex");
  if (h.scale_gradient.empty() || h.scale_gradient[0].cols() != n || (h.faces.size() > 0 && h.faces.rows() != 3) ||
      h.orientations[0].cols() != n || (h.faces.size() > 0 && (h.faces.minCoeff() < 0 || h.faces.maxCoeff() >= n)))
    bad_input("optimize_scale_field", "the finest level is not prepared");

  const double s = h.scale;
  Eigen::VectorXd start(2 * n);
  for (int i = 0; i < n; ++i) {
    const double v = std::min(1.0, std::max(density[i] / s, 0.75));
    start[2 * i] = start[2 * i + 1] = v;
  }

  const Eigen::MatrixXd& V = h.vertices[0];
  const Eigen::MatrixXd& N = h.normals[0];
  const Eigen::MatrixXd& Q = h.orientations[0];
  const Eigen::MatrixXd& K = h.scale_gradient[0];
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(2 * n + 18 * static_cast<size_t>(h.faces.cols()));
  for (int i = 0; i < 2 * n; ++i) entries.emplace_back(i, i, 1.0);
  auto clamp_growth = [](double g) {
    if (!(g >= 0.3)) g = 0.3;
    return std::min(g, 3.0);
  };
  for (Eigen::Index f = 0; f < h.faces.cols(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const int v = h.faces(k, f), w = h.faces((k + 1) % 3, f);
      const Eigen::Vector3d e = V.col(w) - V.col(v);
      const Eigen::Vector3d q = Q.col(v);
      const Eigen::Vector3d t = Eigen::Vector3d(N.col(v)).cross(q);
      const auto [r0, r1] = match_orientation_index(Q.col(v), N.col(v), Q.col(w), N.col(w));
      const int a = 2 * v, c = 2 * v + 1;
      int b = 2 * w, d = 2 * w + 1;
      if ((r0 + r1) % 2 == 1) std::swap(b, d);
      const double I = clamp_growth(1.0 + K(0, v) * e.dot(t));
      const double J = clamp_growth(1.0 + K(1, v) * e.dot(q));
      entries.emplace_back(b, b, 1.0);
      entries.emplace_back(a, a, I * I);
      entries.emplace_back(d, d, 1.0);
      entries.emplace_back(c, c, J * J);
      entries.emplace_back(a, b, -I);
      entries.emplace_back(b, a, -I);
      entries.emplace_back(c, d, -J);
      entries.emplace_back(d, c, -J);
    }
  }
  Eigen::SparseMatrix<double> A(2 * n, 2 * n);
  A.setFromTriplets(entries.begin(), entries.end());
  Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> solver;
  solver.compute(A);
  Eigen::VectorXd x = start;
  if (solver.info() == Eigen::Success) {
    Eigen::VectorXd solved = solver.solve(start);
    // A failed or non-finite solve keeps the start values.
    if (solver.info() == Eigen::Success && solved.allFinite()) x = solved;
  }
  for (int i = 0; i < n; ++i) {
    S(0, i) = x[2 * i];
    S(1, i) = x[2 * i + 1];
  }
  restrict_scale_upward(h);
}

void Optimizer::optimize_position_field(Hierarchy& h, int with_scale) {
  check_levels(h, "optimize_position_field", true);
  const int L = h.levels();
  if (with_scale) {
    if (static_cast<int>(h.scale_field.size()) < L) bad_input("optimize_position_field", "the scale field is missing");
    for (int l = 0; l < L; ++l)
      if (h.scale_field[l].cols() != h.vertices[l].cols() || h.scale_field[l].rows() != 2)
        bad_input("optimize_position_field", "the scale field is missing");
  }
  const double s = h.scale;
  for (int l = L - 1; l >= 0; --l) {
    const AdjacentMatrix& adj = h.adjacency[l];
    const Eigen::MatrixXd& V = h.vertices[l];
    const Eigen::MatrixXd& N = h.normals[l];
    const Eigen::MatrixXd& Q = h.orientations[l];
    Eigen::MatrixXd& O = h.positions[l];
    const Eigen::VectorXd* cw = level_weights(h.position_constraint_weights, l);
    // The frames of a level are built once: only their field points change
    // during the sweeps, each written back by its own vertex.
    const int n_level = static_cast<int>(V.cols());
    std::vector<LatticeFrame> frames(n_level);
#pragma omp parallel for schedule(static) if (n_level > PARALLEL_MIN)
    for (int i = 0; i < n_level; ++i) {
      LatticeFrame& fr = frames[i];
      fr.sx = with_scale ? s * h.scale_field[l](0, i) : s;
      fr.sy = with_scale ? s * h.scale_field[l](1, i) : s;
      fr.inv_sx = 1.0 / fr.sx;
      fr.inv_sy = 1.0 / fr.sy;
      fr.v = V.col(i);
      fr.n = N.col(i);
      fr.q = Q.col(i);
      if (fr.q.squaredNorm() > 0) fr.q.normalize();
      fr.o = O.col(i);
    }
    sweep_phases(h.phases[l], [&](int i) {
      // The neighbours' frames are scattered over the level: their loads
      // are started together rather than one after each match.
      for (const NeighbourLink& link : adj[i]) {
        const char* p = reinterpret_cast<const char*>(&frames[link.id]);
        __builtin_prefetch(p);
        __builtin_prefetch(p + sizeof(LatticeFrame) - 1);
      }
      LatticeFrame self = frames[i];
      const Eigen::Vector3d v = self.v, n = self.n;
      Eigen::Vector3d o = self.o;
      double w_sum = 0.0;
      for (const NeighbourLink& link : adj[i]) {
        const double w = link.weight;
        if (w == 0) continue;
        self.o = o;
        const auto [a, b] = match_positions(self, frames[link.id]);
        o = w_sum * a + w * b;
        w_sum += w;
        if (w_sum > RCPOVERFLOW) o /= w_sum;
        o -= n * n.dot(o - v);
      }
      if (cw != nullptr) {
        const double c = static_cast<float>((*cw)[i]);
        if (c != 0) {
          const Eigen::Vector3d u = h.orientation_constraints[l].col(i);
          Eigen::Vector3d d = h.position_constraints[l].col(i) - o;
          d -= u * u.dot(d);
          o += c * d;
          o -= n * n.dot(o - v);
        }
      }
      if (w_sum > 0) {
        frames[i].o = round_position_to_lattice(o, self.q, n, v, self.sx, self.sy, self.inv_sx, self.inv_sy);
        O.col(i) = frames[i].o;
      }
    });
    if (l > 0) {
      const Eigen::MatrixXd& Vf = h.vertices[l - 1];
      const Eigen::MatrixXd& Nf = h.normals[l - 1];
      pass_down(h.to_fine[l - 1], O, h.positions[l - 1], [&](int e, const Eigen::Vector3d& p) {
        return Eigen::Vector3d(p - Nf.col(e) * Nf.col(e).dot(p - Vf.col(e)));
      });
    }
  }
}

}  // namespace qflow
