// Anchor points of connected clusters and the bar-area action, run as a
// script step through the holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_Exceptions.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_BarArea.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_Entity_Bar.h"
#include "Unit_Support_Holder.h"
#include "Unit_Support_Replay.h"
#include "support_test_documents.h"
#include "support_action_test_support.h"

namespace {

using namespace supporttest;

// An axis box from Lo to Hi.
void AddAreaBox(TQGM_BasicMesh& Mesh, const TVector3f& Lo, const TVector3f& Hi) {
  // The cube corners have coordinates 0 or 1, so each axis maps linearly: 0 lands on Lo and 1 on
  // Hi. For a box from x -10 to 10, corner value 0 gives -10 and 1 gives 10.
  std::vector<TVector3f> P = CubePoints();
  for (TVector3f& V : P)
    for (int k = 0; k < 3; ++k) V[k] = Lo[k] + V[k] * (Hi[k] - Lo[k]);
  AddTriangles(Mesh, P, CubeTriangles());
}

std::unique_ptr<TQGM_Mesh_Advanced> BarAreaPart(const std::vector<std::array<TVector3f, 2>>& Boxes) {
  // The raw mesh is handed over to CreateFromBasicMesh and not deleted here, just as the bunny
  // test releases its mesh into the same call. All boxes go into this one mesh, so a part may
  // consist of several separate bodies.
  auto* Mesh = new TQGM_BasicMesh();
  for (const auto& B : Boxes) AddAreaBox(*Mesh, B[0], B[1]);
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, true);
}

// A holder over the part with an empty document loaded (so bars get meshes).
struct Scene {
  explicit Scene(std::unique_ptr<TQGM_Mesh_Advanced> P) {
    Holder.SetPart(std::move(P));
    Load(Holder.Generator(), "<support_datastructure/>");
  }
  // Bar-area steps carry the stored element of a default action.
  std::unique_ptr<TSupportAction> Run(std::int32_t Id) {
    // A bar-area step gets its options from this element, which is filled by saving a freshly
    // created action. Other ids, such as delete, run with a null element.
    auto Element = std::make_unique<TXMLNode>("supportaction");
    const bool WithElement = Id == SUPPORT_ACTION_BARAREA;
    if (WithElement) Holder.CreateAction(Id)->SaveToXML(Element.get());
    // Marks starts with one bit, so it is resized to one bit per face of the part before its
    // address goes to the step. This needs a part in the holder.
    Marks.SetSize(static_cast<std::uint32_t>(Holder.Generator().GetPart()->GetFaceCount()));
    return SupportRunAction(Holder, Id, WithElement ? Element.get() : nullptr, &Marks, nullptr);
  }
  std::vector<TEntity*> Bars() { return supporttest::BarsOf(Holder); }
  TSupportHolder Holder;
  TPackedBitArray Marks{1};
};

using TEnds = std::set<std::array<float, 6>>;

TEnds Ends(const std::vector<TEntity*>& Bars) {
  // A set makes the comparison independent of the order in which bars were built. Rounding to
  // three decimals absorbs float noise: 9.99996 and 10.00002 both become 10.
  TEnds E;
  for (const TEntity* B : Bars) {
    const TVector3f& P = B->GetAnchor(0)->Position;
    const TVector3f& Q = B->GetAnchor(1)->Position;
    E.insert({std::round(P[0] * 1000) / 1000, std::round(P[1] * 1000) / 1000, std::round(P[2] * 1000) / 1000,
              std::round(Q[0] * 1000) / 1000, std::round(Q[1] * 1000) / 1000, std::round(Q[2] * 1000) / 1000});
  }
  return E;
}

std::unique_ptr<TSupportAction_BarArea> NewBarArea(Scene& S, bool Threaded) {
  // This path skips SupportRunAction, so the generator and the threading switch have to be set by
  // hand before Execute. It lets a test change single options or call the inner steps on their
  // own.
  auto A = TSupportAction::CreateAction<TSupportAction_BarArea>(&S.Holder.Owner());
  A->Context = &S.Holder.Generator();
  A->Threaded = Threaded;
  return A;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(SupportBarArea, ASlabGetsBarsOnAHexagonalGridDownToThePlatform) {
  Scene S(BarAreaPart({{TVector3f{-10, -10, 10}, TVector3f{10, 10, 12}}}));
  auto Action = S.Run(SUPPORT_ACTION_BARAREA);
  const std::vector<TEntity*> Bars = S.Bars();
  ASSERT_GT(Bars.size(), 20u);
  std::int32_t OnGrid = 0;
  for (const TEntity* B : Bars) {
    ASSERT_EQ(B->AnchorCount(), 2);
    const TVector3f Top = B->GetAnchor(0)->Position, Foot = B->GetAnchor(1)->Position;
    EXPECT_NEAR(Top[2], 10, 1e-3);
    EXPECT_NEAR(Foot[2], 0, 1e-4);
    EXPECT_NEAR(Foot[0], Top[0], 1e-3);
    EXPECT_EQ(B->GetAnchor(1)->Normal, (TVector3f{0, 0, 1}));
    // Grid tops: rows 4 sin 60 apart, every other row shifted by 2.
    const double Row = (Top[0] + 10) / (4 * std::sin(M_PI / 3));
    // A top at x -6.536, y -8 gives Row 1, so r is 1 and the shift of 2 applies: (-8 + 10 - 2) / 4
    // is 0, a whole number, and the bar counts as on the grid.
    const long r = std::lround(Row);
    const double Shift = (Top[1] + 10 - (r % 2) * 2.0) / 4;
    if (std::fabs(Row - r) < 1e-3 && std::fabs(Shift - std::lround(Shift)) < 1e-3) ++OnGrid;
    // Tops off the grid are allowed, but every pair must stay more than 2.64 apart, which is less
    // than the grid pitch of 4.
    for (const TEntity* C : Bars)
      if (C != B) EXPECT_GT(VectorLength3f(VectorSub3f(Top, C->GetAnchor(0)->Position)), 2.64f);
  }
  EXPECT_GT(OnGrid, 10);
  // One replay record with the slab's cluster (id 0) holding every bar.
  TActionReplayHandler* Replay = S.Holder.Generator().GetReplayHandler();
  // These two counts are asserted rather than expected, because the lines below index action 0 and
  // cluster 0.
  ASSERT_EQ(Replay->ActionCount(), 1);
  ASSERT_EQ(Replay->GetAction(0)->ClusterCount(), 1);
  EXPECT_EQ(Replay->GetAction(0)->GetCluster(0)->Id, 0);
  EXPECT_EQ(Replay->GetAction(0)->GetCluster(0)->EntityCount(), static_cast<std::int32_t>(Bars.size()));
  EXPECT_EQ(Replay->GetAction(0)->ActionType, SUPPORT_ACTION_BARAREA);
  // Every bar has its mesh, nothing below the platform.
  for (TEntity* B : Bars) {
    // Getting an entry proves nothing by itself, so its mesh is asserted before it is used.
    TGRIPS_ModelBufferEntry* Entry = S.Holder.Generator().GetModelBuffer()->GetOrCreateEntry(B);
    ASSERT_NE(Entry->Mesh, nullptr);
    EXPECT_GT(Entry->Mesh->GetFaceCount(), 0);
    for (std::int32_t i = 0; i < Entry->Mesh->GetNodeCount(); ++i) EXPECT_GE(Entry->Mesh->GetNode(i)->z, 0.0f);
  }
}

TEST(SupportBarArea, ThreadedAndUnthreadedRunsGiveTheSameBars) {
  // Each pass builds its own scene, so no bars carry over from the first run to the second. The
  // two boxes lie apart and at different heights, z 10 and z 4.
  TEnds Got[2];
  for (const bool Threaded : {false, true}) {
    Scene S(
        BarAreaPart({{TVector3f{-10, -10, 10}, TVector3f{10, 10, 12}}, {TVector3f{20, 0, 4}, TVector3f{26, 3, 6}}}));
    auto A = NewBarArea(S, Threaded);
    A->Execute();
    Got[Threaded ? 1 : 0] = Ends(S.Bars());
  }
  // Two empty sets would compare equal, so one of them must be shown to hold bars first.
  EXPECT_FALSE(Got[0].empty());
  EXPECT_EQ(Got[0], Got[1]);
}

TEST(SupportBarArea, BarsLandOnThePartBelowOrEndAtTheHeightLimit) {
  // A 6 x 6 overhang at z 20 above a 30 x 30 table top at z 8.
  const auto Bodies = [] {
    // A function rather than one shared part, because each Scene takes its part over and keeps the
    // bars built on it.
    return BarAreaPart({{TVector3f{-3, -3, 20}, TVector3f{3, 3, 22}}, {TVector3f{-15, -15, 0}, TVector3f{15, 15, 8}}});
  };
  {
    Scene S(Bodies());
    auto A = NewBarArea(S, false);
    A->GetDoubleOption("cluster_min_z_value")->SetValue(15);  // only the upper overhang
    A->Execute();
    ASSERT_FALSE(S.Bars().empty());
    for (const TEntity* B : S.Bars()) {
      EXPECT_NEAR(B->GetAnchor(1)->Position[2], 8, 1e-3);
      // The foot may stand on a surface tilted by up to 45 degrees, where the normal's z is about
      // 0.707. The flat table top gives 1.
      EXPECT_GE(B->GetAnchor(1)->Normal[2], std::cos(M_PI / 4) - 1e-6);
    }
  }
  {
    Scene S(Bodies());
    auto A = NewBarArea(S, false);
    A->GetDoubleOption("cluster_min_z_value")->SetValue(15);
    // The gap from the overhang at z 20 to the table at z 8 is 12, so a bar limited to 5 cannot
    // reach it and must end in the air with a free anchor.
    A->GetDoubleOption("bar_area_max_bar_height")->SetValue(5);
    A->Execute();
    ASSERT_FALSE(S.Bars().empty());
    for (const TEntity* B : S.Bars()) {
      const TAnchor* Foot = B->GetAnchor(1);
      EXPECT_EQ(Foot->Role->Factory->RoleId(), ANCHOR_ROLE_FREE);
      EXPECT_NEAR(VectorLength3f(VectorSub3f(Foot->Position, B->GetAnchor(0)->Position)), 5, 1e-3);
    }
  }
}

TEST(SupportBarArea, RootsAndBouquets) {
  const struct {
    const char* Name;
    std::int32_t Roots;
    std::int32_t Bouquet;  // -1 none, else the type
  } Cases[] = {{"one root", 1, -1}, {"seven roots", 7, -1}, {"bouquet on bar", 0, 0}, {"free bouquet", 0, 1}};
  for (const auto& C : Cases) {
    Scene S(BarAreaPart({{TVector3f{-10, -10, 40}, TVector3f{10, 10, 42}}}));
    auto A = NewBarArea(S, false);
    A->GetIntegerOption("bar_area_root_count")->SetValue(C.Roots);
    if (C.Bouquet >= 0) {
      // Item 0 switches bouquets on. Cases with Bouquet -1 leave both combos at their defaults.
      A->GetComboOption("bar_area_create_bouquet")->Index = 0;
      A->GetComboOption("bar_area_bouquet_type")->Index = C.Bouquet;
    }
    A->Execute();
    // Free and OnBar count anchors per bar, so an anchor shared by several bars is counted once
    // for each of them. Tops counts the bars whose first anchor touches the slab's underside at z
    // 40.
    std::int32_t Free = 0, OnBar = 0, Tops = 0;
    for (const TEntity* B : S.Bars()) {
      ASSERT_GE(B->AnchorCount(), 2) << C.Name;
      for (const TAnchor* X : B->Anchors) {
        Free += X->Role->Factory->RoleId() == ANCHOR_ROLE_FREE ? 1 : 0;
        OnBar += X->Role->Factory->RoleId() == ANCHOR_ROLE_BAR ? 1 : 0;
      }
      Tops += std::fabs(B->GetAnchor(0)->Position[2] - 40) < 1e-3 ? 1 : 0;
      EXPECT_GE(std::min(B->GetAnchor(0)->Position[2], B->GetAnchor(1)->Position[2]), -1e-4f) << C.Name;
    }
    const auto Count = static_cast<std::int32_t>(S.Bars().size());
    if (C.Roots == 1) EXPECT_EQ(Free, 0) << C.Name;
    // Each top contact stands for one trunk plus its seven roots, so 30 tops would require 240
    // bars.
    if (C.Roots == 7) EXPECT_EQ(Count, Tops * 8) << C.Name;  // 7 roots per bar
    if (C.Bouquet == 0) EXPECT_GT(OnBar, 0) << C.Name;
    if (C.Bouquet == 1) EXPECT_GT(Count, Tops) << C.Name;  // trunks meet at free nodes
  }
  // Rings of 1, 3, 3 (7 points) at radii 0, 0.5, 1; 1 + 3 at 0 and 1.
  const struct {
    std::int32_t Count;
    std::vector<double> Radii;
  } Layouts[] = {{7, {0, 0.5, 0.5, 0.5, 1, 1, 1}}, {4, {0, 1, 1, 1}}, {1, {0}}};
  // Radii are compared index by index, so the layout's order matters too: the centre comes first
  // and the rings follow outwards. Four points leave out the half-radius ring.
  for (const auto& L : Layouts) {
    const auto Points = TSupportAction_BarArea::RootRingLayout(L.Count);
    ASSERT_EQ(Points.size(), L.Radii.size());
    for (std::size_t i = 0; i < Points.size(); ++i)
      EXPECT_NEAR(std::hypot(Points[i][0], Points[i][1]), L.Radii[i], 1e-12) << L.Count << " " << i;
  }
  EXPECT_EQ(TSupportAction_BarArea::RootRingLayout(0).size(), 0u);
  EXPECT_EQ(TSupportAction_BarArea::RootRingLayout(13).size(), 13u);
}

TEST(SupportAnchorPoints, ThinStripsLowClustersAndTheOutline) {
  // Freely hanging strips 3 and 5 wide (40 long) at z 10; a slab at z 0.5.
  const struct {
    const char* Name;
    TVector3f Lo, Hi;
    bool ThinPoint;
  } Cases[] = {{"strip 3", {0, 0, 10}, {40, 3, 12}, true}, {"strip 5", {0, 0, 10}, {40, 5, 12}, false}};
  for (const auto& C : Cases) {
    Scene S(BarAreaPart({{C.Lo, C.Hi}}));
    auto A = NewBarArea(S, false);
    // Clusters is filled by this call and has to exist before the steps below can use entry 0.
    A->CalculateClusters(S.Holder.Generator().GetPart(), nullptr);
    ASSERT_EQ(A->Clusters.size(), 1u) << C.Name;
    std::vector<TVector3f> Thin;
    TQGS_Slice Offset, Outline;
    // The order is fixed by the data: Offset is the input for RespectNeighboursInArea, and the
    // Outline it writes is the input for the thin-region search.
    A->Clusters[0]->OffsetContours(&Offset, 0.1, 0.4, 0.05, 0);
    A->RespectNeighboursInArea(A->Clusters[0], &Offset, &Outline);
    A->AddThinRegionPoints(A->Clusters[0], Thin, Outline);
    // Away from the strip's ends (whose corners the shrink and regrow may
    // leave as slivers) only the narrow strip has a thin-region centre.
    std::int32_t Middle = 0;
    for (const TVector3f& P : Thin)
      if (P[0] > 5 && P[0] < 35) {
        // For the strip 3 wide the centre line is y 1.5, so points between 1.2 and 1.8 pass. The
        // strip 5 wide must not get here at all.
        ++Middle;
        EXPECT_NEAR(P[1], (C.Hi[1] + C.Lo[1]) / 2, 0.3) << C.Name;
      }
    EXPECT_EQ(Middle > 0, C.ThinPoint) << C.Name;
  }
  // Below z 1 only low points and thin-region centres may count.
  Scene Low(BarAreaPart({{TVector3f{0, 0, 0.5f}, TVector3f{20, 20, 2}}}));
  auto A = NewBarArea(Low, false);
  A->CalculateClusters(Low.Holder.Generator().GetPart(), nullptr);
  ASSERT_EQ(A->Clusters.size(), 1u);
  std::vector<TVector3f> Points;
  A->CreateAnchorPoints(A->Clusters[0], &Points);
  std::vector<TVector3f> Outline;
  TQGS_Slice Offset;
  A->Clusters[0]->OffsetContours(&Offset, 0.1, 0.4, 0.05, 0);
  // The outline step is also called alone on a fresh offset, so an empty result comes from that
  // step and not from later filtering in CreateAnchorPoints.
  A->AddOutlinePoints(A->Clusters[0], Outline, Offset);
  EXPECT_TRUE(Outline.empty());
  // No grid points: whatever remains are low points or corner slivers.
  for (const TVector3f& P : Points)
    EXPECT_LT(std::min(std::hypot(P[0], P[1]), std::min(std::hypot(P[0] - 20, P[1]),
                                                        std::min(std::hypot(P[0], P[1] - 20), std::hypot(P[0] - 20, P[1] - 20)))),
              3.0f);
}

TEST(SupportBarArea, BunnyThroughTheHolderThenDeleteEverything) {
  auto Bunny = supporttest::LiftedBunnyMesh();
  Scene S(TQGM_Mesh_Advanced::CreateFromBasicMesh(Bunny.release(), true));
  S.Run(SUPPORT_ACTION_BARAREA);
  TSupportGenerator& G = S.Holder.Generator();
  ASSERT_GT(S.Bars().size(), 5u);
  EXPECT_GT(G.GetEntityHandler()->AnchorCount(), 0);
  for (TEntity* B : S.Bars()) {
    TGRIPS_ModelBufferEntry* Entry = G.GetModelBuffer()->GetOrCreateEntry(B);
    ASSERT_NE(Entry->Mesh, nullptr);
    for (std::int32_t i = 0; i < Entry->Mesh->GetNodeCount(); ++i) ASSERT_GE(Entry->Mesh->GetNode(i)->z, 0.0f);
  }
  // No face is marked by the test and no element is passed, yet every entity must go. The anchor
  // count is checked as well, so anchors left without a bar would show up.
  S.Run(SUPPORT_ACTION_DELETE);
  EXPECT_EQ(G.GetEntityHandler()->EntityCount(), 0);
  EXPECT_EQ(G.GetEntityHandler()->AnchorCount(), 0);
  try {
    // Run creates no action for this id, so the exception has to come from SupportRunAction
    // itself.
    S.Run(99);
    ADD_FAILURE() << "action 99 ran";
  } catch (const EGeneralException& Error) {
    EXPECT_NE(std::string(Error.what()).find("not registered"), std::string::npos) << Error.what();
  }
  TSupportHolder Empty;
  // Called directly, because Run would ask the missing part for its face count before the step
  // could refuse.
  EXPECT_THROW(SupportRunAction(Empty, SUPPORT_ACTION_BARAREA, nullptr, nullptr, nullptr), EGeneralException);
}
