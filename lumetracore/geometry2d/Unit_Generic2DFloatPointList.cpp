/*
 * Keeps points in equally sized blocks, so an index resolves by one division and growth never
 * copies a point. Adding fills the current block and opens another when it is full; the
 * orientation test reads the points back through the checked accessor.
 */
#include "Unit_Generic2DFloatPointList.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_Generic2DFloatPointList";
}

TGF2DPointList::TGF2DPointList(std::int32_t blockSize) : fBlockSize(blockSize) {
  LUM_ASSERT(blockSize > 0, kModule);
}

void TGF2DPointList::Clear() {
  fBlocks.clear();
  fCurrent = nullptr;
  fCount = 0;
  fUsedInBlock = 0;
}

TGF2DPoint& TGF2DPointList::NewPoint() {
  if (fCurrent == nullptr || fUsedInBlock == fBlockSize) {
    fBlocks.emplace_back(new TGF2DPoint[static_cast<std::size_t>(fBlockSize)]());
    fCurrent = fBlocks.back().get();
    fUsedInBlock = 0;
  }
  LUM_ASSERT(fCurrent != nullptr, kModule);
  TGF2DPoint& p = fCurrent[fUsedInBlock++];
  ++fCount;
  return p;
}

void TGF2DPointList::AddPoint(float x, float y) {
  TGF2DPoint& p = NewPoint();
  p[0] = x;
  p[1] = y;
}

const TGF2DPoint& TGF2DPointList::GetPoint(std::int32_t index) const {
  if (index < 0 || index >= fCount) throw EGeneralException("invalid array index");
  // Blocks are filled completely before the next opens, so with block size 4 index 9 is block 2,
  // entry 1.
  return fBlocks[static_cast<std::size_t>(index / fBlockSize)][index % fBlockSize];
}

TGF2DPoint& TGF2DPointList::GetPoint(std::int32_t index) {
  return const_cast<TGF2DPoint&>(static_cast<const TGF2DPointList*>(this)->GetPoint(index));
}

std::uint8_t TGF2DPointList::Orientation(bool closed) const {
  const std::int32_t n = closed ? fCount - 1 : fCount;
  if (n < 3) return 0;
  std::int32_t b = 0;
  for (std::int32_t i = 1; i < n; ++i) {
    const TGF2DPoint& p = GetPoint(i);
    const TGF2DPoint& e = GetPoint(b);
    // Leftmost point, the higher one on equal x; the ring is convex there, so the turn at this
    // corner gives the direction of the whole ring.
    if (p[0] < e[0] || (p[0] == e[0] && p[1] > e[1])) b = i;
  }
  const TGF2DPoint& p = GetPoint(b);
  const TGF2DPoint& prev = GetPoint((b + n - 1) % n);
  const TGF2DPoint& next = GetPoint((b + 1) % n);
  const double ax = static_cast<double>(prev[0]) - p[0], ay = static_cast<double>(prev[1]) - p[1];
  const double bx = static_cast<double>(next[0]) - p[0], by = static_cast<double>(next[1]) - p[1];
  // For the ring (0,0), (1,0), (1,1), (0,1) the extreme point is (0,1), a = (1,0), b = (0,-1) and
  // c = -1, hence counter-clockwise.
  const double c = ax * by - ay * bx;
  if (c < 0) return 2;
  if (c > 0) return 1;
  return 0;
}
