// subdivided_mesh_remapper: carries vertex paths (chains of vertex indices)
// from a mesh onto a subdivision of it.
//
// The subdivided mesh must keep the source vertices first, under the same
// indices, and place its new vertices on the source edges (as
// MeshTopology::get_subdivided does). Each source edge (v0, v1) of a path
// then becomes the shortest chain of subdivided vertices between v0 and v1
// that stays on their line (VertexShortestPath). When the subdivided mesh
// has as many vertices and triangles as the source, it is the source itself
// and paths are copied unchanged.
//
// Lifecycle: constructed uninitialised (identity), initialised once with a
// source mesh, then used for any number of remap_paths calls; never re-bound.
// The source mesh is not owned and must outlive the remapper; the subdivided
// mesh is owned. Not copyable (the search points into the owned mesh).
// Not thread-safe: one remap_paths call at a time.
// Cost of remap_paths: one corridor search per path edge.
#pragma once

#include <vector>

#include "Mesh/mesh_topology.h"
#include "vertex_shortest_path.h"

namespace Nomo {

class SubdividedMeshRemapper {
 public:
  SubdividedMeshRemapper() = default;
  SubdividedMeshRemapper(const SubdividedMeshRemapper&) = delete;
  SubdividedMeshRemapper& operator=(const SubdividedMeshRemapper&) = delete;

  bool has_source_mesh() const { return _source_mesh != nullptr; }
  bool is_identity() const { return _is_identity; }

  // First step of initialisation: binds the source mesh and, from the
  // subdivided mesh's vertex and triangle counts, decides whether it is the
  // source itself. Counts below the source's fail the assertions
  // "num_dst_vertices >= num_src_vertices" / "num_dst_triangles >=
  // num_src_triangles" and leave the remapper uninitialised; a second
  // initialisation is reported and ignored. Returns whether it bound.
  // When the remapper is not identity, the caller then fills
  // subdivided_mesh() and calls init_shortest_paths().
  bool init(const MeshTopology& source_mesh, int num_dst_vertices, int num_dst_triangles);
  MeshTopology& subdivided_mesh() { return _subdivided_mesh; }
  const MeshTopology& subdivided_mesh() const { return _subdivided_mesh; }
  // Binds the search to subdivided_mesh() (rings must be up to date).
  void init_shortest_paths();

  // Both steps at once from a ready subdivided mesh (kept only when it is
  // not the source itself).
  bool init(const MeshTopology& source_mesh, MeshTopology subdivided_mesh);

  // One output path per input path, in order, in subdivided-mesh indices.
  // Identity: a copy. Otherwise each path edge (v0, v1) becomes the chain
  // from v0 to v1; consecutive chains share their end vertex, so every path
  // vertex appears once, and a repeated vertex collapses. A path of fewer
  // than two vertices gives an empty path, and so does a path holding an
  // index that is not a source vertex (reported). An edge with no chain
  // inside the corridor is reported and kept as (v0, v1).
  std::vector<std::vector<int>> remap_paths(const std::vector<std::vector<int>>& paths);

  // The search itself (bound by init_shortest_paths).
  VertexShortestPath& shortest_paths() { return _shortest_paths; }

 private:
  const MeshTopology* _source_mesh = nullptr;
  bool _is_identity = true;
  MeshTopology _subdivided_mesh;
  VertexShortestPath _shortest_paths;
};

}  // namespace Nomo
