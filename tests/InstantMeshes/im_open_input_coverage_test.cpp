// im_remesh on an open head-like patch whose quads stopped short of the
// border (reported as success), and on a block of thin bars whose face
// count came out three times the target without a word.
#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ImOpenRun {
  const char* name;
  testsupport::SampleMesh input;
  int target;
};

void expect_im_runs(const std::vector<ImOpenRun>& runs, const char* folder) {
  for (const ImOpenRun& r : runs) {
    SCOPED_TRACE(r.name);
    const testsupport::RemeshToolRun run =
        testsupport::run_remesh_tool(IM_REMESH_PATH, std::filesystem::path(testing::TempDir()) / folder, r.input, r.target);
    testsupport::expect_sound_or_clear_failure(r.input, run, r.target);
  }
}

// Both were reported as success with the quads' border 2.2 and 2.7 mean
// edges from the input's.
TEST(InstantMeshesOpenInputs, BorderNotFollowedIsRetriedOrFails) {
  expect_im_runs({{"nose beside a slit", testsupport::bumped_head_patch(4, 1.0, 0.08, 0.6, 0.15), 150},
                  {"tall narrow nose", testsupport::bumped_head_patch(4, 1.0, 0.05), 250}},
                 "im_open_head");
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
