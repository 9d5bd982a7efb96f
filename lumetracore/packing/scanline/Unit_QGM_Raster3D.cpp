/*
 * Turns a triangle mesh into a block of byte voxels, 1 for solid and 0 for free. The constructor
 * sizes the block from the box, marks the voxels touched by triangles, grows them if asked, and
 * then closes the interior, either by flooding from outside or by looking along the axes. Until
 * the last step the bytes hold working marks, so each step relies on the values left by the one
 * before. A border one voxel wide surrounds the inner grid, so inner coordinate -1 is stored index
 * 0. CreateCoarse derives a coarser raster, or a plain copy, from an existing one.
 */
#include "Unit_QGM_Raster3D.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Unit_Assert.h"

namespace {

constexpr const char* kModule = "Unit_QGM_Raster3D";
constexpr const char* kInvalidSize = "Invalid raster size";
constexpr const char* kInvalidMesh = "Invalid mesh for raster";

// Bytes of physical memory; a voxel block larger than that cannot be worked
// on and counts as a refused allocation.
std::int64_t PhysicalMemory() {
  const long Pages = sysconf(_SC_PHYS_PAGES);
  const long PageSize = sysconf(_SC_PAGESIZE);
  // Without an answer from the system the limit is switched off, and the allocation alone decides.
  if (Pages <= 0 || PageSize <= 0) return INT64_MAX;
  return static_cast<std::int64_t>(Pages) * PageSize;
}

// Voxel index of a coordinate in voxel units, clamped to 0..Size - 1.
std::int32_t ClampedVoxel(double V, std::int32_t Origin, std::int32_t Size) {
  // Both limits are tested in double before the cast, so a far-off coordinate cannot overflow
  // int32, and the negated test sends NaN to 0. With Origin 10 and Size 5, 12.7 gives 2 and 99
  // gives 4.
  const double I = std::floor(V) - Origin;
  if (!(I > 0)) return 0;
  if (I >= Size - 1) return Size - 1;
  return static_cast<std::int32_t>(I);
}

}  // namespace

// ---------------------------------------------------------------------------
// TFloodFillStack

TFloodFillStack::TFloodFillStack() : _current(new TEntry[kBlockSize]) {}

// Parks the current block whole and starts a fresh one, so growing the stack never copies entries.
void TFloodFillStack::NextBlock() {
  _full.push_back(std::move(_current));
  _current.reset(new TEntry[kBlockSize]);
  _used = 0;
}

// Drops the current block and resumes at the end of the last parked one, which counts as full.
// False means that no block is parked.
bool TFloodFillStack::PreviousBlock() {
  if (_full.empty()) return false;
  _current = std::move(_full.back());
  _full.pop_back();
  _used = kBlockSize;
  return true;
}

// ---------------------------------------------------------------------------
// TRaster3D

void TRaster3D::Allocate(std::int64_t SX, std::int64_t SY, std::int64_t SZ) {
  if (SX < 0 || SY < 0 || SZ < 0) throw ERaster3D(kInvalidSize);
  // Checking each size before multiplying keeps the product below within int64.
  if (SX > kMaxStoredSize || SY > kMaxStoredSize || SZ > kMaxStoredSize) throw ERaster3D(kInvalidSize);
  StoredSizeX = static_cast<std::int32_t>(SX);
  StoredSizeY = static_cast<std::int32_t>(SY);
  StoredSizeZ = static_cast<std::int32_t>(SZ);
  VoxelCount = SX * SY * SZ;  // at most 10^18
  if (VoxelCount > PhysicalMemory()) throw ERaster3D(kInvalidSize);
  // The zero fill matters, because rasterising writes only ones and takes the rest as free. Asking
  // for at least one byte keeps an empty raster apart from a failed allocation, since calloc may
  // return null for size 0.
  auto* Memory = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(std::max<std::int64_t>(VoxelCount, 1)), 1));
  if (Memory == nullptr) throw ERaster3D(kInvalidSize);
  Voxels.reset(Memory);
}

TRaster3D::TRaster3D(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, float VoxelSize_, const TOutbox& Outbox,
                     std::int32_t DilationRadius, bool AxisClosure, const TProgressEvent& Progress) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  LUM_ASSERT(VoxelSize_ > 0.0f, kModule);
  VoxelSize = VoxelSize_;

  // T maps a mesh node to voxel units.
  TMMatrix T = Matrix ? *Matrix : TMMatrix();
  T.MultiplyLeft(TMMatrix::CreateScaling(1.0f / VoxelSize, 1.0f / VoxelSize, 1.0f / VoxelSize));

  std::int64_t Stored[3];
  std::int32_t Origin[3];
  for (int Axis = 0; Axis < 3; ++Axis) {
    const double Lo = std::floor(static_cast<double>(Outbox.Lower[Axis] / VoxelSize));
    const double Hi = std::floor(static_cast<double>(Outbox.Upper[Axis] / VoxelSize));
    if (!std::isfinite(Lo) || !std::isfinite(Hi)) throw ERaster3D(kInvalidSize);
    // Global voxel indices of the raster, border included, must fit int32.
    if (Lo - 1 < INT32_MIN || Lo > INT32_MAX || Hi + 2 > INT32_MAX) throw ERaster3D(kInvalidSize);
    // Lo to Hi inclusive is Hi - Lo + 1 voxels, and the border adds two. A box from 0.2 to 2.6 at
    // voxel size 0.5 gives Lo = 0, Hi = 5 and 8 stored voxels. A box reversed by more than three
    // voxels comes out negative and is refused.
    const double Size = Hi - Lo + 3;
    if (Size < 0) throw ERaster3D(kInvalidSize);
    Origin[Axis] = static_cast<std::int32_t>(Lo);
    // An oversized axis becomes one more than the limit, which keeps the cast in range and makes
    // Allocate refuse it.
    Stored[Axis] = Size > kMaxStoredSize ? kMaxStoredSize + 1 : static_cast<std::int64_t>(Size);
  }
  Allocate(Stored[0], Stored[1], Stored[2]);
  OriginX = Origin[0];
  OriginY = Origin[1];
  OriginZ = Origin[2];

  RasteriseMesh(Mesh, T, Progress);

  // Flooding closure: surface voxels are 1 and the grown shell is 3, so the flood through the
  // zeros stops at both. It turns the outside into 2, and whatever is not 2 becomes solid,
  // enclosed hollows included.
  if (!AxisClosure) {
    if (DilationRadius > 0) Dilate(1, 3, DilationRadius);
    FloodFill(0, 2);
    BinariseNotEqual(2);
  } else {
    // Here the shell is written as 2, because the axis walks stop at 1 and 2. Their marks start at
    // 4, so a final value of at most 3 means surface, shell or a voxel that no walk reached.
    if (DilationRadius > 0) Dilate(1, 2, DilationRadius);
    MarkAxisVisibility();
    BinariseAtMost(3);
  }
}

void TRaster3D::RasteriseMesh(TQGM_VirtualMesh* Mesh, const TMMatrix& T, const TProgressEvent& Progress) {
  const std::int32_t FaceCount = Mesh->GetFaceCount();
  // No face of a sound input is longer than the raster's diagonal; a face far
  // longer would be cut into an unbounded number of pieces.
  const double Diagonal = std::sqrt(static_cast<double>(StoredSizeX) * StoredSizeX +
                                    static_cast<double>(StoredSizeY) * StoredSizeY +
                                    static_cast<double>(StoredSizeZ) * StoredSizeZ);
  // A stored size of 3 x 4 x 12 has a diagonal of 13 and so allows edges up to 42 voxels.
  const double MaxEdge = 2.0 * Diagonal + 16.0;
  std::int32_t LastPercent = 0;
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    const TQGM_Face* Face = Mesh->GetFace(i);
    if (!QGM_IsFaceValid(Face)) continue;
    const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Face);
    TVector3d P[3];
    for (int k = 0; k < 3; ++k) {
      float X = Nodes[k]->x, Y = Nodes[k]->y, Z = Nodes[k]->z;
      T.TransformPoint(X, Y, Z);
      // A NaN corner could otherwise slip past the length test below, where comparisons with NaN
      // are false, and be clamped to voxel 0.
      if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z)) throw ERaster3D(kInvalidMesh);
      P[k] = {X, Y, Z};
    }
    auto Dist = [](const TVector3d& A, const TVector3d& B) {
      return std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]));
    };
    const double L = std::max({Dist(P[0], P[1]), Dist(P[1], P[2]), Dist(P[2], P[0])});
    if (L > MaxEdge) throw ERaster3D(kInvalidMesh);
    RasteriseTriangle(P[0], P[1], P[2], L);
    // Looks at every tenth face and reports only a changed percentage, to keep callbacks rare. The
    // index stays below FaceCount, so 100 is not reported from here.
    if (Progress && i % 10 == 0) {
      const auto Percent = static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / FaceCount);
      if (Percent != LastPercent) {
        LastPercent = Percent;
        Progress(Percent, "");
      }
    }
  }
}

// Marks all voxels in the axis-aligned box around the three corners. Clamping moves corners
// outside the grid to the nearest inner voxel, so the border stays free and the flood fill can
// pass around the part.
void TRaster3D::MarkCornerBox(const TVector3d& A, const TVector3d& B, const TVector3d& C) {
  const std::int32_t Origin[3] = {OriginX, OriginY, OriginZ};
  const std::int32_t Size[3] = {SizeX(), SizeY(), SizeZ()};
  std::int32_t Lo[3], Hi[3];
  for (int Axis = 0; Axis < 3; ++Axis) {
    // With no inner voxels there is no valid index to clamp to.
    if (Size[Axis] <= 0) return;
    const std::int32_t a = ClampedVoxel(A[Axis], Origin[Axis], Size[Axis]);
    const std::int32_t b = ClampedVoxel(B[Axis], Origin[Axis], Size[Axis]);
    const std::int32_t c = ClampedVoxel(C[Axis], Origin[Axis], Size[Axis]);
    Lo[Axis] = std::min({a, b, c});
    Hi[Axis] = std::max({a, b, c});
  }
  for (std::int32_t x = Lo[0]; x <= Hi[0]; ++x)
    for (std::int32_t y = Lo[1]; y <= Hi[1]; ++y) {
      // Neighbours along z are adjacent in memory, so each run is a single memset.
      std::uint8_t* Row = Voxels.get() + Index(x, y, 0);
      std::memset(Row + Lo[2], 1, static_cast<std::size_t>(Hi[2] - Lo[2] + 1));
    }
}

// L is the longest edge in voxels. Below 1 the corners lie in at most two neighbouring voxels per
// axis, so their box is a close enough cover; longer triangles are cut up first.
void TRaster3D::RasteriseTriangle(const TVector3d& A, const TVector3d& B, const TVector3d& C, double L) {
  if (!(L >= 1.0)) {
    MarkCornerBox(A, B, C);
    return;
  }
  // The corner-aligned cells of a regular (n + 1) subdivision of ABC; each is
  // shorter than a voxel, so its corner box is all it touches.
  const auto n = static_cast<std::int64_t>(L);
  // n + 1 is greater than L, so each piece's edges are shorter than one voxel: L = 4.3 gives n =
  // 4, five parts per edge and pieces of at most 0.86.
  const double D = static_cast<double>(n + 1);
  const TVector3d EdgeB = {(B[0] - A[0]) / D, (B[1] - A[1]) / D, (B[2] - A[2]) / D};
  const TVector3d EdgeC = {(C[0] - A[0]) / D, (C[1] - A[1]) / D, (C[2] - A[2]) / D};
  // The weights wa, wb and wc add up to n + 1, with wa at least 1, so P0 plus either edge step
  // stays within the triangle. For n = 4 this visits 15 cells.
  for (std::int64_t a = 0; a <= n; ++a)
    for (std::int64_t b = 0; b <= n - a; ++b) {
      const double wa = static_cast<double>(n + 1 - a - b), wb = static_cast<double>(a), wc = static_cast<double>(b);
      TVector3d P0, P1, P2;
      for (int k = 0; k < 3; ++k) {
        P0[k] = (A[k] * wa + B[k] * wb + C[k] * wc) / D;
        P1[k] = P0[k] + EdgeB[k];
        P2[k] = P0[k] + EdgeC[k];
      }
      MarkCornerBox(P0, P1, P2);
    }
}

// Grows each Value voxel into a cube of 2 x Radius + 1 voxels per side, clipped to the inner grid,
// so the border is left alone. The scan works in place, so NewValue must differ from Value:
// otherwise freshly written voxels would act as seeds and the growth would run on across the
// raster. Voxels already holding Value are kept.
void TRaster3D::Dilate(std::uint8_t Value, std::uint8_t NewValue, std::int32_t Radius) {
  LUM_ASSERT(Radius >= 1, kModule);
  const std::int32_t SX = SizeX(), SY = SizeY(), SZ = SizeZ();
  for (std::int32_t x = 0; x < SX; ++x)
    for (std::int32_t y = 0; y < SY; ++y)
      for (std::int32_t z = 0; z < SZ; ++z) {
        if (Voxels[Index(x, y, z)] != Value) continue;
        const std::int32_t z0 = std::max(0, z - Radius), z1 = std::min(SZ - 1, z + Radius);
        for (std::int32_t i = std::max(0, x - Radius); i <= std::min(SX - 1, x + Radius); ++i)
          for (std::int32_t j = std::max(0, y - Radius); j <= std::min(SY - 1, y + Radius); ++j) {
            std::uint8_t* Row = Voxels.get() + Index(i, j, 0);
            for (std::int32_t k = z0; k <= z1; ++k)
              if (Row[k] != Value) Row[k] = NewValue;
          }
      }
}

// Spreads from the border corner through face neighbours only, so a diagonal gap does not let it
// in. A voxel is marked when it is pushed, which puts it on the stack once at most; this needs
// FromValue and ToValue to differ. The explicit stack keeps large rasters from exhausting the
// thread's call stack.
void TRaster3D::FloodFill(std::uint8_t FromValue, std::uint8_t ToValue) {
  if (VoxelCount <= 0) return;
  // Bordered coordinates run from -1 to size, stored indices from 0.
  const std::int64_t StrideX = static_cast<std::int64_t>(StoredSizeY) * StoredSizeZ;
  const std::int64_t StrideY = StoredSizeZ;
  std::uint8_t* V = Voxels.get();
  TFloodFillStack Stack;
  V[Index(-1, -1, -1)] = ToValue;
  Stack.Push(-1, -1, -1);
  // The highest bordered coordinate is the stored size minus 2: with 8 stored voxels the
  // coordinates run from -1 to 6.
  const std::int32_t MaxX = StoredSizeX - 2, MaxY = StoredSizeY - 2, MaxZ = StoredSizeZ - 2;
  while (const TFloodFillStack::TEntry* E = Stack.Pop()) {
    // Copied out first, because E points into the stack's storage, which the pushes below may
    // reuse.
    const std::int32_t x = E->X, y = E->Y, z = E->Z;
    const std::int64_t i = Index(x, y, z);
    if (V[i] != ToValue) continue;
    // +x, +y, +z, -x, -y, -z, each within -1..size.
    if (x < MaxX && V[i + StrideX] == FromValue) {
      V[i + StrideX] = ToValue;
      Stack.Push(x + 1, y, z);
    }
    if (y < MaxY && V[i + StrideY] == FromValue) {
      V[i + StrideY] = ToValue;
      Stack.Push(x, y + 1, z);
    }
    if (z < MaxZ && V[i + 1] == FromValue) {
      V[i + 1] = ToValue;
      Stack.Push(x, y, z + 1);
    }
    if (x > -1 && V[i - StrideX] == FromValue) {
      V[i - StrideX] = ToValue;
      Stack.Push(x - 1, y, z);
    }
    if (y > -1 && V[i - StrideY] == FromValue) {
      V[i - StrideY] = ToValue;
      Stack.Push(x, y - 1, z);
    }
    if (z > -1 && V[i - 1] == FromValue) {
      V[i - 1] = ToValue;
      Stack.Push(x, y, z - 1);
    }
  }
}

void TRaster3D::BinariseNotEqual(std::uint8_t Value) {
  std::uint8_t* V = Voxels.get();
  for (std::int64_t i = 0; i < VoxelCount; ++i) V[i] = V[i] != Value ? 1 : 0;
}

void TRaster3D::BinariseAtMost(std::uint8_t Value) {
  std::uint8_t* V = Voxels.get();
  for (std::int64_t i = 0; i < VoxelCount; ++i) V[i] = V[i] <= Value ? 1 : 0;
}

// Looks into the raster from both ends of every line along the three axes. Each of the six
// directions adds a bit of its own, so the marks sum to at most 252 and fit a byte; a voxel seen
// from both x ends only holds 128 + 16 = 144. Voxels that no direction reaches stay 0 and are
// later made solid.
void TRaster3D::MarkAxisVisibility() {
  if (VoxelCount <= 0) return;
  std::uint8_t* V = Voxels.get();
  const std::int64_t Stride[3] = {static_cast<std::int64_t>(StoredSizeY) * StoredSizeZ, StoredSizeZ, 1};
  const std::int32_t Size[3] = {StoredSizeX, StoredSizeY, StoredSizeZ};
  // Walks Count voxels from Start by Step, adding Mark until a blocker.
  auto Walk = [V](std::int64_t Start, std::int64_t Step, std::int32_t Count, std::uint8_t Mark) {
    for (std::int32_t k = 0; k < Count; ++k, Start += Step) {
      const std::uint8_t v = V[Start];
      // Marks from earlier passes are 4 or more, so they are never mistaken for a blocker.
      if (v == 1 || v == 2) return;
      V[Start] = static_cast<std::uint8_t>(v + Mark);
    }
  };
  // Lines along Axis; the two other axes (Outer, Inner) in the order of the
  // walk: x lines for each y then z, y lines for each z then x, z lines for
  // each x then y.
  struct TPass {
    int Axis, Outer, Inner;
    std::uint8_t Up, Down;
  };
  const TPass Passes[3] = {{0, 1, 2, 128, 16}, {1, 2, 0, 64, 8}, {2, 0, 1, 32, 4}};
  for (const TPass& P : Passes) {
    const std::int32_t N = Size[P.Axis];
    for (std::int32_t o = 0; o < Size[P.Outer]; ++o)
      for (std::int32_t in = 0; in < Size[P.Inner]; ++in) {
        // Index of the line's first stored voxel, border included, so each walk begins outside the
        // inner grid.
        const std::int64_t Base = o * Stride[P.Outer] + in * Stride[P.Inner];
        Walk(Base, Stride[P.Axis], N, P.Up);
        Walk(Base + (N - 1) * Stride[P.Axis], -Stride[P.Axis], N, P.Down);
      }
  }
}

// Merges Factor voxels per axis into one. Blocks are aligned to global voxel indices rather than
// to the raster's own corner, so coarse rasters with different origins still share one grid.
std::unique_ptr<TRaster3D> TRaster3D::CreateCoarse(const TRaster3D* Other, std::int32_t Factor) {
  LUM_ASSERT(Other != nullptr, kModule);
  LUM_ASSERT(Factor >= 1, kModule);
  std::unique_ptr<TRaster3D> R(new TRaster3D());
  if (Factor == 1) {
    R->Allocate(Other->StoredSizeX, Other->StoredSizeY, Other->StoredSizeZ);
    R->OriginX = Other->OriginX;
    R->OriginY = Other->OriginY;
    R->OriginZ = Other->OriginZ;
    R->VoxelSize = Other->VoxelSize;
    if (R->VoxelCount > 0) std::memcpy(R->Voxels.get(), Other->Voxels.get(), static_cast<std::size_t>(R->VoxelCount));
    return R;
  }
  // C++ division rounds towards zero, but blocks left of the origin need rounding down: -5 / 4
  // gives -1, corrected here to -2.
  auto FloorDiv = [Factor](std::int64_t a) {
    std::int64_t q = a / Factor;
    if (a % Factor != 0 && a < 0) --q;
    return q;
  };
  const std::int32_t OtherOrigin[3] = {Other->OriginX, Other->OriginY, Other->OriginZ};
  const std::int32_t OtherSize[3] = {Other->SizeX(), Other->SizeY(), Other->SizeZ()};
  std::int64_t Stored[3];
  std::int32_t Origin[3];
  for (int Axis = 0; Axis < 3; ++Axis) {
    Origin[Axis] = static_cast<std::int32_t>(FloorDiv(OtherOrigin[Axis]));
    // With Factor 4, origin -5 and inner size 10, the blocks run from -2 to floor(5 / 4) = 1,
    // which is 4 inner and 6 stored voxels. The end is exclusive, so an end exactly on a block
    // boundary adds one empty block.
    Stored[Axis] = FloorDiv(static_cast<std::int64_t>(OtherOrigin[Axis]) + OtherSize[Axis]) - Origin[Axis] + 3;
  }
  R->Allocate(Stored[0], Stored[1], Stored[2]);
  R->OriginX = Origin[0];
  R->OriginY = Origin[1];
  R->OriginZ = Origin[2];
  R->VoxelSize = static_cast<float>(Factor) * Other->VoxelSize;
  for (std::int32_t x = 0; x < R->SizeX(); ++x)
    for (std::int32_t y = 0; y < R->SizeY(); ++y)
      for (std::int32_t z = 0; z < R->SizeZ(); ++z) {
        // The block's first voxel in Other's inner coordinates.
        const std::int64_t bx = static_cast<std::int64_t>(Factor) * (Origin[0] + x) - OtherOrigin[0];
        const std::int64_t by = static_cast<std::int64_t>(Factor) * (Origin[1] + y) - OtherOrigin[1];
        const std::int64_t bz = static_cast<std::int64_t>(Factor) * (Origin[2] + z) - OtherOrigin[2];
        // One solid voxel makes the whole block solid, so the coarse raster covers at least what
        // the fine one does. Any also ends all three loops at the first hit.
        bool Any = false;
        for (std::int32_t i = 0; i < Factor && !Any; ++i)
          for (std::int32_t j = 0; j < Factor && !Any; ++j)
            for (std::int32_t k = 0; k < Factor && !Any; ++k) {
              const std::int64_t ox = bx + i, oy = by + j, oz = bz + k;
              // Blocks at the rim can reach past the fine raster; voxels out there count as free.
              if (ox < 0 || oy < 0 || oz < 0 || ox >= OtherSize[0] || oy >= OtherSize[1] || oz >= OtherSize[2]) continue;
              Any = Other->Voxels[Other->Index(static_cast<std::int32_t>(ox), static_cast<std::int32_t>(oy),
                                               static_cast<std::int32_t>(oz))] != 0;
            }
        if (Any) R->Voxels[R->Index(x, y, z)] = 1;
      }
  return R;
}
