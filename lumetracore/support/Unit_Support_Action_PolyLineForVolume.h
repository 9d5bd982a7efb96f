// TSupportAction_PolyLineForVolume (action 5): polylines along the outlines
// of the existing volume supports, sharing the volumes' anchors. Each
// volume's anchors are cut into runs of one contour index; every run is
// walked once round (closing on its first anchor) and split where its
// anchors are not taken:
//  - "polylineforvolume_contour": 0 every contour, 1 inner ones (index > 0),
//    2 the outer one (index 0);
//  - "polylineforvolume_border": 0 every stretch, 1 the free (convex)
//    stretches, 2 the stretches along walls, by the anchor records the area
//    action wrote.
// A polyline is kept when it has two anchors or more and its length lies
// within "polylineforvolume_minimal_length" .. "_maximal_length"; kept ones
// are recorded without a cluster.
// Input: Context (the generator); the entity factory the polyline kind.
// Threads: sequential on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Unit_Support_Action.h"

class TEntity_Volume;

class TSupportAction_PolyLineForVolume : public TSupportAction_Abstract {
 public:
  // A run: the index of its first anchor and its anchor count.
  using TRuns = std::vector<std::pair<std::int32_t, std::int32_t>>;

  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_POLYLINEFORVOLUME; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_POLYLINE; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_POLYLINEFORVOLUME"; }

  static void SplitByContour(const TEntity* Volume, TRuns& Runs);
  // Keeps (records) or discards Polyline; Polyline becomes null.
  void FinishPolyline(TEntity*& Polyline);
};

TSupportActionClassEntry SupportActionClass_PolyLineForVolume();
