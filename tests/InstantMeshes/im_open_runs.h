// im_remesh on generated open inputs: each run sound (counts within 25 %
// or stated) or a clear failure (remesh_tool_run.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "remesh_tool_run.h"
#include "test_support.h"

namespace imtest {

struct ImOpenRun {
  const char* name;
  testsupport::SampleMesh input;
  int target;
};

inline void expect_im_runs(const std::vector<ImOpenRun>& runs, const char* folder) {
  for (const ImOpenRun& r : runs) {
    SCOPED_TRACE(r.name);
    const testsupport::RemeshToolRun run =
        testsupport::run_remesh_tool(IM_REMESH_PATH, std::filesystem::path(testing::TempDir()) / folder, r.input, r.target);
    testsupport::expect_sound_or_clear_failure(r.input, run, r.target);
  }
}

}  // namespace imtest
