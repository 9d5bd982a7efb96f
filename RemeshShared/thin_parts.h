// Where a triangle surface is thinner than quads of a given edge length:
// factors of that edge length per vertex, for the remeshers' runs that keep
// shorter edges only where the input is thin (engine 1's vertex scales,
// engine 2's scale field).
//
// A vertex is thin where a ray along its normal, inward through a thin part
// or outward across a narrow gap, meets a triangle facing back (normals more
// than 120 degrees apart) within reach, and where the surface bends by at
// least half a radian over that distance (tubes and bars, not plates); the
// same from each triangle's centre for its corners. Border vertices of a
// hole that spans less than two edges (perimeter / pi) are thin too. The
// factors then rise along the edges by a bounded slope, so the shorter
// edges reach beyond the thin part.
//
// Input: `points`, 3 floats per vertex (x, y, z; n vertices, as a 3 x n
// column-major float matrix holds them), and triangles whose corners index
// them (each corner checked by the caller: thin_triangles leaves out those
// naming a missing vertex). Open or closed, any genus; degenerate
// triangles have no normal and cast no ray. Lengths are in the points'
// unit. The rays go through the caller's search (a BVH) or, without one,
// through a uniform grid of the triangles. Cost O(n log n) for n
// triangles. Thread-safe when the ray search is; nothing is kept between
// calls.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace remesh_tools {

using ThinPoint = std::array<float, 3>;

// The nearest hit of the ray origin + t dir with t in [mint, maxt] on the
// triangles the search was made for: its triangle and t; false when none.
using RayHit = std::function<bool(const ThinPoint& origin, const ThinPoint& dir, float mint, float maxt,
                                  uint32_t& triangle, float& t)>;
// Makes the ray search over `triangles` of the points (with their unit
// normals, zero where degenerate); `reach` is the longest ray it will be
// asked for. The points and the two lists outlive the search.
using RaySearch = std::function<RayHit(const std::vector<std::array<int, 3>>& triangles,
                                       const std::vector<ThinPoint>& normals, double reach)>;

// The triangles of `faces` (3 indices each, `count` of them) whose corners
// name one of `vertices` points.
std::vector<std::array<int, 3>> thin_triangles(const int* faces, size_t count, size_t vertices);

// `growth` gets the factor by which the face count grows under the
// per-vertex edge-length factors `out` (the area weighted mean of
// 1 / factor^2 of the triangles, each of area `area(t)`); then `out` is
// multiplied with `base` where that has a factor per vertex.
template <typename Area>
void finish_factors(const std::vector<std::array<int, 3>>& triangles, Area area, const std::vector<float>& base,
                    std::vector<float>& out, double& growth) {
  double total = 0, scaled = 0;
  for (const std::array<int, 3>& t : triangles) {
    const double a = area(t);
    const double f =
        (out[static_cast<size_t>(t[0])] + out[static_cast<size_t>(t[1])] + out[static_cast<size_t>(t[2])]) / 3.0;
    if (!std::isfinite(a)) continue;
    total += a;
    scaled += a / (f * f);
  }
  growth = total > 0 ? scaled / total : 1.0;
  if (base.size() == out.size())
    for (size_t v = 0; v < out.size(); ++v) out[v] *= base[v];
}

// Factors of the edge length where the surface is thinner than quads of
// edge length `edge`: a thin hit within `reach` times `edge` gives the factor
// distance / (`reach` * `edge`), at least `least`. With `holes`, border
// vertices of a hole that spans less than two `hole_edge` (the edge length
// the factors will multiply) take that span over two `hole_edge`, at least
// 0.25; `loops` gets the number of border loops (0 without `holes`).
// Factors then rise by at most `slope` per `edge` along the edges; each is
// multiplied with `base` (empty: 1). `growth` as finish_factors gives it.
// No triangle or no positive `edge`: `base` (or all 1).
std::vector<float> thin_factors(const float* points, size_t n, const std::vector<std::array<int, 3>>& triangles,
                                const std::vector<float>& base, double edge, double reach, double least, double slope,
                                bool holes, double hole_edge, double& growth, size_t& loops,
                                const RaySearch& rays = {});

// Factors for a run at `edge` that keeps a shorter length, `ratio` times
// `edge`, only where the surface is thin: where a hit finds it thinner than
// `reach` times `edge` (as thin_factors) and at holes that span less than
// two `edge` the factor is `ratio`, rising by at most `slope` per `edge` to
// 1 elsewhere; each multiplied with `base` (empty: 1). `growth` as
// finish_factors gives it. `ratio` outside (0, 1): `base` (or all 1).
std::vector<float> refined_near_thin(const float* points, size_t n, const std::vector<std::array<int, 3>>& triangles,
                                     const std::vector<float>& base, double edge, double ratio, double reach,
                                     double slope, double& growth, const RaySearch& rays = {});

// The thin parts of one surface, found once (the rays of refined_near_thin
// within `reach` of each vertex and triangle centre, stepping `step` past
// a hit), for factors at several edge lengths. Keeps copies of the points
// and triangles.
class ThinParts {
 public:
  ThinParts(const float* points, size_t n, const std::vector<std::array<int, 3>>& triangles, double reach, double step,
            const RaySearch& rays = {});
  ~ThinParts();
  ThinParts(const ThinParts&) = delete;
  ThinParts& operator=(const ThinParts&) = delete;
  // refined_near_thin's factors at `edge` with the thin parts found here
  // (`ratio` in (0, 1)).
  std::vector<float> refined(const std::vector<float>& base, double edge, double ratio, double slope,
                             double& growth) const;

 private:
  struct Data;
  std::unique_ptr<Data> d_;
};

// The factors of a run whose face count should come to `wanted` (against
// the run at `first`): `at(l)` gives the factors at length `l` and sets
// `count`. At `first` when its count is not above `wanted` (or `wanted` is
// not above 0), at `longest` when even that count is above it, else at the
// shortest length found by 8 bisection steps whose count is not above it.
// `length` gets the length taken and `count` its count.
template <class At>
std::vector<float> factors_for_count(const At& at, double& count, double wanted, double first, double longest,
                                     double& length) {
  length = first;
  std::vector<float> factors = at(length);
  if (!(wanted > 0) || count <= wanted) return factors;
  length = longest;
  factors = at(longest);
  if (count > wanted) return factors;
  double shorter = first, kept_count = count;
  for (int step = 0; step < 8; ++step) {
    const double mid = 0.5 * (shorter + length);
    std::vector<float> f = at(mid);
    if (count > wanted) {
      shorter = mid;
    } else {
      length = mid;
      factors = std::move(f);
      kept_count = count;
    }
  }
  count = kept_count;
  return factors;
}

}  // namespace remesh_tools
