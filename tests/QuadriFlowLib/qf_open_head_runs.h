// qf_remesh on open head-like patches with a nose (remesh_open_fixtures.h):
// each run sound (counts within 25 % or stated) or a clear failure.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"

namespace qftest {

struct HeadRun {
  const char* name;
  int level;
  double nose_height, nose_width, slit_depth, slit_width;
  int target;
};

// qf_remesh on each head-like patch at its target: sound (counts within
// 25 % or stated) or a clear failure.
inline void expect_qf_head_runs(const std::vector<HeadRun>& runs) {
  for (const HeadRun& r : runs) {
    SCOPED_TRACE(r.name);
    const testsupport::SampleMesh head =
        testsupport::bumped_head_patch(r.level, r.nose_height, r.nose_width, r.slit_depth, r.slit_width);
    const testsupport::RemeshToolRun run = testsupport::run_remesh_tool(
        QF_REMESH_PATH, std::filesystem::path(testing::TempDir()) / "qf_open_head", head, r.target);
    testsupport::expect_sound_or_clear_failure(head, run, r.target);
  }
}

}  // namespace qftest
