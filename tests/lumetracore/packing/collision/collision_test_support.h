// Small meshes for the collision tests, built from loose triangles.
#pragma once

#include <memory>
#include <vector>

#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Basic.h"

namespace collisiontest {

using Triangle = std::array<TVector3f, 3>;

inline std::unique_ptr<TQGM_BasicMesh> MeshOf(const std::vector<Triangle>& triangles) {
  TMeshBuilder builder;
  for (const Triangle& t : triangles) {
    TSTLFacet facet{};
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) facet.Vertex[k][i] = t[k][i];
    builder.AddSTLFacet(facet, nullptr);
  }
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  builder.BuildMesh(mesh.get(), nullptr);
  return mesh;
}

// An axis-aligned box from Lo to Hi, twelve outward triangles.
inline std::vector<Triangle> Box(const TVector3f& lo, const TVector3f& hi) {
  const TVector3f c[8] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]},
                          {lo[0], hi[1], lo[2]}, {lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]},
                          {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}};
  const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<Triangle> out;
  for (const auto& k : t) out.push_back({c[k[0]], c[k[1]], c[k[2]]});
  return out;
}

// An N x N grid of unit squares in the plane z = 0, two triangles each.
inline std::vector<Triangle> Grid(int n) {
  std::vector<Triangle> out;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float x = static_cast<float>(i), y = static_cast<float>(j);
      out.push_back({TVector3f{x, y, 0}, TVector3f{x + 1, y, 0}, TVector3f{x + 1, y + 1, 0}});
      out.push_back({TVector3f{x, y, 0}, TVector3f{x + 1, y + 1, 0}, TVector3f{x, y + 1, 0}});
    }
  return out;
}

}  // namespace collisiontest
