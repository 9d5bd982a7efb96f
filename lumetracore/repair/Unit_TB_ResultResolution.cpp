#include "Unit_TB_ResultResolution.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Unit_CrossingFaces.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_TB_FaceTests.h"

namespace {

using namespace TB_FaceTests;

struct TBox {
  TPoint Lo{1e300, 1e300, 1e300};
  TPoint Hi{-1e300, -1e300, -1e300};
  void Add(const TPoint& P) {
    for (int k = 0; k < 3; ++k) Lo[k] = std::min(Lo[k], P[k]), Hi[k] = std::max(Hi[k], P[k]);
  }
  void Add(const TBox& B) {
    for (int k = 0; k < 3; ++k) Lo[k] = std::min(Lo[k], B.Lo[k]), Hi[k] = std::max(Hi[k], B.Hi[k]);
  }
  bool Contains(const TBox& B) const {
    for (int k = 0; k < 3; ++k)
      if (B.Lo[k] < Lo[k] || B.Hi[k] > Hi[k]) return false;
    return true;
  }
  bool Overlaps(const TBox& B) const {
    for (int k = 0; k < 3; ++k)
      if (B.Hi[k] < Lo[k] || B.Lo[k] > Hi[k]) return false;
    return true;
  }
};

// V rounded to single precision (the result's coordinates).
double SinglePrecision(double V) {
  volatile float f = static_cast<float>(V);
  return static_cast<double>(f);
}

// The largest single value at most V, the smallest at least V (minus and
// plus infinity when V is not a number, so that boxes holding one meet
// every box, as TBox's do).
float Below(double V) {
  const auto f = static_cast<float>(V);
  return std::isnan(f) ? -INFINITY : (static_cast<double>(f) > V ? std::nextafter(f, -INFINITY) : f);
}
float Above(double V) {
  const auto f = static_cast<float>(V);
  return std::isnan(f) ? INFINITY : (static_cast<double>(f) < V ? std::nextafter(f, INFINITY) : f);
}

// V moved by `Units` steps of std::nextafter towards +infinity (Up) or
// -infinity, with the same result: a nonzero finite value that stays on its
// side of zero and below infinity moves by Units in its bit pattern at once
// (the resolver's nudges and merges take thousands of such steps); zero,
// crossings of zero, infinity and NaN take the steps one by one.
float StepsInSinglePrecision(float V, bool Up, int Units) {
  std::uint32_t bits;
  std::memcpy(&bits, &V, sizeof bits);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  const bool negative = (bits >> 31) != 0;
  const auto units = static_cast<std::uint32_t>(std::max(Units, 0));
  if (magnitude != 0 && magnitude < 0x7f800000u && units < 0x00800000u) {
    if (Up != negative) {  // away from zero
      if (magnitude + units < 0x7f800000u) {
        bits += units;
        std::memcpy(&V, &bits, sizeof bits);
        return V;
      }
    } else if (magnitude > units) {  // towards zero, not reaching it
      bits -= units;
      std::memcpy(&V, &bits, sizeof bits);
      return V;
    }
  }
  for (int u = 0; u < Units; ++u) V = std::nextafter(V, Up ? INFINITY : -INFINITY);
  return V;
}

// P moved by `Units` units in the last place of single precision along the
// grid direction D (each component -1, 0 or 1).
TPoint NudgedInSinglePrecision(const TPoint& P, const int D[3], int Units) {
  TPoint Q = P;
  for (int c = 0; c < 3; ++c) {
    float v = static_cast<float>(P[c]);
    if (D[c] != 0) v = StepsInSinglePrecision(v, D[c] > 0, Units);
    Q[c] = v;
  }
  return Q;
}

// The point of triangle ABC nearest to X.
TPoint ClosestOnTriangle(const TPoint& X, const TPoint& A, const TPoint& B, const TPoint& C) {
  auto at = [&](const TPoint& O, const TPoint& U, double s) { return TPoint{O[0] + s * U[0], O[1] + s * U[1], O[2] + s * U[2]}; };
  const TPoint ab = Sub(B, A), ac = Sub(C, A), ax = Sub(X, A);
  const double d1 = Dot(ab, ax), d2 = Dot(ac, ax);
  if (d1 <= 0 && d2 <= 0) return A;
  const TPoint bx = Sub(X, B);
  const double d3 = Dot(ab, bx), d4 = Dot(ac, bx);
  if (d3 >= 0 && d4 <= d3) return B;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(A, ab, d1 / (d1 - d3));
  const TPoint cx = Sub(X, C);
  const double d5 = Dot(ab, cx), d6 = Dot(ac, cx);
  if (d6 >= 0 && d5 <= d6) return C;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(A, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return at(B, Sub(C, B), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double denom = 1.0 / (va + vb + vc);
  const double v = vb * denom, w = vc * denom;
  return {A[0] + ab[0] * v + ac[0] * w, A[1] + ab[1] * v + ac[1] * w, A[2] + ab[2] * v + ac[2] * w};
}

// A box tree over the faces; leaf boxes only grow (refit upwards), so that
// queries stay complete while faces change. The subtrees below the top
// levels are built side by side; each has its own range of node slots, so
// the tree does not depend on the thread count.
class TFaceTree {
 public:
  TFaceTree(std::vector<TBox> Boxes) : _boxes(std::move(Boxes)) {
    const std::int32_t n = static_cast<std::int32_t>(_boxes.size());
    _leafOf.assign(static_cast<std::size_t>(n), -1);
    if (n == 0) return;
    _items.resize(static_cast<std::size_t>(n));
    ForBlocks(n, 8192, [&](std::int32_t Begin, std::int32_t End) {
      for (std::int32_t f = Begin; f < End; ++f) {
        const TBox& b = _boxes[static_cast<std::size_t>(f)];
        _items[static_cast<std::size_t>(f)] = {{b.Lo[0] + b.Hi[0], b.Lo[1] + b.Hi[1], b.Lo[2] + b.Hi[2]}, f};
      }
    });
    _nodes.resize(static_cast<std::size_t>(NodeCount(n)));
    // Subtrees fill their own slots and ranges: the root here, its two
    // halves side by side, then their subtrees three levels down.
    std::vector<TPending> halves, pending;
    BuildAt({0, 0, n, -1}, 1, &halves);
    std::vector<std::vector<TPending>> below(halves.size());
    ForBlocks(static_cast<std::int32_t>(halves.size()), 1, [&](std::int32_t Begin, std::int32_t End) {
      for (std::int32_t i = Begin; i < End; ++i)
        BuildAt(halves[static_cast<std::size_t>(i)], 2, &below[static_cast<std::size_t>(i)]);
    });
    for (const auto& list : below) pending.insert(pending.end(), list.begin(), list.end());
    ForBlocks(static_cast<std::int32_t>(pending.size()), 1, [&](std::int32_t Begin, std::int32_t End) {
      for (std::int32_t i = Begin; i < End; ++i) BuildAt(pending[static_cast<std::size_t>(i)], -1, nullptr);
    });
    _order.resize(_items.size());
    for (std::size_t i = 0; i < _items.size(); ++i) _order[i] = _items[i].Face;
    _items = {};
    // Node boxes bottom-up: children sit in slots after their parent.
    for (std::size_t slot = _nodes.size(); slot-- > 0;) {
      TNode& node = _nodes[slot];
      if (node.Left < 0) {
        for (std::int32_t i = node.Begin; i < node.End; ++i) {
          const auto f = static_cast<std::size_t>(_order[static_cast<std::size_t>(i)]);
          node.Box.Add(_boxes[f]);
          _leafOf[f] = static_cast<std::int32_t>(slot);
        }
      } else {
        node.Box.Add(_nodes[static_cast<std::size_t>(node.Left)].Box);
        node.Box.Add(_nodes[static_cast<std::size_t>(node.Right)].Box);
      }
    }
  }
  template <typename TVisit>
  void Query(const TBox& B, TVisit&& Visit) const {
    if (_nodes.empty()) return;
    // Depth is at most about log2 of the face count; two entries per level.
    std::int32_t stack[256];
    std::int32_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const TNode& node = _nodes[static_cast<std::size_t>(stack[--top])];
      if (!node.Box.Overlaps(B)) continue;
      if (node.Left < 0) {
        for (std::int32_t i = node.Begin; i < node.End; ++i) {
          const std::int32_t f = _order[static_cast<std::size_t>(i)];
          if (_boxes[static_cast<std::size_t>(f)].Overlaps(B)) Visit(f);
        }
      } else {
        stack[top++] = node.Left;
        stack[top++] = node.Right;
      }
    }
  }
  // The faces of the tree in leaf order (each leaf's faces in one run).
  // Queries visit leaves from the last run to the first, each leaf's faces
  // in order: the face at place i of a leaf [Begin, End) comes as the
  // (size - End + i - Begin)-th.
  const std::vector<std::int32_t>& Order() const { return _order; }
  // Single precision boxes, one per place in Order(): lows in x, y, z,
  // then highs (an empty box, lows above highs, meets no box).
  using TRows = std::array<std::vector<float>, 6>;
  // The pairs of leaves (each unordered pair once, a leaf with itself
  // included) whose boxes of Rows overlap, as their ranges [Begin, End)
  // in Order().
  struct TLeafPair {
    std::int32_t BeginA, EndA, BeginB, EndB;
  };
  std::vector<TLeafPair> LeafPairs(const TRows& Rows) const {
    std::vector<TLeafPair> pairs;
    if (_nodes.empty()) return pairs;
    // Boxes bottom-up: children sit in slots after their parent.
    std::vector<std::array<float, 6>> grown(_nodes.size(), {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY});
    for (std::size_t n = _nodes.size(); n-- > 0;) {
      const TNode& node = _nodes[n];
      std::array<float, 6>& box = grown[n];
      auto add = [&box](const std::array<float, 6>& B) {
        for (std::size_t c = 0; c < 3; ++c) box[c] = std::min(box[c], B[c]), box[c + 3] = std::max(box[c + 3], B[c + 3]);
      };
      if (node.Left < 0) {
        for (std::int32_t i = node.Begin; i < node.End; ++i) {
          const auto at = static_cast<std::size_t>(i);
          add({Rows[0][at], Rows[1][at], Rows[2][at], Rows[3][at], Rows[4][at], Rows[5][at]});
        }
      } else {
        add(grown[static_cast<std::size_t>(node.Left)]);
        add(grown[static_cast<std::size_t>(node.Right)]);
      }
    }
    auto overlap = [&grown](std::int32_t A, std::int32_t B) {
      const auto& x = grown[static_cast<std::size_t>(A)];
      const auto& y = grown[static_cast<std::size_t>(B)];
      bool apart = false;
      for (std::size_t c = 0; c < 3; ++c) apart |= (y[c + 3] < x[c]) | (y[c] > x[c + 3]);
      return !apart;
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> stack{{0, 0}};
    while (!stack.empty()) {
      const auto [a, b] = stack.back();
      stack.pop_back();
      const TNode& x = _nodes[static_cast<std::size_t>(a)];
      const TNode& y = _nodes[static_cast<std::size_t>(b)];
      if (a == b) {
        if (x.Left < 0) {
          pairs.push_back({x.Begin, x.End, x.Begin, x.End});
        } else {
          stack.emplace_back(x.Left, x.Left);
          stack.emplace_back(x.Right, x.Right);
          stack.emplace_back(x.Left, x.Right);
        }
        continue;
      }
      if (!overlap(a, b)) continue;
      if (x.Left < 0 && y.Left < 0) {
        pairs.push_back({x.Begin, x.End, y.Begin, y.End});
      } else if (x.Left < 0 || (y.Left >= 0 && y.End - y.Begin > x.End - x.Begin)) {
        stack.emplace_back(a, y.Left);
        stack.emplace_back(a, y.Right);
      } else {
        stack.emplace_back(x.Left, b);
        stack.emplace_back(x.Right, b);
      }
    }
    return pairs;
  }
  const TBox& FaceBox(std::int32_t Face) const { return _boxes[static_cast<std::size_t>(Face)]; }
  void Grow(std::int32_t Face, const TBox& B) {
    _boxes[static_cast<std::size_t>(Face)].Add(B);
    for (std::int32_t n = _leafOf[static_cast<std::size_t>(Face)]; n >= 0; n = _nodes[static_cast<std::size_t>(n)].Parent) {
      TBox& box = _nodes[static_cast<std::size_t>(n)].Box;
      if (box.Contains(B)) break;
      box.Add(B);
    }
  }

 private:
  struct TNode {
    TBox Box;
    std::int32_t Left = -1, Right = -1, Begin = 0, End = 0, Parent = -1;
  };
  struct TPending {
    std::int32_t Slot, Begin, End, Parent;
  };
  // A face while the tree is built: its box's Lo + Hi per axis (twice its
  // centre) and its index.
  struct TItem {
    std::array<double, 3> Sum;
    std::int32_t Face;
  };
  static constexpr std::int32_t LeafSize = 8;
  static_assert(LeafSize <= 32, "the fault search keeps a leaf's faces in 32 bits");
  // Nodes of the tree over Count faces.
  static std::int32_t NodeCount(std::int32_t Count) { return NodeCounts(Count)[0]; }
  // The node counts over Count and Count + 1 faces (halves of both are
  // Count / 2 or one more, so one pair per level).
  static std::array<std::int32_t, 2> NodeCounts(std::int32_t Count) {
    if (Count + 1 <= LeafSize) return {1, 1};
    const std::int32_t half = Count / 2;
    const std::array<std::int32_t, 2> below = NodeCounts(half);
    auto of = [&](std::int32_t Half) { return below[static_cast<std::size_t>(Half - half)]; };
    auto count = [&](std::int32_t C) { return C <= LeafSize ? 1 : 1 + of(C / 2) + of(C - C / 2); };
    return {count(Count), count(Count + 1)};
  }
  // Fills node At.Slot with the faces _items[At.Begin, At.End) and its
  // subtree in the slots after it (left subtree first); boxes come later.
  // At depth Levels (when not negative) the subtrees are left in Pending.
  void BuildAt(const TPending& At, std::int32_t Levels, std::vector<TPending>* Pending) {
    const auto [Slot, Begin, End, Parent] = At;
    if (Levels == 0) {
      Pending->push_back(At);
      return;
    }
    TNode& node = _nodes[static_cast<std::size_t>(Slot)];
    node.Parent = Parent;
    node.Begin = Begin;
    node.End = End;
    if (End - Begin <= LeafSize) return;
    TBox centres;
    for (std::int32_t i = Begin; i < End; ++i) {
      const std::array<double, 3>& sum = _items[static_cast<std::size_t>(i)].Sum;
      centres.Add(TPoint{sum[0] * 0.5, sum[1] * 0.5, sum[2] * 0.5});
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (centres.Hi[k] - centres.Lo[k] > centres.Hi[axis] - centres.Lo[axis]) axis = k;
    const std::int32_t mid = Begin + (End - Begin) / 2;
    const auto a = static_cast<std::size_t>(axis);
    std::nth_element(_items.begin() + Begin, _items.begin() + mid, _items.begin() + End, [a](const TItem& x, const TItem& y) {
      return x.Sum[a] < y.Sum[a] || (x.Sum[a] == y.Sum[a] && x.Face < y.Face);
    });
    node.Left = Slot + 1;
    node.Right = Slot + 1 + NodeCount(mid - Begin);
    const std::int32_t deeper = Levels < 0 ? -1 : Levels - 1;
    BuildAt({node.Left, Begin, mid, Slot}, deeper, Pending);
    BuildAt({node.Right, mid, End, Slot}, deeper, Pending);
  }

  std::vector<TBox> _boxes;
  std::vector<TItem> _items;  // while the tree is built
  std::vector<std::int32_t> _order, _leafOf;
  std::vector<TNode> _nodes;
};

std::string TopologyFault(const std::vector<TTri>& Faces, const std::vector<char>& Alive);
bool HasPinchedNode(const std::vector<TTri>& Faces, const std::vector<char>& Alive);

class TResolver {
 public:
  TResolver(std::vector<TPoint> Points, std::vector<TTri> Faces, std::vector<char> Fixed, double VolumeTolerance)
      : P(std::move(Points)), F(std::move(Faces)), Fixed(std::move(Fixed)), _volumeTolerance(VolumeTolerance) {
    Alive.assign(F.size(), 1);
    CornerOf.assign(F.size(), TTri{0, 1, 2});
    Origin.resize(F.size());
    std::iota(Origin.begin(), Origin.end(), 0);
    std::vector<TBox> boxes(F.size());
    ForBlocks(static_cast<std::int32_t>(F.size()), 8192, [&](std::int32_t Begin, std::int32_t End) {
      for (std::int32_t f = Begin; f < End; ++f) boxes[static_cast<std::size_t>(f)] = BoxOf(F[static_cast<std::size_t>(f)]);
    });
    _tree = std::make_unique<TFaceTree>(std::move(boxes));
  }

  // The faces around each node; needed before the first change (a result
  // without faults does without).
  void FindStars() {
    Star.assign(P.size(), {});
    for (std::size_t f = 0; f < F.size(); ++f)
      if (Alive[f])
        for (std::int32_t n : F[f]) Star[static_cast<std::size_t>(n)].push_back(static_cast<std::int32_t>(f));
  }

  // Faults in face order: pairs (f, g) with f < g, and (f, f) for a face of
  // no area; for each f, the g in the order a tree query visits them.
  // A pair is judged when f's box as it is now meets g's box in the tree.
  std::vector<std::pair<std::int32_t, std::int32_t>> Faults() const {
    const auto count = static_cast<std::int32_t>(F.size());
    const std::vector<std::int32_t>& order = _tree->Order();
    // A find is (f, g, g's place in a query's visiting order).
    using TFind = std::array<std::int32_t, 3>;
    // Per place in the tree's order, a single precision box holding the
    // face's box now and in the tree, rounded outwards; empty for a face
    // gone or flat (flat ones are found here). Pairs of places whose boxes
    // are exact need no second test in double precision.
    constexpr std::int32_t placeBlock = 8192;
    TFaceTree::TRows rows;
    for (auto& row : rows) row.resize(order.size());
    // Whether that box is the face's box now and in the tree, exactly.
    std::vector<char> exact(order.size());
    std::vector<std::vector<TFind>> flats(static_cast<std::size_t>((count + placeBlock - 1) / placeBlock));
    ForBlocks(count, placeBlock, [&](std::int32_t Begin, std::int32_t End) {
      for (std::int32_t i = Begin; i < End; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const std::int32_t f = order[at];
        const TTri& t = F[static_cast<std::size_t>(f)];
        bool left = !Alive[static_cast<std::size_t>(f)];
        if (!left && IsFlat(P[t[0]], P[t[1]], P[t[2]])) {
          flats[static_cast<std::size_t>(Begin / placeBlock)].push_back({f, f, 0});
          left = true;
        }
        const TBox& tree = _tree->FaceBox(f);
        const TBox now = left ? tree : BoxOf(t);
        TBox both = tree;
        both.Add(now);
        bool same = !left;
        for (std::size_t c = 0; c < 3; ++c) {
          rows[c][at] = left ? INFINITY : Below(both.Lo[c]);
          rows[c + 3][at] = left ? -INFINITY : Above(both.Hi[c]);
          same = same && now.Lo[c] == tree.Lo[c] && now.Hi[c] == tree.Hi[c] && rows[c][at] == tree.Lo[c] &&
                 rows[c + 3][at] == tree.Hi[c];
        }
        exact[at] = same ? 1 : 0;
      }
    });
    // Each pair of leaves whose boxes meet, searched side by side.
    const std::vector<TFaceTree::TLeafPair> leafPairs = _tree->LeafPairs(rows);
    constexpr std::int32_t blockSize = 256;
    const auto pairCount = static_cast<std::int32_t>(leafPairs.size());
    std::vector<std::vector<TFind>> perBlock(static_cast<std::size_t>((pairCount + blockSize - 1) / blockSize));
    ForBlocks(pairCount, blockSize, [&](std::int32_t Begin, std::int32_t End) {
      auto& found = perBlock[static_cast<std::size_t>(Begin / blockSize)];
      const std::array<const float*, 6> row{rows[0].data(), rows[1].data(), rows[2].data(),
                                            rows[3].data(), rows[4].data(), rows[5].data()};
      for (std::int32_t l = Begin; l < End; ++l) {
        const TFaceTree::TLeafPair& pair = leafPairs[static_cast<std::size_t>(l)];
        const bool self = pair.BeginA == pair.BeginB;
        // The other leaf's single precision box.
        std::array<float, 6> other{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
        for (std::int32_t j = pair.BeginB; j < pair.EndB; ++j)
          for (std::size_t c = 0; c < 3; ++c) {
            other[c] = std::min(other[c], row[c][j]);
            other[c + 3] = std::max(other[c + 3], row[c + 3][j]);
          }
        for (std::int32_t i = pair.BeginA; i < pair.EndA; ++i) {
          const auto a = static_cast<std::size_t>(i);
          const std::array<float, 6> box{row[0][a], row[1][a], row[2][a], row[3][a], row[4][a], row[5][a]};
          bool apart = false;
          for (std::size_t c = 0; c < 3; ++c) apart |= (other[c + 3] < box[c]) | (other[c] > box[c + 3]);
          if (apart) continue;
          // The places of the other leaf whose single precision boxes meet
          // this one's, as bits.
          std::uint32_t meets = 0;
          const std::int32_t from = self ? i + 1 : pair.BeginB;
          for (std::int32_t j = from; j < pair.EndB; ++j) {
            bool away = false;
            for (std::size_t c = 0; c < 3; ++c) away |= (row[c + 3][j] < box[c]) | (row[c][j] > box[c + 3]);
            meets |= static_cast<std::uint32_t>(!away) << (j - from);
          }
          const std::int32_t x = order[a];
          for (; meets != 0; meets &= meets - 1) {
            const std::int32_t j = from + std::countr_zero(meets);
            const std::int32_t y = order[static_cast<std::size_t>(j)];
            const bool xFirst = x < y;
            const std::int32_t first = xFirst ? x : y, second = xFirst ? y : x;
            const TTri& t = F[static_cast<std::size_t>(first)];
            if (!(exact[a] && exact[static_cast<std::size_t>(j)]) && !BoxOf(t).Overlaps(_tree->FaceBox(second))) continue;
            if (!FacesConflict(t, F[static_cast<std::size_t>(second)], P)) continue;
            const std::int32_t rank = xFirst ? count - pair.EndB + j - pair.BeginB : count - pair.EndA + i - pair.BeginA;
            found.push_back({first, second, rank});
          }
        }
      }
    });
    std::vector<TFind> finds;
    for (const auto& block : flats) finds.insert(finds.end(), block.begin(), block.end());
    for (const auto& block : perBlock) finds.insert(finds.end(), block.begin(), block.end());
    std::sort(finds.begin(), finds.end(), [](const TFind& x, const TFind& y) {
      return x[0] != y[0] ? x[0] < y[0] : x[2] < y[2];
    });
    std::vector<std::pair<std::int32_t, std::int32_t>> found(finds.size());
    for (std::size_t i = 0; i < finds.size(); ++i) found[i] = {finds[i][0], finds[i][1]};
    return found;
  }

  // The faults of Found that remain. Every change is kept only when its
  // changed faces meet no face and have an area, so no new fault appears.
  std::vector<std::pair<std::int32_t, std::int32_t>> Remaining(
      const std::vector<std::pair<std::int32_t, std::int32_t>>& Found) const {
    std::vector<std::pair<std::int32_t, std::int32_t>> left;
    for (const auto& [f, g] : Found) {
      if (!Alive[static_cast<std::size_t>(f)] || !Alive[static_cast<std::size_t>(g)]) continue;
      const TTri& t = F[static_cast<std::size_t>(f)];
      const bool flat = IsFlat(P[t[0]], P[t[1]], P[t[2]]);
      if (f == g) {
        if (flat) left.emplace_back(f, g);
        continue;
      }
      const TTri& u = F[static_cast<std::size_t>(g)];
      if (!flat && !IsFlat(P[u[0]], P[u[1]], P[u[2]]) && FacesConflict(t, u, P)) left.emplace_back(f, g);
    }
    return left;
  }

  // Tries to flip an edge of the fault's faces, then to collapse an edge
  // from a new corner of them.
  bool Resolve(std::int32_t A, std::int32_t B) {
    if (!Alive[static_cast<std::size_t>(A)] || !Alive[static_cast<std::size_t>(B)]) return true;
    for (std::int32_t f : {A, B})
      for (int k = 0; k < 3; ++k) {
        if (!Alive[static_cast<std::size_t>(f)]) break;
        const TTri& t = F[static_cast<std::size_t>(f)];
        if (TryFlip(f, t[k], t[(k + 1) % 3])) return true;
      }
    std::vector<std::int32_t> candidates;
    for (std::int32_t f : {A, B})
      for (std::int32_t n : F[static_cast<std::size_t>(f)])
        if (!Fixed[static_cast<std::size_t>(n)]) candidates.push_back(n);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (std::int32_t n : candidates)
      if (TryNudge(n)) return true;
    for (std::int32_t n : candidates) {
      std::vector<std::pair<double, std::int32_t>> targets;
      for (std::int32_t m : Neighbours(n)) {
        const TPoint d = Sub(P[static_cast<std::size_t>(m)], P[static_cast<std::size_t>(n)]);
        targets.emplace_back(Dot(d, d), m);
      }
      std::sort(targets.begin(), targets.end());
      for (const auto& [length, m] : targets)
        if (TryCollapse(n, m)) return true;
    }
    // Clusters of new nodes around a node: the new nodes joined to it by
    // edges between new nodes and lying within the cluster reach of it
    // merge into it at once (fixed nodes first, nearest first).
    std::vector<std::int32_t> centres;
    for (std::int32_t f : {A, B})
      for (std::int32_t n : F[static_cast<std::size_t>(f)]) {
        centres.push_back(n);
        if (!Fixed[static_cast<std::size_t>(n)])
          for (std::int32_t m : Neighbours(n)) centres.push_back(m);
      }
    std::sort(centres.begin(), centres.end());
    centres.erase(std::unique(centres.begin(), centres.end()), centres.end());
    std::stable_partition(centres.begin(), centres.end(), [&](std::int32_t n) { return Fixed[static_cast<std::size_t>(n)] != 0; });
    for (std::int32_t c : centres) {
      std::vector<std::int32_t> cluster, queue{c};
      const TPoint& pc = P[static_cast<std::size_t>(c)];
      while (!queue.empty()) {
        const std::int32_t n = queue.back();
        queue.pop_back();
        for (std::int32_t m : Neighbours(n)) {
          if (m == c || Fixed[static_cast<std::size_t>(m)] ||
              std::find(cluster.begin(), cluster.end(), m) != cluster.end())
            continue;
          const TPoint d = Sub(P[static_cast<std::size_t>(m)], pc);
          if (Dot(d, d) > ClusterReach * ClusterReach) continue;
          cluster.push_back(m);
          queue.push_back(m);
        }
        if (cluster.size() > 16) break;
      }
      if (cluster.empty() || cluster.size() > 16) continue;
      std::sort(cluster.begin(), cluster.end());
      if (TryMerge(c, cluster)) return true;
    }
    return false;
  }

  // Merges the nodes Cluster into C when the surface stays a 2-manifold
  // around C, no changed face turns over or loses its area, the volume
  // hardly changes and nothing is met.
  bool TryMerge(std::int32_t C, const std::vector<std::int32_t>& Cluster) {
    auto merged = [&](std::int32_t n) { return n == C || std::binary_search(Cluster.begin(), Cluster.end(), n); };
    std::vector<std::int32_t> faces;
    for (std::int32_t n : Cluster)
      for (std::int32_t f : Star[static_cast<std::size_t>(n)]) faces.push_back(f);
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    std::vector<std::int32_t> dying, changed;
    for (std::int32_t f : faces) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      const int count = static_cast<int>(merged(t[0])) + merged(t[1]) + merged(t[2]);
      (count >= 2 ? dying : changed).push_back(f);
    }
    for (std::int32_t f : Star[static_cast<std::size_t>(C)])
      if (!std::binary_search(faces.begin(), faces.end(), f)) {
        const TTri& t = F[static_cast<std::size_t>(f)];
        if (static_cast<int>(merged(t[0])) + merged(t[1]) + merged(t[2]) >= 2) dying.push_back(f);
      }
    std::sort(dying.begin(), dying.end());
    dying.erase(std::unique(dying.begin(), dying.end()), dying.end());
    const TPoint& origin = P[static_cast<std::size_t>(C)];
    double before = 0.0, after = 0.0;
    for (std::int32_t f : dying) before += SignedVolume(F[static_cast<std::size_t>(f)], origin);
    std::vector<TTri> old, renamed;
    for (std::int32_t f : changed) {
      TTri t = F[static_cast<std::size_t>(f)];
      old.push_back(t);
      before += SignedVolume(t, origin);
      const TPoint oldNormal = Normal(P[t[0]], P[t[1]], P[t[2]]);
      for (std::int32_t& x : t)
        if (merged(x)) x = C;
      const TPoint newNormal = Normal(P[t[0]], P[t[1]], P[t[2]]);
      if (IsFlat(P[t[0]], P[t[1]], P[t[2]]) || (!(Dot(oldNormal, newNormal) > 0.0) && !IsSliver(t))) return false;
      after += SignedVolume(t, origin);
      renamed.push_back(t);
    }
    if (std::fabs(after - before) > _volumeTolerance) return false;
    // The faces around C afterwards: their edges opposite C make one cycle.
    std::vector<std::pair<std::int32_t, std::int32_t>> link;
    auto addLink = [&](const TTri& t) {
      for (int k = 0; k < 3; ++k)
        if (t[k] == C) link.emplace_back(t[(k + 1) % 3], t[(k + 2) % 3]);
    };
    for (std::int32_t f : Star[static_cast<std::size_t>(C)])
      if (!std::binary_search(dying.begin(), dying.end(), f) && !std::binary_search(faces.begin(), faces.end(), f))
        addLink(F[static_cast<std::size_t>(f)]);
    for (const TTri& t : renamed) addLink(t);
    if (link.size() < 3) return false;
    std::sort(link.begin(), link.end());
    for (std::size_t i = 1; i < link.size(); ++i)
      if (link[i].first == link[i - 1].first) return false;
    std::size_t steps = 0;
    std::int32_t at = link[0].first;
    do {
      auto it = std::lower_bound(link.begin(), link.end(), std::pair{at, std::int32_t{-1}});
      if (it == link.end() || it->first != at) return false;
      at = it->second;
      ++steps;
    } while (at != link[0].first && steps <= link.size());
    if (steps != link.size()) return false;

    for (std::int32_t f : dying) Alive[static_cast<std::size_t>(f)] = 0;
    for (std::size_t i = 0; i < changed.size(); ++i) {
      F[static_cast<std::size_t>(changed[i])] = renamed[i];
      _tree->Grow(changed[i], BoxOf(renamed[i]));
    }
    if (!LocallySound(changed) && !(MergeNudges && NudgeAround(C, changed))) {
      for (std::int32_t f : dying) Alive[static_cast<std::size_t>(f)] = 1;
      for (std::size_t i = 0; i < changed.size(); ++i) F[static_cast<std::size_t>(changed[i])] = old[i];
      return false;
    }
    std::vector<std::int32_t> touched{C};
    for (std::int32_t f : dying)
      for (std::int32_t x : F[static_cast<std::size_t>(f)]) touched.push_back(x);
    for (std::int32_t f : changed) Star[static_cast<std::size_t>(C)].push_back(f);
    for (std::int32_t x : touched) {
      auto& star = Star[static_cast<std::size_t>(x)];
      star.erase(std::remove_if(star.begin(), star.end(), [&](std::int32_t f) { return !Alive[static_cast<std::size_t>(f)]; }),
                 star.end());
      std::sort(star.begin(), star.end());
      star.erase(std::unique(star.begin(), star.end()), star.end());
    }
    for (std::int32_t n : Cluster) Star[static_cast<std::size_t>(n)].clear();
    Collapsed += static_cast<std::int32_t>(Cluster.size());
    return true;
  }

  // With a change applied whose faces Changed (around C, or -1) meet other
  // faces: moves one new node of them other than C by a few units in the last
  // place (as in TryNudge) so that no face around it or in Changed turns
  // over, loses its area or meets another face. New nodes rounded onto a
  // line through C can lie a unit on the wrong side of it, which no change
  // of one step mends. Nothing moves when no such node is found. A node is
  // passed over at once when a face of Changed without it meets a face that
  // does not move with it either (no move of it mends that); the faces its
  // moves may meet are found once.
  bool NudgeAround(std::int32_t C, const std::vector<std::int32_t>& Changed) {
    std::vector<std::int32_t> nodes;
    for (std::int32_t f : Changed)
      for (std::int32_t n : F[static_cast<std::size_t>(f)])
        if (n != C && !Fixed[static_cast<std::size_t>(n)]) nodes.push_back(n);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    std::vector<std::int32_t> around, moving, staying, near;
    std::vector<TPoint> normals, places;
    for (std::int32_t n : nodes) {
      around = Changed;
      for (std::int32_t f : Star[static_cast<std::size_t>(n)])
        if (Alive[static_cast<std::size_t>(f)]) around.push_back(f);
      std::sort(around.begin(), around.end());
      around.erase(std::unique(around.begin(), around.end()), around.end());
      moving.clear();
      staying.clear();
      normals.clear();
      for (std::int32_t f : around) {
        const TTri& t = F[static_cast<std::size_t>(f)];
        if (t[0] != n && t[1] != n && t[2] != n) {
          staying.push_back(f);
          continue;
        }
        moving.push_back(f);
        normals.push_back(Normal(P[t[0]], P[t[1]], P[t[2]]));
      }
      if (StayingFacesMeet(staying, moving)) continue;
      const TPoint p = P[static_cast<std::size_t>(n)];
      places.clear();
      for (int units = 1; units <= 4; units *= 2)
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
              if (dx == 0 && dy == 0 && dz == 0) continue;
              const int d[3] = {dx, dy, dz};
              places.push_back(NudgedInSinglePrecision(p, d, units));
            }
      TBox reach;
      for (std::int32_t f : moving) reach.Add(BoxOf(F[static_cast<std::size_t>(f)]));
      for (const TPoint& q : places) reach.Add(q);
      near.clear();
      _tree->Query(reach, [&](std::int32_t g) { near.push_back(g); });
      near.insert(near.end(), moving.begin(), moving.end());
      for (const TPoint& q : places) {
        P[static_cast<std::size_t>(n)] = q;
        bool sound = true;
        for (std::size_t i = 0; i < moving.size() && sound; ++i) {
          const TTri& t = F[static_cast<std::size_t>(moving[i])];
          if (IsFlat(P[t[0]], P[t[1]], P[t[2]]) || !(Dot(normals[i], Normal(P[t[0]], P[t[1]], P[t[2]])) > 0.0))
            sound = false;
        }
        if (sound) {
          for (std::int32_t f : moving) _tree->Grow(f, BoxOf(F[static_cast<std::size_t>(f)]));
          sound = LocallySoundAmong(moving, near) && StayingClearOfMoving(staying, moving);
        }
        if (sound) {
          ++Nudged;
          return true;
        }
        P[static_cast<std::size_t>(n)] = p;
      }
    }
    return false;
  }

  // A face of Staying meets a live face of non-zero area other than itself
  // and the faces of Moving.
  bool StayingFacesMeet(const std::vector<std::int32_t>& Staying, const std::vector<std::int32_t>& Moving) const {
    bool meets = false;
    for (std::int32_t f : Staying) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      _tree->Query(BoxOf(t), [&](std::int32_t g) {
        if (meets || g == f || !Alive[static_cast<std::size_t>(g)]) return;
        if (std::find(Moving.begin(), Moving.end(), g) != Moving.end()) return;
        const TTri& u = F[static_cast<std::size_t>(g)];
        if (!IsFlat(P[u[0]], P[u[1]], P[u[2]]) && FacesConflict(t, u, P)) meets = true;
      });
      if (meets) return true;
    }
    return false;
  }

  // No face of Staying meets a live face of Moving (of non-zero area).
  bool StayingClearOfMoving(const std::vector<std::int32_t>& Staying, const std::vector<std::int32_t>& Moving) const {
    for (std::int32_t f : Staying) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      for (std::int32_t g : Moving) {
        if (g == f || !Alive[static_cast<std::size_t>(g)]) continue;
        const TTri& u = F[static_cast<std::size_t>(g)];
        if (!IsFlat(P[u[0]], P[u[1]], P[u[2]]) && FacesConflict(t, u, P)) return false;
      }
    }
    return true;
  }

  // Moves each new node onto the input faces within Reach of it (onto the
  // point nearest to it on up to three independent planes), kept only when
  // the faces around it stay sound. Returns how many moved.
  std::int32_t Refit(const std::vector<TPoint>& InputPoints, const std::vector<TTri>& InputFaces, double Reach) {
    std::vector<TBox> boxes(InputFaces.size());
    for (std::size_t f = 0; f < InputFaces.size(); ++f)
      for (std::int32_t n : InputFaces[f]) boxes[f].Add(InputPoints[static_cast<std::size_t>(n)]);
    const TFaceTree inputs(std::move(boxes));
    std::int32_t moved = 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(P.size()); ++i) {
      if (Fixed[static_cast<std::size_t>(i)] || Star[static_cast<std::size_t>(i)].empty()) continue;
      const TPoint p = P[static_cast<std::size_t>(i)];
      TBox near;
      near.Add(TPoint{p[0] - Reach, p[1] - Reach, p[2] - Reach});
      near.Add(TPoint{p[0] + Reach, p[1] + Reach, p[2] + Reach});
      std::vector<std::pair<double, std::int32_t>> found;
      inputs.Query(near, [&](std::int32_t f) {
        const TTri& t = InputFaces[static_cast<std::size_t>(f)];
        const TPoint c = ClosestOnTriangle(p, InputPoints[t[0]], InputPoints[t[1]], InputPoints[t[2]]);
        const TPoint d = Sub(c, p);
        const double distance = std::sqrt(Dot(d, d));
        if (distance <= Reach) found.emplace_back(distance, f);
      });
      if (found.empty()) continue;
      std::sort(found.begin(), found.end());
      // Independent planes, nearest first.
      std::vector<TPoint> normals, basis;
      std::vector<double> offsets;
      for (const auto& [distance, f] : found) {
        const TTri& t = InputFaces[static_cast<std::size_t>(f)];
        TPoint n = Normal(InputPoints[t[0]], InputPoints[t[1]], InputPoints[t[2]]);
        const double length = std::sqrt(Dot(n, n));
        if (!(length > 0.0)) continue;
        n = {n[0] / length, n[1] / length, n[2] / length};
        TPoint r = n;
        for (const TPoint& b : basis) {
          const double k = Dot(r, b);
          r = {r[0] - k * b[0], r[1] - k * b[1], r[2] - k * b[2]};
        }
        const double residual = std::sqrt(Dot(r, r));
        if (residual < 0.05) continue;
        basis.push_back({r[0] / residual, r[1] / residual, r[2] / residual});
        normals.push_back(n);
        offsets.push_back(Dot(n, InputPoints[t[0]]));
        if (normals.size() == 3) break;
      }
      // x = p + sum l_k n_k with n_j . x = d_j.
      const std::size_t k = normals.size();
      double g[3][4] = {};
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = 0; b < k; ++b) g[a][b] = Dot(normals[a], normals[b]);
        g[a][3] = offsets[a] - Dot(normals[a], p);
      }
      bool solved = true;
      for (std::size_t a = 0; a < k && solved; ++a) {
        std::size_t pivot = a;
        for (std::size_t b = a + 1; b < k; ++b)
          if (std::fabs(g[b][a]) > std::fabs(g[pivot][a])) pivot = b;
        if (!(std::fabs(g[pivot][a]) > 1e-12)) solved = false;
        if (!solved) break;
        for (int c = 0; c < 4; ++c) std::swap(g[a][c], g[pivot][c]);
        for (std::size_t b = 0; b < k; ++b) {
          if (b == a) continue;
          const double factor = g[b][a] / g[a][a];
          for (int c = 0; c < 4; ++c) g[b][c] -= factor * g[a][c];
        }
      }
      if (!solved) continue;
      TPoint q = p;
      for (std::size_t a = 0; a < k; ++a) {
        const double l = g[a][3] / g[a][a];
        for (int c = 0; c < 3; ++c) q[c] += l * normals[a][c];
      }
      for (int c = 0; c < 3; ++c) q[c] = SinglePrecision(q[c]);
      const TPoint step = Sub(q, p);
      if (q == p || !(std::sqrt(Dot(step, step)) <= 2.0 * Reach)) continue;
      if (TryMove(i, q)) ++moved;
    }
    return moved;
  }

  // Cuts the faces of the crossing pairs Found along their crossings and
  // keeps, of their pieces and of the faces around them, those with the
  // outside (winding number 0) in front: there the surface becomes the
  // boundary of the region it winds around at least once. The crossing
  // points become new nodes (single precision). Changes nothing and returns
  // false when a crossing is not a plain one (coplanar faces, a node on the
  // other face, crossings meeting inside a face, a closed crossing inside
  // one face) or when the surface would not stay closed and manifold along
  // its edges or its volume would change by more than 1e-7 of the cube of
  // Size (the box diagonal).
  bool Recut(const std::vector<std::pair<std::int32_t, std::int32_t>>& Found, double Size) {
    // A node {n, -1, -1}, an edge {a < b} through a face, or the point where
    // the crossings of three faces f < g < h meet {-2 - f, g, h}.
    using TKey = std::array<std::int32_t, 3>;
    std::map<TKey, std::int32_t> pointOf;     // key -> node index (new nodes after P's end)
    std::vector<TPoint> added;
    // (face, {segment's ends, the other face}), both ways.
    std::vector<std::pair<std::int32_t, std::array<std::int32_t, 3>>> cuts;
    // New nodes by position: crossings that round to one point share it.
    std::map<TPoint, std::int32_t> byPosition;
    auto place = [&](const TPoint& X) {
      auto [it, fresh] = byPosition.try_emplace(X, static_cast<std::int32_t>(P.size() + added.size()));
      if (fresh) added.push_back(X);
      return it->second;
    };
    auto nodeOf = [&](const TKey& k) {
      if (k[1] < 0) return k[0];
      auto [it, fresh] = pointOf.try_emplace(k, static_cast<std::int32_t>(P.size() + added.size()));
      if (fresh) {
        const TPoint &a = P[static_cast<std::size_t>(k[0])], &b = P[static_cast<std::size_t>(k[1])];
        const TTri& t = F[static_cast<std::size_t>(k[2])];
        const TPoint n = Normal(P[t[0]], P[t[1]], P[t[2]]);
        const double da = Dot(n, Sub(a, P[t[0]])), db = Dot(n, Sub(b, P[t[0]]));
        const double s = da / (da - db);
        TPoint x;
        for (int c = 0; c < 3; ++c) x[c] = a[c] + s * (b[c] - a[c]);
        it->second = place(x);
      }
      return it->second;
    };
    std::vector<std::int32_t> cutFaces;
    for (const auto& [f, g] : Found) {
      if (f == g) continue;
      std::vector<TKey> ends;
      if (!CrossingOf(f, g, ends)) return false;
      const std::int32_t a = nodeOf(ends[0]), b = nodeOf(ends[1]);
      cuts.push_back({f, {a, b, g}});
      cuts.push_back({g, {a, b, f}});
      cutFaces.push_back(f);
      cutFaces.push_back(g);
    }
    if (cuts.empty()) return false;
    std::sort(cutFaces.begin(), cutFaces.end());
    cutFaces.erase(std::unique(cutFaces.begin(), cutFaces.end()), cutFaces.end());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    auto at = [&](std::int32_t n) -> const TPoint& {
      return n < static_cast<std::int32_t>(P.size()) ? P[static_cast<std::size_t>(n)]
                                                      : added[static_cast<std::size_t>(n) - P.size()];
    };
    // The points on each input edge: new nodes by the edge's ends.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::int32_t>> onEdge;
    for (const auto& [k, n] : pointOf) onEdge[{k[0], k[1]}].push_back(n);
    auto tripleOf = [&](std::array<std::int32_t, 3> Faces, const TPoint& X) {
      std::sort(Faces.begin(), Faces.end());
      auto [it, fresh] = pointOf.try_emplace(TKey{-2 - Faces[0], Faces[1], Faces[2]},
                                             static_cast<std::int32_t>(P.size() + added.size()));
      if (fresh) it->second = place(X);
      return it->second;
    };

    // Each cut face triangulated along its cuts; one query per region.
    struct TPiece {
      std::int32_t Face;
      std::int32_t Region;
      TTri Corners;
    };
    std::vector<TPiece> pieces;
    struct TQuery {
      TPoint From, Normal;
      std::int32_t Skip;
    };
    std::vector<TQuery> queries;
    std::size_t next = 0;
    auto cutFace = [&](std::int32_t h) -> bool {
      const auto firstQuery = static_cast<std::int32_t>(queries.size());
      const TTri& t = F[static_cast<std::size_t>(h)];
      const TPoint normal = Normal(P[t[0]], P[t[1]], P[t[2]]);
      const int drop = DominantAxis(normal);
      int u = (drop + 1) % 3, v = (drop + 2) % 3;
      if (normal[drop] < 0.0) std::swap(u, v);
      std::vector<std::int32_t> nodes(t.begin(), t.end());
      std::vector<std::pair<std::int32_t, std::int32_t>> edges;
      std::vector<std::array<char, 3>> onSide(3, {0, 0, 0});
      onSide[0] = {1, 0, 1}, onSide[1] = {1, 1, 0}, onSide[2] = {0, 1, 1};
      for (int k = 0; k < 3; ++k) {
        const std::int32_t a = t[k], b = t[(k + 1) % 3];
        std::vector<std::int32_t> along;
        if (auto it = onEdge.find({std::min(a, b), std::max(a, b)}); it != onEdge.end()) along = it->second;
        const TPoint d = Sub(P[b], P[a]);
        std::sort(along.begin(), along.end());
        along.erase(std::unique(along.begin(), along.end()), along.end());
        std::sort(along.begin(), along.end(),
                  [&](std::int32_t x, std::int32_t y) { return Dot(Sub(at(x), P[a]), d) < Dot(Sub(at(y), P[a]), d); });
        std::int32_t from = k;
        for (std::int32_t x : along) {
          nodes.push_back(x);
          std::array<char, 3> side{0, 0, 0};
          side[static_cast<std::size_t>(k)] = 1;
          onSide.push_back(side);
          edges.emplace_back(from, static_cast<std::int32_t>(nodes.size()) - 1);
          from = static_cast<std::int32_t>(nodes.size()) - 1;
        }
        edges.emplace_back(from, (k + 1) % 3);
      }
      auto local = [&](std::int32_t n) {
        auto it = std::find(nodes.begin(), nodes.end(), n);
        if (it != nodes.end()) return static_cast<std::int32_t>(it - nodes.begin());
        nodes.push_back(n);
        onSide.push_back({0, 0, 0});
        return static_cast<std::int32_t>(nodes.size()) - 1;
      };
      const std::size_t boundaryEdges = edges.size();
      std::vector<std::array<double, 2>> q;
      auto flat = [&](std::int32_t n) {
        const TPoint& x = at(n);
        return std::array<double, 2>{x[static_cast<std::size_t>(u)], x[static_cast<std::size_t>(v)]};
      };
      for (std::int32_t n : nodes) q.push_back(flat(n));
      auto orient = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        const auto &A = q[static_cast<std::size_t>(a)], &B = q[static_cast<std::size_t>(b)], &C = q[static_cast<std::size_t>(c)];
        return Sign((B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]));
      };
      struct TSegment {
        std::int32_t A, B, Other;
        std::vector<std::pair<double, std::int32_t>> Inner;  // (position along, node)
      };
      std::vector<TSegment> segments;
      auto first = std::lower_bound(cuts.begin(), cuts.end(), std::pair{h, std::array<std::int32_t, 3>{-1, -1, -1}});
      for (auto it = first; it != cuts.end() && it->first == h; ++it) {
        const std::int32_t a = local(it->second[0]), b = local(it->second[1]);
        while (q.size() < nodes.size()) q.push_back(flat(nodes[q.size()]));
        if (a == b) continue;  // shorter than the spacing of single precision numbers
        for (int k = 0; k < 3; ++k)
          if (onSide[static_cast<std::size_t>(a)][static_cast<std::size_t>(k)] &&
              onSide[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)])
            return false;  // along a side of the face
        bool known = false;
        for (const TSegment& x : segments) known |= std::min(x.A, x.B) == std::min(a, b) && std::max(x.A, x.B) == std::max(a, b);
        if (!known) segments.push_back({a, b, it->second[2], {}});
      }
      // Cuts crossing inside the face: the crossing of three faces, shared
      // by the cuts of all three.
      for (std::size_t i = 0; i < segments.size(); ++i)
        for (std::size_t j = i + 1; j < segments.size(); ++j) {
          TSegment &x = segments[i], &y = segments[j];
          if (x.A == y.A || x.A == y.B || x.B == y.A || x.B == y.B) continue;
          const int o1 = orient(x.A, x.B, y.A), o2 = orient(x.A, x.B, y.B), o3 = orient(y.A, y.B, x.A),
                    o4 = orient(y.A, y.B, x.B);
          if (o1 * o2 > 0 || o3 * o4 > 0) continue;
          if (o1 == 0 || o2 == 0 || o3 == 0 || o4 == 0) return false;
          const auto &pa = q[static_cast<std::size_t>(x.A)], &pb = q[static_cast<std::size_t>(x.B)];
          const auto &qa = q[static_cast<std::size_t>(y.A)], &qb = q[static_cast<std::size_t>(y.B)];
          const double r0 = pb[0] - pa[0], r1 = pb[1] - pa[1], s0 = qb[0] - qa[0], s1 = qb[1] - qa[1];
          const double denominator = r0 * s1 - r1 * s0;
          const double sx = ((qa[0] - pa[0]) * s1 - (qa[1] - pa[1]) * s0) / denominator;
          const double sy = ((qa[0] - pa[0]) * r1 - (qa[1] - pa[1]) * r0) / denominator;
          const TPoint xa = at(nodes[static_cast<std::size_t>(x.A)]), xb = at(nodes[static_cast<std::size_t>(x.B)]);
          const TPoint meet{xa[0] + sx * (xb[0] - xa[0]), xa[1] + sx * (xb[1] - xa[1]), xa[2] + sx * (xb[2] - xa[2])};
          const std::int32_t n = local(tripleOf({h, x.Other, y.Other}, meet));
          while (q.size() < nodes.size()) q.push_back(flat(nodes[q.size()]));
          x.Inner.emplace_back(sx, n);
          y.Inner.emplace_back(sy, n);
        }
      for (TSegment& x : segments) {
        std::sort(x.Inner.begin(), x.Inner.end());
        std::int32_t from = x.A;
        for (const auto& [position, n] : x.Inner) {
          if (n == from) return false;
          edges.emplace_back(std::min(from, n), std::max(from, n));
          from = n;
        }
        if (from == x.B) return false;
        edges.emplace_back(std::min(from, x.B), std::max(from, x.B));
      }
      std::sort(edges.begin() + static_cast<std::ptrdiff_t>(boundaryEdges), edges.end());
      edges.erase(std::unique(edges.begin() + static_cast<std::ptrdiff_t>(boundaryEdges), edges.end()), edges.end());
      const std::size_t m = nodes.size();
      for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j)
          if (q[i] == q[j]) return false;
      // Cuts meet only at their ends.
      for (std::size_t i = boundaryEdges; i < edges.size(); ++i)
        for (std::size_t j = 0; j < edges.size(); ++j) {
          if (j == i) continue;
          const auto [a, b] = edges[i];
          const auto [c, d] = edges[j];
          const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
          const bool shares = a == c || a == d || b == c || b == d;
          if (shares) {
            const std::int32_t other = (a == c || b == c) ? d : c;
            const std::int32_t mine = (a == c || a == d) ? a : b;
            const std::int32_t far = mine == a ? b : a;
            if (orient(mine, far, other) == 0) {
              const auto &M = q[static_cast<std::size_t>(mine)], &X = q[static_cast<std::size_t>(far)], &O = q[static_cast<std::size_t>(other)];
              if ((X[0] - M[0]) * (O[0] - M[0]) + (X[1] - M[1]) * (O[1] - M[1]) > 0.0) return false;  // overlap
            }
            continue;
          }
          if (o1 * o2 <= 0 && o3 * o4 <= 0) return false;
        }
      // Regions: cycles of the planar graph, each traced with its inside on the left.
      std::vector<std::vector<std::int32_t>> around(m);
      for (const auto& [a, b] : edges) {
        around[static_cast<std::size_t>(a)].push_back(b);
        around[static_cast<std::size_t>(b)].push_back(a);
      }
      for (std::size_t i = 0; i < m; ++i) {
        if (around[i].size() < 2) return false;
        std::sort(around[i].begin(), around[i].end(), [&](std::int32_t x, std::int32_t y) {
          const auto &X = q[static_cast<std::size_t>(x)], &Y = q[static_cast<std::size_t>(y)];
          return std::atan2(X[1] - q[i][1], X[0] - q[i][0]) < std::atan2(Y[1] - q[i][1], Y[0] - q[i][0]);
        });
      }
      std::set<std::pair<std::int32_t, std::int32_t>> traced;
      std::int32_t outer = 0, region = 0;
      for (const auto& [ea, eb] : edges)
        for (const auto& start : {std::pair{ea, eb}, std::pair{eb, ea}}) {
          if (traced.count(start)) continue;
          std::vector<std::int32_t> cycle;
          std::pair<std::int32_t, std::int32_t> e = start;
          do {
            if (cycle.size() > 2 * edges.size() + 2) return false;
            traced.insert(e);
            cycle.push_back(e.first);
            const auto& list = around[static_cast<std::size_t>(e.second)];
            const auto pos = static_cast<std::size_t>(std::find(list.begin(), list.end(), e.first) - list.begin());
            e = {e.second, list[(pos + list.size() - 1) % list.size()]};
          } while (e != start);
          double area = 0.0;
          for (std::size_t i = 0; i < cycle.size(); ++i) {
            const auto &A = q[static_cast<std::size_t>(cycle[i])], &B = q[static_cast<std::size_t>(cycle[(i + 1) % cycle.size()])];
            area += A[0] * B[1] - A[1] * B[0];
          }
          if (!(area > 0.0)) {
            if (++outer > 1) return false;  // a closed cut inside the face
            continue;
          }
          std::vector<std::int32_t> sorted = cycle;
          std::sort(sorted.begin(), sorted.end());
          if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
          // Ears cut off one by one; the largest gives the region's query point.
          double largest = 0.0;
          TPoint centre{};
          while (cycle.size() > 3) {
            bool cut = false;
            for (std::size_t i = 0; i < cycle.size() && !cut; ++i) {
              const std::int32_t a = cycle[(i + cycle.size() - 1) % cycle.size()], b = cycle[i],
                                 c = cycle[(i + 1) % cycle.size()];
              if (orient(a, b, c) <= 0) continue;
              bool empty = true;
              for (std::int32_t x : cycle)
                if (x != a && x != b && x != c && orient(a, b, x) >= 0 && orient(b, c, x) >= 0 && orient(c, a, x) >= 0)
                  empty = false;
              if (!empty) continue;
              pieces.push_back({h, firstQuery + region, {nodes[static_cast<std::size_t>(a)], nodes[static_cast<std::size_t>(b)],
                                            nodes[static_cast<std::size_t>(c)]}});
              cycle.erase(cycle.begin() + static_cast<std::ptrdiff_t>(i));
              cut = true;
            }
            if (!cut) return false;
          }
          if (orient(cycle[0], cycle[1], cycle[2]) <= 0) return false;
          pieces.push_back({h, firstQuery + region, {nodes[static_cast<std::size_t>(cycle[0])], nodes[static_cast<std::size_t>(cycle[1])],
                                        nodes[static_cast<std::size_t>(cycle[2])]}});
          for (std::size_t i = next; i < pieces.size(); ++i) {
            const TTri& c = pieces[i].Corners;
            const TPoint n = Normal(at(c[0]), at(c[1]), at(c[2]));
            const double area2 = Dot(n, n);
            if (area2 > largest) {
              largest = area2;
              for (int k = 0; k < 3; ++k) centre[k] = (at(c[0])[k] + at(c[1])[k] + at(c[2])[k]) / 3.0;
            }
          }
          next = pieces.size();
          queries.push_back({centre, normal, h});
          ++region;
        }
      if (outer != 1) return false;
      return true;
    };
    for (std::int32_t h : cutFaces)
      if (!cutFace(h)) return false;
    std::vector<std::int32_t> winding(queries.size(), 0);
    std::atomic<bool> unclear{false};
    auto judge = [&](std::size_t From) {
      ForBlocks(static_cast<std::int32_t>(queries.size() - From), 16, [&](std::int32_t Begin, std::int32_t End) {
        for (std::size_t i = From + static_cast<std::size_t>(Begin); i < From + static_cast<std::size_t>(End); ++i) {
          const TQuery& x = queries[i];
          if (!WindingInFront(x.From, x.Normal, x.Skip, 2.0 * Size, winding[i])) unclear = true;
        }
      });
    };
    judge(0);
    // The faces around: judged as a whole, spreading from the cut faces
    // over the faces with something other than the outside in front (a
    // band where the engine put the sheets the wrong way round).
    std::vector<char> seen(F.size(), 0);
    for (std::int32_t h : cutFaces) seen[static_cast<std::size_t>(h)] = 1;
    std::vector<std::int32_t> dropped, from = cutFaces;
    while (!from.empty() && !unclear) {
      const std::size_t firstRing = queries.size();
      std::vector<std::int32_t> wave;
      for (std::int32_t h : from)
        for (std::int32_t n : F[static_cast<std::size_t>(h)])
          for (std::int32_t g : Star[static_cast<std::size_t>(n)])
            if (Alive[static_cast<std::size_t>(g)] && !seen[static_cast<std::size_t>(g)]) {
              seen[static_cast<std::size_t>(g)] = 1;
              wave.push_back(g);
            }
      std::sort(wave.begin(), wave.end());
      for (std::int32_t g : wave) {
        const TTri& t = F[static_cast<std::size_t>(g)];
        TPoint c;
        for (int k = 0; k < 3; ++k) c[k] = (P[t[0]][k] + P[t[1]][k] + P[t[2]][k]) / 3.0;
        queries.push_back({c, Normal(P[t[0]], P[t[1]], P[t[2]]), g});
      }
      winding.resize(queries.size(), 0);
      judge(firstRing);
      from.clear();
      for (std::size_t i = 0; i < wave.size(); ++i)
        if (winding[firstRing + i] != 0) {
          dropped.push_back(wave[i]);
          from.push_back(wave[i]);
        }
      if (dropped.size() > F.size() / 4 + 64) return false;
    }
    if (unclear) return false;

    // Applied, then checked: closed and manifold, volume nearly kept.
    const std::size_t oldP = P.size(), oldF = F.size();
    const std::vector<char> oldAlive = Alive;
    const TPoint origin = P[F[static_cast<std::size_t>(cutFaces[0])][0]];
    double change = 0.0;
    for (std::int32_t h : cutFaces) {
      Alive[static_cast<std::size_t>(h)] = 0;
      change -= SignedVolume(F[static_cast<std::size_t>(h)], origin);
    }
    for (std::int32_t g : dropped) {
      Alive[static_cast<std::size_t>(g)] = 0;
      change -= SignedVolume(F[static_cast<std::size_t>(g)], origin);
    }
    for (const TPoint& x : added) P.push_back({SinglePrecision(x[0]), SinglePrecision(x[1]), SinglePrecision(x[2])});
    Fixed.resize(P.size(), 0);
    for (const TPiece& p : pieces) {
      if (winding[static_cast<std::size_t>(p.Region)] != 0) continue;
      const TTri& t = F[static_cast<std::size_t>(p.Face)];
      TTri corner;
      for (int k = 0; k < 3; ++k) {
        // A new node takes the records of the face's nearest corner.
        double best = INFINITY;
        for (int j = 0; j < 3; ++j) {
          const TPoint d = Sub(P[p.Corners[k]], P[t[j]]);
          if (Dot(d, d) < best) best = Dot(d, d), corner[k] = CornerOf[static_cast<std::size_t>(p.Face)][j];
        }
      }
      F.push_back(p.Corners);
      Alive.push_back(1);
      CornerOf.push_back(corner);
      Origin.push_back(Origin[static_cast<std::size_t>(p.Face)]);
      change += SignedVolume(p.Corners, origin);
    }
    if (std::fabs(change) > 1e-7 * Size * Size * Size || !TopologyFault(F, Alive).empty()) {
      P.resize(oldP);
      Fixed.resize(oldP);
      F.resize(oldF);
      Alive = oldAlive;
      CornerOf.resize(oldF);
      Origin.resize(oldF);
      return false;
    }
    FindStars();
    std::vector<TBox> boxes(F.size());
    for (std::size_t f = 0; f < F.size(); ++f) boxes[f] = BoxOf(F[f]);
    _tree = std::make_unique<TFaceTree>(std::move(boxes));
    CutFaces += static_cast<std::int32_t>(cutFaces.size());
    return true;
  }

  // Gives each further fan of faces at a node where the surface touches
  // itself (as cutting can leave) a new node of its own, moved by a few
  // units in the last place into its fan; the node keeps its largest fan.
  // False when the node is an input corner or a fan's node cannot be moved
  // without a fault.
  bool SplitPinched() {
    const auto count = static_cast<std::int32_t>(P.size());
    for (std::int32_t n = 0; n < count; ++n) {
      const std::vector<std::int32_t> star = Star[static_cast<std::size_t>(n)];
      if (star.size() < 6) continue;
      // Fans: the cycles of the edges opposite the node.
      std::vector<std::array<std::int32_t, 3>> link;  // (from, to, face)
      for (std::int32_t f : star) {
        const TTri& t = F[static_cast<std::size_t>(f)];
        for (int k = 0; k < 3; ++k)
          if (t[k] == n) link.push_back({t[(k + 1) % 3], t[(k + 2) % 3], f});
      }
      std::sort(link.begin(), link.end());
      std::vector<char> used(link.size(), 0);
      std::vector<std::vector<std::int32_t>> fans;
      for (std::size_t i = 0; i < link.size(); ++i) {
        if (used[i]) continue;
        std::vector<std::int32_t> fan;
        std::size_t at = i;
        while (!used[at]) {
          used[at] = 1;
          fan.push_back(link[at][2]);
          const auto it = std::lower_bound(link.begin(), link.end(), std::array<std::int32_t, 3>{link[at][1], -1, -1});
          if (it == link.end() || (*it)[0] != link[at][1]) return false;
          at = static_cast<std::size_t>(it - link.begin());
        }
        fans.push_back(std::move(fan));
      }
      if (fans.size() < 2) continue;
      if (Fixed[static_cast<std::size_t>(n)]) return false;  // input corners are not copied
      std::stable_sort(fans.begin(), fans.end(), [](const auto& x, const auto& y) { return x.size() > y.size(); });
      Star[static_cast<std::size_t>(n)] = fans[0];
      for (std::size_t i = 1; i < fans.size(); ++i) {
        const auto m = static_cast<std::int32_t>(P.size());
        const TPoint p = P[static_cast<std::size_t>(n)];
        P.push_back(p);
        Fixed.push_back(0);
        Star.push_back(fans[i]);
        TPoint towards{0.0, 0.0, 0.0};
        for (std::int32_t f : fans[i]) {
          TTri& t = F[static_cast<std::size_t>(f)];
          for (std::int32_t& x : t)
            if (x == n) x = m;
          for (std::int32_t x : t)
            for (int c = 0; c < 3; ++c) towards[c] += P[static_cast<std::size_t>(x)][c] - p[c];
        }
        const double largest = std::max({std::fabs(towards[0]), std::fabs(towards[1]), std::fabs(towards[2])});
        bool moved = false;
        for (int units = 1; units <= 256 && !moved; units *= 2) {
          TPoint q = p;
          for (int c = 0; c < 3; ++c) {
            if (!(std::fabs(towards[c]) > 0.25 * largest)) continue;
            float v = static_cast<float>(p[c]);
            v = StepsInSinglePrecision(v, towards[c] > 0.0, units);
            q[c] = v;
          }
          moved = TryMove(m, q);
        }
        if (!moved) return false;
      }
    }
    return true;
  }

  std::vector<TPoint> P;
  std::vector<TTri> F;
  std::vector<char> Fixed;
  std::vector<char> Alive;
  // Per face slot: the corner of the slot's source face whose data each
  // corner takes (a flip's new corner takes the data of the corner it
  // replaces; a collapse keeps the corner positions).
  std::vector<TTri> CornerOf;
  std::vector<std::int32_t> Origin;  // per face slot: the slot of the face it was cut from
  std::vector<std::vector<std::int32_t>> Star;
  std::int32_t Collapsed = 0, Flipped = 0, Nudged = 0, CutFaces = 0;
  bool MergeNudges = false;  // merges may move a neighbour too (NudgeAround)

 private:
  TBox BoxOf(const TTri& T) const {
    TBox b;
    for (std::int32_t n : T) b.Add(P[static_cast<std::size_t>(n)]);
    return b;
  }

  // The crossing of faces A and B as the keys of its two ends: a node both
  // share {n, -1, -1}, or an edge of one (its ends in order) through the
  // other {a, b, face}. False when the crossing is not such a segment.
  bool CrossingOf(std::int32_t A, std::int32_t B, std::vector<std::array<std::int32_t, 3>>& Ends) const {
    Ends.clear();
    for (int side = 0; side < 2; ++side) {
      const std::int32_t yf = side == 0 ? B : A;
      const TTri& x = F[static_cast<std::size_t>(side == 0 ? A : B)];
      const TTri& y = F[static_cast<std::size_t>(yf)];
      const TPoint &y0 = P[y[0]], &y1 = P[y[1]], &y2 = P[y[2]];
      int s[3];
      for (int k = 0; k < 3; ++k) {
        if (std::find(y.begin(), y.end(), x[k]) != y.end()) {
          s[k] = 0;
          Ends.push_back({x[k], -1, -1});
          continue;
        }
        s[k] = Orient3(y0, y1, y2, P[x[k]]);
        if (s[k] == 0 && Point2InTriangle(P[x[k]], y0, y1, y2, DominantAxis(Normal(y0, y1, y2)))) return false;
      }
      for (int k = 0; k < 3; ++k) {
        const std::int32_t a = x[k], b = x[(k + 1) % 3];
        if (s[k] * s[(k + 1) % 3] >= 0) continue;
        const int e0 = Orient3(P[a], P[b], y0, y1), e1 = Orient3(P[a], P[b], y1, y2), e2 = Orient3(P[a], P[b], y2, y0);
        if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) {
          if (e0 == 0 || e1 == 0 || e2 == 0) return false;
          Ends.push_back({std::min(a, b), std::max(a, b), yf});
        }
      }
    }
    std::sort(Ends.begin(), Ends.end());
    Ends.erase(std::unique(Ends.begin(), Ends.end()), Ends.end());
    return Ends.size() == 2;
  }

  // The winding number of the live faces other than Skip around the point
  // just in front of From (on face Skip, facing Facing): the signed
  // crossings of a ray leaving along the axis nearest to Facing, slightly
  // tilted (tilted otherwise when it grazes an edge or a node; false when
  // every tilt does).
  bool WindingInFront(const TPoint& From, const TPoint& Facing, std::int32_t Skip, double Length, std::int32_t& W) const {
    static constexpr double tilts[4][2] = {{1.23e-3, 0.71e-3}, {-0.93e-3, 1.57e-3}, {1.71e-3, -1.13e-3}, {-0.61e-3, -1.37e-3}};
    const int axis = DominantAxis(Facing);
    for (const auto& tilt : tilts) {
      TPoint d{};
      d[static_cast<std::size_t>(axis)] = Facing[static_cast<std::size_t>(axis)] > 0.0 ? 1.0 : -1.0;
      d[static_cast<std::size_t>((axis + 1) % 3)] = tilt[0];
      d[static_cast<std::size_t>((axis + 2) % 3)] = tilt[1];
      const TPoint to{From[0] + Length * d[0], From[1] + Length * d[1], From[2] + Length * d[2]};
      TBox box;
      box.Add(From);
      box.Add(to);
      std::int32_t w = 0;
      bool grazes = false;
      _tree->Query(box, [&](std::int32_t g) {
        if (grazes || g == Skip || !Alive[static_cast<std::size_t>(g)]) return;
        const TTri& t = F[static_cast<std::size_t>(g)];
        const TPoint &a = P[t[0]], &b = P[t[1]], &c = P[t[2]];
        if (IsFlat(a, b, c)) return;
        const int sa = Orient3(a, b, c, From), sb = Orient3(a, b, c, to);
        if (sa * sb > 0) return;
        if (sa == 0 || sb == 0) {
          if (sb != 0 && !Point2InTriangle(From, a, b, c, DominantAxis(Normal(a, b, c)))) return;
          grazes = true;
          return;
        }
        const int e0 = Orient3(From, to, a, b), e1 = Orient3(From, to, b, c), e2 = Orient3(From, to, c, a);
        if ((e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0))
          w += sa < 0 ? 1 : -1;
        else if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))
          grazes = true;
      });
      if (!grazes) {
        W = w;
        return true;
      }
    }
    return false;
  }

  std::vector<std::int32_t> Neighbours(std::int32_t N) const {
    std::vector<std::int32_t> result;
    for (std::int32_t f : Star[static_cast<std::size_t>(N)])
      for (std::int32_t m : F[static_cast<std::size_t>(f)])
        if (m != N) result.push_back(m);
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
  }

  // A face whose height is below 1e-4 of its longest side: its normal says
  // little, the crossing check judges it.
  bool IsSliver(const TTri& T) const {
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const TPoint d = Sub(P[T[(k + 1) % 3]], P[T[k]]);
      longest = std::max(longest, Dot(d, d));
    }
    const TPoint n = Normal(P[T[0]], P[T[1]], P[T[2]]);
    return Dot(n, n) < 1e-8 * longest * longest;
  }

  double SignedVolume(const TTri& T, const TPoint& Origin) const {
    const TPoint a = Sub(P[T[0]], Origin), b = Sub(P[T[1]], Origin), c = Sub(P[T[2]], Origin);
    return Dot(a, Cross(b, c)) / 6.0;
  }

  // The faces Changed (already applied) cross or touch no live face.
  bool LocallySound(const std::vector<std::int32_t>& Changed) const {
    bool sound = true;
    for (std::int32_t f : Changed) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      _tree->Query(BoxOf(t), [&](std::int32_t g) {
        if (!sound || g == f || !Alive[static_cast<std::size_t>(g)]) return;
        const TTri& u = F[static_cast<std::size_t>(g)];
        if (!IsFlat(P[u[0]], P[u[1]], P[u[2]]) && FacesConflict(t, u, P)) sound = false;
      });
      if (!sound) break;
    }
    return sound;
  }

  // The faces Changed (already applied) cross or touch none of the live
  // faces Near, which must hold every face that may meet them.
  bool LocallySoundAmong(const std::vector<std::int32_t>& Changed, const std::vector<std::int32_t>& Near) const {
    for (std::int32_t f : Changed) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      const TBox box = BoxOf(t);
      for (std::int32_t g : Near) {
        if (g == f || !Alive[static_cast<std::size_t>(g)]) continue;
        const TTri& u = F[static_cast<std::size_t>(g)];
        if (!BoxOf(u).Overlaps(box) || IsFlat(P[u[0]], P[u[1]], P[u[2]])) continue;
        if (FacesConflict(t, u, P)) return false;
      }
    }
    return true;
  }

  // The faces whose boxes meet the box of the faces of N's star with N at
  // any of Places or where it is: all that any of those moves may meet
  // (the other corners stay), found by one query.
  std::vector<std::int32_t> FacesNearMoves(std::int32_t N, const std::vector<TPoint>& Places) const {
    TBox reach;
    for (std::int32_t f : Star[static_cast<std::size_t>(N)]) reach.Add(BoxOf(F[static_cast<std::size_t>(f)]));
    for (const TPoint& q : Places) reach.Add(q);
    std::vector<std::int32_t> near;
    _tree->Query(reach, [&](std::int32_t g) { near.push_back(g); });
    return near;
  }

  // A side of a face around N (the side opposite N) meets a live face of
  // Near that shares no node with that face: wherever N moves, the face
  // then meets it or loses its area.
  bool FixedSideMeets(std::int32_t N, const std::vector<std::int32_t>& Near) const {
    for (std::int32_t f : Star[static_cast<std::size_t>(N)]) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      const auto k = std::find(t.begin(), t.end(), N) - t.begin();
      if (k == 3 || t[(k + 1) % 3] == N || t[(k + 2) % 3] == N) continue;
      const TPoint &a = P[t[(k + 1) % 3]], &b = P[t[(k + 2) % 3]];
      TBox side;
      side.Add(a);
      side.Add(b);
      for (std::int32_t g : Near) {
        if (!Alive[static_cast<std::size_t>(g)]) continue;
        const TTri& u = F[static_cast<std::size_t>(g)];
        bool shares = false;
        for (std::int32_t x : u) shares = shares || x == t[0] || x == t[1] || x == t[2];
        if (shares || !BoxOf(u).Overlaps(side)) continue;
        const TPoint &u0 = P[u[0]], &u1 = P[u[1]], &u2 = P[u[2]];
        if (!IsFlat(u0, u1, u2) && SegmentMeetsTriangle(a, b, u0, u1, u2)) return true;
      }
    }
    return false;
  }

  // Moves N to Q when no face around it turns over, loses its area or meets
  // another face. Near (null allowed) holds the faces such a move may meet
  // (FacesNearMoves); without it the tree is searched.
  bool TryMove(std::int32_t N, const TPoint& Q, const std::vector<std::int32_t>* Near = nullptr) {
    const std::vector<std::int32_t>& star = Star[static_cast<std::size_t>(N)];
    const TPoint old = P[static_cast<std::size_t>(N)];
    std::vector<TPoint> normals;
    for (std::int32_t f : star) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      normals.push_back(Normal(P[t[0]], P[t[1]], P[t[2]]));
    }
    P[static_cast<std::size_t>(N)] = Q;
    bool sound = true;
    for (std::size_t i = 0; i < star.size() && sound; ++i) {
      const TTri& t = F[static_cast<std::size_t>(star[i])];
      if (IsFlat(P[t[0]], P[t[1]], P[t[2]]) || !(Dot(normals[i], Normal(P[t[0]], P[t[1]], P[t[2]])) > 0.0)) sound = false;
    }
    if (sound) {
      // The tree must cover the faces where they now are before the check.
      for (std::int32_t f : star) _tree->Grow(f, BoxOf(F[static_cast<std::size_t>(f)]));
      sound = Near != nullptr ? LocallySoundAmong(star, *Near) : LocallySound(star);
    }
    if (!sound) P[static_cast<std::size_t>(N)] = old;
    return sound;
  }

  // Moves N by 1, 2, 4, ... 64 units in the last place along one of the 26
  // directions of the grid of single precision numbers, when sound. The
  // faces any of these moves may meet are found once; no move is tried when
  // a side of N's faces away from N meets a face, which no move mends.
  bool TryNudge(std::int32_t N) {
    const TPoint p = P[static_cast<std::size_t>(N)];
    std::vector<TPoint> places;
    for (int units = 1; units <= 64; units *= 2)
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz) {
            if (dx == 0 && dy == 0 && dz == 0) continue;
            const int d[3] = {dx, dy, dz};
            places.push_back(NudgedInSinglePrecision(p, d, units));
          }
    const std::vector<std::int32_t> near = FacesNearMoves(N, places);
    if (FixedSideMeets(N, near)) return false;
    for (const TPoint& q : places)
      if (TryMove(N, q, &near)) {
        ++Nudged;
        return true;
      }
    return false;
  }

  // Flips the edge U-W of face F1 (U then W in its order) when both new
  // faces keep their side, the volume hardly changes and nothing is met.
  bool TryFlip(std::int32_t F1, std::int32_t U, std::int32_t W) {
    std::int32_t f2 = -1;
    for (std::int32_t g : Star[static_cast<std::size_t>(U)]) {
      if (g == F1 || !Alive[static_cast<std::size_t>(g)]) continue;
      const TTri& t = F[static_cast<std::size_t>(g)];
      for (int k = 0; k < 3; ++k)
        if (t[k] == W && t[(k + 1) % 3] == U) f2 = g;
    }
    if (f2 < 0) return false;
    auto third = [&](std::int32_t f) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      for (std::int32_t n : t)
        if (n != U && n != W) return n;
      return -1;
    };
    const std::int32_t x = third(F1), y = third(f2);
    if (x == y) return false;
    const std::vector<std::int32_t> aroundX = Neighbours(x);
    if (std::binary_search(aroundX.begin(), aroundX.end(), y)) return false;
    const TTri old1 = F[static_cast<std::size_t>(F1)], old2 = F[static_cast<std::size_t>(f2)];
    const TTri new1{x, U, y}, new2{y, W, x};
    const TPoint n1 = Normal(P[old1[0]], P[old1[1]], P[old1[2]]), n2 = Normal(P[old2[0]], P[old2[1]], P[old2[2]]);
    const TPoint sum{n1[0] + n2[0], n1[1] + n2[1], n1[2] + n2[2]};
    for (const TTri& t : {new1, new2})
      if (IsFlat(P[t[0]], P[t[1]], P[t[2]]) || !(Dot(Normal(P[t[0]], P[t[1]], P[t[2]]), sum) > 0.0)) return false;
    const TPoint& origin = P[static_cast<std::size_t>(x)];
    const double change = SignedVolume(new1, origin) + SignedVolume(new2, origin) - SignedVolume(old1, origin) -
                          SignedVolume(old2, origin);
    if (std::fabs(change) > _volumeTolerance) return false;
    F[static_cast<std::size_t>(F1)] = new1;
    F[static_cast<std::size_t>(f2)] = new2;
    _tree->Grow(F1, BoxOf(new1));
    _tree->Grow(f2, BoxOf(new2));
    if (!LocallySound({F1, f2}) && !(MergeNudges && NudgeAround(-1, {F1, f2}))) {
      F[static_cast<std::size_t>(F1)] = old1;
      F[static_cast<std::size_t>(f2)] = old2;
      return false;
    }
    auto drop = [&](std::int32_t n, std::int32_t f) {
      auto& star = Star[static_cast<std::size_t>(n)];
      star.erase(std::remove(star.begin(), star.end(), f), star.end());
    };
    drop(U, f2);
    drop(W, F1);
    auto at = [](const TTri& t, std::int32_t n) {
      return static_cast<std::size_t>(std::find(t.begin(), t.end(), n) - t.begin());
    };
    const TTri c1 = CornerOf[static_cast<std::size_t>(F1)], c2 = CornerOf[static_cast<std::size_t>(f2)];
    CornerOf[static_cast<std::size_t>(F1)] = {c1[at(old1, x)], c1[at(old1, U)], c1[at(old1, W)]};
    CornerOf[static_cast<std::size_t>(f2)] = {c2[at(old2, y)], c2[at(old2, W)], c2[at(old2, U)]};
    Star[static_cast<std::size_t>(x)].push_back(f2);
    Star[static_cast<std::size_t>(y)].push_back(F1);
    ++Flipped;
    return true;
  }

  // Collapses N onto M when the result stays sound around M.
  bool TryCollapse(std::int32_t N, std::int32_t M) {
    const std::vector<std::int32_t>& star = Star[static_cast<std::size_t>(N)];
    std::vector<std::int32_t> dying, changed;
    for (std::int32_t f : star) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      (std::find(t.begin(), t.end(), M) != t.end() ? dying : changed).push_back(f);
    }
    if (dying.size() != 2) return false;
    // Link condition: N and M share exactly the two nodes opposite their edge.
    std::vector<std::int32_t> opposite;
    for (std::int32_t f : dying)
      for (std::int32_t x : F[static_cast<std::size_t>(f)])
        if (x != N && x != M) opposite.push_back(x);
    std::sort(opposite.begin(), opposite.end());
    if (opposite.size() != 2 || opposite[0] == opposite[1]) return false;
    const std::vector<std::int32_t> around = Neighbours(N), aroundM = Neighbours(M);
    std::vector<std::int32_t> common;
    std::set_intersection(around.begin(), around.end(), aroundM.begin(), aroundM.end(), std::back_inserter(common));
    if (common != opposite) return false;

    const TPoint& origin = P[static_cast<std::size_t>(M)];
    double before = 0.0, after = 0.0;
    for (std::int32_t f : star) before += SignedVolume(F[static_cast<std::size_t>(f)], origin);
    std::vector<TTri> old;
    for (std::int32_t f : changed) {
      TTri t = F[static_cast<std::size_t>(f)];
      old.push_back(t);
      const TPoint oldNormal = Normal(P[t[0]], P[t[1]], P[t[2]]);
      for (std::int32_t& x : t)
        if (x == N) x = M;
      const TPoint newNormal = Normal(P[t[0]], P[t[1]], P[t[2]]);
      if (IsFlat(P[t[0]], P[t[1]], P[t[2]]) || (!(Dot(oldNormal, newNormal) > 0.0) && !IsSliver(t)))
        return false;
      after += SignedVolume(t, origin);
    }
    if (std::fabs(after - before) > _volumeTolerance) return false;

    // Apply, check the changed faces against their surroundings, undo on a conflict.
    for (std::int32_t f : dying) Alive[static_cast<std::size_t>(f)] = 0;
    for (std::int32_t f : changed)
      for (std::int32_t& x : F[static_cast<std::size_t>(f)])
        if (x == N) x = M;
    bool sound = true;
    for (std::int32_t f : changed) {
      const TTri& t = F[static_cast<std::size_t>(f)];
      const TBox box = BoxOf(t);
      _tree->Query(box, [&](std::int32_t g) {
        if (!sound || g == f || !Alive[static_cast<std::size_t>(g)]) return;
        const TTri& u = F[static_cast<std::size_t>(g)];
        if (!IsFlat(P[u[0]], P[u[1]], P[u[2]]) && FacesConflict(t, u, P)) sound = false;
      });
      if (!sound) break;
    }
    if (!sound && MergeNudges) sound = NudgeAround(M, changed);
    if (!sound) {
      for (std::int32_t f : dying) Alive[static_cast<std::size_t>(f)] = 1;
      for (std::size_t i = 0; i < changed.size(); ++i) F[static_cast<std::size_t>(changed[i])] = old[i];
      return false;
    }
    // The changed faces lie in the boxes of N's old faces, which the tree covers.
    for (std::int32_t f : changed) {
      _tree->Grow(f, BoxOf(F[static_cast<std::size_t>(f)]));
      Star[static_cast<std::size_t>(M)].push_back(f);
    }
    auto& starM = Star[static_cast<std::size_t>(M)];
    starM.erase(std::remove_if(starM.begin(), starM.end(), [&](std::int32_t f) { return !Alive[static_cast<std::size_t>(f)]; }),
                starM.end());
    for (std::int32_t x : opposite) {
      auto& s = Star[static_cast<std::size_t>(x)];
      s.erase(std::remove_if(s.begin(), s.end(), [&](std::int32_t f) { return !Alive[static_cast<std::size_t>(f)]; }),
              s.end());
    }
    Star[static_cast<std::size_t>(N)].clear();
    ++Collapsed;
    return true;
  }

 public:
  double ClusterReach = 0.0;  // how far from its centre a merged cluster reaches

 private:
  double _volumeTolerance;
  std::unique_ptr<TFaceTree> _tree;
};

// One entry per corner of the alive Faces (Make(face, corner, face index)),
// grouped by the corner's node in face order: node n's entries are
// Entries[Start[n] .. Start[n + 1]). Returns the number of nodes.
template <typename TEntry, typename TMake>
std::int32_t GroupByCorner(const std::vector<TTri>& Faces, const std::vector<char>& Alive,
                           std::vector<std::int32_t>& Start, std::vector<TEntry>& Entries, TMake Make) {
  std::int32_t nodes = 0;
  for (std::size_t f = 0; f < Faces.size(); ++f)
    if (Alive[f])
      for (std::int32_t n : Faces[f]) nodes = std::max(nodes, n + 1);
  Start.assign(static_cast<std::size_t>(nodes) + 1, 0);
  for (std::size_t f = 0; f < Faces.size(); ++f)
    if (Alive[f])
      for (std::int32_t n : Faces[f]) ++Start[static_cast<std::size_t>(n) + 1];
  for (std::size_t n = 0; n < static_cast<std::size_t>(nodes); ++n) Start[n + 1] += Start[n];
  Entries.resize(static_cast<std::size_t>(Start.back()));
  std::vector<std::int32_t> cursor(Start.begin(), Start.end() - 1);
  for (std::size_t f = 0; f < Faces.size(); ++f) {
    if (!Alive[f]) continue;
    const TTri& t = Faces[f];
    for (int k = 0; k < 3; ++k) Entries[static_cast<std::size_t>(cursor[static_cast<std::size_t>(t[k])]++)] = Make(t, k, f);
  }
  return nodes;
}

// Empty when every edge has one face on each side and no two faces share
// their nodes; else what is wrong. (With each directed edge once and its
// reverse present, two faces on the same nodes are a pair of opposite faces
// on one edge.)
std::string TopologyFault(const std::vector<TTri>& Faces, const std::vector<char>& Alive) {
  // The directed edges by their first node: (second node, face).
  std::vector<std::int32_t> start;
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  const std::int32_t nodes = GroupByCorner(Faces, Alive, start, out, [](const TTri& t, int k, std::size_t f) {
    return std::pair{t[(k + 1) % 3], static_cast<std::int32_t>(f)};
  });
  std::atomic<bool> twice{false};
  ForBlocks(nodes, 8192, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t n = Begin; n < End; ++n) {
      const auto first = out.begin() + start[static_cast<std::size_t>(n)];
      const auto last = out.begin() + start[static_cast<std::size_t>(n) + 1];
      std::sort(first, last);
      for (auto it = first; it + 1 < last; ++it)
        if (it->first == (it + 1)->first) twice = true;
    }
  });
  if (twice) return "non-manifold";
  bool repeated = false;
  for (std::size_t f = 0; f < Faces.size(); ++f) {
    if (!Alive[f]) continue;
    const TTri& t = Faces[f];
    for (int k = 0; k < 3; ++k) {
      const std::int32_t a = t[k], b = t[(k + 1) % 3];
      const auto first = out.begin() + start[static_cast<std::size_t>(b)];
      const auto last = out.begin() + start[static_cast<std::size_t>(b) + 1];
      const auto it = std::lower_bound(first, last, std::pair{a, std::int32_t{-1}});
      if (it == last || it->first != a) return "open";
      if (!repeated && static_cast<std::size_t>(it->second) != f) {
        // Both hold a and b: they are on the same nodes when their third
        // nodes are one.
        const TTri& y = Faces[static_cast<std::size_t>(it->second)];
        const std::int64_t third = std::int64_t{y[0]} + y[1] + y[2] - a - b;
        repeated = third == t[(k + 2) % 3];
      }
    }
  }
  return repeated ? "non-manifold (repeated faces)" : "";
}

// Whether a node's faces make more than one fan (the surface touches
// itself there). Faces must already make a closed 2-manifold along the
// edges.
bool HasPinchedNode(const std::vector<TTri>& Faces, const std::vector<char>& Alive) {
  // Per node, the edges opposite it, each from the corner after it.
  std::vector<std::int32_t> start;
  std::vector<std::pair<std::int32_t, std::int32_t>> link;
  const std::int32_t nodes = GroupByCorner(Faces, Alive, start, link, [](const TTri& t, int k, std::size_t) {
    return std::pair{t[(k + 1) % 3], t[(k + 2) % 3]};
  });
  std::atomic<bool> pinched{false};
  ForBlocks(nodes, 8192, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t n = Begin; n < End && !pinched; ++n) {
      const auto first = link.begin() + start[static_cast<std::size_t>(n)];
      const auto last = link.begin() + start[static_cast<std::size_t>(n) + 1];
      if (first == last) continue;
      std::sort(first, last);
      std::int32_t at = first->first;
      std::ptrdiff_t steps = 0;
      do {
        const auto it = std::lower_bound(first, last, std::pair{at, std::int32_t{-1}});
        if (it == last || it->first != at) break;
        at = it->second;
        ++steps;
      } while (at != first->first && steps <= last - first);
      if (steps != last - first) pinched = true;
    }
  });
  return pinched;
}

// TopologyFault of Faces (all alive) on a thread of its own, started at
// once; on the calling thread when no thread can be started. Faces must
// stay unchanged until Answer.
class TTopologyCheck {
 public:
  explicit TTopologyCheck(const std::vector<TTri>& Faces) : _faces(Faces) {
    if (Faces.empty()) return;
    try {
      _thread = std::thread([this] {
        try {
          _answer = TopologyFault(_faces, std::vector<char>(_faces.size(), 1));
        } catch (...) {
          _failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      _answer = TopologyFault(_faces, std::vector<char>(_faces.size(), 1));
    }
  }
  ~TTopologyCheck() {
    if (_thread.joinable()) _thread.join();
  }
  TTopologyCheck(const TTopologyCheck&) = delete;
  TTopologyCheck& operator=(const TTopologyCheck&) = delete;
  std::string Answer() {
    if (_thread.joinable()) _thread.join();
    if (_failure) std::rethrow_exception(_failure);
    return _answer;
  }

 private:
  const std::vector<TTri>& _faces;
  std::string _answer;
  std::exception_ptr _failure;
  std::thread _thread;
};

// The boolean works around a local origin: moved back, an input corner can
// be a few units in the last place off. Each input corner takes back the
// result node nearest to it within 16 units in the last place of the largest
// coordinate (one node per corner); those nodes are fixed. A GridReach
// (at least 2 units) shorter than that reach replaces it; returns whether
// it did.
bool RestoreInputCorners(TQGM_BasicMesh& Result, std::vector<std::array<float, 3>>& Corners,
                         std::vector<TPoint>& Points, std::vector<char>& Fixed, double GridReach) {
  std::sort(Corners.begin(), Corners.end());
  Corners.erase(std::unique(Corners.begin(), Corners.end()), Corners.end());
  float largest = 0.0f;
  for (const auto& c : Corners)
    for (float v : c) largest = std::max(largest, std::fabs(v));
  if (Corners.empty() || !std::isfinite(largest)) return false;
  const double spacing = static_cast<double>(std::nextafter(largest, INFINITY)) - largest;
  const bool shorter = GridReach > 0.0 && std::max(2.0 * spacing, GridReach) < 16.0 * spacing;
  const double tolerance = shorter ? std::max(2.0 * spacing, GridReach) : 16.0 * spacing;
  const double cell = 4.0 * tolerance;
  using TKey = std::array<std::int64_t, 3>;
  auto keyOf = [&](const TPoint& p) {
    return TKey{static_cast<std::int64_t>(std::floor(p[0] / cell)), static_cast<std::int64_t>(std::floor(p[1] / cell)),
                static_cast<std::int64_t>(std::floor(p[2] / cell))};
  };
  std::vector<std::pair<TKey, std::int32_t>> cells;
  cells.reserve(Corners.size());
  for (std::size_t c = 0; c < Corners.size(); ++c)
    cells.emplace_back(keyOf({Corners[c][0], Corners[c][1], Corners[c][2]}), static_cast<std::int32_t>(c));
  std::sort(cells.begin(), cells.end());
  // The run [Begin, End) of each occupied cell in `cells`, by an
  // open-addressed table of at least twice as many slots (Begin -1: free).
  std::size_t occupied = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) occupied += i == 0 || cells[i].first != cells[i - 1].first ? 1 : 0;
  std::size_t slots = 16;
  while (slots < 2 * occupied) slots *= 2;
  std::vector<std::array<std::int32_t, 2>> runs(slots, {-1, -1});
  auto slotOf = [&](const TKey& k) {
    std::uint64_t h = static_cast<std::uint64_t>(k[0]) * 0x9e3779b97f4a7c15ull;
    h ^= static_cast<std::uint64_t>(k[1]) * 0xc2b2ae3d27d4eb4full + (h >> 29);
    h ^= static_cast<std::uint64_t>(k[2]) * 0x165667b19e3779f9ull + (h >> 32);
    return static_cast<std::size_t>(h ^ (h >> 31)) & (slots - 1);
  };
  auto runOf = [&](const TKey& k) {
    std::size_t at = slotOf(k);
    while (runs[at][0] >= 0 && cells[static_cast<std::size_t>(runs[at][0])].first != k) at = (at + 1) & (slots - 1);
    return at;
  };
  for (std::size_t i = 0; i < cells.size();) {
    std::size_t end = i + 1;
    while (end < cells.size() && cells[end].first == cells[i].first) ++end;
    runs[runOf(cells[i].first)] = {static_cast<std::int32_t>(i), static_cast<std::int32_t>(end)};
    i = end;
  }
  // Best (distance, node) per corner.
  std::vector<std::pair<double, std::int32_t>> best(Corners.size(), {INFINITY, -1});
  // The nearest corner of each node, found side by side; then each corner
  // takes its nearest node in node order.
  std::vector<std::pair<double, std::int32_t>> nearestOf(Points.size(), {INFINITY, -1});
  ForBlocks(static_cast<std::int32_t>(Points.size()), 4096, [&](std::int32_t Begin, std::int32_t End) {
    for (std::size_t i = static_cast<std::size_t>(Begin); i < static_cast<std::size_t>(End); ++i) {
      const TPoint& p = Points[i];
      const TKey lo = keyOf({p[0] - tolerance, p[1] - tolerance, p[2] - tolerance});
      const TKey hi = keyOf({p[0] + tolerance, p[1] + tolerance, p[2] + tolerance});
      double nearest = INFINITY;
      std::int32_t corner = -1;
      for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
        for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
          for (std::int64_t z = lo[2]; z <= hi[2]; ++z) {
            const TKey q{x, y, z};
            const std::array<std::int32_t, 2> run = runs[runOf(q)];
            for (std::int32_t r = run[0]; r >= 0 && r < run[1]; ++r) {
              const std::int32_t index = cells[static_cast<std::size_t>(r)].second;
              const auto& c = Corners[static_cast<std::size_t>(index)];
              const double d = std::max({std::fabs(c[0] - p[0]), std::fabs(c[1] - p[1]), std::fabs(c[2] - p[2])});
              if (d <= tolerance && (d < nearest || (d == nearest && index < corner))) nearest = d, corner = index;
            }
          }
      nearestOf[i] = {nearest, corner};
    }
  });
  for (std::size_t i = 0; i < Points.size(); ++i) {
    const auto [nearest, corner] = nearestOf[i];
    if (corner >= 0 && std::pair{nearest, static_cast<std::int32_t>(i)} < best[static_cast<std::size_t>(corner)])
      best[static_cast<std::size_t>(corner)] = {nearest, static_cast<std::int32_t>(i)};
  }
  for (std::size_t c = 0; c < Corners.size(); ++c) {
    const std::int32_t i = best[c].second;
    if (i < 0) continue;
    TQGM_Node* n = Result.GetNode(i);
    n->x = Corners[c][0], n->y = Corners[c][1], n->z = Corners[c][2];
    Points[static_cast<std::size_t>(i)] = {n->x, n->y, n->z};
    Fixed[static_cast<std::size_t>(i)] = 1;
  }
  return shorter;
}

// The valid faces of Input in face order (reversed ones, from ReversedFrom
// on, in their operand's corner order) as node tags, read side by side.
std::vector<TTri> InputFaces(TQGM_VirtualMesh& Input, std::int32_t ReversedFrom) {
  const std::int32_t inputFaceCount = Input.GetFaceCount();
  std::vector<TTri> inputFaces(static_cast<std::size_t>(std::max(inputFaceCount, 0)));
  std::vector<char> isFace(inputFaces.size(), 0);
  ForBlocks(inputFaceCount, 8192, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      const TQGM_Face* f = Input.GetFace(i);
      if (!QGM_IsFaceValid(f)) continue;
      const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
      inputFaces[static_cast<std::size_t>(i)] =
          i < ReversedFrom ? TTri{n[0]->tag, n[1]->tag, n[2]->tag} : TTri{n[2]->tag, n[1]->tag, n[0]->tag};
      isFace[static_cast<std::size_t>(i)] = 1;
    }
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < inputFaces.size(); ++i)
    if (isFace[i]) inputFaces[kept++] = inputFaces[i];
  inputFaces.resize(kept);
  return inputFaces;
}

// Q in single precision; false when a coordinate is not a single value
// (the search judged other values than those handed out).
bool SingleValues(const TPoint& Q, std::array<float, 3>& Single) {
  for (int k = 0; k < 3; ++k) {
    Single[k] = static_cast<float>(Q[k]);
    if (static_cast<double>(Single[k]) != Q[k]) return false;
  }
  return true;
}

// Judged: the faces as the last fault search found them (node indices)
// and the node positions; left empty unless every position is one of
// single values.
void JudgedAs(const std::vector<TPoint>& Points, const std::vector<TTri>& Faces, TCrossingFreeFaces& Judged) {
  Judged.Points.resize(Points.size());
  for (std::size_t i = 0; i < Points.size(); ++i)
    if (!SingleValues(Points[i], Judged.Points[i])) {
      Judged = {};
      return;
    }
  Judged.Faces = Faces;
}

// Judged: the live faces of Resolver and their nodes, numbered as the
// rebuild numbers them (used nodes in their old order, faces in order).
void JudgedAs(const TResolver& Resolver, TCrossingFreeFaces& Judged) {
  std::vector<std::int32_t> index(Resolver.P.size(), -1);
  for (std::size_t f = 0; f < Resolver.F.size(); ++f)
    if (Resolver.Alive[f])
      for (const std::int32_t n : Resolver.F[f]) index[static_cast<std::size_t>(n)] = 0;
  Judged.Points.clear();
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index[i] < 0) continue;
    index[i] = static_cast<std::int32_t>(Judged.Points.size());
    if (!SingleValues(Resolver.P[i], Judged.Points.emplace_back())) {
      Judged = {};
      return;
    }
  }
  Judged.Faces.clear();
  for (std::size_t f = 0; f < Resolver.F.size(); ++f)
    if (Resolver.Alive[f]) {
      const TTri& t = Resolver.F[f];
      Judged.Faces.push_back({index[static_cast<std::size_t>(t[0])], index[static_cast<std::size_t>(t[1])],
                              index[static_cast<std::size_t>(t[2])]});
    }
}

// How one try of the clean-up ended.
struct TResolveTry {
  double CornerReach = 0.0;   // GridReach of RestoreInputCorners (0: none)
  bool ShorterReach = false;  // CornerReach was used (shorter than the usual reach)
  bool FaultsLeft = false;    // it failed with crossing pairs or flat faces left
  bool LimitReached = false;  // ... and its tries reached their limit
};

// One try of TB_ResolveResult: nullptr when Result itself is sound.
std::unique_ptr<TQGM_BasicMesh> ResolveResultTry(std::unique_ptr<TQGM_BasicMesh>& Result, TQGM_VirtualMesh& Input,
                                                 std::int32_t ReversedFrom, float GridUnit,
                                                 TTB_ResolutionCounts* Counts, TResolveTry& Try,
                                                 TCrossingFreeFaces* Judged) {
  const std::int32_t nodeCount = Result->GetNodeCount();
  std::vector<TPoint> points(static_cast<std::size_t>(nodeCount));
  std::vector<char> fixed(static_cast<std::size_t>(nodeCount), 0);
  TBox all;
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    TQGM_Node* n = Result->GetNode(i);
    n->tag = i;
    points[static_cast<std::size_t>(i)] = {n->x, n->y, n->z};
    all.Add(points[static_cast<std::size_t>(i)]);
  }
  std::vector<TTri> faces;
  std::vector<std::int32_t> sourceFace;  // the face of Result each face comes from
  faces.reserve(static_cast<std::size_t>(Result->GetFaceCount()));
  for (std::int32_t i = 0; i < Result->GetFaceCount(); ++i) {
    const TQGM_Face* f = Result->GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
    faces.push_back({n[0]->tag, n[1]->tag, n[2]->tag});
    sourceFace.push_back(i);
  }
  // The topology is checked beside the corner restoration and the fault
  // search (it reads only the faces); its answer goes first.
  TTopologyCheck topology(faces);

  // Input corners by position (read side by side, kept in node order); the
  // node tags become the node indices.
  std::vector<std::array<float, 3>> corners;
  const std::int32_t inputNodes = Input.GetNodeCount();
  std::vector<TPoint> inputPoints(static_cast<std::size_t>(std::max(inputNodes, 0)));
  std::vector<char> isCorner(inputPoints.size(), 0);
  ForBlocks(inputNodes, 8192, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      TQGM_Node* n = Input.GetNode(i);
      inputPoints[static_cast<std::size_t>(i)] = {n->x, n->y, n->z};
      if (n == QGM_DeletedNode()) continue;  // shared: tagged below
      n->tag = i;
      isCorner[static_cast<std::size_t>(i)] = 1;
    }
  });
  for (std::size_t i = 0; i < inputPoints.size(); ++i) {
    const TPoint& p = inputPoints[i];
    if (isCorner[i])
      corners.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
    else
      QGM_DeletedNode()->tag = static_cast<std::int32_t>(i);
  }
  Try.ShorterReach = RestoreInputCorners(*Result, corners, points, fixed, Try.CornerReach);
  if (Try.CornerReach > 0.0 && !Try.ShorterReach) throw EGeneralException("boolean: no shorter corner reach");
  if (faces.empty()) return nullptr;

  const TPoint diagonal = Sub(all.Hi, all.Lo);
  const double size = std::sqrt(Dot(diagonal, diagonal));
  TResolver resolver(std::move(points), faces, std::move(fixed), 1e-9 * size * size * size);
  std::vector<std::pair<std::int32_t, std::int32_t>> faults = resolver.Faults();
  std::string fault = topology.Answer();
  if (!fault.empty()) throw EGeneralException("boolean: the result is " + fault);
  if (Counts != nullptr) Counts->Faults = static_cast<std::int32_t>(faults.size());
  if (faults.empty()) {
    // Operands that touch at a node (or cross themselves) can leave a node
    // joining separate fans of faces.
    if (HasPinchedNode(faces, std::vector<char>(faces.size(), 1)))
      throw EGeneralException("boolean: the result would be non-manifold (a node joins separate fans of faces)");
    if (Judged != nullptr) JudgedAs(resolver.P, faces, *Judged);
    return nullptr;
  }
  resolver.FindStars();
  // New nodes back onto the input faces they were cut from.
  const std::int32_t refitted = resolver.Refit(inputPoints, InputFaces(Input, ReversedFrom), GridUnit);
  if (Counts != nullptr) Counts->Refitted = refitted;
  faults = resolver.Remaining(faults);
  // The faults tried, over all the steps below, are at most one per face
  // and 1024 more. Results these steps settle need far fewer; sheets lying
  // on one another over wide areas (a part and its copy a float step or two
  // away) leave a fault at nearly every face, which round after round of
  // local changes hardly thins.
  const std::int64_t tryLimit = static_cast<std::int64_t>(faces.size()) + 1024;
  std::int64_t tries = 0;
  bool limitReached = false;  // a step was left out for the limit
  auto withinLimit = [&] {
    limitReached |= tries >= tryLimit;
    return tries < tryLimit;
  };
  // Clusters reach four grid units first; a few faults left (new nodes the
  // engine put far off a fixed corner) then get clusters reaching further.
  // Many faults left are not worth the longer searches: they stay.
  auto settle = [&] {
    for (const double reach : {4.0, 16.0, 64.0}) {
      if (reach > 4.0 && faults.size() > 64) break;
      resolver.ClusterReach = reach * GridUnit;
      for (int round = 0; round < 8 && !faults.empty() && withinLimit(); ++round) {
        bool progress = false;
        for (const auto& [a, b] : faults) {
          if (!withinLimit()) break;
          ++tries;
          progress |= resolver.Resolve(a, b);
        }
        faults = resolver.Remaining(faults);
        if (!progress) break;
      }
      if (faults.empty()) break;
    }
  };
  settle();
  // Crossings left by sheets that meet at a grazing angle (the engine cut
  // them a face away from where they cross): the crossing faces are cut
  // along their crossings and the pieces on the boundary of the enclosed
  // region kept; what that leaves gets the steps above once more.
  for (int cut = 0; cut < 3 && !faults.empty() && withinLimit(); ++cut) {
    faults = resolver.Faults();
    if (!resolver.Recut(faults, size)) break;
    if (!resolver.SplitPinched()) break;
    faults = resolver.Faults();
    settle();
  }
  // Last, merges may move a new node next to them by a few units in the
  // last place (far from the origin, where single values are spaced wide,
  // rounding leaves such nodes on the wrong side of a line). Only results
  // the steps above could not settle take this path, and only with a few
  // faults left (many are not worth the longer searches).
  if (!faults.empty() && faults.size() <= 256 && withinLimit()) {
    resolver.MergeNudges = true;
    faults = resolver.Faults();
    settle();
  }
  // A full check before the result is handed out.
  if (faults.empty()) faults = resolver.Faults();
  if (Counts != nullptr) {
    Counts->Flipped = resolver.Flipped;
    Counts->Nudged = resolver.Nudged;
    Counts->Collapsed = resolver.Collapsed;
    Counts->Cut = resolver.CutFaces;
    Counts->LimitReached = limitReached && !faults.empty();
  }
  if (!faults.empty()) {
    std::int32_t flat = 0;
    for (const auto& [a, b] : faults) flat += a == b ? 1 : 0;
    Try.FaultsLeft = true;
    Try.LimitReached = limitReached;
    const std::string limit = !limitReached ? "" : " within the clean-up's limit of " + std::to_string(tryLimit) +
                                                       " tries (one per face of the result and 1024 more)";
    throw EGeneralException("boolean: the result has " + std::to_string(faults.size() - flat) +
                            " crossing or touching face pairs and " + std::to_string(flat) +
                            " faces of no area that could not be resolved" + limit);
  }
  fault = TopologyFault(resolver.F, resolver.Alive);
  // Cutting can make a node where the surface touches itself, and the
  // engine's result can hold one where no cut split it.
  if (fault.empty() && HasPinchedNode(resolver.F, resolver.Alive))
    fault = "pinched (a node joins separate fans of faces)";
  if (!fault.empty()) throw EGeneralException("boolean: the resolved result is " + fault);

  // Rebuild with the used nodes in their old order.
  std::vector<std::int32_t> newIndex(resolver.P.size(), -1);
  for (std::size_t f = 0; f < resolver.F.size(); ++f)
    if (resolver.Alive[f])
      for (std::int32_t n : resolver.F[f]) newIndex[static_cast<std::size_t>(n)] = 0;
  TMeshBuilder builder;
  builder.SetExactMerge(true);
  std::vector<TMeshBuilderVertex*> vertices(resolver.P.size(), nullptr);
  for (std::size_t i = 0; i < resolver.P.size(); ++i) {
    if (newIndex[i] < 0) continue;
    const TPoint& q = resolver.P[static_cast<std::size_t>(i)];
    TMeshBuilderVertex* v = builder.AddVertex();
    v->x = static_cast<float>(q[0]), v->y = static_cast<float>(q[1]), v->z = static_cast<float>(q[2]);
    vertices[static_cast<std::size_t>(i)] = v;
  }
  for (std::size_t f = 0; f < resolver.F.size(); ++f) {
    if (!resolver.Alive[f]) continue;
    TMeshBuilderFace* face = builder.AddFace();
    for (int k = 0; k < 3; ++k) face->Vertex[k] = vertices[static_cast<std::size_t>(resolver.F[f][k])];
  }
  auto rebuilt = std::make_unique<TQGM_BasicMesh>();
  builder.BuildMesh(rebuilt.get(), nullptr);
  // Per-face data: builder face e is face e with its corners in order; each
  // face takes its source face's records, corners permuted to follow it.
  if (TQGM_MeshInformationHandler* source = Result->GetInformationHandler()) {
    std::vector<std::size_t> kept;
    for (std::size_t f = 0; f < resolver.F.size(); ++f)
      if (resolver.Alive[f]) kept.push_back(f);
    if (static_cast<std::size_t>(rebuilt->GetFaceCount()) != kept.size())
      throw EGeneralException("boolean: the resolved result lost faces when it was rebuilt");
    TQGM_MeshInformationHandler* target = rebuilt->GetOrCreateInformationHandler();
    for (std::int32_t kind = 0; kind < QGM_INFORMATION_KIND_COUNT; ++kind)
      if (TQGM_MeshInformation* information = source->GetInformation(kind))
        target->AddInformation(information->CreateEmpty(rebuilt->GetFaceCount()));
    for (std::size_t e = 0; e < kept.size(); ++e) {
      const auto face = static_cast<std::int32_t>(e);
      target->CopyFace(face, source, sourceFace[static_cast<std::size_t>(resolver.Origin[kept[e]])]);
      const TTri& c = resolver.CornerOf[kept[e]];
      if (c != TTri{0, 1, 2}) target->PermuteFaceCorners(face, c[0], c[1], c[2]);
    }
  }
  for (std::int32_t i = 0; i < rebuilt->GetNodeCount(); ++i) rebuilt->GetNode(i)->tag = i;
  if (Judged != nullptr) JudgedAs(resolver, *Judged);
  return rebuilt;
}

}  // namespace

std::unique_ptr<TQGM_BasicMesh> TB_ResolveResult(std::unique_ptr<TQGM_BasicMesh> Result, TQGM_VirtualMesh& Input,
                                                 std::int32_t ReversedFrom, float GridUnit,
                                                 TTB_ResolutionCounts* Counts, TCrossingFreeFaces* Judged) {
  if (Judged != nullptr) *Judged = {};
  std::vector<std::array<float, 3>> engineNodes(static_cast<std::size_t>(Result->GetNodeCount()));
  for (std::int32_t i = 0; i < Result->GetNodeCount(); ++i) {
    const TQGM_Node* n = Result->GetNode(i);
    engineNodes[static_cast<std::size_t>(i)] = {n->x, n->y, n->z};
  }
  // Far from the origin 16 units in the last place can be many grid units:
  // a new node there can be put onto an input corner the result no longer
  // holds, across the other operand, and is then fixed. When faults are
  // left, the engine's nodes are tried once more with corners put back only
  // within two grid units (the engine's rounding moves a corner less).
  const std::array<double, 2> reaches{0.0, 2.0 * GridUnit};
  std::exception_ptr first;
  for (const double reach : reaches) {
    TResolveTry attempt;
    attempt.CornerReach = reach;
    try {
      std::unique_ptr<TQGM_BasicMesh> rebuilt =
          ResolveResultTry(Result, Input, ReversedFrom, GridUnit, Counts, attempt, Judged);
      return rebuilt != nullptr ? std::move(rebuilt) : std::move(Result);
    } catch (const EGeneralException&) {
      if (first == nullptr) first = std::current_exception();
      // A try that ran out of its tries has faults all over, not a few new
      // nodes put onto the wrong corner: the shorter reach would not settle
      // them either.
      if (!attempt.FaultsLeft || attempt.LimitReached) std::rethrow_exception(first);
    }
    for (std::int32_t i = 0; i < Result->GetNodeCount(); ++i) {
      TQGM_Node* n = Result->GetNode(i);
      const auto& p = engineNodes[static_cast<std::size_t>(i)];
      n->x = p[0], n->y = p[1], n->z = p[2];
    }
  }
  std::rethrow_exception(first);
}
