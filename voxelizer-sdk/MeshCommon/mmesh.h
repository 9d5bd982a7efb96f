// MMesh: the abstract polygon mesh of the voxelizer library.
//
// Faces are one flat int32 array of corner indices (3 per triangle, 4 per
// quad); vertices are the point array of a shared PointLocator, so that
// coincident positions merge on insertion. Per-vertex rings (neighbour
// vertices and faces, padded blocks that edits patch in place) are built by
// BuildTopology. Deletion marks in place (a triangle whose first corner
// equals its second; a vertex whose ring block ends in RING_DELETED) and
// Compact removes the marks in one pass.
// Arrays handed to clients stay valid until the next edit of the mesh.
// Thread safety: none; one thread per mesh.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "api_object.h"
#include "emmpoint.h"
#include "point_locator.h"

// Markers of the ring arrays.
constexpr int32_t RING_FREE = 0x7FFFFFFF;
constexpr int32_t RING_DELETED = 0x7FFFFFFE;

class MMesh : public ApiObject {
 public:
  explicit MMesh(HandleKind kind);
  MMesh(const MMesh&) = delete;
  MMesh& operator=(const MMesh&) = delete;
  ~MMesh() override;

  // Drops deleted faces and vertices, renumbers, empties the rings,
  // re-files the locator and forgets the cached area and volume.
  virtual void Compact(bool forceVertexPass);
  // The same, handing back the old-to-new vertex map (empty when nothing
  // was renumbered; -1 for a removed vertex).
  void Compact(bool forceVertexPass, std::vector<int32_t>& vertexMap);
  // Recomputes area and volume; returns the area.
  virtual double ComputeMeasures() = 0;
  virtual void Clear();
  virtual void Smooth(double /*angleDegrees*/, double /*tolerance*/) {}
  virtual void ImproveQuality(bool /*full*/, int /*mode*/) {}
  virtual int GetFaceCount() const { return faceCount; }
  virtual const int32_t* GetFace(int i) const = 0;
  virtual void BuildTopology(int spareSlots) = 0;
  virtual void CompactFaces(std::vector<int32_t>& vertexMap) = 0;
  virtual void ReserveFaces(int n) = 0;
  virtual bool MergeVertices(int /*a*/, int /*b*/, const MPoint* /*point*/, bool /*strict*/) { return false; }
  virtual bool CollapseEdge(int /*a*/, int /*b*/, const MPoint* /*point*/, bool /*strict*/) { return false; }
  virtual void ComputeVertexNormals() = 0;
  virtual void DeleteFace(int i) = 0;
  virtual void MarkFaceVertices(int i, std::vector<uint8_t>& marks) const = 0;
  virtual void AccumulateShellVolumes(const std::vector<int32_t>& /*vertexShell*/,
                                      std::vector<double>& /*shellVolumes*/) const {}
  virtual int GetLiveFaceCount() const = 0;

  // Releases the current locator and creates one sized for the box
  // (boxMin/boxMax layout) and the expected number of points.
  PointLocator* CreateLocator(const MPoint& lo, const MPoint& hi, int expectedPoints);
  // Box of the count points, then PadFlatBox. Non-finite coordinates are skipped.
  void ComputeBounds(int count, const double* coordinates);
  void PadFlatBox();
  void RefreshCounts();
  double BoxDiagonal() const;
  bool IsVertexDeleted(int v) const;
  bool HasRings() const { return !ringVertices.empty(); }
  // Sizes the ring blocks for the current faces (every entry of `faces`
  // counts as one occurrence of its vertex): a vertex gets the larger of
  // occurrences + p + 1 and (p > 0 ? p + paddedMinimum : 3) free slots.
  // Refreshes the vertex count and pointer from the locator; returns each
  // block's first slot.
  std::vector<int32_t> PrepareRings(int p, int paddedMinimum);

  std::vector<int32_t> faces;
  int vertexCount = 0;
  int faceCount = 0;
  double* vertices = nullptr;
  PointLocator* locator = nullptr;
  std::vector<int32_t> faceTags;
  std::vector<double> vertexValues;
  std::vector<int32_t> ringStart;
  std::vector<int32_t> ringVertices;
  std::vector<int32_t> ringFaces;
  MPoint boxMin{1e30, 1e30, 1e30};
  MPoint boxMax{-1e30, -1e30, -1e30};
  double area = -1.0;
  double volume = -1.0;
  int deletedVertexCount = 0;
  uint8_t topologyStale = 1;
  int ringPadding = 0;
  std::vector<MPoint> vertexNormals;
  std::vector<uint8_t> faceMask;
};
