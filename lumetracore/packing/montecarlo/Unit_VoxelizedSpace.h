// TVoxelizedSpace: a finite box of voxels on the global grid of cubic voxels
// of edge VoxelSize. Grid index g covers [g VoxelSize, (g + 1) VoxelSize) on
// each axis (a coordinate on a boundary belongs to the voxel above it).
// Origin is the grid index of the space's voxel (0, 0, 0); Size the number of
// voxels per axis; relative indices run 0 <= i < Size. Linear index of
// (x, y, z) is (Size.y z + y) Size.x + x.
//
// Snapping: SnapDown puts a coordinate on the nearest voxel boundary as the
// lower boundary of the voxel above it (nudged by an ulp or so until it lies
// in that voxel), SnapUp as the upper boundary of the voxel below it.
// Create builds the space over an outbox grown by a margin, from the voxel
// holding its minimum to the voxel holding its maximum, both included.
// Translate and ShiftOrigin move the space by whole voxels.
// Errors (EGeneralException): "The 3D index is outside the raster." for an
// index outside the space in LinearIndex and everything built on it; a voxel
// size that is not finite and positive, an outbox that is not finite, a
// space above 2^31 - 1 voxels, or a coordinate whose grid index does not fit
// 32 bits raise clear texts instead of dividing by zero or overflowing.
// Translations off the grid and failed snaps are assertions.
// Cost: O(1) per call; CreateRasterMesh is linear in the mesh.
// Threads: one thread at a time per space.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_Matrix.h"
#include "Unit_QGM_Mesh_Basic.h"

class TQGM_PlacedMesh;

class TVoxelizedSpace {
 public:
  TVoxelizedSpace(const TOutbox& Outbox, float VoxelSize, float Margin);
  virtual ~TVoxelizedSpace() = default;
  static std::unique_ptr<TVoxelizedSpace> Create(const TOutbox& Outbox, float VoxelSize, float Margin);
  static std::unique_ptr<TVoxelizedSpace> CreateCopy(const TVoxelizedSpace& Source);

  float VoxelSize() const { return _voxelSize; }
  const TVector3i& Size() const { return _size; }
  const TVector3i& Origin() const { return _origin; }
  virtual std::int32_t GetVoxelCount() const;

  std::int32_t GridIndexOf(float X) const;
  std::int32_t AxisIndexOf(std::int32_t Axis, float X) const;
  float GridCoordinate(std::int32_t I) const;
  float AxisLower(std::int32_t Axis, std::int32_t I) const;
  float AxisCenter(std::int32_t Axis, std::int32_t I) const;
  float AxisUpper(std::int32_t Axis, std::int32_t I) const;
  std::int32_t SnapDown(std::int32_t Axis, float& X) const;
  std::int32_t SnapUp(std::int32_t Axis, float& X) const;
  void SnapPointDown(TVector3f& P) const;
  void SnapPointUp(TVector3f& P) const;
  void SnapOutbox(TOutbox& Box) const;
  TVector3i IndexOfPoint(const TVector3f& P) const;
  std::int32_t LinearIndex(std::int32_t X, std::int32_t Y, std::int32_t Z) const;
  std::int32_t LinearIndex(const TVector3i& I) const { return LinearIndex(I[0], I[1], I[2]); }
  std::int32_t LinearIndexOfPoint(const TVector3f& P) const { return LinearIndex(IndexOfPoint(P)); }
  TVector3i SplitLinearIndex(std::int32_t L) const;
  std::int32_t NeighbourIndex(std::int32_t L, std::int32_t Axis, std::int32_t Delta) const;
  TVector3f VoxelLower(std::int32_t X, std::int32_t Y, std::int32_t Z) const;
  TVector3f VoxelCenter(std::int32_t X, std::int32_t Y, std::int32_t Z) const;
  TVector3f VoxelUpper(std::int32_t X, std::int32_t Y, std::int32_t Z) const;
  TVector3f VoxelLower(std::int32_t L) const;
  TVector3f VoxelCenter(std::int32_t L) const;
  TVector3f VoxelUpper(std::int32_t L) const;
  TVector3f VoxelLowerCornerOf(const TVector3f& P) const;
  TVector3f VoxelUpperCornerOf(const TVector3f& P) const;
  TVector3f GridPoint(const TVector3i& G) const;
  std::int32_t NearestGridIndex(float X) const;
  bool Contains(std::int32_t X, std::int32_t Y, std::int32_t Z) const;
  bool Contains(const TVector3i& I) const { return Contains(I[0], I[1], I[2]); }
  bool Contains(const TVector3f& P) const { return Contains(IndexOfPoint(P)); }
  bool AxisContains(std::int32_t Axis, std::int32_t V) const;
  void ShiftOrigin(std::int32_t Axis, std::int32_t Delta);
  void ShiftOrigin(const TVector3i& Delta);
  // V must be a whole number of voxels per axis (assertion).
  void Translate(const TVector3f& V);
  TVector3f OriginCoordinate() const;
  // The placed mesh in space coordinates, clamped to its snapped voxel box;
  // GridIndexOf of a node coordinate is then the relative index.
  std::unique_ptr<TQGM_BasicMesh> CreateRasterMesh(TQGM_PlacedMesh& PlacedMesh) const;
  TOutbox OuterVoxelBox(const TOutbox& Box) const;
  TOutbox InnerVoxelBox(const TOutbox& Box) const;
  static TOutbox OuterVoxelBox(const TOutbox& Box, float VoxelSize);
  static TOutbox InnerVoxelBox(const TOutbox& Box, float VoxelSize);

 protected:
  TVoxelizedSpace() = default;
  void CopyGeometry(const TVoxelizedSpace& Source);

 private:
  float _voxelSize = 1.0f;
  TVector3i _size{0, 0, 0};
  TVector3i _origin{0, 0, 0};
};
