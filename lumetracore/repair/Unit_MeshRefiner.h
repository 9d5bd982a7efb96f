// TMeshRefiner: splits the edges of an advanced mesh at their midpoints,
// longest first, until no edge that takes part is as long as a maximum.
//
// Refine tags every face (1 takes part, or the face's bit of FaceSelection)
// and queues every valid edge at or above the maximum length (with a
// selection only edges with a tagged face). The longest queued edge (the
// smallest index among equal lengths) is split at its midpoint: its one or
// two faces become two each (a border edge gives 2 faces, an interior one 4);
// both halves are queued, and the new edge across each split face when that
// face takes part. An edge exactly as long as the maximum is split once.
// New faces inherit the tag of the face they replace; their per-face
// attributes are interpolated from it at the corners (0, 0), (1, 0), (0, 1)
// and the edge midpoints (0.5, 0), (0.5, 0.5), (0, 0.5). Tags stay in the mesh.
//
// Input: the mesh (borrowed, required); FaceSelection (borrowed, optional, one
// bit per face index). A maximum of 0 or below is an assertion failure.
// Progress (optional): the share of the initially queued edges done.
// Cost: O(s log s) for s splits; one new node per split.
// Threads: none.
#pragma once

#include "Unit_PackedBitArray.h"
#include "Unit_PriorityQueue.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"

class TMeshRefiner {
 public:
  explicit TMeshRefiner(TQGM_Mesh_Advanced* Mesh);

  void Refine(float MaximumLength, TProgressHandler* Progress);
  // Splits Edge and its faces; new edges go into Queue when given.
  void SplitEdge(TQGM_Edge* Edge, TPriorityQueue* Queue);
  // The queue's priority: the negated edge length.
  static float EdgePriority(void* Edge);

  const TPackedBitArray* FaceSelection = nullptr;

 private:
  TQGM_Mesh_Advanced* _mesh;
};
