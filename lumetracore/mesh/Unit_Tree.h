// TTree: the spatial index over a fixed axis-aligned box, a tree of boxes
// that split lazily down to a maximum depth (the root has depth 0).
//
// Items: points and data points always travel to the deepest level; a
// segment or face stays at the deepest node whose children would have to
// share it (its ends or corners fall into different children), or at the
// maximum depth. There is no item capacity. Subclasses fix how a node splits
// (TOctTree: 8 children, TQuadTree: 4 children keeping the whole z range); a
// coordinate on a centre plane goes to the upper child.
//
// Input: points, segment ends and face corners must lie in the closed root
// box and must not be NaN (ELocalizationException otherwise, nothing stored);
// data points are not checked. Referenced points, segments and faces must
// outlive the tree or its next Clear; an item moved after insertion stays in
// the node chosen for its old position.
// Nearest searches visit children by increasing box distance, equal
// distances from the higher child number down; an item replaces the best only
// when strictly nearer. Queries on an empty tree answer null / false with
// Hit = Origin / StartValue / nothing appended.
// Errors: a box with fewer than two axes wider than 1e-4, a negative maximum
// depth, a null mesh or result list and a null face in RayCastFaceList fail
// assertions naming Unit_Tree.
// Cost: insertion O(depth); memory grows with 8^depth at most, only where
// items are.
// Threads: no locks. Queries only read, so several threads may query one
// filled tree; a tree must not be queried while it is being filled.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_GenericRecordBuffer.h"
#include "Unit_Local.h"

// The order in which a node's children are visited (the first child-count
// entries are used).
using TTreeIndexMap = std::array<std::int32_t, 8>;
struct TTreeNodeRating {
  std::int32_t Index;
  float Rating;
};
// As long as the child count; the used part ends at the first Index -1.
using TTreeNodeRatingMap = std::vector<TTreeNodeRating>;

class TTreeNode : public TObject {
 public:
  // ChildCount: 1 to 8.
  TTreeNode(std::int32_t ChildCount, std::int32_t Depth, std::int32_t MaxDepth, const TVector3f& MinCorner,
            const TVector3f& MaxCorner);

  // Creates the children (once; a split node stays split).
  virtual void Split() = 0;
  // A new node of this node's kind.
  virtual std::unique_ptr<TTreeNode> Create(std::int32_t Depth, std::int32_t MaxDepth, const TVector3f& MinCorner,
                                            const TVector3f& MaxCorner) const = 0;
  // The child that holds P.
  virtual std::int32_t ChildIndex(const TVector3f& P) const = 0;

  const TVector3f& Centre() const { return _centre; }
  const TVector3f& MinCorner() const { return _min; }
  const TVector3f& MaxCorner() const { return _max; }
  TOutbox Box() const { return TOutboxFunctons::FromCorners(_min, _max); }
  std::int32_t Depth() const { return _depth; }
  std::int32_t MaxDepth() const { return _maxDepth; }
  std::int32_t ChildCount() const { return _childCount; }
  bool IsSplit() const { return _split; }
  // 0 <= Index < ChildCount on a split node (assertion).
  TTreeNode* Child(std::int32_t Index) const;
  // Box distance: |c - P| with c the clamp of P into the box.
  float BoxDistance(const TVector3f& P) const;
  TVector3f Clamp(const TVector3f& P) const;
  // The item stores; null until the first item of the kind.
  TFastPointerList* Points() const { return _points.get(); }
  TFastPointerList* Segments() const { return _segments.get(); }
  TFastPointerList* Faces() const { return _faces.get(); }
  TGenericRecordBuffer* DataPoints() const { return _dataPoints.get(); }

  // Insertion (the tree checks the range first).
  void InsertPoint(TVector3f* Point);
  TLocalizationDataPoint* InsertDataPoint(const TVector3f& Point, void* Data);
  void InsertSegment(TLocalizationSegment* Segment);
  void InsertFace(TQGM_Face* Face, const TQGM_FaceNodes& Corners);
  // Frees the children and the item stores; box and depth stay.
  void Reset();
  // Children by increasing box distance from P; equal distances from the
  // higher child number down.
  TTreeIndexMap VisitingOrder(const TVector3f& P) const;

 protected:
  // Subclasses' Split: 2^AxisCount children made by Create; child number
  // bit k set takes the upper half of axis k (k < AxisCount), the other axes
  // keep the whole range.
  void SplitHalves(std::int32_t AxisCount);

 private:
  TTreeNode* DescendFor(const TVector3f& P);

  TVector3f _centre;
  TVector3f _min;
  TVector3f _max;
  std::vector<std::unique_ptr<TTreeNode>> _children;
  std::int32_t _depth;
  std::int32_t _maxDepth;
  bool _split = false;
  std::unique_ptr<TFastPointerList> _points;
  std::unique_ptr<TFastPointerList> _segments;
  std::unique_ptr<TFastPointerList> _faces;
  std::unique_ptr<TGenericRecordBuffer> _dataPoints;
  std::int32_t _childCount;
};

class TTree : public TLocalization {
 public:
  ~TTree() override = default;
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;

  double Diagonal() const override;
  std::int32_t FaceCount() const override;
  std::int32_t PointCount() const override;
  void GetOutbox(TOutbox& Box) const override;
  std::int32_t DataPointCount() const override;
  void Clear() override;
  TVector3f* NearestPoint(const TVector3f& P) const override;
  void* FindNearestDataPointBeyond(const TVector3f& P, float MinDistance,
                                   const TLocalizationPointerList* Excluded) const override;
  void* FindNearestDataPoint(const TVector3f& P, const TLocalizationFilter& Filter) const override;
  TLocalizationSegment* NearestSegment(const TVector3f& P) const override;
  TQGM_Face* NearestFace(const TVector3f& P) const override;
  TQGM_Face* NearestFaceToLine(const TVector3f& Origin, const TVector3f& Direction) const override;
  void CollectFacesAlongLine(const TVector3f& Origin, const TVector3f& Direction,
                             TFastPointerList* Faces) const override;
  void CollectFacesNearLine(const TVector3f& Origin, const TVector3f& Direction, double MaxDistance,
                            TFastPointerList* Faces) const override;
  bool RayHit(TVector3f& Hit, const TVector3f& Origin, const TVector3f& Direction, const TVector3f& Reference,
              std::int32_t Flags) const override;
  bool CastRay(TVector3f& Hit, TVector3f& Normal, const TVector3f& Direction, const TVector3f& Reference,
               std::int32_t Flags) const override;
  void CollectPointsInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const override;
  void CollectSegmentsInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const override;
  void CollectDataInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const override;
  void AddPoint(TVector3f* Point) override;
  void AddSegment(TLocalizationSegment* Segment) override;
  void AddFace(TQGM_Face* Face) override;
  TLocalizationDataPoint* AddDataPoint(const TVector3f& Point, void* Data) override;

  // The largest dot product of the normalised Direction with a stored point,
  // or StartValue when no point exceeds it.
  float MaxProjection(const TVector3f& Direction, float StartValue) const;
  // The ray test of CastRay over a given face list (null entries fail an
  // assertion): Hit := Origin first; with HitPlatform a downward ray meets
  // z = 0 first (Normal (0, 0, 1), result still false); then the nearest
  // face plane hit passing Flags bits 2 and 1 sets Hit, Normal and true.
  static bool RayCastFaceList(TVector3f& Hit, TVector3f& Normal, TVector3f Origin, const TVector3f& Direction,
                              const TVector3f& Reference, TFastPointerList* Faces, std::int32_t Flags,
                              bool HitPlatform);

  const TTreeNode* Root() const { return _root.get(); }
  std::int32_t MaxDepth() const { return _maxDepth; }
  // The untransformed outbox of a mesh (mesh required; no margin).
  static TOutbox MeshBox(TQGM_VirtualMesh* Mesh);

 protected:
  // Asserts the box and the depth; subclass constructors then call InitRoot.
  TTree(std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner);
  virtual std::unique_ptr<TTreeNode> CreateRootNode(std::int32_t MaxDepth, const TVector3f& MinCorner,
                                                    const TVector3f& MaxCorner) const = 0;
  void InitRoot(const TVector3f& MinCorner, const TVector3f& MaxCorner);

 private:
  void CheckRange(const TVector3f& P) const;

  std::unique_ptr<TTreeNode> _root;
  std::int32_t _maxDepth;
};
