// The decimation pin on the camel (slow; the cow runs in
// Decimation.ResultIsPinnedAtAnyThreadCount through the same code).
#include <gtest/gtest.h>

#include "decimation_pins.h"

TEST(DecimationCamel, ResultIsPinnedAtAnyThreadCount) {
  decimation_test::expect_pinned_result("camel.obj", 10000, 0x766ee48781687019ull);
}
