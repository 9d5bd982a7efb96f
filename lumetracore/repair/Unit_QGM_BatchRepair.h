// TQGM_BatchRepair: closes the holes of an advanced mesh in one call.
//
// CloseHoles collects the holes (all of them when both perimeter bounds are
// negative, else those whose perimeter lies within the bounds; a bound that
// is not positive does not limit), splits them into simple loops and closes
// them from the last to the first: two or three boundary edges through the
// advanced mesh (CloseTrivialHole), more through a triangulated patch
// (TMeshHoleFilling). Then it deletes every edge without a face and, when
// both bounds are negative, closes the trivial holes once more (not
// counted). The topology is checked before and after.
//
// Input: the mesh (borrowed, required); it is changed in place. NewFaceIds
// (optional) receives the index of every face a hole closing added.
// Errors: "sanity failed before closeholes" (nothing changed), "sanity failed
// after closeholes" (the closings stay), "sanity check failed for
// repairhole"; the hole filling's own texts; ECalculationTerminated from the
// hole search, the splitting, each RepairHole and the triangulation (holes
// closed before stay closed). A hole that cannot be closed stays open.
// Progress (optional): one sub-range per hole, the last hole of the list
// first, ending at (count - i) x 100 / count.
// Cost: per hole its triangulation (bounded by the loop cutting of
// TMeshHoleTria) plus one topology check of the mesh.
// Threads: none.
#pragma once

#include <cstdint>

#include "Unit_FastIntegerList.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"

class TQGM_BatchRepair {
 public:
  explicit TQGM_BatchRepair(TQGM_Mesh_Advanced* Mesh);

  // The number of holes closed in the main pass.
  std::int32_t CloseHoles(TProgressHandler* Progress, const TCancelQuery& Cancel, TFastIntegerList* NewFaceIds,
                          float LowerBound, float UpperBound);
  // Closes one hole with a patch; false for a hole of fewer than 2 nodes.
  bool RepairHole(TMeshHole* Hole, TProgressHandler* Progress, const TCancelQuery& Cancel,
                  TFastIntegerList* NewFaceIds);

  // The node count of the largest polygon any patch triangulated in one
  // table during this repairer's life.
  std::int32_t LargestTableSize() const { return _largestTable; }

 private:
  TQGM_Mesh_Advanced* _mesh;
  std::int32_t _largestTable = 0;
};
