// Genus-0 hull of a part: the outside of the part's solid voxel raster is
// grown inward from the faces of the raster box, voxel by voxel, as long as
// the voxel taken is simple (taking it changes neither the topology of the
// outside nor that of the remaining solid). What stays is a solid without
// tunnels or handles (topologically a ball per piece) that contains the part.
//
// T3DIndexRegister: a first-in first-out queue of voxel triples that
// compacts in place and grows only when less than half of it was consumed.
// TVoxelNeighborhood: the 3 x 3 x 3 cells around a voxel (true = not
// outside) and the simple-voxel test (corner + face terms = edge terms).
// TGenus0Hull: turns a TRaster3D holding 0 / 1 into 0 (outside), 2 (free but
// kept: enclosed, or needed to keep the topology) and 3 (the part's solid),
// in place, in its constructor.
// TMQRasterRaster3D: a TRaster3D seen by TMarchingCube, its values as they
// are, over voxels -1..size on every axis (raster point (X, Y, Layer) is
// voxel (X - 1, Y - 1, Layer - 1); voxels off the inner box read 0), so the
// surface is closed even where the solid touches the raster box.
// TGenus0Mesh: the hull of a mesh as a closed, consistently oriented
// triangle surface (outward normals) in world coordinates: marching cubes
// at level 0.5 between the outside voxels and all others, holes closed.
//
// Input: a finished TRaster3D (values 0 and 1). Voxels outside the inner
// box count as outside, so a part touching the box keeps its boundary voxels
// and the outside starts at the free boundary voxels.
// Errors: a null raster or mesh, VoxelSize <= 0 and a register capacity
// below 1 are assertion failures; the raster's ERaster3D ("Invalid raster
// size", "Invalid mesh for raster") passes through TGenus0Mesh unchanged; Pop on an empty register raises EGeneralException
// "The T3DIndexRegister register is empty.".
// Cost: every voxel turns outside at most once; each examination reads 27
// voxels; the queue starts at 4 x (XY + XZ + YZ) triples.
// Threads: no shared state; separate hulls may be built in parallel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_MarchingCubeRaster.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_Raster3D.h"

class T3DIndexRegister {
 public:
  struct TTriple {
    std::int32_t X, Y, Z;
  };
  // Capacity >= 1 (assertion). Every added triple is kept, whatever the capacity.
  explicit T3DIndexRegister(std::int32_t Capacity);
  void Add(std::int32_t X, std::int32_t Y, std::int32_t Z);
  void Pop(std::int32_t& X, std::int32_t& Y, std::int32_t& Z);
  bool HasItems() const { return _readIndex < _lastIndex; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(_items.size()); }

 private:
  std::vector<TTriple> _items;
  std::int32_t _readIndex = -1;
  std::int32_t _lastIndex = -1;
};

class TVoxelNeighborhood {
 public:
  TVoxelNeighborhood() { _cells.fill(false); }
  // DX, DY, DZ in -1..1; the cell counts as set when Value > 0.
  void SetCell(std::int32_t DX, std::int32_t DY, std::int32_t DZ, std::int32_t Value) {
    _cells[static_cast<std::size_t>((DX + 1) * 9 + (DY + 1) * 3 + (DZ + 1))] = Value > 0;
  }
  // The Euler test of the voxel's boundary; records every set face cell.
  bool IsSimple();
  // The recorded face offsets, first in first out.
  bool HasNextFace() const { return _faceRead < _faceCount; }
  void NextFace(std::int32_t& DX, std::int32_t& DY, std::int32_t& DZ);

 private:
  bool Cell(std::int32_t DX, std::int32_t DY, std::int32_t DZ) const {
    return _cells[static_cast<std::size_t>((DX + 1) * 9 + (DY + 1) * 3 + (DZ + 1))];
  }
  // At most six faces: a fixed queue keeps the examination free of allocations.
  std::array<std::array<std::int32_t, 3>, 6> _faces{};
  std::int32_t _faceCount = 0;
  std::int32_t _faceRead = 0;
  std::array<bool, 27> _cells;
};

class TGenus0Hull {
 public:
  static constexpr std::uint8_t kOutside = 0;
  static constexpr std::uint8_t kCandidate = 1;
  static constexpr std::uint8_t kFree = 2;
  static constexpr std::uint8_t kSolid = 3;

  // Raster required; computes the hull at once. With OwnsRaster the hull
  // frees the raster.
  TGenus0Hull(TRaster3D* Raster, bool OwnsRaster);
  ~TGenus0Hull();
  TGenus0Hull(const TGenus0Hull&) = delete;
  TGenus0Hull& operator=(const TGenus0Hull&) = delete;

  TRaster3D* HullRaster;

 private:
  void Calculate();
  void Seed(T3DIndexRegister& Register, std::int32_t X, std::int32_t Y, std::int32_t Z, std::int32_t DX,
            std::int32_t DY, std::int32_t DZ);
  bool _ownsRaster;
};

class TMQRasterRaster3D : public TMQRaster {
 public:
  // Raster required (assertion), not owned.
  explicit TMQRasterRaster3D(TRaster3D* Raster);
  std::int32_t GetLayerCount() override { return HullRaster->SizeZ() + 2; }
  std::int32_t GetCurrentLayer() override { return Layer; }
  void First() override { Layer = 0; }
  bool Next() override { return ++Layer <= HullRaster->SizeZ(); }
  float GetLowerValue(std::int32_t X, std::int32_t Y) override { return HullRaster->GetValue(X - 1, Y - 1, Layer - 1); }
  float GetUpperValue(std::int32_t X, std::int32_t Y) override { return HullRaster->GetValue(X - 1, Y - 1, Layer); }
  void GetSize(std::int32_t& CountX, std::int32_t& CountY) override {
    CountX = HullRaster->SizeX() + 2;
    CountY = HullRaster->SizeY() + 2;
  }

  TRaster3D* HullRaster;
  std::int32_t Layer = 0;
};

class TGenus0Mesh : public TQGM_BasicMesh {
 public:
  // The hull of Mesh placed by Matrix (may be null) on voxels of VoxelSize.
  // AddMargin widens the raster box by two voxels on every side.
  // The surface separates the outside voxels from all others; voxel
  // (x, y, z) is sampled at (Origin + (x, y, z)) x VoxelSize.
  TGenus0Mesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, float VoxelSize, bool AddMargin);
};
