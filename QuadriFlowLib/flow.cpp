#include "flow.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <lemon/network_simplex.h>
#include <lemon/preflow.h>
#include <lemon/smart_graph.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace qflow {

namespace {

void check_size(int nodes) {
  if (nodes < 2) throw std::invalid_argument("flow helper: a network needs a source and a sink (" + std::to_string(nodes) + " nodes)");
}

void check_arc(int nodes, int x, int y, int capacity, int reverse_capacity) {
  if (x < 0 || y < 0 || x >= nodes || y >= nodes)
    throw std::out_of_range("flow helper: arc " + std::to_string(x) + " -> " + std::to_string(y) + " outside " +
                            std::to_string(nodes) + " nodes");
  if (capacity < 0 || reverse_capacity < 0) throw std::invalid_argument("flow helper: negative capacity");
}

// Adds `delta` to component `variable` of the value list.
void change_variable(std::vector<Eigen::Vector2i>& values, int variable, long long delta) {
  if (variable < 0 || static_cast<size_t>(variable / 2) >= values.size())
    throw std::out_of_range("flow helper: variable " + std::to_string(variable) + " outside the value list");
  int& v = values[variable / 2][variable % 2];
  long long r = v + delta;
  if (r <= INT32_MIN || r > INT32_MAX) throw std::overflow_error("flow helper: value overflow");
  v = static_cast<int>(r);
}

}  // namespace

// ---------------------------------------------------------------------------
// Boykov-Kolmogorov

namespace {
using BkTraits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using BkGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_color_t, boost::default_color_type,
                    boost::property<boost::vertex_distance_t, long,
                                    boost::property<boost::vertex_predecessor_t, BkTraits::edge_descriptor>>>,
    boost::property<boost::edge_capacity_t, int,
                    boost::property<boost::edge_residual_capacity_t, int,
                                    boost::property<boost::edge_reverse_t, BkTraits::edge_descriptor>>>>;
}  // namespace

struct BoykovMaxFlowHelper::Impl {
  struct Mapping {
    BkTraits::edge_descriptor edge;
    int variable;
    int sign;
  };
  BkGraph graph;
  std::vector<BkTraits::vertex_descriptor> vertices;
  std::vector<Mapping> mappings;  // in arc order
};

BoykovMaxFlowHelper::BoykovMaxFlowHelper() : impl_(std::make_unique<Impl>()) {}
BoykovMaxFlowHelper::~BoykovMaxFlowHelper() = default;

void BoykovMaxFlowHelper::set_size(int nodes, int /*arcs*/) {
  check_size(nodes);
  impl_->vertices.resize(nodes);
  for (int i = 0; i < nodes; ++i) {
    boost::add_vertex(impl_->graph);
    impl_->vertices[i] = boost::num_vertices(impl_->graph) - 1;
  }
}

void BoykovMaxFlowHelper::add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int /*cost*/) {
  check_arc(static_cast<int>(impl_->vertices.size()), x, y, capacity, reverse_capacity);
  BkGraph& g = impl_->graph;
  auto forward = boost::add_edge(impl_->vertices[x], impl_->vertices[y], g).first;
  auto backward = boost::add_edge(impl_->vertices[y], impl_->vertices[x], g).first;
  boost::put(boost::edge_capacity, g, forward, capacity);
  boost::put(boost::edge_capacity, g, backward, reverse_capacity);
  boost::put(boost::edge_reverse, g, forward, backward);
  boost::put(boost::edge_reverse, g, backward, forward);
  if (variable != -1) {
    impl_->mappings.push_back({forward, variable, -1});
    impl_->mappings.push_back({backward, variable, +1});
  }
}

int BoykovMaxFlowHelper::solve() {
  check_size(static_cast<int>(impl_->vertices.size()));
  return static_cast<int>(
      boost::boykov_kolmogorov_max_flow(impl_->graph, impl_->vertices.front(), impl_->vertices.back()));
}

void BoykovMaxFlowHelper::write_back(std::vector<Eigen::Vector2i>& values) {
  const BkGraph& g = impl_->graph;
  for (const Impl::Mapping& m : impl_->mappings) {
    int capacity = boost::get(boost::edge_capacity, g, m.edge);
    if (capacity <= 0) continue;
    int flow = capacity - boost::get(boost::edge_residual_capacity, g, m.edge);
    if (flow > 0) change_variable(values, m.variable, static_cast<long long>(flow) * m.sign);
  }
}

// ---------------------------------------------------------------------------
// Augmenting paths

void ECMaxFlowHelper::set_size(int nodes, int /*arcs*/) {
  check_size(nodes);
  arcs_.assign(nodes, {});
  num_nodes_ = nodes;
}

void ECMaxFlowHelper::add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int /*cost*/) {
  check_arc(num_nodes_, x, y, capacity, reverse_capacity);
  int ix = static_cast<int>(arcs_[x].size());
  int iy = static_cast<int>(arcs_[y].size()) + (x == y ? 1 : 0);
  arcs_[x].push_back({y, capacity, 0, variable, -1, y, iy});
  arcs_[y].push_back({x, reverse_capacity, 0, variable, +1, x, ix});
}

int ECMaxFlowHelper::solve() {
  check_size(num_nodes_);
  struct Entry {
    int node;
    int parent;  // index of the parent entry, -1 at the root
    int arc;     // index of the arc in the parent node's list
  };
  const int sink = num_nodes_ - 1;
  int count = 0;
  std::vector<char> visited;
  std::vector<Entry> queue;
  for (;;) {
    visited.assign(num_nodes_, 0);
    queue.clear();
    queue.push_back({0, -1, -1});
    visited[0] = 1;
    int sink_entry = -1;
    for (size_t head = 0; head < queue.size() && sink_entry < 0; ++head) {
      int node = queue[head].node;
      const std::vector<ArcRecord>& list = arcs_[node];
      for (size_t a = 0; a < list.size(); ++a) {
        const ArcRecord& r = list[a];
        if (visited[r.to] || r.flow >= r.capacity) continue;
        visited[r.to] = 1;
        queue.push_back({r.to, static_cast<int>(head), static_cast<int>(a)});
        if (r.to == sink) {
          sink_entry = static_cast<int>(queue.size()) - 1;
          break;
        }
      }
    }
    if (sink_entry < 0) return count;
    for (int e = sink_entry; queue[e].parent >= 0; e = queue[e].parent) {
      ArcRecord& r = arcs_[queue[queue[e].parent].node][queue[e].arc];
      r.flow += 1;
      arcs_[r.paired_node][r.paired_index].flow -= 1;
    }
    ++count;
  }
}

void ECMaxFlowHelper::write_back(std::vector<Eigen::Vector2i>& values) {
  for (const std::vector<ArcRecord>& list : arcs_)
    for (const ArcRecord& r : list)
      if (r.flow > 0 && r.variable != -1) change_variable(values, r.variable, static_cast<long long>(r.flow) * r.sign);
}

// ---------------------------------------------------------------------------
// Network simplex

struct NetworkSimplexFlowHelper::Impl {
  lemon::SmartDigraph graph;
  lemon::SmartDigraph::ArcMap<int> cost{graph};
  lemon::SmartDigraph::ArcMap<int> capacity{graph};
  lemon::SmartDigraph::ArcMap<int> flow{graph};
  lemon::SmartDigraph::ArcMap<int> variable{graph};
  lemon::SmartDigraph::ArcMap<int> sign{graph};
  std::vector<lemon::SmartDigraph::Node> nodes;

  void add_arc(int from, int to, int cap, int c, int var, int arc_sign) {
    lemon::SmartDigraph::Arc a = graph.addArc(nodes[from], nodes[to]);
    capacity[a] = cap;
    cost[a] = c;
    flow[a] = 0;
    variable[a] = var;
    sign[a] = arc_sign;
  }
};

NetworkSimplexFlowHelper::NetworkSimplexFlowHelper() : impl_(std::make_unique<Impl>()) {}
NetworkSimplexFlowHelper::~NetworkSimplexFlowHelper() = default;

void NetworkSimplexFlowHelper::set_size(int nodes, int /*arcs*/) {
  check_size(nodes);
  impl_->nodes.reserve(nodes);
  for (int i = 0; i < nodes; ++i) impl_->nodes.push_back(impl_->graph.addNode());
}

void NetworkSimplexFlowHelper::add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int cost) {
  check_arc(static_cast<int>(impl_->nodes.size()), x, y, capacity, reverse_capacity);
  if (capacity != 0) impl_->add_arc(x, y, capacity, cost, variable, +1);
  if (reverse_capacity != 0) impl_->add_arc(y, x, reverse_capacity, cost, variable, -1);
}

int NetworkSimplexFlowHelper::solve() {
  check_size(static_cast<int>(impl_->nodes.size()));
  using Graph = lemon::SmartDigraph;
  Graph& g = impl_->graph;
  Graph::Node source = impl_->nodes.front(), sink = impl_->nodes.back();

  lemon::Preflow<Graph, Graph::ArcMap<int>> preflow(g, impl_->capacity, source, sink);
  preflow.runMinCut();
  int total = preflow.flowValue();

  using Simplex = lemon::NetworkSimplex<Graph, int, int>;
  Simplex simplex(g, true);
  simplex.costMap(impl_->cost).upperMap(impl_->capacity).stSupply(source, sink, total);
  if (simplex.run() != Simplex::OPTIMAL) return 0;
  simplex.flowMap(impl_->flow);
  return total;
}

void NetworkSimplexFlowHelper::write_back(std::vector<Eigen::Vector2i>& values) {
  for (lemon::SmartDigraph::ArcIt a(impl_->graph); a != lemon::INVALID; ++a) {
    const int var = impl_->variable[a], sign = impl_->sign[a];
    int f = impl_->flow[a];
    if (var != -1 && f != 0) change_variable(values, var, -static_cast<long long>(f) * sign);
  }
}

}  // namespace qflow
