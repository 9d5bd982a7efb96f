// Offset shells of parts far from the origin through the exports: the result
// is rounded to single precision there, which must not leave distinct nodes
// at one position or crossing faces behind.
#include <gtest/gtest.h>

#include <vector>

#include "offset_far_cases.h"

// Outer and inner offsets of sound parts about 30 to 40 across, at the
// origin and centred 1e6 from it: the coordinates handed out there lie on a
// 1/16 grid, which once merged thousands of nodes of the marching cubes into
// shared positions and made thousands of face pairs cross, with success.
// The knot's hollowing shell (its inner offset turned inside out) runs in
// the heavy sibling (offset_far_heavy_test.cpp).
TEST(LumetraCoreOffsetFar, OffsetsFarFromTheOriginAreSound) {
  const std::vector<float> knot = apitest::KnotTubeForOffsets(40.0f, 5.0f, 60, 10),
                           block = apitest::SteppedBlockForOffsets();
  apitest::CheckOffsetsFar({{"knot tube", knot, "outeroffset"},
                            {"knot tube", knot, "inneroffset"},
                            {"stepped block", block, "outeroffset"}});
}
