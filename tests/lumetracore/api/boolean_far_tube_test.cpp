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

#include "repairer_results_support.h"

namespace {

// A closed tube of Around sides along a trefoil knot (Along rings), radius
// Radius, facing outward, box centre at the origin and box diagonal 1.
std::vector<std::array<double, 3>> FarTubeKnot(int along, int around, double radius) {
  std::vector<std::array<double, 3>> rings;
  for (int i = 0; i < along; ++i) {
    const double t = 2 * M_PI * i / along;
    const std::array<double, 3> c{std::sin(t) + 2 * std::sin(2 * t), std::cos(t) - 2 * std::cos(2 * t), -std::sin(3 * t)};
    std::array<double, 3> d{std::cos(t) + 4 * std::cos(2 * t), -std::sin(t) + 4 * std::sin(2 * t), -3 * std::cos(3 * t)};
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& x : d) x /= dl;
    std::array<double, 3> n{d[1], -d[0], 0.0};  // d x z
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1]);
    for (double& x : n) x /= nl;
    const std::array<double, 3> b{d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
    for (int j = 0; j < around; ++j) {
      const double a = 2 * M_PI * j / around;
      rings.push_back({c[0] + radius * (std::cos(a) * n[0] + std::sin(a) * b[0]),
                       c[1] + radius * (std::cos(a) * n[1] + std::sin(a) * b[1]),
                       c[2] + radius * (std::cos(a) * n[2] + std::sin(a) * b[2])});
    }
  }
  std::vector<std::array<double, 3>> soup;
  auto at = [&](int i, int j) { return rings[static_cast<std::size_t>((i % along) * around + (j % around))]; };
  for (int i = 0; i < along; ++i)
    for (int j = 0; j < around; ++j) {
      soup.push_back(at(i, j)), soup.push_back(at(i + 1, j + 1)), soup.push_back(at(i + 1, j));
      soup.push_back(at(i, j)), soup.push_back(at(i, j + 1)), soup.push_back(at(i + 1, j + 1));
    }
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const auto& p : soup)
    for (std::size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  const double diag = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                (hi[2] - lo[2]) * (hi[2] - lo[2]));
  for (auto& p : soup)
    for (std::size_t k = 0; k < 3; ++k) p[k] = (p[k] - (lo[k] + hi[k]) / 2) / diag;
  return soup;
}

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
  const std::vector<std::array<double, 3>> tube = FarTubeKnot(72, 8, 0.45);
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
