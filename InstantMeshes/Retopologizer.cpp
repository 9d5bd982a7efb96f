#include "Retopologizer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "adjacency.h"
#include "bvh.h"
#include "dedge.h"
#include "extract_faces.h"
#include "extract_graph.h"
#include "hierarchy.h"
#include "meshstats.h"
#include "normals.h"
#include "optimizer.h"
#include "singularities.h"
#include "subdivide.h"

namespace InstantMeshes {

namespace {

// Optimiser with the facade's wait loop: forwards progress and ends the
// running phase when the caller asks to stop.
class IMOptimizer : public Optimizer {
 public:
  IMOptimizer(MultiResolutionHierarchy& mRes, bool interactive) : Optimizer(mRes, interactive) {}
  virtual ~IMOptimizer() = default;

  Retopologizer::UpdateCallback* callback = nullptr;
  bool interrupted = false;

  void request(bool orientations) {
    mRes.lock.lock();
    if (orientations)
      optimize_orientations(-1);
    else
      optimize_positions(-1);
    mRes.lock.unlock();
    notify();
  }

  void wait(int timeout_ms) {
    mRes.lock.lock();
    try {
      while (mRunning && (mOptimizeOrientations || mOptimizePositions)) {
        auto deadline = timeout_ms <= 0 ? std::chrono::steady_clock::time_point()
                                        : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        mCond.wait_until(mRes.lock, deadline);
        if (callback) {
          const double p = static_cast<double>(mProgress);
          callback->update_progress(mOptimizeOrientations ? 0.5 * p : 0.5 + 0.5 * p);
          if (callback->interrupt_requested()) {
            interrupted = true;
            stop_phase();
          }
        }
      }
    } catch (...) {
      mRes.lock.unlock();
      throw;
    }
    mRes.lock.unlock();
  }
};

// Physical memory the system can still hand out, in bytes (0 when unknown).
double available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kb = 0;
  while (meminfo >> key >> kb) {
    if (key == "MemAvailable:") return kb * 1024.0;
    meminfo.ignore(256, '\n');
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 0.0;
}

// Triangles of the mesh once every edge is at most `maxLength` long: each
// triangle splits into pieces of about 0.16 maxLength squared (measured).
double estimated_triangles(const MatrixXu& F, const MatrixXf& V, float maxLength) {
  const double piece = 0.16 * static_cast<double>(maxLength) * static_cast<double>(maxLength);
  double total = 0;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    if (F(0, f) >= V.cols() || F(1, f) >= V.cols() || F(2, f) >= V.cols()) {
      total += 1;
      continue;
    }
    const Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)), p2 = V.col(F(2, f));
    const double area = 0.5 * static_cast<double>((p1 - p0).cross(p2 - p0).norm());
    total += std::max(1.0, area / piece);
  }
  return total;
}

// Points of the input border (ends of edges without an opposite edge),
// bucketed in cubes of side `radius`: near(p) tells whether one lies within
// `radius` of p. Without border points nothing is near.
class BorderPoints {
 public:
  BorderPoints(const MatrixXu& F, const VectorXu& E2E, const MatrixXf& V, float radius) : _radius(radius) {
    if (!(radius > 0)) return;
    for (uint32_t e = 0; e < static_cast<uint32_t>(E2E.size()); ++e) {
      if (E2E[e] != INVALID) continue;
      for (uint32_t k : {e % 3, (e + 1) % 3}) {
        const Vector3f p = V.col(F(k, e / 3));
        _cells[cell(p)].push_back(p);
      }
    }
  }
  bool empty() const { return _cells.empty(); }
  bool near(const Vector3f& p) const {
    const std::array<int64_t, 3> c = cell(p);
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          auto it = _cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
          if (it == _cells.end()) continue;
          for (const Vector3f& q : it->second)
            if ((q - p).squaredNorm() <= _radius * _radius) return true;
        }
    return false;
  }

 private:
  std::array<int64_t, 3> cell(const Vector3f& p) const {
    return {static_cast<int64_t>(std::floor(p.x() / _radius)), static_cast<int64_t>(std::floor(p.y() / _radius)),
            static_cast<int64_t>(std::floor(p.z() / _radius))};
  }
  float _radius;
  std::map<std::array<int64_t, 3>, std::vector<Vector3f>> _cells;
};

// Vertices used minus edges plus faces of a face matrix (a face repeating
// its last corner counts that corner once).
long euler_characteristic(const MatrixXu& F) {
  std::set<uint32_t> vertices;
  std::set<std::pair<uint32_t, uint32_t>> edges;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    const int n = F.rows() == 4 && F(2, f) == F(3, f) ? 3 : static_cast<int>(F.rows());
    for (int k = 0; k < n; ++k) {
      const uint32_t a = F(k, f), b = F((k + 1) % n, f);
      vertices.insert(a);
      edges.insert({std::min(a, b), std::max(a, b)});
    }
  }
  return static_cast<long>(vertices.size()) - static_cast<long>(edges.size()) + static_cast<long>(F.cols());
}

}  // namespace

struct Retopologizer::Private {
  MatrixXf V;
  MatrixXi F;
  MeshStats stats;
  UpdateCallback* callback = nullptr;
  double scale = 0;
  bool extrinsic = true, deterministic = false, alignToBoundaries = false;
  int smoothIterations = 2;
  MultiResolutionHierarchy mRes;
  std::set<uint32_t> creases;
  std::unique_ptr<BVH> bvh;
  std::map<uint32_t, Vector2i> posSingularities;
  MatrixXf O_extr, N_extr, Nf_extr;
  MatrixXu F_extr;
  bool preprocessed = false;
  std::size_t memoryLimit = 0;
};

Retopologizer::Retopologizer() : d(new Private) {}

Retopologizer::~Retopologizer() { delete d; }

bool Retopologizer::set_num_vertices(int n) {
  if (n < 1) return false;
  d->V.resize(3, n);
  return true;
}

bool Retopologizer::set_vertex(int i, double x, double y, double z) {
  if (i < 0 || i >= d->V.cols()) return false;
  d->V.col(i) << static_cast<float>(x), static_cast<float>(y), static_cast<float>(z);
  return true;
}

bool Retopologizer::set_num_faces(int n) {
  if (n < 1) return false;
  d->F.resize(3, n);
  return true;
}

bool Retopologizer::set_face(int i, int a, int b, int c) {
  if (i < 0 || i >= d->F.cols()) return false;
  d->F.col(i) << a, b, c;
  return true;
}

double Retopologizer::target_edge_length() const { return d->scale; }

void Retopologizer::set_memory_limit(std::size_t bytes) { d->memoryLimit = bytes; }

bool Retopologizer::preprocess(double target_edge_length, int target_face_count, int target_vertex_count,
                               double crease_angle, bool extrinsic, bool align_to_boundaries,
                               int smoothing_iterations, bool deterministic, UpdateCallback* callback,
                               std::vector<Point3>& out_vertices, std::vector<int>& out_faces) {
  d->extrinsic = extrinsic;
  d->deterministic = deterministic;
  d->alignToBoundaries = align_to_boundaries;
  d->smoothIterations = smoothing_iterations;
  d->callback = callback;
  // Nothing of an earlier mesh survives a new preprocessing.
  d->preprocessed = false;
  d->bvh.reset();
  d->creases.clear();
  d->posSingularities.clear();

  if (d->V.size() == 0 || d->F.size() == 0) throw std::runtime_error("Retopologizer: no input mesh");
  if (!d->V.allFinite()) throw std::runtime_error("Retopologizer: the input has non-finite vertex coordinates");

  // compute_target_scale
  MatrixXu F = d->F.cast<uint32_t>();  // negative indices become out-of-range values
  d->stats = compute_mesh_stats(F, d->V, deterministic);
  if (target_edge_length < 0 && target_vertex_count < 0 && target_face_count < 0)
    target_vertex_count = static_cast<int>(d->V.cols() / 16);
  double scale = target_edge_length;
  if (!(scale > 0)) {
    double divisor = 0;
    if (target_face_count > 0)
      divisor = target_face_count;
    else if (target_vertex_count > 0)
      divisor = target_vertex_count;
    if (divisor > 0) scale = static_cast<double>(std::sqrt(static_cast<float>(d->stats.mSurfaceArea / divisor)));
  }
  if (!(scale > 0) || !std::isfinite(scale))
    throw std::runtime_error("Retopologizer: cannot choose a positive target edge length (mesh without area?)");
  d->scale = scale;

  // run_preprocessing
  if (callback) callback->update_progress(0.0);
  const float edgeLength = static_cast<float>(scale);
  const MeshStats& stats = d->stats;
  const bool subdivide =
      2 * stats.mMaximumEdgeLength > edgeLength || stats.mMaximumEdgeLength > 2 * stats.mAverageEdgeLength;
  const float maxLength = std::min(0.5f * edgeLength, 2.0f * static_cast<float>(stats.mAverageEdgeLength));

  // Refuse a target whose subdivided mesh cannot fit, before allocating it.
  if (subdivide) {
    double limit = available_memory();
    if (d->memoryLimit > 0)
      limit = limit > 0 ? std::min(limit, static_cast<double>(d->memoryLimit)) : static_cast<double>(d->memoryLimit);
    // Face indices of the subdivided mesh must stay within 32 bits.
    const double indexCap = static_cast<double>(INVALID / 3 - 1);
    const double usable = limit > 0 ? std::min(limit, indexCap * kBytesPerTriangle) : indexCap * kBytesPerTriangle;
    const float averageEdge = static_cast<float>(stats.mAverageEdgeLength);
    auto bytesFor = [&](double edge) {
      const float limitLength = std::min(0.5f * static_cast<float>(edge), 2.0f * averageEdge);
      return estimated_triangles(F, d->V, limitLength) * kBytesPerTriangle;
    };
    const double bytes = bytesFor(scale);
    if (bytes > usable) {
      // Smallest edge length that fits (bisection on the logarithm), then
      // the target of the kind given that yields it.
      double lo = scale, hi = scale;
      while (bytesFor(hi) > usable && hi < 1e30) hi *= 2;
      for (int i = 0; i < 40; ++i) {
        const double mid = std::sqrt(lo * hi);
        (bytesFor(mid) > usable ? lo : hi) = mid;
      }
      std::ostringstream message;
      message.precision(3);
      double largest = 0;
      if (target_edge_length > 0) {
        largest = hi;
        message << "Retopologizer: the target edge length " << scale;
      } else {
        largest = std::floor(d->stats.mSurfaceArea / (hi * hi));
        if (target_face_count > 0)
          message << "Retopologizer: the target of " << target_face_count << " faces";
        else
          message << "Retopologizer: the target of " << target_vertex_count << " vertices";
      }
      message << " needs a subdivided mesh of about " << bytes / kBytesPerTriangle << " triangles (" << bytes / 1e9
              << " GB), more than the " << usable / 1e9 << " GB that can be used; the largest target that fits is ";
      if (target_edge_length > 0)
        message << "an edge length of " << largest;
      else
        message << std::fixed << std::setprecision(0) << largest;
      throw TargetTooLarge(message.str(), largest);
    }
  }

  UpdateCallback* cb = callback;
  const std::function<bool()> stop = [cb]() { return cb != nullptr && cb->interrupt_requested(); };
  auto interrupted = [&]() {
    if (!stop()) return false;
    std::cout << "Preprocessing interrupted." << std::endl;
    return true;
  };
  if (interrupted()) return false;

  MatrixXf V = d->V;
  std::cout << "Output mesh goals (approximate)" << std::endl;
  std::cout << "   Edge length            = " << edgeLength << std::endl;

  VectorXu V2E, E2E;
  VectorXb boundary, nonManifold;
  if (subdivide) {
    std::cout << "Input mesh is too coarse for the desired output edge length (max input mesh edge length="
              << stats.mMaximumEdgeLength << "), subdividing .." << std::endl;
    build_directed_edges(F, V, V2E, E2E, boundary, nonManifold);
    if (interrupted()) return false;
    if (!subdivide_mesh(F, V, V2E, E2E, boundary, nonManifold, maxLength, deterministic, ProgressCallback(), stop))
      return false;
  }
  if (interrupted()) return false;
  build_directed_edges(F, V, V2E, E2E, boundary, nonManifold);
  if (interrupted()) return false;
  AdjacencyMatrix adj = generate_adjacency_matrix(F, V2E, E2E, nonManifold);
  MatrixXf N;
  VectorXf A;
  try {
    if (crease_angle >= 0)
      crease_aware_normals(F, V, V2E, E2E, boundary, nonManifold, static_cast<float>(crease_angle), N, d->creases);
    else
      angle_weighted_normals(F, V, V2E, E2E, nonManifold, N);
    compute_dual_vertex_areas(F, V, V2E, E2E, nonManifold, A);
  } catch (...) {
    free_adjacency_matrix(adj);
    throw;
  }
  d->mRes.set_level0(std::move(F), std::move(E2E), std::move(V), std::move(N), std::move(A), adj, edgeLength);
  if (interrupted()) return false;
  if (!d->mRes.build(deterministic, stop)) return false;
  if (interrupted()) return false;
  d->mRes.set_random_solution();
  d->preprocessed = true;

  const MatrixXf& V0 = d->mRes.vertices[0];
  const MatrixXu& F0 = d->mRes.faces;
  out_vertices.resize(static_cast<size_t>(V0.cols()));
  for (Eigen::Index i = 0; i < V0.cols(); ++i) out_vertices[static_cast<size_t>(i)] = {V0(0, i), V0(1, i), V0(2, i)};
  out_faces.resize(static_cast<size_t>(F0.size()));
  for (Eigen::Index i = 0; i < F0.size(); ++i) out_faces[static_cast<size_t>(i)] = static_cast<int>(F0.data()[i]);
  return true;
}

bool Retopologizer::optimize(const std::vector<VertexConstraint>& constraints) {
  if (!d->preprocessed) return false;
  MultiResolutionHierarchy& mRes = d->mRes;
  const Eigen::Index nV = mRes.vertices[0].cols();
  for (const VertexConstraint& c : constraints)
    if (c.vertex < 0 || c.vertex >= nV) return false;

  Timer timer;
  UpdateCallback* callback = d->callback;
  if (callback) callback->update_progress(0.0);

  bool constrained = false;
  if (d->alignToBoundaries) {
    mRes.reset_constraints();
    constrained = true;
    const MatrixXu& F = mRes.faces;
    const MatrixXf& V = mRes.vertices[0];
    for (uint32_t e = 0; e < 3 * F.cols(); ++e) {
      if (mRes.opposite_edges[e] != INVALID) continue;
      const uint32_t i0 = F(e % 3, e / 3), i1 = F((e + 1) % 3, e / 3);
      const Vector3f p0 = V.col(i0), p1 = V.col(i1);
      Vector3f edge = p1 - p0;
      if (edge.squaredNorm() > 0) {
        edge.normalize();
        mRes.position_constraints[0].col(i0) = p0;
        mRes.position_constraints[0].col(i1) = p1;
        mRes.orientation_constraints[0].col(i1) = mRes.orientation_constraints[0].col(i0) = edge;
        mRes.position_constraint_weights[0][i1] = mRes.position_constraint_weights[0][i0] =
            mRes.orientation_constraint_weights[0][i1] = mRes.orientation_constraint_weights[0][i0] = 1.0f;
      }
    }
  }
  if (!constraints.empty()) {
    if (!constrained) mRes.reset_constraints();
    constrained = true;
    for (const VertexConstraint& c : constraints) {
      mRes.orientation_constraints[0].col(c.vertex) = Vector3f(c.direction[0], c.direction[1], c.direction[2]);
      mRes.orientation_constraint_weights[0][c.vertex] = 1.0f;
      if (c.has_position) {
        mRes.position_constraints[0].col(c.vertex) = Vector3f(c.position[0], c.position[1], c.position[2]);
        mRes.position_constraint_weights[0][c.vertex] = 1.0f;
      }
    }
  }
  if (constrained) mRes.propagate_constraints(4, 4);

  if (callback && callback->interrupt_requested()) return false;
  if (d->bvh) {
    d->bvh->update_references(&mRes.faces, &mRes.vertices[0], &mRes.normals[0]);
  } else if (d->smoothIterations > 0) {
    d->bvh = std::make_unique<BVH>(&mRes.faces, &mRes.vertices[0], &mRes.normals[0],
                                   AABB(d->stats.mAABBMin, d->stats.mAABBMax));
    d->bvh->build();
    if (callback && callback->interrupt_requested()) return false;
  }
  std::cout << "Preprocessing is done. (total time excluding file I/O: " << time_string(timer.reset_value()) << ")"
            << std::endl;

  bool interrupted = false;
  {
    IMOptimizer optimizer(mRes, true);
    optimizer.callback = callback;
    optimizer.set_rosy(4);
    optimizer.set_posy(4);
    optimizer.set_extrinsic(d->extrinsic);

    std::cout << "Optimizing orientation field .. " << std::flush;
    optimizer.request(true);
    optimizer.wait(100);
    std::cout << "done. (took " << time_string(timer.reset_value()) << ")" << std::endl;
    if (optimizer.failed()) {
      optimizer.shutdown();
      optimizer.rethrow_error();
    }

    std::map<uint32_t, uint32_t> orientationSingularities;
    compute_orientation_singularities(mRes, orientationSingularities, d->extrinsic, 4);
    std::cout << "Orientation field has " << orientationSingularities.size() << " singularities." << std::endl;

    // A stop request during the orientation phase also skips the position phase.
    interrupted = optimizer.interrupted;
    if (!interrupted) {
      std::cout << "Optimizing position field .. " << std::flush;
      optimizer.request(false);
      optimizer.wait(100);
      std::cout << "done. (took " << time_string(timer.reset_value()) << ")" << std::endl;
      if (optimizer.failed()) {
        optimizer.shutdown();
        optimizer.rethrow_error();
      }
      interrupted = optimizer.interrupted;
    }

    if (!interrupted && !(callback && callback->interrupt_requested())) {
      compute_position_singularities(mRes, std::map<uint32_t, uint32_t>(), d->posSingularities, d->extrinsic, 4, 4);
    } else {
      interrupted = true;
    }
    optimizer.shutdown();
    optimizer.rethrow_error();
  }
  return !interrupted;
}

bool Retopologizer::get_singularities(std::vector<Singularity>& singularities) {
  singularities.clear();
  if (!d->preprocessed) return false;
  const MatrixXu& F = d->mRes.faces;
  const MatrixXf& V = d->mRes.vertices[0];
  for (const auto& [f, shift] : d->posSingularities) {
    if (f >= F.cols()) continue;
    Vector3f c = (V.col(F(1, f)) + V.col(F(0, f))) + V.col(F(2, f));
    c /= 3.0f;
    Singularity s;
    s.position[0] = c.x();
    s.position[1] = c.y();
    s.position[2] = c.z();
    s.valence = (std::abs(shift.x()) > 1 || std::abs(shift.y()) > 1) ? 5 : 3;
    singularities.push_back(s);
  }
  return true;
}

bool Retopologizer::extract(bool pure_quad, UpdateCallback* callback, std::vector<Point3>& out_vertices,
                            std::vector<int>& out_faces) {
  out_vertices.clear();
  out_faces.clear();
  if (!d->preprocessed) return false;
  if (callback) callback->update_progress(0.0);

  std::vector<std::vector<TaggedLink>> adj;
  MatrixXf N;
  std::set<uint32_t> creases;
  extract_graph(d->mRes, 4, 4, adj, d->O_extr, N, d->creases, creases, d->deterministic, true, true);

  bool interrupted = false;
  if (callback) {
    callback->update_progress(0.5);
    interrupted = callback->interrupt_requested();
  }
  if (!interrupted) {
    // Holes of the extracted mesh are closed unless they follow the input border.
    const BorderPoints border(d->mRes.faces, d->mRes.opposite_edges, d->mRes.vertices[0], d->mRes.scale);
    std::function<bool(const Vector3f&)> onBorder;
    if (!border.empty()) onBorder = [&border](const Vector3f& p) { return border.near(p); };
    extract_faces(adj, d->O_extr, N, d->Nf_extr, d->F_extr, 4, d->mRes.scale, creases, true, pure_quad, d->bvh.get(),
                  d->smoothIterations, onBorder);
    // A closed input whose quads do not keep its Euler characteristic lost
    // or gained handles or pieces: say so.
    if (border.empty() && d->F_extr.cols() > 0) {
      const long before = euler_characteristic(d->mRes.faces), after = euler_characteristic(d->F_extr);
      if (before != after)
        std::cout << "Warning: the quad mesh has Euler characteristic " << after << ", the input " << before
                  << " (parts thinner or holes narrower than the target edge length of " << d->mRes.scale
                  << " are not kept)" << std::endl;
    }
  } else {
    // Faces of an earlier extraction would name vertices that no longer exist.
    d->F_extr.resize(4, 0);
    d->Nf_extr.resize(3, 0);
  }
  d->bvh.reset();
  if (callback) callback->update_progress(1.0);

  out_vertices.resize(static_cast<size_t>(d->O_extr.cols()));
  for (Eigen::Index i = 0; i < d->O_extr.cols(); ++i)
    out_vertices[static_cast<size_t>(i)] = {d->O_extr(0, i), d->O_extr(1, i), d->O_extr(2, i)};
  out_faces.resize(static_cast<size_t>(d->F_extr.size()));
  for (Eigen::Index i = 0; i < d->F_extr.size(); ++i)
    out_faces[static_cast<size_t>(i)] = static_cast<int>(d->F_extr.data()[i]);
  return !interrupted;
}

}  // namespace InstantMeshes
