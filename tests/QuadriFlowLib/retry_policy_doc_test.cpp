// The retry policy's table in the docs is the code's: the rows of engines
// 0, 1 and 2 in docs/retopology-checks.md name the same tries, in the same
// order, as the code's tables (a random start of the fields as "field
// start N" in the name). And the loop that runs a group of
// tries asks the budget before each one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RemeshShared/retry_policy.h"

namespace {

// The cells of the table rows of `engine` ("| 2 | ... |").
std::vector<std::vector<std::string>> doc_rows(const std::string& path, const std::string& engine) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| " + engine + " |", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream cut(line.substr(1));
    std::string cell;
    while (std::getline(cut, cell, '|')) {
      const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      if (a != std::string::npos) cells.push_back(cell.substr(a, b - a + 1));
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(RetryPolicy, DocsTableIsTheCodesTable) {
  const struct {
    const char* engine;
    std::span<const remesh_tools::RetryTry> tries;
  } engines[] = {{"0", remesh_tools::outside_engine_tries()},
                 {"1", remesh_tools::instant_meshes_tries()},
                 {"2", remesh_tools::quadriflow_tries()}};
  for (const auto& e : engines) {
    SCOPED_TRACE(std::string("engine ") + e.engine);
    const auto rows = doc_rows(RETRY_DOCS_PATH, e.engine);
    ASSERT_EQ(rows.size(), e.tries.size());
    for (size_t i = 0; i < e.tries.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i + 1));
      ASSERT_EQ(rows[i].size(), 5u);
      char value[32];
      std::snprintf(value, sizeof value, "%g", e.tries[i].value);
      EXPECT_EQ(rows[i][1], e.tries[i].group);
      EXPECT_EQ(rows[i][2], e.tries[i].name);
      EXPECT_EQ(rows[i][3], remesh_tools::change_name(e.tries[i].change));
      EXPECT_EQ(rows[i][4], value);
      const size_t start = rows[i][2].find("field start ");
      EXPECT_EQ(start == std::string::npos ? 0ul : std::stoul(rows[i][2].substr(start + 12)), e.tries[i].start);
    }
  }
}

// With no time left, a group whose result is not sound fails naming the
// budget and the fault; one whose result is sound ends quietly; neither
// makes a try. Skipped tries do not ask.
TEST(RetryPolicy, BudgetIsAskedBeforeEachTry) {
  setenv("REMESH_RETRY_BUDGET_SECONDS", "0", 1);
  remesh_tools::RetryBudget budget;
  setenv("REMESH_RETRY_BUDGET_SECONDS", "3600", 1);
  budget.first_run_done();
  const auto group = remesh_tools::tries_of(remesh_tools::quadriflow_tries(), remesh_tools::kQfLeftOut);
  ASSERT_EQ(group.size(), 3u);
  int runs = 0;
  const auto run = [&](const remesh_tools::RetryTry&) {
    ++runs;
    return remesh_tools::TryResult::kNext;
  };
  const auto go = [](const remesh_tools::RetryTry&) { return remesh_tools::TryStart::kRun; };
  const auto skip = [](const remesh_tools::RetryTry&) { return remesh_tools::TryStart::kSkip; };
  try {
    remesh_tools::run_tries(group, budget, remesh_tools::WhenSpent::kFail, "QuadriFlow extract",
                            [] { return std::string("a part left out"); }, go, run);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("QuadriFlow extract: the retries ran out of their time budget ("),
              std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("; the last fault: a part left out"), std::string::npos) << e.what();
  }
  EXPECT_EQ(remesh_tools::run_tries(group, budget, remesh_tools::WhenSpent::kKeep, "x", [] { return std::string(); },
                                    go, run),
            remesh_tools::TriesOutcome::kOutOfTime);
  EXPECT_EQ(remesh_tools::run_tries(group, budget, remesh_tools::WhenSpent::kFail, "x", [] { return std::string(); },
                                    skip, run),
            remesh_tools::TriesOutcome::kExhausted);
  EXPECT_EQ(runs, 0);
}

// A try whose run asks to run again (engine 1's run with the creases free
// after a try lost the topology with them held) runs once more after the
// budget is asked again: out of time, the group ends there; `ready` is
// asked once per try.
TEST(RetryPolicy, TryRunAgainAsksTheBudgetAgain) {
  const auto group = remesh_tools::tries_of(remesh_tools::instant_meshes_tries(), remesh_tools::kImLengthsBetween);
  ASSERT_EQ(group.size(), 2u);
  const auto fault = [] { return std::string("the topology"); };
  const struct {
    const char* budget;
    remesh_tools::TriesOutcome outcome;
    int runs;
  } cases[] = {{"3600", remesh_tools::TriesOutcome::kExhausted, 4}, {"0", remesh_tools::TriesOutcome::kOutOfTime, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("budget ") + c.budget);
    setenv("REMESH_RETRY_BUDGET_SECONDS", c.budget, 1);
    remesh_tools::RetryBudget budget;
    setenv("REMESH_RETRY_BUDGET_SECONDS", "3600", 1);
    int readies = 0, runs = 0;
    std::vector<const remesh_tools::RetryTry*> ran;
    const auto ready = [&](const remesh_tools::RetryTry&) {
      ++readies;
      return remesh_tools::TryStart::kRun;
    };
    // Each try runs twice: its first run is the first of the job.
    const auto run = [&](const remesh_tools::RetryTry& t) {
      budget.first_run_done();
      ran.push_back(&t);
      return ++runs % 2 == 1 ? remesh_tools::TryResult::kAgain : remesh_tools::TryResult::kNext;
    };
    EXPECT_EQ(remesh_tools::run_tries(group, budget, remesh_tools::WhenSpent::kKeep, "x", fault, ready, run),
              c.outcome);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(readies, c.runs == 1 ? 1 : 2);
    for (size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], &group[i / 2]);
  }
}

}  // namespace
