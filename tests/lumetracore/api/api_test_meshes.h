// Shared by the tests of the C interface: box meshes as loose triangles (the
// owning handle comes from api_test_support.h).
#pragma once

#include <array>
#include <vector>

#include "api_test_support.h"
#include "lumetracore.h"

namespace apitest {

// The twelve outward triangles of the box from Lo to Hi.
inline std::vector<float> Box(std::array<float, 3> lo, std::array<float, 3> hi) {
  auto corner = [&](int i) {
    return std::array<float, 3>{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
  };
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<float> floats;
  for (const auto& q : quads) {
    for (int t : {1, 2}) {
      for (int k : {q[0], q[t], q[t + 1]}) {
        const auto p = corner(k);
        floats.insert(floats.end(), p.begin(), p.end());
      }
    }
  }
  return floats;
}

}  // namespace apitest
