// triangulation_remap: the record of one local retriangulation of a vertex
// ring (a vertex removed, or added on an edge or inside a triangle), in a
// local numbering: ring vertices 0 .. n-1 in ring order, the removed or
// added vertex n (the centre).
//
// src is the triangulation before the operation, dst the one after. For a
// removal the record keeps the hole triangulation, where the centre lands
// in it, where each spoke (centre -> neighbour i) crosses the sides of the
// hole triangulation (edge points), and the decomposition of every fan
// triangle into regions matching dst triangles; with these, surface
// positions are carried across the operation in either direction
// (convert_to_dst / convert_to_src) without 3-D geometry.
//
// Stored form: little-endian, unpadded, no header (see write / read).
// read() checks every count and index and refuses a corrupt record.
//
// A filled record is immutable: any number of threads may query and
// convert through it. Building is single-threaded. O(n^2) build, linear
// scans in queries. The per-spoke and per-region lists sit one after the
// other in two arrays, so a conversion touches few cache lines.
#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/triangle_interpolant.h"
#include "Programming/message.h"

namespace Nomo {

class TriangulationRemap {
 public:
  enum Operation { UNINITIALIZED = 0, REMOVE_INTERIOR = 1, REMOVE_BOUNDARY = 2, ADD_ON_EDGE = 3, ADD_IN_TRIANGLE = 4 };

  struct EdgePoint {
    int v0 = -1, v1 = -1;  // crossed side of a dst triangle, in the order of the triangle the spoke leaves
    double alpha = 0.0;    // fraction from v0 towards v1
    double spoke_alpha = 0.0;  // fraction along the spoke from the centre
  };
  struct RegionInfo {
    int dst_triangle = -1;
    bool quad_split_flag = false;
  };
  // Lists stored back to back: list i is data[offsets[i] .. offsets[i + 1]).
  template <typename T>
  class Lists {
   public:
    Lists(const T* data, const int* offsets, int count) : _data(data), _offsets(offsets), _count(count) {}
    std::size_t size() const { return static_cast<std::size_t>(_count); }
    std::span<const T> operator[](std::size_t i) const {
      return {_data + _offsets[i], static_cast<std::size_t>(_offsets[i + 1] - _offsets[i])};
    }

   private:
    const T* _data;
    const int* _offsets;
    int _count;
  };

  TriangulationRemap() = default;

  // neighbour_points: the neighbours' points then the added vertex (only
  // the size is used); insert_position: an edge position on 0-2 or a
  // triangle position in triangle 0.
  bool create_addition(const std::vector<GePoint3<float>>& neighbour_points, const TriangleInterpolant& insert_position);
  // neighbour_points: n ring points then the removed vertex; triangulation:
  // n - 2 triangles of the hole over 0 .. n-1, oriented like the ring.
  bool create_deletion(const std::vector<GePoint3<float>>& neighbour_points, const TriangleList& triangulation,
                       bool is_boundary_vertex);

  Operation operation() const { return static_cast<Operation>(_operation); }
  bool is_valid() const { return _operation != UNINITIALIZED; }
  bool operation_is_add() const { return _operation == ADD_ON_EDGE || _operation == ADD_IN_TRIANGLE; }
  bool operation_is_remove() const { return _operation == REMOVE_INTERIOR || _operation == REMOVE_BOUNDARY; }
  bool is_edge_addition() const { return _operation == ADD_ON_EDGE; }
  bool removal_is_interior() const;

  int num_neighbours() const;
  int num_src_vertices() const;
  int num_src_triangles() const;
  int num_dst_triangles() const;
  std::array<int, 3> get_src_triangle(int i) const;
  std::array<int, 3> get_dst_triangle(int i) const;
  int get_src_face(int a, int b, int c) const;

  // Region k of src triangle r: its 3 or 4 corners as src / dst positions.
  int get_src_region(int r, int k, TriangleInterpolant corners[4], bool& quad_split_flag) const;
  int get_dst_region(int r, int k, TriangleInterpolant corners[4], bool& quad_split_flag) const;

  std::vector<TriangleInterpolant> get_src_positions() const;
  GePoint3<float> get_dst_point(const TriangleInterpolant& position, const std::vector<GePoint3<float>>& points) const;
  // For each corner of dst triangle t: the src triangle holding it and its place there.
  void find_src_corners(int dst_triangle, bool on_seam, int seam_a, int seam_b, int src_triangles[3],
                        int src_corners[3]) const;

  const TriangleInterpolant& center_position() const { return _center_position; }
  const TriangleList& triangulation() const { return _triangulation; }
  // Per spoke, its crossings outwards from the centre.
  Lists<EdgePoint> edge_points() const { return {_edge_point_list.data(), _offsets.data(), _num_spokes}; }
  // Per src triangle, its regions from the centre outwards.
  Lists<RegionInfo> regions() const {
    return {_region_list.data(), _offsets.empty() ? nullptr : _offsets.data() + _num_spokes + 1, _num_regions};
  }

  // Asks for the record's arrays to be loaded into cache (a hint: a walk
  // through old records waits on memory far more than it computes).
  void prefetch() const {
    __builtin_prefetch(_triangulation.data());
    __builtin_prefetch(_offsets.data());
    __builtin_prefetch(_edge_point_list.data());
    __builtin_prefetch(_region_list.data());
  }

  // Position transfer (remap_position_transfer.cpp).
  TriangleInterpolant convert_to_dst(const TriangleInterpolant& src) const;
  TriangleInterpolant convert_to_src(const TriangleInterpolant& dst) const;

  bool write(std::FILE* file) const;
  // Reads a record; false on a short read or any count, index or value that
  // does not fit the record (the record is then left uninitialised).
  bool read(std::FILE* file);

 private:
  int next(int i) const { return i + 1 == num_neighbours() ? 0 : i + 1; }
  // TriangleInterpolant::make_edge, inline: spoke points are built in the
  // inner loops of the conversions.
  static TriangleInterpolant edge_position(int a, int b, double x) {
    return a < b ? TriangleInterpolant::from_fields(a, b, x, -1.0) : TriangleInterpolant::from_fields(b, a, 1.0 - x, -1.0);
  }
  int spoke_size(int s) const { return _offsets[s + 1] - _offsets[s]; }
  const EdgePoint* spoke(int s) const { return _edge_point_list.data() + _offsets[s]; }
  int region_count(int r) const { return _offsets[_num_spokes + 2 + r] - _offsets[_num_spokes + 1 + r]; }
  const RegionInfo& region(int r, int k) const { return _region_list[_offsets[_num_spokes + 1 + r] + k]; }
  TriangleInterpolant src_spoke_point(int s, int j) const;
  TriangleInterpolant dst_spoke_point(int s, int j) const;
  void clear_lists();
  void build_triangle_adjacency(std::vector<std::array<int, 3>>& adjacency) const;
  void trace_spoke(int i, const std::vector<GePoint3<float>>& points, const std::vector<std::array<int, 3>>& adjacency);
  void get_edge_alpha_bounds(int e, int f, int i, double& lo, double& hi) const;
  int find_region_triangle(int r, int k, const std::vector<std::array<int, 3>>& adjacency) const;
  bool center_on_triangle(int t) const;
  bool consistent() const;

  // Position transfer helpers (remap_position_transfer.cpp).
  void get_dst_corner_barycentrics(int count, const TriangleInterpolant* corners, int t, double (*uv)[2]) const;
  void get_src_corner_barycentrics(int count, const TriangleInterpolant* corners, int r, double (*uv)[2]) const;
  void get_spoke_segment(int spoke, int k, int t, double start[2], double end[2]) const;

  int _operation = UNINITIALIZED;
  TriangleInterpolant _center_position;
  TriangleList _triangulation;
  std::vector<EdgePoint> _edge_point_list;  // spoke 0's crossings, then spoke 1's, ...
  std::vector<RegionInfo> _region_list;     // src triangle 0's regions, then 1's, ...
  // _num_spokes + 1 starts in _edge_point_list, then _num_regions + 1 starts
  // in _region_list; empty when there are no lists (additions).
  std::vector<int> _offsets;
  int _num_spokes = 0;
  int _num_regions = 0;
};

// Counts and triangles, inline: they sit on the hot paths of position transfer.

inline int TriangulationRemap::num_neighbours() const {
  switch (_operation) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY:
      return static_cast<int>(_triangulation.size()) + 2;
    case ADD_ON_EDGE:
      return 4;
    case ADD_IN_TRIANGLE:
      return 3;
    default:
      NOMO_ASSERT(false);
      return 0;
  }
}

inline int TriangulationRemap::num_src_triangles() const {
  switch (_operation) {
    case REMOVE_INTERIOR:
      return num_neighbours();
    case REMOVE_BOUNDARY:
      return num_neighbours() - 1;
    case ADD_ON_EDGE:
      return 2;
    case ADD_IN_TRIANGLE:
      return 1;
    default:
      NOMO_ASSERT(false);
      return 0;
  }
}

inline int TriangulationRemap::num_dst_triangles() const {
  switch (_operation) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY:
      return static_cast<int>(_triangulation.size());
    case ADD_ON_EDGE:
      return 4;
    case ADD_IN_TRIANGLE:
      return 3;
    default:
      NOMO_ASSERT(false);
      return 0;
  }
}

[[gnu::always_inline]] inline std::array<int, 3> TriangulationRemap::get_src_triangle(int i) const {
  const int n = is_valid() ? num_neighbours() : 0;
  switch (_operation) {
    case REMOVE_INTERIOR:
      return {n, i, next(i)};
    case REMOVE_BOUNDARY:
      return {n, i, i + 1};
    case ADD_ON_EDGE:
      return i == 0 ? std::array<int, 3>{0, 1, 2} : std::array<int, 3>{2, 3, 0};
    case ADD_IN_TRIANGLE:
      return {0, 1, 2};
    default:
      NOMO_ASSERT(false);
      return {-1, -1, -1};
  }
}

inline std::array<int, 3> TriangulationRemap::get_dst_triangle(int i) const {
  switch (_operation) {
    case REMOVE_INTERIOR:
    case REMOVE_BOUNDARY:
      if (i >= 0 && i < static_cast<int>(_triangulation.size())) return _triangulation[i];
      NOMO_ASSERT(false);
      return {-1, -1, -1};
    case ADD_ON_EDGE:
      return {4, i, (i + 1) % 4};
    case ADD_IN_TRIANGLE:
      return {3, i, (i + 1) % 3};
    default:
      NOMO_ASSERT(false);
      return {-1, -1, -1};
  }
}

inline TriangleInterpolant TriangulationRemap::src_spoke_point(int s, int j) const {
  const EdgePoint* E = spoke(s);
  return j < spoke_size(s) ? edge_position(num_neighbours(), s, E[j].spoke_alpha) : TriangleInterpolant::vertex_position(s);
}

inline TriangleInterpolant TriangulationRemap::dst_spoke_point(int s, int j) const {
  const EdgePoint* E = spoke(s);
  return j < spoke_size(s) ? edge_position(E[j].v0, E[j].v1, E[j].alpha) : TriangleInterpolant::vertex_position(s);
}

// (u, v) in the triangle listed (a, b, c) re-expressed for the listing (d, e, f).
void reorder_barycentric(int a, int b, int c, double u, double v, int d, int e, int f, double& u_out, double& v_out);

// Moves (u, v) into the unit parameter triangle: each clamped to [0, 1],
// then scaled back onto the hypotenuse when u + v > 1.
void clamp_to_unit_triangle(double& u, double& v);

// Parameters (s on A0-A1, t on B0-B1) of the closest points of two segments.
void closest_segment_parameters(const GePoint3<float>& a0, const GePoint3<float>& a1, const GePoint3<float>& b0,
                                const GePoint3<float>& b1, double& s, double& t);

}  // namespace Nomo
