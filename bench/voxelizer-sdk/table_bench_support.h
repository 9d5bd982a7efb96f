// Shared by the voxelizer benchmarks: the function table, loaded once with
// its thread count set, and (with CGAL) conversion of flat arrays into a
// CGAL surface mesh and the one-sided deviation between two meshes.
#pragma once

#include <algorithm>
#include <cmath>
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

// A sample as triangles and coordinates, with its box diagonal.
struct Input {
  std::vector<int32_t> corners;
  std::vector<double> coords;
  double diagonal = 0.0;
};

inline const Input& Bunny() {
  static const Input input = [] {
    Input a;
    const auto mesh = benchsupport::sample("bunny.obj", 0);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& f : mesh.faces)
      for (std::size_t i = 1; i + 1 < f.size(); ++i) a.corners.insert(a.corners.end(), {f[0], f[i], f[i + 1]});
    for (const auto& v : mesh.vertices) {
      a.coords.insert(a.coords.end(), v.begin(), v.end());
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], v[k]);
        hi[k] = std::max(hi[k], v[k]);
      }
    }
    a.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]));
    return a;
  }();
  return input;
}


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
