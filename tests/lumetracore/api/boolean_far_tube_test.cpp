// The intersection of a knotted tube of diagonal 1000 with its copy moved
// by 50 along (1, 0.7, 0.4), both centred 1e6 from the origin (single
// values 1/16 apart there): an ordinary boolean that succeeds about the
// origin and must succeed far from it too, sound on the coordinates read
// back, with the volume the "add" of the same pair agrees with.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "knot_tube_fixture.h"
#include "repairer_results_support.h"

namespace {

// The soup moved by Shift (of the unit diagonal) along (1, 0.7, 0.4), scaled
// by Size about the origin, moved to Centre on each axis, rounded to single
// values at the end.
std::vector<float> FarTubePlaced(const std::vector<std::array<double, 3>>& soup, double shift, double size,
                                 double centre) {
  const double dl = std::sqrt(1.0 + 0.49 + 0.16);
  const std::array<double, 3> dir{1.0 / dl, 0.7 / dl, 0.4 / dl};
  std::vector<float> floats;
  for (const auto& p : soup)
    for (std::size_t k = 0; k < 3; ++k) floats.push_back(static_cast<float>(centre + size * (p[k] + shift * dir[k])));
  return floats;
}

}  // namespace

TEST(LumetraCoreBooleanFarTube, KnottedTubeWithMovedCopyFarFromTheOrigin) {
  const std::vector<std::array<double, 3>> tube = apitest::Normalized(apitest::KnotTube(72, 8, 0.45));
  repairtest::Fixture f;
  for (const double centre : {0.0, 1e6}) {
    SCOPED_TRACE("centre " + std::to_string(centre));
    repairtest::Handle a, b;
    f.Make(FarTubePlaced(tube, 0.0, 1000.0, centre), a);
    f.Make(FarTubePlaced(tube, 0.05, 1000.0, centre), b);
    const double volumeA = repairtest::Read(a.h).volume, volumeB = repairtest::Read(b.h).volume;
    double volumes[2] = {0, 0};
    const char* operations[] = {"intersect", "add"};
    for (std::size_t o = 0; o < 2; ++o) {
      SCOPED_TRACE(operations[o]);
      repairtest::Handle out;
      const int32_t code = lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a.h, b.h, operations[o]);
      ASSERT_EQ(code, 0) << repairtest::LastText(f.repairer.h);
      const repairtest::Snapshot s = repairtest::Read(out.h);
      EXPECT_EQ(repairtest::FaultOf(s), "");
      EXPECT_EQ(s.ok, 1);
      EXPECT_EQ(repairtest::CrossingPairs(s), 0u);
      EXPECT_EQ(repairtest::CoincidentNodes(s), 0u);
      volumes[o] = s.volume;
    }
    EXPECT_GT(volumes[0], 0.0);
    EXPECT_NEAR(volumes[0] + volumes[1], volumeA + volumeB, 1e-3 * (volumeA + volumeB));
  }
}
