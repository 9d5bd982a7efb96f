// TMeshAdjuster: moves a placed mesh by far less than a voxel so that
// rounding noise in its outbox (grown by Margin) does not reach one more
// layer of voxels. A maximum corner lying just above a voxel boundary is
// pulled below it (only when the minimum corner has room to move without
// crossing its own voxel's lower boundary); a minimum corner lying just below
// a boundary is pushed onto it. Only moves shorter than 1.53e-5 voxel are
// made; each direction repeats with a doubled factor until no axis moves.
// PlacedMesh is borrowed; adjusting translates it (and the matrix it refers
// to). VoxelSize must be finite and positive, the placed outbox finite
// (EGeneralException from the voxelised space otherwise).
// Cost: a few outbox reads. Threads: the caller's; one adjuster per mesh.
#pragma once

#include <memory>

#include "Unit_QGM_Mesh_Placed.h"
#include "Unit_VoxelizedSpace.h"

class TMeshAdjuster {
 public:
  TMeshAdjuster(TQGM_PlacedMesh* PlacedMesh, float VoxelSize, float Margin);
  virtual ~TMeshAdjuster() = default;
  TMeshAdjuster(const TMeshAdjuster&) = delete;
  TMeshAdjuster& operator=(const TMeshAdjuster&) = delete;

  TQGM_PlacedMesh* PlacedMesh() const { return _placedMesh; }
  float VoxelSize() const { return _voxelSize; }
  float Margin() const { return _margin; }

  void CreateSpace();
  TOutbox GrownOutbox();
  void Adjust();
  // Direction -1 pulls the maximum corner down, +1 pushes the minimum up.
  void AdjustDirection(int Direction);

 protected:
  TVector3f LowerShift(float Factor);
  TVector3f UpperShift(float Factor);

  TQGM_PlacedMesh* _placedMesh;
  float _voxelSize;
  float _margin;
  std::unique_ptr<TVoxelizedSpace> _voxelizedSpace;

 private:
  // (B - P) x Factor with every component of a voxel's 1.53e-5 or more zeroed.
  TVector3f ShiftTo(const TVector3f& P, const TVector3f& B, float Factor) const;
};
