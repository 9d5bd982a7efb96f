// When the time budget runs out before the runs for quads whose border
// strays from the input's, the failure names the budget, the time spent
// and that fault (it claimed runs with other edge lengths that never ran).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"

namespace {

TEST(InstantMeshesBudgetFailure, BorderRunsOutOfTimeNameTheBudget) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "im_budget_border";
  ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "0", 1), 0);
  const testsupport::RemeshToolRun run =
      testsupport::run_remesh_tool(IM_REMESH_PATH, dir, testsupport::bumped_head_patch(4, 1.0, 0.08, 0.6, 0.15), 800);
  ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "3600", 1), 0);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_FALSE(run.wrote);
  EXPECT_NE(run.err.find("remeshing failed: Instant Meshes extract: the retries ran out of their time budget ("),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; the last fault: the border of the quads strays"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("also after runs"), std::string::npos) << run.err;
}

}  // namespace
