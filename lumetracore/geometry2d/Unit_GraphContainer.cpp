#include "Unit_GraphContainer.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_GraphUtils.h"

namespace {
constexpr const char* kModule = "Unit_GraphContainer";

std::int32_t PointOrder(void*, void* const* a, void* const* b) {
  return TGraphContainer::ComparePoints(static_cast<const TGraphPt*>(*a), static_cast<const TGraphPt*>(*b));
}

std::int32_t LineOrder(void*, void* const* a, void* const* b) {
  const auto* la = static_cast<const TGraphLine*>(*a);
  const auto* lb = static_cast<const TGraphLine*>(*b);
  if (la->P0->Id != lb->P0->Id) return la->P0->Id < lb->P0->Id ? -1 : 1;
  if (la->P1->Id != lb->P1->Id) return la->P1->Id < lb->P1->Id ? -1 : 1;
  return 0;
}

// A coordinate the graph's 64-bit products can take.
bool InGraphRange(const TGraphNumber& n) {
  if (n.Kind == ntInteger) return n.Value >= -kGraphMaxCoordinate && n.Value <= kGraphMaxCoordinate;
  if (n.Kind != ntFraction || n.Fraction == nullptr) return false;
  const TGraphFraction& f = *n.Fraction;
  return f.Whole >= -kGraphMaxCoordinate && f.Whole < kGraphMaxCoordinate && f.Numerator >= 1 &&
         f.Numerator < f.Denominator && f.Denominator <= kGraphMaxDenominator;
}

// Indexes start small and double, so that a small graph does not pay for a large one.
constexpr std::size_t kFirstIndexSize = 256;

template <class TIndex>
std::uint32_t Register(TIndex& index, std::uint32_t& count, TGraphIdStack& freeIds) {
  if (!freeIds.IsEmpty()) {
    const std::uint32_t id = freeIds.Pop();
    LUM_ASSERT(id < index.size(), kModule);
    return id;
  }
  LUM_ASSERT(count < kGraphUnregisteredId, kModule);
  if (count == index.size()) index.resize(std::max(kFirstIndexSize, 2 * index.size()), nullptr);
  return count++;
}
}  // namespace

TGraphContainer::TGraphContainer(bool pointTreeOn, bool lineTreeOn) {
  SetPointTreeEnabled(pointTreeOn);
  _lineTreeOn = lineTreeOn;
  if (lineTreeOn) _lineTree = std::make_unique<TPointerRBTree>(LineOrder);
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
  if (_pointTreeOn) {
    LUM_ASSERT(_pointTree != nullptr, kModule);
    TPointerRBTree::TNodePtr node = nullptr;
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
    _pointTree = std::make_unique<TPointerRBTree>(PointOrder);
  } else {
    LUM_ASSERT(_pointTree != nullptr, kModule);
    _pointTree.reset();
  }
  _pointTreeOn = on;
}

void TGraphContainer::DropLineTree() {
  _lineTree.reset();
  _lineTreeOn = false;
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
  LUM_ASSERT(order != 0, kModule);
  l->P0 = order < 0 ? pa : pb;
  l->P1 = order < 0 ? pb : pa;
  l->Weight = order < 0 ? 1 : -1;
  if (_lineTreeOn) {
    LUM_ASSERT(_lineTree != nullptr, kModule);
    TPointerRBTree::TNodePtr node = nullptr;
    if (!_lineTree->AddGetNode(l, node)) {
      auto* existing = static_cast<TGraphLine*>(node->Data);
      existing->Weight += l->Weight;
      id = existing->Id;
      ReleaseLine(l);
      return false;
    }
  }
  id = RegisterLine(l);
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
  l->Weight = windings.Left - windings.Right;
}

void TGraphContainer::RemoveLine(std::uint32_t id) {
  TGraphLine* l = GetLine(id);
  if (!l) return;
  _lineIndex[id] = nullptr;
  _freeLineIds.Push(id);
  if (_lineTreeOn) {
    LUM_ASSERT(_lineTree != nullptr, kModule);
    const bool removed = _lineTree->Remove(l);
    LUM_ASSERT(removed, kModule);
  }
  ReleaseLine(l);
}

void TGraphContainer::ReleasePoint(TGraphPt* p) {
  LUM_ASSERT(p != nullptr, kModule);
  p->Id = kGraphUnregisteredId;
  p->Tag = -1;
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
