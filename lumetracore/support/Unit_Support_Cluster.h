// Overhang clusters of a part: TClusterAnalyzer classifies every face of the
// part's mesh by how steeply it faces down, grows connected groups of
// downward faces (TCluster) from the critical ones, keeps the groups whose
// area lies in the requested range and outlines each by its border loops
// (TClusterContour) with concave/convex flags and direction vectors. A
// cluster also offsets its outline inward per side (OffsetContours) and
// measures the solid from its faces straight down to the part or the
// platform (CalculateSupportVolume).
//
// Face tags are the analyzer's working memory (bit values):
//   0 no overhang (may join as a filler), 1 critical (a seed), 2 non-critical,
//   4 visited, 8 cluster member (tag Index x 16 + 8), 16 never supported,
//   32 tiny, 64 poor shape.
// Calculate also zeroes every edge tag. Angles are radians.
//
// Open points decided here: an inward direction whose smoothed form is too
// short to normalise keeps its unsmoothed unit direction; an outline side
// whose nearest contour edge cannot be found uses the convex distance; the
// inner face of a contour edge is the face carrying this cluster's own tag
// (a neighbouring cluster's face is never taken for it).
//
// Requirements: the mesh outlives the analyzer and its clusters and is not
// edited in between; node tags equal node indices.
// Errors: out-of-range cluster face / contour indices and missing required
// arguments are assertion failures naming Unit_Support_Cluster; a cancel
// raises ECalculationTerminated (finished clusters stay, the analyzer is
// not marked calculated).
// Threads: an analyzer, its clusters and the face tags of its mesh belong to
// one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Unit_FastIntegerList.h"
#include "Unit_FastPointerList.h"
#include "Unit_Object.h"
#include "Unit_PackedBitArray.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QuadTree.h"

class TCluster;
class TQGS_Slice;

// The faces of a spatial tree filed by their plan boxes on a uniform grid,
// for many vertical-line queries: Collect appends the faces the vertical
// line through P meets, exactly those a line query of the tree gives.
class TVerticalFaceIndex {
 public:
  explicit TVerticalFaceIndex(const TTree& Tree);
  void Collect(float X, float Y, std::vector<TQGM_Face*>& Faces) const;

 private:
  double _x0 = 0, _y0 = 0, _cell = 1;
  std::int32_t _nx = 0, _ny = 0;
  std::vector<std::int32_t> _start;  // per cell, into _items (one more entry)
  std::vector<TQGM_Face*> _items;
  std::vector<TQGM_Face*> _wide;  // faces covering too many cells
};
class TQGM_MeshInformation_FaceGroups;

// Face classification codes.
enum : std::int32_t {
  CLUSTER_TAG_CRITICAL = 1,
  CLUSTER_TAG_NONCRITICAL = 2,
  CLUSTER_TAG_VISITED = 4,
  CLUSTER_TAG_MEMBER = 8,
  CLUSTER_TAG_NEVER = 16,
  CLUSTER_TAG_TINY = 32,
  CLUSTER_TAG_POOR = 64,
};

// One closed border loop of a cluster, in loop order.
class TClusterContour : public TObject {
 public:
  TClusterContour(TCluster* Cluster, std::int32_t Index);
  // Same edge references and per-edge arrays, owned by Cluster.
  static std::unique_ptr<TClusterContour> CreateCopy(const TClusterContour& Source, TCluster* Cluster);

  std::int32_t EdgeCount() const { return static_cast<std::int32_t>(_edges.size()); }
  TQGM_Edge* GetEdge(std::int32_t Position) const;
  bool IsConcave(std::int32_t Position) const;
  bool IsConvex(std::int32_t Position) const { return !IsConcave(Position); }
  // Appends, widens the outbox by both nodes, adds the length to the perimeter.
  void AddEdge(TQGM_Edge* Edge);
  void ClassifyEdges();
  void ComputeEdgeDirections();
  TCluster* GetCluster() const { return _cluster; }

  std::vector<std::uint8_t> ConcaveFlags;  // 1 concave, 0 convex or border
  std::vector<TVector3f> InwardDirections;
  std::vector<TVector3f> EdgeDirections;
  bool MostlyConcave = false;
  double Perimeter = 0;
  bool MostlyConvex = false;
  std::int32_t Index;
  TOutbox Outbox;

 private:
  std::vector<TQGM_Edge*> _edges;
  TCluster* _cluster;
};

// A contour edge as the cluster's tree stores it: the segment comes first so
// that a segment found in the tree leads back to its record.
struct TClusterEdgeRecord {
  TLocalizationSegment Segment;
  TVector3f A, B;
  std::int32_t Position;
  TQGM_Edge* Edge;
  TClusterContour* Contour;
};

class TCluster : public TObject {
 public:
  explicit TCluster(TQGM_Mesh_Advanced* Mesh);
  ~TCluster() override;
  // Same faces and contours (copied), area, index, mesh and outbox, and a new
  // tree; edge records are not built for a copy.
  static std::unique_ptr<TCluster> CreateCopy(const TCluster& Source);

  std::int32_t FaceCount() const { return _faces.Count(); }
  TQGM_Face* GetFace(std::int32_t Index) const;
  std::int32_t ContourCount() const { return static_cast<std::int32_t>(_contours.size()); }
  TClusterContour* GetContour(std::int32_t Index) const;
  // Writes Index x 16 + 8 into the tag of every face.
  void RetagFaces();
  // Appends the face and widens the outbox by its corners.
  void AddFace(TQGM_Face* Face);
  void BuildContours();
  void AddContour(std::unique_ptr<TClusterContour> Contour);
  void BuildSearchIndex();
  // The contour edge positions around the one nearest to Point; outputs stay
  // -1 / null when nothing is found.
  void FindContourPosition(const TVector3f& Point, std::int32_t& Before, std::int32_t& After,
                           TClusterContour*& Contour);
  // The record of the contour edge nearest to Point; null when none.
  const TClusterEdgeRecord* FindContourEdgeRecord(const TVector3f& Point) const;
  // Not higher than the midpoint of any edge around it and a downward normal.
  static bool IsLocalLowNode(const TQGM_Node* Node, TQGM_Mesh_Advanced* Mesh);
  // The local low nodes of the cluster's faces, highest first (required).
  void CollectLowPoints(std::vector<TVector3f>* Buffer) const;
  TTree* Tree() const { return _tree.get(); }
  TQGM_Mesh_Advanced* Mesh() const { return _mesh; }

  // Outline offset and support volume.
  // Appends the outline moved inward by ConvexOffset along convex and by
  // ConcaveOffset along concave stretches, simplified within Tolerance and
  // smoothed SmoothIterations times (Target required).
  void OffsetContours(TQGS_Slice* Target, double ConvexOffset, double ConcaveOffset, double Tolerance,
                      std::int32_t SmoothIterations);
  // Moves the nodes of Mesh that lie outside the outline onto it.
  void SnapMeshToOutline(TQGM_VirtualMesh* Mesh);
  // The part surface straight below Point (lowered by 0.005), else the
  // platform below it.
  static void DropPointToPart(TVector3f& Result, const TVector3f& Point, TTree* ModelTree, TFastPointerList* Scratch);
  // The volume from the cluster down to the part or the platform; the solid
  // is appended to Collector when given. ModelTree is required.
  double CalculateSupportVolume(TTree* ModelTree, TQGM_VirtualMesh* Collector, const TCancelQuery& Cancel);
  // The same over an index of the model tree built once for many clusters.
  double CalculateSupportVolume(const TVerticalFaceIndex& Below, TQGM_VirtualMesh* Collector,
                                const TCancelQuery& Cancel);
  static void DropPointToPart(TVector3f& Result, const TVector3f& Point, const TVerticalFaceIndex& Below,
                              std::vector<TQGM_Face*>& Scratch);

  double Area = 0;
  std::int32_t FaceGroup = -1;
  std::int32_t Index = 0;
  TOutbox Outbox;
  TClusterContour* OuterContour = nullptr;

 private:
  void BuildTree(bool WithEdgeRecords);
  void BuildContourMaps();

  std::vector<std::unique_ptr<TClusterContour>> _contours;
  TFastPointerList _faces{1024};
  std::unique_ptr<TQuadTree> _tree;
  bool _mapsBuilt = false;
  std::map<std::int32_t, TClusterContour*> _edgeContour;
  std::map<std::int32_t, std::int32_t> _edgePosition;
  TQGM_Mesh_Advanced* _mesh;
  std::deque<TClusterEdgeRecord> _edgeRecords;
  std::map<std::int32_t, TClusterEdgeRecord*> _edgeRecordMap;
};

class TClusterAnalyzer : public TObject {
 public:
  explicit TClusterAnalyzer(TQGM_Mesh_Advanced* Mesh);
  ~TClusterAnalyzer() override;

  // Not owned; set before SetParameters.
  void SetExcludedFaces(const TPackedBitArray* Faces) { _excludedFaces = Faces; }
  // Stores the values and classifies every face at once.
  void SetParameters(double MinArea, double MaxArea, double CriticalAngle, double NonCriticalAngle);
  void Calculate(TProgressHandler* Progress, const TCancelQuery& Cancel);
  std::int32_t ClusterCount() const { return static_cast<std::int32_t>(_clusters.size()); }
  // Null when out of range.
  TCluster* GetCluster(std::int32_t Index) const;
  void Clear() { _clusters.clear(); }
  bool Calculated() const { return _calculated; }
  // The sum of the clusters' support volumes (ModelTree required).
  double CalculateSupportVolume(TTree* ModelTree, TQGM_VirtualMesh* Collector, TProgressHandler* Progress,
                                const TCancelQuery& Cancel);

  // Flat distances (z ignored).
  static double PointSegmentDistance2D(const TVector3f& P, const TVector3f& A, const TVector3f& B);
  static double SegmentDistance2D(const TVector3f& A, const TVector3f& B, const TVector3f& C, const TVector3f& D);
  static double TriangleDistance2D(const TQGM_Face* A, const TQGM_Face* B);

  bool SkipStackingCheck = false;
  bool FaceGroupAware = false;
  TFastIntegerList AllowedFaceGroups;  // empty: every group
  double MinFaceArea = 0.0005;
  std::int32_t CurrentFaceGroup = -1;

 private:
  void ClassifyFaces();
  void GrowCluster();
  bool ExtendCluster();
  bool RemoveSpurFaces();
  bool AcceptFace(TQGM_Face* Face);
  bool IsConnectedAlongSurface(TQGM_Face* A, TQGM_Face* B) const;
  std::int32_t FaceGroupOf(const TQGM_Face* Face) const;
  void AddToCurrent(TQGM_Face* Face);

  std::vector<std::unique_ptr<TCluster>> _clusters;
  double _criticalAngle = 0;
  double _maxArea = 0;
  double _minArea = 0;
  double _nonCriticalAngle = 0;
  TQGM_Mesh_Advanced* _mesh;
  const TPackedBitArray* _excludedFaces = nullptr;
  TQGM_MeshInformation_FaceGroups* _faceGroups = nullptr;
  bool _calculated = false;
  TCancelQuery _cancel;

  // Scratch of one run.
  std::deque<TQGM_Face*> _queue;
  std::vector<TQGM_Face*> _current;
  // A flat grid over the faces of the cluster under construction: the
  // candidates of the stacking check (every face within the check's reach
  // of a face shares a cell with its grown flat box).
  struct TGridEntry {
    TQGM_Face* Face;
    float ZLow, ZHigh;
    float X0, Y0, X1, Y1;
  };
  void GridAdd(TQGM_Face* Face);
  // The faces filed near Face that lie more than Height above or below it
  // and whose plan boxes come within Gap of its own.
  void GridCollect(const TQGM_Face* Face, float Gap, float Height);
  double _cell = 1;
  std::unordered_map<std::int64_t, std::vector<TGridEntry>> _grid;
  std::vector<std::int32_t> _stamp;
  std::int32_t _stampValue = 0;
  std::vector<TQGM_Face*> _found;
};
