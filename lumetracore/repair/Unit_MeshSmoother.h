// TMeshSmoother: Laplacian smoothing of the nodes of an advanced mesh. Each
// iteration moves every node of the set to the average of the far nodes of
// its valid edges (all averages are taken before any node moves); a node
// without such a neighbour leaves the set for the rest of the call.
// The set: every node, or, with a face selection (one bit per face index),
// the nodes with more than one valid edge whose edges' faces are all
// selected, so the border of the selected region stays fixed.
// Requirements: node tags equal node indices (the advanced mesh's rule).
// Mesh required (assertion), not owned. Cost: O(edges) per iteration.
// Thread safety: one thread at a time.
#pragma once

#include <cstdint>

#include "Unit_PackedBitArray.h"
#include "Unit_QGM_Mesh_Advanced.h"

class TMeshSmoother : public TObject {
 public:
  explicit TMeshSmoother(TQGM_Mesh_Advanced* Mesh);
  void Smooth(std::int32_t Iterations, const TPackedBitArray* FaceSelection);

 private:
  TQGM_Mesh_Advanced* Mesh;
};
