// The shell maker: layer counts, the outer shell of single voxels, hollow
// parts and separate components, and the shell of a real sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "../orientation/orientation_test_support.h"
#include "Unit_MeshRasterizer.h"
#include "Unit_MonteCarloPackerShellMaker.h"
#include "montecarlo_test_support.h"

namespace {

// A list over a 20^3 space (grid 0..19, voxel 1) holding the given voxels.
std::unique_ptr<TVoxelList> ListOf(const std::set<TVoxelKey>& Voxels) {
  auto list = std::make_unique<TVoxelList>(new TVoxelizedSpace(MakeBox(0, 0, 0, 19.5f, 19.5f, 19.5f), 1, 0), true);
  for (const auto& [x, y, z] : Voxels) list->AddVoxel(list->GetVoxelizedSpace()->LinearIndex(x, y, z));
  list->SortUnique();
  return list;
}

// The surface voxels of the block Lo..Hi (inclusive grid indices).
std::set<TVoxelKey> BlockSurface(std::int32_t Lo, std::int32_t Hi) {
  std::set<TVoxelKey> r;
  for (std::int32_t x = Lo; x <= Hi; ++x)
    for (std::int32_t y = Lo; y <= Hi; ++y)
      for (std::int32_t z = Lo; z <= Hi; ++z)
        if (x == Lo || x == Hi || y == Lo || y == Hi || z == Lo || z == Hi) r.insert({x, y, z});
  return r;
}

const TOutbox kWideBox = MakeBox(-100, -100, -100, 100, 100, 100);

}  // namespace

TEST(ShellMaker, SingleVoxelGivesTheSurfaceOfItsBlock) {
  struct Case {
    float distance;
    std::int32_t layers;
    std::size_t count;
  };
  // Distances in voxels: 1 -> the 3^3 block's 26, 1.5 and 2 -> the 5^3
  // block's 98, 3 -> the 7^3 block's 218.
  const Case cases[] = {{1.0f, 2, 26}, {1.5f, 3, 98}, {2.0f, 3, 98}, {3.0f, 4, 218}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    auto list = ListOf({{10, 10, 10}});
    TShellMaker maker(list.get(), c.distance, kWideBox);
    EXPECT_EQ(maker.LayerCount(), c.layers);
    maker.Execute();
    ExpectStrictlyAscending(*list);
    const std::int32_t r = c.layers - 1;
    EXPECT_EQ(GridVoxels(*list), BlockSurface(10 - r, 10 + r));
    EXPECT_EQ(GridVoxels(*list).size(), c.count);
  }
}

TEST(ShellMaker, DistanceZeroLeavesTheList) {
  auto list = ListOf({{3, 4, 5}, {10, 10, 10}});
  const auto before = GridVoxels(*list);
  TShellMaker::MakeShell(list.get(), 0.0f, kWideBox);
  EXPECT_EQ(GridVoxels(*list), before);
  for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    EXPECT_THROW(TShellMaker::MakeShell(list.get(), bad, kWideBox), EGeneralException) << bad;
  EXPECT_EQ(GridVoxels(*list), before);
}

TEST(ShellMaker, HollowPartGetsNoInnerShell) {
  // The surface of the block 5..14: a closed box of voxels, 8^3 empty inside.
  auto list = ListOf(BlockSurface(5, 14));
  TShellMaker::MakeShell(list.get(), 1.0f, kWideBox);
  EXPECT_EQ(GridVoxels(*list), BlockSurface(4, 15));
}

TEST(ShellMaker, PartsFarApartGetOneShellEach) {
  auto list = ListOf({{3, 3, 3}, {15, 15, 15}});
  TShellMaker maker(list.get(), 2.0f, kWideBox);
  EXPECT_EQ(maker.SeedCount(), 2);
  maker.Execute();
  auto expected = BlockSurface(1, 5);
  for (const auto& [x, y, z] : BlockSurface(13, 17)) expected.insert({x, y, z});
  EXPECT_EQ(GridVoxels(*list), expected);
}

TEST(ShellMaker, VoxelsOutsideTheBoxArePulledTowardsIt) {
  // Box 10..20: the shell layer at x = 8 lies wholly below it and moves to
  // x = 9; the layers at 9..11 are left.
  auto list = ListOf({{10, 10, 10}});
  TShellMaker::MakeShell(list.get(), 2.0f, MakeBox(10, -100, -100, 20, 100, 100));
  std::set<TVoxelKey> expected;
  for (const auto& [x, y, z] : BlockSurface(8, 12)) expected.insert({std::max(x, 9), y, z});
  EXPECT_EQ(GridVoxels(*list), expected);
}

TEST(ShellMaker, BunnyShellKeepsItsDistance) {
  TQGM_BasicMesh& bunny = SampleBunny();
  const TOutbox box = MeshBox(bunny);
  const float voxel = (box.Upper[0] - box.Lower[0]) / 100.0f;
  const float distance = 2.0f * voxel;
  auto placed = TQGM_PlacedMesh::Create(&bunny);
  auto list = TMeshRasterizer::RasterizePlacedMesh(placed.get(), voxel, distance + voxel);
  const std::vector<char> part = Occupancy(*list);
  const std::int32_t partCount = list->Count();
  TShellMaker maker(list.get(), distance, kWideBox);
  EXPECT_EQ(maker.LayerCount(), 3);
  maker.Execute();
  ExpectStrictlyAscending(*list);
  ASSERT_GT(list->Count(), partCount / 2);
  const TVoxelizedSpace& space = *list->GetVoxelizedSpace();
  const TVector3i& s = space.Size();
  // No shell voxel belongs to the part; each lies within 2 voxels of one.
  for (std::int32_t k = 0; k < list->Count(); ++k) {
    const std::int32_t l = list->GetVoxel(k);
    ASSERT_FALSE(part[static_cast<std::size_t>(l)]);
    const TVector3i p = space.SplitLinearIndex(l);
    bool near = false;
    for (std::int32_t dz = -2; dz <= 2 && !near; ++dz)
      for (std::int32_t dy = -2; dy <= 2 && !near; ++dy)
        for (std::int32_t dx = -2; dx <= 2 && !near; ++dx) {
          const TVector3i q{p[0] + dx, p[1] + dy, p[2] + dz};
          near = q[0] >= 0 && q[0] < s[0] && q[1] >= 0 && q[1] < s[1] && q[2] >= 0 && q[2] < s[2] &&
                 part[static_cast<std::size_t>(space.LinearIndex(q))];
        }
    ASSERT_TRUE(near) << p[0] << " " << p[1] << " " << p[2];
  }
  // The shell surrounds the part: it reaches 2 voxels beyond the part's
  // voxel box on every side (the part spans the space but its margin of 3).
  TVector3i lo{s[0], s[1], s[2]}, hi{-1, -1, -1};
  for (std::int32_t k = 0; k < list->Count(); ++k) {
    const TVector3i p = space.SplitLinearIndex(list->GetVoxel(k));
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  }
  EXPECT_EQ(lo, (TVector3i{1, 1, 1}));
  EXPECT_EQ(hi, (TVector3i{s[0] - 2, s[1] - 2, s[2] - 2}));
}
