// The separate pieces of a triangle mesh, as the QuadriFlow facade splits
// an input: a shared vertex joins two triangles, pieces are numbered by
// their first triangle.
#pragma once

#include <cstddef>
#include <numeric>
#include <vector>

namespace QuadriFlow {

struct PieceLabels {
  int count = 0;
  std::vector<int> of_triangle;
  std::vector<int> of_vertex;  // -1: in no triangle
};

// `corners` holds three vertex indices (below `num_vertices`) per triangle.
inline PieceLabels label_pieces(std::size_t num_vertices, const int* corners, std::size_t num_triangles) {
  std::vector<int> root(num_vertices);
  std::iota(root.begin(), root.end(), 0);
  auto find = [&](int v) {
    while (root[static_cast<std::size_t>(v)] != v) {
      int& up = root[static_cast<std::size_t>(v)];
      up = root[static_cast<std::size_t>(up)];
      v = up;
    }
    return v;
  };
  for (std::size_t t = 0; t < num_triangles; ++t)
    for (int k = 1; k < 3; ++k) root[static_cast<std::size_t>(find(corners[3 * t + k]))] = find(corners[3 * t]);
  PieceLabels labels;
  labels.of_triangle.resize(num_triangles);
  labels.of_vertex.assign(num_vertices, -1);
  std::vector<int> piece_of_root(num_vertices, -1);
  for (std::size_t t = 0; t < num_triangles; ++t) {
    int& piece = piece_of_root[static_cast<std::size_t>(find(corners[3 * t]))];
    if (piece == -1) piece = labels.count++;
    labels.of_triangle[t] = piece;
    for (int k = 0; k < 3; ++k) labels.of_vertex[static_cast<std::size_t>(corners[3 * t + k])] = piece;
  }
  return labels;
}

}  // namespace QuadriFlow
