// The bar-graph action (id 8) through the holder with the stand-in
// libraries: the options it hands to the library and the bars it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_CalculationThread.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_BarGraph.h"
#include "Unit_Support_Entity_Bar.h"
#include "Unit_Support_Holder.h"
#include "Unit_Support_Replay.h"
#include "support_action_test_support.h"
#include "support_test_documents.h"

namespace {

// A box [x0, x1] x [y0, y1] x [z0, z1].
std::unique_ptr<TQGM_BasicMesh> Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  std::vector<TVector3f> P = CubePoints();
  for (TVector3f& V : P) V = {x0 + V[0] * (x1 - x0), y0 + V[1] * (y1 - y0), z0 + V[2] * (z1 - z0)};
  AddTriangles(*Mesh, P, CubeTriangles());
  return Mesh;
}

struct GraphScene {
  explicit GraphScene(std::unique_ptr<TQGM_BasicMesh> Part) {
    Holder.SetPart(TQGM_Mesh_Advanced::CreateFromBasicMesh(Part.release(), true));
    supporttest::Load(Holder.Generator(), "<support_datastructure/>");
  }
  std::unique_ptr<TSupportAction> Run(std::int32_t ProjectItem, double ConeRadius = 7) {
    std::unique_ptr<TSupportAction> A = Holder.CreateAction(SUPPORT_ACTION_BARGRAPH);
    A->GetComboOption("project_to_platform")->Index = ProjectItem;
    A->GetDoubleOption("contact_point_cone_radius_limit")->SetValue(ConeRadius);
    auto Element = std::make_unique<TXMLNode>("supportaction");
    A->SaveToXML(Element.get());
    return SupportRunAction(Holder, SUPPORT_ACTION_BARGRAPH, Element.get(), nullptr, nullptr);
  }
  TEntityHandler* Handler() { return Holder.Generator().GetEntityHandler(); }
  TSupportHolder Holder;
};

// Layers are 0.05 apart: a mesh's underside is met by the first layer above
// it, a top by the last layer below it.
constexpr float kLayer = 0.05f;
bool Near(float a, float b) { return std::fabs(a - b) < 1e-3f; }
bool WithinLayer(float z, float Surface) { return std::fabs(z - Surface) <= kLayer + 1e-3f; }

// Every bar has two distinct anchors, no two anchors share a place, and
// from every anchor a chain of bars leads down to a base at BaseZ.
void ExpectTreesDownTo(TEntityHandler* H, float BaseZ) {
  ASSERT_GT(H->EntityCount(), 0);
  std::set<std::array<float, 3>> Places;
  for (std::int32_t i = 0; i < H->AnchorCount(); ++i) {
    const TVector3f P = H->GetAnchor(i)->Position;
    EXPECT_TRUE(Places.insert({P[0], P[1], P[2]}).second) << P[0] << " " << P[1] << " " << P[2];
  }
  std::map<const TAnchor*, const TAnchor*> Down;
  for (std::int32_t i = 0; i < H->EntityCount(); ++i) {
    const TEntity* E = H->GetEntity(i);
    ASSERT_EQ(E->EntityType(), ENTITY_TYPE_BAR);
    ASSERT_EQ(E->AnchorCount(), 2);
    const TAnchor *A = E->GetAnchor(0), *B = E->GetAnchor(1);
    ASSERT_NE(A, B);
    EXPECT_GT(A->Position[2], B->Position[2]);  // bars run downwards
    Down[A] = B;
  }
  for (const auto& Step : Down) {
    const TAnchor* A = Step.first;
    for (std::int32_t Guard = 0; Down.count(A) != 0 && Guard < 1000; ++Guard) A = Down[A];
    EXPECT_TRUE(WithinLayer(A->Position[2], BaseZ)) << A->Position[2];
  }
}

// Segment against mesh: the stretches of the segment A..B inside the closed
// mesh, as (t0, t1) pairs of its parameter. The surface crossings split the
// segment; a piece is inside when a ray from its middle in a skew direction
// crosses the surface an odd number of times.
std::vector<std::pair<double, double>> InsideStretches(const std::vector<std::array<TVector3d, 3>>& Faces,
                                                       const TVector3d& A, const TVector3d& B) {
  // t of the crossing of the ray O + t D with triangle F, or -1.
  auto Hit = [](const std::array<TVector3d, 3>& F, const TVector3d& O, const TVector3d& D) {
    const TVector3d E1 = VectorSub3d(F[1], F[0]), E2 = VectorSub3d(F[2], F[0]);
    const TVector3d P = VectorCross3d(D, E2);
    const double Det = VectorDot3d(E1, P);
    if (std::fabs(Det) < 1e-18) return -1.0;
    const TVector3d S = VectorSub3d(O, F[0]);
    const double u = VectorDot3d(S, P) / Det;
    if (u < 0 || u > 1) return -1.0;
    const TVector3d Q = VectorCross3d(S, E1);
    const double v = VectorDot3d(D, Q) / Det;
    if (v < 0 || u + v > 1) return -1.0;
    return VectorDot3d(E2, Q) / Det;
  };
  // Faces whose box misses the box from P to P + L are skipped.
  auto Misses = [](const std::array<TVector3d, 3>& F, const TVector3d& P, const TVector3d& L) {
    for (int k = 0; k < 3; ++k) {
      const double lo = std::min(P[k], P[k] + L[k]), hi = std::max(P[k], P[k] + L[k]);
      if (std::max({F[0][k], F[1][k], F[2][k]}) < lo || std::min({F[0][k], F[1][k], F[2][k]}) > hi) return true;
    }
    return false;
  };
  double Top = -1e30;
  for (const auto& F : Faces) Top = std::max({Top, F[0][2], F[1][2], F[2][2]});
  const TVector3d D = VectorSub3d(B, A);
  std::vector<double> Cuts{0.0, 1.0};
  for (const auto& F : Faces) {
    if (Misses(F, A, D)) continue;
    const double t = Hit(F, A, D);
    if (t > 0 && t < 1) Cuts.push_back(t);
  }
  std::sort(Cuts.begin(), Cuts.end());
  const TVector3d Skew{0.01234, 0.03713, 0.99921};
  std::vector<std::pair<double, double>> Inside;
  for (std::size_t i = 0; i + 1 < Cuts.size(); ++i) {
    if (Cuts[i + 1] - Cuts[i] < 1e-9) continue;
    const double m = 0.5 * (Cuts[i] + Cuts[i + 1]);
    const TVector3d M{A[0] + m * D[0], A[1] + m * D[1], A[2] + m * D[2]};
    const TVector3d Ray = VectorScaled3d(Skew, (Top + 1 - M[2]) / Skew[2]);  // beyond the part's top
    int Count = 0;
    for (const auto& F : Faces) Count += !Misses(F, M, Ray) && Hit(F, M, Skew) > 0;
    if (Count % 2 == 1) Inside.push_back({Cuts[i], Cuts[i + 1]});
  }
  return Inside;
}

// A sample mesh scaled to Size along its longest side, 5 above the platform.
std::unique_ptr<TQGM_BasicMesh> LiftedSample(const char* Name, float Size) {
  auto M = LoadSampleMesh(Name);
  TOutbox Box;
  M->GetOutbox(Box, nullptr);
  const float Scale =
      Size / std::max({Box.Upper[0] - Box.Lower[0], Box.Upper[1] - Box.Lower[1], Box.Upper[2] - Box.Lower[2]});
  for (std::int32_t i = 0; i < M->GetNodeCount(); ++i) {
    TQGM_Node* N = M->GetNode(i);
    N->x = (N->x - Box.Lower[0]) * Scale, N->y = (N->y - Box.Lower[1]) * Scale;
    N->z = (N->z - Box.Lower[2]) * Scale + 5;
  }
  return M;
}

std::vector<std::array<TVector3d, 3>> FacesOf(TQGM_VirtualMesh* Mesh) {
  std::vector<std::array<TVector3d, 3>> Faces;
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
    const TQGM_Face* F = Mesh->GetFace(f);
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    std::array<TVector3d, 3> T;
    for (int k = 0; k < 3; ++k) T[k] = Vector3dFrom3f(QGM_NodePosition(N[k]));
    Faces.push_back(T);
  }
  return Faces;
}

}  // namespace

TEST(SupportBarGraph, OptionsAndTheParameterRecord) {
  GraphScene S(Box(-10, -10, 10, 10, 10, 12));
  std::unique_ptr<TSupportAction> A = S.Holder.CreateAction(SUPPORT_ACTION_BARGRAPH);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->GetActionID(), 8);
  EXPECT_EQ(A->GetEntityType(), ENTITY_TYPE_BAR);
  EXPECT_EQ(A->GetTitleKey(), "GRIPSUPPORT_SCRIPT_GRAPH");
  EXPECT_EQ(A->GetIntegerOption("layerthickness")->Value, 50);
  EXPECT_EQ(A->GetDoubleOption("platform_contact_multi_leg_trigger_radius")->Value, 0.8);
  EXPECT_EQ(A->GetDoubleOption("part_contact_multi_leg_trigger_radius")->Value, 0.15);
  EXPECT_EQ(A->FindOption("cluster_min_area"), nullptr);
  auto* Graph = static_cast<TSupportAction_BarGraph*>(A.get());
  Graph->GetDoubleOption("bar_part_width")->SetValue(0.6);
  Graph->GetDoubleOption("bar_platform_width")->SetValue(1.2);
  Graph->GetComboOption("part_to_platform_fixture_rating")->Index = 2;
  Graph->GetComboOption("enable_multi_leg_params_for_platform")->Index = 0;
  TSupportGraphParameters P;
  P.Set<double>(300, 42);  // a byte the action does not own keeps its value
  Graph->FillParameters(P);
  struct Row {
    std::size_t Offset;
    double Value;
  } Doubles[] = {{8, 44},    {16, 50},    {32, 1},     {40, 1.1},   {48, 0.3},  {56, 0.3},  {64, 0.3},
                 {80, 0.5},  {88, 2.5},   {96, 15},    {104, 0.4},  {112, 0.8}, {120, 0.5}, {136, 0.6},
                 {160, 0.15}, {168, 0.75}, {264, 0.8}, {392, 0.9},  {400, 0.9}, {408, 0.9}, {424, 0.3},
                 {432, 0.6}, {440, 0.6},  {448, 1},    {496, 7},    {512, 0},   {528, 0.5}, {536, 0.75},
                 {544, 1},   {300, 42}};
  for (const Row& R : Doubles) EXPECT_NEAR(P.Get<double>(R.Offset), R.Value, 1e-12) << "offset " << R.Offset;
  EXPECT_EQ(P.Get<std::int32_t>(128), 3);
  EXPECT_EQ(P.Get<std::uint8_t>(28), 1);
  EXPECT_EQ(P.Get<std::uint8_t>(176), 1);
  EXPECT_EQ(P.Get<std::uint8_t>(280), 0);
}

TEST(SupportBarGraph, SlabGetsTreesDownToThePlatform) {
  GraphScene S(Box(-10, -10, 10, 10, 10, 12));
  S.Run(0);
  TEntityHandler* H = S.Handler();
  ExpectTreesDownTo(H, 0);
  // Contact anchors: on the slab's underside, pointing down, point role;
  // junctions are free anchors shared by several bars.
  std::int32_t Contacts = 0, Junctions = 0;
  for (std::int32_t i = 0; i < H->AnchorCount(); ++i) {
    const TAnchor* A = H->GetAnchor(i);
    if (Near(A->Position[2], 10 + kLayer)) {
      ++Contacts;
      EXPECT_TRUE(std::fabs(A->Position[0]) <= 10 && std::fabs(A->Position[1]) <= 10);
      EXPECT_TRUE(Near(A->Normal[2], -1));
      EXPECT_EQ(A->EntityCount(), 1);
    } else if (A->EntityCount() > 2) {
      ++Junctions;
      EXPECT_NE(dynamic_cast<const TAnchorRole_Free*>(A->Role.get()), nullptr);
    }
  }
  EXPECT_EQ(Contacts, 9);  // the 7-unit grid inside the slab
  EXPECT_GT(Junctions, 0);
  // Each bar is filed in the action's replay record, without a cluster.
  TActionReplayHandler* Replay = S.Holder.Generator().GetReplayHandler();
  ASSERT_EQ(Replay->ActionCount(), 1);
  EXPECT_EQ(Replay->Actions[0]->EntityCount(), H->EntityCount());
  EXPECT_TRUE(Replay->Actions[0]->Clusters.empty());
}

TEST(SupportBarGraph, WithoutEnvironmentBothModesRun) {
  for (std::int32_t Item : {0, 1}) {
    GraphScene S(Box(-2, -2, 12, 2, 2, 13));
    S.Run(Item);
    // A small plate: one contact point, one straight element with a point
    // in its middle, one bar.
    ASSERT_EQ(S.Handler()->EntityCount(), 1) << "item " << Item;
    ExpectTreesDownTo(S.Handler(), 0);
  }
}

// The stand-in's straight trunks stand on the environment when docking and
// cannot route around it when blocking.
TEST(SupportBarGraph, TheEnvironmentCarriesTheTrees) {
  struct Case {
    std::int32_t ProjectItem;
    float Base;
  } Cases[] = {{1, 4}, {0, 4}};
  for (const Case& C : Cases) {
    GraphScene S(Box(-2, -2, 10, 2, 2, 11));
    S.Holder.SetEnvironment(TQGM_Mesh_Advanced::CreateFromBasicMesh(Box(-5, -5, 0, 5, 5, 4).release(), true));
    S.Run(C.ProjectItem);
    ExpectTreesDownTo(S.Handler(), C.Base);
  }
}

// An unsound part (open, or turned inside out) fails the run with a text,
// as the base plate does, and so does an unsound environment, which the
// trees could otherwise pass through; nothing is built.
TEST(SupportBarGraph, AnUnsoundPartOrEnvironmentFailsTheRun) {
  auto Open = [] {
    // One triangle high above the platform.
    auto Mesh = std::make_unique<TQGM_BasicMesh>();
    AddTriangles(*Mesh, {{0, 0, 5}, {10, 0, 5}, {0, 10, 5}}, {{0, 1, 2}});
    return Mesh;
  };
  auto Inverted = [](std::unique_ptr<TQGM_BasicMesh> Mesh) {
    Mesh->InvertAllFaces();
    return Mesh;
  };
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TQGM_BasicMesh>()> Part, Environment;
    const char* Text;
  };
  const Case Cases[] = {
      {"open part", Open, nullptr, "the part does not form a closed"},
      {"inverted part", [&] { return Inverted(Box(-2, -2, 10, 2, 2, 11)); }, nullptr,
       "the part does not form a closed"},
      {"open environment", [] { return Box(-2, -2, 10, 2, 2, 11); }, Open, "the environment does not form a closed"},
      {"inverted environment", [] { return Box(-2, -2, 10, 2, 2, 11); },
       [&] { return Inverted(Box(-5, -5, 0, 5, 5, 4)); }, "the environment does not form a closed"},
  };
  for (const Case& C : Cases) {
    for (std::int32_t Item : {0, 1}) {
      GraphScene S(C.Part());
      if (C.Environment)
        S.Holder.SetEnvironment(TQGM_Mesh_Advanced::CreateFromBasicMesh(C.Environment().release(), true));
      try {
        S.Run(Item);
        ADD_FAILURE() << C.Name << ": no failure";
      } catch (const EGeneralException& E) {
        EXPECT_NE(std::string(E.what()).find(C.Text), std::string::npos) << C.Name << ": " << E.what();
      }
      EXPECT_EQ(S.Handler()->EntityCount(), 0) << C.Name;
    }
  }
}

TEST(SupportBarGraph, ACancelEndsTheRunWithoutBars) {
  GraphScene S(Box(-10, -10, 10, 10, 10, 12));
  std::unique_ptr<TSupportAction> A = S.Holder.CreateAction(SUPPORT_ACTION_BARGRAPH);
  auto* Graph = static_cast<TSupportAction_BarGraph*>(A.get());
  Graph->Context = &S.Holder.Generator();
  std::int32_t Asked = 0;
  Graph->Cancel = [&] { return ++Asked > 3; };
  EXPECT_THROW(Graph->Execute(), ECalculationTerminated);
  EXPECT_GT(Asked, 3);
  EXPECT_EQ(S.Handler()->EntityCount(), 0);
}

// No bar axis passes through the part, except within the safety distance
// (1) plus a layer, in z, of an end where the bar is anchored on the part
// (its contact point or its foot). A slab over a thin plate 1 below it: a group of
// contact points under both gets a junction below the plate, and the
// branches from the slab would run through the plate; a closed sample mesh
// (the cow, 30 units long, lifted).
TEST(SupportBarGraph, TreesStayOutsideThePart) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TQGM_BasicMesh>()> Part;
    double ConeRadius;
  };
  const Case Cases[] = {
      {"slab over a plate",
       [] {
         auto M = Box(-10, -10, 10, 10, 10, 12);
         auto B = Box(-10, -10, 8, 0, 10, 9);
         M->AddMesh(B.get(), nullptr, false, false);
         return M;
       },
       3},
      {"cow", [] { return LiftedSample("cow.obj", 30); }, 3},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    GraphScene S(C.Part());
    std::unique_ptr<TSupportAction> A = S.Run(1, C.ConeRadius);
    const auto* Graph = static_cast<TSupportAction_BarGraph*>(A.get());
    TEntityHandler* H = S.Handler();
    EXPECT_GT(H->EntityCount(), 0);
    const std::vector<std::array<TVector3d, 3>> Faces = FacesOf(S.Holder.Generator().GetPart());
    const double Allowed = 1 + kLayer + 1e-3;
    std::int32_t Crossing = 0;
    for (std::int32_t i = 0; i < H->EntityCount(); ++i) {
      const TEntity* E = H->GetEntity(i);
      const TAnchor *Top = E->GetAnchor(0), *Bottom = E->GetAnchor(1);
      const TVector3d P = Vector3dFrom3f(Top->Position), Q = Vector3dFrom3f(Bottom->Position);
      const double Length = VectorLength3d(VectorSub3d(Q, P));
      for (const auto& [t0, t1] : InsideStretches(Faces, P, Q)) {
        // Ends anchored on the part are the ones no other bar shares; the
        // stretch must lie within Allowed (in z) of such an end.
        const double Height = std::fabs(P[2] - Q[2]);
        const bool NearContact = Top->EntityCount() == 1 && t1 * Height <= Allowed;
        const bool NearFoot = Bottom->EntityCount() == 1 && (1 - t0) * Height <= Allowed;
        if ((t1 - t0) * Length < 1e-3 || NearContact || NearFoot) continue;
        ++Crossing;
        ADD_FAILURE() << "bar " << E->Id << " inside from " << t0 << " to " << t1 << " of " << Length;
        break;
      }
    }
    EXPECT_EQ(Crossing, 0);
    // The stand-in routes around the part: nothing is left to drop.
    EXPECT_EQ(Graph->DroppedSupports, 0);
  }
}
