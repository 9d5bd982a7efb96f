/*
 * Carries guide curves onto a remesher's prepared mesh, turns them into tangent constraints and
 * builds the engine's output containers. The curve functions form a chain: the vertex numbers
 * returned by carry_curves_over index the same vertex and triangle lists that
 * curves_to_constraints reads.
 */
#include "remesher_engine_support.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "Mesh/mesh_utils.h"
#include "MeshPathUtils/subdivided_mesh_remapper.h"

namespace Nomo {
namespace remesher_engine {

namespace {

GeVector3<float> normalised(const GeVector3<float>& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector comes back unchanged, which avoids a division by zero and lets callers treat
  // zero as "no direction".
  return length > 0.0f ? v / length : v;
}

}  // namespace

std::vector<std::vector<int>> carry_curves_over(SubdividedMeshRemapper& remapper, const MeshTopology& input_mesh,
                                                const std::vector<Point3>& vertices,
                                                const std::vector<int>& triangles,
                                                const std::vector<std::vector<int>>& curves) {
  // Once the remapper is bound, vertices and triangles are ignored; a new prepared mesh needs a
  // new remapper.
  if (!remapper.has_source_mesh()) {
    const int num_vertices = static_cast<int>(vertices.size());
    const int num_triangles = static_cast<int>(triangles.size() / 3);
    // init asserts the two counts and stays unbound when they are too small.
    if (!remapper.init(input_mesh, num_vertices, num_triangles))
      throw std::invalid_argument("the preprocessed mesh is smaller than the input mesh");
    // An identity mapping needs neither the subdivided mesh nor path searches. Otherwise the mesh
    // is filled first, then the shortest paths are set up on it.
    if (!remapper.is_identity()) {
      mesh_from_triangle_list(remapper.subdivided_mesh(), vertices, triangles);
      remapper.init_shortest_paths();
    }
  }
  return remapper.remap_paths(curves);
}

std::vector<CurveConstraint> curves_to_constraints(const std::vector<std::vector<int>>& curves,
                                                   const std::vector<Point3>& vertices,
                                                   const std::vector<int>& triangles) {
  const std::vector<GeVector3<float>> normals = triangle_list_vertex_normals(vertices, triangles);
  const auto point = [&](int v) {
    if (v < 0 || v >= static_cast<int>(vertices.size()))
      throw std::invalid_argument("curve vertex " + std::to_string(v) + " is not on the preprocessed mesh");
    const Point3& p = vertices[static_cast<std::size_t>(v)];
    return GePoint3<float>(p[0], p[1], p[2]);
  };
  std::vector<CurveConstraint> out;
  for (const std::vector<int>& curve : curves) {
    const std::size_t n = curve.size();
    for (std::size_t j = 0; j < n; ++j) {
      const int v = curve[j];
      // Neighbours are clamped at the ends. For the chain {5, 8, 9} the direction is 8-5 at vertex
      // 5, 9-5 at vertex 8 and 9-8 at vertex 9; a chain of one vertex gives zero.
      const int prev = curve[j == 0 ? 0 : j - 1];
      const int next = curve[j + 1 < n ? j + 1 : n - 1];
      const GeVector3<float> d = normalised(point(next) - point(prev));
      // This index is already range-checked: point() saw v as prev when j is 0, and as next in the
      // preceding step otherwise.
      const GeVector3<float>& normal = normals[static_cast<std::size_t>(v)];
      const float along = normal.x * d.x + normal.y * d.y + normal.z * d.z;
      CurveConstraint c;
      c.vertex = v;
      c.position = point(v);
      // Removes the part along the normal and rescales. With normal (0,0,1) and d (0.6,0,0.8),
      // along is 0.8, the rest is (0.6,0,0) and the tangent becomes (1,0,0).
      c.tangent = normalised(d - normal * along);
      out.push_back(c);
    }
  }
  return out;
}

void zero_crosses(const MeshTopology& input_mesh, std::vector<RetopologyEngineBase::Cross>& crosses) {
  crosses.assign(static_cast<std::size_t>(input_mesh.num_faces()), RetopologyEngineBase::Cross{});
}

void quads_from_lists(const std::vector<Point3>& vertices, const std::vector<int>& indices, MeshTopology& quads) {
  // Built in a local mesh first, so an exception for a bad index leaves the caller's quads as they
  // were.
  MeshTopology mesh;
  mesh_from_quad_list(mesh, vertices, indices);
  quads = std::move(mesh);
}

}  // namespace remesher_engine
}  // namespace Nomo
