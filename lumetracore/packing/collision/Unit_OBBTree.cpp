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
  _leafHierarchies.reset(new std::atomic<const TLeafHierarchy*>[static_cast<std::size_t>(_leafCount)]());
}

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
  node->LeafIndex = _leafCount++;
  for (const std::int32_t f : Faces) {
    TOBBTreeListEntry& entry = _entries[static_cast<std::size_t>(f)];
    LUM_ASSERT(entry.Face == nullptr, kModule);
    entry.Face = _mesh->GetFace(f);
    entry.Next = node->Faces;
    node->Faces = &entry;
  }
  return node;
}

// A leaf's triangles (tree coordinates) under a binary hierarchy of
// axis-aligned boxes; a box holds every finite corner of its triangles.
struct TOBBTree::TLeafHierarchy {
  static constexpr std::int32_t kLeafTriangles = 2;
  struct TNode {
    TBounds Bounds;
    std::int32_t First;  // a leaf's first triangle, or the first child
    std::int32_t Second;  // the second child
    std::int32_t Count;  // a leaf's triangle count, 0 for inner nodes
  };
  std::vector<TNode> Nodes;  // Nodes[0] is the root
  std::vector<std::array<TVector3f, 3>> Triangles;

  struct TItem {
    std::array<TVector3f, 3> Corners;
    TVector3f Key;  // centre, 0 where not finite
  };

  std::int32_t Build(std::vector<TItem>& Items, std::int32_t First, std::int32_t Count) {
    const std::int32_t index = static_cast<std::int32_t>(Nodes.size());
    Nodes.push_back(TNode{});
    TBounds bounds, keys;
    for (std::int32_t i = First; i < First + Count; ++i) {
      const TItem& item = Items[static_cast<std::size_t>(i)];
      for (const TVector3f& p : item.Corners) bounds.Add(p);  // a NaN never wins a min or max
      keys.Add(item.Key);
    }
    Nodes[static_cast<std::size_t>(index)].Bounds = bounds;
    if (Count <= kLeafTriangles) {
      Nodes[static_cast<std::size_t>(index)].First = static_cast<std::int32_t>(Triangles.size());
      Nodes[static_cast<std::size_t>(index)].Count = Count;
      for (std::int32_t i = First; i < First + Count; ++i) Triangles.push_back(Items[static_cast<std::size_t>(i)].Corners);
      return index;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (keys.Hi[k] - keys.Lo[k] > keys.Hi[axis] - keys.Lo[axis]) axis = k;
    const std::int32_t half = Count / 2;
    const auto begin = Items.begin() + First;
    std::nth_element(begin, begin + half, begin + Count,
                     [axis](const TItem& l, const TItem& r) { return l.Key[axis] < r.Key[axis]; });
    const std::int32_t first = Build(Items, First, half);
    const std::int32_t second = Build(Items, First + half, Count - half);
    Nodes[static_cast<std::size_t>(index)].First = first;
    Nodes[static_cast<std::size_t>(index)].Second = second;
    return index;
  }
};

const TOBBTree::TLeafHierarchy& TOBBTree::LeafHierarchyOf(const TOBBTreeNode* Leaf) const {
  LUM_ASSERT(Leaf->LeafIndex >= 0 && Leaf->LeafIndex < _leafCount, kModule);
  std::atomic<const TLeafHierarchy*>& slot = _leafHierarchies[static_cast<std::size_t>(Leaf->LeafIndex)];
  if (const TLeafHierarchy* known = slot.load(std::memory_order_acquire)) return *known;
  std::vector<TLeafHierarchy::TItem> items;
  for (const TOBBTreeListEntry* e = Leaf->Faces; e != nullptr; e = e->Next) {
    LUM_ASSERT(e->Face != nullptr, kModule);
    const std::int32_t f = FaceOf(e);
    TLeafHierarchy::TItem item;
    for (int k = 0; k < 3; ++k) item.Corners[k] = Corner(f, k);
    for (int k = 0; k < 3; ++k) {
      const float c = (item.Corners[0][k] + item.Corners[1][k] + item.Corners[2][k]) / 3.0f;
      item.Key[k] = std::isfinite(c) ? c : 0.0f;
    }
    items.push_back(item);
  }
  auto built = std::make_unique<TLeafHierarchy>();
  built->Nodes.reserve(2 * items.size());
  built->Triangles.reserve(items.size());
  built->Build(items, 0, static_cast<std::int32_t>(items.size()));
  const TLeafHierarchy* expected = nullptr;
  if (slot.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return *built.release();
  return *expected;  // another thread was first
}

TOBBTree::~TOBBTree() {
  for (std::int32_t i = 0; i < _leafCount; ++i) delete _leafHierarchies[static_cast<std::size_t>(i)].load();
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
  using THierarchy = TOBBTree::TLeafHierarchy;

  // Some face pair of the two leaves crosses. The two leaf hierarchies are
  // descended together; a pair of boxes is dropped only when B's box, moved
  // into A's coordinates, lies apart from A's box by more than rounding can
  // move a moved corner, so every dropped face pair has boxes apart.
  bool Leaves(const TOBBTreeNode* A, const TOBBTreeNode* B) {
    const THierarchy& ha = _a.LeafHierarchyOf(A);
    const THierarchy& hb = _b.LeafHierarchyOf(B);
    if (ha.Nodes.empty() || hb.Nodes.empty()) return false;
    _stack.clear();
    _stack.push_back({0, 0});
    while (!_stack.empty()) {
      const auto [i, j] = _stack.back();
      _stack.pop_back();
      const THierarchy::TNode& na = ha.Nodes[static_cast<std::size_t>(i)];
      const THierarchy::TNode& nb = hb.Nodes[static_cast<std::size_t>(j)];
      if (Apart(na.Bounds, nb.Bounds)) continue;
      const bool leafA = na.Count > 0, leafB = nb.Count > 0;
      if (leafA && leafB) {
        if (TrianglesCross(ha, na, hb, nb)) return true;
        continue;
      }
      if (!leafA && (leafB || Extent(na.Bounds) >= Extent(nb.Bounds))) {
        _stack.push_back({na.Second, j});
        _stack.push_back({na.First, j});
      } else {
        _stack.push_back({i, nb.Second});
        _stack.push_back({i, nb.First});
      }
    }
    return false;
  }

  static float Extent(const TBounds& b) { return (b.Hi[0] - b.Lo[0]) + (b.Hi[1] - b.Lo[1]) + (b.Hi[2] - b.Lo[2]); }

  // B's box (B's coordinates) moved by MB lies apart from A's box along an
  // axis of A by more than the rounding of a moved corner. A box that is
  // not finite yields NaN somewhere and is never apart.
  bool Apart(const TBounds& A, const TBounds& B) const {
    const float(&m)[4][4] = _mb.m;
    float centre[3], half[3], size[3];
    for (int j = 0; j < 3; ++j) {
      centre[j] = 0.5f * (B.Lo[j] + B.Hi[j]);
      half[j] = 0.5f * (B.Hi[j] - B.Lo[j]);
      size[j] = std::max(std::fabs(B.Lo[j]), std::fabs(B.Hi[j]));
    }
    for (int k = 0; k < 3; ++k) {
      float c = m[k][3], r = 0.0f, scale = std::fabs(m[k][3]);
      for (int j = 0; j < 3; ++j) {
        c += m[k][j] * centre[j];
        r += std::fabs(m[k][j]) * half[j];
        scale += std::fabs(m[k][j]) * size[j];
      }
      const float slack = 1e-5f * scale;
      if (A.Lo[k] - (c + r) > slack || (c - r) - A.Hi[k] > slack) return true;
    }
    return false;
  }

  bool TrianglesCross(const THierarchy& HA, const THierarchy::TNode& NA, const THierarchy& HB,
                      const THierarchy::TNode& NB) const {
    for (std::int32_t j = NB.First; j < NB.First + NB.Count; ++j) {
      TVector3f moved[3];
      for (int k = 0; k < 3; ++k) {
        moved[k] = HB.Triangles[static_cast<std::size_t>(j)][k];
        _mb.TransformPoint(moved[k][0], moved[k][1], moved[k][2]);
      }
      for (std::int32_t i = NA.First; i < NA.First + NA.Count; ++i)
        if (OBBTrianglesCross(HA.Triangles[static_cast<std::size_t>(i)].data(), moved)) return true;
    }
    return false;
  }

  const TOBBTree& _a;
  const TOBBTree& _b;
  const TMMatrix& _mb;
  std::vector<std::pair<std::int32_t, std::int32_t>> _stack;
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
