// Booleans of real scans and CAD parts with their moved copies (large, tiny
// and near-coplanar shifts): sound surfaces without crossing faces (slow).
#include <gtest/gtest.h>

#include "boolean_crossing_cases.h"

using namespace repairtest;

// The operations marked may fail with 6, never give a crossing result:
// shifts of a few grid units and less leave faults that cannot be resolved,
// and the difference of fandisk moved 0.5 along x touches itself along
// edges (corners of the copy land on corners of the part), so it has no
// manifold form. A fifth of the box must give sound results (also at the
// size fandisk is stored in, where neighbouring faces lie exactly in one
// plane); the intersection of fandisk moved 0.5 along x needs clusters of
// new nodes reaching well beyond four grid units to come out sound, the
// difference of the bunny moved 0.5 along x cuts along crossings of
// sheets meeting at a grazing angle.
TEST(LumetraCoreBooleanCrossings, PartsAndTheirMovedCopies) {
  const MovedCase cases[] = {
      {"fandisk, a fifth across", "fandisk.stl", 100.0f, {58.0f, 74.0f, 62.0f}, kNoneMayFail},
      {"fandisk as stored, a fifth across", "fandisk.stl", 1.0f, {0.58f, 0.74f, 0.62f}, kNoneMayFail},
      {"fandisk, tiny shift", "fandisk.stl", 100.0f, {0.003f, 0.002f, 0.001f}, kSubMayFail},
      {"fandisk, 0.5 along x", "fandisk.stl", 100.0f, {0.5f, 0.0f, 0.0f}, kSubMayFail},
      {"bunny, a fifth across", "bunny.stl", 100.0f, {3.1f, 3.1f, 2.4f}, kNoneMayFail},
      {"bunny, tiny shift", "bunny.stl", 100.0f, {0.003f, 0.002f, 0.001f}, kSubMayFail | kIntersectMayFail},
      {"bunny, 0.5 along x", "bunny.stl", 100.0f, {0.5f, 0.0f, 0.0f}, kNoneMayFail},
  };
  for (const MovedCase& k : cases) CheckMovedCase(k);
}
