// Vertices reached from a seed over the links of a mesh, breadth first,
// while a caller's test keeps them near the seed.
//
// Each search marks its visits with a stamp of its own, so a vertex may be
// the seed of any number of searches and each finds the whole neighbourhood.
// O(visited links) per search after an O(n) start; not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qflow {

class NearbyVertices {
 public:
  explicit NearbyVertices(std::size_t num_vertices) : seen_(num_vertices, 0) {}

  // The seed first, then the vertices in the order reached; `links(v)` gives
  // v's neighbours, `near(w)` whether w may be taken. Stops once `most`
  // vertices are found.
  template <class Links, class Near>
  std::vector<int> around(int seed, const Links& links, const Near& near, std::size_t most) {
    if (++stamp_ == 0) {  // wrapped: no mark of an earlier search may match
      std::fill(seen_.begin(), seen_.end(), 0u);
      stamp_ = 1;
    }
    std::vector<int> front{seed};
    seen_[static_cast<std::size_t>(seed)] = stamp_;
    for (std::size_t i = 0; i < front.size() && front.size() < most; ++i)
      for (int w : links(front[i])) {
        if (seen_[static_cast<std::size_t>(w)] == stamp_ || !near(w)) continue;
        seen_[static_cast<std::size_t>(w)] = stamp_;
        front.push_back(w);
      }
    return front;
  }

 private:
  std::vector<unsigned> seen_;
  unsigned stamp_ = 0;
};

}  // namespace qflow
