// Inputs that list faces more than once (the same corners in the same or
// the opposite order, one face, a share of the faces or a whole patch),
// retopologised through the stand-in host with every engine. The repeats
// do not change the surface: a closed input gives the closed quads it
// gives without them, in any unit; an input that is not closed once the
// repeats are left out fails, naming them. Before, each repeat became an
// open element of its own, remeshed into open quads and reported as a
// success (a cube with one face repeated came out with 16 border edges).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "repeated_faces_support.h"
#include "test_support.h"

namespace {

using repeated_faces_support::Repeat;
using repeated_faces_support::retopologize;
using repeated_faces_support::tiled_cube;
using repeated_faces_support::with_repeats;
using testsupport::SampleMesh;

// Each way of repeating, each engine and each unit once, and a surface of
// genus 2; RetopologyRepeatedFacesMore (heavy) runs the other mixes and
// the cow.
TEST(RetopologyRepeatedFaces, ClosedInputGivesTheQuadsItGivesWithoutTheRepeats) {
  repeated_faces_support::expect_the_quads_without_the_repeats({
      {"cube", Repeat::OneFace, 0, 1, 150},
      {"cube", Repeat::OneFaceReversed, 2, 1e6, 150},
      {"cube", Repeat::EveryHundredth, 1, 1e6, 150},
      {"cube", Repeat::Patch, 0, 1e6, 150},
      {"cube", Repeat::PatchReversed, 1, 1e-3, 150},
      {"double-torus", Repeat::Patch, 2, 1e6, 300},
  });
}

// Left without its repeats, a cube with a slot missing or a box without its
// top is no closed surface: the element fails with every engine, naming the
// first repeated face and the one it repeats, and the host shows the input
// unchanged. (The slot, four cells along one edge of a side, is 8.8 quad
// edges around: longer than the loops the plug-in closes before remeshing;
// one missing triangle is closed.)
TEST(RetopologyRepeatedFaces, InputNotClosedWithoutTheRepeatsFailsNamingThem) {
  const SampleMesh cube = tiled_cube(8);
  SampleMesh pierced = cube;
  pierced.faces.erase(pierced.faces.begin(), pierced.faces.begin() + 8);
  SampleMesh box = cube;
  box.faces.resize(box.faces.size() - 2 * 8 * 8);  // the top side comes last
  struct Case {
    const char* name;
    SampleMesh mesh;
    std::string named;
  };
  const Case cases[] = {
      {"cube with a slot missing", with_repeats(pierced, Repeat::OneFace), "faces 760 and 380 of the input"},
      {"open box", with_repeats(box, Repeat::PatchReversed), "of the input have the same corners (12 repeated faces"},
  };
  const std::string in_path = testing::TempDir() + "/repeated_faces_in.obj";
  const std::string out_path = testing::TempDir() + "/repeated_faces_out.obj";
  for (const Case& c : cases) {
    testsupport::write_obj(in_path, c.mesh);
    for (int engine : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", engine " + std::to_string(engine));
      const std::string log = retopologize(in_path, engine, 300, out_path);
      EXPECT_NE(log.find("nElementsSucceeded=0 nElementsTot=1"), std::string::npos) << log;
      EXPECT_NE(log.find(c.named), std::string::npos) << log;
      EXPECT_NE(log.find("without the repeats the element is not a closed manifold surface"), std::string::npos)
          << log;
      const SampleMesh out = testsupport::read_obj(out_path);
      EXPECT_EQ(out.faces, c.mesh.faces);
    }
  }
}

}  // namespace
