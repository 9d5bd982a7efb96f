// Structure parameters: registration under a prefix, visibility rules and
// reading the values into a builder.
#include <gtest/gtest.h>

#include <memory>

#include "Unit_Support_Entity.h"
#include "Unit_Support_StructureBuilder.h"
#include "support_test_kinds.h"

namespace {

// A kind that carries the structure parameters, with or without a group.
class TStructureFactory : public TEntityFactory {
 public:
  TStructureFactory(std::string Prefix, bool WithGroup) : Prefix(std::move(Prefix)), WithGroup(WithGroup) {}
  // The outer group, when there is one, has to exist before the three registrations, because each
  // takes it as a plain pointer. Without a group they get null and must still register the same
  // keys.
  void DefineProperties() override {
    TEntityProperty_Group* G = WithGroup ? AddGroupProperty(Prefix + "structure_group", "G") : nullptr;
    TStructureBuilder::RegisterStructureProperties(Prefix, this, G);
    TStructureBuilder::RegisterFragmentProperties(Prefix, this, G);
    TStructureBuilder::RegisterConnectionGroups(Prefix, this, G);
  }
  // Returns a raw pointer that the caller owns; the fixture below puts it into a unique_ptr.
  TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) override {
    auto* E = new supporttest::TStubEntity(Handler, Id, ENTITY_TYPE_VOLUME);
    InitEntity(E);
    return E;
  }
  std::int32_t EntityType() const override { return ENTITY_TYPE_VOLUME; }
  // Goes in front of each key as it stands, so it carries its own underscore: "volume_" gives
  // "volume_structure_group".
  std::string Prefix;
  bool WithGroup;
};

// Defines the properties before it creates the entity, so that the values the tests look up by key
// exist. Prefix has to match the one a test later passes to the builder.
struct TFixture {
  explicit TFixture(const std::string& Prefix = "volume_", bool WithGroup = true) : Factory(Prefix, WithGroup) {
    Factory.DefineProperties();
    Entity.reset(Factory.CreateEntity(&Handler, -1));
  }
  TEntityValues& V() { return Entity->Values; }
  // Name is the full key with its prefix. The lookup result is used unchecked, so the key must be
  // registered as a double.
  void SetDouble(const std::string& Name, double X) { V().FindDouble(Name)->SetValue(X); }
  void SetItem(const std::string& Name, std::int32_t X) { V().FindCombobox(Name)->SetValue(X); }
  // Declared before Entity and therefore destroyed after it; the entity was created with a pointer
  // to this handler.
  TEntityHandler Handler;
  TStructureFactory Factory;
  std::unique_ptr<TEntity> Entity;
};

}  // namespace

TEST(SupportStructureParameters, RegistrationCreatesTheKeysRangesAndGroups) {
  // Keys, ranges and defaults must not depend on the group; only the InGroup flags at the end
  // differ between the two passes.
  for (const bool WithGroup : {true, false}) {
    TFixture F("polyline_", WithGroup);
    // Two defaults are special values. A thickening_top of -1 lies below any real thickness and
    // makes reading fall back to the general thickening, and a max_height of 0 is read as
    // unlimited.
    const struct {
      const char* Key;
      double Min, Max, Default;
    } Lengths[] = {
        {"polyline_structure_width", 0.2, 10, 1.5},          {"polyline_structure_thickening_top", -1, 20, -1},
        {"polyline_structure_max_height", 0, 10000, 0},      {"polyline_fin_width", 0.1, 20, 0.6},
        {"polyline_structure_fragment_length", 1, 50, 20},   {"polyline_structure_connect_down_height", 0.3, 6, 1},
        {"polyline_structure_connect_plat_distance", 0.02, 1, 0.1},
    };
    for (const auto& L : Lengths) {
      TEntityProperty_Double* P = F.Factory.FindDoubleProperty(L.Key);
      ASSERT_NE(P, nullptr) << L.Key;
      EXPECT_DOUBLE_EQ(P->Minimum, L.Min) << L.Key;
      EXPECT_DOUBLE_EQ(P->Maximum, L.Max) << L.Key;
      EXPECT_DOUBLE_EQ(P->Default, L.Default) << L.Key;
      EXPECT_TRUE(P->IsLength);
    }
    EXPECT_EQ(F.Factory.FindComboboxProperty("polyline_structure_type")->ItemCount(), 5);
    // Item 1 is "off" here: the reading test finds FinsOn false with the default and true after
    // choosing item 0.
    EXPECT_EQ(F.Factory.FindComboboxProperty("polyline_fin_use")->Default, 1);
    // The default is odd already, so the rule that lowers even counts leaves it alone.
    EXPECT_EQ(F.Factory.FindIntegerProperty("polyline_structure_connect_plat_hatches")->Default, 5);
    EXPECT_EQ(F.Factory.FindProperty("polyline_structure_connect_hatches"), nullptr);  // hatches: platform only
    // The cast gives null both for a missing key and for a property that is no group, so the
    // assertion below catches either.
    auto* Fin = dynamic_cast<TEntityProperty_Group*>(F.Factory.FindProperty("polyline_fin"));
    ASSERT_NE(Fin, nullptr);
    EXPECT_NE(Fin->FindMember("polyline_fin_dist_top"), nullptr);
    auto* Plat = dynamic_cast<TEntityProperty_Group*>(F.Factory.FindProperty("polyline_structure_connect_plat_group"));
    ASSERT_NE(Plat, nullptr);
    EXPECT_EQ(Plat->Kind, "option_support_platformconnection");
    EXPECT_EQ(Plat->CaptionKey, "GRIPSUPPORT_STRUCTURE_CONNECTION_PLATFORM");
    auto* Top = dynamic_cast<TEntityProperty_Group*>(F.Factory.FindProperty("polyline_structure_connect_group"));
    EXPECT_EQ(Top->Kind, "option_support_topconnection");
    EXPECT_EQ(Top->CaptionKey, "GRIPSUPPORT_STRUCTURE_CONNECTION_PART_TOP");
    // A plain property and a nested group are both checked, since the platform group has to sit
    // inside the outer group just as a single value does.
    EXPECT_EQ(F.Factory.FindProperty("polyline_structure_width")->InGroup, WithGroup);
    EXPECT_EQ(Plat->InGroup, WithGroup);
  }
}

TEST(SupportStructureParameters, EvenPlatformHatchCountsDropToTheNextOdd) {
  TFixture F;
  TEntityValue_Integer* H = F.V().FindInteger("volume_structure_connect_plat_hatches");
  // An even count loses one (4 to 3, 30 to 29) and an odd one stays. The smallest even count, 2,
  // ends at 1 and not at 0.
  for (const auto& C : {std::pair<int, int>{4, 3}, {5, 5}, {1, 1}, {30, 29}, {2, 1}}) {
    H->SetValue(C.first);
    // The update also corrects values: it writes the lowered count back into the value that is
    // passed as the changed one.
    TStructureBuilder::UpdateStructureVisibility("volume_", &F.V(), H, true, true);
    EXPECT_EQ(H->Value, C.second) << C.first;
  }
}

// Sets the values that visibility depends on, runs the update and compares the Enabled flags.
// Afterwards it checks the returned answer, which tells whether the named change calls for a
// refresh.
TEST(SupportStructureParameters, VisibilityFollowsTypesThickeningFragmentsAndFins) {
  TFixture F;
  // Looks the value up anew at each call, so it shows the state after the latest update.
  auto Enabled = [&](const char* Name) { return F.V().Find(std::string("volume_") + Name)->Enabled; };
  const struct {
    std::int32_t ConnectionType;  // for all three bands
    // Zero hides the thickening's top value; 1 shows it.
    double Thickening;
    // Item indices, not flags: 0 switches fragments or fins on and 1 switches them off.
    std::int32_t Fragments, Fins;
    bool Shown;
    // expected: top width, down width, plat width, gab, count, thickening top, fragment gap, fin width
    bool E[8];
  } Cases[] = {
      {0, 0, 1, 1, true, {true, false, false, false, false, false, false, false}},  // solid, no thickening
      {3, 1, 0, 0, true, {true, false, false, true, true, true, true, true}},       // triangle
      {1, 1, 0, 0, true, {true, true, true, true, true, true, true, true}},         // trapeze
      {1, 1, 0, 0, false, {false, false, false, false, false, false, false, false}},
  };
  // The rows share one fixture, so each row sets all the values it depends on. The last two rows
  // differ in Shown alone, which proves that it overrides the rest.
  for (const auto& C : Cases) {
    for (const char* K : {"structure_connect_type", "structure_connect_down_type", "structure_connect_plat_type"})
      F.SetItem(std::string("volume_") + K, C.ConnectionType);
    F.SetDouble("volume_structure_thickening", C.Thickening);
    F.SetItem("volume_structure_fragment", C.Fragments);
    F.SetItem("volume_fin_use", C.Fins);
    // Null stands for no particular changed value; the flags are still worked out from the values.
    TStructureBuilder::UpdateStructureVisibility("volume_", &F.V(), nullptr, C.Shown, true);
    const bool Got[8] = {Enabled("structure_connect_width"),      Enabled("structure_connect_down_width"),
                         Enabled("structure_connect_plat_width"), Enabled("structure_connect_down_gab"),
                         Enabled("structure_connect_plat_count"), Enabled("structure_thickening_top"),
                         Enabled("structure_fragment_gap"),       Enabled("fin_width")};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Got[k], C.E[k]) << C.ConnectionType << " item " << k;
  }
  // Fragments not allowed hide the fragment values whatever they say.
  TStructureBuilder::UpdateStructureVisibility("volume_", &F.V(), nullptr, true, false);
  // The last row left the fragment item at 0, which is on, and Shown is true here, so the final
  // false argument is what hides these two.
  EXPECT_FALSE(Enabled("structure_fragment"));
  EXPECT_FALSE(Enabled("structure_fragment_length"));
  // The refresh answer: a type, the thickening, fragments or fins changed.
  const struct {
    const char* Changed;
    bool Refresh;
  } Refresh[] = {{"structure_connect_plat_type", true}, {"structure_thickening", true}, {"fin_use", true},
                 {"structure_fragment", true},          {"structure_width", false},     {"fin_width", false}};
  // No value is altered between these calls, so the answer follows from which value is named as
  // changed. fin_use decides whether fin_width is shown and asks for a refresh; fin_width itself
  // does not.
  for (const auto& R : Refresh)
    EXPECT_EQ(TStructureBuilder::UpdateStructureVisibility("volume_", &F.V(),
                                                           F.V().Find(std::string("volume_") + R.Changed), true, true),
              R.Refresh)
        << R.Changed;
}

TEST(SupportStructureParameters, ReadingMapsItemsToCodesAndLimits) {
  TFixture F;
  TStructureBuilder B;
  B.ReadParameters("volume_", &F.V(), nullptr, nullptr);
  // Defaults: width 1.5 + interval 0.5, height 2.5 + 0.5; 0 means unlimited.
  EXPECT_DOUBLE_EQ(B.PeriodWidth, 2.0);
  EXPECT_DOUBLE_EQ(B.PeriodHeight, 3.0);
  // The interval's share of the period: 0.5 / 2.0.
  EXPECT_DOUBLE_EQ(B.RelIntervalWidth, 0.25);
  EXPECT_DOUBLE_EQ(B.MaxHeight, 10000000);
  EXPECT_DOUBLE_EQ(B.SolidForHeight, 10000000);
  EXPECT_DOUBLE_EQ(B.BorderWidth, 0.2);  // the top connection's width
  EXPECT_FALSE(B.FinsOn);
  EXPECT_FALSE(B.FragmentsOn);
  EXPECT_EQ(B.PlatformConnection.HatchCount, 5);

  const struct {
    std::int32_t Item;
    std::uint8_t Type;
  } Types[] = {{0, STRUCTURE_WIRED}, {1, STRUCTURE_HOLES}, {2, STRUCTURE_DIAMOND}, {3, STRUCTURE_SOLID},
               {4, STRUCTURE_WAVES}};
  // The same builder is read again for each item, so a read must replace the type left by the one
  // before. The loop ends on STRUCTURE_WAVES.
  for (const auto& T : Types) {
    F.SetItem("volume_structure_type", T.Item);
    B.ReadParameters("volume_", &F.V(), nullptr, nullptr);
    EXPECT_EQ(B.StructureType, T.Type) << T.Item;
  }
  // The item order agrees with the visibility test, where 0 is solid, 1 trapeze and 3 triangle.
  const struct {
    std::int32_t Item;
    std::uint8_t Kind;
  } Kinds[] = {{0, CONNECTION_SOLID}, {1, CONNECTION_TRAPEZE}, {2, CONNECTION_BREAKING}, {3, CONNECTION_TRIANGLE}};
  for (const auto& K : Kinds) {
    F.SetItem("volume_structure_connect_down_type", K.Item);
    B.ReadParameters("volume_", &F.V(), nullptr, nullptr);
    EXPECT_EQ(B.DownConnection.Kind, K.Kind) << K.Item;
  }

  F.SetDouble("volume_structure_connect_width", 3);  // more than half of the 2-wide period
  F.SetDouble("volume_structure_connect_gab", 0.5);
  F.SetDouble("volume_structure_thickening", 0.8);
  F.SetDouble("volume_structure_thickening_bottom", 0.3);
  F.SetDouble("volume_structure_max_height", 12);
  F.SetItem("volume_fin_use", 0);
  F.SetItem("volume_structure_fragment", 0);
  B.ReadParameters("volume_", &F.V(), nullptr, nullptr);
  // Widths are kept relative to the period: 3 / 2.0 would be 1.5 and is capped at 0.5, so that two
  // neighbouring halves cannot overlap.
  EXPECT_DOUBLE_EQ(B.TopConnection.RelWidth, 0.5);
  // 0.5 / 2.0, below the cap.
  EXPECT_DOUBLE_EQ(B.TopConnection.RelGap, 0.25);
  EXPECT_DOUBLE_EQ(B.BorderWidth, 1.0);  // clamped to half a period
  // The top value was left at its default, so the general 0.8 applies; the bottom was set and
  // keeps its own 0.3.
  EXPECT_DOUBLE_EQ(B.ThickeningTop, 0.8);
  EXPECT_DOUBLE_EQ(B.ThickeningBottom, 0.3);
  EXPECT_DOUBLE_EQ(B.MaxHeight, 12);
  EXPECT_TRUE(B.FinsOn);
  EXPECT_TRUE(B.FragmentsOn);

  // Lengths that set counts are clamped by their ranges on load.
  F.SetDouble("volume_structure_fragment_length", 0);
  F.SetDouble("volume_structure_height", -5);
  B.ReadParameters("volume_", &F.V(), nullptr, nullptr);
  EXPECT_DOUBLE_EQ(B.FragmentLength, 1);
  // The height of -5 ends at 0.2, and the interval of 0.5 is added to it.
  EXPECT_DOUBLE_EQ(B.PeriodHeight, 0.7);

  // Without values only the trees are taken.
  TStructureBuilder Fresh;
  // Needs a new builder: B still holds STRUCTURE_WAVES from the loop above, which would hide
  // whether the starting type survives a read without values.
  Fresh.ReadParameters("volume_", nullptr, nullptr, nullptr);
  EXPECT_EQ(Fresh.StructureType, STRUCTURE_WIRED);
}
