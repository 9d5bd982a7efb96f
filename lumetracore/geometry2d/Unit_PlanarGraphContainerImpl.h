// The planar graph container, written once for any coordinate type: points
// (de-duplicated by coordinate), undirected lines between two points
// (de-duplicated by their unordered end pair) and triangles (three line
// indices, never de-duplicated). Points and lines carry caller tags.
// With line data every line also knows its orientation and its end points in
// sweep order (PMin/PMax by x, then y) and by height (PLower/PUpper).
//
// TTraits supplies the record types (TCoord, TPoint, TLineData) and the
// element heap classes. An instance derives from TGraphContainerImpl and
// implements CompareCoord; it may override FindOrInsertPoint and
// ComputeLineData. The exact-only operations (GetPointFlags, DeleteLine,
// GetTriangleCorners, ClearTriangleLinks) are protected here and made public
// by the instance that offers them.
//
// Indices are stable; points are never deleted; a deleted line's index is
// reused by a later AddLine (oldest freed first). Tables reserve room 4096
// entries at a time (more once they are longer) and fill only the slots
// handed out; records come from element heaps of 256.
// Records are naturally aligned (they are never stored in a file), so their
// members may be bound to references.
// Violated preconditions are assertion failures naming _GRAPH_CONTAINER_Impl.
// Thread safety: none; one thread per container.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_ElementHeapImpl.h"
#include "Unit_IntSLL.h"
#include "Unit_PointerRBTree.h"

enum TLineOrientation : std::uint8_t { loNone = 0, loHorizontal = 1, loVertical = 2, loInclined = 3 };

struct TPlanarGraphLine {
  std::int32_t Index;  // -1 while not entered
  std::int32_t P0, P1;  // point indices in the caller's order
};

struct TGraphTriangle {
  std::int32_t Index;
  std::int32_t Lines[3];
};

// Bit 0 of an entry's flags: the slot is in use.
constexpr std::uint8_t kGraphSlotInUse = 1;

template <class TElement>
struct TGraphEntry {
  std::uint8_t Flags;
  TElement* Element;
  std::int32_t Tag;
};

// Per-line triangle links (two triangle indices per line).
using TGraphLineTriaLink = std::array<std::int32_t, 2>;

template <class TTraits>
class TGraphContainerImpl {
 public:
  using TCoord = typename TTraits::TCoord;
  using TPoint = typename TTraits::TPoint;
  using TLineData = typename TTraits::TLineData;
  static constexpr std::int32_t kGrowth = 4096;

  explicit TGraphContainerImpl(bool withLineData)
      : fWithLineData(withLineData),
        fFreePoints(&fQueueNodes),
        fFreeLines(&fQueueNodes),
        fPointTree(&ComparePointRecords, nullptr, this),
        fLineTree(&CompareLineRecords, nullptr, this) {
    fFreePoints.Mode = 0;
    fFreeLines.Mode = 0;
  }
  TGraphContainerImpl(const TGraphContainerImpl&) = delete;
  TGraphContainerImpl& operator=(const TGraphContainerImpl&) = delete;
  virtual ~TGraphContainerImpl() = default;

  // True when a new point was entered; false with the index of an equal
  // (or near) existing point.
  bool AddPoint(const TCoord& x, const TCoord& y, std::int32_t tag, std::int32_t& index) {
    auto* p = static_cast<TPoint*>(fPointHeap.AllocElement());
    std::memset(static_cast<void*>(p), 0, sizeof(TPoint));
    p->X = x;
    p->Y = y;
    p->Index = -1;
    TPoint* existing = nullptr;
    bool inserted;
    try {
      inserted = FindOrInsertPoint(p, existing);
    } catch (...) {
      fPointHeap.FreeElement(p);
      throw;
    }
    if (!inserted) {
      fPointHeap.FreeElement(p);
      index = existing->Index;
      return false;
    }
    index = NextIndex(fFreePoints, fPointCount, fPoints);
    p->Index = index;
    fPoints[static_cast<std::size_t>(index)] = {kGraphSlotInUse, p, tag};
    return true;
  }

  TPoint* GetPoint(std::int32_t index) const {
    CheckPointIndex(index);
    return fPoints[static_cast<std::size_t>(index)].Element;
  }
  std::int32_t GetPointTag(std::int32_t index) const {
    CheckPointIndex(index);
    return fPoints[static_cast<std::size_t>(index)].Tag;
  }

  // True when a new line was entered; false with index -1 for p0 = p1, or
  // with the index of the existing line between the same two points.
  bool AddLine(std::int32_t p0, std::int32_t p1, std::int32_t tag, std::int32_t& index) {
    CheckPointIndex(p0);
    CheckPointIndex(p1);
    LUM_ASSERT((fPoints[static_cast<std::size_t>(p0)].Flags & kGraphSlotInUse) != 0 &&
                   (fPoints[static_cast<std::size_t>(p1)].Flags & kGraphSlotInUse) != 0,
               kModule);
    if (p0 == p1) {
      index = -1;
      return false;
    }
    auto* l = static_cast<TPlanarGraphLine*>(fLineHeap.AllocElement());
    *l = {-1, p0, p1};
    TPlanarGraphLine* existing = nullptr;
    if (!FindOrInsertLine(l, existing)) {
      fLineHeap.FreeElement(l);
      index = existing->Index;
      return false;
    }
    const std::int32_t before = static_cast<std::int32_t>(fLines.size());
    index = NextIndex(fFreeLines, fLineCount, fLines);
    if (fWithLineData && static_cast<std::int32_t>(fLines.size()) != before) Append(fLineData, static_cast<TLineData*>(nullptr));
    l->Index = index;
    fLines[static_cast<std::size_t>(index)] = {kGraphSlotInUse, l, tag};
    if (fWithLineData) ComputeLineData(index);
    return true;
  }
  bool AddLine(std::int32_t p0, std::int32_t p1, std::int32_t& index) { return AddLine(p0, p1, -1, index); }

  TPlanarGraphLine* GetLine(std::int32_t index) const {
    CheckLineIndex(index);
    return fLines[static_cast<std::size_t>(index)].Element;
  }
  std::uint8_t GetLineFlags(std::int32_t index) const {
    CheckLineIndex(index);
    return fLines[static_cast<std::size_t>(index)].Flags;
  }
  // 0 for an index out of range.
  std::int32_t GetLineTag(std::int32_t index) const {
    if (index < 0 || index >= fLineCount) return 0;
    return fLines[static_cast<std::size_t>(index)].Tag;
  }
  bool HasLineData() const { return fWithLineData; }
  // nullptr out of range or without line data.
  TLineData* GetLineData(std::int32_t index) const {
    if (!fWithLineData || index < 0 || index >= fLineCount) return nullptr;
    return fLineData[static_cast<std::size_t>(index)];
  }

  std::int32_t AddTriangle(std::int32_t l0, std::int32_t l1, std::int32_t l2) {
    for (std::int32_t l : {l0, l1, l2}) {
      CheckLineIndex(l);
      LUM_ASSERT(fLines[static_cast<std::size_t>(l)].Element != nullptr, kModule);
    }
    if (fTriangleCount == static_cast<std::int32_t>(fTriangles.size())) Append(fTriangles, static_cast<TGraphTriangle*>(nullptr));
    auto* t = static_cast<TGraphTriangle*>(fTriangleHeap.AllocElement());
    *t = {fTriangleCount, {l0, l1, l2}};
    fTriangles[static_cast<std::size_t>(fTriangleCount)] = t;
    return fTriangleCount++;
  }
  // nullptr out of range.
  TGraphTriangle* GetTriangle(std::int32_t index) const {
    if (index < 0 || index >= fTriangleCount) return nullptr;
    return fTriangles[static_cast<std::size_t>(index)];
  }

  std::int32_t PointCount() const { return fPointCount; }
  std::int32_t LineCount() const { return fLineCount; }
  std::int32_t TriangleCount() const { return fTriangleCount; }

  // -1, 0 or +1; the order of points is x, then y.
  virtual std::int32_t CompareCoord(const TCoord& a, const TCoord& b) = 0;
  std::int32_t ComparePoints(const TPoint& a, const TPoint& b) {
    const std::int32_t c = CompareCoord(a.X, b.X);
    return c != 0 ? c : CompareCoord(a.Y, b.Y);
  }

 protected:
  static constexpr const char* kModule = "_GRAPH_CONTAINER_Impl";

  std::uint8_t GetPointFlags(std::int32_t index) const {
    CheckPointIndex(index);
    return fPoints[static_cast<std::size_t>(index)].Flags;
  }

  void DeleteLine(std::int32_t index) {
    CheckLineIndex(index);
    TGraphEntry<TPlanarGraphLine>& entry = fLines[static_cast<std::size_t>(index)];
    LUM_ASSERT((entry.Flags & kGraphSlotInUse) != 0 && entry.Element != nullptr, kModule);
    const bool removed = fLineTree.Remove(entry.Element);
    LUM_ASSERT(removed, kModule);
    *entry.Element = {-1, -1, -1};
    fLineHeap.FreeElement(entry.Element);
    if (fWithLineData && fLineData[static_cast<std::size_t>(index)] != nullptr) {
      std::memset(static_cast<void*>(fLineData[static_cast<std::size_t>(index)]), 0, sizeof(TLineData));
      fLineDataHeap.FreeElement(fLineData[static_cast<std::size_t>(index)]);
      fLineData[static_cast<std::size_t>(index)] = nullptr;
    }
    entry = {0, nullptr, 0};
    fFreeLines.Push(index);
  }

  // Corners of a triangle from its first two lines.
  void GetTriangleCorners(std::int32_t index, std::int32_t& a, std::int32_t& b, std::int32_t& c) const {
    const TGraphTriangle* t = GetTriangle(index);
    LUM_ASSERT(t != nullptr, kModule);
    const TPlanarGraphLine* l1 = GetLine(t->Lines[0]);
    const TPlanarGraphLine* l2 = GetLine(t->Lines[1]);
    LUM_ASSERT(l1 != nullptr && l2 != nullptr, kModule);
    auto other = [&](std::int32_t p) { return l2->P0 == p ? l2->P1 : l2->P0; };
    if (l1->P0 == l2->P0 || l1->P0 == l2->P1) {
      a = l1->P1;
      b = l1->P0;
      c = other(l1->P0);
    } else {
      LUM_ASSERT(l1->P1 == l2->P0 || l1->P1 == l2->P1, kModule);
      a = l1->P0;
      b = l1->P1;
      c = other(l1->P1);
    }
  }

  void ClearTriangleLinks() { fTriangleLinks.clear(); }

  // Base matching: exact equality through the point tree. True when p was
  // inserted; false with the equal record.
  virtual bool FindOrInsertPoint(TPoint* p, TPoint*& existing) {
    LUM_ASSERT(p != nullptr, kModule);
    TPointerRBTree::TNodePtr node = nullptr;
    if (fPointTree.AddGetNode(p, node)) return true;
    existing = static_cast<TPoint*>(node->Data);
    return false;
  }

  virtual bool FindOrInsertLine(TPlanarGraphLine* l, TPlanarGraphLine*& existing) {
    LUM_ASSERT(l != nullptr, kModule);
    TPointerRBTree::TNodePtr node = nullptr;
    if (fLineTree.AddGetNode(l, node)) return true;
    existing = static_cast<TPlanarGraphLine*>(node->Data);
    return false;
  }

  // Orientation and ordered end points of a line in use.
  virtual void ComputeLineData(std::int32_t index) {
    auto* d = static_cast<TLineData*>(fLineDataHeap.AllocElement());
    std::memset(static_cast<void*>(d), 0, sizeof(TLineData));
    fLineData[static_cast<std::size_t>(index)] = d;
    const TPlanarGraphLine* l = GetLine(index);
    TPoint* p0 = GetPoint(l->P0);
    TPoint* p1 = GetPoint(l->P1);
    const std::int32_t cx = CompareCoord(p0->X, p1->X);
    const std::int32_t cy = CompareCoord(p0->Y, p1->Y);
    LUM_ASSERT(cx != 0 || cy != 0, kModule);
    d->Orientation = loNone;
    if (cx == 0) {
      d->Orientation = loVertical;
      d->PMin = cy < 0 ? p0 : p1;
      d->PMax = cy < 0 ? p1 : p0;
    } else {
      d->PMin = cx < 0 ? p0 : p1;
      d->PMax = cx < 0 ? p1 : p0;
    }
    if (cy == 0) {
      d->Orientation = loHorizontal;
      d->PLower = d->PMin;
      d->PUpper = d->PMax;
    } else {
      d->PLower = cy < 0 ? p0 : p1;
      d->PUpper = cy < 0 ? p1 : p0;
    }
    d->Flag = 0;
  }

  void CheckPointIndex(std::int32_t index) const {
    LUM_ASSERT(index >= 0 && index < fPointCount, kModule);
  }
  void CheckLineIndex(std::int32_t index) const { LUM_ASSERT(index >= 0 && index < fLineCount, kModule); }

  TPointerRBTree& PointTree() { return fPointTree; }

 private:
  template <class TElement>
  static std::int32_t NextIndex(TIntSLL& freeQueue, std::int32_t& count, std::vector<TGraphEntry<TElement>>& table) {
    if (freeQueue.Count > 0) return freeQueue.Pop();
    if (count == static_cast<std::int32_t>(table.size())) Append(table, TGraphEntry<TElement>{0, nullptr, 0});
    return count++;
  }

  // Adds one slot to Table. Room is reserved kGrowth slots at a time (or
  // the table's length, if larger), but only slots handed out are filled:
  // a graph of a few points does not clear thousands of entries.
  template <class TSlot>
  static void Append(std::vector<TSlot>& table, const TSlot& empty) {
    if (table.size() == table.capacity())
      table.reserve(table.size() + std::max(static_cast<std::size_t>(kGrowth), table.size()));
    table.push_back(empty);
  }

  static std::int32_t ComparePointRecords(void* context, void* const* a, void* const* b) {
    auto* self = static_cast<TGraphContainerImpl*>(context);
    return self->ComparePoints(*static_cast<const TPoint*>(*a), *static_cast<const TPoint*>(*b));
  }

  // (smaller end, larger end) ascending: a line is found in either direction.
  static std::int32_t CompareLineRecords(void*, void* const* a, void* const* b) {
    LUM_ASSERT(a != nullptr && b != nullptr && *a != nullptr && *b != nullptr, kModule);
    const auto* la = static_cast<const TPlanarGraphLine*>(*a);
    const auto* lb = static_cast<const TPlanarGraphLine*>(*b);
    const std::int64_t ka = (static_cast<std::int64_t>(std::min(la->P0, la->P1)) << 32) | static_cast<std::uint32_t>(std::max(la->P0, la->P1));
    const std::int64_t kb = (static_cast<std::int64_t>(std::min(lb->P0, lb->P1)) << 32) | static_cast<std::uint32_t>(std::max(lb->P0, lb->P1));
    return (ka > kb) - (ka < kb);
  }

  bool fWithLineData;
  std::vector<TGraphEntry<TPoint>> fPoints;
  std::int32_t fPointCount = 0;
  typename TTraits::TPointHeap fPointHeap;
  std::vector<TGraphEntry<TPlanarGraphLine>> fLines;
  std::int32_t fLineCount = 0;
  typename TTraits::TLineHeap fLineHeap;
  std::vector<TLineData*> fLineData;
  typename TTraits::TLineDataHeap fLineDataHeap;
  typename TTraits::TTriangleHeap fTriangleHeap;
  std::vector<TGraphTriangle*> fTriangles;
  std::int32_t fTriangleCount = 0;
  std::vector<TGraphLineTriaLink> fTriangleLinks;
  TIntSLLNodeHeap fQueueNodes;  // shared by the two free-index queues
  TIntSLL fFreePoints;
  TIntSLL fFreeLines;
  TPointerRBTree fPointTree;
  TPointerRBTree fLineTree;
};
