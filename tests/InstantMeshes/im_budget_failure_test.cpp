// When the time budget runs out before the first retry, the failure names
// the budget, the time spent and the fault of the first run, and the log
// names no try that never ran: quads whose border strays from the input's
// (the failure claimed runs with other edge lengths that never ran), and a
// thin part lost on the first run (the log announced a thin run, which the
// budget then refused).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"

namespace {

TEST(InstantMeshesBudgetFailure, RetriesOutOfTimeNameTheBudgetAndTheFault) {
  const struct {
    const char* label;
    testsupport::SampleMesh input;
    int target;
    const char* fault;
  } cases[] = {
      {"border that strays", testsupport::bumped_head_patch(4, 1.0, 0.08, 0.6, 0.15), 800,
       "; the last fault: the border of the quads strays"},
      {"thin bars lost", testsupport::barred_block(7, 1), 200,
       "; the last fault: the input is closed with Euler characteristic -16 but the quad mesh at edge length "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "im_budget_failure";
    ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "0", 1), 0);
    const testsupport::RemeshToolRun run = testsupport::run_remesh_tool(IM_REMESH_PATH, dir, c.input, c.target);
    ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "3600", 1), 0);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_FALSE(run.wrote);
    EXPECT_NE(run.err.find("remeshing failed: Instant Meshes extract: the retries ran out of their time budget ("),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.fault), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("also after runs"), std::string::npos) << run.err;
    for (const char* announced : {"running again with", "Running again with", "Trying edge length"})
      EXPECT_EQ(run.out.find(announced), std::string::npos) << announced << " in\n" << run.out;
  }
}

}  // namespace
