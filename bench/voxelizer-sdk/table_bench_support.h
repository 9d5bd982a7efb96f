// Shared by the voxelizer benchmarks: the function table, loaded once with
// its thread count set, and (with CGAL) conversion of flat arrays into a
// CGAL surface mesh and the one-sided deviation between two meshes.
#pragma once

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "voxelizer_api.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace tablebench {

inline const OZI_VoxelizerAPI* Api() {
  static testsupport::Library lib(CUBELOR_LIBRARY_PATH);
  static const OZI_VoxelizerAPI* api = [] {
    const OZI_VoxelizerAPI* t = lib.symbol<OZI_VoxelizerAPI* (*)()>("OZI_CreateVoxelizerAPI")();
    t->InitThreads();
    return t;
  }();
  return api;
}

#ifdef WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

inline SurfaceMesh ToCgal(const double* p, int64_t vertices, const int32_t* c, int64_t faces) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (int64_t i = 0; i < vertices; ++i) v.push_back(m.add_vertex(Kernel::Point_3(p[3 * i], p[3 * i + 1], p[3 * i + 2])));
  for (int64_t t = 0; t < faces; ++t) m.add_face(v[c[3 * t]], v[c[3 * t + 1]], v[c[3 * t + 2]]);
  return m;
}

// Largest distance of a vertex of from to the triangles of to.
inline double Deviation(const SurfaceMesh& from, const SurfaceMesh& to) {
  std::vector<Kernel::Point_3> points(from.points().begin(), from.points().end());
  return CGAL::Polygon_mesh_processing::max_distance_to_triangle_mesh<CGAL::Sequential_tag>(points, to);
}
#endif

}  // namespace tablebench
