// Booleans of real scans and CAD parts with their moved copies (large, tiny
// and near-coplanar shifts): sound surfaces without crossing faces (slow).
#include <gtest/gtest.h>

#include "boolean_crossing_cases.h"

using namespace repairtest;

// Shifts of a few grid units and less may fail with 6 (never give a
// crossing result); a fifth of the box must give sound results.
TEST(LumetraCoreBooleanCrossings, PartsAndTheirMovedCopies) {
  const MovedCase cases[] = {
      {"fandisk, a fifth across", "fandisk.stl", 100.0f, {58.0f, 74.0f, 62.0f}, false},
      {"fandisk, tiny shift", "fandisk.stl", 100.0f, {0.003f, 0.002f, 0.001f}, true},
      {"fandisk, 0.5 along x", "fandisk.stl", 100.0f, {0.5f, 0.0f, 0.0f}, true},
      {"bunny, a fifth across", "bunny.stl", 100.0f, {3.1f, 3.1f, 2.4f}, false},
      {"bunny, tiny shift", "bunny.stl", 100.0f, {0.003f, 0.002f, 0.001f}, true},
      {"bunny, 0.5 along x", "bunny.stl", 100.0f, {0.5f, 0.0f, 0.0f}, true},
  };
  for (const MovedCase& k : cases) CheckMovedCase(k);
}
