// qf_remesh on a flat plate of 60 x 60 cells with four through holes: at
// 500 and 1000 quads the lattice folds quads onto themselves at a hole rim
// (written as success before). A run is sound by the shared check and
// within 25 % of the target, or fails saying what it found. Shared by the
// quick tests (500) and the sample tests (1000).
#pragma once

#include "qf_remesh_tool.h"
#include "remesh_generated_meshes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace qftest {

// Runs the tool on the plate in `dir` (which it may fill) at `target`.
inline void expect_holed_plate_sound_or_fail(const std::filesystem::path& dir, int target) {
  SCOPED_TRACE(target);
  const testsupport::SampleMesh plate = testsupport::holed_plate(60);
  testsupport::write_obj((dir / "in.obj").string(), plate);
  const std::filesystem::path out = dir / ("out" + std::to_string(target) + ".obj");
  const ToolRun run = run_qf_remesh(dir, quoted(dir / "in.obj") + " " + quoted(out) + " " + std::to_string(target));
  if (run.exit_code != 0) {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("remeshing failed: "), std::string::npos) << run.err;
    return;
  }
  const testsupport::SampleMesh result = testsupport::read_obj(out.string());
  const remesh_tools::ResultFaults f = testsupport::result_faults(plate, result);
  EXPECT_TRUE(f.sound()) << f.text();
  EXPECT_LT(std::abs(static_cast<double>(result.faces.size()) - target), 0.25 * target);
}

}  // namespace qftest
