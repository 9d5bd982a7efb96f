// TQGS_SliceFile_Boolean (class id 7): a grouped slice file whose computed
// layers are the region of the non-inverted members minus the region of the
// inverted ones, as clean contours (TBoolOpsSlice on a 0.001 grid, winding
// number at least 1). Hatches of every member are copied unchanged. A plain
// load (Compute false) is the grouped kind's: all members' contours as they
// are. Each member's layer is the one its own layer map holds at the group
// layer's z (those keys already hold the placed z), so a member placed in z
// contributes the same layer as in the grouped merge.
// Progress: one step of 100 / member count per member, also for a member
// without a layer at that height.
// Immutable after construction; LoadLayer is safe from several threads.
#pragma once

#include <memory>

#include "Unit_QGS_SliceFile_Grouped.h"

class TQGS_SliceFile_Boolean : public TQGS_SliceFile_Grouped {
 public:
  TQGS_SliceFile_Boolean(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);
  // A new boolean file over a copy of List.
  static std::unique_ptr<TQGS_SliceFile_Boolean> CreateFromList(const TQGS_SliceFileList& list);

  static std::int32_t ClassID() { return 7; }
  std::int32_t GetClassID() const override { return ClassID(); }
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override;

 private:
  TQGS_SliceFile_Boolean(std::unique_ptr<TStream> stream, const TQGS_SliceFileList& list);
};

// Registers the boolean kind with the slice-file registry.
void QGS_RegisterBooleanKind();
