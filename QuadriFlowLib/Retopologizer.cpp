// The QuadriFlow facade: input checks, the three phases and their
// checkpoints, and the mapping between input and normalised coordinates.
#include "Retopologizer.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "RemeshShared/border_topology.h"
#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/log_sink.h"
#include "RemeshShared/result_check.h"
#include "RemeshShared/float_place.h"
#include "RemeshShared/retry_budget.h"
#include "RemeshShared/retry_policy.h"
#include "RemeshShared/thin_parts.h"
#include "RemeshShared/turned_remedy.h"
#include "RemeshShared/untangle_driver.h"
#include "face_topology.h"
#include "mesh_pieces.h"
#include "optimizer.h"
#include "solver_state.h"
#include "subdivide_long_edges.h"

namespace QuadriFlow {

namespace {

using qflow::Topology;
using qflow::topology_of;


// The parts of the solver state that the quad extraction (and the position
// fit of its retries) only reads: the hierarchy's graphs and the coarse
// levels, the constraints, the input and its neighbour lists. An extraction
// try copies the rest of the state and borrows these instead of copying
// them. With `lattice`, also the position lattice of the coarse levels and
// the lattice offsets and corner turns of the finest, which only a try on a
// rescaled lattice recomputes. Swapping the coarse levels sizes `b`'s level
// lists like `a`'s.
void swap_read_only(qflow::SolverState& a, qflow::SolverState& b, bool lattice) {
  qflow::Hierarchy& x = a.hierarchy;
  qflow::Hierarchy& y = b.hierarchy;
  x.adjacency.swap(y.adjacency);
  x.phases.swap(y.phases);
  x.areas.swap(y.areas);
  x.to_coarse.swap(y.to_coarse);
  x.to_fine.swap(y.to_fine);
  x.scale_gradient.swap(y.scale_gradient);
  x.orientation_constraints.swap(y.orientation_constraints);
  x.position_constraints.swap(y.position_constraints);
  x.orientation_constraint_weights.swap(y.orientation_constraint_weights);
  x.position_constraint_weights.swap(y.position_constraint_weights);
  auto swap_coarse = [](auto& p, auto& q) {
    q.resize(p.size());
    for (size_t l = 1; l < p.size(); ++l) p[l].swap(q[l]);
  };
  swap_coarse(x.vertices, y.vertices);
  swap_coarse(x.normals, y.normals);
  swap_coarse(x.orientations, y.orientations);
  swap_coarse(x.scale_field, y.scale_field);
  if (lattice) {
    swap_coarse(x.positions, y.positions);
    a.corner_rotations.swap(b.corner_rotations);
    a.edge_lattice_offsets.swap(b.edge_lattice_offsets);
  }
  a.vertices.swap(b.vertices);
  a.faces.swap(b.faces);
  a.face_normals.swap(b.face_normals);
  a.vertex_neighbours.swap(b.vertex_neighbours);
  a.vertex_length_bound.swap(b.vertex_length_bound);
}

// A working copy of `state` that borrows its read-only parts (with
// `lattice`, see swap_read_only, for a try that keeps the optimised
// lattice); they go back to `state` when the copy ends, also on an
// exception.
class ExtractionCopy {
 public:
  ExtractionCopy(qflow::SolverState& state, bool lattice) : state_(state), lattice_(lattice) {
    swap_read_only(state_, held_, lattice_);
    try {
      copy_ = std::make_unique<qflow::SolverState>(state_);
    } catch (...) {
      swap_read_only(state_, held_, lattice_);
      throw;
    }
    swap_read_only(*copy_, held_, lattice_);
  }
  ~ExtractionCopy() {
    swap_read_only(*copy_, held_, lattice_);
    swap_read_only(state_, held_, lattice_);
  }
  ExtractionCopy(const ExtractionCopy&) = delete;
  ExtractionCopy& operator=(const ExtractionCopy&) = delete;
  qflow::SolverState& operator*() { return *copy_; }
  qflow::SolverState* operator->() { return copy_.get(); }

 private:
  qflow::SolverState& state_;
  const bool lattice_;
  qflow::SolverState held_;
  std::unique_ptr<qflow::SolverState> copy_;
};

}  // namespace

namespace {

using Point3 = Retopologizer::Point3;
using UpdateCallback = Retopologizer::UpdateCallback;

// Reports, then asks; true means go on.
bool checkpoint(UpdateCallback* cb, double fraction) {
  if (!cb) return true;
  cb->update_progress(fraction);
  return !cb->interrupt_requested();
}

// The progress of run `index` of `count` within a call whose own
// checkpoints span [low, high]: the runs share that span in turn, so the
// caller still sees one rising progress. Stops are passed on.
class RunCallback : public UpdateCallback {
 public:
  RunCallback(UpdateCallback* outer, double low, double high, size_t index, size_t count)
      : outer_(outer), low_(low), high_(high), index_(static_cast<double>(index)), count_(static_cast<double>(count)) {}
  void update_progress(double fraction) override {
    const double within = std::clamp(fraction, low_, high_) - low_;
    outer_->update_progress(low_ + ((high_ - low_) * index_ + within) / count_);
  }
  bool interrupt_requested() override { return outer_->interrupt_requested(); }
  // The callback a run reports to: the caller's own when there is one run.
  UpdateCallback* get() { return outer_ && count_ > 1 ? this : outer_; }

 private:
  UpdateCallback* outer_;
  double low_, high_, index_, count_;
};

// One run of the remesher: the whole input, or one of its separate pieces,
// each normalised, prepared, optimised and extracted on its own.
struct Run {
  int target_faces = 0;
  qflow::SolverState state;
  // Topology of the prepared mesh, which the quads must keep.
  Topology prepared_topology;
  remesh_tools::BorderTopology prepared_border;
  // The piece as given (the result check judges what is left out and the
  // border against it, not against the refined mesh).
  std::vector<remesh_tools::CrossVec> given_points;
  std::vector<std::array<int, 3>> given_triangles;
  // What the last extraction's retries did to the quad count (empty: none).
  std::string count_reason;

  Point3 to_input(const Eigen::Vector3d& p) const {
    Point3 out;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(state.unit_box_scale * p[k] + state.unit_box_center[k]);
    return out;
  }
  // The inverse of to_input (a float there comes back as itself).
  Eigen::Vector3d from_input(const remesh_tools::CrossVec& p) const {
    return (Eigen::Vector3d(p[0], p[1], p[2]) - state.unit_box_center) / state.unit_box_scale;
  }
};

// The separate pieces of a triangle mesh (a shared vertex joins two): each
// with its used vertices in their input order and its faces in theirs,
// numbered by their first face; `area` is each piece's surface area.
struct Pieces {
  std::vector<Eigen::MatrixXd> vertices;
  std::vector<Eigen::MatrixXi> faces;
  std::vector<double> area;
};

Pieces split_pieces(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  const size_t n = static_cast<size_t>(V.cols());
  const QuadriFlow::PieceLabels labels = QuadriFlow::label_pieces(n, F.data(), static_cast<size_t>(F.cols()));
  const size_t count = static_cast<size_t>(labels.count);
  const std::vector<int>& piece_of_face = labels.of_triangle;
  const std::vector<int>& piece_of_vertex = labels.of_vertex;
  // Each piece keeps the order of its vertices and faces in the input.
  std::vector<Eigen::Index> vertex_count(count, 0), face_count(count, 0);
  std::vector<int> local(n, -1);
  for (size_t v = 0; v < n; ++v)
    if (piece_of_vertex[v] >= 0) local[v] = static_cast<int>(vertex_count[static_cast<size_t>(piece_of_vertex[v])]++);
  for (int piece : piece_of_face) ++face_count[static_cast<size_t>(piece)];
  Pieces p;
  p.vertices.resize(count);
  p.faces.resize(count);
  p.area.assign(count, 0.0);
  for (size_t k = 0; k < count; ++k) {
    p.vertices[k].resize(3, vertex_count[k]);
    p.faces[k].resize(3, face_count[k]);
  }
  for (size_t v = 0; v < n; ++v)
    if (piece_of_vertex[v] >= 0) p.vertices[static_cast<size_t>(piece_of_vertex[v])].col(local[v]) = V.col(static_cast<Eigen::Index>(v));
  std::vector<Eigen::Index> next(count, 0);
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    const size_t k = static_cast<size_t>(piece_of_face[static_cast<size_t>(f)]);
    for (int c = 0; c < 3; ++c) p.faces[k](c, next[k]) = local[static_cast<size_t>(F(c, f))];
    ++next[k];
    const Eigen::Vector3d a = V.col(F(0, f)), u = V.col(F(1, f)) - a, w = V.col(F(2, f)) - a;
    p.area[k] += 0.5 * u.cross(w).norm();
  }
  return p;
}

// "piece 2 of 3 (1200 quads): ", the head of a run's errors.
std::string piece_name(size_t index, size_t count, int target) {
  return "piece " + std::to_string(index + 1) + " of " + std::to_string(count) + " (" + std::to_string(target) +
         " quads): ";
}

// Optimises the fields of one run. `constraints` (checked, on the run's own
// vertices) replace those of the run before when `replace`; the border
// alignment adds its own. False when the caller stops it.
bool optimize_run(Run& r, const std::vector<Retopologizer::VertexConstraint>& constraints, bool replace,
                  bool adaptive_requested, UpdateCallback* callback) {
  qflow::SolverState& s = r.state;
  qflow::Hierarchy& h = s.hierarchy;
  const Eigen::MatrixXd& V = h.vertices[0];
  // A repeated optimize starts from the caller's choice again.
  s.adaptive_scale = adaptive_requested ? 1 : 0;

  bool cleared = false;
  if (s.align_to_boundaries) {
    h.ResetConstraints();
    cleared = true;
    const Eigen::MatrixXi& F = h.faces;
    for (Eigen::Index e = 0; e < 3 * F.cols(); ++e) {
      if (h.opposite_edges[e] != -1) continue;
      const int a = F(e % 3, e / 3), b = F((e + 1) % 3, e / 3);
      Eigen::Vector3d dir = V.col(b) - V.col(a);
      if (!(dir.squaredNorm() > 0)) continue;
      dir.normalize();
      h.position_constraints[0].col(a) = V.col(a);
      h.position_constraints[0].col(b) = V.col(b);
      h.orientation_constraints[0].col(a) = dir;
      h.orientation_constraints[0].col(b) = dir;
      h.position_constraint_weights[0][a] = h.position_constraint_weights[0][b] = 1.0;
      h.orientation_constraint_weights[0][a] = h.orientation_constraint_weights[0][b] = 1.0;
    }
  }
  if (replace) {
    if (!cleared) h.ResetConstraints();
    cleared = true;
    for (const Retopologizer::VertexConstraint& c : constraints) {
      h.orientation_constraints[0].col(c.vertex) =
          Eigen::Vector3d(c.direction[0], c.direction[1], c.direction[2]);
      h.orientation_constraint_weights[0][c.vertex] = 1.0;
      if (c.has_position) {
        const Eigen::Vector3d p(c.position[0], c.position[1], c.position[2]);
        h.position_constraints[0].col(c.vertex) = s.ToUnitBox(p);
        h.position_constraint_weights[0][c.vertex] = 1.0;
      }
    }
  }
  if (cleared) h.PushConstraintsUpward();

  if (!checkpoint(callback, 0.3)) return false;
  // The orientation and position sweeps share the levels' sweep layouts.
  qflow::SweepLayoutCache layouts;
  qflow::Optimizer::optimize_orientation_field(h, &layouts);
  if (!checkpoint(callback, 0.4)) return false;
  s.FindOrientationSingularities();
  if (!checkpoint(callback, 0.5)) return false;
  if (s.adaptive_scale == 1) s.PrepareAdaptiveScale();
  if (!checkpoint(callback, 0.6)) return false;
  qflow::Optimizer::optimize_scale_field(h, s.vertex_length_bound, s.adaptive_scale);
  s.adaptive_scale = 1;
  if (!checkpoint(callback, 0.75)) return false;
  qflow::Optimizer::optimize_position_field(h, s.adaptive_scale, &layouts);
  if (!checkpoint(callback, 0.9)) return false;
  s.FindPositionSingularities();
  if (!checkpoint(callback, 1.0)) return false;
  return true;
}

}  // namespace

struct Retopologizer::Impl {
  // One run per separate piece of the input, in the order of their first
  // faces; the prepared vertices of run k follow those of the runs before
  // (first_vertex[k]).
  std::vector<std::unique_ptr<Run>> runs;
  std::vector<int> first_vertex;
  UpdateCallback* callback = nullptr;
  // Input waiting for the next preprocess.
  Eigen::MatrixXd input_vertices;
  Eigen::MatrixXi input_faces;
  bool prepared = false;
  bool optimized = false;
  // The time budget of the extraction's retries: the caller's, or one
  // from the preprocess on (the first extraction sets it).
  std::shared_ptr<remesh_tools::RetryBudget> budget, given_budget;
  // The caller's adaptive flag: optimize leaves the state's flag at 1.
  bool adaptive_requested = false;
  double sat_seconds = 60.0;
  int sat_runs = 30;

  // The remesher needs every edge in at most two faces, running opposite
  // ways: anything else is refused before any work.
  static void check_manifold_edges(const Eigen::MatrixXi& faces) {
    struct Use {
      long long key;
      int face;
      bool forward;
    };
    std::vector<Use> uses;
    uses.reserve(3 * static_cast<size_t>(faces.cols()));
    for (Eigen::Index f = 0; f < faces.cols(); ++f)
      for (int k = 0; k < 3; ++k) {
        const int a = faces(k, f), b = faces((k + 1) % 3, f);
        if (a == b) continue;
        const long long lo = std::min(a, b), hi = std::max(a, b);
        uses.push_back({(lo << 32) | hi, static_cast<int>(f), a < b});
      }
    std::sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) {
      return x.key != y.key ? x.key < y.key : x.face < y.face;
    });
    for (size_t i = 0; i < uses.size();) {
      size_t j = i;
      while (j < uses.size() && uses[j].key == uses[i].key) ++j;
      const std::string edge = "edge " + std::to_string(uses[i].key >> 32) + "-" +
                               std::to_string(uses[i].key & 0xffffffffLL);
      if (j - i > 2)
        throw std::runtime_error("QuadriFlow preprocess: the mesh is not manifold: " + edge + " is shared by " +
                                 std::to_string(j - i) + " faces (at most two are allowed).");
      if (j - i == 2 && uses[i].forward == uses[i + 1].forward)
        throw std::runtime_error("QuadriFlow preprocess: faces " + std::to_string(uses[i].face) + " and " +
                                 std::to_string(uses[i + 1].face) + " run the same way along " + edge +
                                 " (inconsistent orientation).");
      i = j;
    }
  }
};

Retopologizer::Retopologizer() : impl_(new Impl) {}
Retopologizer::~Retopologizer() { delete impl_; }

bool Retopologizer::set_num_vertices(int n) {
  if (n < 1) return false;
  // Unset vertices are NaN, so preprocess rejects them.
  impl_->input_vertices.setConstant(3, n, std::numeric_limits<double>::quiet_NaN());
  return true;
}

bool Retopologizer::set_vertex(int i, double x, double y, double z) {
  if (i < 0 || i >= impl_->input_vertices.cols()) return false;
  impl_->input_vertices.col(i) << x, y, z;
  return true;
}

bool Retopologizer::set_num_faces(int m) {
  if (m < 1) return false;
  // Unset faces are -1, so preprocess rejects them.
  impl_->input_faces.setConstant(3, m, -1);
  return true;
}

bool Retopologizer::set_face(int j, int a, int b, int c) {
  if (j < 0 || j >= impl_->input_faces.cols()) return false;
  impl_->input_faces.col(j) << a, b, c;
  return true;
}

bool Retopologizer::preprocess(int target_faces, bool sharp_edges, bool align_to_boundaries, bool adaptive,
                               bool min_cost_flow, bool sat_flip_removal, UpdateCallback* callback,
                               std::vector<Point3>& out_vertices, std::vector<int>& out_faces) {
  Impl& d = *impl_;
  d.budget = d.given_budget ? d.given_budget : std::make_shared<remesh_tools::RetryBudget>();
  const Eigen::Index n = d.input_vertices.cols();
  if (n == 0 || d.input_faces.cols() == 0)
    throw std::runtime_error("QuadriFlow preprocess: no input mesh (set the vertices and faces again).");
  for (Eigen::Index f = 0; f < d.input_faces.cols(); ++f)
    for (int k = 0; k < 3; ++k)
      if (d.input_faces(k, f) < 0 || d.input_faces(k, f) >= n)
        throw std::runtime_error("QuadriFlow preprocess: face " + std::to_string(f) +
                                 " names a vertex outside the mesh.");
  if (!d.input_vertices.allFinite())
    throw std::runtime_error("QuadriFlow preprocess: a vertex coordinate is not finite.");
  Impl::check_manifold_edges(d.input_faces);

  d.prepared = d.optimized = false;
  d.runs.clear();
  d.first_vertex.clear();
  d.callback = callback;
  d.adaptive_requested = adaptive;
  if (!checkpoint(callback, 0.0)) return false;

  // Separate pieces (a shell and its cavity) are remeshed one by one, each
  // with its share of the target by area, so that the fields of one do not
  // turn on the others. A single piece keeps the input as it is.
  Pieces pieces = split_pieces(d.input_vertices, d.input_faces);
  const size_t count = pieces.vertices.size();
  if (count == 1) {
    pieces.vertices[0].swap(d.input_vertices);
    pieces.faces[0].swap(d.input_faces);
  }
  d.input_vertices.resize(3, 0);
  d.input_faces.resize(3, 0);
  const double total_area = std::accumulate(pieces.area.begin(), pieces.area.end(), 0.0);
  for (size_t k = 0; k < count; ++k) {
    Run& r = *d.runs.emplace_back(std::make_unique<Run>());
    r.target_faces = count == 1 || target_faces <= 0
                         ? target_faces
                         : static_cast<int>(std::max(1.0, std::round(target_faces * pieces.area[k] / total_area)));
    r.state.detect_sharp_edges = sharp_edges;
    r.state.align_to_boundaries = align_to_boundaries;
    r.state.adaptive_scale = adaptive;
    r.state.use_min_cost_flow = min_cost_flow;
    r.state.use_sat_flip_removal = sat_flip_removal;
  }
  for (size_t k = 0; k < count; ++k) {
    Run& r = *d.runs[k];
    RunCallback run_callback(callback, 0.0, 0.2, k, count);
    UpdateCallback* cb = run_callback.get();
    try {
      if (k > 0 && !checkpoint(cb, 0.0)) return false;
      const Eigen::MatrixXd& V = pieces.vertices[k];
      const Eigen::MatrixXi& F = pieces.faces[k];
      r.given_points.resize(static_cast<size_t>(V.cols()));
      for (Eigen::Index i = 0; i < V.cols(); ++i) r.given_points[static_cast<size_t>(i)] = {V(0, i), V(1, i), V(2, i)};
      r.given_triangles.resize(static_cast<size_t>(F.cols()));
      for (Eigen::Index t = 0; t < F.cols(); ++t) r.given_triangles[static_cast<size_t>(t)] = {F(0, t), F(1, t), F(2, t)};
      if (r.target_faces > 0) {
        const Eigen::Vector3d lo = V.rowwise().minCoeff(), hi = V.rowwise().maxCoeff();
        const std::string problem = remesh_tools::float_place_problem(
            {lo.x(), lo.y(), lo.z()}, {hi.x(), hi.y(), hi.z()}, std::sqrt(pieces.area[k] / r.target_faces),
            pieces.area[k]);
        if (!problem.empty()) throw std::runtime_error("QuadriFlow preprocess: " + problem + ".");
      }
      r.state.vertices.swap(pieces.vertices[k]);
      r.state.faces.swap(pieces.faces[k]);
      r.state.FitUnitBox();
      if (!checkpoint(cb, 0.1)) return false;
      // The refinement can be long: it asks the caller now and then as well,
      // and fails once it has spent the budget before the first run.
      const remesh_tools::RetryBudget* budget = d.budget.get();
      r.state.stop_requested = [callback, budget] {
        return (callback && callback->interrupt_requested()) || budget->preparation_spent();
      };
      try {
        r.state.PrepareMesh(r.target_faces);
      } catch (const qflow::Interrupted&) {
        r.state.stop_requested = nullptr;
        if (budget->preparation_spent()) throw std::runtime_error(budget->preparation_failure("QuadriFlow preprocess"));
        return false;
      }
      r.state.stop_requested = nullptr;
    } catch (const std::runtime_error& e) {
      if (count == 1) throw;
      throw std::runtime_error(piece_name(k, count, r.target_faces) + e.what());
    }
    if (!checkpoint(cb, 0.2)) return false;
    const Eigen::MatrixXi& F = r.state.hierarchy.faces;
    r.prepared_topology = topology_of(static_cast<size_t>(F.cols()), 3, [&](size_t f, int c) {
      return F(c, static_cast<Eigen::Index>(f));
    });
    r.prepared_border = remesh_tools::border_topology(
        static_cast<size_t>(F.cols()), [](size_t) { return 3; },
        [&](size_t f, int c) { return F(c, static_cast<Eigen::Index>(f)); });
  }

  out_vertices.clear();
  out_faces.clear();
  for (const auto& run : d.runs) {
    const Eigen::MatrixXd& V = run->state.hierarchy.vertices[0];
    const Eigen::MatrixXi& F = run->state.hierarchy.faces;
    const int first = static_cast<int>(out_vertices.size());
    d.first_vertex.push_back(first);
    for (Eigen::Index i = 0; i < V.cols(); ++i) out_vertices.push_back(run->to_input(V.col(i)));
    for (Eigen::Index f = 0; f < F.cols(); ++f)
      for (int k = 0; k < 3; ++k) out_faces.push_back(first + F(k, f));
  }
  d.first_vertex.push_back(static_cast<int>(out_vertices.size()));
  d.prepared = true;
  return true;
}

bool Retopologizer::optimize(const std::vector<VertexConstraint>& constraints) {
  Impl& d = *impl_;
  if (!d.prepared) return false;
  const int n = d.first_vertex.back();
  for (const VertexConstraint& c : constraints) {
    if (c.vertex < 0 || c.vertex >= n)
      throw std::invalid_argument("QuadriFlow optimize: constraint vertex " + std::to_string(c.vertex) +
                                  " is outside the preprocessed mesh.");
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(c.direction[k]) || (c.has_position && !std::isfinite(c.position[k])))
        throw std::invalid_argument("QuadriFlow optimize: constraint on vertex " + std::to_string(c.vertex) +
                                    " holds a non-finite value.");
  }
  d.optimized = false;
  const size_t count = d.runs.size();
  // Each run takes the constraints on its own vertices; given constraints
  // replace those of the optimize before in every run.
  std::vector<std::vector<VertexConstraint>> own(count);
  for (const VertexConstraint& c : constraints) {
    const size_t k = static_cast<size_t>(
        std::upper_bound(d.first_vertex.begin(), d.first_vertex.end(), c.vertex) - d.first_vertex.begin() - 1);
    own[k].push_back(c);
    own[k].back().vertex -= d.first_vertex[k];
  }
  for (size_t k = 0; k < count; ++k) {
    RunCallback run_callback(d.callback, 0.3, 1.0, k, count);
    if (!optimize_run(*d.runs[k], own[k], !constraints.empty(), d.adaptive_requested, run_callback.get()))
      return false;
  }
  d.optimized = true;
  return true;
}

namespace {

// How far the farthest corner of `triangles` lies beyond kLostReach mean
// face edges from the faces, in mean face edges (zero nearer; kTipMeasured
// when it lies farther than kLostReach + kTipMeasured): a thin tip the quads
// stop short of, on an input of few long triangles, leaves out no triangle
// whole (each keeps corners at the tip's root), so widest_lost_part does
// not see it. Cost: one small grid search per corner, wider ones per corner
// farther than a mean edge.
constexpr double kTipMeasured = 2 * remesh_tools::kLostWidth;

double tip_beyond_reach(const std::vector<remesh_tools::CrossVec>& pos,
                        const std::vector<remesh_tools::CrossFace>& faces,
                        const std::vector<remesh_tools::CrossVec>& points,
                        const std::vector<std::array<int, 3>>& triangles) {
  const double edge = remesh_tools::mean_face_edge(pos, faces);
  if (!(edge > 0) || !std::isfinite(edge)) return 0;
  std::vector<std::array<int, 3>> halves;
  halves.reserve(2 * faces.size());
  for (const remesh_tools::CrossFace& q : faces) {
    halves.push_back({q[0], q[1], q[2]});
    if (q[3] != q[2]) halves.push_back({q[0], q[2], q[3]});
  }
  std::vector<char> corner(points.size(), 0);
  for (const std::array<int, 3>& t : triangles)
    for (int v : t)
      if (v >= 0 && static_cast<size_t>(v) < points.size()) corner[static_cast<size_t>(v)] = 1;
  const double reach = remesh_tools::kLostReach * edge, most = (remesh_tools::kLostReach + kTipMeasured) * edge;
  remesh_tools::crossing_detail::SurfaceTriangles cover(pos, halves, edge);
  double farthest = 0;
  remesh_tools::CrossVec on;
  for (size_t v = 0; v < points.size(); ++v) {
    // Most corners lie within one edge: that search is the cheapest.
    if (!corner[v] || cover.closest(points[v], edge, on) <= edge * edge ||
        cover.closest(points[v], reach, on) <= reach * reach)
      continue;
    const double d2 = cover.closest(points[v], most, on);
    if (!(d2 <= most * most)) return kTipMeasured;
    farthest = std::max(farthest, std::sqrt(d2));
  }
  return farthest > reach ? std::min(kTipMeasured, farthest / edge - remesh_tools::kLostReach) : 0;
}

// The prepared (finest) surface as the crossing helpers take it.
struct CrossSurface {
  std::vector<remesh_tools::CrossVec> points;
  std::vector<std::array<int, 3>> triangles;
};

CrossSurface cross_surface(const qflow::SolverState& state) {
  const Eigen::MatrixXd& V = state.hierarchy.vertices[0];
  const Eigen::MatrixXi& F = state.hierarchy.faces;
  CrossSurface s;
  s.points.resize(static_cast<size_t>(V.cols()));
  for (size_t i = 0; i < s.points.size(); ++i) {
    const auto c = V.col(static_cast<Eigen::Index>(i));
    s.points[i] = {c[0], c[1], c[2]};
  }
  s.triangles.resize(static_cast<size_t>(F.cols()));
  for (size_t t = 0; t < s.triangles.size(); ++t) {
    const auto c = F.col(static_cast<Eigen::Index>(t));
    s.triangles[t] = {c[0], c[1], c[2]};
  }
  return s;
}

// The crossings of the surface itself, found where pairs come near them.
struct SurfaceCrossings {
  bool found = false;
  std::vector<std::array<int, 3>> triangles;  // those that cross
  remesh_tools::InputCrossingsOnDemand crossings;
};

// Whether a triangle is far thinner than long (height under 1e-3 of its
// longest side): the in-plane test of two such triangles that share a
// corner cuts each back by more than it is high, and finds crossings that
// are not there (the rim of a foil).
bool sliver(const CrossSurface& s, const std::array<int, 3>& t) {
  Eigen::Vector3d p[3];
  for (int k = 0; k < 3; ++k) p[k] = Eigen::Vector3d(s.points[t[k]][0], s.points[t[k]][1], s.points[t[k]][2]);
  const double longest = std::max({(p[1] - p[0]).norm(), (p[2] - p[1]).norm(), (p[0] - p[2]).norm()});
  const double twice_area = (p[1] - p[0]).cross(p[2] - p[0]).norm();
  return !(twice_area > 1e-3 * longest * longest);
}

// The triangles of the surface that cross another (or fold onto one they
// share a corner with, unless one of the two is a sliver). Leaving out a
// doubtful pair can only make more quad crossings count as the quads' own.
std::vector<std::array<int, 3>> crossing_input_triangles(const CrossSurface& s) {
  std::vector<remesh_tools::CrossFace> faces(s.triangles.size());
  for (size_t t = 0; t < faces.size(); ++t) faces[t] = {s.triangles[t][0], s.triangles[t][1], s.triangles[t][2], s.triangles[t][2]};
  std::vector<char> taken(faces.size(), 0);
  for (const std::pair<int, int>& pr : remesh_tools::find_crossing_faces(s.points, faces, true))
    if (remesh_tools::share_no_corner(faces, pr) || pr.first == pr.second ||
        (!sliver(s, s.triangles[static_cast<size_t>(pr.first)]) && !sliver(s, s.triangles[static_cast<size_t>(pr.second)])))
      taken[static_cast<size_t>(pr.first)] = taken[static_cast<size_t>(pr.second)] = 1;
  std::vector<std::array<int, 3>> out;
  for (size_t t = 0; t < faces.size(); ++t)
    if (taken[t]) out.push_back(s.triangles[t]);
  return out;
}

// What untangle leaves: every pair still crossing, and those of them that
// the input's own crossings do not explain.
struct Untangled {
  std::vector<std::pair<int, int>> left;
  std::vector<std::pair<int, int>> own;
  bool unfolded = false;  // patches had to be laid out again
};

// Quads folded over each other in a patch (a flip of the lattice): the patch
// around the faces of each pair of `seeds`, grown by 1 to 6 rings of
// neighbours until the pair no longer crosses, is laid out again with its
// rim and the border of the quads held: each inner vertex goes to the mean
// of its edge neighbours, projected onto the surface, over up to 64 sweeps
// (a grid patch on a flat surface unfolds so). A layout is kept when fewer
// pairs cross than before. `pairs` holds every crossing pair (sorted) and
// stays so. The connectivity never changes; moved vertices lie on the
// surface. Cost O(n) per patch tried. Deterministic.
void unfold_patches(std::vector<remesh_tools::CrossVec>& pos, const std::vector<remesh_tools::CrossFace>& faces,
                    const CrossSurface& surface, const std::vector<std::pair<int, int>>& seeds,
                    std::vector<std::pair<int, int>>& pairs) {
  using namespace remesh_tools::crossing_detail;
  if (seeds.empty()) return;
  const size_t nv = pos.size();
  std::vector<std::vector<int>> vertex_faces, neighbours;
  vertex_rings(nv, faces, vertex_faces, neighbours);
  // Vertices on the border of the quads (an edge in one face) stay.
  std::vector<char> held(nv, 0);
  for (size_t v = 0; v < nv; ++v)
    for (int w : neighbours[v]) {
      int shared = 0;
      for (int f : vertex_faces[v]) {
        int c[4];
        const int n = face_corners(faces[static_cast<size_t>(f)], c);
        shared += std::find(c, c + n, w) != c + n;
      }
      if (shared < 2) held[v] = 1;
    }
  const double edge = remesh_tools::mean_face_edge(pos, faces);
  // The mean of a vertex's neighbours lies close to the surface: it is
  // looked for within a quarter edge first.
  const double near = 0.25 * edge;
  SurfaceTriangles projection(surface.points, surface.triangles, near);
  auto project = [&](const remesh_tools::CrossVec& p, remesh_tools::CrossVec& out) {
    return projection.closest(p, near, out) <= near * near || projection.closest(p, edge, out) <= edge * edge;
  };
  // A bound on the vertex moves, so that a badly tangled mesh costs at most
  // a few sweeps over all of it.
  const size_t budget = 64 * nv + 100000;
  size_t work = 0;
  for (const auto& seed : seeds) {
    if (work > budget) break;
    // A pair already parted by an earlier patch is skipped.
    if (!std::binary_search(pairs.begin(), pairs.end(), seed)) continue;
    std::vector<size_t> patch;
    for (int f : {seed.first, seed.second}) {
      int c[4];
      const int n = face_corners(faces[static_cast<size_t>(f)], c);
      for (int k = 0; k < n; ++k) patch.push_back(static_cast<size_t>(c[k]));
    }
    size_t tried = 0;
    for (int rings = 1; rings <= 6 && work <= budget; ++rings) {
      const size_t first = patch.size();
      for (size_t i = 0; i < first; ++i)
        for (int w : neighbours[patch[i]]) patch.push_back(static_cast<size_t>(w));
      std::sort(patch.begin(), patch.end());
      patch.erase(std::unique(patch.begin(), patch.end()), patch.end());
      std::vector<size_t> inner;
      for (size_t v : patch)
        if (!held[v]) inner.push_back(v);
      if (inner.empty()) continue;
      if (inner.size() == tried) break;  // the patch covers its whole piece
      tried = inner.size();
      std::vector<remesh_tools::CrossVec> old(inner.size());
      for (size_t i = 0; i < inner.size(); ++i) old[i] = pos[inner[i]];
      for (int sweep = 0; sweep < 64; ++sweep) {
        double moved = 0;
        for (size_t v : inner) {
          remesh_tools::CrossVec mean{0, 0, 0};
          for (int w : neighbours[v]) mean = add(mean, pos[static_cast<size_t>(w)]);
          mean = mul(mean, 1.0 / static_cast<double>(neighbours[v].size()));
          remesh_tools::CrossVec on;
          ++work;
          if (!project(mean, on)) continue;
          moved = std::max(moved, norm(sub(on, pos[v])));
          pos[v] = on;
        }
        if (moved < 1e-2 * edge) break;
      }
      std::vector<char> changed(faces.size(), 0);
      for (size_t v : inner)
        for (int f : vertex_faces[v]) changed[static_cast<size_t>(f)] = 1;
      std::vector<std::pair<int, int>> next = pairs;
      remesh_tools::retest_crossing_faces(pos, faces, true, changed, next);
      if (next.size() < pairs.size()) {
        pairs = std::move(next);
        if (!std::binary_search(pairs.begin(), pairs.end(), seed)) break;
        continue;
      }
      for (size_t i = 0; i < inner.size(); ++i) pos[inner[i]] = old[i];
    }
  }
}

// Vertices of valence two go (merge_valence_two_vertices), then quads that
// cross each other are moved apart on the surface (untangle_faces, then the
// shared remedies, remesh_tools::Untangler::remedies, for the pairs that are
// not within one mean edge of where the input crosses itself: those cross
// there however the quads lie; every valence-two tip may open). Where faces that share no corner still cross after that, the
// remedies run again from the untangled quads with their folded patches
// laid out first (unfold_patches); with `unfold_first` (open inputs) the
// layout is tried first, and the remedies alone where it leaves pairs.
// Where only quads that share a corner still fold, their corners are
// relocated once more with a wider reach (Untangler::widen).
template <class Quads>
Untangled untangle(const CrossSurface& surface, Quads& work, SurfaceCrossings& input, bool unfold_first) {
  std::vector<remesh_tools::CrossVec> pos(work.positions.size());
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = {work.positions[i][0], work.positions[i][1], work.positions[i][2]};
  std::vector<remesh_tools::CrossFace> faces(work.quads.size());
  for (size_t q = 0; q < faces.size(); ++q) faces[q] = {work.quads[q][0], work.quads[q][1], work.quads[q][2], work.quads[q][3]};
  remesh_tools::merge_valence_two_vertices(pos, faces);
  Untangled u;
  // The surface's searches serve every remedy below.
  remesh_tools::crossing_detail::SurfaceSearch search(surface.points, surface.triangles);
  remesh_tools::untangle_faces(pos, faces, surface.points, surface.triangles, true, &u.left, &search);
  if (!u.left.empty() && !input.found) {
    input.triangles = crossing_input_triangles(surface);
    if (!input.triangles.empty())
      input.crossings = remesh_tools::InputCrossingsOnDemand(surface.points, input.triangles);
    input.found = true;
  }
  remesh_tools::UntangleSetup setup;
  setup.points = &surface.points;
  setup.triangles = &surface.triangles;
  setup.own_of = [&input](const std::vector<remesh_tools::CrossVec>& p, const std::vector<remesh_tools::CrossFace>& f,
                          const remesh_tools::CrossPairs& found) {
    return remesh_tools::own_crossing_pairs(p, f, found, input.crossings, remesh_tools::mean_face_edge(p, f));
  };
  // Every valence-two tip opens (nothing here is held on a curve).
  setup.tips_at_pairs = false;
  remesh_tools::Untangler run(setup, pos, faces, &search);
  run.pairs = std::move(u.left);
  if (!run.pairs.empty()) run.update_own();
  if (run.apart()) {
    // Faces that cross apart mostly lie in a folded patch: where the
    // remedies alone leave such faces, they start again from a layout of
    // those patches. On an open input the layout comes first (the folds lie
    // in its flat sheets), and the remedies alone only where it leaves
    // pairs.
    const std::vector<remesh_tools::CrossVec> pos_was = pos;
    const std::vector<remesh_tools::CrossFace> faces_was = faces;
    const remesh_tools::CrossPairs pairs_was = run.pairs, own_was = run.own;
    auto restore = [&] {
      pos = pos_was;
      faces = faces_was;
      run.pairs = pairs_was;
      run.own = own_was;
    };
    auto unfold_then_remedies = [&] {
      unfold_patches(pos, faces, surface, run.own, run.pairs);
      run.update_own();
      run.remedies();
      u.unfolded = true;
    };
    if (unfold_first) {
      unfold_then_remedies();
      if (!run.own.empty()) {
        std::vector<remesh_tools::CrossVec> pos_laid = pos;
        std::vector<remesh_tools::CrossFace> faces_laid = faces;
        remesh_tools::CrossPairs pairs_laid = run.pairs, own_laid = run.own;
        restore();
        run.remedies();
        if (run.apart()) {
          pos.swap(pos_laid);
          faces.swap(faces_laid);
          run.pairs.swap(pairs_laid);
          run.own.swap(own_laid);
        } else {
          u.unfolded = false;
        }
      }
    } else {
      run.remedies();
      if (run.apart()) {
        restore();
        unfold_then_remedies();
      }
    }
  } else {
    run.remedies();
  }
  // Quads still folded onto a neighbour they share a corner with.
  run.widen();
  u.left = std::move(run.pairs);
  u.own = std::move(run.own);
  work.positions.resize(pos.size());
  for (size_t i = 0; i < pos.size(); ++i) work.positions[i] = Eigen::Vector3d(pos[i][0], pos[i][1], pos[i][2]);
  work.quads.resize(faces.size());
  for (size_t q = 0; q < faces.size(); ++q) work.quads[q] = Eigen::Vector4i(faces[q][0], faces[q][1], faces[q][2], faces[q][3]);
  return u;
}

// The finest lattice the tries for a part of the surface left out go to
// (see remesh_tools::kKeepWidth), relative to the optimised one.
constexpr double kFinestLattice = 0.72;

// Where only a finer lattice kept the topology (kQfCountFar): that lattice
// only where the input is thinner than kThinReach optimised lattice edges
// (or at holes narrower than two edges), rising from there by at most
// kThinSlope per edge to edges at most kThinLongest times the optimised
// ones elsewhere (half as fast for kThinLatticeWide); a run is made only
// for fewer than kThinWorth times the kept lattice's quads.
constexpr double kThinReach = 1.5;
constexpr double kThinSlope = 1.0;
constexpr double kThinLongest = 1.4;
constexpr double kThinWorth = 0.8;

// The thin parts of the finest level of `h` (see kThinReach).
std::unique_ptr<remesh_tools::ThinParts> thin_parts(const qflow::Hierarchy& h) {
  const Eigen::MatrixXf V = h.vertices[0].cast<float>();
  const Eigen::MatrixXi& F = h.faces;
  return std::make_unique<remesh_tools::ThinParts>(
      V.data(), static_cast<size_t>(V.cols()),
      remesh_tools::thin_triangles(F.data(), static_cast<size_t>(F.cols()), static_cast<size_t>(V.cols())),
      kThinReach * h.scale, 1e-4 * h.scale);
}

// Per vertex of the finest level of `h`, the factors of its lattice edge
// for try `t` of kQfCountFar after the lattice `kept` (times the optimised
// one) kept the topology: `kept` where the input is thin (`parts`),
// elsewhere `length` (which gives `t.value` times the optimised lattice's
// quads, by bisection within kThinLongest; 0: 1). `count` gets the quads
// against the optimised lattice's. The factors are against `length`.
std::vector<float> thin_lattice(const qflow::Hierarchy& h, const remesh_tools::ThinParts& parts,
                                const remesh_tools::RetryTry& t, double kept, double& length, double& count) {
  const double slope = t.change == remesh_tools::TryChange::kThinLatticeWide ? 0.5 * kThinSlope : kThinSlope;
  auto at = [&](double l) {
    double growth = 1;
    std::vector<float> f = parts.refined({}, l * h.scale, kept / l, slope, growth);
    count = growth / (l * l);
    return f;
  };
  return remesh_tools::factors_for_count(at, count, t.value, 1.0, kThinLongest, length);
}

// Whether the check `now` finds fewer faults than `before` and none new.
bool fewer_faults(const remesh_tools::ResultFaults& now, const remesh_tools::ResultFaults& before) {
  return now.crossing.size() <= before.crossing.size() && now.turned.count <= before.turned.count &&
         now.pleats.count <= before.pleats.count && now.collapsed <= before.collapsed &&
         now.border.far <= before.border.far && now.lost_width <= std::max(before.lost_width, 0.0) &&
         now.crossing.size() + now.turned.count + now.pleats.count + now.collapsed <
             before.crossing.size() + before.turned.count + before.pleats.count + before.collapsed;
}

// The shared local remedies for what the check of the quads as handed out
// finds (`pos`/`faces` in the input's frame, rounded to float; `check` the
// check on such quads, `faults` what it found): crossings the untangling in
// the normalised frame did not see are moved apart on the input, then
// faces turned against it get their corners moved or, where no move undoes
// the fold, two opposite corners merged (the faces stay quads). Each step
// is kept only where the check then finds fewer faults and nothing new;
// `pos`, `faces` and `faults` get what is kept. Whether any step was kept.
// Deterministic.
template <class Check>
bool remedy_handed_out(std::vector<remesh_tools::CrossVec>& pos, std::vector<remesh_tools::CrossFace>& faces,
                       const std::vector<remesh_tools::CrossVec>& points,
                       const std::vector<std::array<int, 3>>& triangles, unsigned parts, const Check& check,
                       remesh_tools::ResultFaults& faults) {
  bool kept = false;
  if (!faults.crossing.empty()) {
    std::vector<remesh_tools::CrossVec> moved = pos;
    remesh_tools::untangle_faces(moved, faces, points, triangles);
    moved = remesh_tools::rounded_to_float(moved);
    remesh_tools::ResultFaults now = check(moved, faces);
    if (fewer_faults(now, faults)) {
      remesh_log::info() << "QuadriFlow extract: moved apart " << faults.crossing.size() - now.crossing.size()
                         << " pairs of quads crossing as handed out";
      pos = std::move(moved);
      faults = std::move(now);
      kept = true;
    }
  }
  if (faults.turned.count == 0) return kept;
  const auto to_float = [](const remesh_tools::CrossVec& p) {
    return remesh_tools::CrossVec{static_cast<double>(static_cast<float>(p[0])),
                                  static_cast<double>(static_cast<float>(p[1])),
                                  static_cast<double>(static_cast<float>(p[2]))};
  };
  std::vector<remesh_tools::CrossVec> moved = pos;
  std::vector<remesh_tools::CrossFace> merged = faces;
  const remesh_tools::TurnedRemedy r =
      remesh_tools::remedy_turned_faces(moved, merged, points, triangles, faults, true, parts, to_float);
  if (!r.kept) {
    const remesh_tools::TurnedCollapse c = remesh_tools::collapse_turned_faces(moved, merged, points, triangles,
                                                                               r.faults, true, parts, false, to_float);
    if (!c.kept) return kept;
  }
  moved = remesh_tools::rounded_to_float(moved);
  remesh_tools::ResultFaults now = check(moved, merged);
  if (!fewer_faults(now, faults)) return kept;
  remesh_log::info() << "QuadriFlow extract: turned back " << faults.turned.count - now.turned.count
                     << " quads facing against the input as handed out";
  pos = std::move(moved);
  faces = std::move(merged);
  faults = std::move(now);
  return true;
}

// The quads of one extraction try, on the normalised finest level.
struct RunQuads {
  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Vector4i> quads;
};

// The coarse levels' scale fields of `h`, borrowed while a try runs with
// its own (see RunExtraction::attempt); given back when this ends, also on
// an exception.
struct BorrowedScales {
  qflow::Hierarchy* h = nullptr;
  std::vector<Eigen::MatrixXd> borrowed;
  BorrowedScales() = default;
  BorrowedScales(const BorrowedScales&) = delete;
  BorrowedScales& operator=(const BorrowedScales&) = delete;
  ~BorrowedScales() {
    if (h)
      for (size_t l = 1; l < borrowed.size(); ++l) borrowed[l].swap(h->scale_field[l]);
  }
};

// The checks on the quads of one run: against its prepared (finest)
// surface in the normalised frame, and against the input as given in the
// input's frame, on the quads as handed out.
struct RunChecks {
  const Run& r;
  const Topology& in;
  const CrossSurface surface;
  SurfaceCrossings input;
  // The prepared surface's points in the input's frame.
  std::vector<remesh_tools::CrossVec> input_points;
  // Crossings, faces turned against the input and, on an open input, a
  // border that does not follow the input's.
  const unsigned nearby_parts;

  explicit RunChecks(const Run& run)
      : r(run),
        in(run.prepared_topology),
        surface(cross_surface(run.state)),
        input_points(surface.points.size()),
        nearby_parts(remesh_tools::kCheckCrossings | (in.border_edges != 0 ? remesh_tools::kCheckBorder : 0u)) {
    for (size_t i = 0; i < input_points.size(); ++i) {
      const Point3 p = r.to_input(Eigen::Vector3d(surface.points[i][0], surface.points[i][1], surface.points[i][2]));
      input_points[i] = {p[0], p[1], p[2]};
    }
  }

  // Moves the crossing quads of `w` apart (see untangle): what still crosses.
  Untangled untangled_of(RunQuads& w) { return untangle(surface, w, input, in.border_edges != 0); }

  // Of the pairs of `u` not explained by the input, those that share no corner.
  static size_t apart_pairs(const RunQuads& w, const Untangled& u) {
    return static_cast<size_t>(std::count_if(u.own.begin(), u.own.end(), [&](const std::pair<int, int>& pr) {
      const Eigen::Vector4i& p = w.quads[static_cast<size_t>(pr.first)];
      const Eigen::Vector4i& q = w.quads[static_cast<size_t>(pr.second)];
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
          if (p[a] == q[b]) return false;
      return true;
    }));
  }

  // Every vertex of the quads of a closed input lies within their mean edge
  // of it; on an open input those of quads away from the border do (a quad
  // vertex out there stands for lattice points of distant parts of the
  // surface merged into one). The count of those that do not.
  size_t off_surface(const RunQuads& w) const {
    std::vector<remesh_tools::CrossVec> pos(w.positions.size());
    for (size_t i = 0; i < pos.size(); ++i) pos[i] = {w.positions[i][0], w.positions[i][1], w.positions[i][2]};
    std::vector<remesh_tools::CrossFace> faces(w.quads.size());
    for (size_t q = 0; q < faces.size(); ++q) faces[q] = {w.quads[q][0], w.quads[q][1], w.quads[q][2], w.quads[q][3]};
    return remesh_tools::vertices_off_surface(pos, faces, surface.points, surface.triangles, in.border_edges != 0);
  }

  // Quads `w` in the input's frame, as the shared checks take them.
  void in_input_frame(const RunQuads& w, std::vector<remesh_tools::CrossVec>& pos,
                      std::vector<remesh_tools::CrossFace>& faces) const {
    pos.resize(w.positions.size());
    for (size_t i = 0; i < pos.size(); ++i) {
      const Point3 p = r.to_input(w.positions[i]);
      pos[i] = {p[0], p[1], p[2]};
    }
    faces.resize(w.quads.size());
    for (size_t q = 0; q < faces.size(); ++q) faces[q] = {w.quads[q][0], w.quads[q][1], w.quads[q][2], w.quads[q][3]};
  }

  // The shared result check on the quads as handed out (in the input's
  // frame, rounded to float): crossings the untangling judged in the
  // normalised frame can appear there, and quads facing against the input
  // (folded over a neighbour on a flat side, a knot turned inward) are no
  // crossings. Either fails as crossings do. Crossings are judged against
  // the refined surface (the untangling's), the rest against the input as
  // given.
  remesh_tools::ResultFaults faults_of(const RunQuads& w, unsigned parts) const {
    std::vector<remesh_tools::CrossVec> pos;
    std::vector<remesh_tools::CrossFace> faces;
    in_input_frame(w, pos, faces);
    return faults_at(pos, faces, parts);
  }

  // faults_of on quads already in the input's frame.
  remesh_tools::ResultFaults faults_at(const std::vector<remesh_tools::CrossVec>& pos,
                                       const std::vector<remesh_tools::CrossFace>& faces, unsigned parts) const {
    const unsigned against_refined = parts & remesh_tools::kCheckCrossings;
    remesh_tools::ResultFaults f;
    if (against_refined) f = remesh_tools::check_result(pos, faces, input_points, surface.triangles, true, against_refined);
    if (parts & ~against_refined) {
      const remesh_tools::ResultFaults given =
          remesh_tools::check_result(pos, faces, r.given_points, r.given_triangles, true, parts & ~against_refined);
      f.lost_width = given.lost_width;
      f.border = given.border;
    }
    return f;
  }

  // On a closed input, how far a thin tip the quads stop short of reaches
  // beyond 2.5 mean edges from them (see tip_beyond_reach); 0 on an open one.
  double tip_of(const RunQuads& w) const {
    if (in.border_edges != 0) return 0.0;
    std::vector<remesh_tools::CrossVec> pos;
    std::vector<remesh_tools::CrossFace> faces;
    in_input_frame(w, pos, faces);
    return tip_beyond_reach(pos, faces, r.given_points, r.given_triangles);
  }

  // The widest part of the input the quads leave out, a tip included.
  double lost_width(const RunQuads& w) const {
    return std::max(faults_of(w, remesh_tools::kCheckLostParts).lost_width, tip_of(w));
  }

  // The nearby checks on `w`, after the shared local remedies for what they
  // find (remedy_handed_out; `w` gets what is kept).
  remesh_tools::ResultFaults remedied_faults(RunQuads& w) const {
    remesh_tools::ResultFaults f = faults_of(w, nearby_parts);
    if (f.sound()) return f;
    std::vector<remesh_tools::CrossVec> pos;
    std::vector<remesh_tools::CrossFace> faces;
    in_input_frame(w, pos, faces);
    pos = remesh_tools::rounded_to_float(pos);
    const auto check = [&](const std::vector<remesh_tools::CrossVec>& p,
                           const std::vector<remesh_tools::CrossFace>& q) { return faults_at(p, q, nearby_parts); };
    if (!remedy_handed_out(pos, faces, input_points, surface.triangles, nearby_parts, check, f)) return f;
    w.positions.resize(pos.size());
    for (size_t i = 0; i < pos.size(); ++i) w.positions[i] = r.from_input(pos[i]);
    w.quads.resize(faces.size());
    for (size_t q = 0; q < faces.size(); ++q) w.quads[q] = Eigen::Vector4i(faces[q][0], faces[q][1], faces[q][2], faces[q][3]);
    return f;
  }
};

// What the checks found on the quads kept before the nearby lattices are
// tried (see RunExtraction::settle_crossings).
struct CrossingFaults {
  size_t apart = 0;   // pairs not explained by the input that share no corner
  size_t folded = 0;  // those that share one
  size_t off = 0;     // vertices off the input
  remesh_tools::ResultFaults faults;
};

// The extraction of one run (see Retopologizer::extract) and what its
// steps share: the run, the callback, the SAT budget left and the time
// budget of the retries (shared with the runs after it), the lattice
// factor and the quads kept so far. The extraction grows the finest
// level: each try works on a copy (see ExtractionCopy), its lattice edges
// `factor` times the optimised ones, and keeps only the quads.
struct RunExtraction {
  using TryResult = remesh_tools::TryResult;
  using TryStart = remesh_tools::TryStart;
  using TriesOutcome = remesh_tools::TriesOutcome;

  Run& r;
  UpdateCallback* callback;
  double& sat_seconds;
  int& sat_runs;
  remesh_tools::RetryBudget& budget;
  const Topology& in;
  const remesh_tools::BorderTopology& in_border;
  // The border of the quads last judged by keeps_topology (open input).
  remesh_tools::BorderTopology out_border;
  // Where the quads lose a thin part the extraction is tried again on finer
  // lattices (edges 0.9, 0.81, then 0.73 times as long), and only then
  // refused.
  double factor = 1.0;
  bool finer_kept = false;  // a finer lattice kept the topology the optimised one lost
  std::unique_ptr<RunQuads> work;
  // The quads moved apart by the thin-lattice try that was kept, if any.
  std::optional<Untangled> thin_kept;
  Untangled untangled;

  RunExtraction(Run& run, UpdateCallback* cb, double& seconds, int& runs, remesh_tools::RetryBudget& b)
      : r(run),
        callback(cb),
        sat_seconds(seconds),
        sat_runs(runs),
        budget(b),
        in(run.prepared_topology),
        in_border(run.prepared_border) {}

  // The steps in order; false when the caller stops it.
  bool extract(std::vector<Point3>& out_vertices, std::vector<int>& out_faces) {
    if (!checkpoint(callback, 0.0)) return false;
    r.count_reason.clear();
    if (!keep_topology() || !approach_target()) return false;
    RunChecks checks(r);
    if (!thin_lattice_only_where_thin(checks) || !settle_crossings(checks) || !keep_left_out_parts(checks))
      return false;
    return hand_out(out_vertices, out_faces);
  }

  // The quads of a try on a lattice `lattice` times the optimised one. With
  // `scales` (one per finest vertex), the lattice edges are also
  // multiplied by those (the scale field, on every level: the copy's own
  // coarse levels for the try, the borrowed ones back after it).
  std::unique_ptr<RunQuads> attempt(double lattice, bool border_to_rings = false,
                                    const std::vector<float>* scales = nullptr) {
    ExtractionCopy w(r.state, lattice == 1.0 && !scales);
    BorrowedScales own;
    w->pull_border_to_rings = border_to_rings ? 1 : 0;
    w->sat_time_budget = sat_seconds;
    w->sat_region_budget = sat_runs;
    if (scales) {
      qflow::Hierarchy& h = w->hierarchy;
      own.borrowed.resize(h.scale_field.size());
      for (size_t l = 1; l < own.borrowed.size(); ++l) own.borrowed[l].swap(h.scale_field[l]);
      own.h = &h;
      Eigen::MatrixXd& S = h.scale_field[0];
      for (Eigen::Index i = 0; i < S.cols(); ++i) S.col(i) *= static_cast<double>((*scales)[static_cast<size_t>(i)]);
      for (int l = 0; l + 1 < h.levels(); ++l) qflow::restrict_to_coarser(h.to_fine[l], h.scale_field[l], h.scale_field[l + 1]);
    }
    if (lattice != 1.0 || scales) {
      w->hierarchy.scale *= lattice;
      qflow::Optimizer::optimize_position_field(w->hierarchy, w->adaptive_scale);
      w->FindPositionSingularities();
    }
    w->BuildQuadMesh();
    if (w->use_sat_flip_removal) {
      sat_seconds = w->sat_time_budget;
      sat_runs = w->sat_region_budget;
    }
    budget.first_run_done();
    return std::make_unique<RunQuads>(RunQuads{std::move(w->quad_positions), std::move(w->quads)});
  }

  // The tries of one group of the policy (remesh_tools::quadriflow_tries),
  // within the time budget: running out fails the extraction, or, where
  // the result so far is sound (`keep`), leaves it as it is.
  TriesOutcome run_group(const char* group, const std::function<std::string()>& fault,
                         const std::function<TryStart(const remesh_tools::RetryTry&)>& ready,
                         const std::function<TryResult(const remesh_tools::RetryTry&)>& run, bool keep = false) {
    return remesh_tools::run_tries(remesh_tools::tries_of(remesh_tools::quadriflow_tries(), group), budget,
                                   keep ? remesh_tools::WhenSpent::kKeep : remesh_tools::WhenSpent::kFail,
                                   "QuadriFlow extract", fault, ready, run);
  }

  // A closed input must give closed quads of the same Euler characteristic;
  // an open one quads with its border loops and Euler characteristic (its
  // pinched vertices split), however small its holes; either as many
  // separate pieces as the input (a lost piece leaves the characteristic
  // of a torus unchanged).
  bool keeps_topology(const RunQuads& w, Topology& out) {
    out = topology_of(w.quads.size(), 4, [&](size_t q, int k) { return w.quads[q][k]; });
    if (out.pieces != in.pieces) return false;
    if (in.border_edges == 0) return out.border_edges == 0 && out.crowded_edges == 0 && out.euler == in.euler;
    out_border = remesh_tools::border_topology(
        w.quads.size(), [](size_t) { return 4; }, [&](size_t q, int k) { return w.quads[q][k]; });
    return out.crowded_edges == 0 && out_border.pinched == 0 && out_border.loops == in_border.loops &&
           out.euler == in.euler + in_border.extra_fans;
  }

  // The quads of the optimised lattice, or where they lose the topology of
  // finer ones (kQfLostTopology); refused when none keeps it.
  bool keep_topology() {
    work = attempt(factor);
    Topology out;
    if (keeps_topology(*work, out)) return true;
    int tries = 0;
    const TriesOutcome outcome = run_group(
        remesh_tools::kQfLostTopology,
        [&] { return "the quad mesh at lattice " + std::to_string(factor) + " loses the input's topology"; },
        [&](const remesh_tools::RetryTry&) {
          return checkpoint(callback, 0.2 * (tries + 1)) ? TryStart::kRun : TryStart::kStop;
        },
        [&](const remesh_tools::RetryTry& t) {
          factor *= t.value;
          ++tries;
          work = attempt(factor);
          if (!keeps_topology(*work, out)) return TryResult::kNext;
          finer_kept = true;
          char ratio[32];
          std::snprintf(ratio, sizeof ratio, "%.2f", factor);
          r.count_reason = std::string("thin parts or holes smaller than the quads lose the topology on the lattice "
                                       "of the target; a lattice with edges ") + ratio + " times as long keeps them";
          return TryResult::kKept;
        });
    if (outcome == TriesOutcome::kStopped) return false;
    if (outcome != TriesOutcome::kKept) fail_lost_topology(out);
    return true;
  }

  // The failure where no lattice kept the topology, `out` that of the last.
  [[noreturn]] void fail_lost_topology(const Topology& out) const {
    const std::string found =
        in.border_edges != 0
            ? "the input is open with " + std::to_string(in_border.loops) + " border loops and Euler characteristic " +
                  std::to_string(in.euler + in_border.extra_fans) +
                  " (pinched vertices split) but the quad mesh came out with " + std::to_string(out_border.loops) +
                  " border loops, " + std::to_string(out.crowded_edges) + " edges in more than two quads, " +
                  std::to_string(out_border.pinched) + " vertices joining separate fans"
            : "the input is closed with Euler characteristic " + std::to_string(in.euler) +
                  " but the quad mesh came out with " + std::to_string(out.border_edges) + " border edges, " +
                  std::to_string(out.crowded_edges) + " edges in more than two quads";
    const std::string pieces = out.pieces == in.pieces ? std::string()
                                                       : ", " + std::to_string(out.pieces) +
                                                             " separate pieces where the input has " +
                                                             std::to_string(in.pieces);
    throw std::runtime_error("QuadriFlow extract: " + found + pieces + " and Euler characteristic " +
                             std::to_string(out.euler) +
                             ", also on lattices up to 1.9 times finer (thin parts or holes smaller than the quads "
                             "are lost; more quads may help).");
  }

  // A quad count more than 15 % off the target (thin parts collapsed, many
  // singularities): up to two more tries on a lattice scaled by the ratio to
  // the power 1 / p, where p is first 2 (count ~ 1 / factor^2) and then
  // measured from the two tries before; the sound result closest to the
  // target stays (also when out of time).
  bool approach_target() {
    if (r.target_faces <= 0) return true;
    const double target = r.target_faces;
    double power = 2.0, last_factor = factor, last_count = static_cast<double>(work->quads.size());
    int tries = 0;
    const auto ready = [&](const remesh_tools::RetryTry&) {
      const double count = static_cast<double>(work->quads.size());
      if (!(std::abs(count - target) > 0.15 * target) || count == 0) return TryStart::kEnd;
      return checkpoint(callback, 0.8 + 0.05 * tries) ? TryStart::kRun : TryStart::kStop;
    };
    const auto run = [&](const remesh_tools::RetryTry&) {
      ++tries;
      const double count = static_cast<double>(work->quads.size());
      const double next = factor * std::pow(count / target, 1.0 / power);
      std::unique_ptr<RunQuads> other = attempt(next);
      const double other_count = static_cast<double>(other->quads.size());
      const double measured = std::log(other_count / last_count) / std::log(last_factor / next);
      if (std::isfinite(measured) && measured > 0.5 && measured < 8) power = measured;
      last_factor = next;
      last_count = other_count;
      Topology out;
      if (keeps_topology(*other, out) && std::abs(other_count - target) < std::abs(count - target)) {
        work = std::move(other);
        factor = next;
      }
      return TryResult::kNext;
    };
    if (run_group(remesh_tools::kQfCountOff, [] { return std::string(); }, ready, run, true) == TriesOutcome::kStopped)
      return false;
    if (std::abs(static_cast<double>(work->quads.size()) - target) > remesh_tools::kCountSlack * target)
      r.count_reason += std::string(r.count_reason.empty() ? "the lattice of the field gives this count" : "") +
                        " (lattices scaled towards the target keep the topology no nearer to it)";
    return true;
  }

  // Where only a finer lattice kept the topology and the count stays more
  // than remesh_tools::kCountSlack above the target: that lattice only where
  // the input is thin, longer edges elsewhere (see thin_lattice). The first
  // try whose quads keep the topology, are fewer and pass the checks below
  // (no crossings or folds of their own, near the input, the border
  // followed, no part left out) is the result, untangled (`thin_kept`);
  // otherwise the kept quads go on to those checks as they are.
  bool thin_lattice_only_where_thin(RunChecks& c) {
    if (!finer_kept || r.target_faces <= 0 ||
        !(static_cast<double>(work->quads.size()) > (1 + remesh_tools::kCountSlack) * r.target_faces))
      return true;
    const double kept = factor;
    const double kept_count = 1 / (kept * kept);
    double length = 0, count = 0, last_length = 0;
    remesh_tools::TryChange last_change = remesh_tools::TryChange::kThinLattice;
    std::vector<float> scales;
    std::unique_ptr<remesh_tools::ThinParts> parts;
    int tries = 0;
    const auto ready = [&](const remesh_tools::RetryTry& t) {
      if (!checkpoint(callback, 0.87 + 0.005 * tries++)) return TryStart::kStop;
      if (!parts) parts = thin_parts(r.state.hierarchy);
      scales = thin_lattice(r.state.hierarchy, *parts, t, kept, length, count);
      // Not worth a run: the same run as the try before, or about the kept count.
      if ((t.change == last_change && std::abs(length - last_length) <= 1e-3 * length) ||
          !(count < kThinWorth * kept_count))
        return TryStart::kSkip;
      last_length = length;
      last_change = t.change;
      return TryStart::kRun;
    };
    const auto run = [&](const remesh_tools::RetryTry&) {
      std::unique_ptr<RunQuads> other = attempt(length, false, &scales);
      auto note = [&](const std::string& what) {
        remesh_log::info() << "QuadriFlow extract: the lattice " << kept << " times as fine only where the input is thin ("
                           << length << " elsewhere, " << other->quads.size() << " quads) " << what;
      };
      Topology out;
      if (!keeps_topology(*other, out)) {
        note("loses the topology");
        return TryResult::kNext;
      }
      if (other->quads.size() >= work->quads.size()) return TryResult::kNext;
      Untangled other_untangled = c.untangled_of(*other);
      const std::string fault = thin_try_fault(c, *other, other_untangled);
      if (!fault.empty()) {
        note(fault);
        return TryResult::kNext;
      }
      note("keeps the topology, instead of " + std::to_string(work->quads.size()) + " quads");
      work = std::move(other);
      thin_kept = std::move(other_untangled);
      char ratio[32], elsewhere[32];
      std::snprintf(ratio, sizeof ratio, "%.2f", kept);
      std::snprintf(elsewhere, sizeof elsewhere, "%.2f", length);
      r.count_reason = std::string("thin parts or holes smaller than the quads lose the topology on the lattice of "
                                   "the target; a lattice with edges ") +
                       ratio + " times as long keeps them where the input is thin (" + elsewhere + " elsewhere)";
      return TryResult::kKept;
    };
    return run_group(remesh_tools::kQfCountFar, [] { return std::string(); }, ready, run, true) !=
           TriesOutcome::kStopped;
  }

  // What keeps the quads `w` of a thin-lattice try, moved apart as `u`,
  // from being kept (empty: nothing): crossings of their own, vertices off
  // the input, a part left out, or what the result check finds.
  static std::string thin_try_fault(const RunChecks& c, const RunQuads& w, const Untangled& u) {
    const size_t off = u.own.empty() ? c.off_surface(w) : 0;
    const double lost = off == 0 ? c.faults_of(w, remesh_tools::kCheckLostParts).lost_width : 0;
    const remesh_tools::ResultFaults faults =
        off == 0 && lost < remesh_tools::kKeepWidth ? c.faults_of(w, c.nearby_parts) : remesh_tools::ResultFaults();
    if (u.own.empty() && off == 0 && lost < remesh_tools::kKeepWidth && faults.sound()) return std::string();
    return !u.own.empty() ? std::to_string(u.own.size()) + " pairs of quads cross"
           : off > 0      ? std::to_string(off) + " vertices lie off the input"
           : lost >= remesh_tools::kKeepWidth
               ? "leaves out a part of the input " + std::to_string(lost) + " mean edges wide"
               : faults.text();
  }

  // Quads that still cross each other where the input does not fail the
  // extraction: those that share no corner (on two sides of a part thinner
  // than the quads, or folded over each other) and those folded onto a
  // quad they share a corner with (a part thinner than the quads, wrapped
  // by too few of them). Crossings within reach of where the input crosses
  // itself are inherited: they stay, with a warning. The kept quads are
  // moved apart (unless the thin-lattice try did) and checked; where they
  // fail, nearby lattices are tried.
  bool settle_crossings(RunChecks& c) {
    untangled = thin_kept ? std::move(*thin_kept) : c.untangled_of(*work);
    CrossingFaults found;
    found.apart = RunChecks::apart_pairs(*work, untangled);
    found.folded = untangled.own.size() - found.apart;
    found.off = untangled.own.empty() ? c.off_surface(*work) : 0;
    if (untangled.own.empty() && found.off == 0) found.faults = c.remedied_faults(*work);
    if (untangled.own.empty() && found.off == 0 && found.faults.sound()) return true;
    return try_nearby_lattices(c, found);
  }

  // Whether the quads fold or leave the surface turns on how the lattice
  // falls: lattices 2, 4 and 6 % finer and coarser are tried, nearest
  // first, and the first whose quads keep the topology, stay within 15 %
  // of the target (or of this count), cross only where the input does and
  // lie near it is taken. Where this count lies outside that window, only
  // the lattices on the side that moves the count towards it are tried.
  // On an open input the same lattice is tried first with the border
  // vertices of the quads pulled back to their finest vertices' rings
  // (the fit can slide them along the border too). Refused when none is
  // taken (`found`: what the kept quads failed).
  bool try_nearby_lattices(RunChecks& c, const CrossingFaults& found) {
    const double reference = r.target_faces > 0 ? r.target_faces : static_cast<double>(work->quads.size());
    bool finer = false, coarser = false;
    const std::span<const remesh_tools::RetryTry> nearby =
        remesh_tools::tries_of(remesh_tools::quadriflow_tries(), remesh_tools::kQfNearby);
    const auto ready = [&](const remesh_tools::RetryTry& t) {
      const bool rings = t.change == remesh_tools::TryChange::kBorderRings;
      if (rings && in.border_edges == 0) return TryStart::kSkip;
      if (!checkpoint(callback, 0.9 + 0.01 * static_cast<double>(&t - nearby.data()))) return TryStart::kStop;
      // Longer lattice edges give fewer quads.
      const double count = static_cast<double>(work->quads.size());
      if ((t.value > 0 && count < 0.85 * reference) || (t.value < 0 && count > 1.15 * reference))
        return TryStart::kSkip;
      (t.value < 0 ? finer : coarser) |= t.value != 0;
      return TryStart::kRun;
    };
    const auto run = [&](const remesh_tools::RetryTry& t) {
      std::unique_ptr<RunQuads> other = attempt(factor * (1 + t.value), t.change == remesh_tools::TryChange::kBorderRings);
      Topology out;
      if (!keeps_topology(*other, out)) return TryResult::kNext;
      if (std::abs(static_cast<double>(other->quads.size()) - reference) > 0.15 * reference) return TryResult::kNext;
      Untangled other_untangled = c.untangled_of(*other);
      if (!other_untangled.own.empty() || c.off_surface(*other) > 0 || !c.remedied_faults(*other).sound())
        return TryResult::kNext;
      work = std::move(other);
      untangled = std::move(other_untangled);
      return TryResult::kKept;
    };
    const auto fault = [&] {
      if (!untangled.own.empty())
        return std::to_string(untangled.own.size()) + " pairs of quads cross or fold onto each other where the input does not";
      if (found.off > 0)
        return std::to_string(found.off) + " vertices of the quads lie farther than their mean edge from the input";
      return found.faults.text();
    };
    const TriesOutcome outcome = run_group(remesh_tools::kQfNearby, fault, ready, run);
    if (outcome == TriesOutcome::kStopped) return false;
    if (outcome == TriesOutcome::kKept) return true;
    fail_crossings(found, finer && coarser ? "finer and coarser" : finer ? "finer" : "coarser");
  }

  // The failure where no nearby lattice was taken: `found` on the kept
  // quads, `tried` the sides of the lattices tried.
  [[noreturn]] void fail_crossings(const CrossingFaults& found, const std::string& tried) const {
    if (!untangled.own.empty() && (found.apart > 0 || untangled.unfolded))
      throw std::runtime_error(
          "QuadriFlow extract: " + std::to_string(found.apart > 0 ? found.apart : untangled.own.size()) +
          " pairs of faces of the quad mesh cross each other where the input does not " +
          (in.border_edges == 0 ? std::string("(the part is thinner than the quads")
                                : std::string("(quads folded over each other on the open surface, or on two sides of "
                                              "a part thinner than the quads")) +
          "; also on lattices 2 to 6 % " + tried + "; a higher target or another engine may help).");
    if (!untangled.own.empty())
      throw std::runtime_error("QuadriFlow extract: " + std::to_string(found.folded) +
                               " pairs of quads that share a corner are folded onto each other where the input does "
                               "not cross itself (the part is thinner than the quads or too few quads wrap it; also "
                               "on lattices 2 to 6 % " + tried + "; a higher target or another engine may help).");
    if (!found.faults.sound())
      throw std::runtime_error("QuadriFlow extract: " + found.faults.text() +
                               " (also on lattices 2 to 6 % " + tried + "; another target or another engine may help).");
    throw std::runtime_error("QuadriFlow extract: " + std::to_string(found.off) +
                             " vertices of the quads lie farther than their mean edge from the input (" +
                             (in.border_edges != 0 ? "counted away from the border; " : "") +
                             "quads joining distant parts of the surface or closing a hole across a part narrower "
                             "than they are; also on lattices 2 to 6 % " + tried +
                             "; a higher target or another engine may help).");
  }

  // Quads that leave out a part of the input about a quad wide (an ear the
  // lattice wrapped by two quads back to back, which the valence repair
  // drops, a tube folded at its root, which the untangling pulls back, a
  // bump an open surface's quads pass over): lattices 0.9, 0.81 and 0.73
  // times as fine are tried (none finer than 0.73 times the optimised one,
  // so at most about 1.9 times the quads), and the first whose quads keep
  // the topology, cross only where the input does, lie near it and leave
  // out nothing as wide is taken.
  //
  // On a closed input a thin tip the quads stop short of counts as such a
  // part as wide as it reaches beyond 2.5 mean edges from them.
  bool keep_left_out_parts(RunChecks& c) {
    const double tip = c.tip_of(*work);
    const double width = std::max(c.faults_of(*work, remesh_tools::kCheckLostParts).lost_width, tip);
    if (width < remesh_tools::kKeepWidth) return true;
    double finer = factor;
    int tries = 0;
    const auto ready = [&](const remesh_tools::RetryTry& t) {
      if (!(finer * t.value >= kFinestLattice)) return TryStart::kEnd;
      return checkpoint(callback, 0.97 + 0.01 * tries) ? TryStart::kRun : TryStart::kStop;
    };
    const auto run = [&](const remesh_tools::RetryTry& t) {
      ++tries;
      finer *= t.value;
      std::unique_ptr<RunQuads> other = attempt(finer);
      Topology out;
      if (!keeps_topology(*other, out)) return TryResult::kNext;
      Untangled other_untangled = c.untangled_of(*other);
      if (!other_untangled.own.empty() || c.off_surface(*other) > 0 || c.lost_width(*other) >= remesh_tools::kKeepWidth ||
          !c.faults_of(*other, c.nearby_parts).sound())
        return TryResult::kNext;
      work = std::move(other);
      untangled = std::move(other_untangled);
      char ratio[32], measure[32];
      std::snprintf(ratio, sizeof ratio, "%.2f", finer / factor);
      std::snprintf(measure, sizeof measure, "%.1f", width);
      r.count_reason = "the quads leave out a part of the input " + std::string(measure) +
                       " of their mean edges wide; a lattice with edges " + ratio + " times as long keeps it";
      return TryResult::kKept;
    };
    const TriesOutcome outcome = run_group(
        remesh_tools::kQfLeftOut,
        [&] {
          return "the quads leave out a part of the input about " + std::to_string(width) + " of their mean edges wide";
        },
        ready, run);
    if (outcome == TriesOutcome::kStopped) return false;
    if (outcome != TriesOutcome::kKept && width >= remesh_tools::kLostWidth) fail_left_out(tip, width);
    return true;
  }

  // The failure where no finer lattice keeps a part `width` mean edges
  // wide (`tip`: the reach of a thin tip among it).
  [[noreturn]] void fail_left_out(double tip, double width) const {
    char measure[32];
    std::snprintf(measure, sizeof measure, "%.1f", width);
    if (tip >= width)
      throw std::runtime_error(
          std::string("QuadriFlow extract: the quads stop short of a thin tip of the input, which reaches ") +
          (tip >= kTipMeasured ? "more than " : "") + measure +
          " of their mean edges beyond 2.5 of them from the quads (also on finer lattices, up to 1.9 times the "
          "quads; more quads may help).");
    throw std::runtime_error("QuadriFlow extract: the quads leave out a part of the input " + std::string(measure) +
                             " of their mean edges wide (farther than 2.5 of them from the quads" +
                             (in.border_edges != 0 ? std::string(", 4.5 from the border") : std::string()) +
                             "; also on finer lattices, up to 1.9 times the quads; more quads may help).");
  }

  // The kept quads in the input's frame, with a warning for the crossings
  // left (inherited from the input).
  bool hand_out(std::vector<Point3>& out_vertices, std::vector<int>& out_faces) {
    const std::vector<std::pair<int, int>>& left = untangled.left;
    if (!left.empty()) remesh_log::warning() << "QuadriFlow extract: " << remesh_tools::crossing_warning(left.size());
    if (!checkpoint(callback, 1.0)) return false;
    out_vertices.resize(work->positions.size());
    for (size_t i = 0; i < work->positions.size(); ++i) out_vertices[i] = r.to_input(work->positions[i]);
    out_faces.resize(4 * work->quads.size());
    for (size_t q = 0; q < work->quads.size(); ++q)
      for (int k = 0; k < 4; ++k) out_faces[4 * q + k] = work->quads[q][k];
    return true;
  }
};

// Extracts the quads of one run (see Retopologizer::extract); the SAT
// budget left and the time budget of the retries are shared with the runs
// after it. False when the caller stops it.
bool extract_run(Run& r, UpdateCallback* callback, double& sat_seconds, int& sat_runs,
                 remesh_tools::RetryBudget& budget, std::vector<Point3>& out_vertices, std::vector<int>& out_faces) {
  return RunExtraction(r, callback, sat_seconds, sat_runs, budget).extract(out_vertices, out_faces);
}

}  // namespace

bool Retopologizer::extract(UpdateCallback* callback, std::vector<Point3>& out_vertices, std::vector<int>& out_faces) {
  Impl& d = *impl_;
  if (!d.optimized) return false;
  // The SAT budget is shared by all tries of all runs.
  double sat_seconds = d.sat_seconds;
  int sat_runs = d.sat_runs;
  if (d.given_budget) d.budget = d.given_budget;
  if (!d.budget) d.budget = std::make_shared<remesh_tools::RetryBudget>();
  remesh_tools::RetryBudget& budget = *d.budget;
  const size_t count = d.runs.size();
  if (count == 1) return extract_run(*d.runs[0], callback, sat_seconds, sat_runs, budget, out_vertices, out_faces);
  std::vector<Point3> vertices;
  std::vector<int> faces, owner;
  for (size_t k = 0; k < count; ++k) {
    Run& r = *d.runs[k];
    RunCallback run_callback(callback, 0.0, 1.0, k, count);
    std::vector<Point3> v;
    std::vector<int> f;
    try {
      if (!extract_run(r, run_callback.get(), sat_seconds, sat_runs, budget, v, f)) return false;
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(piece_name(k, count, r.target_faces) + e.what());
    }
    const int first = static_cast<int>(vertices.size());
    vertices.insert(vertices.end(), v.begin(), v.end());
    for (int i : f) faces.push_back(first + i);
    owner.resize(faces.size() / 4, static_cast<int>(k));
  }
  // Each run's quads are sound on their own; those of two pieces cross
  // where the gap between them is narrower than the quads bend away from
  // the surface. Crossings the input has there too are not counted.
  std::vector<remesh_tools::CrossVec> pos(vertices.size());
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = {vertices[i][0], vertices[i][1], vertices[i][2]};
  std::vector<remesh_tools::CrossFace> quads(faces.size() / 4);
  for (size_t q = 0; q < quads.size(); ++q) quads[q] = {faces[4 * q], faces[4 * q + 1], faces[4 * q + 2], faces[4 * q + 3]};
  std::vector<remesh_tools::CrossVec> surface;
  std::vector<std::array<int, 3>> triangles;
  for (const auto& run : d.runs) {
    const Eigen::MatrixXd& V = run->state.hierarchy.vertices[0];
    const Eigen::MatrixXi& F = run->state.hierarchy.faces;
    const int first = static_cast<int>(surface.size());
    const qflow::SolverState& s = run->state;
    for (Eigen::Index i = 0; i < V.cols(); ++i) {
      const Eigen::Vector3d p = s.unit_box_scale * V.col(i) + s.unit_box_center;
      surface.push_back({p[0], p[1], p[2]});
    }
    for (Eigen::Index t = 0; t < F.cols(); ++t) triangles.push_back({first + F(0, t), first + F(1, t), first + F(2, t)});
  }
  const size_t crossing = remesh_tools::own_crossings_between(pos, quads, owner, surface, triangles).size();
  if (crossing > 0)
    throw std::runtime_error("QuadriFlow extract: " + std::to_string(crossing) +
                             " pairs of quads of separate pieces cross each other where the input does not (the gap "
                             "between the pieces is narrower than the quads; a higher target may help).");
  if (!checkpoint(callback, 1.0)) return false;
  out_vertices.swap(vertices);
  out_faces.swap(faces);
  return true;
}

std::string Retopologizer::count_reason() const {
  std::string reason;
  const size_t count = impl_->runs.size();
  for (size_t k = 0; k < count; ++k) {
    const Run& r = *impl_->runs[k];
    if (r.count_reason.empty()) continue;
    if (!reason.empty()) reason += "; ";
    reason += (count > 1 ? piece_name(k, count, r.target_faces) : std::string()) + r.count_reason;
  }
  return reason;
}

void Retopologizer::set_sat_budget(double seconds, int solver_runs) {
  impl_->sat_seconds = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
  impl_->sat_runs = std::max(solver_runs, 0);
}

void Retopologizer::set_retry_budget(std::shared_ptr<remesh_tools::RetryBudget> budget) {
  impl_->given_budget = std::move(budget);
}

bool Retopologizer::get_singularities(std::vector<Singularity>& singularities) {
  const Impl& d = *impl_;
  singularities.clear();
  if (!d.prepared) return true;
  for (const auto& run : d.runs) {
    const Eigen::MatrixXd& V = run->state.hierarchy.vertices[0];
    const Eigen::MatrixXi& F = run->state.hierarchy.faces;
    for (const auto& [face, index] : run->state.orientation_singularities) {
      if (index == 0 || face < 0 || face >= F.cols()) continue;
      const Eigen::Vector3d c = (V.col(F(0, face)) + V.col(F(1, face)) + V.col(F(2, face))) / 3.0;
      const Point3 p = run->to_input(c);
      singularities.push_back({p[0], p[1], p[2], index == 1 ? 3 : 5});
    }
  }
  return true;
}

}  // namespace QuadriFlow
