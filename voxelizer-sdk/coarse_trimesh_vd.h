// Edge-collapse decimation steered by a target edge length per vertex.
//
// CoarseTriMeshVD is the decimator of coarse_trimesh.h with one target
// length per mesh vertex (targetLengths) in place of the global one: the
// client sets, reads or lowers the lengths, or ComputeSizing derives them
// from the surface (short where it bends, the global length on boundaries,
// neighbours limited to a ratio, the gradation, of at least 1.5). A collapse
// is steered towards the smaller target of the edge's two ends.
// Arrays handed to SetVertexValues, GetVertexValues and ClampValues hold one
// double per mesh vertex (null: nothing happens). Lengths not yet sized to
// the mesh are filled with the global length first.
// Cost: ComputeSizing is O(n log n) in the edges, with the per-edge
// proposals evaluated in parallel and applied in edge order, so the result
// does not depend on the thread count.
// Thread safety: one thread per decimator and mesh.
#pragma once

#include "coarse_trimesh.h"

class CoarseTriMeshVD : public CoarseTriMeshGarLandEdge {
 public:
  explicit CoarseTriMeshVD(TriMesh* target) : CoarseTriMeshGarLandEdge(target, HandleKind::VertexDataDecimator) {}

  void SetVertexValues(const double* values) override;
  void GetVertexValues(double* out) override;
  void ComputeSizing(double gradation) override;
  void ClampValues(const double* values) override;
  void Setup(int targetCount, double edgeLength, double bound, double angle) override;
  void Run() override;
  void ReleaseSpare() override;

  std::vector<double> targetLengths;

 protected:
  void ApplyCollapse(int edge) override;
  void CompactVertices(const std::vector<int32_t>& vertexMap) override;
  double ReferenceLength(int edge) const override;

 private:
  // Fills the lengths with the global length when they do not match the mesh.
  void EnsureSized();
};
