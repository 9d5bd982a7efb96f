// Maximum-flow solvers of the integer constraint solving.
//
// A network has nodes 0 .. n-1; node 0 is the source and node n-1 the sink.
// Every add_edge call adds a pair of opposite arcs x -> y and y -> x with
// their own capacities; the pair may carry a variable index into the
// caller's edge-value list (element v / 2, component v % 2), or -1 for none.
// After solve, write_back lowers a variable by the flow on x -> y and raises
// it by the flow on y -> x.
//
// Three interchangeable implementations:
// - BoykovMaxFlowHelper: Boost Graph's Boykov-Kolmogorov maximum flow;
// - ECMaxFlowHelper: breadth-first augmenting paths, one unit per search, so
//   its cost grows with the flow value (meant for small supplies);
// - NetworkSimplexFlowHelper: LEMON's preflow for the maximum flow value F,
//   then its network simplex for a minimum-cost flow of value F.
//
// Lifecycle: construct, set_size once, add_edge per arc pair, solve once,
// write_back once. Bad use (fewer than two nodes, node ids out of range,
// negative capacities, variables outside the value list) throws
// std::invalid_argument or std::out_of_range. Not thread-safe; one helper
// per network and thread.
#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qflow {

class MaxFlowHelper {
 public:
  virtual ~MaxFlowHelper() = default;
  // Creates `nodes` nodes; `arcs` (the number of add_edge calls to come) is
  // a sizing hint.
  virtual void set_size(int nodes, int arcs) = 0;
  virtual void add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int cost) = 0;
  // Flow from node 0 to node n-1 that write_back will apply.
  virtual int solve() = 0;
  virtual void write_back(std::vector<Eigen::Vector2i>& values) = 0;
};

class BoykovMaxFlowHelper : public MaxFlowHelper {
 public:
  BoykovMaxFlowHelper();
  ~BoykovMaxFlowHelper() override;
  void set_size(int nodes, int arcs) override;
  void add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int cost) override;
  int solve() override;
  void write_back(std::vector<Eigen::Vector2i>& values) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ECMaxFlowHelper : public MaxFlowHelper {
 public:
  ECMaxFlowHelper() = default;
  void set_size(int nodes, int arcs) override;
  void add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int cost) override;
  int solve() override;
  void write_back(std::vector<Eigen::Vector2i>& values) override;

 private:
  struct ArcRecord {
    int to;
    int capacity;
    int flow;
    int variable;
    int sign;
    int paired_node;   // node whose list holds the opposite record
    int paired_index;  // its index in that list
  };
  int num_nodes_ = 0;
  std::vector<std::vector<ArcRecord>> arcs_;
};

class NetworkSimplexFlowHelper : public MaxFlowHelper {
 public:
  NetworkSimplexFlowHelper();
  ~NetworkSimplexFlowHelper() override;
  void set_size(int nodes, int arcs) override;
  void add_edge(int x, int y, int capacity, int reverse_capacity, int variable, int cost) override;
  // Returns the flow actually applied: F when the simplex ends optimal, 0
  // otherwise (the flow map then stays empty).
  int solve() override;
  void write_back(std::vector<Eigen::Vector2i>& values) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qflow
