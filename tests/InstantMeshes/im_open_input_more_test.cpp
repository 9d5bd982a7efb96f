// im_remesh on an open head-like patch with a tall narrow nose whose quads'
// border stopped 2.7 mean edges short of the input's (reported as
// success); InstantMeshesOpenInputs.BorderNotFollowedIsRetriedOrFails runs
// a patch with the same fault. Seconds.
#include <gtest/gtest.h>

#include "im_open_runs.h"
#include "remesh_open_fixtures.h"

namespace {

TEST(InstantMeshesOpenInputsMore, TallNarrowNoseBorderNotFollowedIsRetriedOrFails) {
  imtest::expect_im_runs({{"tall narrow nose", testsupport::bumped_head_patch(4, 1.0, 0.05), 250}}, "im_open_tall_nose");
}

}  // namespace
