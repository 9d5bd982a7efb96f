/*
 * Threads each edge into the lists of its two nodes and each face into the lists of its three
 * edges, in one pass over each kind of record in the constructor. The link arrays get their full
 * size before the first link is written, so the addresses kept in heads and Next pointers stay
 * good. FacesOfEdge and EdgesOfNode then just hand out a list head.
 */
#include "Unit_TB_TriangulationTopology.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kUnit = "Unit_TB_TriangulationTopology";
}

TTB_TriangulationTopology::TTB_TriangulationTopology(const TTB_TriangulationRecordSource* Triangulation,
                                                     bool NodeEdges)
    : _triangulation(Triangulation), _nodeEdges(NodeEdges) {
  LUM_ASSERT(Triangulation != nullptr, kUnit);
  const std::int32_t N = Triangulation->GetNodeCount();
  const std::int32_t E = Triangulation->GetEdgeCount();
  const std::int32_t F = Triangulation->GetFaceCount();
  LUM_ASSERT(N >= 0 && E >= 0 && F >= 0, kUnit);
  _edgeFaceLinks = std::make_unique_for_overwrite<TTB_TriangulationEdgeFaceLink[]>(3 * static_cast<std::size_t>(F));
  _edgeHeads.assign(static_cast<std::size_t>(E), nullptr);
  if (NodeEdges) {
    _nodeEdgeLinks = std::make_unique_for_overwrite<TTB_TriangulationNodeEdgeLink[]>(2 * static_cast<std::size_t>(E));
    _nodeHeads.assign(static_cast<std::size_t>(N), nullptr);
  }
  for (std::int32_t e = 0; e < E && NodeEdges; ++e) {
    PTB_TriangulationEdge Edge = Triangulation->GetEdge(e);
    LUM_ASSERT(Edge != nullptr, kUnit);
    for (int j = 0; j < 2; ++j) {
      LUM_ASSERT(Edge->Nodes[j] != nullptr, kUnit);
      const std::int32_t n = Edge->Nodes[j]->Index;
      LUM_ASSERT(n >= 0 && n < N, kUnit);
      // The slot follows from the record and its end alone: edge 5 owns links 10 and 11. The
      // product is formed in size_t, so large counts do not overflow 32 bits.
      TTB_TriangulationNodeEdgeLink& Link = _nodeEdgeLinks[2 * static_cast<std::size_t>(e) + j];
      Link = {Edge, _nodeHeads[n]};
      _nodeHeads[n] = &Link;
    }
  }
  for (std::int32_t f = 0; f < F; ++f) {
    PTB_TriangulationFace Face = Triangulation->GetFace(f);
    LUM_ASSERT(Face != nullptr, kUnit);
    for (int j = 0; j < 3; ++j) {
      LUM_ASSERT(Face->Edges[j] != nullptr, kUnit);
      const std::int32_t e = Face->Edges[j]->Index;
      LUM_ASSERT(e >= 0 && e < E, kUnit);
      TTB_TriangulationEdgeFaceLink& Link = _edgeFaceLinks[3 * static_cast<std::size_t>(f) + j];
      // Next must take the old head before the head is replaced, or the rest of the list is lost.
      // If faces 2 and 7 share edge 4, its list reads 7, 2, null.
      Link = {Face, _edgeHeads[e]};
      _edgeHeads[e] = &Link;
    }
  }
}

TTB_TriangulationEdgeFaceLink* TTB_TriangulationTopology::FacesOfEdge(std::int32_t EdgeIndex) const {
  LUM_ASSERT(EdgeIndex >= 0 && EdgeIndex < static_cast<std::int32_t>(_edgeHeads.size()), kUnit);
  return _edgeHeads[EdgeIndex];
}

TTB_TriangulationNodeEdgeLink* TTB_TriangulationTopology::EdgesOfNode(std::int32_t NodeIndex) const {
  LUM_ASSERT(_nodeEdges, kUnit);
  LUM_ASSERT(NodeIndex >= 0 && NodeIndex < static_cast<std::int32_t>(_nodeHeads.size()), kUnit);
  return _nodeHeads[NodeIndex];
}
