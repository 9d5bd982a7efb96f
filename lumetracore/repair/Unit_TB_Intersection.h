// TTB_IntersectionContainer: the crossing records of a boolean scene, one
// per pair of triangles, normalised to A < B, kept in the order of their
// first recording and found by their index pair.
// Add raises ETBException 10 for A = B, 11 for a type outside the six
// TTB_IntersectionType values and 12 for a known pair with other types.
// Thread safety: none; one container per thread, merged afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Unit_TB_Plane.h"

struct TTB_IntersectionEntry {
  std::int32_t A;
  std::int32_t B;
  std::uint8_t TypeA;  // first end of the common segment
  std::uint8_t TypeB;  // second end
};
using PTB_IntersectionEntry = TTB_IntersectionEntry*;

class TTB_IntersectionContainer {
 public:
  void Add(std::int32_t A, std::int32_t B, std::uint8_t TypeA, std::uint8_t TypeB);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_entries.size()); }
  // Index in 0 .. GetCount() - 1 (assertion).
  const TTB_IntersectionEntry& GetEntry(std::int32_t Index) const;

 private:
  std::vector<TTB_IntersectionEntry> _entries;
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> _byPair;
};
