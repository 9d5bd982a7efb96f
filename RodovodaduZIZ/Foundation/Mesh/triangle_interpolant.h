// triangle_interpolant: a position on a triangulated surface, stored
// topologically: at a vertex, at a fraction along an edge, or at
// barycentric coordinates inside a triangle.
//
// Kinds follow from the signs of the two indices:
//   TRIANGLE (face >= 0, -1, u, v): (1 - u - v) c0 + u c1 + v c2 over the
//            face's first three vertices (or a triangle list's entry);
//   EDGE     (v0 < v1, alpha, -1): (1 - alpha) P(v0) + alpha P(v1);
//   VERTEX   (-1, vertex, -1, -1);  INVALID (both indices negative).
// The same type serves mesh indices and the local numbering of a small
// triangle list (a triangle's index in the list plays the face index).
//
// All operations are pure and thread-safe on unchanging meshes. Failed
// checks are toolkit assertions followed by the documented fallback.
#pragma once

#include <array>
#include <vector>

#include "Math/ge_point.h"

namespace Nomo {

class MeshTopology;

using TriangleList = std::vector<std::array<int, 3>>;

class TriangleInterpolant {
 public:
  enum Type { INVALID = 0, TRIANGLE = 1, EDGE = 2, VERTEX = 3 };

  TriangleInterpolant() = default;
  // Triangle position.
  TriangleInterpolant(int face, double u, double v) : _index0(face), _index1(-1), _value0(u), _value1(v) {}
  // Raw fields (as stored).
  static TriangleInterpolant from_fields(int index0, int index1, double value0, double value1) {
    TriangleInterpolant p;
    p._index0 = index0;
    p._index1 = index1;
    p._value0 = value0;
    p._value1 = value1;
    return p;
  }
  static TriangleInterpolant vertex_position(int v) { return from_fields(-1, v, -1.0, -1.0); }
  static TriangleInterpolant invalid() { return TriangleInterpolant(); }
  // Edge position at fraction x from a towards b, stored with v0 < v1.
  static TriangleInterpolant make_edge(int a, int b, double x);
  // The simplest position for barycentric (u, v) in `face` with `corners`,
  // snapping to corners and sides within `tolerance`.
  static TriangleInterpolant from_barycentric(int face, const int corners[3], double u, double v, double tolerance);
  // Snaps by distances in space from P to the corners and sides.
  static TriangleInterpolant from_point(int a, int b, int c, const GePoint3<float>& A, const GePoint3<float>& B,
                                        const GePoint3<float>& C, int f, double u, double v, const GePoint3<float>& P,
                                        double tolerance);
  static TriangleInterpolant snap_to_surface(const MeshTopology& mesh, const GePoint3<float>& p, double tolerance);

  Type type() const {
    if (_index0 >= 0) return _index1 < 0 ? TRIANGLE : EDGE;
    return _index1 >= 0 ? VERTEX : INVALID;
  }
  bool is_triangle() const { return type() == TRIANGLE; }
  bool is_edge() const { return type() == EDGE; }
  bool is_vertex() const { return type() == VERTEX; }
  bool is_valid() const;

  int face() const { return _index0; }
  double face_u() const { return _value0; }
  double face_v() const { return _value1; }
  int vertex() const { return _index1; }
  int edge_v0() const { return _index0; }
  int edge_v1() const { return _index1; }
  double edge_alpha() const { return _value0; }
  int index0() const { return _index0; }
  int index1() const { return _index1; }
  double value0() const { return _value0; }
  double value1() const { return _value1; }

  // Up to three vertices (face's first three, edge ends, or the vertex); returns the count.
  int get_vertices(const MeshTopology& mesh, int out[3]) const;

  bool operator==(const TriangleInterpolant& b) const;
  bool operator!=(const TriangleInterpolant& b) const { return !(*this == b); }

  // Fraction along the directed edge a -> b (vertex or edge positions on it).
  double get_edge_alpha(int a, int b) const;
  // Barycentric coordinates in triangle `face` with corners (c0, c1, c2).
  void get_barycentric(int face, int c0, int c1, int c2, double& u, double& v) const;
  int find_containing_triangle(const TriangleList& list) const;

  // The position at fraction t on the straight way to b inside one triangle of `list`.
  TriangleInterpolant interpolate(const TriangleList& list, const TriangleInterpolant& b, double t, bool snap) const;
  TriangleInterpolant interpolate_within_triangle(int triangle_index, const std::array<int, 3>& corners,
                                                  const TriangleInterpolant& b, double t, bool snap) const;

  GePoint3<float> get_position(const MeshTopology& mesh) const;
  GePoint3<float> get_local_position(const std::array<int, 3>& corners, const std::vector<GePoint3<float>>& points) const;
  // The position as a face position (edge: first face of the edge; vertex:
  // first face of its ring); invalid when there is none.
  TriangleInterpolant to_triangle_position(const MeshTopology& mesh) const;
  // Barycentric (u, v) of the position in face f (a face position returns
  // its own coordinates without comparing faces).
  void face_coordinates(const MeshTopology& mesh, int f, double& u, double& v) const;
  // Faces holding the position (rings must be up to date).
  std::vector<int> get_incident_faces(const MeshTopology& mesh) const;

 private:
  int _index0 = -1;
  int _index1 = -1;
  double _value0 = -1.0;
  double _value1 = -1.0;
};

// Barycentric (u, v) in (c0, c1, c2) of the point at alpha from v0 to v1
// (two distinct corners); u and v are left unchanged otherwise.
void edge_point_barycentric(int c0, int c1, int c2, int v0, int v1, double alpha, double& u, double& v);
int find_triangle_with_vertices(const TriangleList& list, int a, int b, int c);
// Whether some face holds both positions.
bool share_face(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b);
// The face holding a vertex and an edge position, or two edge positions; -1 if none.
int common_face(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b);
// Closest point of the (triangle) mesh as a triangle position; invalid without faces.
TriangleInterpolant project_to_triangle_interpolant(const MeshTopology& mesh, const GePoint3<float>& point);

}  // namespace Nomo
