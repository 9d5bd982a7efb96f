// TLumetraCoreSliceExporter: writes a slice object as a USF file.
//
// Every layer of the slice object becomes the file's layer of the same index
// at the same height with the same contours and hatches (coordinates on the
// USF grid of 0.001), so a saved and loaded object has the layers it had.
// Refused with 3 and nothing written: layers 0 and 1 closer than 0.0001 (or
// not a number), a layer height that is not finite, more than
// SLICE_MAX_LAYER_COUNT layers. A slice object without layers fails (6).
// The file is written under a new name beside the target and renamed onto
// it only when complete: a failure leaves an existing target untouched and
// no partial file behind.
// Thread safety: one call at a time per context.
#pragma once

#include <string>

#include "lumetracore_impl_base.h"

class TLumetraCoreSliceObject;

class TLumetraCoreSliceExporter : public TLumetraCoreBase, public ILumetraCoreSliceExporter {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  void SaveUSF(TLumetraCoreSliceObject& sliceObject, const std::string& fileName);
};
