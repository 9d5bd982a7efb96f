/*
 * Smooths by gathering the movable nodes once and then alternating two steps: averages go into a
 * side array, and positions are written back from it. Connectivity is not changed here, so the set
 * chosen at the start serves all iterations and can only shrink.
 */
#include "Unit_MeshSmoother.h"

#include <vector>

#include "Unit_Assert.h"

namespace {
constexpr const char* kUnit = "Unit_MeshSmoother";

bool FaceSelected(const TPackedBitArray* selection, const TQGM_Face* face) {
  // A missing face counts as selected, so an open mesh border does not by itself hold a node in
  // place. Indices beyond the selection's capacity count as not selected.
  return face == nullptr || (face->index >= 0 && static_cast<std::uint32_t>(face->index) < selection->Capacity() &&
                             selection->GetBit(static_cast<std::uint32_t>(face->index)));
}
}  // namespace

TMeshSmoother::TMeshSmoother(TQGM_Mesh_Advanced* Mesh_) : Mesh(Mesh_) { LUM_ASSERT(Mesh != nullptr, kUnit); }

void TMeshSmoother::Smooth(std::int32_t Iterations, const TPackedBitArray* FaceSelection) {
  const std::int32_t nodeCount = Mesh->GetNodeCount();
  std::vector<TQGM_Node*> set;
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    TQGM_Node* node = Mesh->GetNode(i);
    if (FaceSelection != nullptr) {
      std::int32_t edges = 0;
      bool inside = true;
      for (TQGM_NodeEdgeEntry* e = Mesh->GetNodeEdges(node); e != nullptr && inside; e = e->next) {
        if (!QGM_IsEdgeValid(e->edge)) continue;
        ++edges;
        inside = FaceSelected(FaceSelection, e->edge->face0) && FaceSelected(FaceSelection, e->edge->face1);
      }
      // The walk stops at the first unselected face, so the edge count is complete only when
      // inside is still true.
      if (!inside || edges <= 1) continue;
    }
    set.push_back(node);
  }
  std::vector<TVector3f> target(static_cast<std::size_t>(nodeCount));
  for (std::int32_t iteration = 0; iteration < Iterations && !set.empty(); ++iteration) {
    std::size_t kept = 0;
    for (TQGM_Node* node : set) {
      float sum[3] = {0, 0, 0};
      std::int32_t count = 0;
      for (TQGM_NodeEdgeEntry* e = Mesh->GetNodeEdges(node); e != nullptr; e = e->next) {
        if (!QGM_IsEdgeValid(e->edge)) continue;
        const TQGM_Node* other = e->edge->node0 == node ? e->edge->node1 : e->edge->node0;
        sum[0] += other->x;
        sum[1] += other->y;
        sum[2] += other->z;
        ++count;
      }
      if (count == 0) continue;
      // The slot is chosen by tag and not by position in the set, so it stays right while the set
      // is compacted.
      target[static_cast<std::size_t>(node->tag)] = {sum[0] / count, sum[1] / count, sum[2] / count};
      // The write position never passes the one being read, so compacting in place loses no unread
      // node.
      set[kept++] = node;
    }
    set.resize(kept);
    for (TQGM_Node* node : set) {
      const TVector3f& p = target[static_cast<std::size_t>(node->tag)];
      node->x = p[0];
      node->y = p[1];
      node->z = p[2];
    }
  }
}
