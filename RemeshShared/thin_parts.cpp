#include "RemeshShared/thin_parts.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "RemeshShared/crossing_faces.h"

namespace remesh_tools {

namespace {

using Eigen::MatrixXf;
using Eigen::Vector3f;
using MatrixXu = Eigen::Matrix<uint32_t, Eigen::Dynamic, Eigen::Dynamic>;
using crossing_detail::Box;
using crossing_detail::BoxGrid;

// The triangles with unit face and vertex normals (zero where degenerate;
// vertex normals area weighted), and the rays through them.
struct ThinSurface {
  MatrixXu T;
  MatrixXf faceNormals, vertexNormals;
  std::vector<std::array<int, 3>> triangles;
  std::vector<ThinPoint> normals;  // faceNormals, as the ray search takes them
};

void fill_thin_surface(const MatrixXf& V, const std::vector<std::array<int, 3>>& triangles, ThinSurface& s) {
  MatrixXu& T = s.T;
  MatrixXf& faceNormals = s.faceNormals;
  MatrixXf& vertexNormals = s.vertexNormals;
  T.resize(3, static_cast<Eigen::Index>(triangles.size()));
  faceNormals.resize(3, T.cols());
  vertexNormals = MatrixXf::Zero(3, V.cols());
  for (Eigen::Index f = 0; f < T.cols(); ++f) {
    const std::array<int, 3>& t = triangles[static_cast<size_t>(f)];
    for (int k = 0; k < 3; ++k) T(k, f) = static_cast<uint32_t>(t[static_cast<size_t>(k)]);
    const Vector3f p0 = V.col(t[0]), p1 = V.col(t[1]), p2 = V.col(t[2]);
    const Vector3f normal = (p1 - p0).cross(p2 - p0);
    for (int v : t) vertexNormals.col(v) += normal;  // area weighted
    const float length = normal.norm();
    faceNormals.col(f) = length > 0 && std::isfinite(length) ? Vector3f(normal / length) : Vector3f::Zero();
  }
  for (Eigen::Index v = 0; v < vertexNormals.cols(); ++v) {
    const float length = vertexNormals.col(v).norm();
    vertexNormals.col(v) = length > 0 && std::isfinite(length) ? Vector3f(vertexNormals.col(v) / length)
                                                               : Vector3f::Zero();
  }
  s.triangles = triangles;
  s.normals.resize(triangles.size());
  for (size_t f = 0; f < triangles.size(); ++f)
    for (int k = 0; k < 3; ++k) s.normals[f][static_cast<size_t>(k)] = faceNormals(k, static_cast<Eigen::Index>(f));
}

// Largest turn of the normal per unit length along the edges at each
// vertex (a thin tube turns by about 2 / thickness, a thin plate hardly).
std::vector<float> normal_bend(const MatrixXf& V, const std::vector<std::array<int, 3>>& triangles,
                               const MatrixXf& vertexNormals) {
  std::vector<float> bend(static_cast<size_t>(V.cols()), 0.0f);
  for (const std::array<int, 3>& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[static_cast<size_t>(k)], b = t[static_cast<size_t>((k + 1) % 3)];
      const float length = (V.col(a) - V.col(b)).norm();
      if (!(length > 0)) continue;
      const float turn =
          std::acos(std::clamp(vertexNormals.col(a).dot(vertexNormals.col(b)), -1.0f, 1.0f)) / length;
      bend[static_cast<size_t>(a)] = std::max(bend[static_cast<size_t>(a)], turn);
      bend[static_cast<size_t>(b)] = std::max(bend[static_cast<size_t>(b)], turn);
    }
  return bend;
}

// The ray search without a caller's: a uniform grid of the triangles'
// boxes; a ray tests the triangles whose boxes touch its own.
RayHit grid_rays(const MatrixXf& V, const std::vector<std::array<int, 3>>& triangles, double reach) {
  std::vector<Box> boxes(triangles.size());
  double longest = 0;
  for (size_t f = 0; f < triangles.size(); ++f) {
    Box& b = boxes[f];
    for (size_t c = 0; c < 3; ++c) {
      b.lo[c] = std::numeric_limits<double>::infinity();
      b.hi[c] = -std::numeric_limits<double>::infinity();
    }
    for (int v : triangles[f])
      for (size_t c = 0; c < 3; ++c) {
        const double x = V(static_cast<Eigen::Index>(c), v);
        b.lo[c] = std::min(b.lo[c], x);
        b.hi[c] = std::max(b.hi[c], x);
      }
    for (size_t c = 0; c < 3; ++c) longest = std::max(longest, b.hi[c] - b.lo[c]);
  }
  auto grid = std::make_shared<BoxGrid>();
  grid->build(boxes, std::max(reach, longest));
  auto found = std::make_shared<std::vector<size_t>>();
  return [&V, &triangles, grid, found](const ThinPoint& origin, const ThinPoint& dir, float mint, float maxt,
                                       uint32_t& hit, float& t) {
    const Vector3f o(origin[0], origin[1], origin[2]), d(dir[0], dir[1], dir[2]);
    Box b;
    for (size_t c = 0; c < 3; ++c) {
      const double a = static_cast<double>(o[static_cast<Eigen::Index>(c)]) +
                       static_cast<double>(mint) * d[static_cast<Eigen::Index>(c)];
      const double e = static_cast<double>(o[static_cast<Eigen::Index>(c)]) +
                       static_cast<double>(maxt) * d[static_cast<Eigen::Index>(c)];
      b.lo[c] = std::min(a, e) - 1e-6 * std::abs(a);
      b.hi[c] = std::max(a, e) + 1e-6 * std::abs(e);
    }
    grid->query(b, *found);
    bool any = false;
    for (size_t f : *found) {
      const std::array<int, 3>& tri = triangles[f];
      const Vector3f p0 = V.col(tri[0]), p1 = V.col(tri[1]), p2 = V.col(tri[2]);
      const Vector3f e1 = p1 - p0, e2 = p2 - p0;
      const Vector3f P = d.cross(e2);
      const float det = e1.dot(P);
      if (det == 0) continue;
      const float inv = 1.0f / det;
      const Vector3f T = o - p0;
      const float u = T.dot(P) * inv;
      if (u < 0 || u > 1) continue;
      const Vector3f Q = T.cross(e1);
      const float v = d.dot(Q) * inv;
      if (v < 0 || u + v > 1) continue;
      const float tt = e2.dot(Q) * inv;
      if (!(mint <= tt && tt <= maxt)) continue;
      maxt = t = tt;
      hit = static_cast<uint32_t>(f);
      any = true;
    }
    return any;
  };
}

// The thickness factors of thin_factors, lowered into `out`.
// `far` is the reach of the rays (reach times edge), `step` how far past
// a hit they go on (1e-4 edge).
void lower_to_thickness_factors(const MatrixXf& V, const ThinSurface& s, const std::vector<float>& bend, double reach,
                                double step, double least, const RaySearch& search, std::vector<float>& out) {
  const MatrixXu& T = s.T;
  const MatrixXf& faceNormals = s.faceNormals;
  const RayHit rays = search ? search(s.triangles, s.normals, reach) : grid_rays(V, s.triangles, reach);
  const float far = static_cast<float>(reach);
  const float near = static_cast<float>(step);
  // Distance to the nearest facing triangle along +-normal, up to `far`.
  auto thickness = [&](const Vector3f& p, const Vector3f& normal) {
    float nearest = far;
    for (float side : {-1.0f, 1.0f}) {
      const Vector3f dir = side * normal;
      float mint = near;
      const float maxt = nearest;
      uint32_t hit = 0;
      float t = 0;
      // Hits on triangles that do not face back are stepped over.
      for (int step = 0; step < 8 && mint < maxt; ++step) {
        if (!rays({p[0], p[1], p[2]}, {dir[0], dir[1], dir[2]}, mint, maxt, hit, t)) break;
        if (faceNormals.col(hit).dot(normal) < -0.5f) {
          nearest = std::min(nearest, t);
          break;
        }
        mint = t + near;
      }
    }
    return nearest;
  };
  // Only where the surface bends by at least half a radian over the
  // distance (tubes, not plates).
  auto factor_of = [&](float distance, float turn) {
    if (distance >= far || turn * distance < 0.5f) return 1.0f;
    return static_cast<float>(std::max(least, static_cast<double>(distance) / far));
  };
  const size_t n = out.size();
  for (size_t v = 0; v < n; ++v) {
    const Vector3f normal = s.vertexNormals.col(static_cast<Eigen::Index>(v));
    if (normal.squaredNorm() == 0) continue;
    out[v] = std::min(out[v], factor_of(thickness(V.col(static_cast<Eigen::Index>(v)), normal), bend[v]));
  }
  for (Eigen::Index f = 0; f < T.cols(); ++f) {
    if (faceNormals.col(f).squaredNorm() == 0) continue;
    const Vector3f centre = (V.col(T(0, f)) + V.col(T(1, f)) + V.col(T(2, f))) / 3.0f;
    const float turn = std::max({bend[T(0, f)], bend[T(1, f)], bend[T(2, f)]});
    const float factor = factor_of(thickness(centre, faceNormals.col(f)), turn);
    for (int k = 0; k < 3; ++k) out[T(k, f)] = std::min(out[T(k, f)], factor);
  }
}

// Holes narrower than two edges (a border loop of perimeter p spans
// about p / pi): their border vertices take that span over two edges.
// Returns the number of border loops.
size_t lower_at_narrow_holes(const MatrixXf& V, const std::vector<std::array<int, 3>>& triangles, double hole_edge,
                             std::vector<float>& out) {
  const size_t n = out.size();
  size_t loops = 0;
  std::map<std::pair<int, int>, int> uses;
  for (const std::array<int, 3>& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[static_cast<size_t>(k)], b = t[static_cast<size_t>((k + 1) % 3)];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  std::vector<std::vector<int>> next(n);
  for (const auto& [e, count] : uses)
    if (count == 1) {
      next[static_cast<size_t>(e.first)].push_back(e.second);
      next[static_cast<size_t>(e.second)].push_back(e.first);
    }
  std::vector<char> seen(n, 0);
  for (size_t start = 0; start < n; ++start) {
    if (seen[start] || next[start].empty()) continue;
    // The border vertices joined to `start` (a loop, or loops meeting at pinched vertices).
    std::vector<size_t> loop{start}, stack{start};
    seen[start] = 1;
    double perimeter = 0;
    while (!stack.empty()) {
      const size_t v = stack.back();
      stack.pop_back();
      for (int w : next[v]) {
        if (static_cast<size_t>(w) > v)
          perimeter += static_cast<double>((V.col(static_cast<Eigen::Index>(v)) - V.col(w)).norm());
        if (!seen[static_cast<size_t>(w)]) {
          seen[static_cast<size_t>(w)] = 1;
          loop.push_back(static_cast<size_t>(w));
          stack.push_back(static_cast<size_t>(w));
        }
      }
    }
    ++loops;
    const double span = perimeter / 3.141592653589793;
    if (!(span < 2 * hole_edge)) continue;
    const float factor = static_cast<float>(std::max(0.25, span / (2 * hole_edge)));
    for (size_t v : loop) out[v] = std::min(out[v], factor);
  }
  return loops;
}

// Rise of at most `slope` per `edge` along the edges (until nothing changes).
void limit_factor_rise(const MatrixXf& V, const std::vector<std::array<int, 3>>& triangles, double slope,
                       double edge, std::vector<float>& out) {
  const double rise = slope / edge;
  for (bool changed = true; changed;) {
    changed = false;
    for (const std::array<int, 3>& t : triangles)
      for (int k = 0; k < 3; ++k) {
        const size_t a = static_cast<size_t>(t[static_cast<size_t>(k)]);
        const size_t b = static_cast<size_t>(t[static_cast<size_t>((k + 1) % 3)]);
        const double length = static_cast<double>((V.col(t[static_cast<size_t>(k)]) -
                                                   V.col(t[static_cast<size_t>((k + 1) % 3)])).norm());
        const float limit = static_cast<float>(std::min(1.0, std::min(out[a], out[b]) + rise * length));
        for (size_t v : {a, b})
          if (out[v] > limit * 1.0001f) {
            out[v] = limit;
            changed = true;
          }
      }
  }
}

// Area of a triangle of `V` (as finish_factors takes it).
auto triangle_area(const MatrixXf& V) {
  return [&V](const std::array<int, 3>& t) {
    const Vector3f p0 = V.col(t[0]), p1 = V.col(t[1]), p2 = V.col(t[2]);
    return 0.5 * static_cast<double>((p1 - p0).cross(p2 - p0).norm());
  };
}

MatrixXf points_matrix(const float* points, size_t n) {
  return n == 0 ? MatrixXf(3, 0) : MatrixXf(Eigen::Map<const MatrixXf>(points, 3, static_cast<Eigen::Index>(n)));
}

}  // namespace

std::vector<std::array<int, 3>> thin_triangles(const int* faces, size_t count, size_t vertices) {
  std::vector<std::array<int, 3>> triangles;
  for (size_t f = 0; f < count; ++f) {
    const int* c = faces + 3 * f;
    if (std::any_of(c, c + 3, [vertices](int v) { return v < 0 || static_cast<size_t>(v) >= vertices; })) continue;
    triangles.push_back({c[0], c[1], c[2]});
  }
  return triangles;
}

std::vector<float> thin_factors(const float* points, size_t n, const std::vector<std::array<int, 3>>& triangles,
                                const std::vector<float>& base, double edge, double reach, double least, double slope,
                                bool holes, double hole_edge, double& growth, size_t& loops, const RaySearch& rays) {
  growth = 1;
  loops = 0;
  std::vector<float> out(n, 1.0f);
  if (triangles.empty() || !(edge > 0)) return base.size() == n ? base : out;
  const MatrixXf V = points_matrix(points, n);
  ThinSurface surface;
  fill_thin_surface(V, triangles, surface);
  const std::vector<float> bend = normal_bend(V, triangles, surface.vertexNormals);
  lower_to_thickness_factors(V, surface, bend, reach * edge, 1e-4 * edge, least, rays, out);
  if (holes) loops = lower_at_narrow_holes(V, triangles, hole_edge, out);
  limit_factor_rise(V, triangles, slope, edge, out);
  finish_factors(triangles, triangle_area(V), base, out, growth);
  return out;
}

std::vector<float> refined_near_thin(const float* points, size_t n, const std::vector<std::array<int, 3>>& triangles,
                                     const std::vector<float>& base, double edge, double ratio, double reach,
                                     double slope, double& growth, const RaySearch& rays) {
  growth = 1;
  std::vector<float> out(n, 1.0f);
  if (triangles.empty() || !(edge > 0) || !(ratio > 0 && ratio < 1)) return base.size() == n ? base : out;
  return ThinParts(points, n, triangles, reach * edge, 1e-4 * edge, rays).refined(base, edge, ratio, slope, growth);
}

// The points, the triangles and the thickness factors (below 1 where thin).
struct ThinParts::Data {
  MatrixXf V;
  std::vector<std::array<int, 3>> triangles;
  std::vector<float> thickness;
};

ThinParts::ThinParts(const float* points, size_t n, const std::vector<std::array<int, 3>>& triangles, double reach,
                     double step, const RaySearch& rays)
    : d_(std::make_unique<Data>()) {
  d_->V = points_matrix(points, n);
  d_->triangles = triangles;
  d_->thickness.assign(n, 1.0f);
  if (triangles.empty() || !(reach > 0)) return;
  ThinSurface surface;
  fill_thin_surface(d_->V, triangles, surface);
  const std::vector<float> bend = normal_bend(d_->V, triangles, surface.vertexNormals);
  // Any smallest factor below 1 marks the same parts (only "below 1" is used).
  lower_to_thickness_factors(d_->V, surface, bend, reach, step, 0.5, rays, d_->thickness);
}

ThinParts::~ThinParts() = default;

std::vector<float> ThinParts::refined(const std::vector<float>& base, double edge, double ratio, double slope,
                                      double& growth) const {
  growth = 1;
  const size_t n = d_->thickness.size();
  if (d_->triangles.empty() || !(edge > 0) || !(ratio > 0 && ratio < 1))
    return base.size() == n ? base : std::vector<float>(n, 1.0f);
  std::vector<float> out = d_->thickness;
  lower_at_narrow_holes(d_->V, d_->triangles, edge, out);
  for (float& f : out)
    if (f < 1) f = static_cast<float>(ratio);
  limit_factor_rise(d_->V, d_->triangles, slope, edge, out);
  finish_factors(d_->triangles, triangle_area(d_->V), base, out, growth);
  return out;
}

}  // namespace remesh_tools
