// TMaxProjectionTree: the greatest projection of a fixed point set on a
// direction, through a bounding-volume hierarchy of tight boxes.
//
// Build: points are split at the median of their box's longest axis until
// at most kLeafSize remain; each node keeps the box of exactly its points.
// MaxProjection(Direction, Start) = max(Start, max over points of
// Dot(D, p)), D the robustly normalised direction (a zero direction gives 0
// for every point). The box bound is summed in the order of the dot product,
// so it is never below any of its points' projections and the answer is
// exact, however tight Start is.
// Cost: build O(n log n); a query visits the boxes whose bound passes the
// best value found so far. Thread safety: queries only read.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_GeometryFunctions.h"

class TMaxProjectionTree {
 public:
  static constexpr std::int32_t kLeafSize = 8;

  explicit TMaxProjectionTree(std::vector<TVector3f> Points);

  float MaxProjection(const TVector3f& Direction, float Start) const;
  std::int32_t GetNodeCount() const { return static_cast<std::int32_t>(_nodes.size()); }

 private:
  struct TNode {
    TVector3f Lo, Hi;
    std::int32_t First, Count;  // the node's points
    std::int32_t Left, Right;   // children, -1 on a leaf
  };
  std::int32_t Build(std::int32_t First, std::int32_t Count);

  std::vector<TVector3f> _points;
  std::vector<TNode> _nodes;
};
