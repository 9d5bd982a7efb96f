// TSupportAction_Edge (action 1): polyline supports under the sharp convex
// edges of a part that hang over the platform (a downward ridge, the lower
// rim of a down-facing face). Candidate edges (ClassifyEdges) are joined
// into chains of nearly straight continuation (turns up to
// "edge_max_curvature"; edges shorter than 0.6 may bridge a gap); every
// chain whose length lies within "edge_min_lenght" .. "edge_max_lenght"
// gets one polyline with anchors every "edge_anchor_distance" (start and end
// moved in by "edge_start_end_offset", an extra anchor at every turn of at
// least "edge_anchor_curvature"), plus "edge_multible_lines" parallel copies
// on each side. Polylines are recorded without a cluster.
// Edge tags of the part are the run's state and stay after it: 1 a
// candidate that formed no chain, 5 an edge of a finished chain; only edges
// with tag 0 are ever candidates, so a second run adds nothing for the same
// edges.
// Input: Context (the generator) must hold a part; the action's entity
// factory must be the polyline kind. Progress and Cancel may be empty.
// Errors: no part raises EGeneralException; a cancel between chains raises
// ECalculationTerminated (polylines made so far stay).
// Cost: O(edges) for the classification plus one ray cast per anchor.
// Threads: sequential on the caller's thread; writes the part's edge tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Unit_Support_Action.h"

class TQGM_Mesh_Advanced;

class TSupportAction_Edge : public TSupportAction_Abstract {
 public:
  // One edge of a chain, oriented along the chain.
  struct TChainRecord {
    double Length;
    TVector3f Start, End;
    TVector3f Direction;
    double Angle;  // to the previous edge (0 for the first)
    TVector3f Offset;
  };

  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_EDGE; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_POLYLINE; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_EDGE"; }

  // Tag 1 on every candidate edge; returns their count.
  std::int32_t ClassifyEdges(TQGM_Mesh_Advanced* Mesh);
  // Builds the chain through StartEdge and its polylines; the chain's edge count.
  std::int32_t ProcessChain(TQGM_Mesh_Advanced* Mesh, TQGM_Edge* StartEdge, double MinLength, double MaxLength);
  void ExtendChain(std::vector<TQGM_Edge*>& Chain, TQGM_Edge* Edge, std::int32_t Side, TQGM_Mesh_Advanced* Mesh,
                   bool AtFront);
  // The angle between the two edges seen from their shared node, in plan
  // (pi for a straight continuation). The edges must share a node.
  static double EdgeAngle(const TQGM_Edge* A, const TQGM_Edge* B);
  // The shift of a chain edge into its lower face (zero for a steep face).
  static TVector3f ContourOffset(double Offset, const TQGM_Edge* Edge);
  // One polyline along the chain, shifted sideways by Lateral; null when the
  // entity could not be made.
  TEntity* CreatePolyline(const std::vector<TChainRecord>& Records, double Lateral);

  std::int32_t CandidateCount = 0;

 private:
  // P shifted sideways by Lateral and lifted onto a downward part face
  // within 5 straight above it.
  TVector3f AnchorPoint(const TVector3f& P, const TVector3f& Direction, double Lateral) const;
  void PlaceAnchor(TEntity* Polyline, const TVector3f& A, TAnchor*& Last);
};

// The class entry that registers the action with a script handler.
TSupportActionClassEntry SupportActionClass_Edge();
