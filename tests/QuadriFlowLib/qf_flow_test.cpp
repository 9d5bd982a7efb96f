// The three flow helpers on small networks: same flow values, the same
// write-back conventions, minimal changes from the network simplex.
#include "flow.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using qflow::MaxFlowHelper;

struct Arc {
  int x, y, capacity, reverse_capacity, variable, cost;
};

struct Network {
  std::string name;
  int nodes;
  std::vector<Arc> arcs;
  int variables;  // values hold (variables + 1) / 2 pairs
  int flow;
  // Expected values after write_back; empty when the helpers may split the
  // flow differently (then `changed_sum` is checked).
  std::vector<int> values;
  int changed_sum;                // sum of all components after write_back
  std::vector<int> simplex_values;  // the minimal change, empty = as `values`
};

using Factory = std::function<std::unique_ptr<MaxFlowHelper>()>;

const std::vector<std::pair<std::string, Factory>>& helpers() {
  static const std::vector<std::pair<std::string, Factory>> list = {
      {"boykov", [] { return std::make_unique<qflow::BoykovMaxFlowHelper>(); }},
      {"augmenting", [] { return std::make_unique<qflow::ECMaxFlowHelper>(); }},
      {"simplex", [] { return std::make_unique<qflow::NetworkSimplexFlowHelper>(); }},
  };
  return list;
}

std::vector<int> flatten(const std::vector<Eigen::Vector2i>& values) {
  std::vector<int> out;
  for (const auto& v : values) out.insert(out.end(), {v.x(), v.y()});
  return out;
}

int run(MaxFlowHelper& helper, const Network& net, std::vector<Eigen::Vector2i>& values) {
  helper.set_size(net.nodes, static_cast<int>(net.arcs.size()));
  for (const Arc& a : net.arcs) helper.add_edge(a.x, a.y, a.capacity, a.reverse_capacity, a.variable, a.cost);
  int flow = helper.solve();
  helper.write_back(values);
  return flow;
}

// Node 0 is the source, the last node the sink.
const std::vector<Network>& networks() {
  static const std::vector<Network> list = {
      // S -3-> A, A -2-> B (var 0), A -2-> C (var 1), B, C -2-> T.
      {"split",
       5,
       {{0, 1, 3, 0, -1, 1}, {1, 2, 2, 0, 0, 1}, {1, 3, 2, 0, 1, 1}, {2, 4, 2, 0, -1, 1}, {3, 4, 2, 0, -1, 1}},
       2, 3, {}, -3, {}},
      // The source has no arc: nothing flows, nothing changes.
      {"no source arc", 4, {{1, 2, 5, 5, 0, 1}, {2, 3, 5, 0, -1, 1}}, 2, 0, {0, 0}, 0, {}},
      // Only source and sink.
      {"two isolated nodes", 2, {}, 2, 0, {0, 0}, 0, {}},
      // The variable pair is closed towards A (capacity 0 that way) and lets
      // 2 units run back from A to T: the value rises by 2.
      {"capacity 0 one way", 3, {{0, 1, 2, 0, -1, 1}, {2, 1, 0, 2, 0, 1}}, 2, 2, {2, 0}, 2, {}},
      // A unit can reach T through var 1 then var 2, or through var 0 alone.
      {"one arc or two",
       4,
       {{0, 1, 1, 0, -1, 1}, {1, 2, 1, 0, 1, 1}, {2, 3, 1, 0, 2, 1}, {1, 3, 1, 0, 0, 1}},
       3, 1, {}, INT_MIN, {-1, 0, 0, 0}},
      // Supply arcs on both sides of a variable pair that carries 4 of 5.
      {"bottleneck", 4, {{0, 1, 5, 0, -1, 1}, {1, 2, 4, 1, 3, 1}, {2, 3, 5, 0, -1, 1}}, 4, 4, {0, 0, 0, -4}, -4, {}},
  };
  return list;
}

TEST(QuadriFlowFlow, HelpersAgreeOnSmallNetworks) {
  for (const Network& net : networks()) {
    for (const auto& [name, make] : helpers()) {
      SCOPED_TRACE(net.name + " / " + name);
      std::vector<Eigen::Vector2i> values((net.variables + 1) / 2, Eigen::Vector2i::Zero());
      auto helper = make();
      EXPECT_EQ(run(*helper, net, values), net.flow);
      std::vector<int> got = flatten(values);
      const bool simplex = name == "simplex";
      if (simplex && !net.simplex_values.empty()) {
        EXPECT_EQ(got, net.simplex_values);
      } else if (!net.values.empty()) {
        EXPECT_EQ(got, net.values);
      }
      if (net.changed_sum != INT_MIN) {
        int sum = 0;
        for (int v : got) sum += v;
        EXPECT_EQ(sum, net.changed_sum);
      }
    }
  }
}

TEST(QuadriFlowFlow, SupplyArcsNeverChangeValues) {
  // Every arc is a supply arc; values outside the network stay as they are.
  Network net{"supply only", 3, {{0, 1, 3, 0, -1, 1}, {1, 2, 2, 0, -1, 1}}, 0, 2, {}, 0, {}};
  for (const auto& [name, make] : helpers()) {
    SCOPED_TRACE(name);
    std::vector<Eigen::Vector2i> values = {{7, -3}};
    auto helper = make();
    EXPECT_EQ(run(*helper, net, values), 2);
    EXPECT_EQ(values[0], Eigen::Vector2i(7, -3));
  }
}

TEST(QuadriFlowFlow, SimplexThatEndsUnboundedAppliesNothing) {
  // A pair of unbounded arcs with negative costs makes a negative cycle: the
  // simplex cannot end optimal, so the helper must report no flow applied
  // rather than the maximum flow value.
  Network net{"unbounded",
              4,
              {{0, 1, 1, 0, -1, 1}, {1, 3, 1, 0, 0, 1}, {1, 2, INT_MAX, INT_MAX, 1, -1}},
              2, 0, {}, 0, {}};
  qflow::NetworkSimplexFlowHelper helper;
  std::vector<Eigen::Vector2i> values(1, Eigen::Vector2i::Zero());
  EXPECT_EQ(run(helper, net, values), 0);
  EXPECT_EQ(values[0], Eigen::Vector2i::Zero());
}

TEST(QuadriFlowFlow, BadUseIsAnError) {
  for (const auto& [name, make] : helpers()) {
    SCOPED_TRACE(name);
    EXPECT_THROW(make()->set_size(1, 0), std::invalid_argument);
    EXPECT_THROW(make()->solve(), std::invalid_argument);
    auto h = make();
    h->set_size(3, 1);
    EXPECT_THROW(h->add_edge(0, 3, 1, 0, -1, 1), std::out_of_range);
    EXPECT_THROW(h->add_edge(-1, 2, 1, 0, -1, 1), std::out_of_range);
    EXPECT_THROW(h->add_edge(0, 1, -1, 0, -1, 1), std::invalid_argument);
    h->add_edge(0, 1, 1, 0, -1, 1);
    h->add_edge(1, 2, 1, 0, 9, 1);  // variable 9 is element 4
    EXPECT_EQ(h->solve(), 1);
    std::vector<Eigen::Vector2i> values(2, Eigen::Vector2i::Zero());
    EXPECT_THROW(h->write_back(values), std::out_of_range);
  }
}

}  // namespace
