// The outbox minimizer on placed boxes: the measures of each type, bin
// fitting, and the texts of its errors.
#include <gtest/gtest.h>

#include "Unit_OutboxMinimizer.h"
#include "orientation_test_support.h"

namespace {


bool Within(const TVector3f& e, const TVector3f& bin) { return e[0] <= bin[0] && e[1] <= bin[1] && e[2] <= bin[2]; }

}  // namespace

TEST(OutboxMinimizer, EachTypeReachesItsMeasure) {
  struct Case {
    std::int32_t type;
    float volume, height, area;  // 0: not checked
  };
  const Case cases[] = {{0, 8000, 0, 0}, {1, 8000, 10, 0}, {2, 0, 0, 200}, {4, 0, 10, 800}};
  auto mesh = TurnedBox();
  const TOutbox before = MeshBox(*mesh);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto placed = TQGM_PlacedMesh::Create(mesh.get());
    TOutboxMinimizer::MinimizeOutbox(*placed, c.type, true);
    const TVector3f e = Extents(*placed);
    if (c.volume > 0) {
      EXPECT_NEAR(e[0] * e[1] * e[2], c.volume, 0.005f * c.volume);
    }
    if (c.height > 0) {
      EXPECT_NEAR(e[2], c.height, 0.005f * c.height);
    }
    if (c.area > 0) {
      EXPECT_NEAR(e[0] * e[1], c.area, 0.005f * c.area);
    }
    // Lifted onto the platform.
    TOutbox b;
    placed->GetOutbox(b);
    EXPECT_NEAR(b.Lower[2], 0.0f, 1e-4f);
  }
  // Base area by turns about z only: the footprint of the turned box shrinks
  // to its upright minimum, the height is untouched.
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  const float height = Extents(*placed)[2];
  TOutboxMinimizer::MinimizeOutbox(*placed, 3, false);
  EXPECT_NEAR(Extents(*placed)[2], height, 1e-3f);
  const TOutbox after = MeshBox(*mesh);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(OutboxMinimizer, BinFitting) {
  auto mesh = TurnedBox();
  {
    // A bin that takes the box only lying flat with the long side along y.
    const TVector3f bin{21, 41, 11};
    auto placed = TQGM_PlacedMesh::Create(mesh.get());
    auto m = TOutboxMinimizer::CreateForMesh(*placed);
    m->FitIntoBin3D(bin);
    EXPECT_TRUE(m->Calculator().FitsBin(m->CurrentRotation(), true));
    m->ApplyToMesh();
    EXPECT_TRUE(Within(Extents(*placed), bin));
  }
  {
    auto placed = TQGM_PlacedMesh::Create(mesh.get());
    const float footprint[2] = {41, 21};
    TOutboxMinimizer::MinimizeOutboxInFootprint(*placed, footprint);
    const TVector3f e = Extents(*placed);
    EXPECT_LE(e[0], 41.0f);
    EXPECT_LE(e[1], 21.0f);
  }
  {
    // With flips: upright into a tall narrow bin.
    const TVector3f bin{11, 21, 41};
    auto placed = TQGM_PlacedMesh::Create(mesh.get());
    TOutboxMinimizer::MinimizeOutboxInBin(*placed, bin);
    EXPECT_TRUE(Within(Extents(*placed), bin));
  }
  {
    // A bin the box cannot fit in any way leaves a finite best-penalty rotation.
    auto placed = TQGM_PlacedMesh::Create(mesh.get());
    auto m = TOutboxMinimizer::CreateForMesh(*placed);
    m->FitIntoBin3D({5, 5, 5});
    EXPECT_FALSE(m->Calculator().FitsBin(m->CurrentRotation(), true));
    TVector3f r;
    m->GetResult(r);
    for (float v : r) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(OutboxMinimizer, PenaltyIsZeroInsideTheBin) {
  auto mesh = BoxMesh({0, 0, 0}, {10, 20, 40});
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  TOutboxCostFunctionCalculator calc(*placed, 0);
  EXPECT_EQ(calc.Cost({0, 0, 0}, true), 8000.0f);
  // At most two corners per axis became extreme; without update the box of
  // those alone is already exact.
  EXPECT_GE(calc.ExtremePoints().Count, 2);
  EXPECT_LE(calc.ExtremePoints().Count, 6);
  EXPECT_EQ(calc.Cost({0, 0, 0}, false), 8000.0f);
  calc.SetBinSize({10.2f, 20.3f, 40.5f});
  calc.SetPenaltyWeight(2);
  EXPECT_EQ(calc.Cost({0, 0, 0}, false), 0.0f);
  EXPECT_TRUE(calc.FitsBin({0, 0, 0}, false));
  // 10 in a bin of 10: the extent passes 99 % by one tolerance unit.
  calc.SetBinSize({10, 30, 50});
  EXPECT_NEAR(calc.Cost({0, 0, 0}, false), 8001.0f * 2 * 1, 1.0f);
  EXPECT_TRUE(calc.FitsBin({0, 0, 0}, false));
  calc.SetBinSize({9, 30, 50});
  EXPECT_FALSE(calc.FitsBin({0, 0, 0}, false));
}

TEST(OutboxMinimizer, ErrorsEndTheOperationWithTheirText) {
  auto mesh = BoxMesh({0, 0, 0}, {1, 2, 3});
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  auto m = TOutboxMinimizer::CreateForMesh(*placed);
  for (std::int32_t type : {-1, 5, 100})
    EXPECT_EQ(MessageOf([&] { m->Minimize(type); }), "Unknown orientation mode") << type;
  // Refused before any search: no point became extreme.
  EXPECT_EQ(m->Calculator().ExtremePoints().Count, 0);
  EXPECT_EQ(MessageOf([&] { m->PickSmallestTurn(5); }), "Invalid orientation mode");
  EXPECT_EQ(MessageOf([&] { m->SetCostMode(6); m->Calculator().Cost({0, 0, 0}, false); }), "Invalid minimization mode");
  EXPECT_EQ(MessageOf([&] { m->Calculator().RandomPoint(); }), "Invalid minimization mode");

  TOutboxCostFunctionCalculator calc(*placed, 0);
  calc.SetBinSize({0, 1, 1});  // accepted while there is no penalty
  EXPECT_EQ(MessageOf([&] { calc.SetPenaltyWeight(1); }), "Invalid bin dimentions");
  EXPECT_EQ(MessageOf([&] { calc.SetBinSize({1, std::nanf(""), 1}); }), "Invalid bin dimentions");

  auto borrowed = TOutboxMinimizer::Create(calc);
  EXPECT_EQ(MessageOf([&] { borrowed->ApplyToMesh(); }), "FMesh is not assigned");
  EXPECT_EQ(MessageOf([&] { borrowed->LiftToPlatform(); }), "FMesh is not assigned");

  TQGM_BasicMesh empty;
  auto nothing = TQGM_PlacedMesh::Create(&empty);
  EXPECT_EQ(MessageOf([&] { TOutboxMinimizer::MinimizeOutbox(*nothing, 0, false); }), "The placed mesh has no nodes");
}

TEST(OutboxMinimizer, RotationsComposeFromBakedAndCurrent) {
  auto mesh = BoxMesh({0, 0, 0}, {10, 20, 40});
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  auto m = TOutboxMinimizer::CreateForMesh(*placed);
  const TVector3f turn{0.3f, -0.2f, 0.1f};
  m->SetRotation(turn);
  EXPECT_EQ(m->CurrentRotation(), (TVector3f{0, 0, 0}));
  TVector3f r;
  m->GetResult(r);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(r[a], turn[a], 1e-6f);
  // The points are kept turned: the box at zero is the box of the turn.
  m->SetCostMode(0);
  const float turnedVolume = m->Calculator().Cost({0, 0, 0}, true);
  EXPECT_GT(turnedVolume, 8000.0f * 1.1f);
  m->ResetPoints();
  m->GetResult(r);
  EXPECT_EQ(r, (TVector3f{0, 0, 0}));
  EXPECT_NEAR(m->Calculator().Cost({0, 0, 0}, true), 8000.0f, 0.1f);
  // Flatten puts the smallest extent along z, then the shorter remaining one along x.
  m->Flatten(true);
  m->Bake();
  TOutbox b;
  m->Calculator().CalcOutbox({0, 0, 0}, true, b);
  EXPECT_NEAR(b.Upper[2] - b.Lower[2], 10.0f, 1e-3f);
  EXPECT_NEAR(b.Upper[0] - b.Lower[0], 20.0f, 1e-3f);
  EXPECT_NEAR(b.Upper[1] - b.Lower[1], 40.0f, 1e-3f);
}
