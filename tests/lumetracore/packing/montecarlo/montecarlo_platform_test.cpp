// Voxel size, working box and attachment height of the Monte-Carlo platform.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Unit_MonteCarloPackerPlatform.h"

namespace {
TOutbox PlatformBox(float x0, float y0, float z0, float x1, float y1, float z1) {
  TOutbox b{};
  b.Lower = {x0, y0, z0, 0.0f};
  b.Upper = {x1, y1, z1, 0.0f};
  return b;
}
}  // namespace

// The base voxel is the square root of the base area over 128, halved for every 4 steps of
// quality: 256 / 128 = 2 at quality 0, 1 at 4 and 4 at -4.
TEST(MonteCarloPlatform, BaseVoxelSizeFollowsTheQuality) {
  struct TCase {
    TOutbox Region;
    std::int32_t Quality;
    float Expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With both extents reversed the product is positive again (-20 * -20 = 400), so the sign of the
  // area alone would not catch that case.
  const TCase cases[] = {
      {PlatformBox(0, 0, 0, 256, 256, 100), 0, 2.0f},
      {PlatformBox(0, 0, 0, 256, 256, 100), 4, 1.0f},
      {PlatformBox(0, 0, 0, 256, 256, 100), -4, 4.0f},
      {PlatformBox(0, 0, 0, 256, 256, 100), 8, 0.5f},
      {PlatformBox(-10, 5, 0, 118, 517, 1), 0, 2.0f},  // 128 x 512: sqrt of the area
      // No positive base area: nothing can be voxelised.
      {PlatformBox(0, 0, 0, 0, 256, 100), 0, 0.0f},
      {PlatformBox(10, 0, 0, -10, 256, 100), 0, 0.0f},
      {PlatformBox(10, 10, 0, -10, -10, 100), 0, 0.0f},
      {PlatformBox(0, 0, 0, nan, 256, 100), 0, 0.0f},
  };
  for (const TCase& c : cases)
    EXPECT_NEAR(MonteCarloBaseVoxelSize(c.Region, c.Quality), c.Expected, 1e-5f) << "quality " << c.Quality;
}

// Only the region's size counts, widened by the margin on both sides: 266 - 10 + 2 * 1 = 258, and
// 105 - 5 + 2 = 102 in height.
TEST(MonteCarloPlatform, WorkingBoxStartsAtTheOrigin) {
  const TOutbox w = MonteCarloWorkingBox(PlatformBox(10, -20, 5, 266, 236, 105), 1.0f);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(w.Lower[k], 0.0f);
  EXPECT_FLOAT_EQ(w.Upper[0], 258.0f);
  EXPECT_FLOAT_EQ(w.Upper[1], 258.0f);
  EXPECT_FLOAT_EQ(w.Upper[2], 102.0f);
}

TEST(MonteCarloPlatform, FactorAndTopAttachment) {
  for (std::int32_t n : {-3, 0, 1}) EXPECT_EQ(MonteCarloVoxelSizeFactor(n), 1);
  EXPECT_EQ(MonteCarloVoxelSizeFactor(4), 4);
  const float top = MonteCarloTopAttachedZ(PlatformBox(0, 0, 0, 256, 256, 100));
  // The strict comparison is needed besides the next one, whose tolerance of 4 float steps would
  // also accept exactly 100.
  EXPECT_LT(top, 100.0f);
  EXPECT_FLOAT_EQ(top, 100.0f * 0.99999994f);
}
