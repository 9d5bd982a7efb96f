// dijsktra: the vertex records and queue of the best-first edge path search
// (geodesic_edge_distance). One record per mesh vertex; the queue is an
// ordered set of vertex indices keyed by the record's estimate (ties by the
// smaller index), so that an entry can be taken out from any place.
#pragma once

#include <set>
#include <vector>

namespace Nomo {
namespace EdgePath {

struct VertexRecord {
  float distance = 1e30f;  // cost from the end region
  float estimate = 1e30f;  // distance plus the remaining estimate: the queue key
  int predecessor = -1;    // the vertex it was reached from; -1 for the end vertices
  bool queued = false;
  bool is_neighbour_of_start_point = false;
};

struct EstimateOrder {
  const std::vector<VertexRecord>* records;
  bool operator()(int a, int b) const {
    const float ea = (*records)[a].estimate, eb = (*records)[b].estimate;
    return ea < eb || (ea == eb && a < b);
  }
};

class VertexQueue {
 public:
  explicit VertexQueue(std::vector<VertexRecord>& records) : _records(records), _set(EstimateOrder{&records}) {}

  bool empty() const { return _set.empty(); }
  // Takes the first vertex out.
  int pop() {
    const int v = *_set.begin();
    _set.erase(_set.begin());
    _records[v].queued = false;
    return v;
  }
  void push(int v) {
    _set.insert(v);
    _records[v].queued = true;
  }
  void remove(int v) {
    _set.erase(v);
    _records[v].queued = false;
  }

 private:
  std::vector<VertexRecord>& _records;
  std::set<int, EstimateOrder> _set;
};

}  // namespace EdgePath
}  // namespace Nomo
