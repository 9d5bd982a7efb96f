#include "Unit_OctTree.h"

void TOctTreeNode::Split() {
  if (IsSplit()) return;
  std::vector<std::unique_ptr<TTreeNode>> Children;
  for (std::int32_t c = 0; c < 8; ++c) {
    TVector3f Lo = MinCorner();
    TVector3f Hi = MaxCorner();
    for (std::int32_t k = 0; k < 3; ++k) {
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

std::unique_ptr<TTreeNode> TOctTreeNode::Create(std::int32_t Depth, std::int32_t MaxDepth,
                                                const TVector3f& MinCorner, const TVector3f& MaxCorner) const {
  return std::make_unique<TOctTreeNode>(Depth, MaxDepth, MinCorner, MaxCorner);
}

std::int32_t TOctTreeNode::ChildIndex(const TVector3f& P) const {
  return (P[0] < Centre()[0] ? 0 : 1) + 2 * (P[1] < Centre()[1] ? 0 : 1) + 4 * (P[2] < Centre()[2] ? 0 : 1);
}

TOctTree::TOctTree(std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner)
    : TTree(MaxDepth, MinCorner, MaxCorner) {
  InitRoot(MinCorner, MaxCorner);
}

std::unique_ptr<TOctTree> TOctTree::CreateForOutbox(std::int32_t MaxDepth, const TOutbox& Box) {
  return std::make_unique<TOctTree>(MaxDepth, TOutboxFunctons::MinCorner(Box), TOutboxFunctons::MaxCorner(Box));
}

std::unique_ptr<TOctTree> TOctTree::CreateForMesh(std::int32_t MaxDepth, TQGM_VirtualMesh* Mesh) {
  return CreateForOutbox(MaxDepth, MeshBox(Mesh));
}

std::unique_ptr<TTreeNode> TOctTree::CreateRootNode(std::int32_t MaxDepth, const TVector3f& MinCorner,
                                                    const TVector3f& MaxCorner) const {
  return std::make_unique<TOctTreeNode>(0, MaxDepth, MinCorner, MaxCorner);
}
