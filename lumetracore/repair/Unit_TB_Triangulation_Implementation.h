// TTB_Triangulator_Implementation: fills a TTB_Triangulation one scene plane
// at a time. All scene triangles on a plane are re-triangulated together in
// an exact planar graph: their edges and the crossing segments that other
// triangles cut into them become lines, crossings of lines are found
// exactly (each becomes a triangulation node given by three planes), the
// region is triangulated (Seidel, shuffle off) and every 2D triangle inside
// at least one scene triangle becomes a face carrying the largest covering
// triangle and the signed sum of the covering groups (winding step). Faces
// run positively about the plane's normal form. A plane with one triangle
// and no crossing is copied as it stands.
//
// Requirements: the universe (required, not owned) must be the one the
// triangulation's predicates compute in, and must outlive the triangulator.
// Errors: ETBException 15 (planes without one common point), 16 (a vertex or
// frame corner met twice in a plane's graph), 21 (a graph line between
// three triangles), and those of the scene; nothing is rolled back.
//
// Density grid: AddPlaneToDensityGrid walks each crossing segment of a plane
// through a 1024-cell grid over the scene box and lists the source mesh
// faces of both crossing triangles in the 100000 hashed buckets (made on
// first use); the crowded-face operations then work on buckets of more than
// 200 entries.
// Thread safety: one triangulator, its triangulation and its universe on one
// thread; triangulators on separate triangulations may run side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_IntegerSetCollection.h"
#include "Unit_NUGraphContainer.h"
#include "Unit_NULineSegmentIntersection.h"
#include "Unit_NUSeidelTria.h"
#include "Unit_TB_IntersectionMap.h"
#include "Unit_TB_PlanarTriangulationLookup.h"
#include "Unit_TB_Triangulation.h"

class TTB_Triangulator_Implementation;

// The segment intersection of one plane's graph: a crossing point is tagged
// with the triangulation node of (plane, tag plane of line i, tag plane of
// line j); a line's set of scene triangles passes on to all its pieces.
class TTB_NULineSegmentIntersection : public TNULineSegmentIntersection {
 public:
  // All required (assertion).
  TTB_NULineSegmentIntersection(TNumberUniverse64* Universe, TTB_Triangulator_Implementation* Triangulator,
                                const TTB_Plane* PlaneRecord, TIntegerSetCollection* LineSets);
  // The next plane and its line sets (both required), keeping the heaps.
  void SetPlane(const TTB_Plane* PlaneRecord, TIntegerSetCollection* LineSets);

 protected:
  std::int32_t IntersectionPointTag(std::int32_t LineA, std::int32_t LineB) override;
  void LineWillBeSplit(std::int32_t Line) override;
  void LinePieceAdded(std::int32_t Line) override;

 private:
  static constexpr std::int32_t kScratchSet = -1;

  TTB_Triangulator_Implementation* _triangulator;
  const TTB_Plane* _planeRecord;
  TIntegerSetCollection* _lineSets;
};

class TTB_Triangulator_Implementation : public TTB_Triangulator {
 public:
  static constexpr std::int32_t kDensityCells = 1024;
  static constexpr std::int32_t kDensityBuckets = 100000;
  static constexpr std::int32_t kCrowdedBucket = 200;  // more entries than this
  static constexpr float kSmallFaceArea = 0.02f;

  // SharedMap, when given, is the intersection map of the triangulation's
  // intersections and scene, read in place of one of the triangulator's own
  // (triangulators on several threads can read one map); it must outlive
  // the triangulator.
  TTB_Triangulator_Implementation(TTB_Triangulation* Triangulation, TNumberUniverse64* Universe,
                                  const TTB_IntersectionMap* SharedMap = nullptr);
  ~TTB_Triangulator_Implementation() override;

  // 0 <= Plane < scene plane count (assertion).
  void TriangulatePlane(std::int32_t Plane) override;
  // Frees the crossing and triangulation kernels kept from plane to plane
  // (their element heaps keep every block they ever took); the next plane
  // makes new ones. The table of node points (8 bytes a node) is kept.
  void ReleaseKernels();
  void AddPlaneToDensityGrid(std::int32_t Plane) override;
  // Mesh required; faces are looked up by the source face indices listed.
  void DeleteCrowdedSmallFaces(TQGM_Mesh_Advanced* Mesh) override;
  // Bits (required) is resized to the face count and holds the faces the
  // deletion would remove.
  void FlagCrowdedSmallFaces(TQGM_VirtualMesh* Mesh, TPackedBitArray* Bits) override;

  // The node of the crossing of two lines of the plane being triangulated,
  // tagged with the planes that cut them out of PlaneRecord.
  PTB_TriangulationNode AddCrossingNode(const TTB_Plane* PlaneRecord, std::int32_t PlaneA, std::int32_t PlaneB);

  // Density grid pieces: the cell of a coordinate (1024 counts as 1023, -1
  // as 0), the bucket of a cell, a bucket's entries (null when never used).
  static std::int32_t DensityCellCoordinate(double Value, double Minimum, double CellSize);
  static std::int32_t DensityCellHash(std::int32_t X, std::int32_t Y, std::int32_t Z);
  const std::vector<std::int32_t>* GetDensityBucket(std::int32_t Bucket) const;

 private:
  struct TCell {
    std::int32_t X, Y, Z;
  };

  void CollectPlaneEntries(std::int32_t Plane, std::vector<const TTB_IntersectionEntry*>& Entries) const;
  void CopySingleTriangle(const TTB_SceneTriangle* Triangle);
  void ClearPlaneState();
  void AddGraphPoint(TNUCoordType X, TNUCoordType Y, std::int32_t Tag, std::int32_t& Index, bool& IsNew);
  // The point of Node in the current plane's graph, or -1 before the node
  // has been given one there.
  std::int32_t PointOfNode(std::int32_t Node) const;
  void SetPointOfNode(std::int32_t Node, std::int32_t Point);
  void AddBoundingFrame(std::int64_t MinU, std::int64_t MinV, std::int64_t MaxU, std::int64_t MaxV);
  void SplitAndTriangulate(const TTB_Plane* PlaneRecord);
  void BuildCoverage();
  TTB_TriangulationFaceData SumCoverage(const TTB_LookupTriangle* Triangle) const;
  TTB_TriangulationFaceData SignedGroup(const TTB_SceneTriangle* Triangle) const;
  void EmitFaces(std::int32_t Plane, bool Negative, const TTB_TriangulationFaceData& Data);
  void AddSegmentToDensityGrid(const TCell& From, const TCell& To, std::int32_t FaceA, std::int32_t FaceB);
  template <class TVisit>
  void ForEachCrowdedFace(TQGM_VirtualMesh* Mesh, TVisit Visit);

  TNumberUniverse64* _universe;
  std::unique_ptr<TTB_IntersectionMap> _ownMap;  // null when a shared map is read
  const TTB_IntersectionMap* _intersectionMap;
  std::unique_ptr<TNUGraphContainer> _graph;
  std::unique_ptr<TIntegerSetCollection> _lineSets;
  std::unique_ptr<TTB_PlanarTriangulationLookup> _lookup;
  std::vector<std::unique_ptr<std::vector<std::int32_t>>> _density;
  // Per node index: its graph point, valid when its stamp is the current
  // plane's (the same node always projects to the same point of a plane).
  std::vector<std::int32_t> _nodePoints;
  std::vector<std::uint32_t> _nodePointStamps;
  std::uint32_t _planeStamp = 0;
  // Made on first use and kept, so their record heaps serve every plane.
  std::unique_ptr<TTB_NULineSegmentIntersection> _crossings;
  std::unique_ptr<TNUSeidelTria> _tria;
};
