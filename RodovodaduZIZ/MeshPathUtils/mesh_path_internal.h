// Checks shared by the path and cut sources of mesh_path_tools.
#pragma once

#include <cmath>

#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"

namespace Nomo::path_detail {

inline bool vertex_in_mesh(const MeshTopology& mesh, int v) { return v >= 0 && v < mesh.num_vertices(); }

// Whether p can be evaluated on `mesh` without reading past its lists: a
// vertex or edge ends in range, a face in range with three corners, finite
// coordinates. The kind's own range test is is_valid().
inline bool position_in_mesh(const MeshTopology& mesh, const TriangleInterpolant& p) {
  switch (p.type()) {
    case TriangleInterpolant::VERTEX:
      return vertex_in_mesh(mesh, p.vertex());
    case TriangleInterpolant::EDGE:
      return vertex_in_mesh(mesh, p.edge_v0()) && vertex_in_mesh(mesh, p.edge_v1()) && p.edge_v0() != p.edge_v1() &&
             std::isfinite(p.edge_alpha()) && p.is_valid();
    case TriangleInterpolant::TRIANGLE:
      return p.face() < mesh.num_faces() && mesh.face_size(p.face()) >= 3 && std::isfinite(p.face_u()) &&
             std::isfinite(p.face_v());
    default:
      return false;
  }
}

// Whether p lies on the edge of the EDGE position e: a vertex at one of its
// ends, or an edge position on the same edge.
inline bool lies_on_edge_of(const TriangleInterpolant& p, const TriangleInterpolant& e) {
  if (!e.is_edge()) return false;
  if (p.is_vertex()) return p.vertex() == e.edge_v0() || p.vertex() == e.edge_v1();
  if (p.is_edge())
    return (p.edge_v0() == e.edge_v0() && p.edge_v1() == e.edge_v1()) ||
           (p.edge_v0() == e.edge_v1() && p.edge_v1() == e.edge_v0());
  return false;
}

}  // namespace Nomo::path_detail
