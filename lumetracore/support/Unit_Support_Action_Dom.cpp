/*
 * Gives isolated low spots of a part one vertical bar each. Execute loads the existing anchors
 * within the part's box into Points, runs the cluster analysis unless just sharp tips are wanted,
 * and then calls CreateBlunt and CreateSharp as the tip type demands. Both passes filter their
 * tips against Points, leave the geometry to CreateTipBar and add each supported tip to Points.
 * Since the blunt pass runs first, a sharp node close to a supported cluster centre gets no second
 * bar.
 */
#include "Unit_Support_Action_Dom.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Tree.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_Dom";
const TVector3f kUp{0, 0, 1};
const TVector3f kDown{0, 0, -1};

float Distance(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }

bool InBox(const TVector3f& P, const TOutbox& B) {
  for (int k = 0; k < 3; ++k)
    if (P[k] < B.Lower[k] || P[k] > B.Upper[k]) return false;
  return true;
}

bool Near(const std::vector<TVector3f>& Points, const TVector3f& P, double D) {
  for (const TVector3f& Q : Points)
    if (Distance(P, Q) < D) return true;
  return false;
}

}  // namespace

void TSupportAction_Dom::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  TSupportActionOption_Double* D = AddDoubleOption("area_anchor_distance", "GRIPSUPPORT_SCRIPT_ANCHOR_DISTANCE");
  D->Kind = "option_length";
  D->Dimension = 1;
  D->Minimum = 0.1;
  D->Maximum = 1000;
  D->SetValue(0.7);
  TSupportActionOption_Combo* T = AddComboOption("down_points_type", "GRIPSUPPORT_SCRIPT_TIP_TYPE");
  T->Kind = "option_general";
  T->Items = {"GRIPSUPPORT_SCRIPT_TIP_ALL", "GRIPSUPPORT_SCRIPT_TIP_SHARP", "GRIPSUPPORT_SCRIPT_TIP_BLUNT",
              "GRIPSUPPORT_SCRIPT_TIP_SHARP_ONLY"};
  T->Index = 0;
}

// Looks the name up in the action's options first, then in its entity values, and falls back to
// the default of the factory's property. A name unknown to all three trips the assertion.
double TSupportAction_Dom::BarOption(const char* Name) const {
  if (const TSupportActionOption_Double* O = GetDoubleOption(Name)) return O->Value;
  if (const TEntityValue_Double* V = Values->FindDouble(Name)) return V->Value;
  const TEntityProperty_Double* P = Factory != nullptr ? Factory->FindDoubleProperty(Name) : nullptr;
  LUM_ASSERT(P != nullptr, kModule);
  return P->Default;
}

void TSupportAction_Dom::Execute() {
  LUM_ASSERT(EntityHandler != nullptr, kModule);
  if (Context == nullptr || Context->GetPart() == nullptr)
    throw EGeneralException("support action " + std::to_string(GetActionID()) + ": no part to work on");
  const std::int32_t Type = std::clamp(OptionChoice("down_points_type"), 0, 3);
  if (Progress != nullptr) Progress->SetProgress(0, ProgressText());
  TQGM_Mesh_Advanced* Mesh = Context->GetPart();
  const double MinLength = BarOption("bar_part_width") * 1.2;
  const double Spacing = OptionNumber("area_anchor_distance");

  TOutbox Box;
  Mesh->GetOutbox(Box, nullptr);
  std::vector<TVector3f> Points;
  {
    std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
    for (std::int32_t i = 0; i < EntityHandler->AnchorCount(); ++i)
      if (InBox(EntityHandler->GetAnchor(i)->Position, Box)) Points.push_back(EntityHandler->GetAnchor(i)->Position);
  }
  bool Pushed = false;
  // Type 3 creates no blunt bars but still needs the clusters, because CreateSharp uses their
  // faces to rule nodes out.
  if (Type != 1) {
    ExistingEntities.clear();
    {
      std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
      for (std::int32_t i = 0; i < EntityHandler->EntityCount(); ++i)
        ExistingEntities.push_back(EntityHandler->GetEntity(i));
    }
    if (Progress != nullptr) Progress->PushInterval(10);
    CalculateClusters(Mesh, Progress);
    if (Progress != nullptr) {
      Progress->PopInterval();
      Progress->PushInterval(100);
      // Remembers that the second interval is open, so the pop at the end matches a push.
      Pushed = true;
      Progress->SetProgress(0, ProgressText());
    }
    if (Type == 0 || Type == 2) CreateBlunt(Mesh, Points, Spacing, MinLength, Clusters);
  }
  if (Type == 0 || Type == 1) CreateSharp(Mesh, Points, Spacing, MinLength, nullptr);
  if (Type == 3) CreateSharp(Mesh, Points, Spacing, MinLength, &Clusters);
  if (Pushed) Progress->PopInterval();
}

void TSupportAction_Dom::CreateBlunt(TQGM_Mesh_Advanced*, std::vector<TVector3f>& Points, double Spacing,
                                     double MinLength, const std::vector<TCluster*>& TipClusters) {
  TFastPointerList Faces(64);
  const std::size_t n = TipClusters.size();
  for (std::size_t c = 0; c < n; ++c) {
    if (Cancel && Cancel()) throw ECalculationTerminated();
    TCluster* Cluster = TipClusters[c];
    if (Cluster->OuterContour != nullptr && Cluster->OuterContour->MostlyConvex) {
      const TOutbox& B = Cluster->Outbox;
      const TVector3f C{(B.Lower[0] + B.Upper[0]) / 2, (B.Lower[1] + B.Upper[1]) / 2, (B.Lower[2] + B.Upper[2]) / 2};
      // The centre must lie over a face of the cluster itself.
      Faces.Clear();
      if (Cluster->Tree() != nullptr) Cluster->Tree()->CollectFacesAlongLine(C, kUp, &Faces);
      TVector3f Hit = C, Normal{0, 0, 0};
      // Without a tree the list stays empty and the cluster is skipped; the count is tested first,
      // so no ray is cast against an empty list. A ring-shaped cluster fails here when its box
      // centre lies in the hole.
      const bool OverCluster =
          Faces.Count() > 0 && TTree::RayCastFaceList(Hit, Normal, C, kUp, {0, 0, 0}, &Faces, 0, false);
      // Spacing is measured from the box centre, not from the projected point where the bar
      // attaches, and the centre is also what goes into Points.
      if (OverCluster && !Near(Points, C, Spacing)) {
        if (TEntity* Bar = CreateTipBar(C, true, MinLength)) {
          Bar->SetCluster(Cluster);
          RecordReplay(Bar, nullptr, nullptr, nullptr);
          Points.push_back(C);
        }
      }
    }
    if (Progress != nullptr)
      Progress->SetProgress(static_cast<std::int32_t>(std::lround(double(c) * 50.0 / double(n))), "");
  }
}

// Checks both faces of each edge at the node. An empty map makes the size test fail for each
// index, so without clusters no node is ruled out.
bool TSupportAction_Dom::TouchesClusterFace(TQGM_Mesh_Advanced* Mesh, const TQGM_Node* Node,
                                            const std::vector<bool>& FaceMap) {
  for (const TQGM_NodeEdgeEntry* X = Mesh->GetNodeEdges(Node); X != nullptr; X = X->next)
    for (const TQGM_Face* F : {X->edge->face0, X->edge->face1})
      if (QGM_IsFaceValid(F) && F->index >= 0 && static_cast<std::size_t>(F->index) < FaceMap.size() &&
          FaceMap[static_cast<std::size_t>(F->index)])
        return true;
  return false;
}

void TSupportAction_Dom::CreateSharp(TQGM_Mesh_Advanced* Mesh, std::vector<TVector3f>& Points, double Spacing,
                                     double MinLength, const std::vector<TCluster*>* TipClusters) {
  std::vector<bool> FaceMap;
  if (TipClusters != nullptr) {
    FaceMap.assign(static_cast<std::size_t>(Mesh->GetFaceCount()), false);
    for (const TCluster* Cluster : *TipClusters)
      for (std::int32_t f = 0; f < Cluster->FaceCount(); ++f) {
        const std::int32_t Index = Cluster->GetFace(f)->index;
        if (Index >= 0 && static_cast<std::size_t>(Index) < FaceMap.size()) FaceMap[static_cast<std::size_t>(Index)] = true;
      }
  }
  const std::int32_t Count = Mesh->GetNodeCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Node* Node = Mesh->GetNode(i);
    if (Node != nullptr && Mesh->GetNodeEdges(Node) != nullptr && TCluster::IsLocalLowNode(Node, Mesh) &&
        !TouchesClusterFace(Mesh, Node, FaceMap)) {
      const TVector3f P = QGM_NodePosition(Node);
      TEntity* Bar = Near(Points, P, Spacing) ? nullptr : CreateTipBar(P, false, MinLength);
      if (Bar != nullptr) {
        RecordReplay(Bar, nullptr, nullptr, nullptr);
        Points.push_back(P);
      }
    }
    // This pass reports the upper half, 50 to 100, and the blunt pass the lower; with 1000 nodes,
    // node 400 reports 70. Reporting at each 200th node keeps the calls few.
    if (Progress != nullptr && i % 200 == 0)
      Progress->SetProgress(static_cast<std::int32_t>(std::lround(double(i) * 50.0 / double(Count) + 50.0)), "");
  }
}

// Casts up to find the surface and its normal, then down to find the foot. The refusals come
// before the entity is created, so a null result leaves no half-built bar in the store.
TEntity* TSupportAction_Dom::CreateTipBar(TVector3f P, bool IsBlunt, double MinLength) {
  TLocalization* Tree = Context != nullptr ? Context->GetPartTree() : nullptr;
  TFastPointerList Faces(64);
  if (Tree != nullptr) Tree->CollectFacesAlongLine(P, kUp, &Faces);
  TVector3f Hit = P, N = kDown;
  if (Faces.Count() > 0 && TTree::RayCastFaceList(Hit, N, P, kUp, {0, 0, 0}, &Faces, 0, false)) {
    P = Hit;
  } else {
    // A sharp tip is a mesh node and can stand on its own position, while a blunt centre without a
    // surface has nothing to hold.
    if (IsBlunt) return nullptr;
    N = kDown;
  }
  TVector3f Q = P;
  // Starts just below the tip so that the downward ray does not meet the surface it leaves.
  Q[2] -= 2e-4f;
  TVector3f M = kUp;
  // Up-facing faces ahead of Q, the platform included.
  if (!RayCast(Q, M, kDown, kUp, 3, &Faces)) return nullptr;
  // The drop is known once the foot is found: a tip at 1.0 over a face at 0.5 has a drop of 0.5
  // and is refused when MinLength is 0.6.
  if (Distance(P, Q) <= MinLength) return nullptr;

  LUM_ASSERT(Factory != nullptr && Factory->EntityType() == ENTITY_TYPE_BAR, kModule);
  TEntity* Bar = Factory->CreateEntity(EntityHandler, -1);
  LUM_ASSERT(Bar != nullptr, kModule);
  RegisterEntity(Bar);
  // A blunt tip takes the normal of the face it meets; a sharp one points straight down, because
  // faces of different slopes join at its node.
  TAnchor* Top = CreateAnchor(P, IsBlunt ? N : kDown, ANCHOR_ROLE_POINT);
  TAnchor* Foot = CreateAnchor(Q, M, ANCHOR_ROLE_POINT);
  for (TAnchor* A : {Top, Foot}) {
    A->PositionChanged();
    Bar->AddAnchor(A, false, -1);
    Context->AnchorCreated(A);
  }
  return Bar;
}

TSupportActionClassEntry SupportActionClass_Dom() {
  return {SUPPORT_ACTION_DOM, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_Dom>(Owner);
          }};
}
