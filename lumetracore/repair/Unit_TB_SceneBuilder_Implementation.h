// TTB_SceneBuilder_Implementation: builds the scene through a triangle
// collection graph: merges equal vertices, planes and edges, completes the
// edges with constructed edge planes, sorts the triangles by plane and
// chains them per plane. Raises ETBException from the graph (codes 1, 4 to
// 8) only for triangles the collection would not have accepted.
// Cost: O(n log n) in the number of triangles. Thread safety: none.
#pragma once

#include "Unit_TB_SceneBuilder.h"

class TTB_SceneBuilder_Implementation : public TTB_SceneBuilder {
 public:
  using TTB_SceneBuilder::TTB_SceneBuilder;
  void Build(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) override;
};
