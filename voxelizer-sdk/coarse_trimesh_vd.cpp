// Per-vertex target lengths of the decimator: set, read, clamped or derived
// from curvature and boundaries with a gradation limit.
#include "coarse_trimesh_vd.h"

#include <algorithm>
#include <cmath>

// Keeps one target length per mesh vertex; the smaller value of an edge's two ends serves as its
// reference length. Lengths come from the client or from ComputeSizing, which derives a proposal
// per edge from its dihedral angle and then limits growth outwards from the short lengths with a
// heap. They live in targetLengths, indexed by vertex, so its size has to follow
// mesh->vertexCount: EnsureSized refills it on a mismatch, discarding earlier values, and
// compaction renumbers it with the vertices.
void CoarseTriMeshVD::EnsureSized() {
  const std::size_t n = mesh != nullptr ? static_cast<std::size_t>(mesh->vertexCount) : 0;
  if (targetLengths.size() != n) targetLengths.assign(n, edgeLength);
}

void CoarseTriMeshVD::Setup(int count, double length, double b, double featureAngle) {
  // Rejected parameters leave the previous setup and the stored lengths untouched.
  if (!ValidSetup(length, b, featureAngle)) return;
  CoarseTriMeshEC::Setup(count, length, b, featureAngle);
  targetLengths.assign(mesh != nullptr ? static_cast<std::size_t>(mesh->vertexCount) : 0, edgeLength);
}

void CoarseTriMeshVD::SetVertexValues(const double* values) {
  if (values == nullptr || mesh == nullptr) return;
  targetLengths.assign(values, values + mesh->vertexCount);
}

void CoarseTriMeshVD::GetVertexValues(double* out) {
  if (out == nullptr || mesh == nullptr) return;
  EnsureSized();
  std::copy(targetLengths.begin(), targetLengths.end(), out);
}

void CoarseTriMeshVD::ClampValues(const double* values) {
  if (values == nullptr || mesh == nullptr) return;
  EnsureSized();
  // Values at or below bound are ignored, and a length is never raised. With bound 0.1 and a
  // stored 2.0, 1.5 is taken while 0.05 and 3.0 change nothing.
  for (std::size_t i = 0; i < targetLengths.size(); ++i)
    if (values[i] > bound && values[i] < targetLengths[i]) targetLengths[i] = values[i];
}

void CoarseTriMeshVD::ComputeSizing(double x) {
  if (mesh == nullptr || mesh->locator == nullptr) return;
  EnsureSized();
  const double g = x >= 1.5 ? x : 1.5;
  BuildEdges();
  mesh->ComputeFaceNormals();
  EnsureSized();
  const double length = edgeLength;
  const int ne = static_cast<int>(edges.size());
  std::vector<double> edgeSize(static_cast<std::size_t>(ne), length);
  // Per-edge proposal: a length (>= 0), -1 for a boundary edge, -2 for none.
  std::vector<double> proposal(static_cast<std::size_t>(ne), -2.0);
  // Cosine of the turn whose half angle has sine bound / length: bound 0.1 and length 1 give 0.98,
  // about 11.5 degrees.
  const double p = 1.0 - 2.0 * bound * bound / (length * length);
  const double q = std::cos(angle * 3.1415926 / 180.0);
  const double r = 8.0 * bound;
  const TriMesh& m = *mesh;
#pragma omp parallel
  {
    std::vector<int32_t> around;
#pragma omp for schedule(static)
    for (int k = 0; k < ne; ++k) {
      const int a = edges[k].lowVertex, b = edges[k].highVertex;
      const double f = m.EdgeDihedral(a, b, around);
      if (around.size() == 1) {
        proposal[k] = -1.0;
      } else if (around.size() == 2 && f < 0.999999) {
        const MPoint pb = m.Vertex(b);
        const double len = m.Vertex(a).DistanceToPoint(&pb);
        edgeSize[k] = len;
        const double h1 = m.faceDoubleAreas[around[0]] / len, h2 = m.faceDoubleAreas[around[1]] / len;
        const double t = std::sqrt(h1 * h1 + h2 * h2 + 2.0 * h1 * h2 * f);
        // Four times the circumradius of the triangle with sides h1, h2 and t, the cross-section
        // over the edge. For h1 = h2 = 1 and f = 0, t is 1.414 and u is 2.83.
        double u = 4.0 * h1 * h2 * t / std::sqrt((h2 - h1 + t) * (h2 + h1 + t) * (h1 - h2 + t) * (h1 + h2 - t));
        if (q < f && f < p) u = std::min(u, 6.0 * bound / std::sqrt((1.0 - f) / 2.0));
        const double v = std::max(r, u);  // a NaN radius leaves r
        proposal[k] = std::isfinite(v) ? v : r;
      }
    }
  }
  // Applied in edge order: a boundary edge sets its ends to the global
  // length, any other proposal lowers them.
  for (int k = 0; k < ne; ++k) {
    const int a = edges[k].lowVertex, b = edges[k].highVertex;
    if (proposal[k] == -1.0) {
      targetLengths[a] = targetLengths[b] = length;
    } else if (proposal[k] >= 0.0) {
      targetLengths[a] = std::min(targetLengths[a], proposal[k]);
      targetLengths[b] = std::min(targetLengths[b], proposal[k]);
    }
  }
  auto key = [&](int k) { return std::min(targetLengths[edges[k].lowVertex], targetLengths[edges[k].highVertex]); };
  for (int k = 0; k < ne; ++k) heap.Push(k, key(k));
  // Re-keys the edges at v that are still queued. Popped edges need no second visit, because a
  // lowered length is not below the key just popped.
  auto spread = [&](int v) {
    ForEachEdge(v, [&](int32_t k) {
      if (heap.Contains(k)) heap.ChangeKey(k, key(k));
    });
  };
  while (!heap.Empty()) {
    const AscendingHeapIterm top = heap.Pop();
    const int k = top.index;
    const double d = top.key;
    // With g = 1.5 and d = 1, an edge size of 0.4 allows 1.2, while 1.2 is capped by the ratio at
    // 1.5. Since e is at least d, the end holding d stays and at most the other is lowered.
    const double e = std::min((g - 1.0) * edgeSize[k] + d, d * g);
    const int a = edges[k].lowVertex, b = edges[k].highVertex;
    if (targetLengths[a] > e) {
      targetLengths[a] = e;
      spread(a);
    } else if (e < targetLengths[b]) {
      targetLengths[b] = e;
      spread(b);
    }
  }
}

void CoarseTriMeshVD::Run() {
  EnsureSized();
  CoarseTriMeshGarLandEdge::Run();
}

void CoarseTriMeshVD::ReleaseSpare() {
  CoarseTriMeshGarLandEdge::ReleaseSpare();
  targetLengths.shrink_to_fit();
}

void CoarseTriMeshVD::ApplyCollapse(int k) {
  double& a = targetLengths[edges[k].lowVertex];
  double& b = targetLengths[edges[k].highVertex];
  // Both ends get the minimum, so the survivor carries it whichever vertex is kept.
  a = b = std::min(a, b);
  CoarseTriMeshGarLandEdge::ApplyCollapse(k);
}

void CoarseTriMeshVD::CompactVertices(const std::vector<int32_t>& vertexMap) {
  CoarseTriMeshGarLandEdge::CompactVertices(vertexMap);
  if (vertexMap.empty()) return;
  int kept = 0;
  // Moves entries forward in place, which relies on new indices not exceeding old ones. The map
  // {0, -1, 1} turns lengths {a, b, c} into {a, c}.
  for (std::size_t i = 0; i < vertexMap.size() && i < targetLengths.size(); ++i) {
    if (vertexMap[i] < 0) continue;
    targetLengths[vertexMap[i]] = targetLengths[i];
    kept = std::max(kept, vertexMap[i] + 1);
  }
  targetLengths.resize(static_cast<std::size_t>(kept));
}

double CoarseTriMeshVD::ReferenceLength(int k) const {
  return std::min(targetLengths[edges[k].lowVertex], targetLengths[edges[k].highVertex]);
}
