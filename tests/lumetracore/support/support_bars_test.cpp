// Bar supports: parameters, break-point and pad rules, the path, meshes built
// through the holder and its model buffer, footprints, bars standing on bars
// and the re-basing the 3MF export applies to stored bars.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_CrashLogger.h"
#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_OGLlineModel.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Spline.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Entity_Bar.h"
#include "Unit_Support_Holder.h"
#include "support_test_documents.h"

namespace {

using namespace supporttest;

// A part anchor facing down at P and a platform anchor below it.
std::vector<AnchorSpec> Drop(std::int32_t FirstId, const TVector3f& P) {
  // The pair takes two consecutive ids, the part anchor first, so callers placing several drops
  // must step FirstId by 2. Both anchors share x and y, which makes the bar vertical with a length
  // of P's z.
  return {{FirstId, 0, P, {0, 0, -1}, ""}, {FirstId + 1, 0, {P[0], P[1], 0}, {0, 0, 1}, "at_platform=\"1\""}};
}

// A 20 x 20 slab at z 10..12 as the part.
std::unique_ptr<TQGM_Mesh_Advanced> Slab() {
  auto* Box = new TQGM_BasicMesh();
  std::vector<TVector3f> P = CubePoints();
  // Corner values 0 and 1 become -10 and 10 in x and y, and 10 and 12 in z, so the underside the
  // bars touch lies at z 10.
  for (TVector3f& V : P) V = {V[0] * 20 - 10, V[1] * 20 - 10, 10 + V[2] * 2};
  AddTriangles(*Box, P, CubeTriangles());
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Box, true);
}

TEntity_Bar* BarOf(TSupportGenerator& G, std::int32_t Id) {
  // The cast gives null for an entity of another kind, and callers use the result unchecked, so
  // the id must name a bar of the loaded document.
  return dynamic_cast<TEntity_Bar*>(G.GetEntityHandler()->FindEntity(Id, true));
}

// The mesh the model buffer built for the bar.
TQGM_BasicMesh* Built(TSupportGenerator& G, TEntity* Bar) {
  // The update comes first, so the entry holds a mesh that matches the bar's current anchors and
  // values. The returned pointer still belongs to the entry and is only good until that mesh is
  // replaced.
  G.UpdateEntityMesh(Bar);
  return G.GetModelBuffer()->GetOrCreateEntry(Bar)->Mesh.get();
}

const TQGM_SupportRecord* Tag(TQGM_BasicMesh* Mesh, std::int32_t Face) {
  // The cast relies on the mesh carrying support information, so this is for meshes built for
  // supports. The record tells which piece of the bar a face belongs to and holds its flags.
  return static_cast<TQGM_MeshInformation_SupportInformation*>(
             Mesh->GetInformation(TQGM_MeshInformation_SupportInformation::ClassKind()))
      ->GetRecord(Face);
}

float LowestZ(TQGM_BasicMesh* Mesh) {
  // The start value lies above any real coordinate, and a mesh without nodes returns it unchanged.
  float Z = 1e30f;
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) Z = std::min(Z, Mesh->GetNode(i)->z);
  return Z;
}

float Distance(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }

struct BarsLogCapture {
  // InstallCrashLogger returns the logger it replaces. That one is kept in Previous and put back
  // by the destructor, so warnings are captured for just the lifetime of this object.
  BarsLogCapture() { Previous = InstallCrashLogger(std::make_unique<TCrashLogger>(nullptr, 0)); }
  ~BarsLogCapture() { InstallCrashLogger(std::move(Previous)); }
  std::int32_t Count(const std::string& Text) {
    // The capturing logger is owned by the global slot, so it is reached by swapping Previous back
    // in for a moment. The second swap below reinstalls it and refills Previous; without that,
    // later warnings would be missed and the destructor would have nothing to restore.
    auto Mine = InstallCrashLogger(std::move(Previous));
    std::int32_t N = 0;
    for (const auto& W : Mine->WarningsCopy()) N += W.Message == Text ? 1 : 0;
    Previous = InstallCrashLogger(std::move(Mine));
    return N;
  }
  std::unique_ptr<TCrashLogger> Previous;
};

}  // namespace

// ---------------------------------------------------------------------------

TEST(SupportBars, TheKindIsRegisteredWithItsParametersAndConfiguredDefaults) {
  // Constructing a generator is enough to register the kinds and roles; no document is loaded
  // here.
  TSupportGenerator G;
  TEntityHandler* H = G.GetEntityHandler();
  ASSERT_TRUE(H->FindAnchorRoleFactory(ANCHOR_ROLE_BAR)->DependsOnEntity());
  EXPECT_FALSE(H->FindAnchorRoleFactory(ANCHOR_ROLE_POINT)->DependsOnEntity());
  auto* F = dynamic_cast<TEntityFactory_Bar*>(H->FindEntityFactory(ENTITY_TYPE_BAR));
  ASSERT_NE(F, nullptr);
  EXPECT_TRUE(F->Configured);
  EXPECT_EQ(F->CaptionKey, "GRIPSUPPORT_EDITENTITYBARFORM_CAPTION");
  // Asserted because the checks below index up to 26. Together they pin the first and last
  // property of the list as well as its length.
  ASSERT_EQ(F->PropertyCount(), 27);
  EXPECT_EQ(F->GetProperty(0)->Name, "bar_contur_group");
  EXPECT_EQ(F->GetProperty(26)->Name, "bar_use_density");
  EXPECT_EQ(F->GetProperty(26)->CaptionKey, "GRIPSUPPORT_USE_DENSITYMAP");

  // Configured rows override the definitions; kinds without a row keep them.
  const std::map<std::string, double> Defaults = {
      {"bar_platform_width", 2},        {"bar_smooth_distance", 1},      {"bar_pad_width", 3},
      {"bar_pad_height", 1.5},          {"bar_breakpoint_width_end", 1}, {"bar_breakpoint_distance", 0.5},
      {"bar_breakpoint_height", 0.300000011920929},                      {"bar_breakpoint_height_end", 0.5},
      {"bar_solidcross_filling", 0.5},  {"bar_radial_factor", 100},      {"bar_part_width_bottom", -1},
      {"bar_part_width_free_anchor", -1}};
  // The break-point height is expected as 0.300000011920929, the float nearest to 0.3 widened to
  // double. EXPECT_DOUBLE_EQ allows just a few units in the last place, so a plain 0.3 would not
  // match.
  for (const auto& [Name, Value] : Defaults) EXPECT_DOUBLE_EQ(F->FindDoubleProperty(Name)->Default, Value) << Name;
  EXPECT_DOUBLE_EQ(F->FindDoubleProperty("bar_smooth_distance")->Minimum, 0.5);
  EXPECT_DOUBLE_EQ(F->FindDoubleProperty("bar_breakpoint_width")->Minimum, 0.01);
  const std::map<std::string, std::int32_t> Choices = {
      {"bar_contur", 0}, {"bar_pad", 0}, {"bar_breakpoint", 0}, {"bar_right_angle", 0}, {"bar_use_density", 1}};
  for (const auto& [Name, Value] : Choices) EXPECT_EQ(F->FindComboboxProperty(Name)->Default, Value) << Name;
  EXPECT_EQ(F->FindIntegerProperty("bar_polygon_corners")->Default, 5);
  EXPECT_EQ(F->FindComboboxProperty("bar_contur")->ItemCount(), 3);
}

TEST(SupportBars, DependentValuesFollowTheirSwitch) {
  TSupportGenerator G;
  TEntityFactory* F = G.GetEntityHandler()->FindEntityFactory(ENTITY_TYPE_BAR);
  // The entity is held by this pointer and not filed in the handler, so the test can change its
  // values without affecting anything else.
  std::unique_ptr<TEntity> E(F->CreateEntity(G.GetEntityHandler(), -1));
  TEntityValues& V = E->Values;
  const auto Set = [&](const char* Name, std::int32_t Value) {
    // The value is set first and the factory told afterwards, since PropertyChanged reads the new
    // value to decide which others are enabled. Refresh starts false, so a true result comes from
    // the factory.
    V.FindCombobox(Name)->SetValue(Value);
    bool Refresh = false;
    F->PropertyChanged(&V, V.Find(Name), Refresh);
    return Refresh;
  };
  // Item 0 is the "on" choice for break point, pad and right angle, and 1 turns them off. For the
  // contour, 0 is the cross, 1 the polygon and 2 the solid cross.
  const struct {
    const char* Switch;
    std::int32_t Value;
    std::vector<std::pair<const char*, bool>> Enabled;
  } Cases[] = {
      {"bar_contur", 0, {{"bar_polygon_corners", false}, {"bar_cross_angle_top", true}, {"bar_radial_type", false}}},
      {"bar_contur", 1, {{"bar_polygon_corners", true}, {"bar_radial_factor", true}, {"bar_solidcross_filling", false}}},
      {"bar_contur", 2, {{"bar_cross_angle_top", false}, {"bar_solidcross_filling", true}}},
      {"bar_breakpoint", 1, {{"bar_breakpoint_width", false}, {"bar_breakpoint_distance", false}}},
      {"bar_breakpoint", 0, {{"bar_breakpoint_height_end", true}}},
      {"bar_pad", 1, {{"bar_pad_height", false}, {"bar_pad_width", false}}},
      {"bar_right_angle", 1, {{"bar_distance_right_angle", false}}},
  };
  // All rows act on the same entity in sequence. This is why the break point is switched off and
  // then on again: the second row shows that its values come back.
  for (const auto& C : Cases) {
    EXPECT_TRUE(Set(C.Switch, C.Value)) << C.Switch;
    for (const auto& [Name, On] : C.Enabled) EXPECT_EQ(V.Find(Name)->Enabled, On) << C.Switch << " " << Name;
  }
  bool Refresh = true;
  // Refresh is true before this call, so the check shows that a property that switches nothing
  // actively clears it.
  F->PropertyChanged(&V, V.Find("bar_part_width"), Refresh);
  EXPECT_FALSE(Refresh);
}

TEST(SupportBars, BreakPointAndPadDependOnTheLength) {
  // Defaults: break-point height 0.3 + 0.5 + 0.5 = 1.3 (limit 3.25), pad
  // height 1.5 (limit 3.75).
  const struct {
    float Length;
    bool BreakPoint, Pad;
  } Cases[] = {{2.0f, false, false}, {3.3f, true, false}, {4.0f, true, true}};
  // Both limits are 2.5 times the height of the piece. A length of 3.3 exceeds 3.25 but not 3.75,
  // so it gets a break point and no pad, 2.0 gets neither and 4.0 gets both.
  for (const auto& C : Cases) {
    TSupportHolder Holder;
    TSupportGenerator& G = Holder.Generator();
    Load(G, Document(Drop(1100, {0, 0, C.Length}), {{1200, {1100, 1101}, ""}}));
    TEntity_Bar* Bar = BarOf(G, 1200);
    EXPECT_EQ(Bar->BreakPointApplies(), C.BreakPoint) << C.Length;
    EXPECT_EQ(Bar->PadApplies(), C.Pad) << C.Length;
    TQGM_BasicMesh* Mesh = Built(G, Bar);
    // Faces are counted by the type in their record: 4 marks the break point and 2 the pad. The
    // built mesh must agree with what the two rules answered above.
    std::map<int, int> Kinds;
    for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) ++Kinds[Tag(Mesh, f)->EntityType];
    // count is used instead of the index operator, which would insert a missing type.
    EXPECT_EQ(Kinds.count(4) > 0, C.BreakPoint) << C.Length;
    EXPECT_EQ(Kinds.count(2) > 0, C.Pad) << C.Length;
    EXPECT_GE(LowestZ(Mesh), 0.0f) << C.Length;
  }
}

TEST(SupportBars, ThePathLeavesThePartAlongItsNormalOrVertically) {
  // Slanted underside at (0, 0, 10), normal (0.6, 0, -0.8), down to the platform.
  const TVector3f P0{0, 0, 10}, N0{0.6f, 0, -0.8f};
  const struct {
    const char* Name;
    std::int32_t RightAngle;
    std::int32_t Role0;  // role of the part anchor
    std::int32_t Points;
    TVector3f Second;  // base point 1
  } Cases[] = {
      // r = min(D + H + dm = 1 + 1.3, L / 3) = 2.3 along the normal.
      {"right angle", 0, 0, 4, {0.6f * 2.3f, 0, 10 - 0.8f * 2.3f}},
      // Vertical: the start lifts by (dm + H) downward, no right-angle points.
      {"vertical", 1, 0, 2, {0, 0, 1.5f}},
      // A free end keeps its point; only the platform end turns.
      {"free end", 0, 2, 3, {0, 0, 2.5f}},
  };
  for (const auto& C : Cases) {
    TSupportGenerator G;
    const std::string Values = "bar_right_angle=\"" + std::to_string(C.RightAngle) + "\"";
    Load(G, Document({{1100, C.Role0, P0, N0, ""}, {1101, 0, {0, 0, 0}, {0, 0, 1}, ""}}, {{1200, {1100, 1101}, Values}}));
    TBSpline Path;
    BarOf(G, 1200)->BuildPath(&Path);
    // Each end that leaves at a right angle adds one point to the two end points. With both ends
    // turned there are 4, with the platform end alone 3, and with the option off 2.
    ASSERT_EQ(Path.PointCount(), C.Points) << C.Name;
    const TBasePoint& First = Path.GetBasePoint(0);
    // For the right-angle case the start moves by 1.3 along the normal, to x 0.78 and z 10 - 1.04
    // = 8.96. A free anchor has no break point to make room for, so its z stays at 10.
    if (C.Role0 == 0) {
      // Start lifted by dm + H = 1.3 along the normal or straight down.
      const TVector3f Want = C.RightAngle == 0 ? TVector3f{0.6f * 1.3f, 0, 10 - 0.8f * 1.3f} : TVector3f{0, 0, 8.7f};
      EXPECT_NEAR(First.X, Want[0], 1e-4) << C.Name;
      EXPECT_NEAR(First.Z, Want[2], 1e-4) << C.Name;
    } else {
      EXPECT_NEAR(First.Z, 10, 1e-4) << C.Name;
    }
    // Just the four-point case compares its second point, 2.3 along the normal from the anchor at
    // x 1.38 and z 8.16. The other rows' Second values are not read.
    if (C.Points == 4) {
      const TBasePoint& Second = Path.GetBasePoint(1);
      EXPECT_NEAR(Second.X, C.Second[0], 1e-3) << C.Name;
      EXPECT_NEAR(Second.Z, C.Second[2], 1e-3) << C.Name;
    }
    // The platform end starts above the pad (1.5) in every case.
    EXPECT_NEAR(Path.GetBasePoint(C.Points - 1).Z, 1.5, 1e-4) << C.Name;
  }
}

TEST(SupportBars, SegmentsFollowTheSmoothDistanceWithAtLeastThree) {
  TSupportGenerator G;
  // Both bars share one pair of anchors and differ in the smooth distance alone. At length 2
  // neither break point nor pad applies, so nothing shortens the path and its full length remains.
  Load(G, Document(Drop(1100, {0, 0, 2}), {{1200, {1100, 1101}, ""}, {1201, {1100, 1101}, "bar_smooth_distance=\"0.5\""}}));
  TBSpline Path;
  BarOf(G, 1200)->BuildPath(&Path);
  EXPECT_NEAR(Path.Length(), 2.0, 1e-3);
  EXPECT_EQ(BarOf(G, 1200)->SegmentCount(Path.Length()), 3);  // 2 / 1 rounds to 2
  // 2 / 0.5 gives 4, which is above the minimum and is kept.
  EXPECT_EQ(BarOf(G, 1201)->SegmentCount(Path.Length()), 4);
  // A length that is not a number must fall back to the minimum, because converting it to an
  // integer has no defined result.
  EXPECT_EQ(BarOf(G, 1200)->SegmentCount(std::nan("")), 3);
}

TEST(SupportBars, FootprintsOnlyUnderSolidBarsAtDownwardPartAnchors) {
  const struct {
    const char* Name;
    std::string Values;
    std::int32_t Contours;
    float Radius;
  } Cases[] = {
      {"cross", "bar_contur=\"0\"", 0, 0},
      // max(platform 2, part 1) / 2, raised to the pad width 3 / 2.
      {"solid with pad", "bar_contur=\"1\"", 1, 1.5f},
      {"solid without pad", "bar_contur=\"1\" bar_pad=\"1\" bar_platform_width=\"2.4\"", 1, 1.2f},
  };
  for (const auto& C : Cases) {
    TSupportGenerator G;
    Load(G, Document(Drop(1100, {3, 4, 10}), {{1200, {1100, 1101}, C.Values}}));
    TEntity_Bar* Bar = BarOf(G, 1200);
    // The cross is the open contour here, and an open bar leaves no footprint, so both answers are
    // checked against the same column.
    EXPECT_EQ(Bar->IsOpen(), C.Contours == 0) << C.Name;
    TQGS_Slice Slice;
    Bar->AddFootprint(&Slice);
    ASSERT_EQ(Slice.GetContourCount(), C.Contours) << C.Name;
    if (C.Contours == 0) continue;
    const TQGS_SlicePolyline* Contour = Slice.GetContour(0);
    // The footprint is an octagon whose first point is repeated at the end, hence 9 points for 8
    // corners.
    ASSERT_EQ(Slice.GetPointCount(), 9) << C.Name;
    for (std::int32_t j = 0; j < 9; ++j) {
      const TQGS_SlicePoint* P = Slice.GetContourPoint(Contour, j);
      // Every point is measured from the anchor's x and y, (3, 4), so this checks the centre as
      // well as the radius.
      EXPECT_NEAR(std::hypot(P->x - 3, P->y - 4), C.Radius, 1e-5) << C.Name;
    }
    EXPECT_TRUE(Slice.IsContourClosed(Contour, 1e-5f)) << C.Name;
  }
  // Between two part places only the downward-facing anchor adds its octagon.
  TSupportGenerator G;
  Load(G, Document({{1100, 0, {0, 0, 5}, {0, 0, 1}, ""}, {1101, 0, {0, 0, 9}, {0, 0, -1}, ""}},
                   {{1200, {1100, 1101}, "bar_contur=\"1\""}}));
  TQGS_Slice Slice;
  BarOf(G, 1200)->AddFootprint(&Slice);
  EXPECT_EQ(Slice.GetContourCount(), 1);
}

TEST(SupportBars, BarsUnderAPartBuildThroughTheHolder) {
  for (const std::int32_t Contur : {0, 1, 2}) {
    TSupportHolder Holder;
    // The part is set before the document is loaded, so it is already in place when the bars'
    // meshes are built.
    Holder.SetPart(Slab());
    TSupportGenerator& G = Holder.Generator();
    std::vector<AnchorSpec> Anchors;
    std::vector<BarSpec> Bars;
    const std::string Values =
        "bar_contur=\"" + std::to_string(Contur) + "\" bar_radial_type=\"2\" bar_radial_factor=\"150\"";
    for (std::int32_t k = 0; k < 4; ++k) {
      // The four drops stand at x -6, -2, 2 and 6 with y from 0 to 3, all inside the slab. They
      // use anchor ids 1100 to 1107, two for each bar.
      for (const AnchorSpec& A : Drop(1100 + 2 * k, {-6.0f + 4 * k, 1.0f * k, 10}))
        Anchors.push_back(A);
      Bars.push_back({1200 + k, {1100 + 2 * k, 1101 + 2 * k}, Values});
    }
    Load(G, Document(Anchors, Bars));
    for (std::int32_t k = 0; k < 4; ++k) {
      TQGM_BasicMesh* Mesh = Built(G, BarOf(G, 1200 + k));
      ASSERT_NE(Mesh, nullptr);
      std::map<int, int> Kinds;
      for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
        const TQGM_SupportRecord* R = Tag(Mesh, f);
        ++Kinds[R->EntityType];
        // The flag is 0 on every face of an open cross bar and 1 for both solid contours, matching
        // the closed-mesh check below.
        EXPECT_EQ(R->Flags, Contur == 0 ? 0 : 1) << Contur;
      }
      // The number of types has to be checked before the product below, whose index operator would
      // add missing types with a count of zero. The product is positive when body, pad and break
      // point all have faces.
      EXPECT_EQ(Kinds.size(), 3u) << Contur;
      EXPECT_GT(Kinds[1] * Kinds[2] * Kinds[4], 0) << Contur;
      EXPECT_GE(LowestZ(Mesh), 0.0f) << Contur;
      EXPECT_EQ(Mesh->IsClosed(), Contur != 0) << Contur;
      TOutbox Box;
      Mesh->GetOutbox(Box, nullptr);
      EXPECT_NEAR(Box.Upper[2], 10.0f, 1e-3) << Contur;  // the break-point contact ring touches the part
    }
  }
}

TEST(SupportBars, ABarOnABarFollowsItAndIsRebasedWithIt) {
  // Bar 1200 stands vertically at x = 10 (placed coordinates); anchor 1102
  // sits at its middle and carries bar 1201 from (13, 0, 8).
  const std::vector<AnchorSpec> Anchors = {
      {1100, 0, {10, 0, 10}, {0, 0, -1}, ""},
      {1101, 0, {10, 0, 0}, {0, 0, 1}, "at_platform=\"1\""},
      {1102, 1, {10, 0, 5}, {0, 0, 1}, "anchor_bar_id=\"1200\" anchor_bar_parameter=\"0.5\""},
      {1103, 0, {13, 0, 8}, {0, 0, -1}, ""},
  };
  const std::vector<BarSpec> Bars = {{1200, {1100, 1101, 1102}, ""},
                                     {1201, {1103, 1102}, "bar_part_width=\"0.7\" bar_contur=\"1\""}};
  // The document is placed by a shift of 10 in x, and re-basing takes that shift out of the stored
  // positions, so x 10 becomes 0 and x 13 becomes 3.
  const std::string Out = SupportRebaseDocument(Document(Anchors, Bars, kTranslateX10), nullptr);

  TSupportGenerator G;
  Load(G, Out);
  TEntityHandler* H = G.GetEntityHandler();
  ASSERT_EQ(H->AnchorCount(), 4);
  ASSERT_EQ(H->EntityCount(), 2);
  // Anchor 1102 is left out because its position follows from the bar it sits on. It is compared
  // with the host's path further down.
  for (const std::int32_t Id : {1100, 1101, 1103}) {
    const AnchorSpec& Was = Anchors[static_cast<std::size_t>(Id == 1103 ? 3 : Id - 1100)];
    EXPECT_NEAR(H->FindAnchor(Id, true)->Position[0], Was.Position[0] - 10, 0.011) << Id;
  }
  TEntity_Bar* Host = BarOf(G, 1200);
  TEntity_Bar* Standing = BarOf(G, 1201);
  // Values that differ from the defaults must survive the rewriting of the document.
  EXPECT_DOUBLE_EQ(Standing->Number("bar_part_width"), 0.7);
  EXPECT_EQ(Standing->Choice("bar_contur"), 1);
  TAnchor* OnBar = H->FindAnchor(1102, true);
  auto* Role = dynamic_cast<TAnchorRole_Bar*>(OnBar->Role.get());
  ASSERT_NE(Role, nullptr);
  // The stored id has been resolved to the host itself, which is what lets the anchor follow it.
  EXPECT_EQ(Role->Bar, Host);
  TBSpline Path;
  Host->BuildPath(&Path);
  TVector3f OnPath;
  Path.GetPoint(OnPath, 0.5);
  EXPECT_LT(Distance(OnBar->Position, OnPath), 0.02f);
  EXPECT_NEAR(OnBar->Position[0], 0, 0.02);

  // Moving the host's top drags the anchor on it and dirties the standing bar.
  Standing->Dirty = false;
  // Writing positions directly notifies nobody. Both ends are moved first and Invalidate is called
  // once afterwards, which recomputes the anchor at parameter 0.5 and marks the bar standing on
  // it.
  H->FindAnchor(1100, true)->Position = {2, 0, 10};
  H->FindAnchor(1101, true)->Position = {2, 0, 0};
  Host->Invalidate();
  EXPECT_TRUE(OnBar->Moved);
  EXPECT_NEAR(OnBar->Position[0], 2, 1e-3);
  EXPECT_TRUE(Standing->Dirty);
  TQGM_BasicMesh* Mesh = Built(G, Standing);
  EXPECT_TRUE(Mesh->IsClosed());
  EXPECT_GE(LowestZ(Mesh), 0.0f);

  // The state is 12 bytes and reads back; removing the host unbinds the role.
  TFastMemoryStream State;
  // The 12 bytes are a 4-byte bar id and the 8-byte parameter. The pointer to the bar is not part
  // of the state.
  Role->SaveState(&State);
  EXPECT_EQ(State.GetSize(), 12);
  TAnchorRole_Bar Copy(H->FindAnchorRoleFactory(ANCHOR_ROLE_BAR));
  // Writing left the stream at its end, so it has to be rewound before reading.
  State.SetPosition(0);
  Copy.LoadState(&State);
  EXPECT_EQ(Copy.BarId, 1200);
  EXPECT_DOUBLE_EQ(Copy.Parameter, 0.5);
  // Host must not be used after this call. Role is still read below, so anchor 1102, which bar
  // 1201 also uses, has to outlive the host.
  G.RemoveEntity(Host);
  EXPECT_EQ(Role->Bar, nullptr);
  TXMLNode Node;
  Role->SaveToXML(&Node);
  // An unbound role still writes its kind but leaves out the bar id, so no dangling reference gets
  // into a saved document.
  EXPECT_EQ(Node.GetAttribute("role_id"), "1");
  EXPECT_FALSE(Node.HasAttribute("anchor_bar_id"));
}

TEST(SupportBars, BarIdsThatNameNoBarAreRefusedOrFail) {
  // No entity of that id: unbound, logged, stored position re-based.
  {
    // The capture has to be in place before the document is processed, as the warning is raised
    // during that call.
    BarsLogCapture Log;
    const std::string Out = SupportRebaseDocument(
        Document({{1102, 1, {10, 0, 5}, {0, 0, 1}, "anchor_bar_id=\"9999\""}}, {}, kTranslateX10), nullptr);
    // Counted before the result is loaded below, so the single warning belongs to the re-basing
    // alone.
    EXPECT_EQ(Log.Count("Invalid support anchor role."), 1);
    TSupportGenerator G;
    Load(G, Out);
    TAnchor* A = G.GetEntityHandler()->FindAnchor(1102, true);
    // With no bar to derive a position from, the stored one is kept and merely shifted, from x 10
    // to 0, while z stays at 5.
    EXPECT_NEAR(A->Position[0], 0, 0.011);
    EXPECT_NEAR(A->Position[2], 5, 0.011);
    EXPECT_EQ(dynamic_cast<TAnchorRole_Bar*>(A->Role.get())->Bar, nullptr);
  }
  // A bar that does not list the anchor cannot unbind it when it goes: unbound too.
  {
    BarsLogCapture Log;
    TSupportGenerator G;
    // Anchor 1102 names bar 1200, but that bar lists just 1100 and 1101. The id exists here, so it
    // is the missing back reference that leaves the role unbound.
    Load(G, Document({{1100, 0, {0, 0, 10}, {0, 0, -1}, ""},
                      {1101, 0, {0, 0, 0}, {0, 0, 1}, ""},
                      {1102, 1, {3, 0, 5}, {0, 0, 1}, "anchor_bar_id=\"1200\""}},
                     {{1200, {1100, 1101}, ""}}));
    EXPECT_EQ(Log.Count("Invalid support anchor role."), 1);
    EXPECT_EQ(dynamic_cast<TAnchorRole_Bar*>(G.GetEntityHandler()->FindAnchor(1102, true)->Role.get())->Bar, nullptr);
  }
  // An id naming a mesh entity fails the load and the re-basing.
  const std::string WithMesh =
      Document({{1102, 1, {10, 0, 5}, {0, 0, 1}, "anchor_bar_id=\"1300\""}}, {}, kTranslateX10,
               "<entity id=\"1300\" type=\"5\" isopen=\"0\"><anchor>1102</anchor></entity>");
  // Entity 1300 exists but is not a bar, which is treated as an error rather than a warning. The
  // message is checked to tell this failure from any other.
  try {
    SupportRebaseDocument(WithMesh, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EGeneralException& Error) {
    EXPECT_NE(std::string(Error.what()).find("Invalid class typecast"), std::string::npos) << Error.what();
  }
  TSupportGenerator G;
  // Loading the same text directly must fail too, so the check does not depend on the re-basing
  // path.
  EXPECT_THROW(Load(G, WithMesh), EGeneralException);
}

TEST(SupportBars, PreviewCirclesArePlacedByTheDefaults) {
  TSupportGenerator G;
  auto* F = dynamic_cast<TEntityFactory_Bar*>(G.GetEntityHandler()->FindEntityFactory(ENTITY_TYPE_BAR));
  F->UpdatePreview({0, 0, 5}, {0, 0, -1}, true);  // nothing to place yet
  std::int32_t Next = 40;
  // Next is passed by reference: the three circles take ids 40, 41 and 42, and it comes back as
  // the next free id, 43.
  F->CreatePreviewModels(Next);
  EXPECT_EQ(Next, 43);
  ASSERT_NE(F->PartCircle, nullptr);
  EXPECT_EQ(F->PartCircle->Id, 40);
  EXPECT_EQ(F->PlatformCircle->Id, 41);
  EXPECT_EQ(F->BreakPointCircle->Id, 42);
  EXPECT_EQ(F->PartCircle->Lines->LineCount(), 30);
  // New circles stay hidden until UpdatePreview has a position for them.
  EXPECT_FALSE(F->PartCircle->Visible);
  F->UpdatePreview({1, 2, 5}, {0, 0, -1}, true);
  EXPECT_TRUE(F->PartCircle->Visible);
  EXPECT_TRUE(F->BreakPointCircle->Visible);
  // Row 3 is the origin; the break-point circle sits bar_breakpoint_height_end further.
  EXPECT_NEAR(F->PartCircle->Matrix[12], 1, 1e-6);
  EXPECT_NEAR(F->PartCircle->Matrix[14], 5, 1e-6);
  // The normal points down, so moving on by the default end height of 0.5 lowers the circle from z
  // 5 to 4.5.
  EXPECT_NEAR(F->BreakPointCircle->Matrix[14], 4.5, 1e-6);
  // Scale = radius: part 1 / 2, platform 2 / 2.
  const auto RowLength = [](const TMatrix4d& M) { return std::sqrt(M[0] * M[0] + M[1] * M[1] + M[2] * M[2]); };
  EXPECT_NEAR(RowLength(F->PartCircle->Matrix), 0.5, 1e-6);
  EXPECT_NEAR(RowLength(F->PlatformCircle->Matrix), 1.0, 1e-6);
  // The preview reads the factory's defaults and not an entity's values. Item 1 switches the break
  // point off, and the circle disappears at the next update.
  F->FindComboboxProperty("bar_breakpoint")->Default = 1;
  F->UpdatePreview({1, 2, 5}, {0, 0, -1}, true);
  EXPECT_FALSE(F->BreakPointCircle->Visible);
}
