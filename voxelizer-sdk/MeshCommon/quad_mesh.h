// QuadMesh: the quad counterpart of TriMesh, an MMesh whose faces have four
// corners (q0, q1, q2, q3 in counter-clockwise order seen from outside).
//
// A quad mesh made by the quad mesher shares its vertex store (locator) with
// the mesher's working triangle mesh; compaction therefore drops deleted
// quads only and never renumbers the shared vertices. Area and volume are
// taken from the triangles (q0, q1, q2) and (q0, q2, q3). A deleted quad has
// four equal corners.
// Thread safety: none; one thread per mesh.
#pragma once

#include <cstdint>
#include <vector>

#include "mmesh.h"

class QuadMesh : public MMesh {
 public:
  QuadMesh() : MMesh(HandleKind::QuadMesh) {}
  ~QuadMesh() override { Clear(); }

  double ComputeMeasures() override;
  const int32_t* GetFace(int i) const override { return &faces[4 * static_cast<std::size_t>(i)]; }
  // Rings: for every quad, (next corner, face) in each corner's block.
  void BuildTopology(int spareSlots) override;
  // Drops quads with repeated corners, keeping the order and the tags.
  void CompactFaces(std::vector<int32_t>& vertexMap) override;
  void ReserveFaces(int n) override { faces.reserve(4 * static_cast<std::size_t>(n)); }
  void ComputeVertexNormals() override {}
  void DeleteFace(int i) override;
  void MarkFaceVertices(int i, std::vector<uint8_t>& marks) const override;
  void AccumulateShellVolumes(const std::vector<int32_t>& vertexShell,
                              std::vector<double>& shellVolumes) const override;
  int GetLiveFaceCount() const override { return static_cast<int>(faces.size() / 4); }

  bool IsQuadDeleted(int i) const;
  // Appends a quad; returns its index.
  int AddQuad(int q0, int q1, int q2, int q3, int tag);
  // Shares the vertex store of another mesh (one more reference on it).
  void ShareVertices(PointLocator* store);
};
