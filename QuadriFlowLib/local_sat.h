// Small integer problems solved by the outside SAT solver `minisat`.
//
// SolveLocalSat takes n integer variables, each with a current value in
// -1..1, some fixed (flexible false), linear equations
// c0 x0 + c1 x1 + c2 x2 = 0 and product inequalities d0 x0 x1 - d1 x2 x3 >= 0.
// It encodes them as a CNF formula with three propositional variables per
// integer variable (3i + 1, 3i + 2, 3i + 3 for -1, 0, +1; a variable is true
// when it names a value other than the current one), runs the solver and,
// when it finds a model that satisfies every equation, replaces `value`.
//
// The solver runs as `timeout -k 2 <seconds> minisat <cnf> <result>` (killed
// 2 s after the limit when it ignores the stop signal), both programs found
// on PATH and spawned with an argument vector (no shell). The two files
// live in a fresh private folder (mode 0700) under $TMPDIR (or /tmp), which is
// removed before returning. A missing program, a file that cannot be written
// or read, or an answer that is truncated, numbered wrongly or breaks an
// equation is "no solution": result 1 and `value` unchanged.
//
// Results: 0 solved, 1 no solution, 2 time limit reached. Malformed
// arguments (sizes, indices, values outside -1..1, timeout < 1) throw
// std::invalid_argument. Blocks for at most the time limit plus 2 s and start-up.
// Safe to call from several threads (each call has its own folder), but the
// child process inherits the caller's environment.
#pragma once

#include <Eigen/Core>

#include <chrono>
#include <string>
#include <vector>

namespace qflow {

// What one flip-removal pass may spend on solver runs in total: a wall-clock
// deadline and a number of runs. Each run gets at most the smaller of its
// own limit and the time left (whole seconds, at least 1); once either is
// used up no further run starts and `cut_short` is set.
struct SatBudget {
  std::chrono::steady_clock::time_point deadline;
  int regions_left = 0;
  int runs = 0;
  bool cut_short = false;

  SatBudget(double seconds, int regions);
  // Seconds for the next run, at most `limit`; 0 (and cut_short) when
  // nothing is left. A returned limit counts as one run.
  int take(int limit);
};

int SolveLocalSat(int n, std::vector<int>& value, const std::vector<bool>& flexible,
                  const std::vector<Eigen::Vector3i>& equation_variables,
                  const std::vector<Eigen::Vector3i>& equation_coefficients,
                  const std::vector<Eigen::Vector4i>& inequality_variables,
                  const std::vector<Eigen::Vector2i>& inequality_coefficients, int timeout);

// Writes `clauses` (non-zero DIMACS literals over 3n variables) as
// "<file_name>" in a private folder, runs the solver on it and reads
// "<file_name>.result.txt" back into `value` as above. file_name must be a
// plain file name (no '/', not "." or ".."). Returns 0, 1 or 2 as above.
int RunSatSolver(const std::string& file_name, int n, int timeout, const std::vector<std::vector<int>>& clauses,
                 std::vector<int>& value);

// Full path of an executable `name` on PATH, empty when there is none.
std::string FindOnSearchPath(const std::string& name);

// True when both `minisat` and `timeout` are on PATH; otherwise prints the
// matching "... not found, \"-sat\" will not be used!" line to the log
// (a warning).
bool SatSolverAvailable();

}  // namespace qflow
