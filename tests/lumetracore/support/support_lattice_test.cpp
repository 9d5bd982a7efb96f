// The adaptive-lattice action through the holder: a slab over the platform,
// the adaptive levels, the reachability rules, the grid budget and a real
// sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_Exceptions.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include <functional>
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_AdaptiveLattice.h"
#include "Unit_Support_Entity_Bar.h"
#include "Unit_Support_Holder.h"
#include "support_test_documents.h"
#include "support_action_test_support.h"

namespace {

std::unique_ptr<TQGM_Mesh_Advanced> Slab() {
  auto* Mesh = new TQGM_BasicMesh();
  std::vector<TVector3f> P = CubePoints();
  for (TVector3f& V : P) V = {V[0] * 20 - 10, V[1] * 20 - 10, 10 + 2 * V[2]};
  AddTriangles(*Mesh, P, CubeTriangles());
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, true);
}

std::unique_ptr<TQGM_Mesh_Advanced> LiftedBunny() {
  auto Bunny = supporttest::LiftedBunnyMesh();
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Bunny.release(), true);
}

struct LatticeScene {
  explicit LatticeScene(std::unique_ptr<TQGM_Mesh_Advanced> Part) {
    Holder.SetPart(std::move(Part));
    supporttest::Load(Holder.Generator(), "<support_datastructure/>");
  }
  std::unique_ptr<TSupportAction> Run(std::int32_t Steps, float CellWidth = 3, float CellHeight = 4) {
    std::unique_ptr<TSupportAction> A = Holder.CreateAction(SUPPORT_ACTION_ADAPTIVELATTICE);
    A->GetIntegerOption("bar_al_adaptive_step_count")->SetValue(Steps);
    A->GetDoubleOption("bar_al_cell_width")->SetValue(CellWidth);
    A->GetDoubleOption("bar_al_cell_height")->SetValue(CellHeight);
    auto Element = std::make_unique<TXMLNode>("supportaction");
    A->SaveToXML(Element.get());
    Marks.SetSize(static_cast<std::uint32_t>(Holder.Generator().GetPart()->GetFaceCount()));
    return SupportRunAction(Holder, SUPPORT_ACTION_ADAPTIVELATTICE, Element.get(), &Marks, nullptr);
  }
  TEntityHandler* Handler() { return Holder.Generator().GetEntityHandler(); }
  TSupportHolder Holder;
  TPackedBitArray Marks{1};
};

// Every bar has two anchors; no two anchors share a place; from every anchor
// on the part a path of bars descends to the platform.
void ExpectSharedAnchorsDescending(TEntityHandler* H) {
  ASSERT_GT(H->EntityCount(), 0);
  std::set<std::array<float, 3>> Places;
  for (std::int32_t i = 0; i < H->AnchorCount(); ++i) {
    const TVector3f P = H->GetAnchor(i)->Position;
    EXPECT_GE(P[2], -1e-4f);
    EXPECT_TRUE(Places.insert({P[0], P[1], P[2]}).second) << P[0] << " " << P[1] << " " << P[2];
  }
  std::map<const TAnchor*, std::vector<const TAnchor*>> Below;
  for (std::int32_t i = 0; i < H->EntityCount(); ++i) {
    const TEntity* E = H->GetEntity(i);
    ASSERT_EQ(E->EntityType(), ENTITY_TYPE_BAR);
    ASSERT_EQ(E->AnchorCount(), 2);
    const TAnchor *A = E->GetAnchor(0), *B = E->GetAnchor(1);
    if (A->Position[2] < B->Position[2]) std::swap(A, B);
    Below[A].push_back(B);
  }
  // Memoised: reaches the platform going down.
  std::map<const TAnchor*, bool> Memo;
  std::function<bool(const TAnchor*)> Reaches = [&](const TAnchor* A) {
    if (A->Position[2] < 1e-3f) return true;
    auto It = Memo.find(A);
    if (It != Memo.end()) return It->second;
    Memo[A] = false;
    bool R = false;
    for (const TAnchor* B : Below[A]) R = R || Reaches(B);
    return Memo[A] = R;
  };
  for (const auto& [A, _] : Below) EXPECT_TRUE(Reaches(A)) << A->Position[0] << " " << A->Position[1] << " " << A->Position[2];
}

}  // namespace

TEST(SupportLattice, SlabGetsSharedAnchorsAndChainsToThePlatform) {
  for (std::int32_t Steps : {0, 3}) {
    SCOPED_TRACE(Steps);
    LatticeScene S(Slab());
    auto Action = S.Run(Steps);
    ExpectSharedAnchorsDescending(S.Handler());
    auto* L = dynamic_cast<TSupportAction_AdaptiveLattice*>(Action.get());
    ASSERT_NE(L, nullptr);
    // Codes left in the grid: the part, level 0 and (with steps) coarser levels.
    std::set<std::uint32_t> Codes(L->Grid->Cells.begin(), L->Grid->Cells.end());
    if (Steps == 0) EXPECT_EQ(Codes, (std::set<std::uint32_t>{0, 1, 3}));
    else EXPECT_GT(*Codes.rbegin(), 3u);
    // Lattice bars reached from the platform but on no descending path from a
    // connection point never become entities.
    std::int32_t FromPlatform = 0, Survivors = 0;
    for (const auto& E : L->Edges) {
      FromPlatform += (E.Tag & 2) != 0;
      Survivors += (E.Tag & 3) == 3;
    }
    EXPECT_GT(FromPlatform, Survivors);
    EXPECT_EQ(S.Handler()->EntityCount(), Survivors);
  }
}

// A candidate that the platform does not reach is passed over for a direct
// connection; a reachable one straight below is taken.
TEST(SupportLattice, UnreachableCandidatesAreNeverChosen) {
  LatticeScene S(Slab());
  auto Action = S.Run(0);
  auto* L = dynamic_cast<TSupportAction_AdaptiveLattice*>(Action.get());
  ASSERT_NE(L, nullptr);
  L->Nodes.push_back({0, 0, 7});
  L->NodeRecords.push_back({2, {0, 0, 0}, 0});
  L->NodeEdges.emplace_back();
  const auto Candidate = static_cast<std::int32_t>(L->Nodes.size() - 1);
  const std::size_t Before = L->Nodes.size();
  const std::int32_t Direct = L->FindConnectionTarget({0, 0, 10}, {0, 0, -1}, {Candidate}, 2.0);
  EXPECT_EQ(Direct, static_cast<std::int32_t>(Before));
  EXPECT_NEAR(L->Nodes[static_cast<std::size_t>(Direct)][2], 0, 1e-4);
  L->NodeRecords[static_cast<std::size_t>(Candidate)].Flags = 2;
  EXPECT_EQ(L->FindConnectionTarget({0, 0, 10}, {0, 0, -1}, {Candidate}, 2.0), Candidate);
  // Not far enough ahead (advance 3 is not above 3).
  EXPECT_NE(L->FindConnectionTarget({0, 0, 10}, {0, 0, -1}, {Candidate}, 3.0), Candidate);
}

TEST(SupportLattice, GridAboveTheBudgetIsRefusedBeforeAnythingIsMade) {
  LatticeScene S(Slab());
  EXPECT_THROW(S.Run(3, 0.01f, 0.01f), ESupportVoxelGridError);
  EXPECT_EQ(S.Handler()->EntityCount(), 0);
  EXPECT_EQ(S.Handler()->AnchorCount(), 0);
}

TEST(SupportLattice, BunnyThroughTheHolderGetsBarsAboveThePlatform) {
  // Cells twice the default keep the run short (the default makes some
  // 12000 bars); the lattice benchmark runs the defaults.
  LatticeScene S(LiftedBunny());
  S.Run(3, 6, 8);
  TEntityHandler* H = S.Handler();
  ASSERT_GT(H->EntityCount(), 5);
  for (std::int32_t i = 0; i < H->EntityCount(); ++i) ASSERT_EQ(H->GetEntity(i)->EntityType(), ENTITY_TYPE_BAR);
  for (std::int32_t i = 0; i < H->AnchorCount(); ++i) ASSERT_GE(H->GetAnchor(i)->Position[2], -1e-4f);
  // Bar meshes of a spread of bars (building all of them is slow).
  const std::int32_t Stride = std::max(1, H->EntityCount() / 16);
  for (std::int32_t i = 0; i < H->EntityCount(); i += Stride) {
    TGRIPS_ModelBufferEntry* Entry = S.Holder.Generator().GetModelBuffer()->GetOrCreateEntry(H->GetEntity(i));
    ASSERT_NE(Entry->Mesh, nullptr);
    for (std::int32_t n = 0; n < Entry->Mesh->GetNodeCount(); ++n) ASSERT_GE(Entry->Mesh->GetNode(n)->z, -1e-3f);
  }
}
