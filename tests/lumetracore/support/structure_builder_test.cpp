// The structure builder: lifting, segments and fragments, panels and their
// projection, tags, thickening and bending.
#include <gtest/gtest.h>

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_Spline.h"
#include "Unit_Support_StructureBuilder.h"
#include "structure_test_support.h"

using namespace structuretest;

namespace {

// Builds support walls under a slab and checks each stage: lifting points onto the part, cutting
// the curve into segments and fragments, projecting panels down, and adding thickness or a bend.
// The builder gets its sizes and the face tree of the part, then Build makes the result from a
// curve, and AppendTo puts it into a target mesh, thickened where asked. This fixture keeps part
// and tree together, since the builder is handed only a plain pointer to the tree; it must outlive
// the builder's use of it.
struct TPartFixture {
  explicit TPartFixture(const std::vector<TSlab>& Slabs) : Part(SlabPart(Slabs)), Tree(FaceTree(Part.get())) {}
  // Declared before the tree because members are initialised in this order and the tree is made
  // from the part; on destruction the tree goes first.
  std::unique_ptr<TQGM_Mesh_Advanced> Part;
  std::unique_ptr<TQuadTree> Tree;
};

// Two points make a natural spline straight. It is returned already calculated, as evaluating it
// earlier would throw.
std::unique_ptr<TNaturalCubicSpline> Line(const TVector3f& A, const TVector3f& B) {
  auto S = std::make_unique<TNaturalCubicSpline>();
  S->AddPoint(A, 1);
  S->AddPoint(B, 1);
  S->Calculate();
  return S;
}

// Defaults of the structure parameters: width 1.5, height 2.5, intervals 0.5,
// solid connection bands 1 high with 0.5 strips.
void Defaults(TStructureBuilder& B) {
  B.PeriodWidth = 2;
  B.PeriodHeight = 3;
  B.RelIntervalWidth = B.RelIntervalHeight = 0.25;
  // The bands get the same values; with a height of 1, a wall from z = 0 to 10 has its lower band
  // up to 1 and its upper band from 9.
  for (TConnectionParameters* C : {&B.TopConnection, &B.DownConnection, &B.PlatformConnection}) {
    C->Kind = CONNECTION_SOLID;
    C->Height = 1;
    C->Strip = 0.5;
    C->Count = 2;
    C->RelWidth = 0.1;
  }
  B.PlatformConnection.HatchCount = 1;
  B.BorderWidth = 0.2;
}

std::unique_ptr<TQGM_Mesh_Advanced> SupportTarget() {
  auto T = TQGM_Mesh_Advanced::Create();
  T->GetBasicMesh()->AddInformation(new TQGM_MeshInformation_SupportInformation(0));
  return T;
}

}  // namespace

TEST(SupportStructureBuilder, PointsAreLiftedOntoDownwardFacesWithinTwenty) {
  TPartFixture F(OverhangSlab());
  TStructureBuilder B;
  B.DefaultTree = F.Tree.get();
  const struct {
    TVector3f P;
    float Z;
    double Distance;
  } Cases[] = {
      {{5, 5, 9}, 10, 1},         // under the slab
      {{5, 5, -15}, -15, 25},     // the slab is more than 20 above: stays
      {{30, 5, 3}, 3, 0},         // nothing above
      {{5, 5, 11}, 11, 0},        // inside: the top face looks up, not down
  };
  for (const auto& C : Cases) {
    TVector3f P = C.P;
    // The returned distance is the one measured, not the one moved: with the slab 25 above and a
    // limit of 20 it is 25 although the point stays. Finding nothing gives 0.
    EXPECT_NEAR(B.ProjectUpToPart(P, 20), C.Distance, 1e-4) << C.P[2];
    EXPECT_FLOAT_EQ(P[2], C.Z);
    EXPECT_FLOAT_EQ(P[0], C.P[0]);
  }
}

TEST(SupportStructureBuilder, FragmentsEndAfterTheirLengthAndResumeAfterTheGap) {
  TStructureBuilder B;
  B.FragmentsOn = true;
  B.FragmentLength = 5;
  B.FragmentGap = 1;
  const std::vector<TVector3f> Tops = {{0, 0, 5}, {3, 0, 5}, {3, 0, 9}, {14, 0, 5}};
  std::vector<TStructureSegment> Segs;
  std::vector<TStructureFragment> Frags;
  B.BuildSegments(3, Tops, std::vector<TVector3f>(4, TVector3f{0, 0, 0}), Segs, Frags);
  // Horizontal x: pieces [0, 5], [6, 11], [12, 14]; the vertical rise is never cut.
  const struct {
    float X0, X1;
    bool First, Last;
    std::int32_t Fragment;
  } Expected[] = {{0, 3, true, false, 0}, {3, 5, false, true, 0}, {6, 11, true, true, 1}, {12, 14, true, true, 2}};
  ASSERT_EQ(Segs.size(), std::size(Expected));
  ASSERT_EQ(Frags.size(), 3u);
  // The first span uses 3 of the 5, so the second is cut at x = 5. After the gap of 1 a full piece
  // runs from 6 to 11, and the last one starts at 12 and ends with the curve after only 2.
  for (std::size_t i = 0; i < Segs.size(); ++i) {
    EXPECT_NEAR(Segs[i].Top0[0], Expected[i].X0, 1e-4) << i;
    EXPECT_NEAR(Segs[i].Top1[0], Expected[i].X1, 1e-4) << i;
    EXPECT_EQ(Segs[i].IsFirst, Expected[i].First) << i;
    EXPECT_EQ(Segs[i].IsLast, Expected[i].Last) << i;
    EXPECT_EQ(Segs[i].Fragment, Expected[i].Fragment) << i;
  }
  EXPECT_NEAR(Frags[1].Top0[0], 6, 1e-4);
  EXPECT_NEAR(Frags[1].Top1[0], 11, 1e-4);

  // Without fragments: one fragment, first and last flags at the ends.
  B.FragmentsOn = false;
  Segs.clear();
  Frags.clear();
  B.BuildSegments(3, Tops, std::vector<TVector3f>(4, TVector3f{0, 0, 0}), Segs, Frags);
  ASSERT_EQ(Segs.size(), 3u);
  EXPECT_EQ(Frags.size(), 1u);
  EXPECT_TRUE(Segs[0].IsFirst && !Segs[0].IsLast && !Segs[1].IsFirst && Segs[2].IsLast);
}

TEST(SupportStructureBuilder, AWallUnderTheSlabReachesThePlatformWithTaggedBands) {
  TPartFixture F(OverhangSlab());
  for (const std::int32_t Segments : {0, -3, 4}) {
    TStructureBuilder B;
    Defaults(B);
    B.DefaultTree = F.Tree.get();
    auto Curve = Line({2, 10, 9.5f}, {18, 10, 9.5f});
    B.Build(Curve.get(), nullptr, Segments);
    // Zero and negative counts both end up as one segment for this straight curve.
    EXPECT_EQ(B.Segments.size(), Segments <= 0 ? 1u : 4u);
    ASSERT_NE(B.Result, nullptr);
    for (const TStructurePanel& P : B.Panels) {
      EXPECT_TRUE(P.ReachesPlatform);
      for (const TPanelEdge& E : P.Edge) EXPECT_NEAR(E.Top[2], 10, 1e-4);  // lifted from 9.5
    }
    // The sheet has no thickness here, so y stays at 10 on both sides, while x runs between the
    // curve's ends and z from the platform to the slab.
    const TMeshSummary S = Summarise(B.Result.get());
    EXPECT_TRUE(S.Finite);
    EXPECT_NEAR(S.Lo[2], 0, 1e-4);
    EXPECT_NEAR(S.Hi[2], 10, 1e-4);
    EXPECT_NEAR(S.Lo[0], 2, 1e-3);
    EXPECT_NEAR(S.Hi[0], 18, 1e-3);
    EXPECT_NEAR(S.Lo[1], 10, 1e-4);
    EXPECT_NEAR(S.Hi[1], 10, 1e-4);
    EXPECT_GT(S.Count(STRUCTURE_TAG_BODY, 0), 0);
    EXPECT_GT(S.Count(STRUCTURE_TAG_LOWER, 0), 0);
    EXPECT_GT(S.Count(STRUCTURE_TAG_UPPER, 0), 0);
    EXPECT_EQ(S.Count(STRUCTURE_TAG_BODY, 0) + S.Count(STRUCTURE_TAG_LOWER, 0) + S.Count(STRUCTURE_TAG_UPPER, 0),
              S.Faces);
    // Upper band faces lie within the band height of the top, lower ones of the platform.
    auto* Info = SupportInfo(B.Result.get());
    for (std::int32_t f = 0; f < B.Result->GetFaceCount(); ++f) {
      TQGM_Face* Face = B.Result->GetFace(f);
      if (!QGM_IsFaceValid(Face)) continue;
      // Record f belongs to face f, so the face's own index is used even where invalid faces were
      // skipped.
      const auto Tag = Info->GetRecord(f)->EntityType;
      for (int k = 0; k < 3; ++k) {
        if (Tag == STRUCTURE_TAG_UPPER) {
          EXPECT_GE(Corner(Face, k)[2], 9 - 1e-4);
        }
        if (Tag == STRUCTURE_TAG_LOWER) {
          EXPECT_LE(Corner(Face, k)[2], 1 + 1e-4);
        }
      }
    }
  }
}

TEST(SupportStructureBuilder, PanelsOverThePartEndDistanceBottomShortOfIt) {
  // A lower slab at z 0..2 under half of the wall.
  TPartFixture F({{{0, 0, 10}, {20, 20, 12}}, {{10, 0, 0}, {20, 20, 2}}});
  TStructureBuilder B;
  Defaults(B);
  B.DefaultTree = F.Tree.get();
  // These offsets place the wall between 2 + 0.5 = 2.5 over the lower slab and 10 - 0.25 = 9.75
  // under the upper one.
  B.DistanceBottom = 0.5;
  B.DistanceTop = 0.25;
  auto Curve = Line({2, 10, 9}, {18, 10, 9});
  B.Build(Curve.get(), nullptr, 8);
  std::int32_t OnPart = 0, OnPlatform = 0;
  for (const TStructurePanel& P : B.Panels) {
    const float X0 = std::min(P.Edge[0].Top[0], P.Edge[1].Top[0]);
    const float X1 = std::max(P.Edge[0].Top[0], P.Edge[1].Top[0]);
    for (const TPanelEdge& E : P.Edge) EXPECT_NEAR(E.Top[2], 9.75, 1e-4);
    // Eight segments over 16 units are 2 wide, so one boundary falls on the slab's side at x = 10.
    // Panels touching it are left out, because the result right at the side could go either way.
    if (X0 > 10.01f) {
      ++OnPart;
      EXPECT_FALSE(P.ReachesPlatform);
      for (const TPanelEdge& E : P.Edge) EXPECT_NEAR(E.Bottom[2], 2.5, 1e-3);
    } else if (X1 < 9.99f) {
      ++OnPlatform;
      EXPECT_TRUE(P.ReachesPlatform);
    }
  }
  // Guards against a run in which no panel reached one of the branches and its checks tested
  // nothing.
  EXPECT_GT(OnPart, 0);
  EXPECT_GT(OnPlatform, 0);
}

TEST(SupportStructureBuilder, ThickeningMovesNodesHalfWayToBothSidesNeverBelowThePlatform) {
  TPartFixture F(OverhangSlab());
  const struct {
    double T;
    float HalfWidth;
    int Byte1;
  } Cases[] = {{0, 0, 0}, {1, 0.5f, 1}, {0.4, 0.2f, 1}};
  for (const auto& C : Cases) {
    TStructureBuilder B;
    Defaults(B);
    B.StructureType = STRUCTURE_SOLID;
    B.DefaultTree = F.Tree.get();
    B.Thickening = B.ThickeningTop = B.ThickeningBottom = C.T;
    auto Curve = Line({2, 10, 9}, {18, 10, 9});
    B.Build(Curve.get(), nullptr, 2);
    auto Target = SupportTarget();
    B.AppendTo(Target.get());
    ASSERT_NE(B.Result, nullptr);  // AppendTo keeps the result
    const TMeshSummary S = Summarise(Target.get());
    EXPECT_GT(S.Faces, 0);
    EXPECT_NEAR(S.Lo[1], 10 - C.HalfWidth, 1e-3) << C.T;
    EXPECT_NEAR(S.Hi[1], 10 + C.HalfWidth, 1e-3) << C.T;
    EXPECT_GE(S.Lo[2], 0.0f);
    for (const auto& T : S.Tags) EXPECT_EQ(T[1], C.Byte1) << C.T;
    // Only a thickened wall encloses a volume; with 0 it stays an open sheet, so closedness is not
    // asked of it.
    if (C.T > 0) {
      EXPECT_TRUE(Target->IsClosed()) << C.T;
    }
  }
}

TEST(SupportStructureBuilder, ThickeningBlendsTowardTheBandTips) {
  TPartFixture F(OverhangSlab());
  TStructureBuilder B;
  Defaults(B);
  B.StructureType = STRUCTURE_SOLID;
  B.DefaultTree = F.Tree.get();
  B.Thickening = 1;
  B.ThickeningTop = 0.2;
  B.ThickeningBottom = 0.6;
  auto Curve = Line({2, 10, 9}, {18, 10, 9});
  B.Build(Curve.get(), nullptr, 1);
  auto Target = SupportTarget();
  B.AppendTo(Target.get());
  // Half widths by height: the top tip 0.1, the body (bands 1 high) 0.5, the
  // bottom tip 0.3.
  const struct {
    float Z, HalfWidth;
  } Cases[] = {{10, 0.1f}, {9, 0.5f}, {1, 0.5f}, {0, 0.3f}};
  for (const auto& C : Cases) {
    // Starts at 0, so a height at which no node is found fails too. Nodes near the wall's ends at
    // x = 2 and 18 are left out.
    float Widest = 0;
    for (std::int32_t n = 0; n < Target->GetNodeCount(); ++n) {
      const TQGM_Node* N = Target->GetNode(n);
      if (std::fabs(N->z - C.Z) < 1e-3f && N->x > 4 && N->x < 16) Widest = std::max(Widest, std::fabs(N->y - 10));
    }
    EXPECT_NEAR(Widest, C.HalfWidth, 1e-3) << C.Z;
  }
}

TEST(SupportStructureBuilder, StitchingKeepsTheWallWhole) {
  TPartFixture F(OverhangSlab());
  TStructureBuilder Plain, Stitched;
  for (TStructureBuilder* B : {&Plain, &Stitched}) {
    Defaults(*B);
    B->DefaultTree = F.Tree.get();
    auto Curve = Line({2, 10, 9}, {18, 10, 9});
    B->Build(Curve.get(), nullptr, 3);
  }
  // This builder has already built once; building again has to replace its result, or the area
  // would double.
  Stitched.StitchingTolerance = 0.3;
  auto Curve = Line({2, 10, 9}, {18, 10, 9});
  Stitched.Build(Curve.get(), nullptr, 3);
  float VP, AP, VS, AS;
  Plain.Result->CalcVolumeAndArea(VP, AP);
  Stitched.Result->CalcVolumeAndArea(VS, AS);
  EXPECT_NEAR(AS, AP, 1e-3 * AP);
}

TEST(SupportStructureBuilder, BendingMovesOnlyNodesBeyondThePlane) {
  TPartFixture F(OverhangSlab());
  TStructureBuilder B;
  B.DefaultTree = F.Tree.get();
  // Straight down, bend at z = 5 toward +x at 45 degrees.
  B.SetDirections({0, 0, -1}, {1, 0, -1}, {0, 0, 5}, {0, 0, 1});
  auto Basic = new TQGM_BasicMesh();
  AddTriangles(*Basic, {{0, 0, 10}, {1, 0, 10}, {1, 0, 0}, {0, 0, 0}}, {{0, 1, 2}, {0, 2, 3}});
  auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, true);
  B.BendBelowPlane(Mesh.get());
  std::int32_t Above = 0, Moved = 0;
  for (std::int32_t n = 0; n < Mesh->GetNodeCount(); ++n) {
    const TVector3f P = QGM_NodePosition(Mesh->GetNode(n));
    if (std::fabs(P[2] - 10) < 1e-5f) ++Above;
    if (std::fabs(P[2]) < 1e-5f) {
      ++Moved;
      // The lower nodes lie 5 below the plane, and at 45 degrees that shifts x by 5: 0 becomes 5
      // and 1 becomes 6, while z stays 0.
      EXPECT_TRUE(std::fabs(P[0] - 5) < 1e-4f || std::fabs(P[0] - 6) < 1e-4f) << P[0];
    }
  }
  EXPECT_EQ(Above, 2);
  EXPECT_EQ(Moved, 2);
  // A flat down direction gets z = -cos 45 degrees, then unit length.
  B.SetDirections({1, 0, 0}, {0, 0, -1}, {0, 0, 0}, {0, 0, 1});
  // (1, 0, -0.7071) has length sqrt(1.5), about 1.2247, so the result is about (0.8165, 0,
  // -0.5774).
  EXPECT_NEAR(B.Down[2], -0.70710678 / std::sqrt(1.5), 1e-6);
  EXPECT_NEAR(B.Down[0], 1 / std::sqrt(1.5), 1e-6);
}

TEST(SupportStructureBuilder, AMissingTargetIsAnAssertion) {
  TStructureBuilder B;
  // Null is refused even though nothing has been built, so the target is checked whether or not
  // there is a result.
  EXPECT_THROW(B.AppendTo(nullptr), EAssertionFailed);
  auto Target = SupportTarget();
  B.AppendTo(Target.get());  // nothing built: nothing appended
  EXPECT_EQ(Target->GetFaceCount(), 0);
}
