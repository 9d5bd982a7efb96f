// Shared by the tests of the repairer's results through the exports: a
// context with a repairer and an importer, what a caller reads back from a
// mesh, the soundness check of a surface, a processor limit for one scope.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "test_support.h"

namespace repairtest {

using apitest::Box;
using apitest::Handle;
using apitest::LastText;

struct Fixture {
  Fixture() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
  }
  void Load(const std::string& name, Handle& mesh) {
    const std::string path = testsupport::data_path(name);
    ASSERT_EQ(lumetracore_meshimporter_loadstl(importer.h, &mesh.h, path.c_str()), 0);
  }
  void Make(const std::vector<float>& floats, Handle& mesh) {
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh.h, floats.size(), floats.data()), 0);
  }
  Handle context, repairer, importer;
};

// Everything a caller can read back from a mesh instance.
struct Snapshot {
  std::vector<float> vertices;
  std::vector<uint32_t> faces;
  float volume = 0, area = 0;
  uint8_t ok = 0;
};

inline Snapshot Read(void* mesh) {
  Snapshot s;
  s.vertices = apitest::Vertices(mesh);
  uint64_t needed = 0;
  EXPECT_EQ(lumetracore_mesh_getfaces(mesh, 0, &needed, nullptr), 0);
  s.faces.resize(needed);
  if (needed != 0) {
    EXPECT_EQ(lumetracore_mesh_getfaces(mesh, needed, &needed, s.faces.data()), 0);
  }
  EXPECT_EQ(lumetracore_mesh_volume(mesh, &s.volume), 0);
  EXPECT_EQ(lumetracore_mesh_area(mesh, &s.area), 0);
  EXPECT_EQ(lumetracore_mesh_isok(mesh, &s.ok), 0);
  return s;
}

// Byte for byte.
inline bool SameBytes(const Snapshot& a, const Snapshot& b) {
  return a.vertices.size() == b.vertices.size() && a.faces.size() == b.faces.size() &&
         std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(float)) == 0 &&
         std::memcmp(a.faces.data(), b.faces.data(), a.faces.size() * sizeof(uint32_t)) == 0 &&
         std::memcmp(&a.volume, &b.volume, sizeof(float)) == 0 && std::memcmp(&a.area, &b.area, sizeof(float)) == 0;
}

// A closed 2-manifold surface without repeated faces or unused nodes: every
// directed edge once and its reverse once, no two faces on one node set,
// every node on a face. Returns the first fault found, empty when sound.
inline std::string FaultOf(const Snapshot& s) {
  const std::size_t nodes = s.vertices.size() / 3;
  std::vector<bool> used(nodes, false);
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  std::set<std::array<uint32_t, 3>> sets;
  for (std::size_t f = 0; f + 2 < s.faces.size(); f += 3) {
    std::array<uint32_t, 3> n{s.faces[f], s.faces[f + 1], s.faces[f + 2]};
    for (uint32_t i : n) {
      if (i >= nodes) return "face " + std::to_string(f / 3) + " names a missing node";
      used[i] = true;
    }
    if (n[0] == n[1] || n[1] == n[2] || n[0] == n[2]) return "face " + std::to_string(f / 3) + " repeats a node";
    for (int k = 0; k < 3; ++k) ++directed[{n[k], n[(k + 1) % 3]}];
    std::sort(n.begin(), n.end());
    if (!sets.insert(n).second) return "face " + std::to_string(f / 3) + " repeats another face's nodes";
  }
  for (std::size_t i = 0; i < nodes; ++i)
    if (!used[i]) return "node " + std::to_string(i) + " is on no face";
  for (const auto& [edge, count] : directed) {
    const auto back = directed.find({edge.second, edge.first});
    if (count != 1 || back == directed.end() || back->second != 1)
      return "edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second) + " is not shared by two faces";
  }
  return "";
}

// The calling thread sees Count processors (0: all it had) for one scope;
// the library sizes its worker teams from what the caller may run on.
class ScopedProcessors {
 public:
  explicit ScopedProcessors(int count) {
    EXPECT_EQ(sched_getaffinity(0, sizeof old_, &old_), 0);
    if (count == 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, left = count; cpu < CPU_SETSIZE && left > 0; ++cpu) {
      if (CPU_ISSET(cpu, &old_)) CPU_SET(cpu, &set), --left;
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  }
  ~ScopedProcessors() { sched_setaffinity(0, sizeof old_, &old_); }
  ScopedProcessors(const ScopedProcessors&) = delete;
  ScopedProcessors& operator=(const ScopedProcessors&) = delete;

 private:
  cpu_set_t old_;
};

// A sample scaled by 100 and its copy moved by a fifth of its box.
inline void LoadPair(Fixture& f, const char* name, Handle& a, Handle& b) {
  f.Load(name, a);
  const float factors[3] = {100, 100, 100};
  ASSERT_EQ(lumetracore_mesh_scale(a.h, factors), 0);
  float lo[3], hi[3];
  ASSERT_EQ(lumetracore_mesh_outbox(a.h, lo, hi), 0);
  ASSERT_EQ(lumetracore_mesh_duplicate(a.h, &b.h), 0);
  const float offset[3] = {0.2f * (hi[0] - lo[0]), 0.2f * (hi[1] - lo[1]), 0.2f * (hi[2] - lo[2])};
  ASSERT_EQ(lumetracore_mesh_move(b.h, offset), 0);
}

inline Snapshot Combine(Fixture& f, void* a, void* b, const char* operation) {
  Handle out;
  EXPECT_EQ(lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a, b, operation), 0)
      << operation << ": " << LastText(f.repairer.h);
  return out.h != nullptr ? Read(out.h) : Snapshot{};
}

}  // namespace repairtest
