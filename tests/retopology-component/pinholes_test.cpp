// A sphere closed but for two 3-edge pinholes (a scan), through the
// stand-in host with every engine: the loops, far shorter than a quad
// edge, are closed before remeshing and named in the summary; the element
// comes out closed and sound. The same for a plate's 3-edge sliver hole
// 1.3 quad edges around: closed, the plate keeps its outer border alone. A
// ball with two thin ears and three punched holes of 3 to 5 edges: once its
// holes are closed it is a closed input, and the quads must still leave out
// no part of it (a patch of an ear is the part most easily lost).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "orbhost_retopology_run.h"
#include "remesh_generated_meshes.h"
#include "short_loops_runs.h"
#include "test_support.h"

namespace {

TEST(RetopologyPinholes, ClosedBeforeRemeshingWithEveryEngine) {
  const testsupport::SampleMesh sphere = testsupport::pinhole_sphere(4);
  ASSERT_EQ(testsupport::shape_of(sphere).border_edges, 6);
  const std::string in_path = testing::TempDir() + "/pinholes_in.obj";
  const std::string out_path = testing::TempDir() + "/pinholes_out.obj";
  testsupport::write_obj(in_path, sphere);
  for (int engine : {0, 1, 2}) {
    SCOPED_TRACE("engine " + std::to_string(engine));
    const std::string log = orbhost_retopologize(in_path, engine, 200, out_path);
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    EXPECT_NE(log.find("closed 2 border loops shorter than"), std::string::npos) << log;
    const testsupport::SampleMesh quads = testsupport::read_obj(out_path);
    const testsupport::MeshShape shape = testsupport::shape_of(quads);
    EXPECT_EQ(shape.border_edges, 0);
    EXPECT_EQ(shape.crowded_edges, 0);
    const remesh_tools::ResultFaults faults = testsupport::result_faults(sphere, quads);
    EXPECT_TRUE(faults.sound()) << faults.text();
    EXPECT_LT(std::abs(static_cast<double>(quads.faces.size()) - 200), 0.25 * 200);
  }
}

TEST(RetopologyPinholes, SliverHoleOfAPlateClosedWithEveryEngine) {
  const testsupport::SampleMesh plate = testsupport::sliver_plate(26);
  const std::string in_path = testing::TempDir() + "/sliver_in.obj";
  const std::string out_path = testing::TempDir() + "/sliver_out.obj";
  testsupport::write_obj(in_path, plate);
  for (int engine : {0, 1, 2}) {
    SCOPED_TRACE("engine " + std::to_string(engine));
    const std::string log = orbhost_retopologize(in_path, engine, 250, out_path);
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    EXPECT_NE(log.find("closed 1 border loop shorter than"), std::string::npos) << log;
    const testsupport::SampleMesh quads = testsupport::read_obj(out_path);
    const testsupport::MeshShape shape = testsupport::shape_of(quads);
    EXPECT_EQ(shape.euler, 1);  // the outer border alone
    EXPECT_GT(shape.border_edges, 0);
    EXPECT_EQ(shape.crowded_edges, 0);
    const remesh_tools::ResultFaults faults =
        testsupport::result_faults(testsupport::with_short_loops_closed(plate, 250), quads);
    EXPECT_TRUE(faults.sound()) << faults.text();
    EXPECT_LT(std::abs(static_cast<double>(quads.faces.size()) - 250), 0.25 * 250);
  }
}

// The punched ball with thin ears through `engine`: sound quads, closed
// and leaving out no part, or a clear failure with nothing written.
void expect_punched_ears_sound_or_failed(int engine) {
  const testsupport::SampleMesh ball = testsupport::punched_eared_ball(60, 0.02, 0.01);
  const std::string in_path = testing::TempDir() + "/punched_ears_in.obj";
  const std::string out_path = testing::TempDir() + "/punched_ears_out.obj";
  testsupport::write_obj(in_path, ball);
  const std::string log = orbhost_retopologize(in_path, engine, 150, out_path);
  EXPECT_NE(log.find("closed 3 border loops shorter than"), std::string::npos) << log;
  if (log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
    EXPECT_NE(log.find("failed elements: 1 of 1. Error: "), std::string::npos) << log;
    EXPECT_EQ(std::fopen(out_path.c_str(), "r"), nullptr);
    return;
  }
  const testsupport::SampleMesh quads = testsupport::read_obj(out_path);
  const testsupport::MeshShape shape = testsupport::shape_of(quads);
  EXPECT_EQ(shape.border_edges, 0);
  EXPECT_EQ(shape.crowded_edges, 0);
  const remesh_tools::ResultFaults faults = testsupport::result_faults(ball, quads);
  EXPECT_TRUE(faults.sound()) << faults.text();
}

TEST(RetopologyPinholes, PunchedPartWithThinEarsLeavesOutNoPart) {
  for (int engine : {1, 2}) {
    SCOPED_TRACE("engine " + std::to_string(engine));
    expect_punched_ears_sound_or_failed(engine);
  }
}

// The outside engine's run takes about ten seconds.
TEST(RetopologyPinholes, PunchedPartWithThinEarsLeavesOutNoPartWithTheOutsideEngine) {
  expect_punched_ears_sound_or_failed(0);
}

}  // namespace
