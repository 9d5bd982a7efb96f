// The greatest projection of a point set: the tree answers exactly what a
// scan of every point answers, whatever the start value.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Unit_MaxProjectionTree.h"

namespace {

float Scan(const std::vector<TVector3f>& points, const TVector3f& direction, float start) {
  TVector3f d = {0.0f, 0.0f, 0.0f};
  VectorNormalizedRobust3f(direction, d);
  float best = start;
  for (const TVector3f& p : points) best = std::max(best, VectorDot3f(d, p));
  return best;
}

TEST(MaxProjectionTree, EqualsAScanOfEveryPoint) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(-50.0f, 50.0f);
  // A sphere shell (every point extreme somewhere), a filled box, a flat
  // disc, one point and many copies of one point.
  std::vector<std::vector<TVector3f>> sets(5);
  for (int i = 0; i < 3000; ++i) {
    TVector3f s{normal(random), normal(random), normal(random)};
    VectorNormalize3f(s);
    sets[0].push_back(VectorScaled3f(s, 10.0f));
    sets[1].push_back({uniform(random), uniform(random), uniform(random)});
    sets[2].push_back({uniform(random), uniform(random), 3.0f});
    sets[4].push_back({1.0f, -2.0f, 4.0f});
  }
  sets[3].push_back({-7.0f, 0.5f, 2.0f});
  for (const auto& points : sets) {
    const TMaxProjectionTree tree(points);
    for (int q = 0; q < 300; ++q) {
      const TVector3f d{normal(random), normal(random), normal(random)};
      const float exact = Scan(points, d, -3.4e38f);
      // Far below, just below, at and above the answer.
      for (float start : {-3.4e38f, exact - 1e-3f, exact, exact + 1.0f})
        EXPECT_EQ(tree.MaxProjection(d, start), Scan(points, d, start)) << points.size() << " " << q;
    }
    EXPECT_EQ(tree.MaxProjection({0, 0, 0}, -5.0f), Scan(points, {0, 0, 0}, -5.0f));
  }
}

TEST(MaxProjectionTree, EmptySetGivesTheStart) {
  const TMaxProjectionTree tree({});
  EXPECT_EQ(tree.MaxProjection({0, 0, 1}, 2.5f), 2.5f);
  EXPECT_EQ(tree.GetNodeCount(), 0);
}

}  // namespace
