/*
 * Builds a closed hull surface around a mesh by eroding its voxel raster from outside. TGenus0Mesh
 * rasterises the mesh, and TGenus0Hull then rewrites that raster in place, using the register as
 * its work queue and the neighbourhood test to decide each voxel. Marching cubes reads the
 * finished raster through TMQRasterRaster3D, so the hull must be complete before the view is used.
 * The surface is then repaired, moved to world coordinates and added to the mesh under
 * construction.
 */
#include "Unit_Genus0_MeshCalculation.h"

#include <algorithm>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_MarchingCube.h"
#include "Unit_QGM_BatchRepair.h"
#include "Unit_QGM_Mesh_Advanced.h"

namespace {

constexpr const char* kUnit = "Unit_Genus0_MeshCalculation";

struct TOffset {
  std::int32_t X, Y, Z;
};

constexpr TOffset kOctants[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
constexpr TOffset kFaces[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
constexpr TOffset kEdges[12] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {-1, 0, -1}, {1, 0, -1},
                                {-1, 0, 1},  {1, 0, 1},  {0, -1, -1}, {0, 1, -1}, {0, -1, 1}, {0, 1, 1}};

// +1 when every cell is set, -1 when none is, else 0.
std::int32_t Term(std::int32_t Set, std::int32_t Count) { return Set == Count ? 1 : (Set == 0 ? -1 : 0); }

}  // namespace

// ---------------------------------------------------------------------------
// T3DIndexRegister

T3DIndexRegister::T3DIndexRegister(std::int32_t Capacity) {
  LUM_ASSERT(Capacity >= 1, kUnit);
  _items.resize(static_cast<std::size_t>(Capacity));
}

void T3DIndexRegister::Add(std::int32_t X, std::int32_t Y, std::int32_t Z) {
  const std::int32_t Last = static_cast<std::int32_t>(_items.size()) - 1;
  // The last slot is in use. The array doubles only if less than half was taken: with 10 slots and
  // read index 3 it grows to 19, with read index 5 the freed front is enough.
  if (_lastIndex == Last) {
    if (_readIndex < Last / 2) _items.resize(static_cast<std::size_t>(2 * Last + 1));
    // The unread triples move to the front behind one slot that stands for
    // the last triple taken.
    const std::int32_t NewLast = _lastIndex - _readIndex;
    // Small registers: the doubling above may leave no free slot; grow until
    // the new triple fits, so every triple is kept.
    if (static_cast<std::size_t>(NewLast) + 2 > _items.size()) _items.resize(static_cast<std::size_t>(NewLast) + 2);
    // With last index 9 and read index 5, slots 5 to 9 move to 0 to 4 and the new triple goes to
    // slot 5.
    if (_readIndex >= 0) {
      std::copy(_items.begin() + _readIndex, _items.begin() + _lastIndex + 1, _items.begin());
    } else {
      // Nothing was taken yet, so the triples move up by one to free slot 0. Copying backward is
      // needed because the ranges overlap.
      std::copy_backward(_items.begin(), _items.begin() + _lastIndex + 1, _items.begin() + _lastIndex + 2);
    }
    _readIndex = 0;
    _lastIndex = NewLast;
  }
  ++_lastIndex;
  _items[static_cast<std::size_t>(_lastIndex)] = {X, Y, Z};
}

void T3DIndexRegister::Pop(std::int32_t& X, std::int32_t& Y, std::int32_t& Z) {
  // The read index names the last triple taken, so equal indices mean empty, as with -1 and -1 at
  // the start.
  if (_readIndex >= _lastIndex) throw EGeneralException("The T3DIndexRegister register is empty.");
  ++_readIndex;
  const TTriple& T = _items[static_cast<std::size_t>(_readIndex)];
  X = T.X;
  Y = T.Y;
  Z = T.Z;
}

// ---------------------------------------------------------------------------
// TVoxelNeighborhood

void TVoxelNeighborhood::NextFace(std::int32_t& DX, std::int32_t& DY, std::int32_t& DZ) {
  if (_faceRead >= _faceCount) throw EGeneralException("The T3DIndexRegister register is empty.");
  const auto& F = _faces[static_cast<std::size_t>(_faceRead++)];
  DX = F[0];
  DY = F[1];
  DZ = F[2];
}

bool TVoxelNeighborhood::IsSimple() {
  // Starts the face queue afresh; NextFace is useful only after this call has filled it.
  _faceCount = _faceRead = 0;
  std::int32_t Corners = 0, Faces = 0, Edges = 0;
  for (const TOffset& o : kOctants) {
    // The seven cells that share one corner of the voxel with it.
    const std::int32_t Set = Cell(o.X, o.Y, o.Z) + Cell(0, o.Y, o.Z) + Cell(o.X, 0, o.Z) + Cell(o.X, o.Y, 0) +
                             Cell(o.X, 0, 0) + Cell(0, o.Y, 0) + Cell(0, 0, o.Z);
    Corners += Term(Set, 7);
  }
  for (const TOffset& o : kFaces) {
    if (Cell(o.X, o.Y, o.Z)) {
      ++Faces;
      _faces[static_cast<std::size_t>(_faceCount++)] = {o.X, o.Y, o.Z};
    } else {
      --Faces;
    }
  }
  for (const TOffset& o : kEdges) {
    // The edge cell and the two face cells that share an edge with it and
    // with the centre.
    const std::int32_t Set = Cell(o.X, o.Y, o.Z) + (o.X != 0 ? Cell(o.X, 0, 0) : 0) +
                             (o.Y != 0 ? Cell(0, o.Y, 0) : 0) + (o.Z != 0 ? Cell(0, 0, o.Z) : 0);
    Edges += Term(Set, 3);
  }
  // With one face cell set the terms are -4 + -4 = -8, the same as the edges, so the voxel is
  // simple. With two opposite face cells set they are 0 + -2 against -4: the voxel is a bridge and
  // must stay. An isolated voxel gives -14 against -12 and stays too.
  return Corners + Faces == Edges;
}

// ---------------------------------------------------------------------------
// TGenus0Hull

TGenus0Hull::TGenus0Hull(TRaster3D* Raster, bool OwnsRaster) : HullRaster(Raster), _ownsRaster(OwnsRaster) {
  LUM_ASSERT(Raster != nullptr, kUnit);
  Calculate();
}

TGenus0Hull::~TGenus0Hull() {
  if (_ownsRaster) delete HullRaster;
}

void TGenus0Hull::Seed(T3DIndexRegister& Register, std::int32_t X, std::int32_t Y, std::int32_t Z, std::int32_t DX,
                       std::int32_t DY, std::int32_t DZ) {
  TRaster3D& R = *HullRaster;
  // Only solid voxels are passed over. A free voxel on the box face becomes outside without the
  // simple test, even if an earlier call had queued it as a candidate.
  if (R.GetValue(X, Y, Z) > kFree) return;
  R.SetValue(X, Y, Z, kOutside);
  // The candidate mark keeps a waiting voxel from being queued twice.
  if (R.GetValue(X + DX, Y + DY, Z + DZ) == kFree) {
    R.SetValue(X + DX, Y + DY, Z + DZ, kCandidate);
    Register.Add(X + DX, Y + DY, Z + DZ);
  }
}

void TGenus0Hull::Calculate() {
  TRaster3D& R = *HullRaster;
  const std::int32_t SX = R.SizeX(), SY = R.SizeY(), SZ = R.SizeZ();
  if (SX <= 0 || SY <= 0 || SZ <= 0) return;
  // Turns 0 and 1 into kFree and kSolid, which leaves 0 and 1 for kOutside and kCandidate. It has
  // to finish before the first Seed.
  for (std::int32_t x = 0; x < SX; ++x)
    for (std::int32_t y = 0; y < SY; ++y)
      for (std::int32_t z = 0; z < SZ; ++z) R.SetValue(x, y, z, static_cast<std::uint8_t>(R.GetValue(x, y, z) + 2));

  // Computed in 64 bits and capped so that the register's first doubling still fits 32 bits. A 10
  // x 10 x 10 raster gives 1200 triples.
  const std::int64_t Capacity =
      4 * (static_cast<std::int64_t>(SX) * SY + static_cast<std::int64_t>(SX) * SZ + static_cast<std::int64_t>(SY) * SZ);
  T3DIndexRegister Register(static_cast<std::int32_t>(std::min<std::int64_t>(Capacity, INT32_MAX / 2)));
  const std::int32_t nx = SX - 1, ny = SY - 1, nz = SZ - 1;
  for (std::int32_t y = 0; y <= ny; ++y)
    for (std::int32_t z = 0; z <= nz; ++z) {
      Seed(Register, 0, y, z, 1, 0, 0);
      Seed(Register, nx, y, z, -1, 0, 0);
    }
  for (std::int32_t x = 0; x <= nx; ++x)
    for (std::int32_t z = 0; z <= nz; ++z) {
      Seed(Register, x, 0, z, 0, 1, 0);
      Seed(Register, x, ny, z, 0, -1, 0);
    }
  for (std::int32_t x = 0; x <= nx; ++x)
    for (std::int32_t y = 0; y <= ny; ++y) {
      Seed(Register, x, y, 0, 0, 0, 1);
      Seed(Register, x, y, nz, 0, 0, -1);
    }

  // Steps between neighbours in the stored array, where z runs fastest and x slowest. The stored
  // sizes count here, not the inner ones.
  const std::int64_t StrideX = static_cast<std::int64_t>(R.StoredSizeY) * R.StoredSizeZ, StrideY = R.StoredSizeZ;
  std::int32_t X, Y, Z;
  while (Register.HasItems()) {
    Register.Pop(X, Y, Z);
    // Skips entries gone stale because a later Seed made the voxel outside.
    if (R.GetValue(X, Y, Z) != kCandidate) continue;
    TVoxelNeighborhood N;
    // Neighbours of an inner voxel are stored voxels; the border reads 0.
    const std::uint8_t* Centre = R.Voxels.get() + R.Index(X, Y, Z);
    // Everything except kOutside is above 0, so candidates still waiting count as part of the
    // remaining solid.
    for (std::int32_t dx = -1; dx <= 1; ++dx)
      for (std::int32_t dy = -1; dy <= 1; ++dy)
        for (std::int32_t dz = -1; dz <= 1; ++dz)
          N.SetCell(dx, dy, dz, Centre[(dx * StrideX) + (dy * StrideY) + dz]);
    if (!N.IsSimple()) {
      // Back to free rather than settled: when another neighbour turns outside the voxel can be
      // queued again and judged in its new surroundings.
      R.SetValue(X, Y, Z, kFree);
      continue;
    }
    R.SetValue(X, Y, Z, kOutside);
    std::int32_t DX, DY, DZ;
    while (N.HasNextFace()) {
      N.NextFace(DX, DY, DZ);
      // The recorded faces include solid and already queued voxels; only free ones may be taken.
      if (R.GetValue(X + DX, Y + DY, Z + DZ) == kFree) {
        R.SetValue(X + DX, Y + DY, Z + DZ, kCandidate);
        Register.Add(X + DX, Y + DY, Z + DZ);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// TMQRasterRaster3D

TMQRasterRaster3D::TMQRasterRaster3D(TRaster3D* Raster) : HullRaster(Raster) {
  LUM_ASSERT(Raster != nullptr, "Unit_MarchingCubeRaster_Raster3D");
}

// ---------------------------------------------------------------------------
// TGenus0Mesh

TGenus0Mesh::TGenus0Mesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, float VoxelSize, bool AddMargin) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  LUM_ASSERT(VoxelSize > 0.0f, kUnit);
  TOutbox Box;
  Mesh->GetOutbox(Box, Matrix);
  if (AddMargin) Box = TOutboxFunctons::Enlarge(Box, 2.0f * VoxelSize);
  TRaster3D Raster(Mesh, Matrix, VoxelSize, Box, 0, false);
  // Constructed for its effect on Raster, which stays a local of this constructor and so is not
  // handed over.
  TGenus0Hull Hull(&Raster, false);

  // The surface between the outside (0) and the hull (2, 3), closed all
  // round; voxel (x, y, z) lands at (x + 1, y + 1, z + 1) x VoxelSize.
  TMQRasterRaster3D View(&Raster);
  TMarchingCube Cubes(&View, VoxelSize);
  // No candidate is left once the queue is empty, so the raster holds only 0, 2 and 3 and this
  // level parts outside from hull.
  Cubes.SetIsoLevel(0.5f);
  Cubes.Calculate(TMarchingCube::TProgressCallback(), TCancelQuery(), true);
  std::unique_ptr<TQGM_BasicMesh> Surface = Cubes.TakeMesh();
  // Without a surface this mesh simply stays empty.
  if (Surface == nullptr) return;
  {
    // The block ends the life of Advanced before AddMesh reads Surface.
    std::unique_ptr<TQGM_Mesh_Advanced> Advanced = TQGM_Mesh_Advanced::CreateFromBasicMesh(Surface.get(), false);
    TQGM_BatchRepair(Advanced.get()).CloseHoles(nullptr, TCancelQuery(), nullptr, -1.0f, -1.0f);
  }
  // The -1 undoes the view's shift by one voxel. With origin 12 and voxel size 0.5, voxel 3 lies
  // at 4 x 0.5 = 2 in the surface, and adding 11 x 0.5 = 5.5 gives 7.5 = (12 + 3) x 0.5.
  const TMMatrix Place = TMMatrix::CreateTranslation(static_cast<float>(Raster.OriginX - 1) * VoxelSize,
                                                     static_cast<float>(Raster.OriginY - 1) * VoxelSize,
                                                     static_cast<float>(Raster.OriginZ - 1) * VoxelSize);
  AddMesh(Surface.get(), &Place, false, false);
}
