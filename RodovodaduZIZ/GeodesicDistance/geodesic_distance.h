// geodesic_distance: exact shortest paths over a triangle surface from a
// fixed start to any number of targets.
//
// GeodesicDistance propagates windows (geodesic_windows.h) edge by edge in
// best-first order by a lower bound of the start-to-target distance and stops
// as soon as no queued window can improve the best path found. Mesh vertices
// at window ends become new point sources, so paths bend only around
// vertices. Interval ends are snapped to a grid of `tolerance` along each
// edge. The propagation state is kept between queries: a further query from
// the same start resumes it.
//
// Input: a MeshTopology whose faces are triangles (only the first three
// corners of a face are used) with up-to-date neighbour rings; the mesh is
// not owned and must outlive the object and stay unchanged while it lives.
// tolerance: the grid step in mesh units (default_grid_step gives 1e-4 of
// the bounding box diagonal, which the surface paths use). Every other fixed
// tolerance (snapping points and crossings to vertices and sides, the
// checks) is a fraction of the bounding box diagonal, so that a path does not
// depend on the unit the mesh is stored in.
//
// compute_path returns the path as surface positions: the start, then the
// vertex and edge positions where the path crosses vertices and edges, then
// the target; every two neighbours lie on one face. It is empty when no
// start is set, when a point is not finite, when no window reaches the
// target (another connected component), or when the trace back through the
// windows breaks off (last_trace_broken; a finer grid helps).
// Cost: grows with the windows of the region the search reaches before it
// can stop (about ten per reached edge, each with a queue entry); on the
// 75k-face bunny with a grid of 1e-4 of the diagonal, 0.01 s to 2 s per
// pair of random vertices. Not thread-safe: one object serves one thread at
// a time.
#pragma once

#include <memory>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/triangle_interpolant.h"
#include "geodesic_windows.h"

namespace Nomo {

class MeshTopology;

// Points x in [x_start, x_end) where d1(x) = |(x, 0) - P| + c and
// d2(x) = |(x, 0) - Q| + e swap order, ascending in points; returns their
// number (0 to 2). first_is_nearer: with points, whether d1 < d2 just before
// the first; without, whether d1 <= d2 at the middle of the interval.
// scale: the length unit of the computation (the mesh's length scale), so
// that the result does not depend on the unit of the inputs.
int find_equal_distance_points(double x_start, double x_end, const GePoint2<double>& P, double c,
                               const GePoint2<double>& Q, double e, double points[2], bool& first_is_nearer,
                               double scale = 1.0);

// Length of a path of surface positions, summed in double.
double path_length(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& path);

// The grid step for geodesics on `mesh`: 1e-4 of its bounding box diagonal.
double default_grid_step(const MeshTopology& mesh);

// The position of point P in triangle (a, b, c) of face f (points A, B, C,
// barycentric (u, v) of P's projection): the vertex within `tolerance` of P,
// else the side within `tolerance`, else the face position. Unlike
// TriangleInterpolant::from_point, the side distance is not widened by the
// side's length, so the result does not depend on the mesh's unit.
TriangleInterpolant snap_point_to_position(int a, int b, int c, const GePoint3<float>& A, const GePoint3<float>& B,
                                           const GePoint3<float>& C, int f, double u, double v,
                                           const GePoint3<float>& P, double tolerance);

class GeodesicDistance {
 public:
  GeodesicDistance(const MeshTopology& mesh, double tolerance);
  ~GeodesicDistance();
  GeodesicDistance(const GeodesicDistance&) = delete;
  GeodesicDistance& operator=(const GeodesicDistance&) = delete;

  // The start: the closest point of the mesh to `point`. Discards the kept state.
  void set_starting_point(const GePoint3<float>& point);
  const TriangleInterpolant& starting_position() const { return _starting_pos; }

  // Shortest path to the closest point of the mesh to `point`; debug_path
  // (may be null) names an OBJ file that receives the reached faces.
  std::vector<TriangleInterpolant> compute_path(const GePoint3<float>& point, const char* debug_path = nullptr);
  std::vector<TriangleInterpolant> compute_path_to_position(const TriangleInterpolant& end, const char* debug_path);

  // Whether the last query found windows to the target but could not trace
  // a connected path back through them (the grid is too coarse there); its
  // result was then empty. A finer grid usually succeeds.
  bool last_trace_broken() const { return _trace_broken; }

  // The kept propagation state (null before the first query from a start).
  const Geodesic::Edges* state() const { return _state.get(); }

 private:
  TriangleInterpolant to_position(const GePoint3<float>& point) const;
  int from_face(const Geodesic::Segment& s) const;
  void seed(Geodesic::SegmentQueue& queue);
  void resume(Geodesic::SegmentQueue& queue);
  void write_reached_faces(const char* debug_path) const;
  std::vector<TriangleInterpolant> trace_back(const TriangleInterpolant& end, bool& broken) const;

  const MeshTopology& _mesh;
  double _tolerance;
  double _scale;  // mesh_length_scale of the mesh
  std::unique_ptr<Geodesic::Edges> _state;
  GePoint3<float> _start_point;
  TriangleInterpolant _starting_pos;
  std::vector<int> _start_faces;
  bool _trace_broken = false;
};

}  // namespace Nomo
