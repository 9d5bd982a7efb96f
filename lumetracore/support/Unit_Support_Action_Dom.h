// TSupportAction_Dom (action 3): supports the lowest points of a part that
// the area actions miss with one straight vertical bar each:
//  - sharp tips: mesh nodes that are local low points with a downward normal;
//  - blunt tips: overhang clusters whose outer contour is mostly convex,
//    supported at the centre of their box (only when that centre lies over a
//    face of the cluster).
// A bar runs from the tip (projected onto the part along the vertical) down
// to the first up-facing face below or to the platform. No tip gets a bar
// within "area_anchor_distance" of an existing anchor or of an earlier tip,
// nor when its drop is at most 1.2 x "bar_part_width".
// "down_points_type": 0 all, 1 sharp (no cluster analysis), 2 blunt, 3 sharp
// tips that touch no cluster face. Bars are recorded without a cluster.
// Input: Context (the generator) must hold a part; the action's entity
// factory must be the bar kind. Progress and Cancel may be empty.
// Errors: no part raises EGeneralException; a cancel between clusters raises
// ECalculationTerminated (bars made so far stay).
// Cost: O(nodes + clusters) ray tests, each over the faces on one vertical
// line; the nearness test is linear in the anchors near the part.
// Threads: sequential on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Unit_Support_Action.h"

class TQGM_Mesh_Advanced;
struct TQGM_Node;

class TSupportAction_Dom : public TSupportAction_Abstract {
 public:
  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_DOM; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_BAR; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_DOM"; }
  bool UsesClusterOptions() const override { return true; }

  // Points: positions no new tip may come closer to than Distance (grown by
  // every tip that gets a bar).
  void CreateBlunt(TQGM_Mesh_Advanced* Mesh, std::vector<TVector3f>& Points, double Distance, double MinLength,
                   const std::vector<TCluster*>& TipClusters);
  // With TipClusters, nodes touching one of their faces are skipped.
  void CreateSharp(TQGM_Mesh_Advanced* Mesh, std::vector<TVector3f>& Points, double Distance, double MinLength,
                   const std::vector<TCluster*>* TipClusters);
  // One vertical bar from the tip at P down to the part or the platform, or
  // null (a blunt tip off the part, a drop of at most MinLength).
  TEntity* CreateTipBar(TVector3f P, bool IsBlunt, double MinLength);
  static bool TouchesClusterFace(TQGM_Mesh_Advanced* Mesh, const TQGM_Node* Node, const std::vector<bool>& FaceMap);

 private:
  double BarOption(const char* Name) const;
};

TSupportActionClassEntry SupportActionClass_Dom();
