// Genus-0 hull: the queue of voxel triples, the simple-voxel test, and hulls
// of a ring, a cup, a hollow box and a box (topology checked by the Euler
// characteristic of the voxel solid).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Unit_Assert.h"
#include "Unit_Genus0_MeshCalculation.h"
#include "scanline_test_support.h"

namespace {

// Euler characteristic of the union of the closed unit cubes of every voxel
// that is not 0: vertices - edges + faces - cubes. A ball gives 1, a ring 0.
std::int64_t SolidEuler(const TRaster3D& R) {
  auto Set = [&](std::int32_t x, std::int32_t y, std::int32_t z) { return R.GetValue(x, y, z) != 0; };
  // A cell of dimension d at lattice (x, y, z) with flags (ex, ey, ez) saying
  // along which axes it spans a unit; it belongs to the union when any voxel
  // touching it is set.
  std::int64_t Chi = 0;
  for (std::int32_t ex = 0; ex <= 1; ++ex)
    for (std::int32_t ey = 0; ey <= 1; ++ey)
      for (std::int32_t ez = 0; ez <= 1; ++ez) {
        const std::int32_t Dim = ex + ey + ez;
        std::int64_t Count = 0;
        for (std::int32_t x = 0; x <= R.SizeX(); ++x)
          for (std::int32_t y = 0; y <= R.SizeY(); ++y)
            for (std::int32_t z = 0; z <= R.SizeZ(); ++z) {
              bool Any = false;
              for (std::int32_t dx = ex ? 0 : -1; dx <= 0 && !Any; ++dx)
                for (std::int32_t dy = ey ? 0 : -1; dy <= 0 && !Any; ++dy)
                  for (std::int32_t dz = ez ? 0 : -1; dz <= 0 && !Any; ++dz) Any = Set(x + dx, y + dy, z + dz);
              Count += Any;
            }
        Chi += (Dim % 2 == 0 ? 1 : -1) * Count;
      }
  return Chi;
}

std::int64_t CountValue(const TRaster3D& R, std::uint8_t V) {
  std::int64_t n = 0;
  for (std::int32_t x = 0; x < R.SizeX(); ++x)
    for (std::int32_t y = 0; y < R.SizeY(); ++y)
      for (std::int32_t z = 0; z < R.SizeZ(); ++z) n += R.GetValue(x, y, z) == V;
  return n;
}

std::unique_ptr<TRaster3D> SolidRaster(TQGM_BasicMesh& Mesh, float Voxel, float Margin) {
  const TOutbox B = TOutboxFunctons::Enlarge(MeshBox(Mesh), Margin);
  return std::make_unique<TRaster3D>(&Mesh, nullptr, Voxel, B, 0, false);
}

// A closed box 1.5..9.5 with a box cavity 4.5..6.5 (inner faces reversed).
std::unique_ptr<TQGM_BasicMesh> HollowBox() {
  auto Mesh = BoxMesh({1.5f, 1.5f, 1.5f}, {9.5f, 9.5f, 9.5f});
  std::vector<TVector3f> P;
  for (const TVector3f& C : CubePoints()) P.push_back({4.5f + 2 * C[0], 4.5f + 2 * C[1], 4.5f + 2 * C[2]});
  std::vector<TTriangle> T = CubeTriangles();
  for (TTriangle& t : T) std::swap(t[1], t[2]);
  AddTriangles(*Mesh, P, T);
  return Mesh;
}

TEST(Genus0Register, KeepsOrderWhileGrowingAndCompacting) {
  struct Case {
    std::int32_t capacity, adds, popEvery;
  };
  // popEvery 0: all adds first; else one pop after every popEvery adds, so the
  // register compacts instead of growing.
  const Case cases[] = {{5, 100, 0}, {1, 40, 0}, {2, 40, 0}, {3, 40, 0}, {5, 200, 2}, {2, 50, 3}, {8, 300, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " adds " << c.adds << " popEvery " << c.popEvery);
    T3DIndexRegister R(c.capacity);
    std::int32_t Next = 0;
    auto Check = [&] {
      std::int32_t X, Y, Z;
      R.Pop(X, Y, Z);
      EXPECT_EQ(X, Next);
      EXPECT_EQ(Y, -Next);
      EXPECT_EQ(Z, 2 * Next);
      ++Next;
    };
    for (std::int32_t i = 0; i < c.adds; ++i) {
      R.Add(i, -i, 2 * i);
      if (c.popEvery > 0 && i % c.popEvery == c.popEvery - 1) Check();
    }
    while (R.HasItems()) Check();
    EXPECT_EQ(Next, c.adds);
    if (c.popEvery == 0) {
      EXPECT_LE(R.Capacity(), 4 * c.adds);
    }
    std::int32_t X, Y, Z;
    try {
      R.Pop(X, Y, Z);
      ADD_FAILURE() << "pop on an empty register";
    } catch (const EGeneralException& E) {
      EXPECT_STREQ(E.what(), "The T3DIndexRegister register is empty.");
    }
  }
}

TEST(Genus0Neighborhood, SimpleVoxels) {
  struct Case {
    const char* name;
    std::vector<std::array<std::int32_t, 3>> set;
    bool simple;
    std::int32_t faces;
  };
  std::vector<std::array<std::int32_t, 3>> All;
  for (std::int32_t i = 0; i < 27; ++i)
    if (i != 13) All.push_back({i / 9 - 1, i / 3 % 3 - 1, i % 3 - 1});
  std::vector<std::array<std::int32_t, 3>> Slab;  // the z = -1 layer: a flat wall
  for (std::int32_t i = 0; i < 9; ++i) Slab.push_back({i / 3 - 1, i % 3 - 1, -1});
  const Case cases[] = {
      {"one face neighbour", {{1, 0, 0}}, true, 1},
      {"two opposite faces", {{1, 0, 0}, {-1, 0, 0}}, false, 2},
      {"nothing set", {}, false, 0},
      {"everything set", All, false, 6},
      // Two face cells are joined only through their edge cell.
      {"two adjacent faces", {{1, 0, 0}, {0, 1, 0}}, false, 2},
      {"two faces and their edge cell", {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, true, 2},
      {"quarter of the neighbourhood", {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, true, 3},
      {"flat wall below", Slab, true, 1},
      {"lone corner", {{1, 1, 1}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVoxelNeighborhood N;
    for (const auto& s : c.set) N.SetCell(s[0], s[1], s[2], 3);
    N.SetCell(0, 0, 0, 1);  // the centre is never read
    EXPECT_EQ(N.IsSimple(), c.simple);
    std::int32_t Faces = 0, DX, DY, DZ;
    while (N.HasNextFace()) {
      N.NextFace(DX, DY, DZ);
      EXPECT_EQ(std::abs(DX) + std::abs(DY) + std::abs(DZ), 1);
      ++Faces;
    }
    EXPECT_EQ(Faces, c.faces);
  }
}

TEST(Genus0Hull, ClosesTunnelsAndKeepsTheOutsideShape) {
  struct Case {
    const char* name;
    std::unique_ptr<TQGM_BasicMesh> mesh;
    float margin;
    std::int64_t solidEuler;
    bool fillsInside;  // every free voxel within the part's box stays in the hull
  };
  Case cases[] = {
      {"ring", TunnelBlock(), 0.0f, 0, true},
      {"ring with margin", TunnelBlock(), 2.0f, 0, true},
      {"cup", Cup(), 1.0f, 1, false},
      {"hollow box", HollowBox(), 1.0f, 1, false},
      {"box", BoxMesh({0.5f, 0.5f, 0.5f}, {5.5f, 4.5f, 3.5f}), 0.0f, 1, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto R = SolidRaster(*c.mesh, 1.0f, c.margin);
    const std::int64_t Solid = CountValue(*R, 1);
    EXPECT_EQ(SolidEuler(*R), c.solidEuler);
    TGenus0Hull Hull(R.get(), false);
    // Every part voxel is 3, nothing is left as a candidate, the hull is a ball.
    EXPECT_EQ(CountValue(*R, TGenus0Hull::kSolid), Solid);
    EXPECT_EQ(CountValue(*R, TGenus0Hull::kCandidate), 0);
    EXPECT_EQ(SolidEuler(*R), 1);
    const std::int64_t Kept = CountValue(*R, TGenus0Hull::kFree);
    if (c.fillsInside) {
      EXPECT_GT(Kept, 0);
    } else {
      EXPECT_EQ(Kept, 0);  // the cup's inside stays outside; a cavity is already solid
    }
  }
}

TEST(Genus0Hull, OwnedRasterGoesWithTheHull) {
  auto Mesh = TunnelBlock();
  auto R = SolidRaster(*Mesh, 1.0f, 0.0f);
  { TGenus0Hull Hull(R.release(), true); }
  EXPECT_THROW(TGenus0Hull(nullptr, false), EAssertionFailed);
  EXPECT_THROW(T3DIndexRegister(0), EAssertionFailed);
}

TEST(Genus0Mesh, OneClosedSphereAroundThePart) {
  struct Case {
    const char* name;
    std::unique_ptr<TQGM_BasicMesh> mesh;
    bool margin;
  };
  Case cases[] = {
      {"ring", TunnelBlock(), false},
      {"ring with margin", TunnelBlock(), true},
      {"hollow box", HollowBox(), false},
      {"cup", Cup(), true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGenus0Mesh Hull(c.mesh.get(), nullptr, 0.5f, c.margin);
    ASSERT_GT(Hull.GetFaceCount(), 0);
    EXPECT_TRUE(Hull.IsClosed());
    EXPECT_EQ(Hull.GetShellCount(), 1);
    EXPECT_EQ(Hull.GetNodeCount() - Hull.GetEdgeCount() + Hull.GetFaceCount(), 2);
    // The hull covers the part's box to within a voxel.
    const TOutbox Part = MeshBox(*c.mesh), Got = MeshBox(Hull);
    for (int i = 0; i < 3; ++i) {
      EXPECT_LE(Got.Lower[i], Part.Lower[i] + 0.5f);
      EXPECT_GE(Got.Upper[i], Part.Upper[i] - 0.5f);
      EXPECT_LE(Part.Lower[i] - Got.Lower[i], 1.0f);
    }
  }
}

TEST(Genus0Mesh, MatrixPlacesTheHullAndBadRastersPassThrough) {
  auto Mesh = BoxMesh({0, 0, 0}, {2, 2, 2});
  const TMMatrix Moved = TMMatrix::CreateTranslation(20, -10, 5);
  TGenus0Mesh Hull(Mesh.get(), &Moved, 0.25f, false);
  EXPECT_EQ(Hull.GetShellCount(), 1);
  EXPECT_NEAR(MeshBox(Hull).Lower[0], 20.0f, 0.3f);
  EXPECT_NEAR(MeshBox(Hull).Upper[1], -8.0f, 0.3f);
  auto Huge = BoxMesh({0, 0, 0}, {1e6f, 1, 1});
  try {
    TGenus0Mesh Bad(Huge.get(), nullptr, 0.5f, false);
    ADD_FAILURE() << "no error for a raster over the size limit";
  } catch (const ERaster3D& E) {
    EXPECT_STREQ(E.what(), "Invalid raster size");
  }
  EXPECT_THROW(TGenus0Mesh(nullptr, nullptr, 0.5f, false), EAssertionFailed);
  EXPECT_THROW(TGenus0Mesh(Mesh.get(), nullptr, 0.0f, false), EAssertionFailed);
}

// The hull's surface comes from marching cubes: a flat side carries two
// triangles per voxel face (a marching-tetrahedra extractor made about three
// times as many), and it faces outward around the part.
TEST(Genus0Mesh, MarchingCubesSurfaceAroundABox) {
  struct Case {
    const char* name;
    std::unique_ptr<TQGM_BasicMesh> mesh;
    float voxel;
  };
  Case cases[] = {{"box", BoxMesh({0.2f, 0.2f, 0.2f}, {10.2f, 10.2f, 10.2f}), 0.5f},
                  {"flat box", BoxMesh({0, 0, 0}, {20, 20, 2}), 0.25f}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    float PartVolume = 0, PartArea = 0, Volume = 0, Area = 0;
    c.mesh->CalcVolumeAndArea(PartVolume, PartArea);
    TGenus0Mesh Hull(c.mesh.get(), nullptr, c.voxel, true);
    ASSERT_TRUE(Hull.IsClosed());
    EXPECT_EQ(Hull.GetShellCount(), 1);
    Hull.CalcVolumeAndArea(Volume, Area);
    EXPECT_GE(Volume, PartVolume);
    EXPECT_LE(Volume, 1.5f * PartVolume);
    const double VoxelFaces = PartArea / (c.voxel * c.voxel);
    EXPECT_LE(Hull.GetFaceCount(), 2.3 * VoxelFaces) << Hull.GetFaceCount() << " " << VoxelFaces;
  }
}

}  // namespace
