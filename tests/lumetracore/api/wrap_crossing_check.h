// The wrap or the extended repair of a mesh: a surface that does not cross
// itself (sheets may touch at nodes of their own), or 6 with a text and the
// mesh left as it was. Shared by the repair result tests and their heavy
// sibling.
#pragma once

#include <gtest/gtest.h>

#include "repairer_results_support.h"

namespace repairtest {

inline void CheckWrapOrExtendedRepairDoesNotCross(Fixture& f, Handle& mesh, bool wrap) {
  const Snapshot before = Read(mesh.h);
  const int32_t code = wrap ? lumetracore_meshrepairer_wrap(f.repairer.h, mesh.h)
                            : lumetracore_meshrepairer_extendedrepair(f.repairer.h, mesh.h);
  const Snapshot after = Read(mesh.h);
  if (code != 0) {
    EXPECT_EQ(code, 6);
    EXPECT_FALSE(LastText(f.repairer.h).empty());
    EXPECT_TRUE(SameBytes(before, after));
    return;
  }
  EXPECT_EQ(FaultOf(after), "");
  EXPECT_EQ(after.ok, 1);
  EXPECT_EQ(CrossingPairsOfPositions(after), 0u);
}

}  // namespace repairtest
