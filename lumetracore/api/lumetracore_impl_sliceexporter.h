// TLumetraCoreSliceExporter: writes a slice object as a USF file of evenly
// spaced layers.
//
// Layer height h = z of layer 1 - z of layer 0; zmin, zmax from the slice
// file's box (zmax at least zmin + h); n = ceil((zmax - zmin) / h) layers,
// layer i at (i + 1) h + zmin holding the slice object's first layer at or
// above that height (keys of 0.0001) or nothing when none lies there.
// Refused with 3 and nothing written: h below 0.0001 (or not a number), a
// z range that is not finite, more than SLICE_MAX_LAYER_COUNT layers. A slice
// object of one layer fails with its file's error for layer 1 (6).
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
