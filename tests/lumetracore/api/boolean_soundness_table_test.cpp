// Booleans of generated closed parts (a knotted tube, a part of many
// coplanar faces, a block of genus 16) with rotated, moved and nearly
// coincident copies of themselves, at unit size, 1e-3, 1e3 and 1e6 from the
// origin, through the exports: each result is either refused with 6 and a
// text, or closed, manifold, free of faces of no area, of nodes at one
// position and of crossing or touching face pairs (every pair of faces
// whose boxes meet, exact signs on the coordinates read back), and the
// volumes of the sound results of a pair agree with the operands'.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "knot_tube_fixture.h"
#include "repairer_results_support.h"

namespace {

using repairtest::CoincidentNodes;
using repairtest::CrossingPairs;
using repairtest::FaultOf;
using repairtest::Fixture;
using repairtest::Handle;
using repairtest::LastText;
using repairtest::Read;
using repairtest::Snapshot;
namespace crossing = repairtest::crossing;

using apitest::KnotTube;
using apitest::Normalized;
using apitest::TriSoup;

// The boundary of a set of unit cells, each side two triangles.
TriSoup Cells(const std::vector<std::array<int, 3>>& cells) {
  const std::vector<float> floats = apitest::Voxels(cells, 1.0f);
  TriSoup soup;
  for (std::size_t i = 0; i + 2 < floats.size(); i += 3) soup.push_back({floats[i], floats[i + 1], floats[i + 2]});
  return soup;
}

// A bracket: a plate with a wall, a step and a slot (many coplanar faces).
TriSoup CoplanarPart() {
  std::vector<std::array<int, 3>> cells;
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 4; ++y) {
      if (x == 3 && y >= 1 && y <= 2) continue;  // the slot
      cells.push_back({x, y, 0});
      if (x == 0) cells.push_back({x, y, 1}), cells.push_back({x, y, 2});  // the wall
      if (x == 5 && y < 2) cells.push_back({x, y, 1});                      // the step
    }
  return Cells(cells);
}

// A 9 x 9 x 2 block with a 4 x 4 grid of holes through it (genus 16).
TriSoup HolesBlock() {
  std::vector<std::array<int, 3>> cells;
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 9; ++y)
      if (x % 2 == 0 || y % 2 == 0) cells.push_back({x, y, 0}), cells.push_back({x, y, 1});
  return Cells(cells);
}

// Rotation by Angle about the axis (0.3, 0.5, 0.8) through the origin,
// then a move by Shift (of the unit diagonal) along (1, 0.7, 0.4).
std::array<double, 3> Moved(const std::array<double, 3>& p, double angle, double shift) {
  std::array<double, 3> k{0.3, 0.5, 0.8};
  const double l = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  for (double& x : k) x /= l;
  const double c = std::cos(angle), s = std::sin(angle), dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
  const std::array<double, 3> kxp{k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
  std::array<double, 3> q;
  for (int i = 0; i < 3; ++i) q[i] = p[i] * c + kxp[i] * s + k[i] * dot * (1 - c);
  const std::array<double, 3> dir{1.0, 0.7, 0.4};
  const double dl = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (int i = 0; i < 3; ++i) q[i] += shift * dir[i] / dl;
  return q;
}

struct Placement {
  const char* name;
  double size, centre;
};
struct Motion {
  const char* name;
  double angle, shift;
};

std::vector<float> Placed(const TriSoup& soup, const Placement& at, const Motion* motion) {
  std::vector<float> floats;
  for (const auto& p : soup) {
    const std::array<double, 3> q = motion != nullptr ? Moved(p, motion->angle, motion->shift) : p;
    for (int k = 0; k < 3; ++k) floats.push_back(static_cast<float>(at.centre + at.size * q[k]));
  }
  return floats;
}

// Faces whose corners lie on one line (exact signs).
std::size_t FlatFaces(const Snapshot& s) {
  std::size_t flat = 0;
  for (std::size_t f = 0; f + 2 < s.faces.size(); f += 3) {
    const crossing::P3 a = crossing::At(s, s.faces[f]), b = crossing::At(s, s.faces[f + 1]), c = crossing::At(s, s.faces[f + 2]);
    if (crossing::O2(a, b, c, 0) == 0 && crossing::O2(a, b, c, 1) == 0 && crossing::O2(a, b, c, 2) == 0) ++flat;
  }
  return flat;
}

struct Tally {
  int sound = 0, refused = 0, wrong = 0;
};

}  // namespace

TEST(LumetraCoreBooleanSoundnessTable, GeneratedPartsWithMovedRotatedAndNearCopies) {
  const std::pair<const char*, TriSoup> parts[] = {
      {"knotted tube", Normalized(KnotTube(72, 8, 0.45))},
      {"coplanar part", Normalized(CoplanarPart())},
      {"genus 16 block", Normalized(HolesBlock())},
  };
  const Motion motions[] = {
      {"rotated 0.5 rad", 0.5, 0.0},   {"moved 0.05", 0.0, 0.05},        {"moved 1e-3", 0.0, 1e-3},
      {"moved 1e-4", 0.0, 1e-4},       {"moved 1e-5", 0.0, 1e-5},        {"rotated 1e-4 rad", 1e-4, 0.0},
  };
  const Placement placements[] = {
      {"unit size", 1.0, 0.0}, {"size 1e-3", 1e-3, 0.0}, {"size 1e3", 1e3, 0.0}, {"size 1e3 at 1e6", 1e3, 1e6}};
  const char* operations[] = {"add", "sub", "intersect"};
  Tally all, byPlacement[4];
  Fixture f;
  for (const auto& [partName, soup] : parts) {
    for (std::size_t p = 0; p < 4; ++p) {
      const Placement& at = placements[p];
      // The part at this placement, built and checked once for all its
      // moved copies.
      Handle a;
      f.Make(Placed(soup, at, nullptr), a);
      const Snapshot partRead = Read(a.h);
      ASSERT_EQ(FaultOf(partRead), "") << partName << ", " << at.name;
      ASSERT_EQ(CrossingPairs(partRead), 0u) << partName << ", " << at.name;
      for (const Motion& motion : motions) {
        const std::string where = std::string(partName) + ", " + motion.name + ", " + at.name;
        SCOPED_TRACE(where);
        Handle b;
        f.Make(Placed(soup, at, &motion), b);
        const Snapshot copyRead = Read(b.h);
        ASSERT_EQ(FaultOf(copyRead), "");
        // Operands facing inward would make every "add" and "intersect" empty.
        const double volumeA = partRead.volume, volumeB = copyRead.volume;
        ASSERT_GT(volumeA, 0.0);
        ASSERT_GT(volumeB, 0.0);
        double volumes[3];  // of each sound result, NaN where refused or wrong
        for (std::size_t o = 0; o < 3; ++o) {
          const char* operation = operations[o];
          volumes[o] = std::nan("");
          SCOPED_TRACE(operation);
          Handle out;
          const int32_t code = lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a.h, b.h, operation);
          Tally& here = byPlacement[p];
          if (code == 6 && out.h == nullptr && LastText(f.repairer.h).rfind("boolean: ", 0) == 0) {
            ++all.refused, ++here.refused;
            if (std::getenv("BOOLEAN_TABLE_VERBOSE") != nullptr)
              std::printf("refused: %s, %s: %s\n", where.c_str(), operation, LastText(f.repairer.h).c_str());
            continue;
          }
          std::string fault;
          double volume = 0;
          if (code != 0) {
            fault = "code " + std::to_string(code) + " " + LastText(f.repairer.h);
          } else {
            const Snapshot s = Read(out.h);
            volume = s.volume;
            fault = FaultOf(s);
            if (fault.empty() && s.ok != 1) fault = "isok 0";
            if (const std::size_t n = CrossingPairs(s); fault.empty() && n != 0)
              fault = std::to_string(n) + " crossing or touching pairs";
            if (const std::size_t n = CoincidentNodes(s); fault.empty() && n != 0)
              fault = std::to_string(n) + " nodes at one position";
            if (const std::size_t n = FlatFaces(s); fault.empty() && n != 0) fault = std::to_string(n) + " flat faces";
          }
          if (fault.empty()) {
            ++all.sound, ++here.sound;
            volumes[o] = volume;
          } else {
            ++all.wrong, ++here.wrong;
            ADD_FAILURE() << fault;
          }
        }
        // Sound results must also be the right solids: |A u B| + |A n B| =
        // |A| + |B| and |A - B| + |A n B| = |A| (an empty "add" or
        // "intersect" is closed and manifold too).
        const double slack = 1e-3 * (volumeA + volumeB);
        if (!std::isnan(volumes[0]) && !std::isnan(volumes[2])) {
          EXPECT_NEAR(volumes[0] + volumes[2], volumeA + volumeB, slack) << "add and intersect";
        }
        if (!std::isnan(volumes[1]) && !std::isnan(volumes[2])) {
          EXPECT_NEAR(volumes[1] + volumes[2], volumeA, slack) << "sub and intersect";
        }
      }
    }
  }
  std::printf("booleans: %d sound, %d refused, %d wrong\n", all.sound, all.refused, all.wrong);
  for (std::size_t p = 0; p < 4; ++p)
    std::printf("  %s: %d sound, %d refused, %d wrong\n", placements[p].name, byPlacement[p].sound,
                byPlacement[p].refused, byPlacement[p].wrong);
  EXPECT_EQ(all.wrong, 0);
  // Far from the origin single values lie several grid units apart: there
  // the boolean first works on their lattice, then on the model's grid, and
  // new nodes rounded a unit onto the wrong side of a line through an input
  // corner are moved off it; a copy whose corners are the part's or the
  // single values beside them is taken as the part; new nodes are not put
  // onto input corners more than two grid units off when that leaves
  // faults. Some near-coincident cases are still refused there: 9 of 54, as
  // at the origin, the knotted tube moved 1e-3 and 1e-4 among them (10
  // before such corners were left alone; before the tube faced outward: 5
  // against 6, 9 before such copies were taken as the part, 13 before nodes
  // were moved off such lines, 18 on the model's grid alone). Elsewhere the
  // tube's "sub" with a copy within 1e-4 is refused. No more may be: 34 of
  // 216 in all.
  EXPECT_LE(byPlacement[3].refused, 9);
  EXPECT_LE(all.refused, 34);
}
