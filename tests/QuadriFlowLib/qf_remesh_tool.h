// Runs the built qf_remesh tool in a scratch folder and reads its output.
#pragma once

#include "qf_quad_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qftest {

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

// `args` are appended to the tool's path as they stand (paths quoted by
// the caller); stdout and stderr go to files in `folder`. `shell_prefix`
// goes before the tool's path (limits such as "ulimit -v N; exec timeout S ").
inline ToolRun run_qf_remesh(const std::filesystem::path& folder, const std::string& args,
                             const std::string& shell_prefix = "") {
  const std::filesystem::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  const std::string command = shell_prefix + "'" + QF_REMESH_PATH + "' " + args + " > '" + out.string() + "' 2> '" +
                              err.string() + "'";
  ToolRun run;
  const int status = std::system(command.c_str());
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Remeshes `input` to `output` at `target` quads (`flags` appended) and reads
// the quads written; a failed run or an output that is not all quads is a
// fatal failure (wrap the call in ASSERT_NO_FATAL_FAILURE). `run`, when not
// null, receives the tool's run.
inline void remesh_to_quads(const std::filesystem::path& folder, const std::filesystem::path& input,
                            const std::filesystem::path& output, int target, const std::string& flags,
                            testsupport::SampleMesh& result, std::vector<int>& quads, ToolRun* run = nullptr) {
  const ToolRun r =
      run_qf_remesh(folder, quoted(input) + " " + quoted(output) + " " + std::to_string(target) + " " + flags);
  if (run != nullptr) *run = r;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  result = testsupport::read_obj(output.string());
  ASSERT_TRUE(quads_of(result, quads));
}

// The tool's output is pure quads (into `quads`), closed and manifold, with
// the Euler characteristic of a sphere.
inline void expect_closed_sphere_quads(const testsupport::SampleMesh& result, std::vector<int>& quads) {
  ASSERT_TRUE(quads_of(result, quads));
  const QuadStats s = check_quads(result.vertices.size(), quads);
  EXPECT_TRUE(s.manifold);
  EXPECT_EQ(s.boundary_edges, 0);
  EXPECT_EQ(s.euler, 2);
}

}  // namespace qftest
