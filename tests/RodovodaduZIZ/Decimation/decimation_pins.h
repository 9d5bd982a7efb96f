// Helpers shared by the decimation tests and their heavy sibling: the
// samples loaded once, a decimation without the cache, the mapping's stored
// bytes and the pinned hash of a whole result.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "Decimation/decimate_mesh.h"
#include "Decimation/mesh_decimation_mapping.h"
#include "Mesh/mesh_topology.h"
#include "Programming/message.h"
#include "test_support.h"

namespace decimation_test {

using Nomo::MeshDecimationMapping;
using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;

inline std::vector<unsigned char> mapping_bytes(const MeshDecimationMapping& mapping) {
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(mapping.write(f));
  std::fflush(f);
  const long size = std::ftell(f);
  std::rewind(f);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

inline const MeshTopology& sample(const std::string& name) {
  static std::map<std::string, MeshTopology> meshes;
  auto it = meshes.find(name);
  if (it == meshes.end()) {
    MeshTopology mesh;
    EXPECT_TRUE(mesh.read(testsupport::data_path(name)));
    mesh.update_vertex_neighbours();
    it = meshes.emplace(name, std::move(mesh)).first;
  }
  return it->second;
}

// Decimates `source` without the cache.
inline void decimate(const MeshTopology& source, int target, MeshDecimationMapping& mapping, MeshTopology& out,
              Nomo::Interrupter* interrupter = nullptr) {
  Nomo::Interrupter local;
  mapping.init(source);
  source.get_triangulated(out);
  Nomo::decimate_to_target(source, out, true, target, 0, nullptr, 2.0, interrupter ? *interrupter : local, mapping);
}

inline // FNV-1a over the decimated positions (bit patterns), the faces, the
// mapping's stored bytes and the "Max deviation" line.
std::uint64_t result_hash(const MeshTopology& out, const MeshDecimationMapping& mapping, const std::string& line) {
  std::uint64_t h = 1469598103934665603ull;
  auto add = [&](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  };
  for (int v = 0; v < out.num_vertices(); ++v) {
    const P3 p = out.vertex(v);
    add(&p.x, sizeof p.x);
    add(&p.y, sizeof p.y);
    add(&p.z, sizeof p.z);
  }
  for (int f = 0; f < out.num_faces(); ++f)
    for (int i = 0; i < 3; ++i) {
      const std::int32_t w = out.face_vertex_index(f, i);
      add(&w, sizeof w);
    }
  const auto bytes = mapping_bytes(mapping);
  add(bytes.data(), bytes.size());
  add(line.data(), line.size());
  return h;
}

// Decimates the sample to `target` faces at one and at four threads; each
// run's hash (removal order, hole triangulations, samples) must equal
// `expected`: a faster pricing must leave every byte unchanged.
inline void expect_pinned_result(const char* name, int target, std::uint64_t expected) {
  const MeshTopology& mesh = sample(name);
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    MeshDecimationMapping mapping;
    MeshTopology out;
    foundation_test::Capture capture;
    decimate(mesh, target, mapping, out);
    const std::string text = capture.text();
    const auto at = text.find("Max deviation : ");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(out.num_faces(), target) << name;
    EXPECT_EQ(result_hash(out, mapping, line), expected)
        << name << " at " << threads << " threads, " << line << ", hash 0x" << std::hex << result_hash(out, mapping, line);
  }
  omp_set_num_threads(omp_get_num_procs());
}

}  // namespace decimation_test
