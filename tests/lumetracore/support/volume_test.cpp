// The volume support kind: registration and configured values, visibility
// rules, anchor records, outline and footprint, its own cluster, IsOpen and
// the angled point.
#include <gtest/gtest.h>

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Support_Cluster.h"
#include "volume_test_support.h"

using namespace volumetest;

namespace {

// The bounds start inside out at plus and minus 1e9, so the first point replaces both. Without
// points Lo stays above Hi, which no expected box in these tests can match.
struct TBox2 {
  float Lo[2] = {1e9f, 1e9f}, Hi[2] = {-1e9f, -1e9f};
  std::int32_t Points = 0;
};
// Merges the points of all contours into one box, so a slice with several contours gives their
// common bounds and not one box per contour.
TBox2 SliceBox(const TQGS_Slice& Slice) {
  TBox2 B;
  for (std::int32_t c = 0; c < Slice.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* Contour = Slice.GetContour(c);
    for (std::int32_t i = 0; i < Contour->count; ++i) {
      const TQGS_SlicePoint* P = Slice.GetContourPoint(Contour, i);
      B.Lo[0] = std::min(B.Lo[0], P->x);
      B.Lo[1] = std::min(B.Lo[1], P->y);
      B.Hi[0] = std::max(B.Hi[0], P->x);
      B.Hi[1] = std::max(B.Hi[1], P->y);
      ++B.Points;
    }
  }
  return B;
}

// Update has to be overridden before an adapter can be created. It is left empty because the test
// reads only the Active flag that the entity sets.
class TAdapter : public T3DEditorAdapter {
 public:
  void Update() override {}
};

}  // namespace

TEST(SupportVolumes, TheKindIsRegisteredWithItsConfiguredValues) {
  TSupportGenerator Generator;
  TEntityFactory* F = Generator.GetEntityHandler()->FindEntityFactory(ENTITY_TYPE_VOLUME);
  // A null F also casts to null, so this one assertion covers both a missing factory and one of
  // the wrong class, and stops the test before F is dereferenced below.
  ASSERT_NE(dynamic_cast<TEntityFactory_Volume*>(F), nullptr);
  EXPECT_EQ(F->CaptionKey, "GRIPSUPPORT_EDITENTITYVOLUME_CAPTION");
  EXPECT_EQ(F->GetProperty(0)->Name, "volume_type");
  // The checks on the first and last property pin the registration order: a property added after
  // volume_angled_bottom makes this fail.
  EXPECT_EQ(F->GetProperty(F->PropertyCount() - 1)->Name, "volume_angled_bottom");
  EXPECT_FALSE(F->GetProperty(F->PropertyCount() - 1)->Visible);
  // Configured defaults where a row exists, built-in ones elsewhere.
  EXPECT_EQ(F->FindComboboxProperty("volume_type")->Default, VOLUME_STRUCTURE);
  EXPECT_EQ(F->FindComboboxProperty("volume_plate")->Default, 1);
  EXPECT_EQ(F->FindComboboxProperty("volume_fragment")->Default, 0);
  EXPECT_DOUBLE_EQ(F->FindDoubleProperty("volume_hatch_distance")->Default, 2.5);
  EXPECT_DOUBLE_EQ(F->FindDoubleProperty("volume_fragment_x")->Maximum, 100);
  EXPECT_DOUBLE_EQ(F->FindDoubleProperty("volume_plate_structure_distance")->Default, 0);
  // The limit is in radians, 45 degrees or about 0.7854, hence the comparison with a tolerance.
  EXPECT_NEAR(F->FindDoubleProperty("volume_stand_angle")->Maximum, M_PI / 4, 1e-12);
  EXPECT_EQ(F->FindIntegerProperty("volume_contour_count")->Default, 1);
  EXPECT_EQ(F->FindComboboxProperty("volume_fill_strategy")->Default, VOLUME_FILL_XY);
  // The configuration names no flag for HATCH: it stays visible.
  EXPECT_TRUE(F->FindComboboxProperty("volume_pin_type")->IsItemVisible(3));
  for (const char* Name : {"volume_structure_width", "volume_structure_connect_plat_hatches",
                           "volume_connection_y_type", "volume_connection_use_y", "volume_structure_fragment_gap"})
    EXPECT_NE(F->FindProperty(Name), nullptr) << Name;
  // A new entity of the kind.
  std::unique_ptr<TEntity> E(F->CreateEntity(Generator.GetEntityHandler(), -1));
  EXPECT_EQ(E->EntityType(), ENTITY_TYPE_VOLUME);
  EXPECT_EQ(E->Values.FindCombobox("volume_type")->Value, VOLUME_STRUCTURE);
}

// One entity goes through all the rows, so a rule has to clear flags as well as set them: the pin
// type is enabled in the second row and must be disabled again in the third, where the type is
// STRUCTURE with the plate on.
TEST(SupportVolumes, VisibilityFollowsTypePlatePinsAndFragments) {
  TSupportGenerator Generator;
  TEntityFactory* F = Generator.GetEntityHandler()->FindEntityFactory(ENTITY_TYPE_VOLUME);
  std::unique_ptr<TEntity> E(F->CreateEntity(Generator.GetEntityHandler(), -1));
  TEntityValues& V = E->Values;
  // The first four numbers are the inputs, the booleans the Enabled flags expected from them. In
  // the last two rows only plate and fragment differ: without the plate both pin values and the
  // top layer height become available, and fragment 1 turns the fragment gap off.
  const struct {
    std::int32_t Type, Plate, Pin, Fragment;
    bool PinType, PinWidth, PlateChoice, TopLayer, Hatch, FragmentGap;
  } Cases[] = {
      {VOLUME_MASSIVE, 1, VOLUME_PIN_CROSS, 1, true, true, false, false, false, false},
      {VOLUME_MASSIVE, 1, VOLUME_PIN_NONE, 0, true, false, false, false, false, true},
      {VOLUME_STRUCTURE, 1, VOLUME_PIN_CUBE, 0, false, false, true, false, true, true},
      {VOLUME_STRUCTURE, 0, VOLUME_PIN_CUBE, 1, true, true, true, true, true, false},
  };
  for (const auto& C : Cases) {
    V.FindCombobox("volume_type")->SetValue(C.Type);
    V.FindCombobox("volume_plate")->SetValue(C.Plate);
    V.FindCombobox("volume_pin_type")->SetValue(C.Pin);
    V.FindCombobox("volume_fragment")->SetValue(C.Fragment);
    bool Refresh = false;
    // Only volume_type is reported as changed, although four values were set. The flags therefore
    // have to be worked out from all current values, not from the reported one alone.
    F->PropertyChanged(&V, V.Find("volume_type"), Refresh);
    EXPECT_TRUE(Refresh);
    EXPECT_EQ(V.Find("volume_pin_type")->Enabled, C.PinType) << C.Type << C.Plate;
    EXPECT_EQ(V.Find("volume_pin_width")->Enabled, C.PinWidth) << C.Type << C.Plate;
    EXPECT_EQ(V.Find("volume_plate")->Enabled, C.PlateChoice) << C.Type << C.Plate;
    EXPECT_EQ(V.Find("volume_top_layer_height")->Enabled, C.TopLayer) << C.Type << C.Plate;
    EXPECT_EQ(V.Find("volume_hatch_distance")->Enabled, C.Hatch) << C.Type << C.Plate;
    EXPECT_EQ(V.Find("volume_fragment_gap")->Enabled, C.FragmentGap) << C.Type << C.Plate;
  }
  // Another value leaves these flags alone.
  V.Find("volume_pin_width")->Enabled = true;
  bool Refresh = true;
  F->PropertyChanged(&V, V.Find("volume_hatch_distance"), Refresh);
  EXPECT_TRUE(V.Find("volume_pin_width")->Enabled);
}

// Four corners with contour 0 and two more anchors with contour 1 give six records in anchor
// order, so record 0 carries contour 0 and record 5 contour 1. Nothing is built here: loading
// alone has to create the records.
TEST(SupportVolumes, AnchorRecordsGrowWithTheAnchors) {
  std::vector<TVolumeAnchor> Anchors = SquareAnchors();
  Anchors.push_back({{5, 5, 10}, 1});
  Anchors.push_back({{6, 5, 10}, 1});
  TBuiltVolume B(OverhangSlab(), Anchors, "", false);
  ASSERT_NE(B.Entity, nullptr);
  ASSERT_EQ(B.Entity->AnchorRecordCount(), 6);
  EXPECT_EQ(B.Entity->GetAnchorRecord(0)->ContourIndex, 0);
  EXPECT_EQ(B.Entity->GetAnchorRecord(5)->ContourIndex, 1);
  B.Entity->SetAnchorRecord(2, 7, 1, 2);
  const TVolumeAnchorRecord* R = B.Entity->GetAnchorRecord(2);
  EXPECT_EQ(R->ContourIndex, 7);
  EXPECT_EQ(R->FlagA, 1);
  EXPECT_EQ(R->FlagB, 2);
  // Index 6 is one past the last record and -1 is below the first; both ends of the range have to
  // raise instead of reading or writing outside it.
  EXPECT_THROW(B.Entity->GetAnchorRecord(6), EAssertionFailed);
  EXPECT_THROW(B.Entity->SetAnchorRecord(-1, 0, 0, 0), EAssertionFailed);
}

TEST(SupportVolumes, ClockwiseAndCounterClockwiseOutlinesGiveTheSameFootprint) {
  TBox2 Boxes[2];
  double Area[2] = {0, 0};
  for (int Clockwise = 0; Clockwise < 2; ++Clockwise) {
    TBuiltVolume B(OverhangSlab(), SquareAnchors(Clockwise == 1), "", false);
    ASSERT_NE(B.Entity, nullptr);
    // The constructor was told not to build, so the outline has to be made here before Outlines is
    // looked at and the footprint is taken.
    B.Entity->BuildOutline();
    ASSERT_EQ(B.Entity->Outlines.size(), 1u);
    EXPECT_EQ(B.Entity->Outlines[0]->PointCount(), 5);  // closed with the first point again
    // The four corners turn by 90 degrees each, one full turn in total. The sign convention is
    // positive for clockwise, the reverse of the usual mathematical one.
    EXPECT_NEAR(TEntity_Volume::TurningSum(*B.Entity->Outlines[0]), Clockwise ? 2 * M_PI : -2 * M_PI, 1e-6);
    TQGS_Slice Slice;
    B.Entity->AddFootprint(&Slice);
    ASSERT_EQ(Slice.GetContourCount(), 1);
    Boxes[Clockwise] = SliceBox(Slice);
    Area[Clockwise] = Slice.GetTotalArea();
    // Every outline point sits at z 10.
    EXPECT_FLOAT_EQ(B.Entity->OutlineZ(10, 10), 10);
  }
  for (int a = 0; a < 2; ++a) {
    EXPECT_NEAR(Boxes[0].Lo[a], 1, 1e-3);
    EXPECT_NEAR(Boxes[0].Hi[a], 19, 1e-3);
    EXPECT_NEAR(Boxes[1].Lo[a], Boxes[0].Lo[a], 1e-6);
    EXPECT_NEAR(Boxes[1].Hi[a], Boxes[0].Hi[a], 1e-6);
  }
  // The square from 1 to 19 has sides of 18, so its area is 18 * 18 = 324. The absolute value
  // leaves the sign open here, but the next check compares signed areas, so both windings must
  // give footprints of the same orientation.
  EXPECT_NEAR(std::fabs(Area[0]), 324, 0.1);
  EXPECT_NEAR(Area[1], Area[0], 1e-3);
  // An inset footprint shrinks on every side.
  TBuiltVolume B(OverhangSlab(), SquareAnchors(), "", false);
  B.Entity->BuildOutline();
  TQGS_Slice Inset;
  // An inset of 2 moves the low side from 1 to 3 and the high side from 19 to 17.
  B.Entity->BuildFootprint(&Inset, 2);
  const TBox2 I = SliceBox(Inset);
  EXPECT_NEAR(I.Lo[0], 3, 1e-2);
  EXPECT_NEAR(I.Hi[1], 17, 1e-2);
}

TEST(SupportVolumes, TwoAnchorsBuildNothingButGetACluster) {
  // Two points enclose no area, so the mesh and the segment points stay empty. The build still has
  // to provide a model buffer entry, which Mesh() and SegmentPoints() dereference.
  TBuiltVolume B(OverhangSlab(), {{{1, 1, 10}}, {{19, 1, 10}}}, "");
  ASSERT_NE(B.Entry, nullptr);
  EXPECT_EQ(B.Mesh()->GetFaceCount(), 0);
  EXPECT_EQ(B.SegmentPoints(), 0);
  ASSERT_NE(B.Entity->Cluster, nullptr);
}

TEST(SupportVolumes, TheClusterHoldsTheDownwardFacesUnderTheOutline) {
  // The slab's bottom (two faces, centroids inside the 1..19 square? no:
  // centroids at (6.7, 6.7) and (13.3, 13.3), both inside).
  TBuiltVolume B(OverhangSlab(), SquareAnchors(), "volume_type=\"0\" volume_pin_type=\"2\"");
  ASSERT_NE(B.Entity->Cluster, nullptr);
  // Exactly two faces means that neither the top nor the side walls of the slab got into the
  // cluster.
  EXPECT_EQ(B.Entity->Cluster->FaceCount(), 2);
  for (std::int32_t f = 0; f < B.Entity->Cluster->FaceCount(); ++f)
    EXPECT_LT(QGM_GetFaceNormal(B.Entity->Cluster->GetFace(f))[2], 0);
}

// With volume_type 0 the pin type decides, and only pin type 1 gives a volume that is not open.
// With volume_type 1 the thickening decides. Each case loads a fresh document, so no value carries
// over from the one before.
TEST(SupportVolumes, IsOpenFollowsTypePinsAndThickening) {
  const struct {
    const char* Attributes;
    bool Open;
  } Cases[] = {
      {"volume_type=\"0\" volume_pin_type=\"1\"", false},
      {"volume_type=\"0\" volume_pin_type=\"0\"", true},
      {"volume_type=\"0\" volume_pin_type=\"2\"", true},
      {"volume_type=\"1\" volume_structure_thickening=\"0\"", true},
      {"volume_type=\"1\" volume_structure_thickening=\"1\"", false},
  };
  for (const auto& C : Cases) {
    TBuiltVolume B(OverhangSlab(), SquareAnchors(), C.Attributes, false);
    EXPECT_EQ(B.Entity->IsOpen(), C.Open) << C.Attributes;
  }
}

TEST(SupportVolumes, TheAngledSwitchDrivesTheEditorAndPlacesThePointOnce) {
  TBuiltVolume B(OverhangSlab(), SquareAnchors(), "", false);
  TEntityValue_Combobox* Angled = B.Entity->Values.FindCombobox("volume_angled_support");
  TEntityValue_Vector* Point = B.Entity->Values.FindVector("volume_angled_point");
  // Without adapters: only dirty.
  B.Entity->Dirty = false;
  // Value 0 is the "on" choice of this combobox and 1 the "off" choice, as the checks of Active
  // below show.
  Angled->SetValue(0);
  B.Entity->ValueChanged(Angled);
  EXPECT_TRUE(B.Entity->Dirty);
  // A z of -1 marks the point as not placed yet; without an adapter it has to stay that way.
  EXPECT_FLOAT_EQ(Point->Value[2], -1);
  // With one: active follows YES / NO; the point moves to the anchors'
  // centre, halved in z (no mesh box yet), and only the first time.
  B.Entity->EditorAdapters.push_back(std::make_unique<TAdapter>());
  // The value is the same as before. Only the adapter is new, and that is enough for the point to
  // be placed: x and y become (1 + 19) / 2 = 10, and z becomes 10 / 2 = 5.
  B.Entity->ValueChanged(Angled);
  EXPECT_TRUE(B.Entity->GetEditorAdapter(0)->Active);
  EXPECT_FLOAT_EQ(Point->Value[0], 10);
  EXPECT_FLOAT_EQ(Point->Value[1], 10);
  EXPECT_FLOAT_EQ(Point->Value[2], 5);
  // Stands for a point the user has moved. Switching off afterwards must not put it back to the
  // centre, so x has to remain 3.
  Point->SetValue({3, 4, 5});
  Angled->SetValue(1);
  B.Entity->ValueChanged(Angled);
  EXPECT_FALSE(B.Entity->GetEditorAdapter(0)->Active);
  EXPECT_FLOAT_EQ(Point->Value[0], 3);
}

TEST(SupportVolumes, NonFiniteAnchorsRaiseAndBuildNothing) {
  TBuiltVolume B(OverhangSlab(), SquareAnchors(), "", false);
  // The NaN is planted after loading, so it reaches the build directly and does not depend on how
  // the document reader treats such text.
  B.Entity->GetAnchor(2)->Position[1] = std::nanf("");
  EXPECT_THROW(B.Holder.Generator().UpdateEntityMesh(B.Entity), EGeneralException);
  // Dirty has to survive the exception, otherwise the failed build would pass for a finished one.
  EXPECT_TRUE(B.Entity->Dirty);
}

TEST(SupportVolumes, EachContourIndexGivesAnOutlineWhateverItsSize) {
  // The two squares span 1 to 8 and 11 to 18, so each covers 7 * 7 = 49 and they do not touch.
  std::vector<TVolumeAnchor> Anchors = SquareAnchors(false, 1, 8);
  for (TVolumeAnchor A : SquareAnchors(false, 11, 18)) {
    A.Contour = 2000000000;  // a stored index far beyond the count
    Anchors.push_back(A);
  }
  Anchors.push_back({{5, 15, 10}, 7});  // one point alone makes no outline
  TBuiltVolume B(OverhangSlab(), Anchors, "volume_type=\"0\" volume_pin_type=\"2\" volume_fragment=\"1\"");
  ASSERT_NE(B.Entry, nullptr);
  ASSERT_EQ(B.Entity->Outlines.size(), 2u);
  TQGS_Slice Slice;
  B.Entity->AddFootprint(&Slice);
  EXPECT_EQ(Slice.GetContourCount(), 2);
  EXPECT_NEAR(std::fabs(Slice.GetTotalArea()), 49 + 49, 0.1);
  // Two separate bodies under the one slab, both closed.
  EXPECT_GT(B.Mesh()->GetFaceCount(), 0);
  EXPECT_TRUE(B.Mesh()->IsClosed());
  // Records are kept for all anchors, 4 + 4 + 1 = 9, including the lone one that makes no outline.
  // Record 5 is the second corner of the second square and keeps its large index unchanged.
  EXPECT_EQ(B.Entity->AnchorRecordCount(), 9);
  EXPECT_EQ(B.Entity->GetAnchorRecord(5)->ContourIndex, 2000000000);
}
