// Final position fit of the quad vertices (see optimizer.h).
#include "optimizer.h"
#include "parallel.h"

#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qflow {

namespace {

[[noreturn]] void bad_input(const std::string& what) {
  throw std::invalid_argument("optimize_positions_quads: " + what);
}

// Solves A x = b by conjugate gradients from `start`, preconditioned by
// `precondition(r, z)` (z = M^-1 r, M symmetric positive definite). True
// when the residual falls below `tolerance` times |b| (relative, so the
// model's unit does not matter) within 40 steps.
template <typename Precondition>
bool preconditioned_cg(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Precondition precondition,
                       const Eigen::VectorXd& start, double tolerance, Eigen::VectorXd& x) {
  const double limit = tolerance * tolerance * b.squaredNorm();
  if (!start.allFinite() || !std::isfinite(limit)) return false;
  x = start;
  Eigen::VectorXd r = b - A * x;
  if (r.squaredNorm() <= limit) return true;
  Eigen::VectorXd z(b.size()), Ap(b.size());
  precondition(r, z);
  Eigen::VectorXd p = z;
  double rz = r.dot(z);
  for (int step = 0; step < 40; ++step) {
    Ap.noalias() = A * p;
    const double pAp = p.dot(Ap);
    if (!(pAp > 0) || !(rz > 0)) return false;
    const double alpha = rz / pAp;
    x += alpha * p;
    r -= alpha * Ap;
    if (r.squaredNorm() <= limit) return x.allFinite();
    precondition(r, z);
    const double rz_next = r.dot(z);
    p = z + (rz_next / rz) * p;
    rz = rz_next;
  }
  return false;
}

inline int end_vertex(const std::vector<Eigen::Vector4i>& quads, int e) { return quads[e / 4][(e + 1) % 4]; }

// The inputs of the quad position fit, as handed in.
struct QuadFitInput {
  const Eigen::MatrixXi& faces;
  const Eigen::MatrixXd &V, &N, &Q;
  const std::vector<std::vector<int>>& vertex_groups;
  std::vector<Eigen::Vector3d>& positions;
  const std::vector<Eigen::Vector4i>& quads;
  const std::vector<int>& vertex_half_edge;
  const std::vector<int>& opposite_half_edge;
  std::vector<Eigen::Vector3d>& targets;
  std::vector<int>& fixed_marks;
  const std::map<std::pair<int, int>, int>& half_edge_map;
  const std::vector<int>& constrained;
  const SharpConstraints& constraints;
};

void check_quad_fit_input(const QuadFitInput& in) {
  const int n = static_cast<int>(in.positions.size());
  const int H = 4 * static_cast<int>(in.quads.size());
  const Eigen::Index fine = in.V.cols();
  if (in.N.cols() != fine || in.Q.cols() != fine) bad_input("V, N and Q differ in size");
  if (static_cast<int>(in.vertex_groups.size()) != n || static_cast<int>(in.vertex_half_edge.size()) != n ||
      static_cast<int>(in.constrained.size()) != n)
    bad_input("per-vertex lists differ in size");
  if (static_cast<int>(in.opposite_half_edge.size()) != H || static_cast<int>(in.targets.size()) != H ||
      static_cast<int>(in.fixed_marks.size()) != H)
    bad_input("per-half-edge lists differ in size");
  for (const Eigen::Vector4i& q : in.quads)
    if (q.minCoeff() < 0 || q.maxCoeff() >= n) bad_input("a quad names a missing vertex");
  for (int i = 0; i < n; ++i) {
    if (in.vertex_half_edge[i] < -1 || in.vertex_half_edge[i] >= H) bad_input("a vertex half-edge is out of range");
    for (int v : in.vertex_groups[i])
      if (v < 0 || v >= fine) bad_input("a vertex group names a missing finest vertex");
  }
  for (int o : in.opposite_half_edge)
    if (o < -1 || o >= H) bad_input("an opposite half-edge is out of range");
  for (const auto& [key, e] : in.half_edge_map)
    if (key.first < 0 || key.first >= n || key.second < 0 || key.second >= n || e < 0 || e >= H)
      bad_input("the half-edge map names a missing vertex or half-edge");
  for (const auto& c : in.constraints)
    if (c.first < 0 || c.first >= n) bad_input("a constraint names a missing vertex");
  if (in.faces.size() > 0 && (in.faces.minCoeff() < 0 || in.faces.maxCoeff() >= fine))
    bad_input("a face names a missing finest vertex");
}

// The quad position fit: the rings and the matrix pattern made once, then
// ten rounds of anchors, targets, frames, normal equations and solve; the
// last round relaxes irregular and free vertices.
struct QuadPositionFit {
  const QuadFitInput& in;
  const int n, H;
  const Eigen::Index fine;

  std::vector<char> relax;
  std::vector<std::vector<int>> successors;
  std::vector<std::vector<int>> ring_vertices, ring_edges;
  std::vector<char> open_ring;
  std::vector<int> anchor;
  std::vector<int> candidates_start;
  std::vector<Eigen::Vector3d> P, Qf, Nf;
  std::vector<char> fixed_x, fixed_y;
  Eigen::VectorXd x;

  // The ring edges with a target, in the order the normal equations add
  // them up. The matrix's pattern is the same in every round: its rows
  // (columns in increasing order) are built once, with each edge's 16 cells
  // in them, and each round only refills the values.
  std::vector<std::pair<Eigen::Vector2i, int>> ring_targets;
  std::vector<int> row_begin, row_cols, cell_slot;
  std::vector<double> values;
  // The matrix after the fixed unknowns are taken out (symmetric, so its
  // rows are its columns).
  std::vector<int> outer, inner;
  std::vector<double> kept;
  // The last factorisation, with the frames it was made in: the
  // preconditioner of the later rounds.
  Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> solver;
  std::vector<Eigen::Vector3d> factored_q, factored_n;
  std::vector<Eigen::Matrix2d> turn_inverse;
  bool factor_ok = false;

  explicit QuadPositionFit(const QuadFitInput& input)
      : in(input),
        n(static_cast<int>(input.positions.size())),
        H(4 * static_cast<int>(input.quads.size())),
        fine(input.V.cols()) {}

  void walk_rings();
  void build_pattern();
  void move_anchors();
  void complete_targets();
  void set_frames();
  Eigen::VectorXd normal_equations();
  void take_out_fixed(Eigen::VectorXd& rhs);
  void solve(int round, const Eigen::VectorXd& rhs);
  void relax_vertices();

  void run() {
    walk_rings();
    build_pattern();
    for (int round = 0; round < 10; ++round) {
      move_anchors();
      complete_targets();
      set_frames();
      Eigen::VectorXd rhs = normal_equations();
      take_out_fixed(rhs);
      solve(round, rhs);
      if (round == 9) relax_vertices();
    }
  }
};

// Preparation: the vertices next to a free half-edge, the successors of the
// finest vertices, each vertex's ring of half-edges and the vertices the
// target completion starts from.
void QuadPositionFit::walk_rings() {
  relax.assign(n, 0);
  for (const auto& [key, e] : in.half_edge_map)
    if (in.fixed_marks[e] == 0) relax[key.first] = relax[key.second] = 1;
  successors.assign(fine, {});
  for (Eigen::Index f = 0; f < in.faces.cols(); ++f)
    for (int k = 0; k < 3; ++k) successors[in.faces(k, f)].push_back(in.faces((k + 1) % 3, f));
  ring_vertices.assign(n, {});
  ring_edges.assign(n, {});
  open_ring.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    const int c = in.vertex_half_edge[i];
    if (c == -1) continue;
    auto record = [&](int e) {
      ring_vertices[i].push_back(end_vertex(in.quads, e));
      ring_edges[i].push_back(e);
      if (static_cast<int>(ring_edges[i].size()) > H)
        throw std::runtime_error("optimize_positions_quads error : endless ring walk.\n");
    };
    int e = c;
    do {
      record(e);
      e = in.opposite_half_edge[4 * (e / 4) + (e + 3) % 4];
    } while (e != c && e != -1);
    open_ring[i] = e == -1;
    if (e == -1)
      for (int f = in.opposite_half_edge[c]; f != -1; f = in.opposite_half_edge[f]) {
        f = 4 * (f / 4) + (f + 1) % 4;
        record(f);
      }
  }
  anchor.assign(n, -1);
  for (const auto& [key, e] : in.half_edge_map)
    if (in.fixed_marks[e] == 0 && (candidates_start.empty() || candidates_start.back() != key.first))
      candidates_start.push_back(key.first);
  P.resize(n);
  Qf.resize(n);
  Nf.resize(n);
  fixed_x.resize(n);
  fixed_y.resize(n);
  x.resize(2 * n);
  turn_inverse.resize(n);
}

void QuadPositionFit::build_pattern() {
  for (int i = 0; i < n; ++i)
    for (size_t r = 0; r < ring_vertices[i].size(); ++r) {
      const int j = ring_vertices[i][r];
      auto it = in.half_edge_map.find({i, j});
      if (it != in.half_edge_map.end()) ring_targets.emplace_back(Eigen::Vector2i(i, j), it->second);
    }
  row_begin.assign(2 * static_cast<size_t>(n) + 1, 0);
  std::vector<std::vector<int>> columns(2 * static_cast<size_t>(n));
  for (const auto& [ij, e] : ring_targets) {
    const int idx[4] = {2 * ij[1], 2 * ij[1] + 1, 2 * ij[0], 2 * ij[0] + 1};
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) columns[idx[a]].push_back(idx[b]);
  }
  for (size_t u = 0; u < columns.size(); ++u) {
    std::sort(columns[u].begin(), columns[u].end());
    columns[u].erase(std::unique(columns[u].begin(), columns[u].end()), columns[u].end());
    row_begin[u + 1] = row_begin[u] + static_cast<int>(columns[u].size());
    row_cols.insert(row_cols.end(), columns[u].begin(), columns[u].end());
  }
  cell_slot.reserve(16 * ring_targets.size());
  for (const auto& [ij, e] : ring_targets) {
    const int idx[4] = {2 * ij[1], 2 * ij[1] + 1, 2 * ij[0], 2 * ij[0] + 1};
    for (int a = 0; a < 4; ++a) {
      const auto first = row_cols.begin() + row_begin[idx[a]], last = row_cols.begin() + row_begin[idx[a] + 1];
      for (int b = 0; b < 4; ++b)
        cell_slot.push_back(static_cast<int>(std::lower_bound(first, last, idx[b]) - row_cols.begin()));
    }
  }
  values.resize(row_cols.size());
}

// 1. Anchors: each vertex's nearest finest vertex of its group, then walked
// to nearer neighbours of similar normal, turning its ring's targets along.
void QuadPositionFit::move_anchors() {
  const double cos_limit = std::cos(0.17453292522222222);
  const Eigen::MatrixXd &V = in.V, &N = in.N;
  for (int i = 0; i < n; ++i) {
    Eigen::Vector3d& o = in.positions[i];
    if (anchor[i] == -1) {
      double best = 1e30;
      for (int v : in.vertex_groups[i]) {
        const double d = (V.col(v) - o).squaredNorm();
        if (d < best) {
          best = d;
          anchor[i] = v;
        }
      }
      if (anchor[i] != -1) {
        const int a = anchor[i];
        o -= Eigen::Vector3d(N.col(a)) * N.col(a).dot(o - V.col(a));
      }
      continue;
    }
    const Eigen::Vector3d n0 = N.col(anchor[i]);
    for (;;) {
      const int cur = anchor[i];
      double best = (V.col(cur) - o).squaredNorm();
      int next = -1;
      for (int t : successors[cur]) {
        if (n0.dot(N.col(t)) < cos_limit) continue;
        const double d = (V.col(t) - o).squaredNorm();
        if (d < best) {
          best = d;
          next = t;
        }
      }
      if (next == -1) break;
      const Eigen::Vector3d a = N.col(cur), b = N.col(next);
      Eigen::Vector3d axis = a.cross(b);
      const double len = axis.norm();
      if (len * len > 0.0) {
        axis /= len;
        const Eigen::Matrix3d R = Eigen::AngleAxisd(std::atan2(len, a.dot(b)), axis).toRotationMatrix();
        for (int e : ring_edges[i]) in.targets[e] = R * in.targets[e];
      }
      anchor[i] = next;
    }
  }
}

// 2. Complete the target edge vectors: the free half-edges between two
// fixed ones of a ring turn and scale evenly from one to the other.
void QuadPositionFit::complete_targets() {
  std::vector<Eigen::Vector3d>& targets = in.targets;
  std::vector<int>& fixed_marks = in.fixed_marks;
  std::vector<int> candidates = candidates_start;
  for (;;) {
    std::vector<int> left;
    bool processed_any = false;
    for (int v : candidates) {
      const std::vector<int>& ring = ring_edges[v];
      const int m = static_cast<int>(ring.size());
      std::vector<char> fixed(m);
      int fixed_count = 0;
      for (int j = 0; j < m; ++j) fixed_count += fixed[j] = fixed_marks[ring[j]] != 0;
      if (fixed_count < 2 || anchor[v] == -1) {
        left.push_back(v);
        continue;
      }
      processed_any = true;
      const Eigen::Vector3d nv = in.N.col(anchor[v]);
      for (int j = 0; j < m; ++j) {
        if (!fixed[j] || fixed[(j + 1) % m]) continue;
        int run = 0;
        while (!fixed[(j + 1 + run) % m]) ++run;
        const int after = (j + 1 + run) % m;
        Eigen::Vector3d w = targets[ring[j]], D = targets[ring[after]];
        const double Fl = w.norm(), Gl = D.norm();
        if (Fl > 0) w /= Fl;
        if (Gl > 0) D /= Gl;
        const Eigen::Vector3d c = w.cross(D);
        double angle = std::atan2(c.norm(), w.dot(D));
        if (c.dot(nv) < 0) angle = 6.283185308 - angle;
        Eigen::Vector3d u = nv.cross(w);
        if (u.squaredNorm() > 0) u.normalize();
        const double r = run + 1;
        for (int k = 1; k <= run; ++k) {
          const int e = ring[(j + k) % m];
          targets[e] = (w * std::cos(k * angle / r) + u * std::sin(k * angle / r)) * (Fl + k * (Gl - Fl) / r);
          fixed_marks[e] = 2;
          const int o = in.opposite_half_edge[e];
          if (o != -1) {
            targets[o] = -targets[e];
            fixed_marks[o] = 2;
          }
        }
      }
    }
    if (!processed_any) break;
    candidates.swap(left);
  }
}

// 3.-4. Frames and current unknowns.
void QuadPositionFit::set_frames() {
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
  for (int i = 0; i < n; ++i) {
    const int a = anchor[i];
    if (a == -1) {
      P[i] = in.positions[i];
      Qf[i] = Eigen::Vector3d::UnitX();
      Nf[i] = Eigen::Vector3d::UnitZ();
      fixed_x[i] = fixed_y[i] = 1;
    } else {
      P[i] = in.V.col(a);
      Qf[i] = in.Q.col(a);
      Nf[i] = in.N.col(a);
      fixed_x[i] = fixed_y[i] = 0;
      auto it = in.constraints.find(i);
      if (it != in.constraints.end()) {
        fixed_y[i] = 1;
        if (it->second.second.norm() < 0.5) {
          fixed_x[i] = 1;
        } else {
          Qf[i] = it->second.second;
          P[i] = it->second.first;
        }
      }
    }
    const Eigen::Vector3d t = Nf[i].cross(Qf[i]);
    x[2 * i] = Qf[i].dot(in.positions[i] - P[i]);
    x[2 * i + 1] = t.dot(in.positions[i] - P[i]);
  }
}

// 5. Normal equations of the ring edges: the values into the fixed pattern,
// the right-hand side returned.
Eigen::VectorXd QuadPositionFit::normal_equations() {
  std::fill(values.begin(), values.end(), 0.0);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(2 * n);
  for (size_t t = 0; t < ring_targets.size(); ++t) {
    const int i = ring_targets[t].first[0], j = ring_targets[t].first[1];
    const Eigen::Vector3d ti = Nf[i].cross(Qf[i]), tj = Nf[j].cross(Qf[j]);
    const Eigen::Vector3d v[4] = {Qf[j], tj, -Qf[i], -ti};
    const int idx[4] = {2 * j, 2 * j + 1, 2 * i, 2 * i + 1};
    const Eigen::Vector3d c = in.targets[ring_targets[t].second] - (P[j] - P[i]);
    const int* slot = cell_slot.data() + 16 * t;
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) values[slot[4 * a + b]] += v[a].dot(v[b]);
      rhs[idx[a]] += v[a].dot(c);
    }
  }
  return rhs;
}

// 6. Fixed unknowns: their columns move to the right-hand side, their rows
// become identity rows.
void QuadPositionFit::take_out_fixed(Eigen::VectorXd& rhs) {
  auto is_fixed = [&](int u) { return u % 2 == 0 ? fixed_x[u / 2] : fixed_y[u / 2]; };
  outer.assign(1, 0);
  inner.clear();
  kept.clear();
  for (int u = 0; u < 2 * n; ++u) {
    if (row_begin[u] == row_begin[u + 1] || is_fixed(u)) {
      inner.push_back(u);
      kept.push_back(1.0);
      rhs[u] = x[u];
    } else {
      for (int k = row_begin[u]; k < row_begin[u + 1]; ++k) {
        const int col = row_cols[k];
        if (is_fixed(col)) {
          rhs[u] -= values[k] * x[col];
        } else {
          inner.push_back(col);
          kept.push_back(values[k]);
        }
      }
    }
    outer.push_back(static_cast<int>(inner.size()));
  }
}

// 7. Solve; a failed or non-finite solve keeps the positions. A round
// factors the matrix; later rounds (a few anchors move, turning their
// frames a little or by quarter turns) solve by conjugate gradients from
// the current positions, with that factor, its frames turned into the
// current ones, as preconditioner, and factor again only when they do
// not converge.
void QuadPositionFit::solve(int round, const Eigen::VectorXd& rhs) {
  const Eigen::SparseMatrix<double> A = Eigen::Map<const Eigen::SparseMatrix<double>>(
      2 * n, 2 * n, static_cast<Eigen::Index>(inner.size()), outer.data(), inner.data(), kept.data());
  Eigen::VectorXd solution;
  bool solved = false;
  if (factor_ok) {
    // Vertex i's turn maps its current coordinates to those of the factored
    // frame; its inverse and transposed inverse carry vectors across.
    for (int i = 0; i < n; ++i) {
      const Eigen::Vector3d t = Nf[i].cross(Qf[i]), t0 = factored_n[i].cross(factored_q[i]);
      Eigen::Matrix2d m;
      m << factored_q[i].dot(Qf[i]), factored_q[i].dot(t), t0.dot(Qf[i]), t0.dot(t);
      const double det = m.determinant();
      turn_inverse[i] = std::abs(det) > 0.5 ? Eigen::Matrix2d(m.inverse()) : Eigen::Matrix2d::Identity();
    }
    auto precondition = [&](const Eigen::VectorXd& r, Eigen::VectorXd& z) {
      for (int i = 0; i < n; ++i) z.segment<2>(2 * i) = turn_inverse[i].transpose() * r.segment<2>(2 * i);
      z = solver.solve(z);
      for (int i = 0; i < n; ++i) z.segment<2>(2 * i) = turn_inverse[i] * Eigen::Vector2d(z.segment<2>(2 * i));
    };
    // Rounds before the last only choose the anchors of the next.
    solved = preconditioned_cg(A, rhs, precondition, x, round == 9 ? 1e-12 : 1e-8, solution);
  }
  if (!solved) {
    solver.compute(A);
    factor_ok = solver.info() == Eigen::Success;
    factored_q = Qf;
    factored_n = Nf;
    if (factor_ok) {
      solution = solver.solve(rhs);
      solved = solver.info() == Eigen::Success;
    }
  }
  if (solved && solution.allFinite())
    for (int i = 0; i < n; ++i)
      in.positions[i] = P[i] + solution[2 * i] * Qf[i] + solution[2 * i + 1] * Eigen::Vector3d(Nf[i].cross(Qf[i]));
}

// 8. Relax irregular and free vertices (the last round).
void QuadPositionFit::relax_vertices() {
  std::vector<Eigen::Vector3d>& positions = in.positions;
  for (int pass = 0; pass < 5; ++pass)
    for (int i = 0; i < n; ++i) {
      // A border vertex is left alone: the average of its half ring lies
      // inside, so relaxing it would pull the border in and fold corners.
      if (in.constrained[i] || (ring_edges[i].size() == 4 && !relax[i]) || ring_edges[i].empty() || open_ring[i])
        continue;
      const Eigen::Vector3d o = positions[i];
      Eigen::Vector3d average = Eigen::Vector3d::Zero(), J = Eigen::Vector3d::Zero();
      for (int e : ring_edges[i]) {
        const int q = e / 4, k = e % 4;
        const Eigen::Vector3d a = positions[in.quads[q][(k + 1) % 4]], b = positions[in.quads[q][(k + 3) % 4]];
        average += a;
        J += (a - o).cross(b - o);
      }
      average /= static_cast<double>(ring_edges[i].size());
      if (J.squaredNorm() > 0) J.normalize();
      Eigen::Vector3d d = average - o;
      d -= J * J.dot(d);
      positions[i] = o + d;
    }
}

}  // namespace

void Optimizer::optimize_positions_quads(const Eigen::MatrixXi& faces, const Eigen::MatrixXd& V,
                                         const Eigen::MatrixXd& N, const Eigen::MatrixXd& Q,
                                         const std::vector<std::vector<int>>& vertex_groups,
                                         std::vector<Eigen::Vector3d>& positions,
                                         const std::vector<Eigen::Vector4i>& quads,
                                         const std::vector<int>& vertex_half_edge,
                                         const std::vector<int>& opposite_half_edge,
                                         std::vector<Eigen::Vector3d>& targets, std::vector<int>& fixed_marks,
                                         const std::map<std::pair<int, int>, int>& half_edge_map,
                                         const std::vector<int>& constrained, const SharpConstraints& constraints) {
  const QuadFitInput in{faces,     V,       N,           Q,          vertex_groups, positions,  quads,
                        vertex_half_edge, opposite_half_edge, targets, fixed_marks, half_edge_map, constrained,
                        constraints};
  check_quad_fit_input(in);
  QuadPositionFit(in).run();
}

}  // namespace qflow
