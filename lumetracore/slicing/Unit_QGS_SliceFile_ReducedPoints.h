// TQGS_SliceFile_ReducedPoints (class id 10): the layers of the first member
// with their contour points reduced at Tolerance (computed loads; hatches
// kept, the member's invert flag not applied). Plain loads give the grouped
// layer unchanged. Stored parameter: "tolerance".
// A stream whose tolerance is negative or not finite raises
// "invalid reduced points slice file parameters".
// Thread safety: LoadLayer from several threads is safe.
#pragma once

#include <memory>

#include "Unit_QGS_SliceFile_Grouped.h"

class TQGS_SliceFile_ReducedPoints : public TQGS_SliceFile_Grouped {
 public:
  TQGS_SliceFile_ReducedPoints(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);
  // A new file over a copy of List.
  static std::unique_ptr<TQGS_SliceFile_ReducedPoints> CreateFromList(const TQGS_SliceFileList& list,
                                                                      float tolerance);

  static std::int32_t ClassID() { return 10; }
  std::int32_t GetClassID() const override { return ClassID(); }
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override;

  float Tolerance() const { return _tolerance; }

 private:
  TQGS_SliceFile_ReducedPoints(TStream* stream, bool ownsStream, ISliceManagerLookup* lookup, float read);
  TQGS_SliceFile_ReducedPoints(std::unique_ptr<TStream> stream, const TQGS_SliceFileList& list, float tolerance);

  float _tolerance;
};

// Registers the reduced-points kind with the slice-file registry.
void QGS_RegisterReducedPointsKind();
