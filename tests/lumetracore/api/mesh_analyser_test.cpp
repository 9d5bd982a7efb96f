// Mesh analyser and manipulator through their exports.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "api_test_support.h"
#include "api_test_meshes.h"
#include "lumetracore.h"

namespace {

using apitest::Box;
using apitest::Handle;

// Runs the centre, aspect-ratio, trapped-powder and triangle-reduction exports on small meshes
// made from raw floats. Each test builds its own fixture, which opens a context and creates one
// analyser from it, and then makes its meshes in that same context, each held by a handle of the
// test. Outcomes are compared as plain result codes, 0 being success and the other numbers the
// refusal that a call must give.
struct Analyser {
  Analyser() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshanalyser(context.h, &analyser.h), 0);
  }
  void* Mesh(const std::vector<float>& floats, Handle& into) {
    EXPECT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &into.h, floats.size(), floats.data()), 0);
    return into.h;
  }
  Handle context, analyser;
};

}  // namespace

TEST(LumetraCoreMeshAnalyser, BoxesGiveCentreAndAspectRatio) {
  Analyser a;
  Handle cube, tall;
  a.Mesh(Box({0, 0, 0}, {2, 2, 2}), cube);
  // The sides are 3, 4 and 10. The footprint's diagonal is sqrt(9 + 16) = 5, and 10 / 5 gives the
  // 2.0 expected below.
  a.Mesh(Box({1, 1, 1}, {4, 5, 11}), tall);
  uint8_t ok = 0;
  ASSERT_EQ(lumetracore_mesh_isok(cube.h, &ok), 0);
  ASSERT_EQ(ok, 1);
  float center[3] = {9, 9, 9};
  ASSERT_EQ(lumetracore_meshanalyser_calccenterofgravity(a.analyser.h, center, cube.h), 0);
  for (float c : center) EXPECT_NEAR(c, 1.0f, 1e-6);
  double ratio = 0;
  ASSERT_EQ(lumetracore_meshanalyser_calcaspectratio(a.analyser.h, &ratio, tall.h), 0);
  EXPECT_DOUBLE_EQ(ratio, 2.0);
}

TEST(LumetraCoreMeshAnalyser, MeshesWithoutFootprintOrFaces) {
  Analyser a;
  Handle line, empty;
  // Every corner on one vertical line: the triangles are degenerate.
  a.Mesh({0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 5, 0, 0, 4}, line);
  ASSERT_EQ(lumetracore_context_createemptymesh(a.context.h, &empty.h), 0);
  double ratio = -1;
  EXPECT_EQ(lumetracore_meshanalyser_calcaspectratio(a.analyser.h, &ratio, line.h), 13);
  EXPECT_EQ(lumetracore_meshanalyser_calcaspectratio(a.analyser.h, &ratio, empty.h), 13);
  // Still the starting value after both refusals, so a refused call leaves the caller's output
  // alone.
  EXPECT_EQ(ratio, -1);
  float center[3] = {9, 9, 9};
  // Unlike the ratio, the centre of an empty mesh succeeds and is the origin; the starting 9s show
  // that the zeros were really written.
  ASSERT_EQ(lumetracore_meshanalyser_calccenterofgravity(a.analyser.h, center, empty.h), 0);
  EXPECT_EQ(std::vector<float>(center, center + 3), (std::vector<float>{0, 0, 0}));
}

TEST(LumetraCoreMeshAnalyser, ArgumentsAreCheckedInOrder) {
  Analyser a;
  Handle cube, manipulator;
  a.Mesh(Box({0, 0, 0}, {1, 1, 1}), cube);
  float center[3];
  double ratio;
  uint8_t traps = 9;
  // Output and mesh are both null here, and the output's 3 wins over the mesh's 4.
  EXPECT_EQ(lumetracore_meshanalyser_calccenterofgravity(a.analyser.h, nullptr, nullptr), 3);
  // The mesh is also judged before the analyser: with both null the answer is 4, and only a good
  // mesh brings out the analyser's 3.
  EXPECT_EQ(lumetracore_meshanalyser_calccenterofgravity(nullptr, center, nullptr), 4);
  EXPECT_EQ(lumetracore_meshanalyser_calccenterofgravity(nullptr, center, cube.h), 3);
  EXPECT_EQ(lumetracore_meshanalyser_calccenterofgravity(a.context.h, center, cube.h), 4);
  EXPECT_EQ(lumetracore_meshanalyser_calcaspectratio(a.analyser.h, &ratio, a.analyser.h), 4);
  EXPECT_EQ(lumetracore_meshanalyser_trappedpowderanalysis(a.analyser.h, nullptr, cube.h, 1.0), 3);
  EXPECT_EQ(lumetracore_meshanalyser_trappedpowderanalysis(a.analyser.h, &traps, nullptr, 1.0), 4);
  EXPECT_EQ(lumetracore_meshanalyser_trappedpowderanalysis(a.analyser.h, &traps, cube.h, 1.0), 0);
  EXPECT_EQ(traps, 0);

  ASSERT_EQ(lumetracore_context_createmeshmanipulator(a.context.h, &manipulator.h), 0);
  EXPECT_EQ(lumetracore_meshmanipulator_reducetriangles(manipulator.h, nullptr, 0.5f), 4);
  EXPECT_EQ(lumetracore_meshmanipulator_reducetriangles(nullptr, cube.h, 0.5f), 3);
  EXPECT_EQ(lumetracore_meshmanipulator_reducetriangles(a.analyser.h, cube.h, 0.5f), 4);
  // Even with good arguments the answer is 2, and the box must keep its 12 triangles.
  EXPECT_EQ(lumetracore_meshmanipulator_reducetriangles(manipulator.h, cube.h, 0.5f), 2);
  uint32_t faces = 0;
  EXPECT_EQ(lumetracore_mesh_getfacecount(cube.h, &faces), 0);
  EXPECT_EQ(faces, 12u);
}
