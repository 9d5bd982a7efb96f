// The command line of the remeshing tools (im_remesh, qf_remesh):
//
//   <tool> <input.obj> <output.obj> [target] [options]
//
// read against the tool's table of options. Every argument is checked
// before anything runs: --help or -h anywhere prints the usage and the
// tool's help on stdout (exit status 0); an unknown option, an argument
// beyond the target, a target or an option value that is not a number in
// its range, or a missing path prints a message naming it and the usage on
// stderr (exit status 2). An argument starting with '-' and a digit is a
// target, so that "-5" is refused as one.
// Thread safety: reads its arguments only; prints to the standard streams.
#pragma once

#include <string>
#include <vector>

namespace remesh_tools {

struct ToolOption {
  const char* name;         // "--sharp"; a valued option "--sat-runs" is given as "--sat-runs=N"
  bool* flag = nullptr;     // set by "--name" (a flag)
  double* value = nullptr;  // set by "--name=value" (a valued option)
  double low = 0, high = 0; // the value's range
  bool whole = false;       // the value must be a whole number
};

struct ToolSyntax {
  const char* usage;        // after the program's name: " <input.obj> <output.obj> [target faces] ..."
  const char* help;         // printed by --help after the usage line (lines ending in '\n')
  const char* target_name;  // "target face count"
  std::vector<ToolOption> options;
};

struct ToolArguments {
  std::string input, output;
  int target = 5000;  // 1 to kMaxToolTarget
};

constexpr int kMaxToolTarget = 100000000;

// -1 with `arguments` and the options' flags and values set, to go on;
// otherwise the exit status to end with.
int parse_tool_arguments(int argc, const char* const* argv, const ToolSyntax& syntax, ToolArguments& arguments);

}  // namespace remesh_tools
