/*
 * Builds bar supports from trees that an external graph support library computes on slices of the
 * part and its surroundings. Execute slices both meshes into the generator, overwrites part of the
 * library's parameter block with the action's options, and lets the library calculate. It then
 * walks the resulting structures, elements and control points and turns them into anchors and
 * bars. The part's slices are kept until the end, so that a structure passing through the part can
 * be left out before any of its bars exist. Elements meeting at a control point join through one
 * anchor, looked up by the point's index.
 */
#include "Unit_Support_Action_BarGraph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_QTC_TopologicalSlicer.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Entity.h"
#include "Unit_TempFileStream.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_BarGraph";
constexpr double kBendLimit = 0.0523599;  // 3 degrees
// Below this length a side of a bend is too short to give a reliable direction;
// SplitAtControlPoint then leaves the angle out of its decision.
constexpr double kShortSide = 2;

// The strings are borrowed, not copied, so they must live at least as long as the call that reads
// the row.
struct TDoubleRow {
  const char* Id;
  const char* Caption;
  const char* Category;
  double Default, Min, Max;
};

// The position in this list is the value: FillParameters multiplies the chosen index by 0.25, so
// the five entries give 0, 0.25, 0.5, 0.75 and 1. Reordering or inserting entries changes what the
// library receives.
const char* const kRatings[] = {"GRIPSUPPORT_SCRIPT_NOT_DESIRED", "GRIPSUPPORT_SCRIPT_LESS_DESIRED",
                                "GRIPSUPPORT_SCRIPT_NEUTRAL", "GRIPSUPPORT_SCRIPT_SOMEWHAT_DESIRED",
                                "GRIPSUPPORT_SCRIPT_DESIRED"};
// Index 1 must stay the "yes" entry, because the Flag helper in FillParameters tests for exactly
// that index.
const char* const kSwitch[] = {"GENERAL_NO", "GENERAL_YES"};

// The point in single precision; a coordinate that is not a number or does
// not fit is refused.
TVector3f PointOf(const TSupportGraphControlPoint& P) {
  const double c[3] = {P.X(), P.Y(), P.Z()};
  // Written as a negated comparison because every comparison with NaN is false; a plain "greater
  // than" test would let NaN through.
  for (double v : c)
    if (!(std::fabs(v) <= 1e30)) throw EGeneralException("invalid support graph control point");
  return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

// The products are formed in double: PointOf admits coordinates up to 1e30, whose squares would
// overflow single precision.
double Length(const TVector3f& V) { return std::sqrt(double(V[0]) * V[0] + double(V[1]) * V[1] + double(V[2]) * V[2]); }

TVector3f Minus(const TVector3f& A, const TVector3f& B) { return {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; }

// A point where one stretch ends and another starts lies inside the tree and becomes a free node;
// a point lacking either one is a tip or a foot.
std::int32_t RoleOf(const TSupportGraphControlPoint& P) {
  return P.EndingCount() >= 1 && P.StartingCount() >= 1 ? ANCHOR_ROLE_FREE : ANCHOR_ROLE_POINT;
}

}  // namespace

// The part's layers, z ascending, as closed loops with their boxes.
class TBarGraphPartLayers {
 public:
  // A layer without usable contours is still stored; it holds no point and so blocks nothing.
  void Add(float Z, const TQGS_Slice& Slice) {
    TLayer L;
    L.Z = Z;
    for (std::int32_t c = 0; c < Slice.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* C = Slice.GetContour(c);
      // Fewer than three points enclose no area. Skipping them also means Holds finds at least
      // three points in each loop, so its n - 1 cannot wrap around.
      if (C->count < 3) continue;
      TLoop Loop;
      for (std::int32_t i = 0; i < C->count; ++i) {
        const TQGS_SlicePoint* P = Slice.GetContourPoint(C, i);
        Loop.Points.push_back({P->x, P->y});
        Loop.Lo = {std::min(Loop.Lo[0], P->x), std::min(Loop.Lo[1], P->y)};
        Loop.Hi = {std::max(Loop.Hi[0], P->x), std::max(Loop.Hi[1], P->y)};
      }
      L.Loops.push_back(std::move(Loop));
    }
    // Layers come in z order; a stray one is put in its place.
    auto At = std::upper_bound(Layers.begin(), Layers.end(), Z, [](float z, const TLayer& l) { return z < l.Z; });
    Layers.insert(At, std::move(L));
  }
  // Whether the segment from A to B meets a layer that holds it, on the
  // layers strictly between the lower end + SkipLow and the upper end -
  // SkipHigh.
  bool Crosses(const TVector3f& A, const TVector3f& B, double SkipLow, double SkipHigh) const {
    const TVector3f& Lo = A[2] <= B[2] ? A : B;
    const TVector3f& Hi = A[2] <= B[2] ? B : A;
    // The skipped lengths are measured along z, not along the segment. For ends at z 20 and 5 with
    // 1 skipped at both, only layers with 6 < z < 19 are tested.
    const double Bottom = Lo[2] + SkipLow, Top = Hi[2] - SkipHigh;
    // Level segments, and those no taller than the two skips together, count as free. With skips
    // of zero or more, passing this test also means the ends differ in z, so the division below
    // cannot be by zero.
    if (!(Top > Bottom)) return false;
    auto It = std::upper_bound(Layers.begin(), Layers.end(), Bottom,
                               [](double z, const TLayer& l) { return z < l.Z; });
    for (; It != Layers.end() && It->Z < Top; ++It) {
      // The fraction of the way up from the lower end, used to find x and y where the segment
      // meets the layer. From (0, 0, 0) to (10, 0, 20), a layer at z 5 gives t = 0.25 and the
      // point (2.5, 0).
      const double t = (It->Z - double(Lo[2])) / (double(Hi[2]) - Lo[2]);
      if (Holds(*It, Lo[0] + t * (double(Hi[0]) - Lo[0]), Lo[1] + t * (double(Hi[1]) - Lo[1]))) return true;
    }
    return false;
  }

 private:
  struct TLoop {
    std::vector<std::array<float, 2>> Points;
    // The box starts inside out, so the first point added sets both corners.
    std::array<float, 2> Lo{1e30f, 1e30f}, Hi{-1e30f, -1e30f};
  };
  struct TLayer {
    float Z = 0;
    std::vector<TLoop> Loops;
  };
  // Even-odd over all loops (holes are loops of their own).
  static bool Holds(const TLayer& L, double x, double y) {
    bool In = false;
    for (const TLoop& Loop : L.Loops) {
      // A point outside a loop's box meets an even number of its edges, so leaving the loop out
      // does not change the result.
      if (x < Loop.Lo[0] || y < Loop.Lo[1] || x > Loop.Hi[0] || y > Loop.Hi[1]) continue;
      const std::size_t n = Loop.Points.size();
      for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = Loop.Points[i][0], yi = Loop.Points[i][1], xj = Loop.Points[j][0], yj = Loop.Points[j][1];
        // The two strict comparisons count a corner lying exactly on the ray for one side only, so
        // it is not counted twice by mistake. They also rule out level edges, for which yj - yi
        // would be zero.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) In = !In;
      }
    }
    return In;
  }
  // Sorted by ascending z; Add keeps the order and Crosses depends on it.
  std::vector<TLayer> Layers;
};

// Execute fills ControlPointAnchors, DroppedSupports and the part's layers without a lock, so one
// object must not run on two threads at once.
TSupportAction_BarGraph::TSupportAction_BarGraph() { Threaded = false; }
// Defined here because TBarGraphPartLayers is a complete type only in this file, and destroying
// the pointer to it needs the complete type.
TSupportAction_BarGraph::~TSupportAction_BarGraph() = default;

// Builds the option tree, nesting each group in its parent. The ids are the link to FillParameters
// and Execute, which look the values up by the same strings, so an id must be changed in both
// places.
void TSupportAction_BarGraph::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  const auto Group = [&](TSupportActionOption_Group* Parent, const char* Id, const char* Caption, const char* Category) {
    TSupportActionOption_Group* G = AddGroupOption(Id, Caption);
    G->Kind = Category;
    if (Parent != nullptr) Parent->AddMember(G);
    return G;
  };
  const auto Number = [&](TSupportActionOption_Group* G, const TDoubleRow& R) {
    TSupportActionOption_Double* O = AddDoubleOption(R.Id, R.Caption);
    O->Kind = R.Category;
    // The category decides the unit: angles are dimensionless and shown in degrees, while the
    // other numbers get dimension 1.
    const bool Angle = std::string(R.Category) == "option_angle";
    O->Dimension = Angle ? 0 : 1;
    if (Angle) O->UnitKey = "GENERAL_DEG";
    O->Minimum = R.Min;
    O->Maximum = R.Max;
    O->SetValue(R.Default);
    G->AddMember(O);
  };
  const auto Integer = [&](TSupportActionOption_Group* G, const char* Id, const char* Caption, const char* Unit,
                           const char* Category, std::int32_t Default, std::int32_t Min, std::int32_t Max) {
    TSupportActionOption_Integer* O = AddIntegerOption(Id, Caption);
    O->Kind = Category;
    O->UnitKey = Unit;
    O->Minimum = Min;
    O->Maximum = Max;
    O->SetValue(Default);
    G->AddMember(O);
  };
  const auto Choice = [&](TSupportActionOption_Group* G, const char* Id, const char* Caption, const char* const* Items,
                          std::size_t Count, std::int32_t Default) {
    TSupportActionOption_Combo* O = AddComboOption(Id, Caption);
    O->Kind = "option_general";
    O->Items.assign(Items, Items + Count);
    O->Index = Default;
    G->AddMember(O);
  };

  TSupportActionOption_Group* Graph = Group(nullptr, "graph_option_group", "GRIPSUPPORT_SCRIPT_GRAPHGROUP", "option_tree");
  Integer(Graph, "layerthickness", "GRIPSUPPORT_SCRIPT_LAYERTHICKNESS", "GRIPSUPPORT_SCRIPT_LAYERTHICKNESS_UNIT",
          "option_length", 50, 10, 1000);
  // Here index 0 is "yes", the reverse of kSwitch, and the default of 1 means "no". Execute
  // compares this option with 1 itself; the Flag helper would read it the wrong way round.
  const char* const YesNo[] = {"GENERAL_YES", "GENERAL_NO"};
  Choice(Graph, "project_to_platform", "GRIPSUPPORT_SCRIPT_BARAREA_PROJECT", YesNo, 2, 1);

  TSupportActionOption_Group* Contact =
      Group(Graph, "contact_point_option_group", "GRIPSUPPORT_SCRIPT_CONTACTPOINTGROUP", "option_tree");
  Choice(Contact, "enable_border_contact_point_calc", "GRIPSUPPORT_SCRIPT_ENABLE_BORDER_CONTACT_POINT_CALCULATION",
         kSwitch, 2, 1);
  Choice(Contact, "enable_planar_area_contact_point_calc",
         "GRIPSUPPORT_SCRIPT_ENABLE_PLANAR_CONTACT_POINT_CALCULATION", kSwitch, 2, 1);
  Choice(Contact, "enable_long_thin_sloped_overhang_area_contact_point_calc",
         "GRIPSUPPORT_SCRIPT_ENABLE_LONG_THIN_SLOPED_OVERHANG_AREA_CONTACT_POINT_CALCULATION", kSwitch, 2, 1);
  Number(Contact, {"self_supporting_angle_for_part", "GRIPSUPPORT_SCRIPT_SELF_SUPPORTING_ANGLE_FOR_PART",
                   "option_angle", 44, 5, 85});
  Number(Contact, {"supporting_wall_height", "GRIPSUPPORT_SCRIPT_SUPPORTING_WALL_HEIGHT", "option_length", 1, 0.01,
                   100});
  Number(Contact, {"supporting_wall_supported_distance", "GRIPSUPPORT_SCRIPT_SUPPORTING_WALL_SUPPORTED_DISTANCE",
                   "option_length", 1.1, 0.01, 100});

  TSupportActionOption_Group* Tree = Group(Graph, "tree_option_group", "GRIPSUPPORT_SCRIPT_TREEGROUP", "option_tree");
  Number(Tree, {"self_supporting_angle_for_supports", "GRIPSUPPORT_SCRIPT_SELF_SUPPORTING_ANGLE_FOR_SUPPORTS",
                "option_angle", 50, 6, 88});
  Number(Tree, {"contact_point_cone_radius_limit", "GRIPSUPPORT_SCRIPT_CONTACT_POINT_CONE_RADIUS_LIMIT",
                "option_length", 7, 0.2, 1000});
  Number(Tree, {"tree_calculation_space_resolution", "GRIPSUPPORT_SCRIPT_TREE_CALCULATION_SPACE_RESOLUTION",
                "option_length", 1, 0.1, 100});
  Number(Tree, {"part_safety_distance", "GRIPSUPPORT_SCRIPT_PART_SAFETY_DISTANCE", "option_length", 1, 0.1, 100});
  Choice(Tree, "part_to_part_fixture_rating", "GRIPSUPPORT_SCRIPT_PART_TO_PART_FIXTURE_RATING", kRatings, 5, 0);
  Choice(Tree, "part_to_platform_fixture_rating", "GRIPSUPPORT_SCRIPT_PART_TO_PLATFORM_FIXTURE_RATING", kRatings, 5, 3);
  Choice(Tree, "part_to_fixture_fixture_rating", "GRIPSUPPORT_SCRIPT_PART_TO_FIXTURE_FIXTURE_RATING", kRatings, 5, 3);

  // Both leg groups offer the same options, told apart by the id prefix, as in
  // "part_contact_leg_spread_angle" and "platform_contact_leg_spread_angle". FillParameters
  // rebuilds the ids with the same prefixes. The switches do not follow this pattern and are
  // spelled out.
  for (const bool Part : {true, false}) {
    const std::string P = Part ? "part_" : "platform_";
    TSupportActionOption_Group* Legs =
        Group(Tree, Part ? "part_leg_option_group" : "platform_leg_option_group",
              Part ? "GRIPSUPPORT_SCRIPT_LEG_PART_GROUP" : "GRIPSUPPORT_SCRIPT_LEG_PLATFORM_GROUP", "option_legs");
    const std::string Switch = Part ? "enable_multi_leg_params_for_part" : "enable_multi_leg_params_for_platform";
    Choice(Legs, Switch.c_str(), "GRIPSUPPORT_SCRIPT_ENABLE_MULTI_LEG_PARAMS", kSwitch, 2, 1);
    // The rows below keep bare pointers into these strings, which therefore stay alive for the
    // whole pass of the loop.
    const std::string Keys[] = {P + "multi_leg_maximum_lower_length", P + "multi_leg_maximum_upper_length",
                                P + "multi_leg_minimum_upper_length", P + "contact_leg_spread_angle",
                                P + "contact_minimum_multi_leg_start_height",
                                P + "contact_maximum_multi_leg_start_height"};
    Number(Legs, {Keys[0].c_str(), "GRIPSUPPORT_SCRIPT_MULTI_LEG_MAXIMUM_LOWER_LENGTH", "option_length", 0.5, 0, 100});
    Number(Legs, {Keys[1].c_str(), "GRIPSUPPORT_SCRIPT_MULTI_LEG_MAXIMUM_UPPER_LENGTH", "option_length", 0.8, 0.001, 100});
    Number(Legs, {Keys[2].c_str(), "GRIPSUPPORT_SCRIPT_MULTI_LEG_MINIMUM_UPPER_LENGTH", "option_length", 0.4, 0.001, 100});
    Number(Legs, {Keys[3].c_str(), "GRIPSUPPORT_SCRIPT_CONTACT_LEG_SPREAD_ANGLE", "option_angle", 15, 1, 89});
    Number(Legs, {Keys[4].c_str(), "GRIPSUPPORT_SCRIPT_CONTACT_MINIMUM_MULTI_LEG_START_HEIGHT", "option_length", 0.5,
                  0.001, 100});
    Number(Legs, {Keys[5].c_str(), "GRIPSUPPORT_SCRIPT_CONTACT_MAXIMUM_MULTI_LEG_START_HEIGHT", "option_length", 2.5,
                  0.001, 100});
    Integer(Legs, (P + "contact_maximum_number_of_legs").c_str(), "GRIPSUPPORT_SCRIPT_CONTACT_MAXIMUM_NUMBER_OF_LEGS",
            "GRIPSUPPORT_SCRIPT_CONTACT_MAXIMUM_NUMBER_OF_LEGS_UNIT", "option_legs", 3, 3, 8);
    Choice(Legs, (P + "contact_multi_leg_rating").c_str(), "GRIPSUPPORT_SCRIPT_CONTACT_MULTI_LEG_RATING", kRatings, 5,
           3);
    const std::string Trigger = P + "contact_multi_leg_trigger_radius";
    TSupportActionOption_Double* O = AddDoubleOption(Trigger, "GRIPSUPPORT_SCRIPT_CONTACT_MULTI_TRIGGER_RADIUS");
    O->Kind = "option_diameter";
    O->Dimension = 1;
    O->Minimum = 0.01;
    O->Maximum = 60;
    // The default differs between the two groups, 0.15 for the part and 0.8 for the platform.
    O->SetValue(Part ? 0.15 : 0.8);
    Legs->AddMember(O);
  }
}

// Looks for the bar dimension in three places, the first hit winning: an option of this action,
// then the action's stored values, then the default of the factory's property. A name known to
// none of them fails the assertion.
double TSupportAction_BarGraph::BarValue(const char* Name) const {
  if (const TSupportActionOption_Double* O = GetDoubleOption(Name)) return O->Value;
  if (const TEntityValue_Double* V = Values->FindDouble(Name)) return V->Value;
  const TEntityProperty_Double* P = Factory != nullptr ? Factory->FindDoubleProperty(Name) : nullptr;
  LUM_ASSERT(P != nullptr, kModule);
  return P->Default;
}

// Writes the options into the library's parameter block at fixed byte offsets. Offset and value
// type must both match the library's layout, since nothing here checks them. Offsets not written
// keep what the caller put in R, which is why Execute fetches the library's own parameters first.
void TSupportAction_BarGraph::FillParameters(TSupportGraphParameters& R) const {
  const auto Real = [&](std::size_t Offset, const char* Id) { R.Set<double>(Offset, OptionNumber(Id)); };
  const auto Flag = [&](std::size_t Offset, const char* Id) {
    // Only fits lists in the order of kSwitch, where index 1 is "yes".
    R.Set<std::uint8_t>(Offset, OptionChoice(Id) == 1 ? 1 : 0);
  };
  const auto Rating = [&](std::size_t Offset, const char* Id) { R.Set<double>(Offset, OptionChoice(Id) * 0.25); };
  const auto Integer = [&](std::size_t Offset, const char* Id) {
    const TSupportActionOption_Integer* O = GetIntegerOption(Id);
    LUM_ASSERT(O != nullptr, kModule);
    R.Set<std::int32_t>(Offset, O->Value);
  };
  // The options hold full bar widths, while the block receives halves: a width of 0.5 is passed as
  // 0.25.
  const double PartHalf = BarValue("bar_part_width") * 0.5;
  const double PlatformHalf = BarValue("bar_platform_width") * 0.5;
  Real(8, "self_supporting_angle_for_part");
  Real(16, "self_supporting_angle_for_supports");
  Flag(28, "enable_border_contact_point_calc");
  Flag(29, "enable_planar_area_contact_point_calc");
  Flag(30, "enable_long_thin_sloped_overhang_area_contact_point_calc");
  Real(32, "supporting_wall_height");
  Real(40, "supporting_wall_supported_distance");
  for (std::size_t o : {48, 56, 64}) R.Set<double>(o, PartHalf);
  // The two leg groups: part at 80, platform at 184.
  for (const bool Part : {true, false}) {
    // The two groups have the same inner layout 104 bytes apart, so one set of relative offsets
    // serves both. The last write of each, at B + 96, lands on 176 and 280.
    const std::size_t B = Part ? 80 : 184;
    const std::string P = Part ? "part_" : "platform_";
    Real(B, (P + "contact_minimum_multi_leg_start_height").c_str());
    Real(B + 8, (P + "contact_maximum_multi_leg_start_height").c_str());
    Real(B + 16, (P + "contact_leg_spread_angle").c_str());
    Real(B + 24, (P + "multi_leg_minimum_upper_length").c_str());
    Real(B + 32, (P + "multi_leg_maximum_upper_length").c_str());
    Real(B + 40, (P + "multi_leg_maximum_lower_length").c_str());
    Integer(B + 48, (P + "contact_maximum_number_of_legs").c_str());
    for (std::size_t o : {B + 56, B + 64, B + 72}) R.Set<double>(o, PlatformHalf);
    Real(B + 80, (P + "contact_multi_leg_trigger_radius").c_str());
    Rating(B + 88, (P + "contact_multi_leg_rating").c_str());
    Flag(B + 96, Part ? "enable_multi_leg_params_for_part" : "enable_multi_leg_params_for_platform");
  }
  // Each value is three times the one stored 344 bytes earlier: 392 reads 48, 400 reads 56 and 408
  // reads 64. Those must already be written, so this line has to stay below the loop that sets
  // them.
  for (std::size_t o : {392, 400, 408}) R.Set<double>(o, 3 * R.Get<double>(o - 344));
  R.Set<double>(424, PartHalf);
  R.Set<double>(432, PlatformHalf);
  R.Set<double>(440, PlatformHalf);
  Real(448, "part_safety_distance");
  Real(496, "contact_point_cone_radius_limit");
  Rating(512, "part_to_part_fixture_rating");
  Rating(528, "part_to_platform_fixture_rating");
  Rating(536, "part_to_fixture_fixture_rating");
  Real(544, "tree_calculation_space_resolution");
}

// Slices one mesh into a temporary stream, reads it back as a slice file and hands that to the
// generator. A null, empty or unsound mesh is passed over silently; Execute has already refused
// the unsound ones, so in practice this covers a missing or empty environment.
void TSupportAction_BarGraph::SliceAndAdd(TGraphSupportGenerator& Generator, std::int32_t LayerThickness,
                                          TQGM_VirtualMesh* Mesh, bool IsSupportModel) {
  if (Mesh == nullptr || !Mesh->IsOK() || Mesh->GetFaceCount() < 1) return;
  TOutbox Box{};
  Mesh->GetOutbox(Box, nullptr);
  // The option counts thousandths of the length unit: 50 becomes a layer of 0.05.
  TQTCTopologySlicer Slicer(static_cast<float>(LayerThickness) / 1000.0f, 0.001f, Mesh, nullptr, 0.0f, Box.Upper[2]);
  auto Stream = std::make_unique<TTempFileStream>();
  Slicer.SliceToUSF(Stream.get(), nullptr, TCancelQuery());
  // Slicing leaves the stream at its end; the reader has to start at the first byte.
  Stream->Seek(0, soBeginning);
  TQGS_USFFile File(Stream.release(), true, nullptr, nullptr);
  // Only the part's layers are kept, so StructureCrossesPart tests against the part and not
  // against the environment.
  if (!IsSupportModel) {
    if (_partLayers == nullptr) _partLayers = std::make_unique<TBarGraphPartLayers>();
    for (std::int32_t i = 0; i < File.GetLayerCount(); ++i) {
      TQGS_Slice Layer;
      File.LoadLayer(i, &Layer, false, nullptr, nullptr);
      _partLayers->Add(File.GetLayerZ(i), Layer);
    }
  }
  Generator.AddSliceFile(&File, LayerThickness, IsSupportModel);
}

// Tests each stretch between neighbouring control points, before SplitAtControlPoint merges nearly
// straight ones, and stops at the first hit. One hit condemns the whole structure, since Execute
// then builds none of its elements.
bool TSupportAction_BarGraph::StructureCrossesPart(TGraphSupportGenerator& Generator, std::int32_t s,
                                                   double Stretch) const {
  if (_partLayers == nullptr) return false;
  TSupportGraphStructure Structure;
  Generator.GetSupportStructure(s, Structure);
  for (std::int32_t e = 0; e < Structure.ElementCount(); ++e) {
    TSupportGraphElement Element;
    Generator.GetElement(s, e, Element);
    const std::int32_t c = Element.ControlPointCount();
    std::int32_t Index = 0;
    TSupportGraphControlPoint P, Q;
    if (c < 2) continue;
    Generator.GetElementControlPoint(s, e, 0, Index, P);
    for (std::int32_t u = 1; u < c; ++u) {
      Generator.GetElementControlPoint(s, e, u, Index, Q);
      // Anchored on the part: the element's first point when it is a
      // contact point (nothing ends there) above, its last point when it is
      // a foot (nothing starts there) below.
      const bool Down = P.Z() >= Q.Z();
      const bool Contact = u == 1 && Down && P.EndingCount() == 0;
      const bool Foot = u == c - 1 && Down && Q.StartingCount() == 0;
      // A tip or foot on the part touches it by design, so the layers within Stretch of that end
      // are not tested. With Stretch 1, a stretch from a contact at z 20 down to an inner point at
      // z 12 is tested for 12 < z < 19. An element of two points can have both ends eased.
      if (_partLayers->Crosses(PointOf(P), PointOf(Q), Foot ? Stretch : 0, Contact ? Stretch : 0)) return true;
      P = Q;
    }
  }
  return false;
}

// Returns the one anchor for a control point index, creating it on first use. This is what joins
// bars of different elements. The map lasts for the whole run, so an index must mean the same
// point in all structures. For a known index, Normal and Role are ignored and those of the first
// call stay.
TAnchor* TSupportAction_BarGraph::AnchorFor(std::int32_t Index, const TSupportGraphControlPoint& Point,
                                            const TVector3f& Normal, std::int32_t Role) {
  auto Found = ControlPointAnchors.find(Index);
  if (Found != ControlPointAnchors.end()) return Found->second;
  TAnchor* A = CreateAnchor(PointOf(Point), Normal, Role);
  A->PositionChanged();
  Context->AnchorCreated(A);
  ControlPointAnchors[Index] = A;
  return A;
}

void TSupportAction_BarGraph::CreateBar(TAnchor* A, TAnchor* B) {
  LUM_ASSERT(Factory != nullptr && Factory->EntityType() == ENTITY_TYPE_BAR, kModule);
  // A bar needs two distinct ends.
  if (A == nullptr || B == nullptr || A == B) return;
  TEntity* Bar = Factory->CreateEntity(EntityHandler, -1);
  LUM_ASSERT(Bar != nullptr, kModule);
  RegisterEntity(Bar);
  // The order is kept from the element: the first anchor is the end nearer the element's start.
  Bar->AddAnchor(A, false, -1);
  Bar->AddAnchor(B, false, -1);
  RecordReplay(Bar, nullptr, nullptr, nullptr);
}

// Decides whether the inner control point at Position ends the current bar. If so, it builds the
// bar and returns the new anchor to continue from; if not, it returns Previous, and the next bar
// runs straight past the point. Position + 1 must exist, which Execute ensures by stopping at c -
// 2.
TAnchor* TSupportAction_BarGraph::SplitAtControlPoint(TGraphSupportGenerator& Generator, TAnchor* Previous,
                                                      std::int32_t Position, std::int32_t Structure,
                                                      std::int32_t Element) {
  std::int32_t QIndex = 0, RIndex = 0;
  TSupportGraphControlPoint Q, R;
  Generator.GetElementControlPoint(Structure, Element, Position, QIndex, Q);
  Generator.GetElementControlPoint(Structure, Element, Position + 1, RIndex, R);
  // The incoming direction starts at the last anchor, not at the last control point, so small
  // bends add up instead of being lost. With equal steps of 5 turning 2.5 degrees each, the first
  // point measures 2.5 and is passed over; the next measures 3.75 and splits.
  const TVector3f In = Minus(PointOf(Q), Previous->Position), Out = Minus(PointOf(R), PointOf(Q));
  const double a = Length(In), b = Length(Out);
  const bool Short = a < kShortSide || b < kShortSide;
  double Bend = 0;
  if (!Short) {
    const double Cosine = (double(In[0]) * Out[0] + double(In[1]) * Out[1] + double(In[2]) * Out[2]) / (a * b);
    // Rounding can push the cosine of a straight run slightly past 1, for which acos returns NaN.
    // The division above is sound because both lengths are at least kShortSide here.
    Bend = std::acos(std::clamp(Cosine, -1.0, 1.0));
  }
  // A point where several stretches end or start always becomes an anchor, even on a straight or
  // short run, so that the other elements have something to join.
  if ((!Short && Bend > kBendLimit) || Q.EndingCount() > 1 || Q.StartingCount() > 1) {
    TAnchor* B = AnchorFor(QIndex, Q, {0, 0, 1}, ANCHOR_ROLE_FREE);
    CreateBar(Previous, B);
    return B;
  }
  return Previous;
}

void TSupportAction_BarGraph::Execute() {
  LUM_ASSERT(Context != nullptr && Context->GetPart() != nullptr, kModule);
  // These members outlive a run; anchors left from an earlier one would otherwise be reused for
  // equal indices.
  ControlPointAnchors.clear();
  DroppedSupports = 0;
  _partLayers.reset();
  // An unsound part gives the library no layers to support; an unsound
  // environment would be left out and the trees could pass through it.
  TQGM_VirtualMesh* Part = Context->GetPart();
  if (Part->GetFaceCount() < 1 || !Part->IsOK())
    throw EGeneralException(
        "bar graph: the part does not form a closed, consistently oriented mesh; no layers to build supports for");
  TQGM_VirtualMesh* Environment = Context->GetEnvironment();
  if (Environment != nullptr && Environment->GetFaceCount() > 0 && !Environment->IsOK())
    throw EGeneralException(
        "bar graph: the environment does not form a closed, consistently oriented mesh; supports could pass "
        "through it");
  TGraphSupportGenerator Generator(LibraryDirectory, TGraphSupportGenerator::SupportLibraryName,
                                   TGraphSupportGenerator::SliceLibraryName);
  Generator.Initialize();
  const TSupportActionOption_Integer* Thickness = GetIntegerOption("layerthickness");
  LUM_ASSERT(Thickness != nullptr, kModule);
  const std::int32_t t = Thickness->Value;
  Generator.CreateLayerStack(t, 0, 0.001);
  SliceAndAdd(Generator, t, Context->GetPart(), false);
  SliceAndAdd(Generator, t, Context->GetEnvironment(), true);

  TSupportGraphParameters Parameters;
  // The block is read, partly overwritten and written back, so settings without an option here
  // keep the library's values.
  Generator.GetParameters(Parameters);
  FillParameters(Parameters);
  Generator.SetParameters(Parameters);
  Generator.SetModelData(OptionChoice("project_to_platform") == 1);

  const std::int32_t n = Generator.Calculate(Progress, Cancel);
  // The library stops early on a cancel; its partial trees are not built.
  RaiseIfCancelled(Cancel);
  if (Progress != nullptr) Progress->PushInterval(100);
  // At least two layer thicknesses are skipped at a contact or foot. With the defaults, 2 * 50 /
  // 1000 = 0.1 is less than the safety distance of 1, so 1 is used; a thickness of 1000 gives 2.
  const double Stretch = std::max(2.0 * t / 1000.0, OptionNumber("part_safety_distance"));
  for (std::int32_t s = 0; s < n; ++s) {
    if (Progress != nullptr)
      Progress->SetProgress(static_cast<std::int32_t>(std::lround((s + 1) * 100.0 / n)), ProgressText());
    // Checked before any anchor is created, so a dropped structure leaves nothing behind and only
    // raises the count.
    if (StructureCrossesPart(Generator, s, Stretch)) {
      ++DroppedSupports;
      continue;
    }
    TSupportGraphStructure Structure;
    Generator.GetSupportStructure(s, Structure);
    for (std::int32_t e = 0; e < Structure.ElementCount(); ++e) {
      TSupportGraphElement Element;
      Generator.GetElement(s, e, Element);
      const std::int32_t c = Element.ControlPointCount();
      if (c < 2) continue;  // no bar without two ends
      std::int32_t Index = 0;
      TSupportGraphControlPoint P;
      Generator.GetElementControlPoint(s, e, 0, Index, P);
      // The element's first point gets a downward normal and its last an upward one, like an
      // overhang above and a surface below.
      TAnchor* A = AnchorFor(Index, P, {0, 0, -1}, RoleOf(P));
      // A is the start of the bar still open. It moves on only where a split happens, and the last
      // bar is closed after the loop.
      for (std::int32_t u = 1; u <= c - 2; ++u) A = SplitAtControlPoint(Generator, A, u, s, e);
      Generator.GetElementControlPoint(s, e, c - 1, Index, P);
      CreateBar(A, AnchorFor(Index, P, {0, 0, 1}, RoleOf(P)));
    }
  }
  if (Progress != nullptr) Progress->PopInterval();
  Generator.Finish();
  // The layers are needed only for the crossing test and are released once the last structure is
  // done.
  _partLayers.reset();
}

// Pairs the action's number with a function that creates the action for a given owner.
TSupportActionClassEntry SupportActionClass_BarGraph() {
  return {SUPPORT_ACTION_BARGRAPH, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_BarGraph>(Owner);
          }};
}
