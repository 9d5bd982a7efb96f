// Engine 0 through the stand-in host on a small plate of thin bars (genus
// 4), whose count lands far above the target: the log and the summary state
// the count and why (the outside engine gives no reason; before, the
// statement fell back to the generic one).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orbhost_retopology_run.h"
#include "remesh_open_fixtures.h"
#include "test_support.h"

namespace {

TEST(RetopologyOutsideEngineCount, StatesWhyTheCountIsFarFromTheTarget) {
  const testsupport::SampleMesh input = testsupport::barred_block(5, 2);
  const std::string in_path = testing::TempDir() + "/outside_count_in.obj";
  const std::string out_path = testing::TempDir() + "/outside_count_out.obj";
  testsupport::write_obj(in_path, input);
  const int target = 100;
  const std::string log = orbhost_retopologize(in_path, 0, target, out_path);
  ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
  const long long made = static_cast<long long>(testsupport::read_obj(out_path).faces.size());
  ASSERT_GT(std::abs(static_cast<double>(made - target)), 0.25 * target) << "the fixture no longer shows a far count";
  const std::string stated = "element 1: " + std::to_string(target) + " asked, " + std::to_string(made) +
                             " made: the outside engine made its quads " + (made > target ? "smaller" : "larger") +
                             " than asked";
  EXPECT_NE(log.find("retopology: " + stated), std::string::npos) << log;
  const size_t prompt = log.find("prompt: Retopology finished in");
  ASSERT_NE(prompt, std::string::npos) << log;
  EXPECT_NE(log.find(stated, prompt), std::string::npos) << "not in the summary:\n" << log;
}

}  // namespace
