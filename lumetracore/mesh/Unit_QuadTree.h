// TQuadTree: the spatial index whose nodes split into 4 children over x and
// y (child x + 2y takes the upper half on every axis whose bit is set); each
// child keeps the whole z range, which the range check still enforces. See
// Unit_Tree.h for items, queries, errors, cost and threads.
#pragma once

#include <memory>

#include "Unit_Tree.h"

class TQuadTreeNode : public TTreeNode {
 public:
  TQuadTreeNode(std::int32_t Depth, std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner)
      : TTreeNode(4, Depth, MaxDepth, MinCorner, MaxCorner) {}
  void Split() override;
  std::unique_ptr<TTreeNode> Create(std::int32_t Depth, std::int32_t MaxDepth, const TVector3f& MinCorner,
                                    const TVector3f& MaxCorner) const override;
  std::int32_t ChildIndex(const TVector3f& P) const override;
};

class TQuadTree : public TTree {
 public:
  TQuadTree(std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner);
  static std::unique_ptr<TQuadTree> CreateForOutbox(std::int32_t MaxDepth, const TOutbox& Box);
  // Over the mesh's untransformed outbox; the faces are not inserted.
  static std::unique_ptr<TQuadTree> CreateForMesh(std::int32_t MaxDepth, TQGM_VirtualMesh* Mesh);

 protected:
  std::unique_ptr<TTreeNode> CreateRootNode(std::int32_t MaxDepth, const TVector3f& MinCorner,
                                            const TVector3f& MaxCorner) const override;
};
