// TSupportAction_PolyLineSkeleton (action 6): polylines along the medial
// axis (the thin-wall lines of the 2D polygon-tools library) of every
// overhang cluster's outline, moved inward by
// "polyline_skeleton_contur_offset_convex" / "_concave"; wall width
// "polyline_skeleton_offset". Consecutive skeleton segments that continue
// each other (ends within 1e-4 after lifting) form one polyline; a polyline
// not longer than "polyline_skeleton_min_lenght" is dropped. Anchors lie on
// the cluster (else on the part's downward faces); polylines are recorded
// without a cluster.
// Input: the frame's; without a loaded polygon-tools library the skeleton
// is empty and nothing is made.
// Errors: a failing library call raises EPolygonToolsException (polylines
// of earlier segments stay).
// Threads: clusters run as jobs; the library calls of the thin-wall step
// are serialised inside this action.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_Support_Action.h"

class TSupportAction_PolyLineSkeleton : public TSupportAction_Abstract {
 public:
  void CreateOptions() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_POLYLINESKELETON; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_POLYLINE; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_POLYLINESKELETON"; }
  bool UsesClusterOptions() const override { return true; }
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext, TProgressHandler* Progress,
                      const TCancelQuery& Cancel) override;

  // The skeleton of the cluster's offset outline as hatch segments.
  void Skeleton(TCluster* Cluster, TQGS_Slice* Target) const;
};

TSupportActionClassEntry SupportActionClass_PolyLineSkeleton();
