/*
 * Turns the anchors of a volume support into the closed outlines, footprint, face cluster and
 * builder settings its geometry is made from, and registers the editable properties with their
 * enabling rules. CreateMesh is the entry for a build: it checks the input, builds the outline,
 * then the cluster, sets up the structure builder, and finally makes the plate, the structure and
 * the pins, in that order, because each step reads what an earlier one left. Outlines, Cluster,
 * Segments and RasterBox are members shared by these steps. AddFootprint stays outside this path
 * and derives its own outlines from the anchors.
 */
#include "Unit_Support_Entity_Volume.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>

#include "Unit_Assert.h"
#include "Unit_BoolOpsOffset2D.h"
#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_Local.h"
#include "Unit_Offset2D.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_SingleSlice_PointReduction.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_QuadTree.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_VolumeValues.h"
#include "Unit_Tree.h"

using namespace structure_vector;
using namespace volume_values;

namespace {

constexpr const char* kModule = "Unit_Support_Entity_Volume";
// Shared tolerance for treating two points as the same. OutlinesOf closes an outline only when its
// ends are further apart than this, and TurningSum drops an end point that lies within it, so both
// must use the same value.
constexpr double kEps = 1e-4;

// False as soon as one component is NaN or infinite.
bool Finite(const TVector3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); }

}  // namespace

// ---------------------------------------------------------------------------
// Entity

TEntity_Volume::TEntity_Volume(TEntityHandler* Handler, std::int32_t Id) : TEntity(Handler, Id) {}

// Defaulted here rather than inline because the headers included above make TCluster complete,
// which deleting the owned Cluster requires.
TEntity_Volume::~TEntity_Volume() = default;

// A structure counts as open only while its thickening is exactly 0. A massive volume counts as
// open with each pin type except the cube, so it is open even with no pins.
bool TEntity_Volume::IsOpen() const {
  const std::int32_t T = ItemOf(Values, "volume_type", VOLUME_MASSIVE);
  if (T == VOLUME_STRUCTURE) return DoubleOf(Values, "volume_structure_thickening", 0) == 0.0;
  if (T == VOLUME_MASSIVE) return ItemOf(Values, "volume_pin_type", VOLUME_PIN_CROSS) != VOLUME_PIN_CUBE;
  return false;
}

void TEntity_Volume::AddAnchor(TAnchor* Anchor, bool AutoPlace, std::int32_t Index) {
  TEntity::AddAnchor(Anchor, AutoPlace, Index);
  const std::size_t Count = Anchors.size();
  // The records only grow here; existing entries keep their flags.
  if (AnchorRecords.size() < Count) AnchorRecords.resize(Count);
  AnchorRecords[Count - 1].ContourIndex = Anchor->Contour;
}

// The pointer leads into AnchorRecords, so don't hold it across AddAnchor, which may resize that
// list. An index outside the records is an assertion.
TVolumeAnchorRecord* TEntity_Volume::GetAnchorRecord(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && Index < AnchorRecordCount(), kModule);
  return &AnchorRecords[static_cast<std::size_t>(Index)];
}

void TEntity_Volume::SetAnchorRecord(std::int32_t Index, std::int32_t ContourIndex, std::uint8_t FlagA,
                                     std::uint8_t FlagB) {
  TVolumeAnchorRecord* R = GetAnchorRecord(Index);
  R->ContourIndex = ContourIndex;
  R->FlagA = FlagA;
  R->FlagB = FlagB;
}

void TEntity_Volume::Transform(const TMMatrix& M) {
  if (TEntityValue_Vector* V = Values.FindVector("volume_angled_point")) {
    TVector3f P = V->Value;
    M.TransformPoint(P[0], P[1], P[2]);
    V->SetValue(P);
  }
  UpdateAngledPoint();
}

// Gives an unplaced angled point its default position. Fewer than two anchors leave it unplaced,
// so a later call can still place it.
void TEntity_Volume::UpdateAngledPoint() {
  TEntityValue_Vector* V = Values.FindVector("volume_angled_point");
  if (V == nullptr || AnchorCount() < 2) return;
  // (0, 0, -1) is the property's default and serves as the mark for "not placed", so a point put
  // exactly there by hand is moved as well. The negated comparison also returns for a NaN
  // distance, which leaves a bad point for CreateMesh to reject.
  if (!(Dist(V->Value, {0, 0, -1}) < kEps)) return;
  V->SetValue(DefaultAngledPoint());
}

// A null Value is accepted and just marks the entity dirty. Switching the angled support also
// switches the first editor adapter, and gives the point a position if it has none yet.
void TEntity_Volume::ValueChanged(TEntityValue* Value) {
  if (Value != nullptr && Value->Name() == "volume_angled_support" && EditorAdapterCount() > 0) {
    GetEditorAdapter(0)->Active = Yes(Values, "volume_angled_support");
    UpdateAngledPoint();
  }
  Dirty = true;
}

// ---------------------------------------------------------------------------
// Outline and footprint

namespace {

using TOutlineList = std::vector<std::unique_ptr<TNaturalCubicSpline>>;

// One closed spline per contour index in index order; indices without two
// points give none, so the list is gathered by index (a stored index of any
// size costs nothing).
TOutlineList OutlinesOf(const std::vector<TAnchor*>& Anchors) {
  // The ordered map gives the outlines in contour order and leaves no empty slots: anchors with
  // contours 0 and 5000 make two entries, not 5001.
  std::map<std::int32_t, std::unique_ptr<TNaturalCubicSpline>> ByContour;
  for (const TAnchor* A : Anchors) {
    // Negative contour indices join contour 0.
    auto& S = ByContour[std::max(A->Contour, 0)];
    if (S == nullptr) S = std::make_unique<TNaturalCubicSpline>();
    S->AddPoint(A->Position, 1.0);
  }
  TOutlineList Result;
  for (auto& Entry : ByContour)
    if (Entry.second->PointCount() >= 2) Result.push_back(std::move(Entry.second));
  for (auto& S : Result) {
    const TBasePoint& F = S->GetBasePoint(0);
    const TBasePoint& L = S->GetBasePoint(S->PointCount() - 1);
    // Repeats the first point to close the curve, unless the last anchor already lies on it. This
    // has to come before Calculate so that the closing stretch is part of the spline. Four corners
    // of a square thus give five base points.
    if (std::hypot(F.X - L.X, F.Y - L.Y, F.Z - L.Z) > kEps) S->AddPointXYZ(F.X, F.Y, F.Z, 1.0);
    S->Calculate();
  }
  return Result;
}

// The outlines as a layer (a single clockwise one reversed), inset by Inset.
void FootprintOf(const TOutlineList& Outlines, TQGS_Slice* Slice, double Inset) {
  // Without outlines the target slice is left untouched.
  if (Outlines.empty()) return;
  TQGS_Slice Scratch;
  // Only a lone outline has its direction corrected. With several, the relative directions are
  // kept as the anchors give them.
  const bool Reverse = Outlines.size() == 1 && TEntity_Volume::TurningSum(*Outlines.front()) > 0;
  for (const auto& S : Outlines) {
    TQGS_SlicePolyline* C = Scratch.AddContour();
    const std::int32_t n = S->PointCount();
    for (std::int32_t k = 0; k < n; ++k) {
      // Takes the base points, not samples of the curve, so the footprint has straight edges
      // between anchors even where the spline bulges.
      const TBasePoint& B = S->GetBasePoint(Reverse ? n - 1 - k : k);
      Scratch.AddContourPoint(C, static_cast<float>(B.X), static_cast<float>(B.Y));
    }
  }
  const TRawOffset2D Raw = TRawOffset2D::CreateFromSlice(0.001f, &Scratch, static_cast<float>(Inset),
                                                         static_cast<float>(Inset), 0.3926991f, true);
  // The offset result goes through a scratch slice first, so that the caller's slice receives only
  // the point-reduced contours.
  TQGS_Slice Clean;
  TBoolOpsOffset2D(&Raw).Execute(&Clean, 0, 1);
  TQGS_SingleSlicePointReduction(&Clean, false, Slice, false, 0.06f).Calculate();
}

}  // namespace

// Replaces the splines only. The point list and its tree stay as they were, so call BuildOutline
// when OutlineZ has to follow the anchors.
void TEntity_Volume::BuildSplines() { Outlines = OutlinesOf(Anchors); }

void TEntity_Volume::BuildOutline() {
  BuildSplines();
  // The tree stores addresses of elements in this list. All points are therefore gathered before
  // the first one is entered, and the list must not change afterwards without building a new tree,
  // because growing it could move the elements.
  _outlinePoints.clear();
  for (const auto& S : Outlines)
    for (std::int32_t i = 0; i < S->PointCount(); ++i) {
      const TBasePoint& P = S->GetBasePoint(i);
      _outlinePoints.push_back({static_cast<float>(P.X), static_cast<float>(P.Y), static_cast<float>(P.Z)});
    }
  TVector3f Lo = {0, 0, 0}, Hi = {0, 0, 0};
  for (std::size_t i = 0; i < _outlinePoints.size(); ++i)
    for (int a = 0; a < 2; ++a) {
      Lo[a] = i == 0 ? _outlinePoints[i][a] : std::min(Lo[a], _outlinePoints[i][a]);
      Hi[a] = i == 0 ? _outlinePoints[i][a] : std::max(Hi[a], _outlinePoints[i][a]);
    }
  // Widens the box by 1 on each axis so it has a size even for a single point or none. Points with
  // x from 2 to 5 give 2 to 6, and no points at all give the box from (0, 0, 0) to (1, 1, 1). Its
  // z range stays 0 to 1 because the points are entered flat.
  for (int a = 0; a < 3; ++a) Hi[a] += 1.0f;
  OutlinePointTree = TQuadTree::CreateForOutbox(8, TOutboxFunctons::FromCorners(Lo, Hi));
  // Stored flat so that the nearest point is the nearest in x and y.
  for (TVector3f& P : _outlinePoints) OutlinePointTree->AddDataPoint({P[0], P[1], 0}, &P);
}

// Returns the height of the nearest base point in plan, without interpolation. With points at (0,
// 0, 4) and (10, 0, 8), a query at x = 4 gives 4 and one at x = 6 gives 8. Before BuildOutline, or
// when no point is found, the result is 0.
float TEntity_Volume::OutlineZ(float X, float Y) const {
  if (OutlinePointTree == nullptr) return 0.0f;
  const void* Data = OutlinePointTree->FindNearestDataPoint({X, Y, 0}, [](void*) { return true; });
  return Data != nullptr ? (*static_cast<const TVector3f*>(Data))[2] : 0.0f;
}

// Adds up the signed turning angles at the corners, in radians, so the sign tells the direction
// seen from above. The counter-clockwise square (0,0), (1,0), (1,1), (0,1) turns by pi/2 four
// times and gives about -6.28; the same square clockwise gives +6.28. FootprintOf relies on
// positive meaning clockwise.
double TEntity_Volume::TurningSum(const TSpline& Outline) {
  std::int32_t n = Outline.PointCount();
  // A closing repeat of the first point is not a corner of its own.
  if (n > 1) {
    const TBasePoint& F = Outline.GetBasePoint(0);
    const TBasePoint& L = Outline.GetBasePoint(n - 1);
    if (std::hypot(F.X - L.X, F.Y - L.Y, F.Z - L.Z) <= kEps) --n;
  }
  double Sum = 0;
  auto P = [&](std::int32_t i) {
    // Wraps the index at both ends: with n = 4, index -1 becomes 3 and index 4 becomes 0. An empty
    // outline never gets here, so n is not 0 in the division.
    const TBasePoint& B = Outline.GetBasePoint(((i % n) + n) % n);
    return TVector3f{static_cast<float>(B.X), static_cast<float>(B.Y), static_cast<float>(B.Z)};
  };
  for (std::int32_t i = 0; i < n; ++i) {
    TVector3f a = VectorSub3f(P(i), P(i + 1));
    TVector3f b = VectorSub3f(P(i - 1), P(i));
    // Coincident neighbours have no direction to normalise, so that corner is skipped. Written as
    // a negation, the test skips NaN lengths too.
    if (!(VectorLength3f(a) > kEps) || !(VectorLength3f(b) > kEps)) continue;
    a = Unit(a);
    b = Unit(b);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN and spoil the whole sum.
    const double Angle = std::acos(std::clamp(Dot(a, b), -1.0, 1.0));
    // The angle itself is measured in space; only its sign comes from the z of the cross product.
    // A straight corner adds 0, and an exact reversal counts as -pi.
    Sum += VectorCross3f(a, b)[2] > 0 ? Angle : -Angle;
  }
  return Sum;
}

// Works on the stored Outlines, so BuildSplines or BuildOutline must have run for the current
// anchors.
void TEntity_Volume::BuildFootprint(TQGS_Slice* Slice, double Inset) {
  LUM_ASSERT(Slice != nullptr, kModule);
  FootprintOf(Outlines, Slice, Inset);
}

// One or two anchors enclose no area, so they add nothing.
void TEntity_Volume::AddFootprint(TQGS_Slice* Slice) {
  LUM_ASSERT(Slice != nullptr, kModule);
  // From the anchors as they are, without touching the entity's outline
  // (a build may be using it on the model buffer's thread).
  if (AnchorCount() <= 2) return;
  FootprintOf(OutlinesOf(Anchors), Slice, 0.0);
}

// Collects the downward-facing part faces above the support by a flood fill from the face nearest
// to each anchor. A missing mesh or an empty tree still gives a valid cluster, just one without
// faces.
void TEntity_Volume::BuildCluster(TQGM_Mesh_Advanced* PartMesh, TLocalization* PartTree) {
  Cluster = std::make_unique<TCluster>(PartMesh);
  TQGS_Slice Footprint;
  if (AnchorCount() > 2) {
    // CreateMesh has normally built the outline already; this covers a direct call.
    if (OutlinePointTree == nullptr) BuildOutline();
    BuildFootprint(&Footprint, 0.0);
  }
  if (PartMesh != nullptr && PartTree != nullptr && PartTree->FaceCount() > 0) {
    // Shared by all anchors, so two anchors over the same area add its faces only once.
    std::set<const TQGM_Face*> Taken;
    // Strictly below 0: vertical faces stop the fill.
    auto Down = [](const TQGM_Face* F) { return QGM_GetFaceNormal(F)[2] < 0; };
    for (const TAnchor* A : Anchors) {
      TQGM_Face* Seed = PartTree->NearestFace(A->Position);
      // The seed is not tested against the footprint, so an anchor on the rim still contributes
      // its face even if that face's centre lies outside.
      if (Seed == nullptr || !QGM_IsFaceValid(Seed) || !Down(Seed) || Taken.count(Seed) != 0) continue;
      std::deque<TQGM_Face*> Queue = {Seed};
      Taken.insert(Seed);
      while (!Queue.empty()) {
        TQGM_Face* F = Queue.front();
        Queue.pop_front();
        Cluster->AddFace(F);
        for (TQGM_Face* G : QGM_GetFaceNeighbours(F)) {
          if (G == nullptr || !QGM_IsFaceValid(G) || Taken.count(G) != 0 || !Down(G)) continue;
          const TQGM_FaceNodes N = QGM_GetFaceNodes(G);
          const float Cx = (N[0]->x + N[1]->x + N[2]->x) / 3, Cy = (N[0]->y + N[1]->y + N[2]->y) / 3;
          // A neighbour is judged by its centre in plan. A rejected one is not marked as taken, so
          // it can still become the seed of a later anchor.
          if (!Footprint.IsPointInside(Cx, Cy)) continue;
          // Marked when queued rather than when processed; otherwise a face reached from two
          // neighbours would be queued and added twice.
          Taken.insert(G);
          Queue.push_back(G);
        }
      }
    }
  }
  Cluster->BuildContours();
  Cluster->BuildSearchIndex();
}

// Samples each spline at 101 parameters from 0 to 1, because a curve may bulge beyond its anchors.
// The box is therefore close but not exact. Without outlines it collapses to the origin.
TOutbox TEntity_Volume::OutlineBox() const {
  TVector3f Lo = {0, 0, 0}, Hi = {0, 0, 0};
  bool First = true;
  for (const auto& S : Outlines)
    for (int i = 0; i <= 100; ++i) {
      TVector3f P;
      S->GetPoint(P, i / 100.0);
      for (int a = 0; a < 3; ++a) {
        Lo[a] = First ? P[a] : std::min(Lo[a], P[a]);
        Hi[a] = First ? P[a] : std::max(Hi[a], P[a]);
      }
      First = false;
    }
  return TOutboxFunctons::FromCorners(Lo, Hi);
}

// Writes each segment as two consecutive point records, so the buffer's records must hold a
// TVector3f. Outside CreateMesh there is no buffer and the call does nothing.
void TEntity_Volume::AddSegment(const TVector3f& A, const TVector3f& B) {
  if (Segments == nullptr) return;
  *static_cast<TVector3f*>(Segments->NewRecord()) = A;
  *static_cast<TVector3f*>(Segments->NewRecord()) = B;
}

// Leaves the build by an exception, so callers must release what they hold through destructors. An
// unset Cancel means the build can't be cancelled here.
void TEntity_Volume::CheckCancel() {
  if (Cancel && Cancel()) throw ECalculationTerminated();
}

// ---------------------------------------------------------------------------
// Build

void TEntity_Volume::CreateMesh(TQGM_VirtualMesh* Mesh, TGenericRecordBuffer* Points, ISupportContext* Context,
                                void* Parameter, const std::function<void(std::int32_t)>&) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  LUM_ASSERT(Points != nullptr, kModule);
  LUM_ASSERT(Context != nullptr, kModule);
  // The input is checked before anything is built, so a rejected anchor or angled point leaves the
  // mesh unchanged. The angled vectors are checked even when the angled support is off.
  for (const TAnchor* A : Anchors)
    if (!Finite(A->Position)) throw EGeneralException("volume support: an anchor position is not finite");
  if (!Finite(VectorOf(Values, "volume_angled_point")) || !Finite(VectorOf(Values, "volume_angled_bottom")))
    throw EGeneralException("volume support: the angled support point is not finite");
  // The cast is unchecked: Parameter must be null or a pointer to a TProgressHandler.
  auto* Progress = static_cast<TProgressHandler*>(Parameter);
  const std::int32_t T = ItemOf(Values, "volume_type", VOLUME_MASSIVE);
  const std::int32_t Pin = ItemOf(Values, "volume_pin_type", VOLUME_PIN_CROSS);
  // A massive volume has a plate whatever "volume_plate" says. PropertyChanged applies the same
  // rule and has to stay in step.
  const bool HasPlate = Yes(Values, "volume_plate") || T == VOLUME_MASSIVE;
  StandAngle = DoubleOf(Values, "volume_stand_angle", 0);
  Segments = Points;
  // Clears Segments on every way out, exceptions and cancelling included, so the entity never
  // keeps a pointer to the caller's buffer.
  struct TLent {
    TEntity_Volume* Entity;
    ~TLent() { Entity->Segments = nullptr; }
  } Lent{this};
  if (Progress != nullptr) Progress->SetProgress(0, "");
  if (AnchorCount() > 2) BuildOutline();
  // An existing cluster is reused as it is, so moved anchors pick new faces only if Cluster was
  // reset beforehand. The outline comes first because the fill is bounded by its footprint.
  if (Cluster == nullptr) BuildCluster(Context->GetPart(), Context->GetPartTree());
  Builder.ReadParameters("volume_", &Values, Context->GetPartTree(), Cluster != nullptr ? Cluster->Tree() : nullptr);
  if (!Yes(Values, "volume_angled_support")) {
    Builder.ResetDirections();
  } else {
    TVector3f P = VectorOf(Values, "volume_angled_point");
    TVector3f Lo, Hi;
    AnchorBox(Lo, Hi);
    // Keeps the angled point at least 1 below the lowest anchor, so the direction from the box
    // centre always leads down. With anchors from z = 10 to 20 and a point at z = 15, the point is
    // used at z = 9 and the direction has z = 9 - 15 = -6. The stored value is not changed.
    P[2] = std::min(P[2], static_cast<float>(Lo[2] - 1.0));
    Builder.SetDirections(VectorSub3f(P, Lerp(Lo, Hi, 0.5)), VectorOf(Values, "volume_angled_bottom"), P,
                          {0, 0, 1});
  }
  Builder.DistanceBottom = DoubleOf(Values, "volume_distance_bottom", 0);
  Builder.DensityMap = Context->GetDensityMap();
  // With fewer than three anchors the cluster and the builder are set up, but no geometry is made.
  if (AnchorCount() > 2) {
    std::unique_ptr<TQGM_Mesh_Advanced> Plate;
    if (HasPlate) {
      Plate = TQGM_Mesh_Advanced::Create();
      BuildTopPlate(Plate.get(), Mesh, Context);
    } else {
      // Without a plate the raster box is taken from the outline curves, and it must be set before
      // BuildStructure.
      RasterBox = OutlineBox();
    }
    if (T == VOLUME_STRUCTURE) BuildStructure(Mesh, Progress);
    // Pins need the plate as their base, so a structure without a plate gets none. The plate mesh
    // is freed at the end of this block; nothing may keep a pointer to it.
    if (Pin != VOLUME_PIN_NONE && Plate != nullptr) CreatePins(Plate.get(), Mesh);
  }
}

// ---------------------------------------------------------------------------
// Factory

void TEntityFactory_Volume::DefineProperties() {
  CaptionKey = "GRIPSUPPORT_EDITENTITYVOLUME_CAPTION";
  const std::string F = "GRIPSUPPORT_EDITENTITYVOLUME_";
  // The stored value and the default are item positions, and the build compares them with the
  // VOLUME_ constants, so the order of the items must not change.
  auto Choice = [&](const std::string& Name, const std::string& Caption, std::initializer_list<std::string> Items,
                    std::int32_t Default, TEntityProperty_Group* Group) {
    TEntityProperty_Combobox* P = AddComboboxProperty(Name, Caption);
    for (const std::string& I : Items) P->AddItem(I);
    P->Default = Default;
    if (Group != nullptr) Group->AddMember(P);
    return P;
  };
  auto YesNo = [&](const std::string& Name, const std::string& Caption, std::int32_t Default,
                   TEntityProperty_Group* Group) {
    // Yes is item 0 and No is item 1, so a default of 1 means off and 0 means on.
    return Choice(Name, Caption, {"GENERAL_YES", "GENERAL_NO"}, Default, Group);
  };
  Choice("volume_type", F + "TYPE", {F + "TYPE_MASSIVE", F + "TYPE_STRUCTURE"}, 0, nullptr);
  AddLengthProperty("volume_distance_top", "GRIPSUPPORT_ENTITY_DISTANCETOP", -1, 2, 0);
  AddLengthProperty("volume_distance_bottom", "GRIPSUPPORT_ENTITY_DISTANCEBOTTOM", -1, 2, 0);
  // Angles are in radians; these limits are -45 and +45 degrees.
  AddAngleProperty("volume_stand_angle", F + "HOLLOW_INCREASE_ANGLE", -M_PI / 4, M_PI / 4, 0);
  TEntityProperty_Group* Structure = AddGroupProperty("volume_structure_group", F + "STRUCTE_PROPERTIES");
  Structure->Kind = "option_support_structure";
  TStructureBuilder::RegisterStructureProperties("volume_", this, Structure);
  TEntityProperty_Group* Raster = AddGroupProperty("volume_raster_group", "GRIPSUPPORT_STRUCTURE_RASTER");
  AddAngleProperty("volume_structure_rotation", F + "Z_ROTATION", 0, M_PI / 2, 0.0872664626, Raster);
  AddLengthProperty("volume_hatch_distance", F + "HATCH_DISTANCE", 0.1, 50, 2, Raster);
  Choice("volume_fill_strategy", F + "FILL_STRATEGY", {F + "FILL_XY", F + "FILL_Y", F + "FILL_NONE"}, 0, Raster);
  AddLengthProperty("volume_raster_distance", F + "RASTER_DISTANCE", 0, 100, 0, Raster);
  TEntityProperty_Group* Contour = AddGroupProperty("volume_contour_group", "GRIPSUPPORT_STRUCTURE_CONTOUR");
  AddIntegerProperty("volume_contour_count", "GRIPSUPPORT_STRUCTURE_CONTOUR_COUNT", "QGPRIMITIVE_DISPLAYITEM_COUNT", 0,
                     9999, 1, Contour);
  AddLengthProperty("volume_contour_distance", "GRIPSUPPORT_STRUCTURE_CONTOUR_DISTANCE", 0.1, 30, 1, Contour);
  AddLengthProperty("volume_structure_accuracy", F + "STRUCTE_ACCURACY", 0.1, 10, 1, Contour);
  TEntityProperty_Group* Platform = AddGroupProperty("volume_platform_group", "GRIPSUPPORT_STRUCTURE_CONNECTION");
  TStructureBuilder::RegisterConnectionGroups("volume_", this, Platform);
  TEntityProperty_Group* YGroup = TStructureBuilder::RegisterConnectionProperties(
      "volume_connection_y_", this, false, "option_support_topconnection", F + "CONNECTION_Y", Platform);
  YesNo("volume_connection_use_y", F + "USE_CONNECTION_Y", 1, YGroup);
  TEntityProperty_Group* Pin = AddGroupProperty("volume_pin_group", F + "PIN");
  Pin->Kind = "option_support_topconnection";
  Platform->AddMember(Pin);
  YesNo("volume_plate", F + "LAYER_USE", 0, Pin);
  AddLengthProperty("volume_plate_accuracy", F + "TOPLAYER_REFINEMENT", 0.05, 20, 2, Pin);
  AddLengthProperty("volume_top_layer_height", F + "TOPLAYER_HEIGHT", 0.1, 5, 0.5, Pin);
  AddLengthProperty("volume_plate_structure_distance", F + "TOPLAYER_STRUCTURE_DISTANCE", -1, 1, -0.4, Pin);
  Choice("volume_pin_type", F + "PIN_TYPE",
         {F + "PIN_TYPE_CROSS", F + "PIN_TYPE_CUBE", F + "PIN_TYPE_NONE", F + "PIN_TYPE_HATCH"}, 0, Pin);
  AddLengthProperty("volume_pin_width", F + "PIN_WIDTH", 0.1, 2, 0.4, Pin);
  AddLengthProperty("volume_pin_density", F + "PIN_DENSITY", 0.5, 20, 2, Pin);
  TEntityProperty_Group* Fragment = AddGroupProperty("volume_fragment_group", F + "FRAGMENT");
  Fragment->Kind = "option_support_fragment";
  TEntityProperty_Group* FragmentRaster = AddGroupProperty("volume_fragment_raster", "GRIPSUPPORT_STRUCTURE_RASTER");
  Fragment->AddMember(FragmentRaster);
  TEntityProperty_Group* FragmentContour =
      AddGroupProperty("volume_fragment_contour", "GRIPSUPPORT_STRUCTURE_CONTOUR");
  Fragment->AddMember(FragmentContour);
  YesNo("volume_fragment", F + "FRAGMENT", 1, FragmentRaster);
  AddLengthProperty("volume_fragment_x", F + "FRAGMENT_X", 1, 30, 10, FragmentRaster);
  AddLengthProperty("volume_fragment_y", F + "FRAGMENT_Y", 1, 30, 10, FragmentRaster);
  AddLengthProperty("volume_fragment_shrinking_x", F + "FRAGMENT_SHRINK_X", 1, 100, 100, FragmentRaster);
  AddLengthProperty("volume_fragment_shrinking_y", F + "FRAGMENT_SHRINK_Y", 1, 100, 100, FragmentRaster);
  AddLengthProperty("volume_fragment_gap", F + "FRAGMENT_GAP", 0.01, 10, 3, FragmentRaster);
  AddLengthProperty("volume_fragment_offset_x", F + "FRAGMENT_OFFSET_X", -5, 10, 0, FragmentRaster);
  AddLengthProperty("volume_fragment_offset_y", F + "FRAGMENT_OFFSET_Y", -5, 10, 0, FragmentRaster);
  TStructureBuilder::RegisterFragmentProperties("volume_", this, FragmentContour);
  YesNo("volume_angled_support", F + "ANGLED", 1, nullptr)->Kind = "option_support_project";
  for (const char* Name : {"volume_angled_point", "volume_angled_bottom"}) {
    TEntityProperty_Vector* V = AddVectorProperty(Name, "_not_visible_");
    // For the angled point this is the "not placed" mark that UpdateAngledPoint looks for, so
    // change both together. The bottom vector goes to the builder unchanged, where the default
    // points straight down.
    V->Default = {0, 0, -1};
    V->Visible = false;
  }
}

TEntity* TEntityFactory_Volume::CreateEntity(TEntityHandler* Handler, std::int32_t Id) {
  auto* E = new TEntity_Volume(Handler, Id);
  InitEntity(E);
  return E;
}

// Enables the properties that matter for the current choices. A null Value counts as an empty name
// and takes the short path below.
void TEntityFactory_Volume::PropertyChanged(TEntityValues* Values, TEntityValue* Value, bool& Refresh) {
  LUM_ASSERT(Values != nullptr, kModule);
  const std::string Name = Value != nullptr ? Value->Name() : std::string();
  const std::int32_t T = ItemOf(*Values, "volume_type", VOLUME_MASSIVE);
  const bool Structure = T == VOLUME_STRUCTURE;
  // Names whose change affects the enabling of other properties. A new property that others depend
  // on must be added here, or the flags set below won't follow it.
  static const std::set<std::string> Triggers = {"volume_type",     "volume_pin_type",         "volume_plate",
                                                 "volume_fragment", "volume_connection_use_y", "volume_connection_y_type"};
  if (Triggers.count(Name) == 0) {
    // For other names only the builder's own properties can change, and its answer decides whether
    // a refresh is needed.
    Refresh = TStructureBuilder::UpdateStructureVisibility("volume_", Values, Value, Structure, Structure);
    return;
  }
  const bool HasPlate = Yes(*Values, "volume_plate") || T == VOLUME_MASSIVE;
  const bool Fragments = Yes(*Values, "volume_fragment");
  const bool Pins = HasPlate && ItemOf(*Values, "volume_pin_type", VOLUME_PIN_CROSS) != VOLUME_PIN_NONE;
  SetEnabled(Values, "volume_pin_type", HasPlate);
  SetEnabled(Values, "volume_pin_density", Pins);
  SetEnabled(Values, "volume_pin_width", Pins);
  // The plate is a choice only for a structure, since a massive volume always has one.
  SetEnabled(Values, "volume_plate", Structure);
  SetEnabled(Values, "volume_top_layer_height", HasPlate && Structure);
  SetEnabled(Values, "volume_plate_structure_distance", HasPlate && Structure);
  SetEnabled(Values, "volume_plate_accuracy", HasPlate);
  for (const char* N : {"volume_hatch_distance", "volume_contour_count", "volume_contour_distance",
                        "volume_fill_strategy", "volume_connection_use_y"})
    SetEnabled(Values, N, Structure);
  for (const char* N : {"volume_fragment_gap", "volume_fragment_x", "volume_fragment_y", "volume_fragment_offset_x",
                        "volume_fragment_offset_y"})
    SetEnabled(Values, N, Fragments);
  SetEnabled(Values, "volume_fragment_shrinking_x", Structure);
  SetEnabled(Values, "volume_fragment_shrinking_y", Structure);
  TStructureBuilder::UpdateConnectionVisibility("volume_connection_y_", Values, Value,
                                                Structure && Yes(*Values, "volume_connection_use_y"),
                                                "structure_connect_");
  // The returned answer is not needed here, because a trigger always asks for a refresh.
  TStructureBuilder::UpdateStructureVisibility("volume_", Values, Value, Structure, Structure);
  Refresh = true;
}

TEntityFactoryClassEntry EntityFactoryClass_Volume() {
  // The factory is not created until the handler calls the function in the entry.
  return {ENTITY_TYPE_VOLUME, [] { return std::make_unique<TEntityFactory_Volume>(); }};
}
