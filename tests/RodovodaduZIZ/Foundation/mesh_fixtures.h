// Small inline meshes and checks shared by the mesh tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "Mesh/mesh_topology.h"
#include "test_support.h"

namespace foundation_test {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;

inline MeshTopology make_mesh(const std::vector<P3>& points, const std::vector<std::vector<int>>& faces) {
  MeshTopology m;
  for (const P3& p : points) m.add_vertex(p);
  m.set_maintain_vertex_neighbours(false);
  for (const auto& f : faces) m.add_face(static_cast<int>(f.size()), f.data());
  m.set_maintain_vertex_neighbours(true);
  return m;
}

// Ring of v as (vertex, face, kind) triples.
inline std::vector<std::array<int, 3>> ring(const MeshTopology& m, int v) {
  std::vector<std::array<int, 3>> r;
  for (const auto& e : m.vertex_neighbours(v)) r.push_back({e.vertex, e.face, int(e.kind)});
  return r;
}

// Every ring matches what a full rebuild of a copy gives.
inline void expect_rings_match_rebuild(const MeshTopology& m) {
  MeshTopology fresh;
  for (int v = 0; v < m.num_vertices(); ++v) fresh.add_vertex(m.vertex(v));
  fresh.set_maintain_vertex_neighbours(false);
  for (int f = 0; f < m.num_faces(); ++f) fresh.add_face(m.face_size(f), m.face(f).data());
  fresh.set_maintain_vertex_neighbours(true);
  for (int v = 0; v < m.num_vertices(); ++v) {
    if (!m.vertex_active(v)) continue;
    // Fans may start at different entries; compare as multisets of (vertex, face).
    auto a = ring(m, v), b = ring(fresh, v);
    for (auto* r : {&a, &b})
      for (auto& e : *r) e[2] = 0;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "vertex " << v;
    EXPECT_EQ(m.num_open_fans(v), fresh.num_open_fans(v)) << v;
    EXPECT_EQ(m.num_closed_fans(v), fresh.num_closed_fans(v)) << v;
  }
}

inline MeshTopology read_sample(const std::string& name) {
  MeshTopology m;
  EXPECT_TRUE(m.read(testsupport::data_path(name))) << name;
  return m;
}

}  // namespace foundation_test
