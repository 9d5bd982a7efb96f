// The initial placement (draw order, oversized items) and the shaking
// cycles of the packing tool (pass count, compaction) on 20 mm boxes in a
// 100 x 100 x 200 region, with the placer's draws replayed from a script.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_MonteCarloInitialPlacer.h"
#include "Unit_MonteCarloInitialPlacerStorey.h"
#include "Unit_MonteCarloPackerItem.h"
#include "Unit_MonteCarloPackerItemShifter.h"
#include "Unit_MonteCarloPackerPlatform.h"
#include "Unit_MonteCarloPackingManager.h"
#include "Unit_MonteCarloPackingTool.h"
#include "Unit_VoxelizedSpace.h"
#include "montecarlo_cube_fixture.h"

namespace {

// Answers the listed values in turn (0 once they run out) and records the
// bound of every draw.
struct TScriptedDraw {
  std::vector<std::uint32_t> Values;
  std::vector<std::uint32_t> Bounds;
  TMonteCarloDraw Draw() {
    return [this](std::uint32_t N) {
      const std::size_t k = Bounds.size();
      Bounds.push_back(N);
      return k < Values.size() ? Values[k] : 0u;
    };
  }
};

class MonteCarloPlacement : public MonteCarloCubes {
 protected:
  // A voxelised platform over every part (not to be turned), at the base
  // voxel size.
  TMonteCarloPackerPlatform& Make(float Distance, std::int32_t Quality = 0) {
    Run = std::make_unique<TMonteCarloPackerPlatform>(Parts(), nullptr);
    TMonteCarloPackerParameters p;
    p.PlatformHeight = 200;
    p.PackingRegion = MakePackingRegion(100, 100, 200, 0, 0);
    p.Distance = Distance;
    p.PackQuality = Quality;
    p.DefaultRotation = 2;  // forbidden: the parts keep their turn
    Run->SetParameters(p);
    Run->VoxelizeAll();
    return *Run;
  }

  TMonteCarloPackerItem& Item(std::int32_t I) { return *Run->GetMonteCarloItem(I); }
  TOutbox Outbox(std::int32_t I) { return Item(I).GetShifter()->GetOutbox(); }

  std::unique_ptr<TMonteCarloPackerPlatform> Run;
};

// The storey that holds Item, or none.
const TMonteCarloInitialPlacerStorey* StoreyOf(const TMonteCarloInitialPlacer& Placer,
                                               IMonteCarloPackerMember* Item) {
  for (std::int32_t s = 0; s < Placer.Storeys().GetCount(); ++s) {
    const TMonteCarloInitialPlacerStorey* storey = Placer.Storeys().GetStorey(s);
    for (std::int32_t e = 0; e < storey->GetCount(); ++e)
      if (storey->GetElement(e) == Item) return storey;
  }
  return nullptr;
}

}  // namespace

// With three items the index is drawn (below 3) while fewer than two are
// placed, a drawn item that is already placed costs another draw, and the
// third item follows in turn. The first storey draws its x and y directions
// and its primary axis (below 2 each).
TEST_F(MonteCarloPlacement, FirstItemsAreDrawnThenTakenInTurn) {
  for (int i = 0; i < 3; ++i) Add(static_cast<float>(30 * i), 0, 0);
  TMonteCarloPackerPlatform& run = Make(1);
  TScriptedDraw script{{1, 0, 0, 0, 1, 2}, {}};
  TMonteCarloInitialPlacer placer(&run);
  placer.SetDraw(script.Draw());
  placer.Place();
  EXPECT_EQ(script.Bounds, (std::vector<std::uint32_t>{3, 2, 2, 2, 3, 3}));
  ASSERT_EQ(placer.Storeys().GetCount(), 1);
  const TMonteCarloInitialPlacerStorey& storey = *placer.Storeys().GetStorey(0);
  ASSERT_EQ(storey.GetCount(), 3);
  for (std::int32_t e = 0; e < 3; ++e) EXPECT_EQ(storey.GetElement(e), &Item((e + 1) % 3)) << e;
  // Directions -1 and -1: the first item lies in the far corner, the next
  // one a free voxel away along x.
  EXPECT_EQ(storey.Direction(0), -1);
  EXPECT_EQ(storey.Direction(1), -1);
  EXPECT_EQ(storey.PrimaryAxis(), 0);
  EXPECT_GT(Outbox(1).Lower[0], Outbox(2).Upper[0]);
  EXPECT_NEAR(Outbox(1).Lower[1], Outbox(2).Lower[1], 1e-4f);
  EXPECT_TRUE(run.GetPlacementDone());
}

// Whatever corner a storey fills from, neighbours in a row and neighbouring
// rows keep exactly one free voxel between them, so a storey of 21.875 mm
// elements (7 voxels of 3.125 mm) holds 4 x 4 in every direction. Filling in
// +, an element ending on a voxel boundary used to leave two voxels free,
// and + storeys lost a row or a column.
TEST_F(MonteCarloPlacement, StoreysLeaveOneFreeVoxelInEveryDirection) {
  for (int i = 0; i < 18; ++i) Add(0, 0, 0);
  TMonteCarloPackerPlatform& run = Make(1, -8);  // 3.125 mm voxels
  const float voxel = run.GetEffectiveVoxelSize();
  ASSERT_FLOAT_EQ(voxel, 3.125f);
  const auto space = TVoxelizedSpace::Create(run.GetWorkingBox(), voxel, 0.0f);
  for (int c = 0; c < 4; ++c) {
    const std::int32_t directions[2] = {c % 2 == 0 ? -1 : 1, c / 2 == 0 ? -1 : 1};
    SCOPED_TRACE(testing::Message() << "directions " << directions[0] << ", " << directions[1]);
    for (std::int32_t i = 0; i < run.GetItemCount(); ++i) Item(i).GetShifter()->SetPlaced(false);
    TMonteCarloInitialPlacerStorey storey(run.GetWorkingBox(), space.get(), directions, 0);
    for (std::int32_t i = 0; i < run.GetItemCount() && storey.TryPlace(&Item(i)) >= 0; ++i) {
    }
    ASSERT_EQ(storey.GetCount(), 16);
    std::vector<TOutbox> boxes(16);
    for (std::int32_t e = 0; e < 16; ++e) storey.GetElement(e)->GetShifter()->GetOutboxAt(boxes[e], voxel);
    // The gap from a to its successor b along an axis filled in direction d.
    auto Gap = [](const TOutbox& a, const TOutbox& b, int Axis, std::int32_t d) {
      return d > 0 ? b.Lower[Axis] - a.Upper[Axis] : a.Lower[Axis] - b.Upper[Axis];
    };
    for (std::int32_t e = 0; e < 16; ++e) {
      if (e % 4 != 3) EXPECT_NEAR(Gap(boxes[e], boxes[e + 1], 0, directions[0]), voxel, 1e-3f) << "element " << e;
      if (e < 12) EXPECT_NEAR(Gap(boxes[e], boxes[e + 4], 1, directions[1]), voxel, 1e-3f) << "element " << e;
    }
  }
}

// An item wider than a storey's usable width is refused by a storey that
// holds elements and goes alone into a new one, filling +1 along its wide
// axis from the box minimum, that axis becoming the primary one.
TEST_F(MonteCarloPlacement, WideItemGoesAloneIntoANewStoreyAtTheBoxMinimum) {
  struct TCase {
    std::int32_t WideAxis;
    TVector3f Scale;
    std::vector<std::uint32_t> Values;  // item, first storey, new storey
  };
  // 99.4 mm: 100 at the voxel size, wider than the storey (one voxel in
  // from the box minimum), still inside the working box.
  const TCase cases[] = {
      {0, {4.97f, 1, 1}, {0, 0, 0, 0, 0, 0, 1}},
      {1, {1, 4.97f, 1}, {0, 1, 1, 1, 1, 1, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.WideAxis);
    NewBuild();
    Add(0, 0, 0);
    Add(0, 40, 0, c.Scale);
    TMonteCarloPackerPlatform& run = Make(0);
    ASSERT_EQ(run.GetActiveItemCount(), 2);
    TScriptedDraw script{c.Values, {}};
    TMonteCarloInitialPlacer placer(&run);
    placer.SetDraw(script.Draw());
    placer.Place();
    EXPECT_EQ(script.Bounds, (std::vector<std::uint32_t>(7, 2)));
    ASSERT_EQ(placer.Storeys().GetCount(), 2);
    const TMonteCarloInitialPlacerStorey* wide = StoreyOf(placer, &Item(1));
    ASSERT_NE(wide, nullptr);
    EXPECT_NE(wide, StoreyOf(placer, &Item(0)));
    EXPECT_EQ(wide->GetCount(), 1);
    EXPECT_EQ(wide->PrimaryAxis(), c.WideAxis);
    EXPECT_EQ(wide->Direction(c.WideAxis), 1);
    const std::int32_t other = 1 - c.WideAxis;
    EXPECT_EQ(wide->Direction(other), 2 * static_cast<std::int32_t>(c.Values[4 + other]) - 1);
    TOutbox b;
    Item(1).GetShifter()->GetOutboxAt(b, run.GetEffectiveVoxelSize());
    EXPECT_NEAR(b.Lower[c.WideAxis], run.GetWorkingBox().Lower[c.WideAxis], 1e-4f);
  }
}

// A cycle ends after three passes in a row without a lower measure; a pass
// that lowers it starts the count again. Only the cycle of the last factor
// compacts: the upward last pass leaves the cube lifted onto the tall box's
// height, the compaction brings it down to the floor. Coarsest voxels
// (3.125 mm) keep it quick.
TEST_F(MonteCarloPlacement, CycleEndsAfterThreePassesWithoutImprovement) {
  struct TCase {
    std::int32_t Lift;  // voxels
    bool Last;
    std::int32_t Passes;
  };
  const TCase cases[] = {{0, false, 3}, {0, true, 3}, {20, false, 4}, {20, true, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Lift << " " << c.Last);
    NewBuild();
    Add(0, 0, 0, {1, 1, 2});
    Add(40, 0, 0);
    TMonteCarloPackerPlatform& run = Make(1, -8);
    PlaceInitially(&run);
    const float floor = Outbox(1).Lower[2];
    Item(1).GetShifter()->MoveBy({0, 0, static_cast<float>(c.Lift) * run.GetVoxelSize()});
    ASSERT_TRUE(run.CheckInAll());
    const float before = run.Measure();
    TMonteCarloPackingTool tool(&run);
    tool.RunCycle(c.Last);
    EXPECT_EQ(tool.LastPassCount(), c.Passes);
    EXPECT_EQ(tool.LastCycleCompacted(), c.Last);
    EXPECT_EQ(run.GetFailureLevel(), 2);
    EXPECT_EQ(run.GetMonteCarloRaster(), nullptr);
    if (c.Lift > 0) {
      EXPECT_LT(run.GetLastMeasure(), before);
    }
    const bool down = c.Last || c.Passes % 2 == 1;
    if (down)
      EXPECT_NEAR(Outbox(1).Lower[2], floor, 1e-3f);
    else
      EXPECT_GT(Outbox(1).Lower[2], floor + 10.0f);
  }
}
