/*
 * Stores graph points and lines under integer ids and merges equal ones while lookup is on.
 * Integer points are found through an open-addressed hash table, points with a fraction through a
 * red-black tree, and lines through a second table keyed by their end point ids. The tables hold
 * ids only, so every probe reads the record through the id index; a record must be registered
 * before its slot is filled and unlinked from its slot before it is released. Records are recycled
 * through free lists, and a removed line's id can be handed out again.
 */
#include "Unit_GraphContainer.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_GraphUtils.h"

namespace {
constexpr const char* kModule = "Unit_GraphContainer";

std::int32_t PointOrder(void*, void* const* a, void* const* b) {
  return TGraphContainer::ComparePoints(static_cast<const TGraphPt*>(*a), static_cast<const TGraphPt*>(*b));
}

// A coordinate the graph's 64-bit products can take.
bool InGraphRange(const TGraphNumber& n) {
  if (n.Kind == ntInteger) return n.Value >= -kGraphMaxCoordinate && n.Value <= kGraphMaxCoordinate;
  if (n.Kind != ntFraction || n.Fraction == nullptr) return false;
  const TGraphFraction& f = *n.Fraction;
  // A fraction must lie strictly between 0 and 1, so a whole number has only its integer form.
  // AddPoint relies on this: an integer point can never equal one held in the tree, so searching
  // one structure is enough. Whole stays below the upper limit because the fraction adds to it.
  return f.Whole >= -kGraphMaxCoordinate && f.Whole < kGraphMaxCoordinate && f.Numerator >= 1 &&
         f.Numerator < f.Denominator && f.Denominator <= kGraphMaxDenominator;
}

// Indexes start small and double, so that a small graph does not pay for a large one.
constexpr std::size_t kFirstIndexSize = 256;

template <class TIndex>
std::uint32_t Register(TIndex& index, std::uint32_t& count, TGraphIdStack& freeIds) {
  // Recycled ids go first. Otherwise count, a high-water mark that removals do not lower, supplies
  // the next id. The caller must store its record at the returned index.
  if (!freeIds.IsEmpty()) {
    const std::uint32_t id = freeIds.Pop();
    LUM_ASSERT(id < index.size(), kModule);
    return id;
  }
  // The largest id is reserved, as it marks unregistered records and free slots.
  LUM_ASSERT(count < kGraphUnregisteredId, kModule);
  if (count == index.size()) index.resize(std::max(kFirstIndexSize, 2 * index.size()), nullptr);
  return count++;
}

// Mixes a 64-bit key into a slot of a power-of-two table.
std::size_t HomeSlot(std::uint64_t h, std::size_t slotCount) {
  // The final mask keeps only low bits, so the shifts fold high bits down. Without them, line keys
  // differing only in their upper half, the P0 id, would all share one home slot.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h) & (slotCount - 1);
}

// Linear probe from `slot`: the slot whose id `matches`, or the first free one.
template <class TMatch>
std::size_t ProbeSlot(const std::vector<std::uint32_t>& slots, std::size_t slot, TMatch matches) {
  // Ends only if the table has a free slot or a match; the callers guarantee this by keeping
  // tables at most half full. The mask wraps the last slot to slot 0.
  for (;; slot = (slot + 1) & (slots.size() - 1)) {
    const std::uint32_t id = slots[slot];
    if (id == kGraphUnregisteredId || matches(id)) return slot;
  }
}

// Moves every id of `slots` into a fresh table of `slotCount` slots, placed by `findSlot`.
template <class TFind>
void RehashSlots(std::vector<std::uint32_t>& slots, std::size_t slotCount, TFind findSlot) {
  std::vector<std::uint32_t> old(slotCount, kGraphUnregisteredId);
  // The empty table must be in place before the loop, because findSlot probes the member table and
  // takes its mask from the new size.
  old.swap(slots);
  for (const std::uint32_t id : old)
    if (id != kGraphUnregisteredId) slots[findSlot(id)] = id;
}
}  // namespace

TGraphContainer::TGraphContainer(bool pointTreeOn, bool lineTreeOn) {
  SetPointTreeEnabled(pointTreeOn);
  _lineTreeOn = lineTreeOn;
}

TGraphContainer::~TGraphContainer() = default;

TGraphFraction* TGraphContainer::AllocFraction() {
  if (!_freeFractions.IsEmpty()) return static_cast<TGraphFraction*>(_freeFractions.Pop());
  return _fractionStore.Alloc();
}

void TGraphContainer::FreeFraction(TGraphFraction* f) {
  LUM_ASSERT(f != nullptr, kModule);
  _freeFractions.Push(f);
}

bool TGraphContainer::AddPoint(std::uint32_t& id, const TGraphNumber& x, const TGraphNumber& y, std::int32_t tag) {
  LUM_ASSERT(InGraphRange(x) && InGraphRange(y), kModule);
  TGraphPt* p = _freePoints.IsEmpty() ? _pointStore.Alloc() : static_cast<TGraphPt*>(_freePoints.Pop());
  p->Id = kGraphUnregisteredId;
  p->Tag = tag;
  p->X = x;
  p->Y = y;
  if (_pointTreeOn && x.Kind == ntInteger && y.Kind == ntInteger) {
    // Keeps the table at most half full: with 64 slots the 32nd point still fits and the 33rd
    // doubles the table to 128. Growing comes before the search, since a rehash would make a found
    // slot stale.
    if (2 * (_pointSlotsUsed + 1) > _pointSlots.size())
      RehashPoints(std::max<std::size_t>(64, 2 * _pointSlots.size()));
    const std::size_t slot = FindPointSlot(x.Value, y.Value);
    // The existing point wins: id names it, its tag stays as it was, and the unused record returns
    // to the free list.
    if (_pointSlots[slot] != kGraphUnregisteredId) {
      id = _pointSlots[slot];
      ReleasePoint(p);
      return false;
    }
    id = RegisterPoint(p);
    _pointSlots[slot] = id;
    ++_pointSlotsUsed;
    return true;
  }
  if (_pointTreeOn) {
    LUM_ASSERT(_pointTree != nullptr, kModule);
    TPointerRBTree::TNodePtr node = nullptr;
    // The node refers to this same record, so the id written by RegisterPoint below is what a
    // later duplicate reads from node->Data.
    if (!_pointTree->AddGetNode(p, node)) {
      id = static_cast<const TGraphPt*>(node->Data)->Id;
      ReleasePoint(p);
      return false;
    }
  }
  id = RegisterPoint(p);
  return true;
}

TGraphPt* TGraphContainer::GetPoint(std::uint32_t id) const {
  LUM_ASSERT(id < _pointCount, kModule);
  return _pointIndex[id];
}

void TGraphContainer::SetPointTreeEnabled(bool on) {
  if (on == _pointTreeOn) return;
  if (on) {
    LUM_ASSERT(_pointTree == nullptr, kModule);
    // Lookup starts empty, so points entered while it was off are not found and later equal points
    // do not merge with them.
    _pointTree = std::make_unique<TPointerRBTree>(PointOrder);
  } else {
    LUM_ASSERT(_pointTree != nullptr, kModule);
    _pointTree.reset();
    std::vector<std::uint32_t>().swap(_pointSlots);
    _pointSlotsUsed = 0;
  }
  _pointTreeOn = on;
}

void TGraphContainer::DropLineTree() {
  std::vector<std::uint32_t>().swap(_lineSlots);
  _lineSlotsUsed = 0;
  _lineTreeOn = false;
}

// Replaces the whole line set so that each line's id is its position in the list. Existing records
// below the new count are overwritten in place, surplus ones are released, and gaps left by
// removed lines get a new record. Line lookup stays off afterwards, so a later AddLineTagged
// appends without merging.
void TGraphContainer::SetLines(const std::vector<TGraphLineSpec>& lines) {
  DropLineTree();
  LUM_ASSERT(lines.size() < kGraphUnregisteredId, kModule);
  const auto n = static_cast<std::uint32_t>(lines.size());
  for (std::uint32_t id = n; id < _lineCount; ++id) {
    if (_lineIndex[id]) ReleaseLine(_lineIndex[id]);
    _lineIndex[id] = nullptr;
  }
  // Every id below n is about to be occupied; a leftover free id would let Register hand out one
  // that is in use.
  _freeLineIds.Clear();
  if (_lineIndex.size() < n) _lineIndex.resize(n, nullptr);
  for (std::uint32_t id = 0; id < n; ++id) {
    TGraphLine* l = id < _lineCount ? _lineIndex[id] : nullptr;
    if (!l) l = _freeLines.IsEmpty() ? _lineStore.Alloc() : static_cast<TGraphLine*>(_freeLines.Pop());
    const TGraphLineSpec& spec = lines[id];
    TGraphPt* p0 = GetPoint(spec.P0);
    TGraphPt* p1 = GetPoint(spec.P1);
    // The ends must already be in sweep order: they are not swapped here as they are in
    // AddLineTagged, because the given weight and windings refer to this direction.
    LUM_ASSERT(p0 != nullptr && p1 != nullptr && ComparePoints(p0, p1) < 0, kModule);
    *l = TGraphLine{p0, p1, id, spec.Weight, 0, 0, spec.Windings, spec.Tag, false};
    _lineIndex[id] = l;
  }
  _lineCount = n;
}

std::int32_t TGraphContainer::ComparePoints(const TGraphPt* a, const TGraphPt* b) {
  LUM_ASSERT(a != nullptr && b != nullptr, kModule);
  return CompareGraphCoordinates(a->X, a->Y, b->X, b->Y);
}

bool TGraphContainer::AddLineTagged(std::uint32_t& id, std::uint32_t a, std::uint32_t b, std::int32_t tag) {
  LUM_ASSERT(a != b, kModule);
  TGraphPt* pa = GetPoint(a);
  TGraphPt* pb = GetPoint(b);
  LUM_ASSERT(pa != nullptr && pb != nullptr, kModule);
  TGraphLine* l = _freeLines.IsEmpty() ? _lineStore.Alloc() : static_cast<TGraphLine*>(_freeLines.Pop());
  l->Id = kGraphUnregisteredId;
  l->Tag = tag;
  l->Windings = TGraphWNum{0, 0};
  l->DeltaValid = false;
  l->Dx = l->Dy = 0;
  const std::int32_t order = ComparePoints(pa, pb);
  // Different ids can still share coordinates when points were added with lookup off; such a
  // zero-length line is rejected.
  LUM_ASSERT(order != 0, kModule);
  l->P0 = order < 0 ? pa : pb;
  l->P1 = order < 0 ? pb : pa;
  // The sign records the direction in which the line was given. Adding a to b and later b to a
  // finds the same stored line and sums 1 and -1 to 0; the line then remains in the graph with
  // weight 0.
  l->Weight = order < 0 ? 1 : -1;
  if (!_lineTreeOn) {
    id = RegisterLine(l);
    return true;
  }
  if (2 * (_lineSlotsUsed + 1) > _lineSlots.size()) RehashLines(std::max<std::size_t>(64, 2 * _lineSlots.size()));
  const std::size_t slot = FindLineSlot(l->P0->Id, l->P1->Id);
  if (_lineSlots[slot] != kGraphUnregisteredId) {
    TGraphLine* existing = _lineIndex[_lineSlots[slot]];
    existing->Weight += l->Weight;
    id = existing->Id;
    ReleaseLine(l);
    return false;
  }
  id = RegisterLine(l);
  _lineSlots[slot] = id;
  ++_lineSlotsUsed;
  return true;
}

TGraphLine* TGraphContainer::GetLine(std::uint32_t id) const {
  LUM_ASSERT(id < _lineCount, kModule);
  return _lineIndex[id];
}

void TGraphContainer::ComputeLineDelta(TGraphLine* line) {
  LUM_ASSERT(line != nullptr, kModule);
  const TGraphPt* p0 = line->P0;
  const TGraphPt* p1 = line->P1;
  if (p0->X.Kind != ntInteger || p0->Y.Kind != ntInteger || p1->X.Kind != ntInteger || p1->Y.Kind != ntInteger) {
    // A fractional end has no integer delta. DeltaValid is not set, so these zeros can be told
    // from a computed delta.
    line->Dx = line->Dy = 0;
    return;
  }
  const std::int64_t dx = p1->X.Value - p0->X.Value;
  const std::int64_t dy = p1->Y.Value - p0->Y.Value;
  // Longer lines would overflow the side and crossing products.
  LUM_ASSERT(dx >= -kGraphMaxLineDelta && dx <= kGraphMaxLineDelta, kModule);
  LUM_ASSERT(dy >= -kGraphMaxLineDelta && dy <= kGraphMaxLineDelta, kModule);
  line->Dx = static_cast<std::int32_t>(dx);
  line->Dy = static_cast<std::int32_t>(dy);
  line->DeltaValid = true;
}

void TGraphContainer::ComputeAllLineDeltas() {
  for (std::uint32_t i = 0; i < _lineCount; ++i) {
    TGraphLine* l = _lineIndex[i];
    if (l && !l->DeltaValid) ComputeLineDelta(l);
  }
}

TGraphWNum TGraphContainer::GetLineWindings(std::uint32_t id) const {
  const TGraphLine* l = GetLine(id);
  LUM_ASSERT(l != nullptr, kModule);
  return l->Windings;
}

void TGraphContainer::SetLineWindings(std::uint32_t id, const TGraphWNum& windings) {
  TGraphLine* l = GetLine(id);
  LUM_ASSERT(l != nullptr, kModule);
  l->Windings = windings;
  // Weight follows the windings as the step across the line: Left 1 and Right 0 give 1, equal
  // sides give 0.
  l->Weight = windings.Left - windings.Right;
}

void TGraphContainer::RemoveLine(std::uint32_t id) {
  TGraphLine* l = GetLine(id);
  // Removing an id that is already vacant does nothing, so it is not pushed to the free ids twice.
  if (!l) return;
  if (_lineTreeOn) {
    // The slot must be erased while the index entry and end points are intact, since probing reads
    // both.
    const std::size_t slot = FindLineSlot(l->P0->Id, l->P1->Id);
    LUM_ASSERT(_lineSlots[slot] == id, kModule);
    EraseLineSlot(slot);
  }
  _lineIndex[id] = nullptr;
  _freeLineIds.Push(id);
  ReleaseLine(l);
}

std::size_t TGraphContainer::PointHome(std::int64_t x, std::int64_t y) const {
  // Unsigned arithmetic lets negative coordinates wrap without overflow, and multiplying x alone
  // keeps (1,2) and (2,1) from forming the same key.
  return HomeSlot(static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(y),
                  _pointSlots.size());
}

std::size_t TGraphContainer::FindPointSlot(std::int64_t x, std::int64_t y) const {
  return ProbeSlot(_pointSlots, PointHome(x, y), [&](std::uint32_t id) {
    const TGraphPt* p = _pointIndex[id];
    // Value can be read without checking Kind, because only points with two integer coordinates
    // enter this table.
    return p->X.Value == x && p->Y.Value == y;
  });
}

void TGraphContainer::RehashPoints(std::size_t slotCount) {
  LUM_ASSERT(slotCount > 2 * _pointSlotsUsed && (slotCount & (slotCount - 1)) == 0, kModule);
  RehashSlots(_pointSlots, slotCount, [&](std::uint32_t id) {
    const TGraphPt* p = _pointIndex[id];
    return FindPointSlot(p->X.Value, p->Y.Value);
  });
}

std::size_t TGraphContainer::LineHome(std::uint32_t p0, std::uint32_t p1) const {
  // Two 32-bit ids fit the key without loss. Since P0 precedes P1 in sweep order, both directions
  // of a line give one key.
  return HomeSlot((std::uint64_t{p0} << 32) | p1, _lineSlots.size());
}

std::size_t TGraphContainer::FindLineSlot(std::uint32_t p0, std::uint32_t p1) const {
  return ProbeSlot(_lineSlots, LineHome(p0, p1), [&](std::uint32_t id) {
    const TGraphLine* l = _lineIndex[id];
    return l->P0->Id == p0 && l->P1->Id == p1;
  });
}

void TGraphContainer::RehashLines(std::size_t slotCount) {
  LUM_ASSERT(slotCount > 2 * _lineSlotsUsed && (slotCount & (slotCount - 1)) == 0, kModule);
  RehashSlots(_lineSlots, slotCount, [&](std::uint32_t id) {
    const TGraphLine* l = _lineIndex[id];
    return FindLineSlot(l->P0->Id, l->P1->Id);
  });
}

// Backward-shift deletion: later lines of the same probe run move up, so
// that no search stops early at the freed slot.
void TGraphContainer::EraseLineSlot(std::size_t slot) {
  const std::size_t mask = _lineSlots.size() - 1;
  for (std::size_t next = (slot + 1) & mask; _lineSlots[next] != kGraphUnregisteredId; next = (next + 1) & mask) {
    const TGraphLine* l = _lineIndex[_lineSlots[next]];
    const std::size_t home = LineHome(l->P0->Id, l->P1->Id);
    // Stays when its home lies cyclically in (slot, next].
    const bool stays = slot <= next ? (slot < home && home <= next) : (slot < home || home <= next);
    // With slot 5 and next 7, a line whose home is 6 stays, as its search starts past the gap. One
    // whose home is 5 must move, or its search would end at the emptied slot 5.
    if (stays) continue;
    _lineSlots[slot] = _lineSlots[next];
    // The moved line leaves a new gap, which the rest of the run is checked against.
    slot = next;
  }
  _lineSlots[slot] = kGraphUnregisteredId;
  --_lineSlotsUsed;
}

void TGraphContainer::ReleasePoint(TGraphPt* p) {
  LUM_ASSERT(p != nullptr, kModule);
  p->Id = kGraphUnregisteredId;
  p->Tag = -1;
  // Overwriting a coordinate does not recycle its fraction record; that happens only through
  // FreeFraction.
  p->X = GraphInteger(0);
  p->Y = GraphInteger(0);
  _freePoints.Push(p);
}

void TGraphContainer::ReleaseLine(TGraphLine* l) {
  LUM_ASSERT(l != nullptr, kModule);
  l->Id = kGraphUnregisteredId;
  l->P0 = l->P1 = nullptr;
  l->Weight = 0;
  l->DeltaValid = true;
  l->Dx = l->Dy = 0;
  l->Windings = TGraphWNum{0, 0};
  l->Tag = -1;
  _freeLines.Push(l);
}

std::uint32_t TGraphContainer::RegisterPoint(TGraphPt* p) {
  const std::uint32_t id = Register(_pointIndex, _pointCount, _freePointIds);
  p->Id = id;
  _pointIndex[id] = p;
  return id;
}

std::uint32_t TGraphContainer::RegisterLine(TGraphLine* l) {
  const std::uint32_t id = Register(_lineIndex, _lineCount, _freeLineIds);
  l->Id = id;
  _lineIndex[id] = l;
  return id;
}
