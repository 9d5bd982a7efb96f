#include "Decimation/task_team.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Nomo::TaskTeam;

// Every index runs exactly once, for team sizes from the caller alone to
// more threads than cores, over many short loops in a row (a lost wake-up
// hangs here) and right after construction.
TEST(TaskTeam, RunsEveryIndexOnceInManyShortLoops) {
  for (int threads : {1, 2, 4, 16}) {
    TaskTeam team(threads);
    EXPECT_EQ(team.num_threads(), threads);
    std::vector<int> hits(257);
    for (int loop = 0; loop < 2000; ++loop) {
      const int count = loop % 257;
      std::fill(hits.begin(), hits.end(), 0);
      team.run(count, [&](int i) { ++hits[i]; });
      for (int i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1) << threads << " threads, loop " << loop;
      for (int i = count; i < 257; ++i) ASSERT_EQ(hits[i], 0);
    }
  }
}

TEST(TaskTeam, SpreadsWorkAndWaitsForTheSlowest) {
  TaskTeam team(4);
  std::atomic<int> done{0};
  team.run(8, [&](int i) {
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done.fetch_add(1);
  });
  EXPECT_EQ(done.load(), 8);
}

TEST(TaskTeam, RethrowsTheFirstErrorAndStaysUsable) {
  TaskTeam team(4);
  EXPECT_THROW(team.run(100,
                        [](int i) {
                          if (i % 10 == 3) throw std::runtime_error("task failed");
                        }),
               std::runtime_error);
  std::atomic<int> sum{0};
  team.run(100, [&](int i) { sum.fetch_add(i); });
  EXPECT_EQ(sum.load(), 4950);
}

}  // namespace
