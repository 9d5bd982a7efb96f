/*
 * Turns the outline of an overhang cluster into the ring of anchors of one volume entity, then
 * tells each anchor how the contour bends on both sides of it. ProcessCluster makes the entity,
 * and CreateOutlineAnchors fills it from the offset and clipped outline. ClassifyAnchorCorners
 * then writes one record per anchor index, so it needs the finished anchor list. The final upward
 * ray cast moves the anchors after that, which keeps the classification on the positions the
 * outline gave. The replay record comes last and so follows the final positions.
 */
#include "Unit_Support_Action_Area.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_PolyLine.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_Entity_Volume.h"
#include "Unit_Tree.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_Area";
// Contour length walked on either side of a corner when its convex and concave parts are weighed.
constexpr double kStretch = 2.0;

// The turn at the node two contour edges share, in plan: A towards the
// node, B away from it; 0 when they share none.
double EdgeTurnAngle(const TQGM_Edge* A, const TQGM_Edge* B) {
  const TQGM_Node* N = QGM_GetCommonNode(A, B);
  if (N == nullptr) return 0;
  const TQGM_Node* Pa = A->node0 == N ? A->node1 : A->node0;
  const TQGM_Node* Pb = B->node0 == N ? B->node1 : B->node0;
  // Both directions lie in plan and follow the walk over the node, so a left turn is positive. U =
  // (1,0) with V = (0,1) gives a cross product of 1 and +90 degrees, V = (0,-1) gives -90.
  TVector3f U{N->x - Pa->x, N->y - Pa->y, 0}, V{Pb->x - N->x, Pb->y - N->y, 0};
  VectorNormalizeRobust3f(U);
  VectorNormalizeRobust3f(V);
  const double Angle = SafeArcCos(VectorDot3f(U, V));
  return U[0] * V[1] - U[1] * V[0] < 0 ? -Angle : Angle;
}

// One record per anchor. BestTurn stays at -1 until a contour corner claims the anchor; sharpness
// is never negative, so even a straight corner can claim it. Position is an edge index and later
// serves to compare the anchor order with the edge order.
struct TCornerRecord {
  std::int32_t Contour = 0;
  bool A = false, B = false;
  double BestTurn = -1;
  std::int32_t Position = 0;
};

}  // namespace

void TSupportAction_Area::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  using namespace supportaction;
  AddNumber(this, "area_anchor_accuracy", "GRIPSUPPORT_SCRIPT_ANCHOR_ACCURACY", 0.05, 0.01, 0.5);
  AddNumber(this, "area_contur_offset_concave", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET_CONCAVE", 0.4, 0.01, 5);
  AddNumber(this, "area_contur_offset_convex", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET_CONVEX", 0.1, 0.01, 5);
  AddCount(this, "developer_smooth_iterations", "GRIPSUPPORT_SCRIPT_CLUSTER_SMOOTHITERATIONS", 0, 0, 500);
}

bool TSupportAction_Area::IsConvexStretch(const TClusterContour* Contour, std::int32_t Start, std::int32_t Step,
                                          double Length) {
  LUM_ASSERT(Contour != nullptr && (Step == 1 || Step == -1), kModule);
  const std::int32_t n = Contour->EdgeCount();
  if (n == 0) return false;
  double Convex = 0, Concave = 0;
  // The double modulo also wraps negative starts: Start -1 with 5 edges gives -1, then 4, the last
  // edge.
  std::int32_t p = ((Start % n) + n) % n;
  // Once round at most: a contour shorter than Length ends the walk.
  for (std::int32_t i = 0; i < n && Convex + Concave < Length; ++i) {
    const double L = QGM_GetEdgeLength(Contour->GetEdge(p));
    // The edge that crosses Length counts in full. With Length 2 and edges of 0.8 convex, 0.9
    // concave and 0.5 convex, the walk ends at 2.2 with 1.3 against 0.9, so the stretch is convex.
    // A tie is not convex.
    if (Contour->IsConcave(p)) Concave += L; else Convex += L;
    p = ((p + Step) % n + n) % n;
  }
  return Convex > Concave;
}

void TSupportAction_Area::CreateOutlineAnchors(TEntity* Entity, TCluster* Cluster) {
  LUM_ASSERT(Entity != nullptr && Cluster != nullptr, kModule);
  TQGS_Slice Offset, Outline;
  Cluster->OffsetContours(&Offset, OptionNumber("area_contur_offset_convex"), OptionNumber("area_contur_offset_concave"),
                          OptionNumber("area_anchor_accuracy"), GetIntegerOption("developer_smooth_iterations")->Value);
  // Offset is the cluster's moved outline and Outline what is left of it beside the neighbours.
  // Only Outline gives anchors, and it may have no contours, which ProcessCluster then finds as an
  // anchor count of zero.
  RespectNeighboursInArea(Cluster, &Offset, &Outline);
  TLocalization* PartTree = Context->GetPartTree();
  for (std::int32_t c = 0; c < Outline.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* Contour = Outline.GetContour(c);
    const double Turns = ContourTurnSum(&Outline, Contour);
    // The closing duplicate of the first point is no anchor of its own.
    const bool Closed = Contour->count > 1 && Outline.IsContourClosed(Contour, 1e-4f);
    // A closed square stored as five points gives four anchors.
    const std::int32_t Used = Closed ? Contour->count - 1 : Contour->count;
    for (std::int32_t i = 0; i < Used; ++i) {
      const TQGS_SlicePoint* Q = Outline.GetContourPoint(Contour, i);
      TVector3f P, N{0, 0, -1};
      supportaction::LiftOutlinePoint(Cluster, PartTree, Q->x, Q->y, P, N);
      TAnchor* A = CreateAnchor(P, N, ANCHOR_ROLE_POINT);
      A->Contour = c;
      A->OuterContour = Turns > 0;
      Entity->AddAnchor(A, false, -1);
    }
  }
}

// Works in two passes. First each contour corner looks for its nearest anchor, and the sharpest
// corner an anchor receives decides its record. Anchors that got no corner then take the stretches
// around their own place on the contour.
void TSupportAction_Area::ClassifyAnchorCorners(TEntity* Entity, TCluster* Cluster) {
  LUM_ASSERT(Entity != nullptr && Cluster != nullptr, kModule);
  auto* Volume = dynamic_cast<TEntity_Volume*>(Entity);
  LUM_ASSERT(Volume != nullptr, kModule);
  const std::int32_t n = Entity->AnchorCount();
  if (n == 0) return;
  std::vector<TCornerRecord> Records(static_cast<std::size_t>(n));
  // The offset has moved the anchors away from the corners, so the search reaches three times the
  // larger offset: with 0.1 and 0.4 that is 1.2. A corner with no anchor closer than this is
  // passed over.
  const double Radius =
      3 * std::max(OptionNumber("area_contur_offset_convex"), OptionNumber("area_contur_offset_concave"));
  for (std::int32_t ci = 0; ci < Cluster->ContourCount(); ++ci) {
    const TClusterContour* C = Cluster->GetContour(ci);
    const std::int32_t m = C->EdgeCount();
    for (std::int32_t j = 0; j < m; ++j) {
      const std::int32_t k = (j + 1) % m;
      const TQGM_Node* Corner = QGM_GetCommonNode(C->GetEdge(j), C->GetEdge(k));
      if (Corner == nullptr) continue;
      const TVector3f P = QGM_NodePosition(Corner);
      std::int32_t Nearest = -1;
      double Best = Radius;
      for (std::int32_t a = 0; a < n; ++a) {
        const double D = VectorLength3f(VectorSub3f(Entity->GetAnchor(a)->Position, P));
        if (D < Best) {
          Best = D;
          Nearest = a;
        }
      }
      if (Nearest < 0) continue;
      const double Sharpness = std::fabs(EdgeTurnAngle(C->GetEdge(j), C->GetEdge(k)));
      TCornerRecord& R = Records[static_cast<std::size_t>(Nearest)];
      // Equal sharpness keeps the earlier corner, so the result depends on contour and edge order
      // only.
      if (!(R.BestTurn < Sharpness)) continue;
      R.BestTurn = Sharpness;
      // This is the index among the cluster's own contours, unlike the anchor's Contour field,
      // which counts the contours of the clipped outline.
      R.Contour = ci;
      // Edge j ends at the corner and edge k starts there, so walking back from j and forward from
      // k covers the two stretches that lead away from it.
      R.A = IsConvexStretch(C, j, -1, kStretch);
      R.B = IsConvexStretch(C, k, +1, kStretch);
      R.Position = j;
    }
  }
  for (std::int32_t a = 0; a < n; ++a) {
    TCornerRecord& R = Records[static_cast<std::size_t>(a)];
    if (R.BestTurn >= 0) continue;
    std::int32_t Before = -1, After = -1;
    TClusterContour* C = nullptr;
    Cluster->FindContourPosition(Entity->GetAnchor(a)->Position, Before, After, C);
    // Without a usable place on a contour the record keeps its defaults: contour 0 and neither
    // side convex.
    if (C == nullptr || Before + After <= 0) continue;
    R.Contour = C->Index;
    R.A = IsConvexStretch(C, Before, -1, kStretch);
    R.B = IsConvexStretch(C, After, +1, kStretch);
    R.Position = Before;
  }
  // Flag A describes the stretch before the anchor in anchor order: swap
  // when the anchors run against the contour's edge order.
  std::int32_t Falling = 0, Rising = 0;
  // Counts steps around the anchor ring. Positions 0, 1, 2, 3 give three rising steps and one
  // falling at the wrap, so nothing is swapped; 3, 2, 1, 0 give the reverse. Equal positions count
  // as rising, and one vote settles the direction for all anchors of the volume.
  for (std::int32_t a = 0; a < n; ++a) {
    if (Records[static_cast<std::size_t>(a)].Position > Records[static_cast<std::size_t>((a + 1) % n)].Position) {
      ++Falling;
    } else {
      ++Rising;
    }
  }
  for (std::int32_t a = 0; a < n; ++a) {
    const TCornerRecord& R = Records[static_cast<std::size_t>(a)];
    const bool Swap = Falling > Rising;
    Volume->SetAnchorRecord(a, R.Contour, (Swap ? R.B : R.A) ? 1 : 0, (Swap ? R.A : R.B) ? 1 : 0);
  }
}

void TSupportAction_Area::ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext,
                                         TProgressHandler* JobProgress, const TCancelQuery& JobCancel) {
  TSupportAction_Abstract::ProcessCluster(Cluster, ClusterContext, JobProgress, JobCancel);
  TEntity* Entity = supportaction::NewEntity(this);
  if (Entity == nullptr || dynamic_cast<TEntity_Volume*>(Entity) == nullptr)
    throw EGeneralException("area action: the action's entity kind is not the volume kind");
  CreateOutlineAnchors(Entity, Cluster);
  if (Entity->AnchorCount() == 0) {
    // The outline vanished (a cluster narrower than the inward offsets): no
    // volume to build, so none is kept, saved or recorded; the cluster is
    // counted as left without support.
    supportaction::DiscardEntity(this, Entity);
    ++UnsupportedClusters;
    return;
  }
  ClassifyAnchorCorners(Entity, Cluster);
  Entity->SetCluster(Cluster);
  TFastPointerList Faces(64);
  for (TAnchor* A : Entity->Anchors) {
    Faces.Clear();
    // The list holds the cluster faces along the vertical through this anchor, and the ray is
    // tested against that list. An anchor whose ray misses keeps its lifted position and normal.
    if (Cluster->Tree() != nullptr) Cluster->Tree()->CollectFacesAlongLine(A->Position, {0, 0, 1}, &Faces);
    TVector3f P = A->Position, N;
    if (RayCast(P, N, {0, 0, 1}, {0, 0, 0}, 0, &Faces)) {
      A->Position = P;
      A->Normal = N;
    }
  }
  RecordReplay(Entity, Cluster, nullptr, nullptr);
}

TSupportActionClassEntry SupportActionClass_Area() {
  return {SUPPORT_ACTION_AREA, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_Area>(Owner);
          }};
}
