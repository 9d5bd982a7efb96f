// Exact planar graph container.
#include "Unit_NUGraphContainer.h"

TNUGraphContainer::TNUGraphContainer(TNumberUniverse64& universe, bool withLineData)
    : TGraphContainerImpl(withLineData), fUniverse(universe) {}

std::int32_t TNUGraphContainer::CompareCoord(const TNUCoordType& a, const TNUCoordType& b) {
  return CompareNUCoord(fUniverse, a, b);
}

// The base call must come first, because it fills the record whose two ends are checked here; the
// sweep relies on PMin and PMax of each line.
void TNUGraphContainer::ComputeLineData(std::int32_t index) {
  TGraphContainerImpl::ComputeLineData(index);
  const TNUGraphLineData* d = GetLineData(index);
  LUM_ASSERT(d != nullptr && d->PMin != nullptr && d->PMax != nullptr, "Unit_NUGraphContainer");
}

bool TNUGraphContainer::AddPointFromInts(std::int32_t x, std::int32_t y, std::int32_t tag, std::int32_t& index) {
  TNUCoordType c[2];
  const std::int32_t v[2] = {x, y};
  for (int i = 0; i < 2; ++i) {
    fUniverse.InitQ(c[i].exact);
    fUniverse.SetQFromInts(c[i].exact, v[i], 1);
    // An int32 converts to double without rounding, so approx equals the rational v / 1.
    c[i].approx = v[i];
  }
  // On success the words in c belong to the graph, so this path must not release them.
  if (AddPoint(c[0], c[1], tag, index)) return true;
  fUniverse.ReleaseQ(c[0].exact);
  fUniverse.ReleaseQ(c[1].exact);
  return false;
}
