// TTB_TriangulationTopology: the edges around every node and the faces around
// every edge of a finished triangulation, as singly linked lists over arrays
// allocated once (2 links per edge, 3 per face). Each list runs from the
// highest edge or face index down (the newest link in front).
// Input: a triangulation (required, not owned) whose records name node and
// edge indices inside its counts; anything else is an assertion naming
// Unit_TB_TriangulationTopology. The triangulation must outlive the topology
// and not change while it is used.
// Cost: O(nodes + edges + faces) time and memory. Reading is thread safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_TB_TriangulationRecords.h"

struct TTB_TriangulationNodeEdgeLink {
  PTB_TriangulationEdge Edge;
  TTB_TriangulationNodeEdgeLink* Next;
};

struct TTB_TriangulationEdgeFaceLink {
  PTB_TriangulationFace Face;
  TTB_TriangulationEdgeFaceLink* Next;
};

class TTB_TriangulationTopology {
 public:
  // Without NodeEdges only the faces around edges are listed (EdgesOfNode
  // is then an assertion), which saves 2 links per edge and a head per node.
  explicit TTB_TriangulationTopology(const TTB_TriangulationRecordSource* Triangulation, bool NodeEdges = true);

  // Head of the edge's face list, null when no face uses it.
  TTB_TriangulationEdgeFaceLink* FacesOfEdge(std::int32_t EdgeIndex) const;
  // Head of the node's edge list, null when no edge touches it.
  TTB_TriangulationNodeEdgeLink* EdgesOfNode(std::int32_t NodeIndex) const;

 private:
  const TTB_TriangulationRecordSource* _triangulation;
  bool _nodeEdges;
  // Every link is written by the constructor: the arrays start uncleared.
  std::unique_ptr<TTB_TriangulationNodeEdgeLink[]> _nodeEdgeLinks;
  std::unique_ptr<TTB_TriangulationEdgeFaceLink[]> _edgeFaceLinks;
  std::vector<TTB_TriangulationNodeEdgeLink*> _nodeHeads;
  std::vector<TTB_TriangulationEdgeFaceLink*> _edgeHeads;
};
