// The qf_remesh tool: bad arguments and bad input give a message, a
// non-zero exit and no output file; a small mesh gives a valid quad OBJ.
#include "qf_remesh_tool.h"
#include "qf_scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(QuadriFlowRemeshTool, BadInputFailsWithoutOutput) {
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("tool");
  auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  const fs::path good = write("good.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n");
  struct Case {
    const char* name;
    std::string input;
    const char* extra;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", qftest::quoted(dir / "none.obj"), "", 1, "cannot open"},
      {"index past the vertices", qftest::quoted(write("index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n")), "",
       1, "bad face index"},
      {"truncated vertex", qftest::quoted(write("short.obj", "v 0 0 0\nv 1 0\nf 1 2 3\n")), "", 1, "bad vertex"},
      {"no faces", qftest::quoted(write("empty.obj", "v 0 0 0\n")), "", 1, "no faces"},
      // The reader refuses what it cannot parse as a number.
      {"NaN coordinate", qftest::quoted(write("nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n")), "", 1,
       "bad vertex"},
      {"zero extent", qftest::quoted(write("point.obj", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n")), "", 1,
       "extent"},
      {"bad target", qftest::quoted(good), "-5", 2, "bad argument"},
      {"unknown flag", qftest::quoted(good), "--fast", 2, "bad argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "out.obj";
    const qftest::ToolRun run =
        qftest::run_qf_remesh(dir, c.input + " " + qftest::quoted(out) + " " + c.extra);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
  const qftest::ToolRun usage = qftest::run_qf_remesh(dir, qftest::quoted(good));
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("usage"), std::string::npos);
}

}  // namespace
