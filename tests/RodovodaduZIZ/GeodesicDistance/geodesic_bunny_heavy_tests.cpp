// The bunny's reference geodesics that sweep most of its surface (slow; the
// other pairs run in GeodesicBunny.AgreesWithReferenceWithinBounds).
#include <gtest/gtest.h>

#include "geodesic_bunny_reference.h"

TEST(GeodesicBunnyLongSweeps, AgreesWithReferenceWithinBounds) {
  geodesic_test::check_bunny_pairs(geodesic_test::kBunnyLongSweeps);
}
