// flatten_mesh: lays a small patch of a triangle mesh out in the plane.
//
// A patch is a seed face and the rings of faces around it (a ring is every
// face sharing a vertex with the previous ring). flatten() gives every patch
// vertex 2-D coordinates that keep, triangle by triangle, the shape of the
// surface in the least-squares sense: the seed is laid out in its fitted
// plane and fixed, every other vertex is relaxed (Jacobi, factor 0.5) under
// per-triangle equations z_v = z_E + (J + iI)(z_G - z_E). On the flattened
// patch the flattener converts barycentric positions to 2-D points, finds
// the furthest point of a 2-D segment that lies in the patch, and measures
// the 3-D length of a straight 2-D segment walked across the patch.
//
// Requires: a mesh with up-to-date neighbour rings whose patch faces are
// triangles; the mesh is passed to every call and not stored.
// Cost: ring growth linear in new neighbour records; face and vertex look-ups
// inside the patch are linear (patches are small); flatten is at most
// `iterations` sweeps over the patch equations.
// Thread safety: a flattener is used by one thread at a time; several
// flatteners may work on one unchanging mesh concurrently.
#pragma once

#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"

namespace Nomo {

// z_v = sum_k (a_k, b_k) (.) z_k with (a, b) (.) (x, y) = (a x + b y, a y - b x).
struct FlattenEquation {
  std::vector<int> neighbour_indices;
  std::vector<std::pair<double, double>> coefficients;
};

class MeshFlattener {
 public:
  using Point2 = GePoint2<double>;

  // Patch of `rings` rings around `seed_face`, then flatten(iterations).
  void build(const MeshTopology& mesh, int seed_face, int rings, int iterations);
  // Adds `rings` rings; coordinates are stale until the next flatten/build.
  // `poly_remap` is a caller-owned face table, rebuilt when passed empty.
  // Returns the number of faces added.
  int increase_neighbourhood(const MeshTopology& mesh, int rings, std::vector<int>& poly_remap);
  bool can_increase_neighbourhood(const MeshTopology& mesh) const;
  // Recomputes the coordinates; negative iterations mean 10000.
  void flatten(const MeshTopology& mesh, int iterations);

  // The 2-D point of (u, v) in `face`; false when the face is not in the patch.
  bool get_triangle_position_2d(const MeshTopology& mesh, int face, double u, double v, Point2& point) const;
  // The furthest point of start -> end inside a patch face (tolerance 1e-4 of
  // an edge length); false when the segment touches no patch face.
  bool find_position_along_segment(const MeshTopology& mesh, const Point2& start, const Point2& end, int& face,
                                   double& u, double& v) const;
  // 3-D length of the straight 2-D way from (u, v) in `face` to `target`,
  // walked across the patch.
  double get_geodesic_distance(const MeshTopology& mesh, int face, double u, double v, const Point2& target) const;

  const std::vector<int>& faces() const { return _faces; }
  const std::vector<int>& ring_starts() const { return _ring_starts; }
  const std::vector<int>& vertices() const { return _vertices; }
  const std::vector<std::vector<int>>& remapped_faces() const { return _remapped_faces; }
  const std::vector<Point2>& coords_2d() const { return _coords_2d; }
  int num_rings() const { return static_cast<int>(_ring_starts.size()); }
  bool valid() const { return _valid; }

 private:
  int add_rings(const MeshTopology& mesh, int seed, int count, std::vector<int>& poly_remap);
  int layout_seed_face(const MeshTopology& mesh);
  std::vector<FlattenEquation> build_equations(const MeshTopology& mesh) const;
  Point2 solve_vertex(const std::vector<FlattenEquation>& equations, int v) const;
  int local_face(int face) const;

  std::vector<int> _faces;
  std::vector<int> _ring_starts;
  std::vector<int> _vertices;
  std::vector<std::vector<int>> _remapped_faces;
  std::vector<Point2> _coords_2d;
  bool _valid = false;
};

// Clips S -> T against triangle (c0, c1, c2): the exit edge (-1 when none),
// the reached parameter t (at least `min_t`, at most 1) and the reached
// point's barycentric (u, v) in the triangle.
int clip_segment_in_triangle_2d(const GePoint2<double>& S, const GePoint2<double>& T, double min_t,
                                const GePoint2<double>& c0, const GePoint2<double>& c1, const GePoint2<double>& c2,
                                double& t, double& u, double& v);

}  // namespace Nomo
