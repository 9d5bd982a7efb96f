// TOBBTree: a binary tree of oriented boxes over the valid faces of a mesh,
// and the exact collision test of two such trees.
//
// Build: each node's box is the TOBBCalculation box of its faces' corners;
// a node splits its faces along its longest box axis (a face goes to the
// positive side when two of its corners lie strictly beyond the centre) and
// gets two children when both sides hold more than 6 faces and depth is
// left; otherwise it is a leaf holding all its faces (in reverse order).
// The node positions are the mesh's, moved by the build matrix when given.
// The mesh is not owned and not changed; it must outlive the tree and must
// not be edited while the tree lives.
//
// Collides (Other, Matrix: Other's coordinates to this tree's, Distance > 0):
// descends box pairs (of the child pairs, the deepest overlap first; the
// order changes how soon a crossing is met, never the answer) and at two
// leaves answers whether any face pair crosses exactly: the triangles are
// snapped to an integer grid of step (longest of their six edges) / 16000,
// measured from the least corner of their common box, and handed to the
// exact integer triangle test; a crossing counts, and so do two faces in
// one plane facing the same way whose inner parts overlap (a zero-thickness
// overlap, e.g. equal flat parts at one spot); faces that merely touch (or
// lie face to face, facing away from each other) do not collide.
// Degenerate pairs (longest edge 0 or not finite), pairs whose boxes are
// apart and pairs lying more than two steps to one side of a plane of the
// other (snapping cannot make those cross) are skipped. A tree whose root
// box has a corner that is not finite (a mesh or matrix with NaN or
// overflowing values) raises EGeneralException instead of visiting every
// leaf pair.
// Inside a leaf pair the faces are culled through a small hierarchy of
// oriented boxes per leaf, built on the leaf's first test and kept for the
// tree's life; it drops only box pairs farther apart than snapping and
// rounding can bridge, so the answer is the one every face pair would give.
// Cost: build O(n log n) over n faces; a test visits only overlapping box
// pairs, and near face pairs inside leaves; a leaf costs O(k log k) for its
// k faces on its first test.
// Thread safety: Collides may run on several threads at once on the same
// trees (a leaf hierarchy built by two threads at once is kept once; each
// thread keeps its own work space); no thread may build a tree while
// another tests it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_OBB.h"
#include "Unit_Object.h"

class TQGM_VirtualMesh;
struct TQGM_Face;

struct TOBBTreeListEntry {
  TQGM_Face* Face;
  TOBBTreeListEntry* Next;
};

struct TOBBTreeNode {
  TOBB Box;
  TOBBTreeNode* ChildPositive;
  TOBBTreeNode* ChildNegative;
  TOBBTreeListEntry* Faces;
  std::int32_t LeafIndex;  // a leaf's position among the tree's leaves
  bool Square;             // the box's axes are square (OBBAxesSquare)
};

class TOBBTree : public TObject {
 public:
  static constexpr std::int32_t kNodeBlockSize = 131072;
  static constexpr std::int32_t kLeafFaceLimit = 6;
  static constexpr float kGridSteps = 16000.0f;

  // Mesh required, Epsilon > 0 (assertions); Matrix may be null.
  TOBBTree(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, std::int32_t MaxDepth, float Epsilon);
  ~TOBBTree() override;
  TOBBTree(const TOBBTree&) = delete;
  TOBBTree& operator=(const TOBBTree&) = delete;

  bool Collides(const TOBBTree& Other, const TMMatrix& Matrix, float Distance) const;

  const TOBBTreeNode* Root = nullptr;
  std::int32_t GetNodeCount() const { return _nodeCount; }
  float GetEpsilon() const { return _epsilon; }

 private:
  struct TLeafHierarchy;

  TOBBTreeNode* BuildNode(const std::vector<std::int32_t>& Faces, std::int32_t Depth);
  TOBBTreeNode* NewNode();
  TVector3f Corner(std::int32_t Face, int K) const;
  // The mesh face index of a leaf entry.
  std::int32_t FaceOf(const TOBBTreeListEntry* Entry) const {
    return static_cast<std::int32_t>(Entry - _entries.data());
  }

  TQGM_VirtualMesh* _mesh;
  float _epsilon;
  std::vector<TVector3f> _positions;                  // per mesh node
  std::vector<std::int32_t> _stamps;                  // per mesh node
  std::int32_t _stamp = 1;
  std::vector<std::array<std::int32_t, 3>> _corners;  // node indices per mesh face
  std::vector<TOBBTreeListEntry> _entries;            // per mesh face
  std::vector<std::unique_ptr<TOBBTreeNode[]>> _blocks;
  std::int32_t _blockCapacity = 0;
  std::int32_t _blockFill = 0;
  std::int32_t _nodeCount = 0;
  std::int32_t _leafCount = 0;
  // One slot per leaf, filled on the leaf's first test.
  std::unique_ptr<std::atomic<const TLeafHierarchy*>[]> _leafHierarchies;

  const TLeafHierarchy& LeafHierarchyOf(const TOBBTreeNode* Leaf) const;

  friend class TOBBTreePairTest;
};

// The exact test of one pair of triangles as the leaves run it (exposed for
// the tests): true only when the two triangles cross or overlap in one plane
// facing the same way.
bool OBBTrianglesCross(const TVector3f A[3], const TVector3f B[3]);
