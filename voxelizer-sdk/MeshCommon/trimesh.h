// TriMesh: the triangle mesh that clients create, read and destroy, and
// that every surface, mesher and decimator of the library produces.
//
// Built from arrays (Rebuild): corners are inserted third, second, first
// into the locator, so vertices are numbered in that order of first
// appearance and positions within 1e-6 merge; triangles whose corners merge
// keep their repeated corners. Faces carry one tag each (the input tags, or
// the face index). Area and volume are cached until an edit or compaction.
// The ring queries and in-place ring edits (neighbours, faces of an edge,
// dihedral cosines, corner angles, edge lists, face splits) are declared
// here and live in trimesh_rings.cpp.
// Input requirements of Rebuild: counts >= 0, every corner in
// [0, vertexCount), finite coordinates; violations raise MMeshException.
// Cost: Rebuild and Compact are linear (expected) in the mesh size;
// ComputeFaceNormals runs in parallel (OpenMP, static schedule).
// Thread safety: none; one thread per mesh.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "mmesh.h"

class TriMesh : public MMesh {
 public:
  TriMesh();
  TriMesh(int triangleCount, const int32_t* corners, int vertexCount, const double* coordinates, const int32_t* tags);
  ~TriMesh() override;

  // Checks arrays a client hands in; false on a negative count, a missing
  // array, a corner outside [0, vertexCount) or a non-finite coordinate of
  // a used vertex.
  static bool ValidArrays(int triangleCount, const int32_t* corners, int vertexCount, const double* coordinates);

  bool Rebuild(int triangleCount, const int32_t* corners, int vertexCount, const double* coordinates,
               const int32_t* tags);
  bool CopyFrom(const TriMesh& other);
  void SetFaces(int count, const int32_t* corners, const int32_t* tags);
  int AddTriangle(int a, int b, int c);
  int AddTaggedTriangle(int a, int b, int c, int tag);
  int AddTriangleByPoints(MPoint p0, MPoint p1, MPoint p2, const MPoint* normal, int tag);

  double ComputeMeasures() override;
  void Clear() override;
  const int32_t* GetFace(int i) const override { return &faces[3 * static_cast<std::size_t>(i)]; }
  void BuildTopology(int spareSlots) override;
  void CompactFaces(std::vector<int32_t>& vertexMap) override;
  void ReserveFaces(int n) override { faces.reserve(3 * static_cast<std::size_t>(n)); }
  bool MergeVertices(int a, int b, const MPoint* point, bool strict) override { return CollapseEdge(a, b, point, strict); }
  void ComputeVertexNormals() override;
  void DeleteFace(int i) override;
  void MarkFaceVertices(int i, std::vector<uint8_t>& marks) const override;
  int GetLiveFaceCount() const override { return static_cast<int>(faces.size() / 3) - deletedFaceCount; }

  void ComputeFaceNormals();
  MPoint ComputeVertexNormal(int v) const;
  MPoint Vertex(int v) const { return MPoint(vertices + 3 * static_cast<std::size_t>(v)); }
  void FaceCentroid(int face, MPoint& out) const;
  // x: corners 1-2, y: corners 0-2, z: corners 0-1 (squared lengths).
  void EdgeLengthsSquared(int face, MPoint& out) const;
  double FaceAspect(int face) const;
  bool IsFaceDeleted(int face) const { return faces[3 * static_cast<std::size_t>(face)] == faces[3 * static_cast<std::size_t>(face) + 1]; }

  // Ring primitives and queries.
  bool RemoveRingVertex(int v, int w);
  bool RemoveRingFace(int face, int v);
  void DetachFace(int face);
  void AppendRingVertex(int v, int w);
  void AppendRingFace(int v, int face);
  void MergeRings(int keep, int gone);
  void CompactRing(int v, std::vector<int32_t>& ring);
  void CompactAllRings();
  bool AreNeighbors(int a, int b) const;
  int RingNeighbors(int v, std::vector<int32_t>& out) const;
  int RingFaceList(int v, std::vector<int32_t>& out) const;
  int FacesAroundEdge(int v, int w, std::vector<int32_t>& out) const;
  double EdgeDihedral(int v, int w, std::vector<int32_t>& faces) const;
  bool FindEdgeNeighbor(int a, int b, std::array<int32_t, 4>& quad) const;
  int EdgeNeighborFace(int face, int corner) const;
  int EdgeNeighborFace(int face, int corner, double& angle) const;
  double CornerAngle(int face, int corner) const;
  void CornerAngles(int face, MPoint& out) const;
  // Undirected edges (smaller index first) in scan order; edgeStart has
  // vertexCount + 1 entries and edgeNumbers lists each vertex's incident
  // edge numbers from edgeStart[v] to edgeStart[v + 1].
  void EdgeList(std::vector<std::pair<int32_t, int32_t>>& edges, std::vector<int32_t>& edgeStart,
                std::vector<int32_t>& edgeNumbers);
  void FeatureEdges(std::vector<std::pair<int32_t, int32_t>>& edges, double angleDegrees, int flags);
  void OppositeFaces(int v, std::vector<int32_t>& out) const;
  void SplitFace(int face, int out[3], int keepSlot);

  std::vector<MPoint> faceNormals;
  std::vector<double> faceDoubleAreas;
  std::vector<int32_t> workQueue;
  std::vector<uint8_t> faceVisited;
  std::vector<uint8_t> vertexState;
  std::vector<int32_t> patchStart;
  std::vector<int32_t> patchFaces;
  std::vector<int32_t> patchEdgeStart;
  std::vector<std::pair<int32_t, int32_t>> patchEdges;
  std::vector<int32_t> faceComponent;
  int deletedFaceCount = 0;
  double normalTolerance = 0.8660254037844386;
  double cleanTolerance = 0.001;
  double aspectLimit = 20.0;
};
