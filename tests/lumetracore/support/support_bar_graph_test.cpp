// The bar-graph action (id 8) through the holder with the stand-in
// libraries: the options it hands to the library and the bars it builds.
#include <gtest/gtest.h>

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
  std::unique_ptr<TSupportAction> Run(std::int32_t ProjectItem) {
    std::unique_ptr<TSupportAction> A = Holder.CreateAction(SUPPORT_ACTION_BARGRAPH);
    A->GetComboOption("project_to_platform")->Index = ProjectItem;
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
      if (C.Environment) S.Holder.SetEnvironment(TQGM_Mesh_Advanced::CreateFromBasicMesh(C.Environment().release(), true));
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
