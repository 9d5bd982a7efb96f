// How far the border of a remeshed surface strays from the border of the
// surface it was made from: a quad lattice that stops short of an open
// input's border leaves a band of it bare, which keeping the border loops
// and the Euler characteristic does not show. Both directions count: the
// points along the input's border (its corners and points a quarter unit
// apart on its edges) to the nearest border edge of the quads, and the
// corners of the quads' border edges to the nearest border edge of the
// input. The unit is the mean quad edge, or the mean border edge of the
// input where that is longer (quads follow a staircase border only to
// within its steps). Any unit of length (the result is in mean quad edges).
// Cost: one grid search per point, widened until a segment lies within it.
// Thread-safe (no shared state).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "RemeshShared/crossing_faces.h"

namespace remesh_tools {

using BorderSegment = std::pair<CrossVec, CrossVec>;

// Edges of one face of a polygon mesh (`size(f)` corners of face f,
// `corner(f, k)` its k-th vertex, `at(v)` the point of vertex v), as
// segments; `mean_length` gets their mean length (0 without any).
template <class Size, class Corner, class At>
std::vector<BorderSegment> border_segments(size_t faces, Size size, Corner corner, At at, double& mean_length) {
  std::vector<std::pair<int, int>> sides;
  for (size_t f = 0; f < faces; ++f) {
    const int n = size(f);
    for (int k = 0; k < n; ++k) sides.push_back(std::minmax(corner(f, k), corner(f, (k + 1) % n)));
  }
  std::sort(sides.begin(), sides.end());
  std::vector<BorderSegment> out;
  double sum = 0;
  for (size_t i = 0; i < sides.size();) {
    size_t j = i + 1;
    while (j < sides.size() && sides[j] == sides[i]) ++j;
    if (j - i == 1 && sides[i].first != sides[i].second) {
      out.push_back({at(sides[i].first), at(sides[i].second)});
      sum += crossing_detail::norm(crossing_detail::sub(out.back().second, out.back().first));
    }
    i = j;
  }
  mean_length = out.empty() ? 0.0 : sum / static_cast<double>(out.size());
  return out;
}

// Points farther than kBorderReach units from the other border make a
// border that does not follow.
constexpr double kBorderReach = 2.0;

struct BorderStray {
  double farthest = 0;  // in mean quad edges
  size_t far = 0;       // points farther than kBorderReach units
  size_t points = 0;    // points measured
};

// `input` and `quads`: the border segments of the two surfaces, with the
// input's mean border edge and the mean quad edge. Nothing when either has
// no border or the quad edge is not positive.
BorderStray border_stray(const std::vector<BorderSegment>& input, double input_edge,
                         const std::vector<BorderSegment>& quads, double quad_edge);

}  // namespace remesh_tools
