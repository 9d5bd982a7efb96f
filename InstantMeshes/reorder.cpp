/*
 * Runs a queue-driven walk over the faces and hands out new face and vertex numbers as faces leave
 * the queue. Opposite-edge links from the directed-edge build supply the neighbours. Results go
 * into separate buffers, because the old indices and attributes are read until the walk ends; only
 * then are the caller's matrices replaced.
 */
#include "reorder.h"

#include <deque>
#include <stdexcept>

#include "dedge.h"

namespace InstantMeshes {

void reorder_mesh(MatrixXu& F, std::vector<MatrixXf>& V, std::vector<MatrixXf>& F_attr,
                  const ProgressCallback& progress) {
  if (V.empty()) throw std::runtime_error("reorder_mesh: inconsistent input!");
  for (const MatrixXf& attr : V)
    if (attr.cols() != V[0].cols()) throw std::runtime_error("reorder_mesh: inconsistent input!");
  for (const MatrixXf& attr : F_attr)
    if (attr.cols() != F.cols()) throw std::runtime_error("reorder_mesh: inconsistent input!");

  VectorXu V2E, E2E;
  VectorXb boundary, nonManifold;
  build_directed_edges(F, V[0], V2E, E2E, boundary, nonManifold, ProgressCallback(), true);

  const uint32_t r = static_cast<uint32_t>(F.rows());
  const uint32_t faces = static_cast<uint32_t>(F.cols());
  MatrixXu newF(F.rows(), F.cols());
  std::vector<MatrixXf> newV, newFA;
  for (const MatrixXf& attr : V) newV.emplace_back(attr.rows(), attr.cols());
  for (const MatrixXf& attr : F_attr) newFA.emplace_back(attr.rows(), attr.cols());

  std::vector<uint8_t> visited(faces, 0);
  std::vector<uint32_t> vertexMap(static_cast<size_t>(V[0].cols()), INVALID);
  std::deque<uint32_t> queue;
  uint32_t unvisited = faces, seed = 0, faceCounter = 0, vertexCounter = 0;

  while (unvisited > 0) {
    // An empty queue means a connected part is finished. The seed only moves forward, so finding
    // all seeds costs one pass over the faces in total.
    if (queue.empty()) {
      while (visited[seed]) ++seed;
      visited[seed] = 1;
      --unvisited;
      queue.push_back(seed);
    }
    while (!queue.empty()) {
      const uint32_t g = queue.front();
      queue.pop_front();
      const uint32_t newFace = faceCounter++;
      for (size_t a = 0; a < F_attr.size(); ++a) newFA[a].col(newFace) = F_attr[a].col(g);
      for (uint32_t k = 0; k < r; ++k) {
        const uint32_t v = F(k, g);
        if (vertexMap[v] == INVALID) {
          vertexMap[v] = vertexCounter++;
          for (size_t a = 0; a < V.size(); ++a) newV[a].col(vertexMap[v]) = V[a].col(v);
        }
        newF(k, newFace) = vertexMap[v];
        // Edge k of face g has the number r * g + k, so dividing an opposite edge by r gives its
        // face: with r = 3, edge 14 belongs to face 4.
        const uint32_t o = E2E[r * g + k];
        if (o != INVALID && !visited[o / r]) {
          // Marking on entry to the queue, not on removal, keeps a face reached over two edges
          // from being queued twice.
          visited[o / r] = 1;
          --unvisited;
          queue.push_back(o / r);
        }
      }
      if (progress && unvisited % 10000 == 0)
        progress("Reordering mesh indices", 1.0f - static_cast<float>(unvisited) / static_cast<float>(faces));
    }
  }

  F = std::move(newF);
  // Vertices that no face used got no number, so the buffer's tail is unfilled and is cut off
  // here.
  for (size_t a = 0; a < V.size(); ++a) V[a] = newV[a].leftCols(vertexCounter);
  for (size_t a = 0; a < F_attr.size(); ++a) F_attr[a] = newFA[a].leftCols(faceCounter);
}

}  // namespace InstantMeshes
