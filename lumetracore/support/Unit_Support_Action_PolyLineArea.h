// TSupportAction_PolyLineArea (action 4): parallel hatch lines over every
// overhang cluster, cut to the cluster's outline moved inward by
// "polyline_area_offset" (minus the grown footprints of neighbouring
// supports when "cluster_respect_next" is on), each a polyline with anchors
// every "polyline_area_anchor_distance" along it, the lines
// "polyline_area_hatch_distance" apart and turned by "polyline_area_z_rotation"
// about z; a "polyline_area_wave_amplitude" above 0 moves every other
// interior point sideways to either side. Anchors are lifted onto the
// cluster's downward faces (else the part's); polylines are recorded with
// their cluster.
// Input: the frame's (a part; the entity factory the polyline kind).
// Errors: a cancel between polylines raises ECalculationTerminated.
// Threads: clusters run as jobs; everything per cluster is local.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Unit_Support_Action.h"

class TSupportAction_PolyLineArea : public TSupportAction_Abstract {
 public:
  using TLines = std::vector<std::vector<TVector3f>>;

  void CreateOptions() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_POLYLINEAREA; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_POLYLINE; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_POLYLINEAREA"; }
  bool UsesClusterOptions() const override { return true; }
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext, TProgressHandler* Progress,
                      const TCancelQuery& Cancel) override;

  // The plan points (z 0) of every hatch line of at least two points.
  void HatchLines(TCluster* Cluster, TLines& Lines) const;
  // The points of one hatch from A to B: every Distance along it (the
  // interior ones shifted by +-Wave in turn), the last snapping to B within
  // Distance / 2, else B appended.
  static std::vector<TVector3f> HatchPoints(const TVector3f& A, const TVector3f& B, double Distance,
                                            const TVector3f& Wave);
};

TSupportActionClassEntry SupportActionClass_PolyLineArea();
