/*
 * Supplies the eight-way node and root creation that TTree's general code needs for an octree.
 */
#include "Unit_OctTree.h"

void TOctTreeNode::Split() {
  // Halving along 3 axes yields 2 * 2 * 2 = 8 children, the count the node's constructor passes to
  // TTreeNode.
  SplitHalves(3);
}

std::unique_ptr<TTreeNode> TOctTreeNode::Create(std::int32_t Depth, std::int32_t MaxDepth,
                                                const TVector3f& MinCorner, const TVector3f& MaxCorner) const {
  return std::make_unique<TOctTreeNode>(Depth, MaxDepth, MinCorner, MaxCorner);
}

// A coordinate equal to the centre goes to the upper half. With centre (0, 0, 0), the point (1,
// -1, 0) gives 1 + 0 + 4 = 5.
std::int32_t TOctTreeNode::ChildIndex(const TVector3f& P) const {
  return (P[0] < Centre()[0] ? 0 : 1) + 2 * (P[1] < Centre()[1] ? 0 : 1) + 4 * (P[2] < Centre()[2] ? 0 : 1);
}

TOctTree::TOctTree(std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner)
    : TTree(MaxDepth, MinCorner, MaxCorner) {
  // During TTree's own constructor a virtual call could not reach this class's CreateRootNode.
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
