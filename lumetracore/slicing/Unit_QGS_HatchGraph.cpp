/*
 * Builds a graph of snapped hatch ends and reads it back as polylines. The constructor sends each
 * hatch through AddHatch, which finds or makes its two nodes with LookupNode and links the edge
 * into both. WritePolylines takes each free edge as a seed and, when joining, lets TraceChain
 * extend it from both ends, with NextEdge choosing each step. The polyline number in an edge is
 * the shared mark that it is taken, so one call writes an edge into one contour only.
 */
#include "Unit_QGS_HatchGraph.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_GeometryFunctions2D.h"
#include "Unit_IntegerGeometry.h"

namespace {
constexpr const char* kModule = "Unit_QGS_HatchGraph";

// round(v / precision) in single precision, halves to even.
std::int32_t Snap(float v, float precision) {
  const float q = std::nearbyint(v / precision);
  // The negated test also catches NaN, and 2147483648 itself is excluded because it does not fit
  // the cast.
  if (!(q >= -2147483648.0f && q < 2147483648.0f)) throw EQGS_HatchGraph("hatch end outside the grid range");
  return static_cast<std::int32_t>(q);
}

THatchGraphNode* OtherEnd(const THatchGraphEdge* e, const THatchGraphNode* n) {
  // Exactly one end may be n; AddHatch never links an edge with equal ends, so the other end is
  // unambiguous.
  LUM_ASSERT((e->node0 == n) != (e->node1 == n), kModule);
  return e->node0 == n ? e->node1 : e->node0;
}

// From node a to node b, normalised when longer than 1e-4.
TGF2DPoint Direction(const THatchGraphNode* a, const THatchGraphNode* b) {
  // Widening comes first because from x = -2000000000 to 2000000000 the difference is 4000000000,
  // beyond int32.
  TGF2DPoint d{static_cast<float>(std::int64_t{b->x} - a->x), static_cast<float>(std::int64_t{b->y} - a->y)};
  Point2DNormalize(d);
  return d;
}

std::int32_t ByLength(void*, void* a, void* b) {
  const auto* ea = static_cast<const THatchGraphEdge*>(a);
  const auto* eb = static_cast<const THatchGraphEdge*>(b);
  const float la = IntDistance2D({ea->node0->x, ea->node0->y}, {ea->node1->x, ea->node1->y});
  const float lb = IntDistance2D({eb->node0->x, eb->node0->y}, {eb->node1->x, eb->node1->y});
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

std::int32_t ByIndex(void*, void* a, void* b) {
  return IntCompare(static_cast<const THatchGraphEdge*>(a)->index, static_cast<const THatchGraphEdge*>(b)->index);
}
}  // namespace

TQGS_HatchGraph::TQGS_HatchGraph(const TQGS_Slice* slice, float precision, std::uint8_t sortMode, bool joinChains,
                                 bool consecutiveOnly)
    : Precision(precision),
      SortMode(sortMode),
      JoinChains(joinChains),
      ConsecutiveOnly(consecutiveOnly),
      _slice(slice),
      _tree(this),
      _nodes(sizeof(THatchGraphNode), 16),
      _edgeRecords(sizeof(THatchGraphEdge), 16),
      _links(sizeof(THatchGraphLink), 16),
      _spareNodes(16),
      _edges(32) {
  LUM_ASSERT(slice != nullptr, kModule);
  LUM_ASSERT(precision > 0.0f, kModule);
  const std::int32_t n = slice->GetHatchCount();
  for (std::int32_t i = 0; i < n; ++i) AddHatch(slice->GetHatch(i));
}

TQGS_HatchGraph::~TQGS_HatchGraph() = default;

THatchGraphNode* TQGS_HatchGraph::LookupNode(float x, float y) {
  const std::int32_t gx = Snap(x, Precision);
  const std::int32_t gy = Snap(y, Precision);
  // The tree compares node records, so a candidate is filled before the lookup; if its position is
  // already known, it goes to _spareNodes for reuse and the node in the tree is returned.
  auto* node = _spareNodes.IsEmpty() ? static_cast<THatchGraphNode*>(_nodes.NewRecord())
                                     : static_cast<THatchGraphNode*>(_spareNodes.Pop());
  *node = THatchGraphNode{gx, gy, nullptr};
  THatchGraphTree::TNodePtr entry = nullptr;
  if (_tree.AddGetNode(node, entry)) return node;
  _spareNodes.Push(node);
  return entry->Data;
}

void TQGS_HatchGraph::AddHatch(const TQGS_SliceHatch* hatch) {
  auto* e = static_cast<THatchGraphEdge*>(_edgeRecords.NewRecord());
  e->index = _edgeRecords.Count;
  e->node0 = LookupNode(hatch->x1, hatch->y1);
  e->node1 = LookupNode(hatch->x2, hatch->y2);
  e->hatch = hatch;
  if (e->node0 == e->node1) return;
  _edges.Add(e);
  for (THatchGraphNode* n : {e->node0, e->node1}) {
    auto* link = static_cast<THatchGraphLink*>(_links.NewRecord());
    *link = THatchGraphLink{e, n->firstLink};
    // Links go in at the head: a node met by hatches 1, 2 and 3 lists 3, 2, 1, so NextEdge sees
    // the newest first when directions tie.
    n->firstLink = link;
  }
}

THatchGraphEdge* TQGS_HatchGraph::NextEdge(THatchGraphEdge* arriving, THatchGraphNode* node) {
  const TGF2DPoint incoming = Direction(OtherEnd(arriving, node), node);
  THatchGraphEdge* best = nullptr;
  float bestDot = 0.0f;
  for (THatchGraphLink* l = node->firstLink; l != nullptr; l = l->next) {
    THatchGraphEdge* c = l->edge;
    if (c->polyline != 0 || c == arriving) continue;
    const float dot = Point2DDot(incoming, Direction(node, OtherEnd(c, node)));
    // A dot near 1 is straight on and near -1 a turn back; the null test lets even a turn back win
    // when it is the only free edge.
    if (best == nullptr || dot > bestDot) {
      best = c;
      bestDot = dot;
    }
  }
  // Only the winner is tested: arriving by hatch 5, the chain ends if hatch 9 lies straighter than
  // hatch 4, even though 4 is free.
  if (best != nullptr && ConsecutiveOnly && best->index != arriving->index - 1) return nullptr;
  return best;
}

THatchGraphNode* TQGS_HatchGraph::TraceChain(THatchGraphEdge* start, THatchGraphNode* node, std::int32_t polyline,
                                             TFastPointerList& chain) {
  LUM_ASSERT(start != nullptr && node != nullptr, kModule);
  THatchGraphEdge* c = start;
  std::int32_t position = 1;
  for (;;) {
    chain.Add(c);
    // The mark must be set before NextEdge runs, which skips marked edges; each step uses up a
    // free edge, so even a loop ends.
    c->polyline = polyline;
    c->position = position++;
    THatchGraphEdge* next = NextEdge(c, node);
    if (next == nullptr) return node;
    node = OtherEnd(next, node);
    c = next;
  }
}

void TQGS_HatchGraph::WritePolylines(TQGS_Slice* target) {
  LUM_ASSERT(target != nullptr, kModule);
  if (SortMode == 0)
    _edges.Sort(&ByLength);
  else if (SortMode == 1)
    _edges.Sort(&ByIndex);
  const std::int32_t count = _edges.Count();
  for (std::int32_t i = 0; i < count; ++i) EdgeAt(i)->polyline = 0;
  auto write = [&](TQGS_SlicePolyline* contour, const THatchGraphNode* n) {
    target->AddPoint(contour, static_cast<float>(n->x) * Precision, static_cast<float>(n->y) * Precision, nullptr);
  };
  std::int32_t polyline = 1;
  TFastPointerList backward(32), forward(32);
  for (std::int32_t i = 0; i < count; ++i) {
    THatchGraphEdge* e = EdgeAt(i);
    if (e->polyline != 0) continue;
    TQGS_SlicePolyline* contour = target->AddContour();
    if (!JoinChains) {
      e->polyline = polyline;
      write(contour, e->node0);
      write(contour, e->node1);
    } else {
      backward.Clear();
      forward.Clear();
      THatchGraphNode* current = TraceChain(e, e->node0, polyline, backward);
      // The backward trace has first pick of the free edges; on a lone triangle it goes all the
      // way round and forward holds just e.
      TraceChain(e, e->node1, polyline, forward);
      LUM_ASSERT(backward.GetItem(0) == forward.GetItem(0), kModule);
      write(contour, current);
      // Stops at 1 because entry 0 is e in both lists and the forward loop walks it. With nodes P0
      // to P3 in a row and seed P1-P2, P0 is written above, P1 here, then P2 and P3.
      for (std::int32_t k = backward.Count() - 1; k >= 1; --k) {
        current = OtherEnd(static_cast<THatchGraphEdge*>(backward.GetItem(k)), current);
        write(contour, current);
      }
      for (std::int32_t k = 0; k < forward.Count(); ++k) {
        current = OtherEnd(static_cast<THatchGraphEdge*>(forward.GetItem(k)), current);
        write(contour, current);
      }
    }
    ++polyline;
  }
}
