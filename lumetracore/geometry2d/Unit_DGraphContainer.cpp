// Double-precision planar graph container.
#include "Unit_DGraphContainer.h"

#include <cmath>

#include "Unit_Exceptions.h"

namespace {
constexpr const char* kUnit = "Unit_DGraphContainer";
}

TDGraphContainer::TDGraphContainer(double tolerance, bool withLineData)
    : TGraphContainerImpl(withLineData), fTolerance(tolerance), fToleranceSquared(tolerance * tolerance) {
  LUM_ASSERT(tolerance >= 0.0, kUnit);  // also rejects NaN
}

std::int32_t TDGraphContainer::CompareCoord(const double& a, const double& b) {
  if (std::fabs(a - b) < fEpsilon) return 0;
  return a < b ? -1 : 1;
}

bool TDGraphContainer::Near(const TDGraphPoint& a, const TDGraphPoint& b, bool& stop) const {
  const double dx = std::fabs(a.X - b.X);
  const double dy = std::fabs(a.Y - b.Y);
  stop = dx - fTolerance >= fEpsilon;
  return !stop && dy - fTolerance < fEpsilon && dx * dx + dy * dy - fToleranceSquared < fEpsilon;
}

bool TDGraphContainer::FindOrInsertPoint(TDGraphPoint* p, TDGraphPoint*& existing) {
  LUM_ASSERT(p != nullptr, kUnit);
  // Outside data reaches here through the importers: a NaN or an infinity
  // would break the order of the point tree.
  if (!std::isfinite(p->X) || !std::isfinite(p->Y)) throw EGeneralException("point coordinate is not a finite number");
  TPointerRBTree& tree = PointTree();
  // Descend as a search, noting the last nodes passed on either side.
  fSearchPred = fSearchSucc = nullptr;
  for (auto* n = tree.Root; n != &tree.Sentinel;) {
    const std::int32_t c = ComparePoints(*p, *static_cast<const TDGraphPoint*>(n->Data));
    if (c == 0) {
      existing = static_cast<TDGraphPoint*>(n->Data);
      fSearchPred = tree.Prev(n);
      fSearchSucc = tree.Next(n);
      return false;
    }
    if (c > 0) {
      fSearchPred = n;
      n = n->Right;
    } else {
      fSearchSucc = n;
      n = n->Left;
    }
  }
  // Scan the neighbours backward, then forward, while x is close enough.
  for (const bool forward : {false, true}) {
    bool stop = false;
    for (auto* n = forward ? fSearchSucc : fSearchPred; n != nullptr; n = forward ? tree.Next(n) : tree.Prev(n)) {
      auto* q = static_cast<TDGraphPoint*>(n->Data);
      if (Near(*p, *q, stop)) {
        existing = q;
        return false;
      }
      if (stop) break;
    }
  }
  const bool inserted = tree.Add(p);
  LUM_ASSERT(inserted, kUnit);
  return true;
}

void TDGraphContainer::ComputeLineData(std::int32_t index) {
  TGraphContainerImpl::ComputeLineData(index);
  TDGraphLineData* d = GetLineData(index);
  LUM_ASSERT(d != nullptr && d->PMin != nullptr && d->PMax != nullptr, kUnit);
  d->Dx = d->PMax->X - d->PMin->X;
  d->Dy = d->PMax->Y - d->PMin->Y;
  const double length = std::sqrt(d->Dx * d->Dx + d->Dy * d->Dy);
  d->Direction[0] = d->Dx / length;
  d->Direction[1] = d->Dy / length;
}
