// Mesh preparation: unit box, statistics, refinement, connectivity, sharp
// edges, normals, vertex areas and face frames, then level 0 of the
// hierarchy.
#include "directed_edges.h"
#include "field_math.h"
#include "parallel.h"
#include "solver_state.h"
#include "subdivide_long_edges.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace qflow {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("PrepareMesh: " + what); }

// 60 degrees with pi taken as 3.141592654.
const double SHARP_COSINE = std::cos(1.0471975513333334);
// A face whose cross product is at most this share of its longest edge
// squared (its height at most this share of that edge) has no normal to
// judge a crease by: corners on one line stored in single precision leave
// shares up to about 1e-6.
constexpr double FLAT_FACE_RATIO = 1e-4;
// One third in single precision.
constexpr double THIRD_F = 0.3333333432674408;

// Arc-cosine approximation (Abramowitz and Stegun 4.4.45) with
// single-precision coefficients.
double fast_acos(double w) {
  const double s = std::abs(w);
  const double a = std::sqrt(1.0 - s) *
                   (((-0.018729299306869507 * s + 0.07426100224256516) * s - 0.2121143937110901) * s +
                    1.5707287788391113);
  return w < 0 ? 3.141592653589793 - a : a;
}

}  // namespace

void SolverState::FitUnitBox() {
  if (vertices.rows() != 3 || vertices.cols() == 0) throw std::runtime_error("FitUnitBox: the mesh has no vertices.");
  if (!vertices.allFinite()) throw std::runtime_error("FitUnitBox: a vertex coordinate is not finite.");
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e30), hi = Eigen::Vector3d::Constant(-1e30);
  for (Eigen::Index i = 0; i < vertices.cols(); ++i) {
    lo = lo.cwiseMin(vertices.col(i));
    hi = hi.cwiseMax(vertices.col(i));
  }
  const double scale = 0.5 * (hi - lo).maxCoeff();
  if (!(scale > 0.0) || !std::isfinite(scale))
    throw std::runtime_error("FitUnitBox: the bounding box has a zero or non-finite extent.");
  unit_box_scale = scale;
  unit_box_center = 0.5 * (lo + hi);
  const int n = static_cast<int>(vertices.cols());
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
  for (int i = 0; i < n; ++i) vertices.col(i) = ToUnitBox(vertices.col(i));
}

Eigen::Vector3d SolverState::ToUnitBox(const Eigen::Vector3d& p) const {
  // The same model in another unit normalises to coordinates that differ in
  // their last bits (its scale and centre round differently), and the
  // solvers grow such bits into other quads. Rounded to a grid of 2^-29 of
  // the box (far below the single-precision output) they are equal but
  // where one lies within a few bits of a rounding boundary. The boundaries
  // sit 0.15 of a step below the grid points, not halfway between them,
  // where no coordinate with few bits (integers, dyadic fractions) lies.
  constexpr double GRID = 536870912.0;  // 2^29
  constexpr double OFFSET = 0.15;
  Eigen::Vector3d q;
  for (int k = 0; k < 3; ++k)
    q[k] = std::floor((p[k] - unit_box_center[k]) / unit_box_scale * GRID + OFFSET) / GRID;
  return q;
}

void SolverState::MeasureMesh() {
  if (vertices.rows() != 3 || faces.rows() != 3) fail("vertices and faces need three rows.");
  if (faces.cols() == 0) fail("the mesh has no faces.");
  const Eigen::Index n = vertices.cols();
  // Indices first: the statistics read vertices through them.
  for (Eigen::Index f = 0; f < faces.cols(); ++f)
    for (int k = 0; k < 3; ++k)
      if (faces(k, f) < 0 || faces(k, f) >= n)
        throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!");
  total_area = mean_edge_length = longest_edge_length = 0.0;
  for (Eigen::Index f = 0; f < faces.cols(); ++f) {
    const Eigen::Vector3d x0 = vertices.col(faces(0, f)), x1 = vertices.col(faces(1, f)),
                          x2 = vertices.col(faces(2, f));
    total_area += 0.5 * (x1 - x0).cross(x2 - x0).norm();
    for (int k = 0; k < 3; ++k) {
      const double len = (vertices.col(faces((k + 1) % 3, f)) - vertices.col(faces(k, f))).norm();
      mean_edge_length += len;
      longest_edge_length = std::max(longest_edge_length, len);
    }
  }
  mean_edge_length /= 3.0 * static_cast<double>(faces.cols());
}

void SolverState::PrepareMesh(int target_faces) {
  MeasureMesh();
  vertex_length_bound.setOnes(vertices.cols());
  const double d = target_faces > 0 ? target_faces : static_cast<double>(vertices.cols());
  target_scale = std::sqrt(total_area / d);
  // Without area every edge would count as long and the refinement would
  // never end.
  if (!(target_scale > 0.0) || !std::isfinite(target_scale) || !std::isfinite(mean_edge_length))
    fail("the mesh has no area (or non-finite coordinates).");
  const double limit = std::min(2.0 * mean_edge_length, 0.5 * target_scale);
  if (longest_edge_length > limit) {
    // Refuse up front a refinement that would not fit. A face ends as about
    // one triangle per 0.16 limit^2 of its area; a needle, whose area says
    // little, as about (k^2)/1.5 triangles when its longest edge is k limits
    // (each split's median is nearly as long as the split edge). Measured
    // against the actual refinement: within 0.89..1.13 on the sample meshes,
    // 0.6..1.9 on needle cylinders.
    double estimate = 0;
    for (Eigen::Index f = 0; f < faces.cols(); ++f) {
      const Eigen::Vector3d x0 = vertices.col(faces(0, f)), x1 = vertices.col(faces(1, f)),
                            x2 = vertices.col(faces(2, f));
      const double longest = std::max({(x1 - x0).norm(), (x2 - x1).norm(), (x0 - x2).norm()}) / limit;
      const double area = 0.5 * (x1 - x0).cross(x2 - x0).norm() / (limit * limit);
      estimate += std::max({1.0, area / 0.16, longest * longest / 1.5});
    }
    if (estimate > MAX_PREPARED_FACES) {
      // The estimate grows about linearly with the target once the target
      // sets the limit.
      const double fits = target_faces > 0 ? target_faces * (MAX_PREPARED_FACES / estimate) : 0.0;
      fail("the target of " + std::to_string(target_faces) + " quads would refine the mesh to about " +
           std::to_string(static_cast<long long>(estimate)) + " triangles, more than the " +
           std::to_string(MAX_PREPARED_FACES) + " allowed; the largest target that fits is about " +
           std::to_string(static_cast<long long>(fits)) + ".");
    }
    BuildDirectedEdges(vertices, faces, vertex_first_edge, opposite_edge, boundary_vertices, nonmanifold_vertices);
    SubdivideLongEdges(faces, vertices, vertex_length_bound, vertex_first_edge, opposite_edge, boundary_vertices,
                       nonmanifold_vertices, limit, stop_requested);
  }
  BuildDirectedEdges(vertices, faces, vertex_first_edge, opposite_edge, boundary_vertices, nonmanifold_vertices);
  BuildVertexNeighbours(faces, vertex_first_edge, opposite_edge, vertex_neighbours);

  const int n = static_cast<int>(vertices.cols());
  for (int pass = 0; pass < 5; ++pass) {
    Eigen::VectorXd smoothed = vertex_length_bound;
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
    for (int i = 0; i < n; ++i)
      for (const NeighbourLink& link : vertex_neighbours[i])
        smoothed[i] = std::min(smoothed[i], vertex_length_bound[link.id]);
    vertex_length_bound.swap(smoothed);
  }

  MarkSharpEdges();
  ComputeNormals();
  AccumulateVertexAreas();
  if (adaptive_scale) ComputeFaceFrames();

  hierarchy.areas[0].swap(vertex_areas);
  hierarchy.adjacency[0].swap(vertex_neighbours);
  AdjacentMatrix().swap(vertex_neighbours);
  hierarchy.normals[0].swap(vertex_normals);
  hierarchy.vertices[0].swap(vertices);
  hierarchy.opposite_edges.swap(opposite_edge);
  hierarchy.faces.swap(faces);
  hierarchy.BuildLevels(target_scale, adaptive_scale);
}

void SolverState::MarkSharpEdges() {
  const int m = static_cast<int>(faces.cols());
  sharp_edge_flags.assign(3 * static_cast<size_t>(m), 0);
  if (align_to_boundaries)
    for (int e = 0; e < 3 * m; ++e)
      if (opposite_edge[e] == -1) sharp_edge_flags[e] = 1;
  if (!detect_sharp_edges) return;
  // A face with (almost) no area, its corners repeated or on one line, has
  // no normal of its own: its cross product is zero or rounding noise, which
  // made every edge of it a crease. Such a face takes the normal of the face
  // across its longest edge, so that a strip of them along a crease keeps
  // the crease on one side and one on a smooth part adds none; where that
  // face has no area either, the face's edges are not tested.
  Eigen::MatrixXd normals(3, m);
  std::vector<int> longest(m, -1);  // per face without area, its longest directed edge
  for (int f = 0; f < m; ++f) {
    const Eigen::Vector3d x0 = vertices.col(faces(0, f));
    Eigen::Vector3d c = Eigen::Vector3d(vertices.col(faces(1, f)) - x0).cross(Eigen::Vector3d(vertices.col(faces(2, f)) - x0));
    const double len2 = c.squaredNorm();
    if (len2 > 0.0) c /= std::sqrt(len2);
    normals.col(f) = c;
    double edge2[3];
    for (int k = 0; k < 3; ++k) edge2[k] = (vertices.col(faces((k + 1) % 3, f)) - vertices.col(faces(k, f))).squaredNorm();
    const int k = static_cast<int>(std::max_element(edge2, edge2 + 3) - edge2);
    if (!(std::sqrt(len2) > FLAT_FACE_RATIO * edge2[k])) longest[f] = 3 * f + k;
  }
  std::vector<char> tested(m, 1);
  for (int f = 0; f < m; ++f) {
    if (longest[f] == -1) continue;
    const int o = opposite_edge[longest[f]];
    if (o != -1 && longest[o / 3] == -1)
      normals.col(f) = normals.col(o / 3);
    else
      tested[f] = 0;
  }
  for (int e = 0; e < 3 * m; ++e) {
    const int o = opposite_edge[e];
    if (o != -1 && tested[e / 3] && tested[o / 3] && normals.col(e / 3).dot(normals.col(o / 3)) < SHARP_COSINE)
      sharp_edge_flags[e] = 1;
  }
}

void SolverState::ComputeNormals() {
  const int m = static_cast<int>(faces.cols());
  const int n = static_cast<int>(vertices.cols());
  face_normals.resize(3, m);
#pragma omp parallel for schedule(static) if (m > PARALLEL_MIN)
  for (int f = 0; f < m; ++f) {
    const Eigen::Vector3d x0 = vertices.col(faces(0, f));
    const Eigen::Vector3d c = Eigen::Vector3d(vertices.col(faces(1, f)) - x0).cross(Eigen::Vector3d(vertices.col(faces(2, f)) - x0));
    const double len = c.norm();
    face_normals.col(f) = len < RCPOVERFLOW ? Eigen::Vector3d::UnitX() : Eigen::Vector3d(c / len);
  }

  vertex_normals.resize(3, n);
  const int edge_count = 3 * m;
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
  for (int v = 0; v < n; ++v) {
    const int first = vertex_first_edge[v];
    if (nonmanifold_vertices[v] || first == -1) {
      vertex_normals.col(v) = Eigen::Vector3d::UnitX();
      continue;
    }
    // Find a sharp edge of the fan before a boundary.
    int e = first;
    for (int steps = 0; steps <= edge_count; ++steps) {
      if (sharp_edge_flags[e]) break;
      const int o = opposite_edge[e];
      if (o == -1) break;
      e = next_corner_edge(o);
      if (e == first) break;
    }
    // From a sharp edge, start in the face across it and end with the face
    // of the next sharp edge: the faces of one side of the crease.
    const int begin = sharp_edge_flags[e] && opposite_edge[e] != -1 ? next_corner_edge(opposite_edge[e]) : first;

    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    e = begin;
    for (int steps = 0; steps <= edge_count; ++steps) {
      const int f = e / 3, k = e % 3;
      const Eigen::Vector3d p = vertices.col(faces(k, f));
      const Eigen::Vector3d d1 = vertices.col(faces((k + 1) % 3, f)) - p;
      const Eigen::Vector3d d2 = vertices.col(faces((k + 2) % 3, f)) - p;
      // A zero-length edge gives NaN, which adds nothing.
      const double angle = fast_acos(d1.dot(d2) / (d1.norm() * d2.norm()));
      if (std::isfinite(angle)) sum += angle * face_normals.col(f);
      if (sharp_edge_flags[e]) break;
      const int o = opposite_edge[e];
      if (o == -1) break;
      e = next_corner_edge(o);
      if (e == begin) break;
    }
    const double len = sum.norm();
    vertex_normals.col(v) = len > RCPOVERFLOW ? Eigen::Vector3d(sum / len) : Eigen::Vector3d::UnitX();
  }
}

void SolverState::AccumulateVertexAreas() {
  const int n = static_cast<int>(vertices.cols());
  const int edge_count = static_cast<int>(opposite_edge.size());
  vertex_areas.setZero(n);
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
  for (int v = 0; v < n; ++v) {
    const int start = vertex_first_edge[v];
    if (nonmanifold_vertices[v] || start == -1) continue;
    double area = 0.0;
    int e = start;
    for (int steps = 0; steps <= edge_count; ++steps) {
      const int f = e / 3, k = e % 3;
      const Eigen::Vector3d p = vertices.col(faces(k, f));
      const Eigen::Vector3d nx = vertices.col(faces((k + 1) % 3, f));
      const Eigen::Vector3d pv = vertices.col(faces((k + 2) % 3, f));
      const Eigen::Vector3d c = (p + nx + pv) * THIRD_F;
      const Eigen::Vector3d m1 = 0.5 * (p + nx), m2 = 0.5 * (p + pv);
      area += 0.5 * ((p - c).cross(p - m2).norm() + (p - m1).cross(p - c).norm());
      const int o = opposite_edge[e];
      if (o == -1) break;
      e = next_corner_edge(o);
      if (e == start) break;
    }
    vertex_areas[v] = area;
  }
}

void SolverState::ComputeFaceFrames() {
  const int m = static_cast<int>(faces.cols());
  face_frames.resize(m);
#pragma omp parallel for schedule(static) if (m > PARALLEL_MIN)
  for (int f = 0; f < m; ++f) {
    const Eigen::Vector3d x0 = vertices.col(faces(0, f));
    Eigen::Matrix3d basis;
    basis.col(0) = vertices.col(faces(1, f)) - x0;
    basis.col(1) = vertices.col(faces(2, f)) - x0;
    basis.col(2) = face_normals.col(f);
    // A degenerate face gets a zero frame: walks across the surface end at
    // its edge as at a boundary.
    const double det = basis.determinant();
    const double size = basis.col(0).norm() * basis.col(1).norm();
    if (!(std::abs(det) > 1e-12 * size) || !std::isfinite(det)) {
      face_frames[f].setZero();
      continue;
    }
    face_frames[f] = basis.inverse().topRows<2>();
  }
}

}  // namespace qflow
