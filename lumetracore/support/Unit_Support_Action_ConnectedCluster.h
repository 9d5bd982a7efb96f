// TSupportAction_ConnectedCluster: the frame of the actions that stand
// discrete supports on an overhang (bar area, adaptive lattice). It adds the
// anchor-distance options and computes the points where supports touch one
// cluster: its local low points, the centres of thin regions, points every d
// along the inward-offset outline and a rectangular or hexagonal grid of
// spacing d, keeping a candidate only inside the outline and farther than
// 0.66 d from every point kept before.
// Input: a cluster with its face tree and contours (assertion otherwise).
// Errors: offsets and booleans raise their own errors to the caller.
// Threads: uses only the cluster, the caller's buffer and its own scratch;
// safe from several cluster jobs at once.
#pragma once

#include <vector>

#include "Unit_Support_Action.h"

class TSupportAction_ConnectedCluster : public TSupportAction_Abstract {
 public:
  void CreateOptions() override;
  bool UsesClusterOptions() const override { return true; }

  // Appends the anchor points of the cluster in priority order.
  void CreateAnchorPoints(TCluster* Cluster, std::vector<TVector3f>* Points);
  void AddThinRegionPoints(TCluster* Cluster, std::vector<TVector3f>& Candidates, const TQGS_Slice& Outline);
  void AddOutlinePoints(TCluster* Cluster, std::vector<TVector3f>& Candidates, const TQGS_Slice& Outline);
};
