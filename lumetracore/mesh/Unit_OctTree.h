// TOctTree: the spatial index whose nodes split into 8 children; child
// x + 2y + 4z takes the upper half on every axis whose bit is set. See
// Unit_Tree.h for items, queries, errors, cost and threads.
#pragma once

#include <memory>

#include "Unit_Tree.h"

class TOctTreeNode : public TTreeNode {
 public:
  TOctTreeNode(std::int32_t Depth, std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner)
      : TTreeNode(8, Depth, MaxDepth, MinCorner, MaxCorner) {}
  void Split() override;
  std::unique_ptr<TTreeNode> Create(std::int32_t Depth, std::int32_t MaxDepth, const TVector3f& MinCorner,
                                    const TVector3f& MaxCorner) const override;
  std::int32_t ChildIndex(const TVector3f& P) const override;
};

class TOctTree : public TTree {
 public:
  TOctTree(std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner);
  static std::unique_ptr<TOctTree> CreateForOutbox(std::int32_t MaxDepth, const TOutbox& Box);
  // Over the mesh's untransformed outbox; the faces are not inserted.
  static std::unique_ptr<TOctTree> CreateForMesh(std::int32_t MaxDepth, TQGM_VirtualMesh* Mesh);

 protected:
  std::unique_ptr<TTreeNode> CreateRootNode(std::int32_t MaxDepth, const TVector3f& MinCorner,
                                            const TVector3f& MaxCorner) const override;
};
