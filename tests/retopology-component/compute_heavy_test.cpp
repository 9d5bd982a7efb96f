// The cow at 2000 quads through the stand-in host's command line: quads,
// near the target, no edge in more than two faces. Seconds under the
// sanitizers, where the cow through orbhost runs at 300 quads in the
// README's test and at 1000 quads, checked closed and sound, in
// AwayFromTheOrigin/RetopologyHandedOut.
#include <gtest/gtest.h>

#include <string>

#include "compute_obj_counts.h"
#include "test_support.h"

namespace {

using retopology_test::count_obj;
using retopology_test::orbhost;
using retopology_test::ObjCounts;

TEST(RetopologyCompute, CowTargetTwoThousandGivesQuadsThroughOrbhost) {
  const std::string out_path = testing::TempDir() + "/retopology_cow_quads.obj";
  const std::string out = orbhost(testsupport::data_path("cow.obj") +
                                  " --apply Retopology --set numFacesTarget=2000"
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --write " +
                                  out_path);
  EXPECT_NE(out.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << out;
  const ObjCounts c = count_obj(out_path);
  EXPECT_GE(c.faces, 1600);
  EXPECT_LE(c.faces, 2400);
  EXPECT_GE(c.quads, c.faces * 9 / 10);
  EXPECT_EQ(c.overused_edges, 0);
}

}  // namespace
