// TMeshQuadStructure: the quads of a triangle mesh read from a file with
// quads, for output. Valid faces are grouped by their face-group record
// (all three numbers equal); a group of exactly two triangles sharing
// exactly one edge becomes a quad, every other face is a leftover
// triangle. Without face-group information every valid face is a leftover.
//
// Quad corners: with A's shared edge at position k and f the corner of B
// off that edge: f, a[(k + 1) mod 3], a[(k + 2) mod 3], a[k] (A's winding).
// Input: the mesh (required; not changed; it must outlive the structure).
// Cost: O(n log n) for the sort of n faces. Thread safety: none.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Unit_QGM_Mesh.h"

struct TMeshQuad {
  TQGM_Face* First;
  TQGM_Face* Second;
  std::array<TQGM_Node*, 4> Corners;
};

class TMeshQuadStructure {
 public:
  explicit TMeshQuadStructure(TQGM_VirtualMesh* mesh);

  std::int32_t GetQuadCount() const { return static_cast<std::int32_t>(fQuads.size()); }
  // Null outside the range.
  const TMeshQuad* GetQuad(std::int32_t index) const;
  std::int32_t GetTriangleCount() const { return static_cast<std::int32_t>(fTriangles.size()); }
  // Raises "invalid array index" outside the range.
  TQGM_Face* GetTriangle(std::int32_t index) const;

  // True with the quad when A and B are different faces sharing exactly
  // one edge.
  static bool MakeQuad(TQGM_Face* a, TQGM_Face* b, TMeshQuad& quad);

 private:
  std::vector<TMeshQuad> fQuads;
  std::vector<TQGM_Face*> fTriangles;
};
