// One time budget for a whole modifier evaluation: the retries of all its
// elements spend it together. Copies of a holed plate whose runs each lose
// the topology at the target and retry with shorter edges. The budget is
// the time of a whole orbhost run on one copy, so each copy's retries fit
// in it on their own (every copy got a budget of its own before, and all
// succeeded); the four copies' together do not, and the element retrying
// when it runs out fails naming the budget, the time spent and its last
// fault. Taking the budget from a run on this machine keeps the margins
// (more than twice on either side) under any load.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "remesh_generated_meshes.h"
#include "test_support.h"

namespace {

// `copies` copies of the holed plate side by side, 2 apart, on a grid of
// 2^-16 so that every copy, centred as an element, has the same floats.
testsupport::SampleMesh plates_in_a_row(int copies) {
  const testsupport::SampleMesh plate = testsupport::holed_plate(60);
  testsupport::SampleMesh row;
  for (int c = 0; c < copies; ++c) {
    const int first = static_cast<int>(row.vertices.size());
    for (auto p : plate.vertices) {
      for (double& x : p) x = std::round(x * 65536) / 65536;
      p[0] += 2.0 * c;
      row.vertices.push_back(p);
    }
    for (auto f : plate.faces) {
      for (int& v : f) v += first;
      row.faces.push_back(f);
    }
  }
  return row;
}

std::string plates_run(const std::string& in_path, const std::string& out_path, const std::string& budget) {
  const std::string env = budget.empty() ? "" : "REMESH_RETRY_BUDGET_SECONDS=" + budget + " ";
  return testsupport::run_command(env + std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " +
                                  in_path +
                                  " --apply Retopology --set engineType=1 --set numFacesTarget=400"
                                  " --set distributeTargetFaces=0"
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --write " +
                                  out_path + " 2>&1")
      .output;
}

TEST(RetopologySharedRetryBudget, RetriesOfAllElementsSpendOneBudget) {
  const std::string one_path = testing::TempDir() + "/shared_budget_one.obj";
  const std::string in_path = testing::TempDir() + "/shared_budget_in.obj";
  const std::string out_path = testing::TempDir() + "/shared_budget_out.obj";
  testsupport::write_obj(one_path, plates_in_a_row(1));
  testsupport::write_obj(in_path, plates_in_a_row(4));

  const auto start = std::chrono::steady_clock::now();
  const std::string one = plates_run(one_path, out_path, "");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_NE(one.find("nElementsSucceeded=1"), std::string::npos) << one;
  char budget[32];
  std::snprintf(budget, sizeof budget, "%.1f", std::max(0.1, std::round(seconds * 10) / 10));

  const std::string log = plates_run(in_path, out_path, budget);
  ASSERT_NE(log.find("nElementsTot=4"), std::string::npos) << log;
  EXPECT_EQ(log.find("nElementsSucceeded=4"), std::string::npos) << log;
  const size_t prompt = log.find("prompt: ");
  ASSERT_NE(prompt, std::string::npos) << log;
  EXPECT_NE(log.find("Error: Instant Meshes extract: the retries ran out of their time budget (", prompt),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" s of " + std::string(budget) + " s after a first run of ", prompt), std::string::npos)
      << "budget " << budget << "\n"
      << log;
  EXPECT_NE(log.find("; the last fault: ", prompt), std::string::npos) << log;
}

}  // namespace
