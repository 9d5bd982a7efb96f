/*
 * Fills the outline of a cluster with parallel hatch lines and turns each line into a polyline
 * whose anchors are lifted onto faces above or below. The work has two stages: HatchLines
 * intersects a raster of lines with the offset outline and lets HatchPoints divide each inside
 * stretch, all in plan; ProcessCluster then makes the entities and finds the heights. The plan
 * stage creates no entities, so the number of lines is known before the first polyline and serves
 * as the base for progress.
 */
#include "Unit_Support_Action_PolyLineArea.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_SimplePositionCalculation.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_PolyLine.h"
#include "Unit_Support_Cluster.h"

namespace {
constexpr const char* kModule = "Unit_Support_Action_PolyLineArea";
}  // namespace

void TSupportAction_PolyLineArea::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  using namespace supportaction;
  AddNumber(this, "polyline_area_anchor_distance", "GRIPSUPPORT_SCRIPT_ANCHOR_DISTANCE", 4, 0.2, 1000);
  AddNumber(this, "polyline_area_hatch_distance", "GRIPSUPPORT_EDITENTITYVOLUME_HATCH_DISTANCE", 4, 0.2, 1000);
  AddAngle(this, "polyline_area_z_rotation", "GRIPSUPPORT_EDITENTITYVOLUME_Z_ROTATION", 0, 0, 180);
  AddNumber(this, "polyline_area_wave_amplitude", "GRIPSUPPORT_SCRIPT_POLYLINEAREA_WAVE", 0, 0, 20);
  AddNumber(this, "polyline_area_offset", "GRIPSUPPORT_SCRIPT_BARAREA_OFFSET", 0.1, 0, 10);
}

// With Distance 4 and no wave, a length of 10 gives points at 0, 4, 8 and 10, and a length of 9
// gives 0, 4 and 9. A length of 1 leaves the single point B, as does A equal to B, so callers must
// expect fewer than two points.
std::vector<TVector3f> TSupportAction_PolyLineArea::HatchPoints(const TVector3f& A, const TVector3f& B,
                                                                 double Distance, const TVector3f& Wave) {
  std::vector<TVector3f> Points;
  TVector3f S = VectorSub3f(B, A);
  const float L = VectorLength3f(S);
  if (L > 0) {
    S = VectorScaled3f(S, static_cast<float>(Distance / L));
    TVector3f P = A;
    for (std::int64_t i = 0; VectorDot3f(S, VectorSub3f(B, P)) > 0; ++i) {
      if (i == 0) Points.push_back(P);
      else Points.push_back(i % 2 == 1 ? VectorAdd3f(P, Wave) : VectorSub3f(P, Wave));
      // Each point is computed from A rather than from the one before, so rounding errors do not
      // add up along a long hatch and the wave shift never carries over.
      P = VectorAdd3f(A, VectorScaled3f(S, static_cast<float>(i + 1)));
    }
  }
  // The gap is measured from the last point after its wave shift. At length 9 and Distance 4 the
  // point at 8 is 1 away and becomes B, but with a shift of 2 it is about 2.24 away, so it stays
  // and B is appended.
  if (!Points.empty() && VectorLength3f(VectorSub3f(Points.back(), B)) < Distance / 2) Points.back() = B;
  else Points.push_back(B);
  return Points;
}

void TSupportAction_PolyLineArea::HatchLines(TCluster* Cluster, TLines& Lines) const {
  LUM_ASSERT(Cluster != nullptr, kModule);
  const double a = OptionNumber("polyline_area_anchor_distance");
  const double h = OptionNumber("polyline_area_hatch_distance");
  const double t = M_PI * OptionNumber("polyline_area_z_rotation") / 180;
  const double w = OptionNumber("polyline_area_wave_amplitude");
  const double o = OptionNumber("polyline_area_offset");
  const TSimplePositionCalculation Raster(Cluster->Outbox, static_cast<float>(h), static_cast<float>(a),
                                          static_cast<float>(t));
  TQGS_Slice Offset, Outline;
  Cluster->OffsetContours(&Offset, o, o, 0.05, 0);
  RespectNeighboursInArea(Cluster, &Offset, &Outline);
  // D runs along the hatch and W at right angles to it. At t = 0 they are (0, -1, 0) and (w/2, 0,
  // 0); the half amplitude to either side makes w the full width of the wave.
  const TVector3f D{static_cast<float>(std::sin(t)), static_cast<float>(-std::cos(t)), 0};
  const TVector3f W{static_cast<float>(std::cos(t) * w / 2), static_cast<float>(std::sin(t) * w / 2), 0};
  for (std::int32_t k = 1; k <= Raster.CountU; ++k) {
    const TVector3f Origin = Raster.GridPoint(k, 1);
    TGenericRecordBuffer Hits(sizeof(TVector3f), 64);
    Outline.CollectLineIntersections(Origin, D, Hits);
    std::vector<TVector3f> Sorted;
    for (std::int32_t i = 0; i < Hits.Count; ++i) {
      TVector3f P = *static_cast<const TVector3f*>(Hits.GetRecord(i));
      P[2] = 0;
      Sorted.push_back(P);
    }
    // Pairing needs the hits in order along D. Sorted hits at 0, 3, 5 and 9 give hatches 0 to 3
    // and 5 to 9, and the gap between 3 and 5, a hole or a notch, stays free.
    const auto Along = [&](const TVector3f& P) { return VectorDot3f(VectorSub3f(P, Origin), D); };
    std::stable_sort(Sorted.begin(), Sorted.end(),
                     [&](const TVector3f& P, const TVector3f& Q) { return Along(P) < Along(Q); });
    // Entry and exit in pairs; an odd last point stays unpaired.
    for (std::size_t i = 0; i + 1 < Sorted.size(); i += 2) {
      std::vector<TVector3f> Points = HatchPoints(Sorted[i], Sorted[i + 1], a, W);
      // Drops stretches so short that HatchPoints merged them into one point, since a polyline
      // needs two.
      if (Points.size() >= 2) Lines.push_back(std::move(Points));
    }
  }
}

void TSupportAction_PolyLineArea::ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext,
                                                 TProgressHandler* JobProgress, const TCancelQuery& JobCancel) {
  TSupportAction_Abstract::ProcessCluster(Cluster, ClusterContext, JobProgress, JobCancel);
  TLines Lines;
  HatchLines(Cluster, Lines);
  const double ZMid = (double(Cluster->Outbox.Lower[2]) + Cluster->Outbox.Upper[2]) / 2;
  TLocalization* PartTree = Context->GetPartTree();
  for (std::size_t l = 0; l < Lines.size(); ++l) {
    // Cancel is asked before an entity is made, so a stop here leaves no half-built polyline
    // behind.
    if (JobCancel && JobCancel()) throw ECalculationTerminated();
    TEntity* Polyline = supportaction::NewEntity(this);
    if (Polyline == nullptr) return;
    for (const TVector3f& P : Lines[l]) {
      TAnchor* A = CreateAnchor(P, {0, 0, 1}, ANCHOR_ROLE_POINT);
      Polyline->AddAnchor(A, false, -1);
      // The cast takes the nearest face, so the start height matters: for a cluster from z 2 to 6
      // it is 4. If both the cluster and the part miss, Q and N are unchanged and the anchor stays
      // at mid height with its normal up.
      TVector3f Q{P[0], P[1], static_cast<float>(ZMid)}, N{0, 0, 1};
      if (!supportaction::VerticalCast(Cluster->Tree(), Q, N, true)) supportaction::VerticalCast(PartTree, Q, N, true);
      A->Position = Q;
      A->Normal = N;
      // Called only once Position and Normal hold their final values; until then the anchor still
      // had its plan position at z 0.
      A->PositionChanged();
      Context->AnchorCreated(A);
    }
    RecordReplay(Polyline, Cluster, nullptr, nullptr);
    if (JobProgress != nullptr)
      JobProgress->SetProgress(static_cast<std::int32_t>((l + 1) * 100 / Lines.size()), ProgressText());
  }
}

TSupportActionClassEntry SupportActionClass_PolyLineArea() {
  return {SUPPORT_ACTION_POLYLINEAREA, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_PolyLineArea>(Owner);
          }};
}
