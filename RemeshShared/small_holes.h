// Closing the border loops of a triangle mesh that are much shorter than the
// quads it is to be remeshed with (pinholes of a scan), before remeshing.
//
// A quad mesh keeps a border loop only with a few quads around it, so a
// loop shorter than one target quad edge cannot stay open without quads
// several times smaller there; the remeshers then lose it or fail. Such a
// loop is closed with a fan of triangles from one of its corners (the
// first whose fan adds no edge the mesh already has), oriented as the
// triangles around it; its length is the sum of its edge lengths. A loop is
// left open when it runs through a vertex with more than one border edge
// leaving it (a pinch), when no corner gives a fan without a repeated edge,
// or when the separate piece it bounds has less area than the square of
// its length (a small patch would close into a flat pillow).
//
// close_small_holes appends the fan triangles to `triangles` and says which
// loops it closed (in the order of their first border edge) and how long
// they were. `points` are the vertex positions, `triangles` index them
// (consistently oriented); `longest` is the length below which a loop
// closes (0 closes none). Cost O(n log n); deterministic.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace remesh_tools {

struct ClosedLoop {
  int edges = 0;
  double length = 0;
};

struct SmallHoles {
  std::vector<ClosedLoop> closed;
  int added_triangles = 0;
  double longest = 0;  // the bound used
};

namespace small_holes_detail {

inline double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

double triangle_area(const std::array<double, 3>& a, const std::array<double, 3>& b,
                     const std::array<double, 3>& c);

int find_root(std::vector<int>& parent, int i);

}  // namespace small_holes_detail

SmallHoles close_small_holes(const std::vector<std::array<double, 3>>& points,
                             std::vector<std::array<int, 3>>& triangles, double longest);

// The edge of `quads` square quads covering the triangles' area: the
// target quad edge of a remesher asked for that many quads.
double target_quad_edge(const std::vector<std::array<double, 3>>& points,
                        const std::vector<std::array<int, 3>>& triangles, double quads);

// "closed 2 border loops shorter than 0.05 (the target quad edge): 3 edges
// 0.012 long, 3 edges 0.011 long"; empty when none.
std::string small_holes_text(const SmallHoles& h);

}  // namespace remesh_tools
