/*
 * Traces the outlines of volume supports that already exist and turns stretches of them into
 * polyline supports on the same anchors. Execute collects the volumes under the store lock, then
 * cuts one volume at a time into contour runs and walks them with at most one open polyline. A
 * taken anchor extends that polyline, while a rejected one or a change of border closes it through
 * FinishPolyline, which decides by anchor count and length whether it is recorded or discarded.
 */
#include "Unit_Support_Action_PolyLineForVolume.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_PolyLine.h"
#include "Unit_Support_Entity_Volume.h"

namespace {
constexpr const char* kModule = "Unit_Support_Action_PolyLineForVolume";
}  // namespace

void TSupportAction_PolyLineForVolume::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  using namespace supportaction;
  AddNumber(this, "polylineforvolume_minimal_length", "GRIPSUPPORT_SCRIPT_EDGE_MIN_LENGTH", 1, 0.01, 1.7e308);
  AddNumber(this, "polylineforvolume_maximal_length", "GRIPSUPPORT_SCRIPT_EDGE_MAX_LENGTH", 100000, 0.01, 1.7e308);
  // Execute compares the chosen item's position with 0, 1 and 2, so the order of the items in both
  // choices carries their meaning.
  AddChoice(this, "polylineforvolume_border", "GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME_BORDER_TYPE",
            {"GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME_ALL", "GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME_BORDER_FREE",
             "GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME_BORDER_WALL"});
  AddChoice(this, "polylineforvolume_contour", "GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME_CONTOUR_TYPE",
            {"GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME_ALL", "GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME_CONTOUR_INNER",
             "GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME_CONTOUR_OUTER"});
}

void TSupportAction_PolyLineForVolume::SplitByContour(const TEntity* Volume, TRuns& Runs) {
  LUM_ASSERT(Volume != nullptr, kModule);
  Runs.clear();
  for (std::int32_t i = 0; i < Volume->AnchorCount(); ++i) {
    // Only neighbouring anchors are compared: contour indices 0,0,0,1,1 give the runs (0,3) and
    // (3,2), and an index that returns later starts a new run.
    if (Runs.empty() || Volume->GetAnchor(i)->Contour != Volume->GetAnchor(Runs.back().first)->Contour) {
      Runs.emplace_back(i, 0);
    }
    ++Runs.back().second;
  }
}

void TSupportAction_PolyLineForVolume::FinishPolyline(TEntity*& Polyline) {
  // Null is accepted because the walk also calls this when no polyline is open.
  if (Polyline == nullptr) return;
  const double L = supportaction::AnchorPathLength(Polyline);
  if (Polyline->AnchorCount() > 1 && OptionNumber("polylineforvolume_minimal_length") <= L &&
      L <= OptionNumber("polylineforvolume_maximal_length")) {
    RecordReplay(Polyline, nullptr, nullptr, nullptr);
  } else {
    supportaction::DiscardEntity(this, Polyline);
  }
  Polyline = nullptr;
}

void TSupportAction_PolyLineForVolume::Execute() {
  LUM_ASSERT(EntityHandler != nullptr, kModule);
  if (Context == nullptr) throw EGeneralException("support action 5: no generator to work in");
  const std::int32_t c = OptionChoice("polylineforvolume_contour");
  const std::int32_t b = OptionChoice("polylineforvolume_border");
  const std::string Text = ProgressText();
  if (Progress != nullptr) Progress->SetProgress(0, Text);
  // The volumes present now; the polylines made below are not walked.
  std::vector<TEntity_Volume*> Volumes;
  std::int32_t n = 0;
  {
    std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
    n = EntityHandler->EntityCount();
    for (std::int32_t i = 0; i < n; ++i)
      if (auto* V = dynamic_cast<TEntity_Volume*>(EntityHandler->GetEntity(i))) Volumes.push_back(V);
  }
  for (std::size_t v = 0; v < Volumes.size(); ++v) {
    TEntity_Volume* Volume = Volumes[v];
    TRuns Runs;
    SplitByContour(Volume, Runs);
    for (const auto& [K, m] : Runs) {
      TEntity* Current = nullptr;
      bool StartNew = true;
      // One step more than the run has anchors, so that i % m returns to the first: K = 3 and m =
      // 4 visit 3, 4, 5, 6, 3.
      for (std::int32_t i = 0; i <= m; ++i) {
        TAnchor* A = Volume->GetAnchor(K + i % m);
        const std::int32_t Index = A->Contour;
        bool Take = c == 0 || (c == 2 && Index == 0) || (c == 1 && Index > 0);
        // An anchor without a record passes the border choice and causes no split.
        if (Take && b != 0 && K + i % m < Volume->AnchorRecordCount()) {
          const TVolumeAnchorRecord* R = Volume->GetAnchorRecord(K + i % m);
          if (b == 1) {
            // With flags (A,B) of (0,1), (1,1), (1,0), (0,0) the first three anchors form one
            // polyline, the fourth closes it, and the return to the first opens a one-anchor
            // polyline that FinishPolyline discards.
            Take = R->FlagA != 0 || R->FlagB != 0;
            StartNew = StartNew || R->FlagA == 0;
          } else {
            Take = !(R->FlagA != 0 && R->FlagB != 0);
            StartNew = StartNew || R->FlagA != 0;
          }
        }
        if (Take) {
          if (StartNew) FinishPolyline(Current);
          if (Current == nullptr) {
            Current = supportaction::NewEntity(this);
            if (Current == nullptr) return;
          }
          Current->AddAnchor(A, false, -1);
        } else {
          FinishPolyline(Current);
        }
        StartNew = false;
      }
      FinishPolyline(Current);
    }
    if (Progress != nullptr && n > 0) Progress->SetProgress(static_cast<std::int32_t>(v * 100 / Volumes.size()), Text);
  }
}

TSupportActionClassEntry SupportActionClass_PolyLineForVolume() {
  return {SUPPORT_ACTION_POLYLINEFORVOLUME, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_PolyLineForVolume>(Owner);
          }};
}
