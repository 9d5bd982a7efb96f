#pragma once

#include <array>
#include <map>
#include <vector>

namespace InstantMeshes {

// Calls visit(item) for every item bucketed in the 3 x 3 x 3 block of cells
// around cell `c` of a sparse grid keyed by integer cell coordinates.
template <class Int, class Item, class Visit>
void visit_near_cells(const std::map<std::array<Int, 3>, std::vector<Item>>& cells, const std::array<Int, 3>& c,
                      Visit&& visit) {
  for (Int dx = -1; dx <= 1; ++dx)
    for (Int dy = -1; dy <= 1; ++dy)
      for (Int dz = -1; dz <= 1; ++dz) {
        auto it = cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
        if (it == cells.end()) continue;
        for (const Item& item : it->second) visit(item);
      }
}

}  // namespace InstantMeshes
