// Engine 1's quad-dominant mode on the cow through the stand-in host: the
// merge of two corners of a turned face, end to end (the engine takes the
// merged faces back and renumbers what it hands out). Tens of seconds under
// the sanitizers, so it runs with the heavy closed-output tests; the merge
// itself is checked on a small patch in turned_faces_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "orbhost_retopology_run.h"
#include "remesh_generated_meshes.h"
#include "test_support.h"

namespace {

// Engine 1's quad-dominant mode on the cow at 2000: 4 faces (3 quads, a
// triangle) folded over at thin parts that moving corners does not undo;
// they were handed out with success and a warning. Merging the corners of
// one quad and moving those around it now hands out faces facing the input.
TEST(RetopologyTurnedFacesQuadDominant, CowGivesFacesFacingTheInput) {
  const testsupport::SampleMesh cow = testsupport::read_obj(testsupport::data_path("cow.obj"));
  const std::string out_path = testing::TempDir() + "/turned_cow_quad_dominant.obj";
  const std::string log =
      orbhost_retopologize(testsupport::data_path("cow.obj"), 1, 2000, out_path, " --set instantmeshDoPureQuadMesh=0");
  ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
  const testsupport::SampleMesh faces = testsupport::read_obj(out_path);
  const remesh_tools::ResultFaults faults = testsupport::result_faults(cow, faces);
  EXPECT_EQ(faults.turned.count, 0u) << faults.text();
  EXPECT_TRUE(faults.sound()) << faults.text();
  const testsupport::MeshShape shape = testsupport::shape_of(faces);
  EXPECT_EQ(shape.border_edges, 0);
  EXPECT_EQ(shape.crowded_edges, 0);
  EXPECT_EQ(shape.euler, 2);
}

}  // namespace
