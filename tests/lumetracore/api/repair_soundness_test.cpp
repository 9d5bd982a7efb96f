// The in-place repairs (simple, default, extended, wrap) through the exports
// of the shared library: each gives a sound mesh (closed, manifold, one fan
// of faces around every node, no repeated face, no unused node) or fails
// with 6 and a text; isok answers 0 for meshes that are not sound.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "repairer_results_support.h"

using namespace repairtest;

namespace {

// The cow sample without the faces around Holes nodes drawn with a fixed
// seed, scaled by Scale.
void LoadPunchedCow(Fixture& f, std::size_t holes, std::uint32_t seed, float scale, Handle& mesh) {
  Handle whole;
  const std::string path = testsupport::data_path("cow.obj");
  ASSERT_EQ(lumetracore_meshimporter_loadobj(f.importer.h, &whole.h, path.c_str()), 0);
  const Snapshot s = Read(whole.h);
  const std::size_t nodes = s.vertices.size() / 3;
  std::mt19937 random(seed);
  std::vector<bool> centre(nodes, false);
  for (std::size_t i = 0; i < holes; ++i) centre[random() % nodes] = true;
  std::vector<uint32_t> kept;
  for (std::size_t i = 0; i + 2 < s.faces.size(); i += 3) {
    if (!centre[s.faces[i]] && !centre[s.faces[i + 1]] && !centre[s.faces[i + 2]])
      kept.insert(kept.end(), s.faces.begin() + i, s.faces.begin() + i + 3);
  }
  std::vector<float> v = s.vertices;
  for (float& x : v) x *= scale;
  ASSERT_EQ(lumetracore_context_createmesh(f.context.h, &mesh.h, static_cast<uint32_t>(nodes),
                                           static_cast<uint32_t>(kept.size() / 3), v.size(), v.data(), kept.size(),
                                           kept.data()),
            0);
}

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

// Two boxes sharing the square x = 1: each box's two triangles there meet
// the other box's back to back, and the square's edges carry four faces.
std::vector<float> FaceCubes() {
  std::vector<float> v = Box({0, 0, 0}, {1, 1, 1});
  const std::vector<float> b = Box({1, 0, 0}, {2, 1, 1});
  v.insert(v.end(), b.begin(), b.end());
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


// Every in-place repair gives a sound mesh (closed, manifold, one fan at each
// node, no repeated face, no unused node) or fails with 6 and a text and
// leaves the mesh as it came. Holes punched close together in the cow share
// nodes: the simple repair's hole filling left a node between two fans, or
// faces back to back, and answered 0. The simple, default and extended
// repairs mend every input here (pinched nodes split per fan, faces back to
// back removed) at every size: boxes of size 1e6 once made the default and
// extended repairs refine them to hundreds of millions of faces.
TEST(RepairSoundness, RepairsGiveSoundMeshesOrFail) {
  using Repair = LumetraCoreResult (*)(LumetraCore_MeshRepairer, LumetraCore_Mesh);
  struct Operation {
    const char* name;
    Repair repair;
    bool mends;  // succeeds on every input here
  } operations[] = {
      {"simple", lumetracore_meshrepairer_simplerepair, true},
      {"default", lumetracore_meshrepairer_defaultrepair, true},
      {"extended", lumetracore_meshrepairer_extendedrepair, true},
      {"wrap", lumetracore_meshrepairer_wrap, false},
  };
  struct Input {
    const char* name;
    std::vector<float> floats;  // empty: the punched cow
    std::size_t holes;
    std::uint32_t seed;
  } inputs[] = {
      {"boxes touching at a corner", CornerCubes(), 0, 0},
      {"tetrahedra touching at their apex", Outward(BowTie(), 36), 0, 0},
      {"boxes sharing a square", FaceCubes(), 0, 0},
      {"cow with 100 holes", {}, 100, 3},
      {"cow with 200 holes", {}, 200, 1},
  };
  Fixture f;
  for (const Input& in : inputs) {
    for (const Operation& op : operations) {
      for (const float scale : {1e-3f, 1.0f, 1e6f}) {
        SCOPED_TRACE(std::string(op.name) + " repair of " + in.name + " at " + std::to_string(scale));
        Handle mesh;
        if (in.floats.empty()) {
          LoadPunchedCow(f, in.holes, in.seed, scale, mesh);
        } else {
          f.Make(Scaled(in.floats, scale), mesh);
        }
        const Snapshot before = Read(mesh.h);
        const int code = op.repair(f.repairer.h, mesh.h);
        const Snapshot after = Read(mesh.h);
        if (op.mends) {
          EXPECT_EQ(code, 0) << LastText(f.repairer.h);
        }
        if (code == 0) {
          EXPECT_EQ(FaultOf(after), "");
          EXPECT_EQ(after.ok, 1);
          EXPECT_GT(after.volume, 0.0f);
          continue;
        }
        EXPECT_EQ(code, LUMETRACORE_ERROR_GENERICEXCEPTION);
        EXPECT_FALSE(LastText(f.repairer.h).empty());
        EXPECT_TRUE(SameBytes(before, after));
      }
    }
  }
}

// The default and extended repairs of a part far from the origin give the
// part's repair at the origin, moved there: the input's own nodes exactly,
// new nodes within the float spacing out there. The degenerate-face grid
// once counted a 10-unit box at 1e6 in cells of 0.003 and failed with
// "invalid node position", while the wrap worked.
TEST(RepairSoundness, RepairsFarFromTheOrigin) {
  using Repair = LumetraCoreResult (*)(LumetraCore_MeshRepairer, LumetraCore_Mesh);
  const std::pair<const char*, Repair> repairs[] = {{"default", lumetracore_meshrepairer_defaultrepair},
                                                    {"extended", lumetracore_meshrepairer_extendedrepair}};
  std::vector<float> open = Box({0, 0, 0}, {10, 10, 10});
  open.resize(open.size() - 9);  // one triangle of the side x = 10 left out
  const std::pair<const char*, std::vector<float>> inputs[] = {{"box", Box({0, 0, 0}, {10, 10, 10})},
                                                               {"box without a triangle", open}};
  const std::array<float, 3> places[] = {{0, 0, 1e6f}, {1e6f, -1e6f, 1e6f}, {-3e7f, 0, 0}};
  Fixture f;
  for (const auto& [repairName, repair] : repairs) {
    for (const auto& [inputName, floats] : inputs) {
      Handle home;
      f.Make(floats, home);
      ASSERT_EQ(repair(f.repairer.h, home.h), 0) << LastText(f.repairer.h);
      const Snapshot reference = Read(home.h);
      for (const auto& place : places) {
        SCOPED_TRACE(std::string(repairName) + " repair of the " + inputName + " at " + std::to_string(place[0]) + " " +
                     std::to_string(place[1]) + " " + std::to_string(place[2]));
        Handle mesh;
        f.Make(floats, mesh);
        ASSERT_EQ(lumetracore_mesh_move(mesh.h, place.data()), 0);
        const Snapshot input = Read(mesh.h);
        ASSERT_EQ(repair(f.repairer.h, mesh.h), 0) << LastText(f.repairer.h);
        const Snapshot s = Read(mesh.h);
        EXPECT_EQ(FaultOf(s), "");
        EXPECT_EQ(s.ok, 1);
        EXPECT_NEAR(s.volume, reference.volume, 1e-3 * reference.volume);
        ASSERT_EQ(s.vertices.size(), reference.vertices.size());
        EXPECT_EQ(s.faces, reference.faces);
        // Within the float spacing at the place, from the result at home moved there.
        for (std::size_t i = 0; i < s.vertices.size(); ++i) {
          const float at = place[i % 3];
          const float spacing = std::nextafter(std::fabs(at) + 10.0f, INFINITY) - (std::fabs(at) + 10.0f);
          EXPECT_NEAR(s.vertices[i], reference.vertices[i] + at, spacing) << i;
        }
        // The default repair keeps the input's corners, bit for bit (the
        // extended repair puts every node on its boolean grid).
        if (repairName != std::string("default")) continue;
        std::set<std::array<float, 3>> nodes;
        for (std::size_t i = 0; i + 2 < s.vertices.size(); i += 3) nodes.insert({s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]});
        for (std::size_t i = 0; i + 2 < input.vertices.size(); i += 3)
          EXPECT_EQ(nodes.count({input.vertices[i], input.vertices[i + 1], input.vertices[i + 2]}), 1u) << i / 3;
      }
    }
  }
}

namespace {

// The triangles of Floats with every corner cycle reversed.
std::vector<float> Inverted(std::vector<float> v) {
  for (std::size_t i = 0; i + 8 < v.size(); i += 9)
    for (int d = 0; d < 3; ++d) std::swap(v[i + 3 + d], v[i + 6 + d]);
  return v;
}

// The outward tetrahedron on the origin and the axis points at distance Size.
std::vector<float> Tetrahedron(float size) {
  const float o[3] = {0, 0, 0}, x[3] = {size, 0, 0}, y[3] = {0, size, 0}, z[3] = {0, 0, size};
  std::vector<float> v;
  for (const float* t : {o, y, x, o, x, z, o, z, y, x, y, z}) v.insert(v.end(), t, t + 3);
  return v;
}

std::vector<float> Joined(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// A repair that answers 0 leaves a mesh isok accepts, with every solid
// outward and a cavity kept as one; otherwise 6, a text and the mesh as it
// came. The simple repair turned the faces of a closed inside-out box
// consistently (they already were) and answered 0 with a negative volume;
// the default repair turned a cavity outward (the box with a cavity of 56
// came out with 72).
TEST(RepairSoundness, InsideOutShellsComeOutOutwardOrFail) {
  using Repair = LumetraCoreResult (*)(LumetraCore_MeshRepairer, LumetraCore_Mesh);
  const std::pair<const char*, Repair> repairs[] = {{"simple", lumetracore_meshrepairer_simplerepair},
                                                    {"default", lumetracore_meshrepairer_defaultrepair},
                                                    {"extended", lumetracore_meshrepairer_extendedrepair}};
  const std::vector<float> big = Box({0, 0, 0}, {2, 2, 2}), small = Box({3, 0, 0}, {4, 1, 1});
  struct Input {
    const char* name;
    std::vector<float> floats;  // empty: the tetrahedron sample with a stray triangle
    float volume;               // of the sound result at scale 1; 0: not checked
    bool cavity;                // not for the extended repair, which wraps the outer surface
    uint8_t ok;                 // isok of the input: closed and of volume not below 0
  } inputs[] = {
      {"inside-out box", Inverted(big), 8.0f, false, 0},
      {"inside-out box beside a smaller sound one", Joined(Inverted(big), small), 9.0f, false, 0},
      {"inside-out box beside a larger sound one", Joined(big, Inverted(small)), 9.0f, false, 1},
      {"box with a cavity", Joined(Box({-1, -1, -1}, {3, 3, 3}), Inverted(big)), 56.0f, true, 1},
      {"inside-out box with a cavity", Inverted(Joined(Box({-1, -1, -1}, {3, 3, 3}), Inverted(big))), 56.0f, true, 0},
      // The box's first face lies inside the tetrahedron, as a cavity's
      // would, yet the box is the larger: the sum stays negative.
      {"inside-out box crossing a smaller tetrahedron", Joined(Tetrahedron(4.0f), Inverted(Box({0.1f, 0.1f, 0.1f}, {2.5f, 2.5f, 2.5f}))), 0.0f, false, 0},
      {"tetrahedron sample", {}, 0.0f, false, 0},
  };
  Fixture f;
  for (const Input& in : inputs) {
    for (const auto& [name, repair] : repairs) {
      if (in.cavity && name == std::string("extended")) continue;
      for (const float scale : {1e-3f, 1.0f, 1e6f}) {
        SCOPED_TRACE(std::string(name) + " repair of " + in.name + " at " + std::to_string(scale));
        Handle mesh;
        if (in.floats.empty()) {
          const std::string path = testsupport::data_path("tetra-intersected.obj");
          ASSERT_EQ(lumetracore_meshimporter_loadobj(f.importer.h, &mesh.h, path.c_str()), 0);
          ASSERT_EQ(lumetracore_mesh_scale(mesh.h, std::array<float, 3>{scale, scale, scale}.data()), 0);
        } else {
          f.Make(Scaled(in.floats, scale), mesh);
        }
        const Snapshot before = Read(mesh.h);
        EXPECT_EQ(before.ok, in.ok);
        const int code = repair(f.repairer.h, mesh.h);
        const Snapshot after = Read(mesh.h);
        if (code != 0) {
          EXPECT_EQ(code, LUMETRACORE_ERROR_GENERICEXCEPTION);
          EXPECT_FALSE(LastText(f.repairer.h).empty());
          EXPECT_TRUE(SameBytes(before, after));
          continue;
        }
        EXPECT_EQ(FaultOf(after), "");
        EXPECT_EQ(after.ok, 1);
        EXPECT_GT(after.volume, 0.0f);
        if (in.volume != 0.0f) {
          EXPECT_NEAR(after.volume, in.volume * scale * scale * scale, 1e-4 * in.volume * scale * scale * scale);
        }
      }
    }
  }
}
