#include "Unit_Genus0_MeshCalculation.h"

#include <algorithm>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_MeshBuilder.h"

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
  if (_lastIndex == Last) {
    if (_readIndex < Last / 2) _items.resize(static_cast<std::size_t>(2 * Last + 1));
    // The unread triples move to the front behind one slot that stands for
    // the last triple taken.
    const std::int32_t NewLast = _lastIndex - _readIndex;
    // Small registers: the doubling above may leave no free slot; grow until
    // the new triple fits, so every triple is kept.
    if (static_cast<std::size_t>(NewLast) + 2 > _items.size()) _items.resize(static_cast<std::size_t>(NewLast) + 2);
    if (_readIndex >= 0) {
      std::copy(_items.begin() + _readIndex, _items.begin() + _lastIndex + 1, _items.begin());
    } else {
      std::copy_backward(_items.begin(), _items.begin() + _lastIndex + 1, _items.begin() + _lastIndex + 2);
    }
    _readIndex = 0;
    _lastIndex = NewLast;
  }
  ++_lastIndex;
  _items[static_cast<std::size_t>(_lastIndex)] = {X, Y, Z};
}

void T3DIndexRegister::Pop(std::int32_t& X, std::int32_t& Y, std::int32_t& Z) {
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
  _faceCount = _faceRead = 0;
  std::int32_t Corners = 0, Faces = 0, Edges = 0;
  for (const TOffset& o : kOctants) {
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
  if (R.GetValue(X, Y, Z) > kFree) return;
  R.SetValue(X, Y, Z, kOutside);
  if (R.GetValue(X + DX, Y + DY, Z + DZ) == kFree) {
    R.SetValue(X + DX, Y + DY, Z + DZ, kCandidate);
    Register.Add(X + DX, Y + DY, Z + DZ);
  }
}

void TGenus0Hull::Calculate() {
  TRaster3D& R = *HullRaster;
  const std::int32_t SX = R.SizeX(), SY = R.SizeY(), SZ = R.SizeZ();
  if (SX <= 0 || SY <= 0 || SZ <= 0) return;
  for (std::int32_t x = 0; x < SX; ++x)
    for (std::int32_t y = 0; y < SY; ++y)
      for (std::int32_t z = 0; z < SZ; ++z) R.SetValue(x, y, z, static_cast<std::uint8_t>(R.GetValue(x, y, z) + 2));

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

  const std::int64_t StrideX = static_cast<std::int64_t>(R.StoredSizeY) * R.StoredSizeZ, StrideY = R.StoredSizeZ;
  std::int32_t X, Y, Z;
  while (Register.HasItems()) {
    Register.Pop(X, Y, Z);
    if (R.GetValue(X, Y, Z) != kCandidate) continue;
    TVoxelNeighborhood N;
    // Neighbours of an inner voxel are stored voxels; the border reads 0.
    const std::uint8_t* Centre = R.Voxels.get() + R.Index(X, Y, Z);
    for (std::int32_t dx = -1; dx <= 1; ++dx)
      for (std::int32_t dy = -1; dy <= 1; ++dy)
        for (std::int32_t dz = -1; dz <= 1; ++dz)
          N.SetCell(dx, dy, dz, Centre[(dx * StrideX) + (dy * StrideY) + dz]);
    if (!N.IsSimple()) {
      R.SetValue(X, Y, Z, kFree);
      continue;
    }
    R.SetValue(X, Y, Z, kOutside);
    std::int32_t DX, DY, DZ;
    while (N.HasNextFace()) {
      N.NextFace(DX, DY, DZ);
      if (R.GetValue(X + DX, Y + DY, Z + DZ) == kFree) {
        R.SetValue(X + DX, Y + DY, Z + DZ, kCandidate);
        Register.Add(X + DX, Y + DY, Z + DZ);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// TGenus0Mesh

namespace {

// Six tetrahedra around the cube diagonal 0-7 (corner bit 0: +x, 1: +y,
// 2: +z). Opposite cube faces are cut along parallel diagonals, so the cuts
// of neighbouring cubes agree and the level surface is closed and manifold.
constexpr std::int32_t kTetras[6][4] = {{0, 7, 1, 3}, {0, 7, 3, 2}, {0, 7, 2, 6},
                                        {0, 7, 6, 4}, {0, 7, 4, 5}, {0, 7, 5, 1}};

// The level surface at 0.5 of the voxel solid (every voxel not 0), by
// marching tetrahedra over sample points -1..size on every axis (the border
// reads 0, so the surface is closed even where the solid touches the box).
// Vertices sit at the midpoints of the cut sample edges, in voxel units.
class TSurfaceExtractor {
 public:
  explicit TSurfaceExtractor(const TRaster3D& R)
      : _r(R),
        _ny(R.SizeY() + 2),
        _nz(R.SizeZ() + 2),
        _current(static_cast<std::size_t>(_ny * _nz * 7), nullptr),
        _next(_current.size(), nullptr) {}

  void Run(TMeshBuilder& Builder) {
    for (_x = -1; _x < _r.SizeX(); ++_x) {
      for (std::int32_t y = -1; y < _r.SizeY(); ++y)
        for (std::int32_t z = -1; z < _r.SizeZ(); ++z) Cell(Builder, _x, y, z);
      _current.swap(_next);
      std::fill(_next.begin(), _next.end(), nullptr);
    }
  }

 private:
  struct TCorner {
    std::int32_t X, Y, Z;
    bool In;
  };

  // Every cut edge runs from a sample point in a non-negative direction
  // (one of seven); its vertex is kept with that point, in the slab of the
  // point's x (the cell's own x or the next).
  TMeshBuilderVertex* Vertex(TMeshBuilder& Builder, const TCorner& P, const TCorner& Q) {
    const TCorner& Lo = (Q.X < P.X || Q.Y < P.Y || Q.Z < P.Z) ? Q : P;
    const TCorner& Hi = &Lo == &P ? Q : P;
    const std::int32_t Direction = (Hi.X - Lo.X) + 2 * (Hi.Y - Lo.Y) + 4 * (Hi.Z - Lo.Z) - 1;
    std::vector<TMeshBuilderVertex*>& Slab = Lo.X == _x ? _current : _next;
    TMeshBuilderVertex*& V = Slab[static_cast<std::size_t>(((Lo.Y + 1) * _nz + (Lo.Z + 1)) * 7 + Direction)];
    if (V == nullptr) {
      V = Builder.AddVertex();
      V->x = 0.5f * static_cast<float>(P.X + Q.X);
      V->y = 0.5f * static_cast<float>(P.Y + Q.Y);
      V->z = 0.5f * static_cast<float>(P.Z + Q.Z);
    }
    return V;
  }

  // One triangle, turned so that its normal points from In towards Out.
  static void Triangle(TMeshBuilder& Builder, TMeshBuilderVertex* A, TMeshBuilderVertex* B, TMeshBuilderVertex* C,
                       const TVector3d& Direction) {
    const double ux = B->x - A->x, uy = B->y - A->y, uz = B->z - A->z;
    const double vx = C->x - A->x, vy = C->y - A->y, vz = C->z - A->z;
    const double Dot = (uy * vz - uz * vy) * Direction[0] + (uz * vx - ux * vz) * Direction[1] +
                       (ux * vy - uy * vx) * Direction[2];
    TMeshBuilderFace* F = Builder.AddFace();
    F->Vertex[0] = A;
    F->Vertex[1] = Dot >= 0 ? B : C;
    F->Vertex[2] = Dot >= 0 ? C : B;
    F->UserData = nullptr;
  }

  void Cell(TMeshBuilder& Builder, std::int32_t x, std::int32_t y, std::int32_t z) {
    TCorner C[8];
    std::int32_t InCount = 0;
    for (std::int32_t k = 0; k < 8; ++k) {
      C[k] = {x + (k & 1), y + ((k >> 1) & 1), z + ((k >> 2) & 1), false};
      C[k].In = _r.GetValue(C[k].X, C[k].Y, C[k].Z) != 0;
      InCount += C[k].In;
    }
    if (InCount == 0 || InCount == 8) return;
    for (const auto& T : kTetras) {
      const TCorner* In[4];
      const TCorner* Out[4];
      std::int32_t ni = 0, no = 0;
      TVector3d Direction{0, 0, 0};
      for (std::int32_t k : T) {
        if (C[k].In) {
          In[ni++] = &C[k];
        } else {
          Out[no++] = &C[k];
        }
      }
      if (ni == 0 || no == 0) continue;
      for (std::int32_t k = 0; k < no; ++k) {
        Direction[0] += static_cast<double>(Out[k]->X) / no;
        Direction[1] += static_cast<double>(Out[k]->Y) / no;
        Direction[2] += static_cast<double>(Out[k]->Z) / no;
      }
      for (std::int32_t k = 0; k < ni; ++k) {
        Direction[0] -= static_cast<double>(In[k]->X) / ni;
        Direction[1] -= static_cast<double>(In[k]->Y) / ni;
        Direction[2] -= static_cast<double>(In[k]->Z) / ni;
      }
      if (ni == 1 || no == 1) {
        const TCorner* Lone = ni == 1 ? In[0] : Out[0];
        const TCorner* const* Others = ni == 1 ? Out : In;
        Triangle(Builder, Vertex(Builder, *Lone, *Others[0]), Vertex(Builder, *Lone, *Others[1]),
                 Vertex(Builder, *Lone, *Others[2]), Direction);
      } else {
        // Two in, two out: the cut is the quad a-c, a-d, b-d, b-c.
        TMeshBuilderVertex* ac = Vertex(Builder, *In[0], *Out[0]);
        TMeshBuilderVertex* ad = Vertex(Builder, *In[0], *Out[1]);
        TMeshBuilderVertex* bd = Vertex(Builder, *In[1], *Out[1]);
        TMeshBuilderVertex* bc = Vertex(Builder, *In[1], *Out[0]);
        Triangle(Builder, ac, ad, bd, Direction);
        Triangle(Builder, ac, bd, bc, Direction);
      }
    }
  }

  const TRaster3D& _r;
  const std::int64_t _ny, _nz;
  std::int32_t _x = -1;
  std::vector<TMeshBuilderVertex*> _current, _next;
};

}  // namespace

TGenus0Mesh::TGenus0Mesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, float VoxelSize, bool AddMargin) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  LUM_ASSERT(VoxelSize > 0.0f, kUnit);
  TOutbox Box;
  Mesh->GetOutbox(Box, Matrix);
  if (AddMargin) Box = TOutboxFunctons::Enlarge(Box, 2.0f * VoxelSize);
  TRaster3D Raster(Mesh, Matrix, VoxelSize, Box, 0, false);
  TGenus0Hull Hull(&Raster, false);

  TMeshBuilder Builder;
  TSurfaceExtractor(Raster).Run(Builder);
  // Voxel units to world units, then to the raster's origin.
  TMMatrix Place = TMMatrix::CreateScaling(VoxelSize, VoxelSize, VoxelSize);
  Place.MultiplyLeft(TMMatrix::CreateTranslation(static_cast<float>(Raster.OriginX) * VoxelSize,
                                                 static_cast<float>(Raster.OriginY) * VoxelSize,
                                                 static_cast<float>(Raster.OriginZ) * VoxelSize));
  Builder.BuildMesh(this, &Place);
}
