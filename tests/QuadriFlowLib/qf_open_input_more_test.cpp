// qf_remesh on a finer open head-like patch whose tall narrow nose the
// quads left out (2.5 mean quad edges wide) while the run reported
// success; QuadriFlowOpenInputs.NoseLeftOutIsRetriedOrFails runs a coarser
// patch with the same fault. A closed ball with two thin ears and three
// punched holes of 3 to 5 edges, where a quad lay pleated flat onto its
// neighbour on an ear (the turned-face test counted both sides of the
// thin ear and passed it, reported as success): now found and turned back
// by the shared remedy. Seconds.
#include <gtest/gtest.h>

#include <filesystem>

#include "qf_open_head_runs.h"
#include "remesh_generated_meshes.h"
#include "remesh_tool_run.h"

namespace {

TEST(QuadriFlowOpenInputsMore, TallNarrowNoseLeftOutIsRetriedOrFails) {
  qftest::expect_qf_head_runs({{"tall narrow nose", 5, 1.0, 0.05, 0, 0, 400}});
}

TEST(QuadriFlowOpenInputsMore, PleatOnPunchedThinEarIsTurnedBackOrFails) {
  const testsupport::SampleMesh input = testsupport::punched_eared_ball(50, 0.025, 0.01);
  const testsupport::RemeshToolRun run = testsupport::run_remesh_tool(
      QF_REMESH_PATH, std::filesystem::path(testing::TempDir()) / "qf_punched_ears", input, 1000);
  testsupport::expect_sound_or_clear_failure(input, run, 1000);
}

}  // namespace
