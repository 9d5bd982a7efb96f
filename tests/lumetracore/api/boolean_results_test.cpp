// Results of the mesh repairer's booleans, wrap, hollowing and default
// repair through the exports of the shared library: sound meshes (closed,
// manifold, no repeated face, no unused node) or a clear error.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "boolean_crossing_cases.h"
#include "repairer_results_support.h"

using namespace repairtest;

// Booleans of a real part and its moved copy, and of a part with itself:
// sound meshes without unused nodes, volumes adding up.
TEST(LumetraCoreBooleanResults, ResultsAreSoundMeshes) {
  Fixture f;
  Handle a, b;
  LoadPair(f, "fandisk.stl", a, b);
  const Snapshot sa = Read(a.h), sb = Read(b.h);
  const Snapshot sum = Combine(f, a.h, b.h, "add");
  const Snapshot difference = Combine(f, a.h, b.h, "sub");
  const Snapshot common = Combine(f, a.h, b.h, "intersect");
  const Snapshot itself = Combine(f, a.h, a.h, "intersect");
  const Snapshot nothing = Combine(f, a.h, a.h, "sub");
  for (const auto& [name, s] : {std::pair{"union", &sum}, std::pair{"difference", &difference},
                                std::pair{"intersection", &common}, std::pair{"A and A", &itself}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FaultOf(*s), "");
    EXPECT_EQ(s->ok, 1);
  }
  EXPECT_NEAR(sum.volume + common.volume, sa.volume + sb.volume, 1e-5 * (sa.volume + sb.volume));
  EXPECT_NEAR(difference.volume + common.volume, sa.volume, 1e-5 * sa.volume);
  EXPECT_NEAR(itself.volume, sa.volume, 1e-5 * sa.volume);
  EXPECT_TRUE(nothing.faces.empty());
  EXPECT_TRUE(nothing.vertices.empty()) << nothing.vertices.size() / 3 << " nodes without faces";
}

// An open operand has no inside: the boolean refuses it and names it.
TEST(LumetraCoreBooleanResults, OpenOperandsAreRefused) {
  Fixture f;
  Handle open, box;
  f.Load("holes.stl", open);
  f.Make(Box({-0.2f, -0.2f, -0.2f}, {0.2f, 0.2f, 0.2f}), box);
  for (const auto& [a, b, name] : {std::tuple{open.h, box.h, "mesh A"}, std::tuple{box.h, open.h, "mesh B"}}) {
    for (const char* operation : {"add", "sub", "intersect"}) {
      SCOPED_TRACE(std::string(name) + " " + operation);
      Handle out;
      EXPECT_EQ(lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a, b, operation), 6);
      EXPECT_EQ(out.h, nullptr);
      EXPECT_NE(LastText(f.repairer.h).find(name), std::string::npos) << LastText(f.repairer.h);
    }
  }
}

// The wrap replaces the caller's mesh only by a sound surface: two boxes
// meeting along one edge would give an edge of four faces.
TEST(LumetraCoreBooleanResults, WrapIsSoundOrLeavesTheMesh) {
  Fixture f;
  std::vector<float> overlapping = Box({0, 0, 0}, {1, 1, 1});
  const std::vector<float> second = Box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f});
  overlapping.insert(overlapping.end(), second.begin(), second.end());
  std::vector<float> edgeToEdge = Box({0, 0, 0}, {1, 1, 1});
  const std::vector<float> diagonal = Box({1, 1, 0}, {2, 2, 1});
  edgeToEdge.insert(edgeToEdge.end(), diagonal.begin(), diagonal.end());
  Handle sound, touching, open;
  f.Make(overlapping, sound);
  f.Make(edgeToEdge, touching);
  f.Load("holes.stl", open);

  ASSERT_EQ(lumetracore_meshrepairer_wrap(f.repairer.h, sound.h), 0) << LastText(f.repairer.h);
  const Snapshot wrapped = Read(sound.h);
  EXPECT_EQ(FaultOf(wrapped), "");
  EXPECT_NEAR(wrapped.volume, 1.875f, 1e-4f);

  for (void* mesh : {touching.h, open.h}) {
    const Snapshot before = Read(mesh);
    const int32_t code = lumetracore_meshrepairer_wrap(f.repairer.h, mesh);
    const Snapshot after = Read(mesh);
    if (code == 0) {
      EXPECT_EQ(FaultOf(after), "");
    } else {
      EXPECT_EQ(code, 6);
      EXPECT_NE(LastText(f.repairer.h).find("wrap"), std::string::npos) << LastText(f.repairer.h);
      EXPECT_TRUE(SameBytes(before, after));
    }
  }
  const Snapshot touchingAfter = Read(touching.h);
  EXPECT_EQ(touchingAfter.faces.size(), 2u * 36u) << "the touching boxes cannot wrap soundly";
}

// The default repair's clean-up lengths follow the model's size: a sound
// model of unit size keeps its faces, and no node is left without a face.
TEST(LumetraCoreBooleanResults, DefaultRepairKeepsASoundUnitSizeModel) {
  Fixture f;
  Handle mesh;
  f.Load("bunny.stl", mesh);
  const Snapshot before = Read(mesh.h);
  ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(f.repairer.h, mesh.h), 0) << LastText(f.repairer.h);
  const Snapshot after = Read(mesh.h);
  EXPECT_EQ(FaultOf(after), "");
  EXPECT_EQ(after.faces.size(), before.faces.size());
  EXPECT_NEAR(after.volume, before.volume, 1e-5 * before.volume);
}

// Offsets work around a local origin: the ten-cube at 1e6 gives the faces
// of the same cube at the origin, moved there within float spacing; at 1e38
// single precision cannot hold the cells and the call fails.
TEST(LumetraCoreBooleanResults, HollowingFarFromTheOrigin) {
  Fixture f;
  const float far = 1.0e6f;
  Handle near, away, lost;
  f.Make(Box({0, 0, 0}, {10, 10, 10}), near);
  f.Make(Box({0, 0, far}, {10, 10, far + 10}), away);
  f.Make(Box({0, 0, 1e38f}, {10, 10, 1e38f}), lost);
  for (const char* mode : {"outeroffset", "hollow"}) {
    SCOPED_TRACE(mode);
    Handle a, b, c;
    ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &a.h, near.h, 1.0f, 0.5f, mode), 0)
        << LastText(f.repairer.h);
    ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &b.h, away.h, 1.0f, 0.5f, mode), 0)
        << LastText(f.repairer.h);
    const Snapshot sa = Read(a.h), sb = Read(b.h);
    EXPECT_EQ(FaultOf(sa), "");
    EXPECT_EQ(FaultOf(sb), "");
    ASSERT_EQ(sa.faces, sb.faces);
    ASSERT_EQ(sa.vertices.size(), sb.vertices.size());
    const double spacing = 0.0625;  // of single precision at 1e6
    for (std::size_t i = 0; i < sa.vertices.size(); ++i) {
      const double shift = i % 3 == 2 ? far : 0.0;
      ASSERT_NEAR(static_cast<double>(sb.vertices[i]) - shift, sa.vertices[i], spacing) << i;
    }
    EXPECT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &c.h, lost.h, 1.0f, 0.5f, mode), 6);
    EXPECT_EQ(c.h, nullptr);
  }
}

// The small-shell limit follows the model's size: parts a few hundredths
// across (a model stored in metres) keep all their shells.
TEST(LumetraCoreBooleanResults, SmallModelsKeepTheirShells) {
  Fixture f;
  for (const float s : {1.0f, 0.05f, 0.002f}) {
    SCOPED_TRACE(s);
    Handle a, b;
    f.Make(Box({0, 0, 0}, {s, s, s}), a);
    f.Make(Box({s / 2, s / 2, s / 2}, {1.5f * s, 1.5f * s, 1.5f * s}), b);
    const Snapshot sum = Combine(f, a.h, b.h, "add");
    EXPECT_EQ(FaultOf(sum), "");
    EXPECT_NEAR(sum.volume, 1.875 * s * s * s, 1e-5 * s * s * s);
    ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(f.repairer.h, a.h), 0) << LastText(f.repairer.h);
    const Snapshot repaired = Read(a.h);
    EXPECT_EQ(repaired.faces.size(), 36u);
    EXPECT_NEAR(repaired.volume, s * s * s, 1e-5 * s * s * s);
  }
}

// Snapping to the grid, rounding new nodes to single precision and moving
// the result back from a local origin once left crossing and touching faces
// and input corners off their coordinates: small parts moved by a large, a
// tiny and a near-coplanar shift (every face pair checked). Shifts below the
// engine's grid (a fiftieth of a grid unit) may fail with 6, never give a
// crossing result.
TEST(LumetraCoreBooleanResults, MovedCopiesGiveSurfacesWithoutCrossings) {
  const MovedCase cases[] = {
      {"sphere, a fifth across", "sphere.stl", 100.0f, {40.0f, 30.0f, 20.0f}, false},
      {"cube, tiny shift", nullptr, 10.0f, {0.003f, 0.002f, 0.001f}, false},
      {"cube, near-coplanar", nullptr, 10.0f, {5.0f, 1e-4f, -1e-4f}, false},
      {"small cube, near-coplanar", nullptr, 0.01f, {0.005f, 1e-7f, 1e-7f}, false},
      {"sphere, shift of two grid units", "sphere.stl", 100.0f, {0.003f, 0.002f, 0.001f}, true},
      {"sphere, shift below the grid", "sphere.stl", 100.0f, {3e-5f, 2e-5f, 1e-5f}, true},
  };
  for (const MovedCase& k : cases) CheckMovedCase(k);
}
