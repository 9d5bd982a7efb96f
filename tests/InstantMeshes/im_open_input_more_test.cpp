// im_remesh on an open head-like patch with a tall narrow nose whose quads'
// border stopped 2.7 mean edges short of the input's (reported as
// success); InstantMeshesOpenInputs.BorderNotFollowedIsRetriedOrFails runs
// a patch with the same fault. A closed ball with two thin ears and three
// punched holes of 3 to 5 edges (closed as pinholes, after which the input
// counted as closed and the check for a part left out was skipped): a
// patch of an ear 3.3 mean edges wide was left out, reported as success.
// Seconds.
#include <gtest/gtest.h>

#include "im_open_runs.h"
#include "remesh_generated_meshes.h"
#include "remesh_open_fixtures.h"

namespace {

TEST(InstantMeshesOpenInputsMore, TallNarrowNoseBorderNotFollowedIsRetriedOrFails) {
  imtest::expect_im_runs({{"tall narrow nose", testsupport::bumped_head_patch(4, 1.0, 0.05), 250}}, "im_open_tall_nose");
}

TEST(InstantMeshesOpenInputsMore, PartLeftOutOfPunchedClosedInputIsRetriedOrFails) {
  imtest::expect_im_runs({{"punched ball with thin ears", testsupport::punched_eared_ball(50, 0.025, 0.01), 150}},
                         "im_punched_ears");
}

}  // namespace
