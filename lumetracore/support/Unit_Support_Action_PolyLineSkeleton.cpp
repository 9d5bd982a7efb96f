/*
 * Turns the medial axis of an overhang cluster's outline into polyline supports. Skeleton shrinks
 * the outline and has the polygon library fill a slice with flat line segments; ProcessCluster
 * then lifts the segment ends onto the cluster or the part and chains them in the order they come.
 * One polyline is open at a time, and its summed length decides at closing whether it is recorded
 * or discarded. Jobs share only the lock around the library step.
 */
#include "Unit_Support_Action_PolyLineSkeleton.h"

#include <mutex>

#include "Unit_Assert.h"
#include "Unit_QGS_SingleSlice_ThinWallsFromMedialAxis.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_PolyLine.h"
#include "Unit_Support_Cluster.h"

namespace {
constexpr const char* kModule = "Unit_Support_Action_PolyLineSkeleton";
// The polygon-tools binding takes calls from one thread at a time.
std::mutex LibraryLock;
}  // namespace

void TSupportAction_PolyLineSkeleton::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  using namespace supportaction;
  // Skeleton and ProcessCluster look the options up by these exact strings, so the spelling of a
  // key has to change in both places or not at all.
  AddNumber(this, "polyline_skeleton_min_lenght", "GRIPSUPPORT_SCRIPT_EDGE_MIN_LENGTH", 0.5, 0.01, 1.7e308);
  AddNumber(this, "polyline_skeleton_contur_offset_concave", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET_CONCAVE", 0.4, 0.01, 5);
  AddNumber(this, "polyline_skeleton_contur_offset_convex", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET_CONVEX", 0.05, 0.01, 5);
  AddNumber(this, "polyline_skeleton_offset", "GRIPSUPPORT_SCRIPT_BARAREA_OFFSET", 0.5, 0.01, 10);
}

void TSupportAction_PolyLineSkeleton::Skeleton(TCluster* Cluster, TQGS_Slice* Target) const {
  LUM_ASSERT(Cluster != nullptr && Target != nullptr, kModule);
  TQGS_Slice Outline;
  Cluster->OffsetContours(&Outline, OptionNumber("polyline_skeleton_contur_offset_convex"),
                          OptionNumber("polyline_skeleton_contur_offset_concave"), 0.1, 0);
  // Taken after the offset step, so jobs wait for one another only during the medial-axis
  // calculation, and held until Target is filled.
  std::lock_guard<std::mutex> Guard(LibraryLock);
  TQGS_SingleSliceThinWallsFromMedialAxis(&Outline, false, Target, false,
                                          static_cast<float>(OptionNumber("polyline_skeleton_offset")), 0.1f)
      .Calculate();
}

void TSupportAction_PolyLineSkeleton::ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext,
                                                     TProgressHandler* JobProgress, const TCancelQuery& JobCancel) {
  TSupportAction_Abstract::ProcessCluster(Cluster, ClusterContext, JobProgress, JobCancel);
  const double MinLength = OptionNumber("polyline_skeleton_min_lenght");
  TQGS_Slice Lines;
  Skeleton(Cluster, &Lines);
  // The segments are flat, so the vertical casts start from the middle height of the cluster's
  // box.
  const float ZMid = (Cluster->Outbox.Lower[2] + Cluster->Outbox.Upper[2]) / 2;
  TLocalization* PartTree = Context->GetPartTree();
  const auto Lift = [&](float X, float Y, TVector3f& N) {
    TVector3f P{X, Y, ZMid};
    N = {0, 0, -1};
    // The part is asked only when the cast on the cluster misses.
    if (!supportaction::VerticalCast(Cluster->Tree(), P, N, false)) supportaction::VerticalCast(PartTree, P, N, true);
    return P;
  };
  TEntity* Current = nullptr;
  double Length = 0;
  TVector3f PreviousEnd{0, 0, 0};
  const auto Finish = [&] {
    if (Current == nullptr) return;
    // The comparison is strict: with a minimum of 0.5, a polyline of exactly 0.5 is discarded,
    // while two chained segments of 0.3 are kept.
    if (Length > MinLength) {
      RecordReplay(Current, nullptr, nullptr, nullptr);
    } else {
      supportaction::DiscardEntity(this, Current);
    }
    Current = nullptr;
  };
  for (std::int32_t i = 0; i < Lines.GetHatchCount(); ++i) {
    const TQGS_SliceHatch* H = Lines.GetHatch(i);
    TVector3f Na, Nb;
    const TVector3f A = Lift(H->x1, H->y1, Na);
    // The null test comes first because PreviousEnd starts as the origin and means nothing before
    // the first segment. Only a segment whose start meets the previous end continues the polyline;
    // one that meets it with its far end starts a new one.
    if (Current == nullptr || VectorLength3f(VectorSub3f(PreviousEnd, A)) > 1e-4) {
      Finish();
      Current = supportaction::NewEntity(this);
      if (Current == nullptr) return;
      Current->AddAnchor(CreateAnchor(A, Na, ANCHOR_ROLE_POINT), false, -1);
      Length = 0;
    }
    const TVector3f B = Lift(H->x2, H->y2, Nb);
    // A continuing segment adds only its end, since its start is already there as the last anchor.
    Current->AddAnchor(CreateAnchor(B, Nb, ANCHOR_ROLE_POINT), false, -1);
    Length += VectorLength3f(VectorSub3f(A, B));
    PreviousEnd = B;
  }
  Finish();
}

TSupportActionClassEntry SupportActionClass_PolyLineSkeleton() {
  return {SUPPORT_ACTION_POLYLINESKELETON, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_PolyLineSkeleton>(Owner);
          }};
}
