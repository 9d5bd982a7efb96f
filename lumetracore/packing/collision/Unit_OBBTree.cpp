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

// All corners of Q lie more than two grid steps to one side of P's plane.
// Snapping moves every corner by at most sqrt(3) / 2 steps, so the snapped
// triangles stay apart and cannot cross: this skips the exact test for
// near but separate pairs without changing any answer. Double precision on
// single inputs: the rounding is far below a step.
bool BeyondPlane(const TVector3f P[3], const TVector3f Q[3], double Step) {
  const TVector3d origin = Vector3dFrom3f(P[0]);
  const TVector3d normal = VectorCross3d(VectorSub3d(Vector3dFrom3f(P[1]), origin),
                                         VectorSub3d(Vector3dFrom3f(P[2]), origin));
  const double limit = 2.0 * Step * VectorLength3d(normal);
  if (!(limit > 0.0)) return false;
  int above = 0, below = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = VectorDot3d(normal, VectorSub3d(Vector3dFrom3f(Q[k]), origin));
    above += d > limit;
    below += d < -limit;
  }
  return above == 3 || below == 3;
}

// Two snapped triangles in one plane, facing the same way, whose inner parts
// overlap: both solids lie on the same side there, a zero-thickness overlap
// (equal flat parts at one spot). Faces facing away from each other touch
// and do not count; neither do triangles that only meet along an edge.
// Exact in 128-bit integers.
bool CoplanarSameFacingOverlap(const TInt32Vector A[3], const TInt32Vector B[3]) {
  using TWide = __int128;
  using TWideVector = std::array<TWide, 3>;
  auto Sub = [](const TInt32Vector& P, const TInt32Vector& Q) {
    return TWideVector{TWide(P[0]) - Q[0], TWide(P[1]) - Q[1], TWide(P[2]) - Q[2]};
  };
  auto Normal = [&](const TInt32Vector T[3]) {
    const TWideVector U = Sub(T[1], T[0]), V = Sub(T[2], T[0]);
    return TWideVector{U[1] * V[2] - U[2] * V[1], U[2] * V[0] - U[0] * V[2], U[0] * V[1] - U[1] * V[0]};
  };
  auto Dot = [](const TWideVector& U, const TWideVector& V) { return U[0] * V[0] + U[1] * V[1] + U[2] * V[2]; };
  const TWideVector NA = Normal(A);
  if (NA[0] == 0 && NA[1] == 0 && NA[2] == 0) return false;
  for (int k = 0; k < 3; ++k)
    if (Dot(NA, Sub(B[k], A[0])) != 0) return false;
  const TWideVector NB = Normal(B);
  if (!(Dot(NA, NB) > 0)) return false;
  // Drop the axis of the largest normal component; in the other two the
  // triangles keep their turning sense (Sense), and one separates the other
  // when some edge line has all of the other's corners on or outside it.
  int Drop = 0;
  for (int k = 1; k < 3; ++k)
    if ((NA[k] < 0 ? -NA[k] : NA[k]) > (NA[Drop] < 0 ? -NA[Drop] : NA[Drop])) Drop = k;
  const int U = (Drop + 1) % 3, V = (Drop + 2) % 3;
  const int Sense = NA[Drop] > 0 ? 1 : -1;
  auto Side = [&](const TInt32Vector& P, const TInt32Vector& Q, const TInt32Vector& R) {
    const TWide d = (TWide(Q[U]) - P[U]) * (TWide(R[V]) - P[V]) - (TWide(Q[V]) - P[V]) * (TWide(R[U]) - P[U]);
    return d * Sense;
  };
  auto Separates = [&](const TInt32Vector S[3], const TInt32Vector O[3]) {
    for (int e = 0; e < 3; ++e) {
      const TInt32Vector &P = S[e], &Q = S[(e + 1) % 3];
      if (Side(P, Q, O[0]) <= 0 && Side(P, Q, O[1]) <= 0 && Side(P, Q, O[2]) <= 0) return true;
    }
    return false;
  };
  return !Separates(A, B) && !Separates(B, A);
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
  if (BeyondPlane(A, B, step) || BeyondPlane(B, A, step)) return false;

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
  return TB_TriangleTriangleIntersection(ia[0], ia[1], ia[2], ib[0], ib[1], ib[2], t1, t2) == 1 ||
         CoplanarSameFacingOverlap(ia, ib);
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
  node->Square = OBBAxesSquare(node->Box);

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
// oriented boxes fitted to the triangles (one axis along their mean normal).
// A box holds every corner of its triangles, widened by a little more than
// the rounding of the projections that measured it.
struct TOBBTree::TLeafHierarchy {
  static constexpr std::int32_t kLeafTriangles = 2;
  struct TNode {
    TVector3f Axis[3];
    TVector3f Centre;
    float Half[3];  // half extents along the axes
    bool Finite;    // every corner finite; a box that is not is never apart
    std::int32_t First;   // a leaf's first triangle, or the first child
    std::int32_t Second;  // the second child
    std::int32_t Count;   // a leaf's triangle count, 0 for inner nodes
  };
  std::vector<TNode> Nodes;  // Nodes[0] is the root
  std::vector<std::array<TVector3f, 3>> Triangles;
  double LongestEdge = 0.0;  // over the finite triangles
  float Magnitude = 0.0f;    // greatest absolute finite coordinate

  struct TItem {
    std::array<TVector3f, 3> Corners;
    TVector3f Key;  // centre, 0 where not finite
  };

  std::int32_t Build(std::vector<TItem>& Items, std::int32_t First, std::int32_t Count) {
    const std::int32_t index = static_cast<std::int32_t>(Nodes.size());
    Nodes.push_back(Fit(Items, First, Count));
    if (Count <= kLeafTriangles) {
      Nodes[static_cast<std::size_t>(index)].First = static_cast<std::int32_t>(Triangles.size());
      Nodes[static_cast<std::size_t>(index)].Count = Count;
      for (std::int32_t i = First; i < First + Count; ++i) Triangles.push_back(Items[static_cast<std::size_t>(i)].Corners);
      return index;
    }
    TBounds keys;
    for (std::int32_t i = First; i < First + Count; ++i) keys.Add(Items[static_cast<std::size_t>(i)].Key);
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

  // The box of a range: its first axis along the summed face normals, the
  // other two along the main spread of the corners in that plane; the
  // world axes when the normals cancel out.
  static TNode Fit(const std::vector<TItem>& Items, std::int32_t First, std::int32_t Count) {
    TNode node{};
    node.Finite = true;
    TVector3d normal{0, 0, 0}, mean{0, 0, 0};
    double area = 0.0;
    for (std::int32_t i = First; i < First + Count; ++i) {
      const auto& t = Items[static_cast<std::size_t>(i)].Corners;
      for (const TVector3f& p : t)
        for (float v : p) node.Finite = node.Finite && std::isfinite(v);
      const TVector3d a = Vector3dFrom3f(t[0]);
      const TVector3d n = VectorCross3d(VectorSub3d(Vector3dFrom3f(t[1]), a), VectorSub3d(Vector3dFrom3f(t[2]), a));
      normal = VectorAdd3d(normal, n);
      area += VectorLength3d(n);
      for (const TVector3f& p : t) mean = VectorAdd3d(mean, Vector3dFrom3f(p));
    }
    node.Axis[0] = {1, 0, 0};
    node.Axis[1] = {0, 1, 0};
    node.Axis[2] = {0, 0, 1};
    if (!node.Finite) return node;
    const double length = VectorLength3d(normal);
    if (length > 0.25 * area && length > 0.0) {
      const TVector3d n = VectorScaled3d(normal, 1.0 / length);
      // Any direction across n, then turned to the corners' main spread.
      const int least = std::fabs(n[0]) <= std::fabs(n[1]) && std::fabs(n[0]) <= std::fabs(n[2]) ? 0
                        : std::fabs(n[1]) <= std::fabs(n[2])                                      ? 1
                                                                                                  : 2;
      TVector3d e{0, 0, 0};
      e[least] = 1.0;
      TVector3d u = VectorCross3d(n, e);
      u = VectorScaled3d(u, 1.0 / VectorLength3d(u));
      TVector3d v = VectorCross3d(n, u);
      mean = VectorScaled3d(mean, 1.0 / (3.0 * Count));
      double uu = 0, vv = 0, uv = 0;
      for (std::int32_t i = First; i < First + Count; ++i)
        for (const TVector3f& p : Items[static_cast<std::size_t>(i)].Corners) {
          const TVector3d d = VectorSub3d(Vector3dFrom3f(p), mean);
          const double du = VectorDot3d(d, u), dv = VectorDot3d(d, v);
          uu += du * du;
          vv += dv * dv;
          uv += du * dv;
        }
      const double angle = 0.5 * std::atan2(2.0 * uv, uu - vv);
      const TVector3d u2 = VectorAdd3d(VectorScaled3d(u, std::cos(angle)), VectorScaled3d(v, std::sin(angle)));
      const TVector3d v2 = VectorCross3d(n, u2);
      for (int k = 0; k < 3; ++k) {
        node.Axis[0][k] = static_cast<float>(n[k]);
        node.Axis[1][k] = static_cast<float>(u2[k]);
        node.Axis[2][k] = static_cast<float>(v2[k]);
      }
    }
    // Extents in double over every corner; the box is kept in singles, so
    // widen it by far more than the rounding of centre, axes and extents.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    double magnitude = 0.0;
    for (std::int32_t i = First; i < First + Count; ++i)
      for (const TVector3f& p : Items[static_cast<std::size_t>(i)].Corners)
        for (int a = 0; a < 3; ++a) {
          const double d = VectorDot3d(Vector3dFrom3f(p), Vector3dFrom3f(node.Axis[a]));
          lo[a] = std::min(lo[a], d);
          hi[a] = std::max(hi[a], d);
          magnitude = std::max(magnitude, std::fabs(static_cast<double>(p[a])));
        }
    TVector3d centre{0, 0, 0};
    for (int a = 0; a < 3; ++a) {
      centre = VectorAdd3d(centre, VectorScaled3d(Vector3dFrom3f(node.Axis[a]), 0.5 * (lo[a] + hi[a])));
      node.Half[a] = static_cast<float>(0.5 * (hi[a] - lo[a]) + 1e-5 * magnitude);
    }
    node.Centre = {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2])};
    return node;
  }
};

const TOBBTree::TLeafHierarchy& TOBBTree::LeafHierarchyOf(const TOBBTreeNode* Leaf) const {
  LUM_ASSERT(Leaf->LeafIndex >= 0 && Leaf->LeafIndex < _leafCount, kModule);
  std::atomic<const TLeafHierarchy*>& slot = _leafHierarchies[static_cast<std::size_t>(Leaf->LeafIndex)];
  if (const TLeafHierarchy* known = slot.load(std::memory_order_acquire)) return *known;
  std::vector<TLeafHierarchy::TItem> items;
  double longest = 0.0;
  float magnitude = 0.0f;
  for (const TOBBTreeListEntry* e = Leaf->Faces; e != nullptr; e = e->Next) {
    LUM_ASSERT(e->Face != nullptr, kModule);
    const std::int32_t f = FaceOf(e);
    TLeafHierarchy::TItem item;
    for (int k = 0; k < 3; ++k) item.Corners[k] = Corner(f, k);
    for (int k = 0; k < 3; ++k) {
      const double edge =
          VectorLength3d(VectorSub3d(Vector3dFrom3f(item.Corners[(k + 1) % 3]), Vector3dFrom3f(item.Corners[k])));
      if (std::isfinite(edge)) longest = std::max(longest, edge);
      for (float v : item.Corners[k])
        if (std::isfinite(v)) magnitude = std::max(magnitude, std::fabs(v));
    }
    for (int k = 0; k < 3; ++k) {
      const float c = (item.Corners[0][k] + item.Corners[1][k] + item.Corners[2][k]) / 3.0f;
      item.Key[k] = std::isfinite(c) ? c : 0.0f;
    }
    items.push_back(item);
  }
  auto built = std::make_unique<TLeafHierarchy>();
  built->Nodes.reserve(2 * items.size());
  built->Triangles.reserve(items.size());
  built->LongestEdge = longest;
  built->Magnitude = magnitude;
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
  TOBBTreePairTest(const TOBBTree& A, const TOBBTree& B, const TMMatrix& MB) : _a(A), _b(B), _mb(MB) {
    // How far MB can stretch a length (its Frobenius norm bounds that) and
    // how far it shifts the origin.
    double stretch = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) stretch += static_cast<double>(MB.m[i][j]) * MB.m[i][j];
    _stretch = std::sqrt(stretch);
    _shift = std::fabs(MB.m[0][3]) + std::fabs(MB.m[1][3]) + std::fabs(MB.m[2][3]);
  }

  // The pair of roots: whether any pair of leaves reached through
  // overlapping boxes holds a crossing face pair.
  bool Nodes(const TOBBTreeNode* A, const TOBBTreeNode* B) {
    const TOBB movedB = OBBTransform(B->Box, _mb);
    if (!Overlap(A, movedB, OBBAxesSquare(movedB))) return false;
    return Overlapping(A, B, movedB);
  }

 private:
  // A and B (moved: B's box in A's coordinates) overlap. The child pairs
  // are visited deepest overlap first (those whose boxes overlap); the
  // answer is the same in any order, only the first crossing is met sooner.
  bool Overlapping(const TOBBTreeNode* A, const TOBBTreeNode* B, const TOBB& MovedB) {
    LUM_ASSERT(A != nullptr && B != nullptr, kModule);
    LUM_ASSERT((A->ChildPositive == nullptr) == (A->ChildNegative == nullptr), kModule);
    LUM_ASSERT((B->ChildPositive == nullptr) == (B->ChildNegative == nullptr), kModule);
    const bool innerA = A->ChildPositive != nullptr, innerB = B->ChildPositive != nullptr;
    if (!innerA && !innerB) return Leaves(A, B);
    struct TChildPair {
      const TOBBTreeNode* A;
      const TOBBTreeNode* B;
      int SideB;  // index into movedB
      float Depth;
    };
    TChildPair pairs[4];
    int count = 0;
    const TOBBTreeNode* sidesA[2] = {A->ChildPositive, A->ChildNegative};
    const TOBBTreeNode* sidesB[2] = {B->ChildPositive, B->ChildNegative};
    TOBB movedB[2] = {MovedB, MovedB};
    bool squareB[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
      if (innerB) movedB[k] = OBBTransform(sidesB[k]->Box, _mb);
      squareB[k] = OBBAxesSquare(movedB[k]);
    }
    for (int kb = 0; kb < (innerB ? 2 : 1); ++kb)
      for (int ka = 0; ka < (innerA ? 2 : 1); ++ka) {
        const TOBBTreeNode* a = innerA ? sidesA[ka] : A;
        const TOBBTreeNode* b = innerB ? sidesB[kb] : B;
        pairs[count++] = {a, b, kb, OverlapDepth(a->Box, movedB[kb], a->Square && squareB[kb])};
      }
    for (int k = 1; k < count; ++k)  // deepest first
      for (int m = k; m > 0 && pairs[m].Depth > pairs[m - 1].Depth; --m) std::swap(pairs[m], pairs[m - 1]);
    for (int k = 0; k < count; ++k) {
      const TOBB& moved = movedB[pairs[k].SideB];
      if (Overlap(pairs[k].A, moved, squareB[pairs[k].SideB]) && Overlapping(pairs[k].A, pairs[k].B, moved))
        return true;
    }
    return false;
  }

  bool Overlap(const TOBBTreeNode* A, const TOBB& MovedB, bool SquareB) const {
    return A->Square && SquareB ? OBBOverlapSquare(A->Box, MovedB, _a._epsilon)
                                : OBBOverlap(A->Box, MovedB, _a._epsilon);
  }

  // How deeply two overlapping boxes interpenetrate: over the six face
  // axes, the least overlap of the two projections relative to the shorter
  // one (1 when one lies within the other on every axis).
  static float OverlapDepth(const TOBB& A, const TOBB& B, bool Square) {
    const TVector3f d = VectorSub3f(B.Centre, A.Centre);
    const TVector3f* axesA[3] = {&A.Axis0, &A.Axis1, &A.Axis2};
    const TVector3f* axesB[3] = {&B.Axis0, &B.Axis1, &B.Axis2};
    float depth = 1.0f;
    const auto axis = [&depth](float ra, float rb, float distance) {
      const float shorter = 2.0f * std::min(ra, rb);
      if (shorter > 0.0f) depth = std::min(depth, (ra + rb - distance) / shorter);
    };
    if (Square) {  // from the box-to-box rotation, as the overlap test does
      float r[3][3], t[3];
      for (int i = 0; i < 3; ++i) {
        t[i] = VectorDot3f(*axesA[i], d);
        for (int j = 0; j < 3; ++j) r[i][j] = std::fabs(VectorDot3f(*axesA[i], *axesB[j]));
      }
      for (int i = 0; i < 3; ++i) {
        axis(0.5f * A.Size[i], 0.5f * (B.Size[0] * r[i][0] + B.Size[1] * r[i][1] + B.Size[2] * r[i][2]),
             std::fabs(t[i]));
        axis(0.5f * (A.Size[0] * r[0][i] + A.Size[1] * r[1][i] + A.Size[2] * r[2][i]), 0.5f * B.Size[i],
             std::fabs(VectorDot3f(*axesB[i], d)));
      }
      return depth;
    }
    for (const TVector3f* const* axes : {axesA, axesB})
      for (int i = 0; i < 3; ++i) {
        const TVector3f& n = *axes[i];
        float ra = 0.0f, rb = 0.0f;
        for (int k = 0; k < 3; ++k) {
          ra += 0.5f * std::fabs(VectorDot3f(*axesA[k], n)) * A.Size[k];
          rb += 0.5f * std::fabs(VectorDot3f(*axesB[k], n)) * B.Size[k];
        }
        axis(ra, rb, std::fabs(VectorDot3f(d, n)));
      }
    return depth;
  }

  using THierarchy = TOBBTree::TLeafHierarchy;

  // Some face pair of the two leaves crosses. The two leaf hierarchies are
  // descended together; a pair of boxes is dropped only when the boxes (B's
  // moved into A's coordinates) are apart by more than the grid snapping of
  // the exact test can move two triangles, plus the rounding of the moved
  // boxes: such triangles cannot cross once snapped either.
  bool Leaves(const TOBBTreeNode* A, const TOBBTreeNode* B) {
    const THierarchy& ha = _a.LeafHierarchyOf(A);
    const THierarchy& hb = _b.LeafHierarchyOf(B);
    if (ha.Nodes.empty() || hb.Nodes.empty()) return false;
    const double longest = std::max(ha.LongestEdge, _stretch * hb.LongestEdge);
    const double rounding = 1e-5 * (ha.Magnitude + _stretch * hb.Magnitude + _shift);
    _gap = static_cast<float>(2.0 * longest / TOBBTree::kGridSteps + rounding);
    _gapB = static_cast<float>(2.0 * longest / TOBBTree::kGridSteps * _stretch + rounding * _stretch);
    // B's boxes and triangles are moved once per leaf pair, when first met.
    _s.MovedNodes.resize(std::max(_s.MovedNodes.size(), hb.Nodes.size()));
    _s.MovedTriangles.resize(std::max(_s.MovedTriangles.size(), hb.Triangles.size()));
    _s.NodeMarks.resize(_s.MovedNodes.size(), 0);
    _s.TriangleMarks.resize(_s.MovedTriangles.size(), 0);
    if (++_s.Mark == 0) {  // wrapped: forget every mark
      std::fill(_s.NodeMarks.begin(), _s.NodeMarks.end(), 0u);
      std::fill(_s.TriangleMarks.begin(), _s.TriangleMarks.end(), 0u);
      _s.Mark = 1;
    }
    if (!std::isfinite(_gap) || !std::isfinite(_gapB)) return AllPairsCross(ha, hb);

    // Deepest overlap first: a pair is tested when it is pushed, and of two
    // pushed pairs the deeper one is popped first.
    _s.Stack.clear();
    if (Depth(ha, 0, hb, 0) >= 0.0f) _s.Stack.push_back({0, 0});
    while (!_s.Stack.empty()) {
      const auto [i, j] = _s.Stack.back();
      _s.Stack.pop_back();
      const THierarchy::TNode& na = ha.Nodes[static_cast<std::size_t>(i)];
      const THierarchy::TNode& nb = hb.Nodes[static_cast<std::size_t>(j)];
      const bool leafA = na.Count > 0, leafB = nb.Count > 0;
      if (leafA && leafB) {
        if (TrianglesCross(ha, na, hb, nb)) return true;
        continue;
      }
      std::pair<std::int32_t, std::int32_t> children[2];
      if (!leafA && (leafB || Extent(na) >= _stretch * Extent(nb)))
        children[0] = {na.First, j}, children[1] = {na.Second, j};
      else
        children[0] = {i, nb.First}, children[1] = {i, nb.Second};
      const float first = Depth(ha, children[0].first, hb, children[0].second);
      const float second = Depth(ha, children[1].first, hb, children[1].second);
      if (first >= second) std::swap(children[0], children[1]);  // deeper last
      if (std::min(first, second) >= 0.0f) _s.Stack.push_back(children[0]);
      if (std::max(first, second) >= 0.0f) _s.Stack.push_back(children[1]);
    }
    return false;
  }

  bool AllPairsCross(const THierarchy& HA, const THierarchy& HB) {
    for (const THierarchy::TNode& na : HA.Nodes)
      if (na.Count > 0)
        for (const THierarchy::TNode& nb : HB.Nodes)
          if (nb.Count > 0 && TrianglesCross(HA, na, HB, nb)) return true;
    return false;
  }

  static float Extent(const THierarchy::TNode& N) { return N.Half[0] + N.Half[1] + N.Half[2]; }

  struct TMovedNode {
    TVector3f Centre;
    TVector3f Axis[3];
    float Gram[3][3];  // |axis j . axis k|: the moved axes need not stay square
  };

  const TMovedNode& Moved(const THierarchy& H, std::int32_t Index) {
    TMovedNode& moved = _s.MovedNodes[static_cast<std::size_t>(Index)];
    if (_s.NodeMarks[static_cast<std::size_t>(Index)] == _s.Mark) return moved;
    _s.NodeMarks[static_cast<std::size_t>(Index)] = _s.Mark;
    const THierarchy::TNode& node = H.Nodes[static_cast<std::size_t>(Index)];
    const float(&m)[4][4] = _mb.m;
    for (int k = 0; k < 3; ++k) {
      moved.Centre[k] = m[k][0] * node.Centre[0] + m[k][1] * node.Centre[1] + m[k][2] * node.Centre[2] + m[k][3];
      for (int j = 0; j < 3; ++j)
        moved.Axis[j][k] = m[k][0] * node.Axis[j][0] + m[k][1] * node.Axis[j][1] + m[k][2] * node.Axis[j][2];
    }
    for (int j = 0; j < 3; ++j)
      for (int k = j; k < 3; ++k) moved.Gram[j][k] = moved.Gram[k][j] = std::fabs(VectorDot3f(moved.Axis[j], moved.Axis[k]));
    return moved;
  }

  // How deeply box IA of A and box IB of B (moved) overlap over the six face
  // axes: the least overlap relative to the shorter projection; below 0
  // when they are apart along one of the axes by more than the gap, which
  // no snapped triangles of theirs can bridge. A box that is not finite is
  // never apart.
  float Depth(const THierarchy& HA, std::int32_t IA, const THierarchy& HB, std::int32_t IB) {
    const THierarchy::TNode& A = HA.Nodes[static_cast<std::size_t>(IA)];
    const THierarchy::TNode& B = HB.Nodes[static_cast<std::size_t>(IB)];
    if (!A.Finite || !B.Finite) return 0.0f;
    const TMovedNode& moved = Moved(HB, IB);
    const TVector3f d = VectorSub3f(moved.Centre, A.Centre);
    float dots[3][3];  // A's axis i against B's moved axis j
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) dots[i][j] = std::fabs(VectorDot3f(A.Axis[i], moved.Axis[j]));
    float depth = 1.0f;
    const auto axis = [&depth](float distance, float reachA, float reachB, float gap) {
      const float overlap = reachA + reachB - distance;
      if (overlap < -gap) return false;
      const float shorter = 2.0f * std::min(reachA, reachB);
      if (shorter > 0.0f) depth = std::min(depth, std::max(overlap, 0.0f) / shorter);
      return true;
    };
    for (int i = 0; i < 3; ++i) {
      const float reachB = B.Half[0] * dots[i][0] + B.Half[1] * dots[i][1] + B.Half[2] * dots[i][2];
      if (!axis(std::fabs(VectorDot3f(A.Axis[i], d)), A.Half[i], reachB, _gap)) return -1.0f;
    }
    for (int j = 0; j < 3; ++j) {
      const float reachA = A.Half[0] * dots[0][j] + A.Half[1] * dots[1][j] + A.Half[2] * dots[2][j];
      const float reachB =
          B.Half[0] * moved.Gram[j][0] + B.Half[1] * moved.Gram[j][1] + B.Half[2] * moved.Gram[j][2];
      if (!axis(std::fabs(VectorDot3f(moved.Axis[j], d)), reachA, reachB, _gapB)) return -1.0f;
    }
    return depth;
  }

  // B's triangles are moved exactly as the exact test of two leaves moves
  // them, so the answers are those of every pair.
  bool TrianglesCross(const THierarchy& HA, const THierarchy::TNode& NA, const THierarchy& HB,
                      const THierarchy::TNode& NB) {
    for (std::int32_t j = NB.First; j < NB.First + NB.Count; ++j) {
      std::array<TVector3f, 3>& moved = _s.MovedTriangles[static_cast<std::size_t>(j)];
      if (_s.TriangleMarks[static_cast<std::size_t>(j)] != _s.Mark) {
        _s.TriangleMarks[static_cast<std::size_t>(j)] = _s.Mark;
        moved = HB.Triangles[static_cast<std::size_t>(j)];
        for (TVector3f& p : moved) _mb.TransformPoint(p[0], p[1], p[2]);
      }
      for (std::int32_t i = NA.First; i < NA.First + NA.Count; ++i)
        if (OBBTrianglesCross(HA.Triangles[static_cast<std::size_t>(i)].data(), moved.data())) return true;
    }
    return false;
  }

  const TOBBTree& _a;
  const TOBBTree& _b;
  const TMMatrix& _mb;
  double _stretch = 1.0;
  double _shift = 0.0;
  float _gap = 0.0f;   // along A's axes (unit length)
  float _gapB = 0.0f;  // along B's moved axes (at most _stretch long)
  // Work space of the leaf pairs, kept per thread from check to check so
  // that a check allocates nothing once the first ones have run.
  struct TScratch {
    std::vector<std::pair<std::int32_t, std::int32_t>> Stack;
    std::vector<TMovedNode> MovedNodes;
    std::vector<std::array<TVector3f, 3>> MovedTriangles;
    std::vector<std::uint32_t> NodeMarks, TriangleMarks;  // == Mark: moved in this leaf pair
    std::uint32_t Mark = 0;
  };
  static TScratch& ThreadScratch() {
    thread_local TScratch scratch;
    return scratch;
  }
  TScratch& _s = ThreadScratch();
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
