// Seidel triangulation of a planar graph, written once for any coordinate
// type. The graph's lines (which must not cross; run the segment
// intersection first where they may) are inserted one by one into a
// trapezoidal decomposition with a search structure of point, line and leaf
// nodes. Then every trapezoid whose two vertices are not joined by one of
// its bounding lines gets that diagonal, which cuts the plane into pieces
// that are monotone with one side a single line, and every closed piece is
// triangulated by a stack walk along its other side.
//
// Results go into the graph: the diagonals as new lines with tag -1, the
// triangles as triangle records of three line indices whose shared vertices
// run counter-clockwise. No inside test is made: every closed piece is
// triangulated and callers select. Pieces that are not closed (outside a
// concave contour without an enclosing frame) are skipped.
//
// An instance supplies CompareCoord (sweep order is x, then y) and
// PointLineSide (+1 left of the line's direction PMin -> PMax, -1 right,
// 0 on it). The graph must keep line data.
//
// Use: SetGraph, optionally SetRandomizedFlag(false) (the exact instance's
// SetRandomized), Triangulate. Each stage runs once (Flags bits 3, 5, 6);
// a second Triangulate adds nothing. SetGraph on a triangulator that had a
// graph resets everything and switches the shuffle off. The shuffle draws
// from a generator of the calling thread, so triangulators on different
// threads do not share state; the set of triangles does not depend on the
// insertion order, only their order and the indices of added lines do.
//
// Degenerate input (a vertex inside a line, collinear overlapping lines)
// raises ESTria "Point on line" or "Line on line"; the graph keeps what was
// added before and a later Triangulate starts the decomposition afresh.
// Violated preconditions are assertion failures naming _SEIDEL_TRIA_Impl.
// Cost: O(n log n) expected for n lines with the shuffle on.
// Thread safety: none; a triangulator, its graph and its coordinates are
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_IntSLL.h"
#include "Unit_PlanarGraphContainerImpl.h"
#include "Unit_SeidelTriaTypes.h"

// The generator behind the insertion shuffle: one per thread.
inline std::mt19937& SeidelShuffleGenerator() {
  thread_local std::mt19937 generator;
  return generator;
}

template <class TTraits>
class TSeidelTriaImpl {
 public:
  using TGraph = typename TTraits::TGraph;
  using TCoord = typename TGraph::TCoord;
  using TPoint = typename TGraph::TPoint;
  using TLineData = typename TGraph::TLineData;
  using TNode = TSTriaNode;
  using TTrap = TSTriaTrap<TPoint>;

  static constexpr std::uint16_t kFlagRandomized = 0x01;
  static constexpr std::uint16_t kFlagTrapezoidation = 0x08;
  static constexpr std::uint16_t kFlagDiagonals = 0x20;
  static constexpr std::uint16_t kFlagTriangles = 0x40;
  static constexpr std::int32_t kTrapGrowth = 256;

  TSeidelTriaImpl() : fFreeSlots(nullptr) { fFreeSlots.Mode = 0; }
  TSeidelTriaImpl(const TSeidelTriaImpl&) = delete;
  TSeidelTriaImpl& operator=(const TSeidelTriaImpl&) = delete;
  virtual ~TSeidelTriaImpl() = default;

  // Attaches graph (not owned; it must outlive the triangulation). When a
  // graph was attached before, everything is reset and the shuffle is off.
  void SetGraph(TGraph* graph) {
    if (fGraph != nullptr) {
      ResetStructure();
      fFlags = 0;
    }
    fGraph = graph;
  }
  TGraph* Graph() const { return fGraph; }
  bool GetRandomized() const { return (fFlags & kFlagRandomized) != 0; }
  std::uint16_t Flags() const { return fFlags; }
  // Trapezoid table slots handed out so far.
  std::int32_t TrapCount() const { return fTrapCount; }

  // Runs whatever stage has not run yet: trapezoidation, diagonals,
  // triangles.
  void Triangulate() {
    RequireGraph();
    if ((fFlags & kFlagTriangles) != 0) return;
    if ((fFlags & kFlagDiagonals) == 0) SplitMonotone();
    std::vector<TPlanarGraphLine*> chain;
    std::vector<TPlanarGraphLine*> stack;
    for (std::int32_t i = 0; i < fTrapCount; ++i) {
      const TTrap* t = fTraps[static_cast<std::size_t>(i)];
      if (t == nullptr || t->UpperLine == nullptr || t->LowerLine == nullptr) continue;
      LUM_ASSERT(t->LowPoint != nullptr && t->HighPoint != nullptr, kModule);
      if (LineData(t->UpperLine).PMin != t->LowPoint || LineData(t->LowerLine).PMin != t->LowPoint) continue;
      bool reversed = false;
      if (!WalkPiece(t, chain, reversed)) continue;
      LUM_ASSERT(chain.size() >= 3, kModule);
      if (chain.size() == 3)
        EmitTriangle(chain[0], chain[2], chain[1], reversed);
      else
        TriangulateChain(chain, stack, reversed);
    }
    fFlags |= kFlagTriangles;
  }

  virtual std::int32_t CompareCoord(const TCoord& a, const TCoord& b) = 0;
  // Sweep order: x, then y.
  virtual std::int32_t ComparePoints(const TPoint& p, const TPoint& q) {
    const std::int32_t c = CompareCoord(p.X, q.X);
    return c != 0 ? c : CompareCoord(p.Y, q.Y);
  }
  // +1 when q lies left of the direction PMin -> PMax of line (above a line
  // that is not vertical), -1 right of it, 0 on its supporting line.
  virtual std::int32_t PointLineSide(const TPoint& q, const TPlanarGraphLine* line) = 0;

 protected:
  static constexpr const char* kModule = "_SEIDEL_TRIA_Impl";

  void SetRandomizedFlag(bool on) {
    if (on)
      fFlags |= kFlagRandomized;
    else
      fFlags &= static_cast<std::uint16_t>(~kFlagRandomized);
  }

  const TLineData& LineData(const TPlanarGraphLine* line) const {
    LUM_ASSERT(line != nullptr, kModule);
    const TLineData* d = fGraph->GetLineData(line->Index);
    LUM_ASSERT(d != nullptr && d->PMin != nullptr && d->PMax != nullptr, kModule);
    return *d;
  }

 private:
  void RequireGraph() const {
    LUM_ASSERT(fGraph != nullptr && fGraph->HasLineData(), kModule);
  }

  // Releases nodes and trapezoids to their heaps (memory kept) and empties
  // the table, the free slots and the work lists.
  void ResetStructure() {
    fUpper.clear();
    fLower.clear();
    fCrossed.clear();
    fNodeHeap.ReleaseAll();
    fTrapHeap.ReleaseAll();
    fTraps.clear();
    fFreeSlots.Clear();
    fTrapCount = 0;
    fRoot = nullptr;
    fLowCap = fHighCap = nullptr;
  }

  TNode* NewNode() {
    auto* n = static_cast<TNode*>(fNodeHeap.AllocElement());
    *n = TNode{ntEmpty, nullptr, nullptr, nullptr};
    return n;
  }
  TNode* NewLeaf(TTrap* x) {
    TNode* n = NewNode();
    n->Kind = ntLeaf;
    n->Data = x;
    x->Node = n;
    return n;
  }

  TTrap* NewTrapezoid() {
    auto* t = static_cast<TTrap*>(fTrapHeap.AllocElement());
    *t = FreshTrap();
    std::int32_t index;
    if (fFreeSlots.Count == 0) {
      if (fTrapCount == static_cast<std::int32_t>(fTraps.size())) fTraps.resize(fTraps.size() + kTrapGrowth, nullptr);
      index = fTrapCount++;
    } else {
      index = fFreeSlots.Pop();
    }
    t->Index = index;
    fTraps[static_cast<std::size_t>(index)] = t;
    return t;
  }

  void FreeTrapezoid(std::int32_t i) {
    LUM_ASSERT(i >= 0 && i < fTrapCount && fTraps[static_cast<std::size_t>(i)] != nullptr, kModule);
    TTrap* t = fTraps[static_cast<std::size_t>(i)];
    *t = FreshTrap();
    fTrapHeap.FreeElement(t);
    fTraps[static_cast<std::size_t>(i)] = nullptr;
    fFreeSlots.Push(i);
  }

  static TTrap FreshTrap() {
    return TTrap{-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  }

  static void LinkUpper(TTrap* prev, TTrap* next) {
    prev->NextUpper = next;
    next->PrevUpper = prev;
  }
  static void LinkLower(TTrap* prev, TTrap* next) {
    prev->NextLower = next;
    next->PrevLower = prev;
  }

  void BuildTrapezoidation() {
    RequireGraph();
    ResetStructure();  // also after a failed earlier attempt
    const std::int32_t n = fGraph->LineCount();
    fOrder.resize(static_cast<std::size_t>(n));
    std::iota(fOrder.begin(), fOrder.end(), 0);
    if ((fFlags & kFlagRandomized) != 0) {
      std::mt19937& generator = SeidelShuffleGenerator();
      for (std::int32_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>((static_cast<std::uint64_t>(generator()) * static_cast<std::uint64_t>(n)) >> 32);
        std::swap(fOrder[static_cast<std::size_t>(i)], fOrder[j]);
      }
    }
    fRoot = NewLeaf(NewTrapezoid());
    for (const std::int32_t index : fOrder) {
      if ((fGraph->GetLineFlags(index) & kGraphSlotInUse) == 0) continue;
      TPlanarGraphLine* line = fGraph->GetLine(index);
      LUM_ASSERT(line != nullptr, kModule);
      InsertSegment(line);
    }
    fFlags |= kFlagTrapezoidation;
  }

  void InsertSegment(TPlanarGraphLine* s) {
    ThreadSegment(s);
    SplitTrapezoids(s);
    UpdateSearchStructure(s);
  }

  // The trapezoid that s leaves from its low end point.
  TTrap* LocateSegment(const TPlanarGraphLine* s) {
    const TLineData& sd = LineData(s);
    const TPoint* p = sd.PMin;
    TNode* n = fRoot;
    for (;;) {
      LUM_ASSERT(n != nullptr, kModule);
      switch (n->Kind) {
        case ntLeaf:
          return static_cast<TTrap*>(n->Data);
        case ntPoint:
          n = ComparePoints(*static_cast<const TPoint*>(n->Data), *p) <= 0 ? n->Right : n->Left;
          break;
        case ntLine: {
          const auto* l = static_cast<const TPlanarGraphLine*>(n->Data);
          const TLineData& ld = LineData(l);
          if (ld.Orientation == loVertical) {
            if (ld.PMin != p) throw ESTria("Point on line");
            // Two vertical lines leaving the same point overlap.
            if (sd.Orientation == loVertical) throw ESTria("Line on line");
            n = n->Right;
            break;
          }
          const TPoint* t = ld.PMin == p ? sd.PMax : p;
          const std::int32_t side = PointLineSide(*t, l);
          if (side == 0) throw ESTria("Line on line");
          n = side > 0 ? n->Left : n->Right;
          break;
        }
        default:
          throw ESTria("Illegal tree node type");
      }
    }
  }

  // Collects the trapezoids that s crosses, from its low end to its high end.
  void ThreadSegment(const TPlanarGraphLine* s) {
    fCrossed.clear();
    const TLineData& sd = LineData(s);
    const TPoint* q = sd.PMax;
    TTrap* t = LocateSegment(s);
    if (t->LowPoint != sd.PMin) RejectEndOnBound(*sd.PMin, t);
    for (;;) {
      fCrossed.push_back(t);
      LUM_ASSERT(static_cast<std::int32_t>(fCrossed.size()) <= fTrapCount, kModule);
      if (t->HighPoint == nullptr || ComparePoints(*t->HighPoint, *q) >= 0) {
        if (t->HighPoint != q) RejectEndOnBound(*q, t);
        return;
      }
      const std::int32_t side = PointLineSide(*t->HighPoint, s);
      if (side == 0) throw ESTria("Point on line");
      if (side < 0) {
        t->PassSide = 1;
        t = t->NextUpper;
      } else {
        t->PassSide = 2;
        t = t->NextLower;
      }
      LUM_ASSERT(t != nullptr, kModule);
    }
  }

  // An end point that falls inside trapezoid t, not on one of its vertices,
  // must not lie on its upper or lower line (a vertex inside a line).
  void RejectEndOnBound(const TPoint& end, const TTrap* t) {
    if ((t->UpperLine != nullptr && PointLineSide(end, t->UpperLine) == 0) ||
        (t->LowerLine != nullptr && PointLineSide(end, t->LowerLine) == 0))
      throw ESTria("Point on line");
  }

  // Replaces the crossed trapezoids by the pieces above (U) and below (W)
  // the segment, plus the caps beyond its end points.
  void SplitTrapezoids(TPlanarGraphLine* s) {
    const TLineData& sd = LineData(s);
    TPoint* p = sd.PMin;
    TPoint* q = sd.PMax;
    const std::size_t k = fCrossed.size();
    LUM_ASSERT(k >= 1, kModule);
    TTrap* t0 = fCrossed[0];
    TTrap* u = NewTrapezoid();
    u->UpperLine = t0->UpperLine;
    u->LowerLine = s;
    u->LowPoint = p;
    TTrap* w = NewTrapezoid();
    w->UpperLine = s;
    w->LowerLine = t0->LowerLine;
    w->LowPoint = p;
    fUpper.push_back(u);
    fLower.push_back(w);

    // Low end.
    if (t0->LowPoint == p) {
      fLowCap = nullptr;
      const bool a = t0->UpperLine != nullptr && LineData(t0->UpperLine).PMin == p;
      const bool b = t0->LowerLine != nullptr && LineData(t0->LowerLine).PMin == p;
      if (a && !b) {
        LUM_ASSERT(t0->PrevUpper == nullptr && t0->PrevLower != nullptr, kModule);
        LinkLower(t0->PrevLower, w);
      } else if (b && !a) {
        LUM_ASSERT(t0->PrevUpper != nullptr && t0->PrevLower == nullptr, kModule);
        LinkUpper(t0->PrevUpper, u);
      } else if (a && b) {
        LUM_ASSERT(t0->PrevUpper == nullptr && t0->PrevLower == nullptr, kModule);
      } else {
        LUM_ASSERT(t0->PrevUpper != nullptr && t0->PrevLower != nullptr, kModule);
        LinkUpper(t0->PrevUpper, u);
        LinkLower(t0->PrevLower, w);
      }
    } else {
      TTrap* cap = NewTrapezoid();
      cap->UpperLine = t0->UpperLine;
      cap->LowerLine = t0->LowerLine;
      cap->LowPoint = t0->LowPoint;
      cap->HighPoint = p;
      LinkUpper(cap, u);
      LinkLower(cap, w);
      if (t0->PrevUpper != nullptr) LinkUpper(t0->PrevUpper, cap);
      if (t0->PrevLower != nullptr) LinkLower(t0->PrevLower, cap);
      fLowCap = cap;
    }

    // Walls between consecutive crossed trapezoids: the piece on the side
    // of the wall's vertex ends there, the other goes on.
    for (std::size_t i = 1; i < k; ++i) {
      TTrap* prev = fCrossed[i - 1];
      TTrap* cur = fCrossed[i];
      LUM_ASSERT((prev->PassSide == 1 || prev->PassSide == 2) && prev->HighPoint == cur->LowPoint, kModule);
      TPoint* v = cur->LowPoint;
      if (prev->PassSide == 1) {
        TTrap* w2 = NewTrapezoid();
        w2->UpperLine = s;
        w2->LowerLine = cur->LowerLine;
        w2->LowPoint = v;
        LinkUpper(w, w2);
        if (cur->PrevLower != nullptr) LinkLower(cur->PrevLower, w2);
        w->HighPoint = v;
        if (prev->NextLower != nullptr) LinkLower(w, prev->NextLower);
        w = w2;
      } else {
        TTrap* u2 = NewTrapezoid();
        u2->UpperLine = cur->UpperLine;
        u2->LowerLine = s;
        u2->LowPoint = v;
        LinkLower(u, u2);
        if (cur->PrevUpper != nullptr) LinkUpper(cur->PrevUpper, u2);
        u->HighPoint = v;
        if (prev->NextUpper != nullptr) LinkUpper(u, prev->NextUpper);
        u = u2;
      }
      fUpper.push_back(u);
      fLower.push_back(w);
    }

    // High end.
    u->HighPoint = q;
    w->HighPoint = q;
    TTrap* last = fCrossed[k - 1];
    if (last->HighPoint == q) {
      fHighCap = nullptr;
      const bool a = last->UpperLine != nullptr && LineData(last->UpperLine).PMax == q;
      const bool b = last->LowerLine != nullptr && LineData(last->LowerLine).PMax == q;
      if (a && !b) {
        LUM_ASSERT(last->NextUpper == nullptr && last->NextLower != nullptr, kModule);
        LinkLower(w, last->NextLower);
      } else if (b && !a) {
        LUM_ASSERT(last->NextUpper != nullptr && last->NextLower == nullptr, kModule);
        LinkUpper(u, last->NextUpper);
      } else if (a && b) {
        LUM_ASSERT(last->NextUpper == nullptr && last->NextLower == nullptr, kModule);
      } else {
        LUM_ASSERT(last->NextUpper != nullptr && last->NextLower != nullptr &&
                       last->NextUpper->PrevLower == nullptr && last->NextLower->PrevUpper == nullptr,
                   kModule);
        LinkUpper(u, last->NextUpper);
        LinkLower(w, last->NextLower);
      }
    } else {
      TTrap* cap = NewTrapezoid();
      cap->UpperLine = last->UpperLine;
      cap->LowerLine = last->LowerLine;
      cap->LowPoint = q;
      cap->HighPoint = last->HighPoint;
      LinkUpper(u, cap);
      LinkLower(w, cap);
      if (last->NextUpper != nullptr) LinkUpper(cap, last->NextUpper);
      if (last->NextLower != nullptr) LinkLower(cap, last->NextLower);
      fHighCap = cap;
    }
  }

  // Turns the leaves of the crossed trapezoids into the inner nodes that
  // tell the new pieces apart, then releases the crossed trapezoids.
  void UpdateSearchStructure(TPlanarGraphLine* s) {
    const std::size_t k = fCrossed.size();
    LUM_ASSERT(k >= 1 && fUpper.size() == k && fLower.size() == k, kModule);
    const TLineData& sd = LineData(s);
    for (std::size_t i = 0; i < k; ++i) {
      TNode* n = fCrossed[i]->Node;
      LUM_ASSERT(n != nullptr && n->Kind == ntLeaf, kModule);
      if (i == 0 && fLowCap != nullptr) n = SplitLeafAtPoint(n, sd.PMin, fLowCap, false);
      if (i == k - 1 && fHighCap != nullptr) n = SplitLeafAtPoint(n, sd.PMax, fHighCap, true);
      n->Kind = ntLine;
      n->Data = s;
      n->Left = i > 0 && fUpper[i] == fUpper[i - 1] ? fUpper[i]->Node : NewLeaf(fUpper[i]);
      n->Right = i > 0 && fLower[i] == fLower[i - 1] ? fLower[i]->Node : NewLeaf(fLower[i]);
    }
    for (TTrap* t : fCrossed) FreeTrapezoid(t->Index);
    fCrossed.clear();
    fUpper.clear();
    fLower.clear();
  }

  // Makes n a point node with the cap's leaf on its outer side and returns
  // the new node on the inner side.
  TNode* SplitLeafAtPoint(TNode* n, TPoint* point, TTrap* cap, bool capAfter) {
    TNode* inner = NewNode();
    n->Kind = ntPoint;
    n->Data = point;
    if (capAfter) {
      n->Right = NewLeaf(cap);
      n->Left = inner;
    } else {
      n->Left = NewLeaf(cap);
      n->Right = inner;
    }
    return inner;
  }

  // Adds the diagonal of every trapezoid whose two vertices are not joined
  // by its upper or lower line.
  void SplitMonotone() {
    if ((fFlags & kFlagDiagonals) != 0) return;
    if ((fFlags & kFlagTrapezoidation) == 0) BuildTrapezoidation();
    const std::int32_t count = fTrapCount;
    for (std::int32_t i = 0; i < count; ++i) {
      TTrap* t = fTraps[static_cast<std::size_t>(i)];
      if (t == nullptr || t->LowPoint == nullptr || t->HighPoint == nullptr || t->UpperLine == nullptr ||
          t->LowerLine == nullptr)
        continue;
      if (Joins(t->UpperLine, t->LowPoint, t->HighPoint) || Joins(t->LowerLine, t->LowPoint, t->HighPoint)) continue;
      std::int32_t index = -1;
      const bool added = fGraph->AddLine(t->LowPoint->Index, t->HighPoint->Index, index);
      LUM_ASSERT(added, kModule);
      TPlanarGraphLine* diagonal = fGraph->GetLine(index);
      fCrossed.clear();
      fCrossed.push_back(t);
      SplitTrapezoids(diagonal);
      UpdateSearchStructure(diagonal);
    }
    fFlags |= kFlagDiagonals;
  }

  bool Joins(const TPlanarGraphLine* line, const TPoint* a, const TPoint* b) const {
    const TLineData& d = LineData(line);
    return d.PMin == a && d.PMax == b;
  }

  // Walks the piece that starts at trapezoid t: chain[0] is the single
  // line from its first to its last vertex, chain[1..] the other side in
  // sweep order. False when the piece is not closed.
  bool WalkPiece(const TTrap* t, std::vector<TPlanarGraphLine*>& chain, bool& reversed) const {
    if (t->NextUpper == nullptr && t->NextLower == nullptr) return false;
    // The single line above and the walk through the upper successors, or
    // the single line below and the walk through the lower ones.
    reversed = t->NextUpper == nullptr;
    TTrap* TTrap::*ahead = reversed ? &TTrap::NextLower : &TTrap::NextUpper;
    TTrap* TTrap::*aside = reversed ? &TTrap::NextUpper : &TTrap::NextLower;
    TPlanarGraphLine* TTrap::*single = reversed ? &TTrap::LowerLine : &TTrap::UpperLine;
    TPlanarGraphLine* TTrap::*walked = reversed ? &TTrap::UpperLine : &TTrap::LowerLine;
    TPlanarGraphLine* edge = t->*single;
    chain.assign({edge, t->*walked});
    while (t->*ahead != nullptr) {
      if (t->*aside != nullptr) return false;
      t = t->*ahead;
      if (t->*walked == nullptr || t->*single != edge) return false;
      chain.push_back(t->*walked);
    }
    return t->HighPoint == LineData(edge).PMax && t->HighPoint == LineData(t->*walked).PMax;
  }

  // Stack walk over a closed piece of at least four lines.
  void TriangulateChain(const std::vector<TPlanarGraphLine*>& chain, std::vector<TPlanarGraphLine*>& stack, bool reversed) {
    const std::size_t m = chain.size() - 1;
    LUM_ASSERT(m >= 3 && stack.empty(), kModule);
    const std::int32_t convex = reversed ? -1 : 1;
    stack.push_back(chain[1]);
    for (std::size_t i = 2; i < m; ++i) {
      TPlanarGraphLine* e = chain[i];
      while (!stack.empty() && PointLineSide(*LineData(e).PMax, stack.back()) == convex) {
        TPlanarGraphLine* top = stack.back();
        TPlanarGraphLine* d = AddDiagonal(LineData(top).PMin, LineData(e).PMax);
        EmitTriangle(d, e, top, reversed);
        stack.pop_back();
        e = d;
      }
      stack.push_back(e);
    }
    TPlanarGraphLine* e = chain[m];
    while (stack.size() >= 2) {
      TPlanarGraphLine* top = stack.back();
      stack.pop_back();
      TPlanarGraphLine* d = AddDiagonal(LineData(top).PMin, LineData(e).PMax);
      EmitTriangle(d, e, top, reversed);
      e = d;
    }
    TPlanarGraphLine* top = stack.back();
    stack.pop_back();
    EmitTriangle(chain[0], e, top, reversed);
  }

  TPlanarGraphLine* AddDiagonal(const TPoint* a, const TPoint* b) {
    std::int32_t index = -1;
    fGraph->AddLine(a->Index, b->Index, index);
    LUM_ASSERT(index >= 0, kModule);
    return fGraph->GetLine(index);
  }

  // Enters the triangle so that the vertices shared by its first and
  // second, second and third, third and first lines run counter-clockwise.
  void EmitTriangle(const TPlanarGraphLine* a, const TPlanarGraphLine* b, const TPlanarGraphLine* c, bool reversed) {
    if (reversed)
      fGraph->AddTriangle(a->Index, b->Index, c->Index);
    else
      fGraph->AddTriangle(a->Index, c->Index, b->Index);
  }

  std::uint16_t fFlags = kFlagRandomized;
  TGraph* fGraph = nullptr;
  TNode* fRoot = nullptr;
  typename TTraits::TNodeHeap fNodeHeap;
  std::int32_t fTrapCount = 0;
  std::vector<TTrap*> fTraps;
  TIntSLL fFreeSlots;  // freed table slots, reused oldest first
  typename TTraits::TTrapHeap fTrapHeap;
  TTrap* fLowCap = nullptr;
  TTrap* fHighCap = nullptr;
  // Work lists of the segment being inserted.
  std::vector<TTrap*> fUpper;
  std::vector<TTrap*> fLower;
  std::vector<TTrap*> fCrossed;
  std::vector<std::int32_t> fOrder;
};
