// Benchmark helpers: the real samples of tests/data and a 1-to-4 triangle
// subdivision to sweep sizes (each level multiplies the face count by four).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "test_support.h"

namespace benchsupport {

using testsupport::SampleMesh;

// Fan-triangulates polygons and splits every triangle into four, `levels` times.
inline SampleMesh subdivide(const SampleMesh& input, int levels) {
  SampleMesh mesh;
  mesh.vertices = input.vertices;
  for (const auto& f : input.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) mesh.faces.push_back({f[0], f[i], f[i + 1]});
  for (int level = 0; level < levels; ++level) {
    std::map<std::pair<int, int>, int> midpoints;
    auto midpoint = [&](int a, int b) {
      auto key = std::minmax(a, b);
      auto it = midpoints.find(key);
      if (it != midpoints.end()) return it->second;
      const auto& p = mesh.vertices[a];
      const auto& q = mesh.vertices[b];
      mesh.vertices.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
      int index = static_cast<int>(mesh.vertices.size()) - 1;
      midpoints.emplace(key, index);
      return index;
    };
    std::vector<std::vector<int>> faces;
    faces.reserve(mesh.faces.size() * 4);
    for (const auto& t : mesh.faces) {
      int ab = midpoint(t[0], t[1]), bc = midpoint(t[1], t[2]), ca = midpoint(t[2], t[0]);
      faces.push_back({t[0], ab, ca});
      faces.push_back({ab, t[1], bc});
      faces.push_back({ca, bc, t[2]});
      faces.push_back({ab, bc, ca});
    }
    mesh.faces = std::move(faces);
  }
  return mesh;
}

// The named sample, subdivided `levels` times; loaded once per process.
inline const SampleMesh& sample(const std::string& name, int levels = 0) {
  static std::map<std::pair<std::string, int>, SampleMesh> cache;
  auto key = std::make_pair(name, levels);
  auto it = cache.find(key);
  if (it == cache.end()) {
    SampleMesh m = levels == 0 ? testsupport::read_obj(testsupport::data_path(name)) : subdivide(sample(name, 0), levels);
    it = cache.emplace(key, std::move(m)).first;
  }
  return it->second;
}

}  // namespace benchsupport
