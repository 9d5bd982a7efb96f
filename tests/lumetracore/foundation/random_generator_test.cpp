// The process-wide generator. One test only: it must see the first draws of
// its process, whichever way the binary is run.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "Unit_RandomGenerator.h"

TEST(RandomGenerator, SeededWithZeroScaledAndLocked) {
  std::mt19937 reference(0u);
  // The first draws of the process: MT19937 seeded with 0, not the default 5489.
  EXPECT_EQ(RandomNext32(), 2357136044u);
  reference.discard(1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(RandomNext32(), reference());
  // Below n: the high 32 bits of next x n.
  for (std::uint32_t n : {1u, 2u, 7u, 1000u, 4294967295u}) {
    const std::uint64_t r = reference();
    EXPECT_EQ(RandomBelow(n), static_cast<std::uint32_t>((r * n) >> 32)) << n;
  }
  EXPECT_EQ(RandomBelow(0), 0u);
  reference.discard(1);
  // The single draw: next / 2^32, in [0, 1).
  for (int i = 0; i < 10; ++i) {
    const double expected = static_cast<double>(reference()) / 4294967296.0;
    const double r = RandomSingle();
    EXPECT_EQ(r, expected);
    EXPECT_TRUE(r >= 0.0 && r < 1.0);
  }

  // Draws from several threads at once are exactly the next outputs of the
  // sequence, none lost or repeated.
  constexpr int kThreads = 4, kDraws = 5000;
  std::vector<std::vector<std::uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(RandomNext32());
    });
  for (auto& t : threads) t.join();
  std::vector<std::uint32_t> all, expected;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(reference());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}
