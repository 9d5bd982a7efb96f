// The polyline actions over overhang clusters (area, contour, skeleton) run
// as script steps through the holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_SingletonHandler.h"
#include "Unit_Support_Action_PolyLineArea.h"
#include "Unit_Support_Replay.h"
#include "support_action_scene.h"

namespace {

using namespace supporttest;

// A 20 x 20 slab from z 10 to 12: its underside is one overhang cluster.
std::unique_ptr<TQGM_Mesh_Advanced> Slab() { return BoxesPart({{TVector3f{-10, -10, 10}, TVector3f{10, 10, 12}}}); }

float Distance(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }

// Every anchor lies on the slab's underside, facing down.
void ExpectOnUnderside(const TEntity* E, float Inset, const char* Name) {
  for (const TAnchor* A : E->Anchors) {
    EXPECT_NEAR(A->Position[2], 10, 1e-3) << Name;
    EXPECT_NEAR(A->Normal[2], -1, 1e-5) << Name;
    EXPECT_LE(std::max(std::fabs(A->Position[0]), std::fabs(A->Position[1])), 10 - Inset + 1e-3) << Name;
  }
}

// The process-wide singletons (the polygon-tools binding among them) for
// one test.
class SupportPolylineActions : public ::testing::Test {
 protected:
  void SetUp() override { _previous = InstallSingletonHandler(std::make_unique<TSingletonHandler>()); }
  void TearDown() override { InstallSingletonHandler(std::move(_previous)); }

 private:
  std::unique_ptr<TSingletonHandler> _previous;
};

}  // namespace

TEST_F(SupportPolylineActions, AreaHatchesCarryAnchorsEveryDistance) {
  const struct {
    const char* Name;
    double Offset;
    std::size_t Points;  // per hatch
    float LastGap;       // between the last two points
  } Cases[] = {
      {"19.8 long: 4 steps, the end appended 3.8 on", 0.1, 6, 3.8f},
      {"17 long: the end within 2 replaces the last step", 1.5, 5, 5},
  };
  for (const auto& C : Cases) {
    ActionScene S(Slab());
    S.Run(SUPPORT_ACTION_POLYLINEAREA,
          [&](TSupportAction& A) { A.GetDoubleOption("polyline_area_offset")->SetValue(C.Offset); });
    const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
    // Hatches 4 apart across the 20 wide cluster; the one on its border meets nothing inside.
    ASSERT_EQ(Lines.size(), 4u) << C.Name;
    for (const TEntity* E : Lines) {
      ASSERT_EQ(static_cast<std::size_t>(E->AnchorCount()), C.Points) << C.Name;
      ExpectOnUnderside(E, static_cast<float>(C.Offset), C.Name);
      const float X = E->GetAnchor(0)->Position[0];
      for (std::int32_t i = 1; i < E->AnchorCount(); ++i) {
        EXPECT_NEAR(E->GetAnchor(i)->Position[0], X, 1e-4) << C.Name;  // straight: no wave
        const float Gap = Distance(E->GetAnchor(i)->Position, E->GetAnchor(i - 1)->Position);
        // The outline's simplification (0.05) may move the far end a little.
        EXPECT_NEAR(Gap, i + 1 < E->AnchorCount() ? 4 : C.LastGap, i + 1 < E->AnchorCount() ? 1e-3 : 0.05) << C.Name;
      }
      EXPECT_NEAR(Distance(E->GetAnchor(0)->Position, E->Anchors.back()->Position), 20 - 2 * C.Offset, 0.05)
          << C.Name;
    }
    // Recorded with the slab's cluster.
    TActionReplayHandler* Replay = S.Holder.Generator().GetReplayHandler();
    ASSERT_EQ(Replay->GetAction(0)->ClusterCount(), 1) << C.Name;
    EXPECT_EQ(Replay->GetAction(0)->GetCluster(0)->EntityCount(), 4) << C.Name;
  }
}

TEST_F(SupportPolylineActions, AreaWaveAndHatchPoints) {
  // Interior points alternate to either side of the hatch; the ends stay on it.
  const std::vector<TVector3f> P =
      TSupportAction_PolyLineArea::HatchPoints({0, 0, 0}, {0, -10, 0}, 2, TVector3f{0.5f, 0, 0});
  ASSERT_EQ(P.size(), 6u);
  const float Xs[] = {0, 0.5f, -0.5f, 0.5f, -0.5f, 0};
  for (std::size_t i = 0; i < P.size(); ++i) EXPECT_NEAR(P[i][0], Xs[i], 1e-6) << i;
  EXPECT_NEAR(P.back()[1], -10, 1e-6);
  // A pair of equal points gives a single point (the line is dropped).
  EXPECT_EQ(TSupportAction_PolyLineArea::HatchPoints({1, 1, 0}, {1, 1, 0}, 2, TVector3f{0, 0, 0}).size(), 1u);

  ActionScene S(Slab());
  S.Run(SUPPORT_ACTION_POLYLINEAREA,
        [](TSupportAction& A) { A.GetDoubleOption("polyline_area_wave_amplitude")->SetValue(2); });
  const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
  ASSERT_EQ(Lines.size(), 4u);
  for (const TEntity* E : Lines) {
    const float X = E->GetAnchor(0)->Position[0];
    EXPECT_NEAR(E->GetAnchor(1)->Position[0] - X, 1, 1e-4);
    EXPECT_NEAR(E->GetAnchor(2)->Position[0] - X, -1, 1e-4);
    EXPECT_NEAR(E->Anchors.back()->Position[0], X, 1e-4);
  }
}

TEST_F(SupportPolylineActions, ContourGivesOneClosedPolylinePerContour) {
  const struct {
    const char* Name;
    std::int32_t Around;  // 0 cut the area, 1 cut the lines
  } Cases[] = {{"around existing", 0}, {"avoid existing", 1}};
  for (const auto& C : Cases) {
    ActionScene S(Slab());
    S.Run(SUPPORT_ACTION_POLYLINECONTOUR, [&](TSupportAction& A) {
      A.GetComboOption("polyline_contour_around_existing")->Index = C.Around;
      A.GetComboOption("cluster_respect_next")->Index = 0;  // no neighbours: nothing is cut
    });
    const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
    ASSERT_EQ(Lines.size(), 1u) << C.Name;
    const TEntity* E = Lines[0];
    ASSERT_GE(E->AnchorCount(), 5) << C.Name;
    EXPECT_EQ(E->GetAnchor(0), E->Anchors.back()) << C.Name;  // closed: the last anchor is the first
    ExpectOnUnderside(E, 0.1f, C.Name);
    // 0.1 inside the square (default convex offset).
    for (const TAnchor* A : E->Anchors)
      EXPECT_NEAR(std::max(std::fabs(A->Position[0]), std::fabs(A->Position[1])), 9.9, 1e-3) << C.Name;
    EXPECT_NE(E->Cluster, nullptr) << C.Name;
    ASSERT_EQ(S.Holder.Generator().GetReplayHandler()->GetAction(0)->ClusterCount(), 1) << C.Name;
  }
}

TEST_F(SupportPolylineActions, ContourAvoidingAnExistingBarLeavesAGap) {
  // A bar standing under the slab's rim at (0, -9.9).
  const std::string Document =
      supporttest::Document({{1, 0, {0, -9.9f, 10}, {0, 0, -1}, ""}, {2, 0, {0, -9.9f, 0}, {0, 0, 1}, ""}},
                            {{10, {1, 2}, "bar_contur=\"1\""}});
  ActionScene S(Slab(), Document);
  S.Run(SUPPORT_ACTION_POLYLINECONTOUR, [](TSupportAction& A) {
    A.GetComboOption("polyline_contour_around_existing")->Index = 1;
    A.GetComboOption("cluster_respect_next")->Index = 0;
  });
  const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
  ASSERT_EQ(Lines.size(), 1u);
  const TEntity* E = Lines[0];
  // Open now: both ends beside the bar, at least the next distance (1) away from it.
  EXPECT_NE(E->GetAnchor(0), E->Anchors.back());
  for (const TAnchor* End : {E->GetAnchor(0), E->Anchors.back()}) {
    EXPECT_NEAR(End->Position[1], -9.9, 0.02);  // pieces are chained on a 0.01 grid
    EXPECT_GT(std::fabs(End->Position[0]), 1.0);
    EXPECT_LT(std::fabs(End->Position[0]), 3.0);
  }
  for (const TAnchor* A : E->Anchors)
    EXPECT_FALSE(std::fabs(A->Position[1] + 9.9f) < 0.02f && std::fabs(A->Position[0]) < 1.0f);
}

TEST_F(SupportPolylineActions, SkeletonFollowsTheMiddleOfANarrowOverhang) {
  // A 20 x 1.6 strip at z 10..12: its skeleton runs along y = 0.
  ActionScene S(BoxesPart({{TVector3f{-10, -0.8f, 10}, TVector3f{10, 0.8f, 12}}}));
  S.Run(SUPPORT_ACTION_POLYLINESKELETON,
        [](TSupportAction& A) { A.GetDoubleOption("polyline_skeleton_offset")->SetValue(2); });
  const std::vector<TEntity*> Lines = S.Entities(ENTITY_TYPE_POLYLINE);
  ASSERT_GE(Lines.size(), 1u);
  double Longest = 0;
  for (const TEntity* E : Lines) {
    ExpectOnUnderside(E, 0, "skeleton");
    for (const TAnchor* A : E->Anchors) EXPECT_NEAR(A->Position[1], 0, 0.3);
    Longest = std::max(Longest, static_cast<double>(Distance(E->GetAnchor(0)->Position, E->Anchors.back()->Position)));
  }
  EXPECT_GT(Longest, 10);
  // Recorded without a cluster.
  EXPECT_EQ(S.Holder.Generator().GetReplayHandler()->GetAction(0)->ClusterCount(), 0);
  // A minimum above every skeleton line's length drops them all.
  ActionScene Short(BoxesPart({{TVector3f{-10, -0.8f, 10}, TVector3f{10, 0.8f, 12}}}));
  Short.Run(SUPPORT_ACTION_POLYLINESKELETON, [](TSupportAction& A) {
    A.GetDoubleOption("polyline_skeleton_offset")->SetValue(2);
    A.GetDoubleOption("polyline_skeleton_min_lenght")->SetValue(100);
  });
  EXPECT_TRUE(Short.Entities(ENTITY_TYPE_POLYLINE).empty());
}
