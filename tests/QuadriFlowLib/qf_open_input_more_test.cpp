// qf_remesh on a finer open head-like patch whose tall narrow nose the
// quads left out (2.5 mean quad edges wide) while the run reported
// success; QuadriFlowOpenInputs.NoseLeftOutIsRetriedOrFails runs a coarser
// patch with the same fault. A closed ball with two thin ears and three
// punched holes of 3 to 5 edges, where a quad lay folded flat onto its
// neighbour on an ear (the turned-face test counts both sides of the thin
// ear and passed it; the run reported success): now the pleat is found and
// the run retried or failed with a text naming it. Seconds.
#include <gtest/gtest.h>

#include <filesystem>

#include "qf_open_head_runs.h"
#include "remesh_generated_meshes.h"
#include "remesh_tool_run.h"

namespace {

TEST(QuadriFlowOpenInputsMore, TallNarrowNoseLeftOutIsRetriedOrFails) {
  qftest::expect_qf_head_runs({{"tall narrow nose", 5, 1.0, 0.05, 0, 0, 400}});
}

TEST(QuadriFlowOpenInputsMore, PleatOnPunchedThinEarIsRetriedOrFails) {
  const testsupport::SampleMesh input = testsupport::punched_eared_ball(50, 0.025, 0.01);
  const testsupport::RemeshToolRun run = testsupport::run_remesh_tool(
      QF_REMESH_PATH, std::filesystem::path(testing::TempDir()) / "qf_punched_ears", input, 1000);
  testsupport::expect_sound_or_clear_failure(input, run, 1000);
  if (run.exit_code != 0) {
    EXPECT_NE(run.err.find("quads fold flat onto their neighbours"), std::string::npos) << run.err;
  }
}

}  // namespace

