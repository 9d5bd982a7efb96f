/*
 * Solves a source-to-sink flow network in three different ways and turns the arc flows into
 * changes of the caller's integer values. Control runs the same way in each: set_size fixes the
 * nodes, add_edge records a pair of opposite arcs, solve leaves flows or residual capacities
 * behind, and write_back passes them to change_variable. The Boykov-Kolmogorov helper collects
 * pairs and lays them out afresh in solve, the augmenting-path helper updates its per-node records
 * in place, and the LEMON helper fills a graph with arc maps. Because write_back reads what solve
 * left, it has to run after it.
 */
#include "flow.h"

#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/property_map/function_property_map.hpp>
#include <lemon/network_simplex.h>
#include <lemon/preflow.h>
#include <lemon/smart_graph.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace qflow {

namespace {

// Called by set_size and again by solve, so a solve without a preceding set_size throws instead of
// reading a missing source or sink.
void check_size(int nodes) {
  if (nodes < 2) throw std::invalid_argument("flow helper: a network needs a source and a sink (" + std::to_string(nodes) + " nodes)");
}

// Runs before an arc is stored, because solve later indexes per-node arrays with x and y without
// checking them again.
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
  // Two variables share one vector: variable 7 is component 1 of values[3].
  int& v = values[variable / 2][variable % 2];
  long long r = v + delta;
  // The sum is formed in 64 bits, so it cannot wrap before this test. INT32_MIN itself is refused
  // too, which keeps the stored value negatable as an int.
  if (r <= INT32_MIN || r > INT32_MAX) throw std::overflow_error("flow helper: value overflow");
  v = static_cast<int>(r);
}

}  // namespace

// ---------------------------------------------------------------------------
// Boykov-Kolmogorov

// The network is kept as a plain arc list until solve, then laid out as a
// compressed sparse row graph with arc arrays (about 20 bytes per arc
// instead of Boost's adjacency_list with one heap block per arc). Each
// node's out-arcs keep the order in which they were added, so the search
// runs as on the list graph.
namespace {
using BkGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, boost::no_property,
                                                   boost::no_property, uint32_t, uint32_t>;
using BkEdge = boost::graph_traits<BkGraph>::edge_descriptor;

// The arcs of a graph in CSR form as (source, target) pairs in index order,
// read once by the graph's sorted-edges constructor: `ends[v]` is one past
// the last arc of node v, `column` the targets.
class SortedArcs {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = std::pair<uint32_t, uint32_t>;
  using difference_type = std::ptrdiff_t;
  using pointer = const value_type*;
  using reference = const value_type&;

  // Holds pointers to both vectors, so they must outlive the iterator and stay unchanged while it
  // is read. Passing the arc count as `arc` gives the end iterator.
  SortedArcs(const std::vector<uint32_t>& ends, const std::vector<uint32_t>& column, size_t arc)
      : ends_(&ends), column_(&column), arc_(arc) {
    settle();
  }
  reference operator*() const { return value_; }
  pointer operator->() const { return &value_; }
  SortedArcs& operator++() {
    ++arc_;
    settle();
    return *this;
  }
  // Comparing the arc index is enough, since the source and the value follow from it.
  bool operator==(const SortedArcs& other) const { return arc_ == other.arc_; }
  bool operator!=(const SortedArcs& other) const { return arc_ != other.arc_; }

 private:
  // Moves source_ forward to the node that owns arc_, stepping over nodes without arcs. With ends
  // {2, 2, 3}, arcs 0 and 1 belong to node 0 and arc 2 to node 2. The end position returns early,
  // as there is no arc to read.
  void settle() {
    if (arc_ >= column_->size()) return;
    while ((*ends_)[source_] <= arc_) ++source_;
    value_ = {source_, (*column_)[arc_]};
  }
  const std::vector<uint32_t>* ends_;
  const std::vector<uint32_t>* column_;
  size_t arc_;
  uint32_t source_ = 0;
  value_type value_;
};

// The reverse of an arc from its index: it starts where the arc ends.
struct ReverseArc {
  const BkGraph* graph = nullptr;
  const uint32_t* reverse = nullptr;
  // A CSR edge descriptor carries its source node as well as its index, so the index from
  // `reverse` alone would not do.
  BkEdge operator()(const BkEdge& e) const { return BkEdge(boost::target(e, *graph), reverse[e.idx]); }
};
}  // namespace

struct BoykovMaxFlowHelper::Impl {
  struct Pair {
    int from, to, capacity, reverse_capacity, variable;
  };
  int nodes = 0;
  std::vector<Pair> pairs;  // in add order, until solve
  // After solve: per arc (CSR order) its residual capacity, which starts as
  // its capacity; per pair with a variable the variable and, for its
  // forward and backward arcs, the CSR index and capacity.
  struct Variable {
    int variable;
    uint32_t arc[2];
    int capacity[2];
  };
  std::vector<Variable> variables;
  std::vector<int> residual;
};

BoykovMaxFlowHelper::BoykovMaxFlowHelper() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
BoykovMaxFlowHelper::~BoykovMaxFlowHelper() = default;

void BoykovMaxFlowHelper::set_size(int nodes, int arcs) {
  check_size(nodes);
  impl_->nodes = nodes;
  if (arcs > 0) impl_->pairs.reserve(static_cast<size_t>(arcs));
}

// Stores the pair unchanged; this solver has no use for the cost. Pairs with capacity 0 are kept,
// since the opposite arc may still carry flow.
void BoykovMaxFlowHelper::add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int /*cost*/) {
  check_arc(impl_->nodes, x, y, capacity, reverse_capacity);
  impl_->pairs.push_back({x, y, capacity, reverse_capacity, variable});
}

int BoykovMaxFlowHelper::solve() {
  Impl& d = *impl_;
  check_size(d.nodes);
  const size_t pair_count = d.pairs.size();
  // Arc indices and the offsets in `start` are 32-bit, so the doubled pair count has to fit.
  if (2 * pair_count > UINT32_MAX - 1) throw std::length_error("flow helper: too many arcs");
  const size_t arc_count = 2 * pair_count;

  // Stable counting sort of the arcs (forward then backward per pair) by
  // their source node.
  std::vector<uint32_t> start(static_cast<size_t>(d.nodes) + 1, 0);
  // Counts go one slot to the right, so that the prefix sum turns start[v] into the first index of
  // node v. For the pairs 0-1 and 1-2 on three nodes, the counts {0, 1, 2, 1} become {0, 1, 3, 4}.
  for (const Impl::Pair& p : d.pairs) {
    ++start[p.from + 1];
    ++start[p.to + 1];
  }
  for (int v = 0; v < d.nodes; ++v) start[v + 1] += start[v];
  size_t variable_count = 0;
  for (const Impl::Pair& p : d.pairs) variable_count += p.variable != -1;
  d.variables.reserve(variable_count);
  d.residual.resize(arc_count);
  std::vector<uint32_t> reverse(arc_count), column(arc_count);
  for (size_t i = 0; i < pair_count; ++i) {
    const Impl::Pair& p = d.pairs[i];
    // Each placement advances the node's cursor, so a pair with equal ends still gets two
    // different slots. In the example above the arcs land at 0, 1, 2 and 3 and `start` finishes as
    // {1, 3, 4, 4}, the ends that SortedArcs expects.
    const uint32_t f = start[p.from]++;
    column[f] = static_cast<uint32_t>(p.to);
    d.residual[f] = p.capacity;
    const uint32_t b = start[p.to]++;
    column[b] = static_cast<uint32_t>(p.from);
    d.residual[b] = p.reverse_capacity;
    reverse[f] = b;
    reverse[b] = f;
    // The capacities are saved here because the residual array, which holds them now, is
    // overwritten by the solver.
    if (p.variable != -1) d.variables.push_back({p.variable, {f, b}, {p.capacity, p.reverse_capacity}});
  }
  d.pairs = {};

  // start[v] is now the end of node v's arcs.
  BkGraph g(boost::edges_are_sorted, SortedArcs(start, column, 0), SortedArcs(start, column, arc_count),
            static_cast<uint32_t>(d.nodes), static_cast<uint32_t>(arc_count));
  // The graph has its own copy of the arcs by now, so neither array is needed any more; `reverse`
  // must stay, as the reverse map points into it.
  start = {};
  column = {};

  std::vector<BkEdge> predecessor(static_cast<size_t>(d.nodes));
  std::vector<boost::default_color_type> color(static_cast<size_t>(d.nodes));
  std::vector<long> distance(static_cast<size_t>(d.nodes), 0);
  // The graph was built from arcs already in CSR order, so its edge index matches the positions in
  // `residual` and `reverse`.
  const auto edge_index = boost::get(boost::edge_index, g);
  const auto vertex_index = boost::get(boost::vertex_index, g);
  const boost::function_property_map<ReverseArc, BkEdge, BkEdge> reverse_map(ReverseArc{&g, reverse.data()});
  // The residual array serves as both capacity and residual map. This works because the algorithm
  // begins by copying capacity to residual, which here writes each value onto itself.
  return static_cast<int>(boost::boykov_kolmogorov_max_flow(
      g, boost::make_iterator_property_map(d.residual.begin(), edge_index),
      boost::make_iterator_property_map(d.residual.begin(), edge_index), reverse_map,
      boost::make_iterator_property_map(predecessor.begin(), vertex_index),
      boost::make_iterator_property_map(color.begin(), vertex_index),
      boost::make_iterator_property_map(distance.begin(), vertex_index), vertex_index, 0,
      static_cast<uint32_t>(d.nodes - 1)));
}

// Recovers flow as capacity minus residual. With capacities 3 and 1 and a net forward flow of 2,
// the residuals are 1 and 3, giving 2 and -2; the negative one is skipped, so the variable falls
// by 2 once.
void BoykovMaxFlowHelper::write_back(std::vector<Eigen::Vector2i>& values) {
  const Impl& d = *impl_;
  // No residuals means there is nothing to apply, either because solve has not run or because the
  // network has no arcs.
  if (d.residual.empty()) return;
  // Forward flow lowers the variable, backward flow raises it.
  for (const Impl::Variable& v : d.variables)
    for (int k = 0; k < 2; ++k) {
      if (v.capacity[k] <= 0) continue;
      const int flow = v.capacity[k] - d.residual[v.arc[k]];
      if (flow > 0) change_variable(values, v.variable, static_cast<long long>(flow) * (k == 0 ? -1 : 1));
    }
}

// ---------------------------------------------------------------------------
// Augmenting paths

void ECMaxFlowHelper::set_size(int nodes, int /*arcs*/) {
  check_size(nodes);
  // Assigning fresh lists also drops arcs from an earlier network.
  arcs_.assign(nodes, {});
  num_nodes_ = nodes;
}

// Each record stores where its partner sits, so solve can update both without searching. The
// forward record has sign -1 and the backward one +1, the direction in which their flow moves the
// variable.
void ECMaxFlowHelper::add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int /*cost*/) {
  check_arc(num_nodes_, x, y, capacity, reverse_capacity);
  int ix = static_cast<int>(arcs_[x].size());
  // With x equal to y both records go into one list and the forward one is pushed first, so the
  // backward one lands a place later: at list size 4 they get indices 4 and 5.
  int iy = static_cast<int>(arcs_[y].size()) + (x == y ? 1 : 0);
  arcs_[x].push_back({y, capacity, 0, variable, -1, y, iy});
  arcs_[y].push_back({x, reverse_capacity, 0, variable, +1, x, ix});
}

// Repeats a breadth-first search from node 0 and sends one unit along the path found, until the
// sink is out of reach. No augmenting path is left then, so the count is the maximum flow.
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
    // Entries stay in the queue after being read, because the parent indices refer to them when
    // the path is traced back.
    queue.push_back({0, -1, -1});
    visited[0] = 1;
    int sink_entry = -1;
    for (size_t head = 0; head < queue.size() && sink_entry < 0; ++head) {
      int node = queue[head].node;
      const std::vector<ArcRecord>& list = arcs_[node];
      for (size_t a = 0; a < list.size(); ++a) {
        const ArcRecord& r = list[a];
        // Flow can be negative, which is how earlier units are undone: a backward arc with
        // capacity 0 and flow -1 still has room for one unit.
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
    // Walks from the sink to the root, whose parent is -1. The arc index belongs to the parent's
    // list, hence the double lookup.
    for (int e = sink_entry; queue[e].parent >= 0; e = queue[e].parent) {
      ArcRecord& r = arcs_[queue[queue[e].parent].node][queue[e].arc];
      r.flow += 1;
      // Keeps the two flows of a pair exact opposites, the rule that both the room test above and
      // write_back rely on.
      arcs_[r.paired_node][r.paired_index].flow -= 1;
    }
    ++count;
  }
}

// Opposite flows mean that at most one record of a pair is positive, so a pair changes its
// variable at most once.
void ECMaxFlowHelper::write_back(std::vector<Eigen::Vector2i>& values) {
  for (const std::vector<ArcRecord>& list : arcs_)
    for (const ArcRecord& r : list)
      if (r.flow > 0 && r.variable != -1) change_variable(values, r.variable, static_cast<long long>(r.flow) * r.sign);
}

// ---------------------------------------------------------------------------
// Network simplex

struct NetworkSimplexFlowHelper::Impl {
  // Must be declared before the maps: they are built on the graph and have to be destroyed before
  // it.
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
    // Starting at zero makes write_back change nothing when solve stops without an optimal result.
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

// Zero-capacity directions are left out of the graph. Both directions cost the same, and here +1
// marks the forward arc, the reverse of the sign in ECMaxFlowHelper, because write_back negates
// the product.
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
  // The first phase of preflow already yields the maximum flow value; the arc flows are left to
  // the simplex.
  preflow.runMinCut();
  int total = preflow.flowValue();

  using Simplex = lemon::NetworkSimplex<Graph, int, int>;
  Simplex simplex(g, true);
  // Demands that exactly `total` units leave the source and reach the sink, so the simplex is free
  // to choose only the cheapest routing.
  simplex.costMap(impl_->cost).upperMap(impl_->capacity).stSupply(source, sink, total);
  if (simplex.run() != Simplex::OPTIMAL) return 0;
  simplex.flowMap(impl_->flow);
  return total;
}

void NetworkSimplexFlowHelper::write_back(std::vector<Eigen::Vector2i>& values) {
  for (lemon::SmartDigraph::ArcIt a(impl_->graph); a != lemon::INVALID; ++a) {
    const int var = impl_->variable[a], sign = impl_->sign[a];
    int f = impl_->flow[a];
    // A forward flow of 3 gives -3 and a backward flow of 3 gives +3. If both arcs of a pair carry
    // flow, the two changes add up to the net one.
    if (var != -1 && f != 0) change_variable(values, var, -static_cast<long long>(f) * sign);
  }
}

}  // namespace qflow
