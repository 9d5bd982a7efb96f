/*
 * Supports a cluster with bars, one for each anchor point, that run down singly or join into
 * bouquets and may split into roots. ProcessCluster drives the steps in a fixed order: create the
 * bars, give them lower ends, project the ends, let joints follow, replace blocked ends, add
 * roots, and set the widths. Throughout, anchor 0 of a bar is its starting end, anchor 1 its other
 * end, and anchors from 2 on are joints riding on it. Bars are linked by sharing anchor objects,
 * so moving one anchor moves the end of each bar that holds it. Standing, keyed by entity id,
 * carries from projection to the width step whether a connected group ended above the platform.
 */
#include "Unit_Support_Action_BarArea.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

#include "Unit_Assert.h"
#include "Unit_KMeans.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_Entity_Bar.h"
#include "Unit_Tree.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_BarArea";
constexpr double kDegree = M_PI / 180;
const TVector3f kUp{0, 0, 1};
const TVector3f kDown{0, 0, -1};

// S counts in lengths of D, so it is a distance only when D has unit length.
TVector3f Along(const TVector3f& A, const TVector3f& D, double S) {
  return {static_cast<float>(A[0] + D[0] * S), static_cast<float>(A[1] + D[1] * S),
          static_cast<float>(A[2] + D[2] * S)};
}
float Distance(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }
// A zero vector comes back as zero instead of causing a division by zero.
TVector3f Unit(const TVector3f& V) {
  const float L = VectorLength3f(V);
  return L > 0 ? TVector3f{V[0] / L, V[1] / L, V[2] / L} : TVector3f{0, 0, 0};
}

// Returns null both for an anchor without a role and for one with another kind of role, so callers
// also use it to test for a joint.
TAnchorRole_Bar* BarRole(const TAnchor* A) {
  return A->Role != nullptr ? dynamic_cast<TAnchorRole_Bar*>(A->Role.get()) : nullptr;
}
// Point anchors are the ones that get projected and may grow roots. Switching an anchor to the
// free role takes it out of both.
bool IsPointRole(const TAnchor* A) {
  return A->Role != nullptr && A->Role->Factory != nullptr && A->Role->Factory->RoleId() == ANCHOR_ROLE_POINT;
}

double NumberOf(const TEntity* E, const char* Name) {
  const TEntityValue_Double* V = E->Values.FindDouble(Name);
  LUM_ASSERT(V != nullptr, kModule);
  return V->Value;
}
// The value must already exist on the entity, as nothing is added here. Dirty is set even when the
// number stays the same.
void SetNumber(TEntity* E, const char* Name, double Value) {
  TEntityValue_Double* V = E->Values.FindDouble(Name);
  LUM_ASSERT(V != nullptr, kModule);
  V->SetValue(Value);
  E->Dirty = true;
}

// Faces that can stop a ray from O: fewer than two corners above O's level.
void CollectObstacles(TLocalization* Tree, const TVector3f& O, const TVector3f& D, double Radius,
                      TFastPointerList& Obstacles) {
  // The list is emptied first because callers reuse it from ray to ray. Without a tree it stays
  // empty, and the ray then has no face to stop it.
  Obstacles.Clear();
  if (Tree == nullptr) return;
  TFastPointerList Near(1024);
  Tree->CollectFacesNearLine(O, D, Radius, &Near);
  for (std::int32_t i = 0; i < Near.Count(); ++i) {
    auto* F = static_cast<TQGM_Face*>(Near.GetItem(i));
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    // With O at height 10, a face with corners at 12, 5 and 3 has one above and is kept; corners
    // at 12, 11 and 3 make two, and it is dropped. A corner exactly at O's level does not count as
    // above.
    const int Above = (N[0]->z > O[2]) + (N[1]->z > O[2]) + (N[2]->z > O[2]);
    if (Above < 2) Obstacles.Add(F);
  }
}

}  // namespace

// The choices are read back by item index, so the order of the items is part of the behaviour and
// must not change without the code that tests them.
void TSupportAction_BarArea::CreateOptions() {
  TSupportAction_ConnectedCluster::CreateOptions();
  const auto Group = [&](const char* Id, const char* Caption, const char* Category) {
    TSupportActionOption_Group* G = AddGroupOption(Id, Caption);
    G->Kind = Category;
    return G;
  };
  const auto Number = [&](TSupportActionOption_Group* G, const char* Id, const char* Caption, const char* Category,
                          double Default, double Min, double Max, std::int32_t Dimension, const char* UnitKey) {
    TSupportActionOption_Double* O = AddDoubleOption(Id, Caption);
    O->Kind = Category;
    O->Dimension = Dimension;
    O->UnitKey = UnitKey;
    O->Minimum = Min;
    O->Maximum = Max;
    O->SetValue(Default);
    // A null group leaves the option outside any group, as for the maximum bar height.
    if (G != nullptr) G->AddMember(O);
  };
  const auto Integer = [&](TSupportActionOption_Group* G, const char* Id, const char* Caption, std::int32_t Default,
                           std::int32_t Min, std::int32_t Max) {
    TSupportActionOption_Integer* O = AddIntegerOption(Id, Caption);
    O->Kind = "option_general";
    O->UnitKey = "QGPRIMITIVE_DISPLAYITEM_COUNT";
    O->Minimum = Min;
    O->Maximum = Max;
    O->SetValue(Default);
    G->AddMember(O);
  };
  const auto Choice = [&](TSupportActionOption_Group* G, const char* Id, const char* Caption,
                          std::vector<std::string> Items, std::int32_t Default) {
    TSupportActionOption_Combo* O = AddComboOption(Id, Caption);
    O->Kind = "option_general";
    O->Items = std::move(Items);
    O->Index = Default;
    G->AddMember(O);
  };
  TSupportActionOption_Group* Bouquet = Group("bar_area_bouquet_group", "GRIPSUPPORT_SCRIPT_BARAREA_BOUQUET", "option_tree");
  // Index 0 means yes, and ProcessCluster tests for 0, so the default of 1 leaves bouquets off.
  Choice(Bouquet, "bar_area_create_bouquet", "GRIPSUPPORT_SCRIPT_BARAREA_BOUQUET", {"GENERAL_YES", "GENERAL_NO"}, 1);
  Number(Bouquet, "bar_area_bouquet_size", "GRIPSUPPORT_SCRIPT_BARAREA_BOUQUET_SIZE", "option_diameter", 20, 0.1, 10000,
         1, "");
  Number(Bouquet, "bar_area_bouquet_height", "GRIPSUPPORT_SCRIPT_BARAREA_BOUQUET_HEIGHT", "option_length", 25, 1,
         10000, 1, "");
  Integer(Bouquet, "bar_area_bouquet_recursion", "GRIPSUPPORT_SCRIPT_BARAREA_BOUQUET_RECURSION", 1, 0, 10);
  Choice(Bouquet, "bar_area_bouquet_type", "GRIPSUPPORT_SCRIPT_BARAREA_BOUQUET_TYPE",
         {"GRIPSUPPORT_SCRIPT_BARAREA_BOUQUET_TYPE_ON_BAR", "GRIPSUPPORT_SCRIPT_BARAREA_BOUQUET_TYPE_FREE"}, 0);
  TSupportActionOption_Group* Root = Group("bar_area_root_structure", "GRIPSUPPORT_SCRIPT_BARAREA_ROOT", "option_legs");
  Integer(Root, "bar_area_root_count", "GRIPSUPPORT_SCRIPT_BARAREA_ROOT_COUNT", 0, 0, 100);
  Number(Root, "bar_area_root_height", "GRIPSUPPORT_SCRIPT_BARAREA_ROOT_HEIGHT", "option_length", 10, 1, 10000, 1, "");
  Number(Root, "bar_area_root_diameter", "GRIPSUPPORT_SCRIPT_BARAREA_ROOT_DIAMETER", "option_length", 7, 1, 10000, 1,
         "");
  TSupportActionOption_Group* Project =
      Group("bar_area_project_group", "GRIPSUPPORT_SCRIPT_BARAREA_PROJECT", "option_support_barproject");
  // Index 0 selects the search over tilted directions in ProjectLowerPoint. Both other items take
  // the straight path down there, including the default.
  Choice(Project, "bar_area_project", "GRIPSUPPORT_SCRIPT_BARAREA_PROJECT",
         {"GRIPSUPPORT_SCRIPT_BARAREA_PROJECT_PLATFORM", "GRIPSUPPORT_SCRIPT_BARAREA_PROJECT_NONE",
          "GRIPSUPPORT_SCRIPT_BARAREA_PROJECT_ANCHORS"},
         1);
  Number(Project, "bar_area_project_angle", "GRIPSUPPORT_SCRIPT_BARAREA_PROJECT_ANGLE", "option_angle", 30, 0, 90, 0,
         "GENERAL_DEG");
  // The default of 0 switches the limit off, because ProjectBarAnchor applies it only above 1e-4.
  Number(nullptr, "bar_area_max_bar_height", "GRIPSUPPORT_SCRIPT_BARAREA_MAX_BAR_HEIGHT", "option_length", 0, 0, 100000,
         1, "");
}

// Looks first among the action's options, then among its entity values, and last takes the default
// of the factory's property. A name known to none of them trips the assert.
double TSupportAction_BarArea::BarOption(const char* Name) const {
  if (const TSupportActionOption_Double* O = GetDoubleOption(Name)) return O->Value;
  if (const TEntityValue_Double* V = Values->FindDouble(Name)) return V->Value;
  const TEntityProperty_Double* P = Factory != nullptr ? Factory->FindDoubleProperty(Name) : nullptr;
  LUM_ASSERT(P != nullptr, kModule);
  return P->Default;
}

std::int32_t TSupportAction_BarArea::IntegerOption(const char* Id) const {
  const TSupportActionOption_Integer* O = GetIntegerOption(Id);
  LUM_ASSERT(O != nullptr, kModule);
  return O->Value;
}

void TSupportAction_BarArea::Execute() {
  BeforeExecute();
  TSupportAction_Abstract::Execute();
  AfterExecute();
}

// The old list is cleared before the early return, so a rerun without a handler does not keep
// pointers from the last run. The store lock is held while the anchors are scanned.
void TSupportAction_BarArea::BeforeExecute() {
  TSupportAction_Abstract::BeforeExecute();
  MarkedAnchors.clear();
  if (EntityHandler == nullptr) return;
  std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
  for (std::int32_t i = 0; i < EntityHandler->AnchorCount(); ++i)
    if (EntityHandler->GetAnchor(i)->Marked) MarkedAnchors.push_back(EntityHandler->GetAnchor(i));
}

// The bar is registered before it has any anchors; callers must add them, the starting end first.
TEntity* TSupportAction_BarArea::NewBar() {
  LUM_ASSERT(Factory != nullptr && Factory->EntityType() == ENTITY_TYPE_BAR, kModule);
  TEntity* E = Factory->CreateEntity(EntityHandler, -1);
  LUM_ASSERT(E != nullptr, kModule);
  RegisterEntity(E);
  return E;
}

// The normal starts pointing up and is replaced once the anchor is projected.
TAnchor* TSupportAction_BarArea::NewAnchor(const TVector3f& P, std::int32_t Role) {
  TAnchor* A = CreateAnchor(P, kUp, Role);
  A->PositionChanged();
  return A;
}

// The point on the cluster goes in first and so becomes anchor 0, which later steps take as the
// top of the bar.
void TSupportAction_BarArea::CreateBarsAtPoints(TCluster* Cluster, TBars& Bars) {
  std::vector<TVector3f> Points;
  CreateAnchorPoints(Cluster, &Points);
  for (const TVector3f& P : Points) {
    TEntity* Bar = NewBar();
    Bars.push_back(Bar);
    Bar->AddAnchor(NewAnchor(P, ANCHOR_ROLE_POINT), false, -1);
  }
}

// The new lower end starts at the same place as the top, so the bar has no length until
// ProjectBarAnchor drops that end. The bars passed in should hold only their top, or the new
// anchor would not land at index 1.
void TSupportAction_BarArea::AnchorBarsToPlatform(const TBars& Bars) {
  for (TEntity* Bar : Bars) {
    LUM_ASSERT(Bar->AnchorCount() >= 1, kModule);
    Bar->AddAnchor(NewAnchor(Bar->GetAnchor(0)->Position, ANCHOR_ROLE_POINT), false, -1);
  }
}

// Takes the mean of the starting ends as the centre and the bar nearest to it as the central one,
// the first winning a tie. The five targets are the centre and four points around it at 0.8 of the
// largest distance, in the order +y, +x, -y, -x. With a largest distance of 10 they lie 8 away.
TSupportAction_BarArea::TGroupCentre TSupportAction_BarArea::FindGroupCentre(const TBars& Bars) {
  TGroupCentre G;
  if (Bars.empty()) return G;
  double Sum[3] = {0, 0, 0};
  for (const TEntity* B : Bars)
    for (int k = 0; k < 3; ++k) Sum[k] += B->GetAnchor(0)->Position[k];
  for (int k = 0; k < 3; ++k) G.Centre[k] = static_cast<float>(Sum[k] / Bars.size());
  float Best = 0, Reach = 0;
  for (TEntity* B : Bars) {
    const float D = Distance(B->GetAnchor(0)->Position, G.Centre);
    if (G.Central == nullptr || D < Best) {
      Best = D;
      G.Central = B;
    }
    Reach = std::max(Reach, D);
  }
  G.Targets[0] = G.Centre;
  for (int k = 0; k < 4; ++k)
    G.Targets[k + 1] = Along(G.Centre, {static_cast<float>(std::sin(k * M_PI / 2)), static_cast<float>(std::cos(k * M_PI / 2)), 0},
                             0.8 * Reach);
  return G;
}

// A tie keeps the lower index, so the centre is preferred. For a single bar all five targets
// coincide and the result is 0.
std::int32_t TSupportAction_BarArea::TargetOf(const TGroupCentre& Group, const TEntity* Bar) {
  std::int32_t Best = 0;
  for (std::int32_t t = 1; t < 5; ++t)
    if (Distance(Bar->GetAnchor(0)->Position, Group.Targets[t]) < Distance(Bar->GetAnchor(0)->Position, Group.Targets[Best]))
      Best = t;
  return Best;
}

// Splits the bars by k-means over their tops and gives each cluster its own bouquet. Bars must
// still have just their top anchor here, since the builders below decide by anchor count which
// ones still need a lower end.
void TSupportAction_BarArea::CreateBouquets(TCluster*, TBars& Bars) {
  if (Bars.empty()) return;
  const std::int32_t Type = OptionChoice("bar_area_bouquet_type");
  const double p = BarOption("bar_part_width"), q = BarOption("bar_platform_width");
  const double s = OptionNumber("bar_area_bouquet_size"), h = OptionNumber("bar_area_bouquet_height");
  const std::int32_t r = IntegerOption("bar_area_bouquet_recursion");
  const double a = OptionNumber("bar_area_anchor_distance");
  TKMeans Means;
  for (const TEntity* B : Bars) {
    LUM_ASSERT(B->AnchorCount() == 1, kModule);
    Means.AddPoint(B->GetAnchor(0)->Position);
  }
  const double PerBouquet = M_PI * (s / 2) * (s / 2) / a;
  // At least one bouquet is asked for: 90 bars at 40 per bouquet give 2.25 and so 2, and 5 bars
  // give 0.125, raised to 1.
  const auto k = static_cast<std::int32_t>(std::max(1.0, std::nearbyint(double(Bars.size()) / PerBouquet)));
  Means.Initialise(s, k);
  Means.Iterate(20);
  TBars NewBars;
  for (std::int32_t c = 0; c < Means.ClusterCount(); ++c) {
    TBars Group;
    float Z0 = 3.4e38f;
    for (std::size_t i = 0; i < Bars.size(); ++i)
      if (Means.LabelOf(static_cast<std::int32_t>(i)) == c) {
        Group.push_back(Bars[i]);
        Z0 = std::min(Z0, Bars[i]->GetAnchor(0)->Position[2]);
      }
    if (Group.empty()) continue;
    // The lowest top decides for the whole group. With a bouquet height of 25, a group with a top
    // below 10 gets plain separate bars, as there is too little room for a joint.
    if (Z0 < 0.4 * h) {
      AnchorBarsToPlatform(Group);
    } else if (Type == 0) {
      BuildBouquetOnBar(Group, 0.625, r, nullptr);
    } else {
      BuildBouquetFree(Group, NewBars, 0.625, r, h, nullptr, q, p);
    }
  }
  // New trunks wait in their own list until the loop is done, because the labels in Means match
  // the bars by index and appended bars would have none.
  Bars.insert(Bars.end(), NewBars.begin(), NewBars.end());
}

// The central bar serves as the trunk and carries a joint at which the other bars of the group
// end. Deeper levels split the group by target and repeat this with the joint as parent. A central
// bar that has no lower end yet takes the parent joint as its own, or a new point anchor at the
// top level.
TEntity* TSupportAction_BarArea::BuildBouquetOnBar(const TBars& Group, double Ratio, std::int32_t Depth,
                                                   TAnchor* ParentJoint) {
  if (Group.empty()) return nullptr;
  const TGroupCentre G = FindGroupCentre(Group);
  TEntity* B = G.Central;
  TAnchorRole_Bar* Parent = ParentJoint != nullptr ? BarRole(ParentJoint) : nullptr;
  // The part that contains the parent's bar may choose that same bar again. It must not end at a
  // joint riding on itself, so it keeps its foot and just gets a further joint.
  const bool ParentOnB = Parent != nullptr && Parent->Bar == B;
  if (ParentJoint != nullptr) {
    if (!ParentOnB && B->AnchorCount() < 2) B->AddAnchor(ParentJoint, false, -1);
  } else {
    B->AddAnchor(NewAnchor(B->GetAnchor(0)->Position, ANCHOR_ROLE_POINT), false, -1);
  }
  TAnchor* Joint = NewAnchor(B->GetAnchor(0)->Position, ANCHOR_ROLE_BAR);
  auto* Role = BarRole(Joint);
  Role->Bar = dynamic_cast<TEntity_Bar*>(B);
  // The parameter runs from 0 at the top to 1 at the lower end. A second joint on the same bar
  // sits higher: 0.625 times 0.625 is about 0.39. ProjectBarAnchor sets the value anew once the
  // real length of a projected bar is known.
  Role->SetParameter(ParentOnB ? Ratio * Parent->Parameter : Ratio);
  // Both ends must be in place before the joint is added, so that the joint gets index 2 or higher
  // and is not taken for an end.
  LUM_ASSERT(B->AnchorCount() >= 2, kModule);
  B->AddAnchor(Joint, false, -1);
  if (Depth == 0) {
    // Bars that already have a second end are left alone, which keeps a bar from being tied to two
    // joints.
    for (TEntity* E : Group)
      if (E != B && E->AnchorCount() < 2) E->AddAnchor(Joint, false, -1);
  } else {
    TBars Parts[5];
    for (TEntity* E : Group) Parts[TargetOf(G, E)].push_back(E);
    for (const TBars& Part : Parts)
      if (!Part.empty()) BuildBouquetOnBar(Part, Ratio, Depth - 1, Joint);
  }
  return B;
}

// Here the bars meet at a free node in space, and a new trunk bar leads from that node to the
// parent node or down to a foot. PlatformWidth is the width at the parent's node, so each level
// hands its own node width to the next.
void TSupportAction_BarArea::BuildBouquetFree(const TBars& Group, TBars& NewBars, double Ratio, std::int32_t Depth,
                                              double Height, TAnchor* ParentNode, double PlatformWidth,
                                              double PartWidth) {
  if (Group.empty()) return;
  const TGroupCentre G = FindGroupCentre(Group);
  // A child node lies 30 percent of the way from the parent node to the group's centre. With the
  // centre at height 40 and a bouquet height of 25, the first node is at 15, and a child with the
  // same centre height is at 0.3 * 40 + 0.7 * 15 = 22.5.
  TVector3f N = ParentNode != nullptr
                    ? TVector3f{0.3f * G.Centre[0] + 0.7f * ParentNode->Position[0],
                                0.3f * G.Centre[1] + 0.7f * ParentNode->Position[1],
                                0.3f * G.Centre[2] + 0.7f * ParentNode->Position[2]}
                    : Along(G.Centre, kDown, Height);
  // A lone bar needs no trunk, and a node at or below the platform cannot carry one. Such groups
  // end at the parent node, or run straight down when there is none.
  if (G.Central != nullptr && Group.size() > 1 && N[2] > 0) {
    TEntity* Trunk = NewBar();
    NewBars.push_back(Trunk);
    TAnchor* Node = NewAnchor(N, ANCHOR_ROLE_FREE);
    Trunk->AddAnchor(Node, false, -1);
    // Growing with the square root keeps the summed cross-section: nine bars of width 1 meet in a
    // trunk of width 3.
    const double w = std::sqrt(double(Group.size())) * PartWidth;
    SetNumber(Trunk, "bar_platform_width", PlatformWidth);
    SetNumber(Trunk, "bar_part_width_bottom", PlatformWidth);
    SetNumber(Trunk, "bar_part_width_free_anchor", w);
    if (ParentNode != nullptr) {
      Trunk->AddAnchor(ParentNode, false, -1);
    } else {
      // The foot begins at the node's own position as a point anchor, and projection later brings
      // it down. The first trunk has no parent width to match, so its lower end takes w as well.
      Trunk->AddAnchor(NewAnchor(Along(G.Centre, kDown, Height), ANCHOR_ROLE_POINT), false, -1);
      SetNumber(Trunk, "bar_platform_width", w);
    }
    if (Depth == 0) {
      for (TEntity* E : Group) {
        // The width is set even on a bar that already had two ends; just the linking depends on
        // the anchor count.
        if (E->AnchorCount() < 2) E->AddAnchor(Node, false, -1);
        SetNumber(E, "bar_platform_width", w);
        SetNumber(E, "bar_part_width_bottom", w);
      }
    } else {
      TBars Parts[5];
      for (TEntity* E : Group) Parts[TargetOf(G, E)].push_back(E);
      for (const TBars& Part : Parts)
        if (!Part.empty()) BuildBouquetFree(Part, NewBars, Ratio, Depth - 1, Height, Node, w, PartWidth);
    }
  } else if (ParentNode != nullptr) {
    for (TEntity* E : Group) {
      if (E->AnchorCount() < 2) E->AddAnchor(ParentNode, false, -1);
      SetNumber(E, "bar_platform_width", PlatformWidth);
      SetNumber(E, "bar_part_width_bottom", PlatformWidth);
    }
  } else {
    AnchorBarsToPlatform(Group);
  }
}

// Picks a landing on the faces that look upward, weighing distance against the angle from D. P and
// U start as the platform point under O, which remains the answer when no face qualifies.
void TSupportAction_BarArea::ChooseLandingPoint(const TVector3f& O, const TVector3f& D, TFastPointerList& Faces,
                                                TVector3f& P, TVector3f& U) {
  P = {O[0], O[1], 0};
  U = kUp;
  double BestDistance = 3.4e38, BestAngle = 0;
  for (std::int32_t i = 0; i < Faces.Count(); ++i) {
    const auto* F = static_cast<const TQGM_Face*>(Faces.GetItem(i));
    const TVector3f Normal = QGM_GetFaceNormal(F);
    if (!(Normal[2] > 0)) continue;
    TVector3f Q;
    TLocalization::RayFaceDistance(O, D, F, Q);
    const TVector3f v = VectorSub3f(Q, O);
    const double Dist = VectorLength3f(v);
    const double Dot = double(D[0]) * v[0] + double(D[1]) * v[1] + double(D[2]) * v[2];
    if (!(Dist > 0) || !(Dot > 0)) continue;
    const double Angle = std::acos(std::clamp(Dot / Dist, -1.0, 1.0));
    const double Ratio = Dist / BestDistance;
    // The huge starting distance makes the first usable face win. After that, against a best of 10
    // at 5 degrees, a point at 6 wins at any angle (ratio 0.6), one at 14 and 2 degrees wins by
    // its angle (1.4), and one at 8 and 6 degrees loses.
    if ((Dist < BestDistance && Angle == BestAngle) || Ratio < 0.7 || (Ratio < 1.5 && Angle < BestAngle)) {
      P = Q;
      U = Normal;
      BestDistance = Dist;
      BestAngle = Angle;
    }
  }
  const double Cos45 = std::cos(M_PI / 4);
  // Limits the tilt of the landing normal to 45 degrees and keeps its compass direction. A normal
  // of (0.8, 0, 0.6) becomes about (0.707, 0, 0.707). Only upward normals get this far, so a steep
  // one has a horizontal part to scale.
  if (U[2] < Cos45) {
    const TVector3f H = Unit({U[0], U[1], 0});
    const double Sin45 = std::sin(M_PI / 4);
    U = {static_cast<float>(H[0] * Sin45), static_cast<float>(H[1] * Sin45), static_cast<float>(Cos45)};
  }
}

void TSupportAction_BarArea::ProjectLowerPoint(TVector3f& P, TVector3f& U, TLocalization* Tree, double Radius) const {
  // The ray starts one bar radius below the point, and obstacles are collected within the same
  // radius around it, so the thickness of the bar counts and not just its axis.
  const TVector3f O{P[0], P[1], static_cast<float>(P[2] - Radius)};
  TFastPointerList Obstacles(1024);
  TVector3f Hit, Normal;
  // The ray ends on a face (true) or on the platform (Hit moved, false).
  const auto Cast = [&](const TVector3f& D) {
    CollectObstacles(Tree, O, D, Radius, Obstacles);
    Hit = O;
    return TTree::RayCastFaceList(Hit, Normal, O, D, {0, 0, 0}, &Obstacles, 2, true);
  };
  if (OptionChoice("bar_area_project") != 0) {
    if (Cast(kDown)) {
      // This relies on Obstacles still holding the faces that Cast just collected for the same
      // direction.
      ChooseLandingPoint(O, kDown, Obstacles, P, U);
    } else {
      P = {O[0], O[1], 0};
      U = kUp;
    }
  } else {
    const double Half = OptionNumber("bar_area_project_angle");
    bool Remembered = false;
    TVector3f RP{O[0], O[1], 0}, RU = kUp;
    // Tilts grow from straight down in steps of 3 degrees, so the first free ray has the smallest
    // tilt tried that works. With 30 degrees and no free direction this casts 1 ray at 0, 12 at
    // each of 3 to 18 and 24 at each of 21 to 30, 169 in all.
    for (double t = 0; t <= Half + 1e-4; t += 3) {
      const double AzStep = t <= 1e-4 ? 360 : (t <= 20 ? 30 : 15);
      for (double Az = 0; Az < 360; Az += AzStep) {
        const TVector3f D{static_cast<float>(std::sin(t * kDegree) * std::sin(Az * kDegree)),
                          static_cast<float>(std::sin(t * kDegree) * std::cos(Az * kDegree)),
                          static_cast<float>(-std::cos(t * kDegree))};
        if (!Cast(D)) {
          P = {Hit[0], Hit[1], 0};
          U = kUp;
          return;
        }
        // The vertical ray comes first, so its landing is stored before any tilted one is tried.
        // It has to be worked out now, since the next Cast replaces Obstacles.
        if (t <= 1e-4) {
          ChooseLandingPoint(O, D, Obstacles, RP, RU);
          Remembered = true;
        }
      }
    }
    // No free direction: the landing below, or the platform below without one.
    P = Remembered ? RP : TVector3f{O[0], O[1], 0};
    U = Remembered ? RU : kUp;
  }
  // Starting a radius lower can put the point under the platform, and no lower end may stay there.
  if (P[2] < 0) P[2] = 0;
}

// Spreads the value breadth first from bar to bar over shared anchors, so a whole bouquet gets one
// answer. Seen stops the walk from circling, as linked bars reach each other both ways. A later
// call overwrites what an earlier one wrote for the same group.
void TSupportAction_BarArea::MarkConnectedBars(TEntity* Bar, bool Value, TStanding& Standing) {
  std::set<const TEntity*> Seen{Bar};
  std::deque<TEntity*> Queue{Bar};
  while (!Queue.empty()) {
    TEntity* E = Queue.front();
    Queue.pop_front();
    Standing[E->Id] = Value ? 1 : 0;
    for (const TAnchor* A : E->Anchors)
      for (TEntity* Next : A->Entities)
        if (Seen.insert(Next).second) Queue.push_back(Next);
  }
}

void TSupportAction_BarArea::ProjectBarAnchor(TCluster* Cluster, TFastPointerList& Faces, TEntity* Bar, TAnchor* Anchor,
                                              bool IsLower, double BouquetHeight, double Radius, TStanding& Standing,
                                              const TBars&) {
  TVector3f P = Anchor->Position;
  // The small step down puts the start under the face the anchor sits on, so the upward ray can
  // meet that face.
  P[2] -= 1e-4f;
  TVector3f U = kUp;
  TLocalization* PartTree = Context != nullptr ? Context->GetPartTree() : nullptr;
  Faces.Clear();
  Cluster->Tree()->CollectFacesAlongLine(P, kUp, &Faces);
  // The cluster's own faces have priority; the whole part is asked just when the cluster has none
  // on this vertical.
  if (Faces.Count() == 0 && PartTree != nullptr) PartTree->CollectFacesAlongLine(P, kUp, &Faces);
  TVector3f Hit = P, Normal;
  if (!IsLower) {
    if (TTree::RayCastFaceList(Hit, Normal, P, kUp, kDown, &Faces, 1, false)) {
      P = Hit;
      U = Normal;
    }
  } else {
    // A lower end starts at the top of its bar, so it is first brought onto the face above and
    // then sent down from there. That keeps both searches starting from the same surface.
    if (TTree::RayCastFaceList(Hit, Normal, P, kUp, {0, 0, 0}, &Faces, 0, false)) {
      P = Hit;
      U = Normal;
    }
    if (IsPointRole(Anchor)) ProjectLowerPoint(P, U, PartTree, Radius);
    // The top must already be in its final place, because the length and the joint parameters are
    // measured from it. ProcessCluster ensures this by taking the anchors in index order.
    const TVector3f Top = Bar->GetAnchor(0)->Position;
    const double L = Distance(Top, P);
    // Puts the joints at fixed distances below the top whatever the bar's length. With a bouquet
    // height of 25 and a length of 50, the joints at index 2 and 3 get 0.5 and 0.3125. At a length
    // of 20 the first would be 1.25 and is held at 1.
    if (L > 0)
      for (std::int32_t k = 2; k < Bar->AnchorCount(); ++k)
        if (TAnchorRole_Bar* Role = BarRole(Bar->GetAnchor(k)))
          Role->SetParameter(std::clamp(std::pow(0.625, k - 2) * BouquetHeight / L, 0.0, 1.0));
    // The group is marked by where the foot lands before any shortening below: 1 for above the
    // platform, 0 for on it.
    MarkConnectedBars(Bar, P[2] > 1e-4f, Standing);
    const double M = OptionNumber("bar_area_max_bar_height");
    // A bar over the limit ends in mid-air: with a limit of 30 and a length of 50, its end lies 30
    // from the top on the same line. The free role keeps it from getting roots. P has to move
    // before U is taken, as U points from the new end back to the top.
    if (M > 1e-4 && L > M) {
      if (TAnchorRoleFactory* Free = EntityHandler->FindAnchorRoleFactory(ANCHOR_ROLE_FREE))
        Anchor->SetRole(Free->CreateRole());
      P = Along(Top, Unit(VectorSub3f(P, Top)), M);
      U = Unit(VectorSub3f(Top, P));
    }
  }
  Anchor->Position = P;
  Anchor->Normal = U;
  Anchor->PositionChanged();
}

bool TSupportAction_BarArea::IsBarBlocked(const TEntity* Bar) const {
  if (Bar->AnchorCount() < 2) return false;
  const TVector3f A = Bar->GetAnchor(0)->Position, B = Bar->GetAnchor(1)->Position;
  const double L = Distance(A, B);
  TLocalization* Tree = Context != nullptr ? Context->GetPartTree() : nullptr;
  // A bar without length has no direction to test, and without a part tree nothing can block it.
  if (L <= 1e-4 || Tree == nullptr) return false;
  // Both ends sit on faces: hits within a hair of them do not block.
  constexpr double kTouch = 1e-3;
  const TVector3f D = Unit(VectorSub3f(B, A));
  const TVector3f Start = Along(A, D, kTouch);
  TVector3f Hit = Start;
  if (!Tree->RayHit(Hit, Start, D, {0, 0, 0}, 2)) return false;
  // The hit distance is measured from Start, so the touch length is added back before comparing.
  // For a bar of length 10, a hit blocks it when it lies less than 9.999 from A.
  return Distance(Start, Hit) + kTouch < L - kTouch;
}

// Spreads Count points over a unit disc, and the caller scales them. The first point is the centre
// and further ones fill rings of growing size, each ring holding up to 2k more than the one
// before: 1, 3, 7, 13.
std::vector<std::array<double, 2>> TSupportAction_BarArea::RootRingLayout(std::int32_t Count) {
  std::vector<std::array<double, 2>> Points;
  if (Count <= 0) return Points;
  std::vector<std::int32_t> Sizes{1};
  std::int32_t Placed = 1;
  for (std::int32_t k = 1; Placed < Count; ++k) {
    const std::int32_t s = std::min(Count - Placed, 2 * k + Sizes.back());
    Sizes.push_back(s);
    Placed += s;
  }
  // A last ring thinner than the one inside it is merged into that one. A count of 6 gives 1, 3, 2
  // and becomes 1 and 5; a count of 10 gives 1, 3, 6 and stays, with radii 0, 0.5 and 1.
  if (Sizes.size() >= 2 && Sizes.back() < Sizes[Sizes.size() - 2]) {
    Sizes[Sizes.size() - 2] += Sizes.back();
    Sizes.pop_back();
  }
  const auto K = static_cast<std::int32_t>(Sizes.size());
  double Phase = 0;
  for (std::int32_t i = 0; i < K; ++i) {
    const double Radius = K > 1 ? double(i) / (K - 1) : 0.0;
    const std::int32_t s = Sizes[static_cast<std::size_t>(i)];
    for (std::int32_t j = 0; j < s; ++j) {
      const double Angle = (j * 360.0 / s + Phase) * kDegree;
      Points.push_back({Radius * std::sin(Angle), Radius * std::cos(Angle)});
    }
    // Turns the next ring by half the angular step of this one, so that points of neighbouring
    // rings are less likely to line up.
    Phase += 180.0 / s;
  }
  return Points;
}

void TSupportAction_BarArea::CreateRoots(TEntity* Bar, std::int32_t Count, double Radius, double RootHeight,
                                         TBars& Bars) {
  TAnchor* Foot = Bar->GetAnchor(1);
  const TVector3f F = Foot->Position, A = Bar->GetAnchor(0)->Position;
  // A short bar keeps its single foot: with a root height of 10, anything shorter than 15 is left
  // as it is.
  if (1.5 * RootHeight > Distance(A, F)) return;
  if (TAnchorRoleFactory* Free = EntityHandler->FindAnchorRoleFactory(ANCHOR_ROLE_FREE)) Foot->SetRole(Free->CreateRole());
  // The old foot moves up the bar and becomes the node the roots share, so the bar itself gets
  // shorter. F keeps the former position, which the root targets still need.
  const TVector3f Node = Along(F, Unit(VectorSub3f(A, F)), RootHeight);
  Foot->Position = Node;
  Foot->PositionChanged();
  const double w0 = NumberOf(Bar, "bar_platform_width");
  TLocalization* Tree = Context != nullptr ? Context->GetPartTree() : nullptr;
  for (const auto& XY : RootRingLayout(Count)) {
    const TVector3f Target{static_cast<float>(F[0] + Radius * XY[0]), static_cast<float>(F[1] + Radius * XY[1]), F[2]};
    const TVector3f D = Unit(VectorSub3f(Target, Node));
    TVector3f Hit = Node, Normal = kUp;
    if (Tree != nullptr) Tree->CastRay(Hit, Normal, D, {-D[0], -D[1], -D[2]}, 3);
    // Hit still equal to the starting node means the ray met nothing, so the root ends at its
    // target on the level of the old foot.
    if (Hit == Node) {
      Hit = Target;
      Normal = kUp;
    }
    TEntity* Root = NewBar();
    Root->AddAnchor(Foot, false, -1);
    TAnchor* End = NewAnchor(Hit, ANCHOR_ROLE_POINT);
    End->Normal = Normal;
    Root->AddAnchor(End, false, -1);
    SetNumber(Root, "bar_part_width_free_anchor", w0);
    // Dividing by the square root keeps the total cross-section: a foot of width 4 splits into
    // four roots of width 2.
    SetNumber(Root, "bar_platform_width", w0 / std::sqrt(double(Count)));
    SetNumber(Root, "bar_pad_width", w0 / std::sqrt(double(Count)));
    Bars.push_back(Root);
  }
}

void TSupportAction_BarArea::ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext,
                                            TProgressHandler* Progress, const TCancelQuery& Cancel) {
  TSupportAction_Abstract::ProcessCluster(Cluster, ClusterContext, Progress, Cancel);
  LUM_ASSERT(Cluster != nullptr, kModule);
  const bool Bouquets = OptionChoice("bar_area_create_bouquet") == 0;
  const double p = BarOption("bar_part_width"), q = BarOption("bar_platform_width");
  const double h = OptionNumber("bar_area_bouquet_height");
  const std::int32_t r = IntegerOption("bar_area_bouquet_recursion");
  const std::int32_t n = IntegerOption("bar_area_root_count");
  const double RootDiameter = OptionNumber("bar_area_root_diameter"), RootHeight = OptionNumber("bar_area_root_height");
  // Half the wider bar end plus ten percent clearance: widths of 2 and 1 give 1.1.
  const double R = std::max(p, q) * 1.1 * 0.5;
  const auto Report = [&](std::int32_t Percent) {
    if (Progress != nullptr) Progress->SetProgress(Percent, ProgressText());
  };
  TBars Bars;
  TFastPointerList Faces(1024);
  TStanding Standing;
  Report(0);

  CreateBarsAtPoints(Cluster, Bars);
  if (Bouquets) {
    CreateBouquets(Cluster, Bars);
  } else {
    AnchorBarsToPlatform(Bars);
  }
  // Later steps read anchor 1, so bars without it leave the list. Going backwards keeps the
  // indices still to be visited valid.
  for (std::size_t i = Bars.size(); i-- > 0;)
    if (Bars[i]->AnchorCount() < 2) Bars.erase(Bars.begin() + static_cast<std::ptrdiff_t>(i));
  Report(40);
  if (Progress != nullptr) Progress->PushInterval(60);
  for (std::size_t i = 0; i < Bars.size(); ++i) {
    TEntity* Bar = Bars[i];
    // Works on a copy of the anchor list, so a change to the bar's own list during projection
    // cannot upset the loop.
    const std::vector<TAnchor*> Anchors = Bar->Anchors;
    // Joints and free nodes are skipped here: joints get their place from the bar they ride on,
    // and free nodes stay where the bouquet put them.
    for (std::size_t k = 0; k < Anchors.size(); ++k)
      if (IsPointRole(Anchors[k])) ProjectBarAnchor(Cluster, Faces, Bar, Anchors[k], k == 1, h, R, Standing, Bars);
    if (i % 50 == 0) Report(static_cast<std::int32_t>(i * 100 / Bars.size()));
  }
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(75);
  }
  const auto UpdatePass = [&] {
    for (TEntity* Bar : Bars)
      for (TAnchor* A : std::vector<TAnchor*>(Bar->Anchors)) A->ApplyRole();
  };
  // A bar can end at a joint on another bar that itself ends at a joint, up to r + 1 levels deep.
  // Applying the roles r + 1 times lets a moved trunk reach the outermost bars.
  for (std::int32_t Pass = 0; Pass <= r; ++Pass) UpdatePass();
  bool Changed = false;
  for (std::size_t i = 0; i < Bars.size(); ++i) {
    TEntity* Bar = Bars[i];
    if (IsBarBlocked(Bar)) {
      // The blocked bar drops its lower end and gets one of its own, because moving the old anchor
      // would drag along other bars that share it. The test has to wait until the joints have
      // settled, since that moves the ends.
      Bar->RemoveAnchor(Bar->GetAnchor(1));
      TAnchor* Lower = NewAnchor(Bar->GetAnchor(0)->Position, ANCHOR_ROLE_POINT);
      // Inserting at index 1 keeps the top at 0 and the joints from 2 on, which the projection
      // below depends on.
      Bar->AddAnchor(Lower, false, 1);
      ProjectBarAnchor(Cluster, Faces, Bar, Lower, true, h, R, Standing, Bars);
      Changed = true;
    }
    if (i % 100 == 0) Report(static_cast<std::int32_t>(i * 100 / Bars.size()));
  }
  if (n > 1) {
    // CreateRoots appends to Bars, so the count is fixed first; otherwise the new roots would be
    // given roots too. A root count of 1 changes nothing and is skipped.
    const std::size_t Main = Bars.size();
    for (std::size_t i = 0; i < Main; ++i)
      if (Bars[i]->AnchorCount() >= 2 && IsPointRole(Bars[i]->GetAnchor(1)))
        CreateRoots(Bars[i], n, RootDiameter * 0.5, RootHeight, Bars);
  }
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(90);
  }
  // New feet changed the length and direction of their bars, so joints riding on them have to be
  // placed again, level by level as before.
  if (Changed)
    for (std::int32_t Pass = 0; Pass <= r; ++Pass) {
      UpdatePass();
      Report((Pass + 1) * 100 / (r + 1));
    }
  if (Progress != nullptr) Progress->PopInterval();

  // A bar that ends at a joint takes its width from the bar carrying it, which may itself depend
  // on a third one. Repeating r + 1 times passes the widths outward level by level.
  for (std::int32_t Pass = 0; Pass <= r; ++Pass)
    for (TEntity* Bar : Bars) {
      // Just the two ends count: anchors from index 2 on are joints this bar carries itself, and
      // using them would make it take its width from itself.
      for (std::int32_t k = 0; k < std::min(2, Bar->AnchorCount()); ++k) {
        const TAnchorRole_Bar* Role = BarRole(Bar->GetAnchor(k));
        if (Role == nullptr || Role->Bar == nullptr) continue;
        const double t = Role->Parameter;
        const double d = NumberOf(Role->Bar, "bar_part_width");
        const auto It = Standing.find(Bar->Id);
        // A group standing on the platform uses the carrier's platform width, others its bottom
        // width on the part. A negative bottom width falls back to the top width d.
        double e = It != Standing.end() && It->second == 0 ? NumberOf(Role->Bar, "bar_platform_width")
                                                            : NumberOf(Role->Bar, "bar_part_width_bottom");
        if (e < 0) e = d;
        // Interpolates the carrier's width at the joint and takes 90 percent, so the joining bar
        // is a little thinner. At t = 0.5 with d = 1 and e = 3 the carrier is 2 wide and the bar
        // gets 1.8.
        const double w = ((1 - t) * d + t * e) * 0.9;
        SetNumber(Bar, "bar_platform_width", w);
        SetNumber(Bar, "bar_part_width_bottom", w);
      }
      // Anchors are announced and bars recorded in the last pass only, once each bar has its final
      // widths.
      if (Pass == r) {
        for (TAnchor* A : Bar->Anchors) Context->AnchorCreated(A);
        RecordReplay(Bar, Cluster, nullptr, nullptr);
      }
    }
  Cluster->RetagFaces();
}

TSupportActionClassEntry SupportActionClass_BarArea() {
  return {SUPPORT_ACTION_BARAREA, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_BarArea>(Owner);
          }};
}
