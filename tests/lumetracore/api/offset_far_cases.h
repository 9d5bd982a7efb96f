// Offset shells of generated parts at the origin and far from it, and the
// check that the far ones are as sound as those at the origin; shared by
// the test and its heavy sibling.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "repairer_results_support.h"

namespace apitest {



// A tube of radius Radius around a trefoil knot, about Size across, centred
// at the origin: Along rings of Around nodes, quads split in two.
inline std::vector<float> KnotTubeForOffsets(float size, float radius, int along, int around) {
  const double scale = size / 6.0;  // the knot spans about -3..3
  auto centre = [&](double t) {
    return std::array<double, 3>{scale * (std::sin(t) + 2.0 * std::sin(2.0 * t)),
                                 scale * (std::cos(t) - 2.0 * std::cos(2.0 * t)), scale * -std::sin(3.0 * t)};
  };
  auto tangent = [&](double t) {
    std::array<double, 3> d{std::cos(t) + 4.0 * std::cos(2.0 * t), -std::sin(t) + 4.0 * std::sin(2.0 * t),
                            -3.0 * std::cos(3.0 * t)};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& v : d) v /= l;
    return d;
  };
  std::vector<std::array<float, 3>> ring(static_cast<std::size_t>(along * around));
  const double pi = std::acos(-1.0);
  for (int i = 0; i < along; ++i) {
    const double t = 2.0 * pi * i / along;
    const auto c = centre(t);
    const auto d = tangent(t);
    // The knot's tangent is never vertical: z minus its tangent part is a
    // normal that closes up after a full turn.
    std::array<double, 3> n{-d[2] * d[0], -d[2] * d[1], 1.0 - d[2] * d[2]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& v : n) v /= l;
    const std::array<double, 3> b{d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
    for (int j = 0; j < around; ++j) {
      const double a = 2.0 * pi * j / around;
      for (int k = 0; k < 3; ++k)
        ring[static_cast<std::size_t>(i * around + j)][k] =
            static_cast<float>(c[k] + radius * (std::cos(a) * n[k] + std::sin(a) * b[k]));
    }
  }
  std::vector<float> floats;
  auto put = [&](int i, int j) {
    const auto& p = ring[static_cast<std::size_t>((i % along) * around + (j % around))];
    floats.insert(floats.end(), p.begin(), p.end());
  };
  for (int i = 0; i < along; ++i) {
    for (int j = 0; j < around; ++j) {
      put(i, j), put(i + 1, j + 1), put(i + 1, j);
      put(i, j), put(i, j + 1), put(i + 1, j + 1);
    }
  }
  return floats;
}

// A stepped block of cells of side 5 (about 30 across, centred at the
// origin): large coplanar faces and concave edges.
inline std::vector<float> SteppedBlockForOffsets() {
  std::vector<std::array<int, 3>> cells;
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 4; ++y)
      for (int z = 0; z < 3; ++z)
        if (z < 1 || x < 2 || (x >= 4 && y < 2)) cells.push_back({x - 3, y - 2, z - 1});
  return apitest::Voxels(cells, 5.0f);
}

struct OffsetFarCase {
  const char* shape;
  const std::vector<float>& floats;
  const char* mode;
};

// Each case at the origin and centred 1e6 from it: far out the result is
// as sound as at the origin (crossings by an exact brute force there) and of
// the same volume within 1e-3.
inline void CheckOffsetsFar(const std::vector<OffsetFarCase>& cases) {
  for (const OffsetFarCase& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " " + c.mode);
    repairtest::Fixture f;
    float volumeAtOrigin = 0;
    for (const float far : {0.0f, 1e6f}) {
      SCOPED_TRACE(far);
      Handle part, out;
      f.Make(c.floats, part);
      const float by[3] = {far, far, far};
      ASSERT_EQ(lumetracore_mesh_move(part.h, by), 0);
      ASSERT_EQ(lumetracore_meshrepairer_hollow(f.repairer.h, &out.h, part.h, 2.0f, 1.5f, c.mode), 0)
          << LastText(f.repairer.h);
      const repairtest::Snapshot s = repairtest::Read(out.h);
      EXPECT_EQ(repairtest::FaultOf(s), "");
      EXPECT_EQ(repairtest::CoincidentNodes(s), 0u);
      if (far == 0.0f) {
        volumeAtOrigin = s.volume;
        ASSERT_NE(volumeAtOrigin, 0.0f);
        continue;
      }
      EXPECT_EQ(repairtest::CrossingPairs(s), 0u);
      EXPECT_NEAR(s.volume, volumeAtOrigin, 1e-3 * std::fabs(volumeAtOrigin));
    }
  }
}

}  // namespace apitest
