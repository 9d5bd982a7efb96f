/*
 * Rewrites a small integer problem as clauses, hands them to a solver process through a file and
 * decodes the model it writes back. SolveLocalSat checks its arguments, builds the clauses and
 * calls RunSatSolver, which writes the file, runs the program and parses the result. sat_literal
 * and read_model must agree on the numbering and on the sign rule tied to the current values, so
 * the same `value` list has to serve both encoding and decoding. Answers are built in copies, and
 * the caller's list is replaced only after the checks pass.
 */
#include "local_sat.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "RemeshShared/log_sink.h"

// POSIX leaves this declaration to the program; posix_spawn needs it to give the child the same
// environment.
extern char** environ;

namespace qflow {

namespace {

constexpr int TIMEOUT_EXIT_STATUS = 124;  // exit status of `timeout` when the limit was reached
constexpr int KILLED_EXIT_STATUS = 137;   // ... when the solver ignored the stop and was killed
constexpr const char* KILL_GRACE = "2";   // seconds between the stop signal and the kill

// Literal for "variable i takes value a" given its current value.
int sat_literal(int i, int a, int current) {
  // The sign flips for the current value, so the assignment with all variables false stands for
  // the current values. With i = 2 and current 0, the values -1, 0, 1 give 7, -8, 9. Negating a
  // result means "variable i does not take value a".
  const int variable = 3 * i + a + 2;
  return a == current ? -variable : variable;
}

[[noreturn]] void bad_problem(const std::string& what) {
  throw std::invalid_argument("SolveLocalSat: " + what);
}

// A fresh private folder, removed with the files named in it on destruction.
class PrivateFolder {
 public:
  PrivateFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base && *base ? std::string(base) : std::string("/tmp")) + "/qflow-sat-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer. If it
    // fails, path_ stays empty and ok() reports that.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    // Files go first because rmdir removes only an empty folder. A listed file that was never
    // created just makes its unlink fail, which is ignored.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  // A copy would delete the folder while the other object still uses it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  // Only records the name for removal and creates nothing. Call it after ok() has returned true.
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Runs argv with stdin, stdout and stderr on /dev/null and waits; returns the
// exit status, or -1 when the program could not be run or did not exit.
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // These pointers borrow the strings in `args`, which must stay alive and unchanged until the
  // spawn returns. The null pointer pushed afterwards marks the end of the list.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a path to the program, and `args` must
  // not be empty.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; retrying keeps the child from being left unreaped while its
  // files are removed.
  while (waitpid(pid, &status, 0) == -1)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_cnf(const std::string& path, int n, const std::vector<std::vector<int>>& clauses) {
  std::ofstream out(path);
  if (!out) return false;
  // A DIMACS header gives the variable and clause counts. A 0 ends each clause, which is why no
  // literal may itself be 0.
  out << "p cnf " << 3 * n << ' ' << clauses.size() << '\n';
  for (const std::vector<int>& clause : clauses) {
    for (int literal : clause) out << literal << ' ';
    out << "0\n";
  }
  // Closing flushes the buffer, so a late write error such as a full disk shows up in the check
  // that follows.
  out.close();
  return !out.fail();
}

// Reads the solver's model into `next`; false on anything but a complete,
// consistently numbered model with one value per variable.
bool read_model(std::istream& in, int n, const std::vector<int>& value, std::vector<int>& next) {
  next = value;
  for (int i = 0; i < n; ++i) {
    int literal[3];
    // -2 lies outside -1..1 and means that no value has been chosen yet.
    int chosen = -2;
    for (int j = 0; j < 3; ++j) {
      // Literals must come in order 1, 2, 3 and so on, with either sign. Widening before abs
      // avoids overflow on the smallest int.
      if (!(in >> literal[j]) || std::abs(static_cast<long long>(literal[j])) != 3LL * i + j + 1) return false;
      const int a = j - 1;
      // Undoes the sign rule of sat_literal: a is chosen if its variable is true and a is not
      // current, or false and a is current. For i = 1 with current 0, "4 5 -6" decodes to -1 and
      // "-4 -5 -6" to 0, while "4 -5 -6" picks both and is rejected.
      if ((literal[j] > 0) == (a != value[i])) {
        if (chosen != -2) return false;
        chosen = a;
      }
    }
    if (chosen == -2) return false;
    next[i] = chosen;
  }
  return true;
}

}  // namespace

// A NaN or infinite time counts as 0, so no run will start. The upper clamp keeps the conversion
// to clock ticks in range.
SatBudget::SatBudget(double seconds, int regions)
    : deadline(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e7) : 0.0))),
      regions_left(std::max(regions, 0)) {}

int SatBudget::take(int limit) {
  const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
  if (regions_left <= 0 || !(left > 0)) {
    cut_short = true;
    return 0;
  }
  --regions_left;
  ++runs;
  // Rounds up because `timeout` gets whole seconds: with limit 10, 0.3 s left gives 1 and 7.2 s
  // gives 8. The last run may therefore end slightly past the deadline.
  return std::max(1, std::min(limit, static_cast<int>(std::ceil(left))));
}

std::string FindOnSearchPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;  // an empty entry would mean the current folder
    const std::string candidate = dir + "/" + name;
    struct stat info;
    // Directories usually carry execute permission too, so the regular-file test is needed. The
    // first match in PATH order wins.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

bool SatSolverAvailable() {
  if (FindOnSearchPath("minisat").empty()) {
    remesh_log::warning() << "minisat not found, \"-sat\" will not be used!";
    return false;
  }
  if (FindOnSearchPath("timeout").empty()) {
    remesh_log::warning() << "timeout not found, \"-sat\" will not be used!";
    return false;
  }
  return true;
}

int RunSatSolver(const std::string& file_name, int n, int timeout, const std::vector<std::vector<int>>& clauses,
                 std::vector<int>& value) {
  if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find('/') != std::string::npos)
    throw std::invalid_argument("RunSatSolver: file name must be a plain name");
  // The cap on n keeps 3n, the highest variable number, within int.
  if (n < 0 || static_cast<int>(value.size()) != n || timeout < 1 || n > (1 << 28))
    throw std::invalid_argument("RunSatSolver: bad variable count or time limit");
  const std::string minisat = FindOnSearchPath("minisat"), timeout_program = FindOnSearchPath("timeout");
  if (minisat.empty() || timeout_program.empty()) return 1;

  // Its destructor removes both files and the folder on every return below, and also if an
  // exception is thrown.
  PrivateFolder folder;
  if (!folder.ok()) return 1;
  const std::string cnf = folder.file(file_name);
  const std::string result = folder.file(file_name + ".result.txt");
  if (!write_cnf(cnf, n, clauses)) return 1;
  // A solver that ignores the stop signal is killed after a short grace.
  const int status =
      run_program({timeout_program, "-k", KILL_GRACE, std::to_string(timeout), minisat, cnf, result});
  const bool timed_out = status == TIMEOUT_EXIT_STATUS || status == KILLED_EXIT_STATUS;

  std::ifstream in(result);
  std::string word;
  // The result file decides, not the exit status: a file starting with SAT is read even after a
  // timeout. The status only tells 2 from 1 when there is no such answer.
  if (!in || !(in >> word) || word != "SAT") return timed_out ? 2 : 1;
  // Decoding into a separate list keeps `value` intact when the model turns out bad halfway.
  std::vector<int> next;
  if (!read_model(in, n, value, next)) return 1;
  value = std::move(next);
  return 0;
}

int SolveLocalSat(int n, std::vector<int>& value, const std::vector<bool>& flexible,
                  const std::vector<Eigen::Vector3i>& equation_variables,
                  const std::vector<Eigen::Vector3i>& equation_coefficients,
                  const std::vector<Eigen::Vector4i>& inequality_variables,
                  const std::vector<Eigen::Vector2i>& inequality_coefficients, int timeout) {
  if (n < 0 || static_cast<int>(value.size()) != n || static_cast<int>(flexible.size()) != n)
    bad_problem("value and flexible lists must hold n entries");
  if (equation_variables.size() != equation_coefficients.size() ||
      inequality_variables.size() != inequality_coefficients.size())
    bad_problem("variable and coefficient lists differ in size");
  // A value outside the range would make sat_literal return a number belonging to a neighbouring
  // variable: 2 for variable i gives 3i + 4, the first number of variable i + 1.
  for (int v : value)
    if (v < -1 || v > 1) bad_problem("a value lies outside -1..1");
  auto check_index = [&](int i) {
    if (i < 0 || i >= n) bad_problem("variable index " + std::to_string(i) + " out of range");
  };
  for (const Eigen::Vector3i& vars : equation_variables)
    for (int k = 0; k < 3; ++k) check_index(vars[k]);
  for (const Eigen::Vector4i& vars : inequality_variables)
    for (int k = 0; k < 4; ++k) check_index(vars[k]);
  if (timeout < 1) bad_problem("time limit below one second");

  std::vector<std::vector<int>> clauses;
  for (int i = 0; i < n; ++i) {
    const int c = value[i];
    // The first three clauses forbid two values at once and the fourth demands at least one, so
    // exactly one holds. For i = 0 and current 0 they are (-1 2), (-3 2), (-1 -3) and (1 -2 3).
    clauses.push_back({-sat_literal(i, -1, c), -sat_literal(i, 0, c)});
    clauses.push_back({-sat_literal(i, 1, c), -sat_literal(i, 0, c)});
    clauses.push_back({-sat_literal(i, -1, c), -sat_literal(i, 1, c)});
    clauses.push_back({sat_literal(i, -1, c), sat_literal(i, 0, c), sat_literal(i, 1, c)});
    // A one-literal clause pins a fixed variable to its current value.
    if (!flexible[i]) clauses.push_back({sat_literal(i, c, c)});
  }
  for (size_t e = 0; e < equation_variables.size(); ++e) {
    // Each of the 27 value triples that breaks the equation gets a clause forbidding it. With
    // coefficients (1, 1, -2), the triple (1, 1, 1) sums to 0 and is left alone, while (1, 0, 0)
    // is ruled out. If a variable appears twice, triples giving it two values add only harmless
    // clauses. The 64-bit sums keep large coefficients from overflowing.
    const Eigen::Vector3i& x = equation_variables[e];
    const Eigen::Vector3i& c = equation_coefficients[e];
    for (int a0 = -1; a0 <= 1; ++a0)
      for (int a1 = -1; a1 <= 1; ++a1)
        for (int a2 = -1; a2 <= 1; ++a2)
          if (static_cast<long long>(c[0]) * a0 + static_cast<long long>(c[1]) * a1 +
                  static_cast<long long>(c[2]) * a2 != 0)
            clauses.push_back({-sat_literal(x[0], a0, value[x[0]]), -sat_literal(x[1], a1, value[x[1]]),
                               -sat_literal(x[2], a2, value[x[2]])});
  }
  for (size_t e = 0; e < inequality_variables.size(); ++e) {
    // The same scheme over 81 combinations, so products need no encoding of their own. With d =
    // (1, 1), the values (0, 1, 1, 1) give -1 and are forbidden, while (1, 1, 1, 1) gives 0 and is
    // allowed.
    const Eigen::Vector4i& x = inequality_variables[e];
    const Eigen::Vector2i& d = inequality_coefficients[e];
    for (int a0 = -1; a0 <= 1; ++a0)
      for (int a1 = -1; a1 <= 1; ++a1)
        for (int a2 = -1; a2 <= 1; ++a2)
          for (int a3 = -1; a3 <= 1; ++a3)
            if (static_cast<long long>(d[0]) * a0 * a1 - static_cast<long long>(d[1]) * a2 * a3 < 0)
              clauses.push_back({-sat_literal(x[0], a0, value[x[0]]), -sat_literal(x[1], a1, value[x[1]]),
                                 -sat_literal(x[2], a2, value[x[2]]), -sat_literal(x[3], a3, value[x[3]])});
  }

  // The solver's answer goes into a copy, since the checks below still need the original values to
  // compare the fixed variables.
  std::vector<int> solved = value;
  const int result = RunSatSolver("test.out", n, timeout, clauses, solved);
  if (result != 0) return result;
  // The answer comes from an outside program: keep it only when it fits.
  for (size_t e = 0; e < equation_variables.size(); ++e) {
    const Eigen::Vector3i& x = equation_variables[e];
    const Eigen::Vector3i& c = equation_coefficients[e];
    if (static_cast<long long>(c[0]) * solved[x[0]] + static_cast<long long>(c[1]) * solved[x[1]] +
            static_cast<long long>(c[2]) * solved[x[2]] != 0)
      return 1;
  }
  for (int i = 0; i < n; ++i)
    if (!flexible[i] && solved[i] != value[i]) return 1;
  value = std::move(solved);
  return 0;
}

}  // namespace qflow
