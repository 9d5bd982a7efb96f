// The support voxel grid and its record stack: set-up and limits, cell
// mapping, rasterising closed and open meshes, and the cell-code operations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_GenericRecordStack.h"
#include "Unit_Support_VoxelGrid.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TOutbox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return {{x0, y0, z0, 1.0f}, {x1, y1, z1, 1.0f}};
}

// A grid over a 6 x 6 x 6 box with unit cells: 9 cells per axis.
TSupportVoxelGrid SmallGrid() {
  TSupportVoxelGrid G;
  G.Setup({0, 0, 0}, {6, 6, 6}, {1, 1, 1});
  return G;
}

std::int32_t CountCode(const TSupportVoxelGrid& G, std::uint32_t Code) {
  std::int32_t n = 0;
  for (std::uint32_t c : G.Cells) n += c == Code;
  return n;
}

// The cube [0, s]^3 shifted by Offset; without its top side (triangles 2, 3)
// when Open.
void AddCube(TQGM_BasicMesh& Mesh, float s, const TVector3f& Offset, bool Open) {
  std::vector<TVector3f> P;
  for (const TVector3f& C : CubePoints()) P.push_back({C[0] * s + Offset[0], C[1] * s + Offset[1], C[2] * s + Offset[2]});
  std::vector<TTriangle> T = CubeTriangles();
  if (Open) T.erase(T.begin() + 2, T.begin() + 4);
  AddTriangles(Mesh, P, T);
}

}  // namespace

TEST(SupportVoxelGrid, SetupCountsAndCellMapping) {
  struct Case {
    TOutbox Box;
    TVector3f Cell;
    std::array<std::int32_t, 3> Counts;
    TVector3f Corner0;
  };
  const Case Cases[] = {
      {Box(0, 0, 0, 20, 20, 12), {3, 3, 4}, {10, 10, 6}, {-4.5f, -4.5f, -6}},
      {Box(1, 2, 3, 1, 2, 3), {1, 2, 0.5f}, {3, 3, 3}, {-0.5f, -1, 2.25f}},  // size 0 on every axis
      {Box(-5, 0, 0, 5, 0.5f, 9), {2, 1, 3}, {8, 4, 6}, {-8, -1.5f, -4.5f}},
  };
  for (const Case& C : Cases) {
    TSupportVoxelGrid G;
    G.SetupForOutbox(C.Box, C.Cell);
    EXPECT_EQ(G.CountX, C.Counts[0]);
    EXPECT_EQ(G.CountY, C.Counts[1]);
    EXPECT_EQ(G.CountZ, C.Counts[2]);
    EXPECT_EQ(G.StrideY, G.CountX);
    EXPECT_EQ(G.StrideZ, G.CountX * G.CountY);
    ASSERT_EQ(G.CellCount(), std::int64_t{C.Counts[0]} * C.Counts[1] * C.Counts[2]);
    EXPECT_EQ(CountCode(G, 0), G.CellCount());
    const TVector3f W = G.CellToWorld(0, 0, 0);
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(W[a], C.Corner0[a]);
    // Every cell's centre maps back to the cell; the box corners lie inside
    // the grid, at least one cell from its border.
    for (std::int32_t k = 0; k < G.CountZ; ++k)
      for (std::int32_t j = 0; j < G.CountY; ++j)
        for (std::int32_t i = 0; i < G.CountX; ++i) {
          const TVector3f Lo = G.CellToWorld(i, j, k), Hi = G.CellToWorld(i + 1, j + 1, k + 1);
          const TVoxelCell Back = G.WorldToCell({(Lo[0] + Hi[0]) / 2, (Lo[1] + Hi[1]) / 2, (Lo[2] + Hi[2]) / 2});
          ASSERT_EQ(Back, (TVoxelCell{i, j, k}));
        }
    const TVoxelCell Lo = G.WorldToCell({C.Box.Lower[0], C.Box.Lower[1], C.Box.Lower[2]});
    const TVoxelCell Hi = G.WorldToCell({C.Box.Upper[0], C.Box.Upper[1], C.Box.Upper[2]});
    EXPECT_EQ(Lo, (TVoxelCell{1, 1, 1}));
    EXPECT_LE(Hi.I, G.CountX - 2);
    EXPECT_LE(Hi.J, G.CountY - 2);
    EXPECT_LE(Hi.K, G.CountZ - 2);
  }
}

TEST(SupportVoxelGrid, PointsAndIndicesOutsideAreClamped) {
  TSupportVoxelGrid G;
  G.SetupForOutbox(Box(0, 0, 0, 20, 20, 12), {3, 3, 4});
  const struct {
    TVector3f P;
    TVoxelCell Cell;
  } Points[] = {
      {{-100, 5, 5}, {0, 3, 2}},
      {{100, -1e9f, 1e9f}, {9, 0, 5}},
      {{kNaN, kNaN, 5}, {0, 0, 2}},
      {{std::numeric_limits<float>::infinity(), 0, -std::numeric_limits<float>::infinity()}, {9, 1, 0}},
  };
  for (const auto& C : Points) EXPECT_EQ(G.WorldToCell(C.P), C.Cell);
  EXPECT_TRUE(G.IsInside(9, 9, 5));
  EXPECT_FALSE(G.IsInside(10, 0, 0));
  EXPECT_FALSE(G.IsInside(0, -1, 0));
  G.SetValue(-5, 3, 100, 7);
  EXPECT_EQ(G.GetValue(0, 3, 5), 7u);
  EXPECT_EQ(G.GetValue(-1, 3, 6), 7u);
  EXPECT_EQ(CountCode(G, 7), 1);
}

// The cell budget is checked before anything is allocated; a refused set-up
// leaves the grid as it was.
TEST(SupportVoxelGrid, SetupRefusesBadOrHugeGrids) {
  const struct {
    TVector3f Origin, Size, Cell;
  } Cases[] = {
      {{0, 0, 0}, {1000, 1000, 1000}, {0.01f, 0.01f, 0.01f}},  // 10^15 cells
      {{0, 0, 0}, {1e30f, 1, 1}, {1e-30f, 1, 1}},
      {{0, 0, 0}, {70000, 70000, 1}, {1, 1, 1}},  // the x-y plane alone is over the budget
      {{0, 0, 0}, {10, 10, 10}, {0, 1, 1}},
      {{0, 0, 0}, {10, 10, 10}, {1, -1, 1}},
      {{0, 0, 0}, {10, 10, 10}, {1, 1, kNaN}},
      {{0, 0, 0}, {10, -1, 10}, {1, 1, 1}},
      {{kNaN, 0, 0}, {10, 10, 10}, {1, 1, 1}},
      {{0, 0, 0}, {std::numeric_limits<float>::infinity(), 10, 10}, {1, 1, 1}},
  };
  for (const auto& C : Cases) {
    TSupportVoxelGrid G = SmallGrid();
    G.SetValue(4, 4, 4, 3);
    EXPECT_THROW(G.Setup(C.Origin, C.Size, C.Cell), ESupportVoxelGridError);
    EXPECT_EQ(G.CountX, 9);
    EXPECT_EQ(G.CellCount(), 729);
    EXPECT_EQ(G.GetValue(4, 4, 4), 3u);
  }
  try {
    TSupportVoxelGrid G;
    G.SetupForOutbox(Box(0, 0, 0, 1000, 1000, 1000), {0.01f, 0.01f, 0.01f});
    FAIL() << "no error";
  } catch (const ESupportVoxelGridError& E) {
    EXPECT_NE(std::string(E.what()).find("exceed the limit"), std::string::npos) << E.what();
  }
}

// A closed cube fills solid; the same cube without its top lets the outside
// flood in and keeps only its surface. Cells outside keep their codes.
TEST(SupportVoxelGrid, RasterizeSolidClosedAndOpenMeshes) {
  for (bool Open : {false, true}) {
    SCOPED_TRACE(Open ? "open" : "closed");
    TQGM_BasicMesh Mesh;
    AddCube(Mesh, 6.0f, {0.25f, 0.25f, 0.25f}, Open);
    TSupportVoxelGrid G;
    G.Setup({0, 0, 0}, {6.5f, 6.5f, 6.5f}, {1, 1, 1});
    G.SetValue(0, 0, 0, 9);   // outside, keeps its code
    G.SetValue(4, 4, 4, 5);   // inside, replaced
    G.RasterizeSolid(2, &Mesh);
    EXPECT_EQ(G.GetValue(0, 0, 0), 9u);
    for (std::uint32_t c : G.Cells) ASSERT_TRUE(c == 0 || c == 2 || c == 9 || (Open && c == 5)) << c;
    // World x = 0.25 + 3 is the cube's middle: grid cell 1.5 + 3.25 -> 4.
    const std::uint32_t Middle = G.GetValue(4, 4, 4);
    EXPECT_EQ(Middle, Open ? 5u : 2u);
    // The side walls are surface either way; a cell just outside a wall is not.
    EXPECT_EQ(G.GetValue(1, 4, 4), 2u);
    EXPECT_EQ(G.GetValue(7, 4, 4), 2u);
    EXPECT_EQ(G.GetValue(4, 4, 1), 2u);
    EXPECT_EQ(G.GetValue(0, 4, 4), 0u);
    const std::int32_t Solid = CountCode(G, 2);
    if (Open) EXPECT_LT(Solid, 6 * 6 * 6);
    else EXPECT_GE(Solid, 6 * 6 * 6);
  }
}

// On a real sample the solid cells hold at least the mesh volume and reach
// no further than a couple of cells beyond it.
TEST(SupportVoxelGrid, RasterizeSolidCoversTheSampleVolume) {
  auto Mesh = LoadSampleMesh("bunny.obj");
  TOutbox B;
  Mesh->GetOutbox(B, nullptr);
  const float Size = std::max({B.Upper[0] - B.Lower[0], B.Upper[1] - B.Lower[1], B.Upper[2] - B.Lower[2]});
  const float Cell = Size / 40.0f;
  TSupportVoxelGrid G;
  G.SetupForOutbox(B, {Cell, Cell, Cell});
  G.RasterizeSolid(1, Mesh.get());
  float Volume = 0, Area = 0;
  Mesh->CalcVolumeAndArea(Volume, Area);
  const double Filled = CountCode(G, 1) * double{Cell} * Cell * Cell;
  EXPECT_GE(Filled, std::abs(Volume));
  EXPECT_LE(Filled, std::abs(Volume) + 3.0 * Area * Cell);
  EXPECT_EQ(G.GetValue(0, 0, 0), 0u);
}

TEST(SupportVoxelGrid, RasterizeSolidRefusesNonFiniteCorners) {
  TQGM_BasicMesh Mesh;
  AddCube(Mesh, 3.0f, {1, 1, 1}, false);
  Mesh.GetNode(5)->y = kNaN;
  TSupportVoxelGrid G = SmallGrid();
  EXPECT_THROW(G.RasterizeSolid(1, &Mesh), ESupportVoxelGridError);
  for (std::uint32_t c : G.Cells) ASSERT_EQ(c, 0u);
}

// A part at the top sweeps down; a cell of another code stops it unless only
// the same code stops it.
TEST(SupportVoxelGrid, SweepStopsAtTheFirstOccupiedCell) {
  for (bool OnlySame : {false, true}) {
    TSupportVoxelGrid G = SmallGrid();
    G.SetValue(3, 3, 7, 1);  // part above
    G.SetValue(3, 3, 4, 3);  // another part below it
    G.SetValue(5, 5, 7, 1);  // free column
    G.SetValue(5, 5, 2, 1);  // same code lower in that column
    G.Sweep(1, 2, {{0, 0, -1}, OnlySame});
    for (std::int32_t k : {5, 6}) EXPECT_EQ(G.GetValue(3, 3, k), 2u);
    EXPECT_EQ(G.GetValue(3, 3, 4), OnlySame ? 2u : 3u);
    for (std::int32_t k = 0; k < 4; ++k) EXPECT_EQ(G.GetValue(3, 3, k), OnlySame ? 2u : 0u) << k;
    for (std::int32_t k = 3; k < 7; ++k) EXPECT_EQ(G.GetValue(5, 5, k), 2u);
    EXPECT_EQ(G.GetValue(5, 5, 2), 1u);
    EXPECT_EQ(G.GetValue(5, 5, 0), 2u);  // swept on from the lower part
    EXPECT_EQ(CountCode(G, 2), OnlySame ? 7 + 6 : 2 + 6);
  }
}

TEST(SupportVoxelGrid, CoarsenHonoursEmptyAndOtherCells) {
  // One 2 x 2 x 2 block at corner (2, 2, 2): full of code 1 except one cell.
  struct Case {
    std::uint32_t Odd;  // the eighth cell's code
    bool AllowEmpty, AllowOther;
    bool Turned;
  };
  const Case Cases[] = {
      {1, false, false, true},  {0, false, false, false}, {0, true, false, true},
      {4, false, false, false}, {4, false, true, true},   {4, true, false, false},
  };
  for (const Case& C : Cases) {
    TSupportVoxelGrid G = SmallGrid();
    for (std::int32_t k = 2; k < 4; ++k)
      for (std::int32_t j = 2; j < 4; ++j)
        for (std::int32_t i = 2; i < 4; ++i) G.SetValue(i, j, k, 1);
    G.SetValue(3, 3, 3, C.Odd);
    G.SetValue(6, 6, 6, 4);  // a block without code 1 never turns
    G.Coarsen(1, 7, {{2, 2, 2}, {0, 0, 0}, C.AllowEmpty, C.AllowOther});
    EXPECT_EQ(CountCode(G, 7), C.Turned ? 8 : 0) << C.Odd << C.AllowEmpty << C.AllowOther;
    EXPECT_EQ(G.GetValue(6, 6, 6), 4u);
  }
  // With an offset of (1, 1, 1) the blocks start at -1: the block with
  // corner (1, 1, 1) holds the code-1 cell (2, 2, 2) but also empty cells.
  TSupportVoxelGrid G = SmallGrid();
  G.SetValue(2, 2, 2, 1);
  G.Coarsen(1, 7, {{2, 2, 2}, {1, 1, 1}, true, false});
  EXPECT_EQ(CountCode(G, 7), 8);
  EXPECT_EQ(G.GetValue(1, 1, 1), 7u);
  EXPECT_EQ(G.GetValue(3, 3, 3), 0u);
}

TEST(SupportVoxelGrid, PeelBorderTakesTheTopLayers) {
  TSupportVoxelGrid G = SmallGrid();
  for (std::int32_t k = 1; k < 7; ++k)
    for (std::int32_t j = 2; j < 6; ++j)
      for (std::int32_t i = 2; i < 6; ++i) G.SetValue(i, j, k, 1);
  G.PeelBorder(1, 5, {{0, 0, 0, 0, 2, 0}});
  for (std::int32_t k = 1; k < 7; ++k) EXPECT_EQ(G.GetValue(3, 3, k), k >= 5 ? 5u : 1u) << k;
  EXPECT_EQ(CountCode(G, 5), 2 * 16);
  // One cell from every side of what is left.
  G.PeelBorder(1, 6, {{1, 1, 1, 1, 1, 1}});
  EXPECT_EQ(CountCode(G, 1), 2 * 2 * 2);
  for (std::uint32_t c : G.Cells) ASSERT_EQ(c & TSupportVoxelGrid::kAllMarks, 0u);
}

// The dilation matches the box test read cell by cell with clamped indices,
// for lopsided reaches and with and without overwriting.
TEST(SupportVoxelGrid, DilateMatchesClampedBoxTest) {
  std::mt19937 Random(7);
  for (bool Overwrite : {false, true}) {
    TSupportVoxelGrid G;
    G.Setup({0, 0, 0}, {5, 3, 4}, {1, 1, 1});
    for (std::uint32_t& c : G.Cells) c = Random() % 9 == 0 ? 1u : (Random() % 5 == 0 ? 3u : 0u);
    const TSupportVoxelGrid Before = G;
    const TVoxelBox B{{2, 0, 1, 3, 1, 0}, Overwrite};
    G.Dilate(1, 8, B);
    for (std::int32_t k = 0; k < G.CountZ; ++k)
      for (std::int32_t j = 0; j < G.CountY; ++j)
        for (std::int32_t i = 0; i < G.CountX; ++i) {
          bool Hit = false;
          for (std::int32_t dz = -B.Reach[4]; dz <= B.Reach[5]; ++dz)
            for (std::int32_t dy = -B.Reach[3]; dy <= B.Reach[2]; ++dy)
              for (std::int32_t dx = -B.Reach[1]; dx <= B.Reach[0]; ++dx)
                Hit = Hit || Before.GetValue(i + dx, j + dy, k + dz) == 1;
          const std::uint32_t Old = Before.GetValue(i, j, k);
          const std::uint32_t Want = Hit && (Overwrite || Old == 0) ? 8u : Old;
          ASSERT_EQ(G.GetValue(i, j, k), Want) << i << " " << j << " " << k;
        }
  }
}

TEST(SupportVoxelGrid, ReplaceTwoCodes) {
  TSupportVoxelGrid G = SmallGrid();
  G.SetValue(1, 1, 1, 2);
  G.SetValue(2, 2, 2, 3);
  G.SetValue(3, 3, 3, 4);
  G.Replace(2, 3, 9);
  EXPECT_EQ(CountCode(G, 9), 2);
  EXPECT_EQ(G.GetValue(3, 3, 3), 4u);
}

TEST(SupportVoxelGrid, RecordStackPushesPopsAndReuses) {
  TGenericRecordStack S(sizeof(std::int32_t), 16);
  EXPECT_EQ(S.Pop(), nullptr);
  std::vector<void*> Addresses;
  for (std::int32_t v = 0; v < 40; ++v) {  // across three blocks
    auto* R = static_cast<std::int32_t*>(S.Push());
    EXPECT_EQ(*R, 0);
    *R = v;
    Addresses.push_back(R);
  }
  EXPECT_EQ(S.Depth(), 40);
  for (std::int32_t v = 39; v >= 20; --v) EXPECT_EQ(*static_cast<std::int32_t*>(S.Pop()), v);
  // The record at depth 20 is reused with its old contents.
  EXPECT_EQ(S.Push(), Addresses[20]);
  EXPECT_EQ(S.Count, 40);
  while (S.Pop() != nullptr) {
  }
  EXPECT_TRUE(S.IsEmpty());
  EXPECT_EQ(S.Pop(), nullptr);
  // A buffer cleared underneath the stack is refilled up to the depth.
  S.Push();
  S.Push();
  S.Clear();
  EXPECT_NE(S.Push(), nullptr);
  EXPECT_EQ(S.Count, 3);
}
