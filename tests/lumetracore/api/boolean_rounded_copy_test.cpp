// Booleans of a part of diagonal 1000 with a copy of itself turned by 1e-4
// or 2e-4 rad, both rounded to single precision 1e6 from the origin (spacing
// 1/16 there): every coordinate of the copy is the part's or the next single
// value beside it, so the exact boolean is a heap of slivers no single value
// can hold apart (they were refused). The results are those of the part
// with itself, byte for byte: about the part for "add" and "intersect",
// empty for "sub". The copy with its faces in the opposite order runs in the
// heavy sibling (boolean_rounded_copy_heavy_test.cpp; the order of faces is
// also matched in TBSameSurface.CopiesWithinAStepMatchOthersDoNot).
#include <gtest/gtest.h>

#include <cmath>

#include "boolean_rounded_copy_cases.h"

TEST(LumetraCoreBooleanRoundedCopy, FarPartWithItsCopyRoundedApartGivesThePartWithItself) {
  using repairtest::kRoundedCopyHolesCell;
  using repairtest::kRoundedCopyRingCell;
  using repairtest::RoundedCopyHolesCells;
  using repairtest::RoundedCopyRingCells;
  repairtest::CheckRoundedCopyCases({
      {"cube turned 1e-4 rad", {{0, 0, 0}}, 1000.0 / std::sqrt(3.0), 1e-4, false, {"sub"}},
      {"ring turned 2e-4 rad", RoundedCopyRingCells(), kRoundedCopyRingCell, 2e-4, false, {"add"}},
      {"genus 4 block turned 1e-4 rad", RoundedCopyHolesCells(), kRoundedCopyHolesCell, 1e-4, false, {"intersect"}},
  });
}
