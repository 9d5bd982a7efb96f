// TFaceOrientationData: a part's faces condensed for pricing rotations.
//
// Per face: area, unit normal (also for faces too small for the mesh's own
// normal to be scaled), centroid; faces of equal normals (unit vectors
// within 3.82e-6) are grouped into area-weighted records, sorted by falling
// area. From these it answers, for a rotation vector Rot, the support area
// and volume and which flat face would rest on the platform. DOWN is
// (0, 0, -1); the down direction of Rot is the matrix of -Rot applied to DOWN
// (the mesh-frame direction that points down once the mesh is turned by Rot).
// Bottom candidates are the faces on the hull along their own normal (no node
// more than 1e-5 beyond their plane); under an axis constraint ("x"/"y") only
// faces whose normal has a dot product below 0.05 with that axis qualify.
// Input: a placed mesh with at least one valid face and finite coordinates;
// otherwise Calculate raises EGeneralException with a clear text.
// Cost: Calculate is O(n log n) in the faces; a cost call is linear in the
// grouped records (plus a pruned tree query for the volume).
// Progress and cancel through ProgressManager (a cancelled Calculate leaves
// Computed false and the groups missing).
// Threads: built and priced on one thread; Calculate measures the faces of
// large meshes (16384 faces and more) on the job pool, with the same records
// for any worker count. Afterwards MeshCopy, the inverse matrix and the
// parameters are read-only and may be read from workers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_MaxProjectionTree.h"
#include "Unit_PartOrienterParameters.h"
#include "Unit_ProgressManager.h"
#include "Unit_QGM_Mesh_Placed.h"

struct TFaceOrientationRecord {
  float Area = 0.0f;
  TVector3f Normal{0.0f, 0.0f, 0.0f};
  TVector3f Centre{0.0f, 0.0f, 0.0f};
  bool BottomCandidate = false;
  bool Mark = false;
  float Weight = 1.0f;
};

// Grouped records, sorted by falling area once brought up to date.
class TFaceOrientationDataBuffer {
 public:
  TFaceOrientationDataBuffer(const std::vector<TFaceOrientationRecord>& Faces, std::int32_t High, bool BottomOnly);

  void Add(const TFaceOrientationRecord& Record);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_records.size()); }
  const TFaceOrientationRecord& GetRecord(std::int32_t Index);
  // All records in their order, brought up to date.
  const std::vector<TFaceOrientationRecord>& Records();
  float GetTotalArea();
  // The significant record (area above 0.04 of the total) whose normal is
  // nearest to Direction; null when there is none.
  const TFaceOrientationRecord* Find(const TVector3f& Direction);

 private:
  void Update();

  bool _bottomOnly;
  bool _upToDate = false;
  float _totalArea = 0.0f;
  std::vector<TFaceOrientationRecord> _records;
  std::vector<std::int32_t> _significant;
};

class TFaceOrientationData {
 public:
  // Parameters are borrowed and must outlive the object.
  TFaceOrientationData(const TPartOrienterParameters& Parameters, TQGM_PlacedMesh& PlacedMesh);

  // Each step polls the progress manager's cancel query; a cancelled
  // calculation leaves Computed false.
  void Calculate();
  TProgressManager& ProgressManager() { return _progress; }
  bool Computed() const { return _computed; }

  static TVector3f DownDirection(const TVector3f& Rot);
  // S in [0, 1], else "ASmoothness is out of range.".
  void SetSmoothness(float S);
  float SupportWeight(float X) const;
  float SupportAreaCost(const TVector3f& Rot, bool SubtractBottom, float Smoothness, bool Weighted);
  float SupportArea(const TVector3f& Rot, bool Weighted);
  float SupportVolumeCost(const TVector3f& Rot, float Smoothness);
  float SupportVolume(const TVector3f& Rot) { return SupportVolumeCost(Rot, 0.0f); }
  void SnapToBottom(TVector3f& Rot);

  const TPartOrienterParameters& Parameters() const { return *_parameters; }
  TQGM_BasicMesh& MeshCopy() const { return *_meshCopy; }
  const TMMatrix& InverseMatrix() const { return _inverseMatrix; }
  const std::vector<TFaceOrientationRecord>& Faces() const { return _faces; }
  TFaceOrientationDataBuffer* AllFaces() const { return _allFaces.get(); }
  TFaceOrientationDataBuffer* BottomFaces() const { return _bottomFaces.get(); }

 private:
  void MeasureFaces();
  bool IsBottomCandidate(TQGM_Face* Face, const TVector3f& Normal) const;
  void FindSupportNodes();
  static std::int32_t DirectionCell(const TVector3f& Direction);

  // Per cell of a cube map of directions, the node farthest along the cell's
  // centre direction: a cheap exact rejection of faces below the hull.
  std::vector<std::int32_t> _supportNodes;

  const TPartOrienterParameters* _parameters;
  TProgressManager _progress;
  bool _computed = false;
  std::vector<TFaceOrientationRecord> _faces;
  std::unique_ptr<TFaceOrientationDataBuffer> _allFaces;
  std::unique_ptr<TFaceOrientationDataBuffer> _bottomFaces;
  std::unique_ptr<TQGM_BasicMesh> _meshCopy;
  TMMatrix _inverseMatrix;
  std::vector<TVector3f> _nodePoints;
  std::unique_ptr<TMaxProjectionTree> _nodeTree;
  float _cosSupportAngle;
  float _smoothness = 0.0f;
  float _cutOff;
  float _smoothScale = 0.0f;
  float _slope = 3.4e38f;
};
