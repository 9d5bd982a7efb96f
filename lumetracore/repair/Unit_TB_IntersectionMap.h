// TTB_IntersectionMap: for every scene triangle, the crossing records of a
// merged intersection container in which it takes part, newest first (the
// highest container index comes first). Built once in O(records + triangles);
// a triangle's records are then read without a search. Container and scene
// are not owned and must outlive the map; the container must not grow while
// the map is in use. Thread safety: reads from several threads are safe.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_TB_Intersection.h"
#include "Unit_TB_Scene.h"

struct TTB_IntersectionMapEntry {
  const TTB_IntersectionEntry* Intersection;
  TTB_IntersectionMapEntry* Next;
};
using PTB_IntersectionMapEntry = TTB_IntersectionMapEntry*;

class TTB_IntersectionMap {
 public:
  // Both required (assertion); every record's triangles must have an index
  // below the scene's triangle count (assertion).
  TTB_IntersectionMap(const TTB_IntersectionContainer* Container, const TTB_Scene* Scene);
  TTB_IntersectionMap(const TTB_IntersectionMap&) = delete;
  TTB_IntersectionMap& operator=(const TTB_IntersectionMap&) = delete;

  // Appends the triangle's records to List (required); an index outside
  // 0 .. triangle count - 1 adds nothing.
  void CollectIntersections(std::int32_t TriangleIndex, std::vector<const TTB_IntersectionEntry*>* List) const;
  bool HasIntersections(std::int32_t TriangleIndex) const;

 private:
  bool ValidIndex(std::int32_t TriangleIndex) const {
    return TriangleIndex >= 0 && TriangleIndex < static_cast<std::int32_t>(_heads.size());
  }

  std::vector<TTB_IntersectionMapEntry> _entries;
  std::vector<PTB_IntersectionMapEntry> _heads;
  std::vector<std::int32_t> _counts;
};
