// The hollowing shell of a knotted tube far from the origin (slow; the inner
// offset of a smaller knot, the same kind of surface turned inside out, and
// the other offsets run in
// LumetraCoreOffsetFar.OffsetsFarFromTheOriginAreSound).
#include <gtest/gtest.h>

#include <vector>

#include "offset_far_cases.h"

TEST(LumetraCoreOffsetFarHeavy, HollowingShellFarFromTheOriginIsSound) {
  const std::vector<float> knot = apitest::KnotTubeForOffsets(70.0f, 6.0f, 80, 12);
  apitest::CheckOffsetsFar({{"knot tube", knot, "hollowingshell"}});
}
