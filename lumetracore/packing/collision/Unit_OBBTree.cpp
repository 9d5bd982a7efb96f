#include "Unit_OBBTree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "Unit_Assert.h"
#include "Unit_OBBCalculation.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_TB_IntersectionTest.h"

namespace {

constexpr const char* kModule = "Unit_OBBTree";

// Axis-aligned box of a triangle or of a set of them.
struct TBounds {
  TVector3f Lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
               std::numeric_limits<float>::infinity()};
  TVector3f Hi{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
               -std::numeric_limits<float>::infinity()};

  void Add(const TVector3f& p) {
    for (int k = 0; k < 3; ++k) {
      Lo[k] = std::min(Lo[k], p[k]);
      Hi[k] = std::max(Hi[k], p[k]);
    }
  }
  void Add(const TBounds& b) {
    Add(b.Lo);
    Add(b.Hi);
  }
  // Strictly apart along some axis (touching is not apart).
  bool Apart(const TBounds& o) const {
    for (int k = 0; k < 3; ++k)
      if (Lo[k] > o.Hi[k] || o.Lo[k] > Hi[k]) return true;
    return false;
  }
};

TBounds BoundsOf(const TVector3f T[3]) {
  TBounds b;
  for (int k = 0; k < 3; ++k) b.Add(T[k]);
  return b;
}

bool BoxesApart(const TVector3f A[3], const TVector3f B[3]) {
  for (int k = 0; k < 3; ++k) {
    const float loA = std::min({A[0][k], A[1][k], A[2][k]}), hiA = std::max({A[0][k], A[1][k], A[2][k]});
    const float loB = std::min({B[0][k], B[1][k], B[2][k]}), hiB = std::max({B[0][k], B[1][k], B[2][k]});
    if (loA > hiB || loB > hiA) return true;
  }
  return false;
}

}  // namespace

bool OBBTrianglesCross(const TVector3f A[3], const TVector3f B[3]) {
  if (BoxesApart(A, B)) return false;
  // Lengths in double: single squares of tiny or huge edges would leave range.
  double longest = 0.0;
  for (const TVector3f* t : {A, B})
    for (int k = 0; k < 3; ++k)
      longest = std::max(longest, VectorLength3d(VectorSub3d(Vector3dFrom3f(t[(k + 1) % 3]), Vector3dFrom3f(t[k]))));
  if (!(longest > 0.0) || !std::isfinite(longest)) return false;
  const double step = longest / TOBBTree::kGridSteps;

  // Whole steps from the common least corner: every value stays small while
  // the boxes overlap, and the triangles are only shifted on the grid.
  double origin[3];
  for (int k = 0; k < 3; ++k)
    origin[k] = std::nearbyint(static_cast<double>(std::min({A[0][k], A[1][k], A[2][k], B[0][k], B[1][k], B[2][k]})) / step);
  TInt32Vector ia[3], ib[3];
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) {
      const double a = std::nearbyint(static_cast<double>(A[c][k]) / step) - origin[k];
      const double b = std::nearbyint(static_cast<double>(B[c][k]) / step) - origin[k];
      if (!(std::fabs(a) <= 1e9) || !(std::fabs(b) <= 1e9)) return false;
      ia[c][k] = static_cast<std::int32_t>(static_cast<std::int64_t>(a));
      ib[c][k] = static_cast<std::int32_t>(static_cast<std::int64_t>(b));
    }
  }
  std::uint8_t t1 = 0, t2 = 1;
  return TB_TriangleTriangleIntersection(ia[0], ia[1], ia[2], ib[0], ib[1], ib[2], t1, t2) == 1;
}

TOBBTree::TOBBTree(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, std::int32_t MaxDepth, float Epsilon)
    : _mesh(Mesh), _epsilon(Epsilon) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  LUM_ASSERT(Epsilon > 0.0f, kModule);
  const std::int32_t nodeCount = Mesh->GetNodeCount();
  _positions.resize(static_cast<std::size_t>(nodeCount));
  _stamps.assign(static_cast<std::size_t>(nodeCount), 0);
  bool tagsAreIndices = true;
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    const TQGM_Node* node = Mesh->GetNode(i);
    TVector3f& p = _positions[static_cast<std::size_t>(i)];
    p = QGM_NodePosition(node);
    if (Matrix != nullptr) Matrix->TransformPoint(p[0], p[1], p[2]);
    tagsAreIndices = tagsAreIndices && node->tag == i;
  }
  // Node tags are scratch marks: map the node records when they do not hold
  // the indices.
  std::unordered_map<const TQGM_Node*, std::int32_t> indexOf;
  if (!tagsAreIndices)
    for (std::int32_t i = 0; i < nodeCount; ++i) indexOf.emplace(Mesh->GetNode(i), i);

  const std::int32_t faceCount = Mesh->GetFaceCount();
  _corners.resize(static_cast<std::size_t>(faceCount));
  _entries.assign(static_cast<std::size_t>(faceCount), TOBBTreeListEntry{nullptr, nullptr});
  std::vector<std::int32_t> faces;
  for (std::int32_t f = 0; f < faceCount; ++f) {
    TQGM_Face* face = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(face)) continue;
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
    for (int k = 0; k < 3; ++k) {
      std::int32_t index = -1;
      if (tagsAreIndices) {
        index = nodes[k]->tag;
      } else {
        const auto it = indexOf.find(nodes[k]);
        if (it != indexOf.end()) index = it->second;
      }
      LUM_ASSERT(index >= 0 && index < nodeCount, kModule);
      _corners[static_cast<std::size_t>(f)][k] = index;
    }
    faces.push_back(f);
  }
  if (faces.empty()) return;
  // A split needs more than 6 faces on each side, so a tree holds fewer
  // than 2 n / 7 + 1 nodes, and at most 2^(MaxDepth + 1) - 1.
  const std::int64_t byFaces = 2 * static_cast<std::int64_t>(faces.size()) / (kLeafFaceLimit + 1) + 1;
  const std::int64_t byDepth = MaxDepth >= 30 ? kNodeBlockSize : (std::int64_t{2} << std::max(MaxDepth, 0)) - 1;
  _blockCapacity = static_cast<std::int32_t>(std::min<std::int64_t>({byFaces, byDepth, kNodeBlockSize}));
  Root = BuildNode(faces, MaxDepth);
}

TOBBTree::~TOBBTree() = default;

TOBBTreeNode* TOBBTree::NewNode() {
  if (_blocks.empty() || _blockFill >= _blockCapacity) {
    _blocks.emplace_back(new TOBBTreeNode[static_cast<std::size_t>(_blockCapacity)]());
    _blockFill = 0;
  }
  ++_nodeCount;
  return &_blocks.back()[static_cast<std::size_t>(_blockFill++)];
}

TVector3f TOBBTree::Corner(std::int32_t Face, int K) const {
  return _positions[static_cast<std::size_t>(_corners[static_cast<std::size_t>(Face)][K])];
}

TOBBTreeNode* TOBBTree::BuildNode(const std::vector<std::int32_t>& Faces, std::int32_t Depth) {
  LUM_ASSERT(!Faces.empty(), kModule);
  TOBBCalculation calculation(static_cast<std::int32_t>(3 * Faces.size()), _epsilon);
  for (const std::int32_t f : Faces) {
    for (int k = 0; k < 3; ++k) {
      const std::int32_t n = _corners[static_cast<std::size_t>(f)][k];
      if (_stamps[static_cast<std::size_t>(n)] == _stamp) continue;
      _stamps[static_cast<std::size_t>(n)] = _stamp;
      calculation.AddPoint(_positions[static_cast<std::size_t>(n)]);
    }
  }
  ++_stamp;
  TOBBTreeNode* node = NewNode();
  node->Box = calculation.Compute();

  if (Depth > 0) {
    const TOBB& box = node->Box;
    const TVector3f* axis = &box.Axis0;
    if (box.Size[1] > box.Size[0]) axis = &box.Axis1;
    if (box.Size[2] > std::max(box.Size[0], box.Size[1])) axis = &box.Axis2;
    std::vector<std::int32_t> positive, negative;
    for (const std::int32_t f : Faces) {
      int beyond = 0;
      for (int k = 0; k < 3; ++k)
        if (VectorDot3f(VectorSub3f(Corner(f, k), box.Centre), *axis) > 0.0f) ++beyond;
      (beyond >= 2 ? positive : negative).push_back(f);
    }
    if (positive.size() > kLeafFaceLimit && negative.size() > kLeafFaceLimit) {
      node->ChildPositive = BuildNode(positive, Depth - 1);
      node->ChildNegative = BuildNode(negative, Depth - 1);
      return node;
    }
  }
  for (const std::int32_t f : Faces) {
    TOBBTreeListEntry& entry = _entries[static_cast<std::size_t>(f)];
    LUM_ASSERT(entry.Face == nullptr, kModule);
    entry.Face = _mesh->GetFace(f);
    entry.Next = node->Faces;
    node->Faces = &entry;
  }
  return node;
}

// The descent of two trees; A in its own coordinates, B moved by MB.
class TOBBTreePairTest {
 public:
  TOBBTreePairTest(const TOBBTree& A, const TOBBTree& B, const TMMatrix& MB) : _a(A), _b(B), _mb(MB) {}

  bool Nodes(const TOBBTreeNode* A, const TOBBTreeNode* B) {
    LUM_ASSERT(A != nullptr && B != nullptr, kModule);
    LUM_ASSERT((A->ChildPositive == nullptr) == (A->ChildNegative == nullptr), kModule);
    LUM_ASSERT((B->ChildPositive == nullptr) == (B->ChildNegative == nullptr), kModule);
    if (!OBBOverlap(A->Box, OBBTransform(B->Box, _mb), _a._epsilon)) return false;
    const bool innerA = A->ChildPositive != nullptr, innerB = B->ChildPositive != nullptr;
    if (innerA && innerB)
      return Nodes(A->ChildPositive, B->ChildPositive) || Nodes(A->ChildNegative, B->ChildPositive) ||
             Nodes(A->ChildPositive, B->ChildNegative) || Nodes(A->ChildNegative, B->ChildNegative);
    if (innerA) return Nodes(A->ChildPositive, B) || Nodes(A->ChildNegative, B);
    if (innerB) return Nodes(A, B->ChildPositive) || Nodes(A, B->ChildNegative);
    return Leaves(A, B);
  }

 private:
  // Every face pair of the two leaves whose boxes are not apart gets the
  // exact test. The triangles of each leaf outside the other leaf's box are
  // dropped, the rest swept along x in order of their least x, so the cost
  // follows the pairs that are near rather than the product of the counts.
  bool Leaves(const TOBBTreeNode* A, const TOBBTreeNode* B) {
    TBounds allB, allA;
    Gather(_b, B, &_mb, _moved, allB);
    Gather(_a, A, nullptr, _own, allA);
    if (allA.Apart(allB)) return false;
    std::erase_if(_own, [&](const TTriangle& t) { return t.Bounds.Apart(allB); });
    std::erase_if(_moved, [&](const TTriangle& t) { return t.Bounds.Apart(allA); });

    // A bound that is not a number cannot be ordered: test every pair.
    const auto finite = [](const TTriangle& t) { return std::isfinite(t.Bounds.Lo[0]) && std::isfinite(t.Bounds.Hi[0]); };
    if (!std::all_of(_own.begin(), _own.end(), finite) || !std::all_of(_moved.begin(), _moved.end(), finite)) {
      for (const TTriangle& a : _own)
        for (const TTriangle& b : _moved)
          if (!a.Bounds.Apart(b.Bounds) && OBBTrianglesCross(a.Corners, b.Corners)) return true;
      return false;
    }
    const auto byLeastX = [](const TTriangle& l, const TTriangle& r) { return l.Bounds.Lo[0] < r.Bounds.Lo[0]; };
    std::sort(_own.begin(), _own.end(), byLeastX);
    std::sort(_moved.begin(), _moved.end(), byLeastX);
    // Each near pair is met once: from the member that starts first (the
    // own triangle on a tie), scanning the other list while it starts
    // before this one ends.
    std::size_t i = 0, j = 0;
    while (i < _own.size() && j < _moved.size()) {
      if (_own[i].Bounds.Lo[0] <= _moved[j].Bounds.Lo[0]) {
        const TTriangle& a = _own[i++];
        for (std::size_t k = j; k < _moved.size() && _moved[k].Bounds.Lo[0] <= a.Bounds.Hi[0]; ++k)
          if (!a.Bounds.Apart(_moved[k].Bounds) && OBBTrianglesCross(a.Corners, _moved[k].Corners)) return true;
      } else {
        const TTriangle& b = _moved[j++];
        for (std::size_t k = i; k < _own.size() && _own[k].Bounds.Lo[0] <= b.Bounds.Hi[0]; ++k)
          if (!b.Bounds.Apart(_own[k].Bounds) && OBBTrianglesCross(_own[k].Corners, b.Corners)) return true;
      }
    }
    return false;
  }

  struct TTriangle {
    TVector3f Corners[3];
    TBounds Bounds;
  };

  // A leaf's triangles, moved by Matrix when given, and their common box.
  static void Gather(const TOBBTree& Tree, const TOBBTreeNode* Leaf, const TMMatrix* Matrix,
                     std::vector<TTriangle>& Out, TBounds& All) {
    Out.clear();
    for (const TOBBTreeListEntry* e = Leaf->Faces; e != nullptr; e = e->Next) {
      LUM_ASSERT(e->Face != nullptr, kModule);
      const std::int32_t f = Tree.FaceOf(e);
      TTriangle t;
      for (int k = 0; k < 3; ++k) {
        t.Corners[k] = Tree.Corner(f, k);
        if (Matrix != nullptr) Matrix->TransformPoint(t.Corners[k][0], t.Corners[k][1], t.Corners[k][2]);
      }
      t.Bounds = BoundsOf(t.Corners);
      All.Add(t.Bounds);
      Out.push_back(t);
    }
  }

  const TOBBTree& _a;
  const TOBBTree& _b;
  const TMMatrix& _mb;
  std::vector<TTriangle> _moved;  // B's faces in A's coordinates
  std::vector<TTriangle> _own;    // A's faces
};

bool TOBBTree::Collides(const TOBBTree& Other, const TMMatrix& Matrix, float Distance) const {
  LUM_ASSERT(Distance > 0.0f, kModule);
  if (Root == nullptr || Other.Root == nullptr) return false;
  // Boxes with infinite or undefined corners overlap everything: the
  // descent would visit every leaf pair.
  for (const TOBB& box : {Root->Box, OBBTransform(Other.Root->Box, Matrix)})
    for (float a : {0.5f, -0.5f})
      for (float b : {0.5f, -0.5f})
        for (float c : {0.5f, -0.5f})
          for (float v : OBBCorner(box, a, b, c))
            if (!std::isfinite(v)) throw EGeneralException("collision check: a placed mesh is not finite");
  TOBBTreePairTest test(*this, Other, Matrix);
  return test.Nodes(Root, Other.Root);
}
