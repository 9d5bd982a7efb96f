// The area action (volumes over overhang clusters) and the polyline action
// that follows the volumes' outlines, run as script steps through the holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_MeshProjecter.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Support_Action_Area.h"
#include "Unit_Support_Action_BasePlate.h"
#include "Unit_Support_Action_PolyLine.h"
#include "Unit_Support_Cluster.h"
#include "Unit_CalculationThread.h"
#include "Unit_Support_Entity_Volume.h"
#include "Unit_Support_Replay.h"
#include "Unit_FastMemoryStream.h"
#include "support_action_scene.h"
#include "support_action_test_support.h"

namespace {

using namespace supporttest;

std::unique_ptr<TQGM_Mesh_Advanced> AreaSlab() { return BoxesPart({{TVector3f{-10, -10, 10}, TVector3f{10, 10, 12}}}); }

// A closed prism: the plan polygon (counter-clockwise, (u, v) pairs) from
// w 0 to Depth, its axes mapped (u, v, w) -> (w + Shift, u, v).
std::unique_ptr<TQGM_Mesh_Advanced> Prism(const std::vector<std::array<float, 2>>& Plan, float Depth, float Shift,
                                         const std::vector<std::array<float, 2>>& Hole = {}) {
  TQGS_Slice S;
  TQGS_SlicePolyline* C = S.AddContour();
  for (std::size_t i = 0; i <= Plan.size(); ++i) S.AddContourPoint(C, Plan[i % Plan.size()][0], Plan[i % Plan.size()][1]);
  if (!Hole.empty()) {
    TQGS_SlicePolyline* H = S.AddContour();
    for (std::size_t i = 0; i <= Hole.size(); ++i) S.AddContourPoint(H, Hole[i % Hole.size()][0], Hole[i % Hole.size()][1]);
  }
  std::unique_ptr<TQGM_BasicMesh> M = TSupportAction_BasePlate::FlatMesh(&S, 0);
  TMeshProjecter::ProjectOntoMesh(M.get(), {0, 0, Depth});
  for (std::int32_t i = 0; i < M->GetNodeCount(); ++i) {
    TQGM_Node* N = M->GetNode(i);
    const float u = N->x, v = N->y, w = N->z;
    N->x = w + Shift, N->y = u, N->z = v;
  }
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(M.release(), true);
}

// The slab with a wall going down along y = 10..12 (an L in the yz plane).
std::unique_ptr<TQGM_Mesh_Advanced> SlabOnWall() {
  return Prism({{-10, 10}, {10, 10}, {10, 0}, {12, 0}, {12, 12}, {-10, 12}}, 20, -10);
}

TEntity_Volume* OnlyVolume(ActionScene& S) {
  const std::vector<TEntity*> V = S.Entities(ENTITY_TYPE_VOLUME);
  EXPECT_EQ(V.size(), 1u);
  return V.size() == 1 ? static_cast<TEntity_Volume*>(V[0]) : nullptr;
}

float Inset(const TAnchor* A) { return 10 - std::max(std::fabs(A->Position[0]), std::fabs(A->Position[1])); }

}  // namespace

TEST(SupportAreaAction, ASlabGetsOneVolumeRingedByAnchors) {
  ActionScene S(AreaSlab());
  S.Run(SUPPORT_ACTION_AREA);
  TEntity_Volume* V = OnlyVolume(S);
  ASSERT_NE(V, nullptr);
  ASSERT_GE(V->AnchorCount(), 4);
  for (const TAnchor* A : V->Anchors) {
    EXPECT_NEAR(Inset(A), 0.1, 1e-3);
    EXPECT_NEAR(A->Position[2], 10, 1e-4);
    EXPECT_NEAR(A->Normal[2], -1, 1e-5);
    EXPECT_TRUE(A->OuterContour);
    EXPECT_EQ(A->Contour, 0);
    EXPECT_EQ(A->Role->Factory->RoleId(), ANCHOR_ROLE_POINT);
  }
  // One record per anchor; a square has convex stretches everywhere.
  ASSERT_EQ(V->AnchorRecordCount(), V->AnchorCount());
  for (std::int32_t i = 0; i < V->AnchorCount(); ++i) {
    EXPECT_EQ(V->GetAnchorRecord(i)->FlagA, 1) << i;
    EXPECT_EQ(V->GetAnchorRecord(i)->FlagB, 1) << i;
  }
  EXPECT_NE(V->Cluster, nullptr);
  TActionReplayHandler* Replay = S.Holder.Generator().GetReplayHandler();
  ASSERT_EQ(Replay->GetAction(0)->ClusterCount(), 1);
  EXPECT_EQ(Replay->GetAction(0)->GetCluster(0)->EntityCount(), 1);
}

TEST(SupportAreaAction, AWallGoingDownKeepsTheConcaveDistance) {
  ActionScene S(SlabOnWall());
  S.Run(SUPPORT_ACTION_AREA);
  TEntity_Volume* V = OnlyVolume(S);
  ASSERT_NE(V, nullptr);
  std::int32_t ByWall = 0, Free = 0;
  for (const TAnchor* A : V->Anchors) {
    EXPECT_LE(A->Position[1], 9.6f + 1e-3f);
    if (A->Position[1] > 9.5f) ++ByWall;
    if (A->Position[1] < -9.8f) ++Free;
  }
  EXPECT_GT(ByWall, 0);
  EXPECT_GT(Free, 0);
  // The corners by the wall have a concave stretch on one side (the wall)
  // and a convex one on the other; the free corners are convex both ways.
  for (std::int32_t i = 0; i < V->AnchorCount(); ++i) {
    const TVolumeAnchorRecord* R = V->GetAnchorRecord(i);
    if (V->GetAnchor(i)->Position[1] > 9.5f) {
      EXPECT_NE(R->FlagA, R->FlagB) << i;
    } else if (V->GetAnchor(i)->Position[1] < -9.8f) {
      EXPECT_EQ(R->FlagA + R->FlagB, 2) << i;
    }
  }
}

TEST(SupportAreaAction, AHoleGivesAnchorsOnTwoContours) {
  // A 20 x 20 slab at z 10..12 with an 8 x 8 hole: a flat square ring
  // extruded upwards.
  TQGS_Slice Plan;
  TQGS_SlicePolyline* O = Plan.AddContour();
  for (const auto& P : std::vector<std::array<float, 2>>{{-10, -10}, {10, -10}, {10, 10}, {-10, 10}, {-10, -10}})
    Plan.AddContourPoint(O, P[0], P[1]);
  TQGS_SlicePolyline* I = Plan.AddContour();
  for (const auto& P : std::vector<std::array<float, 2>>{{-4, -4}, {-4, 4}, {4, 4}, {4, -4}, {-4, -4}})
    Plan.AddContourPoint(I, P[0], P[1]);
  std::unique_ptr<TQGM_BasicMesh> Flat = TSupportAction_BasePlate::FlatMesh(&Plan, 10);
  TMeshProjecter::ProjectOntoMesh(Flat.get(), {0, 0, 2});
  ActionScene R(TQGM_Mesh_Advanced::CreateFromBasicMesh(Flat.release(), true));
  R.Run(SUPPORT_ACTION_AREA);
  TEntity_Volume* V = OnlyVolume(R);
  ASSERT_NE(V, nullptr);
  std::set<std::int32_t> Contours;
  for (const TAnchor* A : V->Anchors) {
    Contours.insert(A->Contour);
    const float Out = std::max(std::fabs(A->Position[0]), std::fabs(A->Position[1]));
    const bool OnHole = Out < 7;
    // 0.1 off the hole (about its corners within the accuracy 0.05), 0.1
    // inside the outer square.
    const double Off = std::hypot(std::max(0.0, std::fabs(A->Position[0]) - 4.0),
                                  std::max(0.0, std::fabs(A->Position[1]) - 4.0));
    if (OnHole) {
      EXPECT_GE(Off, 0.05 - 1e-3);
      EXPECT_LE(Off, 0.1 + 1e-3);
    } else {
      EXPECT_NEAR(Out, 9.9, 1e-3);
    }
    EXPECT_EQ(A->OuterContour, !OnHole);
  }
  EXPECT_EQ(Contours.size(), 2u);
}

TEST(SupportAreaAction, ATouchingSupportCutsAGapWhenNeighboursAreRespected) {
  const std::string Document =
      supporttest::Document({{1, 0, {0, -9.9f, 10}, {0, 0, -1}, ""}, {2, 0, {0, -9.9f, 0}, {0, 0, 1}, ""}},
                            {{10, {1, 2}, "bar_contur=\"1\""}});
  for (const std::int32_t Respect : {1, 0}) {
    ActionScene S(AreaSlab(), Document);
    S.Run(SUPPORT_ACTION_AREA, [&](TSupportAction& A) { A.GetComboOption("cluster_respect_next")->Index = Respect; });
    TEntity_Volume* V = OnlyVolume(S);
    ASSERT_NE(V, nullptr);
    // The outline's nearest approach to the bar.
    double Nearest = 1e9;
    const TVector3f Bar{0, -9.9f, 10};
    for (std::int32_t i = 0; i < V->AnchorCount(); ++i) {
      const TVector3f A = V->GetAnchor(i)->Position, B = V->GetAnchor((i + 1) % V->AnchorCount())->Position;
      const TVector3f AB = VectorSub3f(B, A);
      const double t = std::clamp(double(VectorDot3f(VectorSub3f(Bar, A), AB)) / std::max(1e-12, double(VectorDot3f(AB, AB))), 0.0, 1.0);
      const TVector3f Q = VectorAdd3f(A, VectorScaled3f(AB, static_cast<float>(t)));
      Nearest = std::min(Nearest, double(VectorLength3f(VectorSub3f(Q, Bar))));
    }
    if (Respect == 0) {
      EXPECT_GT(Nearest, 1.0) << "the grown footprint keeps the outline away";
    } else {
      EXPECT_LT(Nearest, 0.01) << "the outline runs past the bar";
    }
  }
}

TEST(SupportPolylineActions, VolumeOutlinesBecomePolylinesSharingTheirAnchors) {
  const struct {
    const char* Name;
    std::int32_t Contour;  // 0 all, 1 inner, 2 outer
    std::int32_t Border;   // 0 all, 1 free, 2 wall
    std::size_t Polylines;
  } Cases[] = {{"all", 0, 0, 1}, {"inner only: the slab has none", 1, 0, 0}, {"outer", 2, 0, 1}, {"free", 0, 1, 1},
               {"walls: the slab has none", 0, 2, 0}};
  for (const auto& C : Cases) {
    ActionScene S(AreaSlab());
    S.Run(SUPPORT_ACTION_AREA);
    TEntity_Volume* V = OnlyVolume(S);
    ASSERT_NE(V, nullptr) << C.Name;
    S.Run(SUPPORT_ACTION_POLYLINEFORVOLUME, [&](TSupportAction& A) {
      A.GetComboOption("polylineforvolume_contour")->Index = C.Contour;
      A.GetComboOption("polylineforvolume_border")->Index = C.Border;
    });
    const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
    ASSERT_EQ(Lines.size(), C.Polylines) << C.Name;
    for (const TEntity* L : Lines) {
      // Round the ring: the volume's own anchors, closing on the first.
      ASSERT_EQ(L->AnchorCount(), V->AnchorCount() + 1) << C.Name;
      for (std::int32_t i = 0; i < V->AnchorCount(); ++i) EXPECT_EQ(L->GetAnchor(i), V->GetAnchor(i)) << C.Name;
      EXPECT_EQ(L->Anchors.back(), V->GetAnchor(0)) << C.Name;
    }
  }
}

TEST(SupportAreaAction, OutlinePointsBesideTheClusterTakeTheNearestFaceAndItsNormal) {
  ActionScene S(AreaSlab());
  TClusterAnalyzer Analyzer(S.Holder.Generator().GetPart());
  Analyzer.SetParameters(0, 1e6, M_PI / 6, 2 * M_PI / 9);
  Analyzer.Calculate(nullptr, TCancelQuery());
  ASSERT_EQ(Analyzer.ClusterCount(), 1);
  TLocalization* Tree = S.Holder.Generator().GetPartTree();
  const struct {
    const char* Name;
    float X, Y;
    TVector3f Position;
    std::vector<TVector3f> Normals;  // of the faces that meet there
  } Cases[] = {
      {"over the cluster", 3, 4, {3, 4, 10}, {{0, 0, -1}}},
      // Nothing above or below: the slab's rim at x 10 is nearest, and the
      // anchor takes the normal of a face there (no cast gave one).
      {"beside the slab", 15, 0, {10, 0, 10}, {{1, 0, 0}, {0, 0, -1}}},
  };
  for (const auto& C : Cases) {
    TVector3f P, N{0, 0, 0};
    ASSERT_TRUE(supportaction::LiftOutlinePoint(Analyzer.GetCluster(0), Tree, C.X, C.Y, P, N)) << C.Name;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(P[k], C.Position[k], 1e-4) << C.Name << k;
    bool Known = false;
    for (const TVector3f& M : C.Normals) Known = Known || VectorLength3f(VectorSub3f(M, N)) < 1e-5f;
    EXPECT_TRUE(Known) << C.Name << " " << N[0] << " " << N[1] << " " << N[2];
  }
}

// A cluster narrower than the inward offsets has no outline left: it gets no
// volume (an empty one was kept, saved and named in the replay record) and
// is counted as left without support. Every saved volume has anchors; a
// document that already holds an empty volume still loads.
TEST(SupportAreaAction, ClustersWithoutAnOutlineLeaveNoEmptyVolume) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TQGM_Mesh_Advanced>()> Part;
    std::int32_t Volumes, Unsupported;  // -1: any
  };
  const Case Cases[] = {
      // The slab and a rib 0.15 wide hanging under it: the rib's underside
      // vanishes under offsets of 0.1.
      {"slab with a thin rib",
       [] { return BoxesPart({{TVector3f{-10, -10, 10}, TVector3f{10, 10, 12}},
                              {TVector3f{-5, -0.075f, 8}, TVector3f{5, 0.075f, 10}}}); },
       -1, 1},
      // The bunny at a tenth of the usual size: several small clusters.
      {"small bunny",
       [] {
         std::unique_ptr<TQGM_BasicMesh> M = LiftedBunnyMesh();
         for (std::int32_t i = 0; i < M->GetNodeCount(); ++i) {
           TQGM_Node* N = M->GetNode(i);
           N->x *= 0.1f, N->y *= 0.1f, N->z = (N->z - 5) * 0.1f + 1;
         }
         return TQGM_Mesh_Advanced::CreateFromBasicMesh(M.release(), true);
       },
       -1, -1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ActionScene S(C.Part());
    std::unique_ptr<TSupportAction> A = S.Run(SUPPORT_ACTION_AREA);
    auto* Frame = dynamic_cast<TSupportAction_Abstract*>(A.get());
    ASSERT_NE(Frame, nullptr);
    const std::vector<TEntity*> Volumes = S.Entities(ENTITY_TYPE_VOLUME);
    if (C.Unsupported >= 0) EXPECT_EQ(Frame->UnsupportedClusters, C.Unsupported);
    else EXPECT_GT(Frame->UnsupportedClusters, 0);
    EXPECT_EQ(static_cast<std::size_t>(Frame->UnsupportedClusters) + Volumes.size(), Frame->Clusters.size());
    EXPECT_FALSE(Volumes.empty());
    for (const TEntity* V : Volumes) EXPECT_GT(V->AnchorCount(), 0) << V->Id;
    TActionReplayHandler* Replay = S.Holder.Generator().GetReplayHandler();
    ASSERT_EQ(Replay->ActionCount(), 1);
    std::int32_t Named = Replay->Actions[0]->EntityCount();
    for (std::int32_t c = 0; c < Replay->Actions[0]->ClusterCount(); ++c)
      Named += Replay->Actions[0]->GetCluster(c)->EntityCount();
    EXPECT_EQ(Named, static_cast<std::int32_t>(Volumes.size()));

    // Saved and loaded again: the same volumes, each with its anchors.
    TFastMemoryStream Stream;
    S.Holder.Generator().SaveToStream(&Stream);
    std::string Text(static_cast<std::size_t>(Stream.Size()), '\0');
    Stream.SetPosition(0);
    Stream.ReadBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
    ActionScene Reloaded(AreaSlab(), Text);
    const std::vector<TEntity*> Loaded = Reloaded.Entities(ENTITY_TYPE_VOLUME);
    EXPECT_EQ(Loaded.size(), Volumes.size());
    for (const TEntity* V : Loaded) EXPECT_GT(V->AnchorCount(), 0) << V->Id;
  }
  // An older document with an empty volume beside a bar still loads.
  ActionScene Old(AreaSlab(), Document({{1, 0, {0, 0, 10}, {0, 0, -1}}, {2, 0, {0, 0, 0}, {0, 0, 1}}}, {{5, {1, 2}}},
                                   kIdentity, "<entity id=\"6\" type=\"4\"/>"));
  EXPECT_EQ(Old.Entities(ENTITY_TYPE_BAR).size(), 1u);
  EXPECT_EQ(Old.Entities(ENTITY_TYPE_VOLUME).size(), 1u);
}
