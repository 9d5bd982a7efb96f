// The 3D scan-line packer's objects, drop search, tool and driver, on small
// hand-made rasters and box parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "Unit_CalculationThread_3DPacking.h"
#include "Unit_GrahamScan.h"
#include "Unit_MeshPacking3D.h"
#include "Unit_ScanLinePackerExecutorConsole.h"
#include "packing_objects_support.h"

namespace {

// A raster of SX x SY columns whose cells Z0 .. Z0 + H - 1 of Length are occupied.
std::unique_ptr<TIntervalRaster3D> Block(std::int32_t SX, std::int32_t SY, std::int32_t Length, std::int32_t Z0,
                                         std::int32_t H) {
  auto R = TIntervalRaster3D::CreateEmpty(SX, SY, Length, 1.0f);
  for (auto& C : R->Columns) {
    C->Runs.Clear();
    C->AddRun(Z0);
    C->AddRun(H);
    C->AddRun(Length - Z0 - H);
  }
  return R;
}

float ZAngleDegrees(const TMMatrix& M) {
  return static_cast<float>(std::atan2(M.GetField(1, 0), M.GetField(0, 0)) * 180.0 / std::numbers::pi);
}

struct TToolFixture {
  TTestPlatform P;
  T3DPackingTool Tool{1.0f, 1};
  // A part object with one orientation whose raster is Raster.
  T3DPlacementObject* AddBlockObject(std::unique_ptr<TIntervalRaster3D> Raster, std::int32_t Priority = 1) {
    TQGM_Part* Part = P.Add(P.NewBox({2, 2, 2}), TMMatrix());
    Part->Options.Priority = Priority;
    auto* D = Tool.DescriptionHandler->CreateMeshDescription(Part, false, Priority, false, 0);
    T3DPlacementObject* O = Tool.AddObject(D, nullptr, 0, TMMatrix(), 0);
    O->Orientations[0]->Raster->SetResult(std::move(Raster));
    return O;
  }
};

TEST(Packer3DObjects, OrientationsTurnByStepsAfterTheAlignmentAndStartAtOne) {
  TTestPlatform P;
  TQGM_Part* Part = P.Add(P.NewBox({30, 10, 5}), TMMatrix::CreateTranslation(7, -3, 2));
  TMeshPackingObjectDescriptionHandler Descriptions;  // outlives the raster meshes' references
  TQGA_RasterHandler Handler(1.0f);
  auto* D = Descriptions.CreateMeshDescription(Part, false, 3, false, 0);
  TConvexHullCalculator Hull(8);
  for (float X : {7.0f, 37.0f})
    for (float Y : {-3.0f, 7.0f}) Hull.AddPoint(X, Y);
  Hull.Calculate();
  const TMMatrix Align = TMMatrix::CreateRotationAxis(TMVector::CreateXYZ(0, 0, 1), static_cast<float>(std::numbers::pi / 6));
  struct TCase {
    std::int32_t AngleCount;
    std::vector<float> Degrees;
  };
  // The sense in which the matrix type turns about +z.
  const float Sense = ZAngleDegrees(Align) / 30;
  for (const TCase& c : {TCase{4, {30, 75, 120, 165}}, TCase{1, {30}}, TCase{0, {0}}}) {
    T3DPlacementObject O(D, Hull.HullData(), Hull.HullCount, Align, c.AngleCount, 1, &Handler);
    EXPECT_EQ(O.SortKey, 3);
    ASSERT_EQ(O.OrientationCount(), static_cast<std::int32_t>(c.Degrees.size()));
    for (std::int32_t k = 0; k < O.OrientationCount(); ++k) {
      const TMMatrix& M = O.GetOrientation(k)->Matrix;
      EXPECT_NEAR(ZAngleDegrees(M), Sense * c.Degrees[static_cast<std::size_t>(k)], 1e-3) << c.AngleCount << " " << k;
      TOutbox B;
      D->GetOutbox(B, M);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(B.Lower[a], 1, 1e-3) << c.AngleCount << " " << k << " " << a;
    }
  }
  // Equal rotations share their raster; a copy shares all and sorts last.
  T3DPlacementObject A(D, Hull.HullData(), Hull.HullCount, Align, 2, 1, &Handler);
  auto Copy = T3DPlacementObject::CreateCopy(A, D);
  EXPECT_EQ(Copy->SortKey, 0);
  ASSERT_EQ(Copy->OrientationCount(), 2);
  EXPECT_EQ(Copy->GetOrientation(1)->Raster, A.GetOrientation(1)->Raster);
}

TEST(Packer3DDropSearch, LowestFreeStartFirstAndTallObjectsStayUnplaced) {
  TTestPlatform P;
  T3DPackingTool Tool(1.0f, 1);
  auto* D = Tool.DescriptionHandler->CreateMeshDescription(P.Add(P.NewBox({1, 1, 1}), TMMatrix()), false, 0, false, 0);
  T3DPlacementObject* O = Tool.AddObject(D, nullptr, 0, TMMatrix(), 0);
  T3DPackingBin Bin(4, 1, 6, 1.0f, 0);
  Bin.Insert(*Block(2, 1, 3, 0, 3), 0, 0, 0, false, false);  // columns 0, 1 full to height 3
  struct TCase {
    std::int32_t SX, Length;
    bool Placed;
    std::int32_t X, Z;
  };
  // Width 2: x = 0 and 1 collide, x = 2 fits on the floor. Width 4: only x = 0,
  // lifted onto the obstacle. Length 7 is taller than the bin.
  for (const TCase& c : {TCase{2, 2, true, 2, 0}, TCase{4, 2, true, 0, 3}, TCase{1, 7, false, 0, 0},
                         TCase{4, 4, false, 0, 0}}) {
    auto R = Block(c.SX, 1, c.Length, 0, c.Length);
    T3DPlacementResult Result(O);
    bool Cancelled = false;
    T3DPlacementJob(&Bin, R.get()).Run(Result, {}, Cancelled);
    EXPECT_EQ(Result.IsPlaced(), c.Placed) << c.SX << " " << c.Length;
    if (c.Placed) {
      EXPECT_EQ(Result.X, c.X) << c.SX;
      EXPECT_EQ(Result.Z, c.Z) << c.SX;
    }
  }
  T3DPlacementResult Result(O);
  bool Cancelled = false;
  auto R = Block(1, 1, 1, 0, 1);
  T3DPlacementJob(&Bin, R.get()).Run(Result, [] { return true; }, Cancelled);
  EXPECT_TRUE(Cancelled);
  EXPECT_FALSE(Result.IsPlaced());
}

// An object that fills the remaining space exactly scores 0; it must still
// be placed, not left over.
TEST(Packer3DTool, AnObjectFillingTheBinExactlyIsPlaced) {
  TToolFixture F;
  F.Tool.AddBin(2, 2, 2, 0);
  T3DPlacementObject* O = F.AddBlockObject(Block(2, 2, 2, 0, 2));
  std::vector<const T3DPlacementResult*> Seen;
  bool Placed = false;
  F.Tool.PackAll(F.Tool.GetPackingOrder(), nullptr,
                 [&](const T3DPlacementResult& R, T3DPackingTool&) {
                   EXPECT_EQ(R.Object, O);
                   Placed = R.IsPlaced();
                   Seen.push_back(&R);
                 },
                 {});
  EXPECT_EQ(Seen.size(), 1u);
  EXPECT_TRUE(Placed);
  EXPECT_EQ(F.Tool.PlacedResults.size(), 1u);
}

TEST(Packer3DTool, OrderByKeyThenVolumeEachReportedOnceAndNoBinNoReport) {
  TToolFixture F;
  F.AddBlockObject(Block(1, 1, 2, 0, 2), 1);  // 0: small
  F.AddBlockObject(Block(2, 2, 2, 0, 2), 1);  // 1: large
  F.AddBlockObject(Block(1, 1, 1, 0, 1), 5);  // 2: high priority
  F.AddBlockObject(Block(3, 3, 3, 0, 3), 1);  // 3: does not fit the bin
  const T3DPlacementPermutation Order = F.Tool.GetPackingOrder();
  EXPECT_EQ(Order, (T3DPlacementPermutation{2, 3, 1, 0}));

  int Calls = 0;
  F.Tool.PackAll(Order, nullptr, [&](const T3DPlacementResult&, T3DPackingTool&) { ++Calls; }, {});
  EXPECT_EQ(Calls, 0);  // without a bin nobody gets an outcome

  F.Tool.AddBin(2, 2, 5, 0);  // 1 + 2 + 2 cells high
  std::vector<std::pair<const T3DPlacementObject*, bool>> Seen;
  F.Tool.PackAll(Order, nullptr,
                 [&](const T3DPlacementResult& R, T3DPackingTool&) { Seen.push_back({R.Object, R.IsPlaced()}); }, {});
  ASSERT_EQ(Seen.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Seen[i].first, F.Tool.GetObject(Order[i])) << i;
  EXPECT_TRUE(Seen[0].second);
  EXPECT_FALSE(Seen[1].second);
  EXPECT_TRUE(Seen[2].second);
  EXPECT_TRUE(Seen[3].second);
}

// A raster of SX columns (SY = 1) of Length cells with the given runs each.
std::unique_ptr<TIntervalRaster3D> Columns(std::int32_t Length, const std::vector<std::vector<std::int32_t>>& Runs) {
  auto R = TIntervalRaster3D::CreateEmpty(static_cast<std::int32_t>(Runs.size()), 1, Length, 1.0f);
  for (std::size_t i = 0; i < Runs.size(); ++i) {
    R->Columns[i]->Runs.Clear();
    for (std::int32_t Run : Runs[i]) R->Columns[i]->AddRun(Run);
  }
  return R;
}

// An L (a full column and a foot) beside a low obstacle fits only upside
// down: without flipping it stays over; with flipping the half turn about x
// (the only turn for a single orientation) places it on the floor.
TEST(Packer3DTool, FlippingTriesTheHalfTurnAboutX) {
  for (bool Flip : {false, true}) {
    TToolFixture F;
    F.Tool.FlippingUpsideDown = Flip;
    T3DPackingBin* Bin = F.Tool.AddBin(2, 1, 3, 0);
    Bin->Insert(*Columns(3, {{3}, {0, 2, 1}}), 0, 0, 0, false, false);
    F.AddBlockObject(Columns(3, {{0, 3, 0}, {0, 1, 2}}));
    std::unique_ptr<T3DPlacementResult> R = F.Tool.PlaceObject(Bin, 0, {});
    EXPECT_EQ(R->IsPlaced(), Flip);
    if (!Flip) continue;
    EXPECT_TRUE(R->HalfTurnX);
    EXPECT_FALSE(R->HalfTurnZ);
    EXPECT_EQ(R->Z, 0);
  }
}

// The packing thread: progress reaches 10 (order) and 100 (packed); an
// object whose raster is missing ends it with state 4 and no outcome.
TEST(Packer3DThread, ProgressAndFinishStates) {
  for (bool Missing : {false, true}) {
    TToolFixture F;
    F.Tool.AddBin(4, 4, 4, 0);
    T3DPlacementObject* O = F.AddBlockObject(Block(2, 2, 2, 0, 2));
    if (Missing) O->Orientations[0]->Raster->SetResult(nullptr);
    F.Tool.RasterHandler->ClearPending();  // the thread packs only when no raster waits
    int Outcomes = 0;
    std::vector<std::int32_t> Percents;
    std::uint8_t State = 0;
    TCalculationThread_3DPacking Thread(&F.Tool, [&](const T3DPlacementResult&, T3DPackingTool&) { ++Outcomes; });
    Thread.Start([&](std::int32_t P, const std::string&) { Percents.push_back(P); },
                 [&](std::uint8_t S) { State = S; });
    Thread.WaitFor();
    EXPECT_EQ(State, Missing ? 4 : 1);
    EXPECT_EQ(Outcomes, Missing ? 0 : 1);
    if (Missing) {
      EXPECT_FALSE(Thread.ResultText.empty());
      continue;
    }
    EXPECT_NE(std::find(Percents.begin(), Percents.end(), 10), Percents.end());
    EXPECT_NE(std::find(Percents.begin(), Percents.end(), 100), Percents.end());
  }
}

TEST(Packer3DDriver, SettersRefuseBadValuesAndAnEmptyListPacksNothing) {
  TOutbox Box{{0, 0, 0, 0}, {100, 100, 100, 0}};
  TScanLinePackerExecutorConsole Driver(nullptr, 1, 1.0f, 1, Box);
  EXPECT_EQ(Driver.AngleCount, 1);
  EXPECT_FLOAT_EQ(Driver.PlatformSizeX, 250);
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct TCase {
    void (TScanLinePackerExecutorConsole::*Set)(float);
    float Value;
    const char* Message;
  };
  for (const TCase& c : {TCase{&TScanLinePackerExecutorConsole::SetPlatformSizeX, 0, "Invalid PlatformSizeX"},
                         TCase{&TScanLinePackerExecutorConsole::SetPlatformSizeY, NaN, "Invalid PlatformSizeY"},
                         TCase{&TScanLinePackerExecutorConsole::SetPlatformSizeZ, -1, "Invalid PlatformSizeZ"},
                         TCase{&TScanLinePackerExecutorConsole::SetBorderSpacingXY, -1, "Invalid BorderSpacingXY"},
                         TCase{&TScanLinePackerExecutorConsole::SetBorderSpacingZ, NaN, "Invalid BorderSpacingZ"}})
    ExpectMessage([&] { (Driver.*c.Set)(c.Value); }, c.Message);
  EXPECT_FLOAT_EQ(Driver.PlatformSizeX, 250);  // kept
  ExpectMessage([&] { Driver.SetAngleCount(-1); }, "Invalid angle count");
  Driver.SetAngleCount(0);
  EXPECT_TRUE(Driver.Execute({}));
  EXPECT_EQ(Driver.ResultCode, 0);
  ExpectMessage([&] { TScanLinePackerExecutorConsole(nullptr, 1, NaN, 1, Box); }, "Invalid VoxelSize");
}

}  // namespace
