// The exchange with the outside SAT solver: the real minisat, fake solvers
// answering garbage, missing programs, and clean-up of the private folder.
#include "local_sat.h"
#include "qf_scratch.h"
#include "remesh_log_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// One problem for the solver, with values in -1..1 and the constraints given as indices into them.
// An equation pairs a triple of indices with a triple of coefficients; the inequalities stay empty
// in these tests. A solution is written back into value, which otherwise keeps its starting
// numbers.
struct Problem {
  std::vector<int> value;
  std::vector<bool> flexible;
  std::vector<Eigen::Vector3i> eq_vars, eq_coeffs;
  std::vector<Eigen::Vector4i> ineq_vars;
  std::vector<Eigen::Vector2i> ineq_coeffs;

  // Returns 0 for a solution, 1 for none and 2 when the time limit, in seconds, runs out. The
  // variable count comes from value, so the flags must have the same length.
  int solve(int timeout = 8) {
    return qflow::SolveLocalSat(static_cast<int>(value.size()), value, flexible, eq_vars, eq_coeffs, ineq_vars,
                                ineq_coeffs, timeout);
  }
};

// x0 + x1 + x2 = 0 over three values that start at (1, 1, 1).
Problem sum_to_zero(bool first_fixed) {
  Problem p;
  p.value = {1, 1, 1};
  // With x0 held at 1 the other two have to sum to -1, which is still solvable, for example by -1
  // and 0.
  p.flexible = {!first_fixed, true, true};
  p.eq_vars = {Eigen::Vector3i(0, 1, 2)};
  p.eq_coeffs = {Eigen::Vector3i(1, 1, 1)};
  return p;
}

class SatExchange : public ::testing::Test {
 protected:
  // Declared before the two folders because members are built in this order and both initializers
  // use it.
  qftest::ScratchEnvironment env;
  std::string bin = env.folder("bin");
  // The spaces make a run fail if a path reaches the shell unquoted.
  std::string tmp = env.folder("temp with spaces");

  void SetUp() override {
    if (qflow::FindOnSearchPath("minisat").empty() || qflow::FindOnSearchPath("timeout").empty())
      GTEST_SKIP() << "minisat or timeout not installed";
    qftest::ScratchEnvironment::set("TMPDIR", tmp);
  }
  // Puts `bin` first on the search path.
  void prefer_bin() {
    // A script in bin hides the installed program of the same name, while timeout, cp and sleep
    // are still found further along the path.
    qftest::ScratchEnvironment::set("PATH", bin + ":" + std::string(std::getenv("PATH")));
  }
};

TEST_F(SatExchange, RealSolverSatisfiesTheEquationAndKeepsFixedValues) {
  // Looked up before bin goes on the path; afterwards the search would find the wrapper, which
  // would then start itself over and over.
  const std::string real = qflow::FindOnSearchPath("minisat");
  const std::string copy = env.folder("copies") + "/problem.cnf";
  // A wrapper that keeps a copy of the formula and runs the real solver.
  qftest::ScratchEnvironment::script(bin, "minisat", "cp \"$1\" '" + copy + "'\nexec '" + real + "' \"$@\"\n");
  prefer_bin();
  for (bool first_fixed : {false, true}) {
    SCOPED_TRACE(first_fixed);
    Problem p = sum_to_zero(first_fixed);
    ASSERT_EQ(p.solve(), 0);
    EXPECT_EQ(p.value[0] + p.value[1] + p.value[2], 0);
    for (int v : p.value) EXPECT_TRUE(v >= -1 && v <= 1);
    if (first_fixed) {
      EXPECT_EQ(p.value[0], 1);
    }

    std::ifstream in(copy);
    std::string header;
    std::getline(in, header);
    // Nine literals are three values for each of three variables. Seven of the 27 triples sum to
    // zero, (0, 0, 0) and the six orders of (-1, 0, 1), which leaves 20 clauses; three
    // at-least-one clauses and nine others make 32. The fixed value adds one more.
    EXPECT_EQ(header, first_fixed ? "p cnf 9 33" : "p cnf 9 32");
    int three_literal = 0, lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      // Counts the literals up to the closing 0, which is not itself a literal.
      std::istringstream words(line);
      int literal = 0, count = 0;
      while (words >> literal && literal != 0) ++count;
      EXPECT_EQ(line.back(), '0');
      if (count == 3) ++three_literal;
    }
    // 20 of the 27 combinations break the sum, plus one at-least-one clause
    // per variable.
    EXPECT_EQ(three_literal, 20 + 3);
    EXPECT_EQ(lines, first_fixed ? 33 : 32);
  }
  EXPECT_TRUE(qftest::folder_is_empty(tmp));
}

TEST_F(SatExchange, UnsatisfiableProblemLeavesValues) {
  Problem p = sum_to_zero(false);
  // Every value is fixed at 1, so the sum stays 3 and no assignment can reach 0.
  p.flexible = {false, false, false};
  EXPECT_EQ(p.solve(), 1);
  EXPECT_EQ(p.value, std::vector<int>({1, 1, 1}));
  EXPECT_TRUE(qftest::folder_is_empty(tmp));
}

TEST_F(SatExchange, GarbageAnswersAreNoSolution) {
  // Values start at (1, 1, 1): literal 3i + 3 is true when it keeps 1.
  const struct {
    const char* name;
    // Text for the result file: a verdict line, then signed literals ended by 0. Literals 3i + 1
    // to 3i + 3 belong to variable i, so in "two values" both 1 and 2 claim variable 0, and
    // "truncated" stops before literal 6.
    const char* answer;
  } cases[] = {
      {"empty", ""},
      {"unsat", "UNSAT\n"},
      {"truncated", "SAT\n-1 -2 3 -4 -5\n"},
      {"not a number", "SAT\n-1 -2 x\n"},
      {"wrong numbering", "SAT\n-4 -5 6 -1 -2 3 -7 -8 9 0\n"},
      {"two values", "SAT\n1 2 -3 -4 -5 -6 -7 -8 -9 0\n"},
      {"no value", "SAT\n-1 -2 3 -4 -5 -6 -7 -8 -9 0\n"},
      {"breaks the equation", "SAT\n-1 -2 -3 -4 -5 -6 -7 -8 -9 0\n"},
      {"huge literal", "SAT\n99999999999999999999 0\n"},
  };
  prefer_bin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the file the solver's answer is read from; the single quotes keep the
    // shell from touching the text.
    std::string body = "printf '";
    body += c.answer;
    body += "' > \"$2\"\n";
    qftest::ScratchEnvironment::script(bin, "minisat", body);
    Problem p = sum_to_zero(false);
    EXPECT_EQ(p.solve(), 1);
    EXPECT_EQ(p.value, std::vector<int>({1, 1, 1}));
    EXPECT_TRUE(qftest::folder_is_empty(tmp));
  }
}

TEST_F(SatExchange, TimeLimitIsResultTwo) {
  // The sleep far outlasts the limit of one second. With exec it takes the shell's place, so
  // ending the fake solver leaves no sleep behind.
  qftest::ScratchEnvironment::script(bin, "minisat", "exec sleep 20\n");
  prefer_bin();
  Problem p = sum_to_zero(false);
  EXPECT_EQ(p.solve(1), 2);
  EXPECT_EQ(p.value, std::vector<int>({1, 1, 1}));
  EXPECT_TRUE(qftest::folder_is_empty(tmp));
}

TEST_F(SatExchange, MissingProgramsAreReportedAndNoSolution) {
  // Only one of the two programs on the path at a time.
  const std::string only_timeout = env.folder("only-timeout"), only_minisat = env.folder("only-minisat");
  qftest::ScratchEnvironment::script(only_timeout, "timeout", "exit 0\n");
  qftest::ScratchEnvironment::script(only_minisat, "minisat", "exit 0\n");
  const struct {
    const std::string& path;
    const char* line;
  } cases[] = {
      {only_timeout, "minisat not found, \"-sat\" will not be used!\n"},
      {only_minisat, "timeout not found, \"-sat\" will not be used!\n"},
  };
  for (const auto& c : cases) {
    // Replaces the whole path instead of extending it, so an installed copy of the missing program
    // cannot be found.
    qftest::ScratchEnvironment::set("PATH", c.path);
    // Capturing has to begin before the check, which writes the expected line to the log.
    testsupport::CaptureRemeshLog();
    EXPECT_FALSE(qflow::SatSolverAvailable());
    EXPECT_EQ(testsupport::GetCapturedRemeshLog(), c.line);
    Problem p = sum_to_zero(false);
    EXPECT_EQ(p.solve(), 1);
    EXPECT_EQ(p.value, std::vector<int>({1, 1, 1}));
  }
}

// Uses no fixture and is not skipped, so the arguments have to be rejected even where minisat is
// not installed, instead of giving the result 1 for a missing program.
TEST(SatExchangeArguments, MalformedProblemsThrow) {
  const auto base = sum_to_zero(false);
  // Each copy breaks one rule: values lie in -1..1, indices are below the variable count (3 is one
  // too many), each value has a flag, each equation has coefficients, and the time limit is above
  // zero.
  Problem out_of_range = base, bad_index = base, short_flags = base, mismatched = base, no_time = base;
  out_of_range.value[1] = 2;
  bad_index.eq_vars[0][2] = 3;
  short_flags.flexible.pop_back();
  mismatched.eq_coeffs.clear();
  for (Problem* p : {&out_of_range, &bad_index, &short_flags, &mismatched})
    EXPECT_THROW(p->solve(), std::invalid_argument);
  EXPECT_THROW(no_time.solve(0), std::invalid_argument);
  // One value for a count of one, so the name is the only bad argument; it has to be a plain file
  // name, without a folder part.
  std::vector<int> v{0};
  for (const char* name : {"", ".", "..", "a/b"})
    EXPECT_THROW(qflow::RunSatSolver(name, 1, 8, {}, v), std::invalid_argument);
}

}  // namespace
