// qf_remesh on a finer open head-like patch whose tall narrow nose the
// quads left out (2.5 mean quad edges wide) while the run reported
// success; QuadriFlowOpenInputs.NoseLeftOutIsRetriedOrFails runs a coarser
// patch with the same fault. Seconds.
#include <gtest/gtest.h>

#include "qf_open_head_runs.h"

namespace {

TEST(QuadriFlowOpenInputsMore, TallNarrowNoseLeftOutIsRetriedOrFails) {
  qftest::expect_qf_head_runs({{"tall narrow nose", 5, 1.0, 0.05, 0, 0, 400}});
}

}  // namespace
