// Orientation, scale and position fields on the vertex-graph levels.
#include "field_math.h"
#include "optimizer.h"
#include "parallel.h"

#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qflow {

// Sweep layout of one level: the vertices phase after phase, so that a
// phase is one range of slots, each phase in spatial order (the order inside
// a phase does not change the result: its vertices are not linked), and the
// links with a weight as compressed rows renumbered to slots. The sweeps
// then read their own vertices in memory order and their neighbours from a
// few nearby windows instead of all over the level.
struct SweepLayout {
  std::vector<int> vertex;                // slot -> vertex
  std::vector<int> phase_begin;           // phase p: slots [phase_begin[p], phase_begin[p + 1])
  std::vector<int> link_begin;            // slot k: links [link_begin[k], link_begin[k + 1])
  std::vector<NeighbourLink> links;       // neighbour slot and weight
};

SweepLayoutCache::SweepLayoutCache() = default;
SweepLayoutCache::~SweepLayoutCache() = default;

namespace {

constexpr int SWEEPS = 6;
// Phase size below which a sweep stays on the calling thread. A phase is a
// synchronisation point; a small one costs more in waking and waiting for
// the team (much more on a loaded machine) than it gains.
constexpr int SWEEP_PARALLEL_MIN = 8192;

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

// Interleaves the low 10 bits of x, y, z.
uint32_t morton_code(uint32_t x, uint32_t y, uint32_t z) {
  auto spread = [](uint32_t v) {
    v &= 0x3ffu;
    v = (v | (v << 16)) & 0x030000ffu;
    v = (v | (v << 8)) & 0x0300f00fu;
    v = (v | (v << 4)) & 0x030c30c3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
  };
  return spread(x) | (spread(y) << 1) | (spread(z) << 2);
}

SweepLayout make_sweep_layout(const Hierarchy& h, int l, const char* operation) {
  const Eigen::MatrixXd& V = h.vertices[l];
  const AdjacentMatrix& adj = h.adjacency[l];
  const std::vector<std::vector<int>>& phases = h.phases[l];
  const int n = static_cast<int>(V.cols());
  SweepLayout layout;
  std::vector<int> slot_of(n, -1);
  layout.vertex.reserve(n);
  layout.phase_begin.reserve(phases.size() + 1);
  // Spatial keys on a 1024^3 grid over the level's bounding box.
  std::vector<uint32_t> key(n, 0);
  if (n > 0) {
    const Eigen::Vector3d low = V.rowwise().minCoeff(), high = V.rowwise().maxCoeff();
    const Eigen::Vector3d extent = (high - low).cwiseMax(1e-300);
    for (int i = 0; i < n; ++i) {
      uint32_t c[3];
      for (int d = 0; d < 3; ++d) {
        const double t = (V(d, i) - low[d]) / extent[d] * 1023.0;
        c[d] = t >= 0 && t <= 1023.0 ? static_cast<uint32_t>(t) : 0u;
      }
      key[i] = morton_code(c[0], c[1], c[2]);
    }
  }
  std::vector<uint64_t> sorted;  // key, then vertex
  for (const std::vector<int>& phase : phases) {
    layout.phase_begin.push_back(static_cast<int>(layout.vertex.size()));
    sorted.clear();
    for (int v : phase) {
      if (v < 0 || v >= n || slot_of[v] != -1)
        bad_input(operation, "level " + std::to_string(l) + " phases do not partition its vertices");
      slot_of[v] = 0;
      sorted.push_back(static_cast<uint64_t>(key[v]) << 32 | static_cast<uint32_t>(v));
    }
    std::sort(sorted.begin(), sorted.end());
    for (uint64_t entry : sorted) layout.vertex.push_back(static_cast<int>(entry & 0xffffffffu));
  }
  layout.phase_begin.push_back(static_cast<int>(layout.vertex.size()));
  if (static_cast<int>(layout.vertex.size()) != n)
    bad_input(operation, "level " + std::to_string(l) + " phases do not partition its vertices");
  for (int k = 0; k < n; ++k) slot_of[layout.vertex[k]] = k;
  layout.link_begin.resize(n + 1);
  size_t total = 0;
  for (int k = 0; k < n; ++k) {
    layout.link_begin[k] = static_cast<int>(total);
    for (const NeighbourLink& link : adj[layout.vertex[k]]) total += link.weight != 0;
  }
  layout.link_begin[n] = static_cast<int>(total);
  layout.links.reserve(total);
  for (int k = 0; k < n; ++k)
    for (const NeighbourLink& link : adj[layout.vertex[k]])
      if (link.weight != 0) layout.links.emplace_back(slot_of[link.id], link.weight);
  return layout;
}

// Level l's layout, from the cache when one is given and holds it.
const SweepLayout& level_layout(const Hierarchy& h, int l, const char* operation, SweepLayoutCache* cache,
                                SweepLayout& own) {
  if (!cache) return own = make_sweep_layout(h, l, operation);
  if (cache->levels.size() < static_cast<size_t>(l) + 1) cache->levels.resize(static_cast<size_t>(l) + 1);
  std::unique_ptr<SweepLayout>& kept = cache->levels[l];
  if (!kept || static_cast<Eigen::Index>(kept->vertex.size()) != h.vertices[l].cols())
    kept = std::make_unique<SweepLayout>(make_sweep_layout(h, l, operation));
  return *kept;
}

// SWEEPS Gauss-Seidel sweeps over one level, phase after phase. A vertex's
// update is a chain of dependent steps, one per neighbour link:
// `start(k, first, last)` gives the state of slot k (its links are [first,
// last)), `step(state, link)` folds in one neighbour and `finish(k, state)`
// writes the result. Two slots of a phase are updated side by side (the
// processor overlaps their chains; they are not linked, so neither reads
// what the other writes) with exactly the arithmetic of one. The slots of a
// large phase are shared by the team within one parallel region for the
// whole level, in chunks taken as threads come free (a thread the system
// holds back then delays the others little); small phases stay on one
// thread. The result does not depend on the thread count.
template <typename Start, typename Step, typename Finish>
void sweep_phases(const SweepLayout& layout, Start start, Step step, Finish finish) {
  const int phase_count = static_cast<int>(layout.phase_begin.size()) - 1;
  const NeighbourLink* const links = layout.links.data();
  auto pair = [&](int k) {
    const NeighbourLink* first0 = links + layout.link_begin[k];
    const NeighbourLink* last0 = links + layout.link_begin[k + 1];
    const NeighbourLink* first1 = last0;
    const NeighbourLink* last1 = links + layout.link_begin[k + 2];
    auto s0 = start(k, first0, last0);
    auto s1 = start(k + 1, first1, last1);
    const ptrdiff_t n0 = last0 - first0, n1 = last1 - first1;
    const ptrdiff_t common = std::min(n0, n1);
    for (ptrdiff_t i = 0; i < common; ++i) {
      step(s0, first0[i]);
      step(s1, first1[i]);
    }
    for (ptrdiff_t i = common; i < n0; ++i) step(s0, first0[i]);
    for (ptrdiff_t i = common; i < n1; ++i) step(s1, first1[i]);
    finish(k, s0);
    finish(k + 1, s1);
  };
  auto single = [&](int k) {
    const NeighbourLink* first = links + layout.link_begin[k];
    const NeighbourLink* last = links + layout.link_begin[k + 1];
    auto st = start(k, first, last);
    for (const NeighbourLink* link = first; link != last; ++link) step(st, *link);
    finish(k, st);
  };
  // Slots [begin, end) of one phase: pairs from begin, a last odd slot alone.
  auto run_serial = [&](int begin, int end) {
    int k = begin;
    for (; k + 1 < end; k += 2) pair(k);
    if (k < end) single(k);
  };
  int largest = 0;
  for (int p = 0; p < phase_count; ++p)
    largest = std::max(largest, layout.phase_begin[p + 1] - layout.phase_begin[p]);
  if (largest <= SWEEP_PARALLEL_MIN) {
    for (int sweep = 0; sweep < SWEEPS; ++sweep)
      for (int p = 0; p < phase_count; ++p) run_serial(layout.phase_begin[p], layout.phase_begin[p + 1]);
    return;
  }
#pragma omp parallel
  for (int sweep = 0; sweep < SWEEPS; ++sweep) {
    for (int p = 0; p < phase_count; ++p) {
      const int begin = layout.phase_begin[p], end = layout.phase_begin[p + 1];
      if (end - begin <= SWEEP_PARALLEL_MIN) {
#pragma omp single
        run_serial(begin, end);
        continue;
      }
      // Pairs of slots, a last odd slot alone: one barrier per phase.
      const int units = (end - begin + 1) / 2;
#pragma omp for schedule(dynamic, 128)
      for (int j = 0; j < units; ++j) {
        const int k = begin + 2 * j;
        if (k + 1 < end)
          pair(k);
        else
          single(k);
      }
    }
  }
}

// A lattice frame of the position sweeps (see LatticeFrame) with its
// second direction t = n x q kept.
struct SweepFrame {
  Eigen::Vector3d v, n, q, t, o;
  double sx, sy, inv_sx, inv_sy;
};

// match_positions(a, b) for frames with t kept and the middle point of
// their tangent planes given: the same arithmetic, the same result.
[[gnu::always_inline]] inline std::pair<Eigen::Vector3d, Eigen::Vector3d> match_frames(const SweepFrame& a,
                                                                                     const SweepFrame& b,
                                                                                     const Eigen::Vector3d& middle) {
  auto floor_of = [&](const SweepFrame& f) __attribute__((always_inline)) {
    const Eigen::Vector3d d = middle - f.o;
    const double u = std::floor(f.q.dot(d) * f.inv_sx);
    const double w = std::floor(f.t.dot(d) * f.inv_sy);
    // f.o + f.q * u * f.sx + f.t * w * f.sy, coordinate by coordinate.
    return Eigen::Vector3d((f.o.x() + f.q.x() * u * f.sx) + f.t.x() * w * f.sy,
                           (f.o.y() + f.q.y() * u * f.sx) + f.t.y() * w * f.sy,
                           (f.o.z() + f.q.z() * u * f.sx) + f.t.z() * w * f.sy);
  };
  const Eigen::Vector3d f_a = floor_of(a), f_b = floor_of(b);
  return nearest_lattice_corners(f_a, a.q, a.t, a.sx, a.sy, f_b, b.q, b.t, b.sx, b.sy);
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

void Optimizer::optimize_orientation_field(Hierarchy& h, SweepLayoutCache* layouts) {
  check_levels(h, "optimize_orientation_field", false);
  const int L = h.levels();
  for (int l = L - 1; l >= 0; --l) {
    const Eigen::MatrixXd& N = h.normals[l];
    Eigen::MatrixXd& Q = h.orientations[l];
    const Eigen::VectorXd* cw = level_weights(h.orientation_constraint_weights, l);
    SweepLayout own;
    const SweepLayout& layout = level_layout(h, l, "optimize_orientation_field", layouts, own);
    const int n_level = static_cast<int>(layout.vertex.size());
    // Each cross keeps its second arm n x q, made again when q changes.
    struct Cross {
      Eigen::Vector3d q, n, t;
    };
    std::vector<Cross> cross(n_level);
    for (int k = 0; k < n_level; ++k) {
      Cross& c = cross[k];
      c.q = Q.col(layout.vertex[k]);
      c.n = N.col(layout.vertex[k]);
      c.t = c.n.cross(c.q);
    }
    struct OrientationState {
      Eigen::Vector3d n, q;
      double w_sum;
    };
    sweep_phases(
        layout,
        [&](int k, const NeighbourLink* first, const NeighbourLink* last) {
          for (const NeighbourLink* link = first; link != last; ++link) __builtin_prefetch(&cross[link->id]);
          return OrientationState{cross[k].n, cross[k].q, 0.0};
        },
        [&](OrientationState& st, const NeighbourLink& link) __attribute__((always_inline)) {
          const double w = link.weight;
          const Cross& other = cross[link.id];
          const Eigen::Vector3d A[2] = {st.q, st.n.cross(st.q)};
          const Eigen::Vector3d B[2] = {other.q, other.t};
          const auto [a, b] = match_arms(A, B);
          st.q = st.w_sum * a + w * b;
          st.q -= st.n * st.n.dot(st.q);
          const double len = st.q.norm();
          st.w_sum += w;
          if (len > RCPOVERFLOW) st.q /= len;
        },
        [&](int k, OrientationState& st) {
          const Eigen::Vector3d n = st.n;
          Eigen::Vector3d q = st.q;
          if (cw != nullptr) {
            const int i = layout.vertex[k];
            const double c = static_cast<float>((*cw)[i]);
            if (c != 0) {
              const auto [a, b] = match_orientations(q, n, h.orientation_constraints[l].col(i), n);
              q = static_cast<double>(1.0f - static_cast<float>(c)) * a + c * b;
              q -= n * n.dot(q);
              const double len = static_cast<float>(q.norm());
              if (len > RCPOVERFLOW) q /= len;
            }
          }
          if (st.w_sum > 0) {
            cross[k].q = q;
            cross[k].t = n.cross(q);
          }
        });
    for (int k = 0; k < n_level; ++k) Q.col(layout.vertex[k]) = cross[k].q;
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

void Optimizer::optimize_position_field(Hierarchy& h, int with_scale, SweepLayoutCache* layouts) {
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
    const Eigen::MatrixXd& V = h.vertices[l];
    const Eigen::MatrixXd& N = h.normals[l];
    const Eigen::MatrixXd& Q = h.orientations[l];
    Eigen::MatrixXd& O = h.positions[l];
    const Eigen::VectorXd* cw = level_weights(h.position_constraint_weights, l);
    SweepLayout own;
    const SweepLayout& layout = level_layout(h, l, "optimize_position_field", layouts, own);
    // The frames of a level are built once, in slot order: only their field
    // points change during the sweeps, each written by its own vertex. Each
    // frame keeps its second direction n x q, and each link the middle
    // point of the two tangent planes (fixed during the sweeps): the
    // matches then compute neither again, with the same arithmetic.
    const int n_level = static_cast<int>(layout.vertex.size());
    std::vector<SweepFrame> frames(n_level);
#pragma omp parallel for schedule(static) if (n_level > PARALLEL_MIN)
    for (int k = 0; k < n_level; ++k) {
      const int i = layout.vertex[k];
      SweepFrame& fr = frames[k];
      fr.sx = with_scale ? s * h.scale_field[l](0, i) : s;
      fr.sy = with_scale ? s * h.scale_field[l](1, i) : s;
      fr.inv_sx = 1.0 / fr.sx;
      fr.inv_sy = 1.0 / fr.sy;
      fr.v = V.col(i);
      fr.n = N.col(i);
      fr.q = Q.col(i);
      if (fr.q.squaredNorm() > 0) fr.q.normalize();
      fr.t = fr.n.cross(fr.q);
      fr.o = O.col(i);
    }
    const NeighbourLink* const links = layout.links.data();
    std::vector<Eigen::Vector3d> middles(layout.links.size());
#pragma omp parallel for schedule(static) if (n_level > PARALLEL_MIN)
    for (int k = 0; k < n_level; ++k)
      for (int e = layout.link_begin[k]; e < layout.link_begin[k + 1]; ++e) {
        const SweepFrame& b = frames[links[e].id];
        middles[e] = tangent_planes_midpoint(frames[k].v, frames[k].n, b.v, b.n);
      }
    struct PositionState {
      SweepFrame self;
      Eigen::Vector3d o;
      double w_sum;
    };
    sweep_phases(
        layout,
        [&](int k, const NeighbourLink* first, const NeighbourLink* last) {
          for (const NeighbourLink* link = first; link != last; ++link) {
            const char* p = reinterpret_cast<const char*>(&frames[link->id]);
            __builtin_prefetch(p);
            __builtin_prefetch(p + sizeof(SweepFrame) - 1);
          }
          return PositionState{frames[k], frames[k].o, 0.0};
        },
        [&](PositionState& st, const NeighbourLink& link) __attribute__((always_inline)) {
          const double w = link.weight;
          st.self.o = st.o;
          const auto [a, b] = match_frames(st.self, frames[link.id], middles[&link - links]);
          st.o = st.w_sum * a + w * b;
          st.w_sum += w;
          if (st.w_sum > RCPOVERFLOW) st.o /= st.w_sum;
          st.o -= st.self.n * st.self.n.dot(st.o - st.self.v);
        },
        [&](int k, PositionState& st) {
          const Eigen::Vector3d v = st.self.v, n = st.self.n;
          Eigen::Vector3d o = st.o;
          if (cw != nullptr) {
            const int i = layout.vertex[k];
            const double c = static_cast<float>((*cw)[i]);
            if (c != 0) {
              const Eigen::Vector3d u = h.orientation_constraints[l].col(i);
              Eigen::Vector3d d = h.position_constraints[l].col(i) - o;
              d -= u * u.dot(d);
              o += c * d;
              o -= n * n.dot(o - v);
            }
          }
          const SweepFrame& self = st.self;
          if (st.w_sum > 0)
            frames[k].o = round_position_to_lattice(o, self.q, n, v, self.sx, self.sy, self.inv_sx, self.inv_sy);
        });
    for (int k = 0; k < n_level; ++k) O.col(layout.vertex[k]) = frames[k].o;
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
