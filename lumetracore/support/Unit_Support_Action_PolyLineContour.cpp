/*
 * Lays polylines along the offset outline of a cluster, one for each contour that yields at least
 * two anchors. ContourPolylines builds the outline, lifts its points and records the polylines,
 * and also hands back the anchors it made. ProcessCluster then casts these anchors once more
 * against the cluster's own faces, so it must run after all contours are done.
 */
#include "Unit_Support_Action_PolyLineContour.h"

#include "Unit_Assert.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_PolyLine.h"
#include "Unit_Support_Cluster.h"

namespace {
constexpr const char* kModule = "Unit_Support_Action_PolyLineContour";
}  // namespace

void TSupportAction_PolyLineContour::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  using namespace supportaction;
  AddNumber(this, "polyline_contour_anchor_distance", "GRIPSUPPORT_SCRIPT_ANCHOR_DISTANCE", 10, 1, 100);
  AddNumber(this, "polyline_contour_offset_concave", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET_CONCAVE", 0.4, 0.01, 5);
  AddNumber(this, "polyline_contour_offset_convex", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET_CONVEX", 0.1, 0.01, 5);
  AddNumber(this, "polyline_contour_accuracy", "GRIPSUPPORT_SCRIPT_ANCHOR_ACCURACY", 0.05, 0.01, 0.5);
  AddChoice(this, "polyline_contour_around_existing", "GRIPSUPPORT_SCRIPT_EXISTING_SUPPORT",
            {"GRIPSUPPORT_SCRIPT_EXISTING_SUPPORT_AROUND", "GRIPSUPPORT_SCRIPT_EXISTING_SUPPORT_AVOID"});
}

void TSupportAction_PolyLineContour::ContourPolylines(TCluster* Cluster, std::vector<TAnchor*>& Anchors) {
  LUM_ASSERT(Cluster != nullptr, kModule);
  TQGS_Slice Offset, Outline;
  // The convex offset comes before the concave one in this call; both are plain numbers, so a swap
  // would compile and go unnoticed.
  Cluster->OffsetContours(&Offset, OptionNumber("polyline_contour_offset_convex"),
                          OptionNumber("polyline_contour_offset_concave"), OptionNumber("polyline_contour_accuracy"), 0);
  // Choice 0 is the first item listed in CreateOptions. Both branches fill Outline from Offset, so
  // the loop below does not depend on the choice and takes open and closed contours alike.
  if (OptionChoice("polyline_contour_around_existing") == 0) {
    RespectNeighboursInArea(Cluster, &Offset, &Outline);
  } else {
    RespectNeighboursInLines(Cluster, &Offset, &Outline);
  }
  TLocalization* PartTree = Context->GetPartTree();
  for (std::int32_t c = 0; c < Outline.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* Contour = Outline.GetContour(c);
    TEntity* Polyline = supportaction::NewEntity(this);
    if (Polyline == nullptr) return;
    Polyline->SetCluster(Cluster);
    // A closed contour repeats its first point at the end, within 0.01, and Used leaves that copy
    // out so no two anchors share a place. A square held as 5 points gives 4 anchors. The count
    // test keeps a single point from passing as closed.
    const bool Closed = Contour->count > 1 && Outline.IsContourClosed(Contour, 0.01f);
    const std::int32_t Used = Closed ? Contour->count - 1 : Contour->count;
    for (std::int32_t i = 0; i < Used; ++i) {
      const TQGS_SlicePoint* Q = Outline.GetContourPoint(Contour, i);
      // The lift's result is not needed: on a complete miss P is still set, to the cluster's
      // lowest z, and N keeps this downward default.
      TVector3f P, N{0, 0, -1};
      supportaction::LiftOutlinePoint(Cluster, PartTree, Q->x, Q->y, P, N);
      TAnchor* A = CreateAnchor(P, N, ANCHOR_ROLE_POINT);
      Anchors.push_back(A);
      Polyline->AddAnchor(A, false, -1);
    }
    // Reached by a single point, and by a closed contour of two points, where only one is used.
    // The entity is already registered, so it has to be taken out of the store again.
    if (Polyline->AnchorCount() < 2) {
      supportaction::DiscardEntity(this, Polyline);
      continue;
    }
    // Closes the loop with the first anchor itself instead of a new one at the same place, so
    // moving that anchor moves both ends.
    if (Closed) Polyline->AddAnchor(Polyline->GetAnchor(0), false, -1);
    RecordReplay(Polyline, Cluster, nullptr, nullptr);
  }
}

void TSupportAction_PolyLineContour::ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext,
                                                    TProgressHandler* JobProgress, const TCancelQuery& JobCancel) {
  TSupportAction_Abstract::ProcessCluster(Cluster, ClusterContext, JobProgress, JobCancel);
  std::vector<TAnchor*> Anchors;
  ContourPolylines(Cluster, Anchors);
  // Anchors over the cluster settle on it (the first cast of the lift already
  // put them there; anchors beside it keep their places).
  for (TAnchor* A : Anchors) {
    // N needs no start value, since it is read only after a hit, when the cast has set it.
    TVector3f P = A->Position, N;
    if (supportaction::VerticalCast(Cluster->Tree(), P, N, false)) {
      A->Position = P;
      A->Normal = N;
    }
  }
}

TSupportActionClassEntry SupportActionClass_PolyLineContour() {
  return {SUPPORT_ACTION_POLYLINECONTOUR, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_PolyLineContour>(Owner);
          }};
}
