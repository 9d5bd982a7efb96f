// Runs a remeshing tool (im_remesh, qf_remesh) on a generated input and
// judges what it hands out: a run either succeeds with quads the shared
// result check finds sound and a count within 25 % of the target (or a
// "count:" line saying how far and why), or fails with exit code 1 and a
// "remeshing failed: " message, writing nothing.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "RemeshShared/result_check.h"
#include "remesh_generated_meshes.h"
#include "test_support.h"

namespace testsupport {

struct RemeshToolRun {
  int exit_code = -1;
  std::string out, err;
  bool wrote = false;  // the output file exists
  SampleMesh result;   // read when written
};

// `tool` is the tool's path; `input` is written to `folder` first and
// `extra` appended to the arguments; `shell_prefix` goes before the command
// (limits, "exec timeout 60 ").
inline RemeshToolRun run_remesh_tool(const std::string& tool, const std::filesystem::path& folder,
                                     const SampleMesh& input, int target, const std::string& extra = "",
                                     const std::string& shell_prefix = "") {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path in = folder / "in.obj", out = folder / "out.obj";
  const std::filesystem::path log = folder / "stdout.txt", err = folder / "stderr.txt";
  write_obj(in.string(), input);
  const std::string command = shell_prefix + "'" + tool + "' '" + in.string() + "' '" + out.string() + "' " + std::to_string(target) +
                              " " + extra + " > '" + log.string() + "' 2> '" + err.string() + "'";
  RemeshToolRun run;
  const int status = std::system(command.c_str());
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  run.out = slurp(log);
  run.err = slurp(err);
  run.wrote = std::filesystem::exists(out);
  if (run.wrote) run.result = read_obj(out.string());
  return run;
}

// Sound with its count within 25 % of `target` or stated, or a clear failure.
inline void expect_sound_or_clear_failure(const SampleMesh& input, const RemeshToolRun& run, int target) {
  if (run.exit_code != 0) {
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("remeshing failed: "), std::string::npos) << run.err;
    EXPECT_FALSE(run.wrote);
    return;
  }
  ASSERT_TRUE(run.wrote);
  const remesh_tools::ResultFaults faults = result_faults(input, run.result);
  EXPECT_TRUE(faults.sound()) << faults.text();
  const long long made = static_cast<long long>(run.result.faces.size());
  if (std::abs(static_cast<double>(made - target)) > 0.25 * target) {
    const std::string stated = "count:  " + std::to_string(target) + " asked, " + std::to_string(made) + " made: ";
    EXPECT_NE(run.out.find(stated), std::string::npos) << "no statement of the count " << made << ":\n" << run.out;
  }
}

// A closed genus-3 slab moved 3e5 from the origin, where floats are 1/32
// apart: at 300 quads (edges about five steps) the quads as written are
// sound; at 8000 (edges below one step) the tool refuses at once, saying
// why, and writes nothing (a subdivision whose midpoints round onto their
// ends must not run on).
inline void expect_far_slab_sound_or_refused(const std::string& tool, const std::filesystem::path& folder,
                                             const std::string& shell_prefix) {
  const SampleMesh slab = holed_slab(24, 3e5);
  for (const int target : {300, 8000}) {
    SCOPED_TRACE(target);
    const RemeshToolRun run = run_remesh_tool(tool, folder, slab, target, "", shell_prefix);
    if (target == 300) {
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
      const remesh_tools::ResultFaults faults = result_faults(slab, run.result);
      EXPECT_TRUE(faults.sound()) << faults.text();
      continue;
    }
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("shorter than 1.5 steps of single precision where the part lies"), std::string::npos)
        << run.err;
    EXPECT_FALSE(run.wrote);
  }
}

}  // namespace testsupport
