/*
 * Drives an exact left-to-right sweep whose results wait outside the graph until they are applied.
 * FindIntersections loads the graph's points as events, and for each one GatherLinesAtEvent
 * removes ending lines and brackets the bundles through it with _bottom, _top, _lower and _upper.
 * HandleEvent uses these four nodes to split, reverse and insert lines, to queue crossings of new
 * neighbours and to assign windings. The full mode leaves a split list per line, the boundary mode
 * a chain of piece records, and ApplyIntersections turns either into the final lines. The sweep
 * has to come first, and the constructors run it when they get a graph.
 */
#include "Unit_LineSegIntxn.h"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_GraphUtils.h"

namespace {
constexpr const char* kModule = "Unit_LineSegIntxn";

// The tree passes pointers to its data slots, hence the extra dereference. Events with equal
// coordinates compare as 0 whatever their kind, so a crossing that falls on a graph point or on a
// queued crossing is refused as a duplicate.
std::int32_t EventOrder(void*, void* const* a, void* const* b) {
  const auto* ea = static_cast<const TEventLSI*>(*a);
  const auto* eb = static_cast<const TEventLSI*>(*b);
  return CompareGraphCoordinates(ea->X, ea->Y, eb->X, eb->Y);
}

// Line flags of the boundary mode.
constexpr std::uint8_t kBundled = 1;        // the line has shared a bundle
// AssignWindings derives this bit from kBundled when a piece starts, and EndPiece copies it into
// the record. kBundled is kept from then on, so later pieces of the line carry the mark even after
// it has left the bundle.
constexpr std::uint8_t kPieceMayMerge = 2;  // its current piece started in a bundle

bool IsIntegerLine(const TGraphLine* l) {
  return l->P0->X.Kind == ntInteger && l->P0->Y.Kind == ntInteger && l->P1->X.Kind == ntInteger &&
         l->P1->Y.Kind == ntInteger;
}
}  // namespace

TLineSegIntxn::TLineSegIntxn(TGraphContainer* graph, bool computeWindings)
    : _graph(graph), _computeWindings(computeWindings) {
  if (_graph) FindIntersections();
}

// Windings are forced on here because they decide which pieces are recorded and kept.
TLineSegIntxn::TLineSegIntxn(TGraphContainer* graph, std::int32_t outsideMax, std::int32_t insideMin)
    : _graph(graph), _computeWindings(true), _boundaryOnly(true), _outsideMax(outsideMax), _insideMin(insideMin) {
  LUM_ASSERT(outsideMax < insideMin, kModule);
  if (_graph) FindIntersections();
}

TLineSegIntxn::~TLineSegIntxn() = default;

void TLineSegIntxn::FindIntersections() {
  LUM_ASSERT(_graph != nullptr, kModule);
  _eventTree.emplace(EventOrder);
  _eventTree->NodeHeap->SetBlockListDelta(256);
  _sweepTree.emplace();
  const std::uint32_t pointCount = _graph->PointCount();
  const std::uint32_t lineCount = _graph->LineCount();
  // Node blocks sized to the graph (up to 262144 events, 131072 sweep nodes),
  // so that a small sweep does not reserve for a large one.
  const auto blockFor = [](std::uint32_t n, std::uint32_t largest) {
    // Rounds up to a power of two within 256 and the given limit: 10 gives 256, 1000 gives 1024,
    // 300000 events give 262144.
    return static_cast<std::int32_t>(std::clamp<std::uint32_t>(std::bit_ceil(std::max(n, 1u)), 256u, largest));
  };
  _eventTree->NodeHeap->SetElementsPerBlock(blockFor(pointCount, 262144));
  _eventTree->NodeHeap->SetFreeListDelta(std::max(1, blockFor(pointCount, 262144) / 4));
  _sweepTree->NodeHeap->SetElementsPerBlock(blockFor(lineCount, 131072));
  _sweepTree->NodeHeap->SetFreeListDelta(std::max(1, blockFor(lineCount, 131072) / 4));
  // Sized once, before the sweep: the event tree holds addresses of these elements, and start
  // lists and sweep nodes hold addresses in _lineLinks, so neither vector may grow while the sweep
  // runs.
  _pointEvents.assign(pointCount, TEventLSI{});
  _startLists.assign(pointCount, nullptr);
  _lineLinks.assign(lineCount, TLineLinkLSI{});
  if (_boundaryOnly) {
    LUM_ASSERT(!_graph->PointTreeEnabled(), kModule);
    // Pieces never merge through the tree here: KeepBoundaryPieces finds equal ones.
    _graph->DropLineTree();
    _pieces.assign(lineCount, TPiece{kGraphUnregisteredId, 0, TGraphWNum{0, 0}, kGraphUnregisteredId});
    _lineFlags.assign(lineCount, 0);
    _records.reserve(lineCount);
  } else {
    _splitLists.assign(lineCount, nullptr);
  }
  for (std::uint32_t id = 0; id < pointCount; ++id) {
    TGraphPt* p = _graph->GetPoint(id);
    // A removed point leaves a gap in the ids; its event slot stays unused and out of the tree.
    if (!p) continue;
    TEventLSI& e = _pointEvents[id];
    e.Point = p;
    e.X = p->X;
    e.Y = p->Y;
    const bool added = _eventTree->Add(&e);
    // Fails when two graph points share the same coordinates, since the second one is refused.
    LUM_ASSERT(added, kModule);
  }
  for (std::uint32_t id = 0; id < lineCount; ++id) {
    TGraphLine* l = _graph->GetLine(id);
    if (!l) continue;
    LUM_ASSERT(l->P0 != nullptr && l->P1 != nullptr, kModule);
    TLineLinkLSI& link = _lineLinks[id];
    // Lines are filed under P0 and later removed at P1, so P0 has to be the smaller end in sweep
    // order.
    link.Line = l;
    link.Next = _startLists[l->P0->Id];
    _startLists[l->P0->Id] = &link;
  }

  // Crossings found at an event lie behind it; an event leaves the tree once
  // handled (crossings equal to it are found in the tree until then).
  for (TPointerRBTree::TNodePtr n = _eventTree->First(); n; n = _eventTree->First()) {
    _current = static_cast<TEventLSI*>(n->Data);
    LUM_ASSERT(_current != nullptr, kModule);
    // Taken before handling, because CurrentPointId may give a crossing its point meanwhile.
    // Testing Point later would look up start lines under an id that _startLists was not sized
    // for.
    _currentIsCrossing = _current->Point == nullptr;
    // The searches below do not pass the event along, so the tree must know the position first.
    _sweepTree->SweepPosition = _current;
    GatherLinesAtEvent();
    HandleEvent();
    _eventTree->DeleteNode(n);
    // The full mode must keep handled crossings, because its split entries point to them until
    // ApplyIntersections has run.
    if (_boundaryOnly && _currentIsCrossing) {
      // Nothing refers to a handled crossing: its coordinates go with its
      // point, or back to the graph when it got none.
      if (!_current->Point) {
        ReturnFraction(_current->X);
        ReturnFraction(_current->Y);
      }
      *_current = TEventLSI{nullptr, GraphInteger(0), GraphInteger(0)};
      _freeEvents.push_back(_current);
    }
  }
  // Each line leaves the tree at the event of its P1, so a node left over means that an end was
  // missed.
  LUM_ASSERT(_sweepTree->Count == 0, kModule);
  // Only the events (their points) and the split lists are needed further.
  _eventTree.reset();
  _sweepTree.reset();
  _current = nullptr;
  _top = _bottom = _upper = _lower = nullptr;
  std::vector<TLineLinkLSI>().swap(_lineLinks);
  std::vector<TLineLinkLSI*>().swap(_startLists);
  std::vector<TEventLSI*>().swap(_freeEvents);
  // Records name their ends by point id, so no event is needed once the boundary sweep is over.
  if (_boundaryOnly) {
    std::vector<TEventLSI>().swap(_pointEvents);
    _eventStore.Clear();
  }
}

// Testing the first line is enough: the lines of one bundle lie on the same supporting line.
bool TLineSegIntxn::PassesThroughEvent(TNode node) const {
  LUM_ASSERT(node->Data != nullptr, kModule);
  return PointSideOfLine(_current->X, _current->Y, node->Data->Line) == 0;
}

// Walks with a pointer to the link field, so the head and inner entries are unlinked alike. Data
// may end up null; WalkThroughEvent then deletes the node.
void TLineSegIntxn::RemoveEndingLines(TNode node) {
  TLineLinkLSI** at = &node->Data;
  while (*at) {
    TGraphLine* l = (*at)->Line;
    LUM_ASSERT(l != nullptr && l->P1 != nullptr, kModule);
    if (CompareGraphCoordinates(l->P1->X, l->P1->Y, _current->X, _current->Y) == 0) {
      // Graph points enter the tree before any crossing, so the event at a line's end is that
      // point's own event.
      LUM_ASSERT(_current->Point == l->P1, kModule);
      if (_boundaryOnly) EndPiece(l, l->P1->Id);
      *at = (*at)->Next;
    } else {
      at = &(*at)->Next;
    }
  }
}

// Called upward first, then downward. If the upward walk kept nodes, the downward one just lowers
// _bottom; if it kept none, the first node kept on the way down also becomes _top.
TLineSegIntxn::TNode TLineSegIntxn::WalkThroughEvent(TNode n, bool up) {
  while (n && PassesThroughEvent(n)) {
    // Read before the removal below, which may delete n.
    TNode following = up ? _sweepTree->Next(n) : _sweepTree->Prev(n);
    RemoveEndingLines(n);
    if (!n->Data) {
      _sweepTree->DeleteNode(n);
    } else {
      TNode& nearEnd = up ? _bottom : _top;  // set by the first kept node
      TNode& farEnd = up ? _top : _bottom;    // moves with every kept node
      if (!nearEnd) nearEnd = n;
      farEnd = n;
      ++_throughCount;
    }
    n = following;
  }
  return n;
}

void TLineSegIntxn::GatherLinesAtEvent() {
  _top = _bottom = _upper = _lower = nullptr;
  _throughCount = 0;
  TNode found = _sweepTree->FindNode(nullptr);
  // With nothing found all four nodes stay null, and HandleEvent takes the neighbours from the
  // first node it inserts.
  if (!found) return;
  // Fetched before the upward walk, which may delete the found node.
  TNode below = _sweepTree->Prev(found);
  _upper = WalkThroughEvent(found, true);
  _lower = WalkThroughEvent(below, false);
}

// Prepends, and events come in ascending order, so each list runs from right to left, as
// ApplyIntersections needs it. The windings describe the piece to the right of the split and are
// filled in by AssignWindings when requested.
void TLineSegIntxn::AddSplit(TGraphLine* line) {
  TEventLinkLSI* s = _splitStore.Alloc();
  s->Event = _current;
  s->Windings = TGraphWNum{0, 0};
  s->Next = _splitLists[line->Id];
  _splitLists[line->Id] = s;
}

void TLineSegIntxn::HandleEvent() {
  if (_top || _bottom) {
    LUM_ASSERT(_top && _bottom, kModule);
    // Every through line is split here; then the bundles reverse their order.
    for (TNode n = _bottom;; n = _sweepTree->Next(n)) {
      LUM_ASSERT(n != nullptr, kModule);
      for (TLineLinkLSI* k = n->Data; k; k = k->Next) {
        if (!_boundaryOnly) {
          AddSplit(k->Line);
          continue;
        }
        TPiece& piece = _pieces[k->Line->Id];
        // Start is tested here although EndPiece tests it too: the argument would otherwise create
        // a graph point for a piece that is not recorded.
        if (piece.Start != kGraphUnregisteredId) EndPiece(k->Line, CurrentPointId());
        // Counts unrecorded pieces as well, because KeepBoundaryPieces derives line ids from these
        // numbers.
        ++piece.Ordinal;
      }
      if (n == _top) break;
    }
    // Bundles change places by swapping Data while the nodes stay. Three bundles A, B, C from
    // bottom to top need 3 / 2 = 1 swap and become C, B, A, with t and b meeting on the middle
    // node.
    TNode t = _top, b = _bottom;
    for (std::int32_t i = 0; i < _throughCount / 2; ++i) {
      std::swap(t->Data, b->Data);
      t = _sweepTree->Prev(t);
      b = _sweepTree->Next(b);
    }
    if (_throughCount % 2 == 1) LUM_ASSERT(t == b, kModule);
  }

  // Starting lines go in after the reversal, when the tree holds the order just right of the
  // event.
  if (!_currentIsCrossing) {
    TLineLinkLSI* link = _startLists[_current->Point->Id];
    while (link) {
      // Saved first, because the link is detached here and its Next then serves to chain it into a
      // bundle.
      TLineLinkLSI* nextLink = link->Next;
      link->Next = nullptr;
      TNode node = nullptr;
      const bool inserted = _sweepTree->InsertOrFind(link, node);
      LUM_ASSERT(inserted && node != nullptr, kModule);
      // A second entry means that the new line joined a collinear bundle, so lines that were
      // already in it are marked too.
      if (_boundaryOnly && node->Data->Next)
        for (const TLineLinkLSI* k = node->Data; k; k = k->Next) _lineFlags[k->Line->Id] |= kBundled;
      if (_top || _bottom) {
        LUM_ASSERT(_top && _bottom, kModule);
        // A node just outside the range widens it; one inside the range, or a bundle already
        // there, leaves the ends as they are.
        if (node == _sweepTree->Next(_top))
          _top = node;
        else if (node == _sweepTree->Prev(_bottom))
          _bottom = node;
      } else {
        _top = _bottom = node;
        if (!_upper) _upper = _sweepTree->Next(node);
        if (!_lower) _lower = _sweepTree->Prev(node);
      }
      link = nextLink;
    }
  }

  if (_top || _bottom) {
    LUM_ASSERT(_top && _bottom, kModule);
    // Bundles inside the range meet at this event and cannot meet again, so the two outer pairs
    // are the new neighbours to test.
    if (_upper) TestCrossing(Representative(_upper), Representative(_top));
    if (_lower) TestCrossing(Representative(_lower), Representative(_bottom));
    if (_computeWindings) AssignWindings();
  } else if (_upper && _lower) {
    // Everything at this event ended here, which makes the bundles above and below direct
    // neighbours.
    TestCrossing(Representative(_lower), Representative(_upper));
  }
}

// Picks the line that reaches farthest right. Testing a shorter one could miss a crossing beyond
// its end; lines that end earlier have left the bundle by then.
TGraphLine* TLineSegIntxn::Representative(TNode node) const {
  LUM_ASSERT(node != nullptr && node->Data != nullptr, kModule);
  TGraphLine* best = node->Data->Line;
  for (TLineLinkLSI* k = node->Data->Next; k; k = k->Next)
    if (TGraphContainer::ComparePoints(k->Line->P1, best->P1) > 0) best = k->Line;
  return best;
}

// Computes base + delta * ta / den as a whole part plus a fraction strictly between 0 and 1.
// Division truncates toward zero, so a negative remainder is moved down by one: base 10, delta -3,
// ta 1, den 2 give q = -1, r = -1 and the result 8 + 1/2. A zero remainder gives a plain integer
// without allocating.
TGraphNumber TLineSegIntxn::CrossingCoordinate(std::int64_t base, std::int64_t delta, std::int64_t ta,
                                               std::int64_t den) {
  const std::int64_t p = delta * ta;
  const std::int64_t q = p / den;
  const std::int64_t r = p % den;
  if (r == 0) return GraphInteger(base + q);
  TGraphFraction* f = _graph->AllocFraction();
  if (r > 0)
    *f = TGraphFraction{base + q, r, den};
  else
    *f = TGraphFraction{base + q - 1, r + den, den};
  LUM_ASSERT(f->Numerator >= 1 && f->Denominator >= 1, kModule);
  return GraphFractionNumber(f);
}

// Integers own no storage and are ignored. After the call the caller must not use its copy of a
// fraction again.
void TLineSegIntxn::ReturnFraction(const TGraphNumber& n) {
  if (n.Kind != ntFraction) return;
  *n.Fraction = TGraphFraction{0, 0, 1};
  _graph->FreeFraction(n.Fraction);
}

// Queues the crossing of two neighbours if it lies inside both lines and not behind the current
// event.
void TLineSegIntxn::TestCrossing(const TGraphLine* a, const TGraphLine* b) {
  LUM_ASSERT(a->DeltaValid && b->DeltaValid && IsIntegerLine(a) && IsIntegerLine(b), kModule);
  const std::int64_t ax0 = a->P0->X.Value, ay0 = a->P0->Y.Value, ax1 = a->P1->X.Value, ay1 = a->P1->Y.Value;
  const std::int64_t bx0 = b->P0->X.Value, by0 = b->P0->Y.Value, bx1 = b->P1->X.Value, by1 = b->P1->Y.Value;
  // The x test relies on P0 being the left end; y may fall along a line, so the next test needs
  // min and max.
  if (ax1 < bx0 || bx1 < ax0) return;
  if (std::max(ay0, ay1) < std::min(by0, by1) || std::max(by0, by1) < std::min(ay0, ay1)) return;
  const std::int64_t adx = a->Dx, ady = a->Dy, bdx = b->Dx, bdy = b->Dy;
  const std::int64_t m = adx * bdy - ady * bdx;
  // Parallel lines have no single crossing; collinear overlaps are handled as bundles.
  if (m == 0) return;
  // With overlapping ranges every difference stays within two deltas.
  const std::int64_t dx = bx0 - ax0, dy = by0 - ay0;
  // The crossing lies at ta / den along a and tb / den along b, with signs chosen so that den is
  // positive. For a from (0,0) to (4,4) and b from (0,3) to (4,0), m = -28, ta = tb = 12 and den =
  // 28, so x = 48 / 28, held as 1 + 20/28.
  std::int64_t ta, tb, den;
  if (m > 0) {
    ta = bdy * dx - bdx * dy;
    tb = ady * dx - adx * dy;
    den = m;
  } else {
    ta = bdx * dy - bdy * dx;
    tb = adx * dy - ady * dx;
    den = -m;
  }
  // Touching at an end point is left out: that point is an event already, and the other line is
  // found passing through it.
  if (ta <= 0 || ta >= den || tb <= 0 || tb >= den) return;

  TGraphNumber x, y;
  // A vertical or horizontal line gives its constant coordinate directly, without division or
  // fraction.
  if (adx == 0) {
    x = a->P0->X;
  } else if (bdx == 0) {
    x = b->P0->X;
  } else {
    LUM_ASSERT(adx * ta > 0, kModule);
    x = CrossingCoordinate(ax0, adx, ta, den);
  }
  if (ady == 0)
    y = a->P0->Y;
  else if (bdy == 0)
    y = b->P0->Y;
  else
    y = CrossingCoordinate(ay0, ady, ta, den);

  // A crossing left of the event was handled before; these lines have merely become neighbours
  // again. One equal to the event passes this test and is refused by the tree.
  if (CompareGraphCoordinates(x, y, _current->X, _current->Y) < 0) {
    ReturnFraction(x);
    ReturnFraction(y);
    return;
  }
  TEventLSI* e;
  if (!_freeEvents.empty()) {
    e = _freeEvents.back();
    _freeEvents.pop_back();
  } else {
    e = _eventStore.Alloc();
  }
  e->Point = nullptr;
  e->X = x;
  e->Y = y;
  TPointerRBTree::TNodePtr node = nullptr;
  // The point is queued already, for instance by another pair of lines through it, so the
  // fractions and the event go back for reuse.
  if (!_eventTree->AddGetNode(e, node)) {
    ReturnFraction(x);
    ReturnFraction(y);
    e->X = e->Y = GraphInteger(0);
    _freeEvents.push_back(e);
  }
}

// Works upward from the region below the range. Left is the region above a line and Right the one
// below: over winding 0, a bundle of weight 1 gets (1, 0), and a bundle of weight -1 above it gets
// (0, 1).
void TLineSegIntxn::AssignWindings() {
  std::int32_t w = 0;
  if (_lower) {
    LUM_ASSERT(_lower->Data != nullptr, kModule);
    const TGraphLine* l = _lower->Data->Line;
    if (_boundaryOnly) {
      w = _pieces[l->Id].Windings.Left;
    } else {
      // The head of the list is the newest split, so it describes the piece now in the sweep; an
      // unsplit line keeps its windings in itself.
      const TEventLinkLSI* s = _splitLists[l->Id];
      w = s ? s->Windings.Left : l->Windings.Left;
    }
  }
  for (TNode n = _bottom;; n = _sweepTree->Next(n)) {
    LUM_ASSERT(n != nullptr && n->Data != nullptr, kModule);
    std::int32_t sum = 0;
    for (const TLineLinkLSI* k = n->Data; k; k = k->Next) sum += k->Line->Weight;
    const TGraphWNum pair{w + sum, w};
    for (TLineLinkLSI* k = n->Data; k && _boundaryOnly; k = k->Next) {
      // The piece that starts here: recorded when it bounds or may merge.
      const std::uint32_t id = k->Line->Id;
      TPiece& piece = _pieces[id];
      piece.Windings = pair;
      const bool mayMerge = (_lineFlags[id] & kBundled) != 0;
      _lineFlags[id] = static_cast<std::uint8_t>(mayMerge ? kBundled | kPieceMayMerge : 0);
      piece.Start = mayMerge || GraphWindingsStraddle(pair, _outsideMax, _insideMin) ? CurrentPointId()
                                                                                     : kGraphUnregisteredId;
    }
    for (TLineLinkLSI* k = n->Data; k && !_boundaryOnly; k = k->Next) {
      // A line passing through had its split added at this event, so the head is the right entry.
      // A line starting here has none and stores the pair itself.
      TEventLinkLSI* s = _splitLists[k->Line->Id];
      if (s)
        s->Windings = pair;
      else
        k->Line->Windings = pair;
    }
    w += sum;
    if (n == _top) break;
  }
}

void TLineSegIntxn::AddPiece(std::uint32_t from, std::uint32_t right, std::int32_t weight, std::int32_t tag,
                             const TGraphWNum& windings) {
  if (weight == 0) return;
  const std::int32_t sign = weight > 0 ? 1 : -1;
  std::uint32_t id = 0;
  // A negative weight is passed on by swapping the ends.
  const bool added = weight > 0 ? _graph->AddLineTagged(id, from, right, tag) : _graph->AddLineTagged(id, right, from, tag);
  if (_computeWindings) {
    if (added) _graph->SetLineWindings(id, windings);
    return;
  }
  // Without windings a piece keeps the multiplicity of its line.
  TGraphLine* l = _graph->GetLine(id);
  // When the piece merges, AddLineTagged has already counted one unit, so the rest is added:
  // weight 3 adds 3 - 1 = 2 more.
  if (added)
    l->Weight = weight;
  else
    l->Weight += weight - sign;
}

// The new point is stored in the event, so all pieces that meet here share one id.
std::uint32_t TLineSegIntxn::CurrentPointId() {
  if (!_current->Point) {
    std::uint32_t id = 0;
    _graph->AddPoint(id, _current->X, _current->Y, -1);
    _current->Point = _graph->GetPoint(id);
  }
  return _current->Point->Id;
}

// Appends the piece to _records and chains it to the line's previous record, so each chain runs
// from right to left. Start is left as it is; AssignWindings sets it for the next piece.
void TLineSegIntxn::EndPiece(const TGraphLine* line, std::uint32_t end) {
  TPiece& piece = _pieces[line->Id];
  if (piece.Start == kGraphUnregisteredId) return;
  LUM_ASSERT(_records.size() < kGraphUnregisteredId, kModule);
  _records.push_back(TPieceRecord{line->Id, piece.Ordinal, piece.Start, end, piece.Windings, piece.LastRecord,
                                  (_lineFlags[line->Id] & kPieceMayMerge) != 0});
  piece.LastRecord = static_cast<std::uint32_t>(_records.size() - 1);
}

// The full split (ApplyIntersections without thresholds) frees the id of
// every line with splits, from the highest id down, and gives the line's
// pieces, right to left, the oldest freed id or a new one; a piece equal to
// a line already there merges into it (the weight takes +-1, no id), and
// the pieces of a line of weight 0 are dropped. The same ids are counted
// here, and only the recorded pieces that bound the result are stored.
void TLineSegIntxn::KeepBoundaryPieces() {
  std::vector<TPieceRecord> records;
  records.swap(_records);
  struct TKept {
    std::uint32_t Id;
    TGraphLineSpec Line;
  };
  std::vector<TKept> kept;
  kept.reserve(records.size());
  // Lines that may merge, by their end points: the index of their kept line, or -1.
  std::unordered_map<std::uint64_t, std::int64_t> mergeable;
  const auto key = [](const TPieceRecord& r) { return (std::uint64_t{r.P0} << 32) | r.P1; };
  const auto keep = [&](const TPieceRecord& r, std::uint32_t id, std::int32_t weight, std::int32_t tag) {
    std::int64_t index = -1;
    if (GraphWindingsStraddle(r.Windings, _outsideMax, _insideMin)) {
      index = static_cast<std::int64_t>(kept.size());
      kept.push_back(TKept{id, TGraphLineSpec{r.P0, r.P1, weight, tag, r.Windings}});
    }
    // Entered even with index -1, so that an equal piece found later is seen as merged and takes
    // no id.
    if (r.MayMerge) mergeable.emplace(key(r), index);
  };

  const std::uint32_t lineCount = _graph->LineCount();
  // Lines without splits keep their ids, weights and tags.
  for (std::uint32_t i = 0; i < lineCount; ++i) {
    // Unsplit lines come first because they hold their ids throughout, and pieces of split lines
    // may merge into them.
    if (_pieces[i].Ordinal != 0 || _pieces[i].LastRecord == kGraphUnregisteredId) continue;
    const TPieceRecord& r = records[_pieces[i].LastRecord];
    const TGraphLine* l = _graph->GetLine(i);
    LUM_ASSERT(l != nullptr && r.Previous == kGraphUnregisteredId && l->P0->Id == r.P0 && l->P1->Id == r.P1,
               kModule);
    keep(r, i, l->Weight, l->Tag);
  }

  std::vector<std::uint32_t> freeIds;
  std::size_t freeHead = 0;
  std::uint64_t nextId = lineCount;
  // Accounts for n unrecorded pieces, using freed ids before new ones: with two freed ids left, n
  // = 5 uses both and advances nextId by 3.
  const auto skipIds = [&](std::uint64_t n) {
    const std::uint64_t reused = std::min<std::uint64_t>(n, freeIds.size() - freeHead);
    freeHead += reused;
    nextId += n - reused;
  };
  const auto takeId = [&]() -> std::uint32_t {
    if (freeHead < freeIds.size()) return freeIds[freeHead++];
    LUM_ASSERT(nextId < kGraphUnregisteredId, kModule);
    return static_cast<std::uint32_t>(nextId++);
  };
  for (std::uint32_t i = lineCount; i-- > 0;) {
    const TGraphLine* l = _graph->GetLine(i);
    if (!l || _pieces[i].Ordinal == 0) continue;
    // Freed before the weight test, because the full split removes a line of weight 0 too.
    freeIds.push_back(i);
    if (l->Weight == 0) continue;
    const std::int32_t sign = l->Weight > 0 ? 1 : -1;
    // Pieces are numbered from 0 at the left. With 4 splits and records 3 and 1, the walk skips
    // piece 4, takes an id for 3, skips 2, takes one for 1 and finally skips piece 0.
    std::int64_t next = _pieces[i].Ordinal;  // the rightmost piece not yet counted
    // The line's records, newest (rightmost) first.
    for (std::uint32_t r = _pieces[i].LastRecord; r != kGraphUnregisteredId; r = records[r].Previous) {
      const TPieceRecord& rec = records[r];
      LUM_ASSERT(rec.Line == i && static_cast<std::int64_t>(rec.Ordinal) <= next, kModule);
      skipIds(static_cast<std::uint64_t>(next - rec.Ordinal));
      next = static_cast<std::int64_t>(rec.Ordinal) - 1;
      if (rec.MayMerge) {
        const auto found = mergeable.find(key(rec));
        if (found != mergeable.end()) {
          // The equal piece already has its id, so just the weight changes, and only if that piece
          // is kept.
          if (found->second >= 0) kept[static_cast<std::size_t>(found->second)].Line.Weight += sign;
          continue;
        }
      }
      keep(rec, takeId(), rec.Windings.Left - rec.Windings.Right, l->Tag);
    }
    skipIds(static_cast<std::uint64_t>(next + 1));
  }
  LUM_ASSERT(nextId <= kGraphUnregisteredId, kModule);
  // Working storage is released before the new line list is built, to keep peak memory down.
  std::vector<TPiece>().swap(_pieces);
  std::vector<std::uint8_t>().swap(_lineFlags);
  std::vector<TPieceRecord>().swap(records);
  decltype(mergeable)().swap(mergeable);

  // The kept lines replace all lines, in the order of their ids.
  std::sort(kept.begin(), kept.end(), [](const TKept& a, const TKept& b) { return a.Id < b.Id; });
  std::vector<TGraphLineSpec> lines;
  lines.reserve(kept.size());
  for (const TKept& k : kept) lines.push_back(k.Line);
  std::vector<TKept>().swap(kept);
  _graph->SetLines(lines);
}

void TLineSegIntxn::ApplyIntersections() {
  LUM_ASSERT(_graph != nullptr, kModule);
  if (_boundaryOnly) {
    if (!_applied) KeepBoundaryPieces();
    _applied = true;
    return;
  }
  // Runs from the highest id down, the order that KeepBoundaryPieces reproduces when it counts
  // ids.
  for (std::size_t i = _splitLists.size(); i-- > 0;) {
    const auto id = static_cast<std::uint32_t>(i);
    if (!_splitLists[i] || id >= _graph->LineCount()) continue;
    TGraphLine* line = _graph->GetLine(id);
    if (!line) continue;
    TGraphPt* p0 = line->P0;
    TGraphPt* p1 = line->P1;
    LUM_ASSERT(p0 != nullptr && p1 != nullptr, kModule);
    // Copied before RemoveLine, after which the line must not be read.
    const std::int32_t weight = line->Weight;
    const TGraphWNum own = line->Windings;
    const std::int32_t tag = line->Tag;
    _graph->RemoveLine(id);
    std::uint32_t right = p1->Id;
    // Goes from right to left: with splits s1 < s2 the pieces are s2 to P1, s1 to s2, then P0 to
    // s1. Each split supplies the windings of the piece on its right, and the leftmost piece takes
    // the line's own.
    for (const TEventLinkLSI* s = _splitLists[i]; s; s = s->Next) {
      TEventLSI* e = s->Event;
      LUM_ASSERT(e != nullptr, kModule);
      // The first line to reach a crossing creates its point; the others through it reuse the
      // point.
      if (!e->Point) {
        std::uint32_t pid = 0;
        _graph->AddPoint(pid, e->X, e->Y, -1);
        e->Point = _graph->GetPoint(pid);
      }
      AddPiece(e->Point->Id, right, weight, tag, s->Windings);
      right = e->Point->Id;
    }
    AddPiece(p0->Id, right, weight, tag, own);
  }
  // The ids now name pieces: a second call must not split them again.
  _splitLists.clear();
}
