/*
 * Rewrites vertex paths of a source mesh as paths on its subdivision by replacing each path edge
 * with a chain found by VertexShortestPath. Initialisation compares element counts first: equal
 * counts select a plain copy, otherwise the search is bound to the owned mesh. remap_paths then
 * joins the chains edge by edge, so it needs that binding whenever the remapper is not the
 * identity.
 */
#include "subdivided_mesh_remapper.h"

#include <utility>

#include "Programming/message.h"

namespace Nomo {

bool SubdividedMeshRemapper::init(const MeshTopology& source_mesh, int num_dst_vertices, int num_dst_triangles) {
  if (_source_mesh) {
    Message::print_error("subdivided_mesh_remapper: already initialised; the new source mesh is ignored\n");
    return false;
  }
  const int num_src_vertices = source_mesh.num_vertices();
  const int num_src_triangles = source_mesh.num_faces();
  const bool enough_vertices = num_dst_vertices >= num_src_vertices;
  const bool enough_triangles = num_dst_triangles >= num_src_triangles;
  Message::assert_condition(enough_vertices, "num_dst_vertices >= num_src_vertices", __FILE__, __LINE__);
  Message::assert_condition(enough_triangles, "num_dst_triangles >= num_src_triangles", __FILE__, __LINE__);
  // Both counts are asserted before leaving, and no member has been set yet, so a later init can
  // still succeed.
  if (!enough_vertices || !enough_triangles) return false;
  _source_mesh = &source_mesh;
  // Decided by counts alone; positions and connectivity are not compared.
  _is_identity = num_dst_vertices == num_src_vertices && num_dst_triangles == num_src_triangles;
  return true;
}

void SubdividedMeshRemapper::init_shortest_paths() { _shortest_paths.set_mesh(_subdivided_mesh); }

bool SubdividedMeshRemapper::init(const MeshTopology& source_mesh, MeshTopology subdivided_mesh) {
  if (!init(source_mesh, subdivided_mesh.num_vertices(), subdivided_mesh.num_faces())) return false;
  if (!_is_identity) {
    _subdivided_mesh = std::move(subdivided_mesh);
    // The search walks the vertex rings, so they must be current before it is bound.
    if (!_subdivided_mesh.vertex_neighbours_up_to_date()) _subdivided_mesh.update_vertex_neighbours();
    init_shortest_paths();
  }
  return true;
}

std::vector<std::vector<int>> SubdividedMeshRemapper::remap_paths(const std::vector<std::vector<int>>& paths) {
  // Comes before any checking, so short paths and out-of-range indices are copied as they are.
  if (_is_identity) return paths;
  const int num_src_vertices = _source_mesh->num_vertices();
  std::vector<std::vector<int>> result(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const std::vector<int>& P = paths[p];
    if (P.size() < 2) continue;
    bool on_source = true;
    for (int v : P) on_source = on_source && v >= 0 && v < num_src_vertices;
    if (!on_source) {
      Message::print_error("subdivided_mesh_remapper: path %zu holds a vertex outside the source mesh; left empty\n", p);
      continue;
    }
    std::vector<int>& out = result[p];
    // If 5 lies on edge (0,1) and 6 on (1,2), path 0, 1, 2 becomes 0, 5, 1, 6, 2.
    out.push_back(P[0]);
    for (std::size_t j = 0; j + 1 < P.size(); ++j) {
      const int v0 = P[j], v1 = P[j + 1];
      if (v0 == v1) continue;
      const std::vector<int> s = _shortest_paths.find_path(v0, v1);
      if (s.size() < 2) {
        Message::print_error(
            "subdivided_mesh_remapper: no chain joins vertices %d and %d of path %zu; the edge is kept as it is\n", v0,
            v1, p);
        out.push_back(v1);
        continue;
      }
      NOMO_ASSERT(s.front() == v0 && s.back() == v1);
      // Inner vertices only: v0 is already in the output and v1 follows. A chain of two adds
      // nothing here.
      out.insert(out.end(), s.begin() + 1, s.end() - 1);
      out.push_back(v1);
    }
  }
  return result;
}

}  // namespace Nomo
