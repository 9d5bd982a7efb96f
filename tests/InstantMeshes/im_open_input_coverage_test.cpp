// im_remesh on an open head-like patch whose quads stopped short of the
// border (reported as success) or whose failure named runs never made for
// its fault, and on a block of thin bars whose face count came out several
// times the target without a word.
#include "im_open_runs.h"
#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Reported as success with the quads' border 2.2 mean edges from the
// input's; InstantMeshesOpenInputsMore runs a patch with a tall narrow nose
// (2.7 of them).
TEST(InstantMeshesOpenInputs, BorderNotFollowedIsRetriedOrFails) {
  imtest::expect_im_runs({{"nose beside a slit", testsupport::bumped_head_patch(4, 1.0, 0.08, 0.6, 0.15), 150}},
                         "im_open_head");
}

// A head patch whose first run bridges the slit (a run with edges shorter
// where the input is thin keeps the topology) and whose border then strays,
// also with the lattice held to the border: the failure said "also after
// runs with other edge lengths", though none was made for the border.
TEST(InstantMeshesOpenInputs, FailureNamesOnlyTheRunsMadeForItsFault) {
  const testsupport::SampleMesh head = testsupport::bumped_head_patch(3, 1.0, 0.05, 0.6, 0.1);
  const testsupport::RemeshToolRun run = testsupport::run_remesh_tool(
      IM_REMESH_PATH, std::filesystem::path(testing::TempDir()) / "im_open_runs_named", head, 150);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("shorter where the input is thinner than"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("remeshing failed: Instant Meshes extract: the border of the quads strays"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(" (at the edge length that kept the topology, also with the lattice held to the border; "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("other edge lengths"), std::string::npos) << run.err;
}

// A genus-9 plate of bars one unit wide: quads short enough to keep the
// holes make nearly four times the faces asked; the run says so and why.
TEST(InstantMeshesCounts, CountFarFromTheTargetIsStated) {
  const testsupport::SampleMesh block = testsupport::barred_block(7, 1);
  const int target = 150;
  const testsupport::RemeshToolRun run = testsupport::run_remesh_tool(
      IM_REMESH_PATH, std::filesystem::path(testing::TempDir()) / "im_barred_block", block, target);
  testsupport::expect_sound_or_clear_failure(block, run, target);
  if (run.exit_code == 0 && run.result.faces.size() > 1.25 * target) {
    EXPECT_NE(run.out.find("lose the topology"), std::string::npos) << run.out;
  }
}

}  // namespace
