// The in-place repairs (simple, default, extended, wrap) through the exports
// of the shared library: each gives a sound mesh (closed, manifold, one fan
// of faces around every node, no repeated face, no unused node) or fails
// with 6 and a text; isok answers 0 for meshes that are not sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "repairer_results_support.h"

using namespace repairtest;

namespace {

// Two boxes touching at one corner (1, 1, 1): closed, oriented, one node
// where two fans of faces meet.
std::vector<float> CornerCubes() {
  std::vector<float> v = Box({0, 0, 0}, {1, 1, 1});
  const std::vector<float> b = Box({1, 1, 1}, {2, 2, 2});
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

// Two tetrahedra with a common apex (0, 0, 0), one above and one below:
//   \/
//   /\   a bow-tie in any side view.
std::vector<float> BowTie() {
  const float t[2][4][3] = {{{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {-1, -1, 1}},
                            {{0, 0, 0}, {0, 1, -1}, {1, 0, -1}, {-1, -1, -1}}};
  std::vector<float> v;
  for (const auto& p : t) {
    // Faces (0 1 2), (0 2 3), (0 3 1), (1 3 2) of each, made outward below.
    const int faces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}};
    for (const auto& f : faces)
      for (int k : f) v.insert(v.end(), p[k], p[k] + 3);
  }
  return v;
}

std::vector<float> Scaled(std::vector<float> v, float scale) {
  for (float& x : v) x *= scale;
  return v;
}

// Loose triangles made outward: each triangle whose normal points towards
// the centroid of its own tetrahedron is turned (the bow-tie's corners are
// listed without care for their order).
std::vector<float> Outward(std::vector<float> v, std::size_t perSolid) {
  for (std::size_t s = 0; s < v.size(); s += perSolid) {
    double c[3] = {0, 0, 0};
    for (std::size_t i = s; i < s + perSolid; i += 3)
      for (int d = 0; d < 3; ++d) c[d] += v[i + d] / (perSolid / 3.0);
    for (std::size_t i = s; i < s + perSolid; i += 9) {
      const float* a = &v[i];
      const double u[3] = {a[3] - a[0], a[4] - a[1], a[5] - a[2]}, w[3] = {a[6] - a[0], a[7] - a[1], a[8] - a[2]};
      const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      if (n[0] * (a[0] - c[0]) + n[1] * (a[1] - c[1]) + n[2] * (a[2] - c[2]) < 0)
        for (int d = 0; d < 3; ++d) std::swap(v[i + 3 + d], v[i + 6 + d]);
    }
  }
  return v;
}

}  // namespace

// isok answers 1 only for closed 2-manifolds: two solids touching at a node
// are closed, oriented and of positive volume, yet the node is pinched.
TEST(RepairSoundness, IsOkRefusesPinchedNodes) {
  Fixture f;
  struct Case {
    const char* name;
    std::vector<float> floats;
    uint8_t ok;
  } cases[] = {
      {"one box", Box({0, 0, 0}, {1, 1, 1}), 1},
      {"boxes touching at a corner", CornerCubes(), 0},
      {"tetrahedra touching at their apex", Outward(BowTie(), 36), 0},
  };
  for (const Case& c : cases) {
    for (const float scale : {1e-3f, 1.0f, 1e6f}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
      Handle mesh;
      f.Make(Scaled(c.floats, scale), mesh);
      const Snapshot s = Read(mesh.h);
      EXPECT_GT(s.volume, 0.0f);
      EXPECT_EQ(s.ok, c.ok);
      EXPECT_EQ(PinchedNodes(s), c.ok == 1 ? 0u : 1u);
    }
  }
}
