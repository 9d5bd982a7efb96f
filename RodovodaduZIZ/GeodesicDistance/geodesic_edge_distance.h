// geodesic_edge_distance: paths along mesh edges between two points of a
// triangle mesh, with a cost that can favour sharp edges, and feature lines
// through a vertex.
//
// The cost of an edge is its length times a factor of its dihedral angle a
// (degrees; 0 flat, 90 a right-angle crease, folds beyond 90 count as their
// supplement): `weight` when a <= min_angle, 1 when a >= max_angle (and
// above min_angle), linear in between. With weight 1.0 (the default) every
// factor is 1 and the search is a plain shortest edge path. The search runs
// best-first (single precision) from the end towards the start with the
// straight distance to the start as estimate.
//
// Input: a MeshTopology of triangles with up-to-date neighbour rings; not
// owned, must outlive the object. Paths come back as surface positions:
// the start, the vertices passed, the end (the end not repeated when it is a
// vertex). A path is empty when no start is set, the mesh has no faces, the
// closest face is not a triangle, or no edge path joins the two points.
// Cost: O(V log V) per query at worst. Not thread-safe: one object per thread.
#pragma once

#include <utility>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/triangle_interpolant.h"

namespace Nomo {

class MeshTopology;

class GeodesicEdgeDistance {
 public:
  explicit GeodesicEdgeDistance(const MeshTopology& mesh);

  // Angles in degrees, 0 <= min_angle <= max_angle; weight scales flat edges.
  void set_angles(double min_angle, double max_angle, double weight);
  void set_starting_point(const GePoint3<float>& point);
  std::vector<TriangleInterpolant> compute_path(const GePoint3<float>& point);
  // The line of edges of angle >= threshold (degrees) through the vertex
  // nearest to `point`, in both directions; a closed loop comes back with
  // the vertex at both ends. Empty when the vertex has no such edge.
  std::vector<TriangleInterpolant> compute_feature_path(const GePoint3<float>& point, double threshold);

  // Dihedral angle of the edge (v, w) in degrees; 0 for a boundary edge.
  double edge_angle(int v, int w) const;

 private:
  double factor(double angle) const;
  double edge_factor(int v, int w) const;
  bool closest_face(const GePoint3<float>& p, int& face, GePoint3<float>& closest) const;
  TriangleInterpolant position_in_face(int face, const GePoint3<float>& point) const;
  std::pair<int, int> find_feature_neighbours(double threshold, int v) const;
  std::vector<int> walk_feature_edges(double threshold, int v, int first) const;

  const MeshTopology& _mesh;
  double min_angle = 0.0;
  double max_angle = 0.0;
  double weight = 1.0;
  GePoint3<float> _closest_point_0;
  int _starting_face = -1;
};

}  // namespace Nomo
