// The downhill-simplex minimizer: convergence, status, budget and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "Unit_AmoebaMinimizer.h"
#include "Unit_Exceptions.h"
#include "orientation_test_support.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

struct Case {
  const char* name;
  TAmoebaCostFunction cost;
  float radius;
  TAmoebaPoint start;
  float step;
  std::uint8_t status;
  TAmoebaPoint expected;  // empty: not checked
  float tolerance;
};

}  // namespace

TEST(AmoebaMinimizer, StatusAndResultByCase) {
  const Case cases[] = {
      {"parabola in one dimension", [](const TAmoebaPoint& p) { return (p[0] - 1.5f) * (p[0] - 1.5f) + 2.0f; }, 0,
       {-3.0f}, 0.1f, 0, {1.5f}, 1e-2f},
      {"valley in two dimensions",
       [](const TAmoebaPoint& p) { return (p[0] - 1) * (p[0] - 1) + 10 * (p[1] + p[0]) * (p[1] + p[0]); }, kTwoPi,
       {2.0f, 2.0f}, 0.1f, 0, {1.0f, -1.0f}, 2e-2f},
      {"kink in three dimensions",
       [](const TAmoebaPoint& p) { return std::fabs(p[0] - 0.5f) + std::fabs(p[1]) + std::fabs(p[2] + 0.25f); },
       kTwoPi, {0.3f, -0.2f, 0.1f}, 0.1f, 0, {0.5f, 0.0f, -0.25f}, 1e-4f},
      // The minimum lies on the domain boundary, which is outside the domain.
      {"minimum at the radius", [](const TAmoebaPoint& p) { return (p[0] - kTwoPi) * (p[0] - kTwoPi); }, kTwoPi,
       {kTwoPi}, 0.1f, 1, {kTwoPi}, 0.0f},
      // Falls for ever (through the single range to minus infinity): without a
      // domain every point is feasible, so only the budget ends it.
      {"unbounded below", [](const TAmoebaPoint& p) { return -p[0]; }, 0, {0.0f}, 0.1f, 2, {}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAmoebaMinimizer amoeba(c.cost, c.radius);
    TAmoebaSimplex simplex;
    TAmoebaMinimizer::MakeSimplex(c.start, c.step, simplex);
    ASSERT_EQ(simplex.size(), c.start.size() + 1);
    TAmoebaPoint best;
    float value = 0;
    std::uint8_t status = 9;
    amoeba.Minimize(simplex, best, value, status);
    EXPECT_EQ(status, c.status);
    if (c.status != 2) {
      EXPECT_EQ(value, c.cost(best));
    }
    for (std::size_t j = 0; j < c.expected.size(); ++j) EXPECT_NEAR(best[j], c.expected[j], c.tolerance) << j;
    if (c.status == 2) {
      // A step takes one or two evaluations (a shrink n), so the count may pass the budget by a step.
      EXPECT_GE(amoeba.EvaluationCount(), amoeba.MaxEvaluations);
      EXPECT_LE(amoeba.EvaluationCount(), amoeba.MaxEvaluations + 2);
    }
  }
}

TEST(AmoebaMinimizer, FlatStartStopsAfterTheCentreTest) {
  TAmoebaMinimizer amoeba([](const TAmoebaPoint&) { return 4.0f; }, 0);
  amoeba.EnableEvaluationCache();
  TAmoebaSimplex simplex;
  TAmoebaMinimizer::MakeSimplex({1, 2}, 0.5f, simplex);
  TAmoebaPoint best;
  float value = 0;
  std::uint8_t status = 9;
  amoeba.Minimize(simplex, best, value, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(value, 4.0f);
  EXPECT_EQ(amoeba.EvaluationCount(), 1);
  // The cache holds the three vertices and the centre VertexSum / n.
  const TEvaluatedPointBuffer* cache = amoeba.EvaluationCache();
  ASSERT_EQ(cache->GetCount(), 4);
  EXPECT_EQ(cache->GetRecord(3)->Point, (std::vector<float>{1.75f, 3.25f}));
  EXPECT_TRUE(cache->GetRecord(3)->Feasible);
  EXPECT_EQ(cache->GetRecord(4), nullptr);
  // A second run keeps appending; enabling again starts over.
  amoeba.Minimize(simplex, best, value, status);
  EXPECT_EQ(cache->GetCount(), 8);
  amoeba.EnableEvaluationCache();
  EXPECT_EQ(amoeba.EvaluationCache()->GetCount(), 0);
}

TEST(AmoebaMinimizer, BadInputRaisesItsText) {
  TAmoebaMinimizer amoeba([](const TAmoebaPoint& p) { return p[0]; }, 0);
  TAmoebaSimplex simplex;
  EXPECT_EQ(MessageOf([&] { TAmoebaMinimizer::MakeSimplex({1, 2}, {0.1f, 0.0f}, simplex); }),
            "ASteps[1] should be nonzero");
  EXPECT_EQ(MessageOf([&] { TAmoebaMinimizer::MakeSimplex({1}, 0.0f, simplex); }), "ASteps[0] should be nonzero");
  EXPECT_EQ(MessageOf([&] { TAmoebaMinimizer::MakeSimplex({1, 2}, TAmoebaPoint{0.1f}, simplex); }),
            "AInitialPosition and ASteps should have the same length");
  TAmoebaPoint best;
  float value;
  std::uint8_t status;
  for (const TAmoebaSimplex& bad : {TAmoebaSimplex{}, TAmoebaSimplex{{}}, TAmoebaSimplex{{1, 2}, {3, 4}},
                                    TAmoebaSimplex{{1}, {2, 3}}}) {
    EXPECT_EQ(MessageOf([&] { amoeba.Minimize(bad, best, value, status); }), "Invalid array dimentions of the simplex");
  }
  // The cost function's own exceptions pass through unchanged.
  TAmoebaMinimizer failing([](const TAmoebaPoint&) -> float { throw std::range_error("cost failed"); }, 0);
  EXPECT_THROW(failing.Minimize({{1}, {2}}, best, value, status), std::range_error);
}

TEST(AmoebaMinimizer, NotANumberEndsWithTheBudget) {
  TAmoebaMinimizer amoeba([](const TAmoebaPoint&) { return std::nanf(""); }, 1.0f);
  amoeba.MaxEvaluations = 500;
  TAmoebaPoint best;
  float value;
  std::uint8_t status = 9;
  amoeba.Minimize({{0}, {0.1f}}, best, value, status);
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(std::isnan(value));
}
