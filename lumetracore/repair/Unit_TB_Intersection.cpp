/*
 * Keeps one record per triangle pair, whichever order its triangles arrive in. Add swaps the pair
 * so that the lower index comes first, then looks it up. A new pair is appended; a repeat with
 * equal types changes nothing.
 */
#include "Unit_TB_Intersection.h"

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"

namespace {

// The same crossing seen from the other triangle.
std::uint8_t SwapRoles(std::uint8_t type) {
  if (type > itEdgeB2FaceA) throw ETBException(11);
  // The edge number survives the swap: 1 becomes 4, and 4 becomes 1.
  return type < itEdgeB0FaceA ? type + 3 : type - 3;
}

}  // namespace

void TTB_IntersectionContainer::Add(std::int32_t A, std::int32_t B, std::uint8_t TypeA, std::uint8_t TypeB) {
  if (A == B) throw ETBException(10);
  TTB_IntersectionEntry entry{A, B, TypeA, TypeB};
  if (A > B) {
    entry = TTB_IntersectionEntry{B, A, SwapRoles(TypeA), SwapRoles(TypeB)};
  } else if (TypeA > itEdgeB2FaceA || TypeB > itEdgeB2FaceA) {
    throw ETBException(11);
  }
  // GetCount() is the position push_back will fill below, so the lookup must come first.
  const auto [it, inserted] = _byPair.emplace(std::make_pair(entry.A, entry.B), GetCount());
  if (!inserted) {
    const TTB_IntersectionEntry& known = _entries[static_cast<std::size_t>(it->second)];
    if (known.TypeA != entry.TypeA || known.TypeB != entry.TypeB) throw ETBException(12);
    return;
  }
  _entries.push_back(entry);
}

const TTB_IntersectionEntry& TTB_IntersectionContainer::GetEntry(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < GetCount(), "Unit_TB_Intersection");
  return _entries[static_cast<std::size_t>(Index)];
}
