/*
 * Models a support bar that runs along a spline between its first two anchors, and the role that
 * lets further anchors sit on that bar. BuildPath turns the two end anchors and the current values
 * into the spline; CreateMesh hands it to a creator that fills the mesh, and bar-role anchors take
 * position and tangent from the same path. GetEndParameters describes break points and pads with
 * the same heights by which BuildPath sets the path ends back, so the two must change together.
 * Values are looked up by the names the factory declares. A loaded role holds just a bar id until
 * ResolveReferences binds it.
 */
#include "Unit_Support_Entity_Bar.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Unit_Assert.h"
#include "Unit_CrashLogger.h"
#include "Unit_Exceptions.h"
#include "Unit_Local.h"
#include "Unit_OGLlineModel.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Spline.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Set.h"

namespace {

constexpr const char* kModule = "Unit_Support_Entity_Bar";
// Heights up to this value count as lying on the platform, so a tiny positive rounding error in z
// does not turn a platform anchor into one on the part.
constexpr float kPlatformZ = 1e-4f;
constexpr std::int32_t kCircleSegments = 30;

// Gives -1 for an anchor without a role or whose role has no factory, so such an anchor is neither
// a point nor a free anchor and takes the fallback branches below.
std::int32_t RoleIdOf(const TAnchor* A) {
  return A->Role != nullptr && A->Role->Factory != nullptr ? A->Role->Factory->RoleId() : -1;
}
bool HasPointRole(const TAnchor* A) { return RoleIdOf(A) == ANCHOR_ROLE_POINT; }
bool HasFreeRole(const TAnchor* A) { return RoleIdOf(A) == ANCHOR_ROLE_FREE; }

// Returns A + B * S. The sum is formed in double and narrowed once per component; a negative S
// moves against B.
TVector3f Add(const TVector3f& A, const TVector3f& B, double S) {
  return {static_cast<float>(A[0] + B[0] * S), static_cast<float>(A[1] + B[1] * S),
          static_cast<float>(A[2] + B[2] * S)};
}
float Dot(const TVector3f& A, const TVector3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
float Norm(const TVector3f& A) { return std::sqrt(Dot(A, A)); }

void SetEnabled(TEntityValues* Values, const char* Name, bool Enabled) {
  if (TEntityValue* V = Values->Find(Name)) V->Enabled = Enabled;
}

}  // namespace

// ---------------------------------------------------------------------------
// The entity

double TEntity_Bar::Number(const char* Name) const {
  // A name that was never declared, or declared with another type, trips the assertion instead of
  // yielding a default, so the strings here must match those in DefineProperties.
  const TEntityValue_Double* V = Values.FindDouble(Name);
  LUM_ASSERT(V != nullptr, kModule);
  return V->Value;
}

std::int32_t TEntity_Bar::Choice(const char* Name) const {
  // Serves two kinds of value: the selected index of a combobox or, failing that, a plain integer
  // such as bar_polygon_corners.
  if (const TEntityValue_Combobox* C = Values.FindCombobox(Name)) return C->Value;
  const TEntityValue_Integer* I = Values.FindInteger(Name);
  LUM_ASSERT(I != nullptr, kModule);
  return I->Value;
}

// A break point needs a bar longer than 2.5 times its total height. With the declared defaults of
// 1 + 1 + 1 = 3, the anchors must be more than 7.5 apart. The straight distance is measured, not
// the spline length, because BuildPath asks this before a spline exists.
bool TEntity_Bar::BreakPointApplies() const {
  LUM_ASSERT(AnchorCount() >= 2, kModule);
  const float L = VectorLength3f(VectorSub3f(Anchors[1]->Position, Anchors[0]->Position));
  const double H =
      Number("bar_breakpoint_height_end") + Number("bar_breakpoint_distance") + Number("bar_breakpoint_height");
  return IsOn("bar_breakpoint") && L > 2.5 * H;
}

// Same length test as for the break point, with the pad height alone: a pad of height 1 needs
// anchors more than 2.5 apart. Both tests may hold at once, each serving a different end of the
// bar.
bool TEntity_Bar::PadApplies() const {
  LUM_ASSERT(AnchorCount() >= 2, kModule);
  const float L = VectorLength3f(VectorSub3f(Anchors[1]->Position, Anchors[0]->Position));
  return IsOn("bar_pad") && L > 2.5 * Number("bar_pad_height");
}

// Fills the spline with two to four points: the start, an optional right-angle point near each
// end, and the end. The order runs from anchor 0 to anchor 1, which the signs in GetEndParameters
// rely on. Earlier points are dropped first, and Calculate comes after the last point has been
// added.
void TEntity_Bar::BuildPath(TSpline* Spline) const {
  LUM_ASSERT(Spline != nullptr && AnchorCount() >= 2, kModule);
  const TAnchor* A[2] = {Anchors[0], Anchors[1]};
  const TVector3f& P0 = A[0]->Position;
  const TVector3f& P1 = A[1]->Position;
  const float Dm = static_cast<float>(Number("bar_distance_mesh"));
  const float H = BreakPointApplies()
                      ? static_cast<float>(Number("bar_breakpoint_height_end") + Number("bar_breakpoint_distance") +
                                           Number("bar_breakpoint_height"))
                      : 0.0f;
  const float Hp = PadApplies() ? static_cast<float>(Number("bar_pad_height")) : 0.0f;
  const float D = static_cast<float>(Number("bar_distance_right_angle"));
  const TVector3f Span = VectorSub3f(P1, P0);
  const float L = Norm(Span);
  const TVector3f Up{0, 0, 1};
  const bool RightAngleOn = IsOn("bar_right_angle");

  // Start or end point (steps 2 and 5).
  const auto EndPoint = [&](const TAnchor* E, bool RightAngle) -> TVector3f {
    const TVector3f& P = E->Position;
    // A platform end starts on top of the pad; Hp is 0 when no pad applies, which leaves the path
    // at the anchor itself.
    if (P[2] <= kPlatformZ) return Add(P, Up, Hp);
    if (HasPointRole(E)) {
      // With the right angle on, the end is set back along the surface normal by the mesh distance
      // plus the break point height. A negative bar_distance_mesh can move it into the part
      // instead.
      if (RightAngle) return Add(P, E->Normal, Dm + H);
      // Without the right angle the offset is vertical, away from the surface. Under a down-facing
      // surface at z = 20, with Dm = 0 and H = 3, the path ends at z = 17; over an up-facing one
      // it would end at 23.
      const float S = E->Normal[2] > 0 ? 1.0f : -1.0f;
      return Add(P, Up, (Dm + H) * S);
    }
    return P;
  };
  // The distance of the right-angle point from its anchor (steps 3 and 4).
  const auto RightAngleDistance = [&](const TAnchor* E) {
    const bool Above = E->Position[2] >= kPlatformZ;
    // The wanted distance is first capped at a third of the bar, so that the points of both ends
    // do not cross, and then raised to its floor. For D = 1, H = 3, Dm = 0 and L = 9: 4 is capped
    // to 3, then raised to 3.01.
    float R = Above ? std::max(0.0f, D + H + Dm) : std::max(0.0f, D + Dm + Hp);
    R = std::min(R, L / 3.0f);
    // The floor comes last and so beats the cap. For an end on the part it keeps this point just
    // beyond the end point at Dm + H; otherwise the two could coincide or swap order and the path
    // would double back.
    return Above ? std::max(R, Dm + H + 0.01f) : std::max(R, Dm + 0.01f);
  };

  // A free anchor gets no right-angle point, since its path end stays at the anchor whatever its
  // normal is.
  const bool Right0 = RightAngleOn && !HasFreeRole(A[0]);
  const bool Right1 = RightAngleOn && !HasFreeRole(A[1]);
  Spline->Clear();
  Spline->AddPoint(EndPoint(A[0], Right0), 1.0);
  // A near-zero normal gives no direction; the extra point would then fall on the anchor, so it is
  // left out.
  if (Right0 && Norm(A[0]->Normal) > 1e-4f) {
    const float R = RightAngleDistance(A[0]);
    // A point anchor follows its normal as it stands. For other roles the normal's sign may be
    // arbitrary, so the side facing the other anchor is taken by flipping R when needed.
    const bool Along = Dot(Span, A[0]->Normal) > 0 || HasPointRole(A[0]);
    Spline->AddPoint(Add(P0, A[0]->Normal, Along ? R : -R), 1.0);
  }
  if (Right1 && Norm(A[1]->Normal) > 1e-4f) {
    const float R = RightAngleDistance(A[1]);
    // The comparison is reversed from the first end because Span runs from anchor 0 to anchor 1: a
    // normal leading back into the bar has a negative product here.
    const bool Along = Dot(Span, A[1]->Normal) < 0 || HasPointRole(A[1]);
    Spline->AddPoint(Add(P1, A[1]->Normal, Along ? R : -R), 1.0);
  }
  Spline->AddPoint(EndPoint(A[1], Right1), 1.0);
  Spline->Calculate();
}

// Fills the record of one bar end in three cases: a point anchor on the part, a point anchor on
// the platform with a pad, and everything else. Sign is 1 for the first end and -1 for the last,
// which turns a direction leaving the anchor into the direction of travel along the path. The last
// case leaves Kind and the break measures as they were.
void TEntity_Bar::GetEndParameters(TBarEndRecord& Record, std::int32_t Sign, const TAnchor* Anchor,
                                   bool IsUpper) const {
  LUM_ASSERT(Anchor != nullptr, kModule);
  Record.Free = HasFreeRole(Anchor);
  const bool Point = HasPointRole(Anchor);
  const float S = static_cast<float>(Sign);
  if (Anchor->Position[2] > kPlatformZ && Point) {
    Record.Special = BreakPointApplies();
    Record.Width = Number("bar_part_width");
    const double Bottom = Number("bar_part_width_bottom");
    // The bottom width replaces the part width just where the bar stands on an up-facing surface.
    // Its default of -1 means "not set", and 0 is treated the same way.
    if (Bottom > 0 && Anchor->Normal[2] > 0) Record.Width = Bottom;
    Record.Width1 = Number("bar_breakpoint_width");
    Record.Width2 = Number("bar_breakpoint_width_end");
    Record.Height1 = Number("bar_breakpoint_height");
    Record.Distance = Number("bar_breakpoint_distance");
    Record.HeightEnd = Number("bar_breakpoint_height_end");
    Record.Direction = IsOn("bar_right_angle")
                           ? TVector3f{Anchor->Normal[0] * S, Anchor->Normal[1] * S, Anchor->Normal[2] * S}
                           : TVector3f{0, 0, -S};
    Record.Kind = 4;
  } else if (Anchor->Position[2] <= kPlatformZ && Point && PadApplies()) {
    const double Pad = Number("bar_pad_height");
    Record.Special = true;
    Record.Width = Number("bar_platform_width");
    Record.Width1 = Record.Width2 = Number("bar_pad_width");
    // The shares 5/10, 4/10 and 1/10 add up to the full pad height, the amount by which BuildPath
    // lifts the path end. A height of 1 gives 0.5, 0.4 and 0.1; changing one share alone would
    // break that match.
    Record.Height1 = Pad * 5 / 10;
    Record.HeightEnd = Pad * 4 / 10;
    Record.Distance = Pad * 1 / 10;
    Record.Direction = {0, 0, S};
    Record.Kind = 2;
  } else {
    Record.Special = false;
    // Just the upper end may use the free-anchor width. The -1 given to the lower end, like a
    // negative setting, selects the platform width in the next step.
    Record.Width = IsUpper ? Number("bar_part_width_free_anchor") : -1;
    if (Record.Width < 0) Record.Width = Number("bar_platform_width");
  }
}

// Rounds path length over smoothing distance to a whole count, at least 3. A path of 20 with a
// distance of 3 gives 6.67, so 7; a path of 5 gives 2, raised to 3.
std::int32_t TEntity_Bar::SegmentCount(double PathLength) const {
  const double Steps = std::nearbyint(PathLength / Number("bar_smooth_distance"));
  // Guard the conversion: a degenerate or huge path still gives a sane count.
  if (!(Steps >= 3)) return 3;
  return Steps > 1e6 ? 1000000 : static_cast<std::int32_t>(Steps);
}

// Builds the path, picks the creator for the chosen contour, and sets density, segment count and
// both end records before Build, which needs them complete. Path is declared ahead of Creator and
// so outlives it.
void TEntity_Bar::CreateMesh(TQGM_VirtualMesh* Mesh, TGenericRecordBuffer*, ISupportContext* Context, void*,
                             const std::function<void(std::int32_t)>&) {
  LUM_ASSERT(Mesh != nullptr && Context != nullptr, kModule);
  LUM_ASSERT(AnchorCount() >= 2, kModule);
  TBSpline Path;
  BuildPath(&Path);

  std::unique_ptr<TBarCreator> Creator;
  const double TipAngle = Number("bar_cross_angle_top");
  switch (Choice("bar_contur")) {
    case 1: {
      auto Solid = std::make_unique<TBarCreator_Solid>(&Path, Choice("bar_polygon_corners"), TipAngle);
      // The reference is the middle of the part's bounding box, or the origin when the context has
      // no part tree.
      TVector3f Reference{0, 0, 0};
      if (TLocalization* Tree = Context->GetPartTree()) {
        TOutbox Box;
        Tree->GetOutbox(Box);
        for (int k = 0; k < 3; ++k) Reference[k] = (Box.Lower[k] + Box.Upper[k]) * 0.5f;
      }
      // The factor is entered as a percentage, 100 to 200, and handed over as 1 to 2.
      Solid->SetRadial(static_cast<std::uint8_t>(Choice("bar_radial_type")), Number("bar_radial_factor") / 100,
                       Reference);
      Creator = std::move(Solid);
      break;
    }
    case 2:
      Creator = std::make_unique<TBarCreator_SolidCross>(&Path, Number("bar_solidcross_filling"));
      break;
    default:
      Creator = std::make_unique<TBarCreator_Cross>(&Path, TipAngle);
      break;
  }
  if (IsOn("bar_use_density")) Creator->SetDensityMap(Context->GetDensityMap());
  Creator->Segments = SegmentCount(Path.Length());
  // Exactly one end counts as upper. At equal heights the strict comparison makes it anchor 1.
  const bool IsUpper0 = Anchors[0]->Position[2] > Anchors[1]->Position[2];
  GetEndParameters(Creator->EndRecord0, 1, Anchors[0], IsUpper0);
  GetEndParameters(Creator->EndRecord1, -1, Anchors[1], !IsUpper0);
  Creator->Build(Mesh);
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) {
    TQGM_Node* N = Mesh->GetNode(i);
    // Nodes below the platform are flattened onto z = 0; the negated test sends a NaN height there
    // as well.
    if (!(N->z > 0)) N->z = 0;
  }
}

// Adds an octagon to the slice for each end anchor that is a point on a down-facing part surface,
// centred on the anchor's x and y. Cross contours and bars without both ends add nothing.
void TEntity_Bar::AddFootprint(TQGS_Slice* Slice) {
  LUM_ASSERT(Slice != nullptr, kModule);
  if (Choice("bar_contur") == 0 || AnchorCount() < 2) return;
  for (std::int32_t i = 0; i < 2; ++i) {
    const TAnchor* A = Anchors[static_cast<std::size_t>(i)];
    const auto* Point = A->Role != nullptr ? dynamic_cast<const TAnchorRole_Point*>(A->Role.get()) : nullptr;
    if (Point == nullptr || Point->AtPlatform || !(A->Normal[2] < 0) || !(A->Position[2] > kPlatformZ)) continue;
    // The widest of the measures decides: widths 3 and 1 give a radius of 1.5, and a pad of 4
    // raises it to 2. The pad counts as soon as it is switched on, even if the bar is too short
    // for PadApplies.
    double R = std::max(Number("bar_platform_width"), Number("bar_part_width")) / 2;
    if (IsOn("bar_pad")) R = std::max(R, Number("bar_pad_width") / 2);
    TQGS_SlicePolyline* Contour = Slice->AddContour();
    // Nine points for eight sides: the last repeats the first, up to rounding, and closes the
    // contour.
    for (std::int32_t j = 0; j <= 8; ++j) {
      const double Angle = j * 2 * M_PI / 8;
      Slice->AddContourPoint(Contour, static_cast<float>(A->Position[0] + R * std::cos(Angle)),
                             static_cast<float>(A->Position[1] + R * std::sin(Angle)));
    }
  }
}

bool TEntity_Bar::IsOpen() const { return Choice("bar_contur") == 0; }

// Re-applies the role of bar-role anchors in the list after the base class has done its part.
// Anchors marked Moved keep their place.
void TEntity_Bar::Invalidate() {
  TEntity::Invalidate();
  // Copy: applying a role may invalidate this bar again and so walk the list anew.
  const std::vector<TAnchor*> List = Anchors;
  for (TAnchor* A : List)
    if (!A->Moved && A->Role != nullptr && dynamic_cast<TAnchorRole_Bar*>(A->Role.get()) != nullptr) A->ApplyRole();
}

void TEntity_Bar::ValueChanged(TEntityValue* Value) {
  if (Value != nullptr && Value == Values.Find("bar_right_angle")) {
    // Moved must be cleared before Invalidate, which skips moved anchors; otherwise they would
    // stay where the old path ran.
    for (TAnchor* A : Anchors)
      if (A->Role != nullptr && dynamic_cast<TAnchorRole_Bar*>(A->Role.get()) != nullptr) A->Moved = false;
    Invalidate();
  }
  Dirty = true;
}

void TEntity_Bar::AddAnchor(TAnchor* Anchor, bool AutoPlace, std::int32_t Index) {
  LUM_ASSERT(Anchor != nullptr, kModule);
  // The first two anchors are the ends and may have any role. Appending a further one requires a
  // bar role that is unbound or already bound to this bar. An explicit Index bypasses the check.
  if (AnchorCount() >= 2 && Index == -1) {
    const auto* Role = dynamic_cast<const TAnchorRole_Bar*>(Anchor->Role.get());
    LUM_ASSERT(Role != nullptr, kModule);
    LUM_ASSERT(Role->Bar == nullptr || Role->Bar == this, kModule);
  }
  TEntity::AddAnchor(Anchor, AutoPlace, Index);
}

void TEntity_Bar::RemoveAnchor(TAnchor* Anchor) { TEntity::RemoveAnchor(Anchor); }

// ---------------------------------------------------------------------------
// The bar role

void TAnchorRole_Bar::SaveToXML(TXMLNode* Node) const {
  TAnchorRole::SaveToXML(Node);
  // An unbound role writes neither attribute.
  if (Bar == nullptr) return;
  Node->SetAttributeFloat("anchor_bar_parameter", Parameter, -1);
  Node->SetAttributeInt("anchor_bar_id", Bar->Id);
}

// Reads the bar as an id only, since the entity may not exist yet. The fields are reset
// beforehand, to the middle of the bar and to no bar, so no earlier state shines through.
void TAnchorRole_Bar::LoadFromXML(const TXMLNode* Node) {
  Parameter = 0.5;
  BarId = -1;
  SupportReadFloat(Node, "anchor_bar_parameter", Parameter);
  SupportReadInt(Node, "anchor_bar_id", BarId);
}

// Turns the loaded BarId into a pointer, so it must run once the entities and their anchor lists
// are in place. An unknown id is logged and leaves the role unbound, while an id belonging to
// another kind of entity throws.
void TAnchorRole_Bar::ResolveReferences(TEntityHandler* Handler) {
  LUM_ASSERT(Handler != nullptr, kModule);
  TEntity* Entity = Handler->FindEntity(BarId, false);
  if (Entity == nullptr) {
    Bar = nullptr;
    TCrashLogger::Log("Invalid support anchor role.", 4100, true, 3);
    return;
  }
  auto* Found = dynamic_cast<TEntity_Bar*>(Entity);
  if (Found == nullptr) throw EGeneralException("Invalid class typecast");
  // The bar unbinds the role when it goes only if it lists the anchor; a
  // binding it cannot undo would outlive the bar.
  const bool Listed = std::any_of(Found->Anchors.begin(), Found->Anchors.end(),
                                  [this](const TAnchor* A) { return A->Role.get() == this; });
  if (!Listed) {
    Bar = nullptr;
    TCrashLogger::Log("Invalid support anchor role.", 4100, true, 3);
    return;
  }
  Bar = Found;
}

// Drops the pointer before the bar is gone; afterwards GetPositionAndNormal leaves its outputs
// untouched.
void TAnchorRole_Bar::EntityRemoved(TEntity* Entity) {
  if (Entity != nullptr && Entity == Bar) Bar = nullptr;
}

// Rebuilds the path on each call, so the result follows the bar's current anchors and values. The
// normal returned is the path's tangent at Parameter, not a surface normal.
void TAnchorRole_Bar::GetPositionAndNormal(TVector3f& Position, TVector3f& Normal) {
  if (Bar == nullptr) return;
  TBSpline Path;
  Bar->BuildPath(&Path);
  Path.GetPoint(Position, Parameter);
  Path.GetTangent(Normal, Parameter);
}

void TAnchorRole_Bar::SaveState(TStream* Stream) const {
  LUM_ASSERT(Stream != nullptr, kModule);
  // An unbound role saves its stored id, so a reference not yet resolved survives the round trip.
  const std::int32_t Id = Bar != nullptr ? Bar->Id : BarId;
  Stream->WriteBuffer(&Parameter, 8);
  Stream->WriteBuffer(&Id, 4);
}

// Reads 8 and then 4 bytes, the layout SaveState writes. Just the id is restored; Bar keeps its
// old value until ResolveReferences runs.
void TAnchorRole_Bar::LoadState(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  Stream->ReadBuffer(&Parameter, 8);
  Stream->ReadBuffer(&BarId, 4);
}

// ---------------------------------------------------------------------------
// The factory

TBarPreviewCircle::TBarPreviewCircle() : Lines(std::make_unique<TOGLlineContainer>()) {
  // The unit circle in the xy plane, from (0, 1, 0) round through 30 segments.
  TVector3f Previous{0, 1, 0};
  for (std::int32_t i = 1; i <= kCircleSegments; ++i) {
    // Each step is 12 degrees. Sine goes to x and cosine to y, so the circle starts on the y axis
    // and closes there at step 30. Its radius of 1 lets UpdatePreview size it through the matrix
    // alone.
    const double A = 2 * M_PI * i / kCircleSegments;
    const TVector3f Next{static_cast<float>(std::sin(A)), static_cast<float>(std::cos(A)), 0};
    TOGLline Line{};
    Line.Id = i - 1;
    OGL_SetLineEnds(Line, Previous, Next);
    Line.C0 = Line.C1 = 0xFFFFFFu;
    Lines->AddLine(Line);
    Previous = Next;
  }
  // Model stays null where nothing can be rendered, so users of the circle test it first.
  if (TOGLlineModel::IsRenderable()) {
    Model = std::make_unique<TOGLlineModel>(2, Lines.get(), false, TOGLlineModel::ffColours);
    TOGLlineStyle Style = OGLDefaultLineStyle;
    Style.Width = 1.0f;
    Model->SetLineStyle(Style);
  }
}

TBarPreviewCircle::~TBarPreviewCircle() = default;

TEntityFactory_Bar::TEntityFactory_Bar() = default;
TEntityFactory_Bar::~TEntityFactory_Bar() = default;

// Declares the values a bar reads, with minimum, maximum and default. The names are the lookup
// keys used throughout, so a renamed one makes Number or Choice assert.
void TEntityFactory_Bar::DefineProperties() {
  CaptionKey = "GRIPSUPPORT_EDITENTITYBARFORM_CAPTION";
  const std::string K = "GRIPSUPPORT_EDITENTITYBARFORM_";
  const auto Choice = [&](const char* Name, const char* Caption, std::initializer_list<const char*> Items,
                          std::int32_t Default, TEntityProperty_Group* Group) {
    TEntityProperty_Combobox* P = AddComboboxProperty(Name, Caption);
    for (const char* Item : Items) P->AddItem(Item);
    P->Default = Default;
    if (Group != nullptr) Group->AddMember(P);
    return P;
  };
  const auto YesNo = [&](const char* Name, const std::string& Caption, std::int32_t Default,
                         TEntityProperty_Group* Group) {
    // Yes is item 0 and No is item 1, so a default of 0 means switched on: break point and right
    // angle start on, pad and density map start off.
    Choice(Name, Caption.c_str(), {"GENERAL_YES", "GENERAL_NO"}, Default, Group);
  };

  TEntityProperty_Group* Contur = AddGroupProperty("bar_contur_group", K + "CONTUR");
  Choice("bar_contur", (K + "CONTUR").c_str(), {"CONTUR_CROSS", "CONTUR_SOLID", "CONTUR_SOLIDCROSS"}, 0, Contur);
  AddIntegerProperty("bar_polygon_corners", K + "POLYGON_CORNER", "QGPRIMITIVE_DISPLAYITEM_COUNT", 3, 15, 5, Contur);
  AddAngleProperty("bar_cross_angle_top", K + "ANGLEATTOP", 0, 1.0471975511966, 0, Contur);
  AddLengthProperty("bar_solidcross_filling", K + "SOLID_FILLING", 0.01, 20, 0.5, Contur);
  Choice("bar_radial_type", (K + "RADIAL_TYPE").c_str(), {"RADIAL_TYPE_X", "RADIAL_TYPE_Y", "RADIAL_TYPE_CENTER"}, 0,
         Contur);
  TEntityProperty_Double* Radial = AddDoubleProperty("bar_radial_factor", K + "RADIAL_FACTOR", "GENERAL_PERCENTAGE");
  Radial->Minimum = 100;
  Radial->Maximum = 200;
  Radial->Default = 100;
  Contur->AddMember(Radial);
  AddLengthProperty("bar_distance_mesh", K + "DISTANCETOMESH", -1, 1, 0);
  AddLengthProperty("bar_part_width", K + "PART_WIDTH", 0.1, 10, 1);
  // The minimum of -1 for this width and the next one allows the "not set" value that
  // GetEndParameters replaces with another width.
  AddLengthProperty("bar_part_width_bottom", K + "PART_WIDTH_BOTTOM", -1, 10, -1);
  AddLengthProperty("bar_part_width_free_anchor", K + "PART_WIDTH_FREE", -1, 10, -1);
  AddLengthProperty("bar_platform_width", K + "PLATFORM_WIDTH", 0.1, 10, 3);

  TEntityProperty_Group* Break = AddGroupProperty("bar_breakpoint_group", K + "BREAKPOINT");
  YesNo("bar_breakpoint", K + "BREAKPOINT", 0, Break);
  AddLengthProperty("bar_breakpoint_width", K + "BREAKPOINT_WIDTH", 0.1, 10, 0.5, Break);
  AddLengthProperty("bar_breakpoint_width_end", K + "BREAKPOINT_WIDTH_END", 0.1, 10, 0.8, Break);
  AddLengthProperty("bar_breakpoint_height", K + "BREAKPOINT_HEIGHT", 0.01, 10, 1, Break);
  AddLengthProperty("bar_breakpoint_distance", K + "BREAKPOINT_HEIGHT_START", 0.01, 20, 1, Break);
  AddLengthProperty("bar_breakpoint_height_end", K + "BREAKPOINT_HEIGHT_END", 0.01, 20, 1, Break);
  YesNo("bar_right_angle", K + "RIGHT_ANGLE", 0, nullptr);
  AddLengthProperty("bar_distance_right_angle", K + "RIGHT_ANGLE_DISTANCE", 0.1, 20, 1);
  AddLengthProperty("bar_smooth_distance", K + "INTERMEDIATE_LENGHT", 0.1, 100, 3);

  TEntityProperty_Group* Pad = AddGroupProperty("bar_pad_group", K + "PAD");
  YesNo("bar_pad", K + "PAD", 1, Pad);
  AddLengthProperty("bar_pad_width", K + "PAD_WIDTH", 0.1, 100, 4, Pad);
  AddLengthProperty("bar_pad_height", K + "PAD_HEIGHT", 0.1, 100, 1, Pad);
  YesNo("bar_use_density", "GRIPSUPPORT_USE_DENSITYMAP", 1, nullptr);
}

TEntity* TEntityFactory_Bar::CreateEntity(TEntityHandler* Handler, std::int32_t Id) {
  auto* E = new TEntity_Bar(Handler, Id);
  InitEntity(E);
  return E;
}

// Enables the inputs that depend on the changed choice and asks for a refresh just in those cases.
// The value is recognised by identity, so it must belong to the given set.
void TEntityFactory_Bar::PropertyChanged(TEntityValues* Values, TEntityValue* Value, bool& Refresh) {
  Refresh = false;
  if (Values == nullptr || Value == nullptr) return;
  const auto Is = [&](const char* Name) { return Values->Find(Name) == Value; };
  const auto On = [&](const char* Name) {
    const TEntityValue_Combobox* C = Values->FindCombobox(Name);
    return C != nullptr && C->Value == 0;
  };
  if (Is("bar_contur")) {
    const TEntityValue_Combobox* C = Values->FindCombobox("bar_contur");
    const std::int32_t c = C != nullptr ? C->Value : 0;
    SetEnabled(Values, "bar_polygon_corners", c == 1);
    SetEnabled(Values, "bar_cross_angle_top", c == 0 || c == 1);
    SetEnabled(Values, "bar_solidcross_filling", c == 2);
    SetEnabled(Values, "bar_radial_factor", c == 1);
    SetEnabled(Values, "bar_radial_type", c == 1);
    Refresh = true;
  } else if (Is("bar_breakpoint")) {
    for (const char* N : {"bar_breakpoint_width", "bar_breakpoint_width_end", "bar_breakpoint_height",
                          "bar_breakpoint_height_end", "bar_breakpoint_distance"})
      SetEnabled(Values, N, On("bar_breakpoint"));
    Refresh = true;
  } else if (Is("bar_pad")) {
    SetEnabled(Values, "bar_pad_height", On("bar_pad"));
    SetEnabled(Values, "bar_pad_width", On("bar_pad"));
    Refresh = true;
  } else if (Is("bar_right_angle")) {
    SetEnabled(Values, "bar_distance_right_angle", On("bar_right_angle"));
    Refresh = true;
  }
}

// May be called repeatedly: an existing circle keeps its id, and NextId advances just for those
// newly made. Circles start hidden until UpdatePreview places them.
void TEntityFactory_Bar::CreatePreviewModels(std::int32_t& NextId) {
  const auto Make = [&NextId](std::unique_ptr<TBarPreviewCircle>& Circle) {
    if (Circle != nullptr) return;
    Circle = std::make_unique<TBarPreviewCircle>();
    Circle->Id = NextId++;
    Circle->Visible = false;
    if (Circle->Model != nullptr) {
      Circle->Model->Id = Circle->Id;
      Circle->Model->Visible = false;
    }
  };
  Make(PartCircle);
  Make(PlatformCircle);
  Make(BreakPointCircle);
}

// Works from the property defaults, as no bar exists to ask yet. With the right angle off,
// Direction is ignored and the circles face straight down, as BuildPath offsets the path below a
// down-facing surface.
void TEntityFactory_Bar::UpdatePreview(const TVector3f& Position, const TVector3f& Direction, bool Visible) {
  const auto Default = [this](const char* Name) {
    const TEntityProperty_Double* P = FindDoubleProperty(Name);
    LUM_ASSERT(P != nullptr, kModule);
    return P->Default;
  };
  const auto DefaultOn = [this](const char* Name) {
    const TEntityProperty_Combobox* P = FindComboboxProperty(Name);
    LUM_ASSERT(P != nullptr, kModule);
    return P->Default == 0;
  };
  const TVector3f Dir = DefaultOn("bar_right_angle") ? Direction : TVector3f{0, 0, -1};
  const auto Place = [](TBarPreviewCircle* Circle, const TVector3f& Centre, const TVector3f& D, double Radius,
                        bool Show) {
    if (Circle == nullptr) return;
    MatrixFromDirection4d(Circle->Matrix, D, Centre, Radius);
    Circle->Visible = Show;
    if (Circle->Model != nullptr) {
      std::copy(Circle->Matrix.begin(), Circle->Matrix.end(), Circle->Model->ModelMatrix.begin());
      Circle->Model->Visible = Show;
    }
  };
  const double Dm = Default("bar_distance_mesh");
  const TVector3f Centre = Add(Position, Dir, Dm);
  Place(PartCircle.get(), Centre, Dir, Default("bar_part_width") / 2, Visible);
  Place(PlatformCircle.get(), Centre, Dir, Default("bar_platform_width") / 2, Visible);
  // The narrow spot sits beyond the mesh distance by the end height: with defaults 0 and 1 it lies
  // 1 from Position with radius 0.25. It is hidden when break points are off by default.
  Place(BreakPointCircle.get(), Add(Position, Dir, Dm + Default("bar_breakpoint_height_end")), Dir,
        Default("bar_breakpoint_width") / 2, Visible && DefaultOn("bar_breakpoint"));
}

TEntityFactoryClassEntry EntityFactoryClass_Bar() {
  return {ENTITY_TYPE_BAR, [] { return std::make_unique<TEntityFactory_Bar>(); }};
}
