// Kalvor cross field: the Instant Meshes orientation field (4-fold, extrinsic)
// optimised on the work mesh itself, turned into one cross per triangle, and
// the singularities of that face field at the work vertices.
//
// Crosses: the three corner orientations matched to the first corner's,
// summed, projected into the triangle's plane and normalised (d1); d2 = n x d1.
// Singularities: around every interior manifold vertex, the jumps of the
// crosses across the ring's edges (each modulo a quarter turn) plus the
// vertex's angle defect give the index in quarter turns w; valence 4 - w
// (3 or 5 as a rule).
// Curve vertices hold the field to the curves' direction (curve_directions).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <unordered_map>

#include "dedge.h"
#include "field.h"
#include "hierarchy.h"
#include "meshstats.h"
#include "normals.h"
#include "optimizer.h"
#include "work_mesh.h"

namespace Kalvor {
namespace detail {

namespace {

using namespace InstantMeshes;

constexpr double kPi = 3.14159265358979323846;

// Optimises the orientation field; false when the report asked to abort.
bool optimize_orientations(MultiResolutionHierarchy& mRes, LongOperation& operation) {
  Optimizer optimizer(mRes, false);  // not interactive: no timed pushes, same field every run
  optimizer.set_rosy(4);
  optimizer.set_posy(4);
  optimizer.set_extrinsic(true);
  mRes.lock.lock();
  optimizer.optimize_orientations(-1);
  mRes.lock.unlock();
  optimizer.notify();
  bool aborted = false;
  mRes.lock.lock();
  try {
    while (optimizer.running() && optimizer.orientations_requested()) {
      optimizer.condition().wait_for(mRes.lock, std::chrono::milliseconds(50));
      if (!operation.progress(static_cast<double>(optimizer.progress()))) {
        aborted = true;
        optimizer.stop_phase();
      }
    }
  } catch (...) {
    mRes.lock.unlock();
    throw;
  }
  mRes.lock.unlock();
  optimizer.shutdown();
  optimizer.rethrow_error();
  return !aborted;
}

Vector3f column(const std::vector<float>& p, int v) {
  return Vector3f(p[3 * static_cast<std::size_t>(v)], p[3 * static_cast<std::size_t>(v) + 1],
                  p[3 * static_cast<std::size_t>(v) + 2]);
}

// The positions times a power of two (exact) that brings the half side of
// their box near 1: in a very small or very large unit the squared lengths
// and areas the field is built from are not normal floats.
std::vector<float> unit_positions(const std::vector<float>& positions) {
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, largest = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const int k = static_cast<int>(i % 3);
    const float x = positions[i];
    lo[k] = i < 3 ? x : std::min(lo[k], x);
    hi[k] = i < 3 ? x : std::max(hi[k], x);
    largest = std::max(largest, std::abs(x));
  }
  double half = 0;
  for (int k = 0; k < 3; ++k) half = std::max(half, 0.5 * (static_cast<double>(hi[k]) - lo[k]));
  if (!(half > 0) || !std::isfinite(half)) return positions;
  // Coordinates far from the origin must stay finite.
  const int shift = std::min(-std::ilogb(half), 100 - std::ilogb(largest));
  std::vector<float> scaled(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) scaled[i] = std::ldexp(positions[i], shift);
  return scaled;
}

void face_crosses(const WorkMesh& mesh, const std::vector<float>& positions, const MatrixXf& Q, const MatrixXf& N,
                  std::vector<Cross>& crosses) {
  const int nt = mesh.triangle_number();
  crosses.assign(static_cast<std::size_t>(nt), Cross());
  for (int t = 0; t < nt; ++t) {
    const int* c = &mesh.triangles[3 * static_cast<std::size_t>(t)];
    const Vector3f p0 = column(positions, c[0]), p1 = column(positions, c[1]), p2 = column(positions, c[2]);
    Vector3f n = (p1 - p0).cross(p2 - p0);
    Vector3f edge = (p1 - p0);
    if (n.norm() > 0) n.normalize();
    if (edge.norm() > 0) edge.normalize();
    const Vector3f q0 = Q.col(c[0]);
    Vector3f sum = q0;
    for (int k = 1; k < 3; ++k) {
      // Rotate corner k's orientation onto the member of its class closest to q0.
      const std::pair<int, int> steps = orientation_steps_extrinsic_4(q0, N.col(c[0]), Q.col(c[k]), N.col(c[k]));
      sum += rotate_steps_4(Q.col(c[k]), N.col(c[k]), (steps.second - steps.first + 4) % 4);
    }
    Vector3f d1 = sum - n * n.dot(sum);
    if (!(d1.norm() > 1e-12f)) d1 = edge;  // degenerate: along the first side
    if (d1.norm() > 0) d1.normalize();
    const Vector3f d2 = n.cross(d1);
    Cross& x = crosses[static_cast<std::size_t>(t)];
    for (int k = 0; k < 3; ++k) {
      x.d1[k] = d1[k];
      x.d2[k] = d2[k];
    }
  }
}

void vertex_singularities(const WorkMesh& mesh, std::vector<Singularity::Info>& out) {
  out.clear();
  const int nv = mesh.vertex_number(), nt = mesh.triangle_number();
  // Directed edge (a, b) -> triangle; a corner of every vertex.
  std::unordered_map<long long, int> edge_face;
  std::vector<int> corner_face(static_cast<std::size_t>(nv), -1), corner_count(static_cast<std::size_t>(nv), 0);
  for (int t = 0; t < nt; ++t)
    for (int k = 0; k < 3; ++k) {
      const int a = mesh.triangles[3 * t + k], b = mesh.triangles[3 * t + (k + 1) % 3];
      edge_face[static_cast<long long>(a) * nv + b] = t;
      corner_face[a] = t;
      ++corner_count[a];
    }
  for (int v = 0; v < nv; ++v) {
    const int start = corner_face[v];
    if (start < 0) continue;
    // Faces around v in ring order, while the ring closes.
    std::vector<int> ring;
    int f = start;
    bool closed = false;
    while (static_cast<int>(ring.size()) <= corner_count[v]) {
      ring.push_back(f);
      const int* c = &mesh.triangles[3 * static_cast<std::size_t>(f)];
      const int k = c[0] == v ? 0 : (c[1] == v ? 1 : 2);
      auto it = edge_face.find(static_cast<long long>(v) * nv + c[(k + 2) % 3]);
      if (it == edge_face.end()) break;
      f = it->second;
      if (f == start) {
        closed = true;
        break;
      }
    }
    if (!closed || static_cast<int>(ring.size()) != corner_count[v]) continue;
    // Face i spans from edge v->next to edge v->prev (angle alpha); the
    // next face starts at v->prev. phi: d1's angle from a face's first edge.
    double total = 2.0 * kPi, previous_end = 0, first_phi = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const int* c = &mesh.triangles[3 * static_cast<std::size_t>(ring[i])];
      const int k = c[0] == v ? 0 : (c[1] == v ? 1 : 2);
      const Eigen::Vector3d p = column(mesh.positions, v).cast<double>();
      const Eigen::Vector3d a = column(mesh.positions, c[(k + 1) % 3]).cast<double>() - p;
      const Eigen::Vector3d b = column(mesh.positions, c[(k + 2) % 3]).cast<double>() - p;
      Eigen::Vector3d n = a.cross(b);
      if (!(n.norm() > 0) || !(a.norm() > 0) || !(b.norm() > 0)) {
        total = std::nan("");
        break;
      }
      n.normalize();
      const Cross& x = mesh.crosses[static_cast<std::size_t>(ring[i])];
      const Eigen::Vector3d d(x.d1[0], x.d1[1], x.d1[2]);
      const double phi = std::atan2(n.dot(a.cross(d)), a.dot(d));
      const double alpha = std::atan2(a.cross(b).norm(), a.dot(b));
      if (i == 0)
        first_phi = phi;
      else
        total += std::remainder(phi - previous_end, 0.5 * kPi);
      previous_end = phi - alpha;
      total -= alpha;
    }
    total += std::remainder(first_phi - previous_end, 0.5 * kPi);
    if (!std::isfinite(total)) continue;
    const int winding = static_cast<int>(std::lround(total / (0.5 * kPi)));
    if (winding == 0) continue;
    Singularity::Info info;
    info.vertex = v;
    info.valence = 4 - winding;
    for (int k = 0; k < 3; ++k) info.position[k] = mesh.positions[3 * static_cast<std::size_t>(v) + k];
    out.push_back(info);
  }
}

}  // namespace

std::vector<std::pair<int, std::array<float, 3>>> curve_directions(const WorkMesh& mesh) {
  const int nv = mesh.vertex_number();
  // The other end of every curve edge at each curve vertex.
  std::map<int, std::vector<int>> ends;
  for (const auto& [a, b] : mesh.curve_edges) {
    if (a < 0 || b < 0 || a >= nv || b >= nv || a == b) continue;
    if (column(mesh.positions, b) != column(mesh.positions, a)) {
      ends[a].push_back(b);
      ends[b].push_back(a);
    }
  }
  // Area-weighted normals of the curve vertices.
  std::map<int, Eigen::Vector3d> normal;
  for (const auto& entry : ends) normal[entry.first] = Eigen::Vector3d::Zero();
  for (int t = 0; t < mesh.triangle_number(); ++t) {
    const int* c = &mesh.triangles[3 * static_cast<std::size_t>(t)];
    const Eigen::Vector3d p0 = column(mesh.positions, c[0]).cast<double>();
    const Eigen::Vector3d n = (column(mesh.positions, c[1]).cast<double>() - p0)
                                  .cross(column(mesh.positions, c[2]).cast<double>() - p0);
    for (int k = 0; k < 3; ++k) {
      auto it = normal.find(c[k]);
      if (it != normal.end()) it->second += n;
    }
  }
  const double cos_bend = std::cos(0.25 * kPi) - 1e-6;
  std::vector<std::pair<int, std::array<float, 3>>> result;
  for (const auto& [v, list] : ends) {
    Eigen::Vector3d n = normal[v];
    if (n.norm() > 0) n.normalize();
    auto tangent = [&](const Eigen::Vector3d& e) { return Eigen::Vector3d(e - n * n.dot(e)); };
    const Eigen::Vector3d p = column(mesh.positions, v).cast<double>();
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    const Eigen::Vector3d in = list.size() == 2 ? Eigen::Vector3d(p - column(mesh.positions, list[0]).cast<double>())
                                                : Eigen::Vector3d::Zero();
    const Eigen::Vector3d out =
        list.size() == 2 ? Eigen::Vector3d(column(mesh.positions, list[1]).cast<double>() - p) : Eigen::Vector3d::Zero();
    if (list.size() == 2 && in.dot(out) >= cos_bend * in.norm() * out.norm()) {
      // A run of the curve bending by at most 45 degrees: the chord.
      sum = tangent(in + out);
    } else {
      // An end, a junction or a sharper bend: the edges modulo quarter turns.
      const Eigen::Vector3d first = tangent(column(mesh.positions, list[0]).cast<double>() - p);
      for (int w : list) {
        const Eigen::Vector3d d = tangent(column(mesh.positions, w).cast<double>() - p);
        const Eigen::Vector3d turned[4] = {d, n.cross(d), -d, -n.cross(d)};
        int best = 0;
        for (int k = 1; k < 4; ++k)
          if (turned[k].dot(first) > turned[best].dot(first)) best = k;
        sum += turned[best];
      }
    }
    // Vanishing against the curve edges there (in any unit): no direction.
    double reach = 0;
    for (int w : list) reach += (column(mesh.positions, w).cast<double>() - p).norm();
    if (!(sum.norm() > 1e-12 * reach)) continue;
    sum.normalize();
    result.push_back({v, {static_cast<float>(sum.x()), static_cast<float>(sum.y()), static_cast<float>(sum.z())}});
  }
  return result;
}

Outcome compute_cross_field(WorkMesh& mesh, LongOperation& operation) {
  if (!mesh.field_valid) {
    if (!operation.step(1, "orientations")) return fail("cross field computation aborted");
    try {
      const Eigen::Index nv = mesh.vertex_number(), nt = mesh.triangle_number();
      MatrixXu F(3, nt);
      for (Eigen::Index t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) F(k, t) = static_cast<uint32_t>(mesh.triangles[3 * t + k]);
      const std::vector<float> positions = unit_positions(mesh.positions);
      MatrixXf V(3, nv);
      for (Eigen::Index v = 0; v < nv; ++v)
        for (int k = 0; k < 3; ++k) V(k, v) = positions[3 * v + k];
      const MeshStats stats = compute_mesh_stats(F, V, true);
      if (!(stats.mSurfaceArea > 0)) return fail("the work mesh has no area");
      VectorXu V2E, E2E;
      VectorXb boundary, nonManifold;
      build_directed_edges(F, V, V2E, E2E, boundary, nonManifold, ProgressCallback(), true);
      AdjacencyMatrix adj = generate_adjacency_matrix(F, V2E, E2E, nonManifold);
      MatrixXf N;
      VectorXf A;
      try {
        angle_weighted_normals(F, V, V2E, E2E, nonManifold, N);
        compute_dual_vertex_areas(F, V, V2E, E2E, nonManifold, A);
      } catch (...) {
        free_adjacency_matrix(adj);
        throw;
      }
      MultiResolutionHierarchy mRes;
      mRes.set_level0(std::move(F), std::move(E2E), std::move(V), std::move(N), std::move(A), adj,
                      static_cast<float>(stats.mAverageEdgeLength));
      mRes.build(true);
      mRes.set_random_solution();
      if (!mesh.curve_edges.empty()) {
        mRes.reset_constraints();
        for (const auto& [v, d] : curve_directions(mesh)) {
          mRes.orientation_constraints[0].col(v) = Vector3f(d[0], d[1], d[2]);
          mRes.orientation_constraint_weights[0][v] = 1.0f;
        }
        mRes.propagate_constraints(4, 4);
      }
      if (!optimize_orientations(mRes, operation)) return fail("cross field computation aborted");
      face_crosses(mesh, positions, mRes.orientations[0], mRes.normals[0], mesh.crosses);
    } catch (const std::exception& e) {
      return fail(std::string("cross field: ") + e.what());
    }
    mesh.field_valid = true;
    mesh.mapped = false;
  }
  if (!operation.step(2, "singularities")) return fail("cross field computation aborted");
  vertex_singularities(mesh, mesh.found_singularities);
  replay_moves(mesh);
  operation.note("crosses " + std::to_string(mesh.crosses.size()) + ", singularities " +
                 std::to_string(mesh.singularities.size()));
  return Outcome();
}

}  // namespace detail
}  // namespace Kalvor
