// The tip action through the holder: sharp tips (a cone pointing down),
// blunt tips (a slab and a ring whose box centre lies over the hole), the
// nearness and minimum-drop rules and the tip types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <memory>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_Dom.h"
#include "Unit_Support_Holder.h"
#include "Unit_Support_Replay.h"
#include "support_test_documents.h"
#include "support_action_test_support.h"

namespace {

// A cone with its apex at (0, 0, Apex) and a closed base of radius 3 at
// Apex + 3; twelve sides.
std::unique_ptr<TQGM_Mesh_Advanced> Cone(float Apex) {
  constexpr int n = 12;
  std::vector<TVector3f> P = {{0, 0, Apex}};
  for (int i = 0; i < n; ++i)
    P.push_back({3 * static_cast<float>(std::cos(2 * M_PI * i / n)), 3 * static_cast<float>(std::sin(2 * M_PI * i / n)),
                 Apex + 3});
  P.push_back({0, 0, Apex + 3});
  std::vector<TTriangle> T;
  for (int i = 0; i < n; ++i) {
    const int a = 1 + i, b = 1 + (i + 1) % n;
    T.push_back({0, b, a});      // side, facing out and down
    T.push_back({n + 1, a, b});  // base, facing up
  }
  auto* Mesh = new TQGM_BasicMesh();
  AddTriangles(*Mesh, P, T);
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, true);
}

// A square frame at z 5..7: outer half width 5, a square hole of half width
// Hole (0: a plain slab).
std::unique_ptr<TQGM_Mesh_Advanced> Frame(float Hole) {
  auto* Mesh = new TQGM_BasicMesh();
  if (Hole <= 0) {
    std::vector<TVector3f> P = CubePoints();
    for (TVector3f& V : P) V = {V[0] * 10 - 5, V[1] * 10 - 5, 5 + 2 * V[2]};
    AddTriangles(*Mesh, P, CubeTriangles());
    return TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, true);
  }
  const float Sx[4] = {-1, 1, 1, -1}, Sy[4] = {-1, -1, 1, 1};
  std::vector<TVector3f> P;  // outer bottom 0..3, inner bottom 4..7, outer top 8..11, inner top 12..15
  for (float z : {5.0f, 7.0f})
    for (float r : {5.0f, Hole})
      for (int i = 0; i < 4; ++i) P.push_back({Sx[i] * r, Sy[i] * r, z});
  std::vector<TTriangle> T;
  const auto Quad = [&](int a, int b, int c, int d) {
    T.push_back({a, b, c});
    T.push_back({a, c, d});
  };
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    Quad(i, 4 + i, 4 + j, j);            // bottom, down
    Quad(8 + i, 8 + j, 12 + j, 12 + i);  // top, up
    Quad(i, j, 8 + j, 8 + i);            // outer wall
    Quad(4 + i, 12 + i, 12 + j, 4 + j);  // inner wall, into the hole
  }
  AddTriangles(*Mesh, P, T);
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, true);
}

struct TipScene {
  explicit TipScene(std::unique_ptr<TQGM_Mesh_Advanced> Part) {
    Holder.SetPart(std::move(Part));
    supporttest::Load(Holder.Generator(), "<support_datastructure/>");
  }
  void Run(std::int32_t Type, TProgressHandler* Progress = nullptr) {
    std::unique_ptr<TSupportAction> A = Holder.CreateAction(SUPPORT_ACTION_DOM);
    ASSERT_NE(A, nullptr);
    A->GetComboOption("down_points_type")->Index = Type;
    auto Element = std::make_unique<TXMLNode>("supportaction");
    A->SaveToXML(Element.get());
    Marks.SetSize(static_cast<std::uint32_t>(Holder.Generator().GetPart()->GetFaceCount()));
    SupportRunAction(Holder, SUPPORT_ACTION_DOM, Element.get(), &Marks, Progress);
  }
  std::vector<TEntity*> Bars() { return supporttest::BarsOf(Holder); }
  TSupportHolder Holder;
  TPackedBitArray Marks{1};
};

void ExpectVerticalBar(const TEntity* Bar, const TVector3f& Top, float FootZ) {
  ASSERT_EQ(Bar->AnchorCount(), 2);
  const TVector3f P = Bar->GetAnchor(0)->Position, Q = Bar->GetAnchor(1)->Position;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(P[k], Top[k], 1e-3) << k;
  EXPECT_NEAR(Q[0], P[0], 1e-4);
  EXPECT_NEAR(Q[1], P[1], 1e-4);
  EXPECT_NEAR(Q[2], FootZ, 1e-3);
  EXPECT_EQ(Bar->GetAnchor(1)->Normal, (TVector3f{0, 0, 1}));
}

}  // namespace

// A cone pointing down gets one bar from its apex to the platform, whatever
// tip type finds it; a second run finds the apex taken by the first bar.
TEST(SupportTipAction, ConeApexGetsOneBarStraightDown) {
  for (std::int32_t Type : {0, 1, 3}) {
    SCOPED_TRACE(Type);
    TipScene S(Cone(5));
    S.Run(Type);
    std::vector<TEntity*> Bars = S.Bars();
    ASSERT_EQ(Bars.size(), 1u);
    ExpectVerticalBar(Bars[0], {0, 0, 5}, 0);
    TActionReplayHandler* Replay = S.Holder.Generator().GetReplayHandler();
    ASSERT_EQ(Replay->ActionCount(), 1);
    EXPECT_EQ(Replay->GetAction(0)->ActionType, SUPPORT_ACTION_DOM);
    S.Run(Type);
    EXPECT_EQ(S.Bars().size(), 1u);
  }
}

// Drops of at most 1.2 x the bar width (1) get no bar.
TEST(SupportTipAction, ShortDropsGetNoBar) {
  const struct {
    float Apex;
    std::size_t Bars;
  } Cases[] = {{1.0f, 0}, {1.15f, 0}, {1.3f, 1}, {5.0f, 1}};
  for (const auto& C : Cases) {
    TipScene S(Cone(C.Apex));
    S.Run(1);
    EXPECT_EQ(S.Bars().size(), C.Bars) << C.Apex;
  }
}

// Blunt tips only: a slab is held at its centre, a ring whose box centre
// lies over its hole gets nothing.
TEST(SupportTipAction, BluntTipsNeedAFaceUnderTheCentre) {
  {
    TipScene S(Frame(0));
    S.Run(2);
    std::vector<TEntity*> Bars = S.Bars();
    ASSERT_EQ(Bars.size(), 1u);
    ExpectVerticalBar(Bars[0], {0, 0, 5}, 0);
  }
  {
    TipScene S(Frame(2));
    S.Run(2);
    EXPECT_EQ(S.Bars().size(), 0u);
    // The ring's bottom corners are sharp tips, found when asked for.
    S.Run(1);
    EXPECT_EQ(S.Bars().size(), 8u);
  }
}

TEST(SupportTipAction, RegisteredWithItsOptions) {
  TSupportHolder Holder;
  std::unique_ptr<TSupportAction> A = Holder.CreateAction(SUPPORT_ACTION_DOM);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->GetTitleKey(), "GRIPSUPPORT_SCRIPT_DOM");
  ASSERT_NE(A->GetDoubleOption("area_anchor_distance"), nullptr);
  EXPECT_DOUBLE_EQ(A->GetDoubleOption("area_anchor_distance")->Value, 0.7);
  ASSERT_NE(A->GetComboOption("down_points_type"), nullptr);
  EXPECT_EQ(A->GetComboOption("down_points_type")->Items.size(), 4u);
  EXPECT_NE(A->GetDoubleOption("cluster_min_area"), nullptr);
  EXPECT_THROW(SupportRunAction(Holder, SUPPORT_ACTION_DOM, nullptr, nullptr, nullptr), EGeneralException);
}

// Without a cluster analysis (sharp tips) the run reports only from 50 on;
// with it the analysis and the blunt pass report below 50. Never backwards.
TEST(SupportTipAction, ProgressOfTheTipTypes) {
  for (std::int32_t Type : {0, 1}) {
    SCOPED_TRACE(Type);
    std::vector<std::int32_t> Reports;
    TProgressHandler Progress([&](std::int32_t Percent, const std::string&) { Reports.push_back(Percent); });
    TipScene S(Frame(0));
    S.Run(Type, &Progress);
    ASSERT_GE(Reports.size(), 2u);
    EXPECT_TRUE(std::is_sorted(Reports.begin(), Reports.end()));
    bool Below50 = false;
    for (std::int32_t P : Reports) {
      EXPECT_LE(P, 100);
      Below50 = Below50 || (P > 0 && P < 50);
    }
    EXPECT_EQ(Below50, Type == 0);
    EXPECT_GE(Reports.back(), 50);
  }
}
