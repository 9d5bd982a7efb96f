// Exact planar graph container.
#include "Unit_NUGraphContainer.h"

TNUGraphContainer::TNUGraphContainer(TNumberUniverse64& universe, bool withLineData)
    : TGraphContainerImpl(withLineData), fUniverse(universe) {}

std::int32_t TNUGraphContainer::CompareCoord(const TNUCoordType& a, const TNUCoordType& b) {
  return CompareNUCoord(fUniverse, a, b);
}

void TNUGraphContainer::ComputeLineData(std::int32_t index) {
  TGraphContainerImpl::ComputeLineData(index);
  const TNUGraphLineData* d = GetLineData(index);
  LUM_ASSERT(d != nullptr && d->PMin != nullptr && d->PMax != nullptr, "Unit_NUGraphContainer");
}
