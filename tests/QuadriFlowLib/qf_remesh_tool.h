// Runs the built qf_remesh tool in a scratch folder and reads its output.
#pragma once

#include "qf_quad_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qftest {

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

// `args` are appended to the tool's path as they stand (paths quoted by
// the caller); stdout and stderr go to files in `folder`.
inline ToolRun run_qf_remesh(const std::filesystem::path& folder, const std::string& args) {
  const std::filesystem::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  const std::string command =
      std::string("'") + QF_REMESH_PATH + "' " + args + " > '" + out.string() + "' 2> '" + err.string() + "'";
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

}  // namespace qftest
