#include "Unit_QuadTree.h"

void TQuadTreeNode::Split() {
  if (IsSplit()) return;
  std::vector<std::unique_ptr<TTreeNode>> Children;
  for (std::int32_t c = 0; c < 4; ++c) {
    TVector3f Lo = MinCorner();
    TVector3f Hi = MaxCorner();
    for (std::int32_t k = 0; k < 2; ++k) {
      if ((c >> k & 1) != 0) {
        Lo[k] = Centre()[k];
      } else {
        Hi[k] = Centre()[k];
      }
    }
    Children.push_back(Create(Depth() + 1, MaxDepth(), Lo, Hi));
  }
  SetChildren(std::move(Children));
}

std::unique_ptr<TTreeNode> TQuadTreeNode::Create(std::int32_t Depth, std::int32_t MaxDepth,
                                                const TVector3f& MinCorner, const TVector3f& MaxCorner) const {
  return std::make_unique<TQuadTreeNode>(Depth, MaxDepth, MinCorner, MaxCorner);
}

std::int32_t TQuadTreeNode::ChildIndex(const TVector3f& P) const {
  return (P[0] < Centre()[0] ? 0 : 1) + 2 * (P[1] < Centre()[1] ? 0 : 1);
}

TQuadTree::TQuadTree(std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner)
    : TTree(MaxDepth, MinCorner, MaxCorner) {
  InitRoot(MinCorner, MaxCorner);
}

std::unique_ptr<TQuadTree> TQuadTree::CreateForOutbox(std::int32_t MaxDepth, const TOutbox& Box) {
  return std::make_unique<TQuadTree>(MaxDepth, TOutboxFunctons::MinCorner(Box), TOutboxFunctons::MaxCorner(Box));
}

std::unique_ptr<TQuadTree> TQuadTree::CreateForMesh(std::int32_t MaxDepth, TQGM_VirtualMesh* Mesh) {
  return CreateForOutbox(MaxDepth, MeshBox(Mesh));
}

std::unique_ptr<TTreeNode> TQuadTree::CreateRootNode(std::int32_t MaxDepth, const TVector3f& MinCorner,
                                                    const TVector3f& MaxCorner) const {
  return std::make_unique<TQuadTreeNode>(0, MaxDepth, MinCorner, MaxCorner);
}
