// Closing the border loops of a triangle mesh that are too short for the
// quads it is to be remeshed with (pinholes of a scan, sliver holes of a CAD
// part), before remeshing.
//
// A quad mesh keeps a border loop only with a few quads around it, so a
// loop shorter than two edges of the remesher's lattice (Instant Meshes'
// lattice edge is two quad edges: its pure-quad result splits each lattice
// face in four; QuadriFlow's is one) cannot stay open without quads several
// times smaller there; the remeshers then lose it or fail (a sliver loop of
// 1.3 target quad edges failed every engine). Such a loop is closed with a
// fan of triangles from one of its corners (the first whose fan adds no
// edge the mesh already has), oriented as the triangles around it; its
// length is the sum of its edge lengths. A loop is left open when it runs
// through a vertex with more than one border edge leaving it (a pinch),
// when no corner gives a fan without a repeated edge, or when the separate
// piece it bounds has less area than the square of its length (a small
// patch would close into a flat pillow).
//
// close_small_holes appends the fan triangles to `triangles` and says which
// loops it closed (in the order of their first border edge) and how long
// they were. `points` are the vertex positions, `triangles` index them
// (consistently oriented); `longest` is the length below which a loop
// closes (0 closes none). Cost O(n log n); deterministic.
// close_short_loops closes those shorter than kShortLoopLatticeEdges
// lattice edges of a remesh to a given count; short_loops names them
// without closing (for a run asked to keep them).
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
  double longest = 0;    // the bound used
  double quad_edge = 0;  // the target quad edge it was made from (0: given)
};

// Border loops shorter than this many lattice edges are too short for the
// quads to keep open.
constexpr double kShortLoopLatticeEdges = 2.0;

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

// close_small_holes with the bound kShortLoopLatticeEdges lattice edges,
// each `lattice` target quad edges of `quads` quads over the triangles' area
// (2 for Instant Meshes' pure quads, 1 for QuadriFlow and quad-dominant
// runs).
SmallHoles close_short_loops(const std::vector<std::array<double, 3>>& points,
                             std::vector<std::array<int, 3>>& triangles, double quads, double lattice);

// The loops close_short_loops would close, the triangles unchanged.
SmallHoles short_loops(const std::vector<std::array<double, 3>>& points,
                       const std::vector<std::array<int, 3>>& triangles, double quads, double lattice);

// "closed 2 border loops shorter than 0.2 (4 target quad edges of 0.05):
// 3 edges 0.12 long, 3 edges 0.11 long"; empty when none.
std::string small_holes_text(const SmallHoles& h);

// For a run that keeps them: "the input has 2 border loops shorter than
// 0.2 (4 target quad edges of 0.05), kept open as asked: 3 edges 0.12
// long, ...; quads this large seldom keep such loops (closing them, or a
// higher target, may help)"; empty when none.
std::string kept_short_loops_text(const SmallHoles& h);

// A run's failure `why` followed by `kept` (kept_short_loops_text), its
// final full stop dropped; `why` alone when `kept` is empty.
std::string with_kept_loops(std::string why, const std::string& kept);

}  // namespace remesh_tools
