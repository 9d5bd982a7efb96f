// The results of the extended repair and the wrap through the exports,
// judged on the coordinates a caller reads back: every success is closed,
// manifold, free of faces of no area and of crossing or touching faces,
// where nodes at one position (sheets split apart per fan, each keeping its
// own nodes) count as one node; else 6 with a text and the mesh as it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "repairer_results_support.h"

namespace {

using repairtest::Fixture;
using repairtest::Handle;
using repairtest::LastText;
using repairtest::Snapshot;

// Faces whose corners lie on one line (exact signs).
std::size_t FlatFacesOf(const Snapshot& s) {
  namespace crossing = repairtest::crossing;
  std::size_t flat = 0;
  for (std::size_t f = 0; f + 2 < s.faces.size(); f += 3) {
    const crossing::P3 a = crossing::At(s, s.faces[f]), b = crossing::At(s, s.faces[f + 1]), c = crossing::At(s, s.faces[f + 2]);
    if (crossing::O2(a, b, c, 0) == 0 && crossing::O2(a, b, c, 1) == 0 && crossing::O2(a, b, c, 2) == 0) ++flat;
  }
  return flat;
}

// Why a result handed out with 0 is not sound; empty when it is.
std::string HandedOutFault(const Snapshot& s) {
  std::string fault = repairtest::FaultOf(s);
  if (fault.empty() && s.ok != 1) fault = "isok 0";
  if (!fault.empty()) return fault;
  // Faces of no area first: a face with two corners at one position would
  // use one node twice below.
  if (const std::size_t n = FlatFacesOf(s); n != 0) return std::to_string(n) + " faces of no area";
  if (const std::size_t n = repairtest::CrossingPairsOfPositions(s); n != 0)
    return std::to_string(n) + " crossing or touching face pairs";
  return "";
}

}  // namespace

// The extended repair of a scan with holes, at the origin and moved out to
// where single values lie 1/128 apart. It repairs around a local origin and
// once checked the result only there: moved back, the rounding left 343
// crossing or touching face pairs and 64 faces of no area, handed out with
// 0. At the origin its sheets touch at four pairs of split nodes (an edge of
// four faces separated per fan): sound, as the sheets meet nowhere else.
TEST(RepairResultCheck, ExtendedRepairIsSoundWhereHandedOut) {
  using Repair = LumetraCoreResult (*)(LumetraCore_MeshRepairer, LumetraCore_Mesh);
  const std::pair<const char*, Repair> operations[] = {{"extended repair", lumetracore_meshrepairer_extendedrepair},
                                                       {"wrap", lumetracore_meshrepairer_wrap}};
  Fixture f;
  for (const auto& [name, repair] : operations) {
    for (const float at : {0.0f, 1e5f}) {
      SCOPED_TRACE(std::string(name) + " of the holes sample at " + std::to_string(at));
      Handle mesh;
      f.Load("holes.stl", mesh);
      const float by[3] = {at, -at, at};
      ASSERT_EQ(lumetracore_mesh_move(mesh.h, by), 0);
      const Snapshot before = repairtest::Read(mesh.h);
      const int code = repair(f.repairer.h, mesh.h);
      const Snapshot after = repairtest::Read(mesh.h);
      if (code == 0) {
        EXPECT_EQ(HandedOutFault(after), "");
        continue;
      }
      EXPECT_EQ(code, LUMETRACORE_ERROR_GENERICEXCEPTION);
      EXPECT_NE(LastText(f.repairer.h).find(std::string(name) + ": "), std::string::npos) << LastText(f.repairer.h);
      EXPECT_TRUE(repairtest::SameBytes(before, after));
    }
  }
}
