// The far ring and its copy rounded apart, the copy's faces in the opposite
// order (slow; the other cases run in
// LumetraCoreBooleanRoundedCopy.FarPartWithItsCopyRoundedApartGivesThePartWithItself).
#include <gtest/gtest.h>

#include "boolean_rounded_copy_cases.h"

TEST(LumetraCoreBooleanRoundedCopyHeavy, CopyWithItsFacesReversedGivesThePartWithItself) {
  repairtest::CheckRoundedCopyCases({
      {"ring turned 1e-4 rad, copy's faces reversed", repairtest::RoundedCopyRingCells(),
       repairtest::kRoundedCopyRingCell, 1e-4, true, {"sub"}},
  });
}
