// The cluster action frame (options, cluster filter, jobs, face marks,
// failures), k-means and the delete action.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_Exceptions.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_KMeans.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action.h"
#include "Unit_Support_Action_Delete.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_Entity_Bar.h"
#include "Unit_Support_Holder.h"
#include "support_test_documents.h"

namespace {

using namespace supporttest;

// An axis box from Lo to Hi; Inward turns its faces into the walls of a cavity.
void AddFrameBox(TQGM_BasicMesh& Mesh, const TVector3f& Lo, const TVector3f& Hi, bool Inward) {
  // The cube's corners run from 0 to 1, so each coordinate picks Lo, Hi or a point between.
  std::vector<TVector3f> P = CubePoints();
  for (TVector3f& V : P)
    for (int k = 0; k < 3; ++k) V[k] = Lo[k] + V[k] * (Hi[k] - Lo[k]);
  std::vector<TTriangle> T = CubeTriangles();
  // Swapping two corners reverses a triangle's winding and so its normal. The cavity then gets a
  // negative volume, and its ceiling faces down like an overhang.
  if (Inward)
    for (TTriangle& t : T) std::swap(t[1], t[2]);
  AddTriangles(Mesh, P, T);
}

// Three bodies, each with one flat overhang: a 20 x 20 slab (area 400), a
// 2 x 2 post (area 4) and a hollow block whose underside (area 100) and
// cavity ceiling (area 16) face down.
std::unique_ptr<TQGM_Mesh_Advanced> Bodies() {
  // The order of the boxes matters: each gives 12 faces, so faces 0..11 are the slab, 12..23 the
  // post, 24..35 the block and 36..47 the cavity. The shell volume test relies on this.
  auto* Mesh = new TQGM_BasicMesh();
  AddFrameBox(*Mesh, {-30, -10, 10}, {-10, 10, 12}, false);
  AddFrameBox(*Mesh, {10, 0, 10}, {12, 2, 12}, false);
  AddFrameBox(*Mesh, {20, 0, 5}, {30, 10, 15}, false);
  AddFrameBox(*Mesh, {23, 3, 7}, {27, 7, 11}, true);
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, true);
}

// Runs the normal cluster step and notes the rounded area of the clusters that reach it. The areas
// 400, 4, 100 and 16 all differ, so an area identifies its cluster.
class TRecordingAction : public TSupportAction_Abstract {
 public:
  bool UsesClusterOptions() const override { return true; }
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_AREA; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_BAR; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_TEST"; }
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* G, TProgressHandler* P, const TCancelQuery& Q) override {
    TSupportAction_Abstract::ProcessCluster(Cluster, G, P, Q);
    // Rounded, so that small float errors in the area cannot upset the comparison with whole
    // numbers.
    const auto Area = static_cast<std::int32_t>(std::lround(Cluster->Area));
    {
      // In a threaded run several clusters may be processed at once, and the set has no locking of
      // its own.
      std::lock_guard<std::mutex> Guard(Lock);
      Areas.insert(Area);
    }
    // Thrown after the area is recorded and outside the lock. The text names the area, so errors
    // from different clusters can be told apart.
    if (FailFrom > 0 && Area >= FailFrom) throw EGeneralException("cluster of area " + std::to_string(Area) + " failed");
  }

  std::mutex Lock;
  // A sorted multiset, because threads may finish in any order and a cluster processed twice has
  // to show up twice.
  std::multiset<std::int32_t> Areas;
  // Clusters of at least this area throw; 0 turns the failure off.
  std::int32_t FailFrom = 0;
};

// A holder with the four-box part and an action wired to its generator by hand, as the action is
// created directly and not through the holder.
struct Frame {
  Frame() {
    Holder.SetPart(Bodies());
    Action = TSupportAction::CreateAction<TRecordingAction>(nullptr);
    Action->EntityHandler = Holder.Generator().GetEntityHandler();
    Action->Context = &Holder.Generator();
  }
  std::multiset<std::int32_t> Run() {
    // Clears the record so that the result covers this run alone. Face marks are not reset here
    // and carry over to the next run.
    Action->Areas.clear();
    Action->Execute();
    return Action->Areas;
  }
  // Goes through SetValue, which keeps the number within the option's range.
  void Set(const char* Id, double Value) { Action->GetDoubleOption(Id)->SetValue(Value); }
  void Choose(const char* Id, std::int32_t Index) { Action->GetComboOption(Id)->Index = Index; }

  // Declared before Action, so the action, which points into this holder's generator, is destroyed
  // first.
  TSupportHolder Holder;
  std::unique_ptr<TRecordingAction> Action;
};

using Areas = std::multiset<std::int32_t>;

}  // namespace

// ---------------------------------------------------------------------------

TEST(SupportActionFrame, ClusterOptionsAndTheirDefaults) {
  Frame F;
  const TSupportActionOption_Group* Group = dynamic_cast<TSupportActionOption_Group*>(F.Action->FindOption("cluster_group"));
  ASSERT_NE(Group, nullptr);
  // An assertion, because front and back below need a group that is not empty.
  ASSERT_EQ(Group->Members.size(), 14u);
  EXPECT_EQ(Group->Members.front()->Id, "cluster_min_area");
  EXPECT_EQ(Group->Members.back()->Id, "cluster_facegroup_aware");
  const struct {
    const char* Id;
    double Default, Min, Max;
  } Numbers[] = {{"cluster_max_area", 1000000, 0.01, 1.7e308}, {"cluster_critical_angle", 30, 0, 90},
                 {"cluster_noncritical_angle", 40, 0, 90},      {"cluster_next_distance", 1, 0, 1.7e308},
                 {"cluster_max_to_part", 100, 0, 100},          {"cluster_max_z_value", 10000000, 0, 10000000}};
  for (const auto& N : Numbers) {
    const TSupportActionOption_Double* O = F.Action->GetDoubleOption(N.Id);
    EXPECT_DOUBLE_EQ(O->Value, N.Default) << N.Id;
    EXPECT_DOUBLE_EQ(O->Minimum, N.Min) << N.Id;
    EXPECT_DOUBLE_EQ(O->Maximum, N.Max) << N.Id;
  }
  EXPECT_EQ(F.Action->GetComboOption("cluster_respect_next")->ItemIndex(), 1);
  EXPECT_EQ(F.Action->GetComboOption("cluster_type")->Items.size(), 5u);
  F.Set("cluster_critical_angle", 120);  // clamped
  EXPECT_DOUBLE_EQ(F.Action->GetDoubleOption("cluster_critical_angle")->Value, 90);
  // Actions without cluster options keep only the description.
  auto Delete = TSupportAction::CreateAction<TSupportAction_Delete>(nullptr);
  EXPECT_EQ(Delete->FindOption("cluster_group"), nullptr);
  EXPECT_NE(Delete->FindOption("action_description"), nullptr);
}

// Changes one option per case and compares the areas that pass, threaded and unthreaded. The z
// cases rest on the heights of the overhangs: block underside at 5, slab and post at 10, cavity
// ceiling at 11.
TEST(SupportActionFrame, TheFilterKeepsClustersByAreaShellHeightAndType) {
  const struct {
    const char* Name;
    const char* Option;
    // Used when Option is a number, and Choice when it is a combo box; the other field stays 0.
    // "From z 10" keeps the slab and the post at exactly 10, so that limit is inclusive.
    double Number;
    std::int32_t Choice;
    Areas Expected;
  } Cases[] = {
      {"defaults", nullptr, 0, 0, {4, 16, 100, 400}},
      {"minimum area 10", "cluster_min_area", 10, 0, {16, 100, 400}},
      {"outer shells", "cluster_inner_outer", 0, 2, {4, 100, 400}},
      {"cavities only", "cluster_inner_outer", 0, 1, {16}},
      {"below z 9", "cluster_max_z_value", 9, 0, {100}},
      {"from z 10", "cluster_min_z_value", 10, 0, {4, 16, 400}},
      // The cavity ceiling meets its walls in inside corners.
      {"convex outlines", "cluster_type", 0, 1, {4, 100, 400}},
      {"not convex", "cluster_type", 0, 3, {16}},
      // Only the cavity ceiling has part below it.
      {"mostly above the part", "cluster_min_to_part", 50, 0, {16}},
      {"mostly above the platform", "cluster_max_to_part", 50, 0, {4, 100, 400}},
  };
  for (const auto& C : Cases) {
    for (const bool Threaded : {false, true}) {
      // A new frame for each run keeps an option set by one case from reaching the next.
      Frame F;
      F.Action->Threaded = Threaded;
      if (C.Option != nullptr) {
        // The lookup gives null for an option of another kind, which decides whether the case
        // supplies an item or a number.
        if (F.Action->GetComboOption(C.Option) != nullptr)
          F.Choose(C.Option, C.Choice);
        else
          F.Set(C.Option, C.Number);
      }
      EXPECT_EQ(F.Run(), C.Expected) << C.Name << (Threaded ? " threaded" : "");
    }
  }
}

TEST(SupportActionFrame, MarkedFacesAreAvoidedOrTolerated) {
  for (const std::int32_t Duplicate : {0, 1}) {
    Frame F;
    // One bit per face of the part. The action gets a pointer, so the same marks serve both runs
    // below.
    TPackedBitArray Marks(static_cast<std::uint32_t>(F.Holder.Generator().GetPart()->GetFaceCount()));
    F.Action->SetFaceMarks(&Marks);
    // Nothing is marked yet, so all four clusters pass; this run sets the marks that the second
    // one meets.
    EXPECT_EQ(F.Run().size(), 4u);
    std::int32_t Marked = 0;
    for (std::uint32_t i = 0; i < Marks.Capacity(); ++i) Marked += Marks.GetBit(i) ? 1 : 0;
    EXPECT_EQ(Marked, 8);  // two triangles per flat overhang
    F.Choose("cluster_duplicate", Duplicate);
    // Item 0 drops clusters on marked faces, and every overhang is marked by now. Item 1 lets them
    // through again.
    EXPECT_EQ(F.Run().size(), Duplicate == 0 ? 0u : 4u) << Duplicate;
  }
}

// Runs the same failing job with and without threads and expects the same message, so the reported
// error must not depend on which thread fails first.
TEST(SupportActionFrame, AFailingClusterJobFailsTheRunWithTheUnthreadedText) {
  std::string Texts[2];
  for (const bool Threaded : {false, true}) {
    Frame F;
    F.Action->Threaded = Threaded;
    // The areas 16, 100 and 400 reach the limit; the post with area 4 succeeds.
    F.Action->FailFrom = 16;  // three clusters throw
    // Enough bits for the 48 faces of the part.
    TPackedBitArray Marks(64);
    F.Action->SetFaceMarks(&Marks);
    try {
      F.Action->Execute();
      // Reached only if Execute returns normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EGeneralException& Error) {
      Texts[Threaded ? 1 : 0] = Error.what();
    }
    // A failed run leaves no marks at all, not even for the post, whose job did not throw.
    for (std::uint32_t i = 0; i < Marks.Capacity(); ++i) EXPECT_FALSE(Marks.GetBit(i));
  }
  EXPECT_FALSE(Texts[0].empty());
  EXPECT_EQ(Texts[0], Texts[1]);
  // Without a part the run is refused.
  TSupportGenerator G;
  // This generator never received a part, unlike the one in Frame.
  auto A = TSupportAction::CreateAction<TRecordingAction>(nullptr);
  A->EntityHandler = G.GetEntityHandler();
  A->Context = &G;
  EXPECT_THROW(A->Execute(), EGeneralException);
}

TEST(SupportActionFrame, ShellVolumesTurnSumsAndSharedNodes) {
  auto Part = Bodies();
  std::vector<std::int64_t> Volumes;
  TSupportAction_Abstract::ComputeShellVolumes(Volumes, Part.get());
  // One entry per face, not per shell: four boxes with 12 triangles each.
  ASSERT_EQ(Volumes.size(), 48u);
  // Width times depth times height: 20 * 20 * 2, 2 * 2 * 2, 10 * 10 * 10, and 4 * 4 * 4 with a
  // minus sign for the inward cavity.
  const std::int64_t Expected[] = {800, 8, 1000, -64};
  for (std::size_t b = 0; b < 4; ++b)
    for (std::size_t f = 0; f < 12; ++f) EXPECT_EQ(Volumes[12 * b + f], Expected[b]) << b;

  TQGS_Slice Layer;
  // This contour repeats its first point at the end and the clockwise one below does not. Both
  // must give a full turn, so a repeated closing point may not disturb the sum.
  TQGS_SlicePolyline* Ccw = Layer.AddContour();
  for (const auto& P : std::vector<std::array<float, 2>>{{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}})
    Layer.AddContourPoint(Ccw, P[0], P[1]);
  TQGS_SlicePolyline* Cw = Layer.AddContour();
  for (const auto& P : std::vector<std::array<float, 2>>{{0, 0}, {0, 3}, {4, 3}, {4, 0}})
    Layer.AddContourPoint(Cw, P[0], P[1]);
  // Four left turns of a quarter circle add up to 2 pi; the clockwise contour gives the same with
  // a minus sign.
  EXPECT_NEAR(TSupportAction_Abstract::ContourTurnSum(&Layer, Layer.GetContour(0)), 2 * M_PI, 1e-6);
  EXPECT_NEAR(TSupportAction_Abstract::ContourTurnSum(&Layer, Layer.GetContour(1)), -2 * M_PI, 1e-6);

  TQGM_BasicMesh* Basic = Part->GetBasicMesh();
  const TQGM_Face* F = Basic->GetFace(0);
  // Two edges of one triangle meet in a node. Which of them it is depends on the mesh, so any
  // index from 0 up will do.
  EXPECT_EQ(TSupportAction_Abstract::SharedNodeIndex(F->edge0, F->edge1) >= 0, true);
  // Face 0 belongs to the slab and face 47 to the cavity; these boxes have no node in common,
  // which gives -1.
  EXPECT_EQ(TSupportAction_Abstract::SharedNodeIndex(Basic->GetFace(0)->edge0, Basic->GetFace(47)->edge0), -1);
}

// ---------------------------------------------------------------------------

TEST(SupportKMeans, SeedingByDistanceAndRandomCentres) {
  // The points lie at least 100 apart, far more than the minimum distance of 1, so each becomes a
  // seed.
  const std::vector<TVector3f> Far = {{0, 0, 0}, {100, 0, 0}, {0, 100, 50}};
  TKMeans K;
  for (const TVector3f& P : Far) K.AddPoint(P);
  K.Initialise(1.0, 5);
  ASSERT_EQ(K.ClusterCount(), 5);
  // Seeds keep the order in which the points were added.
  for (std::int32_t c = 0; c < 3; ++c) EXPECT_EQ(K.GetCentre(c).Position, Far[static_cast<std::size_t>(c)]);
  // Three points cannot seed five centres, so the last two are drawn at random inside the box
  // around the points.
  for (std::int32_t c = 3; c < 5; ++c)
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(K.GetCentre(c).Position[k], std::min({Far[0][k], Far[1][k], Far[2][k]}));
      EXPECT_LE(K.GetCentre(c).Position[k], std::max({Far[0][k], Far[1][k], Far[2][k]}));
    }
  // The same input draws the same random centres.
  TKMeans Again;
  for (const TVector3f& P : Far) Again.AddPoint(P);
  Again.Initialise(1.0, 5);
  for (std::int32_t c = 0; c < 5; ++c) EXPECT_EQ(Again.GetCentre(c).Position, K.GetCentre(c).Position);
  // A minimum distance above the spread seeds one centre; a limit stops seeding.
  K.Initialise(1000, -1);
  // The largest distance between the points is 150, so none is far enough from the first to seed a
  // second centre. With -1 the count is not filled up with random centres.
  EXPECT_EQ(K.ClusterCount(), 1);
  K.Initialise(0.5, 2);
  // All three points are more than 0.5 apart, yet the limit of 2 stops the seeding.
  EXPECT_EQ(K.ClusterCount(), 2);
}

TEST(SupportKMeans, IterationsSettleOnGroupMeansAndEmptyCentresStay) {
  TKMeans K;
  for (const TVector3f& P : std::vector<TVector3f>{{0, 0, 0}, {2, 0, 0}, {10, 0, 0}, {12, 0, 0}}) K.AddPoint(P);
  // No point has a label before the centres are set up.
  EXPECT_EQ(K.LabelOf(0), -1);
  K.Initialise(5, -1);  // seeds (0,0,0) and (10,0,0)
  ASSERT_EQ(K.ClusterCount(), 2);
  K.Iterate(5);
  std::set<std::int32_t> Labels;
  for (std::int32_t i = 0; i < 4; ++i) Labels.insert(K.LabelOf(i));
  // Labels are compared with one another and not with fixed numbers, so the numbering of the
  // groups stays open.
  EXPECT_EQ(K.LabelOf(0), K.LabelOf(1));
  EXPECT_EQ(K.LabelOf(2), K.LabelOf(3));
  EXPECT_NE(K.LabelOf(0), K.LabelOf(2));
  // The means of the two pairs: (0 + 2) / 2 = 1 here and (10 + 12) / 2 = 11 below.
  EXPECT_NEAR(K.GetCentre(K.LabelOf(0)).Position[0], 1, 1e-6);
  EXPECT_NEAR(K.GetCentre(K.LabelOf(2)).Position[0], 11, 1e-6);
  // An index past the last point gives -1, as for a point without a label.
  EXPECT_EQ(K.LabelOf(99), -1);

  // Random centres in a box of no extent land on the points; ties go to the
  // first centre, so the others lose every point and keep their place.
  TKMeans Same;
  for (int i = 0; i < 3; ++i) Same.AddPoint({5, 5, 5});
  // The points coincide, so the first is the sole seed and the other two centres are random.
  Same.Initialise(1, 3);
  Same.Iterate(2);
  EXPECT_EQ(Same.GetCentre(0).Count, 3);
  for (std::int32_t c = 1; c < 3; ++c) {
    EXPECT_EQ(Same.GetCentre(c).Count, 0);
    EXPECT_EQ(Same.GetCentre(c).Position, (TVector3f{5, 5, 5}));
  }
}

// ---------------------------------------------------------------------------

namespace {

// Bar 1200 stands at x = 0 from z 10 to the platform; bar 1201 stands on it
// (anchor 1102) from (3, 0, 8); mesh entity 1300 (a unit cube) uses anchors
// 1104 and 1102.
struct DeleteScene {
  // CubeAnchors is the XML inside the mesh entity. By default it holds its own anchor alone; the
  // second delete test adds 1102, which it then shares with the bars.
  explicit DeleteScene(const std::string& CubeAnchors = "<anchor>1104</anchor>") {
    const std::vector<AnchorSpec> Anchors = {
        {1100, 0, {0, 0, 10}, {0, 0, -1}, ""},
        {1101, 0, {0, 0, 0}, {0, 0, 1}, "at_platform=\"1\""},
        {1102, 1, {0, 0, 5}, {0, 0, 1}, "anchor_bar_id=\"1200\""},
        {1103, 0, {3, 0, 8}, {0, 0, -1}, ""},
        {1104, 0, {40, 0, 1}, {0, 0, -1}, ""},
    };
    const std::vector<BarSpec> Bars = {{1200, {1100, 1101, 1102}, ""}, {1201, {1103, 1102}, ""}};
    Load(G, Document(Anchors, Bars, kIdentity, "<entity id=\"1300\" type=\"5\">" + CubeAnchors + "</entity>"));
    // Builds the meshes up front, so that the delete action finds the bars as they are after a
    // normal update.
    for (std::int32_t i = 0; i < G.GetEntityHandler()->EntityCount(); ++i)
      G.UpdateEntityMesh(G.GetEntityHandler()->GetEntity(i));
    Action = TSupportAction::CreateAction<TSupportAction_Delete>(nullptr);
    Action->EntityHandler = G.GetEntityHandler();
    Action->Context = &G;
  }
  // Entity and anchor ids go into one set. That works because the scene keeps them apart: anchors
  // are 11xx, entities 1200 and up.
  std::set<std::int32_t> Ids() {
    std::set<std::int32_t> S;
    for (std::int32_t i = 0; i < G.GetEntityHandler()->EntityCount(); ++i) S.insert(G.GetEntityHandler()->GetEntity(i)->Id);
    for (std::int32_t i = 0; i < G.GetEntityHandler()->AnchorCount(); ++i) S.insert(G.GetEntityHandler()->GetAnchor(i)->Id);
    return S;
  }
  // Declared before Action, which points to it, so the generator is destroyed last.
  TSupportGenerator G;
  std::unique_ptr<TSupportAction_Delete> Action;
};

}  // namespace

TEST(SupportDeleteAction, DeletesByKindWithinTheHeightRange) {
  const struct {
    const char* Name;
    double Above, Below;
    std::int32_t Type;
    // The ids of entities and anchors still there after the run. Anchors used by deleted bars
    // alone go with them: "bars only" leaves 1104, which the mesh entity holds.
    std::set<std::int32_t> Left;
  } Cases[] = {
      {"defaults", 0, 100000, 0, {}},
      {"above over below", 20, 10, 0, {1100, 1101, 1102, 1103, 1104, 1200, 1201, 1300}},
      // The mesh entity has no mesh: its anchor box (z 1) lies within.
      {"volumes only", 0, 100000, 3, {1100, 1101, 1102, 1103, 1104, 1200, 1201, 1300}},
      {"bars only", 0, 100000, 1, {1104, 1300}},
      // Bar 1201 (z 5..8) lies within, but it stands on bar 1200 (z 0..10).
      {"up to z 9", 0, 9, 1, {1100, 1101, 1102, 1103, 1104, 1200, 1201, 1300}},
      {"up to z 11", 0, 11, 1, {1104, 1300}},
  };
  for (const auto& C : Cases) {
    // Each case needs a new scene, since Execute removes entities for good.
    DeleteScene S;
    S.Action->GetDoubleOption("delete_above_z")->SetValue(C.Above);
    S.Action->GetDoubleOption("delete_below_z")->SetValue(C.Below);
    S.Action->GetComboOption("delete_type")->Index = C.Type;
    S.Action->Execute();
    EXPECT_EQ(S.Ids(), C.Left) << C.Name;
  }
}

TEST(SupportDeleteAction, AnAnchorLeftOnADeletedBarTurnsFree) {
  DeleteScene S("<anchor>1104</anchor><anchor>1102</anchor>");
  S.Action->GetComboOption("delete_type")->Index = 1;
  S.Action->Execute();
  // Both bars are gone with 1100, 1101 and 1103. Anchor 1102 stays because the mesh entity still
  // uses it.
  EXPECT_EQ(S.Ids(), (std::set<std::int32_t>{1102, 1104, 1300}));
  TAnchor* Kept = S.G.GetEntityHandler()->FindAnchor(1102, true);
  // It was tied to bar 1200, which no longer exists, so its role has to change along with the
  // deletion.
  EXPECT_EQ(Kept->Role->Factory->RoleId(), ANCHOR_ROLE_FREE);
  EXPECT_EQ(S.G.GetModelBuffer()->EntryCount(), 1);  // the bars' built meshes went with them
}

TEST(SupportDeleteAction, TheGeneratorRegistersIt) {
  TSupportHolder Holder;
  auto A = Holder.CreateAction(SUPPORT_ACTION_DELETE);
  // Stops here if the holder does not know the id, since the checks below use the pointer.
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->GetTitleKey(), "GRIPSUPPORT_SCRIPT_DELETE");
  EXPECT_EQ(A->GetEntityType(), 0);
  for (const char* Id : {"action_description", "delete_above_z", "delete_below_z", "delete_type"})
    EXPECT_TRUE(A->FindOption(Id)->Enabled) << Id;
}
