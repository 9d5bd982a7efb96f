// The samples of bench_support.h as toolkit meshes (rings kept up to date,
// face tree built), cached per sample and subdivision level.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "Mesh/mesh_topology.h"
#include "bench_support.h"

namespace benchsupport {

inline const Nomo::MeshTopology& sample_topology(const std::string& name, int levels = 0) {
  static std::map<std::pair<std::string, int>, Nomo::MeshTopology> cache;
  const auto key = std::make_pair(name, levels);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const SampleMesh& s = sample(name, levels);
  Nomo::MeshTopology m;
  for (const auto& p : s.vertices) m.add_vertex(Nomo::GePoint3<float>(float(p[0]), float(p[1]), float(p[2])));
  m.set_maintain_vertex_neighbours(false);
  for (const auto& f : s.faces) m.add_face(static_cast<int>(f.size()), f.data());
  m.set_maintain_vertex_neighbours(true);
  m.build_bvh(5);
  return cache.emplace(key, std::move(m)).first->second;
}

}  // namespace benchsupport
