/*
 * Threads the crossing records into one linked list per triangle. The constructor makes two nodes
 * for each record, one for either triangle, and pushes each onto the front of its triangle's list.
 * Queries then follow a single list or just read its count.
 */
#include "Unit_TB_IntersectionMap.h"

#include "Unit_Assert.h"

TTB_IntersectionMap::TTB_IntersectionMap(const TTB_IntersectionContainer* Container, const TTB_Scene* Scene) {
  LUM_ASSERT(Container != nullptr && Scene != nullptr, "Unit_TB_IntersectionMap");
  const std::int32_t n = Container->GetCount();
  const std::int32_t triangleCount = Scene->GetTriangleCount();
  // Sized once, before any address is taken: _heads and Next point into this array, and growing it
  // would leave them dangling. Record i owns nodes 2i and 2i + 1.
  _entries.resize(2 * static_cast<std::size_t>(n));
  _heads.assign(static_cast<std::size_t>(triangleCount), nullptr);
  _counts.assign(static_cast<std::size_t>(triangleCount), 0);
  for (std::int32_t i = 0; i < n; ++i) {
    const TTB_IntersectionEntry& record = Container->GetEntry(i);
    for (std::int32_t j = 0; j < 2; ++j) {
      const std::int32_t t = Scene->GetTriangle(j == 0 ? record.A : record.B)->Index;
      LUM_ASSERT(t >= 0 && t < triangleCount, "Unit_TB_IntersectionMap");
      TTB_IntersectionMapEntry& entry = _entries[2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(j)];
      // Points into the container's own vector, which a later Add could reallocate.
      entry.Intersection = &record;
      entry.Next = _heads[static_cast<std::size_t>(t)];
      _heads[static_cast<std::size_t>(t)] = &entry;
      ++_counts[static_cast<std::size_t>(t)];
    }
  }
}

void TTB_IntersectionMap::CollectIntersections(std::int32_t TriangleIndex,
                                               std::vector<const TTB_IntersectionEntry*>* List) const {
  LUM_ASSERT(List != nullptr, "Unit_TB_IntersectionMap");
  if (!ValidIndex(TriangleIndex)) return;
  List->reserve(List->size() + static_cast<std::size_t>(_counts[static_cast<std::size_t>(TriangleIndex)]));
  for (auto* e = _heads[static_cast<std::size_t>(TriangleIndex)]; e != nullptr; e = e->Next) {
    List->push_back(e->Intersection);
  }
}

bool TTB_IntersectionMap::HasIntersections(std::int32_t TriangleIndex) const {
  return ValidIndex(TriangleIndex) && _counts[static_cast<std::size_t>(TriangleIndex)] > 0;
}
