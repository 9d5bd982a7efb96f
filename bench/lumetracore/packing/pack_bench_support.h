// Shared by the packing benchmarks: the triangles of an axis-aligned box.
#pragma once

#include <vector>

namespace packbench {

// Twelve triangles (108 floats) of the box [0, X] x [0, Y] x [0, Z].
inline std::vector<float> BoxTriangles(float X, float Y, float Z) {
  const int Quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<float> T;
  for (const auto& q : Quads)
    for (int t : {1, 2})
      for (int k : {q[0], q[t], q[t + 1]}) {
        T.push_back(k & 1 ? X : 0);
        T.push_back(k & 2 ? Y : 0);
        T.push_back(k & 4 ? Z : 0);
      }
  return T;
}

}  // namespace packbench
