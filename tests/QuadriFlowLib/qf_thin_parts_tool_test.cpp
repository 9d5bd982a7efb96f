// qf_remesh on blocks with thin arches standing on a small share of their
// top. The optimised lattice loses the arches and only lattices 0.81 or
// 0.73 times as fine kept them, everywhere: 751 quads for 400, 2155 for
// 1500, 491 for 250. Those lattices now hold only where the input is thin:
// the counts end within 25 % of the target (the smallest block at less
// than 1.5 times it, its count stated with why), every result sound.
#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(QuadriFlowThinPartsTool, ArchesThinnerThanTheQuadsGetTheFinerLatticeOnlyThere) {
  const struct {
    const char* label;
    testsupport::SampleMesh input;
    int target;
    double most;  // of the target
  } cases[] = {
      {"2 x 2 arches on a 14 x 14 x 3 block", testsupport::arched_block(14, 2, 3), 400, 1.25},
      {"3 x 3 arches on a 24 x 24 x 6 block", testsupport::arched_block(24, 3, 6), 1500, 1.25},
      {"2 x 2 arches on a 12 x 12 x 2 block", testsupport::arched_block(12, 2, 2), 250, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const testsupport::RemeshToolRun run = testsupport::run_remesh_tool(
        QF_REMESH_PATH, std::filesystem::path(testing::TempDir()) / "qf_arched_block", c.input, c.target);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    testsupport::expect_sound_or_clear_failure(c.input, run, c.target);
    const double made = static_cast<double>(run.result.faces.size());
    EXPECT_LE(made, c.most * c.target) << run.out;
    EXPECT_GE(made, 0.75 * c.target) << run.out;
    if (made > 1.25 * c.target) {
      EXPECT_NE(run.out.find(" keeps them where the input is thin ("), std::string::npos) << run.out;
    }
  }
}

}  // namespace
