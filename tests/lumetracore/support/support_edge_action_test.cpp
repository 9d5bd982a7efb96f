// The edge action run as a script step through the holder: polylines under
// sharp downward edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_Support_Action_Edge.h"
#include "Unit_Support_Replay.h"
#include "support_action_scene.h"

namespace {

using namespace supporttest;

// A prism lying along y whose lower edge is a ridge at (0, y, Z) for y in
// 0..Length, its top face 5 higher and 10 wide:
//   (-5, Z+5) ---- (5, Z+5)
//          \        /
//           (0, Z)
std::unique_ptr<TQGM_Mesh_Advanced> Ridge(float Length, float Z = 10) {
  return TrianglesPart({{0, 0, Z}, {-5, 0, Z + 5}, {5, 0, Z + 5}, {0, Length, Z}, {-5, Length, Z + 5},
                        {5, Length, Z + 5}},
                       {{0, 2, 1}, {3, 4, 5}, {0, 1, 4}, {0, 4, 3}, {0, 3, 5}, {0, 5, 2}, {1, 2, 5}, {1, 5, 4}});
}

// The same prism along a plan path (its ridge at height Z); the top is 5
// higher and 10 wide, inner stations take the mean direction.
std::unique_ptr<TQGM_Mesh_Advanced> RidgeAlong(const std::vector<std::array<float, 2>>& Path, float Z = 10) {
  std::vector<TVector3f> P;
  const std::size_t n = Path.size();
  for (std::size_t i = 0; i < n; ++i) {
    TVector3f D{0, 0, 0};
    for (std::size_t j : {i == 0 ? i : i - 1, i}) {
      if (j + 1 >= n) continue;
      TVector3f S{Path[j + 1][0] - Path[j][0], Path[j + 1][1] - Path[j][1], 0};
      VectorNormalize3f(S);
      D = VectorAdd3f(D, S);
    }
    VectorNormalize3f(D);
    const TVector3f Left{-D[1], D[0], 0};
    const TVector3f R{Path[i][0], Path[i][1], Z};
    P.push_back(R);
    P.push_back(VectorAdd3f(R, TVector3f{5 * Left[0], 5 * Left[1], 5}));
    P.push_back(VectorAdd3f(R, TVector3f{-5 * Left[0], -5 * Left[1], 5}));
  }
  std::vector<TTriangle> T = {{0, 2, 1}};
  for (std::int32_t i = 0; i + 1 < static_cast<std::int32_t>(n); ++i) {
    const std::int32_t a = 3 * i, b = 3 * i + 3;
    for (const TTriangle& Q : std::vector<TTriangle>{{a, a + 1, b + 1}, {a, b + 1, b}, {a, b, b + 2}, {a, b + 2, a + 2},
                                                     {a + 1, a + 2, b + 2}, {a + 1, b + 2, b + 1}})
      T.push_back(Q);
  }
  const auto e = static_cast<std::int32_t>(3 * (n - 1));
  T.push_back({e, e + 1, e + 2});
  return TrianglesPart(P, T);
}

std::vector<float> AnchorYs(const TEntity* E) {
  std::vector<float> Y;
  for (const TAnchor* A : E->Anchors) Y.push_back(A->Position[1]);
  return Y;
}

}  // namespace

TEST(SupportEdgeAction, ARidgeGetsOnePolylineWithAnchorsEveryDistance) {
  ActionScene S(Ridge(20));
  S.Run(SUPPORT_ACTION_EDGE);
  const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
  ASSERT_EQ(Lines.size(), 1u);
  // Start moved in by 0.2, then every 2.5 from the chain's start, the end 0.2 before its end.
  const std::vector<float> Expected = {0.2f, 2.5f, 5, 7.5f, 10, 12.5f, 15, 17.5f, 19.8f};
  std::vector<float> Got = AnchorYs(Lines[0]);
  // The chain may run either way along the ridge.
  if (!Got.empty() && Got.front() > Got.back())
    for (float& Y : Got) Y = 20 - Y;
  ASSERT_EQ(Got.size(), Expected.size());
  for (std::size_t i = 0; i < Got.size(); ++i) {
    EXPECT_NEAR(Got[i], Expected[i], 1e-3) << i;
    const TAnchor* A = Lines[0]->GetAnchor(static_cast<std::int32_t>(i));
    EXPECT_NEAR(A->Position[0], 0, 1e-4);
    EXPECT_NEAR(A->Position[2], 10, 1e-3);
    EXPECT_EQ(A->Normal, (TVector3f{0, 0, -1}));
  }
  // Recorded in the step's replay record without a cluster; its mesh is built.
  TActionReplayHandler* Replay = S.Holder.Generator().GetReplayHandler();
  ASSERT_EQ(Replay->ActionCount(), 1);
  EXPECT_EQ(Replay->GetAction(0)->ClusterCount(), 0);
  EXPECT_EQ(Replay->GetAction(0)->EntityCount(), 1);
  TGRIPS_ModelBufferEntry* Entry = S.Holder.Generator().GetModelBuffer()->GetOrCreateEntry(Lines[0]);
  ASSERT_NE(Entry->Mesh, nullptr);
  EXPECT_GT(Entry->Mesh->GetFaceCount(), 0);

  // The ridge's edge is consumed: a second run adds nothing.
  std::int32_t Consumed = 0;
  TQGM_Mesh_Advanced* Part = S.Holder.Generator().GetPart();
  for (std::int32_t i = 0; i < Part->GetEdgeCount(); ++i) Consumed += Part->GetEdge(i)->tag == 5 ? 1 : 0;
  EXPECT_EQ(Consumed, 1);
  S.Run(SUPPORT_ACTION_EDGE);
  EXPECT_EQ(S.Entities(ENTITY_TYPE_POLYLINE).size(), 1u);
}

TEST(SupportEdgeAction, ATurnOfTheChainGetsACornerAnchor) {
  // 10 along y, then 10 turning 30 degrees: one chain (turns up to 60), a
  // corner anchor (turns from 20) at the bend.
  const std::array<float, 2> Bend{0, 10};
  const std::array<float, 2> End{static_cast<float>(10 * std::sin(M_PI / 6)),
                                 static_cast<float>(10 + 10 * std::cos(M_PI / 6))};
  for (const bool Reversed : {false, true}) {
    ActionScene S(Reversed ? RidgeAlong({End, Bend, {0, 0}}) : RidgeAlong({{0, 0}, Bend, End}));
    S.Run(SUPPORT_ACTION_EDGE);
    const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
    ASSERT_EQ(Lines.size(), 1u) << Reversed;
    std::int32_t AtBend = 0;
    for (const TAnchor* A : Lines[0]->Anchors)
      AtBend += VectorLength3f(VectorSub3f(A->Position, TVector3f{Bend[0], Bend[1], 10})) < 1e-3f ? 1 : 0;
    EXPECT_EQ(AtBend, 1) << Reversed;
    // 0.2, 2.5, 5, 7.5, the bend, 12.5, 15, 17.5 and 19.8 along the chain.
    EXPECT_EQ(Lines[0]->AnchorCount(), 9) << Reversed;
  }
}

TEST(SupportEdgeAction, LengthLimitsAndParallelLines) {
  const struct {
    const char* Name;
    float Length;
    std::int32_t Lines;
    double MinLength;
    std::size_t Polylines;
  } Cases[] = {
      {"8 is below the minimum 10", 8, 0, 10, 0},
      {"a lower minimum takes it", 8, 0, 5, 1},
      {"two parallel lines on each side", 20, 2, 10, 5},
  };
  for (const auto& C : Cases) {
    ActionScene S(Ridge(C.Length));
    auto Action = S.Run(SUPPORT_ACTION_EDGE, [&](TSupportAction& A) {
      A.GetIntegerOption("edge_multible_lines")->SetValue(C.Lines);
      A.GetDoubleOption("edge_min_lenght")->SetValue(C.MinLength);
    });
    const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
    EXPECT_EQ(Lines.size(), C.Polylines) << C.Name;
    EXPECT_EQ(static_cast<TSupportAction_Edge*>(Action.get())->CandidateCount, 1) << C.Name;
    // Even a chain too short for a polyline is consumed.
    std::int32_t Consumed = 0;
    TQGM_Mesh_Advanced* Part = S.Holder.Generator().GetPart();
    for (std::int32_t i = 0; i < Part->GetEdgeCount(); ++i) Consumed += Part->GetEdge(i)->tag == 5 ? 1 : 0;
    EXPECT_EQ(Consumed, 1) << C.Name;
    if (C.Lines == 2) {
      // Lateral distances 0, +-0.2, +-0.4; side lines lifted onto the slanted faces.
      std::set<long> Xs;
      for (const TEntity* E : Lines) {
        const TAnchor* A = E->GetAnchor(1);
        Xs.insert(std::lround(A->Position[0] * 10));
        EXPECT_NEAR(A->Position[2], 10 + std::fabs(A->Position[0]), 1e-3) << C.Name;
      }
      EXPECT_EQ(Xs, (std::set<long>{-4, -2, 0, 2, 4})) << C.Name;
    }
  }
}

TEST(SupportEdgeAction, OnlyHangingConvexEdgesAboveThePlatformCount) {
  const struct {
    const char* Name;
    std::unique_ptr<TQGM_Mesh_Advanced> (*Make)();
    std::int32_t Candidates;
    std::size_t Polylines;
  } Cases[] = {
      // Bottom rim on the platform, vertical side edges too steep, top rim not hanging.
      {"box on the platform", [] { return BoxesPart({{TVector3f{0, 0, 0}, TVector3f{20, 20, 5}}}); }, 0, 0},
      // The four lower rim edges, 20 long each, turning 90 degrees at the corners.
      {"slab in the air", [] { return BoxesPart({{TVector3f{0, 0, 10}, TVector3f{20, 20, 12}}}); }, 4, 4},
  };
  for (const auto& C : Cases) {
    ActionScene S(C.Make());
    auto Action = S.Run(SUPPORT_ACTION_EDGE);
    EXPECT_EQ(static_cast<TSupportAction_Edge*>(Action.get())->CandidateCount, C.Candidates) << C.Name;
    EXPECT_EQ(S.Entities(ENTITY_TYPE_POLYLINE).size(), C.Polylines) << C.Name;
  }
}

TEST(SupportEdgeAction, EdgeAngleAndContourOffset) {
  // Two edges meeting at the origin: straight on, at a right angle, folded back.
  TQGM_Node O{0, 0, 0, 0}, A{-1, 0, 0, 1}, B{1, 0, 0.3f, 2}, C{0, 1, 0, 3}, D{-1, 0.001f, 0, 4};
  TQGM_Edge OA{&O, &A, 0, nullptr, nullptr, 0}, OB{&B, &O, 1, nullptr, nullptr, 0}, OC{&O, &C, 2, nullptr, nullptr, 0},
      OD{&O, &D, 3, nullptr, nullptr, 0};
  EXPECT_NEAR(TSupportAction_Edge::EdgeAngle(&OA, &OB), M_PI, 1e-6);
  EXPECT_NEAR(TSupportAction_Edge::EdgeAngle(&OA, &OC), M_PI / 2, 1e-6);
  EXPECT_NEAR(TSupportAction_Edge::EdgeAngle(&OA, &OD), 0, 1e-2);
  // The ridge's lower faces lean 45 degrees (within 60 of facing down): the
  // shift runs up the face, square to the edge.
  ActionScene S(Ridge(20));
  TQGM_Mesh_Advanced* Part = S.Holder.Generator().GetPart();
  for (std::int32_t i = 0; i < Part->GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Part->GetEdge(i);
    if (E->node0->z == 10 && E->node1->z == 10) {
      const TVector3f V = TSupportAction_Edge::ContourOffset(1, E);
      EXPECT_NEAR(V[1], 0, 1e-6);
      EXPECT_NEAR(std::fabs(V[0]), M_SQRT1_2, 1e-5);
      EXPECT_NEAR(V[2], M_SQRT1_2, 1e-5);
    }
  }
  // A slab's rim: the bottom face is flat, the shift points into it.
  ActionScene Slab(BoxesPart({{TVector3f{0, 0, 10}, TVector3f{20, 20, 12}}}));
  Part = Slab.Holder.Generator().GetPart();
  std::int32_t Rims = 0;
  for (std::int32_t i = 0; i < Part->GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Part->GetEdge(i);
    if (E->node0->z != 10 || E->node1->z != 10 || E->node0->y != 0 || E->node1->y != 0) continue;
    EXPECT_EQ(TSupportAction_Edge::ContourOffset(0.5, E), (TVector3f{0, 0.5f, 0}));
    ++Rims;
  }
  EXPECT_EQ(Rims, 1);
}
