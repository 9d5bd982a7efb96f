// TSupportAction_PolyLineContour (action 7): one polyline along every
// contour of each overhang cluster's outline, moved inward by
// "polyline_contour_offset_convex" / "polyline_contour_offset_concave" and
// simplified within "polyline_contour_accuracy". With
// "polyline_contour_around_existing" item 0 the grown footprints of
// neighbouring supports are cut out of the area, with item 1 out of the
// lines (both only when "cluster_respect_next" is on). A closed contour
// gives a closed polyline (its last anchor is its first). Anchors lie on the
// cluster (else on the part's downward faces, else on the nearest part
// face); polylines keep and are recorded with their cluster.
// "polyline_contour_anchor_distance" is offered but not read.
// Input: the frame's. Threads: clusters run as jobs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Unit_Support_Action.h"

class TSupportAction_PolyLineContour : public TSupportAction_Abstract {
 public:
  void CreateOptions() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_POLYLINECONTOUR; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_POLYLINE; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_POLYLINECONTOUR"; }
  bool UsesClusterOptions() const override { return true; }
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext, TProgressHandler* Progress,
                      const TCancelQuery& Cancel) override;

  // The polylines of the cluster; their anchors are appended to Anchors.
  void ContourPolylines(TCluster* Cluster, std::vector<TAnchor*>& Anchors);
};

TSupportActionClassEntry SupportActionClass_PolyLineContour();
