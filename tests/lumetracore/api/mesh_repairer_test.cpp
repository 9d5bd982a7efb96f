// The mesh repairer through the exports of the shared library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "test_support.h"

namespace {

using apitest::Counts;
using apitest::Handle;
using apitest::Measure;
using apitest::Vertices;

// The shared callback log under short names.
std::vector<double>& gReports = apitest::CallbackLog::Reports;
// References to the shared log, not copies: setting them here changes what the callbacks see.
int& gCancelCalls = apitest::CallbackLog::CancelCalls;
// The number of the cancel request to answer with a cancel, counted from 1. The tests set 0 to let
// a run finish.
int& gCancelAtCall = apitest::CallbackLog::CancelAtCall;

// The importer is there because most tests repair a mesh read from a sample file. The callbacks
// are attached last, once the three handles exist.
struct Repairer {
  Repairer() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
    apitest::CallbackLog::Attach(context.h);
  }
  // A failed ASSERT leaves only this function, not the test that called it. The mesh goes out
  // through the reference because functions using ASSERT must return void.
  void Load(const std::string& name, Handle& mesh) {
    const std::string path = testsupport::data_path(name);
    ASSERT_EQ(lumetracore_meshimporter_loadstl(importer.h, &mesh.h, path.c_str()), 0);
  }
  Handle context, repairer, importer;
};

// The flag and the needed length are dropped, so an instance without an error and an error without
// a text both give an empty string.
std::string LastError(void* instance) {
  uint8_t has = 0;
  uint32_t needed = 0;
  char buffer[256] = {};
  EXPECT_EQ(lumetracore_getlasterror(&has, instance, sizeof buffer, &needed, buffer), 0);
  return buffer;
}

}  // namespace

TEST(LumetraCoreMeshRepairer, SimpleRepairClosesTheHolesOfASample) {
  Repairer r;
  Handle mesh;
  r.Load("holes.stl", mesh);
  const Counts before = Measure(mesh.h);
  // Makes sure the sample is really open; otherwise the repair could pass by doing nothing.
  ASSERT_EQ(before.ok, 0);
  gReports.clear();  // the loading reported too
  ASSERT_EQ(lumetracore_meshrepairer_simplerepair(r.repairer.h, mesh.h), 0);
  const Counts after = Measure(mesh.h);
  EXPECT_EQ(after.ok, 1);
  EXPECT_EQ(after.vertices, before.vertices);
  // Since no node is added, the holes are filled with triangles between border nodes only. A
  // simple loop of n nodes takes n - 2 of them, so a hole with 10 border nodes adds 8 faces.
  EXPECT_EQ(after.faces, before.faces + 290);
  // Progress runs forward to 100 %.
  ASSERT_FALSE(gReports.empty());
  // The previous report is the lower bound for the next, so equal values in a row are allowed but
  // a step back is not.
  for (std::size_t i = 1; i < gReports.size(); ++i) EXPECT_GE(gReports[i], gReports[i - 1]) << i;
  EXPECT_DOUBLE_EQ(gReports.back(), 1.0);
}

// A closed mesh must come through with the same counts and volume; a repair that rebuilt or
// dropped faces would show in at least one of them.
TEST(LumetraCoreMeshRepairer, SimpleRepairKeepsAClosedMesh) {
  Repairer r;
  Handle mesh;
  r.Load("bunny.stl", mesh);
  const Counts before = Measure(mesh.h);
  ASSERT_EQ(before.ok, 1);
  ASSERT_EQ(lumetracore_meshrepairer_simplerepair(r.repairer.h, mesh.h), 0);
  const Counts after = Measure(mesh.h);
  EXPECT_EQ(after.vertices, before.vertices);
  EXPECT_EQ(after.edges, before.edges);
  EXPECT_EQ(after.faces, before.faces);
  EXPECT_FLOAT_EQ(after.volume, before.volume);
  EXPECT_EQ(after.ok, 1);
}

// A cancel at the repair's own first point has the separate code 10 and leaves no text. The cancel
// inside a service, tested next, comes back as an ordinary failure with code 6.
TEST(LumetraCoreMeshRepairer, CancelAtTheFirstPointChangesNothing) {
  Repairer r;
  Handle mesh;
  r.Load("holes.stl", mesh);
  const Counts before = Measure(mesh.h);
  gCancelAtCall = 1;
  EXPECT_EQ(lumetracore_meshrepairer_simplerepair(r.repairer.h, mesh.h), 10);
  EXPECT_EQ(LastError(r.repairer.h), "");
  EXPECT_TRUE(Measure(mesh.h) == before);
}

TEST(LumetraCoreMeshRepairer, CancelInsideAServiceGivesTheCancellationText) {
  Repairer r;
  Handle mesh;
  r.Load("holes.stl", mesh);
  // Calls 1 and 2 are the cancel points around the orientation; call 3 is
  // asked by the trivial hole closing.
  gCancelAtCall = 3;
  EXPECT_EQ(lumetracore_meshrepairer_simplerepair(r.repairer.h, mesh.h), 6);
  EXPECT_NE(LastError(r.repairer.h), "");
  // The mesh stays usable.
  gCancelAtCall = 0;
  EXPECT_EQ(lumetracore_meshrepairer_simplerepair(r.repairer.h, mesh.h), 0);
  EXPECT_EQ(Measure(mesh.h).ok, 1);
}

TEST(LumetraCoreMeshRepairer, ArgumentsAreCheckedInOrder) {
  Repairer r;
  Handle mesh;
  ASSERT_EQ(lumetracore_context_createemptymesh(r.context.h, &mesh.h), 0);
  using InPlace = int32_t (*)(void*, void*);
  // The last column is the answer for the empty mesh made above with a proper repairer: having
  // nothing to repair is a success.
  struct Case {
    const char* name;
    InPlace call;
    int32_t withValidArguments;
  } cases[] = {
      {"simplerepair", lumetracore_meshrepairer_simplerepair, 0},
      {"defaultrepair", lumetracore_meshrepairer_defaultrepair, 0},
      {"extendedrepair", lumetracore_meshrepairer_extendedrepair, 0},
      {"wrap", lumetracore_meshrepairer_wrap, 0},
  };
  for (const Case& c : cases) {
    // The mesh is examined before the repairer. With both null the answer is therefore 4, the code
    // for the mesh, and the 3 for a null repairer appears only once the mesh is valid.
    EXPECT_EQ(c.call(r.repairer.h, nullptr), 4) << c.name;
    EXPECT_EQ(c.call(nullptr, nullptr), 4) << c.name << ": the mesh comes first";
    EXPECT_EQ(c.call(r.repairer.h, r.context.h), 4) << c.name;
    EXPECT_EQ(c.call(nullptr, mesh.h), 3) << c.name;
    EXPECT_EQ(c.call(mesh.h, mesh.h), 4) << c.name;
    EXPECT_EQ(c.call(r.repairer.h, mesh.h), c.withValidArguments) << c.name;
  }
  void* out = nullptr;
  // For the boolean a null output or operation gives 3, while an input mesh that is null or of the
  // wrong kind gives 4.
  EXPECT_EQ(lumetracore_meshrepairer_boolean(r.repairer.h, nullptr, mesh.h, mesh.h, "add"), 3);
  EXPECT_EQ(lumetracore_meshrepairer_boolean(r.repairer.h, &out, nullptr, mesh.h, "add"), 4);
  EXPECT_EQ(lumetracore_meshrepairer_boolean(r.repairer.h, &out, mesh.h, r.context.h, "add"), 4);
  EXPECT_EQ(lumetracore_meshrepairer_boolean(r.repairer.h, &out, mesh.h, mesh.h, nullptr), 3);
  EXPECT_EQ(lumetracore_meshrepairer_boolean(nullptr, &out, mesh.h, mesh.h, "add"), 3);
  EXPECT_EQ(lumetracore_meshrepairer_boolean(mesh.h, &out, mesh.h, mesh.h, "add"), 4);
  // The operation names are matched exactly, including case: "ADD" is refused although "add" is
  // accepted. An empty name is refused too.
  for (const char* text : {"Sub", "ADD", "union", ""})
    EXPECT_EQ(lumetracore_meshrepairer_boolean(r.repairer.h, &out, mesh.h, mesh.h, text), 3) << text;
  EXPECT_EQ(lumetracore_meshrepairer_hollow(r.repairer.h, nullptr, mesh.h, 1, 1, "hollow"), 3);
  EXPECT_EQ(lumetracore_meshrepairer_hollow(r.repairer.h, &out, r.repairer.h, 1, 1, "hollow"), 4);
  EXPECT_EQ(lumetracore_meshrepairer_hollow(r.repairer.h, &out, mesh.h, 1, 1, nullptr), 3);
  EXPECT_EQ(lumetracore_meshrepairer_hollow(nullptr, &out, mesh.h, 1, 1, "hollow"), 3);
  EXPECT_EQ(lumetracore_meshrepairer_hollow(r.repairer.h, &out, mesh.h, 1, 1, "Hollow"), 3);
  // An empty mesh has no offset surface.
  EXPECT_EQ(lumetracore_meshrepairer_hollow(r.repairer.h, &out, mesh.h, 1, 1, "outeroffset"), 6);
  // The same variable went through all the refused calls above, so one check here shows that none
  // of them wrote a mesh.
  EXPECT_EQ(out, nullptr);
  Handle empty;
  // Two empty meshes intersect successfully. The answer is a real mesh without faces rather than a
  // null pointer, so it gets a handle of its own.
  EXPECT_EQ(lumetracore_meshrepairer_boolean(r.repairer.h, &empty.h, mesh.h, mesh.h, "intersect"), 0);
  ASSERT_NE(empty.h, nullptr);
  EXPECT_EQ(Measure(empty.h).faces, 0u);
}

TEST(LumetraCoreMeshRepairer, DefaultRepairClosesTheHolesOfASample) {
  Repairer r;
  Handle mesh;
  r.Load("holes.stl", mesh);
  ASSERT_EQ(Measure(mesh.h).ok, 0);
  gReports.clear();
  ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(r.repairer.h, mesh.h), 0) << LastError(r.repairer.h);
  const Counts after = Measure(mesh.h);
  EXPECT_EQ(after.ok, 1);
  // A closed mesh facing inwards would have a negative volume, so this also checks the direction
  // of the repaired faces.
  EXPECT_GT(after.volume, 0.0f);
  ASSERT_FALSE(gReports.empty());
  for (std::size_t i = 1; i < gReports.size(); ++i) EXPECT_GE(gReports[i], gReports[i - 1]) << i;
  EXPECT_DOUBLE_EQ(gReports.back(), 1.0);
}

TEST(LumetraCoreMeshRepairer, DefaultRepairKeepsAClosedMeshAndItsPositions) {
  Repairer r;
  Handle mesh;
  r.Load("bunny.stl", mesh);
  // Scaled so that no two vertices come within the sparsification distance.
  const float factors[3] = {100, 100, 100};
  ASSERT_EQ(lumetracore_mesh_scale(mesh.h, factors), 0);
  const Counts before = Measure(mesh.h);
  ASSERT_EQ(before.ok, 1);
  // Equal counts could hide nodes that moved, so the coordinates are kept and compared exactly
  // after the repair.
  const std::vector<float> positions = Vertices(mesh.h);
  gReports.clear();
  ASSERT_EQ(lumetracore_meshrepairer_defaultrepair(r.repairer.h, mesh.h), 0) << LastError(r.repairer.h);
  const Counts after = Measure(mesh.h);
  EXPECT_EQ(after.vertices, before.vertices);
  EXPECT_EQ(after.edges, before.edges);
  EXPECT_EQ(after.faces, before.faces);
  EXPECT_EQ(after.ok, 1);
  EXPECT_NEAR(after.volume, before.volume, 1e-4 * before.volume);
  EXPECT_EQ(Vertices(mesh.h), positions);
  // Every stitch and hole step is skipped, yet the progress passes its marks.
  for (double mark : {0.1, 0.2, 0.3, 0.4, 0.8, 0.9}) {
    bool seen = false;
    for (double p : gReports) seen = seen || std::fabs(p - mark) < 1e-6;
    EXPECT_TRUE(seen) << mark;
  }
}

TEST(LumetraCoreMeshRepairer, DefaultRepairCancelledAtOnceChangesNothing) {
  Repairer r;
  Handle mesh;
  r.Load("holes.stl", mesh);
  const Counts before = Measure(mesh.h);
  const std::vector<float> positions = Vertices(mesh.h);
  // Stopping at the first request must leave the counts and every coordinate as they were, not
  // just a mesh that still works.
  gCancelAtCall = 1;
  EXPECT_EQ(lumetracore_meshrepairer_defaultrepair(r.repairer.h, mesh.h), 10);
  EXPECT_TRUE(Measure(mesh.h) == before);
  EXPECT_EQ(Vertices(mesh.h), positions);
  // A cancel later in the run leaves a usable mesh that a second run repairs.
  for (int at : {5, 9, 14}) {
    // The counter is set back so that the position is counted from the start of this run rather
    // than across all runs.
    gCancelCalls = 0;
    gCancelAtCall = at;
    const int32_t code = lumetracore_meshrepairer_defaultrepair(r.repairer.h, mesh.h);
    // Either code is accepted: 10 when the request came from the repair itself, 6 when it came
    // from a service it was calling.
    EXPECT_TRUE(code == 10 || code == 6) << at << ": " << code;
    // The result is not compared, because a run cancelled midway may have done part of its work.
    // What counts is that the mesh can still be measured.
    Measure(mesh.h);
  }
  gCancelAtCall = 0;
  EXPECT_EQ(lumetracore_meshrepairer_defaultrepair(r.repairer.h, mesh.h), 0) << LastError(r.repairer.h);
  EXPECT_EQ(Measure(mesh.h).ok, 1);
}

namespace {

// A failed creation is recorded without ending the test, and the null mesh is returned. The caller
// has to take the result into a handle.
void* MeshOf(void* context, const std::vector<float>& floats) {
  void* mesh = nullptr;
  EXPECT_EQ(lumetracore_context_createmeshfromtriangles(context, &mesh, floats.size(), floats.data()), 0);
  return mesh;
}

// The boolean's answer; the code is checked against Expected.
void* CombineRepaired(Repairer& r, void* a, void* b, const char* operation, int32_t expected = 0) {
  // Starts as null, so a boolean that fails without making a mesh hands null back, which the
  // cancel test relies on. A mesh that is made belongs to the caller.
  void* out = nullptr;
  EXPECT_EQ(lumetracore_meshrepairer_boolean(r.repairer.h, &out, a, b, operation), expected)
      << operation << ": " << LastError(r.repairer.h);
  return out;
}

}  // namespace

TEST(LumetraCoreMeshRepairer, BooleanOfTwoCubes) {
  Repairer r;
  Handle a;
  // The cubes a and b overlap in a cube of side 0.5, volume 0.125. So the union is 2 - 0.125 =
  // 1.875 and the difference 1 - 0.125 = 0.875. The inner cube also has volume 0.125 but lies
  // wholly inside a, and the far one touches nothing.
  a.h = MeshOf(r.context.h, apitest::Box({0, 0, 0}, {1, 1, 1}));
  Handle b;
  b.h = MeshOf(r.context.h, apitest::Box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}));
  Handle inner;
  inner.h = MeshOf(r.context.h, apitest::Box({0.25f, 0.25f, 0.25f}, {0.75f, 0.75f, 0.75f}));
  Handle far;
  far.h = MeshOf(r.context.h, apitest::Box({3, 3, 3}, {4, 4, 4}));
  const Counts beforeA = Measure(a.h), beforeB = Measure(b.h);
  // The face field is used as a mark, not as a count, since the number of triangles in a cut
  // surface is not fixed by its shape. Some rows pass the same handle twice, so the boolean must
  // cope with both inputs being one mesh.
  struct Case {
    const char* name;
    void* a;
    void* b;
    const char* operation;
    float volume;
    uint32_t faces;  // 0: empty answer expected, 1: any non-empty closed answer
  } cases[] = {
      {"union", a.h, b.h, "add", 1.875f, 1},
      {"difference", a.h, b.h, "sub", 0.875f, 1},
      {"intersection", a.h, b.h, "intersect", 0.125f, 1},
      {"itself added", a.h, a.h, "add", 1.0f, 1},
      {"itself subtracted", a.h, a.h, "sub", 0.0f, 0},
      {"itself intersected", a.h, a.h, "intersect", 1.0f, 1},
      {"cavity", a.h, inner.h, "sub", 0.875f, 1},
      {"disjoint intersection", a.h, far.h, "intersect", 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gReports.clear();
    Handle out;
    out.h = CombineRepaired(r, c.a, c.b, c.operation);
    ASSERT_NE(out.h, nullptr);
    const Counts result = Measure(out.h);
    EXPECT_NEAR(result.volume, c.volume, 1e-3f);
    // Compares emptiness with emptiness: any number of faces passes for a non-empty case, and
    // exactly none for an empty one.
    EXPECT_EQ(result.faces == 0, c.faces == 0);
    if (c.faces != 0) {
      EXPECT_EQ(result.ok, 1);
    }
    ASSERT_FALSE(gReports.empty());
    for (std::size_t i = 1; i < gReports.size(); ++i) EXPECT_GE(gReports[i], gReports[i - 1]) << i;
    EXPECT_DOUBLE_EQ(gReports.back(), 1.0);
  }
  // Checked after all eight operations, including those in which a was both inputs, to show that
  // the boolean builds its answer apart from them.
  EXPECT_EQ(Measure(a.h), beforeA);
  EXPECT_EQ(Measure(b.h), beforeB);
}

TEST(LumetraCoreMeshRepairer, BooleanCancelledLeavesInputs) {
  Repairer r;
  Handle a;
  a.h = MeshOf(r.context.h, apitest::Box({0, 0, 0}, {1, 1, 1}));
  Handle b;
  b.h = MeshOf(r.context.h, apitest::Box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}));
  const Counts beforeA = Measure(a.h), beforeB = Measure(b.h);
  // Unlike the repairs, which answer 10 for a cancel at the first request, the boolean fails with
  // 6 and a text, and makes no mesh.
  gCancelAtCall = 1;
  Handle out;
  out.h = CombineRepaired(r, a.h, b.h, "add", 6);
  EXPECT_EQ(out.h, nullptr);
  EXPECT_FALSE(LastError(r.repairer.h).empty());
  EXPECT_EQ(Measure(a.h), beforeA);
  EXPECT_EQ(Measure(b.h), beforeB);
}

// Sum rules of volumes on a real CAD part and a copy moved by a fifth of its
// box (the bunny runs the same case in the benchmark).
TEST(LumetraCoreMeshRepairer, BooleanVolumesOfARealPart) {
  Repairer r;
  Handle a, b;
  r.Load("fandisk.stl", a);
  const float factors[3] = {100, 100, 100};
  ASSERT_EQ(lumetracore_mesh_scale(a.h, factors), 0);
  float lo[3], hi[3];
  ASSERT_EQ(lumetracore_mesh_outbox(a.h, lo, hi), 0);
  ASSERT_EQ(lumetracore_mesh_duplicate(a.h, &b.h), 0);
  // The shift is a fifth of the box along each axis, so the boxes of the two copies still overlap
  // by four fifths in every direction.
  const float offset[3] = {0.2f * (hi[0] - lo[0]), 0.2f * (hi[1] - lo[1]), 0.2f * (hi[2] - lo[2])};
  ASSERT_EQ(lumetracore_mesh_move(b.h, offset), 0);
  const float va = Measure(a.h).volume, vb = Measure(b.h).volume;
  Handle sum;
  sum.h = CombineRepaired(r, a.h, b.h, "add");
  Handle difference;
  difference.h = CombineRepaired(r, a.h, b.h, "sub");
  Handle common;
  common.h = CombineRepaired(r, a.h, b.h, "intersect");
  // Stops on a missing answer, since the volumes below are compared with one another and need all
  // three meshes.
  ASSERT_TRUE(sum.h && difference.h && common.h);
  const Counts s = Measure(sum.h), d = Measure(difference.h), c = Measure(common.h);
  EXPECT_EQ(s.ok, 1);
  EXPECT_EQ(d.ok, 1);
  EXPECT_EQ(c.ok, 1);
  // Adding the volumes of the two parts counts their common region twice, so the sum and the
  // intersection together must equal them. This needs no known volume for the part.
  EXPECT_NEAR(s.volume + c.volume, va + vb, 1e-3 * (va + vb));
  // What is cut from a and what it shares with b make up a again, which ties the difference to the
  // intersection.
  EXPECT_NEAR(d.volume + c.volume, va, 1e-3 * va);
}

TEST(LumetraCoreMeshRepairer, WrapGivesTheOuterSurface) {
  Repairer r;
  std::vector<float> floats = apitest::Box({0, 0, 0}, {1, 1, 1});
  const std::vector<float> second = apitest::Box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f});
  // Both cubes go into one mesh as two shells that pass through each other. Measured separately
  // they hold 2; the outer surface encloses the overlap once and gives 1.875.
  floats.insert(floats.end(), second.begin(), second.end());
  Handle mesh;
  mesh.h = MeshOf(r.context.h, floats);
  gReports.clear();
  ASSERT_EQ(lumetracore_meshrepairer_wrap(r.repairer.h, mesh.h), 0) << LastError(r.repairer.h);
  const Counts after = Measure(mesh.h);
  EXPECT_EQ(after.ok, 1);
  EXPECT_NEAR(after.volume, 1.875f, 1e-3f);
  // Wrapping neither reports progress nor asks whether to cancel, in contrast to the repairs and
  // the boolean.
  EXPECT_TRUE(gReports.empty());
  EXPECT_EQ(gCancelCalls, 0);
}

// The extended repair of holes.stl has nodes where two fans of faces meet
// and fails (see the repairer results); fandisk with every 37th face left
// out closes soundly.
TEST(LumetraCoreMeshRepairer, ExtendedRepairOfASampleWithHoles) {
  Repairer r;
  Handle whole, mesh;
  r.Load("fandisk.stl", whole);
  const std::vector<float> nodes = apitest::Vertices(whole.h);
  std::vector<uint32_t> faces = apitest::Faces(whole.h), kept;
  // Leaves out faces 0, 37, 74 and so on, copying the three indices of every other face. The full
  // node list is passed along, so the indices stay valid without renumbering.
  for (std::size_t i = 0; i < faces.size() / 3; ++i)
    if (i % 37 != 0) kept.insert(kept.end(), faces.begin() + 3 * i, faces.begin() + 3 * i + 3);
  ASSERT_EQ(lumetracore_context_createmesh(r.context.h, &mesh.h, static_cast<uint32_t>(nodes.size() / 3),
                                           static_cast<uint32_t>(kept.size() / 3), nodes.size(), nodes.data(),
                                           kept.size(), kept.data()),
            0);
  // Confirms that leaving out faces did open the surface, so the success below is owed to the
  // repair.
  ASSERT_EQ(Measure(mesh.h).ok, 0);
  gReports.clear();
  ASSERT_EQ(lumetracore_meshrepairer_extendedrepair(r.repairer.h, mesh.h), 0) << LastError(r.repairer.h);
  const Counts after = Measure(mesh.h);
  EXPECT_EQ(after.ok, 1);
  EXPECT_GT(after.volume, 0.0f);
  // Asked in addition to isok, since a mesh with equal counts and a positive volume could still
  // have a flaw in its surface. An empty text means that none was found.
  EXPECT_EQ(apitest::SurfaceFault(mesh.h), "");
  ASSERT_FALSE(gReports.empty());
  for (std::size_t i = 1; i < gReports.size(); ++i) EXPECT_GE(gReports[i], gReports[i - 1]) << i;
  EXPECT_DOUBLE_EQ(gReports.back(), 1.0);
}

namespace {

// A torus (tube radius 1 around a circle of radius 3) over an N x N grid of
// quads, two triangles each, outward, with the quads for which Removed(u, v)
// holds left out. FanClosed: its volume with every removed quad closed by a
// fan around the quad's centre.
struct OpenTorus {
  using Point = std::array<double, 3>;
  // Builds all grid points first, then splits the quads between two lists: triangles holds the
  // surface that is kept, fans the closing of what was removed.
  OpenTorus(int n, const std::function<bool(int, int)>& removed) : N(n) {
    for (int u = 0; u < N; ++u) {
      for (int v = 0; v < N; ++v) {
        // u runs around the tube and v around the large circle. At u = v = 0 the point is (4, 0,
        // 0), on the outermost ring.
        const double a = 2.0 * std::numbers::pi * u / N, b = 2.0 * std::numbers::pi * v / N;
        points.push_back({(3.0 + std::cos(a)) * std::cos(b), (3.0 + std::cos(a)) * std::sin(b), std::sin(a)});
      }
    }
    // Numbers the points in the order they were added and wraps both ways, so the last row joins
    // the first: with N = 24, id(24, 5) is id(0, 5) = 5.
    auto id = [&](int u, int v) { return ((u + N) % N) * N + (v + N) % N; };
    for (int u = 0; u < N; ++u) {
      for (int v = 0; v < N; ++v) {
        const int a = id(u, v), b = id(u + 1, v), c = id(u + 1, v + 1), d = id(u, v + 1);
        // At u = v = 0 the step from a to d runs along +y and the one from a to b mostly along +z,
        // so the order a, d, c gives a normal along +x, away from the tube.
        if (!removed(u, v)) {
          triangles.push_back({points[a], points[d], points[c]});
          triangles.push_back({points[a], points[c], points[b]});
          continue;
        }
        // The mean of the four corners. It must start at zero, since the loop adds a quarter of
        // each corner to it.
        Point centre{};
        for (int k : {a, b, c, d})
          for (int i = 0; i < 3; ++i) centre[i] += points[k][i] / 4;
        // The same turning direction as the kept triangles, so the fan faces outwards and its
        // volume adds with the right sign. The modulo joins the last corner back to the first.
        const int loop[] = {a, d, c, b};
        for (int k = 0; k < 4; ++k) fans.push_back({centre, points[loop[k]], points[loop[(k + 1) % 4]]});
      }
    }
  }
  // Gives the triangles alone, nine floats each, and not the fans, so the mesh made from it has
  // the holes.
  std::vector<float> Floats() const {
    std::vector<float> f;
    for (const auto& t : triangles)
      for (const Point& p : t)
        for (double x : p) f.push_back(static_cast<float>(x));
    return f;
  }
  // Sums the signed tetrahedra between the origin and each triangle over both lists. Together they
  // form a closed surface, so the result is its volume.
  double FanClosed() const {
    double volume = 0;
    for (const auto* list : {&triangles, &fans}) {
      for (const auto& [a, b, c] : *list) {
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
      }
    }
    return volume;
  }
  int N;
  std::vector<Point> points;
  std::vector<std::array<Point, 3>> triangles, fans;
};

}  // namespace

TEST(LumetraCoreMeshRepairer, HolesMeetingAtNodesAreClosedOneByOne) {
  // Removed quads that touch others only at corners: border nodes on two
  // loops, and loops that run around the torus unless split at those nodes.
  struct Case {
    const char* name;
    // In the two-row band, quad (0,0) is removed and so is (1,1), and they share just grid node
    // (1,1). With 24 quads around, an even number, the pattern also continues without a break
    // where the grid wraps. The diagonals assume that same 24 in their modulo.
    std::function<bool(int, int)> removed;
  } cases[] = {
      {"checkered band, two rows", [](int u, int v) { return u < 2 && (u + v) % 2 == 0; }},
      {"checkered band, six rows", [](int u, int v) { return u < 6 && (u + v) % 2 == 0; }},
      {"checkered, with gaps", [](int u, int v) { return (u + v) % 2 == 0 && (u * 7 + v * 3) % 5 != 0; }},
      {"crossing diagonals", [](int u, int v) { return u == v || u == (v + 12) % 24; }},
  };
  for (const Case& c : cases) {
    const OpenTorus torus(24, c.removed);
    const double fan = torus.FanClosed();
    for (const char* operation : {"simple", "default", "extended"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + operation);
      // Repairs change the mesh in place, so each operation gets a new repairer and a new open
      // mesh.
      Repairer r;
      Handle mesh;
      mesh.h = MeshOf(r.context.h, torus.Floats());
      // Held as a std::string so that the comparisons below look at the characters and not at
      // pointers.
      const std::string kind = operation;
      const int code = kind == "simple"    ? lumetracore_meshrepairer_simplerepair(r.repairer.h, mesh.h)
                       : kind == "default" ? lumetracore_meshrepairer_defaultrepair(r.repairer.h, mesh.h)
                                           : lumetracore_meshrepairer_extendedrepair(r.repairer.h, mesh.h);
      ASSERT_EQ(code, 0) << LastError(r.repairer.h);
      const Counts after = Measure(mesh.h);
      EXPECT_EQ(after.ok, 1);
      // A repair may divide a four-sided hole differently from the fan around its centre, hence
      // the 5 percent. A loop closed across the torus would add or lose far more.
      EXPECT_NEAR(after.volume, fan, 0.05 * fan);
    }
  }
}

// A repair that fails puts the mesh back without the nodes no face uses (no
// mesh left in an instance holds one): its text says so instead of calling
// the mesh unchanged. Two faces back to back on three nodes enclose
// nothing: every repair removes them and fails; an OBJ file adds a fourth
// vertex on no face (a reader keeps every vertex listed).
TEST(LumetraCoreMeshRepairer, AFailedRepairSaysWhichNodesItDropped) {
  char path[] = "/tmp/lumetra_stray_node_XXXXXX.obj";
  // The 4 is the length of ".obj", which stays in place while the six X characters before it are
  // replaced in the array itself. The path is therefore usable only after this call.
  const int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  // OBJ counts vertices from 1. The two faces use nodes 1 to 3 in opposite directions, and the
  // fourth, at (5,5,5), is used by neither.
  const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nf 1 2 3\nf 1 3 2\n";
  ASSERT_EQ(write(fd, obj.data(), obj.size()), static_cast<ssize_t>(obj.size()));
  close(fd);
  // The names are part of the expected result: the error text must begin with them.
  struct Case {
    const char* name;
    int32_t (*call)(void*, void*);
  } cases[] = {{"simple repair", lumetracore_meshrepairer_simplerepair},
               {"default repair", lumetracore_meshrepairer_defaultrepair},
               {"extended repair", lumetracore_meshrepairer_extendedrepair}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repairer r;
    Handle mesh;
    ASSERT_EQ(lumetracore_meshimporter_loadobj(r.importer.h, &mesh.h, path), 0) << LastError(r.importer.h);
    // Four nodes of three coordinates, which shows that the stray node really was in the mesh
    // before the repair.
    ASSERT_EQ(Vertices(mesh.h).size(), 12u);
    EXPECT_EQ(c.call(r.repairer.h, mesh.h), 6);
    EXPECT_EQ(LastError(r.repairer.h), std::string(c.name) +
                                           ": the repaired mesh would be empty; the mesh is unchanged but for its node "
                                           "on no face, which is dropped");
    // Three nodes remain, and both faces with their six indices are back although the repair had
    // removed them. Only the stray node is missing, as the text says.
    EXPECT_EQ(Vertices(mesh.h).size(), 9u);
    EXPECT_EQ(apitest::Faces(mesh.h).size(), 6u);
  }
  std::remove(path);
}
