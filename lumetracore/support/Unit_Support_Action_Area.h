// TSupportAction_Area (action 0): one volume support per overhang cluster.
// Its outline follows the cluster's outline moved inward by
// "area_contur_offset_convex" along convex and "area_contur_offset_concave"
// along concave stretches (simplified within "area_anchor_accuracy",
// smoothed "developer_smooth_iterations" times) and cut back where earlier
// supports are near ("cluster_respect_next" on); every outline point
// becomes a point anchor on the cluster (else on the part's downward faces,
// else on the nearest part face, whose normal it takes), numbered by its
// contour in the outline and flagged outer for counter-clockwise contours.
// Each anchor's volume record tells whether the outline runs convex for 2.0
// before and after the corner it sits at (read by the polyline-for-volume
// action). The volume keeps a copy of its cluster and is recorded with it.
// A cluster whose outline vanishes (narrower than the inward offsets) gets
// no volume: none is kept, saved or named in the replay record, and the run
// counts it in UnsupportedClusters.
// Input: the frame's (a part); the entity factory must be the volume kind.
// Errors: offset and boolean errors leave ProcessCluster (the volume made so
// far stays registered); cancellation is the frame's.
// Threads: clusters run as jobs; each job uses only its cluster, its own
// scratch layers and face lists and the entity it makes.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_Support_Action.h"

class TClusterContour;

class TSupportAction_Area : public TSupportAction_Abstract {
 public:
  void CreateOptions() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_AREA; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_VOLUME; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_AREA"; }
  bool UsesClusterOptions() const override { return true; }
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext, TProgressHandler* Progress,
                      const TCancelQuery& Cancel) override;

  void CreateOutlineAnchors(TEntity* Entity, TCluster* Cluster);
  // Writes the volume's anchor records (Entity must be a volume).
  void ClassifyAnchorCorners(TEntity* Entity, TCluster* Cluster);
  // Walking the contour from edge position Start by Step (+-1, cyclic) until
  // Length is covered (at most once round): more convex than concave length.
  static bool IsConvexStretch(const TClusterContour* Contour, std::int32_t Start, std::int32_t Step, double Length);
};

TSupportActionClassEntry SupportActionClass_Area();
