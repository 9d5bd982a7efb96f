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
  // Every occurrence of from in v's neighbour list becomes to.
  void ReplaceRingVertex(int v, int from, int to);
  // keep's face list continues in gone's block (its end marker becomes
  // -gone); no free end slot marks the rings stale.
  void LinkFaceList(int keep, int gone);
  // Pulls a chained list back together; false (and topologyStale set)
  // when the blocks it runs through cannot hold it.
  bool CompactRing(int v, std::vector<int32_t>& ring);
  // Marks v deleted (the last slot of its block); a list that runs through
  // that slot is rewritten first.
  void MarkVertexDeleted(int v, int listOwner);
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

  // Clean-up and repair (trimesh_cleanup.cpp). Tests that fail skip a
  // change; nothing here raises on a valid mesh. Collapses refuse while the
  // rings are stale, so that no edit works from out-of-date rings.
  void ImproveQuality(bool full, int mode) override;
  void Smooth(double angleDegrees, double tolerance) override;
  bool CollapseEdge(int a, int b, const MPoint* point, bool strict) override;
  bool TryFlip(int faceA, int faceB, double qualityA, double qualityB);
  bool FlipEdge(int faceA, int faceB, const std::array<int32_t, 4>& quad);
  bool CollapseShortestEdge(int face);
  bool ValidMove(int v, int other, const MPoint& point) const;
  bool ValidMoveStrict(int v, int other, const MPoint& point) const;
  bool TooManyCommonNeighbors(int a, int b) const;
  void RecomputeFaceGeometry(int v);
  bool MoveVertexIfValid(int v, const MPoint& point, double maxDistance);
  bool RepairFacePair(int faceA, int faceB);
  void RepairNonManifold();

  // Whole-mesh analyses and face passes (trimesh_analyses.cpp). Each
  // rebuilds the rings first.
  void OrientFaces();
  int Analyze(int* boundaryEdges, int* nonManifoldEdges, int* foldedEdges, double angleDegrees);
  int AnalyzeQuality(double* stats, int thresholdCount, const double* thresholds);
  int SegmentPatches(double angleDegrees);
  const int32_t* LabelComponents();
  int LabelVertexShells(std::vector<int32_t>& vertexShell);
  void AccumulateShellVolumes(const std::vector<int32_t>& vertexShell,
                              std::vector<double>& shellVolumes) const override;
  int RemoveInnerShells();
  void SetFaceMask(const uint8_t* mask);
  void GrowFaceMask();
  void KeepMaskedFaces();
  // Corners are read through their indices into coordinates, which holds
  // coordinateCount points; a triangle with a corner outside it, or with a
  // point that is not finite, is skipped.
  void AddTriangles(int count, const int32_t* corners, int coordinateCount, const double* coordinates,
                    const int32_t* tags);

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
  // When set, CollapseShortestEdge keeps a vertex whose value is 0 or more
  // (a vertex pinned to a feature) in its place.
  bool keepValuedVertices = false;
};
