// Sweep-line segment intersection over a planar graph with line data,
// written once for any coordinate type. The sweep visits the graph points
// and the crossings it finds in (x, y) order, keeps the lines cutting the
// sweep in a status tree (lowest first) and records, per line, every event
// strictly inside it: proper crossings, graph points on the line
// (T-junctions) and the ends of collinear lines overlapping it.
// ApplyIntersections then adds the crossings as graph points (in reverse
// order of discovery) and replaces every line with recorded events by its
// pieces, from the highest line index down; pieces keep their line's tag.
//
// An instance supplies CompareCoord, PointLineSide (+1 above the line, that
// is left of PMin -> PMax; -1 below; 0 on it) and TestIntersection (a
// proper crossing of two status entries' lines after the current event,
// offered through OfferCrossing). Hooks: LineWillBeSplit, LinePieceAdded.
// Use: SetGraph, FindIntersections, ApplyIntersections (which resets).
// Degenerate input (vertical lines, several lines through a point,
// overlaps, touching ends) is resolved by splitting.
// Records come from heaps whose blocks SetGraph sizes to the graph (256 to
// 65536 records), released together by Reset.
// Violated preconditions are assertion failures naming
// _LINE_SEGMENT_INTERSECTION_Impl. Thread safety: none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_LSI_LineListNodeHeap.h"
#include "Unit_PlanarGraphContainerImpl.h"
#include "Unit_PointerRBTree.h"

template <class TTraits>
class TLineSegmentIntersectionImpl {
 public:
  using TGraph = typename TTraits::TGraph;
  using TCoord = typename TTraits::TCoord;
  using TEvent = typename TTraits::TEvent;
  using TEventListNode = typename TTraits::TEventListNode;
  using TLineData = typename TGraph::TLineData;
  using TPoint = typename TGraph::TPoint;
  using TStatusNode = TPointerRBTree::TNodePtr;

  TLineSegmentIntersectionImpl()
      : fEventQueue(&CompareEventRecords, &fEventTreeNodes, this),
        fStatus(&CompareStatusRecords, &fStatusTreeNodes, this) {
    fEventTreeNodes.SetElementsPerBlock(65536);
    fStatusTreeNodes.SetElementsPerBlock(65536);
  }
  TLineSegmentIntersectionImpl(const TLineSegmentIntersectionImpl&) = delete;
  TLineSegmentIntersectionImpl& operator=(const TLineSegmentIntersectionImpl&) = delete;
  virtual ~TLineSegmentIntersectionImpl() = default;

  // Resets, then attaches graph (nullptr detaches only) and builds the
  // point events and the lists of lines starting at each point.
  void SetGraph(TGraph* graph) {
    Reset();
    fGraph = graph;
    if (graph == nullptr) return;
    LUM_ASSERT(graph->HasLineData(), kModule);
    const std::int32_t points = graph->PointCount();
    SizeBlocks(points + graph->LineCount());
    fPointEvents.assign(static_cast<std::size_t>(points), nullptr);
    fStartingLines.assign(static_cast<std::size_t>(points), nullptr);
    for (std::int32_t i = 0; i < points; ++i) {
      if ((graph->GetPointFlags(i) & kGraphSlotInUse) == 0) continue;
      const TPoint* p = graph->GetPoint(i);
      LUM_ASSERT(p != nullptr, kModule);
      auto* e = static_cast<TEvent*>(fEventHeap.AllocElement());
      e->PointIndex = i;
      e->X = p->X;  // shares the graph's number words
      e->Y = p->Y;
      e->Tag = -1;
      fPointEvents[static_cast<std::size_t>(i)] = e;
      const bool added = fEventQueue.Add(e);
      LUM_ASSERT(added, kModule);
    }
    const std::int32_t lines = graph->LineCount();
    fLineCrossings.assign(static_cast<std::size_t>(lines), nullptr);
    for (std::int32_t i = 0; i < lines; ++i) {
      if ((graph->GetLineFlags(i) & kGraphSlotInUse) == 0) continue;
      const TLineData* d = graph->GetLineData(i);
      LUM_ASSERT(d != nullptr && d->PMin != nullptr, kModule);
      auto* n = static_cast<TLSIlineListNode*>(fLineNodeHeap.AllocElement());
      auto& head = fStartingLines[static_cast<std::size_t>(d->PMin->Index)];
      n->Line = i;
      n->Next = head;
      head = n;
    }
  }

  // Runs the sweep; the recorded events stay until ApplyIntersections.
  virtual void FindIntersections() {
    LUM_ASSERT(fGraph != nullptr, kModule);
    void* e = nullptr;
    if (!fEventQueue.ExtractFirst(e)) return;
    fCurrentEvent = static_cast<TEvent*>(e);
    InsertAtEvent();
    while (fEventQueue.ExtractFirst(e)) {
      fCurrentEvent = static_cast<TEvent*>(e);
      RemoveAtEvent();
      InsertAtEvent();
    }
    LUM_ASSERT(fEventQueue.Count == 0 && fStatus.Count == 0, kModule);
  }

  // Adds the crossings as graph points, splits the lines, then resets.
  void ApplyIntersections() {
    LUM_ASSERT(fGraph != nullptr, kModule);
    for (TEventListNode* n = fNewEvents; n != nullptr; n = n->Next) {
      TEvent* e = n->Event;
      LUM_ASSERT(e->PointIndex < 0, kModule);
      std::int32_t index = -1;
      if (!fGraph->AddPoint(e->X, e->Y, e->Tag, index)) ReleaseEventCoords(e);
      e->PointIndex = index;
    }
    fNewEvents = nullptr;
    for (std::int32_t i = static_cast<std::int32_t>(fLineCrossings.size()) - 1; i >= 0; --i) {
      TEventListNode* list = fLineCrossings[static_cast<std::size_t>(i)];
      if (list == nullptr || (fGraph->GetLineFlags(i) & kGraphSlotInUse) == 0) continue;
      const TLineData* d = fGraph->GetLineData(i);
      LUM_ASSERT(d != nullptr && d->PMin != nullptr && d->PMax != nullptr, kModule);
      const std::int32_t pMin = d->PMin->Index, pMax = d->PMax->Index;
      const std::int32_t tag = fGraph->GetLineTag(i);
      LineWillBeSplit(i);
      fGraph->DeleteLine(i);
      // Newest first: the recorded points run from PMax towards PMin.
      std::int32_t prev = pMax;
      std::int32_t piece = -1;
      for (TEventListNode* n = list; n != nullptr; n = n->Next) {
        const std::int32_t p = n->Event->PointIndex;
        LUM_ASSERT(p >= 0 && p < fGraph->PointCount(), kModule);
        fGraph->AddLine(prev, p, tag, piece);
        LinePieceAdded(piece);
        prev = p;
      }
      fGraph->AddLine(prev, pMin, tag, piece);
      LinePieceAdded(piece);
      fLineCrossings[static_cast<std::size_t>(i)] = nullptr;
    }
    Reset();
  }

  // Forgets everything (memory of the heaps is kept) and detaches the graph.
  virtual void Reset() {
    fCurrentEvent = nullptr;
    fHighestInserted = fLowestInserted = fNeighbourAbove = fNeighbourBelow = nullptr;
    fPassingLines = nullptr;
    fNewEvents = nullptr;
    fEventQueue.Clear();
    fStatus.Clear();
    fPointEvents.clear();
    fStartingLines.clear();
    fLineCrossings.clear();
    fEventHeap.ReleaseAll();
    fEventNodeHeap.ReleaseAll();
    fLineNodeHeap.ReleaseAll();
    fGraph = nullptr;
  }

  TGraph* Graph() const { return fGraph; }

  virtual std::int32_t CompareCoord(const TCoord& a, const TCoord& b) = 0;
  std::int32_t ComparePointCoords(const TCoord& x1, const TCoord& y1, const TCoord& x2, const TCoord& y2) {
    const std::int32_t c = CompareCoord(x1, x2);
    return c != 0 ? c : CompareCoord(y1, y2);
  }
  virtual std::int32_t PointLineSide(const TCoord& x, const TCoord& y, std::int32_t line) = 0;
  std::int32_t CompareEvents(const TEvent& a, const TEvent& b) { return ComparePointCoords(a.X, a.Y, b.X, b.Y); }

  // Order of the status from the lowest line to the highest at the current
  // event; newLine nullptr searches for a line through the event.
  std::int32_t CompareStatus(const TLSIlineListNode* newLine, const TLSIlineListNode* entry) {
    LUM_ASSERT(fCurrentEvent != nullptr && entry != nullptr, kModule);
    std::int32_t s = PointLineSide(fCurrentEvent->X, fCurrentEvent->Y, entry->Line);
    if (s == 0 && newLine != nullptr) {
      const TPoint* pMax = LineData(newLine->Line)->PMax;
      s = PointLineSide(pMax->X, pMax->Y, entry->Line);
    }
    return s;
  }

 protected:
  static constexpr const char* kModule = "_LINE_SEGMENT_INTERSECTION_Impl";

  // Tests the first lines of two status entries for a proper crossing after
  // the current event.
  virtual void TestIntersection(TStatusNode a, TStatusNode b) = 0;
  virtual void LineWillBeSplit(std::int32_t) {}
  virtual void LinePieceAdded(std::int32_t) {}
  // Returns the coordinates of a crossing event that the graph did not take.
  virtual void ReleaseEventCoords(TEvent* e) = 0;

  // Offers a crossing event to the queue: true when it is new (recorded in
  // the list of new events); false when an event at that point exists (the
  // caller disposes of e).
  bool OfferCrossing(TEvent* e) {
    if (!fEventQueue.Add(e)) return false;
    auto* n = static_cast<TEventListNode*>(fEventNodeHeap.AllocElement());
    n->Event = e;
    n->Next = fNewEvents;
    fNewEvents = n;
    return true;
  }
  TEvent* NewEvent() { return static_cast<TEvent*>(fEventHeap.AllocElement()); }
  void FreeEvent(TEvent* e) { fEventHeap.FreeElement(e); }
  TEvent* CurrentEvent() const { return fCurrentEvent; }
  TEventListNode* NewEvents() const { return fNewEvents; }

  const TLineData* LineData(std::int32_t line) const {
    const TLineData* d = fGraph->GetLineData(line);
    LUM_ASSERT(d != nullptr && d->PMin != nullptr && d->PMax != nullptr, kModule);
    return d;
  }
  // First line of a status entry.
  static std::int32_t EntryLine(TStatusNode n) {
    LUM_ASSERT(n != nullptr, kModule);
    return static_cast<const TLSIlineListNode*>(n->Data)->Line;
  }

 private:
  void RemoveAtEvent() {
    LUM_ASSERT(fCurrentEvent != nullptr && fPassingLines == nullptr, kModule);
    // Nothing passes through an isolated point: the neighbours of the last
    // event stay (the status has not changed since, so they are live).
    TStatusNode n = fStatus.FindNodeWithNodeCompare(nullptr, &CompareStatusSearch);
    if (n == nullptr) return;
    TStatusNode above = fStatus.Next(n);
    TStatusNode below = fStatus.Prev(n);
    const bool taken = TakeEntryAtEvent(n);
    LUM_ASSERT(taken, kModule);
    while (above != nullptr) {
      TStatusNode next = fStatus.Next(above);
      if (!TakeEntryAtEvent(above)) break;
      above = next;
    }
    fNeighbourAbove = above;
    while (below != nullptr) {
      TStatusNode next = fStatus.Prev(below);
      if (!TakeEntryAtEvent(below)) break;
      below = next;
    }
    fNeighbourBelow = below;
  }

  // Takes an entry through the current event out of the status: lines that
  // end here are released, lines that go on are kept for re-insertion and
  // record the event when it lies strictly inside them.
  bool TakeEntryAtEvent(TStatusNode entry) {
    auto* first = static_cast<TLSIlineListNode*>(entry->Data);
    if (PointLineSide(fCurrentEvent->X, fCurrentEvent->Y, first->Line) != 0) return false;
    fStatus.DeleteNode(entry);
    for (TLSIlineListNode *x = first, *next = nullptr; x != nullptr; x = next) {
      next = x->Next;
      const TLineData* d = LineData(x->Line);
      const std::int32_t c1 = ComparePointCoords(d->PMin->X, d->PMin->Y, fCurrentEvent->X, fCurrentEvent->Y);
      const std::int32_t c2 = ComparePointCoords(d->PMax->X, d->PMax->Y, fCurrentEvent->X, fCurrentEvent->Y);
      LUM_ASSERT(c1 <= 0 && c2 >= 0, kModule);
      if (c2 == 0) {
        x->Line = -1;
        x->Next = nullptr;
        fLineNodeHeap.FreeElement(x);
        continue;
      }
      if (c1 < 0) {
        auto* e = static_cast<TEventListNode*>(fEventNodeHeap.AllocElement());
        auto& head = fLineCrossings[static_cast<std::size_t>(x->Line)];
        e->Event = fCurrentEvent;
        e->Next = head;
        head = e;
      }
      x->Next = fPassingLines;
      fPassingLines = x;
    }
    return true;
  }

  void InsertAtEvent() {
    LUM_ASSERT(fCurrentEvent != nullptr, kModule);
    fHighestInserted = fLowestInserted = nullptr;
    TLSIlineListNode* starting = nullptr;
    if (fCurrentEvent->PointIndex >= 0) {
      auto& slot = fStartingLines[static_cast<std::size_t>(fCurrentEvent->PointIndex)];
      starting = slot;
      slot = nullptr;
    }
    TLSIlineListNode* passing = fPassingLines;
    fPassingLines = nullptr;
    for (TLSIlineListNode* list : {starting, passing}) {
      for (TLSIlineListNode *x = list, *next = nullptr; x != nullptr; x = next) {
        next = x->Next;
        x->Next = nullptr;
        if (fHighestInserted == nullptr) {
          TStatusNode node = nullptr;
          const bool created = fStatus.AddGetNode(x, node);
          LUM_ASSERT(created, kModule);
          fHighestInserted = fLowestInserted = node;
        } else {
          InsertLine(x);
        }
      }
    }
    if (fHighestInserted == nullptr) {
      if (fNeighbourBelow != nullptr && fNeighbourAbove != nullptr) TestIntersection(fNeighbourBelow, fNeighbourAbove);
      return;
    }
    fNeighbourAbove = fStatus.Next(fHighestInserted);
    fNeighbourBelow = fStatus.Prev(fLowestInserted);
    if (fNeighbourAbove != nullptr) TestIntersection(fNeighbourAbove, fHighestInserted);
    if (fNeighbourBelow != nullptr) TestIntersection(fNeighbourBelow, fLowestInserted);
  }

  void InsertLine(TLSIlineListNode* x) {
    LUM_ASSERT(fHighestInserted != nullptr && fLowestInserted != nullptr, kModule);
    TStatusNode node = nullptr;
    if (fStatus.AddGetNode(x, node)) {
      if (node == fStatus.Next(fHighestInserted))
        fHighestInserted = node;
      else if (node == fStatus.Prev(fLowestInserted))
        fLowestInserted = node;
      return;
    }
    // Collinear overlap: the line ending first leads the entry's chain.
    auto* h = static_cast<TLSIlineListNode*>(node->Data);
    if (CompareCoord(LineData(x->Line)->PMax->X, LineData(h->Line)->PMax->X) < 0) {
      x->Next = h;
      node->Data = x;
    } else {
      x->Next = h->Next;
      h->Next = x;
    }
  }

  static std::int32_t CompareEventRecords(void* context, void* const* a, void* const* b) {
    auto* self = static_cast<TLineSegmentIntersectionImpl*>(context);
    return self->CompareEvents(*static_cast<const TEvent*>(*a), *static_cast<const TEvent*>(*b));
  }
  static std::int32_t CompareStatusRecords(void* context, void* const* a, void* const* b) {
    auto* self = static_cast<TLineSegmentIntersectionImpl*>(context);
    return self->CompareStatus(static_cast<const TLSIlineListNode*>(*a), static_cast<const TLSIlineListNode*>(*b));
  }
  static std::int32_t CompareStatusSearch(void* context, const TPointerRBTree::TNode* probe,
                                          const TPointerRBTree::TNode* entry) {
    auto* self = static_cast<TLineSegmentIntersectionImpl*>(context);
    return self->CompareStatus(static_cast<const TLSIlineListNode*>(probe->Data),
                               static_cast<const TLSIlineListNode*>(entry->Data));
  }

  // New heap blocks hold about as many records as the graph has points and
  // lines, so that the many small graphs of a sweep per plane do not each
  // reserve for a large one. Blocks already taken are kept and reused.
  void SizeBlocks(std::int64_t Records) {
    std::int32_t block = 256;
    while (block < Records && block < 65536) block *= 2;
    for (TElementHeap* heap : {static_cast<TElementHeap*>(&fEventTreeNodes), static_cast<TElementHeap*>(&fStatusTreeNodes),
                               static_cast<TElementHeap*>(&fEventHeap), static_cast<TElementHeap*>(&fEventNodeHeap),
                               static_cast<TElementHeap*>(&fLineNodeHeap)}) {
      heap->SetElementsPerBlock(block);
      heap->SetFreeListDelta(std::max(1, block / 3));
    }
  }

  TGraph* fGraph = nullptr;
  TPointerRBTNodeHeap fEventTreeNodes;
  TPointerRBTNodeHeap fStatusTreeNodes;
  TPointerRBTree fEventQueue;
  TPointerRBTree fStatus;
  typename TTraits::TEventHeap fEventHeap;
  std::vector<TEvent*> fPointEvents;
  TEventListNode* fNewEvents = nullptr;
  typename TTraits::TEventListNodeHeap fEventNodeHeap;
  TLSIlineListNodeHeap fLineNodeHeap;
  TEvent* fCurrentEvent = nullptr;
  std::vector<TLSIlineListNode*> fStartingLines;
  TLSIlineListNode* fPassingLines = nullptr;
  std::vector<TEventListNode*> fLineCrossings;
  TStatusNode fHighestInserted = nullptr;
  TStatusNode fNeighbourAbove = nullptr;
  TStatusNode fLowestInserted = nullptr;
  TStatusNode fNeighbourBelow = nullptr;
};
