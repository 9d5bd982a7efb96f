// Polyline supports built through the holder and the model buffer under a
// 20 x 20 slab at z 10..12: thin lines, massive walls, structures, pieces,
// bottom triangles, angled supports, footprints, dependent values and the
// re-basing of stored polylines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Entity_Polyline.h"
#include "Unit_Support_Holder.h"
#include "structure_test_support.h"

using namespace structuretest;

namespace {

// Builds polyline supports from small XML documents and checks the resulting meshes by bounds,
// face tags, face counts, closedness and volume. Document writes the anchors and one entity;
// TBuilt sets the part, loads that text through a stream, finds the entity by its id and updates
// its mesh, after which the tests read the model buffer's entry. Tests that must change the entity
// between loading and building, or that need no part, go through the same steps by hand or use a
// bare generator.
constexpr std::int32_t kEntity = 3000;

// One polyline with the given attributes over anchors at the given points.
std::string Document(const std::vector<TVector3f>& Anchors, const std::string& Attributes,
                     const std::string& Matrix = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1") {
  // Anchor ids count up from 2000 and the entity lists them in the order given, which is the order
  // of the path. Attributes goes into the entity tag unchanged and must be valid XML attributes.
  // An anchor count of 1000 or more would run into the entity's own id.
  std::string Text = "<support_datastructure>";
  char Buffer[200];
  for (std::size_t i = 0; i < Anchors.size(); ++i) {
    // Coordinates are written with two decimals, so an anchor given more finely is rounded to
    // hundredths before the loader sees it.
    std::snprintf(Buffer, sizeof Buffer, "<anchor id=\"%d\" role_id=\"2\" posistion=\"%.2f|%.2f|%.2f\" normal=\"0|0|-1\"/>",
                  int(2000 + i), Anchors[i][0], Anchors[i][1], Anchors[i][2]);
    Text += Buffer;
  }
  Text += "<entity id=\"" + std::to_string(kEntity) + "\" type=\"2\" index=\"1\" " + Attributes + ">";
  for (std::size_t i = 0; i < Anchors.size(); ++i) Text += "<anchor>" + std::to_string(2000 + i) + "</anchor>";
  return Text + "</entity><matrix>" + Matrix + "</matrix></support_datastructure>";
}

// Straight, no bottom triangles, no angle unless asked.
const char* kPlain = "polyline_spline_smoothing=\"1\" polyline_bottom_triangle=\"1\" polyline_angled_support=\"1\" ";

// Entity and Entry stay null when the entity is not found. Mesh() and Lines() go through Entry
// unchecked, so a test that may meet this case has to assert on Entry first.
struct TBuilt {
  TSupportHolder Holder;
  TEntity_PolyLine* Entity = nullptr;
  TGRIPS_ModelBufferEntry* Entry = nullptr;

  TBuilt(const std::vector<TSlab>& Part, const std::vector<TVector3f>& Anchors, const std::string& Attributes) {
    // The part has to be in place before the mesh update below, since the supports end on its
    // surfaces.
    Holder.SetPart(SlabPart(Part));
    const std::string Text = Document(Anchors, Attributes);
    TFastMemoryStream Stream;
    Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
    // Writing leaves the position at the end of the text; loading has to start at the beginning.
    Stream.SetPosition(0);
    Holder.Generator().LoadFromStream(&Stream);
    Entity = dynamic_cast<TEntity_PolyLine*>(Holder.Generator().GetEntityHandler()->FindEntity(kEntity, true));
    // A constructor cannot use the ASSERT macros, which return from the function, so the failure
    // is recorded here and the next line leaves by hand.
    EXPECT_NE(Entity, nullptr);
    if (Entity == nullptr) return;
    Holder.Generator().UpdateEntityMesh(Entity);
    Entry = Holder.Generator().GetModelBuffer()->GetOrCreateEntry(Entity);
  }
  TQGM_BasicMesh* Mesh() const { return Entry->Mesh.get(); }
  // An entry without a point buffer counts as having no display lines.
  std::int32_t Lines() const { return Entry->PointBuffer ? Entry->PointBuffer->Count : 0; }
};

// A straight path of 16 along x in the middle of the slab, at the height of its underside.
const std::vector<TVector3f> kAcross = {{2, 10, 10}, {18, 10, 10}};

}  // namespace

TEST(SupportPolylines, TheThreeTypesUnderTheSlab) {
  const struct {
    const char* Type;
    // The counts of these tags must add up to all faces, so a face with any other tag fails the
    // test. A listed tag that does not occur goes unnoticed here, which is why the structure is
    // checked again after the loop.
    std::vector<std::array<int, 2>> Tags;  // every (byte 0, byte 1) allowed
    // Measured from the path's y = 10. The wall sets no width of its own, so 0.5 also pins the
    // default width to 1.
    float HalfWidth;
    bool Closed;
  } Cases[] = {
      {"0", {{1, 0}}, 0, false},
      {"1", {{1, 1}}, 0.5f, true},
      {"2", {{1, 0}, {3, 0}, {4, 0}}, 0, false},
  };
  for (const auto& C : Cases) {
    TBuilt B(OverhangSlab(), kAcross, std::string(kPlain) + "polyline_type=\"" + C.Type + "\"");
    ASSERT_NE(B.Entry, nullptr);
    const TMeshSummary S = Summarise(B.Mesh());
    ASSERT_GT(S.Faces, 0) << C.Type;
    EXPECT_TRUE(S.Finite);
    std::int32_t Tagged = 0;
    for (const auto& T : C.Tags) Tagged += S.Count(T[0], T[1]);
    EXPECT_EQ(Tagged, S.Faces) << C.Type;
    EXPECT_NEAR(S.Hi[2], 10, 1e-3) << C.Type;
    EXPECT_NEAR(S.Lo[2], 0, 1e-3) << C.Type;
    EXPECT_NEAR(S.Lo[1], 10 - C.HalfWidth, 1e-3) << C.Type;
    EXPECT_NEAR(S.Hi[1], 10 + C.HalfWidth, 1e-3) << C.Type;
    EXPECT_NEAR(S.Lo[0], 2, 1e-3) << C.Type;
    EXPECT_NEAR(S.Hi[0], 18, 1e-3) << C.Type;
    EXPECT_EQ(B.Mesh()->IsClosed(), C.Closed) << C.Type;
    EXPECT_EQ(B.Entity->IsOpen(), !C.Closed) << C.Type;
    EXPECT_EQ(B.Lines(), 2) << C.Type;  // the anchor pair as a display line
  }
  // The structure's bands: all three tags appear.
  TBuilt Structure(OverhangSlab(), kAcross, std::string(kPlain) + "polyline_type=\"2\"");
  const TMeshSummary S = Summarise(Structure.Mesh());
  for (int Tag : {1, 3, 4}) EXPECT_GT(S.Count(Tag, 0), 0) << Tag;
}

// A single anchor gives no path to build along; the entry must still exist, with an empty mesh.
TEST(SupportPolylines, OneAnchorBuildsNothing) {
  for (const char* Type : {"0", "1", "2"}) {
    TBuilt B(OverhangSlab(), {{5, 5, 10}}, std::string(kPlain) + "polyline_type=\"" + Type + "\"");
    ASSERT_NE(B.Entry, nullptr);
    EXPECT_EQ(B.Mesh()->GetFaceCount(), 0) << Type;
    EXPECT_EQ(B.Lines(), 0) << Type;
  }
}

TEST(SupportPolylines, NonFiniteInputRaisesAndLeavesTheEntityDirty) {
  for (const std::string& Attributes : {std::string("polyline_type=\"0\""),
                                       std::string("polyline_type=\"2\" polyline_angled_support=\"0\"")}) {
    // Not done with TBuilt, whose constructor builds at once: the bad value has to be put in after
    // loading and before the mesh update.
    TSupportHolder Holder;
    Holder.SetPart(SlabPart(OverhangSlab()));
    const std::string Text = Document(kAcross, Attributes);
    TFastMemoryStream Stream;
    Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
    Stream.SetPosition(0);
    Holder.Generator().LoadFromStream(&Stream);
    TEntity* E = Holder.Generator().GetEntityHandler()->FindEntity(kEntity, true);
    // The attributes tell which input to break: the angled point where angled support is switched
    // on, otherwise the position of the second anchor.
    if (Attributes.find("angled") != std::string::npos)
      E->Values.FindVector("polyline_angled_point")->SetValue({std::nanf(""), 0, 0});
    else
      E->GetAnchor(1)->Position[0] = std::numeric_limits<float>::infinity();
    EXPECT_THROW(Holder.Generator().UpdateEntityMesh(E), EGeneralException) << Attributes;
    // The failed update must not mark the entity as done, so that it still counts as needing a
    // build.
    EXPECT_TRUE(E->Dirty);
  }
}

TEST(SupportPolylines, PiecesFollowTheIntermediateLength) {
  // A 10 mm path; thin line quads = pieces.
  const struct {
    const char* Smoothing;
    const char* Length;
    // The last piece is kept unless it is shorter than a quarter of the length. With 4 the rest is
    // 2, not under 1, so it stays and gives 3 pieces; with 4.5 the cuts at 4.5 and 9 leave 1,
    // under 1.125, so it joins the piece before and gives 2.
    std::int32_t Pieces;
  } Cases[] = {
      {"0", "2", 8},    // smoothed: max(round(10 / 2), 2 x 2) = 5 samples; each 2.5 segment gives
                        // 2 and 0.5 (a quarter of 2 is not less than a quarter: kept)
      {"1", "2", 5},    // straight: 0-2-4-6-8-10
      {"1", "4", 3},    // 0-4-8-10
      {"1", "4.5", 2},  // a last piece under a quarter of 4.5 merges: 0-4.5-10
      {"1", "20", 1},
  };
  for (const auto& C : Cases) {
    TBuilt B(OverhangSlab(), {{5, 10, 10}, {15, 10, 10}},
             std::string("polyline_type=\"0\" polyline_bottom_triangle=\"1\" polyline_angled_support=\"1\" "
                         "polyline_spline_smoothing=\"") +
                 C.Smoothing + "\" polyline_intermediate_length=\"" + C.Length + "\"");
    // Each piece is one quad of two triangles, as the line has no thickness and no bottom
    // triangles.
    EXPECT_EQ(B.Mesh()->GetFaceCount(), 2 * C.Pieces) << C.Smoothing << " " << C.Length;
    EXPECT_EQ(B.Lines(), C.Smoothing[0] == '0' ? 200 : 2);
    if (C.Smoothing[0] == '0') {
      EXPECT_EQ(B.Entity->SampleCount(std::atof(C.Length)), C.Length[0] == '2' ? 5 : 4) << C.Length;
    }
  }
}

TEST(SupportPolylines, BottomTrianglesStandOnlyOnThePlatform) {
  // The lower slab under x 10..20 catches the right half.
  const std::vector<TSlab> Part = {{{0, 0, 10}, {20, 20, 12}}, {{10, 0, 0}, {20, 20, 2}}};
  const struct {
    const char* Thickening;
    // With thickening 0 a triangle is one flat face. With 1 it is a prism: two triangular faces
    // and three sides of two faces each, 8 in all.
    std::int32_t FacesPerTriangle;
  } Cases[] = {{"0", 1}, {"1", 8}};
  for (const auto& C : Cases) {
    TBuilt B(Part, kAcross,
             std::string("polyline_type=\"0\" polyline_spline_smoothing=\"1\" polyline_angled_support=\"1\" "
                         "polyline_bottom_triangle=\"0\" polyline_bottom_distance=\"5\" "
                         "polyline_bottom_edge_length=\"2\" polyline_structure_thickening=\"") +
                 C.Thickening + "\"");
    // Distances 0, 5, 10, 15 from x = 2: x = 2 and 7 stand on the platform.
    const TMeshSummary S = Summarise(B.Mesh());
    // The places at x = 12 and 17 lie above the lower slab, where the support ends on the part and
    // gets no triangle.
    EXPECT_EQ(S.Count(2, 0), 2 * C.FacesPerTriangle) << C.Thickening;
    auto* Info = SupportInfo(B.Mesh());
    for (std::int32_t f = 0; f < B.Mesh()->GetFaceCount(); ++f) {
      // Only faces of the bottom triangles are measured; those of the line itself may lie right of
      // x = 10 and reach up to the slab.
      if (Info->GetRecord(f)->EntityType != 2) continue;
      for (int k = 0; k < 3; ++k) {
        const TVector3f P = Corner(B.Mesh()->GetFace(f), k);
        EXPECT_LT(P[0], 10);
        EXPECT_GE(P[2], 0);
        // The height of an equilateral triangle with the edge length 2 set above is 2 x sqrt(3) /
        // 2.
        EXPECT_LE(P[2], std::sqrt(3.0f) + 1e-4f);
      }
    }
    // The thin line itself ends on the lower slab's top on the right.
    EXPECT_GT(S.Count(1, 0), 0);
  }
}

TEST(SupportPolylines, AnAngledSupportBendsBelowItsPoint) {
  TBuilt B(OverhangSlab(), kAcross,
           "polyline_type=\"0\" polyline_spline_smoothing=\"1\" polyline_bottom_triangle=\"0\" "
           "polyline_angled_support=\"0\" polyline_angled_point=\"15.00|10.00|5.00\" "
           "polyline_angled_bottom=\"0.00|0.00|-1.00\"");
  // Down from the anchors' centre (10, 10, 10) to (15, 10, 5): 45 degrees
  // toward +x; below z = 5 straight down. No bottom triangles when angled.
  const TMeshSummary S = Summarise(B.Mesh());
  ASSERT_GT(S.Faces, 0);
  // Bottom triangles are switched on in the attributes, so this shows that the angled support
  // overrides them.
  EXPECT_EQ(S.Count(2, 0), 0);
  EXPECT_NEAR(S.Lo[2], 0, 1e-3);
  EXPECT_NEAR(S.Lo[0], 2, 1e-3);
  // The whole path is shifted by the same 5 in x, not drawn together toward the point: its right
  // end goes from 18 to 23, its left end from 2 to 7.
  EXPECT_NEAR(S.Hi[0], 23, 1e-3);
  for (std::int32_t n = 0; n < B.Mesh()->GetNodeCount(); ++n) {
    const TQGM_Node* N = B.Mesh()->GetNode(n);
    // Stays just under the bend at z = 5, so that nodes on the bend itself are left out.
    if (N->z < 4.99f) {
      EXPECT_GE(N->x, 7 - 1e-3) << N->z;
    }
  }
}

TEST(SupportPolylines, FootprintsAreThePathWidenedByHalfTheWidth) {
  const struct {
    const char* Attributes;
    bool Any;
    // Half of the wall width or, for the structure, half of the thickening, which is a width here
    // and no switch: 1 gives 0.5.
    float HalfWidth;
  } Cases[] = {
      {"polyline_type=\"1\" polyline_wall_width=\"2\"", true, 1},
      {"polyline_type=\"2\" polyline_structure_thickening=\"1\"", true, 0.5f},
      {"polyline_type=\"0\"", false, 0},
      {"polyline_type=\"2\" polyline_structure_thickening=\"0\"", false, 0},
  };
  for (const auto& C : Cases) {
    TBuilt B(OverhangSlab(), kAcross, std::string(kPlain) + C.Attributes);
    TQGS_Slice Slice;
    B.Entity->AddFootprint(&Slice);
    EXPECT_EQ(Slice.GetContourCount() > 0, C.Any) << C.Attributes;
    // Without contours the limits below would keep their start values and the comparisons would
    // fail.
    if (!C.Any) continue;
    float Lo[2] = {1e9f, 1e9f}, Hi[2] = {-1e9f, -1e9f};
    for (std::int32_t c = 0; c < Slice.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* Contour = Slice.GetContour(c);
      for (std::int32_t i = 0; i < Contour->count; ++i) {
        const TQGS_SlicePoint* P = Slice.GetContourPoint(Contour, i);
        Lo[0] = std::min(Lo[0], P->x);
        Lo[1] = std::min(Lo[1], P->y);
        Hi[0] = std::max(Hi[0], P->x);
        Hi[1] = std::max(Hi[1], P->y);
      }
    }
    EXPECT_NEAR(Lo[1], 10 - C.HalfWidth, 0.01) << C.Attributes;
    EXPECT_NEAR(Hi[1], 10 + C.HalfWidth, 0.01) << C.Attributes;
    EXPECT_LE(Lo[0], 2.01f) << C.Attributes;
    // Along the path the outline may end flush with the anchors or reach past them by up to half
    // the width; across it the width is fixed.
    EXPECT_GE(Lo[0], 2 - C.HalfWidth - 0.01f) << C.Attributes;
    EXPECT_GE(Hi[0], 17.99f) << C.Attributes;
    EXPECT_LE(Hi[0], 18 + C.HalfWidth + 0.01f) << C.Attributes;
  }
}

TEST(SupportPolylines, AMassiveWallWithRoundEndsIsShortenedAndStaysClosed) {
  TBuilt B(OverhangSlab(), kAcross,
           std::string(kPlain) + "polyline_type=\"1\" polyline_wall_width=\"2\" polyline_wall_round=\"0\"");
  const TMeshSummary S = Summarise(B.Mesh());
  // Trimmed by half the width, then rounded out by it again.
  EXPECT_NEAR(S.Lo[0], 2, 0.01);
  EXPECT_NEAR(S.Hi[0], 18, 0.01);
  EXPECT_NEAR(S.Lo[1], 9, 0.01);
  EXPECT_TRUE(B.Mesh()->IsClosed());
  // The round ends carry the same tag as the straight part of the wall.
  EXPECT_EQ(S.Count(1, 1), S.Faces);
  float Volume, Area;
  B.Mesh()->CalcVolumeAndArea(Volume, Area);
  // A 14 x 2 box and two half discs of radius 1 (10 sectors), 10 high.
  EXPECT_NEAR(Volume, 10 * (14 * 2 + 10 * std::sin(M_PI / 10)), 0.5);
  // Fragments of 7 with a gap of 1; rounded ends trim half the width at the
  // path's ends and widen the gap by the width.
  const struct {
    const char* Round;
    // Without rounding the pieces are 2 to 9 and 10 to 17, and nothing is left at 18. With
    // rounding the gap grows from 1 to 2, from 9 to 11, and the ends then bulge out by 0.5 each,
    // so a clear gap of 1 remains and the outer limits are 2 and 18 again.
    float Lo, Hi;
    // The rounded case adds four half discs of radius 0.5 with 10 sectors each to 13 of straight
    // wall: about 10 x (13 + 1.55) = 145.5, against 140 for the plain one.
    double Volume;
  } Cases[] = {
      {"1", 2, 17, 10 * 1 * (7 + 7)},                                        // [2, 9], [10, 17]
      {"0", 2, 18, 10 * (1 * (6.5 + 6.5) + 4 * 5 * 0.25 * std::sin(M_PI / 10))},  // [2.5, 9], [11, 17.5]
  };
  for (const auto& C : Cases) {
    TBuilt Fragmented(OverhangSlab(), kAcross,
                      std::string(kPlain) + "polyline_type=\"1\" polyline_wall_width=\"1\" polyline_wall_round=\"" +
                          C.Round +
                          "\" polyline_structure_fragment=\"0\" polyline_structure_fragment_length=\"7\" "
                          "polyline_structure_fragment_gap=\"1\"");
    // Two separate solids still count as closed, since no edge is left open on either.
    EXPECT_TRUE(Fragmented.Mesh()->IsClosed()) << C.Round;
    Fragmented.Mesh()->CalcVolumeAndArea(Volume, Area);
    const TMeshSummary Q = Summarise(Fragmented.Mesh());
    EXPECT_NEAR(Q.Lo[0], C.Lo, 0.01) << C.Round;
    EXPECT_NEAR(Q.Hi[0], C.Hi, 0.01) << C.Round;
    EXPECT_NEAR(Volume, C.Volume, 0.05) << C.Round;
  }
}

TEST(SupportPolylines, TheAngledPointIsPlacedOnceAndMovesWithTheSupport) {
  TBuilt B(OverhangSlab(), {{2, 4, 10}, {18, 4, 10}}, kPlain);
  TEntityValue_Vector* Point = B.Entity->Values.FindVector("polyline_angled_point");
  // Placed on the first transform: the centre of the entity's box once built.
  B.Entity->Values.FindVector("polyline_angled_point")->SetValue({0, 0, -1});
  B.Entity->Outbox = TOutbox{};
  // A NaN in the entity's box makes it unusable, so the point has to be worked out from the
  // anchors: x between 2 and 18, z half of 10.
  B.Entity->Outbox.Lower = {std::nanf(""), 0, 0, 1};
  B.Entity->UpdateAngledPoint();
  EXPECT_NEAR(Point->Value[0], 10, 1e-4);
  EXPECT_NEAR(Point->Value[2], 5, 1e-4);  // the anchors' centre, halfway down
  Point->SetValue({1, 2, 3});
  B.Entity->UpdateAngledPoint();
  EXPECT_FLOAT_EQ(Point->Value[0], 1);  // z >= 0: never recomputed
  // Moving the supports by 1 in z takes the point along, from 3 to 4.
  B.Holder.Generator().GetEntityHandler()->Transform(TMMatrix::CreateTranslation(0, 0, 1));
  EXPECT_FLOAT_EQ(Point->Value[2], 4);
}

TEST(SupportPolylines, DependentValuesFollowTypeFragmentsAndAngle) {
  TSupportGenerator G;
  TEntityFactory* F = G.GetEntityHandler()->FindEntityFactory(ENTITY_TYPE_POLYLINE);
  ASSERT_NE(F, nullptr);
  EXPECT_TRUE(F->Configured);
  EXPECT_EQ(F->FindComboboxProperty("polyline_type")->Default, 2);  // from the built-in configuration
  EXPECT_EQ(F->FindProperty("polyline_structure_recusive_enhancement"), nullptr);
  // The test owns this entity and deletes it; it is used for its values alone and never built.
  std::unique_ptr<TEntity> E(F->CreateEntity(G.GetEntityHandler(), -1));
  TEntityValues& V = E->Values;
  auto Enabled = [&](const char* Name) { return V.Find(Name)->Enabled; };
  // Set anew by each PropertyChanged call: it is true after a change that other values depend on,
  // and the last call has to bring it back to false.
  bool Refresh = false;
  const struct {
    std::int32_t Type;
    bool Wall, Structure;
  } Types[] = {{0, false, false}, {1, true, false}, {2, false, true}};
  for (const auto& T : Types) {
    V.FindCombobox("polyline_type")->SetValue(T.Type);
    // The new value has to be stored first, as the handler derives the enabled states from the
    // values it is given.
    F->PropertyChanged(&V, V.Find("polyline_type"), Refresh);
    EXPECT_TRUE(Refresh);
    EXPECT_EQ(Enabled("polyline_wall_width"), T.Wall) << T.Type;
    EXPECT_EQ(Enabled("polyline_wall_round"), T.Wall) << T.Type;
    EXPECT_EQ(Enabled("polyline_structure_width"), T.Structure) << T.Type;
    EXPECT_TRUE(Enabled("polyline_structure_fragment"));  // always offered to polylines
  }
  // For these switches 0 means on and 1 means off, so this turns the fragments off and their gap
  // can no longer be edited.
  V.FindCombobox("polyline_structure_fragment")->SetValue(1);
  F->PropertyChanged(&V, V.Find("polyline_structure_fragment"), Refresh);
  EXPECT_TRUE(Refresh);
  EXPECT_FALSE(Enabled("polyline_structure_fragment_gap"));
  V.FindCombobox("polyline_angled_support")->SetValue(0);
  F->PropertyChanged(&V, V.Find("polyline_angled_support"), Refresh);
  EXPECT_TRUE(Refresh);
  EXPECT_FALSE(Enabled("polyline_bottom_triangle"));
  EXPECT_FALSE(Enabled("polyline_bottom_distance"));
  // The angled support has to be off again before the bottom triangle's values can be enabled.
  // Only the triangle's change is reported afterwards, and that one call must bring back both the
  // switch and its edge length.
  V.FindCombobox("polyline_angled_support")->SetValue(1);
  V.FindCombobox("polyline_bottom_triangle")->SetValue(0);
  F->PropertyChanged(&V, V.Find("polyline_bottom_triangle"), Refresh);
  EXPECT_TRUE(Enabled("polyline_bottom_triangle"));
  EXPECT_TRUE(Enabled("polyline_bottom_edge_length"));
  F->PropertyChanged(&V, V.Find("polyline_wall_width"), Refresh);
  EXPECT_FALSE(Refresh);
}

TEST(SupportPolylines, StoredPolylinesKeepTheirValuesWhenRebased) {
  // As the 3MF export re-bases a part's document (stored placement x + 10).
  const std::string Text =
      Document({{12, 5, 10}, {25, 5, 10}},
               "polyline_type=\"1\" polyline_wall_width=\"2.5\" polyline_angled_point=\"15.00|5.00|3.00\"",
               "1 0 0 0 0 1 0 0 0 0 1 0 10 0 0 1");
  TSupportGenerator G;
  TFastMemoryStream Stream;
  // Rebasing takes the stored shift of 10 in x out of the anchors and the angled point, 12 to 2,
  // 25 to 15 and 15 to 5, while type and wall width pass through unchanged.
  const std::string Out = SupportRebaseDocument(Text, nullptr);
  Stream.WriteBuffer(Out.data(), static_cast<std::int64_t>(Out.size()));
  Stream.SetPosition(0);
  G.LoadFromStream(&Stream);
  auto* E = dynamic_cast<TEntity_PolyLine*>(G.GetEntityHandler()->FindEntity(kEntity, true));
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->Values.FindCombobox("polyline_type")->Value, 1);
  EXPECT_DOUBLE_EQ(E->Values.FindDouble("polyline_wall_width")->Value, 2.5);
  const TVector3f P = E->Values.FindVector("polyline_angled_point")->Value;
  // The tolerance leaves room for one step of the two-decimal text form.
  EXPECT_NEAR(P[0], 5, 0.011);
  EXPECT_NEAR(P[1], 5, 0.011);
  EXPECT_NEAR(P[2], 3, 0.011);
  ASSERT_EQ(E->AnchorCount(), 2);
  EXPECT_NEAR(E->GetAnchor(0)->Position[0], 2, 0.011);
  EXPECT_NEAR(E->GetAnchor(1)->Position[0], 15, 0.011);
}
