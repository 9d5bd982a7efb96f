// Voxel lists (resampling, outboxes) and the packed raster (check-in, check-out).
#include <gtest/gtest.h>

#include "../orientation/orientation_test_support.h"
#include "Unit_PackedRaster.h"
#include "Unit_VoxelList.h"
#include "Unit_VoxelVectorHelpers.h"

namespace {


std::vector<std::int32_t> Entries(TVoxelList& list) {
  std::vector<std::int32_t> v;
  for (std::int32_t k = 0; k < list.Count(); ++k) v.push_back(list.GetVoxel(k));
  return v;
}

}  // namespace

TEST(VoxelList, ResamplingIntoCoarserSpaces) {
  TVoxelizedSpace fine(MakeBox(0, 0, 0, 3.9f, 3.9f, 0.9f), 1, 0);  // 4 x 4 x 1
  TVoxelList source(&fine, false);
  for (std::int32_t l = fine.GetVoxelCount() - 1; l >= 0; --l) source.AddVoxel(l);
  {
    // Twice the voxel size: each coarse voxel once, sorted.
    TVoxelizedSpace coarse(MakeBox(0, 0, 0, 3.9f, 3.9f, 0.9f), 2, 0);
    auto list = TVoxelList::CreateResampled(source, &coarse);
    EXPECT_EQ(Entries(*list), (std::vector<std::int32_t>{0, 1, 2, 3}));
  }
  {
    // The same size keeps the source order, filtered by containment.
    TVoxelizedSpace part(MakeBox(0, 0, 0, 1.5f, 0.9f, 0.9f), 1, 0);
    TVoxelList list(&part, false);
    list.AddResampled(source);
    EXPECT_EQ(Entries(list), (std::vector<std::int32_t>{1, 0}));
    // Shifted by one voxel along x: the source's voxels 0 lands in 1.
    list.Clear();
    list.AddResampledShifted(source, {1, 0, 0});
    EXPECT_EQ(Entries(list), (std::vector<std::int32_t>{1}));
  }
  for (float voxel : {2.5f, 0.5f, 1.5f}) {
    TVoxelizedSpace wrong(MakeBox(0, 0, 0, 3.9f, 3.9f, 0.9f), voxel, 0);
    TVoxelList list(&wrong, false);
    EXPECT_EQ(MessageOf([&] { list.AddResampled(source); }), "Invalid VoxelSize of AVoxelizedSpace.") << voxel;
    EXPECT_EQ(list.Count(), 0);
  }
}

TEST(VoxelList, OutboxFollowsTheSpace) {
  auto* space = new TVoxelizedSpace(MakeBox(0, 0, 0, 9.5f, 9.5f, 9.5f), 0.5f, 0);
  TVoxelList list(space, true);  // frees the space
  // Empty: the degenerate box at the origin coordinate.
  TOutbox b = list.GetOutbox();
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(b.Lower[a], 0, 1e-6f);
    EXPECT_NEAR(b.Upper[a], 0, 1e-6f);
  }
  list.AddVoxel(space->LinearIndex(1, 2, 3));
  list.AddVoxel(space->LinearIndex(4, 2, 0));
  b = list.GetOutbox();
  const float lo[3] = {0.5f, 1, 0}, hi[3] = {2.5f, 1.5f, 2};
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(b.Lower[a], lo[a], 1e-5f) << a;
    EXPECT_NEAR(b.Upper[a], hi[a], 1e-5f) << a;
  }
  EXPECT_TRUE(list.OutboxValid());
  // Moving the space moves the box without a recomputation.
  space->Translate({1, 0, -2});
  EXPECT_TRUE(list.OutboxValid());
  b = list.GetOutbox();
  EXPECT_NEAR(b.Lower[0], 1.5f, 1e-5f);
  EXPECT_NEAR(b.Upper[2], 0.0f, 1e-5f);
  list.SetVoxel(0, space->LinearIndex(0, 0, 0));
  EXPECT_FALSE(list.OutboxValid());
}

TEST(PackedRaster, CheckInRollsBackOnACollision) {
  TPackedRaster raster(MakeBox(0, 0, 0, 3.5f, 0.5f, 0.5f), 1);  // 4 x 1 x 1
  ASSERT_EQ(raster.GetVoxelCount(), 4);
  TVoxelList first(&raster, false), second(&raster, false), third(&raster, false);
  for (std::int32_t l : {0, 1}) first.AddVoxel(l);
  for (std::int32_t l : {3, 2, 1}) second.AddVoxel(l);
  for (std::int32_t l : {2, 3}) third.AddVoxel(l);
  EXPECT_EQ(raster.CheckIn(&first, 7), -1);
  // The second item reaches voxel 1 of the first: it keeps no cell.
  EXPECT_EQ(raster.CheckIn(&second, 9), 7);
  const std::int16_t expected[] = {7, 7, -1, -1};
  for (std::int32_t l = 0; l < 4; ++l) EXPECT_EQ(raster.GetCell(l), expected[l]) << l;
  // Checking in again over its own cells is fine.
  EXPECT_EQ(raster.CheckIn(&first, 7), -1);
  EXPECT_EQ(raster.CheckIn(&third, 32767), -1);
  // Another item's id leaves the cells alone; its own frees them.
  raster.CheckOut(&first, 32767);
  EXPECT_EQ(raster.GetCell(0), 7);
  raster.CheckOut(&first, 7);
  EXPECT_EQ(raster.GetCell(0), -1);
  EXPECT_EQ(raster.GetCell(2), 32767);
  EXPECT_EQ(MessageOf([&] { raster.GetCell(4); }), "The 3D index is outside the raster.");
  // A copy has the geometry and no occupation.
  auto copy = TPackedRaster::CreateCopy(raster);
  EXPECT_EQ(copy->Size(), raster.Size());
  EXPECT_EQ(copy->GetCell(2), -1);
}

// An id above 32767 would wrap in a 16-bit cell (65535 reads as free).
TEST(PackedRaster, IdsBeyondSixteenBitsAreRefused) {
  TPackedRaster raster(MakeBox(0, 0, 0, 1.5f, 0.5f, 0.5f), 1);
  TVoxelList list(&raster, false);
  list.AddVoxel(0);
  for (std::int32_t id : {32768, 65535, 100000})
    EXPECT_EQ(MessageOf([&] { raster.CheckIn(&list, id); }), "The item id does not fit a raster cell.") << id;
  EXPECT_EQ(raster.GetCell(0), -1);
  EXPECT_EQ(MessageOf([&] { raster.CheckOut(&list, 65535); }), "The item id does not fit a raster cell.");
}

TEST(VoxelVectorHelpers, AxisValuesAndComponentArithmetic) {
  EXPECT_EQ(SingleAxisOf3i({0, -3, 0}).Axis, 1);
  EXPECT_EQ(SingleAxisOf3i({0, -3, 0}).Value, -3);
  EXPECT_EQ(SingleAxisOf3i({0, 0, 0}).Axis, -1);
  EXPECT_EQ(MessageOf([] { SingleAxisOf3i({1, 0, 1}); }), "The vector has more than one nonzero component");
  TVector3i r;
  AxisVector3i(r, 2, 5);
  EXPECT_EQ(r, (TVector3i{0, 0, 5}));
  VectorSign3i(r, {-4, 0, 9});
  EXPECT_EQ(r, (TVector3i{-1, 0, 1}));
  VectorScaled3i(r, {1, -2, 3}, 3);
  EXPECT_EQ(r, (TVector3i{3, -6, 9}));
  VectorAddTo3i(r, {1, 1, 1});
  VectorSubFrom3i(r, {0, 2, 0});
  VectorAddScalarTo3i(r, -1);
  EXPECT_EQ(r, (TVector3i{3, -8, 9}));
  EXPECT_TRUE(VectorEqual3i(r, {3, -8, 9}));
  TVector3f a{1, 2, 3}, b{4, 5, 6};
  VectorSwap3f(a, b);
  VectorAddScalarTo3f(a, 0.5f);
  EXPECT_TRUE(VectorEqual3f(a, {4.5f, 5.5f, 6.5f}));
  EXPECT_FALSE(VectorEqual3f({std::nanf(""), 0, 0}, {std::nanf(""), 0, 0}));
}
