/*
 * Keeps a dense 3D array of cell codes over a box and edits it: meshes become filled solids, and
 * codes are peeled, grown, swept, merged into blocks or replaced. Setup has to run first, as it
 * sizes the array and fixes the transforms between points and cells. Code 0 means empty, and bits
 * outside kValueMask serve as temporary marks in the same words. RasterizeSolid and PeelBorder
 * remove their marks before they end, because other edits compare whole words with a code.
 */
#include "Unit_Support_VoxelGrid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Unit_Assert.h"
#include "Unit_GenericRecordStack.h"
#include "Unit_QGM_Mesh.h"

namespace {

constexpr const char* kModule = "Unit_Support_VoxelGrid";

bool Finite(const TVector3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); }

float Distance(const TVector3f& A, const TVector3f& B) {
  const float dx = A[0] - B[0], dy = A[1] - B[1], dz = A[2] - B[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TVector3f Mid(const TVector3f& A, const TVector3f& B) {
  return {(A[0] + B[0]) * 0.5f, (A[1] + B[1]) * 0.5f, (A[2] + B[2]) * 0.5f};
}

// Count must be at least 1, since std::clamp does not allow an upper bound below the lower one.
std::int32_t ClampAxis(std::int32_t V, std::int32_t Count) { return std::clamp(V, 0, Count - 1); }

void CheckCode(std::uint32_t Code) { LUM_ASSERT(Code <= TSupportVoxelGrid::kValueMask, kModule); }

}  // namespace

// An inverted box gives a negative size here, which Setup rejects.
void TSupportVoxelGrid::SetupForOutbox(const TOutbox& Box, const TVector3f& Cell) {
  const TVector3f Lo{Box.Lower[0], Box.Lower[1], Box.Lower[2]};
  const TVector3f Size{Box.Upper[0] - Box.Lower[0], Box.Upper[1] - Box.Lower[1], Box.Upper[2] - Box.Lower[2]};
  Setup(Lo, Size, Cell);
}

// Checks and allocates before it changes a member, so an exception leaves the former grid as it
// was. Success discards the former cells and starts with zeros.
void TSupportVoxelGrid::Setup(const TVector3f& Origin, const TVector3f& Size, const TVector3f& Cell) {
  if (!Finite(Origin) || !Finite(Size))
    throw ESupportVoxelGridError("Support voxel grid: the box is not finite");
  std::int64_t Counts[3];
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(Cell[a]) || Cell[a] <= 0.0f)
      throw ESupportVoxelGridError("Support voxel grid: the cell size must be finite and positive");
    if (Size[a] < 0.0f) throw ESupportVoxelGridError("Support voxel grid: the box has a negative size");
    // The three extra cells leave a free layer on both sides. Size 10 with cell 1 gives 13 cells:
    // the box runs from grid coordinate 1.5 to 11.5, in cells 1 to 11, and layers 0 and 12 stay
    // free.
    const double Steps = std::ceil(static_cast<double>(Size[a] / Cell[a]));
    // A tiny cell can make the quotient infinite, which must not be cast to an integer. The capped
    // count then fails the budget, as each other axis has at least 3 cells.
    if (!(Steps < static_cast<double>(kMaxCells))) Counts[a] = kMaxCells;  // refused below
    else Counts[a] = static_cast<std::int64_t>(Steps) + 3;
  }
  // Each count is at most 2^28 + 3, so the product of two fits; the third
  // multiplication is checked against the budget first.
  const std::int64_t Plane = Counts[0] * Counts[1];
  if (Plane > kMaxCells || Counts[2] > kMaxCells / Plane)
    throw ESupportVoxelGridError("Support voxel grid: " + std::to_string(Counts[0]) + " x " +
                                 std::to_string(Counts[1]) + " x " + std::to_string(Counts[2]) +
                                 " cells exceed the limit of " + std::to_string(kMaxCells) +
                                 " cells; use larger cells");
  std::vector<std::uint32_t> NewCells(static_cast<std::size_t>(Plane * Counts[2]), 0u);

  CellSize = Cell;
  CountX = static_cast<std::int32_t>(Counts[0]);
  CountY = static_cast<std::int32_t>(Counts[1]);
  CountZ = static_cast<std::int32_t>(Counts[2]);
  StrideY = CountX;
  StrideZ = CountX * CountY;
  GridToWorld.SetIdentity();
  WorldToGrid.SetIdentity();
  for (int a = 0; a < 3; ++a) {
    // Puts Origin in the middle of cell 1, so that small rounding errors cannot push the lower box
    // face into the free layer 0.
    const float T = Origin[a] - 1.5f * Cell[a];
    GridToWorld.m[a][a] = Cell[a];
    GridToWorld.m[a][3] = T;
    WorldToGrid.m[a][a] = 1.0f / Cell[a];
    WorldToGrid.m[a][3] = -T / Cell[a];
  }
  Cells = std::move(NewCells);
}

TVoxelCell TSupportVoxelGrid::WorldToCell(const TVector3f& P) const {
  const std::int32_t Counts[3] = {CountX, CountY, CountZ};
  std::int32_t R[3];
  for (int a = 0; a < 3; ++a) {
    // Stays in double until the range is checked, because casting a value beyond 32 bits is
    // undefined.
    const double G = std::floor(static_cast<double>(WorldToGrid.m[a][a]) * P[a] + WorldToGrid.m[a][3]);
    // Written so that NaN lands on 0.
    if (!(G > 0.0)) R[a] = 0;
    else if (G >= Counts[a] - 1) R[a] = Counts[a] - 1;
    else R[a] = static_cast<std::int32_t>(G);
  }
  return {R[0], R[1], R[2]};
}

TVector3f TSupportVoxelGrid::CellToWorld(std::int32_t I, std::int32_t J, std::int32_t K) const {
  const float G[3] = {static_cast<float>(I), static_cast<float>(J), static_cast<float>(K)};
  TVector3f R;
  for (int a = 0; a < 3; ++a) R[a] = GridToWorld.m[a][a] * G[a] + GridToWorld.m[a][3];
  return R;
}

// Indices beyond the grid yield the nearest border cell. A caller that must tell the two apart
// tests the range itself, as PeelBorder does.
std::int64_t TSupportVoxelGrid::ClampedIndex(std::int32_t I, std::int32_t J, std::int32_t K) const {
  LUM_ASSERT(!Cells.empty(), kModule);
  return static_cast<std::int64_t>(ClampAxis(I, CountX)) +
         static_cast<std::int64_t>(ClampAxis(J, CountY)) * StrideY +
         static_cast<std::int64_t>(ClampAxis(K, CountZ)) * StrideZ;
}

// Both corners are inclusive and must lie in the grid, which WorldToCell ensures. Setting only the
// mark bit preserves the old code for RasterizeSolid.
void TSupportVoxelGrid::MarkBox(const TVoxelCell& Lo, const TVoxelCell& Hi) {
  for (std::int32_t k = Lo.K; k <= Hi.K; ++k)
    for (std::int32_t j = Lo.J; j <= Hi.J; ++j) {
      std::uint32_t* Row = Cells.data() + static_cast<std::size_t>(k) * StrideZ + static_cast<std::size_t>(j) * StrideY;
      for (std::int32_t i = Lo.I; i <= Hi.I; ++i) Row[i] |= kSurfaceMark;
    }
}

// Splits the triangle at its edge midpoints until a piece is small, then marks the piece's whole
// bounding box. This can mark cells the triangle merely passes near, but leaves no hole in the
// shell. L is the longest edge, and each of the four pieces has half of it. With L 8 and CellMin 1
// at most three splits follow, giving up to 64 pieces.
void TSupportVoxelGrid::MarkTriangle(const TVector3f& A, const TVector3f& B, const TVector3f& C, float L,
                                     float CellMin) {
  const TVoxelCell Lo = WorldToCell({std::min({A[0], B[0], C[0]}), std::min({A[1], B[1], C[1]}),
                                     std::min({A[2], B[2], C[2]})});
  const TVoxelCell Hi = WorldToCell({std::max({A[0], B[0], C[0]}), std::max({A[1], B[1], C[1]}),
                                     std::max({A[2], B[2], C[2]})});
  // A box of one cell stays one cell under any further split.
  if (L <= CellMin || Lo == Hi) {
    MarkBox(Lo, Hi);
    return;
  }
  const TVector3f AB = Mid(A, B), BC = Mid(B, C), CA = Mid(C, A);
  const float Half = L * 0.5f;
  MarkTriangle(A, AB, CA, Half, CellMin);
  MarkTriangle(AB, B, BC, Half, CellMin);
  MarkTriangle(CA, BC, C, Half, CellMin);
  MarkTriangle(AB, BC, CA, Half, CellMin);
}

// Marks what can be reached from corner cell 0 through cell faces without entering a surface cell.
// The free layer from Setup joins all sides of the mesh, provided the mesh lies within the box. An
// explicit stack avoids recursion as deep as the grid is large.
void TSupportVoxelGrid::FloodOutside() {
  TGenericRecordStack Stack(static_cast<std::int32_t>(sizeof(std::int32_t)), 16);
  const auto PushCell = [&](std::int64_t Index) {
    if ((Cells[static_cast<std::size_t>(Index)] & (kSurfaceMark | kOutsideMark)) != 0) return;
    *static_cast<std::int32_t*>(Stack.Push()) = static_cast<std::int32_t>(Index);
  };
  PushCell(0);
  while (void* Record = Stack.Pop()) {
    const std::int32_t Index = *static_cast<std::int32_t*>(Record);
    std::uint32_t& Cell = Cells[static_cast<std::size_t>(Index)];
    // Several neighbours can push a cell before its first pop, since the mark is set only after
    // popping.
    if ((Cell & (kSurfaceMark | kOutsideMark)) != 0) continue;
    Cell |= kOutsideMark;
    const std::int32_t k = Index / StrideZ;
    const std::int32_t j = (Index - k * StrideZ) / StrideY;
    const std::int32_t i = Index - k * StrideZ - j * StrideY;
    // Without these range tests a step past the end of a row would land in the next row.
    if (i + 1 < CountX) PushCell(Index + 1);
    if (i > 0) PushCell(Index - 1);
    if (j + 1 < CountY) PushCell(Index + StrideY);
    if (j > 0) PushCell(Index - StrideY);
    if (k + 1 < CountZ) PushCell(Index + StrideZ);
    if (k > 0) PushCell(Index - StrideZ);
  }
}

// Gives Code to whatever the flood cannot reach: the shell and all it encloses, hollow spaces
// included. Where meshes overlap, the last one wins. A gap in the mesh wide enough for the flood
// leaves only the shell filled.
void TSupportVoxelGrid::RasterizeSolid(std::uint32_t Code, TQGM_VirtualMesh* Mesh) {
  CheckCode(Code);
  LUM_ASSERT(Mesh != nullptr && !Cells.empty(), kModule);
  const float CellMin = std::min({CellSize[0], CellSize[1], CellSize[2]});
  const std::int32_t FaceCount = Mesh->GetFaceCount();
  for (std::int32_t f = 0; f < FaceCount; ++f) {
    const TQGM_Face* F = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    const TVector3f A = QGM_NodePosition(N[0]), B = QGM_NodePosition(N[1]), C = QGM_NodePosition(N[2]);
    if (!Finite(A) || !Finite(B) || !Finite(C)) {
      // Marks left by earlier faces would block the next flood. The codes beneath are untouched,
      // so clearing the marks restores the grid.
      for (std::uint32_t& Cell : Cells) Cell &= ~kAllMarks;
      throw ESupportVoxelGridError("Support voxel grid: face " + std::to_string(f) + " has non-finite corners");
    }
    const float L = std::max({Distance(A, B), Distance(B, C), Distance(C, A)});
    MarkTriangle(A, B, C, L, CellMin);
  }
  FloodOutside();
  // With Code 5, an outside cell holding 2 keeps 2, while a shell cell holding 2 becomes 5.
  for (std::uint32_t& Cell : Cells) Cell = (Cell & kOutsideMark) != 0 ? (Cell & ~kAllMarks) : Code;
}

// Counts holds a depth per direction of kSteps, in which -z comes before +z. With Counts[0] = 2
// and Code 1, the row 0 1 1 1 1 0 has its first two 1s replaced, counted from the low x side.
void TSupportVoxelGrid::PeelBorder(std::uint32_t Code, std::uint32_t NewCode, const TVoxelExtents& Extents) {
  CheckCode(Code);
  CheckCode(NewCode);
  static constexpr std::int32_t kSteps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
  const auto Value = [&](std::int32_t i, std::int32_t j, std::int32_t k) { return GetValue(i, j, k) & kValueMask; };
  for (std::int32_t k = 0; k < CountZ; ++k)
    for (std::int32_t j = 0; j < CountY; ++j)
      for (std::int32_t i = 0; i < CountX; ++i) {
        if (Value(i, j, k) != Code) continue;
        for (int d = 0; d < 6; ++d) {
          const std::int32_t m = Extents.Counts[d];
          if (m <= 0) continue;
          const std::int32_t* D = kSteps[d];
          if (Value(i - D[0], j - D[1], k - D[2]) == Code) continue;
          std::int32_t pi = i, pj = j, pk = k;
          for (std::int32_t s = 0; s < m && IsInside(pi, pj, pk); ++s) {
            std::uint32_t& Cell = Cells[static_cast<std::size_t>(ClampedIndex(pi, pj, pk))];
            if ((Cell & kValueMask) != Code) break;
            // Writing NewCode at once would make the next cell look like a border, and peeling
            // would run past its depth.
            Cell |= kWorkMark;
            pi += D[0];
            pj += D[1];
            pk += D[2];
          }
        }
      }
  for (std::uint32_t& Cell : Cells)
    if ((Cell & kWorkMark) != 0) Cell = NewCode;
}

// Each cell looks for Code within its reach, so growth runs against the reach: Reach[0] = 2 with
// Code at x = 5 hits cells 3, 4 and 5.
void TSupportVoxelGrid::Dilate(std::uint32_t Code, std::uint32_t NewCode, const TVoxelBox& Box) {
  CheckCode(Code);
  CheckCode(NewCode);
  for (std::int32_t r : Box.Reach) LUM_ASSERT(r >= 0, kModule);
  // A box neighbourhood read with clamped indices is the product of three
  // clamped intervals, so the test separates into one pass per axis.
  std::vector<unsigned char> Hit(Cells.size()), Tmp(Cells.size());
  for (std::size_t c = 0; c < Cells.size(); ++c) Hit[c] = (Cells[c] & kValueMask) == Code;
  const std::int32_t Counts[3] = {CountX, CountY, CountZ};
  const std::int64_t Strides[3] = {1, StrideY, StrideZ};
  const std::int32_t Pos[3] = {Box.Reach[0], Box.Reach[2], Box.Reach[5]};
  const std::int32_t Neg[3] = {Box.Reach[1], Box.Reach[3], Box.Reach[4]};
  for (int a = 0; a < 3; ++a) {
    if (Pos[a] == 0 && Neg[a] == 0) continue;
    const std::int64_t S = Strides[a];
    const std::int32_t n = Counts[a];
    for (std::size_t c = 0; c < Cells.size(); ++c) {
      const std::int64_t Index = static_cast<std::int64_t>(c);
      const std::int32_t p = static_cast<std::int32_t>((Index / S) % n);
      const std::int32_t From = std::max(0, p - Neg[a]);
      // Capping the reach at n keeps the sum from overflowing.
      const std::int32_t To = std::min(n - 1, p + std::min(Pos[a], n));
      unsigned char Any = 0;
      for (std::int32_t q = From; q <= To && Any == 0; ++q) Any = Hit[static_cast<std::size_t>(Index + (q - p) * S)];
      // Goes to a second buffer, as hits written into Hit would spread further within the same
      // pass.
      Tmp[c] = Any;
    }
    Hit.swap(Tmp);
  }
  // Without Overwrite only empty cells change. With it the Code cells change too, since each lies
  // in its own neighbourhood.
  for (std::size_t c = 0; c < Cells.size(); ++c)
    if (Hit[c] != 0 && (Box.Overwrite || Cells[c] == 0)) Cells[c] = NewCode;
}

// Walks from each Code cell in steps of Direction until the grid ends or a cell blocks. A step of
// 2 leaves every second cell untouched.
void TSupportVoxelGrid::Sweep(std::uint32_t Code, std::uint32_t NewCode, const TVoxelSweep& Sweep) {
  CheckCode(Code);
  CheckCode(NewCode);
  const std::int32_t* D = Sweep.Direction;
  LUM_ASSERT(D[0] != 0 || D[1] != 0 || D[2] != 0, kModule);
  for (std::int32_t k = 0; k < CountZ; ++k)
    for (std::int32_t j = 0; j < CountY; ++j)
      for (std::int32_t i = 0; i < CountX; ++i) {
        if (Cells[static_cast<std::size_t>(ClampedIndex(i, j, k))] != Code) continue;
        for (std::int64_t pi = std::int64_t{i} + D[0], pj = std::int64_t{j} + D[1], pk = std::int64_t{k} + D[2];
             pi >= 0 && pi < CountX && pj >= 0 && pj < CountY && pk >= 0 && pk < CountZ;
             pi += D[0], pj += D[1], pk += D[2]) {
          std::uint32_t& Cell = Cells[static_cast<std::size_t>(pi + pj * StrideY + pk * StrideZ)];
          // StopOnlyAtSame overwrites other codes up to the next Code cell; otherwise only empty
          // cells are filled.
          if (Sweep.StopOnlyAtSame ? Cell == Code : Cell != 0) break;
          Cell = NewCode;
        }
      }
}

void TSupportVoxelGrid::Coarsen(std::uint32_t Code, std::uint32_t NewCode, const TVoxelBlocks& Blocks) {
  CheckCode(Code);
  CheckCode(NewCode);
  const std::int32_t* St = Blocks.Step;
  LUM_ASSERT(St[0] >= 1 && St[1] >= 1 && St[2] >= 1, kModule);
  std::int32_t Start[3] = {0, 0, 0};
  const std::int64_t OffsetSum = std::int64_t{Blocks.Offset[0]} + Blocks.Offset[1] + Blocks.Offset[2];
  if (OffsetSum > 0)
    for (int a = 0; a < 3; ++a) {
      LUM_ASSERT(Blocks.Offset[a] >= 0, kModule);
      // Shifts the blocks so that a boundary falls on Offset: step 4 and offset 1 start at -3, so
      // the first block ends at 0 and the next begins at 1.
      Start[a] = Blocks.Offset[a] - St[a];
    }
  for (std::int64_t z = Start[2]; z < CountZ; z += St[2])
    for (std::int64_t y = Start[1]; y < CountY; y += St[1])
      for (std::int64_t x = Start[0]; x < CountX; x += St[0]) {
        // Positions outside the grid are clamped, so a block that sticks out visits border cells
        // repeatedly.
        const auto Each = [&](auto&& Visit) {
          for (std::int64_t dz = 0; dz < St[2]; ++dz)
            for (std::int64_t dy = 0; dy < St[1]; ++dy)
              for (std::int64_t dx = 0; dx < St[0]; ++dx)
                if (!Visit(ClampedIndex(static_cast<std::int32_t>(std::min<std::int64_t>(x + dx, CountX)),
                                        static_cast<std::int32_t>(std::min<std::int64_t>(y + dy, CountY)),
                                        static_cast<std::int32_t>(std::min<std::int64_t>(z + dz, CountZ)))))
                  return;
        };
        bool HasCode = false, Refused = false;
        // The whole block is judged before anything is written, so it changes completely or not at
        // all. It needs at least one Code cell.
        Each([&](std::int64_t c) {
          const std::uint32_t V = Cells[static_cast<std::size_t>(c)];
          if (V == Code) HasCode = true;
          else if (V == 0) Refused = Refused || !Blocks.AllowEmpty;
          else Refused = Refused || !Blocks.AllowOther;
          return !Refused;
        });
        if (!HasCode || Refused) continue;
        Each([&](std::int64_t c) {
          Cells[static_cast<std::size_t>(c)] = NewCode;
          return true;
        });
      }
}

// Tests each cell once against its old value, so a NewCode equal to CodeA or CodeB does no harm.
void TSupportVoxelGrid::Replace(std::uint32_t CodeA, std::uint32_t CodeB, std::uint32_t NewCode) {
  CheckCode(NewCode);
  for (std::uint32_t& Cell : Cells)
    if (Cell == CodeA || Cell == CodeB) Cell = NewCode;
}
