// TSupportVoxelGrid: a regular 3D grid of 32-bit cell codes over the box of
// a part, used by the lattice supports to rasterise a part, mark the free
// space around it and coarsen that space level by level.
//
// Geometry: grid coordinates g map to world points
// Origin + (g - 1.5) * CellSize (componentwise), so the grid reaches 1.5
// cells beyond the set-up box on every side and cell (0, 0, 0) lies outside
// any part that fits the box. Counts are ceil(Size / CellSize) + 3 per axis.
// Cell (i, j, k) is Cells[i + j * StrideY + k * StrideZ].
//
// Codes: bits 0..19 hold the value; bit 21 the surface mark, bit 22 the
// outside mark, bit 23 the work mark. Operations take plain values (at most
// kValueMask) and clear every mark they set before returning.
//
// Errors: Setup refuses a non-finite origin or size, a negative size, a cell
// edge that is not finite and positive, and a grid of more than kMaxCells
// cells (ESupportVoxelGridError, before anything is allocated; the grid is
// left as it was). RasterizeSolid refuses a mesh with non-finite corners.
// Broken preconditions (a zero sweep direction, a block step below 1, a
// code with bits above the value) are assertion failures.
// Cost: every operation is linear in the cell count (Dilate: separable, three
// passes; RasterizeSolid also O(area / CellMin^2) per face).
// Threads: none; one thread per grid.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_Matrix.h"

class TQGM_VirtualMesh;

class ESupportVoxelGridError : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// Counts in the order +x, -x, +y, -y, -z, +z.
struct TVoxelExtents {
  std::int32_t Counts[6];
};

// Reaches of a box neighbourhood in the order +x, -x, +y, -y, -z, +z.
struct TVoxelBox {
  std::int32_t Reach[6];
  bool Overwrite;
};

struct TVoxelSweep {
  std::int32_t Direction[3];
  bool StopOnlyAtSame;
};

struct TVoxelBlocks {
  std::int32_t Step[3];
  std::int32_t Offset[3];
  bool AllowEmpty;
  bool AllowOther;
};

struct TVoxelCell {
  std::int32_t I = 0;
  std::int32_t J = 0;
  std::int32_t K = 0;
  bool operator==(const TVoxelCell&) const = default;
};

class TSupportVoxelGrid {
 public:
  static constexpr std::uint32_t kValueMask = 0xFFFFF;
  static constexpr std::uint32_t kSurfaceMark = 0x200000;
  static constexpr std::uint32_t kOutsideMark = 0x400000;
  static constexpr std::uint32_t kWorkMark = 0x800000;
  static constexpr std::uint32_t kAllMarks = kSurfaceMark | kOutsideMark | kWorkMark;
  // Largest grid Setup accepts (1 GiB of codes).
  static constexpr std::int64_t kMaxCells = std::int64_t{1} << 28;

  TVector3f CellSize{0, 0, 0};
  std::int32_t CountX = 0;
  std::int32_t CountY = 0;
  std::int32_t CountZ = 0;
  TMMatrix WorldToGrid;
  TMMatrix GridToWorld;
  std::int32_t StrideZ = 0;
  std::int32_t StrideY = 0;
  std::vector<std::uint32_t> Cells;

  void SetupForOutbox(const TOutbox& Box, const TVector3f& Cell);
  void Setup(const TVector3f& Origin, const TVector3f& Size, const TVector3f& Cell);

  // Rounded down and clamped to 0 .. Count - 1 (NaN gives 0).
  TVoxelCell WorldToCell(const TVector3f& P) const;
  // Any indices, inside the grid or not.
  TVector3f CellToWorld(std::int32_t I, std::int32_t J, std::int32_t K) const;
  bool IsInside(std::int32_t I, std::int32_t J, std::int32_t K) const {
    return I >= 0 && I < CountX && J >= 0 && J < CountY && K >= 0 && K < CountZ;
  }
  // Index of the nearest cell inside the grid; the grid must be set up.
  std::int64_t ClampedIndex(std::int32_t I, std::int32_t J, std::int32_t K) const;
  std::uint32_t GetValue(std::int32_t I, std::int32_t J, std::int32_t K) const {
    return Cells[static_cast<std::size_t>(ClampedIndex(I, J, K))];
  }
  void SetValue(std::int32_t I, std::int32_t J, std::int32_t K, std::uint32_t Code) {
    Cells[static_cast<std::size_t>(ClampedIndex(I, J, K))] = Code;
  }
  std::int64_t CellCount() const { return static_cast<std::int64_t>(Cells.size()); }

  // Surface cells (a slightly thick shell) and everything the outside flood
  // from cell (0, 0, 0) does not reach become Code; an open mesh lets the
  // flood in, so only its surface cells get Code.
  void RasterizeSolid(std::uint32_t Code, TQGM_VirtualMesh* Mesh);
  // Cells of Code within Extents cells of a region border (walking in from
  // the side of each direction with a positive count) become NewCode.
  void PeelBorder(std::uint32_t Code, std::uint32_t NewCode, const TVoxelExtents& Extents);
  // Cells with a Code cell in their box neighbourhood (clamped) become
  // NewCode when empty or when Box.Overwrite.
  void Dilate(std::uint32_t Code, std::uint32_t NewCode, const TVoxelBox& Box);
  // From every Code cell, steps along Direction turning empty cells into
  // NewCode up to the first occupied cell (or the first Code cell only).
  void Sweep(std::uint32_t Code, std::uint32_t NewCode, const TVoxelSweep& Sweep);
  // Blocks of Step cells holding Code (and, unless allowed, no empty cell and
  // no cell of another code) become NewCode.
  void Coarsen(std::uint32_t Code, std::uint32_t NewCode, const TVoxelBlocks& Blocks);
  void Replace(std::uint32_t CodeA, std::uint32_t CodeB, std::uint32_t NewCode);

 private:
  void MarkTriangle(const TVector3f& A, const TVector3f& B, const TVector3f& C, float L, float CellMin);
  void MarkBox(const TVoxelCell& Lo, const TVoxelCell& Hi);
  void FloodOutside();
};
