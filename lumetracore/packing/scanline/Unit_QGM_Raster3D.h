// TRaster3D: the solid byte voxel raster of a triangle mesh, with a border of
// one free voxel on every side; TFloodFillStack: the block stack of its fill.
//
// Grid: inner voxel (x, y, z) is global voxel (OriginX + x, OriginY + y,
// OriginZ + z); a point p lies in global voxel floor(p / VoxelSize). Voxels
// are stored z fastest, then y, then x, border included (stored size = inner
// size + 2 per axis). A finished raster holds 0 (free) and 1 (occupied);
// the border stays 0. Users may write further values (the genus-0 hull does).
//
// Create marks the voxels the faces pass through (a face longer than a voxel
// is cut into sub-triangles shorter than a voxel whose corner boxes are
// marked), grows them by a cube of DilationRadius voxels, and closes the
// solid: by a fill from the border corner (every voxel the fill cannot
// reach is occupied) or, with AxisClosure, by axis visibility (every voxel
// no axis-parallel line from outside reaches is occupied).
//
// Arguments: Mesh is read (deleted faces skipped), never kept; Matrix may be
// null; VoxelSize > 0 in world units; Outbox is the placed mesh's box in
// world units, with any margin the caller wants; Progress may be empty and
// receives the share of faces done in percent (empty text).
// Errors: a null mesh, VoxelSize <= 0, a null source of CreateCoarse, a
// factor below 1 and a dilation radius below 1 are assertion failures naming
// this module. A non-finite box, a stored size below 0 or above 1000000 on an
// axis, and a voxel block the machine cannot allocate raise ERaster3D
// "Invalid raster size"; a face with a non-finite corner, or one far longer
// than the raster could hold, raises ERaster3D "Invalid mesh for raster".
// Cost: faces times the square of their longest edge in voxels, plus a few
// passes over the stored voxels (one byte each); the fill keeps its pending
// voxels in blocks of 16384 and never recurses. Dilation costs (2r + 1)^3
// per occupied voxel.
// Threads: no shared state; separate rasters may be built in parallel.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"

class ERaster3D : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// The pending voxels of one flood fill: a current block of 16384 entries and
// a stack of full blocks, allocated as the fill grows and freed as it shrinks.
class TFloodFillStack {
 public:
  static constexpr std::int32_t kBlockSize = 16384;
  struct TEntry {
    std::int32_t X, Y, Z;
  };

  TFloodFillStack();
  TFloodFillStack(const TFloodFillStack&) = delete;
  TFloodFillStack& operator=(const TFloodFillStack&) = delete;

  void Push(std::int32_t X, std::int32_t Y, std::int32_t Z) {
    if (_used == kBlockSize) NextBlock();
    _current[_used++] = {X, Y, Z};
  }
  // The last entry pushed, null when the stack is empty. The pointer is valid
  // until the next Push or Pop.
  const TEntry* Pop() {
    if (_used == 0 && !PreviousBlock()) return nullptr;
    return &_current[--_used];
  }

 private:
  void NextBlock();
  bool PreviousBlock();

  std::unique_ptr<TEntry[]> _current;
  std::int32_t _used = 0;
  std::vector<std::unique_ptr<TEntry[]>> _full;
};

class TRaster3D {
 public:
  static constexpr std::int64_t kMaxStoredSize = 1000000;

  TRaster3D(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, float VoxelSize, const TOutbox& Outbox,
            std::int32_t DilationRadius, bool AxisClosure, const TProgressEvent& Progress = {});
  // Factor 1: an exact copy. Factor f > 1: voxels f times as large, each
  // occupied when any voxel of its f x f x f block of Other is not 0.
  static std::unique_ptr<TRaster3D> CreateCoarse(const TRaster3D* Other, std::int32_t Factor);

  TRaster3D(const TRaster3D&) = delete;
  TRaster3D& operator=(const TRaster3D&) = delete;

  std::int32_t SizeX() const { return StoredSizeX - 2; }
  std::int32_t SizeY() const { return StoredSizeY - 2; }
  std::int32_t SizeZ() const { return StoredSizeZ - 2; }

  // Inner coordinates 0..size - 1; reads 0 and ignores writes outside.
  std::uint8_t GetValue(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
    if (!Inside(X, Y, Z, 0)) return 0;
    return Voxels[Index(X, Y, Z)];
  }
  void SetValue(std::int32_t X, std::int32_t Y, std::int32_t Z, std::uint8_t Value) {
    if (Inside(X, Y, Z, 0)) Voxels[Index(X, Y, Z)] = Value;
  }
  // The same over -1..size (border included).
  std::uint8_t GetValueBordered(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
    if (!Inside(X, Y, Z, 1)) return 0;
    return Voxels[Index(X, Y, Z)];
  }
  void SetValueBordered(std::int32_t X, std::int32_t Y, std::int32_t Z, std::uint8_t Value) {
    if (Inside(X, Y, Z, 1)) Voxels[Index(X, Y, Z)] = Value;
  }
  // Stored index of inner coordinates (border voxels at -1 and size).
  std::int64_t Index(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
    return ((static_cast<std::int64_t>(X) + 1) * StoredSizeY + (Y + 1)) * StoredSizeZ + (Z + 1);
  }

  // The closing steps of the constructor, public for the hull that works on
  // the raster voxel by voxel.
  // Fills from the border corner through six neighbours: FromValue -> ToValue.
  void FloodFill(std::uint8_t FromValue, std::uint8_t ToValue);
  // Every inner voxel within the cube of Radius around a voxel of Value that
  // is not itself of Value becomes NewValue; Radius >= 1 (assertion).
  void Dilate(std::uint8_t Value, std::uint8_t NewValue, std::int32_t Radius);
  // Every stored voxel: 1 when its value differs from V, else 0.
  void BinariseNotEqual(std::uint8_t V);
  // Every stored voxel: 1 when its value is at most V, else 0.
  void BinariseAtMost(std::uint8_t V);
  // Adds 128 / 16 (+x / -x), 64 / 8 (+y / -y), 32 / 4 (+z / -z) to every
  // voxel an axis walk from an end of the stored grid passes before the
  // first voxel of value 1 or 2.
  void MarkAxisVisibility();

  struct TFree {
    void operator()(std::uint8_t* P) const { std::free(P); }
  };
  std::unique_ptr<std::uint8_t[], TFree> Voxels;
  std::int32_t StoredSizeX = 0, StoredSizeY = 0, StoredSizeZ = 0;
  std::int32_t OriginX = 0, OriginY = 0, OriginZ = 0;
  std::int64_t VoxelCount = 0;
  float VoxelSize = 0.0f;

 private:
  TRaster3D() = default;
  bool Inside(std::int32_t X, std::int32_t Y, std::int32_t Z, std::int32_t Border) const {
    return X >= -Border && Y >= -Border && Z >= -Border && X < StoredSizeX - 2 + Border &&
           Y < StoredSizeY - 2 + Border && Z < StoredSizeZ - 2 + Border;
  }
  // Sets the stored sizes and allocates the zeroed voxels.
  void Allocate(std::int64_t SX, std::int64_t SY, std::int64_t SZ);
  void RasteriseMesh(TQGM_VirtualMesh* Mesh, const TMMatrix& T, const TProgressEvent& Progress);
  void RasteriseTriangle(const TVector3d& A, const TVector3d& B, const TVector3d& C, double L);
  void MarkCornerBox(const TVector3d& A, const TVector3d& B, const TVector3d& C);
};
