/*
 * Supplies the two-axis parts of the tree: splitting over x and y, picking a child and creating
 * nodes of its own type, while TTree does the storing and searching. ChildIndex must number
 * children exactly as SplitHalves lays them out, or items would be filed in the wrong box.
 */
#include "Unit_QuadTree.h"

void TQuadTreeNode::Split() {
  SplitHalves(2);
}

std::unique_ptr<TTreeNode> TQuadTreeNode::Create(std::int32_t Depth, std::int32_t MaxDepth,
                                                const TVector3f& MinCorner, const TVector3f& MaxCorner) const {
  return std::make_unique<TQuadTreeNode>(Depth, MaxDepth, MinCorner, MaxCorner);
}

std::int32_t TQuadTreeNode::ChildIndex(const TVector3f& P) const {
  // With centre (5, 5), the point (7, 3) gives 1 + 0 = 1; a value equal to the centre goes to the
  // upper half.
  return (P[0] < Centre()[0] ? 0 : 1) + 2 * (P[1] < Centre()[1] ? 0 : 1);
}

TQuadTree::TQuadTree(std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner)
    : TTree(MaxDepth, MinCorner, MaxCorner) {
  // Called here because TTree's constructor could not yet reach this class's CreateRootNode
  // override.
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
