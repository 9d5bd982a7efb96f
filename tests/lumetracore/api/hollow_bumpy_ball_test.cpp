// The hollowed part of a bumpy ball: a small generated model whose inner
// offset reaches through its outer surface, as the bunny's does at its thin
// parts (the bunny itself runs in the heavy sibling, hollow_heavy_test.cpp).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "api_test_support.h"
#include "hollow_result_checks.h"
#include "lumetracore.h"
#include "repairer_results_support.h"

namespace {

// A ball of radius 40 whose radius varies by +-3 along three crossed waves,
// on a grid of 16 latitudes by 32 longitudes (960 outward triangles, fans at
// the poles): dents about a cell deep on a grid of 2% of its diagonal.
std::vector<float> BumpyBallTriangles() {
  constexpr int kRows = 16, kColumns = 32;
  auto at = [](int row, int column) {
    const double theta = std::numbers::pi * row / kRows, phi = 2 * std::numbers::pi * column / kColumns;
    const double x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi), z = std::cos(theta);
    const double r = 40 + 3 * std::sin(17 * x + 3) * std::sin(13 * y + 1) * std::sin(11 * z + 2);
    return std::array<float, 3>{static_cast<float>(r * x), static_cast<float>(r * y), static_cast<float>(r * z)};
  };
  std::vector<float> floats;
  auto triangle = [&](const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
    for (const auto* p : {&a, &b, &c}) floats.insert(floats.end(), p->begin(), p->end());
  };
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const auto a = at(row, column), b = at(row + 1, column), c = at(row + 1, column + 1), d = at(row, column + 1);
      if (row > 0) triangle(a, b, d);
      if (row < kRows - 1) triangle(b, c, d);
    }
  }
  return floats;
}

}  // namespace

// Hollowed at 2% of the diagonal on a grid as coarse: the input plus an
// inverted inner shell, sound and without crossings, of less volume than
// the input. The inner surface reaches through the outer one at the dents
// (56 crossing pairs) unless the part is the difference of the two.
TEST(LumetraCoreHollow, BumpyBallHollowedPartDoesNotCrossItself) {
  apitest::Handle context, repairer, ball;
  ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
  ASSERT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
  std::vector<float> floats = BumpyBallTriangles();
  ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &ball.h, floats.size(), floats.data()), 0);
  uint32_t faces = 0;
  float volume = 0;
  uint8_t ok = 0;
  std::array<float, 3> lo{}, hi{};
  ASSERT_EQ(lumetracore_mesh_getfacecount(ball.h, &faces), 0);
  ASSERT_EQ(lumetracore_mesh_volume(ball.h, &volume), 0);
  ASSERT_EQ(lumetracore_mesh_isok(ball.h, &ok), 0);
  ASSERT_EQ(lumetracore_mesh_outbox(ball.h, lo.data(), hi.data()), 0);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(repairtest::CrossingPairsOfPositions(repairtest::Read(ball.h)), 0u);
  float diagonal = 0;
  for (int a = 0; a < 3; ++a) diagonal += (hi[a] - lo[a]) * (hi[a] - lo[a]);
  diagonal = std::sqrt(diagonal);

  apitest::ExpectSoundHollowedPart(repairer.h, ball.h, 0.02f * diagonal, faces, volume);
}
