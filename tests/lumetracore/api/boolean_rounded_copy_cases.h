// A part of diagonal 1000 and a copy of itself turned by a tiny angle, both
// rounded to single precision 1e6 from the origin, and the check of their
// booleans against those of the part with itself; shared by the test and
// its heavy sibling.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "repairer_results_support.h"

namespace repairtest {


// A 3 x 3 x 1 ring of cells (genus 1).
inline std::vector<std::array<int, 3>> RoundedCopyRingCells() {
  std::vector<std::array<int, 3>> cells;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y)
      if (x != 1 || y != 1) cells.push_back({x, y, 0});
  return cells;
}

// A 5 x 5 x 2 block with a 2 x 2 grid of holes through it (genus 4).
inline std::vector<std::array<int, 3>> RoundedCopyHolesCells() {
  std::vector<std::array<int, 3>> cells;
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y)
      if (x % 2 == 0 || y % 2 == 0) cells.push_back({x, y, 0}), cells.push_back({x, y, 1});
  return cells;
}

// The cells' triangles of side Cell, turned by Angle about the axis
// (0.3, 0.5, 0.8) through their box centre, moved so that the centre lies
// at (1e6, 1e6, 1e6), rounded to single values at the end.
inline std::vector<float> RoundedCopyPlaced(const std::vector<std::array<int, 3>>& cells, double cell, double angle) {
  const std::vector<float> unit = apitest::Voxels(cells, 1.0f);
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (std::size_t i = 0; i < unit.size(); ++i)
    lo[i % 3] = std::min(lo[i % 3], double{unit[i]}), hi[i % 3] = std::max(hi[i % 3], double{unit[i]});
  const double l = std::sqrt(0.3 * 0.3 + 0.5 * 0.5 + 0.8 * 0.8);
  const std::array<double, 3> k{0.3 / l, 0.5 / l, 0.8 / l};
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<float> floats;
  for (std::size_t i = 0; i + 2 < unit.size(); i += 3) {
    std::array<double, 3> p;
    for (std::size_t a = 0; a < 3; ++a) p[a] = (unit[i + a] - (lo[a] + hi[a]) / 2) * cell;
    const double dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
    const std::array<double, 3> kxp{k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
    for (std::size_t a = 0; a < 3; ++a)
      floats.push_back(static_cast<float>(1e6 + p[a] * c + kxp[a] * s + k[a] * dot * (1 - c)));
  }
  return floats;
}

// The triangles in the opposite order (each keeps its corner order).
inline std::vector<float> RoundedCopyReordered(const std::vector<float>& floats) {
  std::vector<float> out;
  for (std::size_t i = floats.size(); i >= 9; i -= 9)
    out.insert(out.end(), floats.begin() + static_cast<long>(i - 9), floats.begin() + static_cast<long>(i));
  return out;
}

// SameBytes, which also takes two empty meshes (no data to compare).
inline bool RoundedCopySameBytes(const Snapshot& a, const Snapshot& b) {
  if (a.vertices.empty() && b.vertices.empty() && a.faces.empty() && b.faces.empty())
    return std::memcmp(&a.volume, &b.volume, sizeof(float)) == 0 && std::memcmp(&a.area, &b.area, sizeof(float)) == 0;
  return SameBytes(a, b);
}

struct RoundedCopyCase {
  const char* part;
  std::vector<std::array<int, 3>> cells;
  double cell;
  double angle;
  bool reordered;
  std::vector<const char*> operations;
};

// Cell sides that give a box diagonal of 1000.
inline const double kRoundedCopyRingCell = 1000.0 / std::sqrt(19.0);
inline const double kRoundedCopyHolesCell = 1000.0 / std::sqrt(54.0);

inline void CheckRoundedCopyCases(const std::vector<RoundedCopyCase>& cases) {
  Fixture f;
  for (const RoundedCopyCase& c : cases) {
    SCOPED_TRACE(c.part);
    const std::vector<float> part = RoundedCopyPlaced(c.cells, c.cell, 0.0);
    std::vector<float> copy = RoundedCopyPlaced(c.cells, c.cell, c.angle);
    // The copy differs by one step at most, and does differ.
    std::size_t moved = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
      ASSERT_TRUE(copy[i] == part[i] || copy[i] == std::nextafter(part[i], 0.0f) ||
                  copy[i] == std::nextafter(part[i], 2e6f));
      moved += copy[i] != part[i] ? 1 : 0;
    }
    ASSERT_GT(moved, 0u);
    if (c.reordered) copy = RoundedCopyReordered(copy);
    Handle a, b;
    f.Make(part, a);
    f.Make(copy, b);
    const Snapshot partRead = Read(a.h);
    ASSERT_EQ(FaultOf(partRead), "");
    for (const char* operation : c.operations) {
      SCOPED_TRACE(operation);
      Handle self, out;
      ASSERT_EQ(lumetracore_meshrepairer_boolean(f.repairer.h, &self.h, a.h, a.h, operation), 0)
          << LastText(f.repairer.h);
      const int32_t code = lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a.h, b.h, operation);
      EXPECT_EQ(code, 0) << LastText(f.repairer.h);
      if (code != 0) continue;
      const Snapshot s = Read(out.h);
      EXPECT_TRUE(RoundedCopySameBytes(s, Read(self.h)));
      if (std::string(operation) == "sub") {
        EXPECT_TRUE(s.faces.empty());
        continue;
      }
      EXPECT_EQ(FaultOf(s), "");
      EXPECT_EQ(CrossingPairs(s), 0u);
      EXPECT_NEAR(s.volume, partRead.volume, 1e-6 * partRead.volume);
    }
  }
}

}  // namespace repairtest
